#pragma once

#include "engine/text/clienttextdecoder.h"
#include "engine/socket/nativesocket.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QSocketNotifier;
class QTimer;
class TlsConnection;
struct TlsServerSettings;
struct TlsSessionInfo;

// One TCP endpoint that is, at any time, closed, a listener, or one
// connection accepted from its own listener. (The update's client is
// WinsockClient.)
//
// What callers rely on:
// - Close raises no event, does nothing on a closed control, and leaves
//   LocalPort and RemotePort set.
// - While listening, each request is raised once by ConnectionRequest; a
//   request not accepted inside that event is closed at once. Accept takes the
//   request over on this control, which must have been closed first.
// - While a connection is served the port stays held by its listener, which
//   goes on listening: no other program can bind it meanwhile. Each further
//   request is raised once by RequestRefused and closed at once, the same
//   refusal as for a request not accepted; ConnectionRequest is raised
//   only while nothing is connected. A request is refused only when the
//   served peer is still there once it came: a peer that closed before is
//   ended first (its data and Closed raised), and the request is raised as a
//   ConnectionRequest when the owner listens again.
// - A Listen that follows the Close of a connection in the same turn of the
//   event loop goes on with the same listener, so a client that connects
//   again as soon as it sees the close is never refused; a Close that no
//   Listen follows gives the port back once the event loop turns.
// - Data not read by GetData inside DataArrival is dropped, so a peer can never
//   make the program buffer without bound.
// - A connection ends with exactly one event: Closed when the peer closes it,
//   Error when it breaks (a reset); data that came before the end is raised
//   first.
// - When requests cannot be taken for a while (the process has run out of
//   descriptors, say), AcceptFailed tells so once, and the listener tries
//   again every AcceptRetry until it can; it tells again only after a request
//   has been taken in between.
class Winsock : public QObject
{
    Q_OBJECT

public:
    enum class State { Closed, Listening, Connected };

    explicit Winsock(QObject *parent = nullptr);
    ~Winsock() override;

    int LocalPort() const { return m_localPort; }
    void setLocalPort(int port) { m_localPort = port; }
    // The one address to listen on, as text (127.0.0.1, ::1); every address
    // when empty, as before.
    QString localAddress() const { return m_localAddress; }
    void setLocalAddress(const QString &address) { m_localAddress = address; }
    int RemotePort() const { return m_remotePort; }

    // False when listening cannot start; errorString() says why.
    bool Listen();
    bool Accept(qint32 requestId);
    void Close();
    // All data received and not yet read, as text.
    void GetData(QString &data);
    // Takes in at once what the system holds of the peer's data, raising
    // DataArrival (or the end of the connection) as the event loop would.
    void takeArrived();
    // The same, as UTF-8 text, and the bytes as they were received; with
    // crLf, whether the text holds a CR LF (found while decoding it).
    void GetDataUtf8(QByteArray &text, QByteArray *received = nullptr, bool *crLf = nullptr);
    // The same, for a connection about to be closed: the first bytes of a
    // character that never came whole are given as characters of their own.
    void GetLastDataUtf8(QByteArray &text, QByteArray *received = nullptr, bool *crLf = nullptr);
    // How many of the last bytes received the decoder keeps back, the start
    // of a character still to come: they are in no text yet.
    qsizetype heldBack() const { return m_decoder.pendingSize(); }
    // The connected peer's address; an IPv4 peer as plain dotted IPv4. Once a
    // request is accepted, RemotePort is the peer's port.
    QString RemoteHostIP() const { return m_remoteHostIP; }
    // Inside ConnectionRequest and RequestRefused: who asks, whether or not it
    // is accepted.
    QString requestHostIP() const;
    quint16 requestPort() const;

    State state() const;
    QString errorString() const { return m_errorString; }

    // From the next accepted connection on, each speaks TLS with these
    // settings; none, plain TCP. Its data is what the client sends after
    // the handshake, decrypted: nothing of it is raised before the
    // handshake is done (TlsEstablished), and a handshake that fails ends
    // the connection with TlsFailed alone, neither Closed nor Error.
    void setTls(std::shared_ptr<const TlsServerSettings> settings);
    bool tls() const { return m_tlsSettings != nullptr; }
    // Once TlsEstablished was raised for the connection served; null
    // otherwise.
    const TlsSessionInfo *tlsSession() const;
    // The port actually bound while listening or connected (LocalPort 0 asks
    // for any).
    quint16 boundPort() const;

    // The bytes a connection buffers at most between two data events.
    static constexpr qint64 ReadChunk = 64 * 1024;
    // Bytes received and not yet read.
    qint64 bufferedBytes() const;
    // Chunks read, and raised one at a time, in one turn of the event loop
    // at most while the peer keeps them coming.
    static constexpr int ReadsPerTurn = 4;
    // Requests taken from the system in one turn of the event loop: a flood
    // of them never keeps the window from painting and answering.
    static constexpr int AcceptBatch = 64;
    // How soon a listener that could not take a request tries again: rarely
    // enough not to spin while the descriptors are gone, soon enough that a
    // waiting client is taken once one is free.
    static constexpr std::chrono::milliseconds AcceptRetry{200};

signals:
    void ConnectionRequest(qint32 requestId);
    // A request turned away because a connection is served; who asked is
    // known inside the event (requestHostIP, requestPort).
    void RequestRefused();
    void DataArrival(qint64 bytesTotal);
    void Closed();
    void Error(const QString &description);
    // Requests wait that cannot be taken; the system's reason.
    void AcceptFailed(const QString &reason);
    // The connection served has done its TLS handshake (tlsSession), or
    // could not do it: nothing more comes of it, and it waits for Close.
    void TlsEstablished();
    void TlsFailed(const QString &reason);

private:
    using Descriptor = NativeSocket::Descriptor;
    static constexpr Descriptor NoDescriptor = NativeSocket::NoDescriptor;

    void onListenerReady(int socket);
    // Raises a request taken from the listener, accepted or refused.
    void raiseRequest(Descriptor fd);
    void acceptFailed(int socket, const NativeSocket::Error &error);
    void closeListener();
    void refuseRaised();
    void releaseListener();
    void releaseSoon();
    void onPeerReady();
    // Reads what the system holds, and its end where that came too; false
    // when nothing more can come now.
    bool readPeer();
    void raisePeerData();
    void closePeer();
    qint64 readSome(char *data, qint64 size, NativeSocket::Error *error);
    bool listening() const { return m_listening; }
    QByteArray takeReceived();
    void getDataUtf8(QByteArray &text, QByteArray *received, bool *crLf, bool last);

    // The listening sockets (one, or an IPv4 and an IPv6 one side by side),
    // each watched by a notifier of its own for the control's life. They
    // listen while the control listens and while it serves a connection
    // (turning requests away); m_listening is whether requests are raised.
    NativeSocket::Listener m_listener;
    QSocketNotifier *m_listenNotifiers[NativeSocket::Listener::MaxSockets] = {};
    bool m_listening = false;
    // The port the listener was opened for: a Listen on it goes on with the
    // same sockets.
    int m_listenerPort = -1;
    QString m_listenerAddress;
    // Gives back a listener that nothing listens or is served on, once the
    // event loop turns and no Listen has come.
    QTimer *m_releaseTimer = nullptr;
    // Told once for each time accepting stops working.
    bool m_acceptFailing = false;
    // An accepted connection is the system's descriptor, read straight into
    // m_received: no socket object, its options and its notifiers, for each
    // client. One notifier serves every accepted connection in turn.
    Descriptor m_peer = NoDescriptor;
    QSocketNotifier *m_peerNotifier = nullptr;
    QByteArray m_received;
    bool m_ended = false;
    bool m_peerClosed = false;
    bool m_readInEvent = false;
    ClientTextDecoder m_decoder;
    // With TLS, the connection served reads through this, and the notifier
    // above is not used.
    std::shared_ptr<const TlsServerSettings> m_tlsSettings;
    TlsConnection *m_tls = nullptr;

    // The request being raised, as the system's descriptor (no socket object
    // is made for a request that is not accepted), and its id: the last one
    // given; a refused request is raised with none and cannot be accepted.
    qint32 m_requestId = 0;
    qint32 m_raisedId = 0;
    Descriptor m_raised = NoDescriptor;
    // The requester's address, as accept gave it.
    NativeSocket::PeerAddress m_raisedAddress;
    mutable QString m_raisedHost;

    int m_localPort = 0;
    QString m_localAddress;
    int m_remotePort = 0;
    QString m_remoteHostIP;
    QString m_errorString;
};

// "127.0.0.1" for an IPv4 peer seen through a dual-stack listener
// ("::ffff:127.0.0.1"), the address as it stands otherwise.
QString plainAddressText(const class QHostAddress &address);
