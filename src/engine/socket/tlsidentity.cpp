#include "engine/socket/tlsidentity.h"

#include "engine/socket/tlsconnection.h"
#include "engine/socket/tlsidentitysystem.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QSysInfo>

#include <utility>

namespace {

struct TlsText
{
    Q_DECLARE_TR_FUNCTIONS(TlsIdentity)
};

constexpr char CertificateFile[] = "tls-certificate.pem";
constexpr char KeyFile[] = "tls-key.pem";

TlsIdentity::Loaded failure(const QString &error)
{
    TlsIdentity::Loaded loaded;
    loaded.error = error;
    return loaded;
}

std::chrono::milliseconds handshakeTimeout()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue(TlsIdentity::HandshakeTimeoutVariable, &ok);
    return std::chrono::milliseconds(ok && ms > 0 ? ms : 10000);
}

bool readFile(const QString &path, QByteArray *bytes, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    *bytes = file.readAll();
    return true;
}

// The key in any of the forms Qt reads, with the passphrase when there is one.
QSslKey readKey(const QByteArray &pem, const QByteArray &passphrase)
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey, passphrase);
        if (!key.isNull())
            return key;
    }
    QT_WARNING_POP
    return QSslKey();
}

// Hands each connection over as the system's descriptor, as the watch's
// listener does.
class DescriptorServer : public QTcpServer
{
public:
    qintptr taken = -1;

protected:
    void incomingConnection(qintptr socket) override { taken = socket; }
};

// One handshake with itself over the loopback: a key that is not the
// certificate's, or a TLS library that cannot serve with them (Wine's
// Schannel cannot serve at all), is told now, not
// as a failed handshake with each client. Empty when it worked, or when no
// loopback port could be had to try.
QString tryHandshake(const QSslConfiguration &configuration)
{
    DescriptorServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return QString();
    QSslSocket client;
    client.setPeerVerifyMode(QSslSocket::VerifyNone);
    QSslSocket serving;
    QEventLoop loop;
    QString failure;
    const auto done = [&] {
        if (serving.isEncrypted() && client.isEncrypted())
            loop.quit();
    };
    QObject::connect(&server, &QTcpServer::newConnection, &loop, [] {});
    QObject::connect(&serving, &QSslSocket::encrypted, &loop, done);
    QObject::connect(&client, &QSslSocket::encrypted, &loop, done);
    QObject::connect(&serving, &QAbstractSocket::errorOccurred, &loop, [&] {
        failure = serving.errorString();
        loop.quit();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (server.taken == -1)
            return;
        poll.stop();
        serving.setSslConfiguration(configuration);
        if (!serving.setSocketDescriptor(std::exchange(server.taken, -1))) {
            failure = serving.errorString();
            loop.quit();
            return;
        }
        serving.startServerEncryption();
    });
    poll.start(1);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("localhost"));
    loop.exec();
    if (failure.isEmpty() && !serving.isEncrypted())
        failure = serving.errorString();
    return failure;
}

TlsIdentity::Loaded load(const QString &certificatePath, const QString &keyPath)
{
    QByteArray certificateBytes;
    QString reason;
    if (!readFile(certificatePath, &certificateBytes, &reason))
        return failure(TlsText::tr("Vardelune cannot read the TLS certificate %1: %2").arg(certificatePath, reason));
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificateBytes, QSsl::Pem);
    if (chain.isEmpty() || chain.constFirst().isNull())
        return failure(TlsText::tr("%1 holds no PEM certificate.").arg(certificatePath));

    // Refused before it is read, as a key that others can read is no longer
    // a secret.
    QString permissions;
    if (TlsIdentitySystem::othersMayRead(keyPath, &permissions)) {
#ifdef Q_OS_WIN
        // Windows names the readers in the file's access list, not in bits.
        return failure(TlsText::tr("The TLS key %1 can be read by others than its owner (%2). A private key must "
                                   "be readable by its owner alone: in its Properties, Security, let no other "
                                   "account read it.")
                               .arg(keyPath, permissions));
#else
        return failure(TlsText::tr("The TLS key %1 can be read by others than its owner (%2). A private key must "
                                   "be readable by its owner alone: run chmod 600 on it.")
                               .arg(keyPath, permissions));
#endif
    }
    QByteArray keyBytes;
    if (!readFile(keyPath, &keyBytes, &reason))
        return failure(TlsText::tr("Vardelune cannot read the TLS key %1: %2").arg(keyPath, reason));
    // Both PEM forms of an encrypted key say so: PKCS#8's "BEGIN ENCRYPTED
    // PRIVATE KEY" and the older "Proc-Type: 4,ENCRYPTED".
    const bool encrypted = keyBytes.contains("ENCRYPTED");
    const bool hasPassphrase = qEnvironmentVariableIsSet(TlsIdentity::PassphraseVariable);
    if (encrypted && !hasPassphrase) {
        return failure(TlsText::tr("The TLS key %1 is encrypted: give its passphrase in the environment "
                                   "variable %2.")
                               .arg(keyPath, QLatin1String(TlsIdentity::PassphraseVariable)));
    }
    const QSslKey key = readKey(keyBytes, encrypted ? qgetenv(TlsIdentity::PassphraseVariable) : QByteArray());
    if (key.isNull()) {
        if (encrypted) {
            return failure(TlsText::tr("The TLS key %1 cannot be opened with the passphrase in %2.")
                                   .arg(keyPath, QLatin1String(TlsIdentity::PassphraseVariable)));
        }
        return failure(TlsText::tr("%1 holds no PEM private key (RSA, EC or DSA).").arg(keyPath));
    }

    auto settings = std::make_shared<TlsServerSettings>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    // A watch asks nothing of its clients: no certificate of theirs.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    // TLS 1.0 and 1.1 are broken; a client that offers only those fails its
    // handshake and is logged so.
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    settings->configuration = configuration;
    settings->handshakeTimeout = handshakeTimeout();
    TlsIdentity::Loaded loaded;
    loaded.certificatePath = certificatePath;
    loaded.fingerprint = TlsIdentity::fingerprint(chain.constFirst());
    const QString failed = tryHandshake(configuration);
    if (!failed.isEmpty()) {
        // The files are kept and said: they were read, and made where they
        // were not there; it is the system's TLS that cannot serve with them.
        loaded.error = TlsText::tr("Vardelune cannot speak TLS with the certificate %1 and the key %2: %3")
                               .arg(certificatePath, keyPath, failed);
        return loaded;
    }
    loaded.settings = std::move(settings);
    return loaded;
}

// The names the certificate is for: localhost, and the machine's own where
// it is a host name at all.
QStringList hostNames()
{
    QStringList names{QStringLiteral("localhost")};
    const QString machine = QSysInfo::machineHostName().toLower();
    static const QRegularExpression hostName(QStringLiteral("^[a-z0-9]([a-z0-9.-]{0,252}[a-z0-9])?$"));
    if (!machine.isEmpty() && machine != names.constFirst() && hostName.match(machine).hasMatch())
        names.append(machine);
    return names;
}

} // namespace

QString TlsIdentity::fingerprint(const QSslCertificate &certificate)
{
    const QByteArray hex = certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper();
    return QString::fromLatin1(hex);
}

QString TlsIdentity::description(const Loaded &loaded)
{
    const QString certificate =
            loaded.made ? TlsText::tr("TLS: made a self-signed certificate, %1").arg(loaded.certificatePath)
                        : TlsText::tr("TLS certificate: %1").arg(loaded.certificatePath);
    return certificate + QLatin1Char('\n') + TlsText::tr("SHA-256 fingerprint: %1").arg(loaded.fingerprint);
}

TlsIdentity::Loaded TlsIdentity::fromFiles(const QString &certificatePath, const QString &keyPath)
{
    return load(certificatePath, keyPath);
}

QString TlsIdentity::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

TlsIdentity::Loaded TlsIdentity::selfSigned(const QString &folder)
{
    const QDir dir(folder);
    const QString certificatePath = dir.filePath(QLatin1String(CertificateFile));
    const QString keyPath = dir.filePath(QLatin1String(KeyFile));
    if (QFileInfo::exists(certificatePath) && QFileInfo::exists(keyPath))
        return load(certificatePath, keyPath);

    QByteArray certificate;
    QByteArray key;
    QString reason;
    const QStringList names = hostNames();
    if (!TlsIdentitySystem::makeSelfSigned(names, &certificate, &key, &reason)) {
        if (reason.isEmpty()) {
            return failure(TlsText::tr("--tls alone cannot make a certificate on this system: give one with "
                                       "--tls-cert FILE --tls-key FILE."));
        }
        return failure(TlsText::tr("Vardelune cannot make a TLS certificate: %1").arg(reason));
    }
    if (!QDir().mkpath(folder))
        return failure(TlsText::tr("Vardelune cannot make the folder %1.").arg(folder));
    // The key first: a certificate is never there without its key, and a
    // folder that holds only one of them is made anew.
    if (!TlsIdentitySystem::writePrivateFile(keyPath, key, &reason))
        return failure(TlsText::tr("Vardelune cannot write the TLS key %1: %2").arg(keyPath, reason));
    QFile file(certificatePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(certificate) != certificate.size()
        || !file.flush()) {
        const QString error = file.errorString();
        file.close();
        QFile::remove(keyPath);
        return failure(TlsText::tr("Vardelune cannot write the TLS certificate %1: %2").arg(certificatePath, error));
    }
    file.close();
    Loaded loaded = load(certificatePath, keyPath);
    loaded.made = !loaded.fingerprint.isEmpty();
    return loaded;
}
