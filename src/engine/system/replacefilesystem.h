#pragma once

#include <QCoreApplication>
#include <QString>

#include "engine/system/replacefile.h"

class QSaveFile;

// The replaced file's calls into the system, one file for each system
// (replacefile_posix.cpp, replacefile_win.cpp), which CMake picks; the order
// of opening, writing and committing stays in replacefile.cpp.
namespace ReplaceFileSystem {

// The reasons' translation context, in a form the translation tools read.
struct ReplaceFile
{
    Q_DECLARE_TR_FUNCTIONS(ReplaceFile)
};

// What the replacement is to keep of the file it replaces.
struct Target
{
    // Whether there is a file to keep the owner and mode of.
    bool existing = false;
    uint owner = 0;
    uint group = 0;
    unsigned mode = 0;
};

// "<path> is not an ordinary file (it is a folder), so it is not replaced."
QString notOrdinary(const QString &path, unsigned mode);

// Looks at what stands at `path` without waiting and without changing it.
// False with the reason when it may not be replaced.
bool checkTarget(const QString &path, Target *target, QString *reason);

// Gives the opened replacement what it keeps of the target (or, for a new
// file, the access asked for) before a byte is written; false with the
// reason, and the replacement cancelled, when it cannot.
bool keepAccess(QSaveFile &file, const Target &target, NewFileAccess access, QString *reason);

// Brings the replacement's bytes to the disk before the commit puts it in
// place; false with the reason when the disk does not take them.
bool sync(QSaveFile &file, QString *reason);

} // namespace ReplaceFileSystem
