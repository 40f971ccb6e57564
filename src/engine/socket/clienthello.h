#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

// What a TLS client says of itself in its first message, read from the bytes
// it sent before the handshake takes them: the name of the server it wants
// (SNI) and the application protocols it offers (ALPN). The TLS library
// answers the handshake; it tells a server neither of these as the client
// sent them.
//
// The bytes come from a client nobody vouches for: every length is checked
// against what is left before it is used, and nothing is read past the end.
struct ClientHello
{
    enum class Status {
        // A handshake record, but its ClientHello has not all come yet.
        Incomplete,
        // Not a TLS handshake at all: plain text on a TLS port, say.
        NotTls,
        // A handshake record whose ClientHello does not hold together.
        Malformed,
        Complete,
    };

    Status status = Status::Incomplete;
    // The version the client names in the hello itself (0x0303 for TLS 1.2
    // and, by convention, for TLS 1.3 too).
    quint16 helloVersion = 0;
    // The versions of the supported_versions extension, as listed.
    QList<quint16> supportedVersions;
    // The host name asked for, as its bytes came; empty when none was.
    QByteArray serverName;
    // The protocols offered, in the client's order.
    QList<QByteArray> alpn;
};

// Reads the ClientHello from the first bytes a client sent, however many
// handshake records it spans; bytes after it are not looked at.
ClientHello parseClientHello(QByteArrayView bytes);

// The most of a client's first bytes looked at for its hello: a record's
// worth, and room for a hello split over two. No real client's hello comes
// near it; one that is still Incomplete past it is answered by the TLS
// library without its names.
inline constexpr qsizetype ClientHelloPeekBytes = 20 * 1024;
