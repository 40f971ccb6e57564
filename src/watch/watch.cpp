#include "watch/watch.h"

#include "app/module1.h"
#include "dialogs/about.h"
#include "dialogs/portinfo.h"
#include "platform/commondialog.h"
#include "platform/controls.h"
#include "platform/desktop.h"
#include "platform/fonts.h"
#include "platform/geometry.h"
#include "platform/logbox.h"
#include "platform/logstore.h"
#include "platform/replacefile.h"
#include "platform/runtime.h"
#include "platform/winsock.h"
#include "update/update.h"
#include "update/updatemod.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSaveFile>

// The icon lives in the library's resources, which a static library must
// register itself.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

const QString InactiveCaption = QStringLiteral("Vardelune - [inactive]");

struct Choice
{
    const char *entry;
    const char *port; // nullptr: writes nothing
};
const Choice Choices[] = {
    {"Echo (7)", "7"},       {"QOTD (17)", "17"},     {"FTP (21)", "21"},
    {"Telnet (23)", "23"},   {"SMTP (25)", "25"},     {"Gopher (70)", "70"},
    {"Finger (79)", "79"},   {"HTTP (80)", "80"},     {"POP (110)", "110"},
    {"Windows Bug (139)", "139"}, {"User Defined", nullptr},
};
constexpr int UserDefined = 10;

} // namespace

Watch::Watch(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Watch"));
    setWindowTitle(InactiveCaption);
    initResources();
    setWindowIcon(QIcon(QStringLiteral(":/vardelune.svg")));
    setFont(plainFont(8.25));

    m_client = new QWidget(this);
    m_client->setFixedSize(twips(6420), twips(4560));
    setCentralWidget(m_client);

    Label1 = autoLabel(m_client, "Label1", QStringLiteral("Enter Port Number To Watch:"), 120, 120);

    PortNum = new QLineEdit(m_client);
    PortNum->setObjectName(QStringLiteral("PortNum"));
    PortNum->setMaxLength(32767);
    PortNum->setGeometry(twips(2400, 120, 735, 285));

    Combo1 = new QComboBox(m_client);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setEditable(false);
    Combo1->setGeometry(twips(3240, 120, 1815, 315));

    Command1 = new QPushButton(QStringLiteral("Listen"), m_client);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twips(5160, 120, 1095, 375));

    Log = new LogBox(m_client);
    Log->setObjectName(QStringLiteral("Log"));
    Log->setGeometry(twips(120, 960, 6135, 3375));

    Line2 = plainLine(m_client, "Line2", 0, 0, 6400);
    Line1 = plainLine(m_client, "Line1", 0, 720, 6400);

    setTabOrder(PortNum, Combo1);
    setTabOrder(Combo1, Command1);
    setTabOrder(Command1, Log);

    Winsock1 = new Winsock(this);
    Winsock1->setObjectName(QStringLiteral("Winsock1"));

    CMDialog1 = new CommonDialog(this);
    CMDialog1->setObjectName(QStringLiteral("CMDialog1"));

    const auto item = [](QAction *action, const char *name, bool checkable = false) {
        action->setObjectName(QLatin1String(name));
        action->setCheckable(checkable);
        return action;
    };
    QMenuBar *bar = menuBar();
    // Five items on the bar of a narrow window: keep their padding small.
    bar->setStyleSheet(QStringLiteral("QMenuBar::item { padding: 2px 5px; }"));
    mnuPortInf = item(bar->addAction(QStringLiteral("Port Information")), "mnuPortInf");
    QMenu *logOptions = new QMenu(QStringLiteral("Logging Options"), this);
    logOptions->setObjectName(QStringLiteral("LoggingOptions"));
    mnuLogOpt = item(bar->addMenu(logOptions), "mnuLogOpt");
    mnuBeep = item(logOptions->addAction(QStringLiteral("Beep on Connect")), "mnuBeep", true);
    mnuLO3 = item(logOptions->addSeparator(), "mnuLO3");
    mnuLockPort = item(logOptions->addAction(QStringLiteral("Lock Port")), "mnuLockPort", true);
    mnuLO1 = item(logOptions->addSeparator(), "mnuLO1");
    mnuShowClient = item(logOptions->addAction(QStringLiteral("Watch Client Data")), "mnuShowClient", true);
    mnuShowClient->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    mnuSaveLog = item(logOptions->addAction(QStringLiteral("Save Log To File")), "mnuSaveLog");
    mnuSaveLog->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuLO2 = item(logOptions->addSeparator(), "mnuLO2");
    mnuCopy = item(logOptions->addAction(QStringLiteral("Copy Log Window")), "mnuCopy");
    mnuCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    mnuClear = item(logOptions->addAction(QStringLiteral("Erase Log Window")), "mnuClear");
    mnuUpdate = item(bar->addAction(QStringLiteral("Check for Updates")), "mnuUpdate");
    mnuAbout = item(bar->addAction(QStringLiteral("About")), "mnuAbout");
    mnuQuit = item(bar->addAction(QStringLiteral("Quit")), "mnuQuit");
    // Shortcuts act wherever the focus is in the window, menu open or not.
    addActions(logOptions->actions());
    for (QAction *a : logOptions->actions())
        a->setShortcutContext(Qt::WindowShortcut);
    // The port field would take Ctrl+C for itself; in this window it copies
    // the log.
    PortNum->installEventFilter(this);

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
    connect(Command1, &QPushButton::clicked, this, &Watch::Command1_Click);
    connect(PortNum, &QLineEdit::textChanged, this, &Watch::PortNum_Change);
    connect(Combo1, &QComboBox::currentIndexChanged, this, &Watch::Combo1_Click);
    connect(Winsock1, &Winsock::ConnectionRequest, this, &Watch::Winsock1_ConnectionRequest);
    connect(Winsock1, &Winsock::DataArrival, this, &Watch::Winsock1_DataArrival);
    connect(Winsock1, &Winsock::Closed, this, &Watch::Winsock1_Close);
    connect(Winsock1, &Winsock::Error, this, &Watch::Winsock1_Error);

    // Held at one size, its client area and menu, whatever is dragged; a
    // restore from the task bar brings it back at that size.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    RegisterMainWindow({this, PortNum, Log, [this] { showLoadedFlags(); }});
    Form_Load();
}

Watch::~Watch()
{
    if (MainWindow().window == this)
        RegisterMainWindow({});
}

void Watch::Form_Load()
{
    {
        // Filling the list must not count as choosing from it.
        const QSignalBlocker quiet(Combo1);
        for (const Choice &c : Choices)
            Combo1->addItem(QLatin1String(c.entry));
        Combo1->setCurrentIndex(-1);
    }
    Combo1->setCurrentIndex(UserDefined);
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
    QuitProgram();
}

void Watch::mnuQuit_Click()
{
    QuitProgram();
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

QString Watch::listeningCaption() const
{
    return QStringLiteral("Vardelune - [") + SignedText(WatchState.Port)
            + (WatchState.LockPort == TruthTrue ? QStringLiteral(" Locked]") : QStringLiteral("]"));
}

void Watch::WatchPort()
{
    WatchState.Port = PortFromText(PortNum->text());
    if (WatchState.Port <= 0 || WatchState.Port >= 10000) {
        ShowMessage(this,
                    QStringLiteral("Invalid Port Value") + CrLf + CrLf
                            + QStringLiteral("Port number must be between 1 and 9999."),
                    MessageButtons::Ok, MessageIcon::None, QStringLiteral("Invalid Port Number"));
        return;
    }
    WatchState.Listening = TruthTrue;
    PortNum->setEnabled(false);
    Combo1->setEnabled(false);
    Command1->setText(QStringLiteral("Stop"));
    Winsock1->Close();
    setWindowTitle(listeningCaption());
    Winsock1->setLocalPort(WatchState.Port);
    if (!Winsock1->Listen()) {
        // Back as it was before Listen; a lock loaded at start stays.
        const QString reason = Winsock1->errorString();
        showInactive();
        listenFailed(reason);
    }
}

void Watch::StopWatch()
{
    WatchState.Listening = TruthFalse;
    WatchState.LockPort = TruthFalse;
    mnuLockPort->setChecked(false);
    Winsock1->Close();
    showInactive();
}

void Watch::showInactive()
{
    WatchState.Listening = TruthFalse;
    Command1->setText(QStringLiteral("Listen"));
    setWindowTitle(InactiveCaption);
    PortNum->setEnabled(true);
    Combo1->setEnabled(true);
}

void Watch::listenFailed(const QString &reason)
{
    ShowMessage(this,
                QStringLiteral("Vardelune cannot listen on port%1.").arg(SignedText(WatchState.Port))
                        + CrLf + CrLf + reason,
                MessageButtons::Ok, MessageIcon::Error, QStringLiteral("Listen Failed"));
}

void Watch::mnuLockPort_Click()
{
    if (WatchState.Listening != TruthTrue) {
        ShowMessage(this, QStringLiteral("Vardelune must be already listening to a port to lock the port."),
                    MessageButtons::Ok, MessageIcon::Error, QStringLiteral("Vardelune Inactive"));
        return;
    }
    if (WatchState.LockPort == TruthFalse) {
        mnuLockPort->setChecked(true);
        WatchState.LockPort = TruthTrue;
        AppendLog(QStringLiteral("Port Lock Enabled On Port: ") + SignedText(WatchState.Port) + CrLf + CrLf);
        setWindowTitle(listeningCaption());
    } else if (WatchState.LockPort == TruthTrue) {
        mnuLockPort->setChecked(false);
        WatchState.LockPort = TruthFalse;
        AppendLog(QStringLiteral("Port Lock Disabled On Port: ") + SignedText(WatchState.Port) + CrLf + CrLf);
        setWindowTitle(listeningCaption());
    }
}

void Watch::mnuBeep_Click()
{
    if (WatchState.OnBeep == TruthTrue) {
        mnuBeep->setChecked(false);
        WatchState.OnBeep = TruthFalse;
        AddLogLine(QStringLiteral("Beep on Connect Disabled"));
    } else if (WatchState.OnBeep == TruthFalse) {
        mnuBeep->setChecked(true);
        WatchState.OnBeep = TruthTrue;
        AddLogLine(QStringLiteral("Beep on Connect Enabled"));
    }
}

void Watch::mnuShowClient_Click()
{
    if (mnuShowClient->isChecked()) {
        WatchState.ShowClientData = TruthFalse;
        mnuShowClient->setChecked(false);
        AddLogLine(QStringLiteral("Watch Client Data Disabled"));
    } else {
        WatchState.ShowClientData = TruthTrue;
        mnuShowClient->setChecked(true);
        AddLogLine(QStringLiteral("Watch Client Data Enabled"));
    }
}

void Watch::Winsock1_ConnectionRequest(qint32 requestId)
{
    if (WatchState.LockPort == TruthTrue) {
        AppendLog(QStringLiteral("Blocking Connection Request On Port: ") + SignedText(WatchState.Port)
                  + QStringLiteral(" At: ") + TimeText() + CrLf + CrLf);
        return;
    }
    Winsock1->Close();
    if (!Winsock1->Accept(requestId)) {
        // The request is gone (the client left at once); go on listening.
        if (!Winsock1->Listen()) {
            const QString reason = Winsock1->errorString();
            StopWatch();
            listenFailed(reason);
        }
        return;
    }
    AppendLog(QStringLiteral("Connection Request On Port: ") + SignedText(WatchState.Port)
              + QStringLiteral(" From: ") + Winsock1->RemoteHostIP() + QStringLiteral(" At: ")
              + TimeText() + CrLf);
    if (WatchState.OnBeep == TruthTrue)
        Desktop::instance().beep();
}

void Watch::Winsock1_DataArrival(qint64 bytesTotal)
{
    Q_UNUSED(bytesTotal);
    if (WatchState.ShowClientData != TruthTrue)
        return;
    QString data;
    Winsock1->GetData(data);
    if (data.isEmpty())
        return; // only the first bytes of a character: they come with the next arrival
    if (!data.contains(CrLf))
        data += CrLf;
    AppendLog(QStringLiteral("Data From Client: ") + data);
}

void Watch::Winsock1_Close()
{
    AppendLog(QStringLiteral("Connection Closed At: ") + TimeText() + CrLf + CrLf);
    Winsock1->Close();
    if (!Winsock1->Listen()) {
        const QString reason = Winsock1->errorString();
        StopWatch();
        listenFailed(reason);
    }
}

void Watch::Winsock1_Error(const QString &description)
{
    // A connection that breaks ends like one that closes: logged, and the
    // port is watched again.
    Q_UNUSED(description);
    Winsock1_Close();
}

bool Watch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == PortNum && event->type() == QEvent::ShortcutOverride
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        event->ignore();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void Watch::mnuSaveLog_Click()
{
    CMDialog1->setFilter(QStringLiteral("Log Files (*.log)|*.log|All Files (*.*)|*.*"));
    CMDialog1->setFilterIndex(1);
    if (!CMDialog1->setAction(CommonDialog::SaveAs))
        return; // cancelled: nothing written, nothing shown
    SaveLog(CMDialog1->FileName());
}

void Watch::SaveLog(const QString &fileName)
{
    if (FileExists(fileName)) {
        const MessageAnswer answer = ShowMessage(
                this,
                QStringLiteral("The filename you specified already exists.  Are you sure you want to overwrite the file?"),
                MessageButtons::YesNo, MessageIcon::None, QStringLiteral("File Already Exists"),
                MessageAnswer::Yes);
        if (answer != MessageAnswer::Yes)
            return;
    }

    const QDateTime now = Desktop::instance().now();
    QString heading = QStringLiteral("Log Saved From Vardelune") + CrLf;
    heading += QStringLiteral("Log Saved On: ") + DateText(now.date()) + QStringLiteral(" At: ")
            + TimeText(now.time()) + CrLf;
    heading += QString(50, QLatin1Char('-')) + CrLf;
    const QByteArray head = heading.toUtf8();
    const QByteArray tail = (CrLf + CrLf).toUtf8();

    // Written piece by piece from the store: a full log is never copied.
    QString reason;
    QSaveFile file(fileName);
    if (openReplacement(file, &reason)
        && (file.write(head) != head.size() || !Log->store()->writeTo(file)
            || file.write(tail) != tail.size() || !file.commit()))
        reason = file.errorString();
    if (!reason.isEmpty()) {
        ShowMessage(this,
                    QStringLiteral("The log could not be saved to ") + fileName + QLatin1Char('.') + CrLf
                            + CrLf + reason,
                    MessageButtons::Ok, MessageIcon::Error, QStringLiteral("Log Not Saved"));
        return;
    }
    ShowMessage(this, QStringLiteral("Log Saved To: ") + fileName, MessageButtons::Ok,
                MessageIcon::Information, QStringLiteral("Log Saved"));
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
    ShowWindow(UpdateWindow());
}
