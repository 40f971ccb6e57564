// One datagram as the engine logs it: its event (the entry, the text through
// a decoder of its own, the bytes), its place in the log, and its JSON line.
// The entry holds the text between its prefix and its ending; the text is
// what the decoder's plain rules make of the bytes, the first bytes of a
// character never finished given as characters of their own; the log keeps
// the bytes exactly; the JSON line is one object that gives the datagram back.
//
// The input: a flag byte (bit 0: the data is watched; bit 1: the sender is
// IPv6), the port and the sender's port (two bytes each, high first), the
// time (six bytes, milliseconds since 1970), the sender's address (four or
// sixteen bytes), then the datagram, up to the largest there is.
#include "fuzzsupport.h"

#include "engine/output/eventjson.h"
#include "engine/socket/winsock.h"
#include "engine/text/clienttextdecoder.h"
#include "engine/text/logstore.h"
#include "engine/watch/watchengine.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray plainText(const QByteArray &bytes)
{
    QByteArray pending;
    QByteArray text = ClientTextDecoder::decodeBytewise(bytes, pending);
    for (const char c : std::as_const(pending))
        text += QString(QChar(uchar(c))).toUtf8();
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    const uint8_t flags = in.takeByte();
    const bool withData = flags & 1;
    const int port = int(in.takeNumber(2));
    const auto senderPort = quint16(in.takeNumber(2));
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(qint64(in.takeNumber(6) % 4102444800000));
    QHostAddress address;
    if (flags & 2) {
        const QByteArray raw = in.takeBytes(16).leftJustified(16, '\0');
        address.setAddress(reinterpret_cast<const quint8 *>(raw.constData()));
    } else {
        address.setAddress(quint32(in.takeNumber(4)));
    }
    const QString client = plainAddressText(address);
    const QByteArray bytes = QByteArray(reinterpret_cast<const char *>(in.data),
                                        qsizetype(qMin<size_t>(in.size, 65527)));

    qsizetype prefixLength = -2;
    const WatchEvent e = WatchEngine::datagramEvent(port, client, senderPort, time, bytes, withData, &prefixLength);
    FUZZ_CHECK(e.kind == WatchEvent::Kind::Datagram);
    FUZZ_CHECK(e.size == bytes.size());
    FUZZ_CHECK(e.entry.startsWith("Datagram On Port: "));
    FUZZ_CHECK(e.entry.endsWith("\r\n\r\n"));
    FUZZ_CHECK(e.entry.isValidUtf8());
    FUZZ_CHECK(e.entry.contains(" From: " + client.toLatin1() + " Sender Port: " + QByteArray::number(senderPort)));
    const bool dataShown = withData && !bytes.isEmpty();
    if (dataShown) {
        FUZZ_CHECK(e.received == bytes);
        FUZZ_CHECK(e.text == plainText(bytes));
        FUZZ_CHECK(prefixLength > 0);
        FUZZ_CHECK(e.entry.size() == prefixLength + e.text.size() + WatchEngine::DatagramEnding.size());
        FUZZ_CHECK(e.entry.mid(prefixLength, e.text.size()) == e.text);
        FUZZ_CHECK(e.entry.first(prefixLength).endsWith("\r\nData From Client: "));
    } else {
        FUZZ_CHECK(prefixLength == -1);
        FUZZ_CHECK(e.text.isEmpty() && e.received.isEmpty());
        FUZZ_CHECK(e.entry.count("\r\n") == 2);
    }

    // The log holds the entry, and the datagram's bytes as they came.
    LogStore store;
    if (dataShown) {
        const QByteArrayView entry(e.entry);
        store.appendDatagram(entry.first(prefixLength), e.text, WatchEngine::DatagramEnding, e.received, 1);
        FUZZ_CHECK(store.entryBytes(store.firstEntry()) == bytes);
        FUZZ_CHECK(store.connectionBytes(1) == bytes);
    } else {
        store.appendUtf8(e.entry);
        FUZZ_CHECK(!store.isDataEntry(store.firstEntry()));
    }
    FUZZ_CHECK(store.entryCount() == 1);
    FUZZ_CHECK(store.lastEntryUtf8() == e.entry);

    const QByteArray line = eventJsonLine(e);
    FUZZ_CHECK(line.endsWith('\n') && line.count('\n') == 1 && !line.contains('\r'));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && document.isObject());
    const QJsonObject o = document.object();
    FUZZ_CHECK(o.size() == 8);
    FUZZ_CHECK(o.value(QLatin1String("event")).toString() == QLatin1String("datagram"));
    FUZZ_CHECK(o.value(QLatin1String("port")).toInteger(-1) == port);
    FUZZ_CHECK(o.value(QLatin1String("client")).toString() == client);
    FUZZ_CHECK(o.value(QLatin1String("client_port")).toInteger(-1) == senderPort);
    FUZZ_CHECK(o.value(QLatin1String("bytes")).toInteger(-1) == bytes.size());
    FUZZ_CHECK(o.value(QLatin1String("text")).toString() == QString::fromUtf8(e.text));
    FUZZ_CHECK(QByteArray::fromBase64(o.value(QLatin1String("bytes_base64")).toString().toLatin1(),
                                      QByteArray::AbortOnBase64DecodingErrors)
               == e.received);
    FUZZ_CHECK(QDateTime::fromString(o.value(QLatin1String("time")).toString(), Qt::ISODateWithMs).toMSecsSinceEpoch()
               == time.toMSecsSinceEpoch());
    return 0;
}
