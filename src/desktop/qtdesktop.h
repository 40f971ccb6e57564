#pragma once

#include "desktop/desktop.h"

#include <memory>

class QFileDialog;
class QMessageBox;

class QtDesktop : public Desktop
{
public:
    MessageAnswer showMessage(QWidget *parent, const QString &text, MessageButtons buttons, MessageIcon icon,
                              const QString &title, MessageAnswer defaultAnswer) override;
    QString saveFileName(QWidget *parent, const SaveAsRequest &request) override;
    void beep() override;
    void setClipboardText(const QString &text) override;
    void setBusyPointer(QWidget *window, bool busy) override;
    QDateTime now() override;
    QString readSetting(const QString &application, const QString &section, const QString &key,
                        const QString &defaultText) override;
    bool writeSetting(const QString &application, const QString &section, const QString &key, const QString &text,
                      QString *errorText) override;
    void endProgram() override;
};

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
