// The console watcher as the program runs on a server, against baselines
// measured in the same run:
//  1. one client's 1 GB stream of 80-character lines through the console
//     watcher (--watch-data --format text) with its standard output into a
//     file (no --log), timed from the connect until the close entry is in the
//     file, against socat writing the same stream to a file, timed until
//     socat has ended (goal: at least 0.5; bench_wire has the figures from
//     the client's connect to the server's close, with the output into
//     /dev/null, against socat into /dev/null and a plain C read loop);
//  2. connect-send-close cycles as a client sees them (goal: at least 0.8
//     of a plain C accept-read-close loop): the client connects, sends a few
//     bytes, shuts its sending side and waits for the server's close before
//     it connects again; the time runs until the last close is logged;
//  3. server-side throughput with the pipe handshake: the client connects
//     and closes, and connects again only once the server's close entry has
//     come through its output pipe; against the same plain C loop, and one
//     on Qt's QTcpServer and event loop, each in a process of its own, as
//     the watcher is. No goal: the handshake adds a wake-up of this
//     benchmark to each cycle, after the log is written, that no client
//     waits for.
// Usage: bench_headless [PATH-TO-vardelune] [megabytes]

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include "benchsupport.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

long long g_refused = 0;

int connectTo(int port)
{
    for (;;) {
        const int s = tryConnect(port);
        if (s >= 0)
            return s;
        ++g_refused;
        if (errno != ECONNREFUSED) {
            std::perror("connect");
            std::exit(1);
        }
        // The watcher takes one client at a time and listens again after
        // each close: a refused attempt is part of its cycle.
    }
}

// The stream this benchmark's figures have been measured with: each
// 80-byte piece is a line of 73 characters and CR LF, then a short line of
// three dots and CR LF (a CR LF inside the text before it is cut to 78), so
// twice the lines of streamBlock()'s.
std::string headlessBlock()
{
    std::string block;
    for (int line = 0; block.size() + 80 <= (1 << 20); ++line) {
        char text[81];
        std::snprintf(text, sizeof text, "%08d the quick brown fox jumps over the lazy dog, again and again....\r\n",
                      line);
        std::string l(text);
        l.resize(78, '.');
        block += l + "\r\n";
    }
    return block;
}

void sendStream(int port, long long total, const std::string &block)
{
    const int s = connectTo(port);
    sendBlocks(s, total, block);
    ::close(s);
}

bool fileEndsWithClose(const char *path)
{
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat st = {};
    ::fstat(fd, &st);
    char tail[64] = {};
    const off_t at = st.st_size > 40 ? st.st_size - 40 : 0;
    const ssize_t n = ::pread(fd, tail, 40, at);
    ::close(fd);
    return n > 0 && std::strstr(tail, "Connection Closed At: ") != nullptr;
}

double watcherStream(const std::string &program, long long total, const std::string &block, const char *out)
{
    const int port = freePort();
    const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = spawn({program, "--headless", "--port", std::to_string(port), "--watch-data"}, fd);
    ::close(fd);
    waitListening(port);
    const auto start = Clock::now();
    sendStream(port, total, block);
    while (!fileEndsWithClose(out))
        ::usleep(500);
    const double t = seconds(start);
    stop(pid);
    return total / t / 1e6;
}

double socatStream(long long total, const std::string &block, const char *out)
{
    const int port = freePort();
    const pid_t pid = spawn({"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",reuseaddr",
                             std::string("OPEN:") + out + ",creat,trunc"},
                            -1);
    waitListening(port);
    const auto start = Clock::now();
    sendStream(port, total, block);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double t = seconds(start);
    return total / t / 1e6;
}

// Counts the close entries that come through the pipe.
struct CloseCounter
{
    explicit CloseCounter(int from) : fd(from) {}
    int fd;
    long long seen = 0;
    std::string carry;

    void waitFor(long long count)
    {
        char buffer[65536];
        while (seen < count) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                std::fprintf(stderr, "the watcher's output ended\n");
                std::exit(1);
            }
            carry.append(buffer, size_t(n));
            static const std::string marker = "Connection Closed At: ";
            size_t next = 0;
            for (size_t at; (at = carry.find(marker, next)) != std::string::npos; next = at + marker.size())
                ++seen;
            // Kept: only what may begin a marker that the next read ends, never
            // one counted already (the plain loops' whole entry is shorter than
            // any fixed tail would be).
            const size_t partial = carry.size() >= marker.size() ? carry.size() - (marker.size() - 1) : 0;
            carry.erase(0, std::max(next, partial));
        }
    }
};

// Enough for a second or more of each loop: over a few tenths of a second
// the plain loop runs well above the pace it keeps (3000 cycles gave it 21,000
// to 30,000/s, 20,000 cycles 15,000 to 16,000/s).
constexpr int Cycles = 20000;

// One client connecting and closing, each time once the server has told
// through the pipe that it saw the close; the cycles per second.
double clientCycles(int port, int fromServer)
{
    CloseCounter counter{fromServer};
    const auto start = Clock::now();
    for (int i = 1; i <= Cycles; ++i) {
        ::close(connectTo(port));
        counter.waitFor(i);
    }
    return Cycles / seconds(start);
}

// Connect-send-close cycles as a client sees them: it sends a few bytes,
// shuts its sending side, waits for the server's close and connects again
// at once (a refused connect, while the watcher listens again, is part of
// the cycle). A thread drains the server's output, as a terminal or a file
// would take it; the time ends when the last close entry has come, so a log
// that falls behind counts.
double clientViewCycles(int port, int fromServer)
{
    std::thread drain([fromServer] { CloseCounter{fromServer}.waitFor(Cycles); });
    const auto start = Clock::now();
    static const char hello[] = "hello\r\n";
    char buffer[256];
    for (int i = 0; i < Cycles; ++i) {
        const int s = connectTo(port);
        if (::send(s, hello, sizeof hello - 1, MSG_NOSIGNAL) != ssize_t(sizeof hello - 1)) {
            std::perror("send");
            std::exit(1);
        }
        ::shutdown(s, SHUT_WR);
        ssize_t n;
        while ((n = ::read(s, buffer, sizeof buffer)) > 0) {
        }
        if (n < 0) {
            std::perror("read");
            std::exit(1);
        }
        ::close(s);
    }
    drain.join();
    return Cycles / seconds(start);
}

enum class Handshake { ClientView, Pipe };

// The server of one connect-and-close cycle as a process of its own that
// says each close on its standard output: the watcher, or this benchmark
// as a plain Qt loop.
double processCycles(const std::vector<std::string> &server, int port, Handshake how)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        std::exit(1);
    const pid_t pid = spawn(server, pipeFds[1]);
    ::close(pipeFds[1]);
    waitListening(port);
    const double rate = how == Handshake::ClientView ? clientViewCycles(port, pipeFds[0])
                                                     : clientCycles(port, pipeFds[0]);
    stop(pid);
    ::close(pipeFds[0]);
    return rate;
}

double watcherCycles(const std::string &program, Handshake how)
{
    const int port = freePort();
    return processCycles({program, "--headless", "--port", std::to_string(port)}, port, how);
}

double qtLoopCycles(const std::string &self, Handshake how)
{
    const int port = freePort();
    return processCycles({self, "--qt-loop", std::to_string(port)}, port, how);
}

// The plain Qt loop: accept, wait for the client's close, say so.
int runQtLoop(int argc, char **argv, int port)
{
    // The event loop the console watcher runs on.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::Any, quint16(port)))
        return 1;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::disconnected, s, [s] {
                const char done[] = "Connection Closed At: \r\n\r\n";
                [[maybe_unused]] const ssize_t w = ::write(1, done, sizeof done - 1);
                s->deleteLater();
            });
        }
    });
    return app.exec();
}

// The plain loop: accept, read to the client's close, close, say so. It
// serves `cycles` clients, or until it is stopped when cycles is 0.
void plainLoop(int server, int out, int cycles)
{
    for (int i = 0; cycles == 0 || i < cycles; ++i) {
        const int c = ::accept(server, nullptr, nullptr);
        if (c < 0)
            continue;
        char b[4096];
        while (::read(c, b, sizeof b) > 0) {
        }
        ::close(c);
        const char done[] = "Connection Closed At: ";
        [[maybe_unused]] const ssize_t w = ::write(out, done, sizeof done - 1);
    }
}

int plainListener(int port)
{
    int server = ::socket(AF_INET6, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(uint16_t(port));
    a.sin6_addr = in6addr_any;
    if (::bind(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(server, SOMAXCONN) != 0)
        std::exit(1);
    return server;
}

// The plain loop as a thread of this benchmark.
double threadCycles()
{
    const int port = freePort();
    const int server = plainListener(port);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        std::exit(1);
    std::thread loop([&] { plainLoop(server, pipeFds[1], Cycles); });
    const double rate = clientCycles(port, pipeFds[0]);
    loop.join();
    ::close(server);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return rate;
}

// The plain loop as a process of its own, as the watcher is.
double baselineCycles(const std::string &self, Handshake how)
{
    const int port = freePort();
    return processCycles({self, "--c-loop", std::to_string(port)}, port, how);
}

bool haveSocat()
{
    return std::system("command -v socat >/dev/null 2>&1") == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--qt-loop") == 0)
        return runQtLoop(argc, argv, std::atoi(argv[2]));
    if (argc > 2 && std::strcmp(argv[1], "--c-loop") == 0) {
        plainLoop(plainListener(std::atoi(argv[2])), 1, 0);
        return 0;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string program = argc > 1 && argv[1][0] ? argv[1] : VARDELUNE_PROGRAM;
    const long long megabytes = argc > 2 ? std::atoll(argv[2]) : 1000;
    const long long total = megabytes * 1000 * 1000;
    const std::string block = headlessBlock();
    char dir[] = "/tmp/vardelune-bench-XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    const std::string out = std::string(dir) + "/out.log";

    std::printf("Console watcher benchmark (%lld MB stream, %d cycles; medians of 3 runs)\n", megabytes, Cycles);
    if (haveSocat()) {
        std::vector<double> watcher, socat;
        for (int i = 0; i < 3; ++i) {
            socat.push_back(socatStream(total, block, out.c_str()));
            watcher.push_back(watcherStream(program, total, block, out.c_str()));
        }
        const double w = median(watcher), s = median(socat);
        std::printf("1. stream into a file, until the close entry is in it: console watcher --format text, its\n"
                    "   standard output into the file (no --log), %.0f MB/s; socat -u writing a file %.0f MB/s\n"
                    "   console text into a file / socat into a file %.2f (goal >= 0.5): %s\n",
                    w, s, w / s, w / s >= 0.5 ? "met" : "NOT met");
    } else {
        std::printf("1. stream: socat is not installed (apt-get install socat); no baseline, no figure\n");
    }
    {
        // The figure of the goal.
        const long long refusedBefore = g_refused;
        std::vector<double> watcher, plain, qt;
        for (int i = 0; i < 3; ++i) {
            plain.push_back(baselineCycles(argv[0], Handshake::ClientView));
            qt.push_back(qtLoopCycles(argv[0], Handshake::ClientView));
            watcher.push_back(watcherCycles(program, Handshake::ClientView));
        }
        const double w = median(watcher), p = median(plain), q = median(qt);
        std::printf("2. connect-send-close cycles as a client sees them (it sends 7 bytes, shuts its side, waits for\n"
                    "   the server's close, connects again; until the last close is logged): watcher %.0f/s,\n"
                    "   plain C accept-read-close loop %.0f/s, plain Qt loop %.0f/s\n",
                    w, p, q);
        std::printf("   watcher / plain C loop, as a client sees it  %.2f (goal >= 0.8): %s\n", w / p,
                    w / p >= 0.8 ? "met" : "NOT met");
        std::printf("   watcher / plain Qt loop, as a client sees it %.2f (no goal)\n", w / q);
        std::printf("   each run (watcher / C loop / Qt loop): ");
        for (size_t i = 0; i < watcher.size(); ++i)
            std::printf("%s%.0f / %.0f / %.0f", i ? ", " : "", watcher[i], plain[i], qt[i]);
        std::printf("\n   connects refused while a server listened again: %lld\n", g_refused - refusedBefore);
    }
    const long long refusedBefore = g_refused;
    std::vector<double> watcher, plain, qt, thread;
    for (int i = 0; i < 3; ++i) {
        plain.push_back(baselineCycles(argv[0], Handshake::Pipe));
        thread.push_back(threadCycles());
        qt.push_back(qtLoopCycles(argv[0], Handshake::Pipe));
        watcher.push_back(watcherCycles(program, Handshake::Pipe));
    }
    const double w = median(watcher), p = median(plain), q = median(qt), t = median(thread);
    std::printf("3. server-side throughput with the pipe handshake (connect and close, the next connect only once\n"
                "   the close entry came through the server's output pipe; no goal, not what a client sees):\n"
                "   watcher %.0f/s, plain Qt accept-and-close loop %.0f/s, plain C loop %.0f/s\n",
                w, q, p);
    std::printf("   (each server a process of its own; the plain C loop as a thread of this benchmark %.0f/s, "
                "watcher / it %.2f)\n",
                t, w / t);
    std::printf("   watcher / plain Qt loop, pipe handshake %.2f\n", w / q);
    std::printf("   watcher / plain C loop, pipe handshake  %.2f\n", w / p);
    std::printf("   each run (watcher / Qt loop / C loop): ");
    for (size_t i = 0; i < watcher.size(); ++i)
        std::printf("%s%.0f / %.0f / %.0f", i ? ", " : "", watcher[i], qt[i], plain[i]);
    std::printf("\n");
    // The same on one processor: no waking across processors, only the work
    // each side does per cycle.
    cpu_set_t all;
    if (::sched_getaffinity(0, sizeof all, &all) == 0) {
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &all))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) == 0) {
            std::vector<double> w1, p1;
            for (int i = 0; i < 3; ++i) {
                p1.push_back(baselineCycles(argv[0], Handshake::Pipe));
                w1.push_back(watcherCycles(program, Handshake::Pipe));
            }
            ::sched_setaffinity(0, sizeof all, &all);
            std::printf("   all on one processor, pipe handshake: watcher %.0f/s, plain C loop %.0f/s, "
                        "watcher / plain C loop %.2f\n",
                        median(w1), median(p1), median(w1) / median(p1));
        }
    }
    std::printf("   connects refused while a server was between clients: %lld\n", g_refused - refusedBefore);
    ::unlink(out.c_str());
    ::rmdir(dir);
    return 0;
}
