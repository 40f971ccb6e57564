#pragma once

#include <QByteArray>
#include <QString>

#ifdef Q_OS_WIN
// The system's text for a Windows error number (GetLastError, WSAGetLastError),
// without its line break: in the person's language where the system has the
// text in it, as strerror gives it on POSIX.
QString windowsErrorText(unsigned long code);
// The same in English, for what is written into files that are English
// whatever the language (the live log).
QByteArray windowsErrorTextEnglish(unsigned long code);
#endif
