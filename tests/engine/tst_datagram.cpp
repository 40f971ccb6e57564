#include "engine/output/eventjson.h"
#include "engine/socket/datagramsocket.h"
#include "engine/system/clock.h"
#include "engine/text/clienttextdecoder.h"
#include "engine/text/logstore.h"
#include "engine/watch/watchengine.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using TestSupport::waitFor;

namespace {

// The engine watching a UDP port as either face drives it: its log kept,
// every event followed with all of its facts.
struct DatagramWatch : WatchFollower
{
    explicit DatagramWatch(bool watchData, bool lock = false)
    {
        WatchSettings settings;
        settings.port = TestSupport::freeDatagramPort();
        settings.udp = true;
        settings.watchData = watchData;
        settings.lockPort = lock;
        engine = std::make_unique<WatchEngine>(settings, Clock::system());
        store = engine->keepLog(LogStore::DefaultCapacity);
        engine->follow(this, WatchNeeds::everything());
    }
    void take(const WatchEvent &e) override { events << e; }
    quint16 port() const { return quint16(engine->settings().port); }
    bool waitForEvents(qsizetype count) const
    {
        return waitFor([&] { return events.size() >= count; });
    }

    std::unique_ptr<WatchEngine> engine;
    LogStore *store = nullptr;
    QList<WatchEvent> events;
};

// A client that sends from a port of its own, on IPv4 or IPv6 loopback.
struct Sender
{
    explicit Sender(const QHostAddress &target) : to(target)
    {
        socket.bind(to.protocol() == QHostAddress::IPv6Protocol ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost,
                    0);
    }
    bool send(const QByteArray &bytes, quint16 port) { return socket.writeDatagram(bytes, to, port) == bytes.size(); }
    QUdpSocket socket;
    QHostAddress to;
};

bool haveIPv6Loopback()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHostIPv6, 0);
}

// Bytes of every value, the invalid UTF-8 among them, so that the text and
// the bytes differ.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// What the decoder's plain rules make of a datagram on its own.
QByteArray textOf(const QByteArray &bytes)
{
    QByteArray pending;
    QByteArray text = ClientTextDecoder::decodeBytewise(bytes, pending);
    for (char c : std::as_const(pending))
        text += QString(QChar(uchar(c))).toUtf8();
    return text;
}

QJsonObject jsonOf(const WatchEvent &e)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(eventJsonLine(e), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON: %s", qPrintable(error.errorString()));
    return document.object();
}

} // namespace

class TestDatagram : public QObject
{
    Q_OBJECT

private slots:
    void datagramArrivesWhole_data();
    void datagramArrivesWhole();
    void unwatchedDataIsNotLogged();
    void lockedPortBlocksEachDatagram();
    void eachDatagramIsDecodedOnItsOwn();
    void sendersDatagramsAreKeptTogether();
    void floodIsTakenInTurnsAndDropsAreCounted();
    void portTakenIsAnErrorInWords();
};

void TestDatagram::datagramArrivesWhole_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("size");
    for (const char *host : {"127.0.0.1", "::1"}) {
        for (const int size : {0, 1, 1472, 65507}) {
            const QByteArray name = QByteArray(host) + " " + QByteArray::number(size) + " bytes";
            QTest::newRow(name.constData()) << QString::fromLatin1(host) << size;
        }
    }
}

void TestDatagram::datagramArrivesWhole()
{
    QFETCH(QString, host);
    QFETCH(int, size);
    if (host.contains(QLatin1Char(':')) && !haveIPv6Loopback())
        QSKIP("no IPv6 loopback on this machine");
    DatagramWatch watch(true);
    QVERIFY2(watch.engine->listen(), qPrintable(watch.engine->errorString()));
    Sender sender{QHostAddress(host)};
    const QByteArray bytes = pattern(size);
    QVERIFY(sender.send(bytes, watch.port()));
    QVERIFY(watch.waitForEvents(1));

    const WatchEvent &e = watch.events.constFirst();
    QCOMPARE(e.kind, WatchEvent::Kind::Datagram);
    QCOMPARE(e.size, size);
    QCOMPARE(e.received, bytes);
    QCOMPARE(e.text, textOf(bytes));
    QCOMPARE(e.client, host);
    QCOMPARE(e.clientPort, sender.socket.localPort());
    QCOMPARE(e.port, watch.port());
    const QByteArray header = "Datagram On Port: " + QByteArray::number(watch.port()).rightJustified(5) + " From: "
                              + host.toLatin1() + " Sender Port: " + QByteArray::number(e.clientPort) + " At: ";
    QVERIFY2(e.entry.startsWith(header), e.entry.left(120).constData());
    QVERIFY(e.entry.endsWith("\r\n\r\n"));

    // The log holds the same entry; its data is the datagram's bytes.
    QCOMPARE(watch.store->entryCount(), 1);
    QCOMPARE(watch.store->lastEntryUtf8(), e.entry);
    if (size > 0) {
        QVERIFY(watch.store->isDataEntry(watch.store->firstEntry()));
        QCOMPARE(watch.store->entryBytes(watch.store->firstEntry()), bytes);
        QVERIFY(e.entry.contains("\r\nData From Client: "));
    } else {
        QVERIFY(!watch.store->isDataEntry(watch.store->firstEntry()));
    }

    const QJsonObject json = jsonOf(e);
    QCOMPARE(json.value(QLatin1String("event")).toString(), QStringLiteral("datagram"));
    QCOMPARE(json.value(QLatin1String("bytes")).toInteger(), size);
    QCOMPARE(QByteArray::fromBase64(json.value(QLatin1String("bytes_base64")).toString().toLatin1()), bytes);
    QCOMPARE(json.value(QLatin1String("text")).toString(), QString::fromUtf8(textOf(bytes)));
    QCOMPARE(json.value(QLatin1String("client")).toString(), host);
    QCOMPARE(json.value(QLatin1String("client_port")).toInt(), int(sender.socket.localPort()));
    QCOMPARE(json.value(QLatin1String("port")).toInt(), int(watch.port()));
    QVERIFY(json.contains(QLatin1String("time")));
}

void TestDatagram::unwatchedDataIsNotLogged()
{
    DatagramWatch watch(false);
    QVERIFY2(watch.engine->listen(), qPrintable(watch.engine->errorString()));
    Sender sender{QHostAddress::LocalHost};
    QVERIFY(sender.send("hello", watch.port()));
    QVERIFY(watch.waitForEvents(1));
    const WatchEvent &e = watch.events.constFirst();
    QCOMPARE(e.kind, WatchEvent::Kind::Datagram);
    QCOMPARE(e.size, 5);
    QVERIFY(e.entry.endsWith(" Bytes: 5\r\n\r\n"));
    QVERIFY(!e.entry.contains("hello"));
    QVERIFY(!watch.store->isDataEntry(watch.store->firstEntry()));
    const QJsonObject json = jsonOf(e);
    QCOMPARE(json.value(QLatin1String("bytes")).toInt(), 5);
    QCOMPARE(json.value(QLatin1String("text")).toString(), QString());
    QCOMPARE(json.value(QLatin1String("bytes_base64")).toString(), QString());

    // Turned on, the next datagram's data is logged.
    watch.engine->setWatchClientData(true);
    QVERIFY(sender.send("world", watch.port()));
    QVERIFY(waitFor(
            [&] { return watch.events.constLast().kind == WatchEvent::Kind::Datagram && watch.events.size() == 3; }));
    QCOMPARE(watch.events.constLast().received, QByteArray("world"));
    QVERIFY(watch.store->lastEntryUtf8().contains("Data From Client: world\r\n"));

    // A port above 32767 is shown as it is, as every other entry shows it.
    const WatchEvent high = WatchEngine::datagramEvent(50000, QStringLiteral("127.0.0.1"), 4000,
                                                       QDateTime::currentDateTime(), "x", false, nullptr);
    QVERIFY2(high.entry.startsWith("Datagram On Port:  50000 From: 127.0.0.1 "), high.entry.constData());
}

void TestDatagram::lockedPortBlocksEachDatagram()
{
    DatagramWatch watch(true, true);
    QVERIFY2(watch.engine->listen(), qPrintable(watch.engine->errorString()));
    Sender sender{QHostAddress::LocalHost};
    QVERIFY(sender.send("secret", watch.port()));
    QVERIFY(sender.send("more", watch.port()));
    QVERIFY(watch.waitForEvents(2));
    for (const WatchEvent &e : std::as_const(watch.events)) {
        QCOMPARE(e.kind, WatchEvent::Kind::Blocked);
        QCOMPARE(e.client, QStringLiteral("127.0.0.1"));
        QCOMPARE(e.clientPort, sender.socket.localPort());
        QVERIFY2(e.entry.startsWith("Blocking Datagram On Port: "), e.entry.constData());
        QVERIFY(e.received.isEmpty());
        QCOMPARE(jsonOf(e).value(QLatin1String("event")).toString(), QStringLiteral("blocked"));
    }
    QCOMPARE(watch.store->entryCount(), 2);
    QVERIFY(!watch.store->utf8().contains("secret"));
    QCOMPARE(watch.store->dataEntryIn(watch.store->begin(), watch.store->end()), -1);
}

void TestDatagram::eachDatagramIsDecodedOnItsOwn()
{
    // A character cut short at a datagram's end is never finished by the
    // next one: that may come from anyone.
    DatagramWatch watch(true);
    QVERIFY2(watch.engine->listen(), qPrintable(watch.engine->errorString()));
    Sender sender{QHostAddress::LocalHost};
    QVERIFY(sender.send("ab\xC3", watch.port()));
    QVERIFY(sender.send("\xA9"
                        "cd",
                        watch.port()));
    QVERIFY(watch.waitForEvents(2));
    QCOMPARE(watch.events.at(0).text, QStringLiteral("ab\u00C3").toUtf8());
    QCOMPARE(watch.events.at(1).text, QStringLiteral("\u00A9cd").toUtf8());
    QCOMPARE(watch.store->entryBytes(watch.store->firstEntry()), QByteArray("ab\xC3"));
    QCOMPARE(watch.store->entryBytes(watch.store->firstEntry() + 1), QByteArray("\xA9"
                                                                                "cd"));
}

void TestDatagram::sendersDatagramsAreKeptTogether()
{
    // Save Client Data As saves a sender's datagrams, in order, whatever
    // others sent in between.
    DatagramWatch watch(true);
    QVERIFY2(watch.engine->listen(), qPrintable(watch.engine->errorString()));
    Sender first{QHostAddress::LocalHost};
    Sender second{QHostAddress::LocalHost};
    QVERIFY(first.send("one ", watch.port()));
    QVERIFY(watch.waitForEvents(1));
    QVERIFY(second.send("other", watch.port()));
    QVERIFY(watch.waitForEvents(2));
    QVERIFY(first.send("two", watch.port()));
    QVERIFY(watch.waitForEvents(3));
    const LogStore &store = *watch.store;
    const quint32 firstSender = store.dataInfo(store.firstEntry()).connection;
    const quint32 secondSender = store.dataInfo(store.firstEntry() + 1).connection;
    QVERIFY(firstSender != secondSender);
    QCOMPARE(store.dataInfo(store.firstEntry() + 2).connection, firstSender);
    QCOMPARE(store.connectionBytes(firstSender), QByteArray("one two"));
    QCOMPARE(store.connectionEntries(firstSender), (QList<qint64>{store.firstEntry(), store.firstEntry() + 2}));
    QCOMPARE(store.connectionBytes(secondSender), QByteArray("other"));
    // Each datagram is whole: its bytes count from 0 in the hex view, one
    // after another from the same sender too.
    QVERIFY(first.send("three", watch.port()));
    QVERIFY(watch.waitForEvents(4));
    for (qint64 entry = store.firstEntry(); entry < store.endEntry(); ++entry)
        QCOMPARE(store.dataInfo(entry).offset, 0);
    QCOMPARE(store.connectionBytes(firstSender), QByteArray("one twothree"));
}

void TestDatagram::floodIsTakenInTurnsAndDropsAreCounted()
{
    DatagramWatch watch(true);
    QVERIFY2(watch.engine->listen(), qPrintable(watch.engine->errorString()));
    Sender sender{QHostAddress::LocalHost};
    // Sent while the event loop does not turn: they wait in the system's
    // queue, and what does not fit is dropped there.
    const QByteArray bytes(1000, 'x');
    qint64 sent = 0;
    for (int i = 0; i < 20000; ++i)
        sent += sender.socket.writeDatagram(bytes, QHostAddress::LocalHost, watch.port()) == bytes.size();
    // One turn of the event loop takes one batch, not the whole queue.
    for (int turn = 0; turn < 1000 && watch.events.isEmpty(); ++turn)
        QCoreApplication::processEvents();
    QVERIFY(!watch.events.isEmpty());
#ifndef Q_OS_WIN
    // Windows' event dispatcher hands on every socket message waiting in one
    // processEvents(), each a batch of its own: one call is no single turn.
    QVERIFY2(watch.events.size() <= DatagramSocket::DatagramsPerTurn, qPrintable(QString::number(watch.events.size())));
#endif
    const auto datagrams = [&] {
        return std::count_if(watch.events.cbegin(), watch.events.cend(),
                             [](const WatchEvent &e) { return e.kind == WatchEvent::Kind::Datagram; });
    };
    if (!DatagramSocket::countsDrops()) {
        // Nothing tells what the system dropped: all that came is logged.
        QTest::qWait(500);
        QVERIFY(datagrams() <= sent);
        return;
    }
    // The system tells its count with the next datagram it queues: one more
    // once the queue has room again.
    bool lastCame = false;
    for (int i = 0; i < 200 && !lastCame; ++i) {
        QVERIFY(sender.send("last", watch.port()));
        ++sent;
        lastCame = waitFor([&] { return watch.events.constLast().received == "last"; }, 100);
    }
    QVERIFY(lastCame);
    QVERIFY2(datagrams() + qint64(watch.engine->datagramsDropped()) == sent,
             qPrintable(QStringLiteral("%1 sent, %2 logged, %3 dropped")
                                .arg(sent)
                                .arg(datagrams())
                                .arg(watch.engine->datagramsDropped())));
    // Any drop is said in the log.
    if (watch.engine->datagramsDropped() > 0)
        QVERIFY(watch.store->utf8().contains("Datagrams Dropped By The System On Port: "));
}

void TestDatagram::portTakenIsAnErrorInWords()
{
    const quint16 port = TestSupport::freeDatagramPort();
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, port, QUdpSocket::DontShareAddress));
    WatchSettings settings;
    settings.port = port;
    settings.udp = true;
    WatchEngine engine(settings, Clock::system());
    QVERIFY(!engine.listen());
    QVERIFY(!engine.errorString().isEmpty());
}

QTEST_GUILESS_MAIN(TestDatagram)
#include "tst_datagram.moc"
