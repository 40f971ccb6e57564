#include "engine/replacefile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The reasons' translation context, in a form the translation tools read.
struct ReplaceFile
{
    Q_DECLARE_TR_FUNCTIONS(ReplaceFile)
};

#ifdef Q_OS_UNIX
QString notOrdinary(const QString &path, mode_t mode)
{
    return ReplaceFile::tr("%1 is not an ordinary file (%2), so it is not replaced.").arg(path, specialFileKind(mode));
}

// Looks at what stands at `path` (after any symbolic links) without waiting
// and without changing it. False with the reason when it may not be replaced;
// `existing` tells whether there is a file to keep the owner and mode of.
bool checkTarget(const QString &path, bool *existing, struct stat *target, QString *reason)
{
    *existing = false;
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), target) != 0)
        return true; // nothing there (or unreachable): opening the replacement tells why
    if (!S_ISREG(target->st_mode)) {
        *reason = notOrdinary(path, target->st_mode);
        return false;
    }
    // May this user write the file? Ask the system by opening it for writing,
    // without truncating; O_NONBLOCK keeps a FIFO swapped in meanwhile from
    // holding the open, and the descriptor tells what was really opened.
    const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *reason = ReplaceFile::tr("%1 cannot be written: %2").arg(path, qt_error_string(errno));
        return false;
    }
    struct stat opened;
    const bool known = ::fstat(fd, &opened) == 0;
    ::close(fd);
    if (!known || !S_ISREG(opened.st_mode) || opened.st_dev != target->st_dev || opened.st_ino != target->st_ino) {
        *reason = notOrdinary(path, known ? opened.st_mode : mode_t(0));
        return false;
    }
    *target = opened;
    *existing = true;
    return true;
}
#endif

} // namespace

QString specialFileKind(unsigned mode)
{
#ifdef Q_OS_UNIX
    if (S_ISDIR(mode))
        return ReplaceFile::tr("it is a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return ReplaceFile::tr("it is a device");
    if (S_ISFIFO(mode))
        return ReplaceFile::tr("it is a named pipe");
    if (S_ISSOCK(mode))
        return ReplaceFile::tr("it is a socket");
#else
    Q_UNUSED(mode);
#endif
    return ReplaceFile::tr("it is of a special kind");
}

bool openReplacement(QSaveFile &file, QString *reason)
{
    const QString path = file.fileName();
#ifdef Q_OS_UNIX
    bool existing = false;
    struct stat target;
    if (!checkTarget(path, &existing, &target, reason))
        return false;
    if (!file.open(QIODevice::WriteOnly)) {
        *reason = file.errorString();
        return false;
    }
    if (existing) {
        // The replacement is a new file, made by this user with the default
        // mode: give it the owner, group and mode of the one it replaces, so
        // that whoever could read the old file can read the new one. The mode
        // comes after the owner, which would clear set-id bits.
        const int fd = file.handle();
        if ((target.st_uid != ::geteuid() || target.st_gid != ::getegid())
            && ::fchown(fd, target.st_uid, target.st_gid) != 0) {
            *reason = ReplaceFile::tr("%1 cannot be replaced with its owner and group kept: %2")
                              .arg(path, qt_error_string(errno));
            file.cancelWriting();
            return false;
        }
        if (::fchmod(fd, target.st_mode & 07777) != 0) {
            *reason = ReplaceFile::tr("%1 cannot be replaced with its permissions kept: %2")
                              .arg(path, qt_error_string(errno));
            file.cancelWriting();
            return false;
        }
    }
    return true;
#else
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        *reason = ReplaceFile::tr("%1 is not an ordinary file, so it is not replaced.").arg(path);
        return false;
    }
    QFile existingFile(path);
    if (info.exists() && !existingFile.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *reason = existingFile.errorString();
        return false;
    }
    existingFile.close();
    if (!file.open(QIODevice::WriteOnly)) {
        *reason = file.errorString();
        return false;
    }
    return true;
#endif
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
#ifdef Q_OS_UNIX
    // The commit ignores a failed sync; a disk that takes the bytes into its
    // cache but has no room for them says so only here.
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        *reason = qt_error_string(errno);
        file.cancelWriting();
        return false;
    }
#endif
    if (!file.commit()) {
        *reason = file.errorString();
        return false;
    }
    return true;
}
