// The log and the listener at the speed of the network: seven figures, each
// printed beside its goal and, where it is a rate, as a ratio against a
// baseline measured in the same run on the same machine:
//  1. one client thread of this benchmark streaming 500 MB of 80-character
//     lines through the real window with Watch Client Data on, timed from
//     its start until the window's log has the close entry, against socat
//     writing the same stream to a file, timed until socat has ended (the
//     best of two runs each; bench_wire has the figure as a client of its
//     own sees it, against socat into /dev/null and a plain C read loop);
//  2. the longest pause of the window's event loop during that stream;
//  3. peak memory after 1 GiB streamed, ASCII and non-Latin-1 text, and
//     binary data (every byte value, most of them not UTF-8), whose exact
//     bytes the log keeps beside their text;
//  4. Save Log To File of a full log: its extra peak memory, and its time
//     against cp of a file of the same size;
//  5. one log append at 100 MB of log against one at an empty log;
//  6. a flood of requests on a locked port (16 client threads): blocking
//     entries per second against a plain C accept-and-close loop, the longest
//     pause of the event loop, peak memory after 2.5 s and 10 s;
//  7. connect-and-close cycles through the watch against a plain C
//     accept-and-close loop, with Notify on Connect off and on (its
//     notices cost something only where a notification service runs on the
//     session bus, or a tray shows them);
//  8. figures 1 to 3 again with the log showing its data as hex;
//  9. the log's find bar through a full log, for a word it does not hold,
//     against grep -F -c over the same text saved to a file, and the
//     longest pause of the event loop meanwhile.
// Needs socat, cp and grep; run it with QT_QPA_PLATFORM=offscreen where there is no
// display. An argument names the figures to run ("1", "36", ...).

#include "pausemeter.h"

#include "app/module1.h"
#include "desktop/logbox.h"
#include "engine/text/logstore.h"
#include "desktop/qtdesktop.h"
#include "engine/system/runtime.h"
#include "engine/socket/winsock.h"
#include "watch/watch.h"
#include "watch/watchtray.h"
#include "watchwindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool g_unbuffered = (std::setvbuf(stdout, nullptr, _IONBF, 0), true);

// The desktop of a person who answers every box with its default and saves
// where the benchmark says.
class BenchDesktop : public QtDesktop
{
public:
    QString savePath;
    MessageAnswer showMessage(QWidget *, const QString &, MessageButtons buttons, MessageIcon, const QString &,
                              MessageAnswer) override
    {
        return buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
    }
    QString saveFileName(QWidget *, const SaveAsRequest &) override { return savePath; }
    void beep() override {}
    void setClipboardText(const QString &) override {}
    QString readSetting(const QString &, const QString &, const QString &, const QString &d) override { return d; }
    bool writeSetting(const QString &, const QString &, const QString &, const QString &, QString *) override
    {
        return true;
    }
    void endProgram() override {}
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
long residentMiB()
{
    return statusKiB("VmRSS:") / 1024;
}
long peakMiB()
{
    return statusKiB("VmHWM:") / 1024;
}
// The peak starts again from what is resident now.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// How often the system has dropped a request because a listen queue was full.
qint64 listenOverflows()
{
    QFile netstat(QStringLiteral("/proc/net/netstat"));
    if (!netstat.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = netstat.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        const qsizetype at = names.indexOf("ListenOverflows");
        if (names.value(0) == "TcpExt:" && at > 0)
            return values.value(at).toLongLong();
    }
    return -1;
}

int connectTo(quint16 port, bool reset)
{
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (reset) {
            // Closed with a reset: no TIME_WAIT, so a flood never runs out
            // of ports.
            const linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            // A request the system dropped because the listen queue was
            // full is asked again at once, not after the second the system
            // waits to send it again: otherwise the flood's rate is set by
            // that timer (all clients asleep at once, the server idle)
            // rather than by the server. A handshake on loopback takes
            // microseconds, so nothing answered is given up.
            const timeval patience{0, 10000};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
            return fd;
        const int error = errno;
        ::close(fd);
        // Between a close and listening again the port is shut for a moment;
        // a connect given up on (EINPROGRESS) is tried again.
        if (error != ECONNREFUSED && error != EAGAIN && error != EINTR && error != EINPROGRESS)
            return -1;
    }
    return -1;
}

int plainListener(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
    ::listen(fd, SOMAXCONN);
    socklen_t length = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &length);
    *port = ntohs(at.sin_port);
    return fd;
}

QByteArray linesOf(const QByteArray &line, qsizetype size)
{
    QByteArray block;
    block.reserve(size);
    while (block.size() + line.size() <= size)
        block += line;
    return block;
}

// Sends `total` bytes of `block` over and over, then closes.
void stream(quint16 port, const QByteArray &block, qint64 total)
{
    const int fd = connectTo(port, false);
    if (fd < 0)
        return;
    qint64 sent = 0;
    while (sent < total) {
        const qsizetype n = qsizetype(qMin<qint64>(block.size(), total - sent));
        const ssize_t w = ::send(fd, block.constData(), size_t(n), MSG_NOSIGNAL);
        if (w <= 0)
            break;
        sent += w;
        if (w < n) {
            // Short write: send the rest of this block before the next one.
            qsizetype off = qsizetype(w);
            while (off < n) {
                const ssize_t more = ::send(fd, block.constData() + off, size_t(n - off), MSG_NOSIGNAL);
                if (more <= 0)
                    break;
                off += more;
                sent += more;
            }
        }
    }
    ::close(fd);
}

// The benchmarks' desktop, installed while it lives, before the window is
// made.
struct InstalledBenchDesktop
{
    InstalledBenchDesktop() { Desktop::install(&desktop); }
    ~InstalledBenchDesktop() { Desktop::install(nullptr); }
    BenchDesktop desktop;
};

struct Program : InstalledBenchDesktop, TestSupport::WatchWindow
{
    LogBox *log = Log;
    quint16 port = 0;

    Program()
    {
        for (quint16 candidate = 9000; candidate < 9999 && !port; ++candidate) {
            quint16 bound = 0;
            const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
            sockaddr_in6 at{};
            at.sin6_family = AF_INET6;
            at.sin6_port = htons(candidate);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0)
                bound = candidate;
            ::close(fd);
            port = bound;
        }
        listenOn(port);
        if (module.WatchState.Listening != TruthTrue)
            std::fprintf(stderr, "the watch could not listen on %u\n", port);
    }
    void showClientData(bool on)
    {
        if ((module.WatchState.ShowClientData == TruthTrue) != on)
            action("mnuShowClient")->trigger();
    }
};

// Seconds from the client's start until the watch has logged its close.
double streamThroughWatch(Program &p, const QByteArray &block, qint64 total, qint64 *pause)
{
    QEventLoop loop;
    const auto closed = QObject::connect(p.log->store(), &LogStore::grown, &loop, [&] {
        if (p.log->store()->lastEntryUtf8().startsWith("Connection Closed At: "))
            loop.quit();
    });
    PauseMeter meter;
    QElapsedTimer clock;
    clock.start();
    std::thread client(stream, p.port, block, total);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    client.join();
    QObject::disconnect(closed);
    if (pause)
        *pause = meter.pauseMs();
    return seconds;
}

double streamThroughSocat(const QByteArray &block, qint64 total, const QString &file)
{
    quint16 port = 0;
    ::close(plainListener(&port)); // a port free a moment ago
    QProcess socat;
    socat.start(QStringLiteral("socat"),
                {QStringLiteral("-u"), QStringLiteral("TCP-LISTEN:%1,reuseaddr,bind=127.0.0.1").arg(port),
                 QStringLiteral("OPEN:%1,creat,trunc").arg(file)});
    if (!socat.waitForStarted()) {
        // Otherwise all that shows is a negative baseline.
        std::fprintf(stderr, "socat did not start (%s): figure 1 has no baseline\n", qPrintable(socat.errorString()));
        return -1;
    }
    QThread::msleep(300); // until it listens
    QElapsedTimer clock;
    clock.start();
    std::thread client(stream, port, block, total);
    client.join();
    socat.waitForFinished(600000);
    return clock.nsecsElapsed() / 1e9;
}

// Clients connecting and closing as fast as they can, `threads` at a time.
struct Flood
{
    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    std::vector<std::thread> clients;
    Flood(quint16 port, int threads)
    {
        running = threads;
        for (int i = 0; i < threads; ++i)
            clients.emplace_back([this, port] {
                while (!stop.load(std::memory_order_relaxed)) {
                    const int fd = connectTo(port, true);
                    if (fd >= 0)
                        ::close(fd);
                }
                --running;
            });
    }
    // A client may wait in connect until the server takes it: the server's
    // event loop runs until every client is done.
    ~Flood()
    {
        stop = true;
        while (running > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (std::thread &t : clients)
            t.join();
    }
};

struct FloodResult
{
    double perSecond = 0;
    qint64 pauseMs = 0;
    long peakMiB = 0;
    long logMiB = 0;
    qint64 overflows = 0;
};

FloodResult lockedFlood(Program &p, int threads, int ms)
{
    p.log->clear();
    resetPeak();
    qint64 blocked = 0;
    const auto counting = QObject::connect(p.log->store(), &LogStore::grown, p.log, [&] { ++blocked; });
    FloodResult r;
    const qint64 overflowsBefore = listenOverflows();
    PauseMeter meter;
    QElapsedTimer clock;
    double seconds = 0;
    qint64 during = 0;
    {
        clock.start();
        Flood flood(p.port, threads);
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        // Counted and timed at the same moment, before the clients wind
        // down, as the plain loop is.
        seconds = clock.nsecsElapsed() / 1e9;
        during = blocked;
    }
    r.overflows = listenOverflows() - overflowsBefore;
    // What waits in the system's queue after the flood is logged too; the
    // window must stay as responsive while it is.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    QObject::disconnect(counting);
    r.perSecond = during / seconds;
    r.pauseMs = meter.pauseMs();
    r.peakMiB = peakMiB();
    r.logMiB = long(p.log->store()->memoryUsed() >> 20);
    return r;
}

double plainFlood(int threads, int ms, qint64 *overflows)
{
    const qint64 overflowsBefore = listenOverflows();
    quint16 port = 0;
    const int listener = plainListener(&port);
    std::atomic<qint64> accepted{0};
    std::atomic<bool> stop{false};
    std::thread server([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd >= 0) {
                ::close(fd);
                accepted.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    QElapsedTimer clock;
    qint64 count = 0;
    double seconds = 0;
    {
        clock.start();
        Flood flood(port, threads);
        QThread::msleep(ulong(ms));
        // The count and the time it took, read together: the clients'
        // winding down (one may wait out a retransmission) is in neither.
        count = accepted.load();
        seconds = clock.nsecsElapsed() / 1e9;
    }
    *overflows = listenOverflows() - overflowsBefore;
    stop = true;
    // Wakes the server from accept.
    ::shutdown(listener, SHUT_RDWR);
    server.join();
    ::close(listener);
    return count / seconds;
}

constexpr int Cycles = 3000;

// One client connects and closes, and waits until the server has seen the
// close before the next cycle.
double clientCycles(quint16 port, QSemaphore &seen, const std::function<void()> &wait)
{
    QElapsedTimer clock;
    clock.start();
    std::thread client([&] {
        for (int i = 0; i < Cycles; ++i) {
            const int fd = connectTo(port, false);
            ::close(fd);
            seen.acquire();
        }
    });
    wait();
    client.join();
    return Cycles / (clock.nsecsElapsed() / 1e9);
}

double plainCycles()
{
    quint16 port = 0;
    const int listener = plainListener(&port);
    QSemaphore seen;
    std::thread server([&] {
        for (int i = 0; i < Cycles; ++i) {
            const int fd = ::accept(listener, nullptr, nullptr);
            char byte;
            while (::read(fd, &byte, 1) > 0) {
            }
            ::close(fd);
            seen.release();
        }
    });
    const double rate = clientCycles(port, seen, [] {});
    server.join();
    ::close(listener);
    return rate;
}

double watchCycles(Program &p)
{
    QSemaphore seen;
    int done = 0;
    QEventLoop loop;
    const auto counting = QObject::connect(p.log->store(), &LogStore::grown, &loop, [&] {
        if (p.log->store()->lastEntryUtf8().startsWith("Connection Closed At: ")) {
            seen.release();
            if (++done == Cycles)
                loop.quit();
        }
    });
    const double rate = clientCycles(p.port, seen, [&] {
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
    });
    QObject::disconnect(counting);
    p.log->clear();
    return rate;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double appendNanoseconds(LogBox &log, int count)
{
    const QString entry = QStringLiteral("Connection Request On Port:  8080 From: 127.0.0.1 At: 10:00:00\r\n");
    QElapsedTimer clock;
    clock.start();
    // Events run after each append, as in the program, so that showing the
    // entries is part of the cost.
    for (int i = 0; i < count; ++i) {
        log.appendEntry(entry);
        QCoreApplication::processEvents();
    }
    log.flushDisplay();
    QCoreApplication::processEvents();
    return double(clock.nsecsElapsed()) / count;
}

void verdict(const char *what, double value, const char *goal, bool met)
{
    std::printf("  %-58s %10.2f   goal %s: %s\n", what, value, goal, met ? "met" : "NOT met");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("123456789");
    const auto wanted = [&](char figure) { return only.contains(QLatin1Char(figure)); };
    QTemporaryDir dir;
    const qint64 capacityMiB = LogStore::DefaultCapacity >> 20;
    std::printf("log capacity %lld MiB; resident at start %ld MiB\n", static_cast<long long>(capacityMiB),
                residentMiB());

    Program p;
    if (!qEnvironmentVariableIsSet("BENCH_HIDDEN"))
        p.window->show();
    QCoreApplication::processEvents();

    const QByteArray ascii = linesOf(QByteArray(78, 'x') + "\r\n", 1 << 20);
    // 26 euro signs and CR LF: 80 bytes, none of them Latin-1.
    QByteArray euroLine;
    for (int i = 0; i < 26; ++i)
        euroLine += "\xe2\x82\xac";
    const QByteArray euro = linesOf(euroLine + "\r\n", 1 << 20);
    // 1 MiB of binary: every byte value, shuffled, so that most of it is no
    // UTF-8 and the log keeps its bytes beside a text twice as long.
    QByteArray binary(1 << 20, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char &c : binary) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }

    if (wanted('1') || wanted('2')) {
        const qint64 total = 500LL * 1000 * 1000;
        std::vector<double> socatRates, watchRates;
        qint64 longest = 0;
        p.showClientData(true);
        for (int round = 0; round < 2; ++round) {
            const double s = streamThroughSocat(ascii, total, dir.filePath(QStringLiteral("socat.out")));
            QFile::remove(dir.filePath(QStringLiteral("socat.out")));
            qint64 pause = 0;
            const double w = streamThroughWatch(p, ascii, total, &pause);
            p.log->clear();
            socatRates.push_back(total / 1e6 / s);
            watchRates.push_back(total / 1e6 / w);
            longest = qMax(longest, pause);
        }
        const double socatRate = *std::max_element(socatRates.begin(), socatRates.end());
        const double watchRate = *std::max_element(watchRates.begin(), watchRates.end());
        std::printf("1. 500 MB of 80-character lines from a client thread of this benchmark, until the log has the\n"
                    "   close (best of 2): socat to a file %.0f MB/s, through the window %.0f MB/s\n",
                    socatRate, watchRate);
        verdict("in-process client through the window / socat to a file", watchRate / socatRate, "at least 0.5",
                watchRate / socatRate >= 0.5);
        std::printf("2. the window's event loop during that stream\n");
        verdict("longest pause (ms)", double(longest), "at most 16", longest <= 16);
    }

    if (wanted('3')) {
        const qint64 total = qint64(1) << 30;
        p.showClientData(true);
        std::printf("3. peak memory after 1 GiB streamed (the whole program)\n");
        for (const auto &[name, block] :
             {std::pair{"ASCII lines", ascii}, std::pair{"euro-sign lines", euro}, std::pair{"binary data", binary}}) {
            p.log->clear();
            resetPeak();
            streamThroughWatch(p, block, total, nullptr);
            p.log->flushDisplay();
            QCoreApplication::processEvents();
            const long peak = peakMiB();
            std::printf("   %s: log %lld MiB of text and %lld MiB of bytes beside it, peak %ld MiB\n", name,
                        static_cast<long long>(p.log->size() >> 20),
                        static_cast<long long>(p.log->store()->separateBytes() >> 20), peak);
            verdict("peak memory (MiB)", double(peak), qPrintable(QStringLiteral("at most %1").arg(capacityMiB + 48)),
                    peak <= capacityMiB + 48);
        }
    }

    if (wanted('4')) {
        // A full log (from figure 3 or filled here).
        p.showClientData(true);
        if (p.log->size() < LogStore::DefaultCapacity * 9 / 10)
            streamThroughWatch(p, ascii, LogStore::DefaultCapacity + (16 << 20), nullptr);
        p.log->flushDisplay();
        QCoreApplication::processEvents();
        const QString saved = dir.filePath(QStringLiteral("saved.log"));
        p.desktop.savePath = saved;
        const long before = residentMiB();
        resetPeak();
        QElapsedTimer clock;
        clock.start();
        p.action("mnuSaveLog")->trigger();
        const double saveSeconds = clock.nsecsElapsed() / 1e9;
        const long extra = peakMiB() - before;
        const qint64 bytes = QFileInfo(saved).size();
        clock.restart();
        QProcess::execute(QStringLiteral("cp"), {saved, dir.filePath(QStringLiteral("copy.log"))});
        const double cpSeconds = clock.nsecsElapsed() / 1e9;
        // The save makes its file durable (QSaveFile syncs its data before
        // it takes the name); cp does not. Both baselines are printed.
        clock.restart();
        QProcess::execute(QStringLiteral("cp"), {saved, dir.filePath(QStringLiteral("synced.log"))});
        QProcess::execute(QStringLiteral("sync"),
                          {QStringLiteral("--data"), dir.filePath(QStringLiteral("synced.log"))});
        const double cpSyncSeconds = clock.nsecsElapsed() / 1e9;
        std::printf("4. Save Log To File of a full log (%lld MiB): %.3f s; cp of the file %.3f s, "
                    "cp and sync --data %.3f s\n",
                    static_cast<long long>(bytes >> 20), saveSeconds, cpSeconds, cpSyncSeconds);
        verdict("extra peak memory (MiB)", double(extra), "at most 16", extra <= 16);
        verdict("time of the save / cp", saveSeconds / cpSeconds, "at most 2", saveSeconds / cpSeconds <= 2);
        verdict("time of the save / cp and sync --data", saveSeconds / cpSyncSeconds, "at most 2",
                saveSeconds / cpSyncSeconds <= 2);
        QFile::remove(dir.filePath(QStringLiteral("synced.log")));
        QFile::remove(saved);
        QFile::remove(dir.filePath(QStringLiteral("copy.log")));
        p.log->clear();
    }

    if (wanted('5')) {
        LogBox box;
        box.resize(600, 400);
        box.show();
        QCoreApplication::processEvents();
        std::vector<double> empty, full;
        for (int round = 0; round < 5; ++round) {
            box.clear();
            empty.push_back(appendNanoseconds(box, 3000));
        }
        box.clear();
        const QString chunk = QStringLiteral("Data From Client: ") + QString(65000, QLatin1Char('x')) + CrLf;
        for (int i = 0; box.size() < 100 * 1000 * 1000; ++i) {
            QString entry = chunk;
            entry[20] = QLatin1Char('a' + i % 26);
            box.appendEntry(entry);
        }
        QCoreApplication::processEvents();
        for (int round = 0; round < 5; ++round)
            full.push_back(appendNanoseconds(box, 3000));
        const double emptyNs = median(empty), fullNs = median(full);
        std::printf("5. one log append: empty log %.0f ns, %lld MB in the log %.0f ns\n", emptyNs,
                    static_cast<long long>(box.size() / 1000000), fullNs);
        verdict("append at 100 MB / at an empty log", fullNs / emptyNs, "at most 1.5", fullNs / emptyNs <= 1.5);
    }

    if (wanted('6')) {
        p.showClientData(false);
        p.action("mnuLockPort")->trigger();
        const FloodResult shortFlood = lockedFlood(p, 16, 2500);
        const FloodResult longFlood = lockedFlood(p, 16, 10000);
        p.action("mnuLockPort")->trigger();
        p.log->clear();
        qint64 plainOverflows = 0;
        const double plain = plainFlood(16, 10000, &plainOverflows);
        std::printf("6. Lock Port flood, 16 client threads: plain C accept-and-close loop %.0f/s, "
                    "blocking entries %.0f/s (10 s), %.0f/s (2.5 s)\n",
                    plain, longFlood.perSecond, shortFlood.perSecond);
        // A full listen queue makes the system drop requests, and their
        // clients wait a second before they try again: these say how often.
        std::printf("   listen queue overflows: plain loop %lld, watch %lld (10 s), %lld (2.5 s)\n",
                    static_cast<long long>(plainOverflows), static_cast<long long>(longFlood.overflows),
                    static_cast<long long>(shortFlood.overflows));
        verdict("blocking entries / plain loop", longFlood.perSecond / plain, "at least 0.5",
                longFlood.perSecond / plain >= 0.5);
        const qint64 pause = qMax(shortFlood.pauseMs, longFlood.pauseMs);
        verdict("longest pause during and after the flood (ms)", double(pause), "at most 16", pause <= 16);
        // The log itself (its text and index) grows with the entries, up to
        // its capacity; what must stay flat is everything else.
        std::printf("   peak memory: 2.5 s flood %ld MiB (the log %ld MiB), 10 s flood %ld MiB (the log %ld MiB)\n",
                    shortFlood.peakMiB, shortFlood.logMiB, longFlood.peakMiB, longFlood.logMiB);
        const double growth = double(longFlood.peakMiB - longFlood.logMiB)
                              / double(qMax(1L, shortFlood.peakMiB - shortFlood.logMiB));
        verdict("peak memory besides the log, 10 s / 2.5 s", growth, "at most 1.10", growth <= 1.10);
    }

    if (wanted('7')) {
        std::vector<double> plain, through;
        for (int round = 0; round < 3; ++round) {
            plain.push_back(plainCycles());
            through.push_back(watchCycles(p));
        }
        const double plainRate = median(plain), watchRate = median(through);
        std::printf("7. connect-and-close cycles: plain C loop %.0f/s, through the watch %.0f/s\n", plainRate,
                    watchRate);
        verdict("through the watch / plain loop", watchRate / plainRate, "at least 0.5", watchRate / plainRate >= 0.5);
        // Each client a notice for the desktop, gathered into one a second.
        WatchTray *tray = static_cast<Watch *>(p.window.get())->tray();
        tray->setNotifyOnConnect(true);
        std::vector<double> notified;
        for (int round = 0; round < 3; ++round)
            notified.push_back(watchCycles(p));
        tray->setNotifyOnConnect(false);
        const double notifiedRate = median(notified);
        std::printf("   with Notify on Connect %.0f/s: %.2f of the plain loop, %.2f of the watch without it\n",
                    notifiedRate, notifiedRate / plainRate, notifiedRate / watchRate);
    }

    if (wanted('8')) {
        p.showClientData(true);
        p.log->clear();
        p.log->setHexView(true);
        const qint64 total = 500LL * 1000 * 1000;
        std::vector<double> socatRates, watchRates;
        qint64 longest = 0;
        for (int round = 0; round < 2; ++round) {
            const double s = streamThroughSocat(ascii, total, dir.filePath(QStringLiteral("socat.out")));
            QFile::remove(dir.filePath(QStringLiteral("socat.out")));
            qint64 pause = 0;
            const double w = streamThroughWatch(p, ascii, total, &pause);
            p.log->clear();
            socatRates.push_back(total / 1e6 / s);
            watchRates.push_back(total / 1e6 / w);
            longest = qMax(longest, pause);
        }
        const double socatRate = *std::max_element(socatRates.begin(), socatRates.end());
        const double watchRate = *std::max_element(watchRates.begin(), watchRates.end());
        std::printf("8. the same with the data shown as hex: 500 MB (best of 2): socat to a file %.0f MB/s, "
                    "through the window %.0f MB/s\n",
                    socatRate, watchRate);
        verdict("hex view: through the window / socat to a file", watchRate / socatRate, "at least 0.5",
                watchRate / socatRate >= 0.5);
        verdict("hex view: longest pause (ms)", double(longest), "at most 16", longest <= 16);
        resetPeak();
        streamThroughWatch(p, ascii, qint64(1) << 30, nullptr);
        p.log->flushDisplay();
        QCoreApplication::processEvents();
        const long peak = peakMiB();
        std::printf("   hex view after 1 GiB: log %lld MiB, peak %ld MiB\n",
                    static_cast<long long>(p.log->size() >> 20), peak);
        verdict("hex view: peak memory (MiB)", double(peak),
                qPrintable(QStringLiteral("at most %1").arg(capacityMiB + 48)), peak <= capacityMiB + 48);
        p.log->setHexView(false);
        p.log->clear();
    }

    if (wanted('9')) {
        // A full log of lines of words, the word sought in none of them.
        p.showClientData(true);
        p.log->clear();
        const QByteArray words = linesOf(
                QByteArray("GET /index.html HTTP/1.1 Host: example Accept: text/html, more words here\r\n"), 1 << 20);
        streamThroughWatch(p, words, LogStore::DefaultCapacity + (16 << 20), nullptr);
        p.log->flushDisplay();
        QCoreApplication::processEvents();
        const QString saved = dir.filePath(QStringLiteral("find.log"));
        {
            QFile f(saved);
            if (!f.open(QIODevice::WriteOnly) || !p.log->store()->writeTo([&](QByteArrayView piece) {
                    return f.write(piece.data(), piece.size()) == piece.size();
                }))
                std::fprintf(stderr, "the log could not be written for grep\n");
        }
        const QString word = QStringLiteral("Connection Lost Forever");
        for (const bool matchCase : {true, false}) {
            std::vector<double> greps, finds;
            qint64 longest = 0;
            for (int round = 0; round < 3; ++round) {
                QElapsedTimer clock;
                clock.start();
                {
                    QProcess grep;
                    grep.start(QStringLiteral("grep"),
                               matchCase ? QStringList{QStringLiteral("-F"), QStringLiteral("-c"), word, saved}
                                         : QStringList{QStringLiteral("-F"), QStringLiteral("-c"), QStringLiteral("-i"),
                                                       word, saved});
                    grep.waitForFinished(-1);
                    greps.push_back(clock.nsecsElapsed() / 1e9);
                }
            }
            // The finds after all the greps: what a process ending leaves the
            // event loop to do is not the find's pause.
            QCoreApplication::processEvents();
            for (int round = 0; round < 3; ++round) {
                QElapsedTimer clock;
                p.log->openFind();
                p.log->matchCaseBox()->setChecked(matchCase);
                p.log->findEdit()->setText(word);
                QEventLoop loop;
                const auto done = QObject::connect(p.log, &LogBox::searched, &loop, &QEventLoop::quit);
                PauseMeter meter;
                clock.start();
                p.log->findNext();
                if (p.log->isSearching())
                    loop.exec();
                finds.push_back(clock.nsecsElapsed() / 1e9);
                longest = qMax(longest, meter.pauseMs());
                QObject::disconnect(done);
                if (p.log->findStatus().isEmpty())
                    std::fprintf(stderr, "the find bar found a word the log does not hold\n");
            }
            const double grepSeconds = *std::min_element(greps.begin(), greps.end());
            const double findSeconds = *std::min_element(finds.begin(), finds.end());
            std::printf(
                    "9. find through a full log (%lld MiB), %s (best of 3): grep -F -c%s %.3f s, the find bar %.3f s\n",
                    static_cast<long long>(p.log->size() >> 20), matchCase ? "matching case" : "ignoring case",
                    matchCase ? "" : " -i", grepSeconds, findSeconds);
            verdict(matchCase ? "grep -F -c / the find bar" : "grep -F -c -i / the find bar ignoring case",
                    grepSeconds / findSeconds, "at least 0.5", grepSeconds / findSeconds >= 0.5);
            verdict("longest pause during the find (ms)", double(longest), "at most 16", longest <= 16);
        }
        p.log->closeFind();
        QFile::remove(saved);
        p.log->clear();
    }
    return 0;
}
