#pragma once

#include <QString>

class QSaveFile;

// Opens a file that takes the place of `path` only when it is committed, so a
// failure never leaves an existing file half-written or emptied. An existing
// file that may not be written is refused rather than replaced: the rename at
// the commit would otherwise get past its permissions. False, with the
// system's reason, when it cannot be opened.
bool openReplacement(QSaveFile &file, QString *reason);
