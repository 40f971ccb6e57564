#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// The largest gap between the ticks of a 10 ms timer while it runs: the
// longest the event loop of this process went without turning.
struct PauseMeter
{
    QTimer tick;
    QElapsedTimer since;
    qint64 longest = 0;
    PauseMeter()
    {
        QObject::connect(&tick, &QTimer::timeout, &tick, [this] {
            longest = qMax(longest, since.elapsed());
            since.restart();
        });
        tick.setTimerType(Qt::PreciseTimer);
        since.start();
        tick.start(10);
    }
    // The largest gap, the timer's own 10 ms included.
    qint64 pauseMs() const { return longest; }
};
