#pragma once

#include "desktop/desktop.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <utility>

class QDBusServiceWatcher;
class QObject;

// The desktop's notification service, org.freedesktop.Notifications on the
// session bus: Plasma's, GNOME's (which has no tray), Xfce's, dunst, mako
// and the others show notices the person's way, tray or not. Built where Qt
// has D-Bus.
class NotificationService
{
public:
    // Whether a service runs, or the bus would start one for a call. Asked of
    // the bus the first time, then followed as the service comes and goes.
    bool available();
    // Sends the notice, to stay `timeout` ms, and goes on without waiting
    // for the service. Should the service answer with an error, `failed`
    // runs, so that the notice can go another way.
    void send(const Notice &notice, int timeout, std::function<void()> failed);

    static const QString Service;
    static const QString Path;
    static const QString Interface;

private:
    void look();
    void askCapabilities();

    bool m_looked = false;
    bool m_registered = false;
    bool m_activatable = false;
    // Whether the service reads the body as markup, which the address of a
    // client must not become; until it says, taken that it does.
    bool m_bodyMarkup = true;
    bool m_askedCapabilities = false;
    // The helpers' objects belong to the application, so that they go
    // before the bus does.
    QPointer<QObject> m_context;
    QPointer<QDBusServiceWatcher> m_watcher;
    // The service's number of the latest notice of each recent run, the
    // newest last: a run's next notice takes its place.
    QList<std::pair<quint64, uint>> m_runs;
};
