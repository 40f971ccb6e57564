/*
 * Tries an existing target by opening it for appending, which leaves its content alone, before
 * opening the QSaveFile; either failure fills in reason, which must not be null.
 */
#include "platform/replacefile.h"

#include <QFile>
#include <QSaveFile>

bool openReplacement(QSaveFile &file, QString *reason)
{
    QFile existing(file.fileName());
    if (existing.exists() && !existing.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *reason = existing.errorString();
        return false;
    }
    existing.close();
    if (!file.open(QIODevice::WriteOnly)) {
        *reason = file.errorString();
        return false;
    }
    return true;
}
