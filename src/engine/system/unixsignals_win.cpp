// Windows has no process signals to catch, but its console tells of the same
// moments: Ctrl+C (SIGINT), Ctrl+Break (SIGBREAK), and the console closed or
// the system shutting down (SIGTERM), the numbers its C runtime gives them.
// The system calls the handler in a thread of its own; the handler marks
// what came and wakes the event loop through an event object, as the POSIX
// handler writes into a pipe.
#include "engine/system/unixsignals.h"

#include "engine/system/windowserror.h"

#include <QWinEventNotifier>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include <windows.h>

namespace {

std::atomic<unsigned> g_pending{0};
// The signals delivered, and those among them that end the program, as bits.
std::atomic<unsigned> g_wanted{0};
std::atomic<unsigned> g_ending{0};
std::atomic<bool> g_endRequested{false};
HANDLE g_wake = nullptr;
// Set once the program's end is done (its last entry written and flushed):
// a handler that must hold the process until then may return.
HANDLE g_ended = nullptr;

// The thread whose waiting calls an ending event cuts short, as SIGALRM does
// on POSIX, and the thread that does so every InterruptEvery.
HANDLE g_interrupted = nullptr;
std::atomic<bool> g_interrupting{false};

constexpr unsigned bit(int number)
{
    return 1u << unsigned(number);
}

int signalOf(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT: return SIGINT;
    case CTRL_BREAK_EVENT: return SIGBREAK;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT: return SIGTERM;
    default: return 0;
    }
}

void startInterrupting()
{
    if (!g_interrupted || g_interrupting.exchange(true))
        return;
    // A write to a pipe nobody reads returns, cut short, instead of holding
    // the end back; since one may begin just after the event came, again
    // and again until the end is done.
    std::thread([] {
        while (g_interrupting.load()) {
            ::CancelSynchronousIo(g_interrupted);
            ::Sleep(UnixSignals::InterruptEvery);
        }
    }).detach();
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    // Logging off ends the person's programs anyway; a watch run under a
    // service wrapper goes on when somebody else logs off.
    if (event == CTRL_LOGOFF_EVENT)
        return TRUE;
    const int number = signalOf(event);
    if (number == 0 || !(g_wanted.load() & bit(number)))
        return FALSE; // the system's default: the process ends
    g_pending.fetch_or(bit(number));
    if (g_ending.load() & bit(number)) {
        g_endRequested = true;
        startInterrupting();
    }
    ::SetEvent(g_wake);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process once this returns (or after about five
        // seconds, whichever comes first): hold it until the watch has
        // written its close and flushed its output.
        ::WaitForSingleObject(g_ended, 10000);
    }
    return TRUE;
}

} // namespace

UnixSignals::UnixSignals(std::initializer_list<int> signalNumbers, QObject *parent)
    : UnixSignals(signalNumbers, {}, parent)
{
}

UnixSignals::UnixSignals(std::initializer_list<int> signalNumbers, std::initializer_list<int> ending, QObject *parent)
    : QObject(parent)
{
    if (!g_wake)
        g_wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_ended)
        g_ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_wake || !g_ended) {
        m_error = windowsErrorText(::GetLastError());
        return;
    }
    ::ResetEvent(g_ended);
    unsigned wanted = 0;
    unsigned ends = 0;
    for (int number : signalNumbers) {
        if (signalOf(CTRL_C_EVENT) != number && signalOf(CTRL_BREAK_EVENT) != number
            && signalOf(CTRL_CLOSE_EVENT) != number)
            continue; // no console event comes as this one
        if (m_count < int(std::size(m_signals)))
            m_signals[m_count++] = number;
        wanted |= bit(number);
        if (std::find(ending.begin(), ending.end(), number) != ending.end())
            ends |= bit(number);
    }
    if (ends && !g_interrupted) {
        ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &g_interrupted, 0, FALSE,
                          DUPLICATE_SAME_ACCESS);
    }
    g_endRequested = false;
    g_pending = 0;
    g_ending = ends;
    g_wanted = wanted;
    auto *notifier = new QWinEventNotifier(g_wake, this);
    connect(notifier, &QWinEventNotifier::activated, this, &UnixSignals::readPipe);
    // Registered once and left: the system may call the handler while it
    // holds the lock that taking it off again would wait for.
    static bool registered = false;
    if (!registered && !::SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
        m_error = windowsErrorText(::GetLastError());
        g_wanted = 0;
        m_count = 0;
        return;
    }
    registered = true;
}

UnixSignals::~UnixSignals()
{
    stopInterrupting();
    // From now on the system's defaults hold again.
    g_wanted = 0;
    g_ending = 0;
    // A console closed meanwhile may end the process now.
    ::SetEvent(g_ended);
}

bool UnixSignals::endRequested()
{
    return g_endRequested.load();
}

void UnixSignals::stopInterrupting()
{
    g_interrupting = false;
}

void UnixSignals::readPipe()
{
    const unsigned came = g_pending.exchange(0);
    for (int i = 0; i < m_count; ++i) {
        if (came & bit(m_signals[i]))
            emit received(m_signals[i]);
    }
}
