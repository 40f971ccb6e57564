/*
 * Runs one TCP endpoint over two kinds of transport: clients accepted from the listener are raw
 * non-blocking descriptors, while outgoing connections use a QTcpSocket. A request is held in
 * m_raised while it is announced, and moves to m_peer if the handler calls Close and then Accept
 * before returning. Both transports then work alike: bytes arrive, DataArrival is raised, GetData
 * takes them through the shared decoder, and m_ended stops a second end event. Since a handler may
 * call Close inside an event, the code remembers the descriptor or socket it started with and
 * compares it afterwards.
 */
#include "engine/winsock.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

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

Winsock::Winsock(QObject *parent) : QObject(parent) {}

Winsock::~Winsock()
{
    // Destruction is as silent as Close: no event reaches an owner that is
    // itself going away.
    Close();
    // Close leaves a raised request alone and may leave a listener parked, waiting for a timer
    // that will not fire any more, so both descriptors are closed here.
    closeRaised();
    releaseParked();
}

// A connection whose end has been raised still counts as Connected, because its descriptor or
// socket is kept until Close. Listen and Accept therefore refuse until the owner has called Close.
Winsock::State Winsock::state() const
{
    if (m_listener >= 0)
        return State::Listening;
    if (m_peer >= 0)
        return State::Connected;
    if (m_connection)
        return m_connecting ? State::Connecting : State::Connected;
    return State::Closed;
}

quint16 Winsock::boundPort() const
{
    return m_listener >= 0 ? m_boundPort : 0;
}

namespace {

QString socketErrorText(int error)
{
    // The texts Qt's own sockets give for the errors a person can act on.
    switch (error) {
    // The translation context is Qt's own class name, so Qt's translations apply to these texts.
    case EADDRINUSE:
        return QCoreApplication::translate("QNativeSocketEngine", "The bound address is already in use");
    case EACCES:
    case EPERM:
        return QCoreApplication::translate("QNativeSocketEngine", "The address is protected");
    case EADDRNOTAVAIL:
        return QCoreApplication::translate("QNativeSocketEngine", "The address is not available");
    default:
        return qt_error_string(error);
    }
}

// Returns a listening non-blocking descriptor that the caller owns, or -1 with the errno value in
// *error. *bound is written only on success.
int openListener(quint16 port, quint16 *bound, int *error)
{
    // One socket for IPv6 and IPv4 alike where the system has IPv6.
    bool v6 = true;
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        v6 = false;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    const int on = 1, off = 0;
    // A port just left (its last connection in TIME_WAIT) can be watched again.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length;
    if (v6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_any;
        a->sin6_port = htons(port);
        length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        a->sin_port = htons(port);
        length = sizeof *a;
    }
    // errno is saved before close, which may overwrite it.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    *bound = port;
    // With port 0 the system picks a free port, which only getsockname can tell. length is reset
    // first, because the call reads it as the room available.
    if (port == 0) {
        length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            *bound = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                                                         : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    }
    return fd;
}

// The new descriptor must be non-blocking: onPeerReady reads right after a request is taken,
// perhaps before the client has sent anything, and would otherwise stall the event loop.
int acceptOne(int listener, sockaddr_storage *peer)
{
    socklen_t length = sizeof *peer;
    auto *address = reinterpret_cast<sockaddr *>(peer);
#ifdef Q_OS_LINUX
    return ::accept4(listener, address, &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
    const int fd = ::accept(listener, address, &length);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return fd;
#endif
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
    // The parked socket is reused if it was parked under the same LocalPort. If not, it is closed
    // before a new one is opened, so that it does not hold the port against the bind below. On
    // reuse m_boundPort keeps its value: a LocalPort of 0 that got 40001 listens on 40001 again.
    if (m_parked >= 0) {
        const int parked = std::exchange(m_parked, -1);
        if (m_parkedPort == m_localPort && ::listen(parked, SOMAXCONN) == 0) {
            if (m_releaseTimer)
                m_releaseTimer->stop();
            m_listener = parked;
            watchDescriptor(m_listenNotifier, parked, &Winsock::onListenerReady);
            return true;
        }
        ::close(parked);
    }
    int error = 0;
    const int fd = openListener(quint16(m_localPort), &m_boundPort, &error);
    if (fd < 0) {
        m_errorString = socketErrorText(error);
        // The hint follows the error as a sentence of its own, so a full stop is added where the
        // system's text has none.
        if ((error == EACCES || error == EPERM) && m_localPort < 1024) {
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
        return false;
    }
    m_listener = fd;
    watchDescriptor(m_listenNotifier, fd, &Winsock::onListenerReady);
    return true;
}

// The handler is connected only when the notifier is made; later calls ignore ready. A given
// notifier member must therefore be passed with the same handler each time.
void Winsock::watchDescriptor(QSocketNotifier *&notifier, int fd, void (Winsock::*ready)())
{
    // One notifier for each role, for the control's life, moved from one
    // descriptor to the next.
    if (!notifier) {
        notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, ready);
    } else {
        notifier->setSocket(fd);
    }
    // setSocket leaves the notifier disabled, so it has to be enabled again after a move.
    notifier->setEnabled(true);
}

void Winsock::closeListener()
{
    if (m_listener < 0) {
        // While a request is being raised the parked socket stays without a timer. The Close that
        // follows the client's end finds m_raised at -1 and starts the countdown.
        if (m_parked >= 0 && m_raised < 0) {
            // Kept for a Listen in this same turn of the event loop only:
            // a watch that stops gives its port back.
            if (!m_releaseTimer) {
                m_releaseTimer = new QTimer(this);
                m_releaseTimer->setSingleShot(true);
                // A zero interval fires once control is back in the event loop, so a Listen made
                // straight after Close still finds the socket.
                m_releaseTimer->setInterval(0);
                connect(m_releaseTimer, &QTimer::timeout, this, [this] {
                    if (m_listener < 0)
                        releaseParked();
                });
            }
            m_releaseTimer->start();
        }
        return;
    }
    // Disabled before the descriptor goes, so that the notifier does not watch a closed number or
    // one the system has given out again.
    m_listenNotifier->setEnabled(false);
#ifdef Q_OS_LINUX
    // Closed to take a client: the system refuses the others from now on,
    // as it would for a closed socket, and the same socket listens again
    // once the client has gone.
    if (m_raised >= 0 && m_parked < 0 && ::shutdown(m_listener, SHUT_RD) == 0) {
        m_parked = std::exchange(m_listener, -1);
        m_parkedPort = m_localPort;
        return;
    }
#endif
    ::close(m_listener);
    m_listener = -1;
}

void Winsock::releaseParked()
{
    if (m_parked >= 0) {
        ::close(m_parked);
        m_parked = -1;
    }
}

void Winsock::onListenerReady()
{
    // A handler may close this control or make it listen elsewhere. The loop goes on only while
    // the listener is still the one it began with.
    const int listener = m_listener;
    // A bounded batch, then back to the event loop; the notifier calls again
    // while requests wait.
    for (int n = 0; n < AcceptBatch && m_listener == listener && listener >= 0; ++n) {
        sockaddr_storage peer{};
        const int fd = acceptOne(listener, &peer);
        if (fd < 0) {
            // These concern one attempt, not the listener; the try still counts towards the batch.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // A lasting error (no free descriptors, say): try again
                // shortly rather than stay deaf or spin.
                m_listenNotifier->setEnabled(false);
                // The listener is compared again when the timer fires, since the control may have
                // been closed in the meantime.
                QTimer::singleShot(200, this, [this, listener] {
                    if (m_listener == listener)
                        m_listenNotifier->setEnabled(true);
                });
            }
            return;
        }
        // Ids run from 1 to 2147483647 and then start at 1 again, so 0 is not given to a request.
        m_requestId = m_requestId == std::numeric_limits<qint32>::max() ? 1 : m_requestId + 1;
        m_raised = fd;
        m_raisedPort = ntohs(peer.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_port
                                                        : reinterpret_cast<sockaddr_in *>(&peer)->sin_port);
        // The address as text only for whoever asks.
        m_raisedHost.clear();
        m_raisedAddress = peer;
        emit ConnectionRequest(m_requestId);
        // Accept moves the descriptor from m_raised to m_peer, so equality shows that the handler
        // took the request and still holds it. If it took and closed it again, m_raised is already
        // -1 and closeRaised does nothing.
        if (m_peer == fd) {
            // Taken: what the client has sent already, or its close, is
            // raised now rather than after another wait on the system.
            onPeerReady();
            return;
        }
        // Not accepted inside its event: refused at once.
        closeRaised();
    }
}

void Winsock::closeRaised()
{
    if (m_raised >= 0) {
        ::close(m_raised);
        m_raised = -1;
    }
}

bool Winsock::Accept(qint32 requestId)
{
    if (m_raised < 0 || requestId != m_requestId) {
        m_errorString = tr("No connection request %1 is waiting.").arg(requestId);
        return false;
    }
    // A listening control is refused here too, but the request stays in m_raised, so the handler
    // can call Close and try again within the same event.
    if (state() != State::Closed) {
        m_errorString = tr("The socket must be closed before it accepts a request.");
        return false;
    }
    // Read before m_raised is cleared, because requestHostIP gives an empty string once no request
    // is held.
    m_remoteHostIP = requestHostIP();
    m_remotePort = m_raisedPort;
    m_peer = m_raised;
    m_raised = -1;
    m_ended = false;
    m_peerClosed = false;
    // Bytes left over from an earlier connection must not be joined to this client's first ones.
    m_decoder.reset();
    m_received.clear();
    // Whatever the peer did before we took it over is raised once its request
    // has been told (onListenerReady), as if it had come just now.
    watchDescriptor(m_peerNotifier, m_peer, &Winsock::onPeerReady);
    return true;
}

// Makes one read and turns the result into events: bytes raise DataArrival, an empty queue raises
// nothing, and end of stream or an error raises what is left and then the end.
void Winsock::onPeerReady()
{
    if (m_peer < 0 || m_ended)
        return;
    // New bytes go in after those still unread, and ReadChunk limits the two together.
    const qsizetype have = m_received.size();
    m_received.resize(ReadChunk);
    ssize_t n;
    do {
        n = ::read(m_peer, m_received.data() + have, size_t(ReadChunk - have));
    } while (n < 0 && errno == EINTR);
    // Saved at once, as the resize may change errno. A failed read gives -1, which counts as 0
    // bytes and shrinks the buffer back to its former content.
    const int error = errno;
    m_received.resize(have + qMax<qsizetype>(0, n));
    if (n > 0) {
        raisePeerData();
        return;
    }
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK))
        return;
    const int peer = m_peer;
    m_peerClosed = true;
    // The decoder may still hold an incomplete piece when no bytes are left. DataArrival is then
    // raised with 0, so that GetData, seeing m_peerClosed, can add the decoder's last output.
    if (!m_received.isEmpty() || m_decoder.hasPending()) {
        raisePeerData();
        if (m_peer != peer || m_ended)
            return;
    }
    // Set before the event is raised, so that a takeArrived inside the handler does not report the
    // end twice.
    m_ended = true;
    // Nothing more comes: the descriptor is not watched until it is closed.
    m_peerNotifier->setEnabled(false);
    if (n == 0) {
        emit Closed();
    } else {
        m_errorString = qt_error_string(error);
        emit Error(m_errorString);
    }
}

// GetData and GetDataUtf8 set m_readInEvent. If neither ran, the bytes are dropped and the decoder
// is reset with them, because what comes next no longer continues what it holds.
void Winsock::raisePeerData()
{
    const int peer = m_peer;
    m_readInEvent = false;
    emit DataArrival(m_received.size());
    if (m_peer == peer && !m_readInEvent) {
        m_received.clear();
        m_decoder.reset();
    }
}

void Winsock::closePeer()
{
    if (m_peer < 0)
        return;
    m_peerNotifier->setEnabled(false);
    ::close(m_peer);
    m_peer = -1;
    m_received.clear();
}

qint64 Winsock::bufferedBytes() const
{
    if (m_peer >= 0)
        return m_received.size();
    return m_connection ? m_connection->bytesAvailable() : 0;
}

// Hands over the whole buffer and leaves an empty one, so the same bytes are not delivered twice.
QByteArray Winsock::takeReceived()
{
    if (m_peer >= 0)
        return std::exchange(m_received, QByteArray());
    return m_connection ? m_connection->readAll() : QByteArray();
}

void Winsock::Connect()
{
    Close();
    auto *socket = new QTcpSocket(this);
    adopt(socket);
    // Must follow adopt, which clears the flag.
    m_connecting = true;
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        if (socket != m_connection)
            return;
        m_connecting = false;
        m_remoteHostIP = plainAddressText(socket->peerAddress());
        emit Connected();
    });
    // Out-of-range ports are clamped rather than refused: 70000 becomes 65535 and -5 becomes 0.
    // The call returns before the connection is made; the outcome comes as Connected or Error.
    socket->connectToHost(m_remoteHost, quint16(qBound(0, m_remotePort, 65535)));
}

void Winsock::adopt(QTcpSocket *socket)
{
    m_connection = socket;
    m_connecting = false;
    m_ended = false;
    m_peerClosed = false;
    m_decoder.reset();
    // Gives an outgoing connection the same limit on unread bytes as an accepted one.
    socket->setReadBufferSize(ReadChunk);
    connect(socket, &QTcpSocket::readyRead, this, &Winsock::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &Winsock::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &Winsock::onSocketError);
}

bool Winsock::SendData(const QByteArray &data)
{
    if (m_peer >= 0) {
        // The descriptor does not block, so data too large for the system's send buffer is taken
        // in part or not at all. That returns false and the rest is not queued, though the part
        // taken is still sent. MSG_NOSIGNAL makes a departed peer an error instead of a SIGPIPE.
        const ssize_t sent = ::send(m_peer, data.constData(), size_t(data.size()), MSG_NOSIGNAL);
        if (sent != data.size()) {
            m_errorString = sent < 0 ? qt_error_string(errno)
                                     : tr("Only part of the data could be sent.");
            return false;
        }
        return true;
    }
    if (!m_connection || m_connecting) {
        m_errorString = tr("The socket is not connected.");
        return false;
    }
    // QTcpSocket keeps what it cannot send yet, so success here means queued, not delivered.
    if (m_connection->write(data) != data.size()) {
        m_errorString = m_connection->errorString();
        return false;
    }
    return true;
}

void Winsock::GetData(QString &data)
{
    data.clear();
    if (!connected())
        return;
    // Set even if nothing is waiting, since it tells the raising method that the handler has read.
    m_readInEvent = true;
    data = m_decoder.decode(takeReceived());
    if (m_peerClosed)
        data += m_decoder.finish();
}

void Winsock::GetDataUtf8(QByteArray &text, QByteArray *received)
{
    text.clear();
    if (received)
        received->clear();
    if (!connected())
        return;
    m_readInEvent = true;
    // Taken once and used for both results, so that the text and the raw bytes cover the same
    // data, except for what the decoder carries over between calls.
    const QByteArray bytes = takeReceived();
    text = m_decoder.decodeToUtf8(bytes);
    if (m_peerClosed)
        text += m_decoder.finishToUtf8();
    if (received)
        *received = bytes;
}

void Winsock::takeArrived()
{
    if (m_peer >= 0) {
        // What the system holds now, in the pieces the event loop would
        // raise; bounded, so that a client still sending cannot hold it.
        for (int i = 0; i < 1024 && m_peer >= 0 && !m_ended; ++i) {
            // A timeout of 0 only asks and does not wait. A hang-up also counts as ready, so
            // onPeerReady gets to raise the end of the connection.
            pollfd ready{m_peer, POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0)
                break;
            onPeerReady();
        }
        return;
    }
    if (m_connection && !m_connecting && !m_ended)
        m_connection->waitForReadyRead(0);
}

QString Winsock::requestHostIP() const
{
    if (m_raised < 0)
        return QString();
    // The text is made on the first call and kept until the next request clears it.
    if (m_raisedHost.isEmpty()) {
        QHostAddress address;
        address.setAddress(reinterpret_cast<const sockaddr *>(&m_raisedAddress));
        m_raisedHost = plainAddressText(address);
    }
    return m_raisedHost;
}

quint16 Winsock::requestPort() const
{
    return m_raised >= 0 ? m_raisedPort : 0;
}

void Winsock::onReadyRead()
{
    if (m_connection && !m_ended && m_connection->bytesAvailable() > 0)
        raiseData();
}

void Winsock::raiseData()
{
    // The handler may release or delete the socket, so it is held by a pointer that turns null on
    // deletion and is checked before further use.
    QPointer<QTcpSocket> socket(m_connection);
    m_readInEvent = false;
    emit DataArrival(socket->bytesAvailable());
    if (socket && socket == m_connection && !m_readInEvent) {
        socket->skip(socket->bytesAvailable());
        m_decoder.reset();
    }
}

void Winsock::onDisconnected()
{
    if (!m_connection || m_ended)
        return;
    QPointer<QTcpSocket> socket(m_connection);
    // Set before the last data is raised, so that GetData also adds what the decoder was holding
    // back.
    m_peerClosed = true;
    if (socket->bytesAvailable() > 0 || m_decoder.hasPending())
        raiseData();
    if (!socket || socket != m_connection || m_ended)
        return;
    m_ended = true;
    emit Closed();
}

void Winsock::onSocketError(QAbstractSocket::SocketError error)
{
    if (!m_connection || m_ended)
        return;
    // While still connecting, the same error means the attempt failed, so it goes on to Error
    // below.
    if (error == QAbstractSocket::RemoteHostClosedError && !m_connecting)
        return; // an orderly close: disconnected follows
    QPointer<QTcpSocket> socket(m_connection);
    // Copied before DataArrival is raised, as the handler may close the connection and take the
    // socket away.
    const QString description = socket->errorString();
    if (!m_connecting && socket->bytesAvailable() > 0) {
        m_peerClosed = true;
        raiseData();
        if (!socket || socket != m_connection || m_ended)
            return;
    }
    // The socket may still signal disconnected after an error; with this set, onDisconnected
    // returns without raising Closed as well.
    m_ended = true;
    m_errorString = description;
    emit Error(description);
}

void Winsock::release(QTcpSocket *socket)
{
    // Disconnected first, so that the signals abort sends do not reach this object.
    socket->disconnect(this);
    socket->abort();
    // Often released inside one of its own signals, so it cannot go at once;
    // it goes at the next release, which needs no posted event (and no
    // wake-up of the event loop) for each connection.
    delete m_released;
    m_released = socket;
}

// Leaves m_raised untouched, which is what lets a handler call Close and then Accept on the
// request being raised.
void Winsock::Close()
{
    closeListener();
    closePeer();
    if (m_connection) {
        release(m_connection);
        m_connection = nullptr;
    }
    m_connecting = false;
    m_ended = false;
    m_peerClosed = false;
    m_decoder.reset();
}
