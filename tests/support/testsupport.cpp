#include "testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUdpSocket>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <QDir>
#include <QFile>
#include <QSet>

#include <functional>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace TestSupport {

namespace {
QtMessageHandler g_previous = nullptr;
void filterNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("does not support propagateSizeHints"))
        || message.contains(QLatin1String("does not support raise")))
        return;
    if (g_previous)
        g_previous(type, context, message);
}
} // namespace

void quietPlatformNotes()
{
    // Installing twice would make filterNotes its own predecessor, and the next message it passes
    // on would recurse without end.
    static bool installed = false;
    if (!installed) {
        installed = true;
        g_previous = qInstallMessageHandler(filterNotes);
    }
}

quint16 freeWatchPort()
{
    // Spread the tests over the range so that parallel runs rarely meet.
    for (int attempt = 0; attempt < 500; ++attempt) {
        // bounded(7999) yields 0 to 7998, so the ports tried run from 2000 to 9998. The probe is
        // destroyed on return, which releases the port for the caller to bind.
        const auto port = quint16(2000 + QRandomGenerator::global()->bounded(7999));
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, port))
            return port;
    }
    qFatal("no free port from 2000 to 9999");
    return 0;
}

quint16 freeDatagramPort()
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = quint16(2000 + QRandomGenerator::global()->bounded(7999));
        QUdpSocket probe;
        if (probe.bind(QHostAddress::Any, port))
            return port;
    }
    qFatal("no free UDP port from 2000 to 9999");
    return 0;
}

// Blocks for up to 5 seconds. The caller owns the socket, and gets it even when the connection
// failed, with only a warning printed.
QTcpSocket *connectClient(quint16 port, const QString &host)
{
    auto *socket = new QTcpSocket;
    socket->connectToHost(host, port);
    if (!socket->waitForConnected(5000))
        qWarning("client could not connect to %s:%u: %s", qPrintable(host), port, qPrintable(socket->errorString()));
    return socket;
}

// Does not wait: the connections are still being made on return and need the event loop to run to
// complete.
std::vector<std::unique_ptr<QTcpSocket>> startClients(quint16 port, int count)
{
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < count; ++i) {
        clients.emplace_back(new QTcpSocket);
        clients.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    return clients;
}

int countGone(const std::vector<std::unique_ptr<QTcpSocket>> &clients)
{
    int gone = 0;
    for (const auto &c : clients)
        gone += isGone(c.get());
    return gone;
}

bool isGone(const QTcpSocket *socket)
{
    // Also true of a socket that never connected; one still connecting does not count as gone.
    return socket->state() == QAbstractSocket::UnconnectedState;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // The marker tells a file that cannot be opened from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // On failure QVERIFY marks the test as failed and returns from this helper, not from the test
    // that called it.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

namespace {
const char ReadOnlyTarget[] = "readonly.log";
const char ReadOnlyContent[] = "keep me";
} // namespace

void unwritableTargets()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("no such folder") << "missing/dir/x.log";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("read-only file") << ReadOnlyTarget;
}

UnwritableTarget::UnwritableTarget(const QString &name)
    : m_path(m_dir.filePath(name)), m_readOnly(name == QLatin1String(ReadOnlyTarget))
{
    QDir(m_dir.path()).mkdir(QStringLiteral("folder"));
    if (m_readOnly) {
        writeFile(m_path, ReadOnlyContent);
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777));
    }
}

QString UnwritableTarget::write(const std::function<void()> &write) const
{
    std::unique_ptr<AsOrdinaryUser> user;
    if (m_readOnly) {
        user = std::make_unique<AsOrdinaryUser>();
        if (!user->error().isEmpty())
            return user->error();
#ifndef Q_OS_WIN
        // Windows' read-only mark holds for every user (and under Wine, run
        // as root, the file's mode would not): the program must heed the mark
        // itself.
        QFile probe(m_path);
        if (probe.open(QIODevice::WriteOnly | QIODevice::Append))
            return QStringLiteral("this user may write into read-only files");
#endif
    }
    write();
    return {};
}

QString UnwritableTarget::untouched() const
{
    if (m_readOnly && readFile(m_path) != ReadOnlyContent)
        return QStringLiteral("the read-only file now holds \"%1\"").arg(QString::fromUtf8(readFile(m_path)));
    // Nothing is left beside the target.
    const QStringList files = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
    if (files.size() != (m_readOnly ? 1 : 0))
        return QStringLiteral("the folder holds %1").arg(files.join(QStringLiteral(", ")));
    return {};
}

bool processUntil(const std::function<bool()> &condition, int timeoutMs)
{
    // The condition is checked before the deadline, so one that already holds succeeds even with a
    // timeout of 0. Events run between checks, as the condition may depend on them.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(1);
    }
    return true;
}

void reportMissingChild(const char *name)
{
    QTest::qFail(qPrintable(QStringLiteral("no child named %1").arg(QLatin1String(name))), __FILE__, __LINE__);
}

AsOrdinaryUser::AsOrdinaryUser()
{
#ifdef Q_OS_UNIX
    // Any other user is ordinary already: nothing is switched and no error is set.
    if (::geteuid() != 0)
        return;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(qMax(count, 0)));
    if (count > 0 && ::getgroups(count, groups.data()) != count) {
        m_error = QStringLiteral("getgroups: ") + qt_error_string(errno);
        return;
    }
    m_groups.assign(groups.begin(), groups.end());
    // The user ID goes last, because without root's the process may no longer change its groups or
    // group ID.
    if (::setgroups(0, nullptr) != 0 || ::setegid(65534) != 0 || ::seteuid(65534) != 0) {
        m_error = QStringLiteral("cannot act as nobody: ") + qt_error_string(errno);
        ::seteuid(0);
        ::setegid(0);
        return;
    }
    m_switched = true;
#endif
}

AsOrdinaryUser::~AsOrdinaryUser()
{
#ifdef Q_OS_UNIX
    if (!m_switched)
        return;
    std::vector<gid_t> groups(m_groups.begin(), m_groups.end());
    // The user ID comes back first, since the other two calls need root's rights. Failing here is
    // fatal: later tests would run as the wrong user.
    if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(groups.size(), groups.data()) != 0)
        qFatal("cannot act as root again: %s", qPrintable(qt_error_string(errno)));
#endif
}

SmallDisk::SmallDisk(qint64 room)
{
    static int serial = 0;
    // Process ID and serial keep the directories of parallel runs and of several disks in one run
    // apart.
    m_path = QDir::temp().filePath(
            QStringLiteral("vardelune-smalldisk-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial));
    if (!QDir().mkpath(m_path)) {
        m_error = QStringLiteral("cannot make ") + m_path;
        return;
    }
#ifdef Q_OS_LINUX
    // A page more than the room, for the small file a test may put there.
    const qint64 pages = (room + 4095) / 4096 + 1;
    const QByteArray options = QByteArrayLiteral("size=") + QByteArray::number(pages * 4096)
                               + QByteArrayLiteral(",mode=0777");
    // VARDELUNE_TEST_NO_MOUNT tries the stand-in where mounting would work.
    if (qEnvironmentVariableIsEmpty("VARDELUNE_TEST_NO_MOUNT")
        && ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                   options.constData())
                   == 0) {
        m_mounted = true;
        return;
    }
#endif
#ifdef Q_OS_UNIX
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        m_error = QStringLiteral("getrlimit: ") + qt_error_string(errno);
        return;
    }
    m_oldLimit = limit.rlim_cur;
    // Only the soft limit drops, so the destructor may raise it again. It bounds each file this
    // process writes, not their sum as the mounted disk does.
    limit.rlim_cur = rlim_t(room);
    // Beyond the limit a write fails with EFBIG once SIGXFSZ is ignored.
    ::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        m_error = QStringLiteral("setrlimit: ") + qt_error_string(errno);
        return;
    }
    m_limited = true;
#else
    Q_UNUSED(room);
    m_error = QStringLiteral("no way to make a small disk here");
#endif
}

SmallDisk::~SmallDisk()
{
#ifdef Q_OS_UNIX
    // The limit is lifted and the disk unmounted before the directory is removed, as a mount point
    // cannot be deleted. MNT_DETACH works even while files there are open.
    if (m_limited) {
        struct rlimit limit;
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(m_oldLimit);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);
    }
#endif
#ifdef Q_OS_LINUX
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
#endif
    QDir(m_path).removeRecursively();
}

QString SmallDisk::reason() const
{
#ifdef Q_OS_UNIX
    // The error text a write is expected to end with: a full tmpfs and an exceeded file size limit
    // report different codes.
    return qt_error_string(m_mounted ? ENOSPC : EFBIG);
#else
    return QString();
#endif
}

NoFreeDescriptors::NoFreeDescriptors(qint64 pid) : m_pid(pid)
{
#if defined(Q_OS_LINUX)
    // The lowest free descriptor: the limit becomes that, so none is free.
    int lowest = 0;
    if (pid == 0) {
        // dup() returns the lowest free number, which is closed again at once. With 0 to 6 open it
        // gives 7, and a limit of 7 allows only numbers below that.
        lowest = ::dup(0);
        if (lowest < 0)
            return;
        ::close(lowest);
    } else {
        // Descriptors above the limit stay usable; the next one the system
        // would give is the lowest that is not open.
        QSet<int> open;
        for (const QString &fd : QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System))
            open.insert(fd.toInt());
        // Gaps count: with 0, 1, 2 and 4 open the result is 3, and descriptor 4 goes on working.
        while (open.contains(lowest))
            ++lowest;
    }
    rlimit saved{};
    if (::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &saved) != 0)
        return;
    rlimit low = saved;
    low.rlim_cur = rlim_t(lowest);
    m_soft = saved.rlim_cur;
    m_hard = saved.rlim_max;
    m_lowered = ::prlimit(pid_t(pid), RLIMIT_NOFILE, &low, nullptr) == 0;
#elif defined(Q_OS_UNIX)
    // setrlimit() reaches only the calling process, so for another one m_lowered stays false.
    if (pid != 0)
        return;
    const int lowest = ::dup(0);
    rlimit saved{};
    if (lowest < 0 || ::getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return;
    ::close(lowest);
    rlimit low = saved;
    low.rlim_cur = rlim_t(lowest);
    m_soft = saved.rlim_cur;
    m_hard = saved.rlim_max;
    m_lowered = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
#else
    Q_UNUSED(pid);
#endif
}

void NoFreeDescriptors::restore()
{
    if (!m_lowered)
        return;
    // Cleared first, so a second call does nothing and cannot overwrite a limit set since.
    m_lowered = false;
#if defined(Q_OS_UNIX)
    rlimit saved{};
    saved.rlim_cur = rlim_t(m_soft);
    saved.rlim_max = rlim_t(m_hard);
#if defined(Q_OS_LINUX)
    ::prlimit(pid_t(m_pid), RLIMIT_NOFILE, &saved, nullptr);
#else
    ::setrlimit(RLIMIT_NOFILE, &saved);
#endif
#endif
}

#ifdef Q_OS_WIN
// Returns an empty string on success, otherwise the reason. A process can be attached to one
// console at a time, so this one gives up its own first and has none afterwards.
QString pressCtrlC(qint64 processId)
{
    // The event goes to every process of the console, this one too while it
    // is there: it ignores Ctrl+C meanwhile, and only then, since processes
    // started later would inherit the ignoring.
    ::FreeConsole();
    if (!::AttachConsole(DWORD(processId)))
        return QStringLiteral("cannot attach to the console of process %1: %2")
                .arg(processId)
                .arg(qt_error_string(int(::GetLastError())));
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    const bool pressed = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    // Read at once, before the calls below can replace it.
    const DWORD error = ::GetLastError();
    // The event is handed on by another thread of the system; wait until it
    // has passed this process before leaving the console.
    ::Sleep(200);
    ::FreeConsole();
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    return pressed ? QString() : QStringLiteral("GenerateConsoleCtrlEvent: ") + qt_error_string(int(error));
}
#endif

} // namespace TestSupport
