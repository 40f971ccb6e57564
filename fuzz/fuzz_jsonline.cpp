// The JSON line of each data event of a client, the events made as the
// engine makes them (the decoder over the arrivals, the rest when the client
// closes). Every line is one JSON object that gives back the event: its text,
// its byte count, the port and the client; the texts together are the bytes'.
// Each line, and the same on a terminal, is byte for byte the one that
// QJsonDocument writes (tests/support/jsonreference.h).
//
// The input: the port and the client's port (two bytes each, high first),
// the time (six bytes, milliseconds since 1970), the client's address (a
// length byte, then its bytes), then the arrivals as SplitInput() reads them.
#include "fuzzsupport.h"

#include "engine/text/clienttextdecoder.h"
#include "engine/watch/watchengine.h"
#include "engine/output/eventjson.h"
#include "headless/consolewatcher.h"
#include "jsonreference.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

void checkLine(const WatchEvent &event)
{
    const QByteArray line = ConsoleWatcher::jsonLine(event);
    FUZZ_CHECK(line == JsonReference::line(event));
    QByteArray shown;
    appendEventJsonLine(shown, event, true);
    FUZZ_CHECK(shown == JsonReference::terminalLine(event));
    FUZZ_CHECK(line.endsWith('\n'));
    FUZZ_CHECK(line.count('\n') == 1 && !line.contains('\r'));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError);
    FUZZ_CHECK(document.isObject());
    const QJsonObject o = document.object();

    FUZZ_CHECK(o.value(QLatin1String("event")).toString() == QLatin1String("data"));
    FUZZ_CHECK(o.value(QLatin1String("port")).toInteger(-1) == event.port);
    FUZZ_CHECK(o.value(QLatin1String("text")).toString() == JsonReference::text(event.text));
    FUZZ_CHECK(o.value(QLatin1String("bytes")).toInteger(-1) == event.received.size());
    FUZZ_CHECK(QByteArray::fromBase64(o.value(QLatin1String("bytes_base64")).toString().toLatin1(),
                                      QByteArray::AbortOnBase64DecodingErrors)
               == event.received);
    if (event.client.isEmpty()) {
        FUZZ_CHECK(!o.contains(QLatin1String("client")) && !o.contains(QLatin1String("client_port")));
        FUZZ_CHECK(o.size() == 6);
    } else {
        FUZZ_CHECK(o.value(QLatin1String("client")).toString() == event.client);
        FUZZ_CHECK(o.value(QLatin1String("client_port")).toInteger(-1) == event.clientPort);
        FUZZ_CHECK(o.size() == 8);
    }

    // ISO 8601 with milliseconds and the offset, which read back as the
    // moment itself.
    static const QRegularExpression iso(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    const QString time = o.value(QLatin1String("time")).toString();
    FUZZ_CHECK(iso.match(time).hasMatch());
    FUZZ_CHECK(QDateTime::fromString(time, Qt::ISODateWithMs).toMSecsSinceEpoch() == event.time.toMSecsSinceEpoch());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    WatchEvent event;
    event.kind = WatchEvent::Kind::Data;
    event.port = int(in.takeNumber(2));
    event.clientPort = quint16(in.takeNumber(2));
    // Up to the year 2100.
    event.time = QDateTime::fromMSecsSinceEpoch(qint64(in.takeNumber(6) % 4102444800000));
    event.client = QString::fromUtf8(in.takeBytes(in.takeNumber(1)));
    const Arrivals input = SplitInput(in.data, in.size);

    ClientTextDecoder decoder;
    QString all;
    for (qsizetype i = 0; i < input.pieces.size(); ++i) {
        event.received = input.pieces[i];
        event.text = decoder.decodeToUtf8(event.received);
        if (i == input.pieces.size() - 1)
            event.text += decoder.finishToUtf8(); // the client closed
        // Only the first bytes of a character: they come with the next.
        if (event.text.isEmpty())
            continue;
        event.entry = "Data From Client: " + event.text + "\r\n";
        checkLine(event);
        all += QString::fromUtf8(event.text);
    }
    FUZZ_CHECK(all == ExpectedText(input.payload));
    return 0;
}
