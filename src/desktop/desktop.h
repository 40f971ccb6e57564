#pragma once

#include "engine/system/clock.h"

#include <QDateTime>
#include <QString>

#include <functional>

class QMenu;
class QWidget;

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Error, Information };
enum class MessageAnswer { Ok, Yes, No };

struct SaveAsRequest
{
    QString title;       // empty: the platform's own title
    QString filter;      // pairs of description and pattern, all separated by "|"
    int filterIndex = 1; // 1-based, as the filter pairs are counted
    QString fileName;    // proposed name
};

// What the watch is doing, as the tray's icon shows it.
enum class TrayStatus { Inactive, Listening, Locked, Connected };

// The program's icon in the desktop's tray: what it shows and offers.
struct TrayView
{
    TrayStatus status = TrayStatus::Inactive;
    QString toolTip;
    QMenu *menu = nullptr;           // the icon's menu; the caller keeps it
    std::function<void()> activated; // a click on the icon
};

// A short notice from the program, for a person who is looking elsewhere.
struct Notice
{
    QString title;
    QString text;
    // A flood is told as a run of notices, one a second at most, that share
    // a number: each takes the place of the one before it rather than piling
    // up beside it. 0: a notice of its own.
    quint64 run = 0;
};

// Everything that would stop a test or reach into the person's desktop. The
// program runs on QtDesktop; the tests install a scripted one.
class Desktop : public Clock
{
public:
    virtual ~Desktop();

    virtual MessageAnswer showMessage(QWidget *parent, const QString &text, MessageButtons buttons, MessageIcon icon,
                                      const QString &title, MessageAnswer defaultAnswer) = 0;
    // The chosen path, or an empty text when the person cancels.
    virtual QString saveFileName(QWidget *parent, const SaveAsRequest &request) = 0;
    virtual void beep() = 0;
    virtual void setClipboardText(const QString &text) = 0;
    // The X11 primary selection, which a middle click pastes; nothing where
    // the desktop has none.
    virtual void setSelectionText(const QString &text) = 0;
    virtual void setBusyPointer(QWidget *window, bool busy) = 0;
    QDateTime now() override = 0;
    // Settings store; readSetting gives the default when the key is absent.
    virtual QString readSetting(const QString &application, const QString &section, const QString &key,
                                const QString &defaultText) = 0;
    // False, with the reason in errorText, when the store cannot be written.
    virtual bool writeSetting(const QString &application, const QString &section, const QString &key,
                              const QString &text, QString *errorText) = 0;
    // Ends the program: the event loop stops, no further handler runs.
    virtual void endProgram() = 0;
    // Puts the icon in the desktop's tray, or changes what it shows. Where
    // the desktop has no tray nothing is seen (until one starts).
    virtual void showTray(const TrayView &view) = 0;
    virtual void hideTray() = 0;
    // Where the desktop runs a notification service (on Linux and the BSDs:
    // org.freedesktop.Notifications), it shows the notice, tray or not;
    // elsewhere the notice is a balloon beside the tray's icon, and nothing
    // without one.
    virtual void notify(const Notice &notice) = 0;
    // Asks for the person's attention to a window that is not the active one
    // (its task-bar button flashes): a beep that can be seen.
    virtual void alert(QWidget *window) = 0;

    static Desktop &instance();
    // Takes no ownership; nullptr goes back to the Qt implementation.
    static void install(Desktop *desktop);
    static Desktop *installed();
    // The clock of whichever desktop is installed at the time it is read.
    static Clock &clock();
};

MessageAnswer ShowMessage(QWidget *parent, const QString &text, MessageButtons buttons, MessageIcon icon,
                          const QString &title, MessageAnswer defaultAnswer = MessageAnswer::Ok);

QString ReadSetting(const QString &application, const QString &section, const QString &key, const QString &defaultText);
bool WriteSetting(const QString &application, const QString &section, const QString &key, const QString &text,
                  QString *errorText = nullptr);

// hh:mm:ss and mm-dd-yyyy of the desktop clock.
QString TimeText();
QString DateText();
