#pragma once

#include <QObject>
#include <QString>

#include <initializer_list>

class QSocketNotifier;

// Delivers the named process signals (SIGHUP, SIGTERM, ...) as a Qt signal
// from the event loop, where any handler may run. One instance at a time;
// elsewhere than on Unix it delivers nothing.
class UnixSignals : public QObject
{
    Q_OBJECT

public:
    explicit UnixSignals(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~UnixSignals() override;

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
