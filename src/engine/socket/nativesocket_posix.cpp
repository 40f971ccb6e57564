// The listener's system calls on Linux, the BSDs and macOS.
//
// Built with VARDELUNE_PORTABLE_POSIX, Linux takes the paths of the systems
// that lack what Linux has, so that the whole test suite runs over them:
// - no accept4 and no SOCK_NONBLOCK or SOCK_CLOEXEC: fcntl sets the flags;
// - no IPv6 socket that takes IPv4 too (OpenBSD refuses one): it does not
//   ask for one, and listens on an IPv4 and an IPV6_V6ONLY socket side by
//   side, both real.
#include "engine/socket/nativesocket.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/uio.h>
#include <sys/socket.h>
#include <unistd.h>

#if defined(SOCK_NONBLOCK) && defined(SOCK_CLOEXEC) && !defined(VARDELUNE_PORTABLE_POSIX)
#define VARDELUNE_SOCKET_FLAGS 1
#endif

namespace NativeSocket {

static_assert(sizeof(PeerAddress::storage) >= sizeof(sockaddr_storage));
static_assert(alignof(PeerAddress) >= alignof(sockaddr_storage));

namespace {

Fault faultOf(int code)
{
    if (code == EAGAIN || code == EWOULDBLOCK)
        return Fault::WouldBlock;
    switch (code) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return Fault::OutOfResources;
    case EADDRINUSE: return Fault::AddressInUse;
    case EACCES:
    case EPERM: return Fault::AddressProtected;
    case EADDRNOTAVAIL: return Fault::AddressNotAvailable;
    default: return Fault::Other;
    }
}

Error systemError(int code)
{
    return Error{faultOf(code), code};
}

// Errors of the one request that accept took from the queue: the client gave
// up, or (Linux) the network failed it, or a firewall rule refused it; the
// next request is not touched.
bool requestGone(int code)
{
    switch (code) {
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENOPROTOOPT:
#ifdef ENONET
    case ENONET:
#endif
        return true;
    default: return false;
    }
}

#if !defined(VARDELUNE_SOCKET_FLAGS) || !defined(VARDELUNE_HAVE_ACCEPT4)
// Without the flags of socket() and accept4(): no child process inherits the
// descriptor (the program starts none, so nothing can slip in between), and
// it never blocks. Two calls, not three: a socket just made or accepted has
// no status flag to keep (the BSDs give an accepted one the listener's, which
// is O_NONBLOCK alone), so O_NONBLOCK is set without asking for the others,
// once for each listener and each client.
bool setFlags(int fd, int *error)
{
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
        *error = errno;
        return false;
    }
    return true;
}
#endif

int newSocket(int family, int *error, int type = SOCK_STREAM)
{
#ifdef VARDELUNE_SOCKET_FLAGS
    const int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        *error = errno;
    return fd;
#else
    const int fd = ::socket(family, type, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (!setFlags(fd, error)) {
        ::close(fd);
        return -1;
    }
    return fd;
#endif
}

bool bindToAddress(int fd, const sockaddr_storage &address, socklen_t length, int *error, bool stream = true)
{
    // A port just left (its last connection in TIME_WAIT) can be watched
    // again. It would also let another socket bind beside ours whenever ours
    // does not listen, which is why the listener never stops listening.
    // Datagrams know no TIME_WAIT, and there the option would let another
    // socket bind beside ours at any time.
    const int on = 1;
    if (stream)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

bool bindTo(int fd, int family, quint16 port, int *error, bool stream = true)
{
    sockaddr_storage address{};
    socklen_t length;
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
    return bindToAddress(fd, address, length, error, stream);
}

// The system's form of one address and port; false for an address of no
// family a socket takes (NativeSocket::bindFamily says which).
bool socketAddress(const QHostAddress &host, quint16 port, sockaddr_storage *address, socklen_t *length)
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
    a->sin6_scope_id = uint(scopeIndex(host));
    *length = sizeof *a;
    return true;
}

quint16 portOf(const sockaddr_storage &address)
{
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port
                                               : reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
}

quint16 boundPort(int fd, quint16 asked)
{
    if (asked != 0)
        return asked;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return portOf(address);
}

bool startListening(const Listener &listener, int *error)
{
    for (int i = 0; i < listener.count; ++i) {
        if (::listen(int(listener.sockets[i]), SOMAXCONN) != 0) {
            *error = errno;
            return false;
        }
    }
    return true;
}

// One socket on the one address asked for.
bool openOnAddress(const QHostAddress &host, quint16 port, Listener *listener, int *error, int type = SOCK_STREAM)
{
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!socketAddress(host, port, &address, &length)) {
        *error = EAFNOSUPPORT;
        return false;
    }
    const int fd = newSocket(address.ss_family, error, type);
    if (fd < 0)
        return false;
    const int on = 1;
    // That address alone: `::` asked for is IPv6's every address, not
    // IPv4's too, whatever the system's default.
    if (address.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    const bool stream = type == SOCK_STREAM;
    if (!bindToAddress(fd, address, length, error, stream) || (stream && ::listen(fd, SOMAXCONN) != 0)) {
        if (*error == 0)
            *error = errno;
        ::close(fd);
        return false;
    }
    *listener = Listener{{fd, NoDescriptor}, 1, boundPort(fd, port)};
    return true;
}

void closeAll(Listener *listener)
{
    for (int i = 0; i < listener->count; ++i)
        ::close(int(listener->sockets[i]));
    *listener = Listener{};
}

// No IPv6 here at all, rather than an IPv6 that failed.
bool noIPv6(int code)
{
    return code == EAFNOSUPPORT || code == EPROTONOSUPPORT || code == EADDRNOTAVAIL;
}

// An IPv4 socket and an IPV6_V6ONLY socket on the same port. Both are bound
// before either listens, so no client reaches a listener that is then given
// up.
bool openSideBySide(quint16 port, Listener *listener, int *error, int type = SOCK_STREAM)
{
    // A port that the system picks for IPv4 may be taken on IPv6.
    const int attempts = port == 0 ? 8 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int v4 = newSocket(AF_INET, error, type);
        if (v4 < 0)
            return false;
        if (!bindTo(v4, AF_INET, port, error, type == SOCK_STREAM)) {
            ::close(v4);
            return false;
        }
        *listener = Listener{{v4, NoDescriptor}, 1, boundPort(v4, port)};
        int v6error = 0;
        const int v6 = newSocket(AF_INET6, &v6error, type);
        if (v6 < 0) {
            if (!noIPv6(v6error)) {
                *error = v6error;
                closeAll(listener);
                return false;
            }
            break;
        }
        const int on = 1;
        if (::setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
            // It would take IPv4 too, which the IPv4 socket holds already.
            ::close(v6);
            break;
        }
        if (bindTo(v6, AF_INET6, listener->port, &v6error, type == SOCK_STREAM)) {
            listener->sockets[1] = v6;
            listener->count = 2;
            break;
        }
        ::close(v6);
        if (noIPv6(v6error))
            break;
        closeAll(listener);
        *error = v6error;
        if (v6error != EADDRINUSE)
            return false;
    }
    if (listener->count == 0)
        return false;
    if (type == SOCK_STREAM && !startListening(*listener, error)) {
        closeAll(listener);
        return false;
    }
    return true;
}

// A datagram socket's queue as large as the system lets a program make it
// (Linux caps it at net.core.rmem_max), and its drop counter asked for.
void prepareDatagrams(int fd)
{
    const int room = 8 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
#ifdef SO_RXQ_OVFL
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
#endif
}

// The drop counter in a received message's control data, where it is.
void readDropCount(msghdr *message, DropCount *drops)
{
#ifdef SO_RXQ_OVFL
    for (cmsghdr *c = CMSG_FIRSTHDR(message); c; c = CMSG_NXTHDR(message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(quint32))) {
            quint32 count;
            std::memcpy(&count, CMSG_DATA(c), sizeof count);
            drops->known = true;
            drops->total = count;
        }
    }
#else
    Q_UNUSED(message);
    Q_UNUSED(drops);
#endif
}

// Room for the control data of one message: the drop counter.
constexpr size_t ControlRoom = 64;

} // namespace

QString errorText(int code)
{
    return qt_error_string(code);
}

bool openListener(quint16 port, const QHostAddress &address, Listener *listener, Error *error)
{
    *listener = Listener{};
    int code = 0;
    if (!address.isNull()) {
        if (!openOnAddress(address, port, listener, &code)) {
            *error = systemError(code);
            return false;
        }
        return true;
    }
#ifndef VARDELUNE_PORTABLE_POSIX
    // One socket for IPv6 and IPv4 alike, where the system allows it. The
    // portable build acts as OpenBSD, which never does, and asks for none.
    const int fd = newSocket(AF_INET6, &code);
    if (fd >= 0) {
        const int off = 0;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) {
            if (!bindTo(fd, AF_INET6, port, &code) || ::listen(fd, SOMAXCONN) != 0) {
                if (code == 0)
                    code = errno;
                ::close(fd);
                *error = systemError(code);
                return false;
            }
            *listener = Listener{{fd, NoDescriptor}, 1, boundPort(fd, port)};
            return true;
        }
        ::close(fd);
    }
#endif
    if (!openSideBySide(port, listener, &code)) {
        *error = systemError(code);
        return false;
    }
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
    for (;;) {
        socklen_t length = sizeof *address;
#ifdef VARDELUNE_HAVE_ACCEPT4
        const int fd = ::accept4(int(listener), reinterpret_cast<sockaddr *>(address), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
#else
        const int fd = ::accept(int(listener), reinterpret_cast<sockaddr *>(address), &length);
#endif
        if (fd < 0) {
            const int code = errno;
            if (code == EINTR)
                continue;
            *error = requestGone(code) ? Error{Fault::RequestGone, code} : systemError(code);
            return NoDescriptor;
        }
#ifndef VARDELUNE_HAVE_ACCEPT4
        int code = 0;
        if (!setFlags(fd, &code)) {
            ::close(fd);
            *error = systemError(code);
            return NoDescriptor;
        }
#endif
        peer->port = portOf(*address);
        return fd;
    }
}

qint64 read(Descriptor socket, char *data, qint64 size, Error *error)
{
    ssize_t n;
    do {
        n = ::read(int(socket), data, size_t(size));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        *error = systemError(errno);
    return n;
}

qint64 peek(Descriptor socket, char *data, qint64 size, Error *error)
{
    ssize_t n;
    do {
        n = ::recv(int(socket), data, size_t(size), MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        *error = systemError(errno);
    return n;
}

void close(Descriptor socket)
{
    ::close(int(socket));
}

bool openDatagramListener(quint16 port, const QHostAddress &address, Listener *listener, Error *error)
{
    *listener = Listener{};
    int code = 0;
    bool opened = false;
    if (!address.isNull()) {
        if (!openOnAddress(address, port, listener, &code, SOCK_DGRAM)) {
            *error = systemError(code);
            return false;
        }
        opened = true;
    }
#ifndef VARDELUNE_PORTABLE_POSIX
    // One socket for IPv6 and IPv4 alike, as the listener has.
    const int fd = opened ? -1 : newSocket(AF_INET6, &code, SOCK_DGRAM);
    if (fd >= 0) {
        const int off = 0;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0) {
            if (!bindTo(fd, AF_INET6, port, &code, false)) {
                ::close(fd);
                *error = systemError(code);
                return false;
            }
            *listener = Listener{{fd, NoDescriptor}, 1, boundPort(fd, port)};
            opened = true;
        } else {
            ::close(fd);
        }
    }
#endif
    if (!opened && !openSideBySide(port, listener, &code, SOCK_DGRAM)) {
        *error = systemError(code);
        return false;
    }
    for (int i = 0; i < listener->count; ++i)
        prepareDatagrams(int(listener->sockets[i]));
    return true;
}

bool countsDroppedDatagrams()
{
#ifdef SO_RXQ_OVFL
    return true;
#else
    return false;
#endif
}

int receiveDatagrams(Descriptor socket, char *buffer, Datagram *datagrams, int max, DropCount *drops, Error *error)
{
#if defined(__linux__) && !defined(VARDELUNE_PORTABLE_POSIX)
    // One system call for a whole batch: in a flood the calls, not the
    // copies, are what a datagram costs.
    static constexpr int Batch = 64;
    mmsghdr messages[Batch];
    iovec vectors[Batch];
    alignas(cmsghdr) char control[Batch][ControlRoom];
    int taken = 0;
    while (taken < max) {
        const int n = qMin(Batch, max - taken);
        std::memset(messages, 0, sizeof(mmsghdr) * size_t(n));
        for (int i = 0; i < n; ++i) {
            vectors[i].iov_base = buffer + qint64(taken + i) * DatagramRoom;
            vectors[i].iov_len = size_t(DatagramRoom);
            msghdr &m = messages[i].msg_hdr;
            m.msg_name = datagrams[taken + i].peer.storage;
            m.msg_namelen = sizeof(sockaddr_storage);
            m.msg_iov = &vectors[i];
            m.msg_iovlen = 1;
            m.msg_control = control[i];
            m.msg_controllen = ControlRoom;
        }
        int got;
        do {
            got = ::recvmmsg(int(socket), messages, unsigned(n), MSG_DONTWAIT, nullptr);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            if (taken > 0)
                return taken;
            *error = systemError(errno);
            return faultOf(errno) == Fault::WouldBlock ? 0 : -1;
        }
        for (int i = 0; i < got; ++i) {
            Datagram &d = datagrams[taken + i];
            d.offset = qint64(taken + i) * DatagramRoom;
            d.size = qint64(messages[i].msg_len);
            d.peer.port = portOf(*reinterpret_cast<const sockaddr_storage *>(d.peer.storage));
            readDropCount(&messages[i].msg_hdr, drops);
        }
        taken += got;
        if (got < n)
            break;
    }
    return taken;
#else
    int taken = 0;
    while (taken < max) {
        Datagram &d = datagrams[taken];
        iovec vector{buffer + qint64(taken) * DatagramRoom, size_t(DatagramRoom)};
        alignas(cmsghdr) char control[ControlRoom];
        msghdr m{};
        m.msg_name = d.peer.storage;
        m.msg_namelen = sizeof(sockaddr_storage);
        m.msg_iov = &vector;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n;
        do {
            n = ::recvmsg(int(socket), &m, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            if (taken > 0)
                return taken;
            *error = systemError(errno);
            return faultOf(errno) == Fault::WouldBlock ? 0 : -1;
        }
        d.offset = qint64(taken) * DatagramRoom;
        d.size = qint64(n);
        d.peer.port = portOf(*reinterpret_cast<const sockaddr_storage *>(d.peer.storage));
        readDropCount(&m, drops);
        ++taken;
    }
    return taken;
#endif
}

} // namespace NativeSocket
