/*
 * Drives the watch window on a scripted desktop and checks what reaches the tray icon, the
 * notices, the call for attention and the separate log window. Program starts the window with a
 * fixed clock; the tests then work the tray's menu, the main window's actions and real TCP
 * clients, and read the results back from the lists the scripted desktop keeps. The clients'
 * events arrive through the event loop, so checks that depend on them poll with waitFor. Tests of
 * kept settings copy the settings map out of one Program and start the next one with it.
 */
#include "app/module1.h"
#include "desktop/logbox.h"
#include "engine/system/runtime.h"
#include "engine/system/startoptions.h"
#include "engine/socket/winsock.h"
#include "scripteddesktop.h"
#include "testsupport.h"
#include "watch/logwindow.h"
#include "watch/watch.h"
#include "watch/watchtray.h"
#include "watchwindow.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

using TestSupport::waitFor;

namespace {

// The notify setting lies outside the start settings, so the tests look it up by this full key and
// not through ScriptedDesktop::startupKey().
const QString NotifyKey = QStringLiteral("Vardelune/Notifications/NotifyOnConnect");
// The value under this key is not taken apart here: it is only checked for being there, for
// staying as it was and for bringing the size back.
const QString GeometryKey = QStringLiteral("Vardelune/LogWindow/Geometry");

// The program as it starts, on a scripted desktop with a fixed clock.
struct Program : TestSupport::ScriptedWatchWindow
{
    quint16 port = 0;

    // Empty settings and options give the program's defaults. The clock stands at 10:00:00, which
    // is why a tool tip can be compared to the exact text "at 10:00:00".
    explicit Program(const QMap<QString, QString> &stored = {}, const StartOptions &options = {})
        : ScriptedWatchWindow(stored, options, QDateTime(QDate(2026, 12, 22), QTime(10, 0, 0)))
    {
    }

    // An item of the tray's menu, as the desktop was handed it.
    QAction *trayItem(const char *name)
    {
        // The desktop keeps the views it was handed, and the last one counts. The result is null
        // when no view has come yet, when the last one has no menu, or when no action in it has
        // the name.
        if (desktop.trayViews.isEmpty() || !desktop.trayViews.last().menu)
            return nullptr;
        return desktop.trayViews.last().menu->findChild<QAction *>(QLatin1String(name));
    }
    bool listen()
    {
        // The port is stored before listening starts, as the expected tool tips and notices and
        // the clients' connections are built from it later.
        port = TestSupport::freeWatchPort();
        return listenOn(port);
    }
    QString portText() const { return QString::number(port); }
    // Without any view yet a default one is returned, so that last() is not called on an empty
    // list.
    TrayView tray() const { return desktop.trayViews.isEmpty() ? TrayView() : desktop.trayViews.last(); }
    QStringList noticeTexts() const
    {
        QStringList texts;
        for (const auto &n : desktop.notices)
            texts << n.text;
        return texts;
    }
};

} // namespace

// Qt Test runs the private slots as tests, except those whose name ends in _data: such a slot runs
// before its namesake and fills the table, and the test then runs once for each row.
class TestTray : public QObject
{
    Q_OBJECT

private slots:
    void showsTheStateOfTheWatch();
    void menuCommands();
    void noticeForAnAcceptedClient_data();
    void noticeForAnAcceptedClient();
    void floodsAreGathered_data();
    void floodsAreGathered();
    void notifyKeptAcrossARestart();
    void attentionWhenNotActive_data();
    void attentionWhenNotActive();
    void logWindowShowsTheLogLive();
    void logWindowPlaceIsKept();
};

// The steps build on each other: the port must be listened on before it can be locked, and the
// lock comes off again before the first client connects, as a locked port would block it.
void TestTray::showsTheStateOfTheWatch()
{
    Program p;
    QCOMPARE(p.tray().status, TrayStatus::Inactive);
    QCOMPARE(p.tray().toolTip, QStringLiteral("Vardelune - inactive"));
    QCOMPARE(p.trayItem("trayListen")->text(), QStringLiteral("Listen"));

    QVERIFY(p.listen());
    QCOMPARE(p.tray().status, TrayStatus::Listening);
    QCOMPARE(p.tray().toolTip, QStringLiteral("Vardelune - listening on port %1").arg(p.port));
    QCOMPARE(p.trayItem("trayListen")->text(), QStringLiteral("Stop"));

    p.action("mnuLockPort")->trigger();
    QCOMPARE(p.tray().status, TrayStatus::Locked);
    QCOMPARE(p.tray().toolTip, QStringLiteral("Vardelune - port %1 locked").arg(p.port));
    p.action("mnuLockPort")->trigger();
    QCOMPARE(p.tray().status, TrayStatus::Listening);

    {
        // The inner block finishes with the first client before the second one connects. The
        // status has to be back at Listening first, or the later wait for Connected could be met
        // by the old connection.
        std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(p.port));
        QVERIFY(waitFor([&] { return p.tray().status == TrayStatus::Connected; }));
        QCOMPARE(p.tray().toolTip,
                 QStringLiteral("Vardelune - client 127.0.0.1 connected to port %1 at 10:00:00").arg(p.port));
        client->disconnectFromHost();
        QVERIFY(waitFor([&] { return p.tray().status == TrayStatus::Listening; }));
    }

    // Stopped with a client connected: no close entry, and the icon still
    // says the watch is over.
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(p.port));
    QVERIFY(waitFor([&] { return p.tray().status == TrayStatus::Connected; }));
    p.Command1->click();
    QCOMPARE(p.tray().status, TrayStatus::Inactive);
    QCOMPARE(p.tray().toolTip, QStringLiteral("Vardelune - inactive"));
    // Every view the desktop was handed carries the menu and the click.
    for (const TrayView &view : std::as_const(p.desktop.trayViews))
        QVERIFY(view.menu && view.activated);
}

void TestTray::menuCommands()
{
    Program p;
    p.window->showMinimized();
    QVERIFY(waitFor([&] { return p.window->isMinimized(); }));
    // A click on the icon brings the window back.
    p.tray().activated();
    QVERIFY(waitFor([&] { return !p.window->isMinimized() && p.window->isVisible(); }));

    // The port is typed into the field and the tray's own item starts the watch. Calling listen()
    // would start it another way and leave the menu command untested.
    p.port = TestSupport::freeWatchPort();
    p.PortNum->setText(p.portText());
    p.trayItem("trayListen")->trigger();
    QVERIFY(waitFor([&] { return p.Winsock1->state() == Winsock::State::Listening; }));
    QCOMPARE(p.window->windowTitle(), QStringLiteral("Vardelune - [%1]").arg(SignedText(qint16(p.port))));
    p.trayItem("trayListen")->trigger();
    QVERIFY(waitFor([&] { return p.module.WatchState.Listening == TruthFalse; }));

    p.action("mnuBeep")->trigger();
    p.trayItem("trayQuit")->trigger();
    QVERIFY(waitFor([&] { return p.desktop.programEnds == 1; }));
    // As the menu's Quit: the settings saved, the tray's own beside them.
    QCOMPARE(p.desktop.settings.value(ScriptedDesktop::startupKey("OnBeep")), QStringLiteral("True"));
    // Quit writes the four start settings first and in this order. Only the first four writes are
    // compared, which leaves room for the tray's own writes after them.
    QCOMPARE(p.desktop.settingWrites.mid(0, 4), (QStringList{"OnBeep", "LockPort", "Port", "ShowClientData"}));
    // Notices were not switched on in this run; the setting is still written, as False, and not
    // left out.
    QCOMPARE(p.desktop.settings.value(NotifyKey), QStringLiteral("False"));
}

void TestTray::noticeForAnAcceptedClient_data()
{
    QTest::addColumn<bool>("notify");
    QTest::newRow("notify on") << true;
    QTest::newRow("notify off (the default)") << false;
}

// With notices on, one accepted client gives one notice. Its data and its close must add none, and
// with notices off the same course must leave the list empty.
void TestTray::noticeForAnAcceptedClient()
{
    QFETCH(bool, notify);
    Program p;
    QVERIFY(!p.trayItem("trayNotify")->isChecked());
    if (notify)
        p.trayItem("trayNotify")->trigger();
    QVERIFY(p.listen());
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(p.port));
    QVERIFY(waitFor([&] { return p.Log->text().contains(QStringLiteral("Connection Request")); }));
    client->write("data is no new client");
    client->disconnectFromHost();
    QVERIFY(waitFor([&] { return p.Log->text().contains(QStringLiteral("Connection Closed")); }));
    if (!notify) {
        // This waits longer than one interval, so a notice that was held back to be gathered with
        // others would have come by now.
        QTest::qWait(WatchTray::NoticeInterval + 200);
        QVERIFY(p.desktop.notices.isEmpty());
        return;
    }
    // Told at once, by name; the second that follows has nothing more to tell.
    QCOMPARE(p.noticeTexts(), QStringList{QStringLiteral("Client 127.0.0.1 connected to port %1").arg(p.port)});
    QCOMPARE(p.desktop.notices.first().title, QStringLiteral("Vardelune"));
    QTest::qWait(WatchTray::NoticeInterval + 200);
    QCOMPARE(p.desktop.notices.size(), 1);
}

// The column first is the whole text of a notice for one request, counted the ending of a notice
// for several. It begins with the blank after the number, so "11 clients connected to port" and
// the port ends with it. The port is filled in by the test, as it is not known yet when the rows
// are made.
void TestTray::floodsAreGathered_data()
{
    QTest::addColumn<bool>("lock");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("counted");
    QTest::newRow("accepted clients") << false << QStringLiteral("Client 127.0.0.1 connected to port %1")
                                      << QStringLiteral(" clients connected to port %1");
    QTest::newRow("blocked requests") << true << QStringLiteral("1 request blocked on port %1")
                                      << QStringLiteral(" requests blocked on port %1");
}

void TestTray::floodsAreGathered()
{
    QFETCH(bool, lock);
    QFETCH(QString, first);
    QFETCH(QString, counted);
    // The --notify option turns notices on from the start, without a stored setting or a click in
    // the menu.
    Program p({}, ParseCommandLine({QStringLiteral("vardelune"), QStringLiteral("--notify")}));
    QVERIFY(p.trayItem("trayNotify")->isChecked());
    QVERIFY(p.listen());
    first = first.arg(p.port);
    counted = counted.arg(p.port);
    if (lock)
        p.action("mnuLockPort")->trigger();
    const QString entry = lock ? QStringLiteral("Blocking") : QStringLiteral("Connection Closed");
    // Clients that connect and close as fast as the watch takes them; with
    // the port locked, all at once.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // Both counts are taken first, so flood can run again on a log that already has entries. With
    // the port open the clients go one by one, each waiting for the close of the one before, since
    // a second client is refused while one is served. With the port locked all connect first and
    // the blocked entries are counted at the end. False means that a wait ran out.
    const auto flood = [&](int requests) {
        const qsizetype before = p.Log->text().count(entry);
        const qsizetype accepted = p.Log->text().count(QStringLiteral("Connection Request"));
        for (int i = 1; i <= requests; ++i) {
            clients.emplace_back(TestSupport::connectClient(p.port));
            if (!lock) {
                if (!waitFor([&] { return p.Log->text().count(QStringLiteral("Connection Request")) == accepted + i; }))
                    return false;
                clients.back()->disconnectFromHost();
                if (!waitFor([&] { return p.Log->text().count(entry) == before + i; }))
                    return false;
            }
        }
        return waitFor([&] { return p.Log->text().count(entry) == before + requests; });
    };
    constexpr int Requests = 12;
    QVERIFY(flood(Requests));
    // The first is told at once; the rest are counted, not told one by one,
    // as one run of notices that take each other's place.
    QCOMPARE(p.noticeTexts().value(0), first);
    // Gives the number of requests a notice speaks for. A text that starts with "Client " names a
    // single one and has no number; the others begin with it, so "11 clients connected" gives 11
    // and "1 request blocked" gives 1.
    const auto toldOf = [](const QString &text) {
        return text.startsWith(QStringLiteral("Client ")) ? 1 : text.section(QLatin1Char(' '), 0, 0).toInt();
    };
    // The sum has to be exactly 12, for example 1 from the first notice and 11 from a second, so
    // no request is lost or told twice. How the rest is split depends on timing, which is why the
    // number of notices is only checked to be below 12.
    QVERIFY(waitFor([&] {
        int told = 0;
        for (const QString &text : p.noticeTexts())
            told += toldOf(text);
        return told == Requests;
    }));
    QVERIFY2(p.desktop.notices.size() < Requests, qPrintable(p.noticeTexts().join(QLatin1Char('\n'))));
    for (const QString &text : p.noticeTexts().mid(1))
        QVERIFY2(text.endsWith(counted) || toldOf(text) == 1, qPrintable(text));
    // Notices with the same run belong together. The number is remembered to show below that a
    // notice after a quiet interval starts another run.
    const quint64 run = p.desktop.notices.first().run;
    QVERIFY(run != 0);
    for (const Notice &notice : std::as_const(p.desktop.notices))
        QCOMPARE(notice.run, run);

    // Nothing more once the requests stop; the next is told at once, as a
    // notice of its own.
    const qsizetype notices = p.desktop.notices.size();
    QTest::qWait(WatchTray::NoticeInterval + 200);
    QCOMPARE(p.desktop.notices.size(), notices);
    QVERIFY(flood(1));
    QCOMPARE(p.desktop.notices.size(), notices + 1);
    QCOMPARE(p.desktop.notices.last().text, first);
    QVERIFY(p.desktop.notices.last().run != run);
}

// Three runs follow each other: the first turns notices on and ends by Quit, the second finds them
// on, turns them off and ends by closing the window, the third finds them off. So both ways of
// ending are seen to save, and both values to load.
void TestTray::notifyKeptAcrossARestart()
{
    QMap<QString, QString> stored;
    {
        Program p;
        p.trayItem("trayNotify")->trigger();
        p.action("mnuQuit")->trigger();
        QCOMPARE(p.desktop.settings.value(NotifyKey), QStringLiteral("True"));
        // In a section of its own, beside the start settings.
        QCOMPARE(p.desktop.settings.value(ScriptedDesktop::startupKey("OnBeep")), QStringLiteral("False"));
        // The settings are copied out here because they go with this Program when the block ends.
        stored = p.desktop.settings;
    }
    {
        Program p(stored);
        QVERIFY(p.trayItem("trayNotify")->isChecked());
        p.trayItem("trayNotify")->trigger();
        p.window->close();
        QCOMPARE(p.desktop.settings.value(NotifyKey), QStringLiteral("False"));
        stored = p.desktop.settings;
    }
    Program p(stored);
    QVERIFY(!p.trayItem("trayNotify")->isChecked());
}

// The column asked is true in one row alone: the window asks for attention when the beep is on and
// another window is active. The beep itself does not depend on which window is active.
void TestTray::attentionWhenNotActive_data()
{
    QTest::addColumn<bool>("beep");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("asked");
    QTest::newRow("beep, another window active") << true << false << true;
    QTest::newRow("beep, the window active") << true << true << false;
    QTest::newRow("no beep") << false << false << false;
}

void TestTray::attentionWhenNotActive()
{
    QFETCH(bool, beep);
    QFETCH(bool, active);
    QFETCH(bool, asked);
    Program p;
    p.window->show();
    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    other.show();
    QWidget *front = active ? p.window.get() : &other;
    front->activateWindow();
    // Activation is granted by the window system some time after it is asked for, so the client
    // may only connect once the wanted window is in front.
    QVERIFY(QTest::qWaitForWindowActive(front));
    if (beep)
        p.action("mnuBeep")->trigger();
    QVERIFY(p.listen());
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(p.port));
    QVERIFY(waitFor([&] { return p.Log->text().contains(QStringLiteral("Connection Request")); }));
    QCOMPARE(p.desktop.beeps, beep ? 1 : 0);
    QCOMPARE(p.desktop.alerts.size(), asked ? 1 : 0);
    if (asked)
        QCOMPARE(p.desktop.alerts.first().data(), p.window.get());
}

void TestTray::logWindowShowsTheLogLive()
{
    Program p;
    p.window->show();
    const QSize mainSize = p.window->size();
    const QRect mainLog = p.Log->geometry();
    p.module.AddLogLine(QStringLiteral("Beep on Connect Enabled"));
    p.action("openLogWindow")->trigger();
    LogWindow *w = p.watch->logWindow();
    QVERIFY(w->isVisible());
    QCOMPARE(w->windowTitle(), QStringLiteral("Vardelune - Activity Log"));
    // A window of its own, not one held over the main window.
    QVERIFY(w->isWindow() && !w->parentWidget());
    // Both boxes show the same store. So the line added before the window was opened is there, and
    // one Erase empties both views.
    QCOMPARE(w->box()->store(), p.Log->store());
    // The display is flushed before visibleRows() is read, here and in the polling below, so that
    // the rows include what was appended just before.
    w->box()->flushDisplay();
    QVERIFY(w->box()->visibleRows().contains(QStringLiteral("Beep on Connect Enabled")));

    // New entries as they come, followed as the main log follows them.
    QVERIFY(p.listen());
    std::unique_ptr<QTcpSocket> client(TestSupport::connectClient(p.port));
    QVERIFY(waitFor([&] {
        w->box()->flushDisplay();
        return w->box()->visibleRows().join(QLatin1Char('\n')).contains(QStringLiteral("Connection Request"));
    }));
    QVERIFY(w->box()->isFollowing());

    // As large as one likes; the main window keeps its size to the pixel.
    w->resize(1000, 700);
    QVERIFY(waitFor([&] { return w->size() == QSize(1000, 700); }));
    // The qualified call asks for the widget's size in pixels, because LogBox has a size() of its
    // own, which gives the length of the log.
    QCOMPARE(w->box()->QWidget::size(), QSize(1000, 700));
    w->showMaximized();
    QVERIFY(waitFor([&] { return w->isMaximized(); }));
    QCOMPARE(p.window->size(), mainSize);
    QCOMPARE(p.Log->geometry(), mainLog);

    // Erasing the log empties both views; closing this one leaves the main
    // window as it was and ends nothing.
    p.action("mnuClear")->trigger();
    QVERIFY(w->box()->text().isEmpty());
    w->close();
    QVERIFY(!w->isVisible());
    QVERIFY(p.window->isVisible());
    QCOMPARE(p.desktop.programEnds, 0);
    QCOMPARE(p.window->size(), mainSize);
    // Asked for again, it is the same window.
    p.action("openLogWindow")->trigger();
    QCOMPARE(p.watch->logWindow(), w);
    QVERIFY(w->isVisible());
}

// The first run sizes the log window and quits, the second never opens it and must leave the
// stored value alone, and the third opens it at the size from the first.
void TestTray::logWindowPlaceIsKept()
{
    QMap<QString, QString> stored;
    {
        Program p;
        p.action("openLogWindow")->trigger();
        LogWindow *w = p.watch->logWindow();
        w->resize(640, 360);
        QVERIFY(waitFor([&] { return w->size() == QSize(640, 360); }));
        p.action("mnuQuit")->trigger();
        QVERIFY(!p.desktop.settings.value(GeometryKey).isEmpty());
        stored = p.desktop.settings;
    }
    {
        // Never opened in this run: the place stays what it was.
        Program p(stored);
        p.action("mnuQuit")->trigger();
        QCOMPARE(p.desktop.settings.value(GeometryKey), stored.value(GeometryKey));
    }
    Program p(stored);
    p.action("openLogWindow")->trigger();
    QCOMPARE(p.watch->logWindow()->size(), QSize(640, 360));
}

QTEST_MAIN(TestTray)

#include "tst_tray.moc"
