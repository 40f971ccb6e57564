#pragma once

#include "desktop/desktop.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QWidget>
#include <QQueue>
#include <QString>

// The desktop seam for tests: records every call and answers from queues.
// Installing it happens in the constructor, and the destructor puts the Qt
// implementation back.
class ScriptedDesktop : public Desktop
{
public:
    struct Message
    {
        QString text;
        MessageButtons buttons;
        MessageIcon icon;
        QString title;
        MessageAnswer defaultAnswer;
        QPointer<QWidget> parent;
    };

    ScriptedDesktop();
    ~ScriptedDesktop() override;

    MessageAnswer showMessage(QWidget *parent, const QString &text, MessageButtons buttons, MessageIcon icon,
                              const QString &title, MessageAnswer defaultAnswer) override;
    QString saveFileName(QWidget *parent, const SaveAsRequest &request) override;
    void beep() override { ++beeps; }
    void setClipboardText(const QString &text) override { clipboard.append(text); }
    void setSelectionText(const QString &text) override { selection.append(text); }
    void setBusyPointer(QWidget *window, bool busy) override;
    QDateTime now() override;
    QString readSetting(const QString &application, const QString &section, const QString &key,
                        const QString &defaultText) override;
    bool writeSetting(const QString &application, const QString &section, const QString &key, const QString &text,
                      QString *errorText) override;
    void endProgram() override { ++programEnds; }
    void showTray(const TrayView &view) override { trayViews.append(view); }
    void hideTray() override { ++trayHides; }
    void notify(const Notice &notice) override { notices.append(notice); }
    void alert(QWidget *window) override { alerts.append(window); }

    static QString settingKey(const QString &application, const QString &section, const QString &key);
    // The key of one of the program's own start settings.
    static QString startupKey(const char *name);

    QList<Message> messages;
    QQueue<MessageAnswer> answers; // default: the box's default answer
    QList<SaveAsRequest> saveRequests;
    QList<QPointer<QWidget>> saveParents;
    QQueue<QString> saveAnswers; // default: cancel (empty)
    QStringList clipboard;
    QStringList selection;
    QList<bool> pointerChanges;
    int beeps = 0;
    int programEnds = 0;
    QMap<QString, QString> settings; // "application/section/key"
    QList<QString> settingWrites;    // keys in the order written
    bool settingsWritable = true;
    QStringList unwritableKeys; // these alone fail to be written
    QDateTime fixedNow;         // invalid: the real clock
    QList<TrayView> trayViews;  // every change of the tray, in order
    int trayHides = 0;
    QList<Notice> notices;
    QList<QPointer<QWidget>> alerts;
};
