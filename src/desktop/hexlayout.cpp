/*
 * Turns the data entries of a log store into hex dump text, one store line at a time. lineText()
 * walks the entries that touch a line, gives each data entry's proportional share of its dump and
 * passes other entries through as display text. The bytes of the last data entry are kept between
 * calls, so whoever changes the store behind them has to call forget() or setStore().
 */
#include "desktop/hexlayout.h"

#include "desktop/logbox.h"
#include "engine/text/logstore.h"

namespace {

// Eight digits are the least, not the most: an offset past 0xffffffff takes more room instead of
// being cut.
QString offsetText(qint64 offset)
{
    return QStringLiteral("%1").arg(quint64(offset), 8, 16, QLatin1Char('0'));
}

// The rows of sixteen bytes, without the line that ends the dump.
QStringList dumpRows(QByteArrayView bytes, qint64 offset)
{
    static const char digits[] = "0123456789abcdef";
    QStringList rows;
    rows.reserve((bytes.size() + 15) / 16);
    for (qsizetype at = 0; at < bytes.size(); at += 16) {
        const qsizetype n = qMin<qsizetype>(16, bytes.size() - at);
        QString row = offsetText(offset + at) + QLatin1String("  ");
        for (qsizetype i = 0; i < 16; ++i) {
            if (i < n) {
                const uchar b = uchar(bytes[at + i]);
                row += QLatin1Char(digits[b >> 4]);
                row += QLatin1Char(digits[b & 15]);
            } else {
                // Fills up a short last row, so that its character column lines up with the rows
                // above.
                row += QLatin1String("  ");
            }
            row += QLatin1Char(' ');
            if (i == 7)
                row += QLatin1Char(' ');
        }
        row += QLatin1String(" |");
        for (qsizetype i = 0; i < n; ++i) {
            const uchar b = uchar(bytes[at + i]);
            row += QLatin1Char(b >= 0x20 && b < 0x7F ? char(b) : '.');
        }
        row += QLatin1Char('|');
        rows << row;
    }
    return rows;
}

} // namespace

HexLayout::HexLayout(const LogStore *store) : m_store(store) {}

void HexLayout::setStore(const LogStore *store)
{
    m_store = store;
    forget();
}

void HexLayout::forget()
{
    m_entry = -1;
    m_bytes.clear();
}

QStringList HexLayout::rows(QByteArrayView bytes, qint64 offset)
{
    QStringList rows = dumpRows(bytes, offset);
    // The dump ends with the offset after its last byte.
    if (!bytes.isEmpty())
        rows << offsetText(offset + bytes.size());
    return rows;
}

bool HexLayout::lineText(qint64 number, qint64 start, qint64 end, QString *text) const
{
    // The line's entries in turn: a data entry gives its share of the dump's
    // rows (the first line its prefix too), any other its text.
    QStringList parts;
    // Stays false when no data entry is met, which tells the caller to lay the line out as plain
    // text.
    bool dumped = false;
    for (qint64 e = m_store->entryAt(start); e < m_store->endEntry(); ++e) {
        const qint64 entryStart = m_store->entryStart(e);
        const qint64 entryEnd = m_store->entryEnd(e);
        if (entryStart >= end && e != m_store->entryAt(start))
            break;
        const LogStore::DataInfo info = m_store->dataInfo(e);
        if (info.entry < 0) {
            const qint64 a = qMax(start, entryStart);
            const qint64 b = qMin(end, entryEnd);
            if (b > a)
                parts << LogBox::displayText(LogBox::lineText(m_store->bytes(a, b)));
            continue;
        }
        dumped = true;
        if (m_entry != e) {
            m_entry = e;
            m_bytes = m_store->entryBytes(e);
        }
        const qint64 first = m_store->lineAt(entryStart);
        // The last byte decides the line, since entryEnd is already past the entry; qMax covers an
        // entry without bytes.
        const qint64 last = m_store->lineAt(qMax(entryStart, entryEnd - 1));
        const qint64 lines = last - first + 1;
        // The rows of bytes, and after them the line with the offset where
        // the entry's bytes end.
        const qint64 byteRows = (m_bytes.size() + 15) / 16;
        const qint64 rows = byteRows + (m_bytes.isEmpty() ? 0 : 1);
        const qint64 i = number - first;
        if (i == 0)
            parts << QString::fromUtf8(m_store->bytes(entryStart, info.textStart)).trimmed();
        // Integer shares leave neither gap nor overlap between lines. 40 bytes make 3 byte rows
        // and 1 offset row; over 3 lines the shares are rows 0 to 1, 1 to 2 and 2 to 4, so the
        // last line takes a byte row and the offset. With more lines than rows, some lines get
        // nothing.
        const qint64 from = i * rows / lines;
        const qint64 to = (i + 1) * rows / lines;
        const qint64 bytesTo = qMin(to, byteRows);
        if (bytesTo > from)
            parts << dumpRows(
                    QByteArrayView(m_bytes).sliced(from * 16, qMin<qint64>(m_bytes.size(), bytesTo * 16) - from * 16),
                    info.offset + from * 16);
        if (to > byteRows)
            parts << offsetText(info.offset + m_bytes.size());
    }
    if (!dumped)
        return false;
    // An empty part would show as a blank row. A line left with no parts still returns true, with
    // empty text.
    parts.removeAll(QString());
    *text = parts.join(QChar::LineSeparator);
    return true;
}
