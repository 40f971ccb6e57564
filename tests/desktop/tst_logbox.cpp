/*
 * Drives the LogBox widget on screen: what it shows of a LogStore, scrolling, selecting, the hex
 * view, the find bar, the context menu and what a screen reader gets. Entries go in through the
 * box or straight into its store, and the rows follow a little later; tests call flushDisplay to
 * have them at once, or wait with a QTRY macro where the box should get there alone. Key and mouse
 * events are sent as a person would cause them, and results are read back through visibleRows,
 * selectedText and text. Where copying matters, a ScriptedDesktop is made first to record the
 * clipboard and the primary selection.
 */
#include "desktop/hexlayout.h"
#include "desktop/logbox.h"
#include "desktop/logboxaccessible.h"
#include "engine/text/logstore.h"
#include "scripteddesktop.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace {

// A box on screen holding lines "line 00" to "line <count - 1>", each an entry.
struct Lines
{
    LogBox box;
    // Each entry ends in CR LF, so the box has one line more than entries, an empty one at the
    // end: 100 entries make 101 lines.
    explicit Lines(int count, QSize size = QSize(300, 200))
    {
        box.resize(size);
        box.show();
        for (int i = 0; i < count; ++i)
            box.appendEntry(name(i) + QStringLiteral("\r\n"));
        // Rows normally appear a moment after the entry; with the flush they are ready when the
        // constructor returns.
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
    // Mouse and wheel events belong to the viewport, where a scroll area receives them, while keys
    // are sent to the box.
    QWidget *view() { return box.viewport(); }
};

// The item of the menu with that name, wherever the action lives.
QAction *menuItem(QMenu *menu, const char *name)
{
    // The menu's list of actions is searched and not its children, since an action shared with the
    // box need not have the menu as its parent.
    for (QAction *a : menu->actions()) {
        if (a->objectName() == QLatin1String(name))
            return a;
    }
    return nullptr;
}

// A fresh box of a fixed size for each picture, so that two pictures differ only if the entries
// were drawn differently. grab() renders the box without its being on screen.
QImage picture(const QString &entry)
{
    LogBox box;
    box.resize(200, 60);
    box.appendEntry(entry);
    box.flushDisplay();
    return box.viewport()->grab().toImage();
}

} // namespace

// Each test builds its own box, so the tests do not depend on one another. The one static they
// change, LogAnnouncer::announceUnheard, is put back by the test that sets it.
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
    void wholeLogThroughTheTextInterface_data();
    void wholeLogThroughTheTextInterface();
    void offsetsAfterTheOldestAreDropped();
    void lineEndAcrossTwoEntriesAtEveryPlace();
    void caretAndSelectionThroughTheTextInterface();
    void newEntriesAreAnnouncedAtMostOnceASecond();
    void hexRows_data();
    void hexRows();
    void hexViewShowsDataEntries();
    void hexViewKeepsTheEntryInView();
    void selectionCopiedAndMadePrimary();
    void contextMenuActions();
    void contextMenuActsWhereClicked_data();
    void contextMenuActsWhereClicked();
    void keysActAfterTheMenu();
    void findThroughALongLog();
    void touchpadScrollsByPixels();
};

// The log gives back exactly what went in, including NUL, a lone CR at the end and characters
// outside Latin-1; none of the marks used for display may get into it.
void TestLogBox::textIsWhatWasAppended()
{
    LogBox box;
    const QString first = QStringLiteral("Connection Request On Port:  80 From: 127.0.0.1 At: 10:00:00\r\n");
    const QString data = QStringLiteral("Data From Client: a\r\nb") + QChar(0) + QStringLiteral("c\r");
    const QString wide = QStringLiteral("Data From Client: \u20ac") + QChar(0) + QStringLiteral("\U0001F600\r\n");
    box.appendEntry(first);
    box.appendEntry(data);
    QCOMPARE(box.text(), first + data);
    // size() is the length of the log in UTF-8 bytes here, not the measurements of the widget.
    QCOMPARE(box.size(), (first + data).toUtf8().size());
    box.appendEntry(wide);
    QCOMPARE(box.text(), first + data + wide);
    QCOMPARE(box.lastEntry(), wide);
}

// Control characters are shown as the Unicode pictures at U+2400 plus their code: bell, 7, becomes
// U+2407 and escape, 0x1b, becomes U+241B. Delete is 0x7f and outside that run, with a picture of
// its own at U+2421.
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
    // The paragraph separator has no such picture. It becomes the replacement character, so that
    // it cannot start a new line within a row when drawn.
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
    // A line end at the very end leaves an empty line after it, so two line ends make three rows.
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

// The scroll bar counts lines, so its value is the number of the line on top. Leaving the end
// stops the box from following new entries, and Ctrl+End takes it up again.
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
    // A box at its end moves along with new entries; one scrolled up has to hold still, so that
    // the lines being read do not run away.
    Lines f(100);
    // The bottom row is the empty line after the last line end, so the newest entry stands at rows
    // - 2.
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
        // One notch of a mouse wheel, an angle of -120 and no pixels. The loop stops after 50
        // notches, so that a box which never follows again fails the check below and does not hang
        // the test.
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
    // One line to an entry, so entry 100000 has to be on top at scroll position 100000. Entry 0 at
    // the top shows that nothing was dropped on the way.
    for (int i = 0; i < 200000; ++i)
        f.box.appendEntry(QStringLiteral("Connection Closed At: 10:00:00 %1\r\n").arg(i));
    f.box.flushDisplay();
    f.box.verticalScrollBar()->setValue(0);
    QCOMPARE(f.box.visibleRows().value(0), QStringLiteral("Connection Closed At: 10:00:00 0"));
    f.box.verticalScrollBar()->setValue(100000);
    QCOMPARE(f.box.visibleRows().value(0), QStringLiteral("Connection Closed At: 10:00:00 100000"));
}

// A key and its modifiers share one int, since Qt keeps modifiers in bits of their own. "page" and
// "all" are no selected texts but signs to the test, which works out the real text from the rows
// on screen.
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
    // The box starts out at its end; the rows of the table count from the first character.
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
    // Text begins 4 pixels from the top and left of the viewport and a row is one line spacing
    // high. Half a row more puts the pointer in the middle of a row, clear of its edges.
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
    // The double-clicked word stays the start of the selection: the click with Shift moves its end
    // alone.
    QCOMPARE(f.box.selectedText(), QStringLiteral("02\r\nline 03"));
}

void TestLogBox::veryLongLine()
{
    // 64 MiB without a line end: the rows on screen are its first and last
    // characters, whichever way the box is scrolled.
    LogBox box;
    // The width is what the line is wrapped to; at the bottom each row is compared with it.
    box.resize(300, 200);
    box.show();
    QByteArray line;
    // Adds one digit at a time up to 1 MiB, 1048576 bytes. That is no multiple of ten, so a piece
    // ends in 5 and the next begins with 0 again.
    for (int i = 0; line.size() < 1024 * 1024; ++i)
        line += QByteArray::number(i % 10);
    // None of the 64 pieces has a line end, so the store sees a single line; both ends of it can
    // be checked against one piece.
    for (int i = 0; i < 64; ++i)
        box.store()->appendUtf8(line);
    box.flushDisplay();
    QStringList rows = box.visibleRows();
    QVERIFY(rows.size() > 3);
    // Joined without a separator, the rows must be the exact end of the line: a character lost or
    // doubled where it wraps would break the match.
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

// Erasing empties the text and the rows at once, and the next entry starts a new log at the top,
// not at the place scrolled to before.
void TestLogBox::clearStartsAtTheTop()
{
    Lines f(100);
    f.box.clear();
    QCOMPARE(f.box.text(), QString());
    // An empty log has no rows at all, while a log ending in a line end has an empty last row.
    QCOMPARE(f.box.visibleRows(), QStringList());
    f.box.appendEntry(QStringLiteral("y\r\n"));
    QCOMPARE(f.box.text(), QStringLiteral("y\r\n"));
    QTRY_COMPARE(f.box.visibleRows(), (QStringList{"y", ""}));
}

// A box can show a store that others fill. It has to follow what is added, empty itself when the
// store is cleared, and let go when it is given another store.
void TestLogBox::showsAStoreFilledElsewhere()
{
    LogBox box;
    box.resize(300, 200);
    LogStore store;
    store.append(QStringLiteral("before\r\n"));
    box.setStore(&store);
    QCOMPARE(box.store(), &store);
    // No flush comes before this: taking over a store shows its text at once.
    QCOMPARE(box.visibleRows(), (QStringList{"before", ""}));
    // Whoever fills the store, the box follows.
    store.appendUtf8("after\r\n");
    box.flushDisplay();
    QCOMPARE(box.visibleRows(), (QStringList{"before", "after", ""}));
    QCOMPARE(box.text(), QStringLiteral("before\r\nafter\r\n"));
    store.clear();
    QCOMPARE(box.visibleRows(), QStringList());
    // The new store is a child of the box and goes with it. The first store is a local declared
    // after the box and so destroyed before it, which is why the box is moved off it here; what it
    // gets from now on must not show.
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
    // The value joins the lines with a bare LF, whereas the text interface gives the log's own
    // text with CR LF, as the next test checks.
    QCOMPARE(a->text(QAccessible::Value), QStringLiteral("line 00\nline 01\nline 02\n"));
    QAccessibleTextInterface *t = a->textInterface();
    QVERIFY(t);
    QCOMPARE(t->text(0, 7), QStringLiteral("line 00"));
}

void TestLogBox::wholeLogThroughTheTextInterface_data()
{
    QTest::addColumn<QString>("entry"); // %1: its number
    QTest::newRow("plain lines") << "entry %1\r\n\r\n";
    // Offsets count QString's UTF-16 units, not bytes: "ü" is two bytes and one unit, the emoji
    // four bytes and two units. Counting bytes or whole characters would go wrong here.
    QTest::newRow("characters of two and four bytes") << "Grüße %1 \U0001F600 aus Köln\r\n";
    // Each entry has two lines, one ended by a lone LF and one by a lone CR.
    QTest::newRow("lone line ends, a CR and the next entry's LF") << "a %1\nb\r";
    QTest::newRow("a line longer than one piece of the index") << QString(3000, QLatin1Char('x')) + "%1\r\n";
}

// A screen reader addresses the whole log by offsets, not just the rows on screen. The text itself
// is the measure: whatever is asked for must equal the same slice of box.text().
void TestLogBox::wholeLogThroughTheTextInterface()
{
    QFETCH(QString, entry);
    Lines f(0);
    for (int i = 0; i < 300; ++i)
        f.box.appendEntry(entry.arg(i));
    f.box.flushDisplay();
    QAccessibleTextInterface *t = QAccessible::queryAccessibleInterface(&f.box)->textInterface();
    const QString whole = f.box.text();
    // Far more than the rows on screen: the whole log, in characters.
    QVERIFY(f.box.visibleRows().join(QString()).size() < whole.size());
    QCOMPARE(t->characterCount(), int(whole.size()));
    QCOMPARE(t->text(0, int(entry.arg(0).size())), entry.arg(0));
    QCOMPARE(t->text(0, t->characterCount()), whole);
    // The start, the middle and the end of the log. The last offset is five from the end, so that
    // five characters remain to be read.
    for (const int at : {1, 17, int(whole.size()) / 2, int(whole.size()) - 5}) {
        QCOMPARE(t->text(at, at + 5), whole.mid(at, 5));
        int start = -1;
        int end = -1;
        const QString line = t->textAtOffset(at, QAccessible::LineBoundary, &start, &end);
        QVERIFY(start <= at && at < end);
        // The range found is half open, start included and end not, and the text returned must be
        // exactly that range of the log.
        QCOMPARE(line, whole.mid(start, end - start));
        const QString character = t->textAtOffset(at, QAccessible::CharBoundary, &start, &end);
        QCOMPARE(character, whole.mid(start, end - start));
        QVERIFY(start <= at && at < end);
    }
    // Entries that come later are counted too.
    f.box.appendEntry(QStringLiteral("the newest\r\n"));
    // "the newest" has ten characters and its CR LF two more, which makes 12.
    QCOMPARE(t->characterCount(), int(whole.size()) + 12);
    QCOMPARE(t->text(int(whole.size()), int(whole.size()) + 10), QStringLiteral("the newest"));
    // A CR that ends one entry and the LF that starts the next are one line
    // end: the line before changes after it was counted.
    f.box.appendEntry(QStringLiteral("ends in CR\r"));
    // Asking here has the line counted while it still ends in a lone CR. The LF that comes next
    // then changes a line already counted.
    QCOMPARE(t->characterCount(), int(f.box.text().size()));
    f.box.appendEntry(QStringLiteral("\nstarts with LF\r\n"));
    f.box.appendEntry(QStringLiteral("last\r\n"));
    QCOMPARE(t->characterCount(), int(f.box.text().size()));
    QCOMPARE(t->text(0, t->characterCount()), f.box.text());
}

// When old lines are dropped, offset 0 moves to the new start of the log. Counts made earlier must
// be corrected for it, whatever the length of the lines and wherever entries end.
void TestLogBox::offsetsAfterTheOldestAreDropped()
{
    // A small capacity, so that a few hundred short entries already push out the oldest.
    LogBox box(nullptr, 4096);
    box.resize(300, 200);
    QAccessibleTextInterface *t = QAccessible::queryAccessibleInterface(&box)->textInterface();
    // Entries that end in the middle of a line: the oldest line left has
    // lost its start.
    int next = 0;
    // Every third entry ends the line: entries 0, 1 and 2 together make "ö0 ö1 ä2". `next` runs on
    // from call to call, so no number comes twice.
    const auto append = [&](int count) {
        for (int i = 0; i < count; ++i, ++next)
            box.appendEntry(next % 3 == 2 ? QStringLiteral("ä%1\r\n").arg(next) : QStringLiteral("ö%1 ").arg(next));
    };
    append(100);
    // Counted once while nothing is dropped yet, so that there are counts to correct in the rounds
    // below.
    QCOMPARE(t->characterCount(), int(box.text().size()));
    for (int round = 0; round < 3; ++round) {
        append(400);
        // firstLine() rises as lines go, so a value above 0 proves that the round really dropped
        // some.
        QVERIFY(box.store()->firstLine() > 0);
        const QString whole = box.text();
        QVERIFY(!whole.startsWith(QStringLiteral("ö0 ")));
        QCOMPARE(t->characterCount(), int(whole.size()));
        QCOMPARE(t->text(0, 12), whole.left(12));
        for (const int at : {0, 3, 100, int(whole.size()) / 3, int(whole.size()) - 9})
            QCOMPARE(t->text(at, at + 9), whole.mid(at, 9));
    }
    // Entries of every shape, asked about between them: whatever the line
    // ends and however the oldest go, the counts agree with the text.
    QRandomGenerator random(42);
    const QString pieces[] = {QStringLiteral("\r"), QStringLiteral("\n"), QStringLiteral("\r\n"),
                              QStringLiteral("ä"),  QStringLiteral("x"),  QStringLiteral("\U0001F600")};
    // Short random entries, with line ends split between them in many ways; the fixed seed makes
    // each run the same.
    for (int i = 0; i < 3000; ++i) {
        QString entry;
        // bounded() leaves out its upper limit, so an entry has from 1 to 11 pieces.
        for (int n = int(random.bounded(1, 12)); n > 0; --n)
            entry += pieces[random.bounded(6)];
        box.appendEntry(entry);
        // Asking after every seventh entry lets several additions and drops pile up between two
        // counts.
        if (i % 7 == 0) {
            const QString whole = box.text();
            QCOMPARE(t->characterCount(), int(whole.size()));
            const int at = int(random.bounded(int(whole.size())));
            // The slice may begin inside the emoji's pair of units or run past the end of the log.
            // QString::mid stops at the end, and the interface has to do the same.
            QCOMPARE(t->text(at, at + 40), whole.mid(at, 40));
        }
    }
    // After an erase the offsets start again with the new text.
    box.clear();
    QCOMPARE(t->characterCount(), 0);
    box.appendEntry(QStringLiteral("fresh\r\n"));
    QCOMPARE(t->text(0, t->characterCount()), QStringLiteral("fresh\r\n"));
}

void TestLogBox::lineEndAcrossTwoEntriesAtEveryPlace()
{
    // A CR that ends one entry and the LF that starts the next are one line
    // end: the line before the last changes after it was counted, wherever
    // it falls among the lines counted together.
    for (int lines = 0; lines < 80; ++lines) {
        // A new box for each length, so that the line ending in CR stands at places 0 to 79 among
        // the lines counted.
        LogBox box;
        QAccessibleTextInterface *t = QAccessible::queryAccessibleInterface(&box)->textInterface();
        for (int i = 0; i < lines; ++i)
            box.appendEntry(QStringLiteral("line %1\r\n").arg(i));
        box.appendEntry(QStringLiteral("ends in CR\r"));
        // This count is part of the case: without it the line would first be counted when its LF
        // is already there, and nothing would need correcting.
        QCOMPARE(t->characterCount(), int(box.text().size()));
        box.appendEntry(QStringLiteral("\nstarts with LF\r\n"));
        box.appendEntry(QStringLiteral("last\r\n"));
        QCOMPARE(t->characterCount(), int(box.text().size()));
        QCOMPARE(t->text(0, t->characterCount()), box.text());
    }
}

// Offsets given by a screen reader have to land on the right line and column of the box, and the
// box's own caret and selection have to come back as the same offsets.
void TestLogBox::caretAndSelectionThroughTheTextInterface()
{
    Lines f(200);
    QAccessibleTextInterface *t = QAccessible::queryAccessibleInterface(&f.box)->textInterface();
    const QString whole = f.box.text();
    const int at = int(whole.indexOf(QStringLiteral("line 150")));
    t->setSelection(0, at, at + 8);
    QCOMPARE(f.box.selectedText(), QStringLiteral("line 150"));
    QCOMPARE(t->selectionCount(), 1);
    int start = 0;
    int end = 0;
    t->selection(0, &start, &end);
    QCOMPARE(start, at);
    QCOMPARE(end, at + 8);
    // The caret stands at the end of the selection, not at its start.
    QCOMPARE(t->cursorPosition(), at + 8);
    // Placing the caret drops the selection, as a click would.
    t->setCursorPosition(at + 5);
    QCOMPARE(t->selectionCount(), 0);
    QCOMPARE(t->cursorPosition(), at + 5);
    // Positions use the store's line numbers, which start at firstLine() and not always at 0.
    QCOMPARE(f.box.cursorPosition().line, f.box.store()->firstLine() + 150);
    QCOMPARE(f.box.cursorPosition().column, 5);
}

void TestLogBox::newEntriesAreAnnouncedAtMostOnceASecond()
{
    // As with a screen reader's bridge, which the tests have none of.
    LogAnnouncer::announceUnheard = true;
    // The flag is static and a failed check returns early, so a guard resets it on each way out.
    const auto unheard = qScopeGuard([] { LogAnnouncer::announceUnheard = false; });
    Lines f(0);
    QVERIFY(QAccessible::queryAccessibleInterface(&f.box)->textInterface());
    auto *announcer = f.box.findChild<LogAnnouncer *>();
    QVERIFY(announcer);
    QSignalSpy told(announcer, &LogAnnouncer::announced);
    // A client's stream: entry after entry in one burst.
    for (int i = 0; i < 50; ++i)
        f.box.appendEntry(QStringLiteral("Data From Client: %1\r\n").arg(i));
    // The first entry is told from within appendEntry: no event loop has run yet. The other 49 are
    // held back.
    QCOMPARE(told.size(), 1);
    QCOMPARE(told[0][0].toInt(), 0);
    QCOMPARE(told[0][1].toString(), QStringLiteral("Data From Client: 0\r\n"));
    // Then the latest, once, where it stands in the log.
    QVERIFY(told.wait(3000));
    QCOMPARE(told.size(), 2);
    const QString latest = QStringLiteral("Data From Client: 49\r\n");
    QCOMPARE(told[1][1].toString(), latest);
    // The first argument is the offset where the entry starts: the length of the log less the
    // entry's own.
    QCOMPARE(told[1][0].toInt(), int(f.box.text().size() - latest.size()));
    // Nothing more may come: entries 1 to 48 are passed over for good, not queued.
    QVERIFY(!told.wait(LogAnnouncer::Interval + 300));
    QCOMPARE(told.size(), 2);
    // Nobody listening: an entry costs no count of the log.
    LogAnnouncer::announceUnheard = false;
    f.box.appendEntry(QStringLiteral("Data From Client: unheard\r\n"));
    QVERIFY(!told.wait(LogAnnouncer::Interval + 300));
    QCOMPARE(told.size(), 2);
}

// The rows of a dump for some bytes and the offset of the first. A row holds 16 bytes with a wider
// gap after the eighth, and the characters outside printable ASCII are dots in the column on the
// right.
void TestLogBox::hexRows_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QStringList>("rows");
    // As `hexdump -C` lays them out, the offset after the last byte ending
    // the dump.
    QTest::newRow("short") << QByteArray("hello\n") << qint64(0)
                           << QStringList{"00000000  68 65 6c 6c 6f 0a                                 |hello.|",
                                          "00000006"};
    // The length is given because the bytes contain a NUL: 14 before the alphabet and 26 in it
    // make 40. The literal is split after \xc3, since the letters A to F would otherwise be read
    // as more digits of that escape.
    QTest::newRow("two rows, gap after the eighth")
            << QByteArray("hello\nworld\0\xff\xc3"
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                          40)
            << qint64(0)
            << QStringList{"00000000  68 65 6c 6c 6f 0a 77 6f  72 6c 64 00 ff c3 41 42  |hello.world...AB|",
                           "00000010  43 44 45 46 47 48 49 4a  4b 4c 4d 4e 4f 50 51 52  |CDEFGHIJKLMNOPQR|",
                           "00000020  53 54 55 56 57 58 59 5a                           |STUVWXYZ|", "00000028"};
    QTest::newRow("exactly eight, offset in the connection")
            << QByteArray("\x7f\x80 ~\t\r\x1b!", 8) << qint64(0x1230)
            << QStringList{"00001230  7f 80 20 7e 09 0d 1b 21                           |.. ~...!|", "00001238"};
    QTest::newRow("one whole row") << QByteArray("0123456789abcdef") << qint64(0)
                                   << QStringList{"00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  "
                                                  "|0123456789abcdef|",
                                                  "00000010"};
    // Rows start at the offset given, not at the multiple of 16 below it: the row begins at 2b,
    // and one byte later the dump ends at 2c.
    QTest::newRow("one byte at an odd offset")
            << QByteArray("x") << qint64(0x2b)
            << QStringList{"0000002b  78                                                |x|", "0000002c"};
    // Without bytes there is no closing offset either.
    QTest::newRow("nothing") << QByteArray() << qint64(0) << QStringList{};
}

void TestLogBox::hexRows()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, offset);
    QFETCH(QStringList, rows);
    QCOMPARE(HexLayout::rows(bytes, offset), rows);
#ifndef Q_OS_WIN
    // And as the real one prints them: the bytes where the connection's
    // data puts them, the dump starting there, every row shown (-v).
    const QString hexdump = QStandardPaths::findExecutable(QStringLiteral("hexdump"));
    // A missing hexdump fails the test, so that the comparison cannot drop out unnoticed.
    if (hexdump.isEmpty())
        QFAIL("no hexdump to compare with (Debian's bsdextrautils)");
    QTemporaryFile file;
    QVERIFY(file.open());
    // Zero bytes in front put the data at its offset in the file, and -s skips them: for 0x1230
    // there are 4656 of them.
    file.write(QByteArray(offset, '\0') + bytes);
    // Closing writes the bytes out for the other process. The file itself stays until `file` is
    // destroyed.
    file.close();
    QProcess run;
    run.start(hexdump, {QStringLiteral("-C"), QStringLiteral("-v"), QStringLiteral("-s"), QString::number(offset),
                        file.fileName()});
    QVERIFY(run.waitForFinished());
    QCOMPARE(run.exitCode(), 0);
    QString printed = QString::fromLatin1(run.readAllStandardOutput());
    QCOMPARE(printed, rows.isEmpty() ? QString() : rows.join(QLatin1Char('\n')) + QLatin1Char('\n'));
#endif
}

// The hex view swaps the text of a data entry for a dump of its bytes and leaves the other entries
// as they are. Switching back must give the same rows as before.
void TestLogBox::hexViewShowsDataEntries()
{
    LogBox box;
    box.resize(700, 300);
    box.show();
    LogStore *store = box.store();
    store->append(QStringLiteral("Connection Request From: 127.0.0.1\r\n"));
    // An invalid byte shows as its Latin-1 character in the text, as itself
    // in the dump.
    store->appendData("Data From Client: ", "Hi\u00c3", "\r\n", QByteArray("Hi\xc3"), 1);
    // The last argument is the same for these three entries, which makes them one connection:
    // their dumps count on from each other, at 0, 3 and 8.
    store->appendData("Data From Client: ", "again", "\r\n", QByteArray("again"), 1);
    // Two lines of text, two rows of bytes and the end: the rows shared out
    // over the lines, the end after the last.
    store->appendData("Data From Client: ", "0123456789\r\nabcdefgh", "\r\n", QByteArray("0123456789\r\nabcdefgh"), 1);
    store->append(QStringLiteral("Connection Closed At: 10:00:00\r\n"));
    box.flushDisplay();
    box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    const QStringList text = box.visibleRows();
    QCOMPARE(text.mid(0, 6),
             (QStringList{"Connection Request From: 127.0.0.1", "Data From Client: Hi\u00c3", "Data From Client: again",
                          "Data From Client: 0123456789", "abcdefgh", "Connection Closed At: 10:00:00"}));
    QTest::keyClick(&box, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(box.hexView());
    QVERIFY(box.hexAction()->isChecked());
    // The entries have 3, 5 and 20 bytes, so the closing offsets are 3, 8 and 28, which is 0x1c.
    // The CR and LF inside the last entry are bytes 0d 0a in the dump and no longer break the
    // line.
    QCOMPARE(box.visibleRows().mid(0, 12),
             (QStringList{"Connection Request From: 127.0.0.1", "Data From Client:",
                          "00000000  48 69 c3                                          |Hi.|", "00000003",
                          "Data From Client:", "00000003  61 67 61 69 6e                                    |again|",
                          "00000008", "Data From Client:",
                          "00000008  30 31 32 33 34 35 36 37  38 39 0d 0a 61 62 63 64  |0123456789..abcd|",
                          "00000018  65 66 67 68                                       |efgh|", "0000001c",
                          "Connection Closed At: 10:00:00"}));
    // What is copied is what shows.
    box.selectAll();
    QVERIFY(box.selectedText().contains(QStringLiteral("00000003  61 67 61 69 6e")));
    box.setHexView(false);
    QCOMPARE(box.visibleRows(), text);
}

// The two views give an entry different numbers of lines, so the scroll position has to be worked
// out anew for the entry on top; keeping the line number would show another one.
void TestLogBox::hexViewKeepsTheEntryInView()
{
    LogBox box;
    box.resize(700, 200);
    box.show();
    LogStore *store = box.store();
    for (int i = 0; i < 200; ++i) {
        store->append(QStringLiteral("Connection Request From: client %1\r\n").arg(i));
        const QByteArray data = QByteArray(40, char('a' + i % 26));
        // A number of its own for each entry makes each a connection of its own, so each dump
        // starts at offset 0, as checked below.
        store->appendData("Data From Client: ", data, "\r\n", data, quint32(i + 1));
    }
    box.flushDisplay();
    box.verticalScrollBar()->setValue(101 * 2);
    QCOMPARE(box.visibleRows().first(), QStringLiteral("Connection Request From: client 101"));
    box.setHexView(true);
    QCOMPARE(box.visibleRows().first(), QStringLiteral("Connection Request From: client 101"));
    QCOMPARE(box.visibleRows().at(2).left(10), QStringLiteral("00000000  "));
    QVERIFY(!box.isFollowing());
    box.setHexView(false);
    QCOMPARE(box.visibleRows().first(), QStringLiteral("Connection Request From: client 101"));
}

// Selecting alone hands the text to the primary selection, by keys or by mouse; the clipboard
// changes only when copying is asked for.
void TestLogBox::selectionCopiedAndMadePrimary()
{
    ScriptedDesktop desktop;
    Lines f(10);
    f.box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.box));
    f.box.verticalScrollBar()->setValue(0);
    // The keys select: the primary selection has it once the loop turns.
    QTest::keyClick(&f.box, Qt::Key_Home, Qt::ControlModifier);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(&f.box, Qt::Key_Right, Qt::ShiftModifier);
    // value() gives an empty string for the index -1, so the wait can begin before anything has
    // been recorded.
    QTRY_COMPARE(desktop.selection.value(desktop.selection.size() - 1), QStringLiteral("line"));
    // Four presses of a key, but one record: the selection is passed on when the loop turns, not
    // at each step.
    QCOMPARE(desktop.selection.size(), 1);
    // So does the mouse.
    const int height = f.box.fontMetrics().lineSpacing();
    QTest::mousePress(f.view(), Qt::LeftButton, {}, QPoint(4, 4 + height / 2));
    QTest::mouseMove(f.view(), QPoint(280, 4 + height + height / 2));
    QTest::mouseRelease(f.view(), Qt::LeftButton, {}, QPoint(280, 4 + height + height / 2));
    QTRY_COMPARE(desktop.selection.value(desktop.selection.size() - 1), QStringLiteral("line 00\r\nline 01"));
    // Ctrl+Shift+C copies the selection, and only it.
    QTest::keyClick(&f.box, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // The whole list is compared, so this also shows that the selections made above put nothing on
    // the clipboard.
    QCOMPARE(desktop.clipboard, QStringList{QStringLiteral("line 00\r\nline 01")});
    // Ctrl+A while the box has the focus selects the whole log.
    QTest::keyClick(&f.box, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(f.box.selectedText(), f.box.text());
}

void TestLogBox::contextMenuActions()
{
    ScriptedDesktop desktop;
    LogBox box;
    box.resize(400, 200);
    box.show();
    box.store()->append(QStringLiteral("Connection Request From: 127.0.0.1\r\n"));
    box.store()->appendData("Data From Client: ", "abc", "\r\n", QByteArray("abc"), 1);
    box.flushDisplay();
    // -1 stands for a command that was not called; real positions in the store are not negative.
    qint64 saved = -1;
    int erased = 0;
    LogBox::WindowCommands commands;
    commands.saveClientData = [&](qint64 from, qint64) { saved = from; };
    // Save Client Data is offered when a data entry lies in the range; dataEntryIn gives a
    // negative number when there is none.
    commands.isClientData = [&](qint64 from, qint64 to) { return box.store()->dataEntryIn(from, to) >= 0; };
    commands.eraseLog = [&] { ++erased; };
    box.setWindowCommands(commands);
    // The caller owns the menu that createContextMenu returns, hence the unique_ptr.
    const auto menuOf = [&] { return std::unique_ptr<QMenu>(box.createContextMenu()); };
    // Writes each item as its text, a tab and its shortcut, with a mark if it is greyed, so that
    // the order, the keys and the state are checked in one comparison.
    const auto items = [](QMenu *menu) {
        QStringList texts;
        for (QAction *a : menu->actions())
            texts << (a->isSeparator() ? QStringLiteral("-")
                                       : a->text() + QLatin1Char('\t') + a->shortcut().toString()
                                                 + (a->isEnabled() ? QString() : QStringLiteral(" (greyed)")));
        return texts;
    };
    // On the request, nothing selected: no copy of a selection, no data.
    box.setSelection({0, 3}, {0, 3});
    // The cursor is on the request, which is no data entry, so saving client data is greyed along
    // with the copying of a selection.
    auto menu = menuOf();
    QCOMPARE(items(menu.get()),
             (QStringList{"Copy\tCtrl+Shift+C (greyed)", "Copy Log Window\tCtrl+C", "Select All\tCtrl+A", "-",
                          "Find…\tCtrl+F", "Show Data as Hex\tCtrl+Shift+H", "-", "Save Client Data As…\t (greyed)",
                          "Save Log To File…\t (greyed)", "-", "Erase Log Window\t"}));
    QVERIFY(menu->actions().at(5)->isCheckable());
    // A selection in the data entry.
    box.setSelection({1, 18}, {1, 20});
    menu = menuOf();
    QVERIFY(menu->actions().at(0)->isEnabled());
    QAction *saveData = menu->findChild<QAction *>(QStringLiteral("logSaveClientData"));
    QVERIFY(saveData && saveData->isEnabled());
    saveData->trigger();
    // The command need not have run when trigger() returns, so it is waited for. The request is
    // the first entry, which makes the data entry firstEntry() + 1.
    QTRY_COMPARE(box.store()->entryAt(saved), box.store()->firstEntry() + 1);
    menu->actions().at(0)->trigger();
    // "Data From Client: " has 18 characters, so columns 18 to 20 are the first two of "abc".
    QCOMPARE(desktop.clipboard, QStringList{QStringLiteral("ab")});
    // Copy Log Window without a window's own: the whole log.
    menu->actions().at(1)->trigger();
    QCOMPARE(desktop.clipboard.last(), box.text());
    menu->findChild<QAction *>(QStringLiteral("logErase"))->trigger();
    QCOMPARE(erased, 1);
    menu.reset();
    // The right button opens it.
    QTest::mouseClick(box.viewport(), Qt::RightButton, {}, QPoint(20, 10));
    // The context menu event is sent by hand, since the click made by the test does not bring one
    // along.
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(20, 10), box.viewport()->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(box.viewport(), &right);
    // The menu has to open without blocking: the test gets here only once sendEvent has returned.
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    QApplication::activePopupWidget()->close();
    // Each menu goes once it is closed.
    QTRY_VERIFY(box.findChildren<QMenu *>().isEmpty());
    // And Shift+F10 from the keys.
    box.setFocus();
    QTest::keyClick(&box, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    QApplication::activePopupWidget()->close();
}

// A click inside the selection leaves it and acts on it. One outside drops the selection and moves
// the cursor to the line clicked, and the menu then acts on that line.
void TestLogBox::contextMenuActsWhereClicked_data()
{
    QTest::addColumn<int>("selected"); // the line selected whole, or -1
    QTest::addColumn<int>("clicked");
    QTest::addColumn<bool>("saveData");
    QTest::addColumn<bool>("selectionKept");
    // The lines: a request, a client's data, a close.
    QTest::newRow("data entry, cursor elsewhere") << -1 << 1 << true << false;
    QTest::newRow("data entry, outside the selection") << 0 << 1 << true << false;
    // The selected data must not count here: saving is greyed because the line clicked is the
    // close.
    QTest::newRow("request, outside a selection of data") << 1 << 2 << false << false;
    QTest::newRow("inside a selection of data") << 1 << 1 << true << true;
    QTest::newRow("inside a selection of the request") << 0 << 0 << false << true;
}

// Opens the menu with the pointer on a given line and checks both what it offers and what has
// become of the selection.
void TestLogBox::contextMenuActsWhereClicked()
{
    QFETCH(int, selected);
    QFETCH(int, clicked);
    QFETCH(bool, saveData);
    QFETCH(bool, selectionKept);
    ScriptedDesktop desktop;
    LogBox box;
    box.resize(400, 200);
    box.show();
    box.store()->append(QStringLiteral("Connection Request From: 127.0.0.1\r\n"));
    box.store()->appendData("Data From Client: ", "abc", "\r\n", QByteArray("abc"), 1);
    box.store()->append(QStringLiteral("Connection Closed At: 10:00:00\r\n"));
    box.flushDisplay();
    LogBox::WindowCommands commands;
    commands.saveClientData = [](qint64, qint64) {};
    commands.isClientData = [&](qint64 from, qint64 to) { return box.store()->dataEntryIn(from, to) >= 0; };
    box.setWindowCommands(commands);
    const qint64 first = box.store()->firstLine();
    // The cursor on the request; or a whole line selected.
    if (selected < 0)
        box.setSelection({first, 3}, {first, 3});
    else
        box.setSelection({first + selected, 0}, {first + selected, 1000});
    // Read back from the box, because the column 1000 given above lies beyond the line and need
    // not be what the box keeps.
    const LogBox::Position anchor = box.anchorPosition();
    const LogBox::Position cursor = box.cursorPosition();

    const int height = box.fontMetrics().lineSpacing();
    // The middle of the row clicked, and 20 pixels in, so that the point lies on the text of a
    // line selected whole.
    const QPoint at(20, 4 + clicked * height + height / 2);
    QContextMenuEvent right(QContextMenuEvent::Mouse, at, box.viewport()->mapToGlobal(at));
    QApplication::sendEvent(box.viewport(), &right);
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QCOMPARE(menuItem(menu, "logSaveClientData")->isEnabled(), saveData);
    QCOMPARE(menuItem(menu, "logCopySelection")->isEnabled(), selectionKept);
    menu->close();
    if (selectionKept) {
        QCOMPARE(box.anchorPosition(), anchor);
        QCOMPARE(box.cursorPosition(), cursor);
    } else {
        QVERIFY(!box.hasSelection());
        QCOMPARE(box.cursorPosition().line, first + clicked);
    }
}

void TestLogBox::keysActAfterTheMenu()
{
    // The menu greys Copy and Select All while there is nothing to take;
    // their keys still act once it has closed and there is.
    ScriptedDesktop desktop;
    LogBox box;
    box.resize(400, 200);
    box.show();
    box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    box.setFocus();
    QTest::keyClick(&box, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(!menuItem(menu, "logCopySelection")->isEnabled());
    // The log is still empty at this point, so there is nothing to select.
    QVERIFY(!menuItem(menu, "logSelectAll")->isEnabled());
    QTest::keyClick(menu, Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // The entries come after the menu has closed, so Copy and Select All were last seen greyed;
    // their keys have to go by the state of the box now.
    box.appendEntry(QStringLiteral("line 00\r\n"));
    box.appendEntry(QStringLiteral("line 01\r\n"));
    box.flushDisplay();
    QTest::keyClick(&box, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_End, Qt::ShiftModifier);
    QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(desktop.clipboard, QStringList{QStringLiteral("line 00")});
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(desktop.clipboard.last(), box.text());
}

// The search runs in pieces while the event loop turns, so each step waits for isSearching() to
// end before it looks at the result.
void TestLogBox::findThroughALongLog()
{
    LogBox box;
    box.resize(500, 200);
    box.show();
    LogStore *store = box.store();
    // More than a few chunks of the search, the words near the end.
    const QByteArray filler = QByteArray(1000, 'x') + "\r\n";
    // 20000 lines of 1002 bytes put about 20 MB in front of the words.
    for (int i = 0; i < 20000; ++i)
        store->appendUtf8(filler);
    // endLine() is one past the last line, and the last line is the empty one after the final CR
    // LF. The second match is therefore on endLine() - 2 and this one on endLine() - 3.
    store->append(QStringLiteral("Data From Client: first Needle\r\n"));
    store->append(QStringLiteral("Data From Client: second needle\r\n"));
    box.flushDisplay();
    box.verticalScrollBar()->setValue(0);
    QVERIFY(!box.isFindOpen());
    box.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    QTest::keyClick(&box, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(box.isFindOpen());
    QVERIFY(box.findEdit()->hasFocus());
    QSignalSpy searched(&box, &LogBox::searched);
    QTest::keyClicks(box.findEdit(), QStringLiteral("needle"));
    // Typing searches too: the last letter's search is the one that ends
    // with the match.
    QTRY_VERIFY(!box.isSearching());
    // Case does not count at first, so typing "needle" finds "Needle", and the text selected is
    // the log's own spelling.
    QCOMPARE(box.selectedText(), QStringLiteral("Needle"));
    QVERIFY(box.visibleRows().contains(QStringLiteral("Data From Client: first Needle")));
    QTest::keyClick(box.findEdit(), Qt::Key_F3);
    QTRY_VERIFY(!box.isSearching());
    QCOMPARE(box.selectedText(), QStringLiteral("needle"));
    QCOMPARE(box.cursorPosition().line, store->endLine() - 2);
    // Round the end back to the first.
    QTest::keyClick(box.findEdit(), Qt::Key_F3);
    QTRY_VERIFY(!box.isSearching());
    QCOMPARE(box.cursorPosition().line, store->endLine() - 3);
    // Backwards from the first match goes round the start to the last one.
    QTest::keyClick(box.findEdit(), Qt::Key_F3, Qt::ShiftModifier);
    QTRY_VERIFY(!box.isSearching());
    QCOMPARE(box.cursorPosition().line, store->endLine() - 2);
    // Matching the case, only the second.
    box.matchCaseBox()->setChecked(true);
    QTRY_VERIFY(!box.isSearching());
    // With one match left, going backwards has to come round to the same place again.
    QTest::keyClick(box.findEdit(), Qt::Key_F3, Qt::ShiftModifier);
    QTRY_VERIFY(!box.isSearching());
    QCOMPARE(box.selectedText(), QStringLiteral("needle"));
    QCOMPARE(box.cursorPosition().line, store->endLine() - 2);
    QVERIFY(box.findStatus().isEmpty());
    // Nothing found is said.
    box.findEdit()->setText(QStringLiteral("NEEDLE"));
    QTest::keyClick(box.findEdit(), Qt::Key_Return);
    QTRY_VERIFY(!box.isSearching());
    QCOMPARE(box.findStatus(), QStringLiteral("Nothing matches"));
    // A search that finds nothing leaves the earlier selection alone.
    QCOMPARE(box.selectedText(), QStringLiteral("needle"));
    // Escape closes the bar and gives the box the focus back.
    QTest::keyClick(box.findEdit(), Qt::Key_Escape);
    QVERIFY(!box.isFindOpen());
    QVERIFY(box.hasFocus());
    // A lower limit, since the number of searches that typing sets off depends on timing.
    QVERIFY(searched.size() >= 5);
}

// Touchpads report pixels, often less than a row at a time. The box scrolls by whole rows, so it
// has to keep what is left over for the next event.
void TestLogBox::touchpadScrollsByPixels()
{
    Lines f(100);
    f.box.verticalScrollBar()->setValue(50);
    const int height = f.box.fontMetrics().lineSpacing();
    // Sends one step of a swipe; the pixels are what set it apart from the wheel notch in
    // followsUnlessScrolledUp. Positive pixels go towards the start of the log.
    const auto swipe = [&](int pixels) {
        QWheelEvent e(QPointF(10, 10), f.view()->mapToGlobal(QPointF(10, 10)), QPoint(0, pixels), QPoint(0, pixels),
                      Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
        QApplication::sendEvent(f.view(), &e);
    };
    // Less than a row moves nothing yet; the rest adds up.
    swipe(height / 2);
    QCOMPARE(f.box.visibleRows().first(), Lines::name(50));
    // The half above is rounded down, so the rest is height - height / 2: a row of 17 pixels is
    // swiped as 8 and 9, and moves by exactly one line.
    swipe(height - height / 2);
    QCOMPARE(f.box.visibleRows().first(), Lines::name(49));
    // Three rows the other way, 49 to 52, come out even because nothing was left over from the
    // swipes before.
    swipe(-3 * height);
    QCOMPARE(f.box.visibleRows().first(), Lines::name(52));
}

// Creates the QApplication that the widgets, the menus and the waiting for windows need.
QTEST_MAIN(TestLogBox)

#include "tst_logbox.moc"
