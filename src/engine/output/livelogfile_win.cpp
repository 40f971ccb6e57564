// The live log file's calls into the system on Windows.
//
// The file is opened shared for reading, writing and deleting, so that a
// person can follow it with another program while it is written, and rename
// or delete it to rotate it. Every entry goes to the end of the file; the
// entries reach the disk through FlushFileBuffers.
#include "engine/output/livelogsystem.h"

#include "engine/system/replacefile.h"
#include "engine/system/windowserror.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

#include <sys/stat.h>
#include <windows.h>

#include <sddl.h>

namespace {

HANDLE handleOf(LiveLogSystem::Handle file)
{
    return reinterpret_cast<HANDLE>(file);
}

std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The person's own account, as text ("S-1-5-21-..."); empty when it cannot
// be had.
std::wstring userSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    std::wstring text;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    wchar_t *sid = nullptr;
    if (size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)
        && ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &sid)) {
        text = sid;
        ::LocalFree(sid);
    }
    ::CloseHandle(token);
    return text;
}

bool sameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    if (!::GetFileInformationByHandle(a, &first) || !::GetFileInformationByHandle(b, &second))
        return true; // cannot be told: taken as the same
    return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh
           && first.nFileIndexLow == second.nFileIndexLow;
}

} // namespace

namespace LiveLogSystem {

Handle open(const QString &path, QString *reason)
{
    const std::wstring name = nativePath(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *reason = specialFileKind(_S_IFDIR);
        return NoHandle;
    }
    // Client data may hold what only the person watching should read: a file
    // made here is theirs alone (and the system's), whatever the folder
    // would give it, as 0600 does on POSIX. An existing file keeps its own.
    PSECURITY_DESCRIPTOR ownerOnly = nullptr;
    const std::wstring user = userSid();
    if (!user.empty()) {
        const std::wstring descriptor = L"D:P(A;;FA;;;" + user + L")(A;;FA;;;SY)";
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1, &ownerOnly,
                                                               nullptr);
    }
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), ownerOnly, FALSE};
    // GENERIC_WRITE, which FlushFileBuffers needs, rather than the append
    // access alone: a short write is cut off again. Not inherited by any
    // child process.
    const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, ShareAll,
                                      ownerOnly ? &security : nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD openError = ::GetLastError();
    if (ownerOnly)
        ::LocalFree(ownerOnly);
    if (file == INVALID_HANDLE_VALUE) {
        *reason = windowsErrorText(openError);
        return NoHandle;
    }
    // A named pipe would hold the watch until someone reads it; the console
    // and NUL are written to as a terminal and /dev/null are on POSIX, and
    // no other device (a serial port, a printer).
    const DWORD type = ::GetFileType(file);
    DWORD consoleMode = 0;
    const bool nul = isReservedDeviceName(QFileInfo(path).fileName())
                     && QFileInfo(path).fileName().startsWith(QLatin1String("nul"), Qt::CaseInsensitive);
    if (type == FILE_TYPE_PIPE || (type == FILE_TYPE_CHAR && !nul && !::GetConsoleMode(file, &consoleMode))) {
        ::CloseHandle(file);
        *reason = specialFileKind(type == FILE_TYPE_PIPE ? _S_IFIFO : _S_IFCHR);
        return NoHandle;
    }
    return Handle(file);
}

bool isTerminal(Handle file)
{
    // A console, not any character device (NUL is one too).
    DWORD mode = 0;
    return ::GetConsoleMode(handleOf(file), &mode) != 0;
}

int writeWhole(Handle file, QByteArrayView bytes)
{
    const HANDLE h = handleOf(file);
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    // Each entry at the end, wherever another writer left the file.
    LARGE_INTEGER start{};
    if (disk) {
        const LARGE_INTEGER none{};
        if (!::SetFilePointerEx(h, none, &start, FILE_END))
            return int(::GetLastError());
    }
    const char *data = bytes.data();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = DWORD(qMin<qsizetype>(bytes.size() - done, 1 << 30));
        DWORD written = 0;
        const bool ok = ::WriteFile(h, data + done, chunk, &written, nullptr);
        if (!ok || written == 0) {
            const int error = ok ? int(ERROR_DISK_FULL) : int(::GetLastError());
            if (done > 0 && disk && ::SetFilePointerEx(h, start, nullptr, FILE_BEGIN))
                ::SetEndOfFile(h);
            return error;
        }
        done += written;
    }
    return 0;
}

int writeAll(Handle file, const QByteArrayView *pieces, qsizetype count, qsizetype *written, bool (*stop)())
{
    Q_UNUSED(stop); // no signal interrupts a write here
    const HANDLE h = handleOf(file);
    *written = 0;
    // The pieces at the end, wherever another writer left the file.
    if (::GetFileType(h) == FILE_TYPE_DISK) {
        const LARGE_INTEGER none{};
        if (!::SetFilePointerEx(h, none, nullptr, FILE_END))
            return int(::GetLastError());
    }
    for (qsizetype i = 0; i < count; ++i) {
        const char *data = pieces[i].data();
        qsizetype done = 0;
        while (done < pieces[i].size()) {
            const DWORD chunk = DWORD(qMin<qsizetype>(pieces[i].size() - done, 1 << 30));
            DWORD n = 0;
            const bool ok = ::WriteFile(h, data + done, chunk, &n, nullptr);
            if (!ok || n == 0)
                return ok ? int(ERROR_DISK_FULL) : int(::GetLastError());
            done += n;
            *written += n;
        }
    }
    return 0;
}

void cutBack(Handle file, qsizetype bytes)
{
    const HANDLE h = handleOf(file);
    if (bytes <= 0 || ::GetFileType(h) != FILE_TYPE_DISK)
        return;
    LARGE_INTEGER back{};
    back.QuadPart = -bytes;
    if (::SetFilePointerEx(h, back, nullptr, FILE_CURRENT))
        ::SetEndOfFile(h);
}

void sync(Handle file)
{
    ::FlushFileBuffers(handleOf(file));
}

void close(Handle file)
{
    ::CloseHandle(handleOf(file));
}

QString errorText(int error)
{
    return windowsErrorText(DWORD(error));
}

QByteArray englishErrorText(int error)
{
    return windowsErrorTextEnglish(DWORD(error));
}

bool movedAway(Handle file, const QString &path)
{
    const HANDLE opened = handleOf(file);
    if (::GetFileType(opened) != FILE_TYPE_DISK)
        return false;
    // Asking for the attributes alone, and sharing everything, disturbs no
    // other program that has the file open.
    const HANDLE named = ::CreateFileW(nativePath(path).c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Gone, or deleted while another program still holds it.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_ACCESS_DENIED;
    }
    const bool moved = !sameFile(opened, named);
    ::CloseHandle(named);
    return moved;
}

} // namespace LiveLogSystem
