#include "engine/system/replacefile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include "engine/system/windowserror.h"

#include <QDir>

#include <io.h>
#include <sys/stat.h>
#include <windows.h>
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
#elif defined(Q_OS_WIN)
QString notOrdinary(const QString &path, unsigned mode)
{
    return ReplaceFile::tr("%1 is not an ordinary file (%2), so it is not replaced.").arg(path, specialFileKind(mode));
}

// Looks at what stands at `path` without changing it; false with the reason
// when it may not be replaced.
bool checkTarget(const QString &path, QString *reason)
{
    // Opening CON or NUL under any folder reaches the device, never a file.
    if (isReservedDeviceName(QFileInfo(path).fileName())) {
        *reason = notOrdinary(path, _S_IFCHR);
        return false;
    }
    // The device namespace (\\.\COM1, \\.\pipe\name) holds no files.
    const QString nativePath = QDir::toNativeSeparators(path);
    if (nativePath.startsWith(QLatin1String("\\\\.\\"))) {
        const bool pipe = nativePath.mid(4).startsWith(QLatin1String("pipe\\"), Qt::CaseInsensitive);
        *reason = notOrdinary(path, pipe ? _S_IFIFO : _S_IFCHR);
        return false;
    }
    const std::wstring native = nativePath.toStdWString();
    const DWORD attributes = ::GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true; // nothing there (or unreachable): opening the replacement tells why
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *reason = notOrdinary(path, _S_IFDIR);
        return false;
    }
    // The rename at the commit would refuse it anyway, with a puzzling
    // reason; it is never made writable.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        *reason = ReplaceFile::tr("%1 is read-only, so it is not replaced.").arg(path);
        return false;
    }
    // May this user write the file? Ask the system by opening it for
    // writing, without truncating and sharing it with whoever has it open;
    // the handle tells what was really opened (a pipe or a device).
    const HANDLE file = ::CreateFileW(native.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *reason = ReplaceFile::tr("%1 cannot be written: %2").arg(path, windowsErrorText(::GetLastError()));
        return false;
    }
    const DWORD type = ::GetFileType(file);
    ::CloseHandle(file);
    if (type != FILE_TYPE_DISK) {
        *reason = notOrdinary(path, type == FILE_TYPE_PIPE ? _S_IFIFO : _S_IFCHR);
        return false;
    }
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
#elif defined(Q_OS_WIN)
    switch (mode & _S_IFMT) {
    case _S_IFDIR: return ReplaceFile::tr("it is a folder");
    case _S_IFCHR: return ReplaceFile::tr("it is a device");
    case _S_IFIFO: return ReplaceFile::tr("it is a named pipe");
    default: break;
    }
#else
    Q_UNUSED(mode);
#endif
    return ReplaceFile::tr("it is of a special kind");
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
    } else if (access == NewFileAccess::OwnerOnly && ::fchmod(file.handle(), 0600) != 0) {
        // Before a byte is written, and before the commit gives it its name.
        *reason = qt_error_string(errno);
        file.cancelWriting();
        return false;
    }
    return true;
#elif defined(Q_OS_WIN)
    Q_UNUSED(access);
    if (!checkTarget(path, reason))
        return false;
    if (!file.open(QIODevice::WriteOnly)) {
        *reason = file.errorString();
        return false;
    }
    return true;
#else
    Q_UNUSED(access);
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
#elif defined(Q_OS_WIN)
    // The commit renames the file into place without bringing its bytes to
    // the disk first: a power cut would leave an empty file in its place.
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle())))) {
        *reason = windowsErrorText(::GetLastError());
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
