#pragma once

#include <QDateTime>

// Where the watch reads the time. The window's comes from the desktop seam,
// the console watcher's from the system, a test's from its script.
class Clock
{
public:
    virtual ~Clock();
    // Local time, milliseconds included.
    virtual QDateTime now() = 0;

    // The system's own clock.
    static Clock &system();
};
