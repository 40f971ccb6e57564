#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

// A self-signed X.509 certificate for an RSA key, written byte by byte in
// DER, for the systems whose TLS library makes none itself: the key and its
// signature come from the system, the certificate's bytes from here. RSA,
// as the Schannel backend of Qt hands the system RSA (or DSA) keys alone.
namespace CertificateWriter {

// An RSA key's numbers, unsigned and big-endian, as the system gives them.
struct RsaKey
{
    QByteArray modulus;
    QByteArray publicExponent;
    // The private part; empty for a public key.
    QByteArray privateExponent;
    QByteArray prime1;
    QByteArray prime2;
    QByteArray exponent1;
    QByteArray exponent2;
    QByteArray coefficient;
};

struct Request
{
    // The DNS names, the first also the subject's common name; 127.0.0.1
    // and ::1 are always added.
    QStringList hostNames;
    RsaKey key;
    // A positive number; leading zero bytes are dropped.
    QByteArray serial;
    QDateTime notBefore;
    QDateTime notAfter;
};

// The TBSCertificate, the part that is signed (PKCS #1 v1.5, SHA-256).
QByteArray toBeSigned(const Request &request);
// The certificate's DER, from the part signed and its signature, as long as
// the modulus. Empty when it is not.
QByteArray certificate(const Request &request, const QByteArray &toBeSigned, const QByteArray &signature);
// The PKCS #1 "RSA PRIVATE KEY" PEM of the key.
QByteArray rsaPrivateKeyPem(const RsaKey &key);
// DER as PEM, under the label ("CERTIFICATE").
QByteArray pem(const QByteArray &der, const char *label);

} // namespace CertificateWriter
