#pragma once

#include "app/watchstate.h"
#include "engine/watch/watchengine.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

class LogBox;
class QLineEdit;
class QWidget;

inline const QString SettingsApplication = QStringLiteral("Vardelune");
inline const QString SettingsSection = QStringLiteral("Startup");

// What the shell needs of the main window: the window itself, its port field
// and its log box. The main window registers them when it is loaded.
struct MainWindowParts
{
    QWidget *window = nullptr;
    QLineEdit *portField = nullptr;
    LogBox *log = nullptr;
    // Runs once the settings are read, so the window can show the loaded flags.
    std::function<void()> settingsLoaded;
};
// The program's shell: the record of the watch, the main window's parts that
// it touches, the settings, the start and the end. The program has one, made
// by main(); the main window is handed it, and hands the record on to its
// engine.
class Module1
{
public:
    WatchStateRecord WatchState;
    // The record as the engine takes it: its truth values as plain ones.
    WatchSettings watchSettings() const;

    // appendLog: where entries go when the window logs them through its
    // watch; without it they go straight into the log box.
    void RegisterMainWindow(const MainWindowParts &parts, const std::function<void(const QString &)> &appendLog = {});
    const MainWindowParts &MainWindow() const { return m_main; }

    // Loads the main window with the given factory (which runs its load
    // handling), reads the settings, lets the caller change what this start
    // should differ in (the command line's options), shows the window. The
    // window is owned by the caller.
    QWidget *Main(const std::function<QWidget *()> &loadMainWindow, const std::function<void()> &afterSettings = {});

    void LoadSettings();
    // False when a setting could not be stored; the person has been told.
    bool SaveSettings();
    // A setting of the program's own beside the start settings, in a section
    // of its own (the tray's, the log window's): stored after them, with the
    // text that `value` gives when the program ends.
    void AddSetting(const QString &section, const QString &key, const std::function<QString()> &value);
    void QuitProgram();

    void AddLogLine(const QString &text);
    // Appends an entry with the line ends its caller gives.
    void AppendLog(const QString &textWithLineEnds);

private:
    MainWindowParts m_main;
    std::function<void(const QString &)> m_appendLog;
    struct ExtraSetting
    {
        QString section;
        QString key;
        std::function<QString()> value;
    };
    QList<ExtraSetting> m_extraSettings;
};

bool FileExists(const QString &path);

// The 16-bit Port that the port field's text gives. A leading number beyond
// the 16-bit range saturates, so it stays outside 1..9999 and is stored and
// read back as it stands.
qint16 PortFromText(const QString &text);
