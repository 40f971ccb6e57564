#include "engine/text/logstore.h"

#include "engine/text/clienttextdecoder.h"

#include <QBuffer>
#include <QTest>

namespace {

// Writes like a save: every piece into a device, false when one fails.
bool writeTo(const LogStore &store, QIODevice &device)
{
    return store.writeTo(
            [&device](QByteArrayView piece) { return device.write(piece.data(), piece.size()) == piece.size(); });
}

QByteArray written(const LogStore &store)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!writeTo(store, buffer))
        return "(write failed)";
    return buffer.data();
}

QList<QByteArray> lines(const LogStore &store)
{
    QList<QByteArray> all;
    for (qint64 n = store.firstLine(); n < store.endLine(); ++n)
        all << store.lineUtf8(n);
    return all;
}

// Every character from U+0000 to U+FFFF but the surrogates, and a few beyond.
QString everyCharacter()
{
    QString all;
    for (char32_t c = 0; c < 0x10000; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            all += QChar(char16_t(c));
    all += QStringLiteral("\U0001F600\U0010FFFF");
    return all;
}

// What the engine does with a connection's arrivals: each decoded as it
// comes, the bytes of an arrival that makes no text held for the next. The
// entries' bytes, joined, are the connection's.
struct Arrivals
{
    QList<QByteArray> texts;
    QList<QByteArray> bytes;
};

Arrivals feed(LogStore &store, const QByteArrayList &arrivals, quint32 connection)
{
    Arrivals fed;
    ClientTextDecoder decoder;
    QByteArray carried;
    for (qsizetype i = 0; i < arrivals.size(); ++i) {
        const QByteArray &arrival = arrivals[i];
        QByteArray text = decoder.decodeToUtf8(arrival);
        if (i == arrivals.size() - 1)
            text += decoder.finishToUtf8();
        if (text.isEmpty()) {
            carried += arrival;
            continue;
        }
        // The start of a character still to come goes with the next entry.
        const qsizetype held = qMin(decoder.pendingSize(), arrival.size());
        const QByteArray own = arrival.first(arrival.size() - held);
        store.appendData("Data From Client: ", text, "\r\n", carried, own, connection);
        fed.texts << "Data From Client: " + text + "\r\n";
        fed.bytes << carried + own;
        carried = arrival.last(held);
    }
    return fed;
}

} // namespace

class TestLogStore : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesOut_data();
    void sameBytesOut();
    void lineIndex_data();
    void lineIndex();
    void lineEndsAtEveryOffset_data();
    void lineEndsAtEveryOffset();
    void trimsWholeOldestEntries();
    void trimmedLogCopiesAndSavesExactly();
    void entryLargerThanTheLog();
    void entryCutToNothingLeavesTheCountWithinTheCap();
    void indexStaysSmallForEmptyLines();
    void failedWriteIsReported();
    void dataBytesKeptBesideText_data();
    void dataBytesKeptBesideText();
    void sameTextDifferentBytes();
    void capCountsTextAndBytes_data();
    void capCountsTextAndBytes();
    void dataOfAnEntryLargerThanTheLog();
    void bytesBesideTheTextAcrossBlocks();
    void dataEntryAtPositions();
};

void TestLogStore::sameBytesOut_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("connection entries") << QStringList{
            QStringLiteral("Connection Request On Port:  80 From: 127.0.0.1 At: 10:00:00\r\n"),
            QStringLiteral("Connection Closed At: 10:00:01\r\n\r\n")};
    QTest::newRow("control characters") << QStringList{QString(QChar(0)) + QStringLiteral("\a\x1b\x7f\r\r\n\n\t")};
    QTest::newRow("Latin-1") << QStringList{QStringLiteral("caf\u00e9 \u00ff\u0080\r\n")};
    QTest::newRow("euro lines") << QStringList(50, QStringLiteral("\u20ac\u20ac\u20ac\r\n"));
    QTest::newRow("CJK and emoji") << QStringList{QStringLiteral("\u65e5\u672c\U0001F600"),
                                                  QStringLiteral("\u2028\u2029")};
    QTest::newRow("every character") << QStringList{everyCharacter()};
}

void TestLogStore::sameBytesOut()
{
    QFETCH(QStringList, entries);
    LogStore store;
    for (const QString &e : entries)
        store.append(e);
    const QString all = entries.join(QString());
    QCOMPARE(store.text(), all);
    QCOMPARE(store.utf8(), all.toUtf8());
    QCOMPARE(written(store), all.toUtf8());
    QCOMPARE(store.size(), all.toUtf8().size());
    QCOMPARE(store.lastEntry(), entries.last());
    // The lines together are the log again.
    QCOMPARE(lines(store).join(), all.toUtf8());
}

void TestLogStore::lineIndex_data()
{
    QTest::addColumn<QList<QByteArray>>("entries");
    QTest::addColumn<QList<QByteArray>>("lines");
    using L = QList<QByteArray>;
    QTest::newRow("CR LF") << L{"a\r\nb"} << L{"a\r\n", "b"};
    QTest::newRow("lone CR") << L{"a\rb"} << L{"a\r", "b"};
    QTest::newRow("lone LF") << L{"a\nb"} << L{"a\n", "b"};
    QTest::newRow("empty last line") << L{"a\r\n\r\n"} << L{"a\r\n", "\r\n", ""};
    QTest::newRow("CR LF split between entries") << L{"a\r", "\nb"} << L{"a\r\n", "b"};
    QTest::newRow("CR then another entry") << L{"a\r", "b"} << L{"a\r", "b"};
    QTest::newRow("entries on one line") << L{"a", "b\r\n"} << L{"ab\r\n", ""};
    const QByteArray longLine(2500, 'x');
    QTest::newRow("long line in pieces") << L{
            longLine + "\r\n"} << L{longLine.left(1024), longLine.mid(1024, 1024), longLine.mid(2048) + "\r\n", ""};
    // A three-byte character across the piece's end goes to the next piece.
    const QByteArray euro = QByteArray(1023, 'y') + "\xe2\x82\xac" + "z";
    QTest::newRow("piece ends where a character begins") << L{euro} << L{euro.left(1023), euro.mid(1023)};
}

void TestLogStore::lineIndex()
{
    QFETCH(QList<QByteArray>, entries);
    QFETCH(QList<QByteArray>, lines);
    LogStore store;
    for (const QByteArray &e : entries)
        store.appendUtf8(e);
    QCOMPARE(::lines(store), lines);
    for (qint64 n = store.firstLine(); n < store.endLine(); ++n) {
        QCOMPARE(store.lineAt(store.lineStart(n)), n);
        if (store.lineEnd(n) > store.lineStart(n))
            QCOMPARE(store.lineAt(store.lineEnd(n) - 1), n);
    }
}

void TestLogStore::lineEndsAtEveryOffset_data()
{
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("lone CR") << QByteArray("\r");
    QTest::newRow("lone LF") << QByteArray("\n");
}

void TestLogStore::lineEndsAtEveryOffset()
{
    // Line ends at every place of the vectors the index is found with
    // (offsets 0 to 71), the entry whole and in parts cut before every
    // character (a CR LF too, with an empty part between its CR and its LF),
    // and a piece's end after each of those places.
    QFETCH(QByteArray, lineEnd);
    const QByteArray euroLine = QByteArray(LogStore::PieceLength - 1, 'y') + "\xe2\x82\xac" + "z";
    for (qsizetype offset = 0; offset < 72; ++offset) {
        for (const qsizetype second : {0, 1, 15, 16, 17, 31, 33}) {
            const QList<QByteArray> wanted{QByteArray(offset, 'a') + lineEnd, QByteArray(second, 'b') + lineEnd,
                                           euroLine.left(LogStore::PieceLength - 1),
                                           euroLine.mid(LogStore::PieceLength - 1)};
            const QByteArray entry = wanted.join();
            for (qsizetype cut = 0; cut <= entry.size(); cut += cut < 100 ? 1 : 97) {
                if (cut < entry.size() && (uchar(entry[cut]) & 0xC0) == 0x80)
                    continue; // parts are whole characters
                LogStore store;
                if (cut == 0)
                    store.appendUtf8(entry);
                else
                    store.appendParts({QByteArrayView(entry).first(cut), {}, QByteArrayView(entry).sliced(cut)});
                QCOMPARE(::lines(store), wanted);
                QCOMPARE(store.entryCount(), 1);
            }
        }
    }
}

void TestLogStore::trimsWholeOldestEntries()
{
    LogStore store(100);
    QStringList entries;
    qsizetype dropped = 0;
    for (int i = 0; i < 30; ++i) {
        entries << QStringLiteral("entry %1\r\n").arg(i, 2, 10, QLatin1Char('0'));
        const qsizetype before = store.entryCount();
        store.append(entries.last());
        dropped += before + 1 - store.entryCount();
        QVERIFY(store.size() <= store.capacity());
    }
    // Whatever was dropped, the log is a run of whole newest entries, as many
    // as fit.
    const QString text = store.text();
    QCOMPARE(text, entries.mid(30 - 10).join(QString()));
    QCOMPARE(store.entryCount(), 10);
    QCOMPARE(dropped, 20);
    // The lines of what is left, numbered on from where they were.
    QCOMPARE(store.firstLine(), 20);
    QCOMPARE(store.lineUtf8(20), QByteArray("entry 20\r\n"));
    QCOMPARE(store.lineAt(store.begin()), 20);
    store.clear();
    QVERIFY(store.isEmpty());
    QCOMPARE(store.lineCount(), 0);
    store.append(QStringLiteral("again"));
    QCOMPARE(store.text(), QStringLiteral("again"));
}

void TestLogStore::trimmedLogCopiesAndSavesExactly()
{
    // Blocks of the store are dropped as well: 9 MiB through a 1.5 MiB log,
    // which lies across two blocks now and then.
    const qsizetype capacity = 3 * 512 * 1024;
    LogStore store(capacity);
    QList<QByteArray> entries;
    for (int i = 0; i < 12000; ++i) {
        QByteArray e = "Data From Client: " + QByteArray::number(i) + " " + QByteArray(i % 1500, 'a' + i % 26)
                       + "\xe2\x82\xac" + (i % 3 ? "\r\n" : "\r");
        e[5] = char(i % 32); // a control character now and then
        entries << e;
        store.appendUtf8(e);
    }
    QVERIFY(store.size() <= capacity);
    QByteArray expected;
    for (qsizetype i = entries.size() - store.entryCount(); i < entries.size(); ++i)
        expected += entries.at(i);
    QCOMPARE(store.utf8(), expected);
    QCOMPARE(written(store), expected);
    QCOMPARE(store.text(), QString::fromUtf8(expected));
    QCOMPARE(lines(store).join(), expected);
    QVERIFY(capacity - store.size() < 1600); // the log is full, not a fraction of it
}

void TestLogStore::entryLargerThanTheLog()
{
    LogStore store(6);
    store.append(QStringLiteral("old\r\n"));
    // Six bytes from the end would cut the euro sign: the cut goes after it.
    store.append(QStringLiteral("abcdefgh\u20acxyz\r\n"));
    QCOMPARE(store.text(), QStringLiteral("xyz\r\n"));
    QVERIFY(store.size() <= 6);
    QCOMPARE(lines(store), (QList<QByteArray>{"xyz\r\n", ""}));
}

void TestLogStore::entryCutToNothingLeavesTheCountWithinTheCap()
{
    // The newest bytes of an entry larger than the log are all the inside of
    // characters: nothing of it is kept, but its place is, and the entries
    // after it must still go when they are more than the log may index.
    const qsizetype capacity = 1024;
    LogStore store(capacity);
    store.appendUtf8(QByteArray(2 * capacity, '\x80'));
    QVERIFY(store.isEmpty());
    const qsizetype most = qMax<qsizetype>(capacity / 16, 64);
    for (qsizetype i = 0; i < most + 3; ++i) {
        store.appendUtf8("x");
        QVERIFY2(store.entryCount() <= most, qPrintable(QString::number(store.entryCount())));
    }
    QCOMPARE(store.entryCount(), most);
    QCOMPARE(store.utf8(), QByteArray(most, 'x'));
}

void TestLogStore::indexStaysSmallForEmptyLines()
{
    const qsizetype capacity = 64 * 1024;
    LogStore store(capacity);
    for (int i = 0; i < 1000; ++i)
        store.appendUtf8(QByteArray(100, '\n'));
    // The index of each line costs more than the line: lines count too.
    QVERIFY(store.lineCount() <= capacity / 16);
    QVERIFY(store.lineCount() > capacity / 32);
    QCOMPARE(store.utf8(), QByteArray(store.size(), '\n'));
}

void TestLogStore::failedWriteIsReported()
{
    LogStore store;
    store.append(QStringLiteral("entry\r\n"));
    QBuffer closed;
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): device not open");
    QVERIFY(!writeTo(store, closed));
}

void TestLogStore::dataBytesKeptBesideText_data()
{
    QTest::addColumn<QByteArrayList>("arrivals");
    // Whether every byte came as valid UTF-8: then the text is the bytes and
    // nothing is kept twice.
    QTest::addColumn<bool>("storedOnce");
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    QTest::newRow("ASCII") << QByteArrayList{"GET / HTTP/1.1\r\n", "Host: x\r\n\r\n"} << true;
    QTest::newRow("valid UTF-8") << QByteArrayList{"caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80"} << true;
    QTest::newRow("NUL") << QByteArrayList{QByteArray("a\0b", 3), QByteArray(2, '\0')} << true;
    QTest::newRow("all 256 values") << QByteArrayList{all} << false;
    QTest::newRow("a character split across arrivals") << QByteArrayList{"x\xE2", "\x82", "\xAC y"} << true;
    QTest::newRow("characters cut in every place")
            << QByteArrayList{"\xE2\x82", "\xAC\xE2", "\x82\xAC\xF0\x9F\x98", "\x80!"} << true;
    QTest::newRow("invalid UTF-8 split across arrivals") << QByteArrayList{"\xC3", "A\xF0\x9F", "\x98"} << false;
}

void TestLogStore::dataBytesKeptBesideText()
{
    QFETCH(QByteArrayList, arrivals);
    QFETCH(bool, storedOnce);
    LogStore store;
    store.appendUtf8("Connection Request On Port: 80 From: 127.0.0.1 At: 10:00:00\r\n");
    const Arrivals fed = feed(store, arrivals, 1);
    store.appendUtf8("Connection Closed At: 10:00:01\r\n\r\n");

    // The text is what it always was.
    QCOMPARE(store.utf8(), "Connection Request On Port: 80 From: 127.0.0.1 At: 10:00:00\r\n" + fed.texts.join()
                                   + "Connection Closed At: 10:00:01\r\n\r\n");
    QCOMPARE(store.entryCount(), fed.texts.size() + 2);
    QCOMPARE(store.isDataEntry(store.firstEntry()), false);
    QCOMPARE(store.isDataEntry(store.endEntry() - 1), false);
    QCOMPARE(store.entryBytes(store.firstEntry()), QByteArray());
    qint64 offset = 0;
    for (qsizetype i = 0; i < fed.bytes.size(); ++i) {
        const qint64 entry = store.firstEntry() + 1 + i;
        const LogStore::DataInfo info = store.dataInfo(entry);
        QCOMPARE(info.entry, entry);
        QCOMPARE(info.connection, 1u);
        QCOMPARE(info.offset, offset);
        QCOMPARE(info.length, fed.bytes[i].size());
        QCOMPARE(store.entryBytes(entry), fed.bytes[i]);
        QCOMPARE(store.bytes(store.entryStart(entry), store.entryEnd(entry)), fed.texts[i]);
        QCOMPARE(store.bytes(info.textStart, info.textEnd) + "\r\n",
                 fed.texts[i].sliced(qsizetype(qstrlen("Data From Client: "))));
        offset += info.length;
    }
    QCOMPARE(store.connectionBytes(1), arrivals.join());
    QCOMPARE(store.connectionEntries(1).size(), fed.bytes.size());
    QCOMPARE(store.connectionBytes(2), QByteArray());
    QCOMPARE(store.separateBytes() == 0, storedOnce);
    if (!storedOnce)
        QCOMPARE(store.separateBytes(), arrivals.join().size());

    store.clear();
    QCOMPARE(store.connectionBytes(1), QByteArray());
    QCOMPARE(store.separateBytes(), 0);
    QCOMPARE(store.firstEntry(), 0);
}

void TestLogStore::sameTextDifferentBytes()
{
    // A lone C3 reads as the character U+00C3, which is what the valid pair
    // C3 83 is: the text alone cannot tell them apart, the bytes do.
    LogStore store;
    feed(store, {"\xC3"}, 1);
    feed(store, {"\xC3\x83"}, 2);
    QCOMPARE(store.bytes(store.entryStart(0), store.entryEnd(0)), store.bytes(store.entryStart(1), store.entryEnd(1)));
    QCOMPARE(store.entryBytes(0), QByteArray("\xC3"));
    QCOMPARE(store.entryBytes(1), QByteArray("\xC3\x83"));
    QCOMPARE(store.dataInfo(1).offset, 0);
    QCOMPARE(store.connectionEntries(2), QList<qint64>{1});
}

void TestLogStore::capCountsTextAndBytes_data()
{
    QTest::addColumn<QByteArray>("arrival");
    QTest::addColumn<bool>("storedOnce");
    QTest::newRow("valid text, kept once") << QByteArray("0123456789abcdef0123456789abcdef\r\n") << true;
    QTest::newRow("binary, kept beside its text")
            << QByteArray("\x80\xFF\x00\x01 binary \xC0\xC1\xF5\r\n", 18) << false;
}

void TestLogStore::capCountsTextAndBytes()
{
    QFETCH(QByteArray, arrival);
    QFETCH(bool, storedOnce);
    const qsizetype capacity = 64 * 1024;
    LogStore store(capacity);
    QByteArray sent;
    qsizetype entries = 0;
    for (int connection = 1; connection <= 4; ++connection) {
        store.appendUtf8("Connection Request On Port: 80 From: 127.0.0.1 At: 10:00:00\r\n");
        for (int i = 0; i < 500; ++i) {
            // Each arrival its own: a number makes them differ.
            const QByteArray a = QByteArray::number(i) + arrival;
            if (connection == 4)
                sent += a;
            feed(store, {a}, quint32(connection));
            ++entries;
            QVERIFY(store.size() + store.separateBytes() <= capacity);
        }
        store.appendUtf8("Connection Closed At: 10:00:01\r\n\r\n");
    }
    QVERIFY(store.size() + store.separateBytes() > capacity - 200); // full, not a fraction
    QCOMPARE(store.separateBytes() == 0, storedOnce);
    // The oldest whole entries went, with their bytes: what is held is the
    // newest run of entries, each entry with all of its bytes.
    QVERIFY(store.firstEntry() > 0);
    QCOMPARE(store.entryStart(store.firstEntry()), store.begin());
    QVERIFY(store.connectionBytes(1).isEmpty());
    const QList<qint64> last = store.connectionEntries(4);
    QVERIFY(!last.isEmpty());
    const qint64 firstOffset = store.dataInfo(last.first()).offset;
    QCOMPARE(store.connectionBytes(4), sent.sliced(firstOffset));
    for (qint64 e = store.firstEntry(); e < store.endEntry(); ++e) {
        const LogStore::DataInfo info = store.dataInfo(e);
        if (info.entry >= 0 && info.connection == 4)
            QCOMPARE(store.entryBytes(e), sent.sliced(info.offset, info.length));
    }
    // Twice the room taken for binary: its text and its bytes.
    if (!storedOnce)
        QVERIFY(store.separateBytes() > capacity / 4);
}

// Binary data through a log of a few MiB: its text and the bytes kept beside
// it both lie across blocks and lose their oldest blocks, and every entry
// held still gives its bytes exactly.
void TestLogStore::bytesBesideTheTextAcrossBlocks()
{
    const qsizetype capacity = qsizetype(5) * 1024 * 1024;
    LogStore store(capacity);
    QByteArray sent;
    quint32 x = 2463534242u;
    for (int i = 0; i < 6000; ++i) {
        QByteArray arrival(1500 + i % 700, Qt::Uninitialized);
        for (char &c : arrival) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x >> 24);
        }
        sent += arrival;
        feed(store, {arrival}, 1);
    }
    QVERIFY(store.size() + store.separateBytes() <= capacity);
    QVERIFY(store.separateBytes() > capacity / 4);
    const QList<qint64> held = store.connectionEntries(1);
    QVERIFY(held.size() > 100);
    const qint64 firstOffset = store.dataInfo(held.first()).offset;
    QVERIFY(firstOffset > 0);
    QCOMPARE(store.connectionBytes(1), sent.sliced(firstOffset));
    for (qint64 e : held) {
        const LogStore::DataInfo info = store.dataInfo(e);
        QCOMPARE(store.entryBytes(e), sent.sliced(info.offset, info.length));
    }
}

void TestLogStore::dataOfAnEntryLargerThanTheLog()
{
    LogStore store(40);
    feed(store, {"old"}, 1);
    // Its text alone is 18 + 2 * 20 + 2 bytes: the newest of it stays, and
    // its bytes only as far as the room left.
    const QByteArray binary(20, '\xFF');
    feed(store, {binary}, 2);
    QVERIFY(store.size() + store.separateBytes() <= 40);
    QCOMPARE(store.connectionBytes(1), QByteArray());
    const LogStore::DataInfo info = store.dataInfo(store.firstEntry());
    QCOMPARE(info.connection, 2u);
    QCOMPARE(info.offset + info.length, 20);
    QCOMPARE(store.entryBytes(info.entry), binary.sliced(info.offset));
    // Once every entry of a connection has gone, its next data still counts
    // from the start of the connection.
    store.appendUtf8(QByteArray(40, 'x'));
    QCOMPARE(store.connectionEntries(2), QList<qint64>());
    feed(store, {"more"}, 2);
    QCOMPARE(store.dataInfo(store.endEntry() - 1).offset, 20);
    QCOMPARE(store.connectionBytes(2), QByteArray("more"));

    // A log of one byte: an entry that ends in a character of two is cut to
    // nothing, and its bytes go with it, before the next entry's come.
    LogStore tiny(1);
    tiny.appendData("Data From Client: ", "\xC3\xA9", "", "\xE9", 3);
    QCOMPARE(tiny.size(), 0);
    QCOMPARE(tiny.separateBytes(), 0);
    QCOMPARE(tiny.connectionBytes(3), QByteArray());
    tiny.appendData("Data From Client: ", "\xC3\xA9", "", "\xE9", 3);
    QVERIFY(tiny.size() + tiny.separateBytes() <= 1);
    QVERIFY(tiny.connectionEntries(3).size() <= 1);
}

void TestLogStore::dataEntryAtPositions()
{
    LogStore store;
    store.appendUtf8("Connection Request\r\n");
    feed(store, {"one"}, 1);
    feed(store, {"two"}, 1);
    store.appendUtf8("Connection Closed\r\n\r\n");
    const qint64 closeAt = store.entryStart(3);
    QCOMPARE(store.dataEntryIn(0, 0), -1);
    QCOMPARE(store.dataEntryIn(0, store.entryStart(1)), -1); // ends where the data starts
    QCOMPARE(store.dataEntryIn(0, store.entryStart(1) + 1), 1);
    QCOMPARE(store.dataEntryIn(store.entryStart(2) + 3, store.entryStart(2) + 3), 2);
    QCOMPARE(store.dataEntryIn(closeAt, closeAt), -1);
    QCOMPARE(store.dataEntryIn(store.end(), 0), 1); // either way round
    QCOMPARE(store.entryAt(closeAt - 1), 2);
    QCOMPARE(store.entryAt(closeAt), 3);
}

QTEST_MAIN(TestLogStore)

#include "tst_logstore.moc"
