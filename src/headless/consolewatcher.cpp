#include "headless/consolewatcher.h"

#include "engine/runtime.h"
#include "engine/unixsignals.h"
#include "engine/clock.h"
#include "engine/eventjson.h"
#include "engine/eventoutput.h"
#include "engine/livelogfile.h"
#include "engine/standardoutput.h"
#include "engine/watchengine.h"
#include "engine/windowserror.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QVarLengthArray>

#include <algorithm>

#include <csignal>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <climits>
#include <sys/uio.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {

void printError(const QString &message)
{
    PrintText(stderr, message + QLatin1Char('\n'));
}

bool standardOutputIsTerminal()
{
#ifdef Q_OS_UNIX
    return ::isatty(1) == 1;
#elif defined(Q_OS_WIN)
    // A console, not any character device (NUL is one too).
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#else
    return false;
#endif
}

// Writes the rest of an entry that the end of the program cut short, for as
// long as the reader takes some of it: a reader that has taken nothing for
// EntryGrace ms is not waited for. `write` writes some, and gives how much:
// 0 when an interruption came first, -1 when it failed. The bytes written.
template<typename Write>
qsizetype writeWithin(const char *data, qsizetype size, Write write)
{
    constexpr qint64 EntryGrace = 1000;
    qsizetype done = 0;
    QElapsedTimer idle;
    idle.start();
    while (done < size) {
        const qsizetype n = write(data + done, size - done);
        if (n < 0)
            break;
        if (n > 0)
            idle.start();
        else if (idle.hasExpired(EntryGrace))
            break;
        done += n;
    }
    return done;
}

} // namespace

ConsoleWatcher::ConsoleWatcher(const StartOptions &options, QObject *parent) : QObject(parent), m_options(options)
{
    m_state.Port = options.port.value_or(0);
    m_state.ShowClientData = options.watchData ? TruthTrue : TruthFalse;
    m_state.LockPort = options.lock ? TruthTrue : TruthFalse;
    m_engine = new WatchEngine(m_state, Clock::system(), this);
    connect(m_engine, &WatchEngine::logged, this, &ConsoleWatcher::write);
    connect(m_engine, &WatchEngine::portLost, this, [this](const QString &reason) {
        fail(tr("Vardelune cannot listen on port %1 again: %2").arg(m_state.Port).arg(reason));
    });
    // The watch goes on: the engine keeps trying, and takes the waiting
    // clients once it can.
    connect(m_engine, &WatchEngine::acceptFailing, this, [this](const QString &reason) {
        printError(tr("Vardelune cannot accept connections on port %1: %2").arg(m_state.Port).arg(reason));
    });

    if (!options.logFile.isEmpty()) {
        m_logFile = new LiveLogFile(options.logFile, options.logFormat, Clock::system(), this);
        connect(m_logFile, &LiveLogFile::failed, this, [](const QString &message) { printError(message); });
    }
}

ConsoleWatcher::~ConsoleWatcher() = default;

bool ConsoleWatcher::start()
{
    // Straight to the descriptor: every entry reaches the reader as it happens.
    if (!m_out.open(1, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        printError(tr("Vardelune cannot write to standard output: %1").arg(m_out.errorString()));
        return false;
    }
    // To a file or a pipe the output is the log, or the JSON as it is.
    m_escapeControls = standardOutputIsTerminal();
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // Found only at the next entry's write, a terminal that hung up or a
    // reader that ended would keep the port until the next client. (Darwin's
    // event loop tells no hang-up; there the terminal's SIGHUP does.)
    if (StandardOutput::mayGo()) {
        auto *hangUp = new QSocketNotifier(1, QSocketNotifier::Exception, this);
        connect(hangUp, &QSocketNotifier::activated, this, [this, hangUp] {
            hangUp->setEnabled(false);
            endIfOutputGone();
        });
    }
#endif
    if (m_logFile)
        m_logFile->open();
    // The entries of one turn of the event loop go out together, before the
    // program waits for anything: a request and its close in one write when
    // they come together, and never an entry held back while nothing happens.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &ConsoleWatcher::flushOutput);
    if (!m_engine->listen()) {
        printError(tr("Vardelune cannot listen on port %1: %2").arg(m_state.Port).arg(m_engine->errorString()));
        return false;
    }
    // Standard output is the entries alone; that the watch has begun goes
    // to the error output.
    printError(tr("Listening on port %1").arg(m_state.Port));
    return true;
}

QByteArray ConsoleWatcher::jsonLine(const WatchEvent &event)
{
    return eventJsonLine(event);
}

void ConsoleWatcher::write(const WatchEvent &event)
{
    // The live log file says what goes into it, whatever goes to standard
    // output.
    if (m_logFile) {
        QByteArray logEntry = m_logFile->entryFor(event);
        if (!logEntry.isEmpty()) {
            m_logSize += logEntry.size();
            m_logEntries.append(std::move(logEntry));
        }
    }
    if (event.kind == WatchEvent::Kind::Refused && m_options.format != StartOptions::Format::Json) {
        // No entry of the log: the text reads as the window's log, and
        // counts them instead.
        ++m_refused;
        if (m_logSize >= PendingLimit)
            flushOutput();
        return;
    }
    const bool json = m_options.format == StartOptions::Format::Json;
    if (!json && !m_escapeControls) {
        // The entry as the log holds it.
        if (m_outputStuck) {
            ++m_unwritten;
            return;
        }
        m_pendingEntries.append(event.entry);
        m_pendingSize += event.entry.size();
    } else {
        const qsizetype before = m_pending.size();
        if (m_escapeControls)
            appendTerminalOutput(m_pending, event, m_options.format);
        else
            appendEventJsonLine(m_pending, event);
        if (m_outputStuck) {
            ++m_unwritten;
            m_pending.resize(before);
            return;
        }
        m_pendingSize += m_pending.size() - before;
    }
    m_entryEnds.append(m_pendingSize);
    if (m_pendingSize >= PendingLimit || m_logSize >= PendingLimit)
        flushOutput();
}

void ConsoleWatcher::flushLog()
{
    if (m_logEntries.isEmpty())
        return;
    m_logFile->write(m_logEntries);
    m_logEntries.resize(0);
    m_logSize = 0;
}

void ConsoleWatcher::flushOutput()
{
    // The log file first: whatever standard output shows is in it too,
    // should the program be killed in between.
    flushLog();
    if (m_pendingSize == 0)
        return;
    QString error;
#ifdef Q_OS_UNIX
#ifdef IOV_MAX
    constexpr qsizetype MaxPieces = IOV_MAX;
#else
    constexpr qsizetype MaxPieces = 16; // the least POSIX allows
#endif
    // The turn's output in one write, of the buffer or of the entries where
    // they lie. Straight to the descriptor, not through QFile, which would
    // begin the write again after the signal that ends the program
    // interrupted it.
    QVarLengthArray<iovec, 64> pieces;
    if (!m_pending.isEmpty())
        pieces.append({m_pending.data(), size_t(m_pending.size())});
    for (const QByteArray &entry : std::as_const(m_pendingEntries))
        pieces.append({const_cast<char *>(entry.constData()), size_t(entry.size())});
    qsizetype first = 0; // the first piece not yet written whole
    qsizetype done = 0;
    while (done < m_pendingSize) {
        const ssize_t n = ::writev(1, pieces.data() + first, int(qMin<qsizetype>(pieces.size() - first, MaxPieces)));
        if (n > 0) {
            done += n;
            // Past the pieces written whole, into the one cut short.
            auto left = size_t(n);
            while (first < pieces.size() && left >= pieces[first].iov_len)
                left -= pieces[first++].iov_len;
            if (left > 0) {
                pieces[first].iov_base = static_cast<char *>(pieces[first].iov_base) + left;
                pieces[first].iov_len -= left;
            }
        } else if (n == 0 || errno != EINTR) {
            error = qt_error_string(n == 0 ? EIO : errno);
            break;
        }
        // Cut short by the end of the program: standard output takes no
        // more, and nobody will read from it for us. The entry begun is
        // still finished while the reader takes it (it lies in the piece
        // cut short), so that the output ends on an entry's end.
        if (done < m_pendingSize && UnixSignals::endRequested()) {
            const auto *rest = static_cast<const char *>(pieces[first].iov_base);
            done += writeWithin(rest, begunEntryEnd(done) - done, [](const char *data, qsizetype size) {
                const ssize_t took = ::write(1, data, size_t(size));
                if (took > 0)
                    return qsizetype(took);
                return took < 0 && errno == EINTR ? qsizetype(0) : qsizetype(-1);
            });
            m_outputStuck = true;
            m_unwritten += entriesNotWritten(done);
            break;
        }
    }
#elif defined(Q_OS_WIN)
    // One buffer for the one write: the entries kept where they lie join it
    // (a turn has either those or the buffer's own lines).
    for (const QByteArray &entry : std::as_const(m_pendingEntries))
        m_pending += entry;
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (m_escapeControls && ::GetConsoleMode(out, &mode)) {
        // The console shows UTF-16 whatever its code page; the entries are
        // UTF-8.
        const std::wstring text = QString::fromUtf8(m_pending).toStdWString();
        DWORD written = 0;
        if (!::WriteConsoleW(out, text.data(), DWORD(text.size()), &written, nullptr))
            error = windowsErrorText(::GetLastError());
    } else {
        // Straight to the handle, as on POSIX: a write that the end of the
        // program cuts short (CancelSynchronousIo) is not begun again.
        qsizetype done = 0;
        while (done < m_pending.size()) {
            DWORD n = 0;
            const DWORD chunk = DWORD(qMin<qsizetype>(m_pending.size() - done, 1 << 30));
            const bool ok = ::WriteFile(out, m_pending.constData() + done, chunk, &n, nullptr);
            if (ok && n > 0) {
                done += n;
            } else {
                const DWORD code = ok ? DWORD(ERROR_WRITE_FAULT) : ::GetLastError();
                if (code != ERROR_OPERATION_ABORTED || !UnixSignals::endRequested()) {
                    error = windowsErrorText(code);
                    break;
                }
            }
            if (done < m_pending.size() && UnixSignals::endRequested()) {
                done += writeWithin(m_pending.constData() + done, begunEntryEnd(done) - done,
                                    [out](const char *data, qsizetype size) -> qsizetype {
                                        DWORD took = 0;
                                        const bool wrote = ::WriteFile(out, data, DWORD(qMin<qsizetype>(size, 1 << 30)),
                                                                       &took, nullptr);
                                        if (wrote && took > 0)
                                            return took;
                                        return !wrote && ::GetLastError() == ERROR_OPERATION_ABORTED ? 0 : -1;
                                    });
                m_outputStuck = true;
                m_unwritten += entriesNotWritten(done);
                break;
            }
        }
    }
#else
    bool written = m_pending.isEmpty() || m_out.write(m_pending) == m_pending.size();
    for (const QByteArray &entry : std::as_const(m_pendingEntries)) {
        if (!written)
            break;
        written = m_out.write(entry) == entry.size();
    }
    if (!written)
        error = m_out.errorString();
#endif
    // Kept, with its room, for the next turn.
    m_pending.resize(0);
    m_pendingEntries.resize(0);
    m_pendingSize = 0;
    m_entryEnds.resize(0);
    if (!error.isEmpty() && !m_finished)
        fail(tr("Vardelune cannot write to standard output: %1").arg(error));
}

qsizetype ConsoleWatcher::begunEntryEnd(qsizetype done) const
{
    const auto next = std::upper_bound(m_entryEnds.cbegin(), m_entryEnds.cend(), done);
    const qsizetype start = next == m_entryEnds.cbegin() ? 0 : *(next - 1);
    return next == m_entryEnds.cend() || start == done ? done : *next;
}

qint64 ConsoleWatcher::entriesNotWritten(qsizetype done) const
{
    return m_entryEnds.cend() - std::upper_bound(m_entryEnds.cbegin(), m_entryEnds.cend(), done);
}

void ConsoleWatcher::reopenLog()
{
    // What was logged before the file was moved away belongs in it.
    flushLog();
    if (m_logFile)
        m_logFile->reopen();
}

bool ConsoleWatcher::endIfOutputGone()
{
    if (m_finished || !StandardOutput::gone())
        return false;
    fail(tr("Vardelune cannot write to standard output: %1")
                 .arg(m_escapeControls ? tr("its terminal hung up") : tr("nobody reads it any more")));
    return true;
}

void ConsoleWatcher::fail(const QString &message)
{
    printError(message);
    finish(ExitFailure);
}

void ConsoleWatcher::finish(int status)
{
    if (m_finished)
        return;
    m_finished = true;
    // Once standard output takes no more, nothing more is read from the
    // client: it could not be told.
    m_engine->finish(!m_outputStuck);
    flushOutput();
    m_out.flush();
    if (m_refused == 1)
        printError(tr("1 connection request was turned away while a client was connected."));
    else if (m_refused > 1)
        printError(tr("%1 connection requests were turned away while a client was connected.").arg(m_refused));
    if (m_unwritten > 0)
        printError(tr("Vardelune ended before standard output took all of its output. Entries not written: %1")
                           .arg(m_unwritten));
    UnixSignals::stopInterrupting();
    QCoreApplication::exit(status);
}

int RunConsoleWatcher(const StartOptions &options)
{
#ifdef SIGPIPE
    // A reader that goes away is a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    ConsoleWatcher watcher(options);
#ifdef Q_OS_WIN
    // Ctrl+C, Ctrl+Break and closing the console end the watch as SIGINT
    // does on POSIX. No signal asks for a new log file: the live log follows
    // a file moved away by itself.
    UnixSignals signalsSeen({SIGINT, SIGBREAK, SIGTERM}, {SIGINT, SIGBREAK, SIGTERM});
    QObject::connect(&signalsSeen, &UnixSignals::received, &watcher, [&] { watcher.finish(ExitOk); });
    if (!signalsSeen.errorString().isEmpty()) {
        printError(ConsoleWatcher::tr("Vardelune cannot catch Ctrl+C and the closing of the console: %1")
                           .arg(signalsSeen.errorString()));
        return ExitFailure;
    }
#elif defined(Q_OS_UNIX)
    UnixSignals signalsSeen({SIGINT, SIGTERM, SIGHUP}, {SIGINT, SIGTERM});
    QObject::connect(&signalsSeen, &UnixSignals::received, &watcher, [&](int number) {
        if (number == SIGHUP) {
            // The terminal's own, when it hung up; otherwise the convention
            // log rotation relies on: the file was moved away, entries from
            // now on go to a new one under the old name.
            if (!watcher.endIfOutputGone())
                watcher.reopenLog();
            return;
        }
        watcher.finish(ExitOk);
    });
    // Left at their defaults, SIGTERM would end the watch without closing it
    // and log rotation's SIGHUP would end it outright: better not to start.
    if (!signalsSeen.errorString().isEmpty()) {
        printError(ConsoleWatcher::tr("Vardelune cannot catch SIGTERM and SIGHUP: %1").arg(signalsSeen.errorString()));
        return ExitFailure;
    }
#endif
    if (!watcher.start())
        return ExitFailure;
    return QCoreApplication::exec();
}
