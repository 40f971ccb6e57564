/*
 * Keeps the tray icon, its menu and its tool tip in step with the watch, and turns accepted and
 * blocked requests into desktop notices. Events enter through take(), which notes the current
 * client, redraws through refresh() and passes countable events to gather(); tell() then words and
 * sends the notice. The constructor only builds the menu, so the icon first appears with
 * refresh(), which also has to be called after a change to the record that comes with no event.
 */
#include "watch/watchtray.h"

#include "engine/system/runtime.h"

#include <QAction>
#include <QMenu>

const QString WatchTray::SettingsSection = QStringLiteral("Notifications");
const QString WatchTray::NotifyKey = QStringLiteral("NotifyOnConnect");

// The menu is a widget and cannot have a plain QObject as its parent, so the unique pointer owns
// it.
WatchTray::WatchTray(const WatchStateRecord &state, Commands commands, QObject *parent)
    : QObject(parent), m_state(state), m_commands(std::move(commands)), m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_show = m_menu->addAction(tr("Show Vardelune"));
    m_show->setObjectName(QStringLiteral("trayShow"));
    m_notify = m_menu->addAction(tr("Notify on Connect"));
    m_notify->setObjectName(QStringLiteral("trayNotify"));
    m_notify->setCheckable(true);
    m_listen = m_menu->addAction(tr("Listen"));
    m_listen->setObjectName(QStringLiteral("trayListen"));
    m_menu->addSeparator();
    m_quit = m_menu->addAction(tr("Quit"));
    m_quit->setObjectName(QStringLiteral("trayQuit"));

    m_accepted.accepted = true;
    // Both gatherers share one handler; the accepted flag set above is what picks the wording in
    // tell().
    for (Gathered *gathered : {&m_accepted, &m_blocked}) {
        gathered->timer.setInterval(NoticeInterval);
        connect(&gathered->timer, &QTimer::timeout, this, [this, gathered] { tell(*gathered); });
    }

    // From the event loop: a command may end the program or open a box, and
    // the menu should be gone by then.
    connect(
            m_show, &QAction::triggered, this, [this] { m_commands.showWindow(); }, Qt::QueuedConnection);
    connect(
            m_listen, &QAction::triggered, this, [this] { m_commands.listenOrStop(); }, Qt::QueuedConnection);
    connect(
            m_quit, &QAction::triggered, this, [this] { m_commands.quit(); }, Qt::QueuedConnection);

    const QString stored = ReadSetting(QStringLiteral("Vardelune"), SettingsSection, NotifyKey, TruthText(TruthFalse));
    // A value edited by hand that cannot be read keeps the default, off.
    m_notify->setChecked(ParseTruth(stored).value_or(TruthFalse) == TruthTrue);
}

// The tray was handed the bare menu pointer and a callback into this object, so it is hidden here,
// before the members are destroyed.
WatchTray::~WatchTray()
{
    Desktop::instance().hideTray();
}

// The menu entry's check mark itself holds the choice, so a click in the menu takes effect at the
// next event or tick.
bool WatchTray::notifyOnConnect() const
{
    return m_notify->isChecked();
}

void WatchTray::setNotifyOnConnect(bool on)
{
    m_notify->setChecked(on);
}

// The order decides: a stopped watch is inactive whatever else is set, and a connected client
// hides the lock.
TrayStatus WatchTray::status() const
{
    if (m_state.Listening != TruthTrue)
        return TrayStatus::Inactive;
    if (m_connected)
        return TrayStatus::Connected;
    return m_state.LockPort == TruthTrue ? TrayStatus::Locked : TrayStatus::Listening;
}

QString WatchTray::toolTip() const
{
    const QString port = QString::number(m_state.Port);
    switch (status()) {
    case TrayStatus::Inactive: return tr("Vardelune - inactive");
    case TrayStatus::Listening: return tr("Vardelune - listening on port %1").arg(port);
    case TrayStatus::Locked: return tr("Vardelune - port %1 locked").arg(port);
    case TrayStatus::Connected:
        // One call fills all three places in a single pass, so a percent sign in the client's text
        // is not taken for a place marker.
        return tr("Vardelune - client %1 connected to port %2 at %3")
                .arg(m_client, port, TimeText(m_connectedAt.time()));
    }
    return QString();
}

// Without the reset, the old client would show as connected again once listening resumes.
void WatchTray::refresh()
{
    // Stopping drops the client without a close entry.
    if (m_state.Listening != TruthTrue)
        m_connected = false;
    m_listen->setText(m_state.Listening == TruthTrue ? tr("Stop") : tr("Listen"));
    Desktop::instance().showTray({status(), toolTip(), m_menu.get(), [this] { m_commands.showWindow(); }});
}

bool WatchTray::take(const WatchEvent &event)
{
    switch (event.kind) {
    case WatchEvent::Kind::Request:
        m_connected = true;
        m_client = event.client;
        m_connectedAt = event.time;
        refresh();
        if (notifyOnConnect())
            gather(m_accepted, event);
        break;
    case WatchEvent::Kind::Closed:
        m_connected = false;
        refresh();
        break;
    case WatchEvent::Kind::Blocked:
        if (notifyOnConnect())
            gather(m_blocked, event);
        break;
    default: break;
    }
    return false;
}

void WatchTray::gather(Gathered &gathered, const WatchEvent &event)
{
    // A flood must not become a flood of notices, each of which costs the
    // desktop far more than the watch's entry does: the first is told at
    // once, those that follow once a second, counted.
    ++gathered.count;
    // Only the latest client is kept, which is enough because tell() names a client only when the
    // count is 1.
    gathered.port = event.port;
    gathered.client = event.client;
    if (!gathered.timer.isActive()) {
        // Both gatherers draw on one counter, so a run of accepted clients never shares its number
        // with a run of blocked requests.
        gathered.run = ++m_runs;
        tell(gathered);
        gathered.timer.start();
    }
}

// For example, one client is told at once by name; five more before the next tick become "5
// clients connected", and a tick that finds none stops the timer, so the next client starts a new
// run.
void WatchTray::tell(Gathered &gathered)
{
    // A quiet second ends the run; so does turning the notices off.
    if (gathered.count == 0 || !notifyOnConnect()) {
        gathered.count = 0;
        gathered.timer.stop();
        return;
    }
    const QString port = QString::number(gathered.port);
    QString text;
    if (gathered.accepted)
        text = gathered.count == 1 ? tr("Client %1 connected to port %2").arg(gathered.client, port)
                                   : tr("%1 clients connected to port %2").arg(gathered.count).arg(port);
    else
        text = gathered.count == 1 ? tr("1 request blocked on port %1").arg(port)
                                   : tr("%1 requests blocked on port %2").arg(gathered.count).arg(port);
    Desktop::instance().notify({tr("Vardelune"), text, gathered.run});
    // Each notice counts only what came since the last one: 1 and then 5, not 6.
    gathered.count = 0;
}
