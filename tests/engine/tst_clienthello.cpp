// A TLS client's hello as the TLS port reads it before the handshake: real
// clients' hellos (the fuzz harness's seeds, captured from Python's ssl,
// openssl s_client and curl), and hand-made ones for what a client must not
// get away with.
#include "engine/socket/clienthello.h"

#include <QFile>
#include <QTest>

namespace {

// A seed that can't be opened gives only a warning and empty bytes, so the failure shows up later:
// the rows expect a status other than the Incomplete that empty input gets, and cutAnywhere()
// checks for emptiness itself.
QByteArray seed(const char *name)
{
    QFile file(QStringLiteral(":/hellos/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qWarning("no seed %s", name);
    return file.readAll();
}

// High byte first, as TLS sends its numbers: 0xC02F becomes C0 2F. Anything above 16 bits is lost
// silently.
QByteArray u16(int v)
{
    return QByteArray(1, char(v >> 8)) + char(v & 0xFF);
}

// The length counts the body alone, not its own two bytes, and the body must stay below 65536
// bytes for it to be true.
QByteArray vector16(const QByteArray &body)
{
    return u16(int(body.size())) + body;
}

QByteArray extension(int type, const QByteArray &body)
{
    return u16(type) + vector16(body);
}

// Three lengths are nested here. For the 9 bytes of "a.example" the name's length says 9, the
// list's 12 (with the name's type byte and length) and the extension's 14, which makes 18 bytes in
// all.
QByteArray serverName(const QByteArray &name)
{
    return extension(0, vector16(QByteArray(1, '\0') + vector16(name)));
}

// A TLS 1.2 hello with these extensions, in one record.
QByteArray hello(const QByteArray &extensions, bool withExtensions = true)
{
    // The fixed part is 41 bytes: version, 32 random bytes, an empty session id, one cipher suite
    // and the null compression method.
    QByteArray body = u16(0x0303) + QByteArray(32, 'r') + QByteArray(1, '\0') + vector16(u16(0xC02F))
                      + QByteArray("\x01\x00", 2);
    // Without extensions even their length field is left out, which is a different hello from one
    // with an empty list.
    if (withExtensions)
        body += vector16(extensions);
    const int size = int(body.size());
    // A handshake message's length takes three bytes, unlike the two-byte lengths elsewhere: 41
    // becomes 00 00 29.
    const QByteArray message = QByteArray(1, '\x01') + char(size >> 16) + char(size >> 8) + char(size) + body;
    return QByteArray("\x16\x03\x01", 3) + vector16(message);
}

} // namespace

class TstClientHello : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void cutAnywhere();
};

using Status = ClientHello::Status;
Q_DECLARE_METATYPE(ClientHello::Status)

void TstClientHello::read_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QByteArray>("serverName");
    QTest::addColumn<QByteArrayList>("alpn");

    const QByteArrayList http{"h2", "http/1.1"};
    QTest::newRow("python ssl") << seed("python_sni_alpn") << Status::Complete << QByteArray("python.example") << http;
    QTest::newRow("curl") << seed("curl") << Status::Complete << QByteArray("localhost") << http;
    QTest::newRow("openssl s_client") << seed("openssl_tls12") << Status::Complete << QByteArray("smtp.example")
                                      << QByteArrayList{"smtp", "imap"};
    QTest::newRow("no server name") << seed("openssl_nosni") << Status::Complete << QByteArray() << QByteArrayList();
    QTest::newRow("over two records") << seed("split_records") << Status::Complete << QByteArray("smtp.example")
                                      << QByteArrayList{"smtp", "imap"};
    QTest::newRow("no extensions at all") << hello({}, false) << Status::Complete << QByteArray() << QByteArrayList();
    QTest::newRow("plain text") << seed("plain_http") << Status::NotTls << QByteArray() << QByteArrayList();
    QTest::newRow("nothing yet") << QByteArray() << Status::Incomplete << QByteArray() << QByteArrayList();

    // A second name that the TLS library would not see as the one asked for.
    QTest::newRow("server name twice") << hello(serverName("shown.example") + serverName("real.example"))
                                       << Status::Malformed << QByteArray() << QByteArrayList();
    // Only the innermost length lies: it claims 200 bytes where 5 follow, while the list and the
    // extension around it are measured correctly.
    QTest::newRow("name longer than its extension")
            << hello(extension(0, vector16(QByteArray(1, '\0') + u16(200) + "short"))) << Status::Malformed
            << QByteArray() << QByteArrayList();
    // The list holds "h2" and then a name of length 0. The explicit size keeps the trailing NUL in
    // the array.
    QTest::newRow("empty protocol name") << hello(extension(16, vector16(QByteArray("\x02h2\x00", 4))))
                                         << Status::Malformed << QByteArray() << QByteArrayList();
    QTest::newRow("a record after the hello") << hello(serverName("a.example")) + QByteArray("\x17\x03\x03\x00\x01x", 6)
                                              << Status::Complete << QByteArray("a.example") << QByteArrayList();
    QByteArray alert("\x15\x03\x03\x00\x02\x02\x28", 7);
    QTest::newRow("an alert before any hello") << alert << Status::NotTls << QByteArray() << QByteArrayList();
    QByteArray notHello = hello(serverName("a.example"));
    // Byte 5 is the first after the five-byte record header: the handshake type. The record still
    // says handshake, so the result is Malformed, not the NotTls that the alert gets.
    notHello[5] = '\x02';
    QTest::newRow("a handshake that is no hello") << notHello << Status::Malformed << QByteArray() << QByteArrayList();
}

void TstClientHello::read()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Status, status);
    QFETCH(QByteArray, serverName);
    QFETCH(QByteArrayList, alpn);

    const ClientHello hello = parseClientHello(bytes);
    QCOMPARE(hello.status, status);
    // Rows that fail expect an empty name, so a name read before the fault was met must not be
    // left in the result.
    QCOMPARE(hello.serverName, serverName);
    QCOMPARE(QByteArrayList(hello.alpn), alpn);
}

void TstClientHello::cutAnywhere()
{
    // However little of it has come, a hello is to come, never malformed:
    // the port waits for the rest.
    for (const char *name : {"python_sni_alpn", "split_records"}) {
        const QByteArray bytes = seed(name);
        // With an empty seed the loop below would run no times and the test would pass having
        // checked nothing.
        QVERIFY(!bytes.isEmpty());
        // The full length is left out because the whole hello is Complete.
        for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
            const ClientHello part = parseClientHello(QByteArrayView(bytes).first(cut));
            QVERIFY2(part.status == Status::Incomplete, qPrintable(QStringLiteral("%1 cut at %2").arg(name).arg(cut)));
        }
    }
}

QTEST_GUILESS_MAIN(TstClientHello)
#include "tst_clienthello.moc"
