#pragma once

#include <QByteArray>
#include <QByteArrayView>

class QDateTime;
struct WatchEvent;

// One event of the watch as a line of JSON (JSON Lines), newline included:
// its time in ISO 8601 with the date, the milliseconds and the offset from
// UTC, its name, the port, the client and, for data, the text, the count of
// bytes and the bytes themselves in base64 (bytes_base64). The console watcher's --format json and the live log file's
// --log-format json write the same lines, byte for byte the ones
// QJsonDocument wrote (tests/support/jsonreference.h), save that a text that
// begins with U+FEFF keeps it.
QByteArray eventJsonLine(const WatchEvent &event);
// The same line appended to `out`, for a buffer kept from line to line. For
// a terminal, DEL and the C1 controls, which are themselves to JSON, are
// written as \u00hh too, so that what a client sent cannot act on it.
void appendEventJsonLine(QByteArray &out, const WatchEvent &event, bool forTerminal = false);
// The live log's note of entries it could not write (a full disk), as an
// event of its own among the others, with its keys in the same order:
// {"count":3,"event":"gap","reason":"No space left on device","time":"..."},
// the time being when the first of them could not be written.
void appendGapJsonLine(QByteArray &out, qint64 count, QByteArrayView reason, const QDateTime &since,
                       bool forTerminal = false);
