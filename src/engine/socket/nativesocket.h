#pragma once

#include <QString>
#include <QtGlobal>

class QHostAddress;

// The listener's few calls into the system. Each system has one file that
// implements them (nativesocket_posix.cpp, ...), and CMake builds the one that
// fits; nothing of the system's socket headers shows here, so that the
// listener control and everything that includes it compile the same
// everywhere. Plain functions rather than an interface: there is one
// implementation in any build, picked when it is linked, and a call costs no
// more than the system call it wraps.
namespace NativeSocket {

// A socket as the system numbers it: a file descriptor on POSIX, a SOCKET
// handle on Windows. QSocketNotifier takes the same type.
using Descriptor = qintptr;
inline constexpr Descriptor NoDescriptor = -1;

// What went wrong, in the words the listener acts on; the system's own number
// is kept for its text (errorText).
enum class Fault {
    None,
    // Nothing waits now; the notifier tells when something does.
    WouldBlock,
    // This one request failed (the client gave up, the network dropped it);
    // the next one may well succeed.
    RequestGone,
    // Descriptors, buffers or memory have run out: it lasts until something
    // else lets go of them.
    OutOfResources,
    AddressInUse,
    AddressProtected,
    AddressNotAvailable,
    Other,
};

struct Error
{
    Fault fault = Fault::None;
    int code = 0;
};

// The system's text for its error number, in the person's language where the
// system has one.
QString errorText(int code);

// A port's listener: one socket for IPv6 and IPv4 alike where the system
// allows it; otherwise an IPv4 and an IPv6 socket side by side on the same
// port, or IPv4 alone where there is no IPv6.
//
// The listener listens for as long as the watch lasts, clients served or
// not: that alone keeps another program from binding the same port. What a
// system's file must do so that it holds:
// - POSIX: SO_REUSEADDR (a port whose last connection waits out TIME_WAIT
//   can be watched again) lets another socket bind beside one that is bound
//   but not listening, whatever the option says after the bind; a socket
//   that listens refuses it. So the listener never leaves listening.
// - Windows: SO_REUSEADDR there lets another socket take a port even while
//   it listens; the listener sets SO_EXCLUSIVEADDRUSE before its bind, and
//   never SO_REUSEADDR.
struct Listener
{
    static constexpr int MaxSockets = 2;
    Descriptor sockets[MaxSockets] = {NoDescriptor, NoDescriptor};
    int count = 0;
    // The port bound, the same on every socket (port 0 asks for any).
    quint16 port = 0;
};

// Opens the listener, non-blocking; false with the reason when it cannot.
// On every address when `address` is null; otherwise on that one address
// alone, one socket of its family (an IPv6 one takes no IPv4).
bool openListener(quint16 port, const QHostAddress &address, Listener *listener, Error *error);

// The family an address asked for is bound in: an IPv4 address, or one
// written as IPv6 with a true ::ffff: prefix, is IPv4 (an IPV6_V6ONLY
// socket could not bind it); Qt reads `::` as 0.0.0.0 too, and it stays
// IPv6. None for an address of no family a socket takes.
enum class BindFamily { IPv4, IPv6, None };
BindFamily bindFamily(const QHostAddress &host);
// A link-local address's interface (fe80::1%eth0, or %12); 0 for none.
quint32 scopeIndex(const QHostAddress &host);

// Who asked, as the system gave it: kept as it came and turned into an
// address only when someone wants it.
struct PeerAddress
{
    // Room for any of the system's socket addresses (sockaddr_storage).
    alignas(8) unsigned char storage[128];
    quint16 port = 0;
};
QHostAddress hostAddress(const PeerAddress &peer);

// Takes one request from a listening socket, as a non-blocking connection
// that no child process inherits; NoDescriptor with the reason when none can
// be taken.
Descriptor accept(Descriptor listener, PeerAddress *peer, Error *error);

// Up to `size` bytes the peer has sent; 0 when it has closed, -1 with the
// reason otherwise (WouldBlock when nothing waits).
qint64 read(Descriptor socket, char *data, qint64 size, Error *error);

// The same as read, but the bytes stay where they are, for the next read.
qint64 peek(Descriptor socket, char *data, qint64 size, Error *error);

void close(Descriptor socket);

// A port's datagram socket, or an IPv4 and an IPv6 one side by side where
// no socket takes both: the same shapes as a listener's, bound to every
// address. No SO_REUSEADDR on any system: for datagrams it would let another
// program bind the port beside ours and take a share of what is sent to it
// (Windows: SO_EXCLUSIVEADDRUSE, as for the listener). The system's queue is
// made as large as it allows, so that a burst waits rather than is dropped,
// and where the system counts what it dropped (Linux: SO_RXQ_OVFL) it is
// asked to say so with each datagram.
bool openDatagramListener(quint16 port, const QHostAddress &address, Listener *listener, Error *error);

// The largest datagram a socket can be given on IPv4 (65,535 less the IPv4
// and UDP headers) and, but for jumbograms, on IPv6 (65,535 less the UDP
// header): room for any datagram that can arrive whole.
inline constexpr qint64 DatagramRoom = 65535 - 8;

// A datagram received: where its bytes are in the caller's buffer, how many,
// and who sent it.
struct Datagram
{
    qint64 offset = 0;
    qint64 size = 0;
    PeerAddress peer;
};

// What the system has dropped on a socket because its queue was full, where
// it says: a count since the socket was made, as the last datagram carried
// it.
struct DropCount
{
    bool known = false;
    quint64 total = 0;
};

// Takes up to `max` datagrams waiting on the socket, one system call for
// them all where the system has one (Linux: recvmmsg). Datagram i's bytes go
// to buffer + i * DatagramRoom, so the buffer holds max * DatagramRoom
// bytes. The number taken: 0 with WouldBlock when none waits, -1 with
// another reason.
int receiveDatagrams(Descriptor socket, char *buffer, Datagram *datagrams, int max, DropCount *drops, Error *error);

// Whether the system tells how many datagrams it dropped (DropCount).
bool countsDroppedDatagrams();

} // namespace NativeSocket
