#include "testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <functional>

namespace TestSupport {

namespace {
QtMessageHandler g_previous = nullptr;
void filterNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("does not support propagateSizeHints"))
        || message.contains(QLatin1String("does not support raise")))
        return;
    if (g_previous)
        g_previous(type, context, message);
}
} // namespace

void quietPlatformNotes()
{
    static bool installed = false;
    if (!installed) {
        installed = true;
        g_previous = qInstallMessageHandler(filterNotes);
    }
}

quint16 freeWatchPort()
{
    // Spread the tests over the range so that parallel runs rarely meet.
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto port = quint16(2000 + QRandomGenerator::global()->bounded(7999));
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, port))
            return port;
    }
    qFatal("no free port from 2000 to 9999");
    return 0;
}

QTcpSocket *connectClient(quint16 port, const QString &host)
{
    auto *socket = new QTcpSocket;
    socket->connectToHost(host, port);
    if (!socket->waitForConnected(5000))
        qWarning("client could not connect to %s:%u: %s", qPrintable(host), port,
                 qPrintable(socket->errorString()));
    return socket;
}

std::vector<std::unique_ptr<QTcpSocket>> startClients(quint16 port, int count)
{
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < count; ++i) {
        clients.emplace_back(new QTcpSocket);
        clients.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    return clients;
}

int countGone(const std::vector<std::unique_ptr<QTcpSocket>> &clients)
{
    int gone = 0;
    for (const auto &c : clients)
        gone += c->state() == QAbstractSocket::UnconnectedState;
    return gone;
}

bool processUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(1);
    }
    return true;
}

} // namespace TestSupport
