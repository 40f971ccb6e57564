/*
 * Routes message boxes, settings and clock reads to one replaceable Desktop object. The free
 * functions and the shared clock look that object up again on each call, so an install() takes
 * effect for the next call, while a reference kept from instance() goes on pointing at the earlier
 * object.
 */
#include "desktop/desktop.h"

#include "desktop/qtdesktop.h"
#include "engine/system/runtime.h"

namespace {
Desktop *g_installed = nullptr;

class InstalledClock final : public Clock
{
public:
    QDateTime now() override { return Desktop::instance().now(); }
};
} // namespace

Desktop::~Desktop() = default;

Desktop &Desktop::instance()
{
    if (g_installed)
        return *g_installed;
    // Built on the first call that finds nothing installed, so a program that installs its own
    // desktop beforehand creates no QtDesktop here.
    static QtDesktop qtDesktop;
    return qtDesktop;
}

void Desktop::install(Desktop *desktop)
{
    g_installed = desktop;
}

Desktop *Desktop::installed()
{
    return g_installed;
}

Clock &Desktop::clock()
{
    static InstalledClock clock;
    return clock;
}

MessageAnswer ShowMessage(QWidget *parent, const QString &text, MessageButtons buttons, MessageIcon icon,
                          const QString &title, MessageAnswer defaultAnswer)
{
    return Desktop::instance().showMessage(parent, text, buttons, icon, title, defaultAnswer);
}

QString ReadSetting(const QString &application, const QString &section, const QString &key, const QString &defaultText)
{
    return Desktop::instance().readSetting(application, section, key, defaultText);
}

bool WriteSetting(const QString &application, const QString &section, const QString &key, const QString &text,
                  QString *errorText)
{
    return Desktop::instance().writeSetting(application, section, key, text, errorText);
}

QString TimeText()
{
    return TimeText(Desktop::instance().now().time());
}

QString DateText()
{
    return DateText(Desktop::instance().now().date());
}
