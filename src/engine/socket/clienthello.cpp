#include "engine/socket/clienthello.h"

#include <utility>

namespace {

constexpr uchar HandshakeRecord = 22;
constexpr uchar ClientHelloMessage = 1;
constexpr int RecordHeader = 5;
constexpr int HandshakeHeader = 4;
// A record's body is at most 2^14 bytes of plain text; a little more is
// allowed for records that some stacks send compressed or padded.
constexpr int MaxRecordBody = (1 << 14) + 2048;

constexpr quint16 ServerNameExtension = 0;
constexpr quint16 AlpnExtension = 16;
constexpr quint16 SupportedVersionsExtension = 43;
constexpr uchar HostName = 0;

// Reads big-endian fields from a range, never past its end: once a read
// fails, every later one fails too and `ok` stays false.
class Reader
{
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}

    bool ok() const { return m_ok; }
    qsizetype left() const { return m_ok ? m_bytes.size() - m_at : 0; }
    bool atEnd() const { return left() == 0; }

    uint number(int width)
    {
        if (!take(width))
            return 0;
        uint value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 8 | uchar(m_bytes[m_at - width + i]);
        return value;
    }
    QByteArrayView bytes(qsizetype size)
    {
        if (!take(size))
            return {};
        return m_bytes.sliced(m_at - size, size);
    }
    // A vector with a length of `width` bytes before it.
    Reader vector(int width, qsizetype least = 0)
    {
        const uint size = number(width);
        if (m_ok && size < uint(least))
            m_ok = false;
        Reader inner(bytes(size));
        inner.m_ok = m_ok;
        return inner;
    }

private:
    bool take(qsizetype size)
    {
        if (!m_ok || size < 0 || size > m_bytes.size() - m_at) {
            m_ok = false;
            return false;
        }
        m_at += size;
        return true;
    }

    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

bool readServerName(Reader data, ClientHello &hello)
{
    Reader list = data.vector(2, 1);
    while (list.ok() && !list.atEnd()) {
        const uint type = list.number(1);
        const QByteArrayView name = list.bytes(list.number(2));
        if (list.ok() && type == HostName && hello.serverName.isEmpty())
            hello.serverName = name.toByteArray();
    }
    return list.ok() && data.atEnd();
}

bool readAlpn(Reader data, ClientHello &hello)
{
    Reader list = data.vector(2, 2);
    while (list.ok() && !list.atEnd()) {
        const uint size = list.number(1);
        const QByteArrayView name = list.bytes(size);
        // An empty name is not allowed.
        if (!list.ok() || size == 0)
            return false;
        hello.alpn.append(name.toByteArray());
    }
    return list.ok() && data.atEnd();
}

bool readSupportedVersions(Reader data, ClientHello &hello)
{
    Reader list = data.vector(1, 2);
    if (list.left() % 2 != 0)
        return false;
    while (list.ok() && !list.atEnd())
        hello.supportedVersions.append(quint16(list.number(2)));
    return list.ok() && data.atEnd();
}

bool readHello(QByteArrayView body, ClientHello &hello)
{
    Reader r(body);
    hello.helloVersion = quint16(r.number(2));
    r.bytes(32); // random
    if (r.vector(1).left() > 32)
        return false; // session id
    const Reader suites = r.vector(2, 2);
    if (suites.left() % 2 != 0)
        return false;
    r.vector(1, 1); // compression methods
    if (!r.ok())
        return false;
    if (r.atEnd())
        return true; // no extensions at all, as old clients send
    Reader extensions = r.vector(2);
    if (!r.ok() || !r.atEnd())
        return false;
    bool seenName = false;
    bool seenAlpn = false;
    bool seenVersions = false;
    while (extensions.ok() && !extensions.atEnd()) {
        const uint type = extensions.number(2);
        Reader data = extensions.vector(2);
        if (!extensions.ok())
            return false;
        // An extension given twice is a malformed hello (and a way to show
        // one name here and another to the TLS library).
        const auto once = [](bool &seen) { return !std::exchange(seen, true); };
        bool good = true;
        if (type == ServerNameExtension)
            good = once(seenName) && readServerName(data, hello);
        else if (type == AlpnExtension)
            good = once(seenAlpn) && readAlpn(data, hello);
        else if (type == SupportedVersionsExtension)
            good = once(seenVersions) && readSupportedVersions(data, hello);
        if (!good)
            return false;
    }
    return extensions.ok();
}

} // namespace

ClientHello parseClientHello(QByteArrayView bytes)
{
    ClientHello hello;
    if (bytes.isEmpty())
        return hello;
    if (uchar(bytes[0]) != HandshakeRecord) {
        hello.status = ClientHello::Status::NotTls;
        return hello;
    }
    // The handshake message, gathered from the records that carry it.
    QByteArray message;
    qsizetype at = 0;
    for (;;) {
        if (bytes.size() - at < RecordHeader)
            return hello;
        const auto type = uchar(bytes[at]);
        const auto major = uchar(bytes[at + 1]);
        const int length = uchar(bytes[at + 3]) << 8 | uchar(bytes[at + 4]);
        if (type != HandshakeRecord || major != 3 || length == 0 || length > MaxRecordBody) {
            // The first record says whether this is TLS at all; a later one
            // that breaks off the hello makes it malformed.
            hello.status = at == 0 && (major != 3 || length == 0) ? ClientHello::Status::NotTls
                                                                  : ClientHello::Status::Malformed;
            return hello;
        }
        if (bytes.size() - at - RecordHeader < length)
            return hello;
        message.append(bytes.sliced(at + RecordHeader, length));
        at += RecordHeader + length;
        if (message.size() < HandshakeHeader)
            continue;
        if (uchar(message[0]) != ClientHelloMessage) {
            hello.status = ClientHello::Status::Malformed;
            return hello;
        }
        const qsizetype size = uchar(message[1]) << 16 | uchar(message[2]) << 8 | uchar(message[3]);
        if (message.size() - HandshakeHeader < size)
            continue;
        const bool good = readHello(QByteArrayView(message).sliced(HandshakeHeader, size), hello);
        if (!good) {
            hello = ClientHello();
            hello.status = ClientHello::Status::Malformed;
            return hello;
        }
        hello.status = ClientHello::Status::Complete;
        return hello;
    }
}
