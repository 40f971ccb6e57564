/*
 * Runs the watcher program as a child process without a display, or its window inside the test
 * process, and checks what a user sees: entries, JSON Lines, live log files, messages, exit codes
 * and the ports held. A data slot fills rows, the test starts a face on a free port, drives it
 * with sockets or signals, polls with waitFor and then compares bytes. Output gathers in buffers
 * that grow as events are processed, so a test waits for a marker before it reads on. Starting,
 * waiting until the port listens, connecting and ending must come in that order.
 */
#include "app/module1.h"
#include "engine/system/startoptions.h"
#include "engine/text/clienttextdecoder.h"
#include "desktop/logbox.h"
#include "engine/system/runtime.h"
#include "engine/watch/watchengine.h"
#include "engine/socket/winsock.h"
#include "engine/output/eventjson.h"
#include "headless/consolewatcher.h"
#include "jsonreference.h"
#include "scripteddesktop.h"
#include "testsupport.h"
#include "watch/watch.h"
#include "watchwindow.h"

#include <QAction>
#include <QFile>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QProcess>
#include <QRandomGenerator>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include "engine/system/windowserror.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <vector>
#endif

using TestSupport::waitFor;

namespace {

// Times differ from run to run; everything else must not.
QByteArray withoutTimes(QByteArray text)
{
    // Swaps any time such as 09:41:07 for hh:mm:ss. The text goes through QString on the way,
    // which replaces bytes that are not UTF-8, so both sides of a comparison should be equally
    // well formed or both pass through here.
    static const QRegularExpression time(QStringLiteral("\\d\\d:\\d\\d:\\d\\d"));
    return QString::fromUtf8(text).replace(time, QStringLiteral("hh:mm:ss")).toUtf8();
}

// Whether some socket listens on the port, seen from outside: binding the
// port to find out would take it from the program that is about to.
#ifdef Q_OS_WIN
bool someoneListens(quint16 port)
{
    // IPv4 and IPv6 listeners stand in separate tables, and a socket bound to one family is
    // missing from the other, so both are searched before the answer is no.
    for (const ULONG family : {ULONG(AF_INET), ULONG(AF_INET6)}) {
        // With no buffer the first call fails but stores the size it needs. The table can grow
        // before the second call, hence the 4096 spare bytes, and size is then set to the whole
        // buffer so that the call may use them.
        DWORD size = 0;
        ::GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_BASIC_LISTENER, 0);
        std::vector<char> table(size + 4096);
        size = DWORD(table.size());
        // A family whose table cannot be read counts as having no listener there; the other family
        // still decides.
        if (::GetExtendedTcpTable(table.data(), &size, FALSE, family, TCP_TABLE_BASIC_LISTENER, 0) != NO_ERROR)
            continue;
        // The buffer is untyped, and its row layout depends on the family asked for, so the cast
        // must follow the same family value as the call.
        if (family == AF_INET) {
            const auto *rows = reinterpret_cast<const MIB_TCPTABLE *>(table.data());
            for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
                // The table keeps the port in network byte order in the low 16 bits. Port 80 is
                // 0x0050 and reads as 0x5000 on a little-endian machine until ntohs turns it
                // round.
                if (ntohs(u_short(rows->table[i].dwLocalPort)) == port)
                    return true;
            }
        } else {
            const auto *rows = reinterpret_cast<const MIB_TCP6TABLE *>(table.data());
            for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
                if (ntohs(u_short(rows->table[i].dwLocalPort)) == port)
                    return true;
            }
        }
    }
    return false;
}
#else
bool someoneListens(quint16 port)
{
    // The kernel prints the port as four upper-case hex digits after a colon: 8080 becomes ":1F90
    // " and 80 becomes ":0050 ". Colon, fixed width and closing space make the match exact, so one
    // port is not taken for the tail of another.
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0') + ' ';
    // A socket that serves IPv4 and IPv6 together is listed in the tcp6 table alone, so reading
    // the first table would not be enough. A table that cannot be opened is passed over.
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file{QLatin1String(table)};
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // The columns are padded with runs of spaces. simplified() reduces each run to one,
            // which makes the indexes fixed: 1 is the local address and 3 is the state. The size
            // check drops the empty last line.
            const QList<QByteArray> fields = line.simplified().split(' ');
            // "sl local_address rem_address st ...": 0A is LISTEN.
            if (fields.size() > 3 && (fields[1] + ' ').endsWith(local) && fields[3] == "0A")
                return true;
        }
    }
    return false;
}
#endif

// The program as a process of its own, with no display at all.
struct Process
{
    // The handlers connected below capture this, so the object must stay where it was built. Face
    // therefore holds it through a unique_ptr.
    QProcess process;
    // Everything standard output has given since the start. It is never cleared, so a marker from
    // an earlier session still matches; tests that repeat a session count markers instead of
    // looking for one.
    QByteArray out;
    // The error output, without the line that says the watch listens.
    QByteArray err;
    // That line, as the console watcher writes it once it listens.
    QByteArray listening;

    // childSetup runs in the new process before the program starts (to give
    // it another standard output, say); `windowIn`: a folder for the settings
    // of the window it opens offscreen.
    explicit Process(const QStringList &arguments, const std::function<void()> &childSetup = {},
                     const QString &windowIn = QString(), const QString &program = QStringLiteral(VARDELUNE_PROGRAM))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A display inherited from the desktop that runs the tests would hide a console watcher
        // that needs one. Without these variables such a need shows up as a failed start.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        if (!windowIn.isEmpty()) {
            // The offscreen platform lets the window's program run where there is no display, and
            // the two folders below keep its settings apart from those of the person who runs the
            // tests.
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), windowIn);
            // HOME goes to the same folder as well, for anything that is looked up from the home
            // folder rather than from XDG_CONFIG_HOME.
            env.insert(QStringLiteral("HOME"), windowIn);
        }
        process.setProcessEnvironment(env);
        process.setProgram(program);
        process.setArguments(arguments);
#ifdef Q_OS_WIN
        // A console of its own, as a person's command prompt gives it, for
        // Ctrl+C to be pressed in; the output still comes through the pipes.
        Q_UNUSED(childSetup);
        // CREATE_NO_WINDOW and DETACHED_PROCESS ask for no console window or no console, which
        // conflicts with CREATE_NEW_CONSOLE, so both are masked out before the new flag is set.
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
            args->flags = (args->flags & ~DWORD(CREATE_NO_WINDOW | DETACHED_PROCESS)) | CREATE_NEW_CONSOLE;
        });
#else
        // The modifier runs in the child between fork and exec, where little more than plain
        // system calls is allowed. The setups used here do one dup2 each.
        if (childSetup)
            process.setChildProcessModifier(childSetup);
#endif
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { out += process.readAllStandardOutput(); });
        // Collects the error output and lifts the listening line out of it once, so that tests can
        // demand an otherwise empty err.
        QObject::connect(&process, &QProcess::readyReadStandardError, &process, [this] {
            err += process.readAllStandardError();
            if (!listening.isEmpty())
                return;
            // A word on the log file may come before it. Windows ends the
            // line with CR LF.
            static const QRegularExpression told(QStringLiteral("(^|\n)(Listening on port \\d+\r?\n)"));
            const QRegularExpressionMatch found = told.match(QString::fromLatin1(err));
            if (found.hasMatch()) {
                // The line end is made a plain LF, so tests compare one text on each platform. The
                // matched line is then cut out of err, while anything before it, such as a word on
                // the log file, is kept.
                listening = found.captured(2).toLatin1().replace("\r\n", "\n");
                err.remove(found.capturedStart(2), found.capturedLength(2));
            }
        });
        // Comes last: the environment, the child setup and the handlers have to be in place before
        // the child exists.
        process.start();
    }
    // A failed QVERIFY returns from the test at once, with the child still running. Killing it
    // here frees its port and files for the tests that follow, and the wait reaps it, for five
    // seconds at most.
    ~Process()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // Until something listens on the port, as the watcher does once started.
    bool waitListening(quint16 port)
    {
        // The table does not say who owns a listener, so the process must be alive as well: a
        // program that gave up because another one holds the port does not count as listening.
        const bool ok = waitFor([&] { return process.state() == QProcess::Running && someoneListens(port); });
        if (!ok)
            qWarning("not listening on %u: state %d, exit %d, %s", port, int(process.state()), process.exitCode(),
                     err.constData());
        return ok;
    }
    // Returns at once if the part has already come, wherever it stands in the output. The wait
    // therefore proves that something was written, not that it was written just now.
    bool waitOut(const QByteArray &part)
    {
        const bool ok = waitFor([&] { return out.contains(part); });
        // Percent-encoding makes control characters and raw bytes readable in the test's report;
        // the characters listed are left as they are.
        if (!ok)
            qWarning("output is %s", out.toPercentEncoding(" :{}\",").constData());
        return ok;
    }
    // True for a crash as much as for a clean end, so tests that care check exitStatus() and
    // exitCode() afterwards. Ending may involve flushing and closing a client, hence ten seconds.
    bool waitEnd()
    {
        return waitFor([&] { return process.state() == QProcess::NotRunning; }, 10000);
    }
#ifdef Q_OS_UNIX
    // To be called while the program runs: the number goes to its process id directly, and that id
    // is 0 once nothing runs.
    void signal(int number)
    {
        ::kill(pid_t(process.processId()), number);
    }
#endif
    // Asks the watch to end as a person does: SIGTERM on POSIX, Ctrl+C in its
    // console on Windows.
    void terminate()
    {
#ifdef Q_OS_WIN
        // The helper answers with an error text, empty when the key press went through. A failure
        // is only reported here; the test then fails in waitEnd().
        const QString error = TestSupport::pressCtrlC(process.processId());
        if (!error.isEmpty())
            qWarning("Ctrl+C not pressed: %s", qPrintable(error));
#else
        signal(SIGTERM);
#endif
    }
};

#ifdef Q_OS_UNIX
// A pseudo-terminal in raw mode, so that what the program writes to its
// slave side is read unchanged from the master side.
struct Terminal
{
    // A descriptor of -1 means not open. The constructor may stop half way, and isOpen() and the
    // destructor go by these values.
    int master = -1;
    int slave = -1;
    QByteArray out;

    Terminal()
    {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // itself, whose hang-up would then reach the test.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        // The slave side can be opened only after it has been granted and unlocked. On failure
        // slave stays -1, isOpen() is false, and the destructor closes what was opened.
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        termios mode = {};
        if (slave < 0 || ::tcgetattr(slave, &mode) != 0)
            return;
        ::cfmakeraw(&mode);
        ::tcsetattr(slave, TCSANOW, &mode);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        // The program gets the slave side alone, as from a terminal window:
        // closing the master here hangs the terminal up.
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    // Skips descriptors of -1. endsWhenOutputGoesAway closes the master early and puts -1 in its
    // place, so that the number is not closed a second time after the system may have given it to
    // something else.
    ~Terminal()
    {
        for (int fd : {master, slave})
            if (fd >= 0)
                ::close(fd);
    }
    bool isOpen() const { return master >= 0 && slave >= 0; }
    // The child's standard output on the terminal.
    std::function<void()> asStandardOutput() const
    {
        // The descriptor is copied into the function, which runs in the child and puts the slave
        // side in the place of standard output.
        return [fd = slave] { ::dup2(fd, 1); };
    }
    // The master does not block, so this takes what has come so far and stops when read() gives
    // nothing more. It returns the whole text since the start, which makes it fit for polling
    // inside waitFor.
    const QByteArray &read()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            out.append(buffer, n);
        return out;
    }
};
#endif

#ifdef Q_OS_LINUX
// Standard output as a pipe that nobody reads, for as long as the test says:
// a client's data fills it until the program's writes wait.
struct UnreadPipe
{
    // Index 0 is the reading end and index 1 the writing end.
    int ends[2] = {-1, -1};
    // The fill at the last look. It starts at -1, a value no real fill has, so that the first
    // measurement counts as a change and starts the timer in fillFrom().
    int filled = -1;

    UnreadPipe()
    {
        // Close-on-exec keeps both ends out of the program. The copy that dup2 makes on descriptor
        // 1 does not inherit the flag, so standard output survives the exec as the program's
        // single hold on the pipe.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            ends[0] = ends[1] = -1;
    }
    ~UnreadPipe()
    {
        for (int fd : ends)
            if (fd >= 0)
                ::close(fd);
    }
    bool isOpen() const { return ends[0] >= 0; }
    int capacity() const { return ::fcntl(ends[0], F_GETPIPE_SZ); }
    std::function<void()> asStandardOutput() const
    {
        return [fd = ends[1]] { ::dup2(fd, 1); };
    }
    // Once the program has its end: the pipe ends when the program does.
    void closeWriteEnd() { ::close(std::exchange(ends[1], -1)); }
    // The client goes on sending while the pipe fills; it is full once it
    // stops growing (pages partly used make its fill fall short of the
    // capacity), and the program's writes wait.
    bool fillFrom(QTcpSocket &client)
    {
        const QByteArray chunk(64 * 1024, 'x');
        QElapsedTimer unchanged;
        return waitFor(
                [&] {
            // Keeps at least 4 x 65536 = 262144 bytes queued at the client. If the client ran dry,
            // the pipe would stop growing for want of data, and that would look like a blocked
            // program.
            while (client.bytesToWrite() < 4 * chunk.size())
                client.write(chunk);
            int now = 0;
            // FIONREAD gives the number of bytes that lie unread in the pipe, without taking any
            // of them out.
            if (::ioctl(ends[0], FIONREAD, &now) != 0)
                now = -1;
            // Any change of the fill restarts the clock, so the elapsed time measures how long the
            // pipe has stood still.
            if (now != filled) {
                filled = now;
                unchanged.start();
            }
            // Both conditions are needed. Stillness alone would also hold before the first data
            // came through; half the capacity, 32768 bytes of a 65536 byte pipe, rules that out.
            // After 200 ms without growth at such a fill the program's write is taken to be
            // waiting.
            return filled >= capacity() / 2 && unchanged.elapsed() >= 200;
                },
                10000);
    }
    QString fill() const { return QStringLiteral("%1 of %2 bytes in the pipe").arg(filled).arg(capacity()); }
    // Reads what has come, without waiting; true once the program's end of
    // the pipe has closed.
    bool readOn(QByteArray &out)
    {
        ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, n);
        // read() gives 0 when the pipe is empty and no writer is left, and -1 when it is empty but
        // still open. That holds only if the test has dropped its own writing end with
        // closeWriteEnd(); otherwise the end would never be seen.
        return n == 0;
    }
};
#endif

// The main window as the program starts it, on a scripted desktop with the
// real clock.
struct Window : TestSupport::ScriptedWatchWindow
{
    explicit Window(const StartOptions &options) : ScriptedWatchWindow({}, options) {}
    // UTF-8 bytes, so that the window's log can go through the same helpers and comparisons as a
    // process's output.
    QByteArray text() const { return logText().toUtf8(); }
};

// The console watcher or the window, started on the same arguments, for the
// tests that hold both faces to one rule.
struct Face
{
    // start() fills one of the two pointers and leaves the other null. Tests choose between them
    // with the same headless flag they passed in.
    std::unique_ptr<Process> process;
    std::unique_ptr<Window> window;

    // The console watcher gets --headless and its own arguments first; true
    // once the face listens on the port.
    bool start(bool headless, const QStringList &arguments, quint16 port, const QStringList &consoleArguments = {},
               const std::function<void()> &childSetup = {})
    {
        // The console is a separate process and is watched from outside through the port table.
        // The window lives in this process and is asked directly. consoleArguments and childSetup
        // have no effect on the window.
        if (headless) {
            process = std::make_unique<Process>(
                    QStringList{QStringLiteral("--headless")} + consoleArguments + arguments, childSetup);
            return process->waitListening(port);
        }
        // ParseCommandLine expects the program's name as the first element, as in argv, so one is
        // put in front. The window thus gets its options by the same parser as the real program.
        window = std::make_unique<Window>(ParseCommandLine(QStringList{QStringLiteral("vardelune")} + arguments));
        return waitFor([&] { return window->listening(); });
    }
};

// One client's session: accepted, data with and without CR LF, closed. Each
// step waits until the log shows it, so that both sides see the same
// arrivals.
bool runSession(quint16 port, const std::function<QByteArray()> &log)
{
    // Searches the whole log, so the log handed to runSession must not hold an earlier session:
    // its markers would satisfy the waits at once and the steps would run together.
    const auto waitLog = [&](const QByteArray &part) {
        const bool ok = waitFor([&] { return log().contains(part); });
        if (!ok)
            qWarning("log is %s", log().toPercentEncoding(" :").constData());
        return ok;
    };
    // The pointer owns the client; a return on failure destroys it and so ends the connection.
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    if (!waitLog("Connection Request On Port: "))
        return false;
    // A line end inside the data and none after it. The next write waits until "second" is in the
    // log, because TCP could otherwise deliver both writes as one arrival and give one entry where
    // the other face had two.
    client->write("first\r\nsecond");
    if (!waitLog("second"))
        return false;
    client->write("no line end");
    if (!waitLog("no line end"))
        return false;
    client->write("tail\r\n");
    // The line end is part of the marker: the close must not be requested before the whole of this
    // arrival has been logged.
    if (!waitLog("tail\r\n"))
        return false;
    client->disconnectFromHost();
    return waitLog("Connection Closed At: ");
}

// For a watcher that is locked. The client stays alive until the entry is there, so the program
// sees it go no earlier than that.
bool runBlocked(quint16 port, const std::function<QByteArray()> &log)
{
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    return waitFor([&] { return log().contains("Blocking Connection Request On Port: "); });
}

// The JSON Lines of the watcher's output, each one an object.
QList<QJsonObject> jsonEvents(const QByteArray &out)
{
    // A line that is not JSON becomes an empty object instead of being dropped. It still counts
    // towards the number of events and has no "event" value, so the comparisons that follow notice
    // it.
    QList<QJsonObject> events;
    for (const QByteArray &line : out.split('\n')) {
        // Every line ends with LF, so split() leaves an empty piece after the last one, which is
        // no event.
        if (!line.isEmpty())
            events << QJsonDocument::fromJson(line).object();
    }
    return events;
}

// A message of the program's own as the tests expect it: Windows' C runtime
// ends the lines it writes with CR LF, which a console shows alike. (The
// log's entries end in CR LF everywhere, and are compared as they are.)
QByteArray messageText(QByteArray text)
{
#ifdef Q_OS_WIN
    // A no-op elsewhere, which lets the tests write their expected messages once, with plain LF.
    text.replace("\r\n", "\n");
#endif
    return text;
}

// Keeps the marker itself. Without the marker the result is empty, which then fails the comparison
// with real output instead of passing unseen.
QByteArray afterFirst(const QByteArray &text, const QByteArray &marker)
{
    const qsizetype at = text.indexOf(marker);
    return at < 0 ? QByteArray() : text.mid(at);
}

} // namespace

// Qt Test calls the private slots in the order declared. A slot ending in _data fills a table, and
// the slot of the same name without the ending then runs once for each row, reading its columns by
// name with QFETCH. A new test has to be declared here to be run.
class TestHeadless : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void exitStatus_data();
    void exitStatus();
    void textIsTheWindowsLog();
    void jsonLines();
    void jsonLineAsBefore_data();
    void jsonLineAsBefore();
    void splitCharactersAreCountedOnce_data();
    void splitCharactersAreCountedOnce();
    void clientControlsOnATerminal_data();
    void clientControlsOnATerminal();
    void refusedWhileConnected_data();
    void refusedWhileConnected();
    void portInUse();
    void acceptFailureIsToldOnce();
    void terminateClosesTheConnection();
    void terminateWhileOutputIsBlocked();
    void endsWhenOutputGoesAway_data();
    void endsWhenOutputGoesAway();
    void terminateWhileOutputIsBlockedLeavesWholeEntries_data();
    void terminateWhileOutputIsBlockedLeavesWholeEntries();
    void logFileSurvivesAKill();
    void hangUpReopensTheLogFile();
    void logFileFailureIsToldOnce_data();
    void logFileFailureIsToldOnce();
    void hangUpOntoANamedPipeIsRefused();
    void hangUpThatCannotReopenKeepsTheFile();
    void windowSurvivesABrokenPipe();
    void windowEndsOnRequest_data();
    void windowEndsOnRequest();
    void windowStartOptions();
    void windowLogFile();
    void windowLogFileHoldsWhatIsShown();
    void listeningIsTold();
    void metricsFromEitherFace_data();
    void metricsFromEitherFace();
    void jsonLogFile_data();
    void jsonLogFile();
    void refusedInTheLiveLog_data();
    void refusedInTheLiveLog();
    void clientControlsOnATerminalLog_data();
    void clientControlsOnATerminalLog();
    void portLists_data();
    void portLists();
    void severalPorts();
    void lockAppliesToEveryPort();
    void portAboveTheWindowsRange();
    void startIsAllOrNothing_data();
    void startIsAllOrNothing();
    void addressAlone_data();
    void addressAlone();
    void datagramsInBothFaces_data();
    void datagramsInBothFaces();
    void datagramsOnSeveralPortsAtOneAddress();

private:
    // Lives as long as the test object. logFileFailureIsToldOnce_data puts a named pipe in it that
    // must outlast the data function; a local temporary folder would be deleted before the first
    // row ran.
    QTemporaryDir m_dir;
};

// In rows that expect a usage error, the port, flags and log file columns are fillers:
// commandLine() returns before it compares them.
void TestHeadless::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("port"); // -1: none
    // l listen, d data, k lock, b beep, j json, n notify, J live log in JSON,
    // u UDP
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QString>("logFile");
    const int window = int(StartOptions::Mode::Window);
    const int headless = int(StartOptions::Mode::Headless);
    const int usage = int(StartOptions::Mode::UsageError);
    QTest::newRow("nothing") << QStringList{} << window << -1 << ""
                             << "";
    QTest::newRow("window options") << QStringList{"--port", "8080",   "--listen", "--watch-data",
                                                   "--lock", "--beep", "--log",    "/tmp/x.log"}
                                    << window << 8080 << "ldkb"
                                    << "/tmp/x.log";
    // Expects listening although --listen is not among the arguments: a console watcher has no
    // button to start it later.
    QTest::newRow("headless listens at once") << QStringList{"--headless", "--port", "7"} << headless << 7 << "l"
                                              << "";
    QTest::newRow("headless json") << QStringList{"--headless", "--port=9999", "--format", "json", "--lock"} << headless
                                   << 9999 << "lkj"
                                   << "";
    QTest::newRow("notify") << QStringList{"--notify"} << window << -1 << "n"
                            << "";
    // Capital J is the live log's format and small j that of standard output. They are separate
    // options, and this row sets the first while the second stays text.
    QTest::newRow("log in json") << QStringList{"--headless", "--port", "7", "--log", "w.log", "--log-format", "json"}
                                 << headless << 7 << "lJ"
                                 << "w.log";
    QTest::newRow("log format text") << QStringList{"--log", "w.log", "--log-format=text"} << window << -1 << ""
                                     << "w.log";
    QTest::newRow("udp") << QStringList{"--headless", "--udp", "--port", "514"} << headless << 514 << "lu"
                         << "";
    // No l among the flags: in the window a port and --udp prepare the watch but do not start it,
    // while the row above gets l from --headless.
    QTest::newRow("udp in the window") << QStringList{"--udp", "--port", "53", "--lock"} << window << 53 << "uk"
                                       << "";
    QTest::newRow("notify without a window")
            << QStringList{"--headless", "--port", "80", "--notify"} << usage << -1 << ""
            << "";
    QTest::newRow("unknown log format") << QStringList{"--log", "w.log", "--log-format", "csv"} << usage << -1 << ""
                                        << "";
    QTest::newRow("log format without a log") << QStringList{"--log-format", "json"} << usage << -1 << ""
                                              << "";
    QTest::newRow("port 0") << QStringList{"--port", "0"} << usage << -1 << ""
                            << "";
    // Refused because there is no --headless here and the window stops at 9999. portLists_data has
    // the same number accepted for the console watcher.
    QTest::newRow("port 10000") << QStringList{"--port", "10000"} << usage << -1 << ""
                                << "";
    QTest::newRow("port not a number") << QStringList{"--port", "80x"} << usage << -1 << ""
                                       << "";
    QTest::newRow("headless without a port") << QStringList{"--headless"} << usage << -1 << ""
                                             << "";
    QTest::newRow("beep without a window") << QStringList{"--headless", "--port", "80", "--beep"} << usage << -1 << ""
                                           << "";
    QTest::newRow("unknown format") << QStringList{"--headless", "--port", "80", "--format", "xml"} << usage << -1 << ""
                                    << "";
    // --format shapes standard output, which is the console watcher's, so without --headless it is
    // an error rather than being ignored.
    QTest::newRow("format without headless") << QStringList{"--format", "json"} << usage << -1 << ""
                                             << "";
    QTest::newRow("stray argument") << QStringList{"8080"} << usage << -1 << ""
                                    << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << usage << -1 << ""
                                    << "";
}

// Parses in this process, without starting the program. Usage errors are judged by their message,
// valid command lines by each field of the options.
void TestHeadless::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, mode);
    QFETCH(int, port);
    QFETCH(QString, flags);
    QFETCH(QString, logFile);
    const StartOptions options = ParseCommandLine(QStringList{QStringLiteral("vardelune")} + arguments);
    QCOMPARE(int(options.mode), mode);
    if (options.mode == StartOptions::Mode::UsageError) {
        // What is wrong, and where the help is; not the whole help.
        const QStringList lines = options.message.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        const QString program = QCoreApplication::applicationName().toLower();
        QVERIFY2(lines[0].startsWith(program + QStringLiteral(": ")), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("Try '%1 --help' for more information.").arg(program));
        return;
    }
    // An option that was not given is an empty optional; -1 stands for it, as in the table.
    QCOMPARE(options.port ? int(*options.port) : -1, port);
    // From here on each option is compared with the presence of its letter. That checks both
    // directions: an option that is on without its letter in the row fails as well as one that is
    // missing.
    QCOMPARE(options.listen, flags.contains(QLatin1Char('l')));
    QCOMPARE(options.watchData, flags.contains(QLatin1Char('d')));
    QCOMPARE(options.lock, flags.contains(QLatin1Char('k')));
    QCOMPARE(options.beep, flags.contains(QLatin1Char('b')));
    QCOMPARE(options.format == StartOptions::Format::Json, flags.contains(QLatin1Char('j')));
    QCOMPARE(options.notify, flags.contains(QLatin1Char('n')));
    QCOMPARE(options.logFormat == StartOptions::Format::Json, flags.contains(QLatin1Char('J')));
    QCOMPARE(options.udp, flags.contains(QLatin1Char('u')));
    QCOMPARE(options.logFile, logFile);
}

// The out and err columns are parts that must occur in the output, not the whole of it. An empty
// value is contained in any text, so for those exitStatus() relies on its separate check that the
// stream is empty.
void TestHeadless::exitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("--headless") << QByteArray();
    // A datagram is no connection: the help says what does not apply.
    QTest::newRow("help on UDP") << QStringList{"--help"} << 0 << QByteArray("--udp") << QByteArray();
    // Started by the whole path of the build folder, named as a person types it.
#ifdef Q_OS_WIN
    QTest::newRow("help's usage line") << QStringList{"--help"} << 0 << QByteArray("Usage: vardelune") << QByteArray();
#else
    QTest::newRow("help's usage line") << QStringList{"--help"} << 0 << QByteArray("Usage: vardelune [options]\n")
                                       << QByteArray();
#endif
    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("Vardelune 1.2\n") << QByteArray();
    QTest::newRow("bad port") << QStringList{"--headless", "--port", "0"} << 2 << QByteArray()
                              << QByteArray("Port number must be between 1 and 65535.");
    QTest::newRow("port above 65535") << QStringList{"--headless", "--port", "70000"} << 2 << QByteArray()
                                      << QByteArray("Invalid port number '70000'. Port number must be between 1 "
                                                    "and 65535.");
    // Only the bad item of the list is named in the message: "22,ssh" complains of 'ssh', not of
    // the whole argument.
    QTest::newRow("port as text") << QStringList{"--headless", "--port", "22,ssh"} << 2 << QByteArray()
                                  << QByteArray("Invalid port number 'ssh'. Port number must be between 1 and "
                                                "65535.");
    QTest::newRow("several ports for the window")
            << QStringList{"--port", "22,23"} << 2 << QByteArray()
            << QByteArray("The window watches one port; more than one needs --headless.");
    QTest::newRow("bad address") << QStringList{"--headless", "--port", "22", "--address", "localhost"} << 2
                                 << QByteArray() << QByteArray("Invalid address 'localhost'");
    // The same mistake as above gives another range here, since without --headless the limit is
    // the window's 9999.
    QTest::newRow("bad port for the window") << QStringList{"--port", "65536"} << 2 << QByteArray()
                                             << QByteArray("Port number must be between 1 and 9999.");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QByteArray()
                                    << QByteArray("vardelune: Unknown option 'bogus'.\n"
                                                  "Try 'vardelune --help' for more information.\n");
    QTest::newRow("UDP with TLS") << QStringList{"--headless", "--port", "5300", "--udp", "--tls"} << 2 << QByteArray()
                                  << QByteArray("--udp cannot be used with TLS");
    QTest::newRow("log format without a log") << QStringList{"--headless", "--port", "80", "--log-format", "json"} << 2
                                              << QByteArray() << QByteArray("--log-format needs --log FILE.\n");
}

// Runs the real program to its end. Status 0 goes with text on standard output and 2 with a usage
// error, and the stream that does not belong to the outcome has to stay empty.
void TestHeadless::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    Process p(arguments);
#ifdef Q_OS_WIN
    // The window's own program answers on the console it was started from as
    // its console twin does.
    Process window(arguments, {}, {}, QStringLiteral(VARDELUNE_WINDOW_PROGRAM));
    QVERIFY(window.waitEnd());
    QCOMPARE(window.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.process.exitCode(), status);
    QVERIFY2(messageText(window.out).contains(out), window.out.constData());
    QVERIFY2(messageText(window.err).contains(err), window.err.constData());
#endif
    QVERIFY(p.waitEnd());
    QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.process.exitCode(), status);
    QVERIFY2(messageText(p.out).contains(out), p.out.constData());
    QVERIFY2(messageText(p.err).contains(err), p.err.constData());
    // Help and version must leave the error output empty, and an error must leave standard output
    // empty, so that a script reading a pipe never gets a complaint as data.
    if (status == 0)
        QVERIFY2(p.err.isEmpty(), p.err.constData());
    else
        QVERIFY(p.out.isEmpty());
}

// Records the same session in the window and in the console watcher and demands equal bytes once
// the times are masked. The blocked entry is compared in the same way. All runs use one port, one
// after the other, because the entries contain its number.
void TestHeadless::textIsTheWindowsLog()
{
    const quint16 port = TestSupport::freeWatchPort();
    const QStringList args{QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                           QStringLiteral("--watch-data")};
    QByteArray windowSession;
    QByteArray windowBlocked;
    {
        StartOptions options;
        // The cast loses nothing up to 32767, and the window's own range ends at 9999.
        options.port = qint16(port);
        options.watchData = true;
        options.listen = true;
        Window w(options);
        QVERIFY(waitFor([&] { return w.listening(); }));
        QVERIFY(runSession(port, [&] { return w.text(); }));
        // Taken before the port is locked, so that this text holds the one session and nothing of
        // the blocked client.
        windowSession = w.text();
        w.window->findChild<QAction *>(QStringLiteral("mnuLockPort"))->trigger();
        QVERIFY(runBlocked(port, [&] { return w.text(); }));
        // The window's log still holds the first session. Cutting at "Blocking" leaves what the
        // locked console run, which starts with an empty log, has to print.
        windowBlocked = afterFirst(w.text(), "Blocking");
        w.window->findChild<QPushButton *>(QStringLiteral("Command1"))->click();
    }
    {
        Process p(args);
        QVERIFY(p.waitListening(port));
        QVERIFY(runSession(port, [&] { return p.out; }));
        QCOMPARE(withoutTimes(p.out), withoutTimes(windowSession));
    }
    {
        // Locked from the command line, where the window was locked through its menu in the middle
        // of the run; the entry must be the same.
        Process p(args + QStringList{QStringLiteral("--lock")});
        QVERIFY(p.waitListening(port));
        QVERIFY(runBlocked(port, [&] { return p.out; }));
        QCOMPARE(withoutTimes(p.out), withoutTimes(windowBlocked));
    }
}

// Sends each byte value and malformed UTF-8 at once and checks that each output line is valid
// JSON, that the fields are right and that no byte is lost. A second run with --lock checks the
// single event of a client that is turned away.
void TestHeadless::jsonLines()
{
    const quint16 port = TestSupport::freeWatchPort();
    // A first U+FEFF is the client's text like any other character.
    QByteArray sent = "\xEF\xBB\xBF";
    // All 256 values in order, which brings in control characters, quotes, a backslash and bytes
    // that are not valid UTF-8.
    for (int b = 0; b < 256; ++b)
        sent.append(char(b));
    // Overlong forms, a lone lead byte at the end, quotes and backslashes.
    sent += QByteArrayLiteral("\xE0\x80\x80\xF0\x80\x80\x80\"quoted\\\" \xC3");

    quint16 clientPort = 0;
    {
        Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                   QStringLiteral("--watch-data"), QStringLiteral("--format"), QStringLiteral("json")});
        QVERIFY(p.waitListening(port));
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
        // Read while connected: the socket's local port is gone after the disconnect.
        clientPort = client->localPort();
        client->write(sent);
        QVERIFY(client->waitForBytesWritten(5000));
        client->disconnectFromHost();
        QVERIFY(p.waitOut("\"close\""));

        QList<QJsonObject> events;
        // The output must end in LF. Then the last piece of the split is empty and is left out
        // below, and any other piece that fails to parse is an error, an empty line included.
        const QList<QByteArray> lines = p.out.split('\n');
        QVERIFY(p.out.endsWith('\n'));
        for (const QByteArray &line : lines.mid(0, lines.size() - 1)) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), line.constData());
            events << doc.object();
        }
        // One request, at least one data event and one close. TCP may cut the data into any number
        // of arrivals, so the upper end is open.
        QVERIFY(events.size() >= 3);
        QString text;
        qint64 bytes = 0;
        // Date, time with milliseconds and a numeric offset, such as
        // 2025-03-04T05:06:07.089+01:00. A time ending in Z would not match.
        static const QRegularExpression iso(
                QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
        for (int i = 0; i < events.size(); ++i) {
            const QJsonObject &e = events[i];
            const QString name = e.value(QStringLiteral("event")).toString();
            // The first event must be the request and the last the close, with nothing but data
            // between them.
            QCOMPARE(name, i == 0                   ? QStringLiteral("request")
                           : i == events.size() - 1 ? QStringLiteral("close")
                                                    : QStringLiteral("data"));
            QVERIFY2(iso.match(e.value(QStringLiteral("time")).toString()).hasMatch(),
                     qPrintable(e.value(QStringLiteral("time")).toString()));
            QCOMPARE(e.value(QStringLiteral("port")).toInt(), int(port));
            QCOMPARE(e.value(QStringLiteral("client")).toString(), QStringLiteral("127.0.0.1"));
            QCOMPARE(e.value(QStringLiteral("client_port")).toInt(), int(clientPort));
            if (name == QLatin1String("data")) {
                // Text and byte counts are added up over the data events, so the checks below hold
                // however the bytes were split into arrivals.
                text += e.value(QStringLiteral("text")).toString();
                bytes += e.value(QStringLiteral("bytes")).toInteger();
            }
        }
        // finishToUtf8() gives what decodeToUtf8() kept back, so it must
        // come second. The log's text as it stands, its first U+FEFF too.
        ClientTextDecoder decoder;
        // The expected text comes from decoding everything in one call. The watcher decodes
        // arrival by arrival, so equality shows that the cuts leave no trace.
        QByteArray expected = decoder.decodeToUtf8(sent);
        expected += decoder.finishToUtf8();
        QCOMPARE(text, JsonReference::text(expected));
        // The count is of bytes received, not of characters shown: 3 for the leading mark, 256 for
        // the values and 18 for the tail, 277 in all.
        QCOMPARE(bytes, qint64(sent.size()));
    }
    {
        Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                   QStringLiteral("--lock"), QStringLiteral("--format"), QStringLiteral("json")});
        QVERIFY(p.waitListening(port));
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
        const quint16 blockedPort = client->localPort();
        // The first line end means one whole event is there; the locked watcher has nothing to
        // write before it.
        QVERIFY(p.waitOut("\n"));
        const QJsonObject e = QJsonDocument::fromJson(p.out.trimmed()).object();
        QCOMPARE(e.value(QStringLiteral("event")).toString(), QStringLiteral("blocked"));
        QCOMPARE(e.value(QStringLiteral("client")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(e.value(QStringLiteral("client_port")).toInt(), int(blockedPort));
    }
}

// Texts chosen for what escaping can get wrong: control characters, quotes, separators, the
// borders of the encoded ranges and bytes that are no UTF-8 at all.
void TestHeadless::jsonLineAsBefore_data()
{
    QTest::addColumn<QByteArray>("text");
    QByteArray controls;
    for (int c = 0; c < 0x20; ++c)
        controls += char(c);
    controls += "\x7f";
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so each is built from the fixed lead byte
    // and the character's own value.
    QByteArray c1;
    for (int c = 0x80; c < 0xA0; ++c)
        c1 += "\xc2" + QByteArray(1, char(c));
    QByteArray everyCharacter;
    // Surrogates, D800 to DFFF, are not characters and have no UTF-8 form, so they are left out.
    // That leaves 1114112 - 2048 = 1112064 characters.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c < 0xD800 || c > 0xDFFF)
            everyCharacter += QString::fromUcs4(&c, 1).toUtf8();
    }
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte += char(b);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("controls and DEL") << controls;
    // The neighbours differ from a C1 control in one byte: C2 A0 is the first character after the
    // range, C2 7F is a lead byte followed by DEL, C3 80 has another lead byte, and the last C2
    // has nothing after it.
    QTest::newRow("C1 controls and their neighbours") << c1 + "\xc2\xa0\xc2\x7f\xc3\x80 \xc2";
    QTest::newRow("quotes and backslashes") << QByteArray(R"(\"\\" "\" \u0041 \\\\\ "")");
    QTest::newRow("line ends") << QByteArray("a\r\nb\nc\rd\r\n\r\n");
    QTest::newRow("euro, line and paragraph separators")
            << QByteArray("\xe2\x82\xac 5 \xe2\x80\xa8 \xe2\x80\xa9 \xe2\x82\xac");
    QTest::newRow("byte order mark first") << QByteArray("\xef\xbb\xbfhello\xef\xbb\xbf");
    QTest::newRow("noncharacters and the last ones")
            << QByteArray("\xef\xbf\xbe\xef\xbf\xbf\xf4\x8f\xbf\xbf\xf0\x90\x80\x80");
    // The literal is broken after \x01 and \x85 because a hex escape takes in all hex digits that
    // follow: "\x010" would be read as one escape instead of two characters.
    QTest::newRow("a run longer than a step, escapes at each offset")
            << QByteArray("0123456789abcdef\x01"
                          "0123456789abcde\"f0123456789abcd\\ef01\xc2\x85"
                          "23456789ab\x7f");
    // Not UTF-8: what the program's own notes could hold, read as QString
    // reads them.
    QTest::newRow("every byte") << everyByte;
    QTest::newRow("encoded surrogates, overlong forms, cut short")
            << QByteArray("\xed\xa0\x80\xed\xbf\xbf\xc0\x80\xe0\x80\x80\xf8\x88\x80\x80\x80\xe2\x82");
    QTest::newRow("every character") << everyCharacter;
}

// The line the watcher writes is the one QJsonDocument wrote, byte for byte,
// for every kind of event, client and time; on a terminal too.
void TestHeadless::jsonLineAsBefore()
{
    QFETCH(QByteArray, text);
    // QString::fromUtf8 drops a U+FEFF at the start, whereas the log keeps it as the client's
    // text. The reference can be held against QString only for texts that do not begin with it.
    if (!text.startsWith("\xEF\xBB\xBF"))
        QCOMPARE(JsonReference::text(text), QString::fromUtf8(text));
    // Times that strain the formatting: offsets of -03:30 and +14:00, one of less than a minute,
    // milliseconds that need leading zeros, the years 1 and 9999, a year before the era, and an
    // invalid time.
    const QList<QDateTime> times{
            QDateTime::currentDateTime(),
            QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
            QDateTime::fromMSecsSinceEpoch(1766400000007, Qt::OffsetFromUTC, -(3 * 3600 + 30 * 60)),
            QDateTime::fromMSecsSinceEpoch(1766400000999, Qt::OffsetFromUTC, 14 * 3600),
            QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
            QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::OffsetFromUTC, -59),
            QDateTime(QDate(-44, 3, 15), QTime(12, 0), Qt::UTC),
            QDateTime(),
    };
    // A short text runs through 5 kinds x 4 clients x 8 times, 160 lines. The text with every
    // character is over 4 MB, so it gets one client and one time for each kind.
    const bool small = text.size() < 1000;
    // The last client is the text itself, so escaping is checked in the client field too. A long
    // text leaves that entry null, and the loop ends before it reaches it.
    const QStringList clients{QString(), QStringLiteral("127.0.0.1"), QStringLiteral("fe80::1%eth0"),
                              small ? QString::fromUtf8(text) : QString()};
    for (const WatchEvent::Kind kind : {WatchEvent::Kind::Data, WatchEvent::Kind::Note, WatchEvent::Kind::Request,
                                        WatchEvent::Kind::Refused, WatchEvent::Kind::Closed}) {
        for (const QString &client : clients) {
            for (const QDateTime &time : times) {
                WatchEvent event;
                event.kind = kind;
                event.time = time;
                // A note belongs to no port and has 0. The others use 65535, the highest port,
                // which would turn into -1 if it passed through a signed 16 bit number.
                event.port = kind == WatchEvent::Kind::Note ? 0 : 65535;
                event.client = client;
                event.clientPort = client.isEmpty() ? 0 : 51234;
                // One byte more than the text, so that the received bytes and the text differ in
                // length and content.
                event.received = text + "\xc3";
                // A data event's text is what the decoder makes of the bytes,
                // always UTF-8; a note's may be any bytes.
                if (kind == WatchEvent::Kind::Data) {
                    // A new decoder for each event: it keeps unfinished characters between calls,
                    // and what one event left over must not leak into the next.
                    ClientTextDecoder decoder;
                    event.text = decoder.decodeToUtf8(text) + decoder.finishToUtf8();
                } else {
                    event.text = text;
                }
                event.entry = kind == WatchEvent::Kind::Data ? "Data From Client: " + text + "\r\n" : text;
                const QByteArray expected = JsonReference::line(event);
                QCOMPARE(ConsoleWatcher::jsonLine(event), expected);
                // The buffer is not empty beforehand, which shows that the function appends and
                // leaves what is there alone. The last argument asks for the form meant for a
                // terminal.
                QByteArray line = "left as it was\n";
                appendEventJsonLine(line, event, true);
                QCOMPARE(line, "left as it was\n" + JsonReference::terminalLine(event));
                if (!small)
                    break; // one time is enough for the long text
            }
            if (!small)
                break;
        }
    }
}

// Each element of pieces is one write by the client, cut where a decoder that looks at single
// arrivals would go wrong.
void TestHeadless::splitCharactersAreCountedOnce_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    // Ended by SIGTERM rather than by the client's close.
    QTest::addColumn<bool>("terminate");
    QTest::newRow("lone lead byte") << QByteArrayList{"\xE9"} << false;
    QTest::newRow("two bytes apart") << QByteArrayList{"\xC3", "\xA9"} << false;
    QTest::newRow("four bytes one at a time") << QByteArrayList{"a", "\xF0", "\x9F", "\x98", "\x80", "b"} << false;
    // E2 82 begins a three byte character, and the x comes where the third byte should be. The two
    // waiting bytes must then be given out and counted, not dropped.
    QTest::newRow("lead bytes that never end") << QByteArrayList{"\xE2", "\x82", "x"} << false;
    // Nothing follows that could settle the two bytes of the unfinished character, so they have to
    // come out when the watch itself ends.
    QTest::newRow("unfinished when the watch ends") << QByteArrayList{"x", "\xF0", "\x9F"} << true;
    // The text of a lone C3 and of the pair C3 83 is the same; the bytes are not.
    QTest::newRow("invalid lead byte then a valid pair") << QByteArrayList{"\xC3", "A\xC3", "\x83"} << false;
    // The lengths are given because a byte array built from a plain C string would stop at the
    // first NUL.
    QTest::newRow("NUL") << QByteArrayList{QByteArray("a\0b\0", 4), QByteArray(1, '\0')} << false;
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    QTest::newRow("all 256 values") << QByteArrayList{all} << false;
    QByteArrayList sixteens;
    for (int i = 0; i < 16; ++i)
        sixteens << all.sliced(i * 16, 16);
    QTest::newRow("all 256 values, sixteen at a time") << sixteens << false;
    // Random binary, longer than a read, so that it comes in many arrivals.
    QByteArray binary(512 * 1024, Qt::Uninitialized);
    // A xorshift generator with a fixed start: the bytes look random but are the same in each run,
    // so a failure can be repeated.
    quint32 x = 2463534242u;
    for (char &c : binary) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Takes the top eight bits of the 32 bit state as the next byte.
        c = char(x >> 24);
    }
    // Two writes, of 200000 and 324288 bytes.
    QTest::newRow("long binary stream") << QByteArrayList{binary.first(200000), binary.sliced(200000)} << false;
}

// Each piece arrives on its own, so that some arrivals hold no whole
// character; every byte is still counted once, with the text it makes.
void TestHeadless::splitCharactersAreCountedOnce()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(bool, terminate);
    const quint16 port = TestSupport::freeWatchPort();
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
               QStringLiteral("--watch-data"), QStringLiteral("--format"), QStringLiteral("json")});
    QVERIFY(p.waitListening(port));
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    // Waits for the request first, so that the first piece cannot fall together with the accepting
    // of the connection.
    QVERIFY(p.waitOut("\"request\""));
    for (const QByteArray &piece : pieces) {
        client->write(piece);
        // Handing the bytes to the system is not enough, as TCP may still join two pieces. The
        // pause gives the watcher time to read this one by itself.
        QVERIFY(client->waitForBytesWritten(5000));
        QTest::qWait(50);
    }
    if (terminate) {
        // The client is still connected here, so the close event and the bytes held back have to
        // come from the ending of the program.
        p.terminate();
        QVERIFY(p.waitEnd());
    } else {
        client->disconnectFromHost();
        QVERIFY(p.waitOut("\"close\""));
    }

    const QList<QJsonObject> events = jsonEvents(p.out);
    QVERIFY2(events.size() >= 3, p.out.constData());
    QCOMPARE(events.last().value(QStringLiteral("event")).toString(), QStringLiteral("close"));
    QString text;
    qint64 bytes = 0;
    QByteArray decoded;
    // Skips the request at the front and the close at the back; what lies between must be data
    // throughout.
    for (const QJsonObject &e : events.mid(1, events.size() - 2)) {
        QCOMPARE(e.value(QStringLiteral("event")).toString(), QStringLiteral("data"));
        text += e.value(QStringLiteral("text")).toString();
        const qint64 count = e.value(QStringLiteral("bytes")).toInteger();
        bytes += count;
        // By default the decoder passes over characters that are not Base64. With this option it
        // fails instead, so a damaged field cannot slip through as shorter data.
        const auto base64 = QByteArray::fromBase64Encoding(
                e.value(QStringLiteral("bytes_base64")).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(base64);
        // Text and count may be split differently from the characters, but within one event the
        // count must match the raw bytes given in Base64.
        QCOMPARE(base64.decoded.size(), count);
        decoded += base64.decoded;
    }
    const QByteArray sent = pieces.join();
    // Every byte the client sent, whatever it was, in the order it came.
    QCOMPARE(decoded.size(), sent.size());
    QVERIFY(decoded == sent);
    // Decodes the joined pieces in one go. The decoder carries unfinished characters from call to
    // call, so the text must not depend on where the cuts were.
    ClientTextDecoder decoder;
    QString expected = decoder.decode(sent);
    expected += decoder.finish();
    QCOMPARE(text, expected);
    QCOMPARE(bytes, qint64(sent.size()));
}

// One client message in three outputs. The entry column is what must stand there byte for byte,
// with control characters written out for a terminal and left alone for a pipe.
void TestHeadless::clientControlsOnATerminal_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QByteArray>("entry");
    // On a terminal a control character becomes visible text: the byte 1B is shown as the four
    // characters \x1b. Tab, the line end and printable characters outside ASCII pass unchanged.
    QTest::newRow("terminal") << true << false
                              << QByteArrayLiteral(
                                         "Data From Client: \\x1b]52;c;aGk=\\x07 \\x1b[2J\\x7f\\x00\\x9b\\x9d\t"
                                         "\xf0\x9f\x98\x80\xc3\xa9\r\n");
    // The lone byte 9B was not UTF-8. The log holds it as the character U+009B, which is C2 9B
    // here, while the terminal row shows the same character as \x9b.
    QTest::newRow("pipe") << false << false
                          << QByteArrayLiteral("Data From Client: \x1b]52;c;aGk=\x07 \x1b[2J\x7f\x00\xc2\x9b\xc2\x9d\t"
                                               "\xf0\x9f\x98\x80\xc3\xa9\r\n");
    // JSON escapes C0 by itself, not DEL and C1.
    QTest::newRow("terminal, JSON") << true << true
                                    << QByteArrayLiteral("\"text\":\"\\u001b]52;c;aGk=\\u0007 "
                                                         "\\u001b[2J\\u007f\\u0000\\u009b\\u009d\\t"
                                                         "\xf0\x9f\x98\x80\xc3\xa9\\r\\n\"");
}

// A client cannot clear the screen, set the title or fill the clipboard of
// the terminal the watch is followed on; a pipe or a file still gets the log.
void TestHeadless::clientControlsOnATerminal()
{
#ifdef Q_OS_WIN
    // What reaches a pipe is the same there; a Windows console would be the
    // terminal, but under Wine 8 the screen of one cannot be read back
    // (AttachConsole fails for a child whose console holds its standard
    // handles).
    QFETCH(bool, terminal);
    QFETCH(bool, json);
    QFETCH(QByteArray, entry);
    if (terminal)
        QSKIP("the screen of a console cannot be read back under Wine 8");
    const quint16 port = TestSupport::freeWatchPort();
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
               QStringLiteral("--watch-data")});
    QVERIFY(p.waitListening(port));
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    QVERIFY(p.waitOut("Connection Request On Port: "));
    client->write(QByteArrayLiteral("\x1b]52;c;aGk=\x07 \x1b[2J\x7f\x00\x9b\xc2\x9d\t\xf0\x9f\x98\x80\xc3\xa9\r\n"));
    client->disconnectFromHost();
    QVERIFY(p.waitOut("Connection Closed At: "));
    Q_UNUSED(json);
    // Demands the line end of the request before the entry and the close entry straight after it,
    // so nothing may be added on either side.
    QVERIFY2(p.out.contains("\r\n" + entry + "Connection Closed At: "), p.out.toPercentEncoding(" :").constData());
#elif defined(Q_OS_UNIX)
    QFETCH(bool, terminal);
    QFETCH(bool, json);
    QFETCH(QByteArray, entry);
    Terminal tty;
    QVERIFY(tty.isOpen());
    const quint16 port = TestSupport::freeWatchPort();
    QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                          QStringLiteral("--watch-data")};
    if (json)
        arguments << QStringLiteral("--format") << QStringLiteral("json");
    // An empty function means no child setup, and standard output then stays the pipe that Process
    // reads.
    Process p(arguments, terminal ? tty.asStandardOutput() : std::function<void()>());
    // Returns a reference to the buffer that grows, from whichever source the row uses, so that
    // polling does not copy it each time.
    const auto out = [&]() -> const QByteArray & { return terminal ? tty.read() : p.out; };
    QVERIFY(p.waitListening(port));
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    QVERIFY(waitFor([&] { return out().contains(json ? "\"request\"" : "Connection Request On Port: "); }));
    // OSC 52, erase the screen, DEL, NUL, C1 CSI as a lone byte, C1 OSC in
    // UTF-8, tab, a character whose last bytes are 98 80, one more.
    client->write(QByteArrayLiteral("\x1b]52;c;aGk=\x07 \x1b[2J\x7f\x00\x9b\xc2\x9d\t\xf0\x9f\x98\x80\xc3\xa9\r\n"));
    client->disconnectFromHost();
    if (json) {
        QVERIFY(waitFor([&] { return out().contains("\"close\""); }));
        QVERIFY2(out().contains(entry), out().toPercentEncoding(" :").constData());
        // Still the client's text to a JSON reader.
        QString text;
        for (const QJsonObject &event : jsonEvents(out())) {
            if (event.value(QStringLiteral("event")) == QStringLiteral("data"))
                text += event.value(QStringLiteral("text")).toString();
        }
        // Built in parts because fromUtf8 on a C string ends at a NUL. The NUL and the lone 9B are
        // added as characters by themselves.
        QCOMPARE(text, QString::fromUtf8("\x1b]52;c;aGk=\x07 \x1b[2J\x7f") + QChar(0) + QChar(0x9b)
                               + QString::fromUtf8("\xc2\x9d\t\xf0\x9f\x98\x80\xc3\xa9\r\n"));
        return;
    }
    QVERIFY(waitFor([&] { return out().contains("Connection Closed At: "); }));
    QVERIFY2(out().contains("\r\n" + entry + "Connection Closed At: "), out().toPercentEncoding(" :").constData());
    // A close entry ends with a line end and an empty line, and nothing may follow it.
    QVERIFY(out().endsWith("\r\n\r\n"));
#else
    QSKIP("needs a pseudo-terminal");
#endif
}

// The text form is tried with one and with several clients because its message has a singular and
// a plural.
void TestHeadless::refusedWhileConnected_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("others");
    QTest::newRow("json: each one an event") << true << 50;
    QTest::newRow("text: only a count at the end") << false << 3;
    QTest::newRow("text: one") << false << 1;
}

// One client is served while others knock. JSON output has an event for each of them; text output
// has no entry and gives their number on the error output at the end.
void TestHeadless::refusedWhileConnected()
{
    QFETCH(bool, json);
    QFETCH(int, others);
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("watch.log"));
    const quint16 port = TestSupport::freeWatchPort();
    QStringList args{QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--log"), logPath};
    if (json)
        args << QStringLiteral("--format") << QStringLiteral("json");
    Process p(args);
    QVERIFY(p.waitListening(port));
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    // Kept so that the client being served can be shown to be absent from the refused ones.
    const quint16 servedPort = client->localPort();
    QVERIFY(p.waitOut(json ? QByteArray("\"request\"") : QByteArray("Connection Request On Port: ")));
    // All at once while the first is served: each is turned away, and each
    // goes through the program.
    const auto clients = TestSupport::startClients(port, others);
    QVERIFY(waitFor([&] { return TestSupport::countGone(clients) == others; }, 10000));
    QSet<quint16> refusedPorts;
    // The client side may see its connection end before the event has been read here, so the
    // events are waited for as well. Text output has nothing to wait for, as its count comes when
    // the watch ends.
    if (json)
        QVERIFY(waitFor([&] { return p.out.count("\"refused\"") == others; }));
    p.terminate();
    QVERIFY(p.waitEnd());
    QCOMPARE(p.process.exitCode(), 0);
    // The log file is the log's entries alone, in either form.
    const QByteArray entries = "Connection Request On Port:  " + QByteArray::number(port)
                               + " From: 127.0.0.1 At: hh:mm:ss\r\nConnection Closed At: hh:mm:ss\r\n\r\n";
    // --log-format is not given, so the file is in text form even when standard output is JSON.
    // The two spaces after "Port:" are part of the entry.
    QCOMPARE(withoutTimes(TestSupport::readFile(logPath)), entries);
    if (!json) {
        QCOMPARE(withoutTimes(p.out), entries);
        const QByteArray told = others == 1 ? QByteArray("1 connection request was turned away")
                                            : QByteArray::number(others) + " connection requests were turned away";
        QCOMPARE(messageText(p.err), told + " while a client was connected.\n");
        return;
    }
    QVERIFY2(p.err.isEmpty(), p.err.constData());
    const QList<QByteArray> lines = p.out.trimmed().split('\n');
    // One request, the refused ones and one close: 52 lines for 50 other clients.
    QCOMPARE(lines.size(), others + 2);
    for (const QByteArray &line : lines.mid(1, others)) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        QCOMPARE(e.value(QStringLiteral("event")).toString(), QStringLiteral("refused"));
        QCOMPARE(e.value(QStringLiteral("port")).toInt(), int(port));
        QCOMPARE(e.value(QStringLiteral("client")).toString(), QStringLiteral("127.0.0.1"));
        // A set, so its size equals the number of clients only if each event names a different
        // port.
        refusedPorts << quint16(e.value(QStringLiteral("client_port")).toInt());
    }
    // One event for each client, none for the one served.
    QCOMPARE(refusedPorts.size(), others);
    QVERIFY(!refusedPorts.contains(servedPort) && !refusedPorts.contains(0));
    QCOMPARE(QJsonDocument::fromJson(lines.last()).object().value(QStringLiteral("event")).toString(),
             QStringLiteral("close"));
}

// The test holds the port itself. The program must then end by itself with status 1, which is
// distinct from the 2 of a usage error, and name the port and the reason.
void TestHeadless::portInUse()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, TestSupport::freeWatchPort()));
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(holder.serverPort())});
    QVERIFY(p.waitEnd());
    QCOMPARE(p.process.exitCode(), 1);
    QVERIFY2(p.err.contains("port " + QByteArray::number(holder.serverPort()) + ": "), p.err.constData());
    QVERIFY2(p.err.contains("in use"), p.err.constData());
}

void TestHeadless::acceptFailureIsToldOnce()
{
#ifdef Q_OS_LINUX
    const quint16 port = TestSupport::freeWatchPort();
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
    QVERIFY(p.waitListening(port));
    TestSupport::NoFreeDescriptors exhausted(p.process.processId());
    QVERIFY(exhausted.lowered());
    // The kernel completes a connection before the program accepts it, so the client connects
    // although the program has no descriptor left for it.
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    const QByteArray told = "Vardelune cannot accept connections on port " + QByteArray::number(port) + ": ";
    QVERIFY2(waitFor([&] { return p.err.contains(told); }), p.err.constData());
    // Leaves time for further attempts to accept while the shortage lasts; the message must still
    // be there once.
    QTest::qWait(600);
    QCOMPARE(p.err.count(told), 1);
    // The system's own text for EMFILE, in the local encoding in which the program writes it.
    QVERIFY2(p.err.contains(qt_error_string(EMFILE).toLocal8Bit()), p.err.constData());
    // The watch goes on and takes the waiting client once it can.
    exhausted.restore();
    // The client has been waiting in the listener's queue all along and needs no new attempt to be
    // served.
    QVERIFY(p.waitOut("Connection Request On Port: "));
    QCOMPARE(p.process.state(), QProcess::Running);
#else
    QSKIP("needs another process's descriptor limit (Linux)");
#endif
}

// Asks the watch to end while a client is connected, and checks that the log gets its close entry,
// that the status is 0 and that the client sees the connection end.
void TestHeadless::terminateClosesTheConnection()
{
    const quint16 port = TestSupport::freeWatchPort();
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
               QStringLiteral("--watch-data")});
    QVERIFY(p.waitListening(port));
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    client->write("still here");
    QVERIFY(p.waitOut("still here"));
    p.terminate();
    QVERIFY(p.waitEnd());
    QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.process.exitCode(), 0);
    QVERIFY2(QRegularExpression(QStringLiteral("Data From Client: still here\r\nConnection Closed At: "
                                               "\\d\\d:\\d\\d:\\d\\d\r\n\r\n$"))
                     .match(QString::fromUtf8(p.out))
                     .hasMatch(),
             p.out.constData());
    QVERIFY(waitFor([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
}

// Standard output is a pipe that nobody reads: the program's writes wait for
// ever, and SIGTERM must still end it.
void TestHeadless::terminateWhileOutputIsBlocked()
{
#ifdef Q_OS_LINUX
    UnreadPipe output;
    QVERIFY(output.isOpen() && output.capacity() > 0);
    const quint16 port = TestSupport::freeWatchPort();
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
               QStringLiteral("--watch-data")},
              output.asStandardOutput());
    // Has to come after p is built, since the child takes its copy of the descriptor while
    // starting. From here on the program is the one writer of the pipe.
    output.closeWriteEnd();
    QVERIFY(p.waitListening(port));
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    QVERIFY2(output.fillFrom(*client), qPrintable(output.fill()));
    p.terminate();
    // A program that waited for its write to finish would still be running here, because nobody
    // empties the pipe.
    QVERIFY(p.waitEnd());
    QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.process.exitCode(), 0);
    // The count may not be 0: the pipe was full, so at least one entry must be reported as left
    // out.
    static const QRegularExpression told(QStringLiteral("Entries not written: [1-9]\\d*\n$"));
    QVERIFY2(told.match(QString::fromLocal8Bit(p.err)).hasMatch(), p.err.constData());
#elif defined(Q_OS_WIN)
    QSKIP("under Wine CancelSynchronousIo does not cut short a write to a full pipe, which Ctrl+C relies on there");
#else
    QSKIP("needs the fill of a pipe (Linux)");
#endif
}

void TestHeadless::terminateWhileOutputIsBlockedLeavesWholeEntries_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("text") << QStringLiteral("text");
    QTest::newRow("JSON") << QStringLiteral("json");
}

// The reader of standard output stops reading, the program is asked to end,
// then the reader reads on: what it gets are whole entries, every one, and
// the program counts in entries what it did not write. The live log beside
// has them all.
void TestHeadless::terminateWhileOutputIsBlockedLeavesWholeEntries()
{
#ifndef Q_OS_LINUX
    QSKIP("needs the fill of a pipe and the signals a process holds (Linux)");
#else
    QFETCH(QString, format);
    const bool json = format == QLatin1String("json");
    UnreadPipe output;
    QVERIFY(output.isOpen());
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("watch.log"));
    const quint16 port = TestSupport::freeWatchPort();
    // The live log has the same format as standard output, which allows the two to be compared
    // byte for byte.
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
               QStringLiteral("--watch-data"), QStringLiteral("--format"), format, QStringLiteral("--log"), logPath,
               QStringLiteral("--log-format"), format},
              output.asStandardOutput());
    output.closeWriteEnd();
    QVERIFY(p.waitListening(port));
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    // No line end in the data: each entry of the text ends with its own.
    QVERIFY2(output.fillFrom(*client), qPrintable(output.fill()));
    // Read on only once the program has taken the signal, so that its
    // write is cut short first.
    const auto pending = [&] {
        QFile status(QStringLiteral("/proc/%1/status").arg(p.process.processId()));
        quint64 signalsHeld = 0;
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                // SigPnd holds the signals waiting for the thread and ShdPnd those waiting for the
                // process as a whole. Both labels have seven characters, and a hex mask follows.
                if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:"))
                    signalsHeld |= line.mid(7).trimmed().toULongLong(nullptr, 16);
            }
        }
        // Signal n is bit n - 1 of the mask. SIGTERM is 15, so the test is for bit 14, 0x4000.
        return (signalsHeld & (quint64(1) << (SIGTERM - 1))) != 0;
    };
    p.signal(SIGTERM);
    QVERIFY(waitFor([&] { return !pending(); }));
    QByteArray out;
    // Reading on makes room in the pipe while the program ends. The wait is over when the
    // program's end of the pipe closes, so out is complete then.
    QVERIFY(waitFor([&] { return output.readOn(out); }, 10000));
    QVERIFY(p.waitEnd());
    QCOMPARE(p.process.exitCode(), 0);
    const QByteArray log = TestSupport::readFile(logPath);
    // What was printed must be the beginning of the log: nothing missing in the middle, out of
    // order or altered.
    QVERIFY2(log.startsWith(out),
             qPrintable(QStringLiteral("%1 bytes out, %2 in the log").arg(out.size()).arg(log.size())));
    // Where each entry of the log begins.
    QList<qsizetype> starts;
    if (json) {
        // An entry begins at 0 and after each line end. The log ends with LF, so the last step
        // puts at on the size and the loop stops.
        for (qsizetype at = 0; at < log.size(); at = log.indexOf('\n', at) + 1)
            starts << at;
        for (const QByteArray &line : out.split('\n')) {
            QJsonParseError error;
            QVERIFY2(line.isEmpty() || QJsonDocument::fromJson(line, &error).isObject(),
                     qPrintable(error.errorString()));
        }
    } else {
        // The client sends nothing but the letter x, so these words can only be the beginnings of
        // entries.
        for (const QByteArray &marker : {QByteArray("Connection Request On Port: "), QByteArray("Data From Client: "),
                                         QByteArray("Connection Closed At: ")}) {
            for (qsizetype at = log.indexOf(marker); at >= 0; at = log.indexOf(marker, at + 1))
                starts << at;
        }
        // The three markers were searched one after another, so their places come in three runs
        // and must be put in order before an index can mean a number of entries.
        std::sort(starts.begin(), starts.end());
    }
    // The end of the log is a border too, so an output that stops exactly there is accepted as
    // ending with an entry.
    starts << log.size();
    // The output ends where an entry does, and the rest are counted.
    const qsizetype whole = starts.indexOf(out.size());
    QVERIFY2(whole >= 0, qPrintable(QStringLiteral("the output ends inside an entry, at %1 of %2: %3")
                                            .arg(out.size())
                                            .arg(log.size())
                                            .arg(QString::fromLatin1(out.right(40).toPercentEncoding()))));
    static const QRegularExpression told(QStringLiteral("Entries not written: (\\d+)\n$"));
    const QRegularExpressionMatch count = told.match(QString::fromLocal8Bit(p.err));
    QVERIFY2(count.hasMatch(), p.err.constData());
    // One border more than there are entries, hence the 1. In the example 4 - 1 - 2 = 1 entry was
    // not written, and the program must report that number.
    QCOMPARE(count.captured(1).toLongLong(), qint64(starts.size() - 1 - whole));
    QVERIFY(count.captured(1).toLongLong() > 0);
#endif
}

void TestHeadless::endsWhenOutputGoesAway_data()
{
    // Standard output on a terminal whose window closes (or whose ssh
    // session ends), or on a pipe whose reader ends.
    QTest::addColumn<bool>("terminal");
    QTest::newRow("a terminal that hangs up") << true;
    QTest::newRow("a pipe whose reader ends") << false;
}

// Nobody will see another entry: the watch ends at once, with the close in
// the live log, rather than holding the port until the next client.
void TestHeadless::endsWhenOutputGoesAway()
{
#ifndef Q_OS_UNIX
    QSKIP("terminals that hang up are Unix's; Windows ends the watch when its console closes");
#else
    QFETCH(bool, terminal);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("watch.log"));
    Terminal tty;
    int pipeEnds[2] = {-1, -1};
    // Closes what is still open on each way out of the test. Ends closed earlier are set to -1, so
    // they are skipped.
    const auto closePipe = qScopeGuard([&] {
        for (int fd : pipeEnds)
            if (fd >= 0)
                ::close(fd);
    });
    std::function<void()> output;
    if (terminal) {
        QVERIFY(tty.isOpen());
        output = tty.asStandardOutput();
    } else {
        QCOMPARE(::pipe2(pipeEnds, O_CLOEXEC), 0);
        output = [fd = pipeEnds[1]] { ::dup2(fd, 1); };
    }
    const quint16 port = TestSupport::freeWatchPort();
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port), QStringLiteral("--log"),
               path},
              output);
    // The program has its copy by now. Dropping this one leaves the reading end alone with the
    // test, to be closed below.
    if (!terminal)
        ::close(std::exchange(pipeEnds[1], -1));
    QVERIFY(p.waitListening(port));
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    // Standard output goes to the terminal or the pipe here and not to p.out, so the live log
    // shows that the client was accepted.
    QVERIFY(waitFor([&] { return TestSupport::readFile(path).contains("Connection Request On Port: "); }));

    ::close(std::exchange(terminal ? tty.master : pipeEnds[0], -1));
    // No further client arrives and no signal is sent: the loss of the output alone has to end the
    // program.
    QVERIFY(p.waitEnd());
    QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.process.exitCode(), 1);
    QVERIFY2(p.err.contains(terminal ? "Vardelune cannot write to standard output: its terminal hung up\n"
                                     : "Vardelune cannot write to standard output: nobody reads it any more\n"),
             p.err.constData());
    // The live log does not depend on standard output, so the close entry has to be in it.
    const QByteArray log = TestSupport::readFile(path);
    QVERIFY2(QRegularExpression(QStringLiteral("Connection Closed At: \\d\\d:\\d\\d:\\d\\d\r\n\r\n$"))
                     .match(QString::fromUtf8(log))
                     .hasMatch(),
             log.constData());
    QVERIFY(waitFor([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    // Listening on the port from here works only if the program has really let go of it.
    QTcpServer next;
    QVERIFY2(next.listen(QHostAddress::Any, port), qPrintable(next.errorString()));
#endif
}

// Kills the program with no chance to tidy up, then compares the file with what was on standard
// output. Entries still held in a buffer of the program would be missing.
void TestHeadless::logFileSurvivesAKill()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("watch.log"));
    {
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier\r\n");
    }
    const quint16 port = TestSupport::freeWatchPort();
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
               QStringLiteral("--watch-data"), QStringLiteral("--log"), path});
    QVERIFY(p.waitListening(port));
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    client->write("before the kill");
    // Standard output has shown the entry before the kill, and by then it must be in the file too.
    QVERIFY(p.waitOut("before the kill"));
    p.process.kill();
    QVERIFY(p.waitEnd());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Appended to, never truncated; every entry written before the kill.
    QCOMPARE(file.readAll(), "earlier\r\n" + p.out);
}

// What a log rotation does: the file is renamed, the program is told and a new file appears under
// the old name. No entry may be lost, doubled or written to the wrong file.
void TestHeadless::hangUpReopensTheLogFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("watch.log"));
    const QString moved = dir.filePath(QStringLiteral("watch.log.1"));
    const quint16 port = TestSupport::freeWatchPort();
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port), QStringLiteral("--log"),
               path});
    QVERIFY(p.waitListening(port));
    {
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
        QVERIFY(p.waitOut("Connection Request"));
        client->disconnectFromHost();
        QVERIFY(p.waitOut("Connection Closed"));
    }
    // Splits the output at the moment of the rename: this part belongs to the old file and the
    // rest to the new one.
    const QByteArray first = p.out;
    QVERIFY(QFile::rename(path, moved));
#ifdef Q_OS_WIN
    // No SIGHUP there: the file moved away is followed by a new one before
    // the first entry a second after the last look.
    QTest::qWait(1100);
#else
    p.signal(SIGHUP);
    // The signal is handled at some time after it is sent. Waiting for the new file makes sure
    // that the next client's entries come after the change.
    QVERIFY(waitFor([&] { return QFile::exists(path); }));
#endif
    {
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
        QVERIFY(waitFor([&] { return p.out.count("Connection Request") == 2; }));
    }
    QVERIFY(waitFor([&] { return p.out.count("Connection Closed") == 2; }));
    QFile old(moved);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), first);
    QFile fresh(path);
    QVERIFY(fresh.open(QIODevice::ReadOnly));
    QCOMPARE(fresh.readAll(), p.out.mid(first.size()));
    QCOMPARE(p.process.state(), QProcess::Running);
}

// Places a log cannot go, each with the words that must explain it to the person.
void TestHeadless::logFileFailureIsToldOnce_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("reason");
#ifdef Q_OS_WIN
    QTest::newRow("cannot be opened") << QStringLiteral("/nonexistent-folder/watch.log")
                                      << windowsErrorText(ERROR_PATH_NOT_FOUND).toUtf8();
    // A named pipe would hold the watch until someone reads it.
    QTest::newRow("a named pipe without a reader")
            << QStringLiteral("//./pipe/vardelune-headless-%1").arg(QCoreApplication::applicationPid())
            << QByteArray("it is a named pipe");
#else
    QTest::newRow("cannot be opened") << QStringLiteral("/nonexistent-folder/watch.log")
                                      << QByteArray("No such file or directory");
    // Opening a named pipe would wait for a reader; a device (this one is
    // always full) is not where a log goes either.
    const QString fifo = m_dir.filePath(QStringLiteral("fifo.log"));
    // An existing pipe is accepted, since the folder is shared by the whole run and the data
    // function may be called more than once.
    QVERIFY(QFile::exists(fifo) || ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QTest::newRow("a named pipe without a reader") << fifo << QByteArray("it is a named pipe");
    // The row is added only where the system has this device.
    if (QFile::exists(QStringLiteral("/dev/full")))
        QTest::newRow("a device") << QStringLiteral("/dev/full") << QByteArray("it is a device");
#endif
}

void TestHeadless::logFileFailureIsToldOnce()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, reason);
#ifdef Q_OS_WIN
    HANDLE pipe = INVALID_HANDLE_VALUE;
    const auto closePipe = qScopeGuard([&] {
        if (pipe != INVALID_HANDLE_VALUE)
            ::CloseHandle(pipe);
    });
    if (path.startsWith(QLatin1String("//./pipe/"))) {
        // The test creates the pipe so that the path exists when the program looks at it. The
        // forward slashes of the row are turned into the backslashes that the call needs.
        pipe = ::CreateNamedPipeW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                  PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096,
                                  0, nullptr);
        QVERIFY(pipe != INVALID_HANDLE_VALUE);
    }
#endif
    const quint16 port = TestSupport::freeWatchPort();
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port), QStringLiteral("--log"),
               path});
    QVERIFY(p.waitListening(port));
    // Two sessions bring four entries, each one an occasion to complain again.
    for (int i = 1; i <= 2; ++i) {
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
        QVERIFY(waitFor([&] { return p.out.count("Connection Request") == i; }));
        client->disconnectFromHost();
        QVERIFY(waitFor([&] { return p.out.count("Connection Closed") == i; }));
    }
    // The watch goes on; the person is told once, with the file and why.
    QCOMPARE(p.process.state(), QProcess::Running);
    // Process has already taken the listening line out, so the one line left is the message about
    // the log file.
    QCOMPARE(p.err.count('\n'), 1);
    QVERIFY2(p.err.contains(path.toUtf8()) && p.err.contains(reason), p.err.constData());
}

void TestHeadless::hangUpOntoANamedPipeIsRefused()
{
#ifndef Q_OS_UNIX
    QSKIP("no SIGHUP on Windows, and no named pipe in a folder (a log file moved away: hangUpReopensTheLogFile)");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("watch.log"));
    const quint16 port = TestSupport::freeWatchPort();
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
               QStringLiteral("--watch-data"), QStringLiteral("--log"), path});
    QVERIFY(p.waitListening(port));
    // After the rename the program's open descriptor still points to the moved file, and the name
    // is free for a pipe that has no reader.
    QVERIFY(QFile::rename(path, dir.filePath(QStringLiteral("watch.log.1"))));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    p.signal(SIGHUP);
    // Waiting for the line on the error output means that the signal has been dealt with before
    // the client connects.
    QVERIFY(waitFor([&] { return p.err.contains('\n'); }));
    QVERIFY2(p.err.contains(path.toUtf8()) && p.err.contains("it is a named pipe"), p.err.constData());
    // The watch goes on, its entries into the file it had open.
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    client->write("after the refusal");
    QVERIFY(p.waitOut("after the refusal"));
    QCOMPARE(p.process.state(), QProcess::Running);
    QCOMPARE(p.err.count('\n'), 1);
    // The moved file must equal the whole output: nothing was lost while the new name was refused.
    QCOMPARE(TestSupport::readFile(dir.filePath(QStringLiteral("watch.log.1"))), p.out);
#endif
}

// Rotation moved the whole folder away: no new file can be made under the
// name. The entries go on into the file the watch has open, none lost, and
// the person is told once, until a later SIGHUP opens a new one.
void TestHeadless::hangUpThatCannotReopenKeepsTheFile()
{
#ifndef Q_OS_UNIX
    QSKIP("no SIGHUP on Windows (a file that cannot be made anew there: followsAFileMovedAway)");
#else
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("logs"));
    const QString moved = dir.filePath(QStringLiteral("rotated"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/watch.log");
    const quint16 port = TestSupport::freeWatchPort();
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port), QStringLiteral("--log"),
               path});
    QVERIFY(p.waitListening(port));
    int sessions = 0;
    // One client from connection to close. The output holds all sessions so far, so the number of
    // close entries is compared with a running count.
    const auto session = [&] {
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
        ++sessions;
        client->disconnectFromHost();
        return waitFor([&] { return p.out.count("Connection Closed") == sessions; });
    };
    QVERIFY(session());
    // The open file moves along with its folder. Its old path has no folder any more, so a new
    // file cannot be made there.
    QVERIFY(QDir().rename(folder, moved));
    p.signal(SIGHUP);
    QVERIFY(waitFor([&] { return p.err.contains('\n'); }));
    QVERIFY(session());
    // A second failure for the same reason; the count of lines on the error output, checked below,
    // must stay at one.
    p.signal(SIGHUP);
    QVERIFY(session());
    // Three sessions, before and after both signals, all in the one file.
    QCOMPARE(TestSupport::readFile(moved + QStringLiteral("/watch.log")), p.out);
    QCOMPARE(p.err.count('\n'), 1);
    QVERIFY2(p.err.contains(path.toUtf8()) && p.err.contains("anew") && p.err.contains("No such file or directory"),
             p.err.constData());
    // Once there is a folder again, the next SIGHUP opens a new file there.
    const QByteArray before = p.out;
    QVERIFY(QDir().mkdir(folder));
    p.signal(SIGHUP);
    QVERIFY(waitFor([&] { return QFile::exists(path); }));
    QVERIFY(session());
    // Once the new file is open, nothing more may go to the old one, whose content must be what it
    // was before the signal.
    QCOMPARE(TestSupport::readFile(moved + QStringLiteral("/watch.log")), before);
    QCOMPARE(TestSupport::readFile(path), p.out.mid(before.size()));
    QCOMPARE(p.err.count('\n'), 1);
#endif
}

void TestHeadless::windowSurvivesABrokenPipe()
{
#ifndef Q_OS_UNIX
    QSKIP("no SIGPIPE on Windows: a write to a broken pipe fails there and ends nothing");
#else
    // The window writes to no pipe of its own; any that breaks raises the
    // same signal as this one.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("window.log"));
    const quint16 port = TestSupport::freeWatchPort();
    // Without --headless the program opens its window. The last argument of Process gives it the
    // offscreen platform and a settings folder of its own.
    Process p({QStringLiteral("--port"), QString::number(port), QStringLiteral("--listen"), QStringLiteral("--log"),
               path},
              {}, dir.path());
    QVERIFY(p.waitListening(port));
    p.signal(SIGPIPE);
    // A fatal signal ends the process before the kill returns: the entry is
    // written only by one that lives on.
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    QVERIFY(waitFor([&] { return TestSupport::readFile(path).contains("Connection Request On Port: "); }));
    QCOMPARE(p.process.state(), QProcess::Running);
#endif
}

void TestHeadless::windowEndsOnRequest_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// Asked to end by the system, the window ends as Quit does (the settings
// saved), and the live log has the client's close.
void TestHeadless::windowEndsOnRequest()
{
#ifndef Q_OS_UNIX
    QSKIP("a window on Windows is closed, not signalled");
#else
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("window.log"));
    const quint16 port = TestSupport::freeWatchPort();
    Process p({QStringLiteral("--port"), QString::number(port), QStringLiteral("--listen"),
               QStringLiteral("--watch-data"), QStringLiteral("--log"), path},
              {}, dir.path());
    QVERIFY(p.waitListening(port));
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    client->write("still here");
    // The entries of the window do not go to standard output, so the live log shows when the data
    // has arrived.
    QVERIFY(waitFor([&] { return TestSupport::readFile(path).contains("still here"); }));
    p.signal(signalNumber);
    QVERIFY(p.waitEnd());
    QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.process.exitCode(), 0);
    const QByteArray log = TestSupport::readFile(path);
    // The close entry must directly follow the data and be the last one in the file.
    QVERIFY2(QRegularExpression(QStringLiteral("Data From Client: still here\r\nConnection Closed At: "
                                               "\\d\\d:\\d\\d:\\d\\d\r\n\r\n$"))
                     .match(QString::fromUtf8(log))
                     .hasMatch(),
             log.constData());
    QVERIFY(waitFor([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    // Quit's own work: the settings, the port among them, were saved.
    QVERIFY2(TestSupport::readFile(dir.filePath(QStringLiteral("Vardelune/Vardelune.conf")))
                     .contains("=" + QByteArray::number(port)),
             qPrintable(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ')));
#endif
}

// Gives the options to the window and looks for them in three places that must agree: what the
// window displays, its menu and the state the module works with.
void TestHeadless::windowStartOptions()
{
    StartOptions options;
    options.port = qint16(TestSupport::freeWatchPort());
    options.listen = true;
    options.watchData = true;
    options.lock = true;
    options.beep = true;
    Window w(options);
    QVERIFY(waitFor([&] { return w.listening(); }));
    QCOMPARE(w.window->findChild<QLineEdit *>(QStringLiteral("PortNum"))->text(), QString::number(*options.port));
    QCOMPARE(w.window->windowTitle(), QStringLiteral("Vardelune - [ %1 Locked]").arg(*options.port));
    for (const char *name : {"mnuShowClient", "mnuLockPort", "mnuBeep"})
        QVERIFY2(w.window->findChild<QAction *>(QLatin1String(name))->isChecked(), name);
    // The check marks above could be set without the behaviour following; these fields are the
    // state behind them.
    QCOMPARE(w.module.WatchState.ShowClientData, TruthTrue);
    QCOMPARE(w.module.WatchState.LockPort, TruthTrue);
    QCOMPARE(w.module.WatchState.OnBeep, TruthTrue);
    // None of it is an entry of the log.
    QCOMPARE(w.Log->text(), QString());
}

// The live log holds the same bytes as the window's log. In the second part, with a path that
// cannot be written, the person is told once and the window's log goes on.
void TestHeadless::windowLogFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("window.log"));
    {
        Window w({});
        w.watch->setLogFile(path);
        w.module.AddLogLine(QStringLiteral("first"));
        w.window->findChild<QAction *>(QStringLiteral("mnuBeep"))->trigger();
        // The file is written apart from the window's own work, so it is opened and read again
        // until it matches the log.
        QVERIFY(waitFor([&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) && file.readAll() == w.text();
        }));
        QVERIFY(w.desktop.messages.isEmpty());
    }
    {
        Window w({});
        w.watch->setLogFile(QStringLiteral("/nonexistent-folder/window.log"));
        QVERIFY(waitFor([&] { return !w.desktop.messages.isEmpty(); }));
        w.module.AddLogLine(QStringLiteral("one"));
        w.module.AddLogLine(QStringLiteral("two"));
        // Time for a second message to appear after two more entries; the count below must still
        // be one.
        QTest::qWait(50);
        QCOMPARE(w.desktop.messages.size(), 1);
        QCOMPARE(w.desktop.messages[0].title, QStringLiteral("Log File Not Written"));
        QCOMPARE(w.desktop.messages[0].icon, MessageIcon::Error);
        QVERIFY(w.desktop.messages[0].text.contains(QStringLiteral("/nonexistent-folder/window.log")));
        // Each entry here is followed by a line end and an empty line, and both are in the window
        // although the file could not be written.
        QCOMPARE(w.text(), QByteArray("one\r\n\r\ntwo\r\n\r\n"));
    }
}

// The window's live log is written off its event loop, yet whatever the log
// shows is in the file by the time it is drawn: a program killed right after
// has it.
void TestHeadless::windowLogFileHoldsWhatIsShown()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("window.log"));
    Window w({});
    w.watch->setLogFile(path);
    const quint16 port = TestSupport::freeWatchPort();
    QVERIFY(w.listenOn(port));
    w.action("mnuShowClient")->trigger();
    // Brings pending text into the log, forces a paint by grabbing the picture, and then reads the
    // file once. There is no waiting here on purpose: a file that catches up later is a failure.
    const auto drawnIsInTheFile = [&] {
        w.Log->flushDisplay();
        w.Log->viewport()->grab();
        return TestSupport::readFile(path) == w.text();
    };
    for (int i = 0; i < 5; ++i) {
        w.module.AddLogLine(QStringLiteral("note %1").arg(i));
        QVERIFY2(drawnIsInTheFile(), w.text().constData());
    }
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    for (int i = 0; i < 5; ++i) {
        // From no padding up to 4000 bytes of it, with a number in front so that each text is new
        // to the log.
        const QByteArray sent = "data " + QByteArray::number(i) + " " + QByteArray(1000 * i, 'x');
        client->write(sent);
        QVERIFY(waitFor([&] { return w.text().contains(sent); }));
        QVERIFY(drawnIsInTheFile());
    }
}

void TestHeadless::listeningIsTold()
{
    const quint16 port = TestSupport::freeWatchPort();
    {
        Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
        QVERIFY(waitFor([&] { return !p.listening.isEmpty(); }));
        QCOMPARE(p.listening, "Listening on port " + QByteArray::number(port) + "\n");
        // Told once it listens, not before.
        QVERIFY(someoneListens(port));
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
        QVERIFY(p.waitOut("Connection Request On Port: "));
        // Standard output stays the entries alone.
        QVERIFY2(p.out.startsWith("Connection Request On Port: "), p.out.constData());
        QVERIFY2(p.err.isEmpty(), p.err.constData());
    }
    // A port it cannot have: the reason, and no word of listening.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, TestSupport::freeWatchPort()));
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(holder.serverPort())});
    QVERIFY(p.waitEnd());
    QCOMPARE(p.process.exitCode(), 1);
    QVERIFY(p.listening.isEmpty());
    QVERIFY2(!p.err.contains("Listening"), p.err.constData());
}

void TestHeadless::metricsFromEitherFace_data()
{
    QTest::addColumn<bool>("headless");
    QTest::newRow("console watcher") << true;
    QTest::newRow("window") << false;
}

void TestHeadless::metricsFromEitherFace()
{
    QFETCH(bool, headless);
    // What the metrics port answers to a scraper's GET, to the end.
    const auto scrape = [](quint16 metricsPort) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, metricsPort);
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n");
        QByteArray reply;
        waitFor([&] {
            reply += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        });
        return reply + socket.readAll();
    };
    {
        // A metrics port that is taken: said in words, and no watch starts.
        QTcpServer holder;
        // Port 0 lets the system choose a free port, which the holder then keeps while the program
        // tries to use it.
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        const QString taken = QString::number(holder.serverPort());
        const QByteArray place = "127.0.0.1:" + taken.toLatin1();
        if (headless) {
            Process p({QStringLiteral("--headless"), QStringLiteral("--port"),
                       QString::number(TestSupport::freeWatchPort()), QStringLiteral("--metrics"), taken});
            QVERIFY(p.waitEnd());
            QCOMPARE(p.process.exitCode(), 1);
            // The metrics port is settled before the watch starts: no word of listening may have
            // been given.
            QVERIFY(p.listening.isEmpty());
            QVERIFY2(p.err.startsWith("Vardelune cannot serve metrics on " + place + ": "), p.err.constData());
            QCOMPARE(p.err.count('\n'), 1);
        } else {
            Window window(ParseCommandLine({QStringLiteral("vardelune"), QStringLiteral("--metrics"), taken}));
            QVERIFY(waitFor([&] { return !window.desktop.messages.isEmpty(); }));
            QCOMPARE(window.desktop.messages.size(), 1);
            QCOMPARE(window.desktop.messages.first().title, QStringLiteral("Metrics Not Served"));
            QVERIFY2(window.desktop.messages.first().text.startsWith(
                             QStringLiteral("Vardelune cannot serve metrics on %1.").arg(QLatin1String(place))),
                     qPrintable(window.desktop.messages.first().text));
        }
    }

    const quint16 port = TestSupport::freeWatchPort();
    quint16 metricsPort = 0;
    {
        // Finds a free port by binding one and letting it go at the end of the block, before the
        // program is started on it.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        metricsPort = probe.serverPort();
    }
    Face face;
    QVERIFY(face.start(headless,
                       {QStringLiteral("--port"), QString::number(port), QStringLiteral("--listen"),
                        QStringLiteral("--metrics"), QString::number(metricsPort)},
                       port));
    // The label that follows a metric's name: for port 8080 the line reads
    // vardelune_listening{port="8080"} 1.
    const QByteArray label = "{port=\"" + QByteArray::number(port) + "\"} ";
    QVERIFY(scrape(metricsPort).contains("vardelune_listening" + label + "1\n"));
    {
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
        // The number of connected clients must go up to 1 while the client exists and back to 0
        // when the block destroys it. Each poll is a full request of its own.
        QVERIFY(waitFor([&] { return scrape(metricsPort).contains("vardelune_clients_connected" + label + "1\n"); }));
    }
    QVERIFY(waitFor([&] { return scrape(metricsPort).contains("vardelune_clients_connected" + label + "0\n"); }));
    const QByteArray reply = scrape(metricsPort);
    QVERIFY2(reply.startsWith("HTTP/1.1 200 OK\r\n"), reply.constData());
    // A total does not go down: the one request is still counted after its client has left.
    QVERIFY2(reply.contains("vardelune_requests_total" + label + "1\n"), reply.constData());
    if (headless) {
        const QByteArray told = "Serving metrics at http://127.0.0.1:" + QByteArray::number(metricsPort) + "/metrics";
        QVERIFY2(waitFor([&] { return face.process->err.contains(told); }), face.process->err.constData());
    } else {
        QVERIFY(face.window->desktop.messages.isEmpty());
    }
}

void TestHeadless::jsonLogFile_data()
{
    QTest::addColumn<bool>("headless");
    QTest::newRow("console watcher") << true;
    QTest::newRow("window") << false;
}

void TestHeadless::jsonLogFile()
{
    QFETCH(bool, headless);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("watch.jsonl"));
    const quint16 port = TestSupport::freeWatchPort();
    const QStringList arguments{QStringLiteral("--port"),
                                QString::number(port),
                                QStringLiteral("--watch-data"),
                                QStringLiteral("--log"),
                                path,
                                QStringLiteral("--log-format"),
                                QStringLiteral("json"),
                                QStringLiteral("--listen")};
    Face face;
    QVERIFY(face.start(headless, arguments, port));
    // Reads the file afresh at each call, so the waits below follow it as it grows.
    const auto fileText = [&] { return TestSupport::readFile(path); };
    {
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
        QVERIFY(waitFor([&] { return fileText().contains("\"event\":\"request\""); }));
        // As in runSession, each text is waited for before the next is sent, so that the arrivals
        // stay apart.
        client->write("first\r\nsecond");
        QVERIFY(waitFor([&] { return fileText().contains("second"); }));
        client->write("no line end");
        QVERIFY(waitFor([&] { return fileText().contains("no line end"); }));
        client->write("tail\r\n");
        QVERIFY(waitFor([&] { return fileText().contains("tail"); }));
        client->disconnectFromHost();
        QVERIFY(waitFor([&] { return fileText().contains("\"event\":\"close\""); }));
    }
    // Written as the events come, each a whole line of JSON.
    const QList<QJsonObject> events = jsonEvents(fileText());
    QVERIFY(events.size() >= 4);
    static const QRegularExpression dated(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    const QDate today = QDate::currentDate();
    for (const QJsonObject &e : events) {
        const QString time = e.value(QStringLiteral("time")).toString();
        QVERIFY2(dated.match(time).hasMatch(), qPrintable(time));
        // The date of the run: near midnight it may be the day before.
        const QDate date = QDate::fromString(time.left(10), Qt::ISODate);
        QVERIFY2(date == today || date == today.addDays(-1), qPrintable(time));
        QCOMPARE(e.value(QStringLiteral("port")).toInt(), int(port));
    }
    QCOMPARE(events.first().value(QStringLiteral("event")).toString(), QStringLiteral("request"));
    QCOMPARE(events.first().value(QStringLiteral("client")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(events.last().value(QStringLiteral("event")).toString(), QStringLiteral("close"));
    QString data;
    for (const QJsonObject &e : events) {
        if (e.value(QStringLiteral("event")).toString() == QLatin1String("data"))
            data += e.value(QStringLiteral("text")).toString();
    }
    // The pieces in the order sent, with the line ends exactly where the client put them and none
    // added between arrivals.
    QCOMPARE(data, QStringLiteral("first\r\nsecondno line endtail\r\n"));
    if (headless) {
        // Standard output is the log's text all the same.
        QVERIFY2(face.process->out.startsWith("Connection Request On Port: "), face.process->out.constData());
    }
}

void TestHeadless::refusedInTheLiveLog_data()
{
    // The face, the console's standard output, the live log's form.
    QTest::addColumn<bool>("headless");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("logFormat");
    // Six rows: the window with either form of log, and the console watcher with each form of
    // output for each form of log. The window has no output format, so its column is empty.
    for (const char *logFormat : {"text", "json"}) {
        QTest::addRow("window, %s log", logFormat) << false << QString() << QString::fromLatin1(logFormat);
        for (const char *format : {"text", "json"})
            QTest::addRow("console --format %s, %s log", format, logFormat)
                    << true << QString::fromLatin1(format) << QString::fromLatin1(logFormat);
    }
}

// One rule for the live log, whatever writes it and whatever goes to
// standard output: JSON Lines keep the requests turned away while a client
// is served, as events of their own; the text, like the window's log, has no
// entry for them.
void TestHeadless::refusedInTheLiveLog()
{
    QFETCH(bool, headless);
    QFETCH(QString, format);
    QFETCH(QString, logFormat);
    const bool json = logFormat == QLatin1String("json");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("watch.log"));
    const quint16 port = TestSupport::freeWatchPort();
    const QStringList arguments{QStringLiteral("--port"),       QString::number(port),
                                QStringLiteral("--log"),        path,
                                QStringLiteral("--log-format"), logFormat,
                                QStringLiteral("--listen")};
    Face face;
    // --format goes in as a console argument, because the window would refuse it.
    QVERIFY(face.start(headless, arguments, port, {QStringLiteral("--format"), format}));
    const auto fileText = [&] { return TestSupport::readFile(path); };
    std::unique_ptr<QTcpSocket> served(TestSupport::connectClient(port));
    QVERIFY(waitFor([&] { return fileText().contains(json ? "\"request\"" : "Connection Request On Port: "); }));
    const auto clients = TestSupport::startClients(port, 2);
    QVERIFY(waitFor([&] { return TestSupport::countGone(clients) == 2; }, 10000));
    // The close comes after the refusals, in the file as on the port.
    served->disconnectFromHost();
    QVERIFY(waitFor([&] { return fileText().contains(json ? "\"close\"" : "Connection Closed At: "); }));
    if (!json) {
        // The whole file is compared, so an entry for the two clients turned away would show up.
        QCOMPARE(withoutTimes(fileText()), "Connection Request On Port:  " + QByteArray::number(port)
                                                   + " From: 127.0.0.1 At: hh:mm:ss\r\nConnection Closed At: "
                                                     "hh:mm:ss\r\n\r\n");
        return;
    }
    QStringList kinds;
    for (const QJsonObject &e : jsonEvents(fileText()))
        kinds << e.value(QStringLiteral("event")).toString();
    // Checks the order as well as the number: both refusals lie between the request and the close
    // of the client that was served.
    QCOMPARE(kinds, (QStringList{QStringLiteral("request"), QStringLiteral("refused"), QStringLiteral("refused"),
                                 QStringLiteral("close")}));
}

void TestHeadless::clientControlsOnATerminalLog_data()
{
    // Where the terminal is: standard output or the live log; the face and
    // the form; what the first of two arrivals must look like there (the
    // second is "\nnext\r\n").
    QTest::addColumn<bool>("headless");
    QTest::addColumn<bool>("toLog");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("shown");
    // A CR followed by LF ends a line and is kept. The CR before GET is shown as \x0d, and so is
    // the one at the very end, because its LF had not come when the entry was written.
    const QByteArray text = QByteArrayLiteral(
            "Data From Client: \\x1b]0;owned\\x07 \\x9b\\x9d POST /steal?pw=x\\x0dGET / HTTP/1.1\r\nend\\x0d");
    const QByteArray json = QByteArrayLiteral(
            "\"text\":\"\\u001b]0;owned\\u0007 \\u009b\\u009d POST /steal?pw=x\\rGET / HTTP/1.1\\r\\nend\\r\"");
    QTest::newRow("standard output, text") << true << false << true << QStringLiteral("text") << text;
    QTest::newRow("console's live log, text") << true << true << true << QStringLiteral("text") << text;
    QTest::newRow("console's live log, JSON") << true << true << true << QStringLiteral("json") << json;
    QTest::newRow("window's live log, text") << false << true << true << QStringLiteral("text") << text;
    QTest::newRow("window's live log, JSON") << false << true << true << QStringLiteral("json") << json;
    // A file gets the log as it is.
    QTest::newRow("console's live log in a file, text")
            << true << true << false << QStringLiteral("text")
            << QByteArrayLiteral("Data From Client: \x1b]0;owned\x07 \xc2\x9b\xc2\x9d POST /steal?pw=x\rGET / "
                                 "HTTP/1.1\r\nend\r");
}

// What a client sends cannot act on a terminal that the live log is written
// to, any more than on standard output there: no escape sequence, no bell,
// no C1 control, and no carriage return of its own that would go back over
// the line and hide what came before it (a CR whose LF comes only with the
// next arrival too). A file still gets the log's bytes.
void TestHeadless::clientControlsOnATerminalLog()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a pseudo-terminal");
#else
    QFETCH(bool, headless);
    QFETCH(bool, toLog);
    QFETCH(bool, terminal);
    QFETCH(QString, format);
    QFETCH(QByteArray, shown);
    Terminal tty;
    QVERIFY(tty.isOpen());
    QTemporaryDir dir;
    // The terminal is handed over as a log file by the path of its slave side, which the program
    // opens for itself.
    const QString path = terminal ? QString::fromLocal8Bit(::ptsname(tty.master))
                                  : dir.filePath(QStringLiteral("w.log"));
    const quint16 port = TestSupport::freeWatchPort();
    QStringList arguments{QStringLiteral("--port"), QString::number(port), QStringLiteral("--watch-data"),
                          QStringLiteral("--listen")};
    if (toLog)
        arguments << QStringLiteral("--log") << path << QStringLiteral("--log-format") << format;
    Face face;
    // With the log on the terminal, standard output stays a pipe. The setup is needed only in the
    // row where standard output is the terminal.
    QVERIFY(face.start(headless, arguments, port, {}, toLog ? std::function<void()>() : tty.asStandardOutput()));
    const auto out = [&]() -> QByteArray { return terminal ? tty.read() : TestSupport::readFile(path); };
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    QVERIFY(waitFor(
            [&] { return out().contains(format == QLatin1String("json") ? "\"request\"" : "Connection Request"); }));
    // OSC that sets the title, BEL, C1 CSI as a lone byte, C1 OSC in UTF-8,
    // a CR alone, and a CR whose LF comes in the next arrival.
    client->write(QByteArrayLiteral("\x1b]0;owned\x07 \x9b\xc2\x9d POST /steal?pw=x\rGET / HTTP/1.1\r\nend\r"));
    QVERIFY(waitFor([&] { return out().contains("end"); }));
    // The LF that belongs to the CR sent last, in an arrival of its own.
    client->write("\nnext\r\n");
    client->disconnectFromHost();
    QVERIFY(waitFor(
            [&] { return out().contains(format == QLatin1String("json") ? "\"close\"" : "Connection Closed"); }));
    const QByteArray all = out();
    QVERIFY2(all.contains(shown), all.toPercentEncoding(" :\"").constData());
    if (!terminal)
        return;
    // Beyond the expected text, looks at each byte the terminal got, the headings and the close
    // entry included.
    for (qsizetype i = 0; i < all.size(); ++i) {
        const auto c = uchar(all[i]);
        // A CR counts as a line end only when LF comes right after it.
        const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < all.size() && all[i + 1] == '\n');
        // C1 controls are C2 followed by 80 to 9F. Looking at the lead byte too keeps other
        // characters apart: C2 9B is a control, while C3 9B is a letter.
        const bool c1 = c == 0xC2 && i + 1 < all.size() && uchar(all[i + 1]) >= 0x80 && uchar(all[i + 1]) <= 0x9F;
        QVERIFY2(((c >= 0x20 && c != 0x7F) || c == '\t' || lineEnd) && !c1,
                 qPrintable(QStringLiteral("byte %1 at %2 of %3")
                                    .arg(c, 2, 16, QLatin1Char('0'))
                                    .arg(i)
                                    .arg(QString::fromLatin1(all.toPercentEncoding(" :\"")))));
    }
#endif
}

namespace {

// A port above the window's range that nothing holds now.
quint16 freeHighPort()
{
    // Draws from 50000 to 64999. The probe releases the port at the end of its turn, so the caller
    // can use it.
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = quint16(50000 + QRandomGenerator::global()->bounded(15000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, port))
            return port;
    }
    qFatal("no free port from 50000 to 64999");
    return 0;
}

// Whether a client reaches the port at that address (it is refused
// otherwise, or finds no route).
bool reaches(const QString &host, quint16 port)
{
    // A connection is enough; the client is destroyed on return, so the watcher sees a request and
    // then a close.
    QTcpSocket client;
    client.connectToHost(host, port);
    return client.waitForConnected(5000);
}

// Joins the ports into one list argument: 22 and 23 become --port 22,23, in the order given.
QStringList portArguments(const QList<quint16> &ports)
{
    QStringList ports_;
    for (quint16 port : ports)
        ports_ << QString::number(port);
    return {QStringLiteral("--port"), ports_.join(QLatin1Char(','))};
}

} // namespace

void TestHeadless::portLists_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The ports in the order watched; none: a usage error, whose first line
    // holds `error`.
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<QString>("error");
    const QStringList console{QStringLiteral("--headless")};
    QTest::newRow("one") << console + QStringList{"--port", "22"} << QList<int>{22} << "";
    QTest::newRow("list") << console + QStringList{"--port", "22,23,2323"} << QList<int>{22, 23, 2323} << "";
    QTest::newRow("range") << console + QStringList{"--port", "8000-8003"} << QList<int>{8000, 8001, 8002, 8003} << "";
    QTest::newRow("repeated, list and range")
            << console + QStringList{"--port", "22,23", "--port=8000-8001"} << QList<int>{22, 23, 8000, 8001} << "";
    // Spaces are allowed around an item and around the dash of a range.
    QTest::newRow("spaces around") << console + QStringList{"--port", " 22 , 23 - 24 "} << QList<int>{22, 23, 24} << "";
    QTest::newRow("range of one") << console + QStringList{"--port", "80-80"} << QList<int>{80} << "";
    // 23 comes first, 22-24 adds 22 and 24 because 23 is there already, and the last 23 adds
    // nothing: 23, 22, 24.
    QTest::newRow("duplicates merged, first place kept")
            << console + QStringList{"--port", "23,22-24", "--port", "23"} << QList<int>{23, 22, 24} << "";
    QTest::newRow("any port") << console + QStringList{"--port", "1,9999,10000,27017,65535"}
                              << QList<int>{1, 9999, 10000, 27017, 65535} << "";
    QList<int> every;
    for (int port = 1; port <= 65535; ++port)
        every << port;
    // The largest list possible, with one port given a second time; 80 must keep its place in the
    // middle and not be added again.
    QTest::newRow("every port") << console + QStringList{"--port", "1-65535", "--port", "80"} << every << "";
    QTest::newRow("port 0") << console + QStringList{"--port", "0"} << QList<int>{}
                            << "Invalid port number '0'. Port number must be between 1 and 65535.";
    QTest::newRow("port 65536") << console + QStringList{"--port", "22,65536"} << QList<int>{}
                                << "Invalid port number '65536'. Port number must be between 1 and 65535.";
    QTest::newRow("text") << console + QStringList{"--port", "ssh"} << QList<int>{}
                          << "Invalid port number 'ssh'. Port number must be between 1 and 65535.";
    // A plain conversion to a number would accept the sign, so digits alone are demanded.
    QTest::newRow("sign") << console + QStringList{"--port", "+22"} << QList<int>{} << "Invalid port number '+22'.";
    QTest::newRow("empty item") << console + QStringList{"--port", "22,,23"} << QList<int>{}
                                << "Invalid port number ''.";
    QTest::newRow("trailing comma") << console + QStringList{"--port", "22,"} << QList<int>{}
                                    << "Invalid port number ''.";
    // A range without its end is read as a range whose last port is an empty text, which gives the
    // same message as an empty item.
    QTest::newRow("open range") << console + QStringList{"--port", "8000-"} << QList<int>{}
                                << "Invalid port number ''.";
    QTest::newRow("range end too high") << console + QStringList{"--port", "65000-70000"} << QList<int>{}
                                        << "Invalid port number '70000'.";
    QTest::newRow("range backwards") << console + QStringList{"--port", "8010-8000"} << QList<int>{}
                                     << "Invalid port range '8010-8000': its first port is above its last.";
    QTest::newRow("bad one among good") << console + QStringList{"--port", "22", "--port", "x"} << QList<int>{}
                                        << "Invalid port number 'x'.";
    // The window keeps its one port of 1 to 9999.
    QTest::newRow("window: one") << QStringList{"--port", "9999"} << QList<int>{9999} << "";
    // The window's limit of one port applies after duplicates have been merged: 80 and 80-80
    // together are one port.
    QTest::newRow("window: the same port twice")
            << QStringList{"--port", "80", "--port", "80-80"} << QList<int>{80} << "";
    QTest::newRow("window: two ports") << QStringList{"--port", "80", "--port", "81"} << QList<int>{}
                                       << "The window watches one port; more than one needs --headless.";
    QTest::newRow("window: a range") << QStringList{"--port", "80-81"} << QList<int>{}
                                     << "The window watches one port; more than one needs --headless.";
    QTest::newRow("window: above 9999") << QStringList{"--port", "10000"} << QList<int>{}
                                        << "Invalid port number '10000'. Port number must be between 1 and 9999.";
    QTest::newRow("window: an address") << QStringList{"--port", "80", "--address", "127.0.0.1"} << QList<int>{}
                                        << "--address is for --headless.";
    QTest::newRow("address: a name") << console + QStringList{"--port", "80", "--address", "localhost"} << QList<int>{}
                                     << "Invalid address 'localhost'";
    QTest::newRow("address: empty") << console + QStringList{"--port", "80", "--address", ""} << QList<int>{}
                                    << "Invalid address ''";
    QTest::newRow("address: IPv4 with a port") << console + QStringList{"--port", "80", "--address", "127.0.0.1:80"}
                                               << QList<int>{} << "Invalid address '127.0.0.1:80'";
}

// An empty error column means the arguments are valid, and then the ports must match in number and
// order.
void TestHeadless::portLists()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, ports);
    QFETCH(QString, error);
    const StartOptions options = ParseCommandLine(QStringList{QStringLiteral("vardelune")} + arguments);
    if (!error.isEmpty()) {
        QCOMPARE(int(options.mode), int(StartOptions::Mode::UsageError));
        // Looks at the first line only, since the second one points to the help.
        QVERIFY2(options.message.section(QLatin1Char('\n'), 0, 0).contains(error), qPrintable(options.message));
        return;
    }
    QVERIFY2(options.mode != StartOptions::Mode::UsageError, qPrintable(options.message));
    QCOMPARE(options.ports, ports);
    // The single port that other code reads must be the first of the list.
    QCOMPARE(options.port, std::optional<int>(ports.constFirst()));
}

// Two ports in one watch: each its own listener and one-client rule, the
// text's entries each naming its port.
void TestHeadless::severalPorts()
{
    const quint16 first = TestSupport::freeWatchPort();
    quint16 second = TestSupport::freeWatchPort();
    // The helper picks a free port anew at each call and may give the same one twice, so it is
    // asked until the two differ.
    while (second == first)
        second = TestSupport::freeWatchPort();
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("watch.log"));
    Process p(
            QStringList{QStringLiteral("--headless"), QStringLiteral("--watch-data"), QStringLiteral("--log"), logPath}
            + portArguments({first, second}));
    QVERIFY(p.waitListening(first));
    QVERIFY(p.waitListening(second));
    // With more than one port, each entry of the text begins with its port in brackets, such as
    // [8080].
    const QByteArray a = "[" + QByteArray::number(first) + "] ";
    const QByteArray b = "[" + QByteArray::number(second) + "] ";
    std::unique_ptr<QTcpSocket> one(TestSupport::connectClient(first));
    QVERIFY(p.waitOut(a + "Connection Request On Port: "));
    // Served at once although the first port serves a client.
    std::unique_ptr<QTcpSocket> two(TestSupport::connectClient(second));
    QVERIFY(p.waitOut(b + "Connection Request On Port: "));
    // The first port's own rule turns a second client away.
    {
        std::unique_ptr<QTcpSocket> turnedAway(TestSupport::connectClient(first));
        QVERIFY(waitFor([&] { return turnedAway->state() == QAbstractSocket::UnconnectedState; }));
    }
    one->write("from one\r\n");
    QVERIFY(p.waitOut("from one"));
    two->write("from two");
    QVERIFY(p.waitOut("from two"));
    one->disconnectFromHost();
    QVERIFY(p.waitOut(a + "Connection Closed At: "));
    two->disconnectFromHost();
    QVERIFY(p.waitOut(b + "Connection Closed At: "));
    p.terminate();
    QVERIFY(p.waitEnd());
    QCOMPARE(p.process.exitCode(), 0);
    const QByteArray portA = QByteArray::number(first);
    const QByteArray portB = QByteArray::number(second);
    // The steps above were waited for one by one, so the order of entries is fixed although two
    // connections are open at the same time.
    const QByteArray entries = a + "Connection Request On Port:  " + portA + " From: 127.0.0.1 At: hh:mm:ss\r\n" + b
                               + "Connection Request On Port:  " + portB + " From: 127.0.0.1 At: hh:mm:ss\r\n" + a
                               + "Data From Client: from one\r\n" + b + "Data From Client: from two\r\n" + a
                               + "Connection Closed At: hh:mm:ss\r\n\r\n" + b
                               + "Connection Closed At: hh:mm:ss\r\n\r\n";
    QCOMPARE(withoutTimes(p.out), entries);
    // The live log file's text names them alike.
    QCOMPARE(withoutTimes(TestSupport::readFile(logPath)), entries);
    // The line about listening is expected here because it speaks of "ports", which the pattern in
    // Process does not take out. The one client turned away on the first port is counted after it.
    QCOMPARE(messageText(p.err), "Listening on ports " + portA + ", " + portB + "\n"
                                         + "1 connection request was turned away while a client was connected.\n");
}

void TestHeadless::lockAppliesToEveryPort()
{
    const quint16 first = TestSupport::freeWatchPort();
    quint16 second = TestSupport::freeWatchPort();
    while (second == first)
        second = TestSupport::freeWatchPort();
    Process p(QStringList{QStringLiteral("--headless"), QStringLiteral("--lock"), QStringLiteral("--format"),
                          QStringLiteral("json")}
              + portArguments({first, second}));
    QVERIFY(p.waitListening(first));
    QVERIFY(p.waitListening(second));
    // The first port is tried twice, which shows that it goes on listening and stays locked after
    // turning a client away. Waiting for each client to be cut off keeps the events in this order.
    for (quint16 port : {first, second, first}) {
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
        QVERIFY(waitFor([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    }
    QVERIFY(waitFor([&] { return p.out.count("\"blocked\"") == 3; }));
    p.terminate();
    QVERIFY(p.waitEnd());
    QList<int> blocked;
    for (const QJsonObject &e : jsonEvents(p.out)) {
        QCOMPARE(e.value(QStringLiteral("event")).toString(), QStringLiteral("blocked"));
        blocked << e.value(QStringLiteral("port")).toInt();
    }
    QCOMPARE(blocked, (QList<int>{first, second, first}));
}

void TestHeadless::portAboveTheWindowsRange()
{
    // Any port from here is above 32767: 50000 in a signed 16 bit number would appear as -15536.
    const quint16 port = freeHighPort();
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port)});
    QVERIFY(p.waitListening(port));
    QVERIFY(waitFor([&] { return !p.listening.isEmpty(); }));
    QCOMPARE(p.listening, "Listening on port " + QByteArray::number(port) + "\n");
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    // The port as it is, not wrapped into 16 signed bits.
    QVERIFY(p.waitOut("Connection Request On Port:  " + QByteArray::number(port) + " From: 127.0.0.1 At: "));
}

void TestHeadless::startIsAllOrNothing_data()
{
    QTest::addColumn<bool>("takenFirst");
    QTest::newRow("the taken port first") << true;
    QTest::newRow("the taken port last") << false;
}

// One port of two is taken. Whichever comes first in the list, the program must end with status 1,
// name the taken port and say nothing of the free one.
void TestHeadless::startIsAllOrNothing()
{
    QFETCH(bool, takenFirst);
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, TestSupport::freeWatchPort()));
    const quint16 taken = holder.serverPort();
    quint16 free = TestSupport::freeWatchPort();
    while (free == taken)
        free = TestSupport::freeWatchPort();
    Process p(QStringList{QStringLiteral("--headless")}
              + portArguments(takenFirst ? QList<quint16>{taken, free} : QList<quint16>{free, taken}));
    QVERIFY(p.waitEnd());
    QCOMPARE(p.process.exitCode(), 1);
    // Which port, and why; no word of listening on the other one.
    QCOMPARE(p.listening, QByteArray());
    QVERIFY2(p.err.startsWith("Vardelune cannot listen on port " + QByteArray::number(taken) + ": "),
             p.err.constData());
    QVERIFY2(p.err.contains("in use"), p.err.constData());
    QVERIFY2(!p.err.contains("Listening"), p.err.constData());
    QVERIFY(p.out.isEmpty());
}

void TestHeadless::addressAlone_data()
{
    QTest::addColumn<QString>("address");
    // Where a client reaches it, and where one does not (nothing to try
    // when empty).
    QTest::addColumn<QString>("reached");
    QTest::addColumn<QString>("other");
    // Finds out whether this machine has an IPv6 loopback. Without one the IPv6 rows are left out,
    // and the IPv4 rows have no second address to try.
    QTcpServer v6;
    const bool hasIPv6 = v6.listen(QHostAddress::LocalHostIPv6, 0);
    v6.close();
    QTest::newRow("IPv4 loopback, not IPv6's") << "127.0.0.1"
                                               << "127.0.0.1" << (hasIPv6 ? "::1" : "");
    QTest::newRow("IPv4 loopback written as IPv6") << "::ffff:127.0.0.1"
                                                   << "127.0.0.1" << (hasIPv6 ? "::1" : "");
    if (hasIPv6) {
        QTest::newRow("IPv6 loopback, not IPv4's") << "::1"
                                                   << "::1"
                                                   << "127.0.0.1";
        QTest::newRow("every IPv6 address, not IPv4's") << "::"
                                                        << "::1"
                                                        << "127.0.0.1";
    }
    // Where the machine has an address of its own besides the loopback.
    for (const QHostAddress &own : QNetworkInterface::allAddresses()) {
        // Takes the first IPv4 address that is neither loopback nor link-local. A machine without
        // one simply has fewer rows.
        if (own.protocol() == QAbstractSocket::IPv4Protocol && !own.isLoopback() && !own.isLinkLocal()) {
            QTest::newRow("IPv4 loopback, not the machine's own") << "127.0.0.1"
                                                                  << "127.0.0.1" << own.toString();
            QTest::newRow("the machine's own, not the loopback") << own.toString() << own.toString() << "127.0.0.1";
            break;
        }
    }
}

void TestHeadless::addressAlone()
{
    QFETCH(QString, address);
    QFETCH(QString, reached);
    QFETCH(QString, other);
    const quint16 port = TestSupport::freeWatchPort();
    Process p({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
               QStringLiteral("--address"), address});
    QVERIFY(p.waitListening(port));
    // The address that must not answer is tried first, so the request checked below comes from the
    // one that must.
    if (!other.isEmpty())
        QVERIFY2(!reaches(other, port), qPrintable(other));
    QVERIFY(reaches(reached, port));
    // A client that connects to an address of its own machine comes from that same address, so the
    // entry is expected to name it.
    QVERIFY(p.waitOut("Connection Request On Port:  " + QByteArray::number(port) + " From: " + reached.toLatin1()
                      + " At: "));
    p.terminate();
    QVERIFY(p.waitEnd());
    // The message repeats the address as it was typed, in the mapped form too. The words after the
    // port keep this line in err.
    QCOMPARE(messageText(p.err), "Listening on port " + QByteArray::number(port) + " at " + address.toLatin1() + "\n");
}

// Each UDP port is a listener of its own, on the address asked for alone;
// every datagram's event names the port it came to.
void TestHeadless::datagramsOnSeveralPortsAtOneAddress()
{
    const quint16 first = TestSupport::freeDatagramPort();
    quint16 second = TestSupport::freeDatagramPort();
    while (second == first)
        second = TestSupport::freeDatagramPort();
    Process p({QStringLiteral("--headless"), QStringLiteral("--udp"), QStringLiteral("--watch-data"),
               QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--address"),
               QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("%1,%2").arg(first).arg(second)});
    // The plural form with the address at its end, which stays in err because it does not fit the
    // pattern in Process.
    const QByteArray listening = QByteArray("Listening on UDP ports ") + QByteArray::number(first) + ", "
                                 + QByteArray::number(second) + " at 127.0.0.1";
    QVERIFY2(waitFor([&] { return p.err.contains(listening); }), p.err.constData());
    QUdpSocket client;
    QVERIFY(client.bind(QHostAddress::LocalHost, 0));
    client.writeDatagram("to the first", QHostAddress::LocalHost, first);
    client.writeDatagram("to the second", QHostAddress::LocalHost, second);
    QVERIFY2(waitFor([&] { return p.out.count("\"event\":\"datagram\"") >= 2; }), p.out.constData());
    // Two sockets are read independently, so the datagrams may be reported in either order; a set
    // leaves the order out of the comparison.
    QSet<QString> seen;
    for (const QByteArray &line : p.out.split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        // The empty piece after the last line gives an object without an event and is passed over
        // here.
        if (event.value(QLatin1String("event")).toString() == QLatin1String("datagram"))
            seen.insert(QStringLiteral("%1 %2")
                                .arg(event.value(QLatin1String("port")).toInt())
                                .arg(event.value(QLatin1String("text")).toString()));
    }
    QCOMPARE(seen, (QSet<QString>{QStringLiteral("%1 to the first").arg(first),
                                  QStringLiteral("%1 to the second").arg(second)}));
    p.terminate();
    QVERIFY(p.waitEnd());
    QCOMPARE(p.process.exitCode(), 0);
}

// Supplies the main function that runs the slots. The moc include belongs to it because the class
// with Q_OBJECT is declared in a .cpp and its generated code has to be compiled along with it.
QTEST_MAIN(TestHeadless)
#include "tst_headless.moc"

void TestHeadless::datagramsInBothFaces_data()
{
    // shown must occur in the log and hidden must not; an empty hidden means there is nothing to
    // look for.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<QByteArray>("hidden");
    // The second datagram, "hello", has five bytes. Its entry gives the count, then the data, then
    // an empty line.
    QTest::newRow("data watched") << QStringList{"--watch-data"}
                                  << QByteArray(" Bytes: 5\r\nData From Client: hello\r\n\r\n") << QByteArray();
    // Without --watch-data the count is still given, but the content must not appear anywhere.
    QTest::newRow("data not watched") << QStringList{} << QByteArray(" Bytes: 5\r\n\r\n") << QByteArray("hello");
    QTest::newRow("locked") << QStringList{"--watch-data", "--lock"} << QByteArray("Blocking Datagram On Port: ")
                            << QByteArray("hello");
}

void TestHeadless::datagramsInBothFaces()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, shown);
    QFETCH(QByteArray, hidden);
    const quint16 port = TestSupport::freeDatagramPort();
    const QStringList args = QStringList{QStringLiteral("--udp"), QStringLiteral("--port"), QString::number(port),
                                         QStringLiteral("--listen")}
                             + arguments;
    // One socket sends to both faces, so the sender's address and port are the same in both logs.
    QUdpSocket client;
    QVERIFY(client.bind(QHostAddress::LocalHost, 0));
    const auto send = [&](const std::function<QByteArray()> &log) {
        // An empty datagram, then one with data: both are entries.
        client.writeDatagram(QByteArray(), QHostAddress::LocalHost, port);
        client.writeDatagram("hello", QHostAddress::LocalHost, port);
        // The words occur in the entry of a blocked datagram as well, so the same wait serves the
        // locked row.
        const bool ok = waitFor([&] { return log().count("Datagram On Port: ") >= 2; });
        if (!ok)
            qWarning("log is %s", log().toPercentEncoding(" :").constData());
        return ok;
    };
    QByteArray windowLog;
    {
        // The window is destroyed at the end of this block, before the console watcher is started
        // on the same port.
        Window w(ParseCommandLine(QStringList{QStringLiteral("vardelune")} + args));
        QVERIFY(waitFor([&] { return w.listening(); }));
        QVERIFY(send([&] { return w.text(); }));
        windowLog = w.text();
        QVERIFY(w.window->windowTitle().contains(QLatin1String("UDP")));
    }
    QVERIFY2(windowLog.contains(shown), windowLog.constData());
    if (!hidden.isEmpty())
        QVERIFY(!windowLog.contains(hidden));
    // No connection, so no close entry.
    QVERIFY(!windowLog.contains("Connection Closed At"));

    Process p(QStringList{QStringLiteral("--headless")} + args);
    // waitListening() would not do here: it looks in the tables of TCP listeners, and a UDP socket
    // is not in them. The program's own message is the sign that it is ready.
    QVERIFY(waitFor([&] { return p.err.contains("Listening on UDP port " + QByteArray::number(port)); }));
    QVERIFY(send([&] { return p.out; }));
    // The same entries as the window's log ends with.
    QVERIFY2(p.out.contains(shown), p.out.constData());
    // Compares the end of the window's log, so that anything it holds before the first datagram
    // does not matter.
    QVERIFY2(withoutTimes(windowLog).endsWith(withoutTimes(p.out)), p.out.constData());
    p.terminate();
    QVERIFY(p.waitEnd());
    QCOMPARE(p.process.exitCode(), 0);
}
