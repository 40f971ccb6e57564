#include "desktop/logbox.h"
#include "engine/logstore.h"

#include <QAccessible>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>

namespace {

// A box on screen holding lines "line 00" to "line <count - 1>", each an entry.
struct Lines
{
    LogBox box;
    explicit Lines(int count, QSize size = QSize(300, 200))
    {
        box.resize(size);
        box.show();
        for (int i = 0; i < count; ++i)
            box.appendEntry(name(i) + QStringLiteral("\r\n"));
        box.flushDisplay();
    }
    static QString name(int i) { return QStringLiteral("line %1").arg(i, 2, 10, QLatin1Char('0')); }
    QStringList names(int from, int count) const
    {
        QStringList all;
        for (int i = from; i < from + count; ++i)
            all << name(i);
        return all;
    }
    QWidget *view() { return box.viewport(); }
};

QImage picture(const QString &entry)
{
    LogBox box;
    box.resize(200, 60);
    box.appendEntry(entry);
    box.flushDisplay();
    return box.viewport()->grab().toImage();
}

} // namespace

class TestLogBox : public QObject
{
    Q_OBJECT

private slots:
    void textIsWhatWasAppended();
    void display_data();
    void display();
    void linesAsShown_data();
    void linesAsShown();
    void visibleLinesAtScrollPositions();
    void followsUnlessScrolledUp();
    void wholeLogShownUpToCapacity();
    void keyboardSelection_data();
    void keyboardSelection();
    void mouseSelection();
    void veryLongLine();
    void controlCharactersDrawn();
    void clearStartsAtTheTop();
    void showsAStoreFilledElsewhere();
    void reachableByScreenReaders();
};

void TestLogBox::textIsWhatWasAppended()
{
    LogBox box;
    const QString first = QStringLiteral("Connection Request On Port:  80 From: 127.0.0.1 At: 10:00:00\r\n");
    const QString data = QStringLiteral("Data From Client: a\r\nb") + QChar(0) + QStringLiteral("c\r");
    const QString wide = QStringLiteral("Data From Client: \u20ac") + QChar(0) + QStringLiteral("\U0001F600\r\n");
    box.appendEntry(first);
    box.appendEntry(data);
    QCOMPARE(box.text(), first + data);
    QCOMPARE(box.size(), (first + data).toUtf8().size());
    box.appendEntry(wide);
    QCOMPARE(box.text(), first + data + wide);
    QCOMPARE(box.lastEntry(), wide);
}

void TestLogBox::display_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");
    QTest::newRow("tab kept") << "a\tb"
                              << "a\tb";
    QTest::newRow("NUL") << QString(QChar(0)) << "\u2400";
    QTest::newRow("bell") << "\a"
                          << "\u2407";
    QTest::newRow("escape") << "\x1b"
                            << "\u241b";
    QTest::newRow("delete") << "\x7f"
                            << "\u2421";
    QTest::newRow("paragraph separator") << "a\u2029b"
                                         << "a\ufffdb";
}

void TestLogBox::display()
{
    QFETCH(QString, line);
    QFETCH(QString, shown);
    QCOMPARE(LogBox::displayText(line), shown);
}

void TestLogBox::linesAsShown_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("CR LF is one line end") << "a\r\nb" << QStringList{"a", "b"};
    QTest::newRow("lone CR") << "a\rb" << QStringList{"a", "b"};
    QTest::newRow("lone LF") << "a\nb" << QStringList{"a", "b"};
    QTest::newRow("entry and its empty line") << "a\r\n\r\n" << QStringList{"a", "", ""};
    QTest::newRow("control characters") << QStringLiteral("a") + QChar(0) + "b\x1b" << QStringList{"a\u2400b\u241b"};
}

void TestLogBox::linesAsShown()
{
    QFETCH(QString, text);
    QFETCH(QStringList, rows);
    LogBox box;
    box.resize(300, 200);
    box.appendEntry(text);
    box.flushDisplay();
    QCOMPARE(box.visibleRows(), rows);
}

void TestLogBox::visibleLinesAtScrollPositions()
{
    Lines f(100);
    QScrollBar *bar = f.box.verticalScrollBar();
    QVERIFY(bar->isVisible());
    const QStringList end = f.box.visibleRows();
    const int rows = int(end.size());
    QVERIFY(rows > 3 && rows < 50);
    // At the end: the newest lines, then the empty line after the last line end.
    QCOMPARE(end, f.names(101 - rows, rows - 1) << QString());
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(0);
    QCOMPARE(f.box.visibleRows(), f.names(0, rows));
    bar->setValue(50);
    QCOMPARE(f.box.visibleRows(), f.names(50, rows));
    QVERIFY(!f.box.isFollowing());
    QTest::keyClick(&f.box, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(f.box.visibleRows(), end);
    QVERIFY(f.box.isFollowing());
    QTest::keyClick(&f.box, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(f.box.visibleRows(), f.names(0, rows));
}

void TestLogBox::followsUnlessScrolledUp()
{
    Lines f(100);
    const int rows = int(f.box.visibleRows().size());
    f.box.appendEntry(QStringLiteral("new 1\r\n"));
    // Shown by itself shortly.
    QTRY_COMPARE(f.box.visibleRows().value(rows - 2), QStringLiteral("new 1"));
    f.box.verticalScrollBar()->setValue(10);
    f.box.appendEntry(QStringLiteral("new 2\r\n"));
    f.box.flushDisplay();
    QCOMPARE(f.box.visibleRows(), f.names(10, rows));
    // A wheel turn down to the end follows again.
    for (int i = 0; i < 50 && !f.box.isFollowing(); ++i) {
        QWheelEvent wheel(QPointF(10, 10), f.view()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(f.view(), &wheel);
    }
    QVERIFY(f.box.isFollowing());
    f.box.appendEntry(QStringLiteral("new 3\r\n"));
    f.box.flushDisplay();
    QCOMPARE(f.box.visibleRows().value(rows - 2), QStringLiteral("new 3"));
}

void TestLogBox::wholeLogShownUpToCapacity()
{
    // Far more lines than the old box showed, and no notice above them.
    Lines f(0);
    for (int i = 0; i < 200000; ++i)
        f.box.appendEntry(QStringLiteral("Connection Closed At: 10:00:00 %1\r\n").arg(i));
    f.box.flushDisplay();
    f.box.verticalScrollBar()->setValue(0);
    QCOMPARE(f.box.visibleRows().value(0), QStringLiteral("Connection Closed At: 10:00:00 0"));
    f.box.verticalScrollBar()->setValue(100000);
    QCOMPARE(f.box.visibleRows().value(0), QStringLiteral("Connection Closed At: 10:00:00 100000"));
}

void TestLogBox::keyboardSelection_data()
{
    QTest::addColumn<QList<int>>("keys"); // key | modifiers
    QTest::addColumn<QString>("selected");
    const int shift = int(Qt::ShiftModifier);
    QTest::newRow("shift right") << QList<int>{Qt::Key_Right | shift, Qt::Key_Right | shift} << "li";
    QTest::newRow("shift end") << QList<int>{Qt::Key_End | shift} << "line 00";
    QTest::newRow("shift down") << QList<int>{Qt::Key_Down | shift, Qt::Key_Down | shift} << "line 00\r\nline 01\r\n";
    QTest::newRow("back again") << QList<int>{Qt::Key_Down | shift, Qt::Key_Left | shift} << "line 00";
    QTest::newRow("moved, then selected") << QList<int>{Qt::Key_Down, Qt::Key_Right, Qt::Key_End | shift} << "ine 01";
    QTest::newRow("page down") << QList<int>{Qt::Key_PageDown | shift} << "page";
    QTest::newRow("to the end") << QList<int>{Qt::Key_End | shift | int(Qt::ControlModifier)} << "all";
}

void TestLogBox::keyboardSelection()
{
    QFETCH(QList<int>, keys);
    QFETCH(QString, selected);
    Lines f(40);
    f.box.setFocus();
    QTest::keyClick(&f.box, Qt::Key_Home, Qt::ControlModifier);
    for (int k : keys)
        QTest::keyClick(&f.box, Qt::Key(k & ~Qt::KeyboardModifierMask),
                        Qt::KeyboardModifiers(k & Qt::KeyboardModifierMask));
    if (selected == QLatin1String("all")) {
        QCOMPARE(f.box.selectedText(), f.box.text());
    } else if (selected == QLatin1String("page")) {
        // A page less one row, from the top.
        const int rows = int(f.box.visibleRows().size());
        QCOMPARE(f.box.selectedText(), f.names(0, rows - 1).join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    } else {
        QCOMPARE(f.box.selectedText(), selected);
    }
}

void TestLogBox::mouseSelection()
{
    Lines f(40);
    f.box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.box));
    f.box.verticalScrollBar()->setValue(0);
    const int height = f.box.fontMetrics().lineSpacing();
    const QPoint rowStart(4, 4 + height / 2);
    // From the start of the first row to the far right of the second one.
    QTest::mousePress(f.view(), Qt::LeftButton, {}, rowStart);
    QTest::mouseMove(f.view(), QPoint(280, 4 + height + height / 2));
    QTest::mouseRelease(f.view(), Qt::LeftButton, {}, QPoint(280, 4 + height + height / 2));
    QCOMPARE(f.box.selectedText(), QStringLiteral("line 00\r\nline 01"));
    // The keys then go on from there.
    QVERIFY(f.box.hasFocus());
    QTest::keyClick(&f.box, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(f.box.selectedText(), QStringLiteral("line 00\r\nline 0"));
    // A double-click takes a word.
    QTest::mouseDClick(
            f.view(), Qt::LeftButton, {},
            QPoint(4 + f.box.fontMetrics().horizontalAdvance(QStringLiteral("line 0")), 4 + 2 * height + height / 2));
    QCOMPARE(f.box.selectedText(), QStringLiteral("02"));
    // Shift and a click extend it.
    QTest::mouseClick(f.view(), Qt::LeftButton, Qt::ShiftModifier, QPoint(280, 4 + 3 * height + height / 2));
    QCOMPARE(f.box.selectedText(), QStringLiteral("02\r\nline 03"));
}

void TestLogBox::veryLongLine()
{
    // 64 MiB without a line end: the rows on screen are its first and last
    // characters, whichever way the box is scrolled.
    LogBox box;
    box.resize(300, 200);
    box.show();
    QByteArray line;
    for (int i = 0; line.size() < 1024 * 1024; ++i)
        line += QByteArray::number(i % 10);
    for (int i = 0; i < 64; ++i)
        box.store()->appendUtf8(line);
    box.flushDisplay();
    QStringList rows = box.visibleRows();
    QVERIFY(rows.size() > 3);
    QVERIFY(QString::fromLatin1(line).endsWith(rows.join(QString())));
    box.verticalScrollBar()->setValue(0);
    rows = box.visibleRows();
    QVERIFY(QString::fromLatin1(line).startsWith(rows.join(QString())));
    for (const QString &r : rows)
        QVERIFY(box.fontMetrics().horizontalAdvance(r) <= box.viewport()->width());
}

void TestLogBox::controlCharactersDrawn()
{
    // Each mark is drawn, and tells one character from another.
    const QImage empty = picture(QString());
    const QImage nul = picture(QString(QChar(0)));
    const QImage esc = picture(QStringLiteral("\x1b"));
    QVERIFY(nul != empty);
    QVERIFY(esc != empty);
    QVERIFY(nul != esc);
    // A blank draws nothing: what tells the pictures above apart is the marks.
    const QImage space = picture(QStringLiteral(" "));
    QVERIFY(space == empty);
}

void TestLogBox::clearStartsAtTheTop()
{
    Lines f(100);
    f.box.clear();
    QCOMPARE(f.box.text(), QString());
    QCOMPARE(f.box.visibleRows(), QStringList());
    f.box.appendEntry(QStringLiteral("y\r\n"));
    QCOMPARE(f.box.text(), QStringLiteral("y\r\n"));
    QTRY_COMPARE(f.box.visibleRows(), (QStringList{"y", ""}));
}

void TestLogBox::showsAStoreFilledElsewhere()
{
    LogBox box;
    box.resize(300, 200);
    LogStore store;
    store.append(QStringLiteral("before\r\n"));
    box.setStore(&store);
    QCOMPARE(box.store(), &store);
    QCOMPARE(box.visibleRows(), (QStringList{"before", ""}));
    // Whoever fills the store, the box follows.
    store.appendUtf8("after\r\n");
    box.flushDisplay();
    QCOMPARE(box.visibleRows(), (QStringList{"before", "after", ""}));
    QCOMPARE(box.text(), QStringLiteral("before\r\nafter\r\n"));
    store.clear();
    QCOMPARE(box.visibleRows(), QStringList());
    box.setStore(new LogStore(LogStore::DefaultCapacity, &box));
    store.append(QStringLiteral("not shown\r\n"));
    box.flushDisplay();
    QCOMPARE(box.visibleRows(), QStringList());
}

void TestLogBox::reachableByScreenReaders()
{
    Lines f(3);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&f.box);
    QVERIFY(a);
    QVERIFY(!a->text(QAccessible::Name).isEmpty());
    QVERIFY(a->state().readOnly);
    QCOMPARE(a->text(QAccessible::Value), QStringLiteral("line 00\nline 01\nline 02\n"));
    QAccessibleTextInterface *t = a->textInterface();
    QVERIFY(t);
    QCOMPARE(t->text(0, 7), QStringLiteral("line 00"));
}

QTEST_MAIN(TestLogBox)

#include "tst_logbox.moc"
