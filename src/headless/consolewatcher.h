#pragma once

#include "engine/watchstate.h"
#include "engine/startoptions.h"

#include <QFile>
#include <QObject>

class LiveLogFile;
class WatchEngine;
struct WatchEvent;

// The watch with no window: listens at once and writes every entry to
// standard output as it happens, as the log's text or as JSON Lines. It keeps
// its own record of the watch and never touches the window's settings.
class ConsoleWatcher : public QObject
{
    Q_OBJECT

public:
    explicit ConsoleWatcher(const StartOptions &options, QObject *parent = nullptr);
    ~ConsoleWatcher() override;

    // Starts watching; false (the reason on standard error) when the port
    // cannot be listened on.
    bool start();
    // Ends the watch cleanly: the connection's close logged, output flushed;
    // the event loop then ends with the given status.
    void finish(int status);
    // Opens the live log file anew under its name (after it was moved away).
    void reopenLog();
    // Ends the watch as a failed write to standard output does when it leads
    // nowhere any more (its terminal hung up, its reader ended); whether it
    // did.
    bool endIfOutputGone();

    // One event as a line of JSON, newline included.
    static QByteArray jsonLine(const WatchEvent &event);

private:
    void write(const WatchEvent &event);
    void flushOutput();
    void flushLog();
    // Where the entry that the output cut at `done` lies in ends: `done`
    // itself when it is an entry's end (or start).
    qsizetype begunEntryEnd(qsizetype done) const;
    // The turn's entries not written whole when the output stopped at `done`.
    qint64 entriesNotWritten(qsizetype done) const;
    void fail(const QString &message);

    // Written at once beyond this, whatever the turn of the event loop.
    static constexpr qsizetype PendingLimit = 256 * 1024;

    StartOptions m_options;
    WatchStateRecord m_state;
    WatchEngine *m_engine = nullptr;
    LiveLogFile *m_logFile = nullptr;
    QFile m_out;
    // The output of this turn of the event loop: lines made for it (JSON, or
    // text escaped for a terminal) in one buffer kept from turn to turn, or
    // the log's own entries, shared rather than copied, to go out in one
    // gathering write.
    QByteArray m_pending;
    QList<QByteArray> m_pendingEntries;
    qsizetype m_pendingSize = 0;
    // Where each entry of the turn's output ends in it, so that what is left
    // unwritten is counted, and cut, in whole entries.
    QList<qsizetype> m_entryEnds;
    // The live log's entries of this turn, for one write of their own.
    QList<QByteArray> m_logEntries;
    qsizetype m_logSize = 0;
    bool m_finished = false;
    // Standard output is a terminal: no control character a client sent
    // reaches it as such.
    bool m_escapeControls = false;
    // The program is ending and standard output takes no more: the entries
    // that would have been written are only counted.
    bool m_outputStuck = false;
    qint64 m_unwritten = 0;
    // Requests refused while a client was connected, for the text form's
    // word at the end.
    qint64 m_refused = 0;
};

// Runs the console watcher in the current QCoreApplication; the exit status.
int RunConsoleWatcher(const StartOptions &options);
