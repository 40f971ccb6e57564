#include "engine/system/replacefile.h"

#include "engine/system/replacefilesystem.h"

#include <QFile>
#include <QSaveFile>

using ReplaceFileSystem::ReplaceFile;

QString ReplaceFileSystem::notOrdinary(const QString &path, unsigned mode)
{
    return ReplaceFile::tr("%1 is not an ordinary file (%2), so it is not replaced.").arg(path, specialFileKind(mode));
}

bool isReservedDeviceName(QStringView fileName)
{
    // Windows takes dots and spaces off the end of a name, and reads the
    // device's name up to the first dot, without the spaces before it.
    QStringView name = fileName;
    while (!name.isEmpty() && (name.back() == QLatin1Char('.') || name.back() == QLatin1Char(' ')))
        name.chop(1);
    if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0)
        name.truncate(dot);
    while (!name.isEmpty() && name.back() == QLatin1Char(' '))
        name.chop(1);
    static constexpr const char *Plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : Plain) {
        if (name.compare(QLatin1String(device), Qt::CaseInsensitive) == 0)
            return true;
    }
    if (name.size() != 4)
        return false;
    const QStringView stem = name.first(3);
    if (stem.compare(QLatin1String("COM"), Qt::CaseInsensitive) != 0
        && stem.compare(QLatin1String("LPT"), Qt::CaseInsensitive) != 0)
        return false;
    const QChar digit = name.back();
    // The superscripts one, two and three count as digits there.
    return (digit >= QLatin1Char('0') && digit <= QLatin1Char('9')) || digit == QChar(0x00B9) || digit == QChar(0x00B2)
           || digit == QChar(0x00B3);
}

bool openReplacement(QSaveFile &file, QString *reason, NewFileAccess access)
{
    ReplaceFileSystem::Target target;
    if (!ReplaceFileSystem::checkTarget(file.fileName(), &target, reason))
        return false;
    if (!file.open(QIODevice::WriteOnly)) {
        *reason = file.errorString();
        return false;
    }
    return ReplaceFileSystem::keepAccess(file, target, access, reason);
}

bool writeAll(QIODevice &device, QByteArrayView data, QString *reason)
{
    qsizetype done = 0;
    while (done < data.size()) {
        // A short write is the system saying "no more": the next one tells why.
        const qint64 written = device.write(data.data() + done, data.size() - done);
        if (written <= 0) {
            const auto *file = qobject_cast<const QFileDevice *>(&device);
            if (file && file->error() == QFileDevice::NoError)
                *reason = ReplaceFile::tr("Only %1 of %2 bytes could be written.").arg(done).arg(data.size());
            else
                *reason = device.errorString();
            return false;
        }
        done += qsizetype(written);
    }
    return true;
}

bool commitReplacement(QSaveFile &file, QString *reason)
{
    // The commit would move the file into place even when its last buffered
    // bytes did not reach the disk: write them out first, and keep the target
    // as it was when they fail.
    qint64 pending = file.bytesToWrite();
    bool flushed = file.flush();
    while (!flushed) {
        // A short write keeps the rest in the buffer and says nothing of why;
        // the next attempt at the rest does.
        const qint64 left = file.bytesToWrite();
        if (left <= 0 || left >= pending)
            break;
        pending = left;
        flushed = file.flush();
    }
    if (!flushed) {
        *reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!ReplaceFileSystem::sync(file, reason)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *reason = file.errorString();
        return false;
    }
    return true;
}
