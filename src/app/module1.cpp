#include "app/module1.h"

#include "platform/desktop.h"
#include "platform/logbox.h"
#include "platform/runtime.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QWidget>

WatchStateRecord WatchState;

namespace {
MainWindowParts g_main;

qint16 readTruth(const QString &key)
{
    const QString text = ReadSetting(SettingsApplication, SettingsSection, key, TruthText(TruthFalse));
    // A hand-edited value that cannot be read keeps the default.
    return ParseTruth(text).value_or(TruthFalse);
}
} // namespace

void RegisterMainWindow(const MainWindowParts &parts)
{
    g_main = parts;
}

const MainWindowParts &MainWindow()
{
    return g_main;
}

QWidget *Main(const std::function<QWidget *()> &loadMainWindow)
{
    QWidget *window = loadMainWindow();
    LoadSettings();
    window->show();
    return window;
}

void LoadSettings()
{
    WatchState.OnBeep = readTruth(QStringLiteral("OnBeep"));
    WatchState.LockPort = readTruth(QStringLiteral("LockPort"));
    const QString port = ReadSetting(SettingsApplication, SettingsSection, QStringLiteral("Port"),
                                     DecimalText(0));
    WatchState.Port = ToShort(port).value_or(0);
    if (g_main.portField)
        g_main.portField->setText(SignedText(WatchState.Port).trimmed());
    WatchState.ShowClientData = readTruth(QStringLiteral("ShowClientData"));
    if (g_main.settingsLoaded)
        g_main.settingsLoaded();
}

bool SaveSettings()
{
    const std::pair<QString, QString> values[] = {
        {QStringLiteral("OnBeep"), TruthText(WatchState.OnBeep)},
        {QStringLiteral("LockPort"), TruthText(WatchState.LockPort)},
        {QStringLiteral("Port"), DecimalText(WatchState.Port)},
        {QStringLiteral("ShowClientData"), TruthText(WatchState.ShowClientData)},
    };
    QString reason;
    for (const auto &[key, text] : values) {
        if (!WriteSetting(SettingsApplication, SettingsSection, key, text, &reason)) {
            ShowMessage(g_main.window,
                        QCoreApplication::translate("Module1", "The settings could not be saved.") + CrLf
                                + CrLf + reason,
                        MessageButtons::Ok, MessageIcon::Error,
                        QCoreApplication::translate("Module1", "Settings Not Saved"));
            return false;
        }
    }
    return true;
}

void QuitProgram()
{
    SaveSettings();
    Desktop::instance().endProgram();
}

void AppendLog(const QString &textWithLineEnds)
{
    if (g_main.log)
        g_main.log->appendEntry(textWithLineEnds);
}

void AddLogLine(const QString &text)
{
    AppendLog(text + CrLf + CrLf);
}

bool FileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile() && info.size() > 0;
}

qint16 PortFromText(const QString &text)
{
    return ToShortSaturated(LeadingValue(text));
}
