/*
 * Builds an X.509 certificate and an RSA private key file as DER, from the inside out: each helper
 * returns a finished element that the next one wraps. Nothing is signed here. The caller takes the
 * bytes of toBeSigned(), signs them with SHA-256 and RSA, and passes the same bytes with the
 * signature to certificate(). pem() turns either result into text.
 */
#include "engine/socket/certificatewriter.h"

#include <QCryptographicHash>

namespace {

// The object identifiers, encoded.
const QByteArray Sha256WithRsaEncryption = QByteArray::fromHex("2a864886f70d01010b");
const QByteArray RsaEncryption = QByteArray::fromHex("2a864886f70d010101");
const QByteArray OrganizationName = QByteArray::fromHex("55040a");
const QByteArray CommonName = QByteArray::fromHex("550403");
const QByteArray SubjectAltName = QByteArray::fromHex("551d11");
const QByteArray BasicConstraints = QByteArray::fromHex("551d13");
const QByteArray KeyUsage = QByteArray::fromHex("551d0f");
const QByteArray ExtendedKeyUsage = QByteArray::fromHex("551d25");
const QByteArray SubjectKeyIdentifier = QByteArray::fromHex("551d0e");
const QByteArray ServerAuth = QByteArray::fromHex("2b06010505070301");

// Sequence and Set include the 0x20 bit that marks an element made of other elements; the rest
// hold plain content.
enum Tag : char {
    Boolean = 0x01,
    Integer = 0x02,
    Null = 0x05,
    BitString = 0x03,
    OctetString = 0x04,
    Oid = 0x06,
    Utf8String = 0x0c,
    UtcTime = 0x17,
    GeneralizedTime = 0x18,
    Sequence = 0x30,
    Set = 0x31,
};

// One DER element: tag, length, content. A length below 128 is a single byte; a longer one is a
// byte with the high bit set and the count of length bytes, then the length itself, highest byte
// first. 300 bytes of content give 82 01 2c.
QByteArray tlv(char tag, const QByteArray &content)
{
    QByteArray out(1, tag);
    const qsizetype size = content.size();
    if (size < 0x80) {
        out += char(size);
    } else {
        QByteArray length;
        for (qsizetype n = size; n > 0; n >>= 8)
            length.prepend(char(n & 0xff));
        out += char(0x80 | length.size());
        out += length;
    }
    return out + content;
}

QByteArray sequence(const QByteArray &content)
{
    return tlv(Sequence, content);
}

// An unsigned number as a DER INTEGER: no leading zero bytes but one that
// keeps a high first bit from reading as a sign.
QByteArray unsignedInteger(QByteArray bytes)
{
    // For example 00 00 8f is cut to 8f and then becomes 00 8f, while 00 alone stays. Empty input
    // is written as zero, since an INTEGER needs at least one byte.
    while (bytes.size() > 1 && bytes.front() == 0)
        bytes.remove(0, 1);
    if (bytes.isEmpty())
        bytes = QByteArray(1, 0);
    if (quint8(bytes.front()) & 0x80)
        bytes.prepend(char(0));
    return tlv(Integer, bytes);
}

// The leading zero byte says that no bits of the last byte are unused, so this takes whole bytes
// only.
QByteArray bitString(const QByteArray &bytes)
{
    return tlv(BitString, QByteArray(1, 0) + bytes);
}

// UTCTime up to 2049, GeneralizedTime from 2050 on, as RFC 5280 has it.
QByteArray time(const QDateTime &when)
{
    // Converted before the year is tested: a local time early on 1 January 2050 may still be 2049
    // in UTC, and the two forms write the year with two or four digits.
    const QDateTime utc = when.toUTC();
    if (utc.date().year() < 2050)
        return tlv(UtcTime, utc.toString(QStringLiteral("yyMMddHHmmss'Z'")).toLatin1());
    return tlv(GeneralizedTime, utc.toString(QStringLiteral("yyyyMMddHHmmss'Z'")).toLatin1());
}

QByteArray name(const QString &commonName)
{
    const auto part = [](const QByteArray &type, const QString &value) {
        return tlv(Set, sequence(tlv(Oid, type) + tlv(Utf8String, value.toUtf8())));
    };
    return sequence(part(OrganizationName, QStringLiteral("Vardelune")) + part(CommonName, commonName));
}

// DER leaves out a value that equals its default, so the critical flag is written only when true,
// and then as ff. The value must already be an encoded element; it is wrapped once more as an
// OCTET STRING.
QByteArray extension(const QByteArray &type, bool critical, const QByteArray &value)
{
    return sequence(tlv(Oid, type) + (critical ? tlv(Boolean, QByteArray(1, char(0xff))) : QByteArray())
                    + tlv(OctetString, value));
}

// Goes into the signed part and again beside the signature; the two must be the same, which
// sharing this function ensures.
QByteArray signatureAlgorithm()
{
    // RSA's algorithm identifiers carry a NULL for their parameters.
    return sequence(tlv(Oid, Sha256WithRsaEncryption) + tlv(Null, QByteArray()));
}

// The modulus without its leading zero bytes, as long as a signature is.
qsizetype modulusSize(const CertificateWriter::RsaKey &key)
{
    qsizetype zeros = 0;
    while (zeros < key.modulus.size() && key.modulus.at(zeros) == 0)
        ++zeros;
    return key.modulus.size() - zeros;
}

} // namespace

QByteArray CertificateWriter::toBeSigned(const Request &request)
{
    QByteArray alternativeNames;
    for (const QString &host : request.hostNames)
        alternativeNames += tlv(char(0x82), host.toLatin1());             // dNSName
    // The address is raw bytes, and its length tells the kind: four for IPv4, sixteen for IPv6.
    alternativeNames += tlv(char(0x87), QByteArray::fromHex("7f000001")); // iPAddress
    alternativeNames += tlv(char(0x87), QByteArray::fromHex("00000000000000000000000000000001"));

    const QByteArray publicKey = sequence(unsignedInteger(request.key.modulus)
                                          + unsignedInteger(request.key.publicExponent));
    // The key identifier as RFC 5280's first method makes it: SHA-1 over the
    // public key's bits.
    const QByteArray keyIdentifier = QCryptographicHash::hash(publicKey, QCryptographicHash::Sha1);
    // In the key usage value, 05 says that the last five bits are unused and a0 is 1010 0000,
    // which sets bits 0 and 2. The key identifier is an OCTET STRING inside the one that
    // extension() adds.
    const QByteArray extensions = extension(SubjectAltName, false, sequence(alternativeNames))
                                  + extension(BasicConstraints, true, sequence(QByteArray())) // CA: FALSE, the default
                                  // digitalSignature and keyEncipherment: an RSA server key signs
                                  // (ECDHE) or is encrypted to (TLS 1.2's RSA key exchange).
                                  + extension(KeyUsage, true, tlv(BitString, QByteArray::fromHex("05a0")))
                                  + extension(ExtendedKeyUsage, false, sequence(tlv(Oid, ServerAuth)))
                                  + extension(SubjectKeyIdentifier, false, tlv(OctetString, keyIdentifier));

    // Used below as issuer and as subject, which makes the certificate self-issued. Without host
    // names value(0) gives an empty string, not an out-of-range access.
    const QByteArray subject = name(request.hostNames.value(0));
    const QByteArray publicKeyInfo = sequence(sequence(tlv(Oid, RsaEncryption) + tlv(Null, QByteArray()))
                                              + bitString(publicKey));
    // The order of the fields is fixed by the standard. Versions count from zero, so 2 means
    // version 3; a0 and a3 are the numbered wrappers around the version and the extensions.
    return sequence(tlv(char(0xa0), unsignedInteger(QByteArray(1, 2))) // version 3
                    + unsignedInteger(request.serial) + signatureAlgorithm() + subject
                    + sequence(time(request.notBefore) + time(request.notAfter)) + subject + publicKeyInfo
                    + tlv(char(0xa3), sequence(extensions)));
}

QByteArray CertificateWriter::certificate(const Request &request, const QByteArray &toBeSigned,
                                          const QByteArray &signature)
{
    // An RSA signature is as long as the modulus: with a 2048-bit key stored as 257 bytes, the
    // first of them zero, it must have 256. The second test catches an empty signature with an
    // empty or all-zero modulus, where both sizes are 0. The caller sees an empty result as the
    // failure.
    if (signature.size() != modulusSize(request.key) || signature.isEmpty())
        return QByteArray();
    return sequence(toBeSigned + signatureAlgorithm() + bitString(signature));
}

QByteArray CertificateWriter::rsaPrivateKeyPem(const RsaKey &key)
{
    // The numbers stand in the fixed order of PKCS #1, which is the layout the label below
    // announces; a reader tells them apart by position alone.
    const QByteArray der = sequence(unsignedInteger(QByteArray(1, 0)) // two primes
                                    + unsignedInteger(key.modulus) + unsignedInteger(key.publicExponent)
                                    + unsignedInteger(key.privateExponent) + unsignedInteger(key.prime1)
                                    + unsignedInteger(key.prime2) + unsignedInteger(key.exponent1)
                                    + unsignedInteger(key.exponent2) + unsignedInteger(key.coefficient));
    return pem(der, "RSA PRIVATE KEY");
}

QByteArray CertificateWriter::pem(const QByteArray &der, const char *label)
{
    QByteArray out = "-----BEGIN " + QByteArray(label) + "-----\n";
    const QByteArray base64 = der.toBase64();
    // Lines hold 64 characters, the last one what is left: 100 bytes become 136 characters, so 64,
    // 64 and 8.
    for (qsizetype at = 0; at < base64.size(); at += 64)
        out += base64.mid(at, 64) + '\n';
    return out + "-----END " + QByteArray(label) + "-----\n";
}
