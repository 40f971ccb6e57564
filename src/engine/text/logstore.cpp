#include "engine/text/logstore.h"

#include "engine/text/blockmemory.h"
#include "engine/text/bytescan.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace {

bool isContinuation(char c)
{
    return (uchar(c) & 0xC0) == 0x80;
}

} // namespace

void LogStore::GiveBlock::operator()(char *block) const
{
    BlockMemory::give(block, BlockSize);
}

LogStore::Block LogStore::newBlock()
{
    static_assert(BlockSize % BlockMemory::LargePage == 0);
    return Block(BlockMemory::take(BlockSize));
}

// Bytes appended at the end and dropped from the front, in blocks taken
// again once dropped. They are ordinary memory, smaller than the text's: the
// bytes beside the text are a share of the log, often none, and its last
// block and the spare would otherwise each hold a large page.
class LogStore::ByteRing
{
public:
    static constexpr qint64 RingBlockSize = qint64(1) << 18;
    qint64 begin = 0;
    qint64 end = 0;

    void put(const char *data, qsizetype n)
    {
        while (n > 0) {
            const qint64 offset = end % RingBlockSize;
            if (offset == 0 && end / RingBlockSize >= firstBlock + qint64(blocks.size())) {
                if (blocks.empty())
                    firstBlock = end / RingBlockSize;
                if (spare)
                    blocks.push_back(std::move(spare));
                else
                    blocks.emplace_back(new char[RingBlockSize]);
            }
            const qsizetype take = qsizetype(qMin<qint64>(n, RingBlockSize - offset));
            std::memcpy(blocks.back().get() + offset, data, size_t(take));
            data += take;
            n -= take;
            end += take;
        }
    }

    bool forEachPiece(qint64 from, qint64 to, const std::function<bool(QByteArrayView)> &piece) const
    {
        from = qMax(from, begin);
        to = qMin(to, end);
        while (from < to) {
            const qint64 offset = from % RingBlockSize;
            const qint64 take = qMin(to - from, RingBlockSize - offset);
            const char *block = blocks[size_t(from / RingBlockSize - firstBlock)].get();
            if (!piece(QByteArrayView(block + offset, qsizetype(take))))
                return false;
            from += take;
        }
        return true;
    }

    void dropBefore(qint64 position)
    {
        begin = qBound(begin, position, end);
        while (!blocks.empty() && (firstBlock + 1) * RingBlockSize <= begin) {
            if (!spare)
                spare = std::move(blocks.front());
            blocks.pop_front();
            ++firstBlock;
        }
    }

    void clear()
    {
        blocks.clear();
        spare.reset();
        begin = end = 0;
        firstBlock = 0;
    }

    qsizetype memoryUsed() const { return qsizetype(blocks.size() + (spare ? 1 : 0)) * RingBlockSize; }

private:
    std::deque<std::unique_ptr<char[]>> blocks;
    qint64 firstBlock = 0;
    std::unique_ptr<char[]> spare;
};

LogStore::LogStore(qsizetype capacity, QObject *parent)
    : QObject(parent),
      // Positions are kept in 32 bits: the log must span less than 4 GiB.
      m_capacity(std::clamp<qsizetype>(capacity, 1, qsizetype(1) << 31)),
      m_maxLines(qMax<qsizetype>(m_capacity / 16, 64)),
      m_maxEntries(qMax<qsizetype>(m_capacity / 16, 64))
{
    m_raw = std::make_unique<ByteRing>();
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
                m_blocks.push_back(newBlock());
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

void LogStore::appendData(QByteArrayView prefix, QByteArrayView text, QByteArrayView ending, QByteArrayView carried,
                          QByteArrayView received, quint32 connection)
{
    if (text.isEmpty()) {
        // No text, no entry of data: only what the log shows of it.
        appendParts({prefix, text, ending});
        return;
    }
    startEntry(m_end);
    qint64 textStart = m_end;
    for (QByteArrayView part : {prefix, text, ending}) {
        if (part.isEmpty())
            continue;
        if (part.data() == text.data())
            textStart = m_end;
        const qint64 partAt = m_end;
        put(part.data(), part.size());
        indexLines(part.data(), part.size(), partAt);
    }
    if (m_data.empty())
        m_dataBegin = m_dataEnd;
    if (m_newRun || m_connections.empty() || m_connections.back().connection != connection)
        m_connections.push_back({m_dataEnd, textStart, connection});
    // Valid UTF-8 passes the decoder as it came: then the text is the bytes,
    // and they are kept once.
    const qsizetype length = carried.size() + received.size();
    const bool same = length == text.size() && (carried.isEmpty() || text.first(carried.size()) == carried)
                      && (received.data() == text.data() + carried.size() || text.sliced(carried.size()) == received);
    DataRecord record{quint32(textStart), quint32(m_dataEnd), quint32(m_raw->end),
                      quint32(text.size()) | (same ? InText : 0)};
    if (!same) {
        m_raw->put(carried.data(), carried.size());
        m_raw->put(received.data(), received.size());
        m_separateBytes += length;
    }
    m_dataEnd += length;
    m_data.push_back(record);
    makeRoom();
    emit grown();
}

qint64 LogStore::recordDataStart(const DataRecord &r) const
{
    return m_dataBegin + qint64(quint32(r.dataPos - quint32(m_dataBegin)));
}

qint64 LogStore::recordDataEnd(size_t i) const
{
    return i + 1 < m_data.size() ? recordDataStart(m_data[i + 1]) : m_dataEnd;
}

qint64 LogStore::recordRawStart(const DataRecord &r) const
{
    return m_raw->begin + qint64(quint32(r.rawPos - quint32(m_raw->begin)));
}

qsizetype LogStore::dataIndex(qint64 entry) const
{
    if (entry < m_firstEntry || entry >= endEntry())
        return -1;
    const qint64 start = entryStart(entry);
    const qint64 end = entryEnd(entry);
    const auto it = std::lower_bound(m_data.begin(), m_data.end(), start,
                                     [this](const DataRecord &r, qint64 p) { return recordTextStart(r) < p; });
    if (it == m_data.end() || recordTextStart(*it) >= end)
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
    return unpack(m_entries[size_t(i)]);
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
    const qint64 textStart = recordTextStart(r);
    // The connection whose first record is the last to start by this one.
    const auto c = std::upper_bound(m_connections.begin(), m_connections.end(), textStart,
                                    [](qint64 p, const ConnectionStart &s) { return p < s.textPos; });
    const qint64 dataStart = recordDataStart(r);
    info.entry = entry;
    info.connection = c == m_connections.begin() ? 0 : (c - 1)->connection;
    info.offset = c == m_connections.begin() ? 0 : dataStart - (c - 1)->dataPos;
    info.length = qsizetype(recordDataEnd(size_t(i)) - dataStart);
    info.textStart = textStart;
    info.textEnd = textStart + qint64(r.textLength & ~InText);
    return info;
}

bool LogStore::forEachRecordPiece(size_t i, const std::function<bool(QByteArrayView)> &piece) const
{
    const DataRecord &r = m_data[i];
    const qint64 length = recordDataEnd(i) - recordDataStart(r);
    if (r.textLength & InText) {
        const qint64 from = recordTextStart(r);
        return forEachPiece(from, from + length, piece);
    }
    const qint64 from = recordRawStart(r);
    return m_raw->forEachPiece(from, from + length, piece);
}

QByteArray LogStore::entryBytes(qint64 entry) const
{
    const qsizetype i = dataIndex(entry);
    QByteArray out;
    if (i >= 0) {
        forEachRecordPiece(size_t(i), [&out](QByteArrayView piece) {
            out.append(piece);
            return true;
        });
    }
    return out;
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
    const auto it = std::lower_bound(m_data.begin(), m_data.end(), entryStart(first),
                                     [this](const DataRecord &r, qint64 p) { return recordTextStart(r) < p; });
    if (it == m_data.end() || recordTextStart(*it) >= entryEnd(last))
        return -1;
    return entryAt(recordTextStart(*it));
}

void LogStore::appendDatagram(QByteArrayView prefix, QByteArrayView text, QByteArrayView ending,
                              QByteArrayView received, quint32 sender)
{
    m_newRun = true;
    appendData(prefix, text, ending, QByteArrayView(), received, sender);
    m_newRun = false;
}

QList<std::pair<size_t, size_t>> LogStore::connectionRecords(quint32 connection) const
{
    // A connection's entries follow one another; a sender's datagrams may
    // come between other senders', and make a run each time they resume.
    QList<std::pair<size_t, size_t>> runs;
    const auto byText = [this](const DataRecord &r, qint64 p) { return recordTextStart(r) < p; };
    for (auto c = m_connections.begin(); c != m_connections.end(); ++c) {
        if (c->connection != connection)
            continue;
        const auto first = std::lower_bound(m_data.begin(), m_data.end(), c->textPos, byText);
        const auto last = c + 1 == m_connections.end()
                                  ? m_data.end()
                                  : std::lower_bound(first, m_data.end(), (c + 1)->textPos, byText);
        if (first != last)
            runs.append({size_t(first - m_data.begin()), size_t(last - m_data.begin())});
    }
    return runs;
}

QList<qint64> LogStore::connectionEntries(quint32 connection) const
{
    QList<qint64> entries;
    for (const auto &[first, last] : connectionRecords(connection)) {
        for (size_t i = first; i < last; ++i)
            entries.append(entryAt(recordTextStart(m_data[i])));
    }
    return entries;
}

bool LogStore::writeConnectionBytes(quint32 connection, const std::function<bool(QByteArrayView)> &write) const
{
    for (const auto &[first, last] : connectionRecords(connection)) {
        for (size_t i = first; i < last; ++i) {
            if (!forEachRecordPiece(i, write))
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

qsizetype LogStore::separateLength(size_t i) const
{
    return m_data[i].textLength & InText ? 0 : qsizetype(recordDataEnd(i) - recordDataStart(m_data[i]));
}

void LogStore::makeRoom()
{
    // The lines from an entry on are never more than all the lines kept, so
    // the search for the entry's line is needed only when those are over.
    // The bytes kept beside the text count as the text does: those of the
    // entries before `first` are let go as the entries are.
    size_t firstData = 0;
    qsizetype separate = m_separateBytes;
    const auto over = [&](qint64 from, size_t entries) {
        return m_end - from + separate > m_capacity || qsizetype(entries) > m_maxEntries
               || (lineCount() > m_maxLines && endLine() - lineAt(from) > m_maxLines);
    };
    size_t first = 0;
    while (m_entries.size() - first > 1 && over(unpack(m_entries[first]), m_entries.size() - first)) {
        ++first;
        const qint64 kept = unpack(m_entries[first]);
        for (; firstData < m_data.size() && recordTextStart(m_data[firstData]) < kept; ++firstData)
            separate -= separateLength(firstData);
    }
    if (first > 0)
        dropBefore(unpack(m_entries[first]));
    if (size() + m_separateBytes > m_capacity && m_data.size() == 1 && !(m_data.back().textLength & InText)) {
        // One entry larger than the whole log: its bytes keep their newest
        // part, as its text does.
        DataRecord &r = m_data.back();
        const qsizetype length = separateLength(0);
        const qsizetype cut = length - qMin(qMax<qsizetype>(0, m_capacity - size()), length);
        if (cut > 0) {
            const qint64 rawStart = recordRawStart(r) + cut;
            m_dataBegin = recordDataStart(r) + cut;
            m_raw->dropBefore(rawStart);
            r.rawPos = quint32(rawStart);
            r.dataPos = quint32(m_dataBegin);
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

void LogStore::dropDataBefore(qint64 kept, qint64 position)
{
    // The records of the entries gone go with their bytes.
    qint64 rawEnd = m_raw->begin;
    // An entry cut to nothing (a log smaller than its line end) keeps
    // nothing of its bytes either.
    if (position >= m_end)
        kept = m_end + 1;
    while (!m_data.empty() && recordTextStart(m_data.front()) < kept) {
        if (!(m_data.front().textLength & InText)) {
            m_separateBytes -= separateLength(0);
            rawEnd = recordRawStart(m_data.front()) + separateLength(0);
        }
        const qint64 next = recordDataEnd(0);
        m_data.pop_front();
        m_dataBegin = next;
    }
    m_raw->dropBefore(rawEnd);
    if (m_data.empty()) {
        // The newest connection's next data goes on from its offset.
        while (m_connections.size() > 1)
            m_connections.pop_front();
        return;
    }
    DataRecord &r = m_data.front();
    const qint64 textStart = recordTextStart(r);
    if (textStart < position) {
        // The entry cut at the new beginning keeps what of its text is still
        // held, and the bytes of it where they are that text.
        const qint64 length = qint64(r.textLength & ~InText);
        const qint64 cut = qMin(position - textStart, length);
        if (r.textLength & InText) {
            m_dataBegin = recordDataStart(r) + cut;
            r.dataPos = quint32(m_dataBegin);
        }
        r.textLength -= quint32(cut);
        r.textPos = quint32(position);
    }
    while (m_connections.size() > 1 && m_connections[1].textPos <= recordTextStart(m_data.front()))
        m_connections.pop_front();
}

void LogStore::dropBefore(qint64 position)
{
    if (position < m_begin)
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
    // At the beginning itself only an entry cut to nothing can go: it starts
    // where the next one does, and it is counted against the log's entries.
    if (position == m_begin)
        return;
    dropDataBefore(unpack(m_entries.front()), position);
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
    m_connections.clear();
    m_raw->clear();
    m_dataBegin = m_dataEnd = 0;
    m_separateBytes = 0;
    m_firstEntry = 0;
    m_begin = m_end = 0;
    m_firstBlock = 0;
    m_firstLine = 0;
    m_lastWasCr = false;
    // The indexes of a full log were spread over the heap in small pieces,
    // which free() keeps resident between the ones still held; a log filled
    // again would then stand on top of them.
    BlockMemory::releaseFreed();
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
           + qsizetype(m_data.size()) * qsizetype(sizeof(DataRecord)) + m_raw->memoryUsed();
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
