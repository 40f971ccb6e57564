/*
 * Stands in for the desktop during tests: it makes itself the installed Desktop, records what the
 * program asks of it and replies from queues the test filled beforehand. Settings live in a map
 * under a joined key, so reads see earlier writes and whatever the test put there.
 */
#include "scripteddesktop.h"

#include "app/module1.h"

ScriptedDesktop::ScriptedDesktop()
{
    Desktop::install(this);
}

ScriptedDesktop::~ScriptedDesktop()
{
    // A desktop that has been installed over this one stays in place.
    if (Desktop::installed() == this)
        Desktop::install(nullptr);
}

MessageAnswer ScriptedDesktop::showMessage(QWidget *parent, const QString &text, MessageButtons buttons,
                                           MessageIcon icon, const QString &title, MessageAnswer defaultAnswer)
{
    messages.append({text, buttons, icon, title, defaultAnswer, parent});
    // An Ok box has one possible answer, so it leaves the queue untouched and scripted answers go
    // to boxes that offer a choice.
    if (buttons == MessageButtons::Ok)
        return MessageAnswer::Ok;
    return answers.isEmpty() ? defaultAnswer : answers.dequeue();
}

QString ScriptedDesktop::saveFileName(QWidget *parent, const SaveAsRequest &request)
{
    saveRequests.append(request);
    saveParents.append(parent);
    return saveAnswers.isEmpty() ? QString() : saveAnswers.dequeue();
}

void ScriptedDesktop::setBusyPointer(QWidget *, bool busy)
{
    pointerChanges.append(busy);
}

QDateTime ScriptedDesktop::now()
{
    return fixedNow.isValid() ? fixedNow : QDateTime::currentDateTime();
}

QString ScriptedDesktop::settingKey(const QString &application, const QString &section, const QString &key)
{
    return application + QLatin1Char('/') + section + QLatin1Char('/') + key;
}

QString ScriptedDesktop::startupKey(const char *name)
{
    return settingKey(SettingsApplication, SettingsSection, QLatin1String(name));
}

QString ScriptedDesktop::readSetting(const QString &application, const QString &section, const QString &key,
                                     const QString &defaultText)
{
    return settings.value(settingKey(application, section, key), defaultText);
}

bool ScriptedDesktop::writeSetting(const QString &application, const QString &section, const QString &key,
                                   const QString &text, QString *errorText)
{
    // unwritableKeys and settingWrites hold the bare key, while the map uses the joined one. A
    // refused write changes neither the map nor the list.
    if (!settingsWritable || unwritableKeys.contains(key)) {
        if (errorText)
            *errorText = QStringLiteral("The store is read-only.");
        return false;
    }
    settings.insert(settingKey(application, section, key), text);
    settingWrites.append(key);
    return true;
}
