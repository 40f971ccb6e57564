#pragma once

#include "engine/clienttextdecoder.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QString>

#include <sys/socket.h>

class QSocketNotifier;
class QTimer;
class QTcpSocket;

// One TCP endpoint that is, at any time, closed, a listener, or one
// connection (accepted from its own listener, or made by Connect).
//
// What callers rely on:
// - Close raises no event, does nothing on a closed control, and leaves
//   LocalPort, RemoteHost and RemotePort set.
// - While listening, each request is raised once by ConnectionRequest; a
//   request not accepted inside that event is closed at once. Accept takes the
//   request over on this control, which must have been closed first; from then
//   on nothing listens, so other clients are refused by the system.
// - Data not read by GetData inside DataArrival is dropped, so a peer can never
//   make the program buffer without bound.
// - A connection ends with exactly one event: Closed when the peer closes it,
//   Error when it breaks (a reset, a failed connect); data that came before the
//   end is raised first.
class Winsock : public QObject
{
    Q_OBJECT

public:
    enum class State { Closed, Listening, Connecting, Connected };

    explicit Winsock(QObject *parent = nullptr);
    ~Winsock() override;

    int LocalPort() const { return m_localPort; }
    void setLocalPort(int port) { m_localPort = port; }
    QString RemoteHost() const { return m_remoteHost; }
    void setRemoteHost(const QString &host) { m_remoteHost = host; }
    int RemotePort() const { return m_remotePort; }
    void setRemotePort(int port) { m_remotePort = port; }

    // False when listening cannot start; errorString() says why.
    bool Listen();
    bool Accept(qint32 requestId);
    void Close();
    void Connect();
    bool SendData(const QByteArray &data);
    // All data received and not yet read, as text.
    void GetData(QString &data);
    // Takes in at once what the system holds of the peer's data, raising
    // DataArrival (or the end of the connection) as the event loop would.
    void takeArrived();
    // The same, as UTF-8 text, and the bytes as they were received.
    void GetDataUtf8(QByteArray &text, QByteArray *received = nullptr);
    // The connected peer's address; an IPv4 peer as plain dotted IPv4. Once a
    // request is accepted, RemotePort is the peer's port.
    QString RemoteHostIP() const { return m_remoteHostIP; }
    // Inside ConnectionRequest: who asks, whether or not it is accepted.
    QString requestHostIP() const;
    quint16 requestPort() const;

    State state() const;
    QString errorString() const { return m_errorString; }
    // The port actually bound while listening (LocalPort 0 asks for any).
    quint16 boundPort() const;

    // The bytes a connection buffers at most between two data events.
    static constexpr qint64 ReadChunk = 64 * 1024;
    // Bytes received and not yet read.
    qint64 bufferedBytes() const;
    // Requests taken from the system in one turn of the event loop: a flood
    // of them never keeps the window from painting and answering.
    static constexpr int AcceptBatch = 64;

signals:
    void ConnectionRequest(qint32 requestId);
    void DataArrival(qint64 bytesTotal);
    void Connected();
    void Closed();
    void Error(const QString &description);

private:
    void onListenerReady();
    void watchDescriptor(QSocketNotifier *&notifier, int fd, void (Winsock::*ready)());
    void closeListener();
    void closeRaised();
    void onPeerReady();
    void raisePeerData();
    void closePeer();
    bool connected() const { return m_peer >= 0 || m_connection; }
    QByteArray takeReceived();
    void onReadyRead();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void adopt(QTcpSocket *socket);
    void raiseData();
    void release(QTcpSocket *socket);

    // The listening descriptor, watched by one notifier for the control's life.
    int m_listener = -1;
    // A listener taken out of listening but kept bound (Linux), so that the
    // Listen after a client's close needs no new socket; released from the
    // event loop when no Listen follows the Close at once.
    int m_parked = -1;
    int m_parkedPort = -1;
    QTimer *m_releaseTimer = nullptr;
    void releaseParked();
    QSocketNotifier *m_listenNotifier = nullptr;
    quint16 m_boundPort = 0;
    // A connection released inside its own event, deleted at the next release.
    QTcpSocket *m_released = nullptr;
    // An accepted connection is the system's descriptor, read straight into
    // m_received: no socket object, its options and its notifiers, for each
    // client. One notifier serves every accepted connection in turn.
    int m_peer = -1;
    QSocketNotifier *m_peerNotifier = nullptr;
    QByteArray m_received;
    QTcpSocket *m_connection = nullptr;
    bool m_connecting = false;
    bool m_ended = false;
    bool m_peerClosed = false;
    bool m_readInEvent = false;
    ClientTextDecoder m_decoder;

    // The request being raised, as the system's descriptor (no socket object
    // is made for a request that is not accepted), and its id: the last one
    // given.
    qint32 m_requestId = 0;
    int m_raised = -1;
    // The requester's address, as accept gave it.
    sockaddr_storage m_raisedAddress{};
    mutable QString m_raisedHost;
    quint16 m_raisedPort = 0;

    int m_localPort = 0;
    QString m_remoteHost;
    int m_remotePort = 0;
    QString m_remoteHostIP;
    QString m_errorString;
};

// "127.0.0.1" for an IPv4 peer seen through a dual-stack listener
// ("::ffff:127.0.0.1"), the address as it stands otherwise.
QString plainAddressText(const class QHostAddress &address);
