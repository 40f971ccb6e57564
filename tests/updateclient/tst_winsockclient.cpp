#include "updateclient/winsockclient.h"
#include "rawsocket.h"
#include "testsupport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using TestSupport::waitFor;

namespace {

// A client and the server it talks to, with the client's events in order.
struct ClientFixture
{
    QTcpServer server;
    WinsockClient client;
    std::unique_ptr<QTcpSocket> peer;
    QStringList events;
    QString received;
    bool read = true;

    ClientFixture()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server,
                         [this] { peer.reset(server.nextPendingConnection()); });
        client.setRemoteHost(QStringLiteral("127.0.0.1"));
        client.setRemotePort(server.serverPort());
        QObject::connect(&client, &WinsockClient::Connected, &client,
                         [this] { events << QStringLiteral("connected"); });
        QObject::connect(&client, &WinsockClient::DataArrival, &client, [this](qint64) {
            events << QStringLiteral("data");
            if (read) {
                QString s;
                client.GetData(s);
                received += s;
            }
        });
        QObject::connect(&client, &WinsockClient::Closed, &client, [this] { events << QStringLiteral("closed"); });
        QObject::connect(&client, &WinsockClient::Error, &client,
                         [this](const QString &) { events << QStringLiteral("error"); });
    }

    bool connect()
    {
        client.Connect();
        return waitFor([this] { return events.contains(QStringLiteral("connected")) && peer; });
    }

    int ends() const { return events.count(QStringLiteral("closed")) + events.count(QStringLiteral("error")); }
};

} // namespace

class TestWinsockClient : public QObject
{
    Q_OBJECT

private slots:
    void asksAndReadsTheAnswer();
    void closeRaisesNoEvent();
    void endsWithOneEvent_data();
    void endsWithOneEvent();
    void unreadDataIsDropped();
};

void TestWinsockClient::asksAndReadsTheAnswer()
{
    ClientFixture f;
    QVERIFY(f.server.isListening());
    QVERIFY(!f.client.SendData("too early"));
    QCOMPARE(f.client.errorString(), QStringLiteral("The socket is not connected."));
    QVERIFY(f.connect());
    QCOMPARE(f.client.RemoteHostIP(), QStringLiteral("127.0.0.1"));
    QVERIFY(f.client.SendData("GET /\r\n"));
    QVERIFY(waitFor([&] { return f.peer->bytesAvailable() == 7; }));
    QCOMPARE(f.peer->readAll(), QByteArray("GET /\r\n"));
    // The answer comes before the close that follows it at once.
    f.peer->write("version 2");
    f.peer->disconnectFromHost();
    QVERIFY(waitFor([&] { return f.ends() > 0; }));
    QCOMPARE(f.received, QStringLiteral("version 2"));
    QCOMPARE(f.events.last(), QStringLiteral("closed"));
    QCOMPARE(f.ends(), 1);
}

void TestWinsockClient::closeRaisesNoEvent()
{
    ClientFixture f;
    QVERIFY(f.connect());
    f.peer->write("unasked");
    f.client.Close();
    QVERIFY(waitFor([&] { return f.peer->state() == QAbstractSocket::UnconnectedState; }));
    QTest::qWait(50);
    QCOMPARE(f.events, QStringList{"connected"});
    QCOMPARE(f.client.RemoteHost(), QStringLiteral("127.0.0.1"));
    QCOMPARE(f.client.RemotePort(), int(f.server.serverPort()));
    f.client.Close(); // closing a closed control does nothing
    QCOMPARE(f.events, QStringList{"connected"});
}

void TestWinsockClient::endsWithOneEvent_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("end");
    QTest::newRow("nobody listens") << "refused"
                                    << "error";
    QTest::newRow("the server resets") << "reset"
                                       << "";
    QTest::newRow("the server closes") << "close"
                                       << "closed";
}

void TestWinsockClient::endsWithOneEvent()
{
    QFETCH(QString, how);
    QFETCH(QString, end);
    ClientFixture f;
    if (how == QLatin1String("refused")) {
        f.server.close();
        f.client.Connect();
    } else {
        QVERIFY(f.connect());
        if (how == QLatin1String("reset")) {
            const linger hard = {1, 0};
            QCOMPARE(RawSocket::setOption(RawSocket::Handle(f.peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, hard),
                     0);
            f.peer->abort();
        } else {
            f.peer->disconnectFromHost();
        }
    }
    QVERIFY(waitFor([&] { return f.ends() > 0; }));
    QTest::qWait(50);
    QCOMPARE(f.ends(), 1);
    if (!end.isEmpty())
        QCOMPARE(f.events.last(), end);
    if (end == QLatin1String("error"))
        QVERIFY(!f.client.errorString().isEmpty());
}

void TestWinsockClient::unreadDataIsDropped()
{
    ClientFixture f;
    f.read = false;
    QVERIFY(f.connect());
    const QByteArray flood(4 * 1024 * 1024, 'x');
    f.peer->write(flood);
    QVERIFY(waitFor([&] { return f.peer->bytesToWrite() == 0; }, 20000));
    QTest::qWait(100);
    QVERIFY(f.client.bufferedBytes() <= WinsockClient::ReadChunk);
    // What comes after the unread data is all that a later read sees.
    f.read = true;
    QVERIFY(waitFor([&] { return f.client.bufferedBytes() == 0; }));
    f.received.clear();
    f.peer->write("tail");
    QVERIFY(waitFor([&] { return f.received == QStringLiteral("tail"); }));
}

QTEST_MAIN(TestWinsockClient)

#include "tst_winsockclient.moc"
