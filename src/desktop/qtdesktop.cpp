#include "desktop/qtdesktop.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QWidget>

#ifdef VARDELUNE_NOTIFICATION_SERVICE
#include "desktop/notificationservice.h"
#endif

namespace {

QWidget *messageOwner(QWidget *asker)
{
    // A window that is hidden cannot hold the box over it: the nearest one
    // of its owners that is shown does.
    for (QWidget *w = asker; w; w = w->parentWidget()) {
        if (w->isVisible())
            return w->window();
    }
    return asker ? asker->window() : nullptr;
}

} // namespace

std::unique_ptr<QMessageBox> makeMessageBox(QWidget *parent, const QString &text, MessageButtons buttons,
                                            MessageIcon icon, const QString &title, MessageAnswer defaultAnswer)
{
    QWidget *owner = messageOwner(parent);
    auto box = std::make_unique<QMessageBox>(owner);
    box->setWindowTitle(title);
    box->setText(text);
    box->setTextFormat(Qt::PlainText);
    // The desktop's size for message boxes, in the face of the window that
    // asks.
    QFont face = QApplication::font(box.get());
    if (owner)
        face.setFamilies(owner->font().families());
    box->setFont(face);
    switch (icon) {
    case MessageIcon::None: box->setIcon(QMessageBox::NoIcon); break;
    case MessageIcon::Error: box->setIcon(QMessageBox::Critical); break;
    case MessageIcon::Information: box->setIcon(QMessageBox::Information); break;
    }
    if (buttons == MessageButtons::YesNo) {
        QPushButton *yes = box->addButton(QMessageBox::Yes);
        QPushButton *no = box->addButton(QMessageBox::No);
        box->setDefaultButton(defaultAnswer == MessageAnswer::No ? no : yes);
        box->setEscapeButton(no);
    } else {
        box->setDefaultButton(box->addButton(QMessageBox::Ok));
    }
    return box;
}

MessageAnswer QtDesktop::showMessage(QWidget *parent, const QString &text, MessageButtons buttons, MessageIcon icon,
                                     const QString &title, MessageAnswer defaultAnswer)
{
    const std::unique_ptr<QMessageBox> box = makeMessageBox(parent, text, buttons, icon, title, defaultAnswer);
    box->exec();
    if (buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;
    return box->clickedButton() == box->button(QMessageBox::Yes) ? MessageAnswer::Yes : MessageAnswer::No;
}

QStringList qtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts.at(i);
        const QString pattern = parts.at(i + 1);
        // QFileDialog reads the patterns from the parentheses; add them where
        // a description does not carry its own.
        if (!description.contains(QLatin1Char('(')))
            description += QStringLiteral(" (") + QString(pattern).replace(QLatin1Char(';'), QLatin1Char(' '))
                           + QLatin1Char(')');
        result << description;
    }
    return result;
}

std::unique_ptr<QFileDialog> makeSaveDialog(QWidget *parent, const SaveAsRequest &request)
{
    // Some platform dialogs show no title of their own: name it as Qt's own
    // dialog does.
    const QString title = request.title.isEmpty() ? QFileDialog::tr("Save As") : request.title;
    auto dialog = std::make_unique<QFileDialog>(parent, title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The program asks its own overwrite question and never adds an extension.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    const QStringList filters = qtNameFilters(request.filter);
    dialog->setNameFilters(filters);
    // "*.*" is everything to a Windows user, but Qt's own dialog shows only
    // names with a dot for it: the choice that says it shows every file
    // does, its caption as it is.
    const auto everyFileFor = [dialog = dialog.get()](const QString &chosen) {
        QFileSystemModel *model = dialog->findChild<QFileSystemModel *>();
        if (model && chosen.endsWith(QLatin1String("(*.*)")))
            model->setNameFilters({QStringLiteral("*")});
    };
    QObject::connect(dialog.get(), &QFileDialog::filterSelected, dialog.get(), everyFileFor);
    if (request.filterIndex >= 1 && request.filterIndex <= filters.size()) {
        dialog->selectNameFilter(filters.at(request.filterIndex - 1));
        everyFileFor(filters.at(request.filterIndex - 1));
    }
    if (!request.fileName.isEmpty())
        dialog->selectFile(request.fileName);
    return dialog;
}

QString QtDesktop::saveFileName(QWidget *parent, const SaveAsRequest &request)
{
    const std::unique_ptr<QFileDialog> dialog = makeSaveDialog(parent, request);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    return dialog->selectedFiles().constFirst();
}

void QtDesktop::beep()
{
    QApplication::beep();
}

void QtDesktop::setClipboardText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void QtDesktop::setSelectionText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
}

void QtDesktop::setBusyPointer(QWidget *window, bool busy)
{
    if (!window)
        return;
    if (busy)
        window->setCursor(Qt::WaitCursor);
    else
        window->unsetCursor();
}

QDateTime QtDesktop::now()
{
    return Clock::system().now();
}

QString QtDesktop::readSetting(const QString &application, const QString &section, const QString &key,
                               const QString &defaultText)
{
    QSettings settings(QSettings::UserScope, application, application);
    const QVariant value = settings.value(section + QLatin1Char('/') + key);
    if (!value.isValid())
        return defaultText;
    return value.toString();
}

bool QtDesktop::writeSetting(const QString &application, const QString &section, const QString &key,
                             const QString &text, QString *errorText)
{
    const QString name = section + QLatin1Char('/') + key;
    QSettings settings(QSettings::UserScope, application, application);
    settings.setValue(name, text);
    settings.sync();
    QSettings::Status status = settings.status();
    if (status == QSettings::FormatError) {
        // The file held what the store could not read. It has most likely
        // been written anew all the same, but the error stays with this
        // handle whatever the write did: a second one reads the file as it
        // is now and stores the text again, and its status is the truth.
        QSettings again(QSettings::UserScope, application, application);
        again.setValue(name, text);
        again.sync();
        status = again.status();
    }
    if (status == QSettings::NoError)
        return true;
#ifdef Q_OS_WIN
    // Kept in the registry, where nothing is a file.
    if (errorText)
        *errorText = QCoreApplication::translate("QtDesktop",
                                                 "The settings in the registry under %1 cannot be written.")
                             .arg(settings.fileName());
#else
    if (errorText)
        *errorText = status == QSettings::AccessError
                             ? QCoreApplication::translate("QtDesktop", "The settings file %1 cannot be written.")
                                       .arg(settings.fileName())
                             : QCoreApplication::translate("QtDesktop", "The settings file %1 is not in a readable "
                                                                        "format, and was left as it is.")
                                       .arg(settings.fileName());
#endif
    return false;
}

void QtDesktop::endProgram()
{
    // Hide at once, so nothing is seen to linger while the loop unwinds.
    for (QWidget *w : QApplication::topLevelWidgets())
        w->hide();
    QCoreApplication::exit(0);
}

QIcon trayIcon(TrayStatus status)
{
    // Told apart by colour and by shape, for those who do not see the colour:
    // a hollow ring when idle, a dot when listening, a bar when locked, a
    // larger dot when a client is connected.
    static const QIcon base(QStringLiteral(":/vardelune.svg"));
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap picture(size, size);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        if (!base.isNull())
            base.paint(&p, QRect(0, 0, size, size));
        const qreal mark = size * (status == TrayStatus::Connected ? 0.55 : 0.45);
        const QRectF corner(size - mark, size - mark, mark, mark);
        p.setPen(QPen(Qt::white, qMax(1.0, size / 16.0)));
        switch (status) {
        case TrayStatus::Inactive:
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(0x60, 0x60, 0x60), qMax(1.5, size / 10.0)));
            p.drawEllipse(corner.adjusted(size / 16.0, size / 16.0, -size / 16.0, -size / 16.0));
            break;
        case TrayStatus::Listening:
            p.setBrush(QColor(0x1e, 0x8e, 0x3e));
            p.drawEllipse(corner);
            break;
        case TrayStatus::Locked:
            p.setBrush(QColor(0xc5, 0x22, 0x1f));
            p.drawRoundedRect(corner, size / 10.0, size / 10.0);
            break;
        case TrayStatus::Connected:
            p.setBrush(QColor(0x1a, 0x5f, 0xb4));
            p.drawEllipse(corner);
            break;
        }
        p.end();
        icon.addPixmap(picture);
    }
    return icon;
}

void QtDesktop::showTray(const TrayView &view)
{
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(QCoreApplication::instance());
        QObject::connect(m_tray, &QSystemTrayIcon::activated, m_tray, [this](QSystemTrayIcon::ActivationReason why) {
            // The menu has its own button; a click or a double click shows
            // the window.
            if ((why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) && m_activated)
                m_activated();
        });
    }
    m_activated = view.activated;
    if (m_trayStatus != view.status) {
        QIcon &icon = m_trayIcons[size_t(view.status)];
        if (icon.isNull())
            icon = trayIcon(view.status);
        m_tray->setIcon(icon);
        m_trayStatus = view.status;
    }
    if (m_tray->toolTip() != view.toolTip)
        m_tray->setToolTip(view.toolTip);
    if (m_tray->contextMenu() != view.menu)
        m_tray->setContextMenu(view.menu);
    m_tray->show();
}

void QtDesktop::hideTray()
{
    // The menu and the click belong to whoever showed the icon, which may be
    // going away.
    m_activated = nullptr;
    if (m_tray) {
        m_tray->hide();
        m_tray->setContextMenu(nullptr);
    }
}

void QtDesktop::notify(const Notice &notice)
{
#ifdef VARDELUNE_NOTIFICATION_SERVICE
    // Where the desktop runs a notification service it shows the notice, in
    // its own way and whether there is a tray or not (GNOME has none); Qt's
    // balloon beside an XEmbed tray is only for the desktops without one.
    // One service per program, as there is one session bus.
    static NotificationService service;
    if (service.available()) {
        service.send(notice, NoticeTimeout, [this, notice] { showBalloon(notice); });
        return;
    }
#endif
    showBalloon(notice);
}

void QtDesktop::showBalloon(const Notice &notice)
{
    if (m_tray && m_tray->isVisible())
        m_tray->showMessage(notice.title, notice.text, m_tray->icon(), NoticeTimeout);
}

void QtDesktop::alert(QWidget *window)
{
    if (window)
        QApplication::alert(window);
}
