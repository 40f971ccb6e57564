#include "engine/livelogfile.h"

#include "engine/replacefile.h"

#include <QFile>
#include <QVarLengthArray>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#ifdef Q_OS_UNIX
#include <climits>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#else
#include <io.h>
#endif
#ifdef Q_OS_LINUX
#include <clocale>
#include <cstring>
#include <linux/magic.h>
#include <locale.h>
#include <sys/vfs.h>
#endif

namespace {

// "[Vardelune: 3 entries not written: No space left on device]": in English
// whatever the language, as every entry of the file is.
QByteArray gapLine(qint64 count, int error)
{
    QByteArray reason;
#ifdef Q_OS_LINUX
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (c)
        reason = ::strerror_l(error, c);
#endif
    if (reason.isEmpty())
        reason = qt_error_string(error).toUtf8();
    return "[Vardelune: " + QByteArray::number(count) + (count == 1 ? " entry" : " entries") + " not written: " + reason
           + "]\r\n";
}

// Takes back the last `written` bytes of a write that stopped short. The
// file is opened to append, so the offset is where those bytes end.
void cutBack(int fd, qsizetype written)
{
#ifdef Q_OS_UNIX
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= off_t(written)) {
        // Where it cannot be cut (a terminal), nothing is left to mend.
        [[maybe_unused]] const int cut = ::ftruncate(fd, end - off_t(written));
    }
#else
    const qint64 end = ::_lseeki64(fd, 0, SEEK_CUR);
    if (end >= written)
        ::_chsize_s(fd, end - written);
#endif
}

#ifdef Q_OS_UNIX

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

// A link in a sticky folder that anyone may write to may have been put there
// by anyone, to lead wherever they like: it is followed only when it belongs
// to this user or to the folder's owner.
bool mayFollow(const struct stat &link, const struct stat &folder)
{
    if (link.st_uid == ::geteuid())
        return true;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return true;
    return link.st_uid == folder.st_uid;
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
            const int fd = openAt(folder.get(), name.constData(), LogFlags | O_NOFOLLOW, 0600);
            if (fd >= 0)
                return fd;
            openError = errno;
        }
        struct stat found;
        bool known = name != ".." && ::fstatat(folder.get(), name.constData(), &found, AT_SYMLINK_NOFOLLOW) == 0;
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

#endif

// The log file opened, and found to be one that may be written to.
int openLog(const QString &path, QString *reason)
{
#ifdef Q_OS_UNIX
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
#else
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        *reason = qt_error_string(errno);
    return fd;
#endif
}

} // namespace

// Brings what was written to the disk, one sync for however many entries came
// since the last: a power cut loses at most what one sync takes to do, and the
// watch never waits for the disk.
struct LiveLogFile::Syncer
{
    std::mutex flagLock;
    std::condition_variable wake;
    bool dirty = false;
    bool stopping = false;
    std::mutex fdLock;
    int fd = -1;
    std::thread thread;

    Syncer()
    {
        thread = std::thread([this] { run(); });
    }
    ~Syncer()
    {
        {
            std::lock_guard<std::mutex> hold(flagLock);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }
    void written()
    {
        {
            std::lock_guard<std::mutex> hold(flagLock);
            dirty = true;
        }
        wake.notify_one();
    }
    void setFd(int newFd)
    {
        std::lock_guard<std::mutex> hold(fdLock);
        fd = newFd;
    }
    void run()
    {
        for (;;) {
            std::unique_lock<std::mutex> hold(flagLock);
            wake.wait(hold, [this] { return dirty || stopping; });
            const bool last = stopping;
            dirty = false;
            hold.unlock();
            {
                std::lock_guard<std::mutex> holdFd(fdLock);
                if (fd >= 0) {
#if defined(Q_OS_LINUX)
                    ::fdatasync(fd);
#elif defined(Q_OS_UNIX)
                    ::fsync(fd);
#else
                    ::_commit(fd);
#endif
                }
            }
            if (last)
                return;
        }
    }
};

LiveLogFile::LiveLogFile(const QString &path, QObject *parent)
    : QObject(parent), m_path(path), m_syncer(std::make_unique<Syncer>())
{
}

LiveLogFile::~LiveLogFile()
{
    const int fd = m_fd;
    m_syncer.reset(); // syncs what is left, then stops
    if (fd >= 0)
        ::close(fd);
}

bool LiveLogFile::open()
{
    QString reason;
    const int fd = openLog(m_path, &reason);
    const int old = m_fd;
    m_fd = fd;
    m_syncer->setFd(fd);
    if (old >= 0)
        ::close(old);
    m_told = false;
    if (fd < 0) {
        fail(tr("Vardelune cannot open the log file %1: %2").arg(m_path, reason));
        return false;
    }
    return true;
}

void LiveLogFile::write(QByteArrayView entry)
{
    // An event with no entry (a refused request) writes and syncs nothing.
    if (m_fd < 0 || entry.isEmpty())
        return;
    // The gap goes in with the next entry, and is taken back with it should
    // that one fail too: the count then grows by one.
    QByteArray withGap;
    if (m_notWritten > 0) {
        withGap = gapLine(m_notWritten, m_notWrittenError);
        withGap += entry;
        entry = withGap;
    }
    if (const int error = writeWhole(entry)) {
        ++m_notWritten;
        m_notWrittenError = error;
        fail(tr("Vardelune cannot write to the log file %1: %2").arg(m_path, qt_error_string(error)));
        return;
    }
    m_notWritten = 0;
    m_syncer->written();
}

// All of the bytes, or none: what a short write left of them is cut off
// again, so that the next entry starts where this one should have. 0, or the
// reason none was written.
int LiveLogFile::writeWhole(QByteArrayView bytes)
{
    qsizetype written = 0;
    const int error = writeAll(&bytes, 1, &written);
    if (error && written > 0)
        cutBack(m_fd, written);
    return error;
}

// As much of the pieces as the file takes, in one write where the system can
// gather them; 0, or the reason it stopped, with `written` the bytes that
// went in.
int LiveLogFile::writeAll(const QByteArrayView *pieces, qsizetype count, qsizetype *written)
{
    *written = 0;
#ifdef Q_OS_UNIX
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
        const auto n = ::writev(m_fd, vector.data() + first, int(qMin(vector.size() - first, MaxPieces)));
        if (n < 0 && errno == EINTR)
            continue;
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
    }
    return 0;
#else
    for (qsizetype i = 0; i < count; ++i) {
        const char *data = pieces[i].data();
        qsizetype done = 0;
        while (done < pieces[i].size()) {
            const auto n = ::_write(m_fd, data + done, unsigned(qMin<qsizetype>(pieces[i].size() - done, 1 << 30)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : ENOSPC;
            done += n;
            *written += n;
        }
    }
    return 0;
#endif
}

void LiveLogFile::write(const QList<QByteArray> &entries)
{
    if (m_fd < 0)
        return;
    // The gap line goes with the first entry, as with an entry alone.
    const QByteArray gap = m_notWritten > 0 ? gapLine(m_notWritten, m_notWrittenError) : QByteArray();
    QVarLengthArray<QByteArrayView, 64> pieces;
    if (!gap.isEmpty())
        pieces.append(gap);
    for (const QByteArray &entry : entries) {
        if (!entry.isEmpty())
            pieces.append(entry);
    }
    const qsizetype first = gap.isEmpty() ? 0 : 1;
    if (pieces.size() == first)
        return;
    qsizetype written = 0;
    if (writeAll(pieces.constData(), pieces.size(), &written) == 0) {
        m_notWritten = 0;
        m_syncer->written();
        return;
    }
    // The file is full, say: the entries that went in whole stay, the rest
    // of the last is taken back, and each one after is tried, and counted,
    // on its own as it would have been.
    qsizetype kept = 0;
    qsizetype whole = first;
    qsizetype unit = first == 1 ? pieces[0].size() + pieces[1].size() : pieces[0].size();
    while (whole < pieces.size() && kept + unit <= written) {
        kept += unit;
        ++whole;
        unit = whole < pieces.size() ? pieces[whole].size() : 0;
    }
    if (written > kept)
        cutBack(m_fd, written - kept);
    if (whole > first) {
        m_notWritten = 0;
        m_syncer->written();
    }
    for (qsizetype i = whole; i < pieces.size(); ++i)
        write(pieces[i]);
}

void LiveLogFile::fail(const QString &message)
{
    if (m_told)
        return;
    m_told = true;
    emit failed(message);
}
