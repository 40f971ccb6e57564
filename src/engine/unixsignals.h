#pragma once

#include <QObject>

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

signals:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
    int m_signals[8] = {};
    int m_count = 0;
};
