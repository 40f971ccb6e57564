// The listener's system calls on Windows, over Winsock 2.
//
// What differs from the POSIX file, and why:
// - The listener sets SO_EXCLUSIVEADDRUSE before its bind and never
//   SO_REUSEADDR: on Windows SO_REUSEADDR would let another program bind the
//   same port while ours listens and take its clients.
// - One IPv6 socket with IPV6_V6ONLY off takes IPv4 as well (Windows has
//   allowed it since Vista); where there is no IPv6 at all, an IPv4 socket
//   alone.
// - No child process inherits a socket: WSA_FLAG_NO_HANDLE_INHERIT where the
//   system knows it, the handle's inherit flag cleared where it does not, and
//   cleared on each accepted socket too.
// - A listener on one address asked for is one socket of its family, an
//   IPv6 one with IPV6_V6ONLY on, as on POSIX.
// - Winsock is started once, on the first listener, and left running: Qt
//   Network starts it as well, and it counts the starts.
#include "engine/socket/nativesocket.h"

#include "engine/system/windowserror.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace NativeSocket {

static_assert(sizeof(PeerAddress::storage) >= sizeof(sockaddr_storage));
static_assert(alignof(PeerAddress) >= alignof(sockaddr_storage));
static_assert(sizeof(SOCKET) <= sizeof(Descriptor));

namespace {

Fault faultOf(int code)
{
    switch (code) {
    case WSAEWOULDBLOCK: return Fault::WouldBlock;
    case WSAEMFILE:
    case WSAENOBUFS:
    case WSA_NOT_ENOUGH_MEMORY: return Fault::OutOfResources;
    case WSAEADDRINUSE: return Fault::AddressInUse;
    // A port in a range the system keeps for itself, or held exclusively by
    // another program.
    case WSAEACCES: return Fault::AddressProtected;
    case WSAEADDRNOTAVAIL: return Fault::AddressNotAvailable;
    default: return Fault::Other;
    }
}

Error systemError(int code)
{
    return Error{faultOf(code), code};
}

// Errors of the one request that accept took from the queue: the client gave
// up or reset it before it was taken, or the network failed it; the next
// request is not touched.
bool requestGone(int code)
{
    switch (code) {
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN:
    case WSAETIMEDOUT:
    case WSAENETRESET: return true;
    default: return false;
    }
}

// 0 once Winsock runs, or why it cannot.
int startWinsock()
{
    static int result = -1;
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        result = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    return result;
}

bool notInherited(SOCKET s)
{
    return ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0) != 0;
}

bool setNonBlocking(SOCKET s, int *error)
{
    u_long on = 1;
    if (::ioctlsocket(s, FIONBIO, &on) != 0) {
        *error = ::WSAGetLastError();
        return false;
    }
    return true;
}

SOCKET newSocket(int family, int *error, int type = SOCK_STREAM)
{
    const int protocol = type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
    SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        // Windows 7 before its service pack knows no WSA_FLAG_NO_HANDLE_INHERIT.
        s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET && !notInherited(s)) {
            *error = int(::GetLastError());
            ::closesocket(s);
            return INVALID_SOCKET;
        }
    }
    if (s == INVALID_SOCKET) {
        *error = ::WSAGetLastError();
        return INVALID_SOCKET;
    }
    if (!setNonBlocking(s, error)) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

bool bindToAddress(SOCKET s, const sockaddr_storage &address, int length, int *error)
{
    // Nobody else may bind the port while ours holds it, with SO_REUSEADDR
    // or without.
    const BOOL on = TRUE;
    if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof on) != 0) {
        *error = ::WSAGetLastError();
        return false;
    }
    if (::bind(s, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        *error = ::WSAGetLastError();
        return false;
    }
    return true;
}

bool bindTo(SOCKET s, int family, quint16 port, int *error)
{
    sockaddr_storage address{};
    int length;
    if (family == AF_INET6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_any;
        a->sin6_port = htons(port);
        length = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        a->sin_port = htons(port);
        length = sizeof *a;
    }
    return bindToAddress(s, address, length, error);
}

// The system's form of one address and port; false for an address of no
// family a socket takes (NativeSocket::bindFamily says which).
bool socketAddress(const QHostAddress &host, quint16 port, sockaddr_storage *address, int *length)
{
    *address = sockaddr_storage{};
    const BindFamily family = bindFamily(host);
    if (family == BindFamily::IPv4) {
        auto *a = reinterpret_cast<sockaddr_in *>(address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(host.toIPv4Address());
        a->sin_port = htons(port);
        *length = sizeof *a;
        return true;
    }
    if (family != BindFamily::IPv6)
        return false;
    const Q_IPV6ADDR bytes = host.toIPv6Address();
    auto *a = reinterpret_cast<sockaddr_in6 *>(address);
    a->sin6_family = AF_INET6;
    static_assert(sizeof bytes == sizeof a->sin6_addr);
    std::memcpy(&a->sin6_addr, &bytes, sizeof bytes);
    a->sin6_port = htons(port);
    a->sin6_scope_id = ULONG(scopeIndex(host));
    *length = sizeof *a;
    return true;
}

// One listening socket on the one address asked for; INVALID_SOCKET with
// the reason when it cannot be had.
SOCKET listenOnAddress(const QHostAddress &host, quint16 port, int *error, int type = SOCK_STREAM)
{
    sockaddr_storage address{};
    int length = 0;
    if (!socketAddress(host, port, &address, &length)) {
        *error = WSAEAFNOSUPPORT;
        return INVALID_SOCKET;
    }
    const SOCKET s = newSocket(address.ss_family, error, type);
    if (s == INVALID_SOCKET)
        return INVALID_SOCKET;
    // That address alone: `::` asked for is IPv6's every address, not
    // IPv4's too.
    if (address.ss_family == AF_INET6) {
        const DWORD on = 1;
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&on), sizeof on);
    }
    if (!bindToAddress(s, address, length, error)) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    if (type == SOCK_STREAM && ::listen(s, SOMAXCONN) != 0) {
        *error = ::WSAGetLastError();
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

quint16 portOf(const sockaddr_storage &address)
{
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port
                                               : reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
}

quint16 boundPort(SOCKET s, quint16 asked)
{
    if (asked != 0)
        return asked;
    sockaddr_storage address{};
    int length = sizeof address;
    if (::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return portOf(address);
}

// One listening socket of the given family on the port; INVALID_SOCKET with
// the reason when it cannot be had. `dualStack` asks an IPv6 socket to take
// IPv4 too, and `*refused` tells when the system would not have that.
SOCKET listenOn(int family, bool dualStack, quint16 port, int *error, bool *refused = nullptr, int type = SOCK_STREAM)
{
    const SOCKET s = newSocket(family, error, type);
    if (s == INVALID_SOCKET)
        return INVALID_SOCKET;
    if (dualStack) {
        const DWORD off = 0;
        if (::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char *>(&off), sizeof off) != 0) {
            *error = ::WSAGetLastError();
            if (refused)
                *refused = true;
            ::closesocket(s);
            return INVALID_SOCKET;
        }
    }
    if (!bindTo(s, family, port, error)) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    if (type == SOCK_STREAM && ::listen(s, SOMAXCONN) != 0) {
        *error = ::WSAGetLastError();
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// No IPv6 here at all, rather than an IPv6 that failed.
bool noIPv6(int code)
{
    return code == WSAEAFNOSUPPORT || code == WSAEPROTONOSUPPORT || code == WSAEPFNOSUPPORT;
}

} // namespace

QString errorText(int code)
{
    return windowsErrorText(unsigned(code));
}

bool openListener(quint16 port, const QHostAddress &address, Listener *listener, Error *error)
{
    *listener = Listener{};
    if (const int started = startWinsock()) {
        *error = systemError(started);
        return false;
    }
    int code = 0;
    if (!address.isNull()) {
        const SOCKET s = listenOnAddress(address, port, &code);
        if (s == INVALID_SOCKET) {
            *error = systemError(code);
            return false;
        }
        *listener = Listener{{Descriptor(s), NoDescriptor}, 1, boundPort(s, port)};
        return true;
    }
    bool dualStackRefused = false;
    SOCKET s = listenOn(AF_INET6, true, port, &code, &dualStackRefused);
    if (s == INVALID_SOCKET && (noIPv6(code) || dualStackRefused)) {
        // No IPv6 on this machine: IPv4 is all there is to watch.
        code = 0;
        s = listenOn(AF_INET, false, port, &code);
    }
    if (s == INVALID_SOCKET) {
        *error = systemError(code);
        return false;
    }
    *listener = Listener{{Descriptor(s), NoDescriptor}, 1, boundPort(s, port)};
    return true;
}

QHostAddress hostAddress(const PeerAddress &peer)
{
    QHostAddress address;
    address.setAddress(reinterpret_cast<const sockaddr *>(peer.storage));
    return address;
}

Descriptor accept(Descriptor listener, PeerAddress *peer, Error *error)
{
    auto *address = reinterpret_cast<sockaddr_storage *>(peer->storage);
    int length = sizeof *address;
    const SOCKET s = ::accept(SOCKET(listener), reinterpret_cast<sockaddr *>(address), &length);
    if (s == INVALID_SOCKET) {
        const int code = ::WSAGetLastError();
        *error = requestGone(code) ? Error{Fault::RequestGone, code} : systemError(code);
        return NoDescriptor;
    }
    // An accepted socket takes the listener's non-blocking mode, but whether
    // it takes its inheritance is not promised: both are set.
    int code = 0;
    if (!notInherited(s)) {
        code = int(::GetLastError());
    } else if (setNonBlocking(s, &code)) {
        peer->port = portOf(*address);
        return Descriptor(s);
    }
    ::closesocket(s);
    *error = systemError(code);
    return NoDescriptor;
}

qint64 read(Descriptor socket, char *data, qint64 size, Error *error)
{
    const int n = ::recv(SOCKET(socket), data, int(qMin<qint64>(size, INT_MAX)), 0);
    if (n == SOCKET_ERROR) {
        *error = systemError(::WSAGetLastError());
        return -1;
    }
    return n;
}

qint64 peek(Descriptor socket, char *data, qint64 size, Error *error)
{
    const int n = ::recv(SOCKET(socket), data, int(qMin<qint64>(size, INT_MAX)), MSG_PEEK);
    if (n == SOCKET_ERROR) {
        *error = systemError(::WSAGetLastError());
        return -1;
    }
    return n;
}

void close(Descriptor socket)
{
    ::closesocket(SOCKET(socket));
}

bool openDatagramListener(quint16 port, const QHostAddress &address, Listener *listener, Error *error)
{
    *listener = Listener{};
    if (const int started = startWinsock()) {
        *error = systemError(started);
        return false;
    }
    int code = 0;
    bool dualStackRefused = false;
    SOCKET s = address.isNull() ? listenOn(AF_INET6, true, port, &code, &dualStackRefused, SOCK_DGRAM)
                                : listenOnAddress(address, port, &code, SOCK_DGRAM);
    if (s == INVALID_SOCKET && address.isNull() && (noIPv6(code) || dualStackRefused)) {
        code = 0;
        s = listenOn(AF_INET, false, port, &code, nullptr, SOCK_DGRAM);
    }
    if (s == INVALID_SOCKET) {
        *error = systemError(code);
        return false;
    }
    // A burst waits in the system's queue rather than being dropped.
    const int room = 8 * 1024 * 1024;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&room), sizeof room);
    *listener = Listener{{Descriptor(s), NoDescriptor}, 1, boundPort(s, port)};
    return true;
}

// Windows keeps no count of the datagrams a full queue dropped.
bool countsDroppedDatagrams()
{
    return false;
}

int receiveDatagrams(Descriptor socket, char *buffer, Datagram *datagrams, int max, DropCount *drops, Error *error)
{
    Q_UNUSED(drops);
    int taken = 0;
    while (taken < max) {
        Datagram &d = datagrams[taken];
        auto *address = reinterpret_cast<sockaddr *>(d.peer.storage);
        int length = sizeof(sockaddr_storage);
        const int n = ::recvfrom(SOCKET(socket), buffer + qint64(taken) * DatagramRoom, int(DatagramRoom), 0, address,
                                 &length);
        if (n == SOCKET_ERROR) {
            const int code = ::WSAGetLastError();
            // The answer to a datagram sent earlier from this port that found
            // nobody (ICMP port unreachable): nothing was received.
            if (code == WSAECONNRESET || code == WSAENETRESET)
                continue;
            if (taken > 0)
                return taken;
            *error = systemError(code);
            return code == WSAEWOULDBLOCK ? 0 : -1;
        }
        d.offset = qint64(taken) * DatagramRoom;
        d.size = n;
        d.peer.port = portOf(*reinterpret_cast<const sockaddr_storage *>(d.peer.storage));
        ++taken;
    }
    return taken;
}

} // namespace NativeSocket
