#include "engine/system/unixsignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
// The handler may only do what is safe inside a signal: it writes the
// signal's number into a pipe that the event loop reads.
int g_pipe[2] = {-1, -1};

void onSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

// The thread whose waiting calls an ending signal interrupts. The system
// gives a process's signal to any of its threads: one that lands elsewhere
// is passed on.
pthread_t g_interrupted;
volatile sig_atomic_t g_endRequested = 0;

void interruptThread()
{
    if (!pthread_equal(pthread_self(), g_interrupted))
        pthread_kill(g_interrupted, SIGALRM);
}

void onAlarm(int)
{
    const int saved = errno;
    interruptThread();
    errno = saved;
}

void setAlarms(int milliseconds)
{
    itimerval every = {};
    every.it_interval.tv_usec = milliseconds * 1000;
    every.it_value = every.it_interval;
    ::setitimer(ITIMER_REAL, &every, nullptr);
}

void onEndingSignal(int number)
{
    onSignal(number);
    const int saved = errno;
    if (!g_endRequested) {
        g_endRequested = 1;
        setAlarms(UnixSignals::InterruptEvery);
    }
    interruptThread();
    errno = saved;
}
} // namespace
#endif

UnixSignals::UnixSignals(std::initializer_list<int> signalNumbers, QObject *parent)
    : UnixSignals(signalNumbers, {}, parent)
{
}

// The pipe fails when no descriptor is free, and then so would the pipe with
// which UndefinedBehaviorSanitizer looks up the type of an object it has not
// seen before (the first member set here): it would report that as an
// error of ours.
#if defined(__has_attribute)
#if __has_attribute(no_sanitize)
__attribute__((no_sanitize("vptr")))
#endif
#endif
UnixSignals::UnixSignals(std::initializer_list<int> signalNumbers, std::initializer_list<int> ending, QObject *parent)
    : QObject(parent)
{
#ifdef Q_OS_UNIX
    if (g_pipe[0] < 0) {
        if (::pipe(g_pipe) != 0) {
            m_error = qt_error_string(errno);
            g_pipe[0] = g_pipe[1] = -1;
            return;
        }
        for (int fd : g_pipe) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignals::readPipe);
    const auto install = [this](int number, void (*handler)(int), int flags) {
        if (m_count == int(std::size(m_signals)))
            return;
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = flags;
        if (::sigaction(number, &action, nullptr) == 0)
            m_signals[m_count++] = number;
    };
    if (ending.size() > 0) {
        g_interrupted = pthread_self();
        g_endRequested = 0;
        // No SA_RESTART: a call the signal interrupts returns.
        install(SIGALRM, onAlarm, 0);
    }
    for (int number : signalNumbers) {
        const bool ends = std::find(ending.begin(), ending.end(), number) != ending.end();
        install(number, ends ? onEndingSignal : onSignal, ends ? 0 : SA_RESTART);
    }
#else
    Q_UNUSED(signalNumbers);
    Q_UNUSED(ending);
#endif
}

UnixSignals::~UnixSignals()
{
#ifdef Q_OS_UNIX
    // An alarm may still be on its way: ignored, since its default action
    // would end the program.
    stopInterrupting();
    for (int i = 0; i < m_count; ++i)
        ::signal(m_signals[i], m_signals[i] == SIGALRM ? SIG_IGN : SIG_DFL);
#endif
}

bool UnixSignals::endRequested()
{
#ifdef Q_OS_UNIX
    return g_endRequested != 0;
#else
    return false;
#endif
}

void UnixSignals::stopInterrupting()
{
#ifdef Q_OS_UNIX
    if (g_endRequested)
        setAlarms(0);
#endif
}

void UnixSignals::readPipe()
{
#ifdef Q_OS_UNIX
    unsigned char bytes[64];
    ssize_t n;
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            emit received(bytes[i]);
    }
#endif
}
