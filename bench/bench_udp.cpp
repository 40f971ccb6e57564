// The console watcher's datagrams a second, against a baseline measured in
// the same run: socat -u UDP-RECV:P OPEN:/dev/null, which takes each
// datagram and writes it on without a word about it (goal: at least 0.8).
//
// Three senders flood the port with 100-byte datagrams for a while, as fast
// as the loopback takes them; the receiver's figure is what it took (what was
// sent, less what the system dropped at its socket) over the time from the
// first datagram until its queue is empty again. Both receivers get the
// same receive queue (8 MiB asked for; the system caps it at
// net.core.rmem_max), and each one's share that the system dropped is
// printed beside its figure. The watcher runs with --watch-data, its text
// output into /dev/null. The system's counts come from /proc/net/udp and
// /proc/net/udp6 (Linux).
// Usage: bench_udp [PATH-TO-vardelune] [seconds of flood]

#include "benchsupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Senders = 3;

// What the system says of the sockets bound to the port: whether there is
// one, the bytes waiting in their queues and the datagrams they dropped.
struct SocketCounts
{
    bool bound = false;
    unsigned long long queued = 0;
    unsigned long long drops = 0;
};

SocketCounts countsOf(int port)
{
    SocketCounts counts;
    char local[16];
    std::snprintf(local, sizeof local, ":%04X", port);
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        FILE *f = std::fopen(table, "r");
        if (!f)
            continue;
        char line[512];
        std::fgets(line, sizeof line, f); // the heading
        while (std::fgets(line, sizeof line, f)) {
            char address[128], remote[128], state[8], queues[64];
            int slot;
            if (std::sscanf(line, "%d: %127s %127s %7s %63s", &slot, address, remote, state, queues) != 5)
                continue;
            const std::string a = address;
            if (a.size() < std::strlen(local)
                || a.compare(a.size() - std::strlen(local), std::strlen(local), local) != 0)
                continue;
            counts.bound = true;
            const char *colon = std::strchr(queues, ':');
            if (colon)
                counts.queued += std::strtoull(colon + 1, nullptr, 16);
            // The drops are the line's last field.
            std::string rest = line;
            while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' '))
                rest.pop_back();
            counts.drops += std::strtoull(rest.c_str() + rest.find_last_of(' ') + 1, nullptr, 10);
        }
        std::fclose(f);
    }
    return counts;
}

struct Figure
{
    double perSecond = 0;
    double droppedShare = 0;
};

// Floods the port that the process has bound, and measures what it took.
Figure flood(pid_t pid, int port, double floodSeconds)
{
    const auto bound = Clock::now();
    while (!countsOf(port).bound) {
        if (seconds(bound) > 10) {
            std::fprintf(stderr, "nothing is bound to UDP port %d\n", port);
            stop(pid);
            std::exit(1);
        }
        ::usleep(2000);
    }
    ::usleep(200000); // the watcher says it listens once its loop runs
    const unsigned long long dropsBefore = countsOf(port).drops;
    // Senders side by side, so that the receiver, not one sender, sets the
    // pace.
    std::vector<long long> sentBy(Senders, 0);
    std::vector<std::thread> senders;
    const auto start = Clock::now();
    for (int t = 0; t < Senders; ++t) {
        senders.emplace_back([&, t] {
            const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(uint16_t(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            char datagram[100];
            std::memset(datagram, 'x', sizeof datagram);
            std::memcpy(datagram, "<34>Jan  3 16:00:00 host app: ", 30);
            while (seconds(start) < floodSeconds) {
                for (int i = 0; i < 256; ++i) {
                    if (::sendto(s, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) > 0)
                        ++sentBy[size_t(t)];
                }
            }
            ::close(s);
        });
    }
    for (std::thread &t : senders)
        t.join();
    long long sent = 0;
    for (const long long n : sentBy)
        sent += n;
    SocketCounts counts = countsOf(port);
    while (counts.queued > 0 && seconds(start) < floodSeconds + 30) {
        ::usleep(500);
        counts = countsOf(port);
    }
    const double elapsed = seconds(start);
    const auto dropped = double(counts.drops - dropsBefore);
    stop(pid);
    return {(double(sent) - dropped) / elapsed, sent ? dropped / double(sent) : 0};
}

Figure watcher(const std::string &program, double floodSeconds)
{
    // A UDP port that no socket holds now.
    const int port = freePort(9100, 9999, SOCK_DGRAM);
    return flood(spawn({program, "--headless", "--udp", "--port", std::to_string(port), "--watch-data"}, devNull(),
                       devNull()),
                 port, floodSeconds);
}

Figure socat(double floodSeconds)
{
    const int port = freePort(9100, 9999, SOCK_DGRAM);
    return flood(spawn({"socat", "-u", "UDP-RECV:" + std::to_string(port) + ",rcvbuf=8388608", "OPEN:/dev/null"},
                       devNull(), devNull()),
                 port, floodSeconds);
}

bool slower(const Figure &a, const Figure &b)
{
    return a.perSecond < b.perSecond;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string program = argc > 1 && argv[1][0] ? argv[1] : VARDELUNE_PROGRAM;
    const double floodSeconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    if (std::system("command -v socat >/dev/null 2>&1") != 0) {
        std::printf("datagrams: socat is not installed (apt-get install socat); no baseline, no figure\n");
        return 0;
    }
    std::vector<Figure> watcherRuns, socatRuns;
    for (int i = 0; i < 3; ++i) {
        socatRuns.push_back(socat(floodSeconds));
        watcherRuns.push_back(watcher(program, floodSeconds));
    }
    const Figure w = median(watcherRuns, slower), b = median(socatRuns, slower);
    std::printf("Datagrams a second (100-byte datagrams from %d senders for %.1f s; medians of 3 runs)\n", Senders,
                floodSeconds);
    std::printf("   watcher --udp --watch-data into /dev/null %.0f/s (the system dropped %.1f%%)\n", w.perSecond,
                100 * w.droppedShare);
    std::printf("   socat -u UDP-RECV OPEN:/dev/null          %.0f/s (the system dropped %.1f%%)\n", b.perSecond,
                100 * b.droppedShare);
    std::printf("   watcher / socat %.2f (goal >= 0.8)%s\n", w.perSecond / b.perSecond,
                w.perSecond / b.perSecond >= 0.8 ? "" : "  NOT REACHED");
    return 0;
}
