#include "engine/socket/winsock.h"

#include "engine/socket/tlsconnection.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

QString plainAddressText(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const quint32 v4 = address.toIPv4Address(&mapped);
        if (mapped)
            return QHostAddress(v4).toString();
    }
    return address.toString();
}

namespace NativeSocket {

BindFamily bindFamily(const QHostAddress &host)
{
    if (host.protocol() == QAbstractSocket::IPv4Protocol)
        return BindFamily::IPv4;
    if (host.protocol() != QAbstractSocket::IPv6Protocol)
        return BindFamily::None;
    const Q_IPV6ADDR bytes = host.toIPv6Address();
    const bool mapped = std::all_of(bytes.c, bytes.c + 10, [](quint8 b) { return b == 0; }) && bytes.c[10] == 0xff
                        && bytes.c[11] == 0xff;
    return mapped ? BindFamily::IPv4 : BindFamily::IPv6;
}

quint32 scopeIndex(const QHostAddress &host)
{
    const QString scope = host.scopeId();
    if (scope.isEmpty())
        return 0;
    bool numbered = false;
    const uint index = scope.toUInt(&numbered);
    return numbered ? quint32(index) : quint32(QNetworkInterface::interfaceIndexFromName(scope));
}

} // namespace NativeSocket

Winsock::Winsock(QObject *parent) : QObject(parent) {}

Winsock::~Winsock()
{
    // Destruction is as silent as Close: no event reaches an owner that is
    // itself going away.
    Close();
    refuseRaised();
    releaseListener();
}

Winsock::State Winsock::state() const
{
    if (m_peer != NoDescriptor)
        return State::Connected;
    if (listening())
        return State::Listening;
    return State::Closed;
}

quint16 Winsock::boundPort() const
{
    return listening() || m_peer != NoDescriptor ? m_listener.port : 0;
}

namespace {

QString listenErrorText(const NativeSocket::Error &error)
{
    // The texts Qt's own sockets give for the errors a person can act on.
    switch (error.fault) {
    case NativeSocket::Fault::AddressInUse:
        return QCoreApplication::translate("QNativeSocketEngine", "The bound address is already in use");
    case NativeSocket::Fault::AddressProtected:
        return QCoreApplication::translate("QNativeSocketEngine", "The address is protected");
    case NativeSocket::Fault::AddressNotAvailable:
        return QCoreApplication::translate("QNativeSocketEngine", "The address is not available");
    default: return NativeSocket::errorText(error.code);
    }
}

// One notifier for each role, for the control's life, moved from one
// descriptor to the next.
template<typename Ready>
void watchDescriptor(QObject *owner, QSocketNotifier *&notifier, qintptr fd, Ready ready)
{
    if (!notifier) {
        notifier = new QSocketNotifier(fd, QSocketNotifier::Read, owner);
        QObject::connect(notifier, &QSocketNotifier::activated, owner, ready);
    } else {
        notifier->setSocket(fd);
    }
    notifier->setEnabled(true);
}

} // namespace

bool Winsock::Listen()
{
    if (state() != State::Closed) {
        m_errorString = tr("The socket is already in use; close it before it listens again.");
        return false;
    }
    if (m_localPort < 0 || m_localPort > 65535) {
        m_errorString = tr("%1 is not a port number.").arg(m_localPort);
        return false;
    }
    if (m_listener.count > 0) {
        if (m_listenerPort == m_localPort && m_listenerAddress == m_localAddress) {
            // The sockets never stopped listening: clients that came since
            // the Close wait in the system's queue and are raised next.
            if (m_releaseTimer)
                m_releaseTimer->stop();
            m_listening = true;
            for (int i = 0; i < m_listener.count; ++i) {
                if (!m_listenNotifiers[i]->isEnabled())
                    m_listenNotifiers[i]->setEnabled(true);
            }
            return true;
        }
        releaseListener();
    }
    QHostAddress address;
    if (!m_localAddress.isEmpty() && !address.setAddress(m_localAddress)) {
        m_errorString = tr("%1 is not an IPv4 or IPv6 address.").arg(m_localAddress);
        return false;
    }
    NativeSocket::Error error;
    if (!NativeSocket::openListener(quint16(m_localPort), address, &m_listener, &error)) {
        m_errorString = listenErrorText(error);
#ifndef Q_OS_WIN
        // Windows keeps no ports for an administrator: there the address is
        // protected by another program's exclusive hold, or by a range the
        // system keeps for itself.
        if (error.fault == NativeSocket::Fault::AddressProtected && m_localPort < 1024) {
            if (!m_errorString.endsWith(QLatin1Char('.')))
                m_errorString += QLatin1Char('.');
#ifdef Q_OS_LINUX
            m_errorString += QLatin1Char(' ')
                             + tr("Ports below 1024 can be opened only by root, or by a program given the "
                                  "CAP_NET_BIND_SERVICE capability.");
#else
            m_errorString += QLatin1Char(' ') + tr("Ports below 1024 can be opened only by root.");
#endif
        }
#endif
        return false;
    }
    m_listenerPort = m_localPort;
    m_listenerAddress = m_localAddress;
    m_listening = true;
    for (int i = 0; i < m_listener.count; ++i)
        watchDescriptor(this, m_listenNotifiers[i], m_listener.sockets[i], [this, i] { onListenerReady(i); });
    return true;
}

void Winsock::closeListener()
{
    if (m_listener.count == 0)
        return;
    const bool wasListening = std::exchange(m_listening, false);
    // Closed to take the request raised now, or after a connection: the
    // sockets go on listening, so the port stays ours and a Listen goes on
    // with them. A watch that stops while it listens gives the port back
    // at once.
    if (m_raised != NoDescriptor)
        return;
    if (wasListening)
        releaseListener();
    else
        releaseSoon();
}

void Winsock::releaseSoon()
{
    // Kept for a Listen in this same turn of the event loop only.
    if (!m_releaseTimer) {
        m_releaseTimer = new QTimer(this);
        m_releaseTimer->setSingleShot(true);
        m_releaseTimer->setInterval(0);
        connect(m_releaseTimer, &QTimer::timeout, this, [this] {
            if (!listening() && m_peer == NoDescriptor)
                releaseListener();
        });
    }
    m_releaseTimer->start();
}

void Winsock::releaseListener()
{
    for (int i = 0; i < m_listener.count; ++i) {
        m_listenNotifiers[i]->setEnabled(false);
        NativeSocket::close(m_listener.sockets[i]);
    }
    m_listener = NativeSocket::Listener{};
    m_listening = false;
}

void Winsock::onListenerReady(int socket)
{
    const Descriptor listener = m_listener.sockets[socket];
    // A bounded batch, then back to the event loop; the notifier calls again
    // while requests wait. Two sockets share the batch of one turn.
    const int batch = AcceptBatch / qMax(1, m_listener.count);
    for (int n = 0; n < batch && listener != NoDescriptor && m_listener.sockets[socket] == listener; ++n) {
        if (!listening() && m_peer == NoDescriptor) {
            // Closed in an event raised just now, and no Listen came: the
            // clients wait for a Listen, or are reset when the port is
            // given back.
            m_listenNotifiers[socket]->setEnabled(false);
            releaseSoon();
            return;
        }
        NativeSocket::Error error;
        const Descriptor fd = NativeSocket::accept(listener, &m_raisedAddress, &error);
        if (fd == NoDescriptor) {
            if (error.fault == NativeSocket::Fault::RequestGone)
                continue;
            if (error.fault != NativeSocket::Fault::WouldBlock)
                acceptFailed(socket, error);
            return;
        }
        m_acceptFailing = false;
        raiseRequest(fd);
        if (m_peer == fd) {
            // Taken: what the client has sent already, or its close, is
            // raised now rather than after another wait on the system.
            onPeerReady();
            return;
        }
        if (!listening() && m_peer == NoDescriptor) {
            releaseSoon();
            return;
        }
    }
}

void Winsock::raiseRequest(Descriptor fd)
{
    if (m_peer != NoDescriptor && !m_ended) {
        // A client that closes and at once connects again is seen here
        // before its close is: what the system holds of the connection is
        // raised first, so that a peer that has gone ends now and the
        // request after it is not turned away. A read only while a
        // connection is served, and at most about what a receive buffer
        // holds, so that a peer still sending cannot hold the turn.
        constexpr int MaxPieces = 128;
        const NativeSocket::PeerAddress requester = m_raisedAddress;
        if (m_tls)
            m_tls->catchUp();
        for (int i = 0; i < MaxPieces && readPeer(); ++i) {
        }
        m_raisedAddress = requester;
    }
    m_raised = fd;
    // The address as text only for whoever asks.
    m_raisedHost.clear();
    if (m_peer != NoDescriptor) {
        m_raisedId = 0;
        emit RequestRefused();
    } else if (listening()) {
        m_requestId = m_requestId == std::numeric_limits<qint32>::max() ? 1 : m_requestId + 1;
        m_raisedId = m_requestId;
        emit ConnectionRequest(m_requestId);
    }
    // Not accepted inside its event: refused at once.
    refuseRaised();
}

void Winsock::acceptFailed(int socket, const NativeSocket::Error &error)
{
    // A lasting error (no free descriptors, say): try again shortly rather
    // than stay deaf or spin; the clients wait in the system's queue.
    const Descriptor listener = m_listener.sockets[socket];
    m_listenNotifiers[socket]->setEnabled(false);
    QTimer::singleShot(AcceptRetry, this, [this, socket, listener] {
        if (m_listener.sockets[socket] == listener)
            m_listenNotifiers[socket]->setEnabled(true);
    });
    if (!m_acceptFailing) {
        m_acceptFailing = true;
        emit AcceptFailed(NativeSocket::errorText(error.code));
    }
}

void Winsock::refuseRaised()
{
    // Every request turned away, on a locked port or while a client is
    // served, is closed the same way: the client sees its connection taken
    // and closed at once. Not a reset: a QTcpSocket that finds its connect
    // reset tries the same connect again, so each of its requests would be
    // raised over and over (and logged so on a locked port).
    if (m_raised != NoDescriptor) {
        NativeSocket::close(m_raised);
        m_raised = NoDescriptor;
    }
}

bool Winsock::Accept(qint32 requestId)
{
    if (m_raised == NoDescriptor || m_raisedId == 0 || requestId != m_raisedId) {
        m_errorString = tr("No connection request %1 is waiting.").arg(requestId);
        return false;
    }
    if (state() != State::Closed) {
        m_errorString = tr("The socket must be closed before it accepts a request.");
        return false;
    }
    m_remoteHostIP = requestHostIP();
    m_remotePort = m_raisedAddress.port;
    m_peer = std::exchange(m_raised, NoDescriptor);
    m_ended = false;
    m_peerClosed = false;
    m_decoder.reset();
    m_received.clear();
    if (m_tlsSettings) {
        m_tls = new TlsConnection(m_peer, *m_tlsSettings, this);
        connect(m_tls, &TlsConnection::readable, this, &Winsock::onPeerReady);
        connect(m_tls, &TlsConnection::encrypted, this, [this] {
            emit TlsEstablished();
            // What came with the end of the handshake is there already.
            onPeerReady();
        });
        connect(m_tls, &TlsConnection::failed, this, [this](const QString &reason) {
            m_ended = true;
            emit TlsFailed(reason);
        });
        return true;
    }
    // Whatever the peer did before we took it over is raised once its request
    // has been told (onListenerReady), as if it had come just now.
    watchDescriptor(this, m_peerNotifier, m_peer, [this] { onPeerReady(); });
    return true;
}

void Winsock::setTls(std::shared_ptr<const TlsServerSettings> settings)
{
    m_tlsSettings = std::move(settings);
}

const TlsSessionInfo *Winsock::tlsSession() const
{
    return m_tls && m_tls->isEncrypted() ? &m_tls->session() : nullptr;
}

qint64 Winsock::readSome(char *data, qint64 size, NativeSocket::Error *error)
{
    if (m_tls)
        return m_tls->read(data, size, error);
    return NativeSocket::read(m_peer, data, size, error);
}

void Winsock::onPeerReady()
{
    // A client that streams fills a chunk at every read: a few of them in
    // one turn, each raised on its own, save the wait on the system and the
    // console's write between them, and still leave the window free to
    // paint and answer well within a frame.
    for (int i = 0; i < ReadsPerTurn && readPeer(); ++i) {
    }
}

bool Winsock::readPeer()
{
    if (m_peer == NoDescriptor || m_ended)
        return false;
    const qsizetype had = m_received.size();
    qsizetype have = had;
    m_received.resize(ReadChunk);
    NativeSocket::Error error;
    // A read that leaves room has taken all that the system held, and one
    // more at once says whether the peer's end came with it: a client that
    // sends and closes is done in one turn of the event loop, its entries in
    // one write, not in two turns and two waits. Bounded, so that a peer
    // that sends in a trickle cannot hold the turn.
    constexpr int MaxReads = 4;
    qint64 n = 1; // no read yet: neither an end nor a wait
    for (int reads = 0; reads < MaxReads && have < ReadChunk; ++reads) {
        n = readSome(m_received.data() + have, ReadChunk - have, &error);
        if (n <= 0)
            break;
        have += n;
    }
    m_received.resize(have);
    const bool waiting = n < 0 && error.fault == NativeSocket::Fault::WouldBlock;
    const bool ended = n == 0 || (n < 0 && !waiting);
    const Descriptor peer = m_peer;
    if (have > had || (have > 0 && !ended)) {
        // The data is told before the end, as when they come in two turns.
        raisePeerData();
        if (!ended)
            return !waiting;
        if (m_peer != peer || m_ended)
            return false;
    } else if (!ended) {
        return false;
    }
    m_peerClosed = true;
    if (!m_received.isEmpty() || m_decoder.hasPending()) {
        raisePeerData();
        if (m_peer != peer || m_ended)
            return false;
    }
    m_ended = true;
    // Nothing more comes: the descriptor is not watched until it is closed.
    if (!m_tls)
        m_peerNotifier->setEnabled(false);
    if (n == 0) {
        emit Closed();
    } else {
        m_errorString = m_tls ? m_tls->errorString() : NativeSocket::errorText(error.code);
        emit Error(m_errorString);
    }
    return false;
}

void Winsock::raisePeerData()
{
    const Descriptor peer = m_peer;
    m_readInEvent = false;
    emit DataArrival(m_received.size());
    if (m_peer == peer && !m_readInEvent) {
        m_received.clear();
        m_decoder.reset();
    }
}

void Winsock::closePeer()
{
    if (m_peer == NoDescriptor)
        return;
    if (m_tls) {
        // It may be raising the event that closes it; it closes the
        // descriptor as it goes.
        m_tls->disconnect(this);
        m_tls->close();
        m_tls->deleteLater();
        m_tls = nullptr;
    } else {
        m_peerNotifier->setEnabled(false);
        NativeSocket::close(m_peer);
    }
    m_peer = NoDescriptor;
    m_received.clear();
}

qint64 Winsock::bufferedBytes() const
{
    return m_peer != NoDescriptor ? m_received.size() : 0;
}

QByteArray Winsock::takeReceived()
{
    return std::exchange(m_received, QByteArray());
}

void Winsock::GetData(QString &data)
{
    data.clear();
    if (m_peer == NoDescriptor)
        return;
    m_readInEvent = true;
    data = m_decoder.decode(takeReceived());
    if (m_peerClosed)
        data += m_decoder.finish();
}

void Winsock::GetDataUtf8(QByteArray &text, QByteArray *received, bool *crLf)
{
    getDataUtf8(text, received, crLf, false);
}

void Winsock::GetLastDataUtf8(QByteArray &text, QByteArray *received, bool *crLf)
{
    getDataUtf8(text, received, crLf, true);
}

void Winsock::getDataUtf8(QByteArray &text, QByteArray *received, bool *crLf, bool last)
{
    text.clear();
    if (crLf)
        *crLf = false;
    if (received)
        received->clear();
    if (m_peer == NoDescriptor)
        return;
    m_readInEvent = true;
    const QByteArray bytes = takeReceived();
    // What the decoder keeps back is never a CR or an LF, so the CR LF it
    // finds in the bytes is the text's.
    text = m_decoder.decodeToUtf8(bytes, crLf);
    if (m_peerClosed || last)
        text += m_decoder.finishToUtf8();
    if (received)
        *received = bytes;
}

void Winsock::takeArrived()
{
    // What the system holds now, in the pieces the event loop would raise;
    // bounded (64 MiB at most), so that a client still sending cannot hold
    // the end of the watch.
    constexpr int MaxPieces = 1024;
    for (int i = 0; i < MaxPieces && readPeer(); ++i) {
    }
}

QString Winsock::requestHostIP() const
{
    if (m_raised == NoDescriptor)
        return QString();
    if (m_raisedHost.isEmpty())
        m_raisedHost = plainAddressText(NativeSocket::hostAddress(m_raisedAddress));
    return m_raisedHost;
}

quint16 Winsock::requestPort() const
{
    return m_raised != NoDescriptor ? m_raisedAddress.port : 0;
}

void Winsock::Close()
{
    closeListener();
    closePeer();
    m_ended = false;
    m_peerClosed = false;
    m_decoder.reset();
}
