/*
 * Puts a listener and one connection behind a single object that reports by signals. Listen leads
 * to ConnectionRequest, which the owner may answer with Accept; Connect opens an outgoing
 * connection, and both hand their socket to adopt, which wires it to the handlers. Received bytes
 * are announced by DataArrival and must be read before that signal returns, or they are dropped.
 * An owner may call Close or Connect from inside a signal, so handlers check afterwards that the
 * socket is still the current one. After Closed or Error the socket is kept until Close is called.
 */
#include "platform/winsock.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <limits>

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
    if (m_raised)
        release(m_raised);
}

// A connection that has ended still counts as Connected, or as Connecting if it never got through,
// until Close lets go of it.
Winsock::State Winsock::state() const
{
    if (m_server && m_server->isListening())
        return State::Listening;
    if (m_connection)
        return m_connecting ? State::Connecting : State::Connected;
    return State::Closed;
}

// The port really in use: with a local port of 0 the system picks one, and this tells which.
quint16 Winsock::boundPort() const
{
    return m_server && m_server->isListening() ? m_server->serverPort() : 0;
}

bool Winsock::Listen()
{
    if (state() != State::Closed) {
        m_errorString = tr("The socket is already in use; close it before it listens again.");
        return false;
    }
    // Checked before the cast to 16 bits, where 65536 would become 0 and quietly listen on a port
    // of the system's choice.
    if (m_localPort < 0 || m_localPort > 65535) {
        m_errorString = tr("%1 is not a port number.").arg(m_localPort);
        return false;
    }
    // The server is made once and reused by later calls, so its signals are connected only once.
    if (!m_server) {
        m_server = new QTcpServer(this);
        // One connection taken from the system at a time: the rest wait in
        // the system's queue, and are refused by it once this listener closes.
        m_server->setMaxPendingConnections(1);
        connect(m_server, &QTcpServer::newConnection, this, &Winsock::onNewConnection);
        connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
            // Accepting pauses on a lasting error (no free descriptors, say);
            // try again shortly rather than stay deaf.
            QTimer::singleShot(200, m_server, [server = m_server] { server->resumeAccepting(); });
        });
    }
    if (!m_server->listen(QHostAddress::Any, quint16(m_localPort))) {
        m_errorString = m_server->errorString();
        if (m_server->serverError() == QAbstractSocket::SocketAccessError && m_localPort < 1024) {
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
        m_server->close();
        return false;
    }
    return true;
}

void Winsock::onNewConnection()
{
    if (!m_server || !m_server->isListening())
        return;
    QTcpSocket *socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    // Takes the socket from the server, which owned it until now.
    socket->setParent(this);
    // After 2147483647 the numbers start again at 1, since adding one more would overflow.
    m_requestId = m_requestId == std::numeric_limits<qint32>::max() ? 1 : m_requestId + 1;
    m_raised = socket;
    emit ConnectionRequest(m_requestId);
    // Accept clears m_raised, so a socket still here was not wanted and is refused. A request can
    // therefore be accepted only while its signal is being handled.
    if (m_raised) {
        release(m_raised);
        m_raised = nullptr;
    }
}

bool Winsock::Accept(qint32 requestId)
{
    if (!m_raised || requestId != m_requestId) {
        m_errorString = tr("No connection request %1 is waiting.").arg(requestId);
        return false;
    }
    // A listener must call Close before it accepts on the same object. Close leaves m_raised
    // alone, so the request survives that.
    if (state() != State::Closed) {
        m_errorString = tr("The socket must be closed before it accepts a request.");
        return false;
    }
    QTcpSocket *socket = m_raised;
    m_raised = nullptr;
    m_remoteHostIP = plainAddressText(socket->peerAddress());
    m_remotePort = socket->peerPort();
    adopt(socket);
    // With nothing unread and the peer still there, later events arrive through the signals adopt
    // has just connected. Otherwise readyRead or disconnected may already have gone by unheard.
    if (socket->bytesAvailable() == 0 && socket->state() == QAbstractSocket::ConnectedState)
        return true;
    // Whatever the peer did before we took it over is raised from the loop, as
    // if it had come just now.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(0, this, [this, guard] {
        // The owner may have closed or replaced the connection before the loop came round.
        if (!guard || guard != m_connection)
            return;
        if (guard->state() != QAbstractSocket::ConnectedState)
            onDisconnected();
        else if (guard->bytesAvailable() > 0)
            raiseData();
    });
    return true;
}

void Winsock::Connect()
{
    // Ends an earlier connection and also stops listening.
    Close();
    auto *socket = new QTcpSocket(this);
    adopt(socket);
    // Must follow adopt, which clears this flag.
    m_connecting = true;
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        if (socket != m_connection)
            return;
        m_connecting = false;
        m_remoteHostIP = plainAddressText(socket->peerAddress());
        emit Connected();
    });
    // Limits the port before the cast: 70000 becomes 65535, where the cast alone would make it
    // 4464.
    socket->connectToHost(m_remoteHost, quint16(qBound(0, m_remotePort, 65535)));
}

void Winsock::adopt(QTcpSocket *socket)
{
    m_connection = socket;
    m_connecting = false;
    m_ended = false;
    m_peerClosed = false;
    // Bytes of an unfinished character from an earlier connection must not be joined to this one's
    // text.
    m_decoder.reset();
    // With a full buffer the socket stops reading, so a fast peer is held back instead of filling
    // memory.
    socket->setReadBufferSize(ReadChunk);
    connect(socket, &QTcpSocket::readyRead, this, &Winsock::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &Winsock::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &Winsock::onSocketError);
}

// True means that the socket has taken all the bytes for sending, not that the peer has received
// them.
bool Winsock::SendData(const QByteArray &data)
{
    if (!m_connection || m_connecting) {
        m_errorString = tr("The socket is not connected.");
        return false;
    }
    if (m_connection->write(data) != data.size()) {
        m_errorString = m_connection->errorString();
        return false;
    }
    return true;
}

void Winsock::GetData(QString &data)
{
    data.clear();
    if (!m_connection)
        return;
    // Tells raiseData that the handler took the data, so that nothing is thrown away after it.
    m_readInEvent = true;
    data = m_decoder.decode(m_connection->readAll());
    // No more bytes will come to complete what the decoder still holds, so it is finished off
    // here.
    if (m_peerClosed)
        data += m_decoder.finish();
}

void Winsock::GetDataUtf8(QByteArray &text, QByteArray *received)
{
    text.clear();
    if (received)
        received->clear();
    if (!m_connection)
        return;
    m_readInEvent = true;
    const QByteArray bytes = m_connection->readAll();
    text = m_decoder.decodeToUtf8(bytes);
    if (m_peerClosed)
        text += m_decoder.finishToUtf8();
    if (received)
        *received = bytes;
}

void Winsock::takeArrived()
{
    // A wait of zero milliseconds only picks up what is already there. DataArrival may be raised
    // before this returns.
    if (m_connection && !m_connecting && !m_ended)
        m_connection->waitForReadyRead(0);
}

QString Winsock::requestHostIP() const
{
    return m_raised ? plainAddressText(m_raised->peerAddress()) : QString();
}

quint16 Winsock::requestPort() const
{
    return m_raised ? m_raised->peerPort() : 0;
}

void Winsock::onReadyRead()
{
    if (m_connection && !m_ended && m_connection->bytesAvailable() > 0)
        raiseData();
}

void Winsock::raiseData()
{
    QPointer<QTcpSocket> socket(m_connection);
    m_readInEvent = false;
    emit DataArrival(socket->bytesAvailable());
    // A handler that read nothing loses these bytes. The decoder starts afresh, since the text is
    // no longer continuous.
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
    // Set before the last data is raised, so that reading it also finishes the decoder.
    m_peerClosed = true;
    // When only the decoder has something left, DataArrival is raised with a count of 0.
    if (socket->bytesAvailable() > 0 || m_decoder.hasPending())
        raiseData();
    if (!socket || socket != m_connection || m_ended)
        return;
    // Set before the signal, so that a connection reports its end once, as either Closed or Error.
    m_ended = true;
    emit Closed();
}

void Winsock::onSocketError(QAbstractSocket::SocketError error)
{
    if (!m_connection || m_ended)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError && !m_connecting)
        return; // an orderly close: disconnected follows
    QPointer<QTcpSocket> socket(m_connection);
    // Taken before the data is raised, as the handler may close the socket.
    const QString description = socket->errorString();
    // Data that came before the failure is delivered first.
    if (!m_connecting && socket->bytesAvailable() > 0) {
        m_peerClosed = true;
        raiseData();
        if (!socket || socket != m_connection || m_ended)
            return;
    }
    m_ended = true;
    m_errorString = description;
    emit Error(description);
}

void Winsock::release(QTcpSocket *socket)
{
    // Must come before abort, which emits disconnected at once and would bring onDisconnected back
    // in. Deletion is put off because this may run inside one of the socket's own signals.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void Winsock::Close()
{
    if (m_server)
        m_server->close();
    if (m_connection) {
        release(m_connection);
        m_connection = nullptr;
    }
    m_connecting = false;
    m_ended = false;
    m_peerClosed = false;
    m_decoder.reset();
}
