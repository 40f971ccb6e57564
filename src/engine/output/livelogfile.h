#pragma once

#include "engine/system/startoptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class Clock;
struct WatchEvent;

// A log file that every entry is appended to as it is logged: created when
// missing, never truncated, each entry written straight through to the
// system, so a killed program loses nothing it logged; the data reach the disk
// shortly after, without the watch waiting for it.
//
// The file only ever holds whole entries: one that cannot be written in full
// (a full disk) is taken back, and once writing works again a line tells how
// many entries are missing there and why:
//   [Vardelune: 3 entries not written: No space left on device]
// or in JSON Lines an event of its own, which every reader of them can take:
//   {"count":3,"event":"gap","reason":"No space left on device","time":"..."}
//
// Only an ordinary file, a terminal or /dev/null is written to: a named pipe
// would hold the watch until someone reads it. A symbolic link on the way is
// followed only where nobody else could have put it: not when it lies in a
// folder that anyone may write to, sticky or not, and belongs neither to this
// user nor to the folder's owner (the rule Linux applies with
// fs.protected_symlinks in sticky folders, here whatever that is set to and
// in any folder open to all). Nor is an existing file written to that
// another user could read, empty or forge: one in a sticky folder that
// others may write to (anyone, or its group) that belongs neither to this
// user nor to the folder's owner (Linux's fs.protected_regular=2).
//
// Log rotation: on POSIX the file is moved away and SIGHUP asks for a new one
// (reopen). Windows has no such signal: there the file is opened shared, so
// that it can be read, renamed or deleted while it is written, and a file
// moved away is followed by a new one under its name before the next entry
// written a second or more after the last look.
class LiveLogFile : public QObject
{
    Q_OBJECT

public:
    // The log's entries (text), or the events as JSON Lines (json); the
    // clock dates a gap in JSON.
    explicit LiveLogFile(const QString &path, QObject *parent = nullptr);
    LiveLogFile(const QString &path, StartOptions::Format format, Clock &clock, QObject *parent = nullptr);
    ~LiveLogFile() override;

    // What the event becomes in this file, the one rule for every face that
    // writes one: in text the log's entry, so nothing for a request turned
    // away while a client is served (the log has no entry for it); in JSON
    // the event's line, that one's too, since JSON Lines keep every event and
    // each names its kind. On a terminal what a client sent is escaped, as
    // standard output shows it there. Empty when there is nothing to write.
    QByteArray entryFor(const WatchEvent &event) const;
    // A watch of several ports: in text each entry begins with its port,
    // "[22] ", as on standard output.
    void setNamingPorts(bool on) { m_namingPorts = on; }

    // Opens the file; false when it cannot be opened, which the person is
    // told of once for each opening.
    bool open();
    // Opens the file anew under its name, after it was moved away; false
    // when it cannot be, and then the entries go on into the file already
    // open, so that none is lost meanwhile: the person is told so once,
    // until a reopen works. With no file open it is open().
    bool reopen();
    void write(QByteArrayView entry);
    // Several entries in one write, each one whole or not at all.
    void write(const QList<QByteArray> &entries);
    // Written by a thread of the file's own, so that the event loop never
    // waits for the file: the entries of one turn of the event loop go to it
    // together (or sooner, once they are many) and go in in one write, in
    // the order given, with the same rules as write(). Only a queue of
    // limited size waits there; beyond it the caller waits for room.
    void writeBehind(QByteArrayView entry);
    // Returns once everything handed to writeBehind() is in the file (or
    // was found not to fit): before what was logged is shown, and before
    // the file is opened anew, closed or given up.
    void settle();

signals:
    // The file cannot be opened or written: what and why, in words.
    void failed(const QString &message);

private:
    void fail(const QString &message);
    // Hands the entries gathered so far to the writer.
    void handOver();
    void writeEach(const QByteArrayView *entries, qsizetype count);
    // The newly opened file takes the place of the one open.
    void replaceWith(qintptr fd);
    // Opens the file anew under its name and writes there from now on; until
    // that works the open file takes the entries, and the person is told
    // once, in the words `failure` gives the reason.
    bool openAnew(const std::function<QString(const QString &reason)> &failure);
    // The line that tells of the entries not written, in the file's form.
    QByteArray gapLine() const;
#ifdef Q_OS_WIN
    void followMove();
#endif

    // How often, at most, the name is looked at for a file moved away (ms).
    static constexpr qint64 MoveCheckInterval = 1000;

    QString m_path;
    StartOptions::Format m_format = StartOptions::Format::Text;
    Clock *m_clock = nullptr;
    // The file's descriptor (POSIX) or handle (Windows); -1 when none is open.
    qintptr m_fd = -1;
    // The file is a terminal: no control character a client sent reaches it
    // as such. Read by the event loop while the writer may open the file
    // anew (Windows, after a move).
    std::atomic<bool> m_terminal = false;
    bool m_namingPorts = false;
    bool m_told = false;
    // Told that the file could not be opened anew and the old one is kept.
    bool m_toldMove = false;
    QElapsedTimer m_lookedForMove;
    // Entries not written since the last that was, the last reason, and
    // when the first of them failed.
    qint64 m_notWritten = 0;
    int m_notWrittenError = 0;
    QDateTime m_notWrittenSince;
    struct Syncer;
    std::unique_ptr<Syncer> m_syncer;
    // Entries one after another, and the length of each.
    struct Batch
    {
        QByteArray bytes;
        QList<qsizetype> sizes;
    };
    // The entries of this turn of the event loop, not yet handed over.
    Batch m_turn;
    bool m_handOverPosted = false;
    struct Writer;
    std::unique_ptr<Writer> m_writer;
};
