// The log store against a model of what logstore.h promises, in the
// plainest terms: every byte since the last clear in one string, positions as
// indexes into it, the entries and lines as lists of where they start, and
// the same trimming rules. The store's blocks, its 32-bit index and its
// pieces of long lines must give the same bytes, lines and entries.
//
// The input: two bytes of capacity (high bit clear: that many bytes less 2,
// so 0 and below are tried too; set: the rest times 256), then operations,
// each a byte and its operands:
//   0..31    an entry of the client's text: a length byte, then the bytes,
//            read by the client decoder (valid UTF-8, appended as a QString)
//   32..63   a data entry as the engine makes it: a length byte, then the
//            bytes as they arrived, decoded by the connection's decoder and
//            kept with their text (the start of a character still to come
//            with the next entry); an odd operation starts a new
//            connection first (what the last decoder held comes as its own
//            entry, with no bytes), bit 1 adds the line end
//   64..127  the same, but the bytes are appended as they are (with an odd
//            operation in parts, split where a character begins)
//   128..191 a long entry: a count byte and a byte to repeat (count+1) * 256
//            times with line ends among them, to cross the store's blocks
//   192..223 clear
//   224..255 compare everything with the model now (the first few times)
#include "fuzzsupport.h"

#include "engine/text/clienttextdecoder.h"
#include "engine/text/logstore.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <utility>

namespace {

bool isContinuation(char c)
{
    return (uchar(c) & 0xC0) == 0x80;
}

struct Model
{
    explicit Model(qsizetype wanted)
        : capacity(std::clamp<qint64>(wanted, 1, qint64(1) << 31)),
          maxLines(qMax<qint64>(capacity / 16, 64)),
          maxEntries(qMax<qint64>(capacity / 16, 64))
    {
    }

    qint64 capacity;
    qint64 maxLines;
    qint64 maxEntries;

    std::string all;
    qint64 begin = 0;
    // A data entry's bytes as the store must give them.
    struct Data
    {
        qint64 textStart;
        QByteArray bytes;
        bool inText;
        quint32 connection;
        qint64 offset;
    };
    std::deque<Data> data;
    qint64 connectionBytes = 0;
    quint32 connection = 0;
    qint64 separate() const
    {
        qint64 n = 0;
        for (const Data &d : data)
            n += d.inText ? 0 : d.bytes.size();
        return n;
    }
    std::deque<qint64> entries;
    std::deque<qint64> lines;
    qint64 firstLine = 0;
    // Whether everything appended since the last clear was valid UTF-8.
    bool valid = true;

    qint64 end() const { return qint64(all.size()); }
    qint64 endLine() const { return firstLine + qint64(lines.size()); }
    qint64 lineAt(qint64 position) const
    {
        const auto it = std::upper_bound(lines.begin(), lines.end(), position);
        return firstLine + qMax<qint64>(0, qint64(it - lines.begin()) - 1);
    }

    void clear()
    {
        all.clear();
        begin = 0;
        entries.clear();
        lines.clear();
        firstLine = 0;
        valid = true;
        data.clear();
        connection = 0;
        connectionBytes = 0;
    }

    // The model's own branches are no news to the fuzzer, and over a long
    // entry their coverage marks would cost more than the store itself.
    __attribute__((no_sanitize("coverage"))) void appendData(const QByteArray &text, const QByteArray &ending,
                                                             const QByteArray &received, quint32 on)
    {
        if (text.isEmpty()) {
            append("Data From Client: " + text + ending);
            return;
        }
        if (on != connection) {
            connection = on;
            connectionBytes = 0;
        }
        data.push_back({end() + 18, received, received == text, on, connectionBytes});
        connectionBytes += received.size();
        append("Data From Client: " + text + ending, false);
    }

    __attribute__((no_sanitize("coverage"))) void append(const QByteArray &entry, bool checkEmpty = true)
    {
        if (checkEmpty && entry.isEmpty())
            return;
        valid = valid && QString::fromUtf8(entry).toUtf8() == entry;
        const qint64 at = end();
        if (lines.empty())
            lines.push_back(at);
        entries.push_back(at);
        all.append(entry.constData(), size_t(entry.size()));
        for (qint64 p = at; p < end(); ++p) {
            const char c = all[size_t(p)];
            if (c == '\n' && p > 0 && all[size_t(p - 1)] == '\r') {
                // CR LF is one line end, across entries too.
                FUZZ_CHECK(lines.back() == p);
                lines.back() = p + 1;
            } else if (c == '\n' || c == '\r') {
                lines.push_back(p + 1);
            } else if (p - lines.back() >= LogStore::PieceLength) {
                // Back to where the character begins, within this entry.
                qint64 cut = p;
                while (cut > at && p - cut < 3 && isContinuation(all[size_t(cut)]) && cut - 1 > lines.back())
                    --cut;
                lines.push_back(cut);
            }
        }
        trim();
    }

    void trim()
    {
        const auto over = [this](size_t k) {
            const qint64 from = entries[k];
            qint64 beside = 0;
            for (const Data &d : data)
                beside += d.textStart >= from && !d.inText ? d.bytes.size() : 0;
            return end() - from + beside > capacity || qint64(entries.size() - k) > maxEntries
                   || endLine() - lineAt(from) > maxLines;
        };
        size_t first = 0;
        while (entries.size() - first > 1 && over(first))
            ++first;
        if (first > 0)
            dropBefore(entries[first]);
        if (end() - begin + separate() > capacity && data.size() == 1 && !data.back().inText) {
            Data &d = data.back();
            const qint64 keep = qMin<qint64>(qMax<qint64>(0, capacity - (end() - begin)), d.bytes.size());
            d.offset += d.bytes.size() - keep;
            d.bytes = d.bytes.last(qsizetype(keep));
        }
        if (end() - begin > capacity) {
            qint64 from = end() - capacity;
            while (from < end() && isContinuation(all[size_t(from)]))
                ++from;
            dropBefore(from);
        }
        if (qint64(lines.size()) > maxLines)
            dropBefore(lines[lines.size() - size_t(maxLines)]);
    }

    void dropBefore(qint64 position)
    {
        if (position < begin)
            return;
        while (entries.size() > 1 && entries[1] <= position)
            entries.pop_front();
        if (position == begin)
            return;
        while (!data.empty() && (data.front().textStart < entries.front() || position >= end()))
            data.pop_front();
        if (!data.empty() && data.front().textStart < position) {
            Data &d = data.front();
            if (d.inText) {
                const qint64 cut = qMin<qint64>(position - d.textStart, d.bytes.size());
                d.bytes = d.bytes.sliced(qsizetype(cut));
                d.offset += cut;
            }
            d.textStart = position;
        }
        while (lines.size() > 1 && lines[1] <= position) {
            lines.pop_front();
            ++firstLine;
        }
        begin = position;
        entries.front() = position;
        lines.front() = position;
    }

    QByteArray bytes(qint64 from, qint64 to) const
    {
        from = qMax(from, begin);
        to = qMin(to, end());
        if (from >= to)
            return QByteArray();
        return QByteArray(all.data() + from, qsizetype(to - from));
    }
};

void checkCheap(const LogStore &store, const Model &model)
{
    FUZZ_CHECK(store.begin() == model.begin);
    FUZZ_CHECK(store.end() == model.end());
    FUZZ_CHECK(store.size() == model.end() - model.begin);
    FUZZ_CHECK(store.isEmpty() == (model.end() == model.begin));
    FUZZ_CHECK(store.size() <= store.capacity());
    FUZZ_CHECK(store.size() + store.separateBytes() <= store.capacity());
    FUZZ_CHECK(store.separateBytes() == model.separate());
    FUZZ_CHECK(store.entryCount() == qsizetype(model.entries.size()));
    if (!model.data.empty()) {
        const Model::Data &d = model.data.back();
        const LogStore::DataInfo info = store.dataInfo(store.entryAt(d.textStart));
        FUZZ_CHECK(info.entry >= 0 && info.length == d.bytes.size() && info.offset == d.offset);
        FUZZ_CHECK(info.connection == d.connection && info.textStart == d.textStart);
    }
    FUZZ_CHECK(store.firstLine() == model.firstLine);
    FUZZ_CHECK(store.lineCount() == qint64(model.lines.size()));
    FUZZ_CHECK(store.lineCount() <= model.maxLines && store.entryCount() <= model.maxEntries);
    if (!model.entries.empty())
        FUZZ_CHECK(store.lastEntryUtf8() == model.bytes(model.entries.back(), model.end()));
}

void checkAll(const LogStore &store, const Model &model, quint32 pick)
{
    checkCheap(store, model);
    const QByteArray kept = model.bytes(model.begin, model.end());
    FUZZ_CHECK(store.utf8() == kept);
    QByteArray written;
    FUZZ_CHECK(store.writeTo([&written](QByteArrayView piece) {
        written.append(piece);
        return true;
    }));
    FUZZ_CHECK(written == kept);
    // Every data entry's bytes, and each connection's, in order.
    std::map<quint32, QByteArray> connections;
    qint64 dataEntries = 0;
    for (const Model::Data &d : model.data) {
        const qint64 entry = store.entryAt(d.textStart);
        const LogStore::DataInfo info = store.dataInfo(entry);
        FUZZ_CHECK(info.entry == entry && info.connection == d.connection && info.offset == d.offset);
        FUZZ_CHECK(store.entryBytes(entry) == d.bytes);
        connections[d.connection] += d.bytes;
    }
    for (qint64 e = store.firstEntry(); e < store.endEntry(); ++e)
        dataEntries += store.isDataEntry(e) ? 1 : 0;
    FUZZ_CHECK(dataEntries == qint64(model.data.size()));
    for (const auto &[connection, bytes] : connections) {
        FUZZ_CHECK(store.connectionBytes(connection) == bytes);
        FUZZ_CHECK(store.connectionEntries(connection).size() > 0);
    }
    if (model.valid)
        FUZZ_CHECK(store.text() == QString::fromUtf8(kept));

    // A range that may reach beyond the log at either side.
    const qint64 span = model.end() - model.begin + 4;
    const qint64 from = model.begin - 2 + qint64(pick % quint32(span));
    const qint64 to = from + qint64((pick >> 8) % quint32(span));
    FUZZ_CHECK(store.bytes(from, to) == model.bytes(from, to));
    QByteArray pieces;
    store.forEachPiece(from, to, [&pieces](QByteArrayView piece) {
        pieces.append(piece);
        return true;
    });
    FUZZ_CHECK(pieces == model.bytes(from, to));

    FUZZ_CHECK(store.lineStart(store.firstLine() - 1) == store.begin());
    FUZZ_CHECK(store.lineStart(store.endLine()) == store.end());
    // Every line of a short log; of a long one (a client's empty lines) the
    // first and last thousand and a thousand between.
    const qint64 count = store.lineCount();
    const qint64 stride = count <= 3000 ? 1 : count / 1000;
    for (qint64 k = 0; k < count; k += (k < 1000 || k >= count - 1000) ? 1 : stride) {
        const qint64 line = store.firstLine() + k;
        const qint64 start = model.lines[size_t(line - model.firstLine)];
        FUZZ_CHECK(store.lineStart(line) == start);
        FUZZ_CHECK(store.lineAt(start) == line);
        const QByteArray bytes = store.lineUtf8(line);
        FUZZ_CHECK(bytes == model.bytes(start, store.lineEnd(line)));
        // What the header promises of a line, whatever the model says: a
        // line end only at its end, no more than a piece before it, and in
        // a log of valid text every line is valid text too.
        qsizetype body = bytes.size();
        if (bytes.endsWith("\r\n"))
            body -= 2;
        else if (bytes.endsWith('\n') || bytes.endsWith('\r'))
            body -= 1;
        const QByteArrayView content = QByteArrayView(bytes).first(body);
        FUZZ_CHECK(!content.contains('\n') && !content.contains('\r'));
        FUZZ_CHECK(body <= LogStore::PieceLength);
        if (model.valid)
            FUZZ_CHECK(QString::fromUtf8(bytes).toUtf8() == bytes);
        if (bytes.size() > 1)
            FUZZ_CHECK(store.lineAt(start + bytes.size() - 1) == line);
    }
    if (store.lineCount() > 0)
        FUZZ_CHECK(store.lineAt(store.end() + 5) == store.endLine() - 1);
}

// Enough to cross a few of the store's blocks, little enough that an input
// runs in a fraction of a second; full comparisons cost the log's size each.
constexpr qint64 MaxBytesPerInput = qint64(5) << 18;
constexpr int MaxFullChecks = 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    const int high = in.takeByte();
    const int low = in.takeByte();
    const qsizetype capacity = (high & 0x80) ? qsizetype(((high & 0x7F) << 8) | low) * 256 : ((high << 8) | low) - 2;

    LogStore store(capacity);
    Model model(capacity);
    FUZZ_CHECK(store.capacity() == model.capacity);
    int grown = 0;
    int cleared = 0;
    QObject::connect(&store, &LogStore::grown, [&grown] { ++grown; });
    QObject::connect(&store, &LogStore::cleared, [&cleared] { ++cleared; });
    int grownWanted = 0;
    int clearedWanted = 0;
    qint64 appended = 0;
    quint32 pick = 0;
    int fullChecks = 0;
    ClientTextDecoder connectionDecoder;
    QByteArray held;
    quint32 connection = 1;

    while (!in.atEnd()) {
        const uint8_t op = in.takeByte();
        pick = pick * 31 + op;
        if (op >= 32 && op < 64) {
            if (op & 1) {
                // The connection ends: what its decoder held comes last.
                const QByteArray rest = connectionDecoder.finishToUtf8();
                if (!rest.isEmpty()) {
                    store.appendData("Data From Client: ", rest, "\r\n", held, connection);
                    model.appendData(rest, "\r\n", held, connection);
                    ++grownWanted;
                }
                held.clear();
                ++connection;
            }
            const QByteArray raw = in.takeBytes(in.takeByte());
            const QByteArray text = connectionDecoder.decodeToUtf8(raw);
            if (text.isEmpty()) {
                held += raw;
                checkCheap(store, model);
                continue;
            }
            // The start of a character still to come goes with the next
            // entry, as the engine gives it.
            const qsizetype back = qMin(connectionDecoder.pendingSize(), raw.size());
            const QByteArray own = raw.first(raw.size() - back);
            const QByteArray received = held + own;
            held = raw.last(back);
            const QByteArray ending = (op & 2) ? QByteArray("\r\n") : QByteArray();
            if (appended + received.size() * 3 > MaxBytesPerInput)
                continue;
            store.appendData("Data From Client: ", text, ending, received.first(received.size() - own.size()), own,
                             connection);
            model.appendData(text, ending, received, connection);
            ++grownWanted;
            appended += received.size() * 3;
        } else if (op < 128) {
            const QByteArray raw = in.takeBytes(in.takeByte());
            QByteArray entry;
            if (op < 64) {
                ClientTextDecoder decoder;
                const QString text = decoder.decode(raw) + decoder.finish();
                entry = text.toUtf8();
                store.append(text);
            } else if (op & 1) {
                // In parts, as the engine gives a client's data: each part
                // whole characters, one of them empty.
                entry = raw;
                qsizetype split = qsizetype(pick % quint32(raw.size() + 1));
                while (split < raw.size() && isContinuation(raw[split]))
                    ++split;
                store.appendParts(
                        {QByteArrayView(raw).first(split), QByteArrayView(), QByteArrayView(raw).sliced(split)});
            } else {
                entry = raw;
                store.appendUtf8(raw);
            }
            model.append(entry);
            grownWanted += entry.isEmpty() ? 0 : 1;
            appended += entry.size();
        } else if (op < 192) {
            const qsizetype count = qsizetype(in.takeByte()) + 1;
            const char b = char(in.takeByte());
            if (appended + count * 256 > MaxBytesPerInput)
                continue;
            QByteArray entry(count * 256, b);
            // A line end now and then, so that long runs are pieces and
            // short lines alike.
            for (qsizetype i = (op & 63) * 17; i < entry.size(); i += 1000 + (op & 63) * 97)
                entry[i] = (op & 1) ? '\n' : '\r';
            store.appendUtf8(entry);
            model.append(entry);
            ++grownWanted;
            appended += entry.size();
        } else if (op < 224) {
            store.clear();
            model.clear();
            connectionDecoder.reset();
            held.clear();
            ++clearedWanted;
        } else {
            if (fullChecks++ < MaxFullChecks)
                checkAll(store, model, pick);
            continue;
        }
        checkCheap(store, model);
    }
    checkAll(store, model, pick);
    FUZZ_CHECK(grown == grownWanted && cleared == clearedWanted);
    return 0;
}
