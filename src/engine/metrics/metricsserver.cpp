#include "engine/metrics/metricsserver.h"

#include "engine/metrics/metricsrequest.h"
#include "engine/metrics/metricstext.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

QByteArray response(MetricsRequest::Answer answer, const QByteArray &body)
{
    using Answer = MetricsRequest::Answer;
    QByteArray status;
    QByteArray extra;
    QByteArray text;
    const char *type = "text/plain; charset=utf-8";
    switch (answer) {
    case Answer::Metrics:
        status = "200 OK";
        type = MetricsContentType;
        text = body;
        break;
    case Answer::NotFound:
        status = "404 Not Found";
        text = "Not found: the metrics are at /metrics.\n";
        break;
    case Answer::NotAllowed:
        status = "405 Method Not Allowed";
        extra = "Allow: GET\r\n";
        text = "Only GET is answered.\n";
        break;
    case Answer::HeadTooLong:
        status = "431 Request Header Fields Too Large";
        text = "The request head is too long.\n";
        break;
    case Answer::Malformed:
    case Answer::Pending:
        status = "400 Bad Request";
        text = "Not an HTTP/1 request.\n";
        break;
    }
    QByteArray out;
    out.reserve(200 + text.size());
    out.append("HTTP/1.1 ").append(status).append("\r\nContent-Type: ").append(type);
    out.append("\r\nContent-Length: ").append(QByteArray::number(text.size()));
    out.append("\r\nConnection: close\r\n").append(extra).append("\r\n").append(text);
    return out;
}

} // namespace

MetricsServer::MetricsServer(std::function<QByteArray()> render, QObject *parent)
    : QObject(parent), m_render(std::move(render)), m_server(new QTcpServer(this)), m_retry(new QTimer(this))
{
    // Those beyond the connections served wait in the system's queue, not
    // in Qt's with a descriptor each: Qt takes one at a time from it.
    m_server->setMaxPendingConnections(1);
    connect(m_server, &QTcpServer::newConnection, this, &MetricsServer::takeConnections);
    connect(m_server, &QTcpServer::acceptError, this, &MetricsServer::acceptFailed);
    m_retry->setSingleShot(true);
    m_retry->setInterval(AcceptRetry);
    connect(m_retry, &QTimer::timeout, this, [this] {
        if (m_clients < MaxClients)
            m_server->resumeAccepting();
    });
}

MetricsServer::~MetricsServer()
{
    // The connections still open go with the server; what they tell on the
    // way is no longer anyone's concern.
    const QList<QTcpSocket *> sockets = m_server->findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets)
        socket->disconnect(this);
}

bool MetricsServer::listen(const QHostAddress &address, quint16 port)
{
    if (!m_server->listen(address, port)) {
        m_errorString = m_server->errorString();
        return false;
    }
    return true;
}

quint16 MetricsServer::serverPort() const
{
    return m_server->serverPort();
}

QString MetricsServer::addressText() const
{
    const QHostAddress address = m_server->serverAddress();
    const QString port = QString::number(m_server->serverPort());
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QLatin1Char('[') + address.toString() + QStringLiteral("]:") + port;
    return address.toString() + QLatin1Char(':') + port;
}

void MetricsServer::acceptFailed()
{
    // Qt stops accepting after such an error; it starts again a while later,
    // and the reason is told once until a connection is taken again.
    m_server->pauseAccepting();
    m_retry->start();
    if (m_failing)
        return;
    m_failing = true;
    emit failed(tr("Vardelune cannot accept connections on the metrics port %1: %2")
                        .arg(addressText(), m_server->errorString()));
}

void MetricsServer::takeConnections()
{
    while (m_clients < MaxClients && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        m_failing = false;
        ++m_clients;
        serve(socket);
    }
    if (m_clients >= MaxClients)
        m_server->pauseAccepting();
}

void MetricsServer::serve(QTcpSocket *socket)
{
    // What Qt buffers for the socket stays small however much is sent: the
    // head is read as it comes, and nothing after it.
    socket->setReadBufferSize(MetricsRequest::MaxHead);
    auto request = std::make_shared<MetricsRequest>();
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
    deadline->start(Deadline);

    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, deadline] {
        char chunk[4096];
        while (request->answer() == MetricsRequest::Answer::Pending) {
            const qint64 n = socket->read(chunk, sizeof chunk);
            if (n <= 0)
                break;
            request->feed(QByteArrayView(chunk, n));
        }
        const MetricsRequest::Answer answer = request->answer();
        if (answer == MetricsRequest::Answer::Pending)
            return;
        disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
        socket->write(response(answer, answer == MetricsRequest::Answer::Metrics ? m_render() : QByteArray()));
        // The answer gets as long again to be taken; then the connection
        // goes whatever is left of it.
        deadline->start(Deadline);
        socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        socket->deleteLater();
        --m_clients;
        if (!m_retry->isActive())
            m_server->resumeAccepting();
        takeConnections();
    });
}
