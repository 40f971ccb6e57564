#pragma once

// What the benchmarks that start the program as a process of its own and
// talk to it over plain POSIX sockets have in common: free ports, starting
// and stopping processes, seeing from outside that a port listens, the
// client's connect and stream, timing and medians. Linux only (the
// listening sockets come from /proc/net).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Whether a socket of the type (SOCK_STREAM, SOCK_DGRAM) could bind the port
// on every address now.
inline bool bindable(int port, int type = SOCK_STREAM)
{
    const int s = ::socket(AF_INET6, type, 0);
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(uint16_t(port));
    a.sin6_addr = in6addr_any;
    const bool free = ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(s);
    return free;
}

// The first port from `from` on, below `to`, that nothing holds now; a range
// the tests do not use.
inline int freePort(int from = 9100, int to = 9999, int type = SOCK_STREAM)
{
    for (int port = from; port < to; ++port) {
        if (bindable(port, type))
            return port;
    }
    std::fprintf(stderr, "no free port\n");
    std::exit(1);
}

// The TCP ports that some socket listens on, seen from outside: binding a
// port to find out would take it from the program that is about to.
inline std::set<int> listeningPorts()
{
    std::set<int> ports;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const size_t colon = local.rfind(':');
            if (state == "0A" && colon != std::string::npos)
                ports.insert(int(std::strtol(local.c_str() + colon + 1, nullptr, 16)));
        }
    }
    return ports;
}

inline bool listening(int port)
{
    return listeningPorts().count(port) > 0;
}

inline void waitListening(int port, double timeoutSeconds = 10)
{
    const auto start = Clock::now();
    while (!listening(port)) {
        if (seconds(start) > timeoutSeconds) {
            std::fprintf(stderr, "nothing listens on %d\n", port);
            std::exit(1);
        }
        ::usleep(2000);
    }
}

// /dev/null for writing, open for the whole run and not inherited as it is.
inline int devNull()
{
    static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

// Starts args[0] (looked up in the PATH unless it names a path) with args;
// its standard output and error onto outFd and errFd (this process's own
// where -1), and `env` ("NAME=value") added to this process's environment.
inline pid_t spawn(const std::vector<std::string> &args, int outFd = -1, int errFd = -1,
                   const std::vector<std::string> &env = {})
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e)
        environment.emplace_back(*e);
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char *> envp;
    for (const std::string &e : environment)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline void stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A connection to the port on the loopback, or -1 with errno saying why.
inline int tryConnect(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
        return s;
    const int error = errno;
    ::close(s);
    errno = error;
    return -1;
}

// A connection, tried again while it is refused for up to timeoutSeconds.
inline int connectWithin(int port, double timeoutSeconds)
{
    const auto start = Clock::now();
    for (;;) {
        const int s = tryConnect(port);
        if (s >= 0)
            return s;
        if (errno != ECONNREFUSED || seconds(start) > timeoutSeconds) {
            std::perror("connect");
            std::exit(1);
        }
        ::usleep(1000);
    }
}

// Sends `total` bytes on the socket, the block over and over.
inline void sendBlocks(int s, long long total, const std::string &block)
{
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
}

// 1 MiB of 80-character lines: 78 characters and CR LF.
inline std::string streamBlock()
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

template<typename T, typename Less = std::less<>>
T median(std::vector<T> v, Less less = {})
{
    std::sort(v.begin(), v.end(), less);
    return v[v.size() / 2];
}
