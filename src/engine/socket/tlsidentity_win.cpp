// A TLS identity's calls into the system on Windows. The Qt for Windows
// speaks TLS through Schannel and carries no OpenSSL: the key is made and
// the certificate signed with the system's own cryptography (CNG's BCrypt),
// and the certificate's bytes are written by CertificateWriter. A file's
// readers are those its access control list names.
#include "engine/socket/tlsidentitysystem.h"

#include "engine/socket/certificatewriter.h"
#include "engine/system/windowserror.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>

#include <string>
#include <vector>

#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

namespace {

std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

QString cngError(const char *call, NTSTATUS status)
{
    return QStringLiteral("%1 failed (0x%2)").arg(QLatin1String(call)).arg(quint32(status), 8, 16, QLatin1Char('0'));
}

// The person's own account; empty when it cannot be had.
std::vector<char> currentUser()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        buffer.clear();
    ::CloseHandle(token);
    return buffer;
}

PSID sidOf(std::vector<char> &user)
{
    return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
}

QString accountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) {
        const QString account = QString::fromWCharArray(name, int(nameSize));
        return domainSize > 0 ? QString::fromWCharArray(domain, int(domainSize)) + QLatin1Char('\\') + account
                              : account;
    }
    wchar_t *text = nullptr;
    QString id;
    if (::ConvertSidToStringSidW(sid, &text)) {
        id = QString::fromWCharArray(text);
        ::LocalFree(text);
    }
    return id;
}

// The key pair's handles, closed however the making ends.
struct Cng
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_KEY_HANDLE key = nullptr;
    ~Cng()
    {
        if (key)
            ::BCryptDestroyKey(key);
        if (algorithm)
            ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

} // namespace

bool TlsIdentitySystem::checksPermissions()
{
    return true;
}

bool TlsIdentitySystem::othersMayRead(const QString &path, QString *permissions)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    const std::wstring name = nativePath(path);
    if (::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                &owner, nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS) {
        return false; // reading it says why
    }
    std::vector<char> user = currentUser();
    const PSID self = sidOf(user);
    QStringList readers;
    if (!dacl) {
        // No list at all lets everyone in.
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        PSID everyone = nullptr;
        if (::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
            readers.append(accountName(everyone));
            ::FreeSid(everyone);
        } else {
            readers.append(QStringLiteral("Everyone"));
        }
    }
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void *entry = nullptr;
        if (!::GetAce(dacl, i, &entry))
            continue;
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        if (!(allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)))
            continue;
        const PSID sid = &allowed->SidStart;
        // The owner and the accounts that may read every file anyway (the
        // system itself, the administrators) are no others; a deny entry
        // is not weighed against a grant, which errs on the side of
        // refusing.
        if ((owner && ::EqualSid(sid, owner)) || (self && ::EqualSid(sid, self))
            || ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
            continue;
        const QString reader = accountName(sid);
        if (!readers.contains(reader))
            readers.append(reader);
    }
    ::LocalFree(descriptor);
    if (readers.isEmpty())
        return false;
    *permissions = readers.join(QLatin1String(", "));
    return true;
}

bool TlsIdentitySystem::makeSelfSigned(const QStringList &hostNames, QByteArray *certificate, QByteArray *key,
                                       QString *error)
{
    // RSA, not the P-256 of the other systems: Qt's Schannel backend hands
    // the system RSA and DSA keys alone. 2048 bits, quick to make and what
    // every TLS client takes.
    Cng cng;
    NTSTATUS status = ::BCryptOpenAlgorithmProvider(&cng.algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) {
        *error = cngError("BCryptOpenAlgorithmProvider", status);
        return false;
    }
    status = ::BCryptGenerateKeyPair(cng.algorithm, &cng.key, 2048, 0);
    if (BCRYPT_SUCCESS(status))
        status = ::BCryptFinalizeKeyPair(cng.key, 0);
    if (!BCRYPT_SUCCESS(status)) {
        *error = cngError("BCryptGenerateKeyPair", status);
        return false;
    }
    // BCRYPT_RSAKEY_BLOB, then the public exponent, the modulus, the two
    // primes, the two exponents, the coefficient and the private exponent,
    // each big-endian.
    ULONG size = 0;
    status = ::BCryptExportKey(cng.key, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, nullptr, 0, &size, 0);
    QByteArray blob(qsizetype(size), Qt::Uninitialized);
    if (BCRYPT_SUCCESS(status)) {
        status = ::BCryptExportKey(cng.key, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, reinterpret_cast<PUCHAR>(blob.data()),
                                   size, &size, 0);
    }
    const auto *header = reinterpret_cast<const BCRYPT_RSAKEY_BLOB *>(blob.constData());
    if (!BCRYPT_SUCCESS(status) || size < sizeof(BCRYPT_RSAKEY_BLOB)
        || size < sizeof(BCRYPT_RSAKEY_BLOB) + header->cbPublicExp + 2 * header->cbModulus + 3 * header->cbPrime1
                           + 2 * header->cbPrime2) {
        *error = cngError("BCryptExportKey", status);
        return false;
    }
    CertificateWriter::RsaKey rsa;
    qsizetype at = sizeof(BCRYPT_RSAKEY_BLOB);
    const auto take = [&](ULONG length) {
        const QByteArray part = blob.mid(at, qsizetype(length));
        at += qsizetype(length);
        return part;
    };
    rsa.publicExponent = take(header->cbPublicExp);
    rsa.modulus = take(header->cbModulus);
    rsa.prime1 = take(header->cbPrime1);
    rsa.prime2 = take(header->cbPrime2);
    rsa.exponent1 = take(header->cbPrime1);
    rsa.exponent2 = take(header->cbPrime2);
    rsa.coefficient = take(header->cbPrime1);
    rsa.privateExponent = take(header->cbModulus);
    ::SecureZeroMemory(blob.data(), size_t(blob.size()));

    CertificateWriter::Request request;
    request.hostNames = hostNames;
    request.key = rsa;
    request.key.privateExponent.clear();
    request.serial = QByteArray(16, Qt::Uninitialized);
    status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(request.serial.data()), ULONG(request.serial.size()),
                               BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        *error = cngError("BCryptGenRandom", status);
        return false;
    }
    // A positive number of full length.
    request.serial[0] = char((request.serial[0] & 0x7f) | 0x40);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    request.notBefore = now.addSecs(-60 * 60);
    // Pinned by its fingerprint, not trusted by its dates: ten years.
    request.notAfter = now.addDays(10 * 365);
    const QByteArray toBeSigned = CertificateWriter::toBeSigned(request);

    QByteArray digest = QCryptographicHash::hash(toBeSigned, QCryptographicHash::Sha256);
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    ULONG signatureSize = 0;
    status = ::BCryptSignHash(cng.key, &padding, reinterpret_cast<PUCHAR>(digest.data()), ULONG(digest.size()), nullptr,
                              0, &signatureSize, BCRYPT_PAD_PKCS1);
    QByteArray signature(qsizetype(signatureSize), Qt::Uninitialized);
    if (BCRYPT_SUCCESS(status)) {
        status = ::BCryptSignHash(cng.key, &padding, reinterpret_cast<PUCHAR>(digest.data()), ULONG(digest.size()),
                                  reinterpret_cast<PUCHAR>(signature.data()), ULONG(signature.size()), &signatureSize,
                                  BCRYPT_PAD_PKCS1);
    }
    if (!BCRYPT_SUCCESS(status)) {
        *error = cngError("BCryptSignHash", status);
        return false;
    }
    signature.truncate(qsizetype(signatureSize));
    const QByteArray der = CertificateWriter::certificate(request, toBeSigned, signature);
    if (der.isEmpty()) {
        *error = QStringLiteral("BCryptSignHash gave a signature of %1 bytes").arg(signature.size());
        return false;
    }
    *certificate = CertificateWriter::pem(der, "CERTIFICATE");
    *key = CertificateWriter::rsaPrivateKeyPem(rsa);
    return true;
}

bool TlsIdentitySystem::writePrivateFile(const QString &path, const QByteArray &bytes, QString *error)
{
    // Made with an access list of its own that names the person alone and
    // takes nothing from the folder's: never readable by others, not even
    // for a moment. A file that is there already would keep its own list,
    // so it is made anew.
    std::vector<char> user = currentUser();
    const PSID self = sidOf(user);
    wchar_t *sidText = nullptr;
    if (!self || !::ConvertSidToStringSidW(self, &sidText)) {
        *error = windowsErrorText(::GetLastError());
        return false;
    }
    const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sidText) + L")";
    ::LocalFree(sidText);
    PSECURITY_DESCRIPTOR ownerOnly = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &ownerOnly, nullptr)) {
        *error = windowsErrorText(::GetLastError());
        return false;
    }
    const std::wstring name = nativePath(path);
    ::DeleteFileW(name.c_str());
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), ownerOnly, FALSE};
    const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
    DWORD failed = ::GetLastError();
    ::LocalFree(ownerOnly);
    if (file == INVALID_HANDLE_VALUE) {
        *error = windowsErrorText(failed);
        return false;
    }
    qsizetype written = 0;
    bool good = true;
    while (good && written < bytes.size()) {
        DWORD n = 0;
        good = ::WriteFile(file, bytes.constData() + written, DWORD(bytes.size() - written), &n, nullptr) && n > 0;
        written += n;
    }
    if (good)
        good = ::FlushFileBuffers(file);
    failed = ::GetLastError();
    ::CloseHandle(file);
    if (!good) {
        *error = windowsErrorText(failed);
        ::DeleteFileW(name.c_str());
    }
    return good;
}
