#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

class QIODevice;
class QSaveFile;

// Opens a file that takes the place of `path` only when it is committed, so a
// failure never leaves an existing file half-written or emptied. False, with
// the system's reason, when it cannot be opened.
//
// What is replaced is always an ordinary file: a folder, a device, a FIFO or a
// socket at the path is refused, and never opened (opening a FIFO for writing
// would wait for a reader). A symbolic link leads to the file it names, which
// is replaced while the link stays. An existing file that may not be written
// is refused rather than replaced: the rename at the commit would otherwise
// get past its permissions. The replacement keeps the owner, group and
// permission bits of the file it replaces; when they cannot be kept (another
// user's file), it is refused too. A file made where none was gets the mode
// the umask gives, or, for what only its owner should read (a client's raw
// bytes), 0600 (on POSIX; Windows gives a new file its folder's access).
enum class NewFileAccess { Default, OwnerOnly };
bool openReplacement(QSaveFile &file, QString *reason, NewFileAccess access = NewFileAccess::Default);

// On Windows, whether a file name (the last part of a path) names one of the
// devices that every folder holds: CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to
// LPT9 (and those two with a superscript 1, 2 or 3), CONIN$ and CONOUT$, in
// any case, with or without an extension, and with any dots and spaces at
// the end, which Windows takes off. Such a name is refused as a device is on
// POSIX. The same answer on every system, so that it can be tested anywhere.
bool isReservedDeviceName(QStringView fileName);

// What a file that is not an ordinary one is, in words ("it is a named
// pipe"), from its st_mode: the reason it is refused, for a save and for a
// live log alike.
QString specialFileKind(unsigned mode);

// Writes all of `data` to `device`; false with the system's reason (a full
// disk: "No space left on device") when any of it cannot be written.
bool writeAll(QIODevice &device, QByteArrayView data, QString *reason);

// Puts the replacement in place of the target once every byte is on the disk;
// false with the reason, and the target as it was, when any is not.
bool commitReplacement(QSaveFile &file, QString *reason);
