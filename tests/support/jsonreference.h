#pragma once

// The console watcher's JSON line as QJsonDocument writes it: the form its
// readers have always had, against which the watcher's own writer is held
// byte for byte (tests/headless, fuzz/fuzz_jsonline). One thing differs from
// the QJsonObject the watcher once built: a text that begins with U+FEFF
// keeps it, as the log does (QString::fromUtf8 would take it for a byte
// order mark and drop it).

#include "engine/watch/watchengine.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace JsonReference {

inline QString isoTime(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QStringLiteral("%1:%2")
                     .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                     .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The bytes as QString, U+FFFD for what is not UTF-8, a first U+FEFF kept.
inline QString text(const QByteArray &utf8)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder(utf8);
}

inline QByteArray line(const WatchEvent &event)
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
        o.insert(QStringLiteral("text"), text(event.text));
        o.insert(QStringLiteral("bytes"), qint64(event.received.size()));
        o.insert(QStringLiteral("bytes_base64"), QString::fromLatin1(event.received.toBase64()));
    } else if (event.kind == WatchEvent::Kind::Note) {
        o.insert(QStringLiteral("text"), text(event.entry));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// The line as a terminal is given it: DEL and the C1 controls, which
// QJsonDocument leaves as they are, as \u00hh.
inline QByteArray terminalLine(const WatchEvent &event)
{
    const QByteArray plain = line(event);
    QByteArray shown;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        auto c = uchar(plain[i]);
        if (c == 0xC2 && i + 1 < plain.size() && uchar(plain[i + 1]) >= 0x80 && uchar(plain[i + 1]) <= 0x9F)
            c = uchar(plain[++i]);
        else if (c != 0x7F) {
            shown += char(c);
            continue;
        }
        shown += "\\u00" + QByteArray::number(c, 16).rightJustified(2, '0');
    }
    return shown;
}

} // namespace JsonReference
