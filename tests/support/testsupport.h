#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class QTcpSocket;

namespace TestSupport {

// Drops the offscreen platform's note that it cannot pass size hints on,
// which every fixed-size window would print.
void quietPlatformNotes();

// A port from 1 to 9999 that nothing listens on at the moment of the call.
quint16 freeWatchPort();
// The same for datagrams: a port from 1 to 9999 that no UDP socket holds.
quint16 freeDatagramPort();

// A loopback client, connected, or fails the calling test.
QTcpSocket *connectClient(quint16 port, const QString &host = QStringLiteral("127.0.0.1"));

// Many loopback clients connecting at the same instant, and how many of them
// have been turned away.
std::vector<std::unique_ptr<QTcpSocket>> startClients(quint16 port, int count);
int countGone(const std::vector<std::unique_ptr<QTcpSocket>> &clients);

// Whether the client is closed: turned away, reset, or closed by the peer.
bool isGone(const QTcpSocket *socket);

// The whole file, or "<missing>" when it cannot be read, so that a missing
// file shows in the comparison that fails.
QByteArray readFile(const QString &path);

// The file made anew with these bytes; fails the calling test when it cannot
// be opened.
void writeFile(const QString &path, const QByteArray &bytes);

// The child of `parent` with this object name. When there is none the test
// is marked failed and gets a stand-in, kept in `standIns`, so that it goes
// on to its end without crashing (a lookup under Q_ASSERT would crash where
// NDEBUG is defined).
template<typename T>
T *child(const QObject *parent, const char *name, std::vector<std::unique_ptr<QObject>> &standIns);
void reportMissingChild(const char *name);

// Waits until the condition holds or the time runs out; true when it held.
template<typename F>
bool waitFor(F condition, int timeoutMs = 5000);

bool processUntil(const std::function<bool()> &condition, int timeoutMs);

// While it lives, a process that runs as root acts as the unprivileged user
// nobody (uid and gid 65534, no supplementary groups), so that files and
// ports are checked as for an ordinary user; for any other user it changes
// nothing. Files that the test makes before are root's: open their folder.
class AsOrdinaryUser
{
public:
    AsOrdinaryUser();
    ~AsOrdinaryUser();
    AsOrdinaryUser(const AsOrdinaryUser &) = delete;
    AsOrdinaryUser &operator=(const AsOrdinaryUser &) = delete;
    // Empty when the process acts as an ordinary user now.
    QString error() const { return m_error; }

private:
    bool m_switched = false;
    std::vector<unsigned> m_groups;
    QString m_error;
};

// A folder with room for about `room` bytes more, like a disk that is almost
// full. As root it is a small tmpfs mounted for the test, where a write
// beyond the room fails with "No space left on device"; where no file system
// may be mounted, the process's file size limit stands in for it, and such a
// write fails with "File too large". reason() is that text.
class SmallDisk
{
public:
    explicit SmallDisk(qint64 room);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    QString path() const { return m_path; }
    QString reason() const;
    // Empty when the folder is ready.
    QString error() const { return m_error; }

private:
    QString m_path;
    QString m_error;
    bool m_mounted = false;
    bool m_limited = false;
    unsigned long long m_oldLimit = 0;
};

// While it lives, the process (this one, or the child with the given id)
// can open no new descriptor: its limit is lowered to the descriptors it
// holds, so that the next accept fails with "Too many open files". Linux
// only where it is another process (its descriptors are counted in /proc).
class NoFreeDescriptors
{
public:
    explicit NoFreeDescriptors(qint64 pid = 0);
    ~NoFreeDescriptors() { restore(); }
    NoFreeDescriptors(const NoFreeDescriptors &) = delete;
    NoFreeDescriptors &operator=(const NoFreeDescriptors &) = delete;
    bool lowered() const { return m_lowered; }
    void restore();

private:
    qint64 m_pid = 0;
    bool m_lowered = false;
    unsigned long long m_soft = 0;
    unsigned long long m_hard = 0;
};

// The targets that a file cannot be written to: a path into a folder that
// does not exist, a folder, and a read-only file. Adds the column "name" of
// a _data() table and a row for each.
void unwritableTargets();

// One of those targets, by its name in the table, in a temporary folder of
// its own. The read-only file holds "keep me". Root writes into any file, so
// the read-only file is written to as an ordinary user, in a folder that user
// may write to.
class UnwritableTarget
{
public:
    explicit UnwritableTarget(const QString &name);
    UnwritableTarget(const UnwritableTarget &) = delete;
    UnwritableTarget &operator=(const UnwritableTarget &) = delete;
    QString path() const { return m_path; }
    bool isReadOnlyFile() const { return m_readOnly; }
    // Runs `write`, as an ordinary user for the read-only file. Empty when it
    // ran; otherwise why it did not (no ordinary user to act as, or one who
    // may write into the read-only file after all).
    QString write(const std::function<void()> &write) const;
    // Empty when the target is as it was and nothing is left beside it;
    // otherwise what changed.
    QString untouched() const;

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_readOnly = false;
};

#ifdef Q_OS_WIN
// Ctrl+C pressed in the console of the process with this id, as a person
// does in a command prompt: that process must have a console of its own
// (CREATE_NEW_CONSOLE, without CREATE_NEW_PROCESS_GROUP, which would make
// it ignore Ctrl+C). Empty when it was pressed, otherwise why not. (Under
// Wine 8 Ctrl+Break cannot be sent this way, nor can a console be made for
// this process: it borrows the other's for the moment.)
QString pressCtrlC(qint64 processId);
#endif

template<typename T>
T *child(const QObject *parent, const char *name, std::vector<std::unique_ptr<QObject>> &standIns)
{
    if (T *found = parent->findChild<T *>(QLatin1String(name)))
        return found;
    reportMissingChild(name);
    T *standIn = new T;
    standIns.emplace_back(standIn);
    return standIn;
}

template<typename F>
bool waitFor(F condition, int timeoutMs)
{
    return processUntil(std::function<bool()>(condition), timeoutMs);
}

} // namespace TestSupport
