// A TLS identity's calls into the system on Windows. A file's readers are
// set by its access control list, not by permission bits: the key's is not
// checked here, and the README says so. No certificate is made here: the Qt
// for Windows speaks TLS through Schannel and carries no OpenSSL.
#include "engine/socket/tlsidentitysystem.h"

#include <QSaveFile>

bool TlsIdentitySystem::checksPermissions()
{
    return false;
}

bool TlsIdentitySystem::othersMayRead(const QString &path, QString *permissions)
{
    Q_UNUSED(path);
    Q_UNUSED(permissions);
    return false;
}

bool TlsIdentitySystem::makeSelfSigned(const QStringList &hostNames, QByteArray *certificate, QByteArray *key,
                                       QString *error)
{
    Q_UNUSED(hostNames);
    Q_UNUSED(certificate);
    Q_UNUSED(key);
    // No reason: the caller says what to do instead.
    error->clear();
    return false;
}

bool TlsIdentitySystem::writePrivateFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
