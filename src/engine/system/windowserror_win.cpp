#include "engine/system/windowserror.h"

#include <winsock2.h>

#include <windows.h>

namespace {

QString formatted(unsigned long code, DWORD language)
{
    wchar_t *buffer = nullptr;
    const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
            DWORD(code), language, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text;
    if (length > 0 && buffer)
        text = QString::fromWCharArray(buffer, int(length));
    if (buffer)
        ::LocalFree(buffer);
    // The system's texts end in a line break, which a message has no room
    // for.
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

// The texts of the socket errors a watch meets, for a system that has none
// for them (Wine has not): the words POSIX gives the same errors.
const char *socketErrorText(unsigned long code)
{
    switch (code) {
    case WSAEACCES: return "Permission denied";
    case WSAEMFILE: return "Too many open files";
    case WSAEWOULDBLOCK: return "Resource temporarily unavailable";
    case WSAEAFNOSUPPORT: return "Address family not supported by protocol";
    case WSAEADDRINUSE: return "Address already in use";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
    case WSAENETDOWN: return "Network is down";
    case WSAENETUNREACH: return "Network is unreachable";
    case WSAECONNABORTED: return "Software caused connection abort";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAENOBUFS: return "No buffer space available";
    case WSAETIMEDOUT: return "Connection timed out";
    case WSAECONNREFUSED: return "Connection refused";
    case WSAEHOSTUNREACH: return "No route to host";
    case WSANOTINITIALISED: return "Winsock is not started";
    default: return nullptr;
    }
}

} // namespace

QString windowsErrorText(unsigned long code)
{
    // Language 0: the system's own order (neutral, the thread's, the user's,
    // the system's, then English).
    QString text = formatted(code, 0);
    if (text.isEmpty()) {
        if (const char *socketText = socketErrorText(code))
            text = QString::fromLatin1(socketText);
        else
            text = QStringLiteral("Windows error %1").arg(code);
    }
    return text;
}

QByteArray windowsErrorTextEnglish(unsigned long code)
{
    QString text = formatted(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (text.isEmpty())
        text = windowsErrorText(code);
    return text.toUtf8();
}
