/*
 * Builds the main window through Module1, just as a program start would, and hands tests its
 * controls. The constructor has to finish before anything else is used: it stores the Watch, which
 * the start options and the socket lookups go through, and finds the controls by name. A scripted
 * variant sets up the desktop first.
 */
#include "watchwindow.h"

#include "desktop/logbox.h"
#include "engine/watch/watchengine.h"
#include "engine/session/watchsession.h"
#include "engine/socket/datagramsocket.h"
#include "engine/socket/winsock.h"
#include "watch/watch.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace TestSupport {

WatchWindow::WatchWindow(const std::optional<StartOptions> &options)
{
    quietPlatformNotes();
    // The start options callback goes through watch, so load has to run before it.
    const auto load = [this] { return watch = new Watch(module); };
    if (options)
        window.reset(module.Main(load, [&] { watch->applyStartOptions(*options); }));
    else
        window.reset(module.Main(load));
    PortNum = control<QLineEdit>("PortNum");
    Combo1 = control<QComboBox>("Combo1");
    Command1 = control<QPushButton>("Command1");
    Log = control<LogBox>("Log");
    Winsock1 = watch->session()->engine()->socket();
}

WatchWindow::~WatchWindow() = default;

QAction *WatchWindow::action(const char *name)
{
    return control<QAction>(name);
}

bool WatchWindow::listenOn(quint16 port)
{
    PortNum->setText(QString::number(port));
    Command1->click();
    return listening();
}

bool WatchWindow::listening() const
{
    // Either protocol counts; the datagram socket may be null, so it is tested before isOpen().
    const DatagramSocket *datagrams = watch->session()->engine()->datagramSocket();
    return Winsock1->state() == Winsock::State::Listening || (datagrams && datagrams->isOpen());
}

bool WatchWindow::waitListening(int timeoutMs) const
{
    return waitFor([this] { return listening(); }, timeoutMs);
}

QString WatchWindow::logText() const
{
    return Log->text();
}

ScriptedDesktopFirst::ScriptedDesktopFirst(const QMap<QString, QString> &stored, const QDateTime &fixedNow)
{
    desktop.settings = stored;
    desktop.fixedNow = fixedNow;
}

// Bases are built in the order the class lists them, so the desktop holds its settings and clock
// before Main runs.
ScriptedWatchWindow::ScriptedWatchWindow(const QMap<QString, QString> &stored,
                                         const std::optional<StartOptions> &options, const QDateTime &fixedNow)
    : ScriptedDesktopFirst(stored, fixedNow), WatchWindow(options)
{
}

} // namespace TestSupport
