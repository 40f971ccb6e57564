#include "engine/unixsignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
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
} // namespace
#endif

// The pipe fails when no descriptor is free, and then so would the pipe with
// which UndefinedBehaviorSanitizer looks up the type of an object it has not
// seen before (the first member set here): it would report that as an
// error of ours.
#if defined(__has_attribute)
#if __has_attribute(no_sanitize)
__attribute__((no_sanitize("vptr")))
#endif
#endif
UnixSignals::UnixSignals(std::initializer_list<int> signalNumbers, QObject *parent)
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
    for (int number : signalNumbers) {
        if (m_count == int(std::size(m_signals)))
            break;
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(number, &action, nullptr) == 0)
            m_signals[m_count++] = number;
    }
#else
    Q_UNUSED(signalNumbers);
#endif
}

UnixSignals::~UnixSignals()
{
#ifdef Q_OS_UNIX
    for (int i = 0; i < m_count; ++i)
        ::signal(m_signals[i], SIG_DFL);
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
