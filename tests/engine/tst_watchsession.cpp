#include "engine/system/clock.h"
#include "engine/output/consoleoutput.h"
#include "engine/output/livelogoutput.h"
#include "engine/text/logstore.h"
#include "engine/watch/watchoutput.h"
#include "engine/session/watchsession.h"
#include "engine/socket/winsock.h"
#include "testsupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using TestSupport::waitFor;

namespace {

using Kind = WatchEvent::Kind;

// An output that keeps what it is handed, with the needs of one of the
// watch's real outputs.
class Recorder : public WatchOutput
{
public:
    explicit Recorder(WatchNeeds needs) : m_needs(needs) {}
    WatchNeeds needs() const override { return m_needs; }
    bool take(const WatchEvent &event) override
    {
        events << event;
        return false;
    }
    QList<WatchEvent> events;

private:
    WatchNeeds m_needs;
};

struct NamedNeeds
{
    const char *name;
    WatchNeeds needs;
};

// The tray's state: clients accepted and gone, requests blocked.
constexpr WatchNeeds TrayNeeds{WatchNeeds::Requests | WatchNeeds::Closes | WatchNeeds::Blocked, WatchNeeds::Size};
// A face that only counts what came (the fleet's metrics, say).
constexpr WatchNeeds CountNeeds{WatchNeeds::Data, WatchNeeds::Size};

// What happens on the port, in this order, with each step awaited.
const QList<Kind> Happenings{Kind::LockOn,  Kind::Blocked, Kind::LockOff, Kind::Request,
                             Kind::Refused, Kind::Data,    Kind::Closed,  Kind::Note};

const QByteArray Sent("hi \xc3\xa9\r\n");

} // namespace

Q_DECLARE_METATYPE(QList<NamedNeeds>)

class TestWatchSession : public QObject
{
    Q_OBJECT

private slots:
    void eachOutputGetsWhatItNeeds_data();
    void eachOutputGetsWhatItNeeds();
    void severalPortsFeedTheSameOutputs();
    void listensOnEveryPortOrNone_data();
    void listensOnEveryPortOrNone();
};

void TestWatchSession::eachOutputGetsWhatItNeeds_data()
{
    using Format = StartOptions::Format;
    const NamedNeeds textLog{"text live log", LiveLogOutput::needsFor(Format::Text)};
    const NamedNeeds jsonLog{"JSON live log", LiveLogOutput::needsFor(Format::Json)};
    const NamedNeeds textOut{"text standard output", ConsoleOutput::needsFor(Format::Text)};
    const NamedNeeds jsonOut{"JSON standard output", ConsoleOutput::needsFor(Format::Json)};
    const NamedNeeds tray{"tray", TrayNeeds};
    const NamedNeeds count{"count", CountNeeds};

    QTest::addColumn<QList<NamedNeeds>>("outputs");
    QTest::newRow("window") << QList<NamedNeeds>{tray};
    QTest::newRow("window, text live log") << QList<NamedNeeds>{textLog, tray};
    QTest::newRow("window, JSON live log") << QList<NamedNeeds>{jsonLog, tray};
    QTest::newRow("console, text") << QList<NamedNeeds>{textOut};
    QTest::newRow("console, JSON") << QList<NamedNeeds>{jsonOut};
    QTest::newRow("console, text, JSON live log") << QList<NamedNeeds>{jsonLog, textOut};
    QTest::newRow("console, JSON, text live log") << QList<NamedNeeds>{textLog, jsonOut};
    QTest::newRow("window, a face that counts") << QList<NamedNeeds>{tray, count};
    QTest::newRow("nothing but the log") << QList<NamedNeeds>{};
}

void TestWatchSession::eachOutputGetsWhatItNeeds()
{
    QFETCH(QList<NamedNeeds>, outputs);

    WatchSessionSettings settings;
    settings.watch.port = TestSupport::freeWatchPort();
    settings.watch.watchData = true;
    settings.keptLog = LogStore::DefaultCapacity;
    WatchSession session(settings, Clock::system());
    WatchEngine *engine = session.engine();
    std::vector<std::unique_ptr<Recorder>> recorders;
    WatchNeeds all;
    for (const NamedNeeds &output : outputs) {
        recorders.push_back(std::make_unique<Recorder>(output.needs));
        session.addOutput(recorders.back().get());
        all = all | output.needs;
    }
    // The engine builds the union of what the outputs asked for, no more.
    QCOMPARE(session.needs(), all);
    QCOMPARE(engine->needs(), all);

    const auto port = quint16(settings.watch.port);
    const auto closed = [&] { return session.store()->lastEntryUtf8().startsWith("Connection Closed At: "); };
    QVERIFY(engine->listen());
    engine->setLockPort(true);
    {
        std::unique_ptr<QTcpSocket> blocked(TestSupport::connectClient(port));
        QVERIFY(waitFor([&] { return session.store()->lastEntryUtf8().startsWith("Blocking Connection Request"); }));
    }
    engine->setLockPort(false);
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    QVERIFY(waitFor([&] { return engine->socket()->state() == Winsock::State::Connected; }));
    {
        // Turned away while the client is served: an event with no entry,
        // seen only by the outputs that asked for it.
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(waitFor([&] { return TestSupport::isGone(&refused); }));
        QTest::qWait(50);
    }
    client->write(Sent);
    QVERIFY(client->waitForBytesWritten(5000));
    QVERIFY(waitFor([&] { return session.store()->lastEntryUtf8().startsWith("Data From Client: "); }));
    client->disconnectFromHost();
    QVERIFY(waitFor(closed));
    engine->note(QStringLiteral("a note\r\n"));

    for (qsizetype i = 0; i < outputs.size(); ++i) {
        const WatchNeeds needs = outputs[i].needs;
        const QList<WatchEvent> &got = recorders[i]->events;
        QList<Kind> kinds;
        qsizetype size = 0;
        QByteArray received;
        QByteArray text;
        QByteArray dataEntries;
        for (const WatchEvent &e : got) {
            // The data may come in more than one arrival.
            if (e.kind != Kind::Data || kinds.isEmpty() || kinds.last() != Kind::Data)
                kinds << e.kind;
            if (e.kind == Kind::Data) {
                size += e.size;
                received += e.received;
                text += e.text;
                dataEntries += e.entry;
            }
            if (e.kind == Kind::Blocked || e.kind == Kind::Refused || e.kind == Kind::Request)
                QCOMPARE(e.client, QStringLiteral("127.0.0.1"));
            QCOMPARE(e.port, int(port));
        }
        QList<Kind> expected;
        for (Kind kind : Happenings) {
            if (needs.takes(kind))
                expected << kind;
        }
        QVERIFY2(kinds == expected, outputs[i].name);
        if (!needs.takes(Kind::Data))
            continue;
        QCOMPARE(size, Sent.size());
        // Of the data, what the output asked for; what no output asked for
        // is not built. (One event serves them all: an output may see what
        // another asked for.)
        QCOMPARE(received, all.takesData(WatchNeeds::Bytes) ? Sent : QByteArray());
        QCOMPARE(text, all.takesData(WatchNeeds::Text) ? Sent : QByteArray());
        QCOMPARE(dataEntries, all.takesData(WatchNeeds::Entry) ? "Data From Client: " + Sent : QByteArray());
    }
}

namespace {

quint16 otherFreePort(const QList<quint16> &taken)
{
    quint16 port = TestSupport::freeWatchPort();
    while (taken.contains(port))
        port = TestSupport::freeWatchPort();
    return port;
}

} // namespace

void TestWatchSession::severalPortsFeedTheSameOutputs()
{
    const quint16 first = TestSupport::freeWatchPort();
    const quint16 second = otherFreePort({first});
    WatchSessionSettings settings;
    settings.ports = {first, second};
    settings.watch.lockPort = true;
    WatchSession session(settings, Clock::system());
    Recorder recorder({WatchNeeds::AllEvents, WatchNeeds::Size});
    session.addOutput(&recorder);
    const QList<WatchEngine *> engines = session.engines();
    QCOMPARE(engines.size(), 2);
    QCOMPARE(session.engine(), engines[0]);
    QCOMPARE(engines[0]->settings().port, int(first));
    QCOMPARE(engines[1]->settings().port, int(second));
    QVERIFY(session.listen() == nullptr);
    for (quint16 port : {second, first}) {
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
        QVERIFY(waitFor([&] { return TestSupport::isGone(client.get()); }));
    }
    QVERIFY(waitFor([&] { return recorder.events.size() == 2; }));
    // The lock holds on each port, and each event names its own.
    for (const WatchEvent &e : recorder.events)
        QCOMPARE(e.kind, Kind::Blocked);
    QCOMPARE(recorder.events[0].port, int(second));
    QCOMPARE(recorder.events[1].port, int(first));
    session.removeOutput(&recorder);
}

void TestWatchSession::listensOnEveryPortOrNone_data()
{
    QTest::addColumn<int>("taken");
    QTest::newRow("the first taken") << 0;
    QTest::newRow("the middle one taken") << 1;
    QTest::newRow("the last taken") << 2;
}

void TestWatchSession::listensOnEveryPortOrNone()
{
    QFETCH(int, taken);
    QList<quint16> ports;
    for (int i = 0; i < 3; ++i)
        ports << otherFreePort(ports);
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, ports[taken]));
    WatchSessionSettings settings;
    for (quint16 port : ports)
        settings.ports << port;
    WatchSession session(settings, Clock::system());
    WatchEngine *failed = session.listen();
    QCOMPARE(failed, session.engines()[taken]);
    QVERIFY(!failed->errorString().isEmpty());
    // Every other port given back at once: another program may take it.
    for (int i = 0; i < ports.size(); ++i) {
        if (i == taken)
            continue;
        QCOMPARE(session.engines()[i]->socket()->state(), Winsock::State::Closed);
        QTcpServer probe;
        QVERIFY2(probe.listen(QHostAddress::Any, ports[i]), qPrintable(probe.errorString()));
    }
}

QTEST_GUILESS_MAIN(TestWatchSession)
#include "tst_watchsession.moc"
