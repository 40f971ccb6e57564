#pragma once

#include <QObject>
#include <QString>

#include <initializer_list>

class QSocketNotifier;

// Delivers the named process signals (SIGHUP, SIGTERM, ...) as a Qt signal
// from the event loop, where any handler may run. One instance at a time.
// On Windows the console's control events come as the numbers its C runtime
// gives them: Ctrl+C as SIGINT, Ctrl+Break as SIGBREAK, the console closed
// or the system shutting down as SIGTERM (the program is then held until
// this object is destroyed, or for the few seconds the system allows); the
// other numbers never come.
class UnixSignals : public QObject
{
    Q_OBJECT

public:
    explicit UnixSignals(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    // The signals that end the program (among signalNumbers) also end a
    // system call that waits in the thread that makes this: a write to a
    // pipe nobody reads returns, short or with EINTR, instead of holding the
    // end back. Since a call may begin just after the signal came, from then
    // on SIGALRM ends such a call every InterruptEvery, until
    // stopInterrupting().
    UnixSignals(std::initializer_list<int> signalNumbers, std::initializer_list<int> ending, QObject *parent = nullptr);
    ~UnixSignals() override;

    static constexpr int InterruptEvery = 100; // ms
    // Whether one of the signals that end the program has come; safe
    // anywhere, without the event loop.
    static bool endRequested();
    // Blocking calls wait as long as they need again.
    static void stopInterrupting();
    // Why no signal is delivered (the pipe the handler writes to could not
    // be made: no descriptor free), in the system's words; empty when they
    // are. The signals are then left as they were.
    QString errorString() const { return m_error; }

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
    int m_signals[8] = {};
    int m_count = 0;
    QString m_error;
};
