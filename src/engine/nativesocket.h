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
struct Listener
{
    static constexpr int MaxSockets = 2;
    Descriptor sockets[MaxSockets] = {NoDescriptor, NoDescriptor};
    int count = 0;
    // The port bound, the same on every socket (port 0 asks for any).
    quint16 port = 0;
};

// Opens the listener, non-blocking; false with the reason when it cannot.
bool openListener(quint16 port, Listener *listener, Error *error);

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

// Takes a listening socket out of listening while it stays bound to its port
// (by shutting its reading side), so that listening again needs no new
// socket; false where the system cannot, and the caller closes it.
bool shutReading(Descriptor listener);
// A socket taken out of listening by shutReading listens again.
bool listenAgain(Descriptor listener);

void close(Descriptor socket);

} // namespace NativeSocket
