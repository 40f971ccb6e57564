/*
 * Builds the two dialogs on a bare owner widget and checks their texts, geometry, window flags and
 * Ok button, then the contrast of their red titles after the application palette changes. Labels
 * are looked up by object name through label(), so renaming one in a dialog breaks the checks
 * here. The palette test runs once per row of its data function. It changes application-wide
 * state, which a scope guard puts back so that one row cannot affect the next.
 */
#include "dialogs/about.h"
#include "dialogs/portinfo.h"
#include "desktop/fonts.h"
#include "testsupport.h"

#include <QApplication>
#include <QFontInfo>
#include <QScopeGuard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// Passed to each child lookup. Whatever is put in it lives until the program ends, so pointers to
// those objects outlast the test that got them.
std::vector<std::unique_ptr<QObject>> standIns;

QLabel *label(QWidget *w, const char *name)
{
    return TestSupport::child<QLabel>(w, name, standIns);
}

bool isRedTitle(QLabel *l)
{
    // QFontInfo describes the font actually matched, not the one asked for, so a bold request met
    // by a lighter face fails here.
    return l->palette().color(QPalette::WindowText) == QColor(192, 0, 0)
           && QFontInfo(l->font()).weight() >= QFont::Bold;
}

// The window has a title and nothing to close, minimise or maximise it with.
bool hasNoBoxes(QWidget *w)
{
    const Qt::WindowFlags f = w->windowFlags();
    // Qt::Dialog shares a bit with Qt::Window, so a non-zero result would also accept a plain
    // window; only comparing with the whole value proves a dialog. The hints are single bits and
    // need no such comparison.
    return (f & Qt::Dialog) == Qt::Dialog && !(f & Qt::WindowCloseButtonHint) && !(f & Qt::WindowMinimizeButtonHint)
           && !(f & Qt::WindowMaximizeButtonHint) && !(f & Qt::WindowSystemMenuHint);
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::quietPlatformNotes(); }
    void about();
    void portInfo();
    void titlesReadableInEveryPalette_data();
    void titlesReadableInEveryPalette();
};

void TestDialogs::about()
{
    // Declared before the dialog so that it is destroyed after it. A parent that went first would
    // delete its child, which here is a stack object.
    QWidget owner;
    About about(&owner);
    QCOMPARE(about.windowTitle(), QStringLiteral("About Vardelune"));
    // At 15 twips to the pixel, 4230 / 15 = 282 and 3420 / 15 = 228.
    QCOMPARE(about.size(), QSize(282, 228)); // 4230 x 3420 twips
    QVERIFY(hasNoBoxes(&about));
    QCOMPARE(label(&about, "Label1")->text(), QStringLiteral("Vardelune"));
    QVERIFY(isRedTitle(label(&about, "Label1")));
    // pointSizeF() gives -1 for a font sized in pixels, so this also requires the size to be set
    // in points.
    QCOMPARE(label(&about, "Label1")->font().pointSizeF(), 27.75);
    QCOMPARE(label(&about, "Label5")->text(), QStringLiteral("Version 1.2"));
    QCOMPARE(label(&about, "Label5")->font().pointSizeF(), 9.75);
    QVERIFY(!label(&about, "Label2")->text().isEmpty());
    QVERIFY(!label(&about, "Label4")->text().isEmpty());
    QLabel *description = label(&about, "Label3");
    QCOMPARE(description->text(),
             QStringLiteral("Vardelune is an Internet application that acts as a server and watches a specified "
                            "port for connection, transmission of data, and the close of a connection."));
    QVERIFY(description->wordWrap());
    QCOMPARE(description->geometry(), QRect(16, 128, 249, 41));
    QVERIFY(description->heightForWidth(description->width()) <= description->height()); // all of it shows
    auto *ok = about.findChild<QPushButton *>(QStringLiteral("Command1"));
    // QVERIFY returns from the test on failure, so a missing button is not dereferenced below.
    QVERIFY(ok);
    QCOMPARE(ok->text(), QStringLiteral("Ok"));
    // A push button inside a QDialog is auto-default unless told otherwise, so this state has to
    // be set explicitly.
    QVERIFY(!ok->isDefault() && !ok->autoDefault());
    about.show();
    QVERIFY(about.isVisible());
    // click() runs the connected slots before it returns, so the result can be checked without an
    // event loop.
    ok->click();
    QVERIFY(!about.isVisible());
}

void TestDialogs::portInfo()
{
    QWidget owner;
    PortInfo info(&owner);
    QCOMPARE(info.windowTitle(), QStringLiteral("Vardelune - Port Information"));
    QCOMPARE(info.size(), QSize(281, 280)); // 4215 x 4200 twips
    QVERIFY(hasNoBoxes(&info));
    QCOMPARE(label(&info, "Label1")->text(), QStringLiteral("Port Information"));
    QVERIFY(isRedTitle(label(&info, "Label1")));
    // right() is left + width - 1, the last column covered, hence the strict comparison.
    QVERIFY(label(&info, "Label1")->geometry().right() < info.width()); // the title fits
    const QStringList lines = {
            "Port 7 - Echo Protocol",
            "Port 17 - Quote of the Day Protocol",
            "Port 21 - File Transfer Protocol (FTP)",
            "Port 23 - Telnet Protocol",
            "Port 25 - Send Mail Transport Protocol (SMTP)",
            "Port 70 - Gopher Protocol",
            "Port 79 - Finger Protocol",
            "Port 80 - HyperText Transport Protocol (HTTP)",
            "Port 110 - Post Office Protocol (POP)",
            "Port 139 - Windows Bug Port",
    };
    for (int i = 0; i < lines.size(); ++i) {
        // Label1 is the title, so line i is in Label(i + 2): the first in Label2 at y = 48, the
        // tenth in Label11 at y = 48 + 16 * 9 = 192.
        QLabel *l = label(&info, QByteArray("Label" + QByteArray::number(i + 2)).constData());
        QCOMPARE(l->text(), lines[i]);
        QCOMPARE(l->pos(), QPoint(24, 48 + 16 * i)); // 240 twips apart
    }
    auto *ok = info.findChild<QPushButton *>(QStringLiteral("Command1"));
    QVERIFY(ok);
    QCOMPARE(ok->text(), QStringLiteral("Ok"));
    // The button spans the dialog with equal margins: 8 + 265 + 8 = 281.
    QCOMPARE(ok->geometry(), QRect(8, 232, 265, 33));
    info.show();
    ok->click();
    QVERIFY(!info.isVisible());
}

void TestDialogs::titlesReadableInEveryPalette_data()
{
    QTest::addColumn<QColor>("window");
    QTest::addColumn<QColor>("text");
    QTest::newRow("light") << QColor(0xef, 0xef, 0xef) << QColor(Qt::black);
    QTest::newRow("white") << QColor(Qt::white) << QColor(Qt::black);
    QTest::newRow("dark") << QColor(0x2d, 0x2d, 0x2d) << QColor(0xdd, 0xdd, 0xdd);
    QTest::newRow("black") << QColor(Qt::black) << QColor(Qt::white);
    QTest::newRow("middle grey") << QColor(0x80, 0x80, 0x80) << QColor(Qt::black);
}

void TestDialogs::titlesReadableInEveryPalette()
{
    QFETCH(QColor, window);
    QFETCH(QColor, text);
    const QPalette before = QApplication::palette();
    // The checks below return early on failure, and the guard restores the palette on those paths
    // too. The dialogs are declared later, so they are gone before it runs.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    QPalette palette = before;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    QWidget owner;
    About about(&owner);
    PortInfo info(&owner);
    // Opened in one palette, the desktop then switching to this one.
    QApplication::setPalette(palette);
    // Delivers change events still queued, so that the dialogs have reacted before their colours
    // are read.
    QCoreApplication::processEvents();
    for (QLabel *title : {label(&about, "Label1"), label(&info, "Label1")}) {
        const QColor red = title->palette().color(QPalette::WindowText);
        const QColor background = title->palette().color(QPalette::Window);
        // Shows that the switch reached the label; otherwise the contrast would be measured
        // against the old background.
        QCOMPARE(background, window);
        QVERIFY2(contrastRatio(red, background) >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3")
                                                                           .arg(red.name(), background.name())
                                                                           .arg(contrastRatio(red, background))));
        // Still a red.
        QVERIFY2(red.red() > red.green() + 40 && red.red() > red.blue() + 40, qPrintable(red.name()));
        // Where the design's red is readable, it stays as it is.
        if (contrastRatio(QColor(192, 0, 0), window) >= 4.5)
            QCOMPARE(red, QColor(192, 0, 0));
    }
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
