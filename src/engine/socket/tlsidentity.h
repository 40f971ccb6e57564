#pragma once

#include <QString>

#include <memory>

class QSslCertificate;
struct TlsServerSettings;

// The certificate and key a TLS port answers with: from the person's PEM
// files, or the program's own self-signed one, made once and kept in its
// data folder. A key that others can read is refused, as is an encrypted one
// without its passphrase.
namespace TlsIdentity {

// The environment variable an encrypted key's passphrase is read from: not
// on the command line, where every user of the machine can see it.
inline constexpr char PassphraseVariable[] = "VARDELUNE_TLS_KEY_PASSPHRASE";
// How long a client may take over its handshake, in milliseconds, where it
// is not the 10 seconds it is otherwise: for the tests, which wait for a
// silent client to be given up on.
inline constexpr char HandshakeTimeoutVariable[] = "VARDELUNE_TLS_HANDSHAKE_TIMEOUT_MS";

struct Loaded
{
    std::shared_ptr<const TlsServerSettings> settings;
    // The certificate's file, and its SHA-256 fingerprint as AB:CD:...,
    // for a client to pin.
    QString certificatePath;
    QString fingerprint;
    // The self-signed certificate was made just now.
    bool made = false;
    // What went wrong, in words; no settings then, and the rest empty but
    // where the files were read and only the system's TLS failed with them.
    QString error;
};

// The certificate (the server's first, then any chain) and its key, both PEM.
Loaded fromFiles(const QString &certificatePath, const QString &keyPath);
// The program's own certificate for localhost and the machine's name, in
// `folder`: made when it is not there, reused when it is.
Loaded selfSigned(const QString &folder);
// Where selfSigned keeps it: the program's data folder.
QString defaultFolder();

// What a start with TLS says on standard error: the certificate, whether
// it was made just now, and its fingerprint.
QString description(const Loaded &loaded);

// "AB:CD:...", as fingerprints are compared.
QString fingerprint(const QSslCertificate &certificate);

} // namespace TlsIdentity
