// Every kind of byte at the speed of the wire, as a client sees it: a client
// of its own (a process with plain sockets, nothing of Qt in it) streams and
// times from its connect to the server's close of the connection. Three kinds
// of data, each through every server in each round, the rounds interleaved:
// ASCII (80-byte lines ending in CR LF), euro signs (26 of them and CR LF a
// line, three bytes of UTF-8 each) and random binary (1 MiB of shuffled byte
// values, most of it no UTF-8). The servers:
//  - a plain C read loop in a process of its own (accept, read 64 KiB at a
//    time into nothing, close): the limit of loopback on this machine;
//  - socat -u TCP-LISTEN:P,reuseaddr OPEN:/dev/null;
//  - the window with Watch Client Data on, in this process: the program's
//    own Module1 and Watch, with a desktop that answers its boxes itself. The
//    window's longest event-loop pause can only be seen from inside its event
//    loop, so it runs here; the client is still a process of its own;
//  - the same window with a live log file (what --log FILE starts);
//  - the console watcher (--headless --watch-data) with --format text and
//    with --format json, its standard output into /dev/null.
// Each run lasts over a second: the client sends whole 1 MiB blocks until it
// has sent at least the MiB asked for and a second has passed (shorter runs
// scatter too widely to compare). Rates are bytes over the client's time;
// each figure is the ratio of two medians measured in this run, named by what
// it is against ("binary: console text / socat" is the console watcher's
// text output against socat on the same binary data).
// Then: ASCII lines ending in LF alone against CR LF lines of the same
// length; the window filling its log's first 128 MiB against a later 128 MiB
// (fresh processes); the console watcher's system calls per
// connect-send-close cycle (strace -f -c, against a plain C
// accept-read-close loop; perf stat counts them again with the watcher at
// full speed); and the window's peak memory after 1 GiB of ASCII lines, of
// euro-sign lines and of binary data, each in a fresh process. Every goal is
// printed beside its figure, met or not.
// Needs socat, strace and perf (make deps-bench); run it with
// QT_QPA_PLATFORM=offscreen where there is no display.
// Usage: bench_wire [PATH-TO-vardelune] [rounds] [MiB] [parts] [seconds]
// (an empty PATH for the one built beside it). rounds: 5 unless told (at
// least 3); MiB: the least each run sends, 64 unless told; parts names what
// runs: s the streams, f the first fill, c the system calls, m the peak
// memory ("sfcm", all, unless told); seconds: the least each run sends for,
// 1 unless told. With the defaults it takes about two and a half minutes
// here, and the whole of make bench about four and a half: the streams are
// rounds x 22 runs of a little over `seconds` each (and a start of the
// server for most), so each round more costs about half a minute and each
// second more per run about 22 s a round; the other parts take about 40 s
// whatever is asked (the memory part streams 3 GiB). Fewer rounds or
// shorter runs make it quicker and noisier; make bench passes
// BENCH_WIRE_ARGS, e.g. make bench BENCH_WIRE_ARGS="'' 3".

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

// Streams whole blocks until it has sent at least `least` bytes and at least
// `leastSeconds` have passed since its connect, shuts its sending side and
// reads to the server's close; prints the seconds from the connect to that
// close and the bytes sent.
int runClient(int port, long long least, Lines lines, double leastSeconds)
{
    const std::string block = blockOf(lines);
    const auto start = Clock::now();
    const int s = connectLoopback(port);
    if (s < 0) {
        std::perror("bench client: connect");
        return 1;
    }
    long long sent = 0;
    while (sent < least || std::chrono::duration<double>(Clock::now() - start).count() < leastSeconds) {
        size_t off = 0;
        while (off < block.size()) {
            const ssize_t w = ::send(s, block.data() + off, block.size() - off, MSG_NOSIGNAL);
            if (w <= 0) {
                std::perror("bench client: send");
                return 1;
            }
            off += size_t(w);
        }
        sent += (long long)block.size();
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

// One client's run: the seconds from its connect to the server's close and
// the bytes it sent; NaN seconds when it failed.
struct Run
{
    double seconds = std::nan("");
    long long bytes = 0;
    double rate() const { return bytes / seconds; }
};

// One client's stream to `port`: at least `least` bytes, for at least
// `leastSeconds`. With `pauseMs`, the longest pause of this process's event
// loop while the client runs.
Run clientStream(int port, long long least, double leastSeconds, Lines lines, qint64 *pauseMs = nullptr)
{
    QProcess client;
    QEventLoop loop;
    QObject::connect(&client, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&client, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    client.start(g_self, {QStringLiteral("--client"), QString::number(port), QString::number(least),
                          QLatin1String(linesName(lines)), QString::number(leastSeconds)});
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
        return {};
    }
    if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        std::fprintf(stderr, "the client failed: %s\n", client.readAllStandardError().constData());
        return {};
    }
    const QList<QByteArray> out = client.readAllStandardOutput().simplified().split(' ');
    return {out.value(0).toDouble(), out.value(1).toLongLong()};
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

// The window, listening, with Watch Client Data on; with `liveLog`, writing
// its entries to that file too, as --log FILE has it do. It stands on the
// desktop installed when it is made.
struct Window : TestSupport::WatchWindow
{
    LogBox *log = Log;
    int port = 0;
    QString liveLog;

    explicit Window(const QString &liveLogPath = {}) : liveLog(liveLogPath)
    {
        port = freePort();
        listenOn(quint16(port));
        if (module.WatchState.Listening != TruthTrue)
            std::fprintf(stderr, "the window could not listen on %d\n", port);
        if (module.WatchState.ShowClientData != TruthTrue)
            action("mnuShowClient")->trigger();
        if (!liveLog.isEmpty())
            watch->setLogFile(liveLog);
        window->show();
        QCoreApplication::processEvents();
    }

    // The run as the client sees it; the longest pause of the window's event
    // loop meanwhile. The log is cleared after it, and the live log file
    // emptied (it is written at its end, so it goes on where it is).
    Run stream(long long least, double leastSeconds, Lines lines, qint64 *pauseMs)
    {
        const Run run = clientStream(port, least, leastSeconds, lines, pauseMs);
        // The close is logged before the window closes the connection; what
        // is left to show is shown before the next run.
        log->flushDisplay();
        QCoreApplication::processEvents();
        if (!log->store()->lastEntryUtf8().startsWith("Connection Closed At: "))
            std::fprintf(stderr, "the window's log does not end with the close\n");
        return run;
    }

    void clear()
    {
        log->clear();
        if (!liveLog.isEmpty())
            QFile::resize(liveLog, 0);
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
    InstalledBenchDesktop desktop;
    Window w;
    if (std::isnan(clientStream(w.port, 1LL << 30, 0, lines).seconds))
        return 1;
    w.log->flushDisplay();
    QCoreApplication::processEvents();
    std::printf("%lld %ld %lld\n", static_cast<long long>(w.log->size() >> 20), statusKiB("VmHWM:") / 1024,
                static_cast<long long>(w.log->store()->separateBytes() >> 20));
    return 0;
}

constexpr int LaterFills = 8;

// A fresh process: the window, one client after another, each sending
// 128 MiB of ASCII lines, the log never cleared: the first fills the log's
// empty memory, the later ones go into a full log. Before them a client
// sends one line, so that the window's first connection and first drawing
// are in neither. Prints the seconds per MiB of the first and of each later
// one.
int runFill()
{
    InstalledBenchDesktop desktop;
    Window w;
    QProcess hello;
    bool ok = false;
    runToEnd(hello, g_self, {QStringLiteral("--cycles"), QString::number(w.port), QStringLiteral("1")}, &ok);
    w.log->flushDisplay();
    QCoreApplication::processEvents();
    if (!ok)
        return 1;
    const long long bytes = LogStore::DefaultCapacity;
    for (int i = 0; i <= LaterFills; ++i) {
        const Run run = w.stream(bytes, 0, Lines::CrLf, nullptr);
        if (std::isnan(run.seconds))
            return 1;
        std::printf("%s%.9f", i ? " " : "", run.seconds / (double(run.bytes) / (1 << 20)));
    }
    std::printf("\n");
    return 0;
}

// A server started for one run, its output into /dev/null.
struct Server
{
    QString name;
    QString program;
    QStringList args;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // socat ends with the connection; the others are stopped.
    bool endsWithConnection = false;
    // How long it takes to settle after it listens: the window draws itself
    // and loads its fonts once it listens, which no client is meant to wait
    // for.
    int settleMs = 100;
};

Run serverStream(const Server &s, long long least, double leastSeconds, Lines lines)
{
    const int port = freePort();
    QProcess server;
    server.setProcessEnvironment(s.environment);
    server.setStandardOutputFile(QProcess::nullDevice());
    QStringList args = s.args;
    args.replaceInStrings(QStringLiteral("{port}"), QString::number(port));
    server.start(s.program, args);
    if (!server.waitForStarted() || !waitListening(port, &server)) {
        std::fprintf(stderr, "%s did not start: %s\n", qPrintable(s.name), server.readAllStandardError().constData());
        server.kill();
        server.waitForFinished();
        return {};
    }
    QThread::msleep(ulong(s.settleMs));
    const Run run = clientStream(port, least, leastSeconds, lines);
    if (!s.endsWithConnection)
        server.terminate();
    if (!server.waitForFinished(10000)) {
        server.kill();
        server.waitForFinished();
    }
    return run;
}

double medianOf(std::vector<double> v)
{
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The runs of one server on one kind of data.
struct Spread
{
    std::vector<Run> runs;
    void add(const Run &run)
    {
        if (!std::isnan(run.seconds) && run.seconds > 0)
            runs.push_back(run);
    }
    std::vector<double> rates() const
    {
        std::vector<double> v;
        for (const Run &run : runs)
            v.push_back(run.rate());
        return v;
    }
    // Bytes a second.
    double median() const { return medianOf(rates()); }
    double min() const
    {
        const std::vector<double> v = rates();
        return v.empty() ? std::nan("") : *std::min_element(v.begin(), v.end());
    }
    double max() const
    {
        const std::vector<double> v = rates();
        return v.empty() ? std::nan("") : *std::max_element(v.begin(), v.end());
    }
    double medianSeconds() const
    {
        std::vector<double> v;
        for (const Run &run : runs)
            v.push_back(run.seconds);
        return medianOf(v);
    }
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
    std::printf("  %-54s %8.*f   goal %-8s %s\n", what, decimals, value, goalText, met ? "met" : "NOT met");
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
    if (argc > 5 && std::strcmp(argv[1], "--client") == 0)
        return runClient(std::atoi(argv[2]), std::atoll(argv[3]), linesFrom(argv[4]), std::atof(argv[5]));
    if (argc > 3 && std::strcmp(argv[1], "--cycles") == 0)
        return runCycles(std::atoi(argv[2]), std::atoi(argv[3]));
    if (argc > 2 && std::strcmp(argv[1], "--c-loop") == 0)
        return runPlainLoop(std::atoi(argv[2]));
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    if (argc > 2 && std::strcmp(argv[1], "--memory") == 0)
        return runMemory(linesFrom(argv[2]));
    if (argc > 1 && std::strcmp(argv[1], "--fill") == 0)
        return runFill();

    const QString program = argc > 1 && argv[1][0] ? QString::fromLocal8Bit(argv[1])
                                                   : QStringLiteral(VARDELUNE_PROGRAM);
    const int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 5;
    const long long mib = argc > 3 ? std::max(1LL, std::atoll(argv[3])) : 64;
    const long long least = mib << 20;
    const QByteArray parts = argc > 4 ? QByteArray(argv[4]) : QByteArray("sfcm");
    const double leastSeconds = argc > 5 ? std::max(0.0, std::atof(argv[5])) : 1.0;
    const bool streams = parts.contains('s'), fill = parts.contains('f'), counts = parts.contains('c'),
               memory = parts.contains('m');
    QTemporaryDir dir;
    const QString socat = found("socat"), strace = found("strace");
    if (socat.isEmpty())
        std::printf("socat is not installed (make deps-bench): the figures against it are missing\n");

    // The program's window as it starts, off screen, with settings of its
    // own so that none of the person's are read.
    QProcessEnvironment offscreen = QProcessEnvironment::systemEnvironment();
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    offscreen.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    const Server cLoopServer{
            QStringLiteral("C read loop"), g_self, {QStringLiteral("--c-loop"), QStringLiteral("{port}")}};
    const Server socatServer{
            QStringLiteral("socat"),
            socat,
            {QStringLiteral("-u"), QStringLiteral("TCP-LISTEN:{port},reuseaddr"), QStringLiteral("OPEN:/dev/null")},
            QProcessEnvironment::systemEnvironment(),
            true};
    const Server programWindow{QStringLiteral("program's window"),
                               program,
                               {QStringLiteral("--port"), QStringLiteral("{port}"), QStringLiteral("--listen"),
                                QStringLiteral("--watch-data")},
                               offscreen,
                               false,
                               500};
    const Server text{QStringLiteral("console text"),
                      program,
                      {QStringLiteral("--headless"), QStringLiteral("--port"), QStringLiteral("{port}"),
                       QStringLiteral("--watch-data"), QStringLiteral("--format"), QStringLiteral("text")}};
    Server json = text;
    json.name = QStringLiteral("console JSON");
    json.args.last() = QStringLiteral("json");

    // The kinds of data, and the servers each of them streams through.
    enum Kind { Ascii, Euro, Binary, AsciiLf, KindCount };
    static const char *const kindNames[KindCount] = {"ASCII", "euro signs", "binary", "ASCII, LF"};
    static const char *const kindTitles[KindCount] = {
            "ASCII: 80-byte numbered lines ending in CR LF",
            "euro signs: 26 euro signs (three bytes of UTF-8 each) and CR LF a line",
            "binary: random bytes, most of them no UTF-8",
            "ASCII, LF: the same lines ending in LF alone (one dot more, as long)"};
    static const Lines kindLines[KindCount] = {Lines::CrLf, Lines::Euro, Lines::Binary, Lines::Lf};
    enum Where { CLoop, Socat, Win, WinLog, Text, Json, ProgramWin, WhereCount };
    static const char *const whereNames[WhereCount] = {
            "C read loop", "socat", "window", "window with --log", "console text", "console JSON", "program's window"};
    static const char *const whereTitles[WhereCount] = {"plain C read loop, into nothing",
                                                        "socat -u TCP-LISTEN OPEN:/dev/null",
                                                        "window, Watch Client Data on",
                                                        "window, Watch Client Data on, --log FILE",
                                                        "console watcher --format text > /dev/null",
                                                        "console watcher --format json > /dev/null",
                                                        "the program's window off screen (no goal)"};
    // What runs on what: every server on the three kinds; LF lines through
    // the program's three paths; the program's own window on ASCII.
    const auto runs = [&](int kind, int where) {
        if (where == Socat && socat.isEmpty())
            return false;
        if (kind == AsciiLf)
            return where == Win || where == Text || where == Json;
        if (where == ProgramWin)
            return kind == Ascii;
        return true;
    };
    Spread spread[KindCount][WhereCount];
    qint64 longestPause[KindCount] = {};
    std::vector<qint64> pauses[KindCount];
    std::unique_ptr<InstalledBenchDesktop> desktop;
    std::unique_ptr<Window> window, windowWithLog;
    if (streams) {
        desktop = std::make_unique<InstalledBenchDesktop>();
        window = std::make_unique<Window>();
        windowWithLog = std::make_unique<Window>(dir.filePath(QStringLiteral("window-live.log")));
        std::printf("Streams: a client process sends whole 1 MiB blocks for at least %.1f s and %lld MiB, shuts its\n"
                    "side and times from its connect to the server's close; %d rounds, each server on each kind of\n"
                    "data once a round, in turn (MB/s: min / median / max; the median run's seconds)\n",
                    leastSeconds, mib, rounds);
        for (int round = 0; round < rounds; ++round) {
            for (int kind = 0; kind < KindCount; ++kind) {
                for (int where = 0; where < WhereCount; ++where) {
                    if (!runs(kind, where))
                        continue;
                    const Lines lines = kindLines[kind];
                    Run run;
                    if (where == Win || where == WinLog) {
                        Window &w = where == Win ? *window : *windowWithLog;
                        qint64 pause = 0;
                        run = w.stream(least, leastSeconds, lines, &pause);
                        w.clear();
                        const int k = kind == AsciiLf ? Ascii : kind;
                        pauses[k].push_back(pause);
                        longestPause[k] = std::max(longestPause[k], pause);
                    } else {
                        const Server &server = where == CLoop   ? cLoopServer
                                               : where == Socat ? socatServer
                                               : where == Text  ? text
                                               : where == Json  ? json
                                                                : programWindow;
                        run = serverStream(server, least, leastSeconds, lines);
                    }
                    spread[kind][where].add(run);
                }
            }
        }
        for (int kind = 0; kind < KindCount; ++kind) {
            std::printf("  %s\n", kindTitles[kind]);
            for (int where = 0; where < WhereCount; ++where) {
                if (!runs(kind, where))
                    continue;
                const Spread &s = spread[kind][where];
                std::printf("    %-44s %6.0f / %6.0f / %6.0f MB/s  %5.2f s  runs:", whereTitles[where], s.min() / 1e6,
                            s.median() / 1e6, s.max() / 1e6, s.medianSeconds());
                for (const Run &run : s.runs)
                    std::printf(" %.0f", run.rate() / 1e6);
                std::printf("\n");
            }
        }
        std::printf("  the window's longest event-loop pause in each run, with and without --log (ms):\n");
        for (int kind : {Ascii, Euro, Binary}) {
            std::printf("    %-12s", kindNames[kind]);
            for (const qint64 pause : pauses[kind])
                std::printf(" %lld", static_cast<long long>(pause));
            std::printf("\n");
        }
    }

    // A ratio of the median rates: 1 is as fast as what it is against.
    const auto ratio = [&](int kind, int where, int against, int againstKind = -1) {
        return spread[kind][where].median() / spread[againstKind < 0 ? kind : againstKind][against].median();
    };
    const auto label = [&](int kind, int where, int against) {
        return QStringLiteral("%1: %2 / %3")
                .arg(QLatin1String(kindNames[kind]), QLatin1String(whereNames[where]),
                     QLatin1String(whereNames[against]))
                .toStdString();
    };
    if (streams) {
        std::printf("Ratios of the median rates on the same data (1: as fast as what it is against)\n");
        std::printf("    %-20s %9s %9s\n", "", "/ socat", "/ C loop");
        for (int kind : {Ascii, Euro, Binary}) {
            std::printf("  %s\n", kindNames[kind]);
            for (int where = Socat; where < WhereCount; ++where) {
                if (!runs(kind, where))
                    continue;
                std::printf("    %-20s %9.2f %9.2f\n", whereNames[where],
                            where == Socat ? 1.0 : ratio(kind, where, Socat), ratio(kind, where, CLoop));
            }
        }
    }

    // The first fill: fresh processes, each its first 128 MiB and then
    // later ones into the full log.
    std::vector<double> firstFills, laterFills;
    if (fill) {
        constexpr int Processes = 5;
        std::printf("The window's log filling its first %lld MiB against a later %lld MiB: a fresh window process\n"
                    "each time, one line first, then a client of as much ASCII as the log holds, then %d more into\n"
                    "the full log (time per MiB as the client sees it)\n",
                    static_cast<long long>(LogStore::DefaultCapacity >> 20),
                    static_cast<long long>(LogStore::DefaultCapacity >> 20), LaterFills);
        for (int i = 0; i < Processes; ++i) {
            QProcess child;
            bool ok = false;
            const QList<QByteArray> out =
                    runToEnd(child, g_self, {QStringLiteral("--fill")}, &ok).simplified().split(' ');
            if (!ok || out.size() < 2)
                continue;
            std::vector<double> later;
            for (qsizetype j = 1; j < out.size(); ++j)
                later.push_back(out[j].toDouble());
            firstFills.push_back(out[0].toDouble());
            laterFills.push_back(medianOf(later));
            std::printf("  process %d: first %.2f ms/MiB, later (median of %d) %.2f ms/MiB\n", i + 1,
                        firstFills.back() * 1e3, int(later.size()), laterFills.back() * 1e3);
        }
    }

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
            std::printf("  strace -f -c, plain C accept-read-close loop          %5.2f: %s\n", plainCalls,
                        qPrintable(detail));
            calls[0] = callsPerCycle(Counter::Strace, strace, watcherArgs, dir.path(), &detail);
            std::printf("  strace -f -c, console watcher --watch-data, text     %5.2f: %s\n", calls[0],
                        qPrintable(detail));
            calls[1] = callsPerCycle(Counter::Strace, strace, jsonArgs, dir.path(), &detail);
            std::printf("  strace -f -c, console watcher --watch-data, JSON     %5.2f: %s\n", calls[1],
                        qPrintable(detail));
            // The live log is written by a thread of its own, a moment later:
            // shown, no goal.
            const double withLog = callsPerCycle(
                    Counter::Strace, strace,
                    watcherArgs + QStringList{QStringLiteral("--log"), dir.filePath(QStringLiteral("live.log"))},
                    dir.path(), &detail);
            std::printf("  strace -f -c, console text and --log FILE (no goal)  %5.2f: %s\n", withLog,
                        qPrintable(detail));
        }
        if (!perf.isEmpty()) {
            QString none;
            const double plain = callsPerCycle(Counter::Perf, perf, plainArgs, dir.path(), &none);
            const double textCalls = callsPerCycle(Counter::Perf, perf, watcherArgs, dir.path(), &none);
            const double jsonCalls = callsPerCycle(Counter::Perf, perf, jsonArgs, dir.path(), &none);
            if (std::isnan(plain))
                std::printf("  perf stat could not count (the kernel's tracepoints may be closed to this user)\n");
            else
                std::printf("  perf stat, the server at full speed: plain C loop %.2f, console text %.2f, JSON %.2f\n"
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
    std::printf("Goals (ratios of the median rates measured in this run)\n");
    if (streams) {
        verdict(label(Binary, Win, Socat).c_str(), ratio(Binary, Win, Socat), 2, Goal::AtLeast, 0.5);
        verdict(label(Binary, Text, Socat).c_str(), ratio(Binary, Text, Socat), 2, Goal::AtLeast, 0.8);
        verdict(label(Binary, Json, Socat).c_str(), ratio(Binary, Json, Socat), 2, Goal::AtLeast, 0.3);
        verdict(label(Euro, Win, Socat).c_str(), ratio(Euro, Win, Socat), 2, Goal::AtLeast, 0.8);
        verdict(label(Euro, Text, Socat).c_str(), ratio(Euro, Text, Socat), 2, Goal::AtLeast, 1.5);
        verdict(label(Euro, Json, Socat).c_str(), ratio(Euro, Json, Socat), 2, Goal::AtLeast, 0.8);
        verdict(label(Ascii, Text, CLoop).c_str(), ratio(Ascii, Text, CLoop), 2, Goal::AtLeast, 0.8);
        verdict(label(Ascii, Json, CLoop).c_str(), ratio(Ascii, Json, CLoop), 2, Goal::AtLeast, 0.6);
        verdict(label(Ascii, WinLog, Win).c_str(), ratio(Ascii, WinLog, Win), 2, Goal::AtLeast, 0.8);
    }
    if (fill)
        verdict("first 128 MiB / later 128 MiB, window, time per MiB", medianOf(firstFills) / medianOf(laterFills), 2,
                Goal::AtMost, 1.3);
    if (streams) {
        verdict(label(Ascii, Win, Socat).c_str(), ratio(Ascii, Win, Socat), 2, Goal::AtLeast, 1.0);
        // Time per byte: the CR LF lines' rate over the LF lines'.
        verdict("ASCII: window, LF / CR LF, time per byte", ratio(Ascii, Win, Win, AsciiLf), 2, Goal::AtMost, 1.1);
        verdict("ASCII: console text, LF / CR LF, time per byte", ratio(Ascii, Text, Text, AsciiLf), 2, Goal::AtMost,
                1.1);
        verdict("ASCII: console JSON, LF / CR LF, time per byte", ratio(Ascii, Json, Json, AsciiLf), 2, Goal::AtMost,
                1.1);
        for (int kind : {Ascii, Euro, Binary})
            verdict(QStringLiteral("%1: window's longest event-loop pause (ms)")
                            .arg(QLatin1String(kindNames[kind]))
                            .toLocal8Bit()
                            .constData(),
                    double(longestPause[kind]), 0, Goal::AtMost, 16);
    }
    if (counts) {
        verdict(qPrintable(
                        QStringLiteral("system calls per cycle, console text (C loop %1)").arg(plainCalls, 0, 'f', 2)),
                calls[0], 2, Goal::AtMost, 6);
        verdict(qPrintable(
                        QStringLiteral("system calls per cycle, console JSON (C loop %1)").arg(plainCalls, 0, 'f', 2)),
                calls[1], 2, Goal::AtMost, 6);
    }
    if (memory) {
        verdict("ASCII: window's peak memory after 1 GiB (MiB)", double(peaks[0]), 0, Goal::AtMost, memoryGoal);
        verdict("euro signs: window's peak memory after 1 GiB (MiB)", double(peaks[1]), 0, Goal::AtMost, memoryGoal);
        verdict("binary: window's peak memory after 1 GiB (MiB)", double(peaks[2]), 0, Goal::AtMost, memoryGoal);
    }
    if (streams) {
        std::printf("Beside them, no goal\n");
        std::printf("  %-54s %8.2f\n", "ASCII: socat / C read loop", ratio(Ascii, Socat, CLoop));
        std::printf("  %-54s %8.2f\n", label(Ascii, ProgramWin, Socat).c_str(), ratio(Ascii, ProgramWin, Socat));
        std::printf("  %-54s %8.2f\n", label(Ascii, ProgramWin, Win).c_str(), ratio(Ascii, ProgramWin, Win));
        std::printf("  %-54s %8.2f\n", label(Euro, WinLog, Win).c_str(), ratio(Euro, WinLog, Win));
        std::printf("  %-54s %8.2f\n", label(Binary, WinLog, Win).c_str(), ratio(Binary, WinLog, Win));
    }
    const char *which = streams && fill && counts && memory ? "" : " of the parts run";
    if (g_notMet == 0)
        std::printf("every goal%s met\n", which);
    else
        std::printf("%d %s%s NOT met\n", g_notMet, g_notMet == 1 ? "goal" : "goals", which);
    return 0;
}
