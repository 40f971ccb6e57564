#include "watch/watch.h"

#include "app/module1.h"
#include "platform/desktop.h"
#include "platform/geometry.h"
#include "platform/logbox.h"
#include "platform/runtime.h"
#include "platform/winsock.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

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

QFrame *plainLine(QWidget *parent, int x1, int y, int x2, const char *name)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setGeometry(twips(x1), twips(y), twips(x2 - x1), 1);
    return line;
}

} // namespace

Watch::Watch(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Watch"));
    setWindowTitle(InactiveCaption);

    m_client = new QWidget(this);
    m_client->setFixedSize(twips(6420), twips(4560));
    setCentralWidget(m_client);

    Label1 = new QLabel(QStringLiteral("Enter Port Number To Watch:"), m_client);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->move(twips(120), twips(120));
    Label1->adjustSize();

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

    Line2 = plainLine(m_client, 0, 0, 6400, "Line2");
    Line1 = plainLine(m_client, 0, 720, 6400, "Line1");

    setTabOrder(PortNum, Combo1);
    setTabOrder(Combo1, Command1);
    setTabOrder(Command1, Log);

    Winsock1 = new Winsock(this);
    Winsock1->setObjectName(QStringLiteral("Winsock1"));

    QMenu *logOptions = new QMenu(QStringLiteral("Logging Options"), this);
    mnuLogOpt = menuBar()->addMenu(logOptions);
    mnuLogOpt->setObjectName(QStringLiteral("mnuLogOpt"));
    mnuBeep = logOptions->addAction(QStringLiteral("Beep on Connect"));
    mnuBeep->setObjectName(QStringLiteral("mnuBeep"));
    mnuBeep->setCheckable(true);
    mnuLO3 = logOptions->addSeparator();
    mnuLO3->setObjectName(QStringLiteral("mnuLO3"));
    mnuLockPort = logOptions->addAction(QStringLiteral("Lock Port"));
    mnuLockPort->setObjectName(QStringLiteral("mnuLockPort"));
    mnuLockPort->setCheckable(true);
    mnuLO1 = logOptions->addSeparator();
    mnuLO1->setObjectName(QStringLiteral("mnuLO1"));
    mnuShowClient = logOptions->addAction(QStringLiteral("Watch Client Data"));
    mnuShowClient->setObjectName(QStringLiteral("mnuShowClient"));
    mnuShowClient->setCheckable(true);
    mnuShowClient->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    mnuQuit = menuBar()->addAction(QStringLiteral("Quit"));
    mnuQuit->setObjectName(QStringLiteral("mnuQuit"));
    // Shortcuts act wherever the focus is in the window, menu open or not.
    addActions(logOptions->actions());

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
    connect(Command1, &QPushButton::clicked, this, &Watch::Command1_Click);
    connect(PortNum, &QLineEdit::textChanged, this, &Watch::PortNum_Change);
    connect(Combo1, &QComboBox::currentIndexChanged, this, &Watch::Combo1_Click);
    connect(Winsock1, &Winsock::ConnectionRequest, this, &Watch::Winsock1_ConnectionRequest);
    connect(Winsock1, &Winsock::DataArrival, this, &Watch::Winsock1_DataArrival);
    connect(Winsock1, &Winsock::Closed, this, &Watch::Winsock1_Close);
    connect(Winsock1, &Winsock::Error, this, &Watch::Winsock1_Error);

    // Held at one size: the window is as large as its client area and menu.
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

void Watch::Form_Resize()
{
    // The fixed-size constraint holds the size; nothing to restore by hand.
}

void Watch::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        Form_Resize();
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
        const QString reason = Winsock1->errorString();
        WatchState.Listening = TruthFalse;
        Command1->setText(QStringLiteral("Listen"));
        setWindowTitle(InactiveCaption);
        PortNum->setEnabled(true);
        Combo1->setEnabled(true);
        listenFailed(reason);
    }
}

void Watch::StopWatch()
{
    WatchState.Listening = TruthFalse;
    WatchState.LockPort = TruthFalse;
    mnuLockPort->setChecked(false);
    Winsock1->Close();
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
