#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

// One entry of the log with the facts behind it, for whoever follows the
// watch beside the log itself (a live log file, standard output, the tray). A
// request refused while a client is connected is an event with no entry:
// the log does not show it, structured output does.
struct WatchEvent
{
    enum class Kind {
        Request, // a client accepted
        Blocked, // a request turned away while the port is locked
        Refused, // a request turned away while a client is connected; no entry
        Data,    // what the client sent
        Closed,  // the connection ended
        LockOn,
        LockOff,
        DataWatchOn,
        DataWatchOff,
        BeepOn,
        BeepOff,
        Note,      // any other line the program logs
        Tls,       // a client's TLS handshake done
        TlsFailed, // a client's TLS handshake failed; its connection closes
        Datagram,  // one datagram, whole, on a UDP port
    };

    Kind kind = Kind::Note;
    QDateTime time; // local time, milliseconds included
    int port = 0;   // the watched port
    QString client; // the client's address, where there is one
    quint16 clientPort = 0;
    qsizetype size = 0;  // data, datagram: how many bytes came, whatever else is built
    QByteArray received; // data: the bytes as they came, when asked for
    QByteArray text;     // data: the text as the log decodes it, UTF-8, when asked for
    QByteArray entry;    // the entry exactly as the log holds it, UTF-8; empty for Refused,
                         // and for data unless its entry is asked for
    // Tls: what the handshake settled, and the server name (SNI) and the
    // protocols (ALPN) the client asked for, as their bytes came.
    QString tlsVersion;
    QString tlsCipher;
    QByteArray tlsServerName;
    QList<QByteArray> tlsAlpn;
    QString reason; // TlsFailed: why, in words
};

// "request", "blocked", "refused", "data", "close", ...: the event's name in
// structured output.
const char *eventName(WatchEvent::Kind kind);

// What an output of the watch takes from it: which events, and of the data
// what (its text, its entry, its bytes, or only its size). The engine builds
// for each event only what some output asked for.
struct WatchNeeds
{
    enum Event : unsigned {
        Requests = 1u << 0,
        Blocked = 1u << 1,
        Refused = 1u << 2,
        Data = 1u << 3,
        Closes = 1u << 4,
        // The watch's own entries: lock, data watch and beep turned on or
        // off, and notes.
        Own = 1u << 5,
        // A TLS client's handshake, done or failed.
        Tls = 1u << 6,
        Datagrams = 1u << 7,
        AllEvents = Requests | Blocked | Refused | Data | Closes | Own | Tls | Datagrams,
    };
    enum DataForm : unsigned {
        Size = 0, // every data event carries its size
        Text = 1u << 0,
        Bytes = 1u << 1,
        // The data's entry as the log holds it: a copy of the text with the
        // prefix, which JSON, writing the text on its own, has no use for.
        Entry = 1u << 2,
    };

    unsigned events = 0;
    unsigned data = Size;

    static constexpr unsigned eventOf(WatchEvent::Kind kind)
    {
        switch (kind) {
        case WatchEvent::Kind::Request: return Requests;
        case WatchEvent::Kind::Blocked: return Blocked;
        case WatchEvent::Kind::Refused: return Refused;
        case WatchEvent::Kind::Data: return Data;
        case WatchEvent::Kind::Closed: return Closes;
        case WatchEvent::Kind::Tls:
        case WatchEvent::Kind::TlsFailed: return Tls;
        case WatchEvent::Kind::Datagram: return Datagrams;
        default: return Own;
        }
    }
    constexpr bool takes(WatchEvent::Kind kind) const { return (events & eventOf(kind)) != 0; }
    constexpr bool takesData(DataForm form) const { return (events & Data) != 0 && (data & form) != 0; }
    // A datagram's data takes the same forms as a connection's.
    constexpr bool takesDatagram(DataForm form) const { return (events & Datagrams) != 0 && (data & form) != 0; }
    constexpr WatchNeeds operator|(WatchNeeds other) const { return {events | other.events, data | other.data}; }
    constexpr bool operator==(const WatchNeeds &) const = default;

    static constexpr WatchNeeds everything() { return {AllEvents, Text | Bytes | Entry}; }
};
