#include "engine/logstore.h"

#include "engine/bytescan.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace {

bool isContinuation(char c)
{
    return (uchar(c) & 0xC0) == 0x80;
}

} // namespace

LogStore::LogStore(qsizetype capacity, QObject *parent)
    : QObject(parent),
      // Positions are kept in 32 bits: the log must span less than 4 GiB.
      m_capacity(std::clamp<qsizetype>(capacity, 1, qsizetype(1) << 31)),
      m_maxLines(qMax<qsizetype>(m_capacity / 16, 64)),
      m_maxEntries(qMax<qsizetype>(m_capacity / 16, 64)),
      // A record of a data entry takes some fifty bytes besides the bytes:
      // a client that sends one byte at a time must not make them outgrow
      // the log itself.
      m_maxData(qMax<qsizetype>(m_capacity / 256, 64))
{
}

LogStore::~LogStore() = default;

void LogStore::append(const QString &entry)
{
    appendUtf8(entry.toUtf8());
}

qint64 LogStore::unpack(quint32 packed) const
{
    return m_begin + qint64(quint32(packed - quint32(m_begin)));
}

char LogStore::byteAt(qint64 position) const
{
    return m_blocks[size_t(position / BlockSize - m_firstBlock)][position % BlockSize];
}

void LogStore::put(const char *data, qsizetype n)
{
    while (n > 0) {
        const qint64 offset = m_end % BlockSize;
        if (offset == 0 && m_end / BlockSize >= m_firstBlock + qint64(m_blocks.size())) {
            if (m_blocks.empty())
                m_firstBlock = m_end / BlockSize;
            // Left uninitialised: only what is written is ever read. A full
            // log drops a block for each it takes: the dropped one is taken
            // again, so the system neither unmaps nor faults in its pages.
            if (m_spare)
                m_blocks.push_back(std::move(m_spare));
            else
                m_blocks.emplace_back(new char[BlockSize]);
        }
        const qsizetype take = qsizetype(qMin<qint64>(n, BlockSize - offset));
        std::memcpy(m_blocks.back().get() + offset, data, size_t(take));
        data += take;
        n -= take;
        m_end += take;
    }
}

void LogStore::pushLine(qint64 start)
{
    m_lines.push_back(quint32(start));
}

void LogStore::indexLines(const char *bytes, qsizetype n, qint64 at)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes);
    qsizetype i = 0;
    if (m_lastWasCr && n > 0 && data[0] == '\n') {
        // The CR that ended the last entry and this LF are one line end.
        m_lines.back() = quint32(at + 1);
        i = 1;
    }
    m_lastWasCr = false;
    // Where the current line starts, counted from the entry's first byte (a
    // line that began in an earlier entry starts before it).
    qint64 lineStart = unpack(m_lines.back()) - at;
    ByteScan::LineEnds lineEnds(data, n, i);
    while (i < n) {
        // The byte at which the line would be a whole piece long: a line end
        // is looked for up to it, and there the piece ends unless it is one.
        const qsizetype pieceEnd = qsizetype(qMax<qint64>(i, lineStart + PieceLength));
        const qsizetype end = lineEnds.next(i, qMin(n, pieceEnd + 1));
        if (end <= pieceEnd && end < n) {
            qsizetype next = end + 1;
            if (data[end] == '\r') {
                if (next < n && data[next] == '\n')
                    ++next;
                else if (next == n)
                    m_lastWasCr = true;
            }
            lineStart = next;
            pushLine(at + next);
            i = next;
            continue;
        }
        if (pieceEnd >= n)
            break;
        // A piece ends where a character begins.
        qsizetype cut = pieceEnd;
        while (cut > 0 && pieceEnd - cut < 3 && isContinuation(char(data[cut])) && cut - 1 > lineStart)
            --cut;
        lineStart = cut;
        pushLine(at + cut);
        i = pieceEnd + 1;
    }
}

void LogStore::appendUtf8(QByteArrayView entry)
{
    appendParts({entry});
}

void LogStore::appendParts(std::initializer_list<QByteArrayView> parts)
{
    qsizetype total = 0;
    for (QByteArrayView part : parts)
        total += part.size();
    if (total == 0)
        return;
    startEntry(m_end);
    for (QByteArrayView part : parts) {
        // An empty part is no end of a line: a CR before it and an LF after
        // it are one line end still.
        if (part.isEmpty())
            continue;
        const qint64 partAt = m_end;
        put(part.data(), part.size());
        indexLines(part.data(), part.size(), partAt);
    }
    makeRoom();
    emit grown();
}

void LogStore::startEntry(qint64 at)
{
    if (m_lines.empty())
        pushLine(at);
    m_entries.push_back(quint32(at));
}

void LogStore::appendData(QByteArrayView prefix, QByteArrayView text, QByteArrayView ending, const QByteArray &received,
                          quint32 connection)
{
    if (prefix.size() + text.size() + ending.size() == 0)
        return;
    const qint64 entry = endEntry();
    startEntry(m_end);
    qint64 textStart = m_end;
    for (QByteArrayView part : {prefix, text, ending}) {
        if (part.isEmpty())
            continue;
        if (part.data() == text.data() && part.size() == text.size())
            textStart = m_end;
        const qint64 partAt = m_end;
        put(part.data(), part.size());
        indexLines(part.data(), part.size(), partAt);
    }
    if (text.isEmpty())
        textStart = m_end - ending.size();
    if (connection != m_lastConnection) {
        m_lastConnection = connection;
        m_lastConnectionBytes = 0;
    }
    DataRecord record{entry, m_lastConnectionBytes, textStart, quint32(text.size()), connection, QByteArray(), true};
    // Valid UTF-8 passes the decoder as it came: then the text is the bytes.
    const bool same = received.size() == text.size()
                      && (received.constData() == text.data() || QByteArrayView(received) == text);
    if (!same) {
        record.inText = false;
        record.separate = received;
        // A short read leaves the whole read buffer behind it.
        if (record.separate.capacity() > record.separate.size() + record.separate.size() / 4 + 64)
            record.separate.squeeze();
        m_separateBytes += received.size();
    }
    m_lastConnectionBytes += received.size();
    m_data.push_back(std::move(record));
    makeRoom();
    emit grown();
}

qsizetype LogStore::dataIndex(qint64 entry) const
{
    const auto it = std::lower_bound(m_data.begin(), m_data.end(), entry,
                                     [](const DataRecord &r, qint64 e) { return r.entry < e; });
    if (it == m_data.end() || it->entry != entry)
        return -1;
    return qsizetype(it - m_data.begin());
}

qint64 LogStore::entryStart(qint64 entry) const
{
    const qint64 i = entry - m_firstEntry;
    if (i < 0)
        return m_begin;
    if (i >= entryCount())
        return m_end;
    return qMax(m_begin, unpack(m_entries[size_t(i)]));
}

qint64 LogStore::entryEnd(qint64 entry) const
{
    return entryStart(entry + 1);
}

qint64 LogStore::entryAt(qint64 position) const
{
    if (m_entries.empty())
        return m_firstEntry;
    const quint32 key = quint32(qBound(m_begin, position, m_end) - m_begin);
    const auto it = std::upper_bound(m_entries.begin(), m_entries.end(), key, [this](quint32 k, quint32 start) {
        return k < quint32(start - quint32(m_begin));
    });
    return m_firstEntry + qMax<qint64>(0, qint64(it - m_entries.begin()) - 1);
}

LogStore::DataInfo LogStore::dataInfo(qint64 entry) const
{
    DataInfo info;
    const qsizetype i = dataIndex(entry);
    if (i < 0)
        return info;
    const DataRecord &r = m_data[size_t(i)];
    info.entry = r.entry;
    info.connection = r.connection;
    info.offset = r.offset;
    info.length = r.inText ? qsizetype(r.textLength) : r.separate.size();
    info.textStart = qMax(m_begin, r.textStart);
    info.textEnd = qMax(m_begin, r.textStart + qint64(r.textLength));
    return info;
}

QByteArray LogStore::entryBytes(qint64 entry) const
{
    const qsizetype i = dataIndex(entry);
    if (i < 0)
        return QByteArray();
    const DataRecord &r = m_data[size_t(i)];
    return r.inText ? bytes(r.textStart, r.textStart + qint64(r.textLength)) : r.separate;
}

qint64 LogStore::dataEntryIn(qint64 from, qint64 to) const
{
    if (isEmpty())
        return -1;
    if (to < from)
        std::swap(from, to);
    const qint64 first = entryAt(from);
    // A selection that ends where an entry starts holds nothing of it.
    const qint64 last = to > from ? entryAt(to - 1) : first;
    const auto it = std::lower_bound(m_data.begin(), m_data.end(), first,
                                     [](const DataRecord &r, qint64 e) { return r.entry < e; });
    return it != m_data.end() && it->entry <= last ? it->entry : -1;
}

QList<qint64> LogStore::connectionEntries(quint32 connection) const
{
    QList<qint64> entries;
    for (const DataRecord &r : m_data) {
        if (r.connection == connection)
            entries.append(r.entry);
    }
    return entries;
}

bool LogStore::writeConnectionBytes(quint32 connection, const std::function<bool(QByteArrayView)> &write) const
{
    // A connection's entries follow one another: from its first on, until
    // the next connection's.
    auto it = std::find_if(m_data.begin(), m_data.end(),
                           [connection](const DataRecord &r) { return r.connection == connection; });
    for (; it != m_data.end() && it->connection == connection; ++it) {
        if (it->inText) {
            if (!forEachPiece(it->textStart, it->textStart + qint64(it->textLength), write))
                return false;
        } else if (!it->separate.isEmpty() && !write(it->separate)) {
            return false;
        }
    }
    return true;
}

QByteArray LogStore::connectionBytes(quint32 connection) const
{
    QByteArray all;
    writeConnectionBytes(connection, [&all](QByteArrayView piece) {
        all.append(piece);
        return true;
    });
    return all;
}

void LogStore::makeRoom()
{
    // The lines from an entry on are never more than all the lines kept, so
    // the search for the entry's line is needed only when those are over.
    // The bytes kept beside the text count as the text does: what goes with
    // the entries before `first` is told as they go.
    size_t firstData = 0;
    qsizetype separate = m_separateBytes;
    const auto over = [&](qint64 from, size_t entries) {
        return m_end - from + separate > m_capacity || qsizetype(entries) > m_maxEntries
               || qsizetype(m_data.size() - firstData) > m_maxData
               || (lineCount() > m_maxLines && endLine() - lineAt(from) > m_maxLines);
    };
    size_t first = 0;
    while (m_entries.size() - first > 1 && over(unpack(m_entries[first]), m_entries.size() - first)) {
        ++first;
        while (firstData < m_data.size() && m_data[firstData].entry < m_firstEntry + qint64(first))
            separate -= m_data[firstData++].separate.size();
    }
    if (first > 0)
        dropBefore(unpack(m_entries[first]));
    if (size() + m_separateBytes > m_capacity && !m_data.empty() && !m_data.back().inText) {
        // One entry larger than the whole log: its bytes keep their newest
        // part, as its text does, and the text goes first.
        DataRecord &r = m_data.back();
        const qsizetype keep = qMax<qsizetype>(0, m_capacity - size());
        const qsizetype cut = r.separate.size() - qMin(keep, r.separate.size());
        if (cut > 0) {
            r.separate = r.separate.sliced(cut);
            r.offset += cut;
            m_separateBytes -= cut;
        }
    }
    if (size() > m_capacity) {
        // One entry larger than the whole log keeps only its newest part,
        // cut where a character begins.
        qint64 from = m_end - m_capacity;
        while (from < m_end && isContinuation(byteAt(from)))
            ++from;
        dropBefore(from);
    }
    if (qsizetype(m_lines.size()) > m_maxLines)
        dropBefore(unpack(m_lines[m_lines.size() - size_t(m_maxLines)]));
}

void LogStore::dropBefore(qint64 position)
{
    if (position <= m_begin)
        return;
    // Entries and lines that start before the new beginning go; the one that
    // holds it now starts there.
    // Both lists are in order: what goes is found by halves and goes at once.
    const auto startingBy = [this, position](const std::deque<quint32> &starts) {
        const quint32 key = quint32(position - m_begin);
        const auto after = std::upper_bound(starts.begin() + 1, starts.end(), key, [this](quint32 k, quint32 start) {
            return k < quint32(start - quint32(m_begin));
        });
        return qsizetype(after - starts.begin()) - 1;
    };
    if (m_entries.size() > 1) {
        const qsizetype gone = startingBy(m_entries);
        m_entries.erase(m_entries.begin(), m_entries.begin() + gone);
        m_firstEntry += gone;
    }
    while (!m_data.empty() && m_data.front().entry < m_firstEntry) {
        m_separateBytes -= m_data.front().separate.size();
        m_data.pop_front();
    }
    if (!m_data.empty() && m_data.front().inText && m_data.front().textStart < position) {
        // The entry cut at the new beginning keeps the bytes of its text that
        // are still held.
        DataRecord &r = m_data.front();
        const qint64 cut = qMin<qint64>(position - r.textStart, r.textLength);
        r.textStart += cut;
        r.textLength -= quint32(cut);
        r.offset += cut;
    }
    if (m_lines.size() > 1) {
        const qsizetype gone = startingBy(m_lines);
        m_lines.erase(m_lines.begin(), m_lines.begin() + gone);
        m_firstLine += gone;
    }
    m_begin = position;
    m_entries.front() = quint32(position);
    m_lines.front() = quint32(position);
    while (!m_blocks.empty() && (m_firstBlock + 1) * BlockSize <= m_begin) {
        if (!m_spare)
            m_spare = std::move(m_blocks.front());
        m_blocks.pop_front();
        ++m_firstBlock;
    }
}

void LogStore::clear()
{
    m_blocks.clear();
    m_spare.reset();
    m_entries.clear();
    m_lines.clear();
    m_data.clear();
    m_separateBytes = 0;
    m_firstEntry = 0;
    m_lastConnection = 0;
    m_lastConnectionBytes = 0;
    m_begin = m_end = 0;
    m_firstBlock = 0;
    m_firstLine = 0;
    m_lastWasCr = false;
    emit cleared();
}

bool LogStore::forEachPiece(qint64 from, qint64 to, const std::function<bool(QByteArrayView)> &piece) const
{
    from = qMax(from, m_begin);
    to = qMin(to, m_end);
    while (from < to) {
        const qint64 offset = from % BlockSize;
        const qint64 take = qMin(to - from, BlockSize - offset);
        const char *block = m_blocks[size_t(from / BlockSize - m_firstBlock)].get();
        if (!piece(QByteArrayView(block + offset, qsizetype(take))))
            return false;
        from += take;
    }
    return true;
}

QByteArray LogStore::bytes(qint64 from, qint64 to) const
{
    from = qMax(from, m_begin);
    to = qMin(to, m_end);
    if (from >= to)
        return QByteArray();
    QByteArray out(qsizetype(to - from), Qt::Uninitialized);
    char *w = out.data();
    forEachPiece(from, to, [&w](QByteArrayView piece) {
        std::memcpy(w, piece.data(), size_t(piece.size()));
        w += piece.size();
        return true;
    });
    return out;
}

QByteArray LogStore::utf8() const
{
    return bytes(m_begin, m_end);
}

QString LogStore::text() const
{
    // Decoded block by block: the UTF-8 copy of the whole log is never made.
    // No more UTF-16 units than bytes come out of UTF-8.
    QString all(size(), Qt::Uninitialized);
    QStringDecoder stream(QStringDecoder::Utf8);
    QChar *out = all.data();
    forEachPiece(m_begin, m_end, [&](QByteArrayView piece) {
        out = stream.appendToBuffer(out, piece);
        return true;
    });
    all.truncate(out - all.constData());
    return all;
}

QByteArray LogStore::lastEntryUtf8() const
{
    return m_entries.empty() ? QByteArray() : bytes(unpack(m_entries.back()), m_end);
}

QString LogStore::lastEntry() const
{
    return QString::fromUtf8(lastEntryUtf8());
}

bool LogStore::writeTo(const std::function<bool(QByteArrayView)> &write) const
{
    return forEachPiece(m_begin, m_end, write);
}

qsizetype LogStore::memoryUsed() const
{
    return qsizetype(m_blocks.size() + (m_spare ? 1 : 0)) * BlockSize
           + qsizetype(m_entries.size() + m_lines.size()) * qsizetype(sizeof(quint32))
           + qsizetype(m_data.size()) * qsizetype(sizeof(DataRecord)) + m_separateBytes;
}

qint64 LogStore::lineStart(qint64 line) const
{
    const qint64 i = line - m_firstLine;
    if (i < 0)
        return m_begin;
    if (i >= lineCount())
        return m_end;
    return unpack(m_lines[size_t(i)]);
}

qint64 LogStore::lineEnd(qint64 line) const
{
    return lineStart(line + 1);
}

QByteArray LogStore::lineUtf8(qint64 line) const
{
    return bytes(lineStart(line), lineEnd(line));
}

qint64 LogStore::lineAt(qint64 position) const
{
    if (m_lines.empty())
        return m_firstLine;
    const quint32 key = quint32(qBound(m_begin, position, m_end) - m_begin);
    // The first line that starts after the position, then one back.
    const auto it = std::upper_bound(m_lines.begin(), m_lines.end(), key, [this](quint32 k, quint32 start) {
        return k < quint32(start - quint32(m_begin));
    });
    return m_firstLine + qMax<qint64>(0, qint64(it - m_lines.begin()) - 1);
}
