#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

// The live log file's calls into the system, one file for each system
// (livelogfile_posix.cpp, livelogfile_win.cpp), which CMake picks; the rules
// of what is written when stay in livelogfile.cpp.
namespace LiveLogSystem {

// A file descriptor on POSIX, a HANDLE on Windows.
using Handle = qintptr;
inline constexpr Handle NoHandle = -1;

// The log file opened to append, and found to be one that may be written to;
// NoHandle, with the reason in words, when it may not or cannot be.
Handle open(const QString &path, QString *reason);

// Whether the file is a terminal (a console on Windows), which is shown what
// a client sent only with its control characters escaped.
bool isTerminal(Handle file);

// All of the bytes, or none: what a short write left of them is cut off
// again, so that the next entry starts where this one should have. 0, or the
// system's number for why none was written.
int writeWhole(Handle file, QByteArrayView bytes);

// As much of the pieces as the file takes, in one write where the system
// can gather them: 0, or the system's number for why it stopped, with
// `written` the bytes that went in. A signal that interrupts the write, or
// cuts it short, ends it (EINTR) when `stop` says so; otherwise, and without
// `stop`, the write goes on. (Windows has no such interruption.)
int writeAll(Handle file, const QByteArrayView *pieces, qsizetype count, qsizetype *written, bool (*stop)() = nullptr);

// Takes back the last `bytes` bytes written, where the file can be cut.
void cutBack(Handle file, qsizetype bytes);

// Brings what was written to the disk.
void sync(Handle file);

void close(Handle file);

// The reason for an error number, in the person's language.
QString errorText(int error);

// The reason in English, for the file, whose entries are English whatever
// the language.
QByteArray englishErrorText(int error);

// Whether the path names no longer the file that is open (it was renamed or
// deleted): the system has no signal to ask for a new file, so it is looked
// for. False whenever it cannot be told.
bool movedAway(Handle file, const QString &path);

} // namespace LiveLogSystem
