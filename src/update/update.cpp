#include "update/update.h"

#include "desktop/controls.h"
#include "desktop/desktop.h"
#include "desktop/fonts.h"
#include "engine/system/runtime.h"
#include "updateclient/winsockclient.h"
#include "update/updatemod.h"

#include <QLabel>
#include <QPushButton>

Update::Update(UpdateMod &updates, QWidget *owner)
    : QWidget(owner), m_updates(updates), m_host(UpdateHost()), m_port(UpdatePort())
{
    setObjectName(QStringLiteral("Update"));
    setWindowTitle(tr("Vardelune - Self-Updater"));
    makeFixedDialog(this, 4680, 2205);
    setFont(plainFont(8.25));

    Label1 = heavyLabel(this, "Label1", tr("Vardelune"), 240, 240, 24, true);
    Label2 = heavyLabel(this, "Label2", tr("Self-Update Utility"), 480, 840, 12, false);
    Command1 = button(this, "Command1", tr("Check for Updates"), 240, 1440, 2000, 495);
    Command2 = button(this, "Command2", tr("Close"), 2400, 1440, 2000, 495);
    setTabOrder(Command1, Command2);
    Command1->setFocus();

    Winsock1 = new WinsockClient(this);
    Winsock1->setObjectName(QStringLiteral("Winsock1"));
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(CheckTimeout);

    connect(Command1, &QPushButton::clicked, this, &Update::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Update::Command2_Click);
    connect(Winsock1, &WinsockClient::Connected, this, &Update::Winsock1_Connect);
    connect(Winsock1, &WinsockClient::DataArrival, this, &Update::Winsock1_DataArrival);
    connect(Winsock1, &WinsockClient::Closed, this, &Update::Winsock1_Close);
    connect(Winsock1, &WinsockClient::Error, this, &Update::Winsock1_Error);
    // The seconds come from the timer's present interval: 30000 gives 30, and a value set by
    // setCheckTimeout is shown in its place.
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        checkFailed(
                tr("The update server did not finish its answer within %1 seconds.").arg(m_deadline.interval() / 1000));
    });
}

// Takes effect at the next check, since the host and port are handed to the socket when the button
// is clicked.
void Update::setServer(const QString &host, int port)
{
    m_host = host;
    m_port = port;
}

void Update::Command1_Click()
{
    Command1->setEnabled(false);
    Winsock1->Close();
    Winsock1->setRemoteHost(m_host);
    Winsock1->setRemotePort(m_port);
    // The reply is all the data of this check, and only of this one.
    m_updates.UpdateReply.clear();
    m_replyBytes = 0;
    // Started before connecting, so that time spent reaching the server counts too. Arriving data
    // does not restart it.
    m_deadline.start();
    Winsock1->Connect();
}

void Update::Command2_Click()
{
    // A check under way goes on while the window is hidden, and its result is still reported.
    hide();
}

void Update::Winsock1_Connect()
{
    if (!Winsock1->SendData(UpdateRequest))
        checkFailed(Winsock1->errorString());
}

void Update::Winsock1_DataArrival(qint64 bytesTotal)
{
    // Counts bytes as announced, not characters of decoded text, and is compared before this
    // portion is read. A reply of exactly MaxUpdateReply bytes is still accepted.
    m_replyBytes += bytesTotal;
    if (m_replyBytes > MaxUpdateReply) {
        // Far more than an update information file: stop reading.
        m_deadline.stop();
        Winsock1->Close();
        m_updates.UpdateReply.clear();
        m_updates.ShowCorruptUpdateFile();
        Command1->setEnabled(true);
        return;
    }
    QString received;
    Winsock1->GetData(received);
    m_updates.UpdateReply += received;
}

void Update::Winsock1_Close()
{
    m_deadline.stop();
    Winsock1->Close();
    // An empty reply is parsed as well; UpdateMod decides what it means.
    m_updates.ParseUpdateInfo();
    Command1->setEnabled(true);
}

void Update::Winsock1_Error(const QString &description)
{
    checkFailed(description);
}

void Update::checkFailed(const QString &reason)
{
    // Both are stopped before the message opens, so that the same check cannot fail a second time
    // while it is showing.
    m_deadline.stop();
    Winsock1->Close();
    ShowMessage(this,
                tr("Vardelune could not check for updates at %1, port %2.").arg(m_host).arg(m_port) + CrLf + CrLf
                        + reason,
                MessageButtons::Ok, MessageIcon::Error, tr("Update Check Failed"));
    Command1->setEnabled(true);
}
