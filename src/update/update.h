#pragma once

#include <QTimer>
#include <QWidget>

class UpdateMod;
class QLabel;
class QPushButton;
class WinsockClient;

// Asks the update server whether another version exists.
class Update : public QWidget
{
    Q_OBJECT

public:
    // The texts of the check are those of updates.
    Update(UpdateMod &updates, QWidget *owner);

    // Where the check goes; the built-in server unless changed.
    void setServer(const QString &host, int port);
    // How long a check may take before it is given up.
    void setCheckTimeout(int milliseconds) { m_deadline.setInterval(milliseconds); }
    static constexpr int CheckTimeout = 30000;

private:
    void Command1_Click();
    void Command2_Click();
    void Winsock1_Connect();
    void Winsock1_DataArrival(qint64 bytesTotal);
    void Winsock1_Close();
    void Winsock1_Error(const QString &description);
    void checkFailed(const QString &reason);

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
    WinsockClient *Winsock1 = nullptr;

    UpdateMod &m_updates;
    QString m_host;
    int m_port;
    qint64 m_replyBytes = 0;
    QTimer m_deadline;
};
