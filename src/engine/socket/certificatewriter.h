#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

// A self-signed X.509 certificate for an EC P-256 key, written byte by byte
// in DER, for the systems whose TLS library makes none itself: the key and
// its signature come from the system, the certificate's bytes from here.
namespace CertificateWriter {

struct Request
{
    // The DNS names, the first also the subject's common name; 127.0.0.1
    // and ::1 are always added.
    QStringList hostNames;
    // The public point, uncompressed: 0x04, then X and Y of 32 bytes each.
    QByteArray publicPoint;
    // A positive number; leading zero bytes are dropped.
    QByteArray serial;
    QDateTime notBefore;
    QDateTime notAfter;
};

// The TBSCertificate, the part that is signed (ECDSA with SHA-256).
QByteArray toBeSigned(const Request &request);
// The certificate's DER, from the part signed and the signature as the
// system gives it: r then s, 32 bytes each. Empty when the signature is not
// 64 bytes.
QByteArray certificate(const QByteArray &toBeSigned, const QByteArray &signature);
// The SEC1 "EC PRIVATE KEY" PEM of a P-256 key: its private number (32
// bytes) and its public point as above.
QByteArray ecPrivateKeyPem(const QByteArray &privateNumber, const QByteArray &publicPoint);
// DER as PEM, under the label ("CERTIFICATE").
QByteArray pem(const QByteArray &der, const char *label);

} // namespace CertificateWriter
