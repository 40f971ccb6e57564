/*
 * Builds message boxes and save dialogs with the desktop's own makers and inspects them without
 * running them, so no test waits for an answer. The tables give what is asked and what must come
 * of it: buttons, owner, title. The tests then read the result from the widgets, from the
 * accessible interface and, for the file types, from the file model inside the dialog.
 */
#include "desktop/controls.h"
#include "desktop/qtdesktop.h"

#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QComboBox>
#include <QFile>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>

namespace {

// A window in a face of its own, as the program's windows have.
struct Window
{
    QWidget widget;
    Window()
    {
        // The face and the odd size of 8.25 points differ from what an application font would
        // normally be, so a box that failed to take over the families, or took the size along with
        // them, would be noticed.
        QFont face(QStringLiteral("Liberation Serif"));
        face.setFamilies({QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
        face.setPointSizeF(8.25);
        widget.setFont(face);
        widget.resize(200, 100);
    }
};

} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void messageBox_data();
    void messageBox();
    void messageBoxOwner_data();
    void messageBoxOwner();
    void saveDialogHasATitle_data();
    void saveDialogHasATitle();
    void allFilesShowsNamesWithoutADot();
};

void TestDesktop::messageBox_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultAnswer");
    // Yes and No carry the mnemonic's ampersand in their text, so the expected strings need it
    // too.
    QTest::addColumn<QString>("defaultButton");
    QTest::newRow("OK") << int(MessageButtons::Ok) << int(MessageAnswer::Ok) << "OK";
    QTest::newRow("Yes and No, Yes first") << int(MessageButtons::YesNo) << int(MessageAnswer::Yes) << "&Yes";
    QTest::newRow("Yes and No, No first") << int(MessageButtons::YesNo) << int(MessageAnswer::No) << "&No";
}

void TestDesktop::messageBox()
{
    QFETCH(int, buttons);
    QFETCH(int, defaultAnswer);
    Window owner;
    // Shown before the box is made: only then does it have the native window that the transient
    // parent is compared with below.
    owner.widget.show();
    // The tags tell plain from rich text: Qt's automatic format would take them for markup and
    // drop them from the display.
    const QString text = QStringLiteral("Vardelune cannot listen on port 80.\r\n\r\n<b>not markup</b>");
    const auto box = makeMessageBox(&owner.widget, text, MessageButtons(buttons), MessageIcon::Error,
                                    QStringLiteral("Listen Failed"), MessageAnswer(defaultAnswer));
    QCOMPARE(box->parentWidget(), &owner.widget);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QTEST(box->defaultButton()->text(), "defaultButton");
    // The window's face at the desktop's size for message boxes.
    QCOMPARE(box->font().families(), owner.widget.font().families());
    QCOMPARE(box->font().pointSizeF(), QApplication::font("QMessageBox").pointSizeF());
    // A screen reader meets an alert with the title as its name and the text.
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(box.get());
    QCOMPARE(a->role(), QAccessible::AlertMessage);
    QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Listen Failed"));
    QCOMPARE(a->text(QAccessible::Value), text);
    // It stays above its window.
    box->show();
    QVERIFY(box->windowHandle() && owner.widget.windowHandle());
    QCOMPARE(box->windowHandle()->transientParent(), owner.widget.windowHandle());
    box->hide();
}

// The box belongs to the nearest shown window: a control leads to its window, a hidden dialog to
// the window it hangs on. A hidden window with nothing above it is still taken, and no asker gives
// no owner.
void TestDesktop::messageBoxOwner_data()
{
    QTest::addColumn<QString>("asker");
    QTest::addColumn<QString>("owner");
    QTest::newRow("a shown window") << "shown"
                                    << "shown";
    QTest::newRow("a control of a shown window") << "control"
                                                 << "shown";
    QTest::newRow("a hidden dialog of a shown window") << "hidden dialog"
                                                       << "shown";
    QTest::newRow("a hidden window on its own") << "alone"
                                                << "alone";
    QTest::newRow("nobody") << ""
                            << "";
}

void TestDesktop::messageBoxOwner()
{
    QFETCH(QString, asker);
    QFETCH(QString, owner);
    QWidget shown;
    shown.resize(200, 100);
    shown.show();
    auto *control = new QPushButton(QStringLiteral("Listen"), &shown);
    // Qt::Dialog makes this a window of its own despite its parent, and it is never shown. Looking
    // only for the asker's top-level window would therefore stop here, not at the shown one.
    auto *dialog = new QWidget(&shown, Qt::Dialog);
    QWidget alone;
    const QMap<QString, QWidget *> widgets{
            {"shown", &shown}, {"control", control}, {"hidden dialog", dialog}, {"alone", &alone}, {"", nullptr}};
    const auto box = makeMessageBox(widgets.value(asker), QStringLiteral("x"), MessageButtons::Ok, MessageIcon::None,
                                    QStringLiteral("t"), MessageAnswer::Ok);
    QCOMPARE(box->parentWidget(), widgets.value(owner));
}

void TestDesktop::saveDialogHasATitle_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("title");
    QTest::newRow("none asked: the platform's name") << ""
                                                     << "Save As";
    QTest::newRow("one asked") << "Download File To..."
                               << "Download File To...";
}

void TestDesktop::saveDialogHasATitle()
{
    QFETCH(QString, asked);
    QWidget owner;
    // The filter string is a row of label and pattern pairs split by bars, and the index counts
    // pairs from 1, so 1 must select "Log Files (*.log)".
    const auto dialog = makeSaveDialog(
            &owner, SaveAsRequest{asked, QStringLiteral("Log Files (*.log)|*.log|All Files (*.*)|*.*"), 1, QString()});
    QTEST(dialog->windowTitle(), "title");
    QCOMPARE(dialog->parentWidget(), &owner);
    QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("Log Files (*.log)"));
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
}

void TestDesktop::allFilesShowsNamesWithoutADot()
{
    QTemporaryDir dir;
    // "capture" is the name that matters: taken literally, the pattern *.* asks for a dot and
    // would leave it out.
    for (const char *name : {"capture", "watch.log", "notes.txt"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QWidget owner;
    const auto dialog = makeSaveDialog(
            &owner, SaveAsRequest{QString(), QStringLiteral("Log Files (*.log)|*.log|All Files (*.*)|*.*"), 1,
                                  dir.filePath(QStringLiteral("x.log"))});
    // Only Qt's own dialog has the combo box and the file model looked up below; a native one
    // would keep its list to itself.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(dir.path());
    auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types);
    QCOMPARE(types->itemText(1), QStringLiteral("All Files (*.*)"));
    // As a person picks it from the list.
    types->setCurrentIndex(1);
    // Setting the index in code does not emit the signals that stand for a person's choice, so
    // they are sent by hand.
    emit types->activated(1);
    emit types->textActivated(types->itemText(1));
    auto *model = dialog->findChild<QFileSystemModel *>();
    QVERIFY(model);
    // The label keeps its (*.*), but the model must filter by a plain *, which matches names with
    // and without a dot.
    QCOMPARE(model->nameFilters(), QStringList{QStringLiteral("*")});
    QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("All Files (*.*)"));
}

QTEST_MAIN(TestDesktop)

#include "tst_desktop.moc"
