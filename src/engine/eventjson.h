#pragma once

#include <QByteArray>

struct WatchEvent;

// One event of the watch as a line of JSON (JSON Lines), newline included:
// its time in ISO 8601 with the date, the milliseconds and the offset from
// UTC, its name, the port, the client and, for data, the text and the count
// of bytes. The console watcher's --format json and the live log file's
// --log-format json write the same lines.
QByteArray eventJsonLine(const WatchEvent &event);
