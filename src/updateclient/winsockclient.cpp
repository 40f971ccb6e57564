/*
 * Runs one TCP connection at a time and turns the socket's signals into Connected, DataArrival,
 * Closed and Error. Arriving bytes go through raiseData, and the owner must call GetData within
 * that event to get them as decoded text. Handlers may call Close or Connect, so code that goes on
 * after DataArrival first checks that its socket is still the current one.
 */
#include "updateclient/winsockclient.h"

#include "engine/socket/winsock.h"

#include <QPointer>
#include <QTcpSocket>

WinsockClient::WinsockClient(QObject *parent) : QObject(parent) {}

WinsockClient::~WinsockClient()
{
    // Destruction is as silent as Close: no event reaches an owner that is
    // itself going away.
    Close();
}

void WinsockClient::Connect()
{
    Close();
    auto *socket = new QTcpSocket(this);
    m_connection = socket;
    m_connecting = true;
    m_ended = false;
    m_peerClosed = false;
    m_decoder.reset();
    // With this buffer full, Qt stops reading and TCP's flow control holds the peer back.
    socket->setReadBufferSize(ReadChunk);
    connect(socket, &QTcpSocket::readyRead, this, &WinsockClient::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &WinsockClient::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &WinsockClient::onSocketError);
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        if (socket != m_connection)
            return;
        m_connecting = false;
        m_remoteHostIP = plainAddressText(socket->peerAddress());
        emit Connected();
    });
    // Clamped so that the cast cannot wrap: 70000 becomes 65535, not 4464.
    socket->connectToHost(m_remoteHost, quint16(qBound(0, m_remotePort, 65535)));
}

bool WinsockClient::SendData(const QByteArray &data)
{
    if (!m_connection || m_connecting) {
        m_errorString = tr("The socket is not connected.");
        return false;
    }
    // The socket only queues the bytes, so true does not mean that the peer has them.
    if (m_connection->write(data) != data.size()) {
        m_errorString = m_connection->errorString();
        return false;
    }
    return true;
}

void WinsockClient::GetData(QString &data)
{
    data.clear();
    if (!m_connection)
        return;
    m_readInEvent = true;
    data = m_decoder.decode(m_connection->readAll());
    // Until the peer has closed, more bytes may follow, so the decoder is not told to finish
    // earlier.
    if (m_peerClosed)
        data += m_decoder.finish();
}

qint64 WinsockClient::bufferedBytes() const
{
    return m_connection ? m_connection->bytesAvailable() : 0;
}

void WinsockClient::onReadyRead()
{
    if (m_connection && !m_ended && m_connection->bytesAvailable() > 0)
        raiseData();
}

void WinsockClient::raiseData()
{
    QPointer<QTcpSocket> socket(m_connection);
    m_readInEvent = false;
    emit DataArrival(socket->bytesAvailable());
    // The socket is a child of this object: if a handler deletes the client, the QPointer is null
    // and the test stops before it reads a member.
    if (socket && socket == m_connection && !m_readInEvent) {
        socket->skip(socket->bytesAvailable());
        m_decoder.reset();
    }
}

void WinsockClient::onDisconnected()
{
    if (!m_connection || m_ended)
        return;
    QPointer<QTcpSocket> socket(m_connection);
    m_peerClosed = true;
    // When only the decoder still holds something, DataArrival is raised with 0 bytes so that
    // GetData can fetch the end of the text.
    if (socket->bytesAvailable() > 0 || m_decoder.hasPending())
        raiseData();
    if (!socket || socket != m_connection || m_ended)
        return;
    // Set before the signal, so a later socket signal cannot raise a second ending.
    m_ended = true;
    emit Closed();
}

void WinsockClient::onSocketError(QAbstractSocket::SocketError error)
{
    if (!m_connection || m_ended)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError && !m_connecting)
        return; // an orderly close: disconnected follows
    QPointer<QTcpSocket> socket(m_connection);
    // Copied now, since the DataArrival handler below may close or delete the socket.
    const QString description = socket->errorString();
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

void WinsockClient::release(QTcpSocket *socket)
{
    // Must come before abort(), which can emit disconnected at once and would raise Closed.
    socket->disconnect(this);
    socket->abort();
    // Often released inside one of its own signals, so it cannot go at once;
    // it goes at the next release, which needs no posted event (and no
    // wake-up of the event loop) for each connection.
    delete m_released;
    m_released = socket;
}

void WinsockClient::Close()
{
    if (m_connection) {
        release(m_connection);
        m_connection = nullptr;
    }
    // RemoteHostIP and errorString keep their last values after a close.
    m_connecting = false;
    m_ended = false;
    m_peerClosed = false;
    m_decoder.reset();
}
