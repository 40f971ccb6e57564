#include "engine/windowserror.h"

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

} // namespace

QString windowsErrorText(unsigned long code)
{
    // Language 0: the system's own order (neutral, the thread's, the user's,
    // the system's, then English).
    QString text = formatted(code, 0);
    if (text.isEmpty())
        text = QStringLiteral("Windows error %1").arg(code);
    return text;
}

QByteArray windowsErrorTextEnglish(unsigned long code)
{
    QString text = formatted(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (text.isEmpty())
        text = windowsErrorText(code);
    return text.toUtf8();
}
