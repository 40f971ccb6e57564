#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// A TLS identity's calls into the system, one file for each system
// (tlsidentity_posix.cpp, tlsidentity_win.cpp); the texts and the rules stay
// in tlsidentity.cpp.
namespace TlsIdentitySystem {

// Whether a key file may be read by others than its owner; the file's
// permissions in words, for the refusal, when it may.
bool othersMayRead(const QString &path, QString *permissions);
// Whether this system checks that at all.
bool checksPermissions();

// A new key and a certificate signed by it for the names (the first also
// the subject's), each as PEM; false with the reason when they cannot be made
// here.
bool makeSelfSigned(const QStringList &hostNames, QByteArray *certificate, QByteArray *key, QString *error);

// Writes the file so that only its owner can ever read it, from its first
// byte on; false with the reason.
bool writePrivateFile(const QString &path, const QByteArray &bytes, QString *error);

} // namespace TlsIdentitySystem
