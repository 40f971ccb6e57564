// The log at the speed of the wire, as a client sees it: a client of its own
// (a process with plain sockets) streams 256 MiB of 80-byte lines and times
// from its connect to the server's close of the connection. The servers,
// run on the same stream in the same run, interleaved, several times each:
//  - socat -u into /dev/null and ncat -l with its output into /dev/null, the
//    baselines;
//  - the window with Watch Client Data on, in this process: the program's own
//    Module1 and Watch, with a desktop that answers its boxes itself. The
//    window's longest event-loop pause during the stream can only be seen
//    from inside its event loop, so it runs here; the client is still a
//    process of its own and sees what any client sees;
//  - the program's window as the program starts it (--listen --watch-data),
//    drawn off screen, a fresh process for each run: the same figure, no
//    goal, to show how the window in this process compares with it;
//  - the console watcher (--headless --watch-data), text and JSON, with its
//    standard output into /dev/null.
// Then lines that end in LF alone against CR LF lines of the same length,
// the console watcher's system calls per connect-send-close cycle (strace -f
// -c, against a plain C accept-read-close loop; perf stat counts them again
// with the watcher at full speed), and the window's peak
// memory after 1 GiB of ASCII lines, of euro-sign lines and of binary data (its
// bytes kept beside their text), each in a fresh
// process. Every figure is printed beside its goal.
// Needs socat, ncat, strace and perf (make deps-bench); run it with
// QT_QPA_PLATFORM=offscreen where there is no display.
// Usage: bench_wire [PATH-TO-vardelune] [rounds] [MiB] [parts]
// where parts names what runs: s the streams, c the system calls, m the peak
// memory ("scm", all three, unless told).

#include "pausemeter.h"

#include "app/module1.h"
#include "desktop/logbox.h"
#include "desktop/qtdesktop.h"
#include "engine/text/logstore.h"
#include "engine/system/runtime.h"
#include "watch/watch.h"
#include "watchwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// The client, a process of its own: nothing of Qt runs in it.

enum class Lines { CrLf, Lf, Euro, Binary };

const char *linesName(Lines lines)
{
    switch (lines) {
    case Lines::CrLf: return "crlf";
    case Lines::Lf: return "lf";
    case Lines::Euro: return "euro";
    case Lines::Binary: return "binary";
    }
    return "crlf";
}

Lines linesFrom(const char *name)
{
    if (std::strcmp(name, "lf") == 0)
        return Lines::Lf;
    if (std::strcmp(name, "euro") == 0)
        return Lines::Euro;
    if (std::strcmp(name, "binary") == 0)
        return Lines::Binary;
    return Lines::CrLf;
}

constexpr size_t LineLength = 80;

// About 1 MiB of whole 80-byte lines: numbered ASCII text ending in CR LF,
// the same ending in LF alone (one character more, so the lines are as
// long), or 26 euro signs and CR LF.
std::string blockOf(Lines lines)
{
    std::string block;
    if (lines == Lines::Binary) {
        // 1 MiB of every byte value, shuffled: most of it no UTF-8, so the
        // log keeps the bytes beside a text of twice their length.
        block.resize(size_t(1) << 20);
        uint32_t x = 2463534242u;
        for (char &c : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x >> 24);
        }
        return block;
    }
    const size_t count = (size_t(1) << 20) / LineLength;
    block.reserve(count * LineLength);
    for (size_t i = 0; i < count; ++i) {
        std::string line;
        if (lines == Lines::Euro) {
            for (int e = 0; e < 26; ++e)
                line += "\xe2\x82\xac";
        } else {
            char text[LineLength + 1];
            std::snprintf(text, sizeof text, "%08zu the quick brown fox jumps over the lazy dog, again and again", i);
            line = text;
        }
        const std::string end = lines == Lines::Lf ? "\n" : "\r\n";
        line.resize(LineLength - end.size(), '.');
        block += line + end;
    }
    return block;
}

int connectLoopback(int port)
{
    const auto start = Clock::now();
    for (;;) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            return s;
        const int error = errno;
        ::close(s);
        // The console watcher listens again a moment after each close.
        if (error != ECONNREFUSED || Clock::now() - start > std::chrono::seconds(10)) {
            errno = error;
            return -1;
        }
    }
}

// Streams `total` bytes (whole lines), shuts its sending side and reads to
// the server's close; prints the seconds from the connect to that close.
int runClient(int port, long long total, Lines lines)
{
    const std::string block = blockOf(lines);
    total -= total % (long long)LineLength;
    const auto start = Clock::now();
    const int s = connectLoopback(port);
    if (s < 0) {
        std::perror("bench client: connect");
        return 1;
    }
    long long sent = 0;
    while (sent < total) {
        const size_t n = size_t(std::min<long long>(total - sent, (long long)block.size()));
        size_t off = 0;
        while (off < n) {
            const ssize_t w = ::send(s, block.data() + off, n - off, MSG_NOSIGNAL);
            if (w <= 0) {
                std::perror("bench client: send");
                return 1;
            }
            off += size_t(w);
        }
        sent += (long long)n;
    }
    ::shutdown(s, SHUT_WR);
    char sink[4096];
    ssize_t n;
    while ((n = ::read(s, sink, sizeof sink)) > 0) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (n < 0) {
        std::perror("bench client: read");
        return 1;
    }
    ::close(s);
    std::printf("%.6f %lld\n", seconds, sent);
    return 0;
}

// Connect-send-close cycles: connect, send a line, shut the sending side,
// read to the server's close, close; `count` times.
int runCycles(int port, int count)
{
    static const char hello[] = "hello\r\n";
    char sink[256];
    for (int i = 0; i < count; ++i) {
        const int s = connectLoopback(port);
        if (s < 0) {
            std::perror("bench cycles: connect");
            return 1;
        }
        if (::send(s, hello, sizeof hello - 1, MSG_NOSIGNAL) != ssize_t(sizeof hello - 1)) {
            std::perror("bench cycles: send");
            return 1;
        }
        ::shutdown(s, SHUT_WR);
        while (::read(s, sink, sizeof sink) > 0) {
        }
        ::close(s);
    }
    return 0;
}

// The plain loop a server needs at the least: accept, read to the client's
// close, close, write one line.
int runPlainLoop(int port)
{
    const int server = ::socket(AF_INET6, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(uint16_t(port));
    a.sin6_addr = in6addr_any;
    if (::bind(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(server, SOMAXCONN) != 0)
        return 1;
    for (;;) {
        const int c = ::accept(server, nullptr, nullptr);
        if (c < 0)
            continue;
        char b[65536];
        while (::read(c, b, sizeof b) > 0) {
        }
        ::close(c);
        static const char done[] = "Connection Closed At: \r\n\r\n";
        [[maybe_unused]] const ssize_t w = ::write(1, done, sizeof done - 1);
    }
}

// ---------------------------------------------------------------------------
// The servers and the runs, in the benchmark's own process.

// A port that nothing listens on now, from a range the tests do not use.
int freePort()
{
    static int next = 9200;
    for (int tries = 0; tries < 700; ++tries) {
        const int port = next;
        next = next >= 9899 ? 9200 : next + 1;
        const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 a = {};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(uint16_t(port));
        a.sin6_addr = in6addr_any;
        const bool free = ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(s);
        if (free)
            return port;
    }
    std::fprintf(stderr, "no free port\n");
    std::exit(1);
}

// Whether some socket listens on the port, seen from outside: binding the
// port to find out would take it from the program that is about to.
bool listening(int port)
{
    const QByteArray local = QByteArray(":") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[1].endsWith(local) && fields[3] == "0A")
                return true;
        }
    }
    return false;
}

bool waitListening(int port, QProcess *server)
{
    QElapsedTimer clock;
    clock.start();
    while (!listening(port)) {
        if (clock.elapsed() > 15000 || (server && server->state() == QProcess::NotRunning)) {
            std::fprintf(stderr, "nothing listens on %d\n", port);
            return false;
        }
        QThread::msleep(2);
    }
    return true;
}

// Runs the process to its end with the event loop running (the window in
// this process goes on watching meanwhile); its standard output.
QByteArray runToEnd(QProcess &process, const QString &program, const QStringList &args, bool *ok)
{
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    process.start(program, args);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning)
        process.waitForFinished(-1);
    *ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!*ok)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
    return process.readAllStandardOutput();
}

QString g_self;

// One client's stream to `port`: the seconds from its connect to the server's
// close, or NaN. With `pauseMs`, the longest pause of this process's event
// loop while the client runs.
double clientStream(int port, long long bytes, Lines lines, qint64 *pauseMs = nullptr)
{
    QProcess client;
    QEventLoop loop;
    QObject::connect(&client, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&client, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    client.start(g_self, {QStringLiteral("--client"), QString::number(port), QString::number(bytes),
                          QLatin1String(linesName(lines))});
    // Measured from here: starting a process stops this one for a moment,
    // which the window does not do.
    std::unique_ptr<PauseMeter> meter;
    if (pauseMs)
        meter = std::make_unique<PauseMeter>();
    // A server that never closes the connection is a figure missing, not a
    // benchmark that never ends.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    if (client.state() != QProcess::NotRunning)
        loop.exec();
    if (pauseMs)
        *pauseMs = meter->longest;
    if (client.state() != QProcess::NotRunning) {
        std::fprintf(stderr, "the server did not close the connection within two minutes\n");
        client.kill();
        client.waitForFinished(-1);
        return std::nan("");
    }
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        std::fprintf(stderr, "the client failed: %s\n", client.readAllStandardError().constData());
        return std::nan("");
    }
    return client.readAllStandardOutput().split(' ').value(0).toDouble();
}

// The desktop of a person who answers every box with its default.
class BenchDesktop : public QtDesktop
{
public:
    MessageAnswer showMessage(QWidget *, const QString &, MessageButtons buttons, MessageIcon, const QString &,
                              MessageAnswer) override
    {
        return buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
    }
    void beep() override {}
    void setClipboardText(const QString &) override {}
    QString readSetting(const QString &, const QString &, const QString &, const QString &d) override { return d; }
    bool writeSetting(const QString &, const QString &, const QString &, const QString &, QString *) override
    {
        return true;
    }
    void endProgram() override {}
};

// The benchmarks' desktop, installed while it lives, before the window is
// made.
struct InstalledBenchDesktop
{
    InstalledBenchDesktop() { Desktop::install(&desktop); }
    ~InstalledBenchDesktop() { Desktop::install(nullptr); }
    BenchDesktop desktop;
};

// The window, listening, with Watch Client Data on.
struct Window : InstalledBenchDesktop, TestSupport::WatchWindow
{
    LogBox *log = Log;
    int port = 0;

    Window()
    {
        port = freePort();
        listenOn(quint16(port));
        if (module.WatchState.Listening != TruthTrue)
            std::fprintf(stderr, "the window could not listen on %d\n", port);
        if (module.WatchState.ShowClientData != TruthTrue)
            action("mnuShowClient")->trigger();
        window->show();
        QCoreApplication::processEvents();
    }

    // Seconds as the client sees them; the longest pause of the window's
    // event loop meanwhile.
    double stream(long long bytes, Lines lines, qint64 *pauseMs)
    {
        const double seconds = clientStream(port, bytes, lines, pauseMs);
        // The close is logged before the window closes the connection; what
        // is left to show is shown before the next run.
        log->flushDisplay();
        QCoreApplication::processEvents();
        if (!log->store()->lastEntryUtf8().startsWith("Connection Closed At: "))
            std::fprintf(stderr, "the window's log does not end with the close\n");
        return seconds;
    }
};

long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// A fresh process: the window, 1 GiB of lines through it; prints the log's
// size and the peak memory of the whole process, in MiB.
int runMemory(Lines lines)
{
    Window w;
    if (std::isnan(clientStream(w.port, 1LL << 30, lines)))
        return 1;
    w.log->flushDisplay();
    QCoreApplication::processEvents();
    std::printf("%lld %ld %lld\n", static_cast<long long>(w.log->size() >> 20), statusKiB("VmHWM:") / 1024,
                static_cast<long long>(w.log->store()->separateBytes() >> 20));
    return 0;
}

// A server started for one run, its output into /dev/null.
struct Server
{
    QString name;
    QString program;
    QStringList args;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // socat and ncat end with the connection; the others are stopped.
    bool endsWithConnection = false;
    // How long it takes to settle after it listens: the window draws itself
    // and loads its fonts once it listens, which no client is meant to wait
    // for.
    int settleMs = 100;
};

double serverStream(const Server &s, int port, long long bytes, Lines lines)
{
    QProcess server;
    server.setProcessEnvironment(s.environment);
    server.setStandardOutputFile(QProcess::nullDevice());
    // The standard input stays an open pipe, as a terminal would be: ncat
    // would otherwise shut its side of the connection at once.
    QStringList args = s.args;
    args.replaceInStrings(QStringLiteral("{port}"), QString::number(port));
    server.start(s.program, args);
    if (!server.waitForStarted() || !waitListening(port, &server)) {
        std::fprintf(stderr, "%s did not start: %s\n", qPrintable(s.name), server.readAllStandardError().constData());
        server.kill();
        server.waitForFinished();
        return std::nan("");
    }
    QThread::msleep(ulong(s.settleMs));
    const double seconds = clientStream(port, bytes, lines);
    if (!s.endsWithConnection)
        server.terminate();
    if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished();
    }
    return seconds;
}

struct Spread
{
    std::vector<double> seconds;
    void add(double s)
    {
        if (!std::isnan(s))
            seconds.push_back(s);
    }
    double median() const
    {
        if (seconds.empty())
            return std::nan("");
        std::vector<double> v = seconds;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    double min() const { return seconds.empty() ? std::nan("") : *std::min_element(seconds.begin(), seconds.end()); }
    double max() const { return seconds.empty() ? std::nan("") : *std::max_element(seconds.begin(), seconds.end()); }
};

int g_notMet = 0;

enum class Goal { AtLeast, AtMost };

// The figure beside its goal, judged as printed: to `decimals` places, for
// the noise of a run is larger than what is left off.
void verdict(const char *what, double value, int decimals, Goal kind, double goal)
{
    const double scale = std::pow(10.0, decimals);
    const double shown = std::round(value * scale) / scale;
    const bool met = !std::isnan(value) && value >= 0 && (kind == Goal::AtLeast ? shown >= goal : shown <= goal);
    if (!met)
        ++g_notMet;
    char goalText[32];
    std::snprintf(goalText, sizeof goalText, "%s %.*f", kind == Goal::AtLeast ? ">=" : "<=", decimals ? 1 : 0, goal);
    std::printf("  %-46s %8.*f   goal %-8s %s\n", what, decimals, value, goalText, met ? "met" : "NOT MET");
}

// The counter of a server's system calls: strace -f -c, which stops the
// server at each call (a slower server may find more to do in each turn),
// or perf stat on the kernel's tracepoint, which lets it run at full speed.
enum class Counter { Strace, Perf };

// The counter's summary: calls by system call, "total" among them (perf
// gives the total alone).
QMap<QString, long long> countsIn(Counter counter, const QString &path)
{
    QMap<QString, long long> counts;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return counts;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (counter == Counter::Perf) {
            const QList<QByteArray> fields = line.split(',');
            bool number = false;
            const long long calls = fields.value(0).toLongLong(&number);
            if (number && fields.value(2).startsWith("raw_syscalls:sys_enter"))
                counts[QStringLiteral("total")] = calls;
            continue;
        }
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool number = false;
        fields.value(0).toDouble(&number);
        if (fields.size() >= 5 && number)
            counts[QString::fromLatin1(fields.last())] = fields[3].toLongLong();
    }
    return counts;
}

// The system calls of a server, all its threads, while one client makes
// `cycles` connect-send-close cycles, from its start to its end.
QMap<QString, long long> countedCycles(Counter counter, const QString &tool, const QStringList &server, int port,
                                       int cycles, const QString &summary)
{
    QProcess traced;
    traced.setStandardOutputFile(QProcess::nullDevice());
    QStringList args = counter == Counter::Strace
                               ? QStringList{QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("-o"), summary}
                               : QStringList{QStringLiteral("stat"),
                                             QStringLiteral("-e"),
                                             QStringLiteral("raw_syscalls:sys_enter"),
                                             QStringLiteral("-x"),
                                             QStringLiteral(","),
                                             QStringLiteral("-o"),
                                             summary};
    args += QStringLiteral("--");
    args += server;
    QFile::remove(summary);
    traced.start(tool, args);
    if (!traced.waitForStarted() || !waitListening(port, &traced)) {
        traced.kill();
        traced.waitForFinished();
        return {};
    }
    QProcess client;
    bool ok = false;
    runToEnd(client, g_self, {QStringLiteral("--cycles"), QString::number(port), QString::number(cycles)}, &ok);
    // The server is stopped, not the counter: it writes its summary once the
    // process it follows has ended.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(traced.processId()));
    if (children.open(QIODevice::ReadOnly))
        for (const QByteArray &pid : children.readAll().simplified().split(' '))
            if (pid.toInt() > 0)
                ::kill(pid.toInt(), SIGTERM);
    if (!traced.waitForFinished(20000)) {
        traced.kill();
        traced.waitForFinished();
    }
    return ok ? countsIn(counter, summary) : QMap<QString, long long>{};
}

// The calls per cycle: the difference of two runs of different lengths, so
// that starting and ending are not in it; `detail` names them where the
// counter does.
double callsPerCycle(Counter counter, const QString &tool, const QStringList &serverArgs, const QString &dir,
                     QString *detail)
{
    constexpr int Few = 200, Many = 1200;
    QMap<QString, long long> counts[2];
    for (int i = 0; i < 2; ++i) {
        const int port = freePort();
        QStringList args = serverArgs;
        args.replaceInStrings(QStringLiteral("{port}"), QString::number(port));
        counts[i] = countedCycles(counter, tool, args, port, i ? Many : Few, dir + QStringLiteral("/calls.txt"));
        if (!counts[i].contains(QStringLiteral("total")))
            return std::nan("");
    }
    QStringList parts;
    for (auto it = counts[1].cbegin(); it != counts[1].cend(); ++it) {
        if (it.key() == QLatin1String("total"))
            continue;
        const double per = double(it.value() - counts[0].value(it.key())) / (Many - Few);
        if (per >= 0.05)
            parts += QStringLiteral("%1 %2").arg(it.key()).arg(per, 0, 'f', 2);
    }
    *detail = parts.join(QStringLiteral(", "));
    // To a hundredth: the two runs' starts and ends differ by a call or two
    // (a timer, a signal), which is no part of a cycle.
    const double per = double(counts[1].value(QStringLiteral("total")) - counts[0].value(QStringLiteral("total")))
                       / (Many - Few);
    return std::round(per * 100) / 100;
}

QString found(const char *program)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(program));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 4 && std::strcmp(argv[1], "--client") == 0)
        return runClient(std::atoi(argv[2]), std::atoll(argv[3]), linesFrom(argv[4]));
    if (argc > 3 && std::strcmp(argv[1], "--cycles") == 0)
        return runCycles(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc > 2 && std::strcmp(argv[1], "--c-loop") == 0)
        return runPlainLoop(std::atoi(argv[2]));
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    if (argc > 2 && std::strcmp(argv[1], "--memory") == 0)
        return runMemory(linesFrom(argv[2]));

    const QString program = argc > 1 && argv[1][0] ? QString::fromLocal8Bit(argv[1])
                                                   : QStringLiteral(VARDELUNE_PROGRAM);
    const int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 5;
    const long long mib = argc > 3 ? std::max(1LL, std::atoll(argv[3])) : 256;
    const long long bytes = mib << 20;
    const QByteArray parts = argc > 4 ? QByteArray(argv[4]) : QByteArray("scm");
    const bool streams = parts.contains('s'), counts = parts.contains('c'), memory = parts.contains('m');
    QTemporaryDir dir;
    const QString socat = found("socat"), ncat = found("ncat"), strace = found("strace");
    if (socat.isEmpty() || ncat.isEmpty())
        std::printf("socat or ncat is not installed (make deps-bench): their figures are missing\n");

    // The program's window as it starts, off screen, with settings of its
    // own so that none of the person's are read.
    QProcessEnvironment offscreen = QProcessEnvironment::systemEnvironment();
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    offscreen.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    const Server socatServer{
            QStringLiteral("socat"),
            socat,
            {QStringLiteral("-u"), QStringLiteral("TCP-LISTEN:{port},reuseaddr"), QStringLiteral("OPEN:/dev/null")},
            QProcessEnvironment::systemEnvironment(),
            true};
    const Server ncatServer{QStringLiteral("ncat"),
                            ncat,
                            {QStringLiteral("-l"), QStringLiteral("{port}")},
                            QProcessEnvironment::systemEnvironment(),
                            true};
    const Server programWindow{QStringLiteral("program's window"),
                               program,
                               {QStringLiteral("--port"), QStringLiteral("{port}"), QStringLiteral("--listen"),
                                QStringLiteral("--watch-data")},
                               offscreen,
                               false,
                               500};
    const Server text{QStringLiteral("headless text"),
                      program,
                      {QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("{port}"),
                       QStringLiteral("--watch-data")},
                      QProcessEnvironment::systemEnvironment(),
                      false};
    Server json = text;
    json.name = QStringLiteral("headless JSON");
    json.args += {QStringLiteral("--format"), QStringLiteral("json")};

    struct Row
    {
        const char *label;
        Spread spread;
    };
    enum { Socat, Ncat, WinCrLf, WinLf, ProgramWin, TextCrLf, TextLf, JsonCrLf, JsonLf, RowCount };
    Row rows[RowCount] = {
            {"socat -u into /dev/null", {}},
            {"ncat -l, its output into /dev/null", {}},
            {"window, Watch Client Data, CR LF lines", {}},
            {"window, Watch Client Data, LF lines", {}},
            {"the program's window off screen, CR LF", {}},
            {"headless text into /dev/null, CR LF lines", {}},
            {"headless text into /dev/null, LF lines", {}},
            {"headless JSON into /dev/null, CR LF lines", {}},
            {"headless JSON into /dev/null, LF lines", {}},
    };
    qint64 longestPause = 0;
    std::vector<qint64> pauses;
    std::unique_ptr<Window> window;
    if (streams) {
        window = std::make_unique<Window>();
        std::printf("A client streams %lld MiB of 80-byte lines and times from its connect to the server's close;\n"
                    "%d runs of each server, interleaved (seconds: min / median / max; MB/s at the median)\n",
                    mib, rounds);
        for (int round = 0; round < rounds; ++round) {
            if (!socat.isEmpty())
                rows[Socat].spread.add(serverStream(socatServer, freePort(), bytes, Lines::CrLf));
            if (!ncat.isEmpty())
                rows[Ncat].spread.add(serverStream(ncatServer, freePort(), bytes, Lines::CrLf));
            for (const auto &[row, lines] : {std::pair{WinCrLf, Lines::CrLf}, std::pair{WinLf, Lines::Lf}}) {
                qint64 pause = 0;
                rows[row].spread.add(window->stream(bytes, lines, &pause));
                pauses.push_back(pause);
                longestPause = std::max(longestPause, pause);
                window->log->clear();
            }
            rows[ProgramWin].spread.add(serverStream(programWindow, freePort(), bytes, Lines::CrLf));
            rows[TextCrLf].spread.add(serverStream(text, freePort(), bytes, Lines::CrLf));
            rows[TextLf].spread.add(serverStream(text, freePort(), bytes, Lines::Lf));
            rows[JsonCrLf].spread.add(serverStream(json, freePort(), bytes, Lines::CrLf));
            rows[JsonLf].spread.add(serverStream(json, freePort(), bytes, Lines::Lf));
        }
        for (const Row &row : rows) {
            std::printf("  %-46s %6.3f / %6.3f / %6.3f s  %5.0f MB/s  runs:", row.label, row.spread.min(),
                        row.spread.median(), row.spread.max(), bytes / row.spread.median() / 1e6);
            for (const double seconds : row.spread.seconds)
                std::printf(" %.3f", seconds);
            std::printf("\n");
        }
        std::printf("  the window's longest event-loop pause in each run (ms):");
        for (const qint64 pause : pauses)
            std::printf(" %lld", static_cast<long long>(pause));
        std::printf("\n");
    }

    // Rates at the medians: a ratio of 1 is as fast as the baseline.
    const auto ratio = [&](int server, int baseline) {
        return rows[baseline].spread.median() / rows[server].spread.median();
    };
    const auto lfCost = [&](int lf, int crlf) { return rows[lf].spread.median() / rows[crlf].spread.median(); };

    double calls[2] = {std::nan(""), std::nan("")}, plainCalls = std::nan("");
    if (counts) {
        std::printf("System calls per connect-send-close cycle (the client sends a line, shuts its side, reads to\n"
                    "the server's close), all the server's threads, from two runs of 200 and 1200 cycles\n");
        const QString perf = found("perf");
        const QStringList watcherArgs = {program, QStringLiteral("--headless"), QStringLiteral("--port"),
                                         QStringLiteral("{port}"), QStringLiteral("--watch-data")};
        const QStringList jsonArgs = watcherArgs + QStringList{QStringLiteral("--format"), QStringLiteral("json")};
        const QStringList plainArgs = {g_self, QStringLiteral("--c-loop"), QStringLiteral("{port}")};
        if (strace.isEmpty()) {
            std::printf("  strace is not installed (make deps-bench): no figure\n");
        } else {
            QString detail;
            plainCalls = callsPerCycle(Counter::Strace, strace, plainArgs, dir.path(), &detail);
            std::printf("  strace -f -c, plain C accept-read-close loop %5.2f: %s\n", plainCalls, qPrintable(detail));
            calls[0] = callsPerCycle(Counter::Strace, strace, watcherArgs, dir.path(), &detail);
            std::printf("  strace -f -c, watcher --watch-data, text     %5.2f: %s\n", calls[0], qPrintable(detail));
            calls[1] = callsPerCycle(Counter::Strace, strace, jsonArgs, dir.path(), &detail);
            std::printf("  strace -f -c, watcher --watch-data, JSON     %5.2f: %s\n", calls[1], qPrintable(detail));
            // The live log is written by a thread of its own, a moment later:
            // shown, no goal.
            const double withLog = callsPerCycle(
                    Counter::Strace, strace,
                    watcherArgs + QStringList{QStringLiteral("--log"), dir.filePath(QStringLiteral("live.log"))},
                    dir.path(), &detail);
            std::printf("  strace -f -c, text and --log FILE (no goal)  %5.2f: %s\n", withLog, qPrintable(detail));
        }
        if (!perf.isEmpty()) {
            QString none;
            const double plain = callsPerCycle(Counter::Perf, perf, plainArgs, dir.path(), &none);
            const double textCalls = callsPerCycle(Counter::Perf, perf, watcherArgs, dir.path(), &none);
            const double jsonCalls = callsPerCycle(Counter::Perf, perf, jsonArgs, dir.path(), &none);
            if (std::isnan(plain))
                std::printf("  perf stat could not count (the kernel's tracepoints may be closed to this user)\n");
            else
                std::printf("  perf stat, the server at full speed: plain C loop %.2f, watcher text %.2f, JSON %.2f\n"
                            "  (no goal: a close that comes a moment after the data may cost a turn of its own)\n",
                            plain, textCalls, jsonCalls);
        }
    }

    const long capacityMiB = long(LogStore::DefaultCapacity >> 20);
    long peaks[3] = {-1, -1, -1};
    if (memory) {
        std::printf("Peak memory of a fresh window process after 1 GiB streamed (VmHWM; log capacity %ld MiB)\n",
                    capacityMiB);
        for (const Lines lines : {Lines::CrLf, Lines::Euro, Lines::Binary}) {
            QProcess child;
            child.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
            bool ok = false;
            const QList<QByteArray> out = runToEnd(child, g_self,
                                                   {QStringLiteral("--memory"), QLatin1String(linesName(lines))}, &ok)
                                                  .simplified()
                                                  .split(' ');
            const long peak = ok ? out.value(1).toLong() : -1;
            const int k = lines == Lines::Binary ? 2 : lines == Lines::Euro ? 1 : 0;
            peaks[k] = peak;
            static const char *const names[] = {"ASCII lines", "euro-sign lines", "binary data"};
            std::printf("  %s: log %s MiB of text and %s MiB of bytes beside it, peak %ld MiB\n", names[k],
                        out.value(0).constData(), out.value(2).constData(), peak);
        }
    }

    const double memoryGoal = double(capacityMiB + 48);
    std::printf("Goals (ratios of the median rates; LF/CR LF of the median times)\n");
    const double windowRatio = ratio(WinCrLf, Socat), textRatio = ratio(TextCrLf, Ncat),
                 jsonRatio = ratio(JsonCrLf, Ncat);
    if (streams) {
        verdict("window / socat", windowRatio, 2, Goal::AtLeast, 1.0);
        std::printf("  %-46s %8.2f   no goal\n", "the program's window off screen / socat", ratio(ProgramWin, Socat));
        verdict("headless text / ncat", textRatio, 2, Goal::AtLeast, 1.3);
        verdict("headless JSON / ncat", jsonRatio, 2, Goal::AtLeast, 0.8);
        verdict("window LF / CR LF", lfCost(WinLf, WinCrLf), 2, Goal::AtMost, 1.1);
        verdict("headless text LF / CR LF", lfCost(TextLf, TextCrLf), 2, Goal::AtMost, 1.1);
        verdict("headless JSON LF / CR LF", lfCost(JsonLf, JsonCrLf), 2, Goal::AtMost, 1.1);
        verdict("window's longest event-loop pause (ms)", double(longestPause), 0, Goal::AtMost, 16);
    }
    if (counts) {
        verdict(qPrintable(QStringLiteral("system calls per cycle, text (C loop %1)").arg(plainCalls, 0, 'f', 2)),
                calls[0], 2, Goal::AtMost, 6);
        verdict(qPrintable(QStringLiteral("system calls per cycle, JSON (C loop %1)").arg(plainCalls, 0, 'f', 2)),
                calls[1], 2, Goal::AtMost, 6);
    }
    if (memory) {
        verdict("peak memory after 1 GiB ASCII (MiB)", double(peaks[0]), 0, Goal::AtMost, memoryGoal);
        verdict("peak memory after 1 GiB euro signs (MiB)", double(peaks[1]), 0, Goal::AtMost, memoryGoal);
        verdict("peak memory after 1 GiB binary data (MiB)", double(peaks[2]), 0, Goal::AtMost, memoryGoal);
    }
    const char *which = streams && counts && memory ? "" : " of the parts run";
    if (g_notMet == 0)
        std::printf("every goal%s met\n", which);
    else
        std::printf("%d %s%s not met\n", g_notMet, g_notMet == 1 ? "goal" : "goals", which);
    return 0;
}
