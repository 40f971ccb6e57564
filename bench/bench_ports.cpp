// Several ports in one console watcher, against the same ports each watched
// by a watcher of its own, measured in the same run:
//  1. connect-send-close cycles per second with a client cycling on each of
//     N ports (100 by default): one watcher of all N ports against N
//     watchers of one port each, every watcher on the same one processor and
//     the clients on the others (goal: at least 1.0): what a port costs in
//     one event loop against a process of its own, for the same processor
//     time. Each client connects, sends a line, shuts its sending side and
//     waits for the server's close before it connects again. The same
//     without pinning is printed too, with no goal: there N processes take
//     up to N processors, one watcher takes one;
//  2. the memory each port adds: the resident size of the watcher of N ports
//     less that of a watcher of one port (the median of the N), over N - 1,
//     both read once their clients have cycled (goal: at most 64 KiB).
// Usage: bench_ports [PATH-TO-vardelune] [ports] [seconds]

#include "benchsupport.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Ports nothing holds now, above the window's range and below the system's
// own ephemeral ones, so that no client's local port takes one meanwhile.
std::vector<int> freePorts(int count)
{
    std::mt19937 random(unsigned(::getpid()));
    std::vector<int> ports;
    std::set<int> seen;
    for (int attempt = 0; int(ports.size()) < count && attempt < 100000; ++attempt) {
        const int port = 10000 + int(random() % 20000);
        if (seen.insert(port).second && bindable(port))
            ports.push_back(port);
    }
    if (int(ports.size()) < count) {
        std::fprintf(stderr, "not %d free ports\n", count);
        std::exit(1);
    }
    return ports;
}

void waitListening(const std::vector<int> &ports)
{
    const auto start = Clock::now();
    for (;;) {
        const std::set<int> now = listeningPorts();
        if (std::all_of(ports.begin(), ports.end(), [&](int p) { return now.count(p) > 0; }))
            return;
        if (seconds(start) > 20) {
            std::fprintf(stderr, "the watchers do not listen on every port\n");
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The processor the watchers share when pinned, and the others, for the
// clients.
struct Processors
{
    int watchers = -1;
    cpu_set_t clients;
};

Processors processors()
{
    Processors p;
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ::sched_getaffinity(0, sizeof mine, &mine);
    p.clients = mine;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &mine)) {
            p.watchers = cpu;
            CPU_CLR(cpu, &p.clients);
            break;
        }
    }
    if (CPU_COUNT(&p.clients) == 0)
        p.watchers = -1;
    return p;
}

pid_t startWatcher(const std::string &program, const std::string &ports, int cpu)
{
    // The entries to /dev/null, the line that it listens too.
    const pid_t pid = spawn({program, "--headless", "--port", ports, "--watch-data"}, devNull(), devNull());
    if (cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::sched_setaffinity(pid, sizeof one, &one);
    }
    return pid;
}

// Resident memory in KiB.
long residentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// One client on each port, cycling for the given time: the cycles of all.
long long cycle(const std::vector<int> &ports, double duration, const cpu_set_t *away)
{
    std::atomic<bool> stopNow{false};
    std::atomic<long long> cycles{0};
    std::vector<std::thread> clients;
    for (int port : ports) {
        clients.emplace_back([&, port] {
            if (away)
                ::sched_setaffinity(0, sizeof *away, away);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            long long done = 0;
            char buffer[256];
            while (!stopNow.load(std::memory_order_relaxed)) {
                const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                    ::close(s);
                    continue;
                }
                static const char line[] = "hello\r\n";
                if (::send(s, line, sizeof line - 1, MSG_NOSIGNAL) > 0) {
                    ::shutdown(s, SHUT_WR);
                    while (::read(s, buffer, sizeof buffer) > 0) {
                    }
                    ++done;
                }
                ::close(s);
            }
            cycles += done;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(duration));
    stopNow = true;
    for (std::thread &t : clients)
        t.join();
    return cycles;
}

std::string joined(const std::vector<int> &ports)
{
    std::string text;
    for (int port : ports)
        text += (text.empty() ? "" : ",") + std::to_string(port);
    return text;
}

// One run: cycles per second with one watcher of all ports, then with a
// watcher for each; the memory each port adds.
struct Run
{
    double one = 0;
    double many = 0;
    double perPortKiB = 0;
};

Run measure(const std::string &program, int count, double duration, int cpu, const cpu_set_t *clients)
{
    Run r;
    const std::vector<int> ports = freePorts(count);
    const pid_t watcher = startWatcher(program, joined(ports), cpu);
    waitListening(ports);
    r.one = double(cycle(ports, duration, clients)) / duration;
    const long all = residentKiB(watcher);
    stop(watcher);
    std::vector<pid_t> watchers;
    for (int port : ports)
        watchers.push_back(startWatcher(program, std::to_string(port), cpu));
    waitListening(ports);
    r.many = double(cycle(ports, duration, clients)) / duration;
    std::vector<double> each;
    for (pid_t pid : watchers)
        each.push_back(double(residentKiB(pid)));
    for (pid_t pid : watchers)
        stop(pid);
    r.perPortKiB = (double(all) - median(each)) / double(count - 1);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string program = argc > 1 ? argv[1] : VARDELUNE_PROGRAM;
    const int count = argc > 2 ? std::max(2, std::atoi(argv[2])) : 100;
    const double duration = argc > 3 ? std::atof(argv[3]) : 2.0;
    const int runs = 3;
    ::signal(SIGPIPE, SIG_IGN);
    const Processors cpus = processors();

    std::printf("Several ports in one console watcher (%d ports, a client cycling on each, %.1f s a run; medians "
                "of %d runs)\n",
                count, duration, runs);
    std::vector<double> one, many, perPort, freeOne, freeMany;
    for (int run = 0; run < runs; ++run) {
        const Run pinned = measure(program, count, duration, cpus.watchers,
                                   cpus.watchers >= 0 ? &cpus.clients : nullptr);
        one.push_back(pinned.one);
        many.push_back(pinned.many);
        perPort.push_back(pinned.perPortKiB);
        const Run unpinned = measure(program, count, duration, -1, nullptr);
        freeOne.push_back(unpinned.one);
        freeMany.push_back(unpinned.many);
        perPort.push_back(unpinned.perPortKiB);
    }
    const double o = median(one);
    const double m = median(many);
    const double k = median(perPort);
    if (cpus.watchers < 0)
        std::printf("   (one processor only: the watchers and the clients share it)\n");
    std::printf("1. cycles per second, every watcher on processor %d: one watcher of %d ports %.0f/s, %d watchers "
                "of one port %.0f/s\n",
                cpus.watchers, count, o, count, m);
    std::printf("   one watcher / a watcher per port  %.2f (goal >= 1.0)%s\n", o / m, o / m >= 1.0 ? "" : "  MISSED");
    std::printf("   each run (one watcher / a watcher per port): ");
    for (size_t i = 0; i < one.size(); ++i)
        std::printf("%s%.0f / %.0f", i ? ", " : "", one[i], many[i]);
    const double fo = median(freeOne);
    const double fm = median(freeMany);
    std::printf("\n   not pinned (%d processes may take %d processors, one watcher takes one): %.0f/s against "
                "%.0f/s, %.2f (no goal)\n",
                count, count, fo, fm, fo / fm);
    std::printf("2. memory per extra port %.1f KiB (goal <= 64 KiB)%s\n", k, k <= 64.0 ? "" : "  MISSED");
    return 0;
}
