/*
 * Answers the program's requests for message boxes, a save dialog, the clipboard, pointers, time
 * and settings with Qt's own classes. The dialogs run their own event loop and come back with a
 * plain value, so a caller waits for the answer while other events go on being handled. Settings
 * objects are made afresh for each read or write, and the one thing kept between calls is the UTC
 * offset cached by now(). Save filters pass through qtNameFilters first, because they arrive as
 * one string divided by bars.
 */
#include "platform/qtdesktop.h"

#include <limits>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QWidget>

MessageAnswer QtDesktop::showMessage(QWidget *parent, const QString &text, MessageButtons buttons,
                                     MessageIcon icon, const QString &title,
                                     MessageAnswer defaultAnswer)
{
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(text);
    // Plain text keeps angle brackets in a message, from a file name or a server's reason for
    // example, from being taken as markup.
    box.setTextFormat(Qt::PlainText);
    switch (icon) {
    case MessageIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    }
    if (buttons == MessageButtons::YesNo) {
        QPushButton *yes = box.addButton(QMessageBox::Yes);
        QPushButton *no = box.addButton(QMessageBox::No);
        box.setDefaultButton(defaultAnswer == MessageAnswer::No ? no : yes);
        // Escape and the window's close button count as No, so dismissing the question never
        // agrees to it, even when Yes is the default.
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    box.setDefaultButton(box.addButton(QMessageBox::Ok));
    box.exec();
    // A box with a single button has one answer, however it was closed.
    return MessageAnswer::Ok;
}

// Turns pairs of description and pattern into Qt's form. "Text (*.txt)|*.txt|Logs|*.log;*.old"
// gives "Text (*.txt)" and "Logs (*.log *.old)": the first keeps its own parentheses, the second
// gets them, with semicolons turned into spaces.
QStringList qtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList result;
    // Steps by pairs; a last description without a pattern is left out, and an empty filter gives
    // an empty list.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts.at(i);
        const QString pattern = parts.at(i + 1);
        // QFileDialog reads the patterns from the parentheses; add them where
        // a description does not carry its own.
        if (!description.contains(QLatin1Char('(')))
            description += QStringLiteral(" (") + QString(pattern).replace(QLatin1Char(';'), QLatin1Char(' ')) + QLatin1Char(')');
        result << description;
    }
    return result;
}

QString QtDesktop::saveFileName(QWidget *parent, const SaveAsRequest &request)
{
    QFileDialog dialog(parent, request.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The program asks its own overwrite question and never adds an extension.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    const QStringList filters = qtNameFilters(request.filter);
    dialog.setNameFilters(filters);
    // filterIndex counts from 1, so 2 selects filters.at(1). Zero or a number past the end leaves
    // the dialog's own choice.
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
        dialog.selectNameFilter(filters.at(request.filterIndex - 1));
    if (!request.fileName.isEmpty())
        dialog.selectFile(request.fileName);
    // An empty result means that the user cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void QtDesktop::beep()
{
    QApplication::beep();
}

void QtDesktop::setClipboardText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void QtDesktop::setBusyPointer(QWidget *window, bool busy)
{
    if (!window)
        return;
    // Unsetting, rather than setting an arrow, lets the window take its parent's pointer again.
    if (busy)
        window->setCursor(Qt::WaitCursor);
    else
        window->unsetCursor();
}

QDateTime QtDesktop::now()
{
    // The system's time zone rules are looked up once a second at most, not
    // for every entry of a busy log: within one second of UTC the offset
    // cannot change. The result has the local date and time, and the offset
    // they have from UTC.
    static qint64 cachedSecond = std::numeric_limits<qint64>::min();
    static int cachedOffset = 0;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // Rounds down before 1970 as well: 1500 ms is second 1, and -1 ms is second -1 rather than 0,
    // so that no second is twice as long as the others.
    const qint64 second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    if (second != cachedSecond) {
        cachedOffset = QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::LocalTime).offsetFromUtc();
        cachedSecond = second;
    }
    // The milliseconds come from the clock reading itself; only the offset is taken from the
    // cache.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, cachedOffset);
}

QString QtDesktop::readSetting(const QString &application, const QString &section,
                               const QString &key, const QString &defaultText)
{
    QSettings settings(QSettings::UserScope, application, application);
    const QVariant value = settings.value(section + QLatin1Char('/') + key);
    // Only a missing key gives the default. A key stored with empty text gives that empty text.
    if (!value.isValid())
        return defaultText;
    return value.toString();
}

bool QtDesktop::writeSetting(const QString &application, const QString &section,
                             const QString &key, const QString &text, QString *errorText)
{
    QSettings settings(QSettings::UserScope, application, application);
    settings.setValue(section + QLatin1Char('/') + key, text);
    // Writes now, so that the status below tells how this write went. Left to the destructor, a
    // failure would come too late to be reported.
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    if (errorText)
        *errorText = settings.status() == QSettings::AccessError
                ? QStringLiteral("The settings file %1 cannot be written.").arg(settings.fileName())
                : QStringLiteral("The settings file %1 is not in a readable format.").arg(settings.fileName());
    return false;
}

void QtDesktop::endProgram()
{
    // Hide at once, so nothing is seen to linger while the loop unwinds.
    for (QWidget *w : QApplication::topLevelWidgets())
        w->hide();
    // This only asks the event loop to end; control returns to the caller first.
    QCoreApplication::exit(0);
}
