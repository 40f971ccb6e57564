#pragma once

#include "engine/watchstate.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

class Clock;
class LogStore;
class Winsock;

// One entry of the log with the facts behind it, for whoever follows the
// watch beside the log itself (a live log file, the console watcher). A
// request refused while a client is connected is an event with no entry:
// the log does not show it, structured output does.
struct WatchEvent
{
    enum class Kind {
        Request, // a client accepted
        Blocked, // a request turned away while the port is locked
        Refused, // a request turned away while a client is connected; no entry
        Data,    // what the client sent
        Closed,  // the connection ended
        LockOn,
        LockOff,
        DataWatchOn,
        DataWatchOff,
        BeepOn,
        BeepOff,
        Note, // any other line the program logs
    };

    Kind kind = Kind::Note;
    QDateTime time; // local time, milliseconds included
    int port = 0;   // the watched port
    QString client; // the client's address, where there is one
    quint16 clientPort = 0;
    QByteArray received; // data: the bytes as they came
    QByteArray text;     // data: the text as the log decodes it, UTF-8
    QByteArray entry;    // the entry exactly as the log holds it, UTF-8; empty for Refused
};

// "request", "blocked", "refused", "data", "close", ...: the event's name in
// structured output.
const char *eventName(WatchEvent::Kind kind);

// The watch without its window: the listener and the rules that turn what
// happens on the port into log entries. The main window and the console
// watcher both drive it, each with its own record of the watch.
class WatchEngine : public QObject
{
    Q_OBJECT

public:
    // The record is the driver's (the window's WatchState, say); entries
    // take their time from the clock.
    WatchEngine(WatchStateRecord &state, Clock &clock, QObject *parent = nullptr);

    Winsock *socket() const { return m_socket; }
    // From now on every entry is kept in the engine's own log (for a window to
    // show, copy and save); without it entries only go to whoever follows
    // logged().
    LogStore *keepLog(qsizetype capacity);
    LogStore *store() const { return m_store; }
    // The number of the connection being served, or of the last one; the
    // log's data entries carry it (LogStore::dataInfo).
    quint32 connection() const { return m_connection; }
    WatchStateRecord &state() const { return m_state; }

    // Starts listening on the record's port; false with errorString() set
    // when the port cannot be opened. From then on the engine answers the
    // port by itself: it accepts or blocks each request, logs what comes and
    // the close, and listens again after each connection.
    bool listen();
    // Stops listening and drops any connection, without an entry.
    void stop();
    QString errorString() const { return m_errorString; }

    // Ends the watch as a person ending the program would want it: what the
    // client sent so far and the close of its connection are logged. Without
    // readRest nothing more is taken from the client first: only what was
    // already read.
    void finish(bool readRest = true);

    void setLockPort(bool on);
    void setWatchClientData(bool on);
    void setBeepOnConnect(bool on);
    // Any other entry, with the line ends its caller gives.
    void note(const QString &textWithLineEnds);

signals:
    // After the entry is in the store. A Refused event has no entry and is
    // not stored; only followers see it.
    void logged(const WatchEvent &event);
    // A client was accepted and its entry logged (the window beeps).
    void accepted();
    // The port could not be listened on again, after a connection or a
    // request that went away: nothing listens any more, and the reason is in
    // words. The listener is kept for the whole watch, so the engine's own
    // flow does not come here; the faces still answer it.
    void portLost(const QString &reason);
    // Requests cannot be taken for a lasting reason (no free descriptors,
    // say): clients wait, unlogged, while the engine keeps trying. Told once
    // each time it starts.
    void acceptFailing(const QString &reason);

private:
    // The socket's events. A request is accepted, or logged as blocked while
    // the port is locked; a close or a broken connection is logged and the
    // port listened on again.
    void Winsock1_ConnectionRequest(qint32 requestId);
    void Winsock1_RequestRefused();
    void Winsock1_DataArrival();
    void Winsock1_Close();
    // Logs the data read so far; the last of the connection gives the first
    // bytes of an unfinished character as characters of their own.
    void takeData(bool last);
    // Listens again on the port after a connection; false, with
    // errorString() set, when it cannot.
    bool listenAgain();

    void log(WatchEvent &event);
    // An entry of the watch's own: its time is now, no client takes part.
    void logNow(WatchEvent::Kind kind, QByteArray entry);
    void logClose(const QDateTime &time);
    WatchEvent makeEvent(WatchEvent::Kind kind, QByteArray entry) const;
    // Whether anyone follows logged(): its facts are gathered only then.
    bool hasFollowers() const;
    QByteArray portText() const;
    QByteArray timeText(const QDateTime &time) const;

    WatchStateRecord &m_state;
    Clock &m_clock;
    LogStore *m_store = nullptr;
    Winsock *m_socket = nullptr;
    QString m_errorString;
    QString m_client;
    quint16 m_clientPort = 0;
    // The bytes of arrivals that held no whole character: the data event
    // that logs their text counts them.
    QByteArray m_heldBytes;
    // The bytes the decoder holds back, the start of a character: the log
    // keeps them with the entry whose text holds the character.
    QByteArray m_carried;
    quint32 m_connection = 0;
};
