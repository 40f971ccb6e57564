#include "engine/socket/nativesocket.h"
#include "engine/socket/winsock.h"
#include "rawsocket.h"
#include "testsupport.h"

#include <QFile>
#include <QHostAddress>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/resource.h>
#endif

using TestSupport::waitFor;

namespace {

// A listener that takes over each request the way the main window does:
// close, then accept on the same control.
struct AcceptingFixture
{
    // The control under test; the tests call it directly as well as through the handlers below.
    Winsock sock;
    // Every signal handled below adds its word here in the order raised; an accepted or refused
    // entry also carries the peer's address.
    QStringList events;
    // Gets one port for each refused entry in events, in the same order.
    QList<quint16> refusedPorts;
    QString received;
    // When false, the handler returns without Accept, which leaves the request to be turned away
    // by the control.
    bool accept = true;
    // When false, arrivals are logged but GetData is not called, so the data stays unread.
    bool read = true;

    // Connects the handlers before the test can call Listen, so no event is missed. They capture
    // this, so the fixture has to outlive the events it logs. Port 0 lets the system choose;
    // boundPort then tells which.
    explicit AcceptingFixture(quint16 port)
    {
        sock.setLocalPort(port);
        QObject::connect(&sock, &Winsock::ConnectionRequest, &sock, [this](qint32 id) {
            events << QStringLiteral("request");
            if (!accept)
                return;
            // Close comes first because the control is still listening at this point and Accept
            // puts the client on this same control. The id stays usable across the Close.
            sock.Close();
            if (sock.Accept(id))
                events << QStringLiteral("accepted ") + sock.RemoteHostIP();
        });
        // The requester's address and port are read inside the handler, while the control still
        // holds them for this event.
        QObject::connect(&sock, &Winsock::RequestRefused, &sock, [this] {
            events << QStringLiteral("refused ") + sock.requestHostIP();
            refusedPorts << sock.requestPort();
        });
        // The word is logged before the read, so an arrival that yields no text, such as half a
        // character, still counts as data.
        QObject::connect(&sock, &Winsock::DataArrival, &sock, [this](qint64) {
            events << QStringLiteral("data");
            if (read) {
                QString s;
                sock.GetData(s);
                received += s;
            }
        });
        // Logs the close and leaves the control as it is. Tests that want to listen again connect
        // a second handler to Closed; Qt calls it after this one, so the log already has its
        // entry.
        QObject::connect(&sock, &Winsock::Closed, &sock, [this] { events << QStringLiteral("closed"); });
        QObject::connect(&sock, &Winsock::Error, &sock, [this](const QString &) { events << QStringLiteral("error"); });
    }
};

// Tries to listen on ::1 with a port of the system's choice. The probe closes when it goes out of
// scope, so nothing stays bound.
bool hasIPv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

} // namespace

// QTest runs the private slots in the order declared, with a _data slot called first to supply
// rows for the test of the same name. The tests build their own sockets and share no members.
class TestWinsock : public QObject
{
    Q_OBJECT

private slots:
    void acceptsAfterCloseOnTheSameControl_data();
    void acceptsAfterCloseOnTheSameControl();
    void closeRaisesNoEventAndKeepsLocalPort();
    void requestNotAcceptedIsClosedAtOnce();
    void noRequestWhileConnected_data();
    void noRequestWhileConnected();
    void portHeldWhileConnected_data();
    void portHeldWhileConnected();
    void portHeldExclusively_data();
    void portHeldExclusively();
    void anyPortListensForBothFamilies_data();
    void anyPortListensForBothFamilies();
    void floodIsTakenInBatches();
    void requesterKnownInsideTheRequest();
    void oneClientOfManyAtOnce();
    void unreadDataIsDropped();
    void characterSplitAcrossArrivalsIsKeptWhole();
    void dataBeforeCloseIsRaisedFirst();
    void dataAndCloseComeInOneTurn();
    void resetEndsWithOneEvent();
    void listenFailsWhenPortInUse();
    void listenAgainAfterClientClose();
    void closeGivesThePortBack_data();
    void closeGivesThePortBack();
    void lastingAcceptErrorIsToldOnce();
};

void TestWinsock::acceptsAfterCloseOnTheSameControl_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("IPv4 shows as dotted IPv4") << "127.0.0.1";
    QTest::newRow("IPv6") << "::1";
}

void TestWinsock::acceptsAfterCloseOnTheSameControl()
{
    QFETCH(QString, host);
    if (host.contains(QLatin1Char(':'))) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
            QSKIP("no IPv6 loopback on this machine");
    }
    const quint16 port = TestSupport::freeWatchPort();
    AcceptingFixture f(port);
    QVERIFY(f.sock.Listen());
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port, host));
    // Two entries are expected, the request and the acceptance. If Accept fails only the first is
    // logged, and the wait runs out here.
    QVERIFY(waitFor([&] { return f.events.size() >= 2; }));
    QCOMPARE(f.events, (QStringList{"request", "accepted " + host}));
    QCOMPARE(f.sock.state(), Winsock::State::Connected);
    QCOMPARE(f.sock.LocalPort(), int(port));
}

void TestWinsock::closeRaisesNoEventAndKeepsLocalPort()
{
    const quint16 port = TestSupport::freeWatchPort();
    AcceptingFixture f(port);
    QVERIFY(f.sock.Listen());
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    QVERIFY(waitFor([&] { return f.sock.state() == Winsock::State::Connected; }));
    f.sock.Close();
    QVERIFY(waitFor([&] { return TestSupport::isGone(client.get()); }));
    // The absence of an event cannot be waited for, so the loop runs a little longer to give a
    // late closed or error the chance to show up.
    QTest::qWait(50);
    QCOMPARE(f.events.filter(QStringLiteral("closed")).size(), 0);
    QCOMPARE(f.events.filter(QStringLiteral("error")).size(), 0);
    // The port set before listening outlives the Close, which is what lets Listen be called again
    // below without setting it anew.
    QCOMPARE(f.sock.LocalPort(), int(port));
    f.sock.Close(); // closing a closed control does nothing
    QCOMPARE(f.sock.state(), Winsock::State::Closed);
    QVERIFY(f.sock.Listen()); // and the same port is used again
    QCOMPARE(f.sock.boundPort(), port);
}

void TestWinsock::requestNotAcceptedIsClosedAtOnce()
{
    const quint16 port = TestSupport::freeWatchPort();
    AcceptingFixture f(port);
    f.accept = false;
    QVERIFY(f.sock.Listen());
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
        // Waiting for each client to be gone before the next connects keeps the three requests
        // apart and proves that refusing one does not stop the listening.
        QVERIFY(waitFor([&] { return TestSupport::isGone(client.get()); }));
    }
    // A request left unanswered raises neither refused nor closed: those words would show up in
    // this exact list.
    QCOMPARE(f.events, (QStringList{"request", "request", "request"}));
    QCOMPARE(f.sock.state(), Winsock::State::Listening);
    // A locked port holds no sockets of its own.
    QTest::qWait(20);
    QCOMPARE(f.sock.findChildren<QTcpSocket *>().size(), 0);
}

void TestWinsock::noRequestWhileConnected_data()
{
    // Where IPv4 and IPv6 are two sockets side by side, neither may listen
    // while a client of either is served.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("IPv4, then IPv4") << "127.0.0.1"
                                     << "127.0.0.1";
    QTest::newRow("IPv4, then IPv6") << "127.0.0.1"
                                     << "::1";
    QTest::newRow("IPv6, then IPv4") << "::1"
                                     << "127.0.0.1";
}

void TestWinsock::noRequestWhileConnected()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    if ((first + second).contains(QLatin1Char(':')) && !hasIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");
    const quint16 port = TestSupport::freeWatchPort();
    AcceptingFixture f(port);
    QVERIFY(f.sock.Listen());
    std::unique_ptr<QTcpSocket> firstClient(TestSupport::connectClient(port, first));
    QVERIFY(waitFor([&] { return f.sock.state() == Winsock::State::Connected; }));
    // Built by hand rather than with connectClient, because its local port has to be noted at the
    // moment it connects. Once the connection is gone, localPort gives 0 and could not be compared
    // with the port the control reported.
    QTcpSocket secondClient;
    quint16 secondPort = 0;
    QObject::connect(&secondClient, &QTcpSocket::connected, &secondClient,
                     [&] { secondPort = secondClient.localPort(); });
    secondClient.connectToHost(QHostAddress(second), port);
    QVERIFY(waitFor([&] { return TestSupport::isGone(&secondClient); }));
    // Taken and closed at once, as on a locked port; told once, with who
    // asked, and never as a request.
    QCOMPARE(secondClient.error(), QAbstractSocket::RemoteHostClosedError);
    QTest::qWait(50);
    QCOMPARE(f.events, (QStringList{"request", "accepted " + first, "refused " + second}));
    QCOMPARE(f.refusedPorts, QList<quint16>{secondPort});
    // Turning the second client away must leave the first one's connection alone.
    QCOMPARE(firstClient->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(f.sock.state(), Winsock::State::Connected);
}

void TestWinsock::portHeldWhileConnected_data()
{
    // Another program that asks to reuse the address, on any address the
    // listener covers, while a client is served.
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("reusePort");
    QTest::newRow("IPv4 any") << "0.0.0.0" << false;
    QTest::newRow("IPv4 loopback") << "127.0.0.1" << false;
    QTest::newRow("IPv6 any") << "::" << false;
    QTest::newRow("IPv6 loopback") << "::1" << false;
    // SO_REUSEPORT shares a port only among sockets that all set it, so one that asks for it alone
    // must still be refused.
    QTest::newRow("IPv4 loopback, reusing the port too") << "127.0.0.1" << true;
}

void TestWinsock::portHeldWhileConnected()
{
    QFETCH(QString, address);
    QFETCH(bool, reusePort);
    const QHostAddress host(address);
    if (host.protocol() == QAbstractSocket::IPv6Protocol && !hasIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");
    const quint16 port = TestSupport::freeWatchPort();
    AcceptingFixture f(port);
    // Puts the control back to listening when the client leaves, which is what the second round
    // below starts from.
    QObject::connect(&f.sock, &Winsock::Closed, &f.sock, [&] {
        f.sock.Close();
        // QVERIFY in a lambda leaves only the lambda: a failure is recorded, but the test goes on
        // until a later wait or check ends it.
        QVERIFY(f.sock.Listen());
    });
    QVERIFY(f.sock.Listen());
    // Whether a socket of another program could bind the port, and then
    // listen on it; the reason when it could not.
    const auto thiefBinds = [&](int *error) {
        const bool v6 = host.protocol() == QAbstractSocket::IPv6Protocol;
        const RawSocket::Handle fd = RawSocket::open(v6 ? AF_INET6 : AF_INET);
        const int on = 1;
        RawSocket::setOption(fd, SOL_SOCKET, SO_REUSEADDR, on);
#ifdef SO_REUSEPORT
        if (reusePort)
            RawSocket::setOption(fd, SOL_SOCKET, SO_REUSEPORT, on);
#else
        // Where the option does not exist, the row that asks for it repeats the plain IPv4
        // loopback row.
        Q_UNUSED(reusePort);
#endif
        // Large enough for an address of either family, and zeroed so that the fields not set
        // below, such as the IPv6 scope, hold no stray values.
        sockaddr_storage a{};
        int length;
        if (v6) {
            auto *a6 = reinterpret_cast<sockaddr_in6 *>(&a);
            a6->sin6_family = AF_INET6;
            a6->sin6_port = htons(port);
            const Q_IPV6ADDR bytes = host.toIPv6Address();
            // The sixteen bytes are already in network order and are copied as they stand, unlike
            // the IPv4 address below.
            memcpy(&a6->sin6_addr, bytes.c, sizeof bytes.c);
            length = sizeof *a6;
        } else {
            auto *a4 = reinterpret_cast<sockaddr_in *>(&a);
            a4->sin_family = AF_INET;
            a4->sin_port = htons(port);
            a4->sin_addr.s_addr = htonl(host.toIPv4Address());
            length = sizeof *a4;
        }
        // Both steps have to succeed for the port to count as taken. Some systems let two sockets
        // that reuse the address bind one port and object only when the second one listens. If
        // bind fails, listen is not tried, so the error read next is that of bind.
        const bool taken = ::bind(fd, reinterpret_cast<sockaddr *>(&a), length) == 0 && ::listen(fd, SOMAXCONN) == 0;
        *error = taken ? 0 : RawSocket::lastError();
        // Closed after the error is read, since closing may itself change the last error.
        RawSocket::close(fd);
        return taken;
    };
    // The first round tests the port as Listen first took it, the second as it is after a client
    // has left and the control listens again.
    for (int round = 1; round <= 2; ++round) {
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
        QVERIFY(waitFor([&] { return f.sock.state() == Winsock::State::Connected; }));
        int error = 0;
        QVERIFY2(!thiefBinds(&error), "another socket took the port while a client was served");
#ifdef Q_OS_WIN
        // Denied, as a port held exclusively is; or in use, as Wine may say.
        QVERIFY2(error == RawSocket::AccessDenied || error == RawSocket::AddressInUse,
                 qPrintable(QString::number(error)));
#else
        QCOMPARE(error, RawSocket::AddressInUse);
#endif
        // Others are still turned away, and the port is watched on.
        std::unique_ptr<QTcpSocket> other(new QTcpSocket);
        other->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(waitFor([&] { return TestSupport::isGone(other.get()); }));
        // One client is turned away per round, so the count is 1 after the first and 2 after the
        // second. The bare attempt to bind adds no entry.
        QCOMPARE(f.events.count(QStringLiteral("refused 127.0.0.1")), round);
        // Leaving raises Closed, whose handler above calls Listen; the next round must not connect
        // before that is done.
        client->disconnectFromHost();
        QVERIFY(waitFor([&] { return f.sock.state() == Winsock::State::Listening; }));
    }
    QCOMPARE(f.events.count(QStringLiteral("accepted 127.0.0.1")), 2);
}

void TestWinsock::portHeldExclusively_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("reuse");
    // The first three rows ask to reuse the address, the last two do not: both ways of asking must
    // be refused.
    QTest::newRow("IPv4 any, reusing the address") << "0.0.0.0" << true;
    QTest::newRow("IPv4 loopback, reusing the address") << "127.0.0.1" << true;
    QTest::newRow("IPv6 loopback, reusing the address") << "::1" << true;
    QTest::newRow("IPv4 any") << "0.0.0.0" << false;
    QTest::newRow("IPv6 any") << "::" << false;
}

// On Windows SO_REUSEADDR lets a second socket bind a port that another
// listens on (and take its clients), unless the first holds it with
// SO_EXCLUSIVEADDRUSE: every socket of the listener does, and no second
// socket gets the port, whatever it asks for.
void TestWinsock::portHeldExclusively()
{
#ifndef Q_OS_WIN
    QSKIP("SO_EXCLUSIVEADDRUSE is Windows' own (on POSIX a listening port is never shared: portHeldWhileConnected)");
#else
    QFETCH(QString, address);
    QFETCH(bool, reuse);
    const QHostAddress host(address);
    if (host.protocol() == QAbstractSocket::IPv6Protocol && !hasIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");
    NativeSocket::Listener listener;
    NativeSocket::Error error;
    QVERIFY2(NativeSocket::openListener(TestSupport::freeWatchPort(), QHostAddress(), &listener, &error),
             qPrintable(NativeSocket::errorText(error.code)));
    const auto closeListener = qScopeGuard([&] {
        for (int i = 0; i < listener.count; ++i)
            RawSocket::close(RawSocket::Handle(listener.sockets[i]));
    });
    QVERIFY(listener.count > 0);
    for (int i = 0; i < listener.count; ++i) {
        BOOL exclusive = FALSE;
        int size = sizeof exclusive;
        QCOMPARE(::getsockopt(RawSocket::Handle(listener.sockets[i]), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                              reinterpret_cast<char *>(&exclusive), &size),
                 0);
        QVERIFY2(exclusive, "the listener's socket does not hold its port exclusively");
    }
    const bool v6 = host.protocol() == QAbstractSocket::IPv6Protocol;
    const RawSocket::Handle other = RawSocket::open(v6 ? AF_INET6 : AF_INET);
    const auto closeOther = qScopeGuard([&] { RawSocket::close(other); });
    if (reuse)
        QCOMPARE(RawSocket::setOption(other, SOL_SOCKET, SO_REUSEADDR, BOOL(TRUE)), 0);
    sockaddr_storage a{};
    int length;
    if (v6) {
        auto *a6 = reinterpret_cast<sockaddr_in6 *>(&a);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(listener.port);
        const Q_IPV6ADDR bytes = host.toIPv6Address();
        memcpy(&a6->sin6_addr, bytes.c, sizeof bytes.c);
        length = sizeof *a6;
    } else {
        auto *a4 = reinterpret_cast<sockaddr_in *>(&a);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(listener.port);
        a4->sin_addr.s_addr = htonl(host.toIPv4Address());
        length = sizeof *a4;
    }
    QVERIFY2(::bind(other, reinterpret_cast<sockaddr *>(&a), length) != 0, "a second socket bound the watched port");
    const int refused = RawSocket::lastError();
    QVERIFY2(refused == RawSocket::AccessDenied || refused == RawSocket::AddressInUse,
             qPrintable(QString::number(refused)));
#endif
}

void TestWinsock::anyPortListensForBothFamilies_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("IPv4") << "127.0.0.1";
    QTest::newRow("IPv6") << "::1";
}

void TestWinsock::anyPortListensForBothFamilies()
{
    // The port the system picks is the one port of the listener, whether it
    // is one socket or two.
    QFETCH(QString, host);
    if (host.contains(QLatin1Char(':')) && !hasIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");
    // Port 0 leaves the choice to the system. With a separate socket for each family, both must
    // end up on the same number, or one of the two rows could not connect.
    AcceptingFixture f(0);
    QVERIFY(f.sock.Listen());
    // The number the system chose is known only once Listen has succeeded.
    const quint16 port = f.sock.boundPort();
    QVERIFY(port != 0);
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port, host));
    QVERIFY(waitFor([&] { return f.events.size() >= 2; }));
    QCOMPARE(f.events, (QStringList{"request", "accepted " + host}));
}

void TestWinsock::floodIsTakenInBatches()
{
    const quint16 port = TestSupport::freeWatchPort();
    AcceptingFixture f(port);
    f.accept = false;
    QVERIFY(f.sock.Listen());
    // Clients that the system has connected before the event loop runs.
    constexpr int Clients = Winsock::AcceptBatch + 20;
    // Raw sockets, since a QTcpSocket needs the event loop to connect, and that would let the
    // control take clients before all are waiting.
    std::vector<RawSocket::Handle> fds;
    for (int i = 0; i < Clients; ++i) {
        const RawSocket::Handle fd = RawSocket::open(AF_INET);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A blocking connect returns once the system has completed the connection, with no accept
        // needed. The clients therefore pile up in the listener's queue, which has to be long
        // enough for all of them.
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        fds.push_back(fd);
    }
    // There are 20 clients more than one batch holds, so a single turn that keeps to the limit
    // leaves at least 20 of them for later.
    QCoreApplication::processEvents();
    // One turn of the loop takes a bounded batch; the rest follow.
    const auto requests = [&] { return f.events.count(QStringLiteral("request")); };
    QVERIFY(requests() > 0);
#ifndef Q_OS_WIN
    // Windows' event dispatcher hands on every socket message waiting in one
    // processEvents(), each a batch of its own: one call is no single turn.
    QVERIFY(requests() <= Winsock::AcceptBatch);
#endif
    QVERIFY(waitFor([&] { return requests() == Clients; }));
    // Each refused client finds its connection closed.
    for (RawSocket::Handle fd : fds) {
        char one;
        // recv waits for the peer and gives 0 for an orderly close; a reset would give -1 and fail
        // the test.
        QCOMPARE(int(::recv(fd, &one, 1, 0)), 0);
        RawSocket::close(fd);
    }
    QCOMPARE(f.sock.findChildren<QTcpSocket *>().size(), 0);
}

void TestWinsock::requesterKnownInsideTheRequest()
{
    const quint16 port = TestSupport::freeWatchPort();
    // A bare control without the fixture: the handler neither closes nor accepts, so the control
    // is still listening when the request ends.
    Winsock sock;
    sock.setLocalPort(port);
    QString host;
    quint16 peerPort = 0;
    QObject::connect(&sock, &Winsock::ConnectionRequest, &sock, [&](qint32) {
        host = sock.requestHostIP();
        peerPort = sock.requestPort();
    });
    QVERIFY(sock.Listen());
    QTcpSocket client;
    quint16 clientPort = 0;
    QObject::connect(&client, &QTcpSocket::connected, &client, [&] { clientPort = client.localPort(); });
    client.connectToHost(QHostAddress::LocalHost, port);
    // The client's connected and the control's request may come in either order, so both ports
    // have to be known before they are compared.
    QVERIFY(waitFor([&] { return peerPort != 0 && clientPort != 0; }));
    QCOMPARE(host, QStringLiteral("127.0.0.1"));
    QCOMPARE(peerPort, clientPort);
    // Outside the request nobody asks.
    QCOMPARE(sock.requestHostIP(), QString());
    // With the request over, the address is empty and the port 0, so code that needs the requester
    // must read both inside the handler.
    QCOMPARE(sock.requestPort(), quint16(0));
}

void TestWinsock::oneClientOfManyAtOnce()
{
    const quint16 port = TestSupport::freeWatchPort();
    AcceptingFixture f(port);
    QVERIFY(f.sock.Listen());
    // All 45 are started before the loop runs on, so they compete for the one place: one is
    // accepted and 45 - 1 = 44 must be gone.
    const auto clients = TestSupport::startClients(port, 45);
    QVERIFY(waitFor([&] { return f.sock.state() == Winsock::State::Connected; }));
    // Every client but the one accepted is turned away.
    QVERIFY(waitFor([&] { return TestSupport::countGone(clients) == 44; }, 10000));
    // The clients that lost must not have raised a request of their own, even those already
    // waiting when the first was accepted.
    QCOMPARE(f.events.filter(QStringLiteral("request")).size(), 1);
}

void TestWinsock::unreadDataIsDropped()
{
    const quint16 port = TestSupport::freeWatchPort();
    AcceptingFixture f(port);
    // Set before listening, so that not even the first arrival is read.
    f.read = false;
    QVERIFY(f.sock.Listen());
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    QVERIFY(waitFor([&] { return f.sock.state() == Winsock::State::Connected; }));
    const QByteArray flood(4 * 1024 * 1024, 'x');
    client->write(flood);
    // Zero means that the client has handed all 4 MiB to the system, not that the control has
    // taken them, hence the further wait below.
    QVERIFY(waitFor([&] { return client->bytesToWrite() == 0; }, 20000));
    QTest::qWait(100);
    // However much was sent, what is kept for a later GetData stays within one chunk.
    QVERIFY(f.sock.bufferedBytes() <= Winsock::ReadChunk);
    // What comes after the unread data is all that a later read sees.
    f.read = true;
    // The rest of the flood has to be out of the way before the tail is sent, or the two could
    // arrive together.
    QVERIFY(waitFor([&] { return f.sock.bufferedBytes() == 0; }));
    // With reading switched on, a last piece of the flood may have been read meanwhile; it must
    // not stand in front of the tail.
    f.received.clear();
    client->write("tail");
    QVERIFY(waitFor([&] { return f.received == QStringLiteral("tail"); }));
}

void TestWinsock::characterSplitAcrossArrivalsIsKeptWhole()
{
    const quint16 port = TestSupport::freeWatchPort();
    AcceptingFixture f(port);
    QVERIFY(f.sock.Listen());
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    QVERIFY(waitFor([&] { return f.sock.state() == Winsock::State::Connected; }));
    // The byte c3 is the first half of a two-byte UTF-8 character; its second half, a9, is sent
    // separately below.
    client->write("caf\xc3");
    client->flush();
    // Only the three whole characters are handed out and c3 is held back. Waiting for this also
    // makes sure that the two halves arrive apart.
    QVERIFY(waitFor([&] { return f.received == QStringLiteral("caf"); }));
    client->write("\xa9 ok");
    // The held c3 and the new a9 join to U+00E9, and the text goes on after it with nothing lost
    // or doubled.
    QVERIFY(waitFor([&] { return f.received == QStringLiteral("caf\u00e9 ok"); }));
    // A cut-off character at the close is still delivered, byte for byte.
    client->write("\xe2\x82");
    client->flush();
    // Three writes raise at least three arrivals. The last one brings e2 82, the start of a
    // three-byte character, and must be seen before the close although it yields no text yet.
    QVERIFY(waitFor([&] { return f.events.count(QStringLiteral("data")) >= 3; }));
    client->disconnectFromHost();
    QVERIFY(waitFor([&] { return f.events.contains(QStringLiteral("closed")); }));
    // No third byte can follow after the close, so e2 and 82 come out as the two characters U+00E2
    // and U+0082.
    QCOMPARE(f.received, QStringLiteral("caf\u00e9 ok\u00e2\u0082"));
}

void TestWinsock::dataBeforeCloseIsRaisedFirst()
{
    const quint16 port = TestSupport::freeWatchPort();
    AcceptingFixture f(port);
    QVERIFY(f.sock.Listen());
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    QVERIFY(waitFor([&] { return f.sock.state() == Winsock::State::Connected; }));
    client->write("last words");
    // disconnectFromHost sends what is still waiting to be written before it closes, so the text
    // and the close follow each other closely.
    client->disconnectFromHost();
    QVERIFY(waitFor([&] { return f.events.contains(QStringLiteral("closed")); }));
    QCOMPARE(f.received, QStringLiteral("last words"));
    // closed has to be the last entry: data raised after it would reach a program that has already
    // finished with the client.
    QCOMPARE(f.events.last(), QStringLiteral("closed"));
    QCOMPARE(f.events.count(QStringLiteral("closed")), 1);
}

// A client that has sent and closed by the time it is taken is served in
// one turn of the event loop: its request, its data, the rest of a character
// it never finished, its close, in that order, and only then the loop again.
void TestWinsock::dataAndCloseComeInOneTurn()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a client on a raw descriptor");
#else
    const quint16 port = TestSupport::freeWatchPort();
    AcceptingFixture f(port);
    QVERIFY(f.sock.Listen());
    // Makes the timer below start once, at the first arrival.
    bool timed = false;
    QObject::connect(&f.sock, &Winsock::DataArrival, &f.sock, [&] {
        // exchange sets the flag and gives its old value, so the second arrival starts no timer. A
        // timer of 0 fires when control is back in the event loop, so the word turn marks the end
        // of the turn in which the data came.
        if (!std::exchange(timed, true))
            QTimer::singleShot(0, &f.sock, [&] { f.events << QStringLiteral("turn"); });
    });
    // Connected, sent and closed before the event loop runs at all.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(client >= 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const char sent[] = "last words \xc3";
    // The array has 13 bytes with its terminating NUL, which is not sent: 11 for the text and its
    // space, 1 for the unfinished c3.
    QCOMPARE(::write(client, sent, sizeof sent - 1), qint64(sizeof sent - 1));
    QCOMPARE(::close(client), 0);
    QVERIFY(waitFor([&] { return f.events.contains(QStringLiteral("turn")); }));
    // The first data is the text that came whole, the second the leftover byte released by the
    // close. An event put off to a later turn could land after turn and break the order.
    QCOMPARE(f.events,
             (QStringList{QStringLiteral("request"), QStringLiteral("accepted 127.0.0.1"), QStringLiteral("data"),
                          QStringLiteral("data"), QStringLiteral("closed"), QStringLiteral("turn")}));
    // The lone c3 comes out as the character U+00C3.
    QCOMPARE(f.received, QStringLiteral("last words \u00c3"));
#endif
}

void TestWinsock::resetEndsWithOneEvent()
{
    const quint16 port = TestSupport::freeWatchPort();
    AcceptingFixture f(port);
    QVERIFY(f.sock.Listen());
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    QVERIFY(waitFor([&] { return f.sock.state() == Winsock::State::Connected; }));
    // Lingering switched on with a time of zero makes closing the socket drop the connection with
    // a reset instead of the usual orderly end.
    const linger hard = {1, 0};
    // Has to be set before the abort, while the descriptor is still open.
    QCOMPARE(RawSocket::setOption(RawSocket::Handle(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, hard), 0);
    client->abort(); // sends a reset
    QVERIFY(waitFor(
            [&] { return f.events.contains(QStringLiteral("closed")) || f.events.contains(QStringLiteral("error")); }));
    // Time for a second event to follow the first, should there be one.
    QTest::qWait(50);
    // Either word will do, as systems may report a reset differently; what counts is that the two
    // add up to one.
    QCOMPARE(f.events.count(QStringLiteral("closed")) + f.events.count(QStringLiteral("error")), 1);
}

void TestWinsock::listenFailsWhenPortInUse()
{
    QTcpServer other;
    // Holds a port of the system's choice on all addresses until the test ends.
    QVERIFY(other.listen(QHostAddress::Any, 0));
    Winsock sock;
    sock.setLocalPort(other.serverPort());
    QVERIFY(!sock.Listen());
    QVERIFY(!sock.errorString().isEmpty());
    // A failed Listen leaves the control closed, with the reason in errorString, and not half way
    // to listening.
    QCOMPARE(sock.state(), Winsock::State::Closed);
}

void TestWinsock::listenAgainAfterClientClose()
{
    const quint16 port = TestSupport::freeWatchPort();
    AcceptingFixture f(port);
    // Listens again from inside the Closed handler, so the control must allow Close and Listen
    // while it is still raising that event.
    QObject::connect(&f.sock, &Winsock::Closed, &f.sock, [&] {
        f.sock.Close();
        QVERIFY(f.sock.Listen());
    });
    QVERIFY(f.sock.Listen());
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
        QVERIFY(waitFor([&] { return f.sock.state() == Winsock::State::Connected; }));
        client->disconnectFromHost();
        // The next client may connect only once the port is listened on again, or it would be
        // refused by the system.
        QVERIFY(waitFor([&] { return f.sock.state() == Winsock::State::Listening; }));
    }
    QCOMPARE(f.events.count(QStringLiteral("closed")), 3);
}

void TestWinsock::closeGivesThePortBack_data()
{
    // Closing a connection ourselves leaves it in TIME_WAIT, which holds the
    // port for any program; a client that leaves first does not.
    QTest::addColumn<bool>("connected");
    // True makes sense only together with connected: without a connection there is no client to
    // leave.
    QTest::addColumn<bool>("clientLeft");
    QTest::newRow("while listening") << false << false;
    QTest::newRow("after the client left") << true << true;
}

void TestWinsock::closeGivesThePortBack()
{
    QFETCH(bool, connected);
    QFETCH(bool, clientLeft);
    // Whether a program that does not reuse addresses can take the port:
    // nothing at all may be bound to it, not even a connection of an earlier
    // test waiting out TIME_WAIT, which the usual free-port probe lets pass.
    const auto bindsWithoutReuse = [](quint16 port) {
        const RawSocket::Handle other = RawSocket::open(AF_INET6);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_any;
        // This probe sets no option to reuse addresses. It neither listens nor connects, so
        // closing it leaves nothing behind on the port and it can be repeated freely.
        const bool bound = ::bind(other, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        RawSocket::close(other);
        return bound;
    };
    quint16 port = TestSupport::freeWatchPort();
    // A free port may still fail the stricter probe, so up to 100 others are tried; the check
    // after the loop ends the test if none passes.
    for (int attempt = 0; attempt < 100 && !bindsWithoutReuse(port); ++attempt)
        port = TestSupport::freeWatchPort();
    QVERIFY(bindsWithoutReuse(port));
    AcceptingFixture f(port);
    QVERIFY(f.sock.Listen());
    // Declared outside the condition so that the client lives to the end of the test; in the
    // listening row it stays null.
    std::unique_ptr<QTcpSocket> client;
    if (connected) {
        client.reset(TestSupport::connectClient(port));
        QVERIFY(waitFor([&] { return f.sock.state() == Winsock::State::Connected; }));
    }
    if (clientLeft) {
        client->disconnectFromHost();
        // Makes sure that the client's close came first, so that waiting out TIME_WAIT falls to
        // its end of the connection and not to the watched port.
        QVERIFY(waitFor([&] { return f.events.contains(QStringLiteral("closed")); }));
    }
    // In the first row this ends the listening, in the second a connection whose client has
    // already left.
    f.sock.Close();
    // Another program can take the port once the event loop has turned, even
    // one that asks for it without reusing addresses (which anything still
    // bound to the port would refuse).
    QVERIFY(waitFor([&] { return bindsWithoutReuse(port); }));
}

void TestWinsock::lastingAcceptErrorIsToldOnce()
{
#ifdef Q_OS_UNIX
    const quint16 port = TestSupport::freeWatchPort();
    AcceptingFixture f(port);
    // Once the accepted client of a round leaves, the control listens again for the next one.
    QObject::connect(&f.sock, &Winsock::Closed, &f.sock, [&] {
        f.sock.Close();
        QVERIFY(f.sock.Listen());
    });
    // Holds the reason of each AcceptFailed, so its size tells how often the failure was raised.
    QStringList failed;
    QObject::connect(&f.sock, &Winsock::AcceptFailed, &f.sock, [&](const QString &reason) { failed << reason; });
    QVERIFY(f.sock.Listen());
    // Told again only once accepting has worked in between.
    for (int round = 1; round <= 2; ++round) {
        // Queued by the system before the descriptors run out.
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        // The client needs a descriptor of its own, so it is made before they are used up below.
        QVERIFY(client >= 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(client, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        {
            TestSupport::NoFreeDescriptors exhausted;
            // Without this check a limit that could not be lowered would look like a failure that
            // was never told.
            QVERIFY(exhausted.lowered());
            QVERIFY(waitFor([&] { return failed.size() == round; }));
            // Several tries fail while the client waits; none is told again.
            QTest::qWait(int(3 * Winsock::AcceptRetry.count()));
            // Gives the descriptors back before the checks, and in time for the control's next try
            // to accept the waiting client.
            exhausted.restore();
            QCOMPARE(failed.size(), round);
            QCOMPARE(failed.last(), qt_error_string(EMFILE));
            // The client of this round is still waiting: no request yet in round 1, and in round 2
            // just the one from before.
            QCOMPARE(f.events.count(QStringLiteral("request")), round - 1);
        }
        // The waiting client is taken once a descriptor is free.
        QVERIFY(waitFor([&] { return f.events.count(QStringLiteral("request")) == round; }));
        // Accepting works again here, which is what makes the failure of the next round a new one
        // to be told.
        QCOMPARE(f.events.last(), QStringLiteral("accepted 127.0.0.1"));
        ::close(client);
        // The client's close has to be noticed and the port listened on again before the next
        // round connects.
        QVERIFY(waitFor([&] { return f.sock.state() == Winsock::State::Listening; }));
    }
    // One failure for each round, with the repeated tries of both rounds adding none.
    QCOMPARE(failed.size(), 2);
#else
    QSKIP("needs a limit on the process's descriptors to lower (Windows has none for sockets)");
#endif
}

// Supplies main with the application object that the sockets and timers need for their event loop,
// then runs the slots.
QTEST_MAIN(TestWinsock)

#include "tst_winsock.moc"
