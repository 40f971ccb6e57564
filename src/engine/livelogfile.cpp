#include "engine/livelogfile.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#ifdef Q_OS_UNIX
#include <unistd.h>
#else
#include <io.h>
#endif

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
    const QByteArray name = QFile::encodeName(m_path);
    int flags = O_WRONLY | O_APPEND | O_CREAT;
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
    // Client data may hold what only the person watching should read.
    int fd;
    do {
        fd = ::open(name.constData(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    const int openError = errno;
    const int old = m_fd;
    m_fd = fd;
    m_syncer->setFd(fd);
    if (old >= 0)
        ::close(old);
    m_told = false;
    if (fd < 0) {
        fail(tr("Vardelune cannot open the log file %1: %2").arg(m_path, qt_error_string(openError)));
        return false;
    }
    return true;
}

void LiveLogFile::write(QByteArrayView entry)
{
    // An event with no entry (a refused request) writes and syncs nothing.
    if (m_fd < 0 || entry.isEmpty())
        return;
    const char *data = entry.data();
    qsizetype left = entry.size();
    while (left > 0) {
        const auto n = ::write(m_fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            fail(tr("Vardelune cannot write to the log file %1: %2").arg(m_path, qt_error_string(error)));
            return;
        }
        data += n;
        left -= n;
    }
    m_syncer->written();
}

void LiveLogFile::fail(const QString &message)
{
    if (m_told)
        return;
    m_told = true;
    emit failed(message);
}
