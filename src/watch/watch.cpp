#include "watch/watch.h"

#include "app/module1.h"
#include "engine/system/startoptions.h"
#include "dialogs/about.h"
#include "dialogs/portinfo.h"
#include "desktop/commondialog.h"
#include "desktop/controls.h"
#include "desktop/desktop.h"
#include "desktop/fonts.h"
#include "desktop/geometry.h"
#include "desktop/logbox.h"
#include "engine/text/logstore.h"
#include "desktop/menubar.h"
#include "engine/output/clientdatafile.h"
#include "engine/system/replacefile.h"
#include "engine/system/runtime.h"
#include "update/update.h"
#include "update/updatemod.h"
#include "watch/logwindow.h"
#include "watch/watchtray.h"
#include "engine/output/livelogfile.h"
#include "engine/watch/watchengine.h"
#include "engine/session/watchsession.h"
#include "engine/metrics/metricsserver.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHostAddress>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>

#include <utility>

// The icon lives in the library's resources, which a static library must
// register itself.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

struct Choice
{
    const char *entry;
    const char *port; // nullptr: writes nothing
};
const Choice Choices[] = {
        {QT_TRANSLATE_NOOP("Watch", "Echo (7)"), "7"},         {QT_TRANSLATE_NOOP("Watch", "QOTD (17)"), "17"},
        {QT_TRANSLATE_NOOP("Watch", "FTP (21)"), "21"},        {QT_TRANSLATE_NOOP("Watch", "Telnet (23)"), "23"},
        {QT_TRANSLATE_NOOP("Watch", "SMTP (25)"), "25"},       {QT_TRANSLATE_NOOP("Watch", "Gopher (70)"), "70"},
        {QT_TRANSLATE_NOOP("Watch", "Finger (79)"), "79"},     {QT_TRANSLATE_NOOP("Watch", "HTTP (80)"), "80"},
        {QT_TRANSLATE_NOOP("Watch", "POP (110)"), "110"},      {QT_TRANSLATE_NOOP("Watch", "Windows Bug (139)"), "139"},
        {QT_TRANSLATE_NOOP("Watch", "User Defined"), nullptr},
};
constexpr int UserDefined = 10;

} // namespace

Watch::Watch(Module1 &module, QWidget *parent) : QMainWindow(parent), m_module(module), WatchState(module.WatchState)
{
    setObjectName(QStringLiteral("Watch"));
    setWindowTitle(inactiveCaption());
    initResources();
#ifdef Q_OS_WIN
    // Windows has no SVG reader here: the icon comes drawn at the sizes
    // Windows shows it.
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 256})
        icon.addFile(QStringLiteral(":/icons/vardelune-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
#else
    setWindowIcon(QIcon(QStringLiteral(":/vardelune.svg")));
#endif
    setFont(plainFont(8.25));

    m_client = new QWidget(this);
    m_client->setFixedSize(twips(6420), twips(4560));
    setCentralWidget(m_client);

    Label1 = autoLabel(m_client, "Label1", tr("Enter Port Number To Watch:"), 120, 120);

    PortNum = new QLineEdit(m_client);
    PortNum->setObjectName(QStringLiteral("PortNum"));
    PortNum->setMaxLength(32767);
    PortNum->setGeometry(twips(2400, 120, 735, 285));
    // Screen readers name the field by its label.
    Label1->setBuddy(PortNum);

    Combo1 = new QComboBox(m_client);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setEditable(false);
    Combo1->setGeometry(twips(3240, 120, 1815, 315));
    Combo1->setAccessibleName(tr("Well-known port"));
    Combo1->setAccessibleDescription(tr("Well-known port: choosing one writes its number into the port field"));

    Command1 = new CommandButton(tr("Listen"), m_client);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twips(5160, 120, 1095, 375));

    Log = new LogBox(m_client);
    Log->setObjectName(QStringLiteral("Log"));
    Log->setGeometry(twips(120, 960, 6135, 3375));
    Log->setAccessibleName(tr("Activity log"));

    Line2 = plainLine(m_client, "Line2", 0, 0, 6400);
    Line1 = plainLine(m_client, "Line1", 0, 720, 6400);

    setTabOrder(PortNum, Combo1);
    setTabOrder(Combo1, Command1);
    setTabOrder(Command1, Log);

    WatchSessionSettings settings;
    settings.watch = m_module.watchSettings();
    settings.keptLog = Log->capacity();
    m_session = new WatchSession(settings, Desktop::clock(), this);
    m_engine = m_session->engine();
    Log->setStore(m_session->store());

    CMDialog1 = new CommonDialog(this);
    CMDialog1->setObjectName(QStringLiteral("CMDialog1"));
    m_updates = new UpdateMod(this);

    const auto item = [](QAction *action, const char *name, bool checkable = false) {
        action->setObjectName(QLatin1String(name));
        action->setCheckable(checkable);
        return action;
    };
    QMenuBar *bar = menuBar();
    styleMenuBar(bar);
    mnuPortInf = item(bar->addAction(tr("Port Information")), "mnuPortInf");
    QMenu *logOptions = new QMenu(tr("Logging Options"), this);
    // A menu is a window of its own: it takes the desktop's menu size, and
    // the face of this window.
    QFont menuFont = QApplication::font(logOptions);
    menuFont.setFamilies(font().families());
    logOptions->setFont(menuFont);
    logOptions->setObjectName(QStringLiteral("LoggingOptions"));
    mnuLogOpt = item(bar->addMenu(logOptions), "mnuLogOpt");
    mnuBeep = item(logOptions->addAction(tr("Beep on Connect")), "mnuBeep", true);
    mnuLO3 = item(logOptions->addSeparator(), "mnuLO3");
    mnuLockPort = item(logOptions->addAction(tr("Lock Port")), "mnuLockPort", true);
    mnuLO1 = item(logOptions->addSeparator(), "mnuLO1");
    mnuShowClient = item(logOptions->addAction(tr("Watch Client Data")), "mnuShowClient", true);
    mnuShowClient->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    mnuSaveLog = item(logOptions->addAction(tr("Save Log To File")), "mnuSaveLog");
    mnuSaveLog->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuLO2 = item(logOptions->addSeparator(), "mnuLO2");
    mnuCopy = item(logOptions->addAction(tr("Copy Log Window")), "mnuCopy");
    mnuCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    mnuClear = item(logOptions->addAction(tr("Erase Log Window")), "mnuClear");
    mnuUpdate = item(bar->addAction(tr("Check for Updates")), "mnuUpdate");
    mnuAbout = item(bar->addAction(tr("About")), "mnuAbout");
    mnuQuit = item(bar->addAction(tr("Quit")), "mnuQuit");
    // Shortcuts act wherever the focus is in the window, menu open or not.
    addActions(logOptions->actions());
    for (QAction *a : logOptions->actions())
        a->setShortcutContext(Qt::WindowShortcut);
    // F10 does what Alt alone does: the menu bar takes the keys.
    auto *menuKeys = new QAction(this);
    menuKeys->setObjectName(QStringLiteral("menuKeys"));
    menuKeys->setShortcut(QKeySequence(Qt::Key_F10));
    menuKeys->setShortcutContext(Qt::WindowShortcut);
    addAction(menuKeys);
    PortNum->installEventFilter(this);
    Log->installEventFilter(this);
    Log->viewport()->installEventFilter(this);
    Log->findEdit()->installEventFilter(this);
    Log->setWindowCommands(logCommands());

    // A checkable action flips its own mark before it triggers; the handlers
    // decide the mark themselves, so put it back first.
    const auto handler = [this](QAction *action, void (Watch::*run)()) {
        connect(action, &QAction::triggered, this, [this, action, run] {
            action->setChecked(!action->isChecked());
            (this->*run)();
        });
    };
    handler(mnuBeep, &Watch::mnuBeep_Click);
    handler(mnuLockPort, &Watch::mnuLockPort_Click);
    handler(mnuShowClient, &Watch::mnuShowClient_Click);
    connect(mnuQuit, &QAction::triggered, this, &Watch::mnuQuit_Click);
    connect(mnuSaveLog, &QAction::triggered, this, &Watch::mnuSaveLog_Click);
    connect(mnuCopy, &QAction::triggered, this, &Watch::mnuCopy_Click);
    connect(mnuClear, &QAction::triggered, this, &Watch::mnuClear_Click);
    connect(mnuPortInf, &QAction::triggered, this, &Watch::mnuPortInf_Click);
    connect(mnuAbout, &QAction::triggered, this, &Watch::mnuAbout_Click);
    connect(mnuUpdate, &QAction::triggered, this, &Watch::mnuUpdate_Click);
    connect(menuKeys, &QAction::triggered, this, [bar] { toggleMenuBarKeys(bar); });
    connect(Command1, &QPushButton::clicked, this, &Watch::Command1_Click);
    connect(PortNum, &QLineEdit::textChanged, this, &Watch::PortNum_Change);
    connect(Combo1, &QComboBox::currentIndexChanged, this, &Watch::Combo1_Click);
    connect(m_engine, &WatchEngine::accepted, this, &Watch::clientAccepted);
    connect(m_engine, &WatchEngine::portLost, this, &Watch::portLost);
    // Told from the event loop, as the socket's own handler is still running;
    // the watch goes on and takes the waiting clients once it can.
    connect(m_engine, &WatchEngine::acceptFailing, this, &Watch::acceptFailing, Qt::QueuedConnection);

    // Held at one size, its client area and menu, whatever is dragged; a
    // restore from the task bar brings it back at that size.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // A window of one size has nothing to maximise to: the frame offers only
    // minimise and close. The hints are given explicitly, since a window
    // without any gets every button of the window manager.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);

    m_module.RegisterMainWindow({this, PortNum, Log, [this] { showLoadedFlags(); }},
                                [this](const QString &entry) { m_engine->note(entry); });

    // Beside the window, never instead of it: closing the window still ends
    // the program.
    m_tray = new WatchTray(WatchState,
                           {[this] { showWindow(); }, [this] { Command1_Click(); }, [this] { mnuQuit_Click(); }}, this);
    m_session->addOutput(m_tray);
    m_module.AddSetting(WatchTray::SettingsSection, WatchTray::NotifyKey,
                        [this] { return TruthText(m_tray->notifyOnConnect() ? TruthTrue : TruthFalse); });
    const QString logWindowPlace = ReadSetting(SettingsApplication, LogWindow::SettingsSection, LogWindow::GeometryKey,
                                               QString());
    m_module.AddSetting(LogWindow::SettingsSection, LogWindow::GeometryKey,
                        [this, logWindowPlace] { return m_logWindow ? m_logWindow->geometryText() : logWindowPlace; });
    m_openLogWindow = new QAction(tr("Open Log Window"), this);
    m_openLogWindow->setObjectName(QStringLiteral("openLogWindow"));
    m_openLogWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    m_openLogWindow->setShortcutContext(Qt::WindowShortcut);
    addAction(m_openLogWindow);
    connect(m_openLogWindow, &QAction::triggered, this, &Watch::openLogWindow);

    Form_Load();
    m_tray->refresh();
}

Watch::~Watch()
{
    // A window of its own, not a child: it goes with this one.
    delete std::exchange(m_logWindow, nullptr);
    if (m_module.MainWindow().window == this)
        m_module.RegisterMainWindow({});
}

void Watch::Form_Load()
{
    {
        // Filling the list must not count as choosing from it.
        const QSignalBlocker quiet(Combo1);
        for (const Choice &c : Choices)
            Combo1->addItem(tr(c.entry));
        Combo1->setCurrentIndex(-1);
    }
    Combo1->setCurrentIndex(UserDefined);
}

void Watch::setTls(std::shared_ptr<const TlsServerSettings> settings)
{
    m_engine->setTls(std::move(settings));
}

void Watch::applyStartOptions(const StartOptions &options)
{
    if (options.port)
        PortNum->setText(SignedText(*options.port).trimmed());
    if (options.watchData)
        WatchState.ShowClientData = TruthTrue;
    if (options.lock)
        WatchState.LockPort = TruthTrue;
    if (options.beep)
        WatchState.OnBeep = TruthTrue;
    if (options.notify)
        m_tray->setNotifyOnConnect(true);
    m_logFormat = options.logFormat;
    m_udp = options.udp;
    showLoadedFlags();
    if (!options.logFile.isEmpty())
        setLogFile(options.logFile);
    if (options.metricsPort != 0)
        serveMetrics(options.metricsAddress, options.metricsPort);
    if (options.listen) {
        // Once the window is up, so that a failure's box has it to stand on.
        QTimer::singleShot(0, this, [this] {
            if (WatchState.Listening != TruthTrue)
                Command1_Click();
        });
    }
}

void Watch::serveMetrics(const QString &address, quint16 port)
{
    // Told from the event loop, as the live log's failures are: the box has
    // the window to stand on, and the watch goes on without its metrics.
    const auto tell = [this](const QString &message) {
        QTimer::singleShot(0, this, [this, message] {
            ShowMessage(this, message, MessageButtons::Ok, MessageIcon::Error, tr("Metrics Not Served"));
        });
    };
    if (!m_session->serveMetrics(QHostAddress(address), port)) {
        const QString place = address.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(address).arg(port)
                                                                 : QStringLiteral("%1:%2").arg(address).arg(port);
        tell(tr("Vardelune cannot serve metrics on %1.").arg(place) + CrLf + CrLf
             + m_session->metrics()->errorString());
        return;
    }
    connect(m_session->metrics(), &MetricsServer::failed, this, tell);
}

void Watch::setLogFile(const QString &path)
{
    LiveLogFile *logFile = m_session->setLiveLog(path, m_logFormat, false);
    // Told from the event loop, so that the box has the window to stand on
    // and the watch goes on meanwhile.
    connect(
            logFile, &LiveLogFile::failed, this,
            [this](const QString &message) {
        ShowMessage(this, message, MessageButtons::Ok, MessageIcon::Error, tr("Log File Not Written"));
            },
            Qt::QueuedConnection);
    logFile->open();
}

void Watch::reopenLogFile()
{
    // What was logged before the file was moved away belongs in it.
    m_session->flushLiveLog();
    if (LiveLogFile *logFile = m_session->liveLog())
        logFile->reopen();
}

void Watch::endOnRequest()
{
    // What has arrived is read and logged, then the close, as the console
    // watcher does on the same request.
    m_engine->finish(true);
    m_module.QuitProgram();
}

LogWindow *Watch::logWindow()
{
    if (!m_logWindow) {
        // A window of its own, not one held over this one: it has its own
        // task-bar button and may lie behind the main window.
        m_logWindow = new LogWindow(Log->store());
        m_logWindow->setFont(font());
        m_logWindow->box()->setWindowCommands(logCommands());
        m_logWindow->box()->viewport()->installEventFilter(this);
        m_logWindow->restoreGeometryText(
                ReadSetting(SettingsApplication, LogWindow::SettingsSection, LogWindow::GeometryKey, QString()));
    }
    return m_logWindow;
}

LogBox::WindowCommands Watch::logCommands()
{
    LogBox::WindowCommands commands;
    commands.copyLog = [this] { mnuCopy_Click(); };
    commands.saveLog = [this] { mnuSaveLog_Click(); };
    commands.eraseLog = [this] { mnuClear_Click(); };
    commands.isClientData = [this](qint64 from, qint64 to) { return Log->store()->dataEntryIn(from, to) >= 0; };
    commands.saveClientData = [this](qint64 from, qint64 to) { SaveClientDataAs(Log->store()->dataEntryIn(from, to)); };
    return commands;
}

void Watch::showWindow()
{
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void Watch::openLogWindow()
{
    LogWindow *window = logWindow();
    if (window->isMinimized())
        window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

void Watch::showLoadedFlags()
{
    // What the menu shows is what the program does.
    mnuBeep->setChecked(WatchState.OnBeep == TruthTrue);
    mnuLockPort->setChecked(WatchState.LockPort == TruthTrue);
    mnuShowClient->setChecked(WatchState.ShowClientData == TruthTrue);
}

void Watch::closeEvent(QCloseEvent *event)
{
    event->accept();
    Form_Unload();
}

void Watch::Form_Unload()
{
    m_module.QuitProgram();
}

void Watch::mnuQuit_Click()
{
    m_module.QuitProgram();
}

void Watch::Combo1_Click()
{
    ChoosingPort = TruthTrue;
    const int index = Combo1->currentIndex();
    if (index >= 0 && index < UserDefined)
        PortNum->setText(QLatin1String(Choices[index].port));
    ChoosingPort = TruthFalse;
}

void Watch::PortNum_Change()
{
    WatchState.Port = PortFromText(PortNum->text());
    if (ChoosingPort != TruthTrue)
        Combo1->setCurrentIndex(UserDefined);
}

void Watch::Command1_Click()
{
    if (WatchState.Listening == TruthTrue)
        StopWatch();
    else
        WatchPort();
}

QString Watch::inactiveCaption()
{
    return tr("Vardelune - [inactive]");
}

WatchSettings Watch::engineSettings() const
{
    WatchSettings settings = m_module.watchSettings();
    settings.udp = m_udp;
    return settings;
}

QString Watch::listeningCaption() const
{
    const QString port = SignedText(WatchState.Port);
    if (m_udp) {
        return WatchState.LockPort == TruthTrue ? tr("Vardelune - [%1 UDP Locked]").arg(port)
                                                : tr("Vardelune - [%1 UDP]").arg(port);
    }
    return WatchState.LockPort == TruthTrue ? tr("Vardelune - [%1 Locked]").arg(port)
                                            : tr("Vardelune - [%1]").arg(port);
}

void Watch::WatchPort()
{
    WatchState.Port = PortFromText(PortNum->text());
    if (!IsWatchablePort(WatchState.Port)) {
        ShowMessage(this, tr("Invalid Port Value") + CrLf + CrLf + tr("Port number must be between 1 and 9999."),
                    MessageButtons::Ok, MessageIcon::None, tr("Invalid Port Number"));
        return;
    }
    WatchState.Listening = TruthTrue;
    PortNum->setEnabled(false);
    Combo1->setEnabled(false);
    Command1->setText(tr("Stop"));
    setWindowTitle(listeningCaption());
    m_engine->setSettings(engineSettings());
    if (!m_engine->listen()) {
        // Back as it was before Listen; a lock loaded at start stays.
        showInactive();
        listenFailed(m_engine->errorString());
        return;
    }
    m_tray->refresh();
}

void Watch::StopWatch()
{
    WatchState.Listening = TruthFalse;
    WatchState.LockPort = TruthFalse;
    mnuLockPort->setChecked(false);
    m_engine->stop();
    m_engine->setSettings(engineSettings());
    showInactive();
}

void Watch::showInactive()
{
    WatchState.Listening = TruthFalse;
    Command1->setText(tr("Listen"));
    setWindowTitle(inactiveCaption());
    PortNum->setEnabled(true);
    Combo1->setEnabled(true);
    m_tray->refresh();
}

void Watch::listenFailed(const QString &reason)
{
    ShowMessage(this, tr("Vardelune cannot listen on port%1.").arg(SignedText(WatchState.Port)) + CrLf + CrLf + reason,
                MessageButtons::Ok, MessageIcon::Error, tr("Listen Failed"));
}

void Watch::mnuLockPort_Click()
{
    if (WatchState.Listening != TruthTrue) {
        ShowMessage(this, tr("Vardelune must be already listening to a port to lock the port."), MessageButtons::Ok,
                    MessageIcon::Error, tr("Vardelune Inactive"));
        return;
    }
    if (WatchState.LockPort == TruthFalse) {
        mnuLockPort->setChecked(true);
        WatchState.LockPort = TruthTrue;
        m_engine->setLockPort(true);
        setWindowTitle(listeningCaption());
    } else if (WatchState.LockPort == TruthTrue) {
        mnuLockPort->setChecked(false);
        WatchState.LockPort = TruthFalse;
        m_engine->setLockPort(false);
        setWindowTitle(listeningCaption());
    }
    m_tray->refresh();
}

void Watch::mnuBeep_Click()
{
    if (WatchState.OnBeep == TruthTrue) {
        mnuBeep->setChecked(false);
        WatchState.OnBeep = TruthFalse;
        m_engine->setBeepOnConnect(false);
    } else if (WatchState.OnBeep == TruthFalse) {
        mnuBeep->setChecked(true);
        WatchState.OnBeep = TruthTrue;
        m_engine->setBeepOnConnect(true);
    }
}

void Watch::mnuShowClient_Click()
{
    if (mnuShowClient->isChecked()) {
        mnuShowClient->setChecked(false);
        WatchState.ShowClientData = TruthFalse;
        m_engine->setWatchClientData(false);
    } else {
        mnuShowClient->setChecked(true);
        WatchState.ShowClientData = TruthTrue;
        m_engine->setWatchClientData(true);
    }
}

void Watch::clientAccepted()
{
    if (WatchState.OnBeep == TruthTrue) {
        Desktop::instance().beep();
        // The beep is lost on a muted machine and on a person who cannot
        // hear it; a window behind others flags itself too.
        if (!isActiveWindow())
            Desktop::instance().alert(this);
    }
}

void Watch::acceptFailing(const QString &reason)
{
    ShowMessage(this,
                tr("Vardelune cannot accept connections on port%1.").arg(SignedText(WatchState.Port)) + CrLf + CrLf
                        + reason + CrLf + CrLf
                        + tr("Clients that connect meanwhile wait and are not logged; Vardelune keeps trying."),
                MessageButtons::Ok, MessageIcon::Error, tr("Connections Not Accepted"));
}

void Watch::portLost(const QString &reason)
{
    // Its own copy: stopping the watch may change what the engine holds.
    const QString why = reason;
    StopWatch();
    listenFailed(why);
}

bool Watch::eventFilter(QObject *watched, QEvent *event)
{
    // The live log's writer may still hold entries that the log is about to
    // show: a program killed once they are seen has them in its file.
    if (event->type() == QEvent::Paint
        && (watched == Log->viewport() || (m_logWindow && watched == m_logWindow->box()->viewport()))) {
        if (LiveLogFile *logFile = m_session->liveLog())
            logFile->settle();
    }
    // The port field and the log box would take Ctrl+C for a copy of their
    // selection; in this window it copies the whole log.
    if ((watched == PortNum || watched == Log || watched == Log->findEdit())
        && event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        event->ignore();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void Watch::mnuSaveLog_Click()
{
    CMDialog1->setFilter(tr("Log Files (*.log)|*.log|All Files (*.*)|*.*"));
    CMDialog1->setFilterIndex(1);
    if (!CMDialog1->setAction(CommonDialog::SaveAs))
        return; // cancelled: nothing written, nothing shown
    SaveLog(CMDialog1->FileName());
}

void Watch::SaveLog(const QString &fileName)
{
    if (FileExists(fileName)) {
        const MessageAnswer answer = ShowMessage(
                this, tr("The filename you specified already exists.  Are you sure you want to overwrite the file?"),
                MessageButtons::YesNo, MessageIcon::None, tr("File Already Exists"), MessageAnswer::Yes);
        if (answer != MessageAnswer::Yes)
            return;
    }

    const QDateTime now = Desktop::instance().now();
    QString heading = QStringLiteral("Log Saved From Vardelune") + CrLf;
    heading += QStringLiteral("Log Saved On: ") + DateText(now.date()) + QStringLiteral(" At: ") + TimeText(now.time())
               + CrLf;
    heading += QString(50, QLatin1Char('-')) + CrLf;
    const QByteArray head = heading.toUtf8();
    const QByteArray tail = (CrLf + CrLf).toUtf8();

    // Written piece by piece from the store: a full log is never copied.
    QString reason;
    QSaveFile file(fileName);
    if (!openReplacement(file, &reason) || !writeAll(file, head, &reason)
        || !Log->store()->writeTo([&](QByteArrayView piece) { return writeAll(file, piece, &reason); })
        || !writeAll(file, tail, &reason) || !commitReplacement(file, &reason)) {
        ShowMessage(this, tr("The log could not be saved to %1.").arg(fileName) + CrLf + CrLf + reason,
                    MessageButtons::Ok, MessageIcon::Error, tr("Log Not Saved"));
        return;
    }
    ShowMessage(this, tr("Log Saved To: %1").arg(fileName), MessageButtons::Ok, MessageIcon::Information,
                tr("Log Saved"));
}

void Watch::SaveClientDataAs(qint64 entry)
{
    if (!Log->store()->isDataEntry(entry))
        return;
    // A dialog of its own: the log's keeps its filter and title.
    CommonDialog dialog(this);
    dialog.setDialogTitle(tr("Save Client Data As"));
    dialog.setFilter(tr("All Files (*.*)|*.*|Binary Files (*.bin)|*.bin|Text Files (*.txt)|*.txt"));
    dialog.setFilterIndex(1);
    if (!dialog.setAction(CommonDialog::SaveAs))
        return; // cancelled: nothing written, nothing shown
    SaveClientData(entry, dialog.FileName());
}

void Watch::SaveClientData(qint64 entry, const QString &fileName)
{
    const LogStore &store = *Log->store();
    const LogStore::DataInfo info = store.dataInfo(entry);
    if (info.entry < 0)
        return;
    if (FileExists(fileName)) {
        const MessageAnswer answer = ShowMessage(
                this, tr("The filename you specified already exists.  Are you sure you want to overwrite the file?"),
                MessageButtons::YesNo, MessageIcon::None, tr("File Already Exists"), MessageAnswer::Yes);
        if (answer != MessageAnswer::Yes)
            return;
    }
    // The entry may have gone while the person chose the file: its
    // connection's data still held is what is saved.
    const QList<qint64> entries = store.connectionEntries(info.connection);
    QString reason;
    if (entries.isEmpty() || !saveClientData(store, info.connection, fileName, &reason)) {
        if (entries.isEmpty())
            reason = tr("The connection's data is no longer in the log.");
        ShowMessage(this, tr("The client's data could not be saved to %1.").arg(fileName) + CrLf + CrLf + reason,
                    MessageButtons::Ok, MessageIcon::Error, tr("Client Data Not Saved"));
        return;
    }
    QString text = tr("Client Data Saved To: %1").arg(fileName);
    const qint64 dropped = store.dataInfo(entries.first()).offset;
    if (dropped > 0) {
        // Nothing lost without a word: the log had already let the oldest go.
        text += CrLf + CrLf
                + tr("The first %1 bytes of this connection were no longer in the log and are not in the file.")
                          .arg(dropped);
    }
    ShowMessage(this, text, MessageButtons::Ok, MessageIcon::Information, tr("Client Data Saved"));
}

void Watch::mnuCopy_Click()
{
    Desktop::instance().setClipboardText(Log->text());
}

void Watch::mnuClear_Click()
{
    Log->clear();
}

void Watch::mnuPortInf_Click()
{
    if (!m_portInfo)
        m_portInfo = new PortInfo(this);
    m_portInfo->show();
    m_portInfo->raise();
    m_portInfo->activateWindow();
}

void Watch::mnuAbout_Click()
{
    if (!m_about)
        m_about = new About(this);
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void Watch::mnuUpdate_Click()
{
    ShowWindow(m_updates->UpdateWindow());
}
