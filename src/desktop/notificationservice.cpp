#include "desktop/notificationservice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

const QString NotificationService::Service = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationService::Path = QStringLiteral("/org/freedesktop/Notifications");
const QString NotificationService::Interface = QStringLiteral("org.freedesktop.Notifications");

namespace {

// The runs whose latest notice is remembered: those of the blocked requests
// and the accepted clients, and a few that ended a moment ago.
constexpr qsizetype RememberedRuns = 4;

} // namespace

void NotificationService::look()
{
    if (m_looked)
        return;
    m_looked = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface *names = bus.isConnected() ? bus.interface() : nullptr;
    if (!names)
        return; // no session bus: no service, now or later
    m_context = new QObject(QCoreApplication::instance());
    m_registered = names->isServiceRegistered(Service).value();
    // A service that the bus starts when it is first called, as most
    // desktops install theirs.
    m_activatable = names->activatableServiceNames().value().contains(Service);
    m_watcher = new QDBusServiceWatcher(
            Service, bus, QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
            m_context);
    QObject::connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, m_context, [this] { m_registered = true; });
    QObject::connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, m_context, [this] {
        // Another service may follow: it knows none of the old one's notices
        // and may read the body otherwise.
        m_registered = false;
        m_runs.clear();
        m_bodyMarkup = true;
        m_askedCapabilities = false;
    });
}

bool NotificationService::available()
{
    look();
    return m_context && (m_registered || m_activatable);
}

void NotificationService::askCapabilities()
{
    if (m_askedCapabilities)
        return;
    m_askedCapabilities = true;
    const QDBusMessage ask = QDBusMessage::createMethodCall(Service, Path, Interface,
                                                            QStringLiteral("GetCapabilities"));
    auto *answer = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask), m_context);
    QObject::connect(answer, &QDBusPendingCallWatcher::finished, m_context, [this](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QStringList> reply = *call;
        if (!reply.isError())
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        call->deleteLater();
    });
}

void NotificationService::send(const Notice &notice, int timeout, std::function<void()> failed)
{
    if (!available()) {
        failed();
        return;
    }
    askCapabilities();

    uint replaces = 0;
    for (const auto &[run, id] : std::as_const(m_runs)) {
        if (notice.run != 0 && run == notice.run)
            replaces = id;
    }
    // The service's markup is a subset of HTML: text of the program's own,
    // and a client's address, stay text.
    const QString body = m_bodyMarkup ? notice.text.toHtmlEscaped() : notice.text;
    // The hint names the desktop entry, so that the desktop shows the
    // notice under the program and applies the person's settings for it.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("vardelune")}};
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    call << QStringLiteral("Vardelune") << replaces << QStringLiteral("vardelune") << notice.title << body
         << QStringList() << hints << qint32(timeout);
    auto *answer = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), m_context);
    QObject::connect(answer, &QDBusPendingCallWatcher::finished, m_context,
                     [this, run = notice.run, failed = std::move(failed)](QDBusPendingCallWatcher *reply) {
        const QDBusPendingReply<uint> id = *reply;
        reply->deleteLater();
        if (id.isError()) {
            failed();
            return;
        }
        if (run == 0)
            return;
        m_runs.removeIf([run](const auto &known) { return known.first == run; });
        m_runs.append({run, id.value()});
        if (m_runs.size() > RememberedRuns)
            m_runs.removeFirst();
    });
}
