// The metrics port under a scraper's load, against the same watch without it,
// measured in the same run: one client's stream of 80-character lines to the
// console watcher (--watch-data, text into /dev/null), timed from the
// connect until the watcher's close reaches the client, while a scraper asks
// GET /metrics every 10 ms, against the same stream with no scraper. The
// runs alternate, and each side's best counts. Goal: at least 0.95.
// Usage: bench_metrics [PATH-TO-vardelune] [megabytes]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// A port that nothing listens on now, from a range the tests do not use.
int freePort(int from)
{
    for (int port = from; port < from + 2000; ++port) {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(s);
        if (free)
            return port;
    }
    std::fprintf(stderr, "no free port\n");
    std::exit(1);
}

// A connection, or -1 while nothing listens yet.
int tryConnect(int port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
        return s;
    ::close(s);
    return -1;
}

int connectTo(int port)
{
    const auto start = Clock::now();
    for (;;) {
        const int s = tryConnect(port);
        if (s >= 0)
            return s;
        if (errno != ECONNREFUSED || seconds(start) > 10) {
            std::perror("connect");
            std::exit(1);
        }
        ::usleep(1000);
    }
}

// One GET /metrics, read to the server's close; whether it was answered 200.
bool scrape(int port)
{
    const int s = tryConnect(port);
    if (s < 0)
        return false;
    static const char request[] = "GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n";
    if (::send(s, request, sizeof request - 1, MSG_NOSIGNAL) != ssize_t(sizeof request - 1)) {
        ::close(s);
        return false;
    }
    std::string reply;
    char buffer[8192];
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, size_t(n));
    ::close(s);
    return reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0
           && reply.find("vardelune_received_bytes_total{") != std::string::npos;
}

// 80-character lines: 78 characters and CR LF.
std::string streamBlock()
{
    std::string block;
    for (int line = 0; block.size() + 80 <= (1 << 20); ++line) {
        char text[81];
        std::snprintf(text, sizeof text, "%08d the quick brown fox jumps over the lazy dog, again and again....", line);
        std::string l(text);
        l.resize(78, '.');
        block += l + "\r\n";
    }
    return block;
}

// The stream's seconds, from the connect until the watcher's close.
double stream(int port, long long total, const std::string &block)
{
    const auto start = Clock::now();
    const int s = connectTo(port);
    long long sent = 0;
    while (sent < total) {
        const size_t n = size_t(std::min<long long>(total - sent, (long long)block.size()));
        for (size_t off = 0; off < n;) {
            const ssize_t w = ::send(s, block.data() + off, n - off, MSG_NOSIGNAL);
            if (w <= 0) {
                std::perror("send");
                std::exit(1);
            }
            off += size_t(w);
        }
        sent += (long long)n;
    }
    ::shutdown(s, SHUT_WR);
    char c;
    while (::recv(s, &c, 1, 0) > 0) {
    }
    ::close(s);
    return seconds(start);
}

pid_t spawn(const std::vector<std::string> &args, int outFd)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string program = argc > 1 ? argv[1] : VARDELUNE_PROGRAM;
    const long long megabytes = argc > 2 ? std::atoll(argv[2]) : 2048;
    const long long total = megabytes << 20;
    const std::string block = streamBlock();

    const int port = freePort(7300);
    const int metricsPort = freePort(19300);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t watcher = spawn({program, "--headless", "--watch-data", "--port", std::to_string(port), "--metrics",
                                 "127.0.0.1:" + std::to_string(metricsPort)},
                                devNull);
    {
        const auto start = Clock::now();
        while (!scrape(metricsPort)) {
            if (seconds(start) > 10) {
                std::fprintf(stderr, "the watcher serves no metrics\n");
                return 1;
            }
            ::usleep(2000);
        }
    }

    double plain = 1e9;
    double scraped = 1e9;
    long long scrapes = 0;
    long long failed = 0;
    for (int round = 0; round < 3; ++round) {
        plain = std::min(plain, stream(port, total, block));

        std::atomic<bool> streaming{true};
        std::thread scraper([&] {
            auto next = Clock::now();
            while (streaming) {
                if (scrape(metricsPort))
                    ++scrapes;
                else
                    ++failed;
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
        scraped = std::min(scraped, stream(port, total, block));
        streaming = false;
        scraper.join();
    }
    ::kill(watcher, SIGTERM);
    int status = 0;
    ::waitpid(watcher, &status, 0);

    const double mb = double(megabytes);
    std::printf("stream of %lld MB to the console watcher, --watch-data, best of 3:\n", megabytes);
    std::printf("  without scraping:          %8.1f MB/s\n", mb / plain);
    std::printf("  scraped every 10 ms:       %8.1f MB/s (%lld scrapes answered, %lld not)\n", mb / scraped, scrapes,
                failed);
    std::printf("  ratio scraped / unscraped: %8.3f (goal: at least 0.95)\n", plain / scraped);
    return failed == 0 ? 0 : 1;
}
