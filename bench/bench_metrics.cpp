// The metrics port under a scraper's load, against the same watch without it,
// measured in the same run: one client's stream of 80-character lines to the
// console watcher (--watch-data, text into /dev/null), timed from the
// connect until the watcher's close reaches the client, while a scraper asks
// GET /metrics every 10 ms, against the same stream with no scraper. The
// runs alternate, and each side's best counts. Goal: at least 0.95.
// A stream of a few hundred milliseconds, as 2 GB is at the watcher's
// speed, moves by a third from one run to the next on a busy machine: the
// runs are long enough, and many enough, for the best of each side to hold.
// Usage: bench_metrics [PATH-TO-vardelune] [megabytes]

#include "benchsupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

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

// The stream's seconds, from the connect until the watcher's close.
double stream(int port, long long total, const std::string &block)
{
    const auto start = Clock::now();
    const int s = connectWithin(port, 10);
    sendBlocks(s, total, block);
    ::shutdown(s, SHUT_WR);
    char c;
    while (::recv(s, &c, 1, 0) > 0) {
    }
    ::close(s);
    return seconds(start);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string program = argc > 1 ? argv[1] : VARDELUNE_PROGRAM;
    const long long megabytes = argc > 2 ? std::atoll(argv[2]) : 4096;
    const long long total = megabytes << 20;
    const std::string block = streamBlock();

    const int port = freePort(7300, 9300);
    const int metricsPort = freePort(19300, 21300);
    const pid_t watcher = spawn({program, "--headless", "--watch-data", "--port", std::to_string(port), "--metrics",
                                 "127.0.0.1:" + std::to_string(metricsPort)},
                                devNull());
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
    constexpr int Rounds = 5;
    for (int round = 0; round < Rounds; ++round) {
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
    stop(watcher);

    const double mb = double(megabytes);
    std::printf("stream of %lld MB to the console watcher, --watch-data, best of %d:\n", megabytes, Rounds);
    std::printf("  without scraping:          %8.1f MB/s\n", mb / plain);
    std::printf("  scraped every 10 ms:       %8.1f MB/s (%lld scrapes answered, %lld not)\n", mb / scraped, scrapes,
                failed);
    std::printf("  ratio scraped / unscraped: %8.3f (goal: at least 0.95)\n", plain / scraped);
    return failed == 0 ? 0 : 1;
}
