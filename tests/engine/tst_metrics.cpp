/*
 * Tests the metrics port from its parts up to the whole: the parser of request heads, the command
 * line option, the text made from events, and then watch sessions scraped over real loopback
 * connections. The parser and command line tests run from tables of rows, each with the result it
 * must give. The session tests open the metrics port first, mostly on a port the system picks, and
 * then drive the watched port with plain sockets. What a scrape returns is compared as text, so
 * names, labels and values are all checked together. Events reach the counters some time after a
 * client acts, so those tests poll until the expected value shows.
 */
#include "config/version.h"
#include "engine/metrics/metricsoutput.h"
#include "engine/metrics/metricsrequest.h"
#include "engine/metrics/metricsserver.h"
#include "engine/metrics/metricstext.h"
#include "engine/session/watchsession.h"
#include "engine/socket/winsock.h"
#include "engine/system/clock.h"
#include "engine/system/startoptions.h"
#include "engine/text/logstore.h"
#include "engine/watch/watchengine.h"
#include "testsupport.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QTest>

#include <memory>
#include <vector>

using TestSupport::waitFor;
using Answer = MetricsRequest::Answer;

// Lets an Answer be held in a QVariant, which is how a test table keeps its cells. It has to stand
// outside every namespace.
Q_DECLARE_METATYPE(MetricsRequest::Answer)

namespace {

// A client of the metrics port that sends `request` and reads the answer to
// its end (the server closes each connection after its answer).
QByteArray ask(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The system completes the handshake for a listening port by itself, so this can succeed
    // before the server has taken the connection.
    if (!socket.waitForConnected(5000))
        return "<no connection>";
    socket.write(request);
    QByteArray reply;
    // The result of the wait is not looked at: if the server never closes, the caller gets what
    // came so far and fails on its content.
    waitFor([&] {
        reply += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    return reply + socket.readAll();
}

QByteArray body(const QByteArray &reply)
{
    // The first blank line ends the head, and 4 is the length of its two line ends. A reply
    // without one, such as the "<no connection>" text, gives an empty body, in which no expected
    // metric is found.
    const qsizetype at = reply.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray() : reply.mid(at + 4);
}

const QByteArray Get("GET /metrics HTTP/1.1\r\nHost: localhost\r\nAccept: text/plain\r\n\r\n");

} // namespace

// Qt pairs each test with the _data slot of the same name and runs it once for every row. No state
// is kept in the class: each test builds the sessions and sockets it needs.
class TestMetrics : public QObject
{
    Q_OBJECT

private slots:
    void requestHead_data();
    void requestHead();
    void commandLine_data();
    void commandLine();
    void textForEvents();
    void servedOverHttp_data();
    void servedOverHttp();
    void countsWhatHappensOnThePort();
    void countsDatagrams();
    void idleClientsNeitherStallTheWatchNorPileUp();
    void takenPortIsToldInWords();
    void endsWithConnectionsOpen();
};

void TestMetrics::requestHead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Answer>("answer");
    QTest::newRow("scraper's GET") << Get << Answer::Metrics;
    QTest::newRow("HTTP/1.0, no headers") << QByteArray("GET /metrics HTTP/1.0\r\n\r\n") << Answer::Metrics;
    QTest::newRow("query") << QByteArray("GET /metrics?x=1 HTTP/1.1\r\nHost: a\r\n\r\n") << Answer::Metrics;
    QTest::newRow("bare line feeds") << QByteArray("GET /metrics HTTP/1.1\nHost: a\n\n") << Answer::Metrics;
    // Only the first head counts: the second request, for a path that would be NotFound, must not
    // alter the answer.
    QTest::newRow("bytes after the head")
            << QByteArray("GET /metrics HTTP/1.1\r\n\r\nGET /x HTTP/1.1\r\n\r\n") << Answer::Metrics;
    QTest::newRow("other path") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\n") << Answer::NotFound;
    QTest::newRow("longer path") << QByteArray("GET /metrics/x HTTP/1.1\r\n\r\n") << Answer::NotFound;
    // The path is right in this row and the next two, so the method alone decides. Methods are
    // case-sensitive, which makes "get" an unsupported method and not a malformed line.
    QTest::newRow("POST") << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << Answer::NotAllowed;
    QTest::newRow("HEAD") << QByteArray("HEAD /metrics HTTP/1.1\r\n\r\n") << Answer::NotAllowed;
    QTest::newRow("lower-case get") << QByteArray("get /metrics HTTP/1.1\r\n\r\n") << Answer::NotAllowed;
    QTest::newRow("head too long") << QByteArray(
            "GET /metrics HTTP/1.1\r\nX: " + QByteArray(MetricsRequest::MaxHead, 'a') + "\r\n\r\n")
                                   << Answer::HeadTooLong;
    // No line end ever comes, so the limit has to be applied while still waiting for one.
    QTest::newRow("endless line") << QByteArray(MetricsRequest::MaxHead + 1, 'G') << Answer::HeadTooLong;
    // The request line with its CR LF is 23 bytes and "X: " is 3; with MaxHead - 29 letters and
    // the 4 bytes of the final line ends, that makes MaxHead + 1. The blank line begins within the
    // limit but is complete one byte after it.
    QTest::newRow("blank line just past the limit")
            << QByteArray("GET /metrics HTTP/1.1\r\nX: " + QByteArray(MetricsRequest::MaxHead - 29, 'a') + "\r\n\r\n")
            << Answer::HeadTooLong;
    // The last header line is complete but the blank line has not come, so there is nothing to
    // answer yet.
    QTest::newRow("unfinished") << QByteArray("GET /metrics HTTP/1.1\r\nHost: a\r\n") << Answer::Pending;
    // The length is given because the bytes contain NULs; without it the array would end after the
    // first four.
    QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\r\n\r\n", 13) << Answer::Malformed;
    QTest::newRow("no version") << QByteArray("GET /metrics\r\n\r\n") << Answer::Malformed;
    QTest::newRow("HTTP/2") << QByteArray("GET /metrics HTTP/2.0\r\n\r\n") << Answer::Malformed;
    QTest::newRow("two spaces") << QByteArray("GET  /metrics HTTP/1.1\r\n\r\n") << Answer::Malformed;
    QTest::newRow("header without a colon")
            << QByteArray("GET /metrics HTTP/1.1\r\nHost a\r\n\r\n") << Answer::Malformed;
    // The colon is there, so this row fails on the space alone, unlike the row before it.
    QTest::newRow("space before the colon")
            << QByteArray("GET /metrics HTTP/1.1\r\nHost : a\r\n\r\n") << Answer::Malformed;
    QTest::newRow("folded header") << QByteArray("GET /metrics HTTP/1.1\r\nHost: a\r\n b\r\n\r\n") << Answer::Malformed;
    QTest::newRow("control in a header") << QByteArray("GET /metrics HTTP/1.1\r\nHost: a\x01\r\n\r\n")
                                         << Answer::Malformed;
}

void TestMetrics::requestHead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Answer, answer);
    // Whole, a byte at a time, and cut at every place in two: the answer is
    // the same however the head arrives.
    MetricsRequest whole;
    QCOMPARE(whole.feed(bytes), answer);
    MetricsRequest bytewise;
    // Each view is of the loop's own c, which the next round overwrites, so the parser has to keep
    // what it needs from a call before returning.
    for (char c : std::as_const(bytes))
        bytewise.feed(QByteArrayView(&c, 1));
    QCOMPARE(bytewise.answer(), answer);
    // Both parts have at least one byte. For the very long heads only the first 199 places are
    // tried, which covers the request line and the start of the headers without thousands of
    // rounds.
    for (qsizetype cut = 1; cut < qMin<qsizetype>(bytes.size(), 200); ++cut) {
        MetricsRequest two;
        two.feed(QByteArrayView(bytes).first(cut));
        two.feed(QByteArrayView(bytes).sliced(cut));
        QCOMPARE(two.answer(), answer);
    }
    if (answer == Answer::Metrics)
        QVERIFY(whole.version().startsWith("HTTP/1."));
    // Once answered, nothing that follows changes it.
    if (answer != Answer::Pending) {
        // Pending is left out because there more bytes are meant to change the answer. This POST
        // would be NotAllowed if it were read as a new request.
        whole.feed("POST / HTTP/1.1\r\n\r\n");
        QCOMPARE(whole.answer(), answer);
    }
}

void TestMetrics::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("address"); // empty: a usage error
    QTest::addColumn<int>("port");
    // A port without an address means loopback, so metrics are offered to other machines only when
    // an address is given.
    QTest::newRow("port alone") << QStringList{"--headless", "--port", "80", "--metrics", "9300"} << "127.0.0.1"
                                << 9300;
    QTest::newRow("with the window") << QStringList{"--metrics=9300"} << "127.0.0.1" << 9300;
    QTest::newRow("every address") << QStringList{"--metrics", "0.0.0.0:65535"} << "0.0.0.0" << 65535;
    // The brackets separate the address from the port and are not part of the address that comes
    // out.
    QTest::newRow("IPv6") << QStringList{"--metrics", "[::1]:9300"} << "::1" << 9300;
    QTest::newRow("IPv6, every address") << QStringList{"--metrics", "[::]:1"} << "::" << 1;
    // Zero is refused here although serveMetrics accepts it: the tests below use it to let the
    // system choose a port.
    QTest::newRow("port 0") << QStringList{"--metrics", "0"} << "" << 0;
    QTest::newRow("port 65536") << QStringList{"--metrics", "65536"} << "" << 0;
    QTest::newRow("not a number") << QStringList{"--metrics", "metrics"} << "" << 0;
    QTest::newRow("signed") << QStringList{"--metrics", "+9300"} << "" << 0;
    // Without brackets this is itself a valid IPv6 address, so where the port begins cannot be
    // told.
    QTest::newRow("IPv6 without brackets") << QStringList{"--metrics", "::1:9300"} << "" << 0;
    QTest::newRow("IPv4 in brackets") << QStringList{"--metrics", "[127.0.0.1]:9300"} << "" << 0;
    QTest::newRow("a host name") << QStringList{"--metrics", "localhost:9300"} << "" << 0;
    QTest::newRow("no port") << QStringList{"--metrics", "127.0.0.1:"} << "" << 0;
    QTest::newRow("empty") << QStringList{"--metrics", ""} << "" << 0;
}

void TestMetrics::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, address);
    QFETCH(int, port);
    // The first argument takes the place of the program's name, as in a process's own argument
    // list.
    const StartOptions options = ParseCommandLine(QStringList{QStringLiteral("vardelune")} + arguments);
    // For rows that expect a usage error the port column is not checked; the message must say
    // which option was wrong.
    if (address.isEmpty()) {
        QCOMPARE(options.mode, StartOptions::Mode::UsageError);
        QVERIFY2(options.message.contains(QLatin1String("Invalid metrics address")), qPrintable(options.message));
        return;
    }
    QVERIFY2(options.mode != StartOptions::Mode::UsageError, qPrintable(options.message));
    QCOMPARE(options.metricsAddress, address);
    QCOMPARE(int(options.metricsPort), port);
}

void TestMetrics::textForEvents()
{
    // A fixture of events on one port, the text they give, byte for byte.
    WatchSettings settings;
    settings.port = 2323;
    WatchEngine engine(settings, Clock::system());
    MetricsOutput output;
    // Makes an event on the fixture's port. The time is given in milliseconds since the epoch, and
    // the size matters only for data.
    const auto event = [](WatchEvent::Kind kind, qint64 ms, qsizetype size = 0) {
        WatchEvent e;
        e.kind = kind;
        e.port = 2323;
        e.time = QDateTime::fromMSecsSinceEpoch(ms);
        e.size = size;
        return e;
    };
    using Kind = WatchEvent::Kind;
    // Two requests, each closed again, and data of 5 and 7 bytes. One connection is refused
    // between them and one blocked, so every counter gets a value that can be told from a missed
    // or doubled event.
    for (const WatchEvent &e : {event(Kind::Request, 1000), event(Kind::Data, 1100, 5), event(Kind::Refused, 1200),
                                event(Kind::Data, 1300, 7), event(Kind::Closed, 1400), event(Kind::Blocked, 1500),
                                event(Kind::Request, 1767225600123), event(Kind::Closed, 1767225600500)})
        output.take(e);
    // Bytes are 5 + 7 = 12, and clients are back at 0 after the second Closed. The last request is
    // the one at 1767225600123 ms, written as seconds with three decimals; the Closed after it
    // does not move the time. Listening is 0 because listen() is never called on this engine.
    const QByteArray expected =
            "# HELP vardelune_requests_total Connection requests accepted on the port (datagrams on a UDP port).\n"
            "# TYPE vardelune_requests_total counter\n"
            "vardelune_requests_total{port=\"2323\"} 2\n"
            "# HELP vardelune_blocked_total Connection requests turned away while the port was "
            "locked.\n"
            "# TYPE vardelune_blocked_total counter\n"
            "vardelune_blocked_total{port=\"2323\"} 1\n"
            "# HELP vardelune_refused_total Connection requests turned away while a client was "
            "connected.\n"
            "# TYPE vardelune_refused_total counter\n"
            "vardelune_refused_total{port=\"2323\"} 1\n"
            "# HELP vardelune_received_bytes_total Bytes received from clients while their data "
            "was watched.\n"
            "# TYPE vardelune_received_bytes_total counter\n"
            "vardelune_received_bytes_total{port=\"2323\"} 12\n"
            "# HELP vardelune_clients_connected Whether a client is connected (1) or not (0).\n"
            "# TYPE vardelune_clients_connected gauge\n"
            "vardelune_clients_connected{port=\"2323\"} 0\n"
            "# HELP vardelune_listening Whether the port is listened on (1) or not (0).\n"
            "# TYPE vardelune_listening gauge\n"
            "vardelune_listening{port=\"2323\"} 0\n"
            "# HELP vardelune_last_request_timestamp_seconds When the last connection request "
            "came, accepted or not, in seconds since the epoch; none before the first.\n"
            "# TYPE vardelune_last_request_timestamp_seconds gauge\n"
            "vardelune_last_request_timestamp_seconds{port=\"2323\"} 1767225600.123\n"
            "# HELP vardelune_build_info The version of Vardelune that serves these metrics.\n"
            "# TYPE vardelune_build_info gauge\n"
            "vardelune_build_info{version=\"1.2\\\"x\\\\\"} 1\n";
    QCOMPARE(metricsText(output.metrics({&engine}), "1.2\"x\\"), expected);

    // A port with nothing yet has its counts at 0 and no time of a last
    // request; a port of 0 (a window with none chosen) has no series.
    WatchSettings other;
    other.port = 22;
    WatchEngine fresh(other, Clock::system());
    WatchEngine none(WatchSettings{}, Clock::system());
    // The same output still holds the counts of port 2323, but only the engines passed in get
    // series, so that port must not show up.
    const QByteArray text = metricsText(output.metrics({&fresh, &none}), VARDELUNE_VERSION);
    QVERIFY(text.contains("vardelune_requests_total{port=\"22\"} 0\n"));
    // The brace matters: the bare name may still stand in the HELP and TYPE lines, and only a
    // series has a label after it.
    QVERIFY(!text.contains("vardelune_last_request_timestamp_seconds{"));
    QVERIFY(!text.contains("port=\"0\""));
    QVERIFY(!text.contains("port=\"2323\""));
}

void TestMetrics::servedOverHttp_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::newRow("metrics") << Get << QByteArray("HTTP/1.1 200 OK\r\n");
    // The status line says HTTP/1.1 even to a client that asked with 1.0.
    QTest::newRow("metrics, HTTP/1.0") << QByteArray("GET /metrics HTTP/1.0\r\n\r\n")
                                       << QByteArray("HTTP/1.1 200 OK\r\n");
    QTest::newRow("other path") << QByteArray("GET /index.html HTTP/1.1\r\n\r\n")
                                << QByteArray("HTTP/1.1 404 Not Found\r\n");
    QTest::newRow("other method") << QByteArray("DELETE /metrics HTTP/1.1\r\n\r\n")
                                  << QByteArray("HTTP/1.1 405 Method Not Allowed\r\n");
    // The head is never finished, so the server has to answer on its length alone and not wait for
    // the blank line.
    QTest::newRow("head too long") << QByteArray("GET /metrics HTTP/1.1\r\nCookie: " + QByteArray(20000, 'c'))
                                   << QByteArray("HTTP/1.1 431 Request Header Fields Too Large\r\n");
    QTest::newRow("garbage") << QByteArray("\0\0\0\0\r\n\r\n", 8) << QByteArray("HTTP/1.1 400 Bad Request\r\n");
}

void TestMetrics::servedOverHttp()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    WatchSessionSettings settings;
    settings.watch.port = TestSupport::freeWatchPort();
    WatchSession session(settings, Clock::system());
    // Port 0 lets the system choose a free one, which serverPort() then tells. The watched port is
    // never opened here: metrics are served without it.
    QVERIFY(session.serveMetrics(QHostAddress::LocalHost, 0));
    const QByteArray reply = ask(session.metrics()->serverPort(), request);
    QVERIFY2(reply.startsWith(statusLine), reply.left(200).constData());
    QVERIFY(reply.contains("\r\nConnection: close\r\n"));
    const qsizetype length = reply.indexOf("\r\nContent-Length: ");
    QVERIFY(length > 0);
    // The text searched for is 18 bytes long, so the digits begin at length + 18. Looking for the
    // CR from length + 2 skips the one the match itself starts with. With a match at 100 and a CR
    // at 121, the number has 121 - 100 - 18 = 3 digits. It must equal the bytes that really came
    // after the head.
    QCOMPARE(reply.mid(length + 18, reply.indexOf('\r', length + 2) - length - 18).toLongLong(), body(reply).size());
    if (statusLine.contains("200")) {
        QVERIFY(reply.contains("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"));
        // The build line comes last, so finding it at the very end shows that the body was not cut
        // short.
        QVERIFY(body(reply).endsWith("vardelune_build_info{version=\"" VARDELUNE_VERSION "\"} 1\n"));
    }
    if (statusLine.contains("405"))
        QVERIFY(reply.contains("\r\nAllow: GET\r\n"));
}

void TestMetrics::countsWhatHappensOnThePort()
{
    WatchSessionSettings settings;
    settings.watch.port = TestSupport::freeWatchPort();
    // On a TCP port, bytes are counted only while data is watched, so the received counter below
    // depends on this.
    settings.watch.watchData = true;
    settings.keptLog = LogStore::DefaultCapacity;
    WatchSession session(settings, Clock::system());
    QCOMPARE(session.engines(), QList<WatchEngine *>{session.engine()});
    QVERIFY(session.serveMetrics(QHostAddress::LocalHost, 0));
    const quint16 metricsPort = session.metrics()->serverPort();
    const auto port = quint16(settings.watch.port);
    // The label ends in the space before the value, and each check adds the line end after it.
    // That way a 1 cannot match the start of 14.
    const QByteArray label = "{port=\"" + QByteArray::number(port) + "\"} ";
    // Each scrape is a new connection that asks, reads to the end and is closed by the server, so
    // every call gives the values of that moment.
    const auto scrape = [&] { return body(ask(metricsPort, Get)); };

    QVERIFY(scrape().contains("vardelune_listening" + label + "0\n"));
    QVERIFY(session.engine()->listen());
    QVERIFY(scrape().contains("vardelune_listening" + label + "1\n"));

    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(port));
    // The first client must be in before the second one tries; otherwise it is not certain which
    // of them is refused.
    QVERIFY(waitFor([&] { return session.engine()->socket()->state() == Winsock::State::Connected; }));
    {
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, port);
        // Its being dropped is the sign that the port has dealt with it, so the refused counter
        // can be read further down.
        QVERIFY(waitFor([&] { return TestSupport::isGone(&refused); }));
    }
    client->write("hello, ");
    QVERIFY(waitFor([&] { return scrape().contains("vardelune_received_bytes_total" + label + "7\n"); }));
    client->write("metrics");
    // The counter adds up over arrivals: 7 bytes of "hello, " and 7 of "metrics" make 14.
    QVERIFY(waitFor([&] { return scrape().contains("vardelune_received_bytes_total" + label + "14\n"); }));
    QByteArray text = scrape();
    QVERIFY2(text.contains("vardelune_clients_connected" + label + "1\n"), text.constData());
    // The refused connection has its own counter and is not among the accepted requests.
    QVERIFY2(text.contains("vardelune_requests_total" + label + "1\n"), text.constData());
    QVERIFY2(text.contains("vardelune_refused_total" + label + "1\n"), text.constData());
    QVERIFY(text.contains("vardelune_last_request_timestamp_seconds" + label));
    client->disconnectFromHost();
    // Waiting for the client to be gone matters for the next step: while one is connected, a
    // newcomer counts as refused, not as blocked.
    QVERIFY(waitFor([&] { return scrape().contains("vardelune_clients_connected" + label + "0\n"); }));

    session.engine()->setLockPort(true);
    {
        // The socket is kept until the counter has moved, so the connection is not given up from
        // this side first.
        std::unique_ptr<QTcpSocket> blocked(TestSupport::connectClient(port));
        QVERIFY(waitFor([&] { return scrape().contains("vardelune_blocked_total" + label + "1\n"); }));
    }
    text = scrape();
    QVERIFY2(text.contains("vardelune_requests_total" + label + "1\n"), text.constData());
    // A locked port is still listened on; it turns connections away after they come. Only stop()
    // below brings the gauge to 0, and the metrics port goes on answering after it.
    QVERIFY2(text.contains("vardelune_listening" + label + "1\n"), text.constData());
    session.engine()->stop();
    QVERIFY(scrape().contains("vardelune_listening" + label + "0\n"));
}

// A UDP port's datagrams are its requests, their sizes its bytes whether
// or not their data is watched, and its socket open is its listening.
void TestMetrics::countsDatagrams()
{
    WatchSessionSettings settings;
    settings.watch.port = TestSupport::freeDatagramPort();
    settings.watch.udp = true;
    settings.keptLog = LogStore::DefaultCapacity;
    WatchSession session(settings, Clock::system());
    QVERIFY(session.serveMetrics(QHostAddress::LocalHost, 0));
    const quint16 metricsPort = session.metrics()->serverPort();
    const auto port = quint16(settings.watch.port);
    const QByteArray label = "{port=\"" + QByteArray::number(port) + "\"} ";
    const auto scrape = [&] { return body(ask(metricsPort, Get)); };

    QVERIFY(scrape().contains("vardelune_listening" + label + "0\n"));
    QVERIFY2(session.engine()->listen(), qPrintable(session.engine()->errorString()));
    QVERIFY(scrape().contains("vardelune_listening" + label + "1\n"));
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    sender.writeDatagram("hello", QHostAddress::LocalHost, port);
    // An empty datagram is a request too, though it adds no bytes: two requests, but 5 + 0 = 5
    // bytes.
    sender.writeDatagram(QByteArray(), QHostAddress::LocalHost, port);
    // Waiting for the second request makes sure both datagrams are in before the bytes are
    // compared.
    QVERIFY(waitFor([&] { return scrape().contains("vardelune_requests_total" + label + "2\n"); }));
    QByteArray text = scrape();
    QVERIFY2(text.contains("vardelune_received_bytes_total" + label + "5\n"), text.constData());
    // Datagrams make no connection, so the gauge stays at 0 whatever arrives.
    QVERIFY2(text.contains("vardelune_clients_connected" + label + "0\n"), text.constData());
    QVERIFY(text.contains("vardelune_last_request_timestamp_seconds" + label));

    session.engine()->setLockPort(true);
    sender.writeDatagram("turned away", QHostAddress::LocalHost, port);
    // A datagram to a locked port raises only the blocked counter: the requests stay at 2 and its
    // own bytes are not added to the 5.
    QVERIFY(waitFor([&] { return scrape().contains("vardelune_blocked_total" + label + "1\n"); }));
    text = scrape();
    QVERIFY2(text.contains("vardelune_requests_total" + label + "2\n"), text.constData());
    QVERIFY2(text.contains("vardelune_received_bytes_total" + label + "5\n"), text.constData());
    session.engine()->stop();
    QVERIFY(scrape().contains("vardelune_listening" + label + "0\n"));
}

void TestMetrics::idleClientsNeitherStallTheWatchNorPileUp()
{
    WatchSessionSettings settings;
    settings.watch.port = TestSupport::freeWatchPort();
    settings.keptLog = LogStore::DefaultCapacity;
    WatchSession session(settings, Clock::system());
    QVERIFY(session.serveMetrics(QHostAddress::LocalHost, 0));
    QVERIFY(session.engine()->listen());
    MetricsServer *server = session.metrics();
    const quint16 metricsPort = server->serverPort();

    // Clients that connect and send nothing, or half a head, and stay.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Three times as many as are served at once, so getting rid of them takes several rounds of
    // the deadline; the wait further down allows eight.
    for (int i = 0; i < 3 * MetricsServer::MaxClients; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, metricsPort);
        // Every second client sends the start of a head. Qt holds the bytes until the connection
        // is made, so there is no need to wait for it here.
        if (i % 2)
            idle.back()->write("GET /metrics HTTP/1.1\r\nHost:");
    }
    // Connected on the client's side only means that the system took the connection, so all of
    // them get here although the server takes just a few.
    QVERIFY(waitFor([&] {
        for (const auto &c : idle) {
            if (c->state() != QAbstractSocket::ConnectedState)
                return false;
        }
        return true;
    }));
    // There is no event to wait for when the server should not take more clients, so it is simply
    // given time in which it could.
    QTest::qWait(200);
    // Only a few are taken, one more waits with Qt; the rest wait in the
    // system's queue.
    const auto served = [&] { return server->findChildren<QTcpSocket *>().size(); };
    // Accepted sockets are found as children of the server, including one that Qt has accepted but
    // not yet handed over; hence the one above MaxClients.
    QVERIFY2(served() <= MetricsServer::MaxClients + 1, qPrintable(QString::number(served())));

    // The watch goes on meanwhile.
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(quint16(settings.watch.port)));
    // The request gets into the log while the metrics port's places are all held by silent
    // clients.
    QVERIFY(waitFor([&] { return session.store()->lastEntryUtf8().startsWith("Connection Request On Port: "); }));
    client.reset();

    // Past their deadline they are dropped, and a scraper is answered.
    QVERIFY(waitFor([&] { return TestSupport::countGone(idle) == int(idle.size()); },
                    8 * int(MetricsServer::Deadline.count())));
    // The clients can see their end before the server has deleted its own sockets, so this is
    // waited for separately.
    QVERIFY(waitFor([&] { return served() == 0; }));
    QVERIFY(body(ask(metricsPort, Get)).contains("vardelune_requests_total{"));
}

void TestMetrics::takenPortIsToldInWords()
{
    // Holds its port for the whole test, so the session's attempt to open the same one has to
    // fail.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    WatchSessionSettings settings;
    settings.watch.port = TestSupport::freeWatchPort();
    WatchSession session(settings, Clock::system());
    QVERIFY(!session.serveMetrics(QHostAddress::LocalHost, taken.serverPort()));
    // The server object is there even after a failed start, which is where the caller gets the
    // reason from.
    QVERIFY2(!session.metrics()->errorString().isEmpty(), "no reason given");
}

void TestMetrics::endsWithConnectionsOpen()
{
    // A watch that ends while scrapers are connected, one halfway through
    // its request: nothing of the server is reached once it is gone.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    {
        WatchSessionSettings settings;
        settings.watch.port = TestSupport::freeWatchPort();
        WatchSession session(settings, Clock::system());
        QVERIFY(session.serveMetrics(QHostAddress::LocalHost, 0));
        for (int i = 0; i < 3; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, session.metrics()->serverPort());
        }
        clients.back()->write("GET /metr");
        // All three must have been accepted before the block ends; otherwise the session could be
        // destroyed with no connection open and the test would show nothing.
        QVERIFY(waitFor([&] { return session.metrics()->findChildren<QTcpSocket *>().size() >= 3; }));
    }
    // The clients were declared outside the block and so outlive the session. Each must see its
    // connection closed, also the one whose request is unfinished.
    QVERIFY(waitFor([&] { return TestSupport::countGone(clients) == int(clients.size()); }));
}

// An application without a GUI is enough: the sockets need its event loop, but there are no
// windows. The moc output is included below because the test class is declared in a source file.
QTEST_GUILESS_MAIN(TestMetrics)
#include "tst_metrics.moc"
