// The live log file's calls into the system on Linux, the BSDs and macOS.
#include "engine/output/livelogsystem.h"

#include "engine/output/livelogfile.h"
#include "engine/system/replacefile.h"

#include <QFile>
#include <QVarLengthArray>

#include <cerrno>
#include <climits>
#include <deque>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <clocale>
#include <cstring>
#include <linux/magic.h>
#include <locale.h>
#include <sys/vfs.h>
#endif

namespace {

// Takes back the last `written` bytes of a write that stopped short. The
// file is opened to append, so the offset is where those bytes end.
void cutBack(int fd, qsizetype written)
{
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= off_t(written)) {
        // Where it cannot be cut (a terminal), nothing is left to mend.
        [[maybe_unused]] const int cut = ::ftruncate(fd, end - off_t(written));
    }
}

#if defined(O_PATH)
constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int FolderFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Not blocking: a named pipe with no reader would wait for one. Client data
// may hold what only the person watching should read: 0600.
constexpr int LogFlags = O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// As many links as Linux follows in one path.
constexpr int MostLinks = 40;

int openAt(int folder, const char *name, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::openat(folder, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// A link in a folder that anyone may write to, sticky or not, may have been
// put there by anyone, to lead wherever they like: it is followed only when
// it belongs to this user or to the folder's owner.
bool mayFollow(const struct stat &link, const struct stat &folder)
{
    if (link.st_uid == ::geteuid())
        return true;
    if (!(folder.st_mode & S_IWOTH))
        return true;
    return link.st_uid == folder.st_uid;
}

// A file that another user made in a sticky folder that others may write to
// (anyone, or the folder's group) is theirs to read, empty or forge whenever
// they like: it is not written to unless it belongs to this user or to the
// folder's owner. Linux's fs.protected_regular=2, whatever that is set to.
bool mayWrite(const struct stat &file, const struct stat &folder)
{
    if (!S_ISREG(file.st_mode) || file.st_uid == ::geteuid() || file.st_uid == folder.st_uid)
        return true;
    return !(folder.st_mode & S_ISVTX) || !(folder.st_mode & (S_IWOTH | S_IWGRP));
}

QString notWrittenInSharedFolder(const QByteArray &path)
{
    return LiveLogFile::tr("the file %1 is not written to: it lies in a sticky folder that others may write to, and "
                           "belongs neither to this user nor to the folder's owner")
            .arg(QFile::decodeName(path));
}

// The links of /proc (/dev/stdout leads through /proc/self/fd/1) are the
// kernel's own, made by nobody else, and may lead where no path does (a pipe,
// a file since deleted): the kernel follows them.
bool isKernelsLink(int folder)
{
#ifdef Q_OS_LINUX
    struct statfs system;
    return ::fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
#else
    Q_UNUSED(folder);
    return false;
#endif
}

void prependParts(std::deque<QByteArray> &parts, const QByteArray &path)
{
    const QList<QByteArray> split = path.split('/');
    for (auto it = split.crbegin(); it != split.crend(); ++it)
        parts.push_front(*it);
}

bool isNullDevice(const struct stat &opened)
{
    struct stat null;
    return S_ISCHR(opened.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode)
           && null.st_rdev == opened.st_rdev;
}

// Opens the log file to append, going down its path one folder at a time
// from descriptors held, so that what was looked at is what is opened: every
// symbolic link met is judged before it is followed, and the file itself is
// opened without following one. -1, with the reason in words, when it may
// not or cannot be opened.
int openLogFollowing(const QString &path, QString *reason)
{
    const QByteArray native = QFile::encodeName(path);
    std::deque<QByteArray> parts;
    prependParts(parts, native);
    QByteArray walked = native.startsWith('/') ? QByteArray("/") : QByteArray();
    Descriptor folder(openAt(AT_FDCWD, walked.isEmpty() ? "." : "/", FolderFlags));
    if (folder.get() < 0) {
        *reason = qt_error_string(errno);
        return -1;
    }
    int links = 0;
    while (!parts.empty()) {
        const QByteArray name = parts.front();
        parts.pop_front();
        if (name.isEmpty() || name == ".")
            continue;
        const bool last = parts.empty();
        int openError = 0;
        if (last) {
            Descriptor fd(openAt(folder.get(), name.constData(), LogFlags | O_NOFOLLOW, 0600));
            if (fd.get() >= 0) {
                // Judged by what was opened, in the folder held: nobody can
                // swap the file in between.
                struct stat opened;
                struct stat holder;
                if (::fstat(fd.get(), &opened) != 0 || ::fstat(folder.get(), &holder) != 0) {
                    *reason = qt_error_string(errno);
                    return -1;
                }
                if (!mayWrite(opened, holder)) {
                    *reason = notWrittenInSharedFolder(walked + name);
                    return -1;
                }
                return fd.release();
            }
            openError = errno;
        }
        struct stat found;
        bool known = name != ".." && ::fstatat(folder.get(), name.constData(), &found, AT_SYMLINK_NOFOLLOW) == 0;
        if (last && known && openError == EACCES && S_ISREG(found.st_mode)) {
            // The system may keep the same rule (fs.protected_regular): say
            // why in the same words.
            struct stat holder;
            if (::fstat(folder.get(), &holder) == 0 && !mayWrite(found, holder)) {
                *reason = notWrittenInSharedFolder(walked + name);
                return -1;
            }
        }
        const bool link = known && S_ISLNK(found.st_mode);
        const bool kernelsLink = link && isKernelsLink(folder.get());
        if (link && !kernelsLink) {
            const QString linkPath = QFile::decodeName(walked + name);
            struct stat holder;
            if (::fstat(folder.get(), &holder) != 0) {
                *reason = qt_error_string(errno);
                return -1;
            }
            if (!mayFollow(found, holder)) {
                *reason = LiveLogFile::tr("the symbolic link %1 is not followed: it lies in a folder that anyone may "
                                          "write to, and belongs neither to this user nor to the folder's owner")
                                  .arg(linkPath);
                return -1;
            }
            if (++links > MostLinks) {
                *reason = qt_error_string(ELOOP);
                return -1;
            }
            QByteArray target(qsizetype(found.st_size > 0 ? found.st_size : 255) + 1, '\0');
            const ssize_t length = ::readlinkat(folder.get(), name.constData(), target.data(), size_t(target.size()));
            if (length < 0 || length >= target.size()) {
                *reason = qt_error_string(length < 0 ? errno : ENAMETOOLONG);
                return -1;
            }
            target.truncate(length);
            prependParts(parts, target);
            if (target.startsWith('/')) {
                folder.reset(openAt(AT_FDCWD, "/", FolderFlags));
                walked = "/";
                if (folder.get() < 0) {
                    *reason = qt_error_string(errno);
                    return -1;
                }
            }
            continue;
        }
        if (last) {
            if (kernelsLink) {
                const int fd = openAt(folder.get(), name.constData(), LogFlags, 0600);
                if (fd >= 0)
                    return fd;
                openError = errno;
                known = ::fstatat(folder.get(), name.constData(), &found, 0) == 0;
            }
            // A named pipe with no reader or a socket cannot be opened; say
            // what it is rather than the system's puzzling reason.
            *reason = known && !S_ISREG(found.st_mode) ? specialFileKind(found.st_mode) : qt_error_string(openError);
            return -1;
        }
        const int next = openAt(folder.get(), name.constData(),
                                FolderFlags | (name == ".." || kernelsLink ? 0 : O_NOFOLLOW));
        if (next < 0) {
            *reason = qt_error_string(errno);
            return -1;
        }
        folder.reset(next);
        walked += name + '/';
    }
    *reason = qt_error_string(EISDIR);
    return -1;
}

// The log file opened, and found to be one that may be written to.
int openLog(const QString &path, QString *reason)
{
    Descriptor fd(openLogFollowing(path, reason));
    if (fd.get() < 0)
        return -1;
    struct stat opened;
    if (::fstat(fd.get(), &opened) != 0) {
        *reason = qt_error_string(errno);
        return -1;
    }
    if (!S_ISREG(opened.st_mode) && !::isatty(fd.get()) && !isNullDevice(opened)) {
        *reason = specialFileKind(opened.st_mode);
        return -1;
    }
    // Written to as an ordinary file: a terminal that cannot keep up holds
    // the watch, as it would hold any program writing there.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *reason = qt_error_string(errno);
        return -1;
    }
    return fd.release();
}

} // namespace

namespace LiveLogSystem {

Handle open(const QString &path, QString *reason)
{
    return openLog(path, reason);
}

bool isTerminal(Handle file)
{
    return ::isatty(int(file)) == 1;
}

int writeWhole(Handle file, QByteArrayView bytes)
{
    const int fd = int(file);
    const char *data = bytes.data();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, data + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            if (done > 0)
                cutBack(fd, done);
            return error;
        }
        done += n;
    }
    return 0;
}

int writeAll(Handle file, const QByteArrayView *pieces, qsizetype count, qsizetype *written, bool (*stop)())
{
    const int fd = int(file);
    *written = 0;
#ifdef IOV_MAX
    constexpr qsizetype MaxPieces = IOV_MAX;
#else
    constexpr qsizetype MaxPieces = 16; // the least POSIX allows
#endif
    QVarLengthArray<iovec, 64> vector;
    qsizetype total = 0;
    for (qsizetype i = 0; i < count; ++i) {
        vector.append({const_cast<char *>(pieces[i].data()), size_t(pieces[i].size())});
        total += pieces[i].size();
    }
    qsizetype first = 0;
    while (*written < total) {
        const auto n = ::writev(fd, vector.data() + first, int(qMin(vector.size() - first, MaxPieces)));
        if (n < 0 && errno == EINTR) {
            if (stop && stop())
                return EINTR;
            continue;
        }
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        *written += n;
        auto left = size_t(n);
        while (first < vector.size() && left >= vector[first].iov_len)
            left -= vector[first++].iov_len;
        if (left > 0) {
            vector[first].iov_base = static_cast<char *>(vector[first].iov_base) + left;
            vector[first].iov_len -= left;
        }
        if (*written < total && stop && stop())
            return EINTR;
    }
    return 0;
}

void cutBack(Handle file, qsizetype bytes)
{
    ::cutBack(int(file), bytes);
}

void sync(Handle file)
{
#if defined(Q_OS_LINUX)
    ::fdatasync(int(file));
#else
    ::fsync(int(file));
#endif
}

void close(Handle file)
{
    ::close(int(file));
}

QString errorText(int error)
{
    return qt_error_string(error);
}

QByteArray englishErrorText(int error)
{
    QByteArray reason;
#ifdef Q_OS_LINUX
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (c)
        reason = ::strerror_l(error, c);
#endif
    if (reason.isEmpty())
        reason = qt_error_string(error).toUtf8();
    return reason;
}

bool movedAway(Handle, const QString &)
{
    // SIGHUP asks for the new file, as log rotation expects.
    return false;
}

} // namespace LiveLogSystem
