#pragma once

// The system's own sockets, for the tests that play another program on the
// same machine (one that binds the watched port, a client that resets or
// floods): the same few calls on POSIX and with Winsock.

#include <QtGlobal>

#ifdef Q_OS_WIN
// Without the rest of windows.h, whose macros (small, near, far, ...) would
// stand in for words of the tests.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// Left over from 16-bit Windows, and words of the tests.
#undef near
#undef far
#else
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace RawSocket {

#ifdef Q_OS_WIN
using Handle = SOCKET;
inline const Handle Invalid = INVALID_SOCKET;
inline constexpr int AddressInUse = WSAEADDRINUSE;
// What Windows answers for a port that another socket holds exclusively.
inline constexpr int AccessDenied = WSAEACCES;

inline int lastError()
{
    return ::WSAGetLastError();
}

inline int close(Handle socket)
{
    return ::closesocket(socket);
}

inline Handle open(int family)
{
    // Winsock counts its users: one more start than end is harmless.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
    return ::socket(family, SOCK_STREAM, IPPROTO_TCP);
}
#else
using Handle = int;
inline constexpr Handle Invalid = -1;
inline constexpr int AddressInUse = EADDRINUSE;
inline constexpr int AccessDenied = EACCES;

inline int lastError()
{
    return errno;
}

inline int close(Handle socket)
{
    return ::close(socket);
}

inline Handle open(int family)
{
    return ::socket(family, SOCK_STREAM, 0);
}
#endif

template<typename T>
int setOption(Handle socket, int level, int name, const T &value)
{
    return ::setsockopt(socket, level, name, reinterpret_cast<const char *>(&value), sizeof value);
}

} // namespace RawSocket
