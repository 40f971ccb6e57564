// The replaced file's calls into the system on Linux, the BSDs and macOS.
#include "engine/system/replacefilesystem.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using ReplaceFileSystem::ReplaceFile;

QString specialFileKind(unsigned mode)
{
    if (S_ISDIR(mode))
        return ReplaceFile::tr("it is a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return ReplaceFile::tr("it is a device");
    if (S_ISFIFO(mode))
        return ReplaceFile::tr("it is a named pipe");
    if (S_ISSOCK(mode))
        return ReplaceFile::tr("it is a socket");
    return ReplaceFile::tr("it is of a special kind");
}

namespace ReplaceFileSystem {

// Looks after any symbolic links.
bool checkTarget(const QString &path, Target *target, QString *reason)
{
    *target = Target();
    const QByteArray native = QFile::encodeName(path);
    struct stat found;
    if (::stat(native.constData(), &found) != 0)
        return true; // nothing there (or unreachable): opening the replacement tells why
    if (!S_ISREG(found.st_mode)) {
        *reason = notOrdinary(path, found.st_mode);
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
    if (!known || !S_ISREG(opened.st_mode) || opened.st_dev != found.st_dev || opened.st_ino != found.st_ino) {
        *reason = notOrdinary(path, known ? opened.st_mode : mode_t(0));
        return false;
    }
    target->existing = true;
    target->owner = opened.st_uid;
    target->group = opened.st_gid;
    target->mode = opened.st_mode;
    return true;
}

bool keepAccess(QSaveFile &file, const Target &target, NewFileAccess access, QString *reason)
{
    const QString path = file.fileName();
    if (target.existing) {
        // The replacement is a new file, made by this user with the default
        // mode: give it the owner, group and mode of the one it replaces, so
        // that whoever could read the old file can read the new one. The mode
        // comes after the owner, which would clear set-id bits.
        const int fd = file.handle();
        const auto owner = uid_t(target.owner);
        const auto group = gid_t(target.group);
        if ((owner != ::geteuid() || group != ::getegid()) && ::fchown(fd, owner, group) != 0) {
            *reason = ReplaceFile::tr("%1 cannot be replaced with its owner and group kept: %2")
                              .arg(path, qt_error_string(errno));
            file.cancelWriting();
            return false;
        }
        if (::fchmod(fd, mode_t(target.mode & 07777)) != 0) {
            *reason = ReplaceFile::tr("%1 cannot be replaced with its permissions kept: %2")
                              .arg(path, qt_error_string(errno));
            file.cancelWriting();
            return false;
        }
    } else if (access == NewFileAccess::OwnerOnly && ::fchmod(file.handle(), 0600) != 0) {
        // Before a byte is written, and before the commit gives it its name.
        *reason = qt_error_string(errno);
        file.cancelWriting();
        return false;
    }
    return true;
}

bool sync(QSaveFile &file, QString *reason)
{
    // The commit ignores a failed sync; a disk that takes the bytes into its
    // cache but has no room for them says so only here.
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        *reason = qt_error_string(errno);
        return false;
    }
    return true;
}

} // namespace ReplaceFileSystem
