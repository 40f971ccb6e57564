#include "engine/output/consolesystem.h"

#include "engine/system/unixsignals.h"
#include "engine/system/windowserror.h"

#include <QByteArray>

#include <cstdio>
#include <string>
#include <utility>

#include <io.h>
#include <windows.h>

namespace {

bool leadsSomewhere(HANDLE handle)
{
    if (!handle || handle == INVALID_HANDLE_VALUE)
        return false;
    ::SetLastError(NO_ERROR);
    return ::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

} // namespace

namespace ConsoleSystem {

bool outputIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

Written writeOutput(const QByteArrayView *pieces, qsizetype count, bool toConsole,
                    const std::function<qsizetype(qsizetype done)> &begunEntryEnd)
{
    Written result;
    // One buffer for the one write (a turn has either the entries kept where
    // they lie or the lines made for it, so this is rarely more than a copy
    // of the one).
    QByteArray joined;
    const char *data = nullptr;
    qsizetype size = 0;
    if (count == 1) {
        data = pieces[0].data();
        size = pieces[0].size();
    } else {
        for (qsizetype i = 0; i < count; ++i)
            joined += pieces[i];
        data = joined.constData();
        size = joined.size();
    }
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (toConsole && ::GetConsoleMode(out, &mode)) {
        // The console shows UTF-16 whatever its code page; the entries are
        // UTF-8.
        const std::wstring text = QString::fromUtf8(data, size).toStdWString();
        DWORD written = 0;
        if (!::WriteConsoleW(out, text.data(), DWORD(text.size()), &written, nullptr))
            result.error = windowsErrorText(::GetLastError());
        else
            result.done = size;
        return result;
    }
    // Straight to the handle, as on POSIX: a write that the end of the
    // program cuts short (CancelSynchronousIo) is not begun again.
    qsizetype &done = result.done;
    while (done < size) {
        DWORD n = 0;
        const DWORD chunk = DWORD(qMin<qsizetype>(size - done, 1 << 30));
        const bool ok = ::WriteFile(out, data + done, chunk, &n, nullptr);
        if (ok && n > 0) {
            done += n;
        } else {
            const DWORD code = ok ? DWORD(ERROR_WRITE_FAULT) : ::GetLastError();
            if (code != ERROR_OPERATION_ABORTED || !UnixSignals::endRequested()) {
                result.error = windowsErrorText(code);
                break;
            }
        }
        if (done < size && UnixSignals::endRequested()) {
            done += writeWithin(data + done, begunEntryEnd(done) - done,
                                [out](const char *from, qsizetype length) -> qsizetype {
                                    DWORD took = 0;
                                    const bool wrote = ::WriteFile(out, from, DWORD(qMin<qsizetype>(length, 1 << 30)),
                                                                   &took, nullptr);
                                    if (wrote && took > 0)
                                        return took;
                                    return !wrote && ::GetLastError() == ERROR_OPERATION_ABORTED ? 0 : -1;
                                });
            result.cutShort = true;
            break;
        }
    }
    return result;
}

// vardelune.exe is a window program: Windows gives it no console, and its
// standard output and error lead nowhere unless whoever started it gave it
// some (a pipe, a file: those are kept as they are). Before it prints help,
// a usage error or the console watch, the streams that lead nowhere are
// given the console of the program that started it, when there is one.
// vardelune-cli.exe, a console program, has its console already.
void keepFreedMemory()
{
    // Windows' heap keeps what is freed for reuse on its own.
}

void reachConsole()
{
    static bool done = false;
    if (std::exchange(done, true))
        return;
    const bool outMissing = !leadsSomewhere(::GetStdHandle(STD_OUTPUT_HANDLE));
    const bool errorMissing = !leadsSomewhere(::GetStdHandle(STD_ERROR_HANDLE));
    if ((!outMissing && !errorMissing) || !::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    const auto reopen = [](FILE *stream, int fd, DWORD which) {
        if (!std::freopen("CONOUT$", "w", stream))
            return;
        const int opened = _fileno(stream);
        if (opened != fd && opened >= 0)
            _dup2(opened, fd);
        ::SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    };
    if (outMissing)
        reopen(stdout, 1, STD_OUTPUT_HANDLE);
    if (errorMissing)
        reopen(stderr, 2, STD_ERROR_HANDLE);
}

bool errorOutputLeadsSomewhere()
{
    return leadsSomewhere(::GetStdHandle(STD_ERROR_HANDLE));
}

} // namespace ConsoleSystem
