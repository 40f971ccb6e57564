#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

// The log's text, entry after entry, kept as UTF-8 (which is also what a
// saved log is written in) in blocks of fixed size, with an index of where
// each entry and each line starts. Its capacity counts the bytes it stores;
// beyond it the oldest whole entries go first. The text is exactly what was
// appended, CR LF, NUL and every other character included.
//
// Positions are absolute: a byte keeps its position, and a line its number,
// however many older ones have been dropped since, until the log is cleared.
// A line ends after CR LF, a lone CR or a lone LF; a line longer than
// PieceLength bytes is indexed in pieces, so that reading any line costs
// little however long the client's line is.
class LogStore : public QObject
{
    Q_OBJECT

public:
    // 128 MiB: days of connection entries, hours of a busy client's data.
    static constexpr qsizetype DefaultCapacity = qsizetype(128) * 1024 * 1024;
    // The longest piece of a line that the index gives, in bytes.
    static constexpr qsizetype PieceLength = 1024;

    explicit LogStore(qsizetype capacity = DefaultCapacity, QObject *parent = nullptr);
    ~LogStore() override;

    // An entry given as UTF-8 text.
    void appendUtf8(QByteArrayView entry);
    // One entry given in parts, each of them whole characters: stored and
    // indexed as the joined entry would be, with no joined copy made first.
    void appendParts(std::initializer_list<QByteArrayView> parts);
    void append(const QString &entry);
    // A data entry: its text in parts (the prefix, the decoded text, the line
    // end it is given) and the bytes that text was decoded from (those of
    // its characters: the bytes of a connection's entries, joined, are what
    // the client sent). Where the
    // text is the bytes as they came (valid UTF-8), they are kept once, as
    // the text; otherwise beside it. `connection` groups the entries of one
    // client's connection; the bytes of its entries, in order, are its data.
    void appendData(QByteArrayView prefix, QByteArrayView text, QByteArrayView ending, const QByteArray &received,
                    quint32 connection)
    {
        appendData(prefix, text, ending, QByteArrayView(), received, connection);
    }
    // The same, the bytes given in two parts: those that an earlier arrival
    // began (the start of a character it cut) and this one's.
    void appendData(QByteArrayView prefix, QByteArrayView text, QByteArrayView ending, QByteArrayView carried,
                    QByteArrayView received, quint32 connection);
    // A datagram's entry: a data entry whole in itself, whose bytes' offsets
    // start at 0, while all of a sender's datagrams together, in order, are
    // the data of `sender` (connectionBytes).
    void appendDatagram(QByteArrayView prefix, QByteArrayView text, QByteArrayView ending, QByteArrayView received,
                        quint32 sender);
    void clear();

    // The entries, by number: firstEntry() to firstEntry() + entryCount() - 1.
    // A number stays an entry's until the log is cleared.
    qint64 firstEntry() const { return m_firstEntry; }
    qint64 endEntry() const { return m_firstEntry + entryCount(); }
    // The entry that holds a position, and where an entry starts and ends.
    qint64 entryAt(qint64 position) const;
    qint64 entryStart(qint64 entry) const;
    qint64 entryEnd(qint64 entry) const;

    // What the store knows of a data entry's bytes.
    struct DataInfo
    {
        qint64 entry = -1;      // the entry's number; -1: not a data entry
        quint32 connection = 0; // the connection it came on
        qint64 offset = 0;      // where its bytes start in the connection's data
        qsizetype length = 0;   // how many bytes it holds
        // Where the text part starts and ends, as positions: the part of the
        // entry that shows the bytes, after the prefix.
        qint64 textStart = 0;
        qint64 textEnd = 0;
    };
    // A data entry's facts; entry -1 when `entry` is no data entry (a
    // request, a close, a note) or is gone.
    DataInfo dataInfo(qint64 entry) const;
    bool isDataEntry(qint64 entry) const { return dataInfo(entry).entry >= 0; }
    // The exact bytes of a data entry, as the client sent them; empty for any
    // other entry. Only what the store still holds of it.
    QByteArray entryBytes(qint64 entry) const;
    // The first data entry that holds any of the positions from..to (a
    // selection; from == to: the entry at a cursor), or -1.
    qint64 dataEntryIn(qint64 from, qint64 to) const;
    // The data entries of a connection still held, oldest first.
    QList<qint64> connectionEntries(quint32 connection) const;
    // The exact bytes of a connection's data still held, all its data
    // entries in order, to a writer piece by piece; false at the first piece
    // it did not write.
    bool writeConnectionBytes(quint32 connection, const std::function<bool(QByteArrayView)> &write) const;
    QByteArray connectionBytes(quint32 connection) const;
    // Bytes kept beside the text (those of data that is not the text itself).
    qsizetype separateBytes() const { return m_separateBytes; }

    // The whole log.
    QString text() const;
    QByteArray utf8() const;
    QString lastEntry() const;
    QByteArray lastEntryUtf8() const;
    // Bytes of text stored.
    qsizetype size() const { return qsizetype(m_end - m_begin); }
    bool isEmpty() const { return m_end == m_begin; }
    qsizetype capacity() const { return m_capacity; }
    qsizetype entryCount() const { return qsizetype(m_entries.size()); }
    // What the log takes in memory: its blocks and its index.
    qsizetype memoryUsed() const;

    // The lines: numbers firstLine() to firstLine() + lineCount() - 1. A log
    // that ends with a line end has an empty last line, as a text box shows.
    qint64 firstLine() const { return m_firstLine; }
    qint64 lineCount() const { return qint64(m_lines.size()); }
    qint64 endLine() const { return m_firstLine + lineCount(); }
    // Where a line starts and ends (after its line end), as positions.
    qint64 lineStart(qint64 line) const;
    qint64 lineEnd(qint64 line) const;
    // A line's bytes, its line end included.
    QByteArray lineUtf8(qint64 line) const;
    // The line that holds a position (positions from begin() to end()).
    qint64 lineAt(qint64 position) const;
    qint64 begin() const { return m_begin; }
    qint64 end() const { return m_end; }
    QByteArray bytes(qint64 from, qint64 to) const;
    // Calls `piece` with the stored bytes from..to in the pieces they are
    // kept in, until it returns false.
    bool forEachPiece(qint64 from, qint64 to, const std::function<bool(QByteArrayView)> &piece) const;
    // The whole log, piece by piece, to a writer that says whether it wrote
    // each piece; false at the first that it did not.
    bool writeTo(const std::function<bool(QByteArrayView)> &write) const;

signals:
    // After an entry is stored (and older ones dropped to make room).
    void grown();
    void cleared();

private:
    void put(const char *data, qsizetype n);
    void indexLines(const char *data, qsizetype n, qint64 at);
    void pushLine(qint64 start);
    void startEntry(qint64 at);
    void makeRoom();
    // The index in m_data of an entry's record, or -1.
    qsizetype dataIndex(qint64 entry) const;
    void dropBefore(qint64 position);
    char byteAt(qint64 position) const;
    qint64 unpack(quint32 packed) const;

    // Block k holds the positions k * BlockSize and on; m_blocks.front() is
    // block m_firstBlock. A block is a large page where the system has them
    // (see BlockMemory).
    static constexpr qint64 BlockSize = qint64(2) << 20;
    struct GiveBlock
    {
        void operator()(char *block) const;
    };
    using Block = std::unique_ptr<char[], GiveBlock>;
    static Block newBlock();
    std::deque<Block> m_blocks;
    qint64 m_firstBlock = 0;
    // The last block dropped, kept to be taken again.
    Block m_spare;
    qint64 m_begin = 0;
    qint64 m_end = 0;

    // Starts of the entries and of the lines, as positions kept in 32 bits:
    // the log spans less than 4 GiB, so the low bits and m_begin tell the
    // whole position.
    std::deque<quint32> m_entries;
    std::deque<quint32> m_lines;
    qint64 m_firstLine = 0;
    qint64 m_firstEntry = 0;
    bool m_lastWasCr = false;

    // One for each data entry held, in the order of the entries: sixteen
    // bytes, since a client that sends a byte at a time makes an entry of
    // each. Positions are kept in 32 bits as the others are.
    struct DataRecord
    {
        quint32 textPos;    // where the text part starts (a position)
        quint32 dataPos;    // where its bytes start among all the data's bytes
        quint32 rawPos;     // where its bytes are kept beside the text, if they are
        quint32 textLength; // the text part's bytes; InText: its bytes are it
    };
    static constexpr quint32 InText = 0x80000000u;
    qint64 recordTextStart(const DataRecord &r) const { return unpack(r.textPos); }
    qint64 recordDataStart(const DataRecord &r) const;
    qint64 recordDataEnd(size_t i) const;
    qint64 recordRawStart(const DataRecord &r) const;
    // The bytes of record i kept beside the text: none where they are it.
    qsizetype separateLength(size_t i) const;
    bool forEachRecordPiece(size_t i, const std::function<bool(QByteArrayView)> &piece) const;
    // The records of a connection, as runs of indexes first..last, oldest
    // first.
    QList<std::pair<size_t, size_t>> connectionRecords(quint32 connection) const;
    // Lets go of the records of entries before the one that started at
    // `kept` and now starts at `position`.
    void dropDataBefore(qint64 kept, qint64 position);
    std::deque<DataRecord> m_data;
    // The data's bytes, all connections' one after another: m_dataBegin is
    // where the first record's start (or what is left of them), m_dataEnd is
    // after the last's.
    qint64 m_dataBegin = 0;
    qint64 m_dataEnd = 0;
    // Where each connection's data starts among them, oldest first.
    struct ConnectionStart
    {
        qint64 dataPos;
        qint64 textPos; // its first record's
        quint32 connection;
    };
    std::deque<ConnectionStart> m_connections;
    // The entry being appended starts a run of its connection's (a datagram).
    bool m_newRun = false;
    // The bytes that are not their text, one record's after another.
    class ByteRing;
    std::unique_ptr<ByteRing> m_raw;
    qsizetype m_separateBytes = 0;

    qsizetype m_capacity;
    // A log of empty lines or tiny entries would spend more on its index than
    // on its text; these bound the index to a fraction of the capacity.
    qsizetype m_maxLines;
    qsizetype m_maxEntries;
};
