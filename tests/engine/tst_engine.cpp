/*
 * Runs a WatchEngine against real TCP clients on the loopback interface and checks the events told
 * to a follower, the log it keeps and the state of its socket against each other. Driven builds an
 * engine on a free port, follows it before it listens, and gathers events, acceptances and port
 * losses for the tests to look back on. The engine and, but for one test, its clients share the
 * test's thread, so a test writes and then lets the event loop run until the expected event or
 * state shows.
 */
#include "engine/system/clock.h"
#include "engine/text/logstore.h"
#include "engine/system/runtime.h"
#include "engine/socket/winsock.h"
#include "rawsocket.h"
#include "testsupport.h"
#include "engine/watch/watchengine.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

using TestSupport::waitFor;

namespace {

// The engine as a console program drives it: no window, no display, its own
// record of the watch.
struct Driven : WatchFollower
{
    WatchEngine engine{settingsFor(), Clock::system()};
    QList<WatchEvent> events;

    // Static because it runs while engine, the first member, is still being built: nothing else in
    // Driven exists yet.
    static WatchSettings settingsFor()
    {
        WatchSettings settings;
        settings.port = TestSupport::freeWatchPort();
        return settings;
    }
    void take(const WatchEvent &e) override { events << e; }
    // Every event, with all of its facts.
    void follow() { engine.follow(this, WatchNeeds::everything()); }
    // From here on events gets nothing new, so a test without a follower has to look at the log
    // store instead.
    void unfollow() { engine.follow(nullptr, {}); }

    explicit Driven(bool watchData)
    {
        // Reads the settings back and changes one of them, so that the free port chosen by
        // settingsFor() stays as it is.
        WatchSettings settings = engine.settings();
        settings.watchData = watchData;
        engine.setSettings(settings);
        follow();
        // The handlers capture this, so a Driven has to stay where it was built; with the engine
        // as context they end with it.
        QObject::connect(&engine, &WatchEngine::accepted, &engine, [this] { ++accepted; });
        QObject::connect(&engine, &WatchEngine::portLost, &engine, [this](const QString &reason) {
            lost << reason;
            // Told after the close is logged, so a face can say both.
            closedBeforeLost = !events.isEmpty() && events.last().kind == WatchEvent::Kind::Closed;
        });
    }
    // Runs on over all clients of one engine and is never reset: the second client makes it 2.
    int accepted = 0;
    QStringList lost;
    bool closedBeforeLost = false;
    quint16 port() const { return quint16(engine.settings().port); }
};

} // namespace

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void eventsCarryTheFacts();
    void finishLogsWhatCameAndTheClose();
    void heldBytesComeWithTheirText();
    void keptLogIsTheEntries();
    void keptLogHasTheClientsBytes_data();
    void keptLogHasTheClientsBytes();
    void answersThePortByItself();
    void portHeldWhileAClientIsServed();
    void refusedRequestsAreEventsWithoutEntries();
    void clientThatReconnectsAtOnceIsTaken();
};

void TestEngine::eventsCarryTheFacts()
{
    Driven d(true);
    QVERIFY(d.engine.listen());
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(d.port()));
    // Read while the client is connected: a QTcpSocket gives 0 as its local port once it has
    // disconnected.
    const quint16 clientPort = client->localPort();
    QVERIFY(waitFor([&] { return d.events.size() == 1; }));
    // A character cut in two by the arrivals: the bytes are reported as they
    // came, the text once it is whole.
    client->write("caf\xc3");
    QVERIFY(client->waitForBytesWritten(5000));
    // Lets the engine read the first piece by itself. Without the pause both writes could arrive
    // as one, and no character would be cut.
    QTest::qWait(50);
    client->write("\xa9\r\n");
    client->disconnectFromHost();
    QVERIFY(waitFor([&] { return !d.events.isEmpty() && d.events.last().kind == WatchEvent::Kind::Closed; }));

    QCOMPARE(d.events.first().kind, WatchEvent::Kind::Request);
    QByteArray received;
    QByteArray text;
    for (const WatchEvent &e : std::as_const(d.events)) {
        QCOMPARE(e.port, int(d.port()));
        QCOMPARE(e.client, QStringLiteral("127.0.0.1"));
        QCOMPARE(e.clientPort, clientPort);
        QVERIFY(e.time.isValid());
        QVERIFY(qAbs(e.time.msecsTo(QDateTime::currentDateTime())) < 60000);
        // How many data events come is left open, so the pieces are joined and only the totals
        // compared. A first event with the bytes "caf\xc3" can have no more than "caf" as its
        // text.
        if (e.kind == WatchEvent::Kind::Data) {
            received += e.received;
            text += e.text;
            QVERIFY(e.entry.startsWith("Data From Client: " + e.text));
        }
    }
    QCOMPARE(received, QByteArray("caf\xc3\xa9\r\n"));
    QCOMPARE(text, QByteArray("caf\xc3\xa9\r\n"));
    QVERIFY(d.events.last().entry.startsWith("Connection Closed At: "));
}

void TestEngine::finishLogsWhatCameAndTheClose()
{
    Driven d(true);
    QVERIFY(d.engine.listen());
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(d.port()));
    QVERIFY(waitFor([&] { return d.engine.socket()->state() == Winsock::State::Connected; }));
    QCOMPARE(d.events.size(), 1);
    // Ending the watch right after the bytes came, before the event loop has
    // raised them: they are logged before the close.
    client->write("last words");
    QVERIFY(client->waitForBytesWritten(5000));
    // Sleeps without running the event loop, unlike QTest::qWait: the bytes reach the engine's
    // socket but nothing has read them when finish() is called.
    QThread::msleep(50);
    d.engine.finish();
    QCOMPARE(d.events.last().kind, WatchEvent::Kind::Closed);
    QByteArray all;
    for (const WatchEvent &e : std::as_const(d.events))
        all += e.entry;
    QVERIFY2(all.contains("Data From Client: last words\r\nConnection Closed At: "), all.constData());
    QCOMPARE(d.engine.socket()->state(), Winsock::State::Closed);
    QVERIFY(waitFor([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
}

void TestEngine::heldBytesComeWithTheirText()
{
    Driven d(true);
    QVERIFY(d.engine.listen());
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(d.port()));
    QVERIFY(waitFor([&] { return d.engine.socket()->state() == Winsock::State::Connected; }));
    // Two arrivals, neither a whole character, and then the end of the watch:
    // one data event has both bytes and their text.
    for (const char *piece : {"\xf0", "\x9f"}) {
        client->write(piece);
        QVERIFY(client->waitForBytesWritten(5000));
        QTest::qWait(50);
    }
    d.engine.finish();
    QCOMPARE(d.events.size(), 3);
    QCOMPARE(d.events[1].kind, WatchEvent::Kind::Data);
    QCOMPARE(d.events[1].received, QByteArray("\xf0\x9f"));
    // With the character never finished, each byte becomes a character of its own: 0xF0 is U+00F0,
    // in UTF-8 C3 B0, and 0x9F is U+009F, in UTF-8 C2 9F.
    QCOMPARE(d.events[1].text, QByteArray("\xc3\xb0\xc2\x9f"));
    QCOMPARE(d.events[2].kind, WatchEvent::Kind::Closed);
}

void TestEngine::keptLogIsTheEntries()
{
    Driven d(false);
    LogStore *store = d.engine.keepLog(LogStore::DefaultCapacity);
    QVERIFY(d.engine.listen());
    // Locked before the client comes, and an event itself: the lock is events[0] and the blocked
    // request events[1].
    d.engine.setLockPort(true);
    {
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(d.port()));
        QVERIFY(waitFor([&] { return d.events.size() == 2; }));
    }
    // The euro sign takes three bytes in UTF-8, so the comparison below also covers an entry that
    // is not plain ASCII.
    d.engine.note(QStringLiteral("\u20ac note\r\n"));
    QCOMPARE(d.events[1].kind, WatchEvent::Kind::Blocked);
    QCOMPARE(d.events[1].client, QStringLiteral("127.0.0.1"));
    QByteArray all;
    for (const WatchEvent &e : std::as_const(d.events))
        all += e.entry;
    QCOMPARE(store->text().toUtf8(), all);
    QVERIFY(all.startsWith("Port Lock Enabled On Port: "));
}

void TestEngine::keptLogHasTheClientsBytes_data()
{
    QTest::addColumn<QByteArrayList>("pieces");
    // Whether the pieces, joined, are valid UTF-8; a character cut between two sends still counts
    // as valid.
    QTest::addColumn<bool>("valid");
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    QTest::newRow("text") << QByteArrayList{"GET / HTTP/1.1\r\n", "\r\n"} << true;
    QTest::newRow("characters cut between sends") << QByteArrayList{"\xE2\x82", "\xAC\xE2", "\x82\xAC!"} << true;
    // The lone C3 is shown as U+00C3, whose UTF-8 is C3 83, just like the valid pair after it. The
    // text alone cannot tell the two apart, yet the bytes given back must differ.
    QTest::newRow("a lone lead byte, then a valid pair") << QByteArrayList{"\xC3", "A\xC3\x83"} << false;
    QTest::newRow("all 256 values") << QByteArrayList{all} << false;
    QTest::newRow("unfinished at the close") << QByteArrayList{"ok \xF0\x9F"} << false;
}

void TestEngine::keptLogHasTheClientsBytes()
{
    QFETCH(QByteArrayList, pieces);
    QFETCH(bool, valid);
    // Both ways the engine stores data: with and without followers.
    for (const bool followed : {true, false}) {
        Driven d(true);
        if (!followed)
            d.unfollow();
        LogStore *store = d.engine.keepLog(LogStore::DefaultCapacity);
        QVERIFY(d.engine.listen());
        const auto closed = [store] { return store->lastEntryUtf8().startsWith("Connection Closed At: "); };
        // Two clients in turn on one engine, so that the bytes of one connection can be told from
        // those of the next.
        for (int c = 0; c < 2; ++c) {
            std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(d.port()));
            QVERIFY(waitFor([&] { return d.engine.connection() == quint32(c + 1); }));
            for (const QByteArray &piece : c == 0 ? pieces : QByteArrayList{"second"}) {
                client->write(piece);
                QVERIFY(client->waitForBytesWritten(5000));
                QTest::qWait(30);
            }
            client->disconnectFromHost();
            // The close alone is not enough: the next client must find the port listening again,
            // or it could come while the last one still counts as served.
            QVERIFY(waitFor([&] { return closed() && d.engine.socket()->state() == Winsock::State::Listening; }));
        }
        // The earliest data entry belongs to the first client; its connection number leads to
        // everything that client sent, however many entries that made.
        const qint64 first = store->dataEntryIn(store->begin(), store->end());
        QCOMPARE(store->connectionBytes(store->dataInfo(first).connection), pieces.join());
        QCOMPARE(store->connectionBytes(d.engine.connection()), QByteArray("second"));
        // Bytes are held apart from the text exactly when the input is not valid UTF-8. The second
        // client's plain ASCII adds none.
        QCOMPARE(store->separateBytes() == 0, valid);
        if (followed) {
            QByteArray entries;
            for (const WatchEvent &e : std::as_const(d.events))
                entries += e.entry;
            QCOMPARE(store->utf8(), entries);
        }
    }
}

void TestEngine::answersThePortByItself()
{
    // Nothing wired but the engine's own signals: each client is accepted,
    // told once, and the port is listened on again after it leaves.
    Driven d(false);
    QVERIFY(d.engine.listen());
    for (int i = 1; i <= 3; ++i) {
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(d.port()));
        QVERIFY(waitFor([&] { return d.accepted == i; }));
        client->disconnectFromHost();
        QVERIFY(waitFor([&] { return d.events.last().kind == WatchEvent::Kind::Closed; }));
        QVERIFY(waitFor([&] { return d.engine.socket()->state() == Winsock::State::Listening; }));
    }
    // Three clients with a request and a close each; they send nothing, so there are no other
    // events.
    QCOMPARE(d.events.size(), 6);
    QVERIFY(d.lost.isEmpty());
}

void TestEngine::portHeldWhileAClientIsServed()
{
    Driven d(false);
    QVERIFY(d.engine.listen());
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(d.port()));
    QVERIFY(waitFor([&] { return d.accepted == 1; }));
    // The listener listens on while the client is served: another program
    // that reuses addresses cannot take the port from under the watch.
    QTcpServer thief;
    QVERIFY(!thief.listen(QHostAddress::Any, d.port()));
#ifdef Q_OS_WIN
    // Windows answers for a port held exclusively that access is denied.
    QVERIFY2(thief.serverError() == QAbstractSocket::SocketAccessError
                     || thief.serverError() == QAbstractSocket::AddressInUseError,
             qPrintable(thief.errorString()));
#else
    QCOMPARE(thief.serverError(), QAbstractSocket::AddressInUseError);
#endif
    client->disconnectFromHost();
    QVERIFY(waitFor([&] { return d.events.last().kind == WatchEvent::Kind::Closed; }));
    // Taken without another call to listen(): the port was held throughout.
    std::unique_ptr<QTcpSocket> next(TestSupport::connectClient(d.port()));
    QVERIFY(waitFor([&] { return d.accepted == 2; }));
    QVERIFY(d.lost.isEmpty());
    QCOMPARE(d.engine.socket()->state(), Winsock::State::Connected);
}

void TestEngine::refusedRequestsAreEventsWithoutEntries()
{
    Driven d(false);
    LogStore *store = d.engine.keepLog(LogStore::DefaultCapacity);
    QVERIFY(d.engine.listen());
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(d.port()));
    QVERIFY(waitFor([&] { return d.accepted == 1; }));
    // The log as it stands with the first client served; whatever the loop adds is compared
    // against this.
    const QString logged = store->text();
    // Locked or not: while a client is served nobody else is, nor blocked.
    for (bool lock : {false, true}) {
        d.engine.setLockPort(lock);
        // Counted after setLockPort(), which adds an event of its own, so that the refusal alone
        // makes the difference of one.
        const qsizetype before = d.events.size();
        QTcpSocket other;
        quint16 otherPort = 0;
        // Noted the moment the connection stands: the engine soon closes it, and the socket then
        // no longer knows its port.
        QObject::connect(&other, &QTcpSocket::connected, &other, [&] { otherPort = other.localPort(); });
        other.connectToHost(QHostAddress::LocalHost, d.port());
        QVERIFY(waitFor([&] { return TestSupport::isGone(&other); }));
        QVERIFY(waitFor([&] { return d.events.size() == before + 1; }));
        const WatchEvent &e = d.events.last();
        QCOMPARE(e.kind, WatchEvent::Kind::Refused);
        QCOMPARE(QByteArray(eventName(e.kind)), QByteArray("refused"));
        QCOMPARE(e.client, QStringLiteral("127.0.0.1"));
        QCOMPARE(e.clientPort, otherPort);
        QCOMPARE(e.port, int(d.port()));
        QVERIFY(e.time.isValid());
        QVERIFY(e.entry.isEmpty());
    }
    // The log holds the lock entries alone: nothing of the refused.
    QCOMPARE(store->text(), logged
                                    + QStringLiteral("Port Lock Disabled On Port: %1\r\n\r\n"
                                                     "Port Lock Enabled On Port: %1\r\n\r\n")
                                              .arg(SignedText(qint16(d.port()))));
    QCOMPARE(d.accepted, 1);
}

void TestEngine::clientThatReconnectsAtOnceIsTaken()
{
    // A client that closes and at once connects again, over and over, while
    // the engine runs: the next request may come before the close is seen.
    Driven d(false);
    QVERIFY(d.engine.listen());
    constexpr int Cycles = 200;
    const quint16 port = d.port();
    std::atomic<int> connectFailures{0};
    std::atomic<bool> done{false};
    // Blocking sockets on a thread of their own, so that connects and closes do not wait for the
    // event loop that serves the engine.
    std::thread client([&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < Cycles; ++i) {
            const RawSocket::Handle fd = RawSocket::open(AF_INET);
            // Counted here and compared after the join: a failed check inside the thread would
            // return from this lambda, not from the test.
            if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
                ++connectFailures;
            RawSocket::close(fd);
        }
        done = true;
    });
    const auto refused = [&] {
        int n = 0;
        for (const WatchEvent &e : std::as_const(d.events))
            n += e.kind == WatchEvent::Kind::Refused;
        return n;
    };
    // Every request is told, taken or refused.
    const bool told = waitFor([&] { return done && d.accepted + refused() == Cycles; }, 20000);
    // Joined before any check can return from the test: destroying a std::thread that is still
    // joinable ends the program.
    client.join();
    QCOMPARE(connectFailures.load(), 0);
    QVERIFY2(told, qPrintable(QStringLiteral("%1 of %2 taken").arg(d.accepted).arg(Cycles)));
    // The wait above counts refusals too, so a refused client shows up here as itself and not as a
    // wait that ran out.
    QCOMPARE(refused(), 0);
    QVERIFY(d.lost.isEmpty());
}

// A QCoreApplication gives the sockets their event loop and needs no display.
QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
