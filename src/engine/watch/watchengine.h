#pragma once

#include "engine/watch/watchevent.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class Clock;
class DatagramSocket;
class LogStore;
class QTimer;
class Winsock;
struct TlsServerSettings;

namespace NativeSocket {
struct PeerAddress;
}

// How the watch runs: the port, and the options a person turns on and off.
struct WatchSettings
{
    int port = 0;
    // The one address listened on; every address when empty.
    QString address;
    bool lockPort = false;
    bool watchData = false;
    bool beep = false;
    // The port's datagrams (UDP) rather than its connections (TCP).
    bool udp = false;
};

// Whoever follows the engine's events beside its log (a watch session): one
// call for each event it asked for, in the order they happen.
class WatchFollower
{
public:
    virtual void take(const WatchEvent &event) = 0;

protected:
    ~WatchFollower() = default;
};

// The watch without its window: the listener and the rules that turn what
// happens on the port into log entries. A watch session drives it for the
// main window and for the console watcher alike.
class WatchEngine : public QObject
{
    Q_OBJECT

public:
    // Entries take their time from the clock.
    WatchEngine(const WatchSettings &settings, Clock &clock, QObject *parent = nullptr);

    Winsock *socket() const { return m_socket; }
    // The datagram socket while UDP is watched, or since it last was.
    DatagramSocket *datagramSocket() const { return m_datagrams; }
    // From now on every entry is kept in the engine's own log (for a window to
    // show, copy and save); without it entries only go to the follower.
    LogStore *keepLog(qsizetype capacity);
    LogStore *store() const { return m_store; }
    // The number of the connection being served, or of the last one; the
    // log's data entries carry it (LogStore::dataInfo).
    quint32 connection() const { return m_connection; }
    const WatchSettings &settings() const { return m_settings; }
    Clock &clock() const { return m_clock; }
    // Without an entry: how the watch is to run from now on (loaded settings,
    // a start's options).
    void setSettings(const WatchSettings &settings);

    // From now on the follower takes the events `needs` names, built with
    // what it asks of the data and nothing more; no follower, or no needs,
    // and the engine keeps only its log.
    void follow(WatchFollower *follower, WatchNeeds needs);
    WatchNeeds needs() const { return m_needs; }

    // Starts listening on the settings' port; false with errorString() set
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

    // From the next client on, the port speaks TLS with these settings;
    // none, plain TCP.
    void setTls(std::shared_ptr<const TlsServerSettings> settings);

    void setLockPort(bool on);
    void setWatchClientData(bool on);
    void setBeepOnConnect(bool on);
    // Any other entry, with the line ends its caller gives.
    void note(const QString &textWithLineEnds);

    // The datagrams the system dropped on the port since it was last
    // listened on, because they came faster than the watch took them; 0
    // where the system does not count them (DatagramSocket::countsDrops).
    quint64 datagramsDropped() const;

    // One datagram's event as the engine logs it, built with nothing but the
    // datagram: its entry and, with its data watched, its text (decoded on
    // its own, a datagram being whole) and its bytes. The text part of the
    // entry starts after *prefixLength bytes and ends DatagramEnding before
    // its end.
    static WatchEvent datagramEvent(int port, const QString &client, quint16 clientPort, const QDateTime &time,
                                    QByteArrayView data, bool withData, qsizetype *prefixLength = nullptr);
    static constexpr QByteArrayView DatagramEnding{"\r\n\r\n"};

signals:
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
    void tlsEstablished();
    void tlsFailed(const QString &reason);
    // Logs the data read so far; the last of the connection gives the first
    // bytes of an unfinished character as characters of their own.
    void takeData(bool last);
    // Listens again on the port after a connection; false, with
    // errorString() set, when it cannot.
    bool listenAgain();

    void datagramArrived(QByteArrayView data, const NativeSocket::PeerAddress &sender);
    void datagramsDroppedGrew();
    // The sender's address as the log writes it, and the number its datagrams
    // are kept under in the log (Save Client Data As takes them together).
    const QString &senderText(const NativeSocket::PeerAddress &sender, quint32 *group);

    void log(WatchEvent &event);
    // An entry of the watch's own: its time is now, no client takes part.
    void logNow(WatchEvent::Kind kind, QByteArray entry);
    void logClose(const QDateTime &time);
    WatchEvent makeEvent(WatchEvent::Kind kind, QByteArray entry) const;
    bool followed(WatchEvent::Kind kind) const { return m_follower && m_needs.takes(kind); }
    QByteArray portText() const;
    static QByteArray portTextOf(int port);
    QByteArray timeText(const QDateTime &time) const;

    WatchSettings m_settings;
    Clock &m_clock;
    WatchFollower *m_follower = nullptr;
    WatchNeeds m_needs;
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

    DatagramSocket *m_datagrams = nullptr;
    // The last sender seen, and each recent sender's number; bounded, so a
    // flood from many ports cannot grow it without end.
    QByteArray m_lastSender;
    QString m_lastSenderText;
    quint32 m_lastGroup = 0;
    QHash<QByteArray, quint32> m_senders;
    // What the system dropped: told at most once a second in the log.
    quint64 m_droppedTold = 0;
    QTimer *m_dropTimer = nullptr;
};
