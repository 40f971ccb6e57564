#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class LogStore;

// A search for a text through the whole log, however long, that never
// holds the event loop for long: it reads the store a chunk at a time and
// yields between turns, so the window keeps painting and taking new
// entries while a full log is searched. Positions are the store's own.
class LogSearch : public QObject
{
    Q_OBJECT

public:
    explicit LogSearch(QObject *parent = nullptr);

    // Looks for `needle` from `from` on (forward) or back from it, going
    // round the end of the log once. Ends a search that still runs.
    void start(LogStore *store, const QString &needle, bool matchCase, qint64 from, bool forward);
    void cancel();
    bool isRunning() const { return m_running; }

    // The first match that starts in from..limit (forward, from < limit) or
    // the last that starts in limit..from (backward, limit < from); false
    // when there is none. Reads the whole range at once.
    static bool findIn(const LogStore &store, const QByteArray &needle, bool matchCase, qint64 from, qint64 limit,
                       qint64 *start, qint64 *end, QByteArray *scratch = nullptr);

    // The time one turn may take before it gives the event loop back.
    static constexpr int TurnMilliseconds = 5;
    // How much is read at a time.
    static constexpr qint64 ChunkBytes = qint64(1) << 20;

signals:
    void found(qint64 start, qint64 end);
    void notFound();

private:
    void turn();
    // One chunk of the current leg; true when the search has ended.
    bool step();

    QPointer<LogStore> m_store;
    QByteArray m_needle;
    bool m_matchCase = true;
    bool m_forward = true;
    bool m_running = false;
    // The leg that runs: from m_at towards m_limit; the second leg goes
    // round from the other end of the log back to where the search began.
    qint64 m_at = 0;
    qint64 m_limit = 0;
    qint64 m_origin = 0;
    bool m_wrapped = false;
    QByteArray m_scratch;
    QTimer m_timer;
};
