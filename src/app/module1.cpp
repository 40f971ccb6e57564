/*
 * Carries the start settings between the stored settings, the watch record and the main window,
 * and routes log entries to the window. Main drives the start: the factory builds the window,
 * LoadSettings fills the record, the caller adjusts it, and then the window is shown.
 * RegisterMainWindow has to run before the settings are read, or the port field and the loaded
 * callback are passed over. At the end QuitProgram stores the record and the extra settings, then
 * ends the program.
 */
#include "app/module1.h"

#include "desktop/desktop.h"
#include "desktop/logbox.h"
#include "engine/system/runtime.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

namespace {
qint16 readTruth(const QString &key)
{
    const QString text = ReadSetting(SettingsApplication, SettingsSection, key, TruthText(TruthFalse));
    // A hand-edited value that cannot be read keeps the default.
    return ParseTruth(text).value_or(TruthFalse);
}
} // namespace

// Registering empties the extra settings, so AddSetting calls belong after it; those made earlier
// are lost.
void Module1::RegisterMainWindow(const MainWindowParts &parts, const std::function<void(const QString &)> &appendLog)
{
    m_main = parts;
    m_appendLog = appendLog;
    // The settings beside the start settings are the window's: they go with it.
    m_extraSettings.clear();
}

QWidget *Module1::Main(const std::function<QWidget *()> &loadMainWindow, const std::function<void()> &afterSettings)
{
    QWidget *window = loadMainWindow();
    LoadSettings();
    // Runs after the stored values are in, so that what the caller sets wins over them, and before
    // the window is visible.
    if (afterSettings)
        afterSettings();
    window->show();
    return window;
}

// Only -1 counts as true here: a field holding 1 would come out false.
WatchSettings Module1::watchSettings() const
{
    WatchSettings settings;
    settings.port = WatchState.Port;
    settings.lockPort = WatchState.LockPort == TruthTrue;
    settings.watchData = WatchState.ShowClientData == TruthTrue;
    settings.beep = WatchState.OnBeep == TruthTrue;
    return settings;
}

void Module1::LoadSettings()
{
    WatchState.OnBeep = readTruth(QStringLiteral("OnBeep"));
    WatchState.LockPort = readTruth(QStringLiteral("LockPort"));
    const QString port = ReadSetting(SettingsApplication, SettingsSection, QStringLiteral("Port"), DecimalText(0));
    // Text that gives no 16-bit number becomes port 0.
    WatchState.Port = ToShort(port).value_or(0);
    if (m_main.portField)
        m_main.portField->setText(SignedText(WatchState.Port).trimmed());
    WatchState.ShowClientData = readTruth(QStringLiteral("ShowClientData"));
    // Called last, when all four settings are already in the record.
    if (m_main.settingsLoaded)
        m_main.settingsLoaded();
}

bool Module1::SaveSettings()
{
    const std::pair<QString, QString> values[] = {
            {QStringLiteral("OnBeep"), TruthText(WatchState.OnBeep)},
            {QStringLiteral("LockPort"), TruthText(WatchState.LockPort)},
            {QStringLiteral("Port"), DecimalText(WatchState.Port)},
            {QStringLiteral("ShowClientData"), TruthText(WatchState.ShowClientData)},
    };
    // Each key is stored whatever became of the one before, and the person
    // hears of the failures once.
    QStringList reasons;
    for (const auto &[key, text] : values) {
        QString reason;
        if (!WriteSetting(SettingsApplication, SettingsSection, key, text, &reason) && !reasons.contains(reason))
            reasons << reason;
    }
    // Each value function runs now, at saving, so what it captures must still be alive.
    for (const ExtraSetting &extra : std::as_const(m_extraSettings)) {
        QString reason;
        if (!WriteSetting(SettingsApplication, extra.section, extra.key, extra.value(), &reason)
            && !reasons.contains(reason))
            reasons << reason;
    }
    if (reasons.isEmpty())
        return true;
    ShowMessage(m_main.window,
                QCoreApplication::translate("Module1", "The settings could not be saved.") + CrLf + CrLf
                        + reasons.join(CrLf),
                MessageButtons::Ok, MessageIcon::Error, QCoreApplication::translate("Module1", "Settings Not Saved"));
    return false;
}

void Module1::AddSetting(const QString &section, const QString &key, const std::function<QString()> &value)
{
    m_extraSettings.append({section, key, value});
}

// The program ends even when saving fails; SaveSettings has shown the message by then.
void Module1::QuitProgram()
{
    SaveSettings();
    Desktop::instance().endProgram();
}

// With neither a callback nor a log box registered, the entry is dropped.
void Module1::AppendLog(const QString &textWithLineEnds)
{
    if (m_appendLog)
        m_appendLog(textWithLineEnds);
    else if (m_main.log)
        m_main.log->appendEntry(textWithLineEnds);
}

void Module1::AddLogLine(const QString &text)
{
    AppendLog(text + CrLf + CrLf);
}

// An empty file or a directory counts as not existing.
bool FileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile() && info.size() > 0;
}

// For example, "70000" gives 32767, not the 4464 that plain wrapping would make a valid port.
qint16 PortFromText(const QString &text)
{
    return ToShortSaturated(LeadingValue(text));
}
