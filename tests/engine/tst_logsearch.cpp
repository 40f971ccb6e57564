/*
 * Checks the log search both ways it can be called. The table test calls findIn directly on a
 * small store and compares byte positions. The other test runs start() on a log several chunks
 * long and waits for the found and notFound signals, whose spies keep counting from one search to
 * the next.
 */
#include "engine/text/logsearch.h"
#include "engine/text/logstore.h"

#include <QSignalSpy>
#include <QTest>

class TestLogSearch : public QObject
{
    Q_OBJECT

private slots:
    void findIn_data();
    void findIn();
    void acrossBlocksAndRoundTheEnd();
};

void TestLogSearch::findIn_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("found"); // the match's first byte, -1: none
    // Positions are UTF-8 bytes, not characters. The prefix takes 18, so Ärger starts at 18; its Ä
    // takes two bytes, which puts abc at 25, ärger at 29 and ABC at 36.
    const QString log = QStringLiteral("Data From Client: Ärger abc ärger ABC\r\n");
    QTest::newRow("first, as it is") << log << "abc" << true << true << 25;
    QTest::newRow("case ignored, ASCII") << log << "ABC" << false << true << 25;
    QTest::newRow("case matched, ASCII") << log << "ABC" << true << true << 36;
    QTest::newRow("backwards: the last") << log << "abc" << false << false << 36;
    QTest::newRow("case ignored beyond ASCII") << log << "ÄRGER" << false << true << 18;
    QTest::newRow("backwards beyond ASCII") << log << "ärger" << false << false << 29;
    QTest::newRow("case matched beyond ASCII") << log << "ärger" << true << true << 29;
    QTest::newRow("nothing") << log << "xyz" << false << true << -1;
    QTest::newRow("longer than the log") << QStringLiteral("ab") << "abc" << false << true << -1;
}

void TestLogSearch::findIn()
{
    QFETCH(QString, log);
    QFETCH(QString, needle);
    QFETCH(bool, matchCase);
    QFETCH(bool, forward);
    QFETCH(int, found);
    LogStore store;
    store.append(log);
    qint64 start = -1, end = -1;
    // The order of the two bounds gives the direction: begin to end searches forwards, end to
    // begin backwards. Either way start comes out as the match's first byte.
    const bool any =
            forward ? LogSearch::findIn(store, needle.toUtf8(), matchCase, store.begin(), store.end(), &start, &end)
                    : LogSearch::findIn(store, needle.toUtf8(), matchCase, store.end(), store.begin(), &start, &end);
    QCOMPARE(any, found >= 0);
    if (any) {
        QCOMPARE(start, qint64(found));
        // Folding both sides lets a match in another case pass, while a wrong end or a cut
        // character still fails.
        QCOMPARE(QString::fromUtf8(store.bytes(start, end)).toCaseFolded(), needle.toCaseFolded());
    }
}

void TestLogSearch::acrossBlocksAndRoundTheEnd()
{
    // The store keeps its text in blocks of 1 MiB and the search reads it in
    // chunks: a word across either seam is found all the same.
    LogStore store;
    // The word takes bytes ChunkBytes - 3 to ChunkBytes + 2, so it lies across the offset
    // ChunkBytes, three bytes on each side.
    const QByteArray filler(LogSearch::ChunkBytes - 3, 'x');
    store.appendUtf8(filler);
    store.appendUtf8("needle");
    store.appendUtf8(QByteArray(3 * LogSearch::ChunkBytes, 'y'));
    LogSearch search;
    QSignalSpy found(&search, &LogSearch::found);
    QSignalSpy notFound(&search, &LogSearch::notFound);
    // From past the word: round the end of the log and back to it.
    search.start(&store, QStringLiteral("NEEDLE"), false, filler.size() + 10, true);
    QTRY_COMPARE(found.size(), 1);
    QCOMPARE(found.at(0).at(0).toLongLong(), qint64(filler.size()));
    QCOMPARE(found.at(0).at(1).toLongLong(), qint64(filler.size() + 6));
    search.start(&store, QStringLiteral("needle"), true, store.end(), false);
    QTRY_COMPARE(found.size(), 2);
    QCOMPARE(found.at(1).at(0).toLongLong(), qint64(filler.size()));
    // With case matched, the capitals are nowhere in the log, so this search must go all the way
    // round and stop.
    search.start(&store, QStringLiteral("NEEDLE"), true, 0, true);
    QTRY_COMPARE(notFound.size(), 1);
    // A search the log clears under it ends without a match.
    search.start(&store, QStringLiteral("absent"), true, 0, true);
    // Cleared before the test returns to its event loop; the search must still report its end, and
    // the count of matches must stay at two.
    store.clear();
    QTRY_COMPARE(notFound.size(), 2);
    QCOMPARE(found.size(), 2);
}

QTEST_GUILESS_MAIN(TestLogSearch)

#include "tst_logsearch.moc"
