/*
 * Checks that a LogBox keeps two views of the same entries: the log, returned by text() exactly as
 * appended, and the box, whose toPlainText() shows it converted by displayText(). Appended entries
 * are compared in the box after flushDisplay(), or in one case after waiting for it to catch up.
 * The trimming tests give small capacities and check that both views hold whole entries from the
 * newest end.
 */
#include "platform/logbox.h"

#include <QKeyEvent>
#include <QTest>

class TestLogBox : public QObject
{
    Q_OBJECT

private slots:
    void textIsWhatWasAppended();
    void display_data();
    void display();
    void oldestWholeEntriesGoFirst();
    void boxShowsTheNewestPart_data();
    void boxShowsTheNewestPart();
    void clearEmptiesBoth();
};

void TestLogBox::textIsWhatWasAppended()
{
    LogBox box;
    const QString first = QStringLiteral("Connection Request On Port:  80 From: 127.0.0.1 At: 10:00:00\r\n");
    // The embedded NUL and the lone trailing CR would not survive a store that cuts at NUL or
    // normalizes line ends.
    const QString data = QStringLiteral("Data From Client: a\r\nb") + QChar(0) + QStringLiteral("c\r");
    const QString wide = QStringLiteral("Data From Client: \u20ac") + QChar(0) + QStringLiteral("\U0001F600\r\n");
    box.appendEntry(first);
    box.appendEntry(data);
    QCOMPARE(box.text(), first + data);
    QCOMPARE(box.size(), (first + data).size());
    box.appendEntry(wide);
    QCOMPARE(box.text(), first + data + wide);
    QCOMPARE(box.lastEntry(), wide);
    box.clear();
    box.appendEntry(first);
    box.appendEntry(data);
    // What the box shows: lines, the NUL as a visible sign.
    box.flushDisplay();
    QCOMPARE(box.toPlainText(),
             QStringLiteral("Connection Request On Port:  80 From: 127.0.0.1 At: 10:00:00\n"
                            "Data From Client: a\nb\u2400c\n"));
}

void TestLogBox::display_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("shown");
    QTest::newRow("CR LF is one line end") << "a\r\nb" << "a\nb";
    QTest::newRow("lone CR") << "a\rb" << "a\nb";
    QTest::newRow("lone LF") << "a\nb" << "a\nb";
    QTest::newRow("tab kept") << "a\tb" << "a\tb";
    QTest::newRow("bell") << "\a" << "\u2407";
    QTest::newRow("delete") << "\x7f" << "\u2421";
    QTest::newRow("paragraph separator") << "a\u2029b" << "a\ufffdb";
    // The five characters past ShownLineLength go to a line of their own, and the CR LF after them
    // still ends just one line, so yz follows with no blank line between.
    QTest::newRow("long line shown in pieces")
            << QString(LogBox::ShownLineLength + 5, QLatin1Char('x')) + "\r\nyz"
            << QString(LogBox::ShownLineLength, QLatin1Char('x')) + "\nxxxxx\nyz";
}

void TestLogBox::display()
{
    QFETCH(QString, entry);
    QFETCH(QString, shown);
    QCOMPARE(LogBox::displayText(entry), shown);
}

void TestLogBox::oldestWholeEntriesGoFirst()
{
    // Each entry is 10 characters, so 30 of them make 300 against a capacity of 100 and the oldest
    // must be dropped.
    LogBox box(nullptr, 100);
    QStringList entries;
    for (int i = 0; i < 30; ++i) {
        const QString e = QStringLiteral("entry %1\r\n").arg(i, 2, 10, QLatin1Char('0'));
        entries << e;
        box.appendEntry(e);
        QVERIFY(box.size() <= box.capacity());
    }
    // Whatever was dropped, the log is a run of whole newest entries.
    const QString text = box.text();
    QVERIFY(!text.isEmpty());
    QVERIFY(text.endsWith(entries.last()));
    QVERIFY(entries.join(QString()).endsWith(text));
    // Being a suffix of everything appended is not enough: a cut inside an entry would pass that
    // check but not this one.
    QVERIFY(text.startsWith(QStringLiteral("entry ")));
    // The box shows the same entries.
    box.flushDisplay();
    QCOMPARE(box.toPlainText(), LogBox::displayText(text));
}

void TestLogBox::boxShowsTheNewestPart_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("shown");
    // Sixty entries of 10 characters make 600: the first row's log has room for them, the second
    // row's does not, and 100 is too little for the box in either.
    QTest::newRow("the log keeps all, the box the newest") << 10000 << 100;
    QTest::newRow("both trim") << 200 << 100;
}

void TestLogBox::boxShowsTheNewestPart()
{
    QFETCH(int, capacity);
    QFETCH(int, shown);
    LogBox box(nullptr, capacity, shown);
    QStringList entries;
    for (int i = 0; i < 60; ++i) {
        entries << QStringLiteral("entry %1\r\n").arg(i, 2, 10, QLatin1Char('0'));
        box.appendEntry(entries.last());
    }
    const QString all = entries.join(QString());
    const QString text = box.text();
    QVERIFY(all.endsWith(text));
    QVERIFY(text.startsWith(QStringLiteral("entry ")));
    if (capacity >= all.size())
        QCOMPARE(text, all);
    box.flushDisplay();
    const QString plain = box.toPlainText();
    const QString notice = LogBox::olderEntriesNotice() + QLatin1Char('\n');
    QVERIFY2(plain.startsWith(notice), qPrintable(plain.left(120)));
    // What follows the notice is measured alone, so the notice does not count toward the limit. A
    // shown entry is 9 characters, its CR LF being one newline, so at most 11 fit in 100.
    const QString visible = plain.mid(notice.size());
    QVERIFY(visible.size() <= shown);
    QVERIFY(visible.startsWith(QStringLiteral("entry ")));
    QVERIFY(LogBox::displayText(text).endsWith(visible));
    QVERIFY(visible.endsWith(QStringLiteral("entry 59\n")));
    // Erasing starts afresh, notice and all.
    box.clear();
    box.appendEntry(QStringLiteral("again\r\n"));
    box.flushDisplay();
    QCOMPARE(box.toPlainText(), QStringLiteral("again\n"));
}

void TestLogBox::clearEmptiesBoth()
{
    LogBox box;
    box.appendEntry(QStringLiteral("x\r\n\r\n"));
    box.flushDisplay();
    // Still unflushed when clear() comes, which must drop it too, or it would turn up beside y
    // below.
    box.appendEntry(QStringLiteral("unshown\r\n"));
    box.clear();
    QCOMPARE(box.text(), QString());
    QCOMPARE(box.toPlainText(), QString());
    box.appendEntry(QStringLiteral("y\r\n"));
    QCOMPARE(box.text(), QStringLiteral("y\r\n"));
    QTRY_COMPARE(box.toPlainText(), QStringLiteral("y\n")); // shown by itself shortly
}

QTEST_MAIN(TestLogBox)

#include "tst_logbox.moc"
