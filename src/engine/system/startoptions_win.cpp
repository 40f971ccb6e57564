// The command line's calls into the system on Windows.
#include "engine/system/startoptionssystem.h"

#include <string>

#include <io.h>
#include <windows.h>

bool StartOptionsSystem::writeToConsole(FILE *stream, const QString &text)
{
    // A console shows UTF-16 whatever its code page, which the locale's
    // encoding (the ANSI code page) is not; a pipe or a file gets the bytes.
    const int fd = _fileno(stream);
    const HANDLE handle = fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
        return false;
    std::fflush(stream);
    const std::wstring wide = text.toStdWString();
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
    return true;
}
