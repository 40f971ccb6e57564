// A TLS client's first bytes, as the TLS port reads them for the server name
// and the protocols offered before the handshake: never a read past the
// bytes, and a hello read whole is the same whatever comes after it or
// wherever the bytes were cut before it was whole.
#include "fuzzsupport.h"

#include "engine/socket/clienthello.h"

namespace {

bool sameHello(const ClientHello &a, const ClientHello &b)
{
    return a.status == b.status && a.helloVersion == b.helloVersion && a.supportedVersions == b.supportedVersions
           && a.serverName == b.serverName && a.alpn == b.alpn;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of its own size, so that AddressSanitizer sees a read past it.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const ClientHello hello = parseClientHello(bytes);

    if (!bytes.isEmpty() && uchar(bytes[0]) != 22)
        FUZZ_CHECK(hello.status == ClientHello::Status::NotTls);
    if (bytes.isEmpty())
        FUZZ_CHECK(hello.status == ClientHello::Status::Incomplete);
    if (hello.status != ClientHello::Status::Complete) {
        FUZZ_CHECK(hello.serverName.isEmpty() && hello.alpn.isEmpty() && hello.supportedVersions.isEmpty());
        return 0;
    }
    // What was read came from the bytes.
    qsizetype names = hello.serverName.size();
    for (const QByteArray &protocol : hello.alpn) {
        FUZZ_CHECK(!protocol.isEmpty() && protocol.size() < 256);
        FUZZ_CHECK(bytes.contains(protocol));
        names += protocol.size();
    }
    FUZZ_CHECK(names <= bytes.size());
    if (!hello.serverName.isEmpty())
        FUZZ_CHECK(bytes.contains(hello.serverName));

    // Bytes after the hello change nothing.
    FUZZ_CHECK(sameHello(parseClientHello(bytes + QByteArray(7, '\x16')), hello));
    // A cut before its end leaves it to come, or already whole.
    for (const qsizetype cut : {qsizetype(1), bytes.size() / 2, bytes.size() - 1}) {
        if (cut <= 0 || cut >= bytes.size())
            continue;
        const ClientHello part = parseClientHello(QByteArrayView(bytes).first(cut));
        FUZZ_CHECK(part.status == ClientHello::Status::Incomplete || sameHello(part, hello));
    }
    return 0;
}
