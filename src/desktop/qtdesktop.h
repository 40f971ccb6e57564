#pragma once

#include "desktop/desktop.h"

#include <QIcon>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>

class QFileDialog;
class QMessageBox;
class QSystemTrayIcon;

class QtDesktop : public Desktop
{
public:
    MessageAnswer showMessage(QWidget *parent, const QString &text, MessageButtons buttons, MessageIcon icon,
                              const QString &title, MessageAnswer defaultAnswer) override;
    QString saveFileName(QWidget *parent, const SaveAsRequest &request) override;
    void beep() override;
    void setClipboardText(const QString &text) override;
    void setSelectionText(const QString &text) override;
    void setBusyPointer(QWidget *window, bool busy) override;
    QDateTime now() override;
    QString readSetting(const QString &application, const QString &section, const QString &key,
                        const QString &defaultText) override;
    bool writeSetting(const QString &application, const QString &section, const QString &key, const QString &text,
                      QString *errorText) override;
    void endProgram() override;
    void showTray(const TrayView &view) override;
    void hideTray() override;
    void notify(const Notice &notice) override;
    void alert(QWidget *window) override;

    // How long a notice stays on screen.
    static constexpr int NoticeTimeout = 10000; // ms

private:
    // Beside the tray's icon, where there is one.
    void showBalloon(const Notice &notice);

    // Owned by the application, so that it goes before the display does.
    QPointer<QSystemTrayIcon> m_tray;
    std::function<void()> m_activated;
    // Each status drawn once: every connection changes it twice, and a
    // flood of connections must not draw and hand over an icon each time.
    std::array<QIcon, 4> m_trayIcons;
    std::optional<TrayStatus> m_trayStatus;
};

// The tray's picture of a status: the program's icon with a mark of the
// status's colour in its corner.
QIcon trayIcon(TrayStatus status);

// "Log Files (*.log)|*.log|All Files (*.*)|*.*" as the list of name filters
// that QFileDialog takes ("Log Files (*.log)", "All Files (*.*)").
QStringList qtNameFilters(const QString &filter);

// The box that showMessage opens: over the window that asks (or, while that
// one is hidden, the nearest shown window it belongs to), in that window's
// face.
std::unique_ptr<QMessageBox> makeMessageBox(QWidget *parent, const QString &text, MessageButtons buttons,
                                            MessageIcon icon, const QString &title, MessageAnswer defaultAnswer);
// The Save As dialog that saveFileName opens; it always has a title.
std::unique_ptr<QFileDialog> makeSaveDialog(QWidget *parent, const SaveAsRequest &request);
