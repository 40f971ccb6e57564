// The TLS port, run as the real program with real TLS clients: Python's ssl,
// openssl s_client and curl where they are (Linux), Qt's own TLS socket
// everywhere, Windows' Schannel under Wine included.
#include "engine/socket/tlsidentitysystem.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::waitFor;

namespace {

// The program with a port that speaks TLS. The handshake's time limit is
// shortened through VARDELUNE_TLS_HANDSHAKE_TIMEOUT_MS, so that a silent
// client is given up on soon.
struct Watcher
{
    QProcess process;
    QByteArray out;
    QByteArray err;

    Watcher(const QStringList &arguments, const QString &home, const QMap<QString, QString> &extraEnv = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VARDELUNE_TLS_KEY_PASSPHRASE"})
            env.remove(QLatin1String(name));
        // The data folder (the self-signed certificate's) and the window's
        // settings, in the test's own folder.
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("APPDATA"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("VARDELUNE_TLS_HANDSHAKE_TIMEOUT_MS"), QStringLiteral("400"));
        for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
            env.insert(it.key(), it.value());
        if (!arguments.contains(QStringLiteral("--headless")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        // Windows has a console twin for the console watcher.
        process.setProgram(arguments.contains(QStringLiteral("--headless")) ? QStringLiteral(VARDELUNE_PROGRAM)
                                                                            : QStringLiteral(VARDELUNE_WINDOW_PROGRAM));
        process.setArguments(arguments);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                         [this] { err += process.readAllStandardError(); });
        process.start();
    }
    ~Watcher()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool waitListening()
    {
        const bool ok = waitFor([&] { return err.contains("Listening on port"); }, 10000);
        if (!ok)
            qWarning("not listening: %s", err.constData());
        return ok;
    }
    bool waitEnd()
    {
        return waitFor([&] { return process.state() == QProcess::NotRunning; }, 10000);
    }

    QList<QJsonObject> events() const
    {
        QList<QJsonObject> list;
        for (const QByteArray &line : out.split('\n')) {
            if (!line.isEmpty())
                list.append(QJsonDocument::fromJson(line).object());
        }
        return list;
    }
    QList<QJsonObject> eventsNamed(const QString &name) const
    {
        QList<QJsonObject> list;
        for (const QJsonObject &e : events()) {
            if (e.value(QLatin1String("event")).toString() == name)
                list.append(e);
        }
        return list;
    }
    bool waitEvents(const QString &name, int count, int timeoutMs = 10000)
    {
        const bool ok = waitFor([&] { return eventsNamed(name).size() >= count; }, timeoutMs);
        if (!ok)
            qWarning("waiting for %d %s events; output:\n%s\nerrors:\n%s", count, qPrintable(name), out.constData(),
                     err.constData());
        return ok;
    }
};

// A key file as a person keeps one: readable by its owner alone (on Windows
// by the file's access list, which the program checks there).
bool copyPrivately(const QString &from, const QString &to)
{
    QFile source(from);
    QString error;
    if (!source.open(QIODevice::ReadOnly) || !TlsIdentitySystem::writePrivateFile(to, source.readAll(), &error)) {
        qWarning("cannot copy %s to %s: %s", qPrintable(from), qPrintable(to), qPrintable(error));
        return false;
    }
    return true;
}

// A key file that every account may read: on Windows an access list that
// grants everyone, as a shared folder may give its files.
bool copyReadableByAll(const QString &from, const QString &to)
{
    QFile source(from);
    QFile file(to);
    const QFile::Permissions all = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (!source.open(QIODevice::ReadOnly) || !file.open(QIODevice::WriteOnly, all))
        return false;
    const QByteArray bytes = source.readAll();
    if (file.write(bytes) != bytes.size())
        return false;
    file.close();
    return QFile::setPermissions(to, all);
}

QString tool(const char *name)
{
#ifdef Q_OS_WIN
    // Wine runs Windows programs; Linux's clients are not among them.
    Q_UNUSED(name);
    return QString();
#else
    return QStandardPaths::findExecutable(QLatin1String(name));
#endif
}

// Runs a client program to its end; its output.
QByteArray runClient(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray())
{
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(program, arguments);
    if (!client.waitForStarted(10000)) {
        qWarning("%s did not start", qPrintable(program));
        return QByteArray();
    }
    client.write(input);
    client.closeWriteChannel();
    // The event loop turns meanwhile: the watcher's output is read as it comes.
    waitFor([&] { return client.state() == QProcess::NotRunning; }, 20000);
    client.waitForFinished(1000);
    return client.readAll();
}

// Python's ssl: a TLS client that asks for `serverName`, offers `alpn`,
// sends `data` and closes; with `pinned`, it checks the server's certificate
// against that file and the name.
QStringList pythonClient(quint16 port, const QString &serverName, const QStringList &alpn, const QByteArray &data,
                         const QString &pinned = QString())
{
    const QString script = QStringLiteral(R"(
import socket, ssl, sys
port, name, alpn, data, pinned = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
if pinned:
    ctx.load_verify_locations(pinned)
else:
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
if alpn:
    ctx.set_alpn_protocols(alpn.split(','))
with socket.create_connection(('127.0.0.1', port)) as raw:
    with ctx.wrap_socket(raw, server_hostname=name) as tls:
        tls.sendall(data.encode())
print('done', tls.version())
)");
    return {QStringLiteral("-c"),    script, QString::number(port), serverName, alpn.join(QLatin1Char(',')),
            QString::fromUtf8(data), pinned};
}

// Qt's own TLS client, the one every system has: asks for `serverName`,
// offers `alpn`, sends `data`, closes. Empty when it worked, the reason
// otherwise.
QString qtClient(quint16 port, const QString &serverName, const QList<QByteArray> &alpn, const QByteArray &data)
{
    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setAllowedNextProtocols(alpn);
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, serverName);
    if (!socket.waitForEncrypted(10000))
        return socket.errorString();
    socket.write(data);
    socket.flush();
    socket.waitForBytesWritten(5000);
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(5000);
    return QString();
}

// Hands each connection over as the system's descriptor, for a TLS socket
// to take.
class DescriptorServer : public QTcpServer
{
public:
    qintptr taken = -1;

protected:
    void incomingConnection(qintptr socket) override { taken = socket; }
};

QStringList alpnOf(const QJsonObject &tls)
{
    QStringList list;
    for (const QJsonValue &v : tls.value(QLatin1String("alpn")).toArray())
        list.append(v.toString());
    return list;
}

} // namespace

class TstTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void clients_data();
    void clients();
    void failedHandshake_data();
    void failedHandshake();
    void requestWhileServed();
    void keyRefused_data();
    void keyRefused();
    void selfSigned();
    void windowLogsTls();

private:
    // Whether this system's TLS can answer as a server at all (Wine's
    // Schannel may not); the reason when it cannot.
    QString serverProbe();
    QStringList tlsArguments() const;

    QTemporaryDir m_dir;
    QString m_certificate;
    QString m_key;
    QString m_serverUnavailable;
};

void TstTls::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS backend here");
    // The test's own certificate and key (RSA, for localhost), copied out
    // of the program's resources so that the key is its owner's alone.
    m_certificate = m_dir.filePath(QStringLiteral("cert.pem"));
    m_key = m_dir.filePath(QStringLiteral("key.pem"));
    QVERIFY(QFile::copy(QStringLiteral(":/tls/cert.pem"), m_certificate));
    QVERIFY(copyPrivately(QStringLiteral(":/tls/key.pem"), m_key));
    QVERIFY2(QFile::exists(m_certificate) && QFile::exists(m_key), "no test certificate");
    QFile::setPermissions(m_key, QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(m_certificate, QFile::ReadOwner | QFile::WriteOwner);
    m_serverUnavailable = serverProbe();
#ifndef Q_OS_WIN
    // Only Wine's Schannel is excused.
    QVERIFY2(m_serverUnavailable.isEmpty(), qPrintable(m_serverUnavailable));
#endif
}

QString TstTls::serverProbe()
{
    // A server socket of Qt's TLS with the test's certificate, and a client:
    // where the system's TLS cannot serve (Wine's Schannel may lack it), the
    // program cannot either, and the tests that need it are skipped with the
    // reason.
    QFile certificateFile(m_certificate);
    QFile keyFile(m_key);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return QStringLiteral("test certificate unreadable");
    const QSslCertificate certificate(certificateFile.readAll(), QSsl::Pem);
    const QSslKey key(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull())
        return QStringLiteral("this TLS backend (%1) cannot read a PEM certificate and key")
                .arg(QSslSocket::activeBackend());
    DescriptorServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return server.errorString();
    QSslSocket client;
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("localhost"));
    if (!waitFor([&] { return server.taken != -1; }))
        return QStringLiteral("no connection");
    QSslSocket serving;
    serving.setSocketDescriptor(server.taken);
    serving.setLocalCertificate(certificate);
    serving.setPrivateKey(key);
    serving.setPeerVerifyMode(QSslSocket::VerifyNone);
    serving.startServerEncryption();
    if (!waitFor([&] { return serving.isEncrypted() && client.isEncrypted(); }, 10000)) {
        return QStringLiteral("the %1 TLS backend cannot serve a TLS handshake here: %2")
                .arg(QSslSocket::activeBackend(), serving.errorString());
    }
    return QString();
}

QStringList TstTls::tlsArguments() const
{
    return {QStringLiteral("--tls-cert"), m_certificate, QStringLiteral("--tls-key"), m_key};
}

void TstTls::clients_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QStringList>("alpn");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QByteArray>("text");

    const QStringList http{QStringLiteral("h2"), QStringLiteral("http/1.1")};
    QTest::newRow("python ssl") << "python3"
                                << "python.example" << http << "TLSv1.3" << QByteArray("hello over TLS\r\n");
    QTest::newRow("openssl s_client TLS 1.2")
            << "openssl"
            << "smtp.example" << QStringList{QStringLiteral("smtp"), QStringLiteral("imap")} << "TLSv1.2"
            << QByteArray("EHLO client\r\n");
    // curl sends its request and waits for an answer, which never comes; it
    // gives up after a second.
    QTest::newRow("curl https") << "curl"
                                << "localhost" << http << "" << QByteArray("GET /asked HTTP/1.1\r\n");
    QTest::newRow("qt tls") << "qt"
                            << "qt.example" << QStringList{QStringLiteral("x-watch")} << ""
                            << QByteArray("from Qt\r\n");
}

void TstTls::clients()
{
    QFETCH(QString, client);
    QFETCH(QString, serverName);
    QFETCH(QStringList, alpn);
    QFETCH(QString, version);
    QFETCH(QByteArray, text);
    if (!m_serverUnavailable.isEmpty())
        QSKIP(qPrintable(m_serverUnavailable));
    const QString program = client == QLatin1String("qt") ? QString() : tool(client.toLatin1().constData());
    if (client != QLatin1String("qt") && program.isEmpty())
        QSKIP(qPrintable(QStringLiteral("%1 is not here (a Linux program; not under Wine)").arg(client)));

    const quint16 port = TestSupport::freeWatchPort();
    Watcher watcher(QStringList{QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                                QStringLiteral("--watch-data"), QStringLiteral("--format"), QStringLiteral("json")}
                            + tlsArguments(),
                    m_dir.path());
    QVERIFY(watcher.waitListening());

    const QString target = QStringLiteral("127.0.0.1:%1").arg(port);
    if (client == QLatin1String("python3")) {
        const QByteArray said = runClient(program, pythonClient(port, serverName, alpn, text));
        QVERIFY2(said.startsWith("done"), said.constData());
    } else if (client == QLatin1String("openssl")) {
        runClient(program,
                  {QStringLiteral("s_client"), QStringLiteral("-connect"), target, QStringLiteral("-tls1_2"),
                   QStringLiteral("-servername"), serverName, QStringLiteral("-alpn"), alpn.join(QLatin1Char(','))},
                  text);
    } else if (client == QLatin1String("curl")) {
        runClient(program, {QStringLiteral("-sk"), QStringLiteral("--max-time"), QStringLiteral("1"),
                            QStringLiteral("https://localhost:%1/asked").arg(port)});
    } else {
        QList<QByteArray> protocols;
        for (const QString &p : alpn)
            protocols.append(p.toLatin1());
        const QString failed = qtClient(port, serverName, protocols, text);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    QVERIFY(watcher.waitEvents(QStringLiteral("close"), 1));

    // request, tls, data, close: the handshake's facts once, then what the
    // client sent, decrypted.
    const QList<QJsonObject> events = watcher.events();
    QStringList names;
    for (const QJsonObject &e : events)
        names.append(e.value(QLatin1String("event")).toString());
    QCOMPARE(names.value(0), QStringLiteral("request"));
    QCOMPARE(names.value(1), QStringLiteral("tls"));
    QCOMPARE(names.last(), QStringLiteral("close"));
    QCOMPARE(names.count(QStringLiteral("tls")), 1);
    const QJsonObject tls = events.value(1);
    QCOMPARE(tls.value(QLatin1String("sni")).toString(), serverName);
    QCOMPARE(alpnOf(tls), alpn);
    if (!version.isEmpty())
        QCOMPARE(tls.value(QLatin1String("version")).toString(), version);
    else
        QVERIFY(tls.value(QLatin1String("version")).toString().startsWith(QLatin1String("TLSv1.")));
    QVERIFY(!tls.value(QLatin1String("cipher")).toString().isEmpty());
    QCOMPARE(tls.value(QLatin1String("client")).toString(), QStringLiteral("127.0.0.1"));

    QByteArray data;
    for (const QJsonObject &e : watcher.eventsNamed(QStringLiteral("data")))
        data += QByteArray::fromBase64(e.value(QLatin1String("bytes_base64")).toString().toLatin1());
    QVERIFY2(data.startsWith(text), data.constData());
}

void TstTls::failedHandshake_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<QString>("reason");

    QTest::newRow("plain text") << "plain"
                                << "not TLS";
    QTest::newRow("silent for the time limit") << "silent"
                                               << "no TLS handshake within 400 ms";
    QTest::newRow("TLS 1.0 only") << "tls1.0"
                                  << "TLSv1.0";
    // The test's key is RSA: a client that takes ECDSA alone shares no
    // cipher with it.
    QTest::newRow("no shared cipher") << "ecdsa-only"
                                      << "no shared cipher";
}

void TstTls::failedHandshake()
{
    QFETCH(QString, client);
    QFETCH(QString, reason);
    if (!m_serverUnavailable.isEmpty())
        QSKIP(qPrintable(m_serverUnavailable));
    const QString openssl = tool("openssl");
    const bool needsOpenSsl = client == QLatin1String("tls1.0") || client == QLatin1String("ecdsa-only");
    if (needsOpenSsl && openssl.isEmpty())
        QSKIP("openssl is not here (a Linux program; not under Wine)");

    const quint16 port = TestSupport::freeWatchPort();
    Watcher watcher(QStringList{QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                                QStringLiteral("--watch-data"), QStringLiteral("--format"), QStringLiteral("json")}
                            + tlsArguments(),
                    m_dir.path());
    QVERIFY(watcher.waitListening());

    const QByteArray plain("GET /secret HTTP/1.0\r\n\r\n");
    if (client == QLatin1String("plain") || client == QLatin1String("silent")) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QVERIFY(socket.waitForConnected(5000));
        if (client == QLatin1String("plain"))
            socket.write(plain);
        // Closed by the program, not by the client.
        QVERIFY(waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000));
    } else {
        const QString target = QStringLiteral("127.0.0.1:%1").arg(port);
        QStringList arguments{QStringLiteral("s_client"), QStringLiteral("-connect"), target};
        if (client == QLatin1String("tls1.0"))
            arguments << QStringLiteral("-tls1") << QStringLiteral("-cipher") << QStringLiteral("DEFAULT@SECLEVEL=0");
        else
            arguments << QStringLiteral("-tls1_2") << QStringLiteral("-cipher")
                      << QStringLiteral("ECDHE-ECDSA-AES128-GCM-SHA256");
        runClient(openssl, arguments, plain);
    }
    QVERIFY(watcher.waitEvents(QStringLiteral("close"), 1));
    const QList<QJsonObject> failed = watcher.eventsNamed(QStringLiteral("tls_failed"));
    QCOMPARE(failed.size(), 1);
    const QString said = failed.constFirst().value(QLatin1String("reason")).toString();
    QVERIFY2(said.contains(reason), qPrintable(said));
    // Nothing of what it sent is its data.
    QVERIFY(watcher.eventsNamed(QStringLiteral("data")).isEmpty());
    QVERIFY(watcher.eventsNamed(QStringLiteral("tls")).isEmpty());
    QVERIFY(!watcher.out.contains("secret"));

    // The watch goes on: the next client is served.
    const QString failedNext = qtClient(port, QStringLiteral("next.example"), {}, "next\n");
    QVERIFY2(failedNext.isEmpty(), qPrintable(failedNext));
    QVERIFY(watcher.waitEvents(QStringLiteral("close"), 2));
    QCOMPARE(watcher.eventsNamed(QStringLiteral("tls")).size(), 1);
    QCOMPARE(watcher.eventsNamed(QStringLiteral("tls")).constFirst().value(QLatin1String("sni")).toString(),
             QStringLiteral("next.example"));
}

void TstTls::requestWhileServed()
{
    if (!m_serverUnavailable.isEmpty())
        QSKIP(qPrintable(m_serverUnavailable));
    // A request while a TLS client is served is turned away, and the client
    // served goes on: its data after it is still its data.
    const quint16 port = TestSupport::freeWatchPort();
    Watcher watcher(QStringList{QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                                QStringLiteral("--watch-data"), QStringLiteral("--format"), QStringLiteral("json")}
                            + tlsArguments(),
                    m_dir.path());
    QVERIFY(watcher.waitListening());
    QSslSocket served;
    served.setPeerVerifyMode(QSslSocket::VerifyNone);
    served.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, QStringLiteral("served.example"));
    QVERIFY(waitFor([&] { return served.isEncrypted(); }, 10000));
    QVERIFY(watcher.waitEvents(QStringLiteral("tls"), 1));

    QTcpSocket other;
    other.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(watcher.waitEvents(QStringLiteral("refused"), 1));
    QVERIFY(waitFor([&] { return other.state() == QAbstractSocket::UnconnectedState; }, 10000));

    served.write("still served\n");
    QVERIFY(watcher.waitEvents(QStringLiteral("data"), 1));
    QCOMPARE(watcher.eventsNamed(QStringLiteral("data")).constFirst().value(QLatin1String("text")).toString(),
             QStringLiteral("still served\n"));
    QVERIFY(watcher.eventsNamed(QStringLiteral("close")).isEmpty());
    served.disconnectFromHost();
    QVERIFY(watcher.waitEvents(QStringLiteral("close"), 1));
}

void TstTls::keyRefused_data()
{
    QTest::addColumn<QString>("keyKind");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("said");

#ifdef Q_OS_WIN
    // The accounts named in its access list that may read it.
    QTest::newRow("readable by others") << "open" << QString() << "can be read by others than its owner (";
#else
    QTest::newRow("readable by others") << "open" << QString() << "can be read by others than its owner (0644)";
#endif
    QTest::newRow("encrypted, no passphrase") << "encrypted" << QString()
                                              << "is encrypted: give its passphrase in the environment variable "
                                                 "VARDELUNE_TLS_KEY_PASSPHRASE";
    QTest::newRow("encrypted, wrong passphrase") << "encrypted"
                                                 << "wrong"
                                                 << "cannot be opened with the passphrase in "
                                                    "VARDELUNE_TLS_KEY_PASSPHRASE";
    QTest::newRow("encrypted, its passphrase") << "encrypted"
                                               << "s3cret phrase" << QString();
    QTest::newRow("another certificate's key") << "other" << QString()
                                               << "Vardelune cannot speak TLS with the "
                                                  "certificate";
}

void TstTls::keyRefused()
{
    QFETCH(QString, keyKind);
    QFETCH(QString, passphrase);
    QFETCH(QString, said);
    // Its passphrase is "s3cret phrase" (PKCS#8, triple DES, which both
    // OpenSSL and Qt's own key reader take).
    const QString key = m_dir.filePath(QStringLiteral("%1-%2.pem").arg(keyKind, QString::number(qHash(said))));
    QFile::remove(key);
    const QString from = keyKind == QLatin1String("open")    ? m_key
                         : keyKind == QLatin1String("other") ? QStringLiteral(":/tls/other-key.pem")
                                                             : QStringLiteral(":/tls/key-encrypted.pem");
    if (keyKind == QLatin1String("open"))
        QVERIFY(copyReadableByAll(from, key));
    else
        QVERIFY(copyPrivately(from, key));
    const quint16 port = TestSupport::freeWatchPort();
    QMap<QString, QString> env;
    if (!passphrase.isEmpty())
        env.insert(QStringLiteral("VARDELUNE_TLS_KEY_PASSPHRASE"), passphrase);
    Watcher watcher({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--tls-cert"), m_certificate, QStringLiteral("--tls-key"), key},
                    m_dir.path(), env);
    if (said.isEmpty() && !m_serverUnavailable.isEmpty()) {
        // The key is read; the system's TLS cannot serve with it (Wine's
        // Schannel), which the program says before it starts.
        said = QStringLiteral("Vardelune cannot speak TLS with the certificate");
    } else if (said.isEmpty()) {
        // Taken: the watch starts, and says the certificate's fingerprint.
        QVERIFY(watcher.waitListening());
        QVERIFY2(watcher.err.contains("SHA-256 fingerprint: "), watcher.err.constData());
        return;
    }
    QVERIFY(watcher.waitEnd());
    QCOMPARE(watcher.process.exitCode(), 1);
    QVERIFY2(QString::fromUtf8(watcher.err).contains(said), watcher.err.constData());
    QVERIFY2(watcher.err.contains(QFile::encodeName(key)), watcher.err.constData());
    QVERIFY(!watcher.err.contains("Listening on port"));
}

void TstTls::selfSigned()
{
    static const QRegularExpression fingerprintLine(QStringLiteral("SHA-256 fingerprint: ([0-9A-F:]{95})"));
#ifdef Q_OS_WIN
    // Made with the system's own cryptography, then reused. Where the
    // system's TLS cannot serve with it (Wine's Schannel), the start says
    // which certificate it made and its fingerprint, then why it ends; the
    // next start takes the same one. The data folder is the system's, not
    // the test's: the first run says where it is, and what an earlier run
    // left there is removed.
    static const QRegularExpression certificateLine(
            QStringLiteral("TLS(?:: made a self-signed certificate,| certificate:) ([^\r\n]+)"));
    QString first;
    for (int run = 0; run < 3; ++run) {
        Watcher watcher({QStringLiteral("--headless"), QStringLiteral("--port"),
                         QString::number(TestSupport::freeWatchPort()), QStringLiteral("--tls")},
                        m_dir.path());
        QVERIFY(waitFor(
                [&] {
            return watcher.err.contains("Listening on port") || watcher.process.state() == QProcess::NotRunning;
                },
                15000));
        const QString err = QString::fromUtf8(watcher.err);
        const QRegularExpressionMatch certificate = certificateLine.match(err);
        const QRegularExpressionMatch found = fingerprintLine.match(err);
        QVERIFY2(certificate.hasMatch() && found.hasMatch(), watcher.err.constData());
        if (m_serverUnavailable.isEmpty()) {
            QVERIFY2(err.contains(QLatin1String("Listening on port")), watcher.err.constData());
        } else {
            QVERIFY(watcher.waitEnd());
            QCOMPARE(watcher.process.exitCode(), 1);
            QVERIFY2(err.contains(QLatin1String("Vardelune cannot speak TLS with the certificate")),
                     watcher.err.constData());
        }
        const QString path = certificate.captured(1);
        const QString key = QFileInfo(path).dir().filePath(QStringLiteral("tls-key.pem"));
        if (run == 0) {
            QVERIFY(QFile::remove(path) && QFile::remove(key));
            continue;
        }
        QCOMPARE(err.contains(QLatin1String("made a self-signed certificate")), run == 1);
        if (run == 1)
            first = found.captured(1);
        else
            QCOMPARE(found.captured(1), first);
        // The fingerprint said is the file's, as Qt digests it; the key is
        // an RSA one (what Schannel is given) that Qt reads.
        const QSslCertificate made(TestSupport::readFile(path), QSsl::Pem);
        QCOMPARE(QString::fromLatin1(made.digest(QCryptographicHash::Sha256).toHex(':').toUpper()), first);
        QVERIFY(!QSslKey(TestSupport::readFile(key), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey).isNull());
    }
#else
    const QString openssl = tool("openssl");
    const QString python = tool("python3");
    if (openssl.isEmpty() || python.isEmpty())
        QSKIP("openssl and python3 check the certificate");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString folder = home.filePath(QStringLiteral("data/Vardelune/Vardelune"));
    const QString certificate = folder + QStringLiteral("/tls-certificate.pem");
    const QString key = folder + QStringLiteral("/tls-key.pem");

    QString first;
    for (const bool made : {true, false}) {
        const quint16 port = TestSupport::freeWatchPort();
        Watcher watcher({QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(port),
                         QStringLiteral("--format"), QStringLiteral("json"), QStringLiteral("--tls")},
                        home.path());
        QVERIFY(watcher.waitListening());
        const QRegularExpressionMatch found = fingerprintLine.match(QString::fromUtf8(watcher.err));
        QVERIFY2(found.hasMatch(), watcher.err.constData());
        // Made once, then reused: the same certificate the second time.
        QCOMPARE(watcher.err.contains("made a self-signed certificate"), made);
        if (made)
            first = found.captured(1);
        else
            QCOMPARE(found.captured(1), first);

        // The fingerprint said is the file's, as OpenSSL computes it.
        const QByteArray openSslSays = runClient(openssl, {QStringLiteral("x509"), QStringLiteral("-in"), certificate,
                                                           QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                                           QStringLiteral("-sha256")});
        QVERIFY2(openSslSays.trimmed().endsWith("=" + found.captured(1).toLatin1()), openSslSays.constData());
        QCOMPARE(QFileInfo(key).permissions()
                         & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());

        // A client that trusts this certificate alone, for localhost, takes
        // the handshake.
        const QByteArray said = runClient(python,
                                          pythonClient(port, QStringLiteral("localhost"), {}, "pinned\n", certificate));
        QVERIFY2(said.startsWith("done"), said.constData());
        QVERIFY(watcher.waitEvents(QStringLiteral("close"), 1));
        QVERIFY(watcher.eventsNamed(QStringLiteral("tls")).constFirst().value(QLatin1String("sni")).toString()
                == QLatin1String("localhost"));
    }
#endif
}

void TstTls::windowLogsTls()
{
    if (!m_serverUnavailable.isEmpty())
        QSKIP(qPrintable(m_serverUnavailable));
    // The window's log, as the live log file writes it: the handshake in a
    // line of its own between the request and the data.
    const quint16 port = TestSupport::freeWatchPort();
    const QString logFile = m_dir.filePath(QStringLiteral("window-%1.log").arg(port));
    Watcher watcher(QStringList{QStringLiteral("--port"), QString::number(port), QStringLiteral("--listen"),
                                QStringLiteral("--watch-data"), QStringLiteral("--log"), logFile}
                            + tlsArguments(),
                    m_dir.path());
    QVERIFY(waitFor([&] { return watcher.process.state() == QProcess::Running; }));
    QString failed;
    // The window listens once it is up.
    QVERIFY(waitFor(
            [&] {
        failed = qtClient(port, QStringLiteral("window.example"), {"h2", "http/1.1"}, "through the window\r\n");
        return failed.isEmpty();
            },
            15000));
    QVERIFY(waitFor([&] { return TestSupport::readFile(logFile).contains("Connection Closed At: "); }, 10000));
    const QString log = QString::fromUtf8(TestSupport::readFile(logFile));
    static const QRegularExpression entries(
            QStringLiteral("Connection Request On Port: *%1 From: 127\\.0\\.0\\.1 At: [0-9:]+\r\n"
                           "TLS Session: TLSv1\\.[23] Cipher: \\S+ Server Name: window\\.example Protocols Offered: "
                           "h2, http/1\\.1\r\n"
                           "Data From Client: through the window\r\n"
                           "Connection Closed At: [0-9:]+\r\n")
                    .arg(port));
    QVERIFY2(entries.match(log).hasMatch(), qPrintable(log));
}

QTEST_GUILESS_MAIN(TstTls)
#include "tst_tls.moc"
