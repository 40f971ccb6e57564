/*
 * Turns one watch event into a compact JSON object on a line of its own, leaving out the fields
 * that its kind or an empty client gives no value for.
 */
#include "engine/eventjson.h"

#include "engine/watchengine.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString isoTime(const QDateTime &time)
{
    // ISO 8601 with milliseconds and the offset from UTC always written out.
    const int offset = time.offsetFromUtc();
    // The sign is written apart, so an offset of -12600 seconds gives 210 minutes and then
    // "-03:30", with no second minus.
    const int minutes = qAbs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QStringLiteral("%1:%2")
                     .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                     .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QByteArray eventJsonLine(const WatchEvent &event)
{
    QJsonObject o;
    o.insert(QStringLiteral("time"), isoTime(event.time));
    o.insert(QStringLiteral("event"), QLatin1String(eventName(event.kind)));
    o.insert(QStringLiteral("port"), event.port);
    if (!event.client.isEmpty()) {
        o.insert(QStringLiteral("client"), event.client);
        o.insert(QStringLiteral("client_port"), event.clientPort);
    }
    if (event.kind == WatchEvent::Kind::Data) {
        o.insert(QStringLiteral("text"), QString::fromUtf8(event.text));
        // Counted from the received bytes, not from the text above, so the two lengths may differ.
        o.insert(QStringLiteral("bytes"), qint64(event.received.size()));
    } else if (event.kind == WatchEvent::Kind::Note) {
        o.insert(QStringLiteral("text"), QString::fromUtf8(event.entry));
    }
    // JSON escapes line breaks inside strings, so the newline added here is the only one.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}
