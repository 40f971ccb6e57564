#pragma once

#include "desktop/logbox.h"
#include "engine/system/startoptions.h"
#include "engine/watch/watchengine.h"
#include "app/watchstate.h"

#include <QMainWindow>

#include <memory>

class Module1;
class About;
class LiveLogFile;
class CommonDialog;
class LogBox;
class PortInfo;
class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class UpdateMod;
class WatchEngine;
class WatchSession;
class WatchTray;
struct TlsServerSettings;
class LogWindow;

// The main window: the port field and chooser, the Listen/Stop button, the
// activity log and the menu bar. Its watch session watches the port; the
// window tells it what the record says at the edge.
class Watch : public QMainWindow
{
    Q_OBJECT

public:
    // The shell's record of the watch is the one this window shows and
    // changes; the window registers itself with the shell.
    explicit Watch(Module1 &module, QWidget *parent = nullptr);
    ~Watch() override;

    // What the command line asks of this start, once the settings are read:
    // the port, the options (their check marks shown), a live log file, and
    // listening as if Listen were pressed.
    void applyStartOptions(const StartOptions &options);
    // From the next client on, the port speaks TLS with these settings.
    void setTls(std::shared_ptr<const TlsServerSettings> settings);
    // Appends every entry from now on to the file as it is logged.
    void setLogFile(const QString &path);
    // Serves the watch's metrics on the address; a failure is told in a box.
    void serveMetrics(const QString &address, quint16 port);
    void reopenLogFile();
    // Asked by the system to end (SIGTERM, SIGINT): ends as Quit does, but
    // first the connection's close is logged, so that the live log says
    // the client's connection ended.
    void endOnRequest();

    WatchTray *tray() const { return m_tray; }
    // The watch the window drives: its engine, socket and outputs.
    WatchSession *session() const { return m_session; }

    // "Save Client Data As…" of the log's context menu, for a data entry (the
    // one at the cursor or in the selection): asks for a file and writes the
    // exact bytes of that entry's connection, all its data entries still in
    // the log, in order. The saved log's rules: an existing file is replaced
    // only when the person agrees, whole or not at all, and a failure is told
    // with its reason. Nothing happens for an entry that holds no data.
    void SaveClientDataAs(qint64 entry);
    void SaveClientData(qint64 entry, const QString &fileName);
    // The log in a window of its own, made the first time it is asked for.
    LogWindow *logWindow();
    void openLogWindow();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
    void Form_Unload();
    void showLoadedFlags();
    // What the log's menu does in this window and in the log's own.
    LogBox::WindowCommands logCommands();
    // Brought back from the tray: shown, restored and raised.
    void showWindow();

    void Combo1_Click();
    void PortNum_Change();
    void Command1_Click();
    void WatchPort();
    void StopWatch();
    void showInactive();
    void mnuLockPort_Click();
    void mnuBeep_Click();
    void mnuShowClient_Click();
    void mnuQuit_Click();
    void mnuSaveLog_Click();
    void SaveLog(const QString &fileName);
    void mnuCopy_Click();
    void mnuClear_Click();
    void mnuPortInf_Click();
    void mnuAbout_Click();
    void mnuUpdate_Click();

    // The watch's own answers to the port, told by its engine.
    void clientAccepted();
    void portLost(const QString &reason);
    void acceptFailing(const QString &reason);
    void listenFailed(const QString &reason);
    static QString inactiveCaption();
    QString listeningCaption() const;
    // How the engine is to run: the record's settings, and the start's
    // transport.
    WatchSettings engineSettings() const;

    QWidget *m_client = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *PortNum = nullptr;
    QComboBox *Combo1 = nullptr;
    QPushButton *Command1 = nullptr;
    LogBox *Log = nullptr;
    QFrame *Line1 = nullptr;
    QFrame *Line2 = nullptr;
    Module1 &m_module;
    WatchStateRecord &WatchState;
    WatchSession *m_session = nullptr;
    WatchEngine *m_engine = nullptr;
    CommonDialog *CMDialog1 = nullptr;
    About *m_about = nullptr;
    PortInfo *m_portInfo = nullptr;
    UpdateMod *m_updates = nullptr;
    WatchTray *m_tray = nullptr;
    LogWindow *m_logWindow = nullptr;
    QAction *m_openLogWindow = nullptr;
    StartOptions::Format m_logFormat = StartOptions::Format::Text;
    // Datagrams rather than connections, as the command line asked.
    bool m_udp = false;

    QAction *mnuPortInf = nullptr;
    QAction *mnuLogOpt = nullptr;
    QAction *mnuBeep = nullptr;
    QAction *mnuLO3 = nullptr;
    QAction *mnuLockPort = nullptr;
    QAction *mnuLO1 = nullptr;
    QAction *mnuShowClient = nullptr;
    QAction *mnuSaveLog = nullptr;
    QAction *mnuLO2 = nullptr;
    QAction *mnuCopy = nullptr;
    QAction *mnuClear = nullptr;
    QAction *mnuUpdate = nullptr;
    QAction *mnuAbout = nullptr;
    QAction *mnuQuit = nullptr;

    qint16 ChoosingPort = 0;
};
