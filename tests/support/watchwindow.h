#pragma once

#include "app/module1.h"
#include "engine/system/startoptions.h"
#include "scripteddesktop.h"
#include "testsupport.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class LogBox;
class QAction;
class QComboBox;
class QLineEdit;
class QPushButton;
class Watch;
class Winsock;

namespace TestSupport {

// The main window as the program starts it: Module1 reads the settings, makes
// the Watch window and, when there are start options, hands them to it. It
// stands on the desktop installed when it is made.
class WatchWindow
{
public:
    explicit WatchWindow(const std::optional<StartOptions> &options = std::nullopt);
    virtual ~WatchWindow();
    WatchWindow(const WatchWindow &) = delete;
    WatchWindow &operator=(const WatchWindow &) = delete;

    // A control of the window by its name; a missing one fails the test and
    // is a stand-in (see TestSupport::child).
    template<typename T>
    T *control(const char *name)
    {
        return child<T>(window.get(), name, standIns);
    }
    QAction *action(const char *name);

    // Types the port into its field and presses Listen; true when the window
    // listens then.
    bool listenOn(quint16 port);
    bool listening() const;
    // Until the window listens (a start option's Listen comes from the event
    // loop), or the time runs out.
    bool waitListening(int timeoutMs = 5000) const;
    // What the window's log shows.
    QString logText() const;

    Module1 module;
    Watch *watch = nullptr;
    std::unique_ptr<QWidget> window;
    std::vector<std::unique_ptr<QObject>> standIns;
    QLineEdit *PortNum = nullptr;
    QComboBox *Combo1 = nullptr;
    QPushButton *Command1 = nullptr;
    LogBox *Log = nullptr;
    Winsock *Winsock1 = nullptr;
};

// The scripted desktop, made before the window so that the window stands on
// it, with the settings it holds when the program starts and its clock.
struct ScriptedDesktopFirst
{
    ScriptedDesktopFirst(const QMap<QString, QString> &stored, const QDateTime &fixedNow);
    ScriptedDesktop desktop;
};

// The main window on a scripted desktop. fixedNow: what the desktop's clock
// says; invalid for the real clock.
class ScriptedWatchWindow : public ScriptedDesktopFirst, public WatchWindow
{
public:
    explicit ScriptedWatchWindow(const QMap<QString, QString> &stored = {},
                                 const std::optional<StartOptions> &options = std::nullopt,
                                 const QDateTime &fixedNow = {});
};

} // namespace TestSupport
