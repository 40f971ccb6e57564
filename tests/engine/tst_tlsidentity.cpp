// The self-signed certificate of --tls, made by the system's part (OpenSSL's
// libcrypto on Linux, an EC key; BCrypt on Windows, an RSA key), the DER
// that the Windows part writes itself, as OpenSSL reads it, and the key file
// kept for its owner alone.
#include "engine/socket/certificatewriter.h"
#include "engine/socket/tlsidentity.h"
#include "engine/socket/tlsidentitysystem.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#endif

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file that every account may read: on Windows with an access list that
// grants everyone, as a folder such as C:\certs may give its files.
bool writeReadableByAll(const QString &path, const QByteArray &bytes)
{
    QFile::remove(path);
    QFile file(path);
    const QFile::Permissions all = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (!file.open(QIODevice::WriteOnly, all) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return QFile::setPermissions(path, all);
}

// What --tls alone makes here: the key Qt's TLS backend can serve with.
#ifdef Q_OS_WIN
constexpr QSsl::KeyAlgorithm MadeAlgorithm = QSsl::Rsa;
constexpr int MadeBits = 2048;
#else
constexpr QSsl::KeyAlgorithm MadeAlgorithm = QSsl::Ec;
constexpr int MadeBits = 256;
#endif

// The public part inside a certificate's public key or a private key's DER:
// an EC key's point (0x04 and 64 bytes, after the BIT STRING's leading
// zero) or an RSA key's 2048-bit modulus (after its INTEGER's zero byte).
QByteArray publicPartIn(const QByteArray &der)
{
    if (MadeAlgorithm == QSsl::Ec) {
        const qsizetype at = der.indexOf(QByteArray::fromHex("03420004"));
        return at < 0 ? QByteArray() : der.mid(at + 3, 65);
    }
    const qsizetype at = der.indexOf(QByteArray::fromHex("0282010100"));
    return at < 0 ? QByteArray() : der.mid(at + 5, 256);
}

#ifndef Q_OS_WIN
template<typename T, void (*Free)(T *)>
struct Freer
{
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

QByteArray number(const BIGNUM *n, int size)
{
    QByteArray bytes(size, 0);
    BN_bn2binpad(n, reinterpret_cast<unsigned char *>(bytes.data()), size);
    return bytes;
}

QByteArray numberParam(EVP_PKEY *key, const char *name)
{
    BIGNUM *n = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &n) != 1)
        return QByteArray();
    const QByteArray bytes = number(n, BN_num_bytes(n));
    BN_clear_free(n);
    return bytes;
}

// An RSA key of OpenSSL's, signing as BCrypt signs: PKCS #1 v1.5 over a
// SHA-256 digest. Made once: making one takes a while.
struct OpenSslKey
{
    Key key{EVP_RSA_gen(2048)};
    CertificateWriter::RsaKey numbers() const
    {
        CertificateWriter::RsaKey rsa;
        rsa.modulus = numberParam(key.get(), OSSL_PKEY_PARAM_RSA_N);
        rsa.publicExponent = numberParam(key.get(), OSSL_PKEY_PARAM_RSA_E);
        rsa.privateExponent = numberParam(key.get(), OSSL_PKEY_PARAM_RSA_D);
        rsa.prime1 = numberParam(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
        rsa.prime2 = numberParam(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
        rsa.exponent1 = numberParam(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
        rsa.exponent2 = numberParam(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2);
        rsa.coefficient = numberParam(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
        return rsa;
    }
    QByteArray sign(const QByteArray &message) const
    {
        const QByteArray digest = QCryptographicHash::hash(message, QCryptographicHash::Sha256);
        std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>> context(
                EVP_PKEY_CTX_new(key.get(), nullptr));
        QByteArray signature(512, 0);
        size_t size = size_t(signature.size());
        if (EVP_PKEY_sign_init(context.get()) != 1
            || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1
            || EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1
            || EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                             reinterpret_cast<const unsigned char *>(digest.constData()), size_t(digest.size()))
                       != 1)
            return QByteArray();
        return signature.left(qsizetype(size));
    }
};

const OpenSslKey &signer()
{
    static const OpenSslKey key;
    return key;
}

Certificate parse(const QByteArray &der)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(der.constData());
    Certificate certificate(d2i_X509(nullptr, &p, long(der.size())));
    // All of it, nothing after the certificate.
    if (p != reinterpret_cast<const unsigned char *>(der.constData()) + der.size())
        return nullptr;
    return certificate;
}

QByteArray openssl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    process.waitForFinished(30000);
    return process.readAll();
}

CertificateWriter::Request request(const CertificateWriter::RsaKey &key)
{
    CertificateWriter::Request r;
    r.hostNames = {QStringLiteral("localhost"), QStringLiteral("box.example")};
    r.key = key;
    r.serial = QByteArray::fromHex("1122334455667788");
    r.notBefore = QDateTime(QDate(2027, 1, 3), QTime(12, 0), Qt::UTC);
    r.notAfter = QDateTime(QDate(2037, 1, 1), QTime(12, 0), Qt::UTC);
    return r;
}
#endif

} // namespace

class TstTlsIdentity : public QObject
{
    Q_OBJECT

private slots:
    void systemMakes();
    void writtenCertificateVerifies();
    void writtenEncodings_data();
    void writtenEncodings();
    void privateFile();
    void selfSignedKeptAndReused();
};

void TstTlsIdentity::systemMakes()
{
    // What --tls alone makes here, as Qt's TLS (OpenSSL's or Schannel's)
    // reads it: a certificate for the names and the loopback addresses, and
    // its own key.
    QByteArray certificatePem;
    QByteArray keyPem;
    QString error;
    const QStringList names{QStringLiteral("localhost"), QStringLiteral("box.example")};
    QVERIFY2(TlsIdentitySystem::makeSelfSigned(names, &certificatePem, &keyPem, &error), qPrintable(error));
    const QSslCertificate certificate(certificatePem, QSsl::Pem);
    QVERIFY(!certificate.isNull());
    QCOMPARE(certificate.subjectInfo(QSslCertificate::CommonName), QStringList{QStringLiteral("localhost")});
    QCOMPARE(certificate.issuerInfo(QSslCertificate::CommonName), QStringList{QStringLiteral("localhost")});
    const auto alternatives = certificate.subjectAlternativeNames();
    QCOMPARE(alternatives.values(QSsl::DnsEntry),
             (QStringList{QStringLiteral("box.example"), QStringLiteral("localhost")}));
    QCOMPARE(alternatives.values(QSsl::IpAddressEntry).size(), 2);
    QVERIFY(certificate.effectiveDate() <= QDateTime::currentDateTimeUtc());
    QVERIFY(certificate.expiryDate() > QDateTime::currentDateTimeUtc().addYears(9));
    QCOMPARE(certificate.publicKey().algorithm(), MadeAlgorithm);

    const QSslKey key(keyPem, MadeAlgorithm, QSsl::Pem, QSsl::PrivateKey);
    QVERIFY2(!key.isNull(), keyPem.constData());
    QCOMPARE(key.length(), MadeBits);
    // The key is the certificate's: the same public part in both.
    const QByteArray publicPart = publicPartIn(certificate.publicKey().toDer());
    QVERIFY(!publicPart.isEmpty());
    QCOMPARE(publicPartIn(key.toDer()), publicPart);
}

void TstTlsIdentity::writtenCertificateVerifies()
{
#ifdef Q_OS_WIN
    QSKIP("OpenSSL checks the written certificate on Linux; systemMakes covers the one made here");
#else
    // The DER the Windows part writes, signed as BCrypt signs, taken by
    // OpenSSL: its signature verifies, the extensions are those a server
    // certificate needs, and the key PEM is the same key.
    QVERIFY(signer().key);
    const CertificateWriter::Request r = request(signer().numbers());
    const QByteArray tbs = CertificateWriter::toBeSigned(r);
    const QByteArray der = CertificateWriter::certificate(r, tbs, signer().sign(tbs));
    const Certificate certificate = parse(der);
    QVERIFY(certificate);
    QCOMPARE(X509_verify(certificate.get(), signer().key.get()), 1);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cert.pem"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(CertificateWriter::pem(der, "CERTIFICATE"));
    file.close();
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("openssl is not here");
    const QByteArray text = openssl(
            {QStringLiteral("x509"), QStringLiteral("-in"), path, QStringLiteral("-noout"), QStringLiteral("-text")});
    for (const char *said :
         {"Version: 3 (0x2)", "Serial Number: 1234605616436508552 (0x1122334455667788)",
          "Signature Algorithm: sha256WithRSAEncryption", "Issuer: O = Vardelune, CN = localhost",
          "Not Before: Jan  3 12:00:00 2027 GMT", "Not After : Jan  1 12:00:00 2037 GMT",
          "Subject: O = Vardelune, CN = localhost", "Public Key Algorithm: rsaEncryption", "Public-Key: (2048 bit)",
          "X509v3 Subject Alternative Name: \n                DNS:localhost, DNS:box.example, IP Address:127.0.0.1, "
          "IP Address:0:0:0:0:0:0:0:1",
          "X509v3 Basic Constraints: critical\n                CA:FALSE",
          "X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment",
          "X509v3 Extended Key Usage: \n                TLS Web Server Authentication",
          "X509v3 Subject Key Identifier"}) {
        QVERIFY2(text.contains(said),
                 qPrintable(QStringLiteral("no \"%1\" in:\n%2").arg(QLatin1String(said), QString::fromLatin1(text))));
    }
    // A client that trusts it alone takes it for what it is: a server's.
    const QByteArray verified = openssl({QStringLiteral("verify"), QStringLiteral("-purpose"),
                                         QStringLiteral("sslserver"), QStringLiteral("-CAfile"), path, path});
    QVERIFY2(verified.trimmed().endsWith(": OK"), verified.constData());

    const QByteArray keyPem = CertificateWriter::rsaPrivateKeyPem(r.key);
    QVERIFY(keyPem.startsWith("-----BEGIN RSA PRIVATE KEY-----\n"));
    Bio bio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())));
    const Key read(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    QVERIFY(read);
    QCOMPARE(EVP_PKEY_eq(read.get(), signer().key.get()), 1);
    QCOMPARE(X509_check_private_key(certificate.get(), read.get()), 1);
    QVERIFY(!QSslKey(keyPem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey).isNull());
    QVERIFY(!QSslCertificate(CertificateWriter::pem(der, "CERTIFICATE"), QSsl::Pem).isNull());
#endif
}

void TstTlsIdentity::writtenEncodings_data()
{
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QDateTime>("notAfter");
    QTest::addColumn<QString>("notAfterSaid");

    const QDateTime year2037(QDate(2037, 1, 1), QTime(12, 0), Qt::UTC);
    // A number whose first bit is set takes a zero byte before it, or it
    // reads as negative (every modulus does); leading zeros are dropped, as
    // DER allows no other form.
    QTest::newRow("serial with its high bit")
            << QByteArray::fromHex("8000000000000001") << year2037 << "Jan  1 12:00:00 2037 GMT";
    QTest::newRow("serial with leading zeros")
            << QByteArray::fromHex("0000000000000001") << year2037 << "Jan  1 12:00:00 2037 GMT";
    // RFC 5280: UTCTime up to 2049, GeneralizedTime from 2050.
    QTest::newRow("valid past 2049") << QByteArray::fromHex("01") << QDateTime(QDate(2050, 6, 1), QTime(0, 0), Qt::UTC)
                                     << "Jun  1 00:00:00 2050 GMT";
}

void TstTlsIdentity::writtenEncodings()
{
#ifdef Q_OS_WIN
    QSKIP("OpenSSL reads the written DER on Linux");
#else
    QFETCH(QByteArray, serial);
    QFETCH(QDateTime, notAfter);
    QFETCH(QString, notAfterSaid);
    // Read back as written, by OpenSSL's strict DER parser, and signed.
    CertificateWriter::Request r = request(signer().numbers());
    r.serial = serial;
    r.notAfter = notAfter;
    const QByteArray tbs = CertificateWriter::toBeSigned(r);
    const QByteArray signature = signer().sign(tbs);
    const Certificate certificate = parse(CertificateWriter::certificate(r, tbs, signature));
    QVERIFY(certificate);
    QCOMPARE(X509_verify(certificate.get(), signer().key.get()), 1);
    BIGNUM *readSerial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr);
    QVERIFY(!BN_is_negative(readSerial));
    QCOMPARE(number(readSerial, 8), serial.rightJustified(8, 0));
    BN_free(readSerial);
    Bio bio(BIO_new(BIO_s_mem()));
    ASN1_TIME_print(bio.get(), X509_get0_notAfter(certificate.get()));
    char *text = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &text);
    QCOMPARE(QString::fromLatin1(text, int(size)), notAfterSaid);
    // A signature not as long as the modulus: nothing written.
    QVERIFY(CertificateWriter::certificate(r, tbs, signature.left(signature.size() - 1)).isEmpty());
#endif
}

void TstTlsIdentity::privateFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("key.pem"));
    QString permissions;
    QString error;
    // Readable by others: refused, and the refusal says who may read it.
    QVERIFY(writeReadableByAll(path, "secret"));
    QVERIFY(TlsIdentitySystem::othersMayRead(path, &permissions));
    QVERIFY(!permissions.isEmpty());
    // Written over by the private writer: the owner's alone, the old
    // readers gone.
    QVERIFY2(TlsIdentitySystem::writePrivateFile(path, "a key", &error), qPrintable(error));
    permissions.clear();
    QVERIFY2(!TlsIdentitySystem::othersMayRead(path, &permissions), qPrintable(permissions));
    QCOMPARE(readAll(path), QByteArray("a key"));
    // A new file too.
    const QString other = dir.filePath(QStringLiteral("other.pem"));
    QVERIFY2(TlsIdentitySystem::writePrivateFile(other, "another key", &error), qPrintable(error));
    QVERIFY2(!TlsIdentitySystem::othersMayRead(other, &permissions), qPrintable(permissions));
    QCOMPARE(readAll(other), QByteArray("another key"));
    // A folder that is not there: the reason, and no file.
    const QString nowhere = dir.filePath(QStringLiteral("missing/key.pem"));
    QVERIFY(!TlsIdentitySystem::writePrivateFile(nowhere, "x", &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(nowhere));
}

void TstTlsIdentity::selfSignedKeptAndReused()
{
    // --tls alone: the two files made in the folder, the fingerprint said
    // that of the file as Qt digests it, and the same files reused the next
    // time. Where the system's TLS cannot serve (Wine's Schannel), the
    // files are made and said all the same, and the start fails in words.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("data/Vardelune"));
    const QString certificatePath = folder + QStringLiteral("/tls-certificate.pem");
    const QString keyPath = folder + QStringLiteral("/tls-key.pem");
    QString fingerprint;
    QByteArray certificateBytes;
    QByteArray keyBytes;
    for (const bool made : {true, false}) {
        const TlsIdentity::Loaded loaded = TlsIdentity::selfSigned(folder);
        if (!loaded.error.isEmpty()) {
#ifdef Q_OS_WIN
            QVERIFY2(loaded.error.startsWith(QLatin1String("Vardelune cannot speak TLS with the certificate")),
                     qPrintable(loaded.error));
#else
            QFAIL(qPrintable(loaded.error));
#endif
        } else {
            QVERIFY(loaded.settings);
        }
        QCOMPARE(loaded.made, made);
        QCOMPARE(QDir::cleanPath(loaded.certificatePath), QDir::cleanPath(certificatePath));
        const QSslCertificate certificate(readAll(certificatePath), QSsl::Pem);
        QVERIFY(!certificate.isNull());
        QCOMPARE(loaded.fingerprint,
                 QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper()));
        QCOMPARE(loaded.fingerprint.size(), 95);
        QVERIFY(!QSslKey(readAll(keyPath), MadeAlgorithm, QSsl::Pem, QSsl::PrivateKey).isNull());
        QString permissions;
        QVERIFY2(!TlsIdentitySystem::othersMayRead(keyPath, &permissions), qPrintable(permissions));
        QVERIFY(TlsIdentity::description(loaded).contains(loaded.fingerprint));
        if (made) {
            fingerprint = loaded.fingerprint;
            certificateBytes = readAll(certificatePath);
            keyBytes = readAll(keyPath);
        } else {
            QCOMPARE(loaded.fingerprint, fingerprint);
            QCOMPARE(readAll(certificatePath), certificateBytes);
            QCOMPARE(readAll(keyPath), keyBytes);
        }
    }
    // Kept where others can read it since: refused on reuse, in words, and
    // not made anew over the person's files.
    QVERIFY(writeReadableByAll(keyPath, keyBytes));
    const TlsIdentity::Loaded refused = TlsIdentity::selfSigned(folder);
    QVERIFY2(refused.error.contains(QLatin1String("can be read by others than its owner")), qPrintable(refused.error));
    QVERIFY(!refused.settings);
    QCOMPARE(readAll(certificatePath), certificateBytes);
}

QTEST_GUILESS_MAIN(TstTlsIdentity)
#include "tst_tlsidentity.moc"
