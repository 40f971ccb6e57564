// A TLS identity's calls into the system on Linux, the BSDs and macOS: the
// key file's permissions, and a self-signed certificate made with OpenSSL's
// libcrypto.
#include "engine/socket/tlsidentitysystem.h"

#include <QFile>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The freeing function is a template argument, so the deleter holds no state. unique_ptr skips it
// for a null pointer, so a failed allocation needs no special handling.
template<typename T, void (*Free)(T *)>
struct Freer
{
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Number = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;

// Takes the oldest entry of this thread's OpenSSL error queue and drops the rest, so call it once
// per failure: a second call finds the queue empty.
QString openSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown OpenSSL error");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

// The value is in OpenSSL's configuration syntax. The certificate stands as its own issuer and
// subject in the context, and "hash" is worked out from its public key, so the key must be set
// before.
bool addExtension(X509 *certificate, int nid, const QByteArray &value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData());
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext adds a copy, so this one is freed whether or not that worked.
    X509_EXTENSION_free(extension);
    return added;
}

// Runs the writer against a memory BIO. An empty result means failure, which makeSelfSigned checks
// for.
QByteArray pemOf(const std::function<int(BIO *)> &write)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return QByteArray();
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // A deep copy, as data points into memory that goes with the BIO.
    return QByteArray(data, int(size));
}

} // namespace

bool TlsIdentitySystem::checksPermissions()
{
    return true;
}

bool TlsIdentitySystem::othersMayRead(const QString &path, QString *permissions)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false; // reading it says why
    const mode_t mode = st.st_mode & 07777;
    // Any bit for group or others counts, not the read bits alone: 0640 & 077 leaves 040, and the
    // text becomes "0640".
    if ((mode & 077) == 0)
        return false;
    *permissions = QStringLiteral("%1").arg(uint(mode), 4, 8, QLatin1Char('0'));
    return true;
}

bool TlsIdentitySystem::makeSelfSigned(const QStringList &hostNames, QByteArray *certificatePem, QByteArray *keyPem,
                                       QString *error)
{
    // Errors left by earlier calls would otherwise be reported first by openSslError.
    ERR_clear_error();
    // P-256: quick to make and to use, and every TLS client takes it.
    Key key(EVP_EC_gen("P-256"));
    Certificate certificate(X509_new());
    if (!key || !certificate) {
        *error = openSslError();
        return false;
    }
    X509 *x = certificate.get();
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        *error = openSslError();
        return false;
    }
    // A first byte of 0xFF becomes 0x7F, so the encoded serial needs no leading zero byte and
    // stays within 16.
    serial[0] &= 0x7F; // a positive number
    Number number(BN_bin2bn(serial, sizeof serial, nullptr));
    QByteArray names;
    for (const QString &name : hostNames)
        names += "DNS:" + name.toLatin1() + ',';
    names += "IP:127.0.0.1,IP:::1";
    // Owned by the certificate: entries added here change it directly, and it must not be freed.
    X509_NAME *subject = X509_get_subject_name(x);
    const QByteArray commonName = hostNames.value(0).toLatin1();
    // The order matters and the first failure stops the chain. Version 2 encodes X.509 v3, which
    // extensions need. The subject is complete before it is copied as issuer, and signing comes
    // last because it covers all the rest. Starting an hour back allows for clients whose clocks
    // run behind.
    const bool made =
            X509_set_version(x, 2) == 1 && number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(x))
            && X509_gmtime_adj(X509_getm_notBefore(x), -60 * 60)
            // Pinned by its fingerprint, not trusted by its dates: ten years.
            && X509_gmtime_adj(X509_getm_notAfter(x), 10L * 365 * 24 * 60 * 60) && X509_set_pubkey(x, key.get()) == 1
            && X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char *>("Vardelune"), -1, -1, 0)
                       == 1
            && X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char *>(commonName.constData()), -1, -1, 0)
                       == 1
            && X509_set_issuer_name(x, subject) == 1 && addExtension(x, NID_subject_alt_name, names)
            && addExtension(x, NID_basic_constraints, "critical,CA:FALSE")
            && addExtension(x, NID_key_usage, "critical,digitalSignature")
            && addExtension(x, NID_ext_key_usage, "serverAuth") && addExtension(x, NID_subject_key_identifier, "hash")
            && X509_sign(x, key.get(), EVP_sha256()) > 0;
    if (!made) {
        *error = openSslError();
        return false;
    }
    *certificatePem = pemOf([x](BIO *bio) { return PEM_write_bio_X509(bio, x); });
    *keyPem = pemOf([&key](BIO *bio) {
        // No cipher is given, so the key's PEM is unencrypted and relies on the file's
        // permissions.
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    if (certificatePem->isEmpty() || keyPem->isEmpty()) {
        *error = openSslError();
        return false;
    }
    return true;
}

bool TlsIdentitySystem::writePrivateFile(const QString &path, const QByteArray &bytes, QString *error)
{
    // Made with the owner's permissions alone, whatever the umask: never
    // readable by others, not even for a moment.
    const QByteArray name = QFile::encodeName(path);
    // With O_NOFOLLOW a symbolic link at this path fails the open instead of having its target
    // overwritten.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The mode given to open applies only to a file it creates; one already there is narrowed
    // here, before any key bytes go in.
    bool good = ::fchmod(fd, 0600) == 0;
    qsizetype written = 0;
    while (good && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        // Interrupted before anything was written: the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop might never end.
        good = n > 0;
        if (good)
            written += n;
    }
    if (good)
        good = ::fsync(fd) == 0;
    // Kept because close may change errno.
    const int saved = errno;
    ::close(fd);
    // A partial key is removed, since selfSigned reuses whatever pair of files it finds.
    if (!good) {
        *error = QString::fromLocal8Bit(std::strerror(saved));
        ::unlink(name.constData());
    }
    return good;
}
