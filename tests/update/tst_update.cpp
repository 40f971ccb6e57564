/*
 * Tests the update check and the download over real sockets: RawServer gives answers that an HTTP
 * server would not, Nginx does ordinary serving. init() gives each test a fresh scripted desktop,
 * an owner window and an UpdateMod; a test then fills UpdateReply and calls ParseUpdateInfo(), or
 * goes through check() or startDownload(), which press the dialogs' buttons. Questions are
 * answered from queues on the desktop, which have to be filled before the click that asks. Results
 * are read back from the desktop's recorded messages, the dialogs' labels and the files on disk.
 */
#include "updateclient/inet.h"
#include "desktop/controls.h"
#include "engine/system/runtime.h"
#include "rawsocket.h"
#include "scripteddesktop.h"
#include "testsupport.h"
#include "update/update.h"
#include "update/updatedownload.h"
#include "update/updateinfo.h"
#include "update/updatemod.h"

#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <functional>
#include <memory>

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using TestSupport::waitFor;

namespace {

const QString Corrupt = QStringLiteral("Corrupt Update File");
const QString Incorrect = QStringLiteral("Incorrect Update File");
const QString Latest = QStringLiteral("Version Check Done");
const QString Failed = QStringLiteral("Update Check Failed");

// Builds a reply of five lines, each ended by CR LF: header, product, version, URL, information.
// The URL: prefix is added here, but info has to bring its own, so "INFO:" makes an empty
// information line, and an info without a prefix would lose its first five characters in the
// parser.
QString reply(const QString &version,
              const QString &url = QStringLiteral("http://example.invalid/files/vardelune-1.3.zip"),
              const QString &info = QStringLiteral("INFO:Faster, and it beeps less."))
{
    return QStringLiteral("UPDATE INFORMATION\r\nPRD:Vardelune\r\nVERSION:") + version + CrLf + QStringLiteral("URL:")
           + url + CrLf + info + CrLf;
}

QString labelText(QWidget &w, const char *name)
{
    auto *l = w.findChild<QLabel *>(QLatin1String(name));
    return l ? l->text() : QStringLiteral("<none>");
}

std::vector<std::unique_ptr<QObject>> standIns;

QPushButton *buttonOf(QWidget &w, const char *name)
{
    return TestSupport::child<QPushButton>(&w, name, standIns);
}

// Shows the download dialog and presses Start Download.
UpdateDownload &startDownload(UpdateMod &updates)
{
    // The URL, the file name and the desktop's answers have to be set before this call, because
    // the click may ask for the target file before it returns. The download may still be running
    // afterwards, so the caller waits for a message.
    UpdateDownload &download = updates.UpdateDownloadWindow();
    ShowWindow(download);
    buttonOf(download, "Command1")->click();
    return download;
}

// A raw server for what a well-behaved HTTP server will not do. Each client
// gets `answer`, which sends what it likes and may close.
struct RawServer
{
    QTcpServer server;
    // One buffer for the bytes of all clients, in order of arrival; a test that wants one request
    // alone clears it between checks.
    QByteArray received;
    std::function<void(QTcpSocket *)> answer;

    RawServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied. The
            // sockets are children of the server and go with it.
            while (QTcpSocket *s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    received += s->readAll();
                    // A request may come in pieces, so the answer waits for a line end. Each later
                    // piece that ends in CR LF calls answer again, so an answer that must be sent
                    // once has to guard itself, as in downloadCommitFails(). An empty answer is
                    // skipped, since calling an empty std::function throws.
                    if (received.endsWith("\r\n") && answer)
                        answer(s);
                });
            }
        });
    }
    // Gives 0 once the server is closed, so a test that wants a refused port reads it first.
    quint16 port() const { return server.serverPort(); }
};

// disconnectFromHost() closes after the written bytes have gone out; abort() would drop what is
// still buffered.
void sendAndClose(QTcpSocket *s, const QByteArray &bytes)
{
    s->write(bytes);
    s->disconnectFromHost();
}

// Debian's nginx, on a loopback port, serving a folder of the test's.
struct Nginx
{
    // Declared before the process, so it is destroyed after it: the folder with the configuration
    // and logs is removed when nginx has ended.
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    QString error;

    Nginx()
    {
        QString nginx = qEnvironmentVariable("VARDELUNE_TEST_NGINX");
        // The variable wins if it names an executable file, then the search path, then the sbin
        // folders, which an ordinary user's search path often leaves out.
        if (nginx.isEmpty() || !QFileInfo(nginx).isExecutable())
            nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"));
        if (nginx.isEmpty())
            nginx = QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                                   {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin")});
        if (nginx.isEmpty()) {
            error = QStringLiteral("no nginx program: `make test` unpacks Debian's into the build tree "
                                   "(scripts/fetch-nginx.sh)");
            return;
        }
        {
            // The probe finds a free port and lets go of it at the end of this block; while it
            // still listened, nginx could not bind the port.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port = probe.serverPort();
        }
        const QString root = dir.filePath(QStringLiteral("www"));
        QDir().mkpath(root + QStringLiteral("/brannoch/updates"));
        QDir().mkpath(root + QStringLiteral("/files"));
        QFile conf(dir.filePath(QStringLiteral("nginx.conf")));
        conf.open(QIODevice::WriteOnly);
        // nginx stays one foreground process, so the process that QProcess started is the one that
        // terminate() reaches. Its pid file, log and temporary paths lie in the test's folder,
        // where no special rights are needed. arg() fills the lowest marker at each place it
        // stands, so the folder goes to every %1, then the port to %2 and the root to %3. The two
        // redirects serve downloadFollowsRedirect() and the failure row that leads to a file URL.
        conf.write(QStringLiteral(
                           "daemon off;\nmaster_process off;\nworker_processes 1;\npid %1/nginx.pid;\n"
                           "error_log %1/error.log;\nevents { worker_connections 64; }\n"
                           "http {\n  access_log off;\n  client_body_temp_path %1/body;\n  proxy_temp_path %1/proxy;\n"
                           "  fastcgi_temp_path %1/fastcgi;\n  uwsgi_temp_path %1/uwsgi;\n  scgi_temp_path %1/scgi;\n"
                           "  server {\n    listen 127.0.0.1:%2;\n    root %3;\n"
                           "    location = /redirect/followed { return 302 /files/ok.bin; }\n"
                           "    location = /redirect/file { return 302 file:///etc/hostname; }\n"
                           "  }\n}\n")
                           .arg(dir.path())
                           .arg(port)
                           .arg(root)
                           .toUtf8());
        conf.close();
        // The workers may run as another user: let them read the folder.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // -e names the log for the time before the configuration is read; without it nginx would
        // try its built-in path, which an ordinary user may not be able to write.
        process.start(nginx, {QStringLiteral("-e"), dir.filePath(QStringLiteral("error.log")), QStringLiteral("-p"),
                              dir.path(), QStringLiteral("-c"), conf.fileName()});
        // Also ends when nginx has stopped, so a bad configuration is told at once rather than
        // after 10 seconds. True therefore does not mean that it is up, which is why the state is
        // looked at again below.
        const bool up = waitFor(
                [this] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(100) || process.state() == QProcess::NotRunning;
                },
                10000);
        if (!up || process.state() == QProcess::NotRunning)
            error = QStringLiteral("nginx did not start: ") + QString::fromLocal8Bit(process.readAll());
    }
    // nginx gets 5 seconds to end by itself before it is killed, and the last wait lets the
    // process object see that end. For a process that never started the waits return at once.
    ~Nginx()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
    }
    void serve(const QString &path, const QByteArray &bytes)
    {
        QFile f(dir.filePath(QStringLiteral("www/") + path));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                         | QFileDevice::ReadGroup);
        // Opens each folder from the file's own up to the temporary folder itself: for
        // files/ok.bin that is www/files, www and the temporary folder. The next parent no longer
        // starts with dir.path(), which ends the loop.
        for (QString d = QFileInfo(f).absolutePath(); d.startsWith(dir.path()); d = QFileInfo(d).absolutePath())
            QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                             | QFileDevice::ExeGroup);
    }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(path); }
};

} // namespace

// Qt Test runs the test slots in the order of their declaration, a slot with a _data() partner
// once for each row of its table. init() and cleanup() run around each of these runs,
// initTestCase() once before the first.
class TestUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void parse_data();
    void parse();
    void olderDialogKeepsItsLabels();
    void requestOnTheWireAndSplitReply();
    void eachCheckStartsEmpty();
    void failedChecks_data();
    void failedChecks();
    void oversizedReply();
    void markupIsShownAsText();
    void closeDuringCheck();
    void nginxWholeFlow();
    void nginxOutcomes_data();
    void nginxOutcomes();
    void downloadChoices_data();
    void downloadChoices();
    void downloadFailures_data();
    void downloadFailures();
    void downloadFollowsRedirect();
    void downloadOntoFullDisk();
    void downloadCommitFails();
    void cutLabelShowsWholeLines_data();
    void cutLabelShowsWholeLines();
    void messagesBelongToTheirWindow_data();
    void messagesBelongToTheirWindow();
    void windowsEndWithTheirOwner();

private:
    // Declared before m_owner, so it outlives the windows even when the fixture itself is
    // destroyed.
    std::unique_ptr<ScriptedDesktop> m_desktop;
    std::unique_ptr<QWidget> m_owner;
    UpdateMod *m_updates = nullptr; // m_owner's
    // Presses the check button and waits for the end. A failed QVERIFY in it returns from check()
    // alone, so the calling test still runs on to its own comparisons.
    void check(quint16 port, const QString &host = QStringLiteral("127.0.0.1"));
    QStringList titles() const;
};

void TestUpdate::initTestCase()
{
    TestSupport::quietPlatformNotes();
}

void TestUpdate::init()
{
    // Each test gets its own owner window, and with it update windows and
    // texts that no earlier test has touched.
    m_owner.reset();
    // The owner goes first, so its windows are destroyed while their desktop still exists.
    m_desktop.reset();
    m_desktop = std::make_unique<ScriptedDesktop>();
    m_owner = std::make_unique<QWidget>();
    m_owner->setObjectName(QStringLiteral("Owner"));
    m_updates = new UpdateMod(m_owner.get());
}

void TestUpdate::cleanup()
{
    m_owner.reset();
}

// Whether a widget was disabled at some moment since it was watched.
struct EnabledChanges : QObject
{
    // Stays true once set, so a button that is off only for a moment within the click is still
    // noticed afterwards.
    bool disabled = false;
    explicit EnabledChanges(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // EnabledChange comes after the state has changed, so isEnabled() tells the new state:
        // only the change to disabled counts.
        if (event->type() == QEvent::EnabledChange && !static_cast<QWidget *>(watched)->isEnabled())
            disabled = true;
        return false;
    }
};

QStringList TestUpdate::titles() const
{
    QStringList t;
    for (const auto &m : m_desktop->messages)
        t << m.title;
    return t;
}

void TestUpdate::check(quint16 port, const QString &host)
{
    Update &u = m_updates->UpdateWindow();
    u.setServer(host, port);
    ShowWindow(u);
    QPushButton *start = buttonOf(u, "Command1");
    QVERIFY(start->isEnabled());
    // Taken before the click to prove that the check told the user something: a new message or the
    // information dialog. When that dialog was open already, its staying open proves nothing, and
    // the check is not held to it.
    const qsizetype before = m_desktop->messages.size();
    const bool infoShownBefore = m_updates->UpdateInfoWindow().isVisible();
    // Off while the check runs, however soon it ends: a refused connection
    // may be told within the click (under Wine it is).
    EnabledChanges changes(start);
    start->click();
    QVERIFY(changes.disabled);
    QVERIFY(waitFor([&] { return start->isEnabled(); }, 40000)); // a slow resolver may take long
    QVERIFY(m_desktop->messages.size() > before || m_updates->UpdateInfoWindow().isVisible() || infoShownBefore);
}

// Each row gives a raw reply and the fields expected after ParseUpdateInfo(). Refused replies can
// have filled fields too, because the fields are cut out by position whatever the verdict; the
// info column alone is not compared for the Corrupt and Incorrect rows.
void TestUpdate::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("outcome"); // a message title, or "dialog"
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("info");

    const QString url = QStringLiteral("http://example.invalid/files/vardelune-1.3.zip");
    QTest::newRow("another version") << reply("1.3") << "dialog"
                                     << "1.3" << url << "vardelune-1.3.zip"
                                     << "Faster, and it beeps less.";
    // Versions are compared as text, not by rank: 1.1 and, below, 1.2 with a trailing blank both
    // differ from 1.2 and so open the dialog.
    QTest::newRow("older version too") << reply("1.1") << "dialog"
                                       << "1.1" << url << "vardelune-1.3.zip"
                                       << "Faster, and it beeps less.";
    QTest::newRow("1.2 with a blank is another") << reply("1.2 ") << "dialog"
                                                 << "1.2 " << url << "vardelune-1.3.zip"
                                                 << "Faster, and it beeps less.";
    // The info is compared here as well, since the latest version is no error: nothing after INFO:
    // becomes the standard sentence.
    QTest::newRow("latest, empty information replaced")
            << reply("1.2", url, "INFO:") << Latest << "1.2" << url << "vardelune-1.3.zip"
            << "No Information Transported.";
    QTest::newRow("header in other case") << QString(reply("1.3")).replace("UPDATE INFORMATION", "Update Information")
                                          << Corrupt << "1.3" << url << "vardelune-1.3.zip"
                                          << "Faster, and it beeps less.";
    QTest::newRow("header with a trailing blank")
            << QString(reply("1.3")).replace("UPDATE INFORMATION", "UPDATE INFORMATION ") << Corrupt << "1.3" << url
            << "vardelune-1.3.zip"
            << "Faster, and it beeps less.";
    QTest::newRow("begins with CR LF") << "\r\n" + reply("1.3") << Corrupt << "elune"
                                       << "ION:1.3"
                                       << "ON:1.3"
                                       << "";
    QTest::newRow("product with a blank") << QString(reply("1.3")).replace("PRD:Vardelune", "PRD:Vardelune ")
                                          << Incorrect << "1.3" << url << "vardelune-1.3.zip"
                                          << "Faster, and it beeps less.";
    QTest::newRow("product line of 4 characters") << QString(reply("1.3")).replace("PRD:Vardelune", "PRD:") << Incorrect
                                                  << "1.3" << url << "vardelune-1.3.zip"
                                                  << "Faster, and it beeps less.";
    QTest::newRow("prefixes are never read")
            << "UPDATE INFORMATION\r\n____Vardelune\r\n12345678 2.0\r\nxxxxhttp://h/f\r\n12345 x \r\n"
            << "dialog"
            << " 2.0"
            << "http://h/f"
            << "f"
            << " x ";
    QTest::newRow("ends after line 4") << "UPDATE INFORMATION\r\nPRD:Vardelune\r\nVERSION:2.0\r\nURL:http://h/a/b.tgz"
                                       << "dialog"
                                       << "2.0"
                                       << "http://h/a/b.tgz"
                                       << "b.tgz"
                                       << "No Information Transported.";
    QTest::newRow("lines after line 5 change nothing") << reply("1.3") + "EXTRA:1.2\r\nmore\r\n"
                                                       << "dialog"
                                                       << "1.3" << url << "vardelune-1.3.zip"
                                                       << "Faster, and it beeps less.";
    QTest::newRow("url ending in a slash") << reply("1.3", "http://h/dir/") << "dialog"
                                           << "1.3"
                                           << "http://h/dir/"
                                           << ""
                                           << "Faster, and it beeps less.";
    QTest::newRow("empty url") << reply("1.3", "") << "dialog"
                               << "1.3"
                               << ""
                               << ""
                               << "Faster, and it beeps less.";
    QTest::newRow("empty reply") << "" << Corrupt << ""
                                 << ""
                                 << ""
                                 << "";
    QTest::newRow("LF line ends only") << QString(reply("1.3")).replace("\r\n", "\n") << Corrupt << ""
                                       << ""
                                       << ""
                                       << "";
    QTest::newRow("exact header without a line end") << "UPDATE INFORMATION" << Corrupt << ""
                                                     << ""
                                                     << ""
                                                     << "";
    QTest::newRow("line 3 without CR LF") << "UPDATE INFORMATION\r\nPRD:Vardelune\r\nVERSION:1.3" << Corrupt << "1.3"
                                          << ""
                                          << ""
                                          << "";
    QTest::newRow("line ends past 32767")
            << "UPDATE INFORMATION\r\nPRD:Vardelune\r\nVERSION:" + QString(40000, 'v') + "\r\nURL:http://h/"
                       + QString(40000, 'u') + "/f.zip\r\nINFO:i\r\n"
            << "dialog" << QString(40000, 'v') << "http://h/" + QString(40000, 'u') + "/f.zip"
            << "f.zip"
            << "i";
}

void TestUpdate::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, outcome);
    m_updates->UpdateReply = text;
    m_updates->ParseUpdateInfo();
    QTEST(m_updates->UpdateVersion, "version");
    QTEST(m_updates->UpdateURL, "url");
    QTEST(m_updates->UpdateFileName, "fileName");
    if (outcome != Corrupt && outcome != Incorrect)
        QTEST(m_updates->UpdateInfoText, "info");
    UpdateInfo &info = m_updates->UpdateInfoWindow();
    if (outcome == QLatin1String("dialog")) {
        QVERIFY(m_desktop->messages.isEmpty());
        QVERIFY(info.isVisible());
        QCOMPARE(labelText(info, "Label3"), QStringLiteral("This Version: 1.2"));
        QCOMPARE(labelText(info, "Label4"), QStringLiteral("Current Version: ") + m_updates->UpdateVersion);
        QCOMPARE(labelText(info, "Label5"), QStringLiteral("URL To Download From: \r\n     ") + m_updates->UpdateURL);
        QCOMPARE(labelText(info, "Label6"), QStringLiteral("Information: \r\n") + m_updates->UpdateInfoText);
        // Copy URL To Clipboard: exactly the URL, and the dialog stays.
        buttonOf(info, "Command2")->click();
        QCOMPARE(m_desktop->clipboard, QStringList{m_updates->UpdateURL});
        QVERIFY(info.isVisible());
        buttonOf(info, "Command1")->click();
        QVERIFY(!info.isVisible());
        return;
    }
    QVERIFY(!info.isVisible());
    QCOMPARE(titles(), QStringList{outcome});
    const auto &m = m_desktop->messages[0];
    QCOMPARE(m.icon, MessageIcon::None);
    QCOMPARE(m.buttons, MessageButtons::Ok);
    if (outcome == Corrupt)
        QCOMPARE(m.text,
                 QStringLiteral("Update information file corrupt.  Please report this error to Brannoch at:\r\n")
                         + SupportAddress());
    else if (outcome == Incorrect)
        QCOMPARE(m.text,
                 QStringLiteral("Update information file incorrect.  Please report this error to Brannoch at:\r\n")
                         + SupportAddress());
    else
        QCOMPARE(m.text, QStringLiteral("This is the latest version of Vardelune."));
}

void TestUpdate::olderDialogKeepsItsLabels()
{
    m_updates->UpdateReply = reply("1.3");
    m_updates->ParseUpdateInfo();
    UpdateInfo &info = m_updates->UpdateInfoWindow();
    QVERIFY(info.isVisible());
    m_updates->UpdateReply = reply("1.2", "http://later.invalid/new.zip");
    m_updates->ParseUpdateInfo();
    QCOMPARE(titles(), QStringList{Latest});
    QCOMPARE(labelText(info, "Label4"), QStringLiteral("Current Version: 1.3"));
    buttonOf(info, "Command2")->click();
    QCOMPARE(m_desktop->clipboard, QStringList{"http://later.invalid/new.zip"});
}

void TestUpdate::requestOnTheWireAndSplitReply()
{
    RawServer raw;
    const QByteArray full = reply("1.2").toLatin1();
    raw.answer = [&](QTcpSocket *s) {
        s->write(full.left(25));
        s->flush();
        QTimer::singleShot(150, s, [s, rest = full.mid(25)] { sendAndClose(s, rest); });
    };
    check(raw.port());
    // A request line without an HTTP version: the answer is then the bare body with no status line
    // or headers, which the parser can read from its first character. 4 for GET and its blank, 31
    // for the path and 2 for CR LF make 37.
    QCOMPARE(raw.received, QByteArray("GET /brannoch/updates/vardelune.txt\r\n"));
    QCOMPARE(raw.received.size(), 37);
    QCOMPARE(m_updates->UpdateReply, QString::fromLatin1(full));
    QCOMPARE(titles(), QStringList{Latest});
}

// Both checks run on one UpdateMod. If the second kept the first reply, it would say Latest again
// instead of Corrupt.
void TestUpdate::eachCheckStartsEmpty()
{
    RawServer raw;
    raw.answer = [&](QTcpSocket *s) { sendAndClose(s, reply("1.2").toLatin1()); };
    check(raw.port());
    QCOMPARE(titles(), QStringList{Latest});
    // The next server says nothing: that is no update file, whatever came before.
    raw.answer = [&](QTcpSocket *s) { s->disconnectFromHost(); };
    raw.received.clear();
    check(raw.port());
    QCOMPARE(titles(), (QStringList{Latest, Corrupt}));
}

void TestUpdate::failedChecks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("refused") << "refused";
    QTest::newRow("no such host") << "host";
    QTest::newRow("never closes") << "silent";
    QTest::newRow("reset mid-way") << "reset";
}

void TestUpdate::failedChecks()
{
    QFETCH(QString, kind);
    RawServer raw;
    // Read before the refused branch closes the server, after which it would be 0.
    quint16 port = raw.port();
    QString host = QStringLiteral("127.0.0.1");
    if (kind == QLatin1String("refused")) {
        raw.server.close();
    } else if (kind == QLatin1String("host")) {
        host = QStringLiteral("no-such-host.vardelune.invalid");
    } else if (kind == QLatin1String("silent")) {
        // Set on the same dialog that check() will use, since UpdateWindow() gives that one each
        // time. The server sends one line and keeps the connection open, so the time limit alone
        // ends the check.
        m_updates->UpdateWindow().setCheckTimeout(500);
        raw.answer = [](QTcpSocket *s) { s->write("UPDATE INFORMATION\r\n"); };
    } else {
        raw.answer = [](QTcpSocket *s) {
            s->write("UPDATE INFO");
            // Sent out before the reset, which drops whatever is still buffered. Corrupt would
            // come either way, as an empty reply gets the same title.
            s->flush();
            const linger hard = {1, 0}; // close with a reset
            RawSocket::setOption(RawSocket::Handle(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, hard);
            s->abort();
        };
    }
    check(port, host);
#ifndef Q_OS_WIN
    if (kind == QLatin1String("reset")) {
        // The socket layer reports a reset as it reports a close, so what came
        // before it is judged: a cut-off reply is a corrupt file.
        QCOMPARE(titles(), QStringList{Corrupt});
        return;
    }
#endif
    // Windows' sockets tell a reset from a close: the check failed, and why.
    QCOMPARE(titles(), QStringList{Failed});
    const auto &m = m_desktop->messages[0];
    QCOMPARE(m.icon, MessageIcon::Error);
    QVERIFY2(m.text.startsWith(QStringLiteral("Vardelune could not check for updates at ") + host), qPrintable(m.text));
    QVERIFY(m.text.size() > 60);
    if (kind == QLatin1String("silent"))
        QVERIFY(m.text.contains(QStringLiteral("did not finish its answer")));
    QVERIFY(buttonOf(m_updates->UpdateWindow(), "Command1")->isEnabled());
}

void TestUpdate::oversizedReply()
{
    RawServer raw;
    // The reply opens with a valid update file, but 204800 more bytes follow and the server never
    // closes. Corrupt shows that the size ended the check: a time limit would have given the
    // Failed title.
    raw.answer = [](QTcpSocket *s) { s->write(reply("1.3").toLatin1() + QByteArray(200 * 1024, 'x')); };
    check(raw.port());
    QCOMPARE(titles(), QStringList{Corrupt});
    QVERIFY(m_updates->UpdateReply.size() <= MaxUpdateReply);
}

void TestUpdate::markupIsShownAsText()
{
    RawServer raw;
    raw.answer = [](QTcpSocket *s) {
        // Markup in each field that the server supplies. The labels have to show it letter for
        // letter; as rich text, the image and the links would be acted on.
        sendAndClose(s, reply("<b>9.9</b>", "http://h/<a href=\"file:///etc/passwd\">x</a>",
                              "INFO:<img src=x><a href=\"http://evil.invalid\">click</a>")
                                .toLatin1());
    };
    check(raw.port());
    UpdateInfo &info = m_updates->UpdateInfoWindow();
    QVERIFY(info.isVisible());
    for (const char *name : {"Label3", "Label4", "Label5", "Label6"}) {
        auto *l = info.findChild<QLabel *>(QLatin1String(name));
        QVERIFY2(l, name);
        QCOMPARE(l->textFormat(), Qt::PlainText);
    }
    QCOMPARE(labelText(info, "Label4"), QStringLiteral("Current Version: <b>9.9</b>"));
    auto *link = info.findChild<QLabel *>(QStringLiteral("Label6"));
    QVERIFY(link);
    QVERIFY(!link->openExternalLinks());
}

// check() cannot be used, as it waits for the end: here the dialog is closed while the server
// holds its answer back. Closing hides the dialog but does not end the check, so the result is
// still told.
void TestUpdate::closeDuringCheck()
{
    RawServer raw;
    QTcpSocket *held = nullptr;
    raw.answer = [&](QTcpSocket *s) { held = s; };
    Update &u = m_updates->UpdateWindow();
    u.setServer(QStringLiteral("127.0.0.1"), raw.port());
    ShowWindow(u);
    buttonOf(u, "Command1")->click();
    // The request has to be at the server before the dialog is closed; until then held is null and
    // there is no socket to answer on.
    QVERIFY(waitFor([&] { return held != nullptr; }));
    buttonOf(u, "Command2")->click();
    QVERIFY(!u.isVisible());
    sendAndClose(held, reply("1.2").toLatin1());
    QVERIFY(waitFor([&] { return !m_desktop->messages.isEmpty(); }));
    QCOMPARE(titles(), QStringList{Latest});
    // Shown again, it is the same dialog, ready for the next check.
    ShowWindow(m_updates->UpdateWindow());
    QCOMPARE(&m_updates->UpdateWindow(), &u);
    QVERIFY(buttonOf(u, "Command1")->isEnabled());
}

void TestUpdate::nginxWholeFlow()
{
    Nginx nginx;
    QVERIFY2(nginx.error.isEmpty(), qPrintable(nginx.error));
    QByteArray package;
    // Bytes 256 apart differ by one, because i / 256 goes up: i = 0 gives 0, i = 256 gives 1792 +
    // 1, which is 1 in 8 bits. A lost or doubled block of 256 bytes therefore shows in the
    // comparison, and every byte value occurs, CR, LF and 0 included.
    for (int i = 0; i < 300000; ++i)
        package.append(char(i * 7 + i / 256));
    nginx.serve(QStringLiteral("files/vardelune-1.3.tar.gz"), package);
    nginx.serve(QStringLiteral("brannoch/updates/vardelune.txt"),
                reply("1.3", nginx.url(QStringLiteral("files/vardelune-1.3.tar.gz"))).toLatin1());
    check(nginx.port);
    UpdateInfo &info = m_updates->UpdateInfoWindow();
    QVERIFY(m_desktop->messages.isEmpty());
    QVERIFY(info.isVisible());
    QCOMPARE(labelText(info, "Label4"), QStringLiteral("Current Version: 1.3"));
    QCOMPARE(m_updates->UpdateFileName, QStringLiteral("vardelune-1.3.tar.gz"));

    buttonOf(info, "Command3")->click(); // Download Update
    UpdateDownload &download = m_updates->UpdateDownloadWindow();
    QVERIFY(download.isVisible());
    QVERIFY(!info.isVisible());
    QTemporaryDir target;
    const QString path = target.filePath(QStringLiteral("saved.tar.gz"));
    m_desktop->saveAnswers.enqueue(path);
    QPushButton *start = buttonOf(download, "Command1");
    QPushButton *close = buttonOf(download, "Command2");
    start->click();
    // Looked at right after the click, before the test waits: the save question, the disabled
    // buttons and the pointer change all belong to the click itself.
    QCOMPARE(m_desktop->saveRequests.size(), 1);
    QCOMPARE(m_desktop->saveRequests[0].filter, QStringLiteral("All Files (*.*)|*.*"));
    QCOMPARE(m_desktop->saveRequests[0].fileName, QStringLiteral("vardelune-1.3.tar.gz"));
    QCOMPARE(m_desktop->saveRequests[0].title, QStringLiteral("Download File To..."));
    QVERIFY(!start->isEnabled() && !close->isEnabled());
    QCOMPARE(m_desktop->pointerChanges, QList<bool>{true});
    QVERIFY(waitFor([&] { return !m_desktop->messages.isEmpty(); }, 20000));
    QCOMPARE(titles(), QStringList{"Download Complete"});
    QCOMPARE(m_desktop->messages[0].text, QStringLiteral("Vardelune update download has completed."));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll() == package);
    QCOMPARE(m_desktop->pointerChanges, (QList<bool>{true, false}));
    QVERIFY(m_updates->UpdateWindow().isVisible());
    QVERIFY(!download.isVisible() && !info.isVisible());
    ShowWindow(download);
    QVERIFY(start->isEnabled() && close->isEnabled());
    // Hidden files are listed too, so a partial file left beside the saved one would show.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"saved.tar.gz"});
}

void TestUpdate::nginxOutcomes_data()
{
    QTest::addColumn<QString>("served"); // empty: no file on the server
    QTest::addColumn<QString>("outcome");
    QTest::newRow("up to date") << reply("1.2") << Latest;
    // nginx sends its error page without a status line to such a request, so the page is judged as
    // if it were the update file.
    QTest::newRow("missing file: the bare error page") << QString() << Corrupt;
}

void TestUpdate::nginxOutcomes()
{
    QFETCH(QString, served);
    QFETCH(QString, outcome);
    Nginx nginx;
    QVERIFY2(nginx.error.isEmpty(), qPrintable(nginx.error));
    if (!served.isEmpty())
        nginx.serve(QStringLiteral("brannoch/updates/vardelune.txt"), served.toLatin1());
    check(nginx.port);
    QCOMPARE(titles(), QStringList{outcome});
    if (served.isEmpty())
        QVERIFY(m_updates->UpdateReply.contains(QStringLiteral("404 Not Found")));
}

void TestUpdate::downloadChoices_data()
{
    QTest::addColumn<QByteArray>("existing"); // null: no file there
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("answer"); // to the overwrite question, if asked
    QTest::addColumn<QStringList>("outcome");
    QTest::addColumn<QByteArray>("after"); // null: the fetched bytes
    QTest::newRow("cancelled") << QByteArray() << true << 0 << QStringList() << QByteArray("<none>");
    QTest::newRow("No keeps the file") << QByteArray("old") << false << int(MessageAnswer::No)
                                       << QStringList{"File Already Exists"} << QByteArray("old");
    // 5000 bytes are replaced by 16, so a file written over without being cut would keep its old
    // tail and fail.
    QTest::newRow("Yes over a longer file") << QByteArray(5000, 'o') << false << int(MessageAnswer::Yes)
                                            << QStringList{"File Already Exists", "Download Complete"} << QByteArray();
    QTest::newRow("empty file replaced unasked")
            << QByteArray("") << false << 0 << QStringList{"Download Complete"} << QByteArray();
}

void TestUpdate::downloadChoices()
{
    QFETCH(QByteArray, existing);
    QFETCH(bool, cancel);
    QFETCH(int, answer);
    QFETCH(QStringList, outcome);
    QFETCH(QByteArray, after);
    Nginx nginx;
    QVERIFY2(nginx.error.isEmpty(), qPrintable(nginx.error));
    const QByteArray content("the new version\n");
    nginx.serve(QStringLiteral("files/new.bin"), content);
    m_updates->UpdateURL = nginx.url(QStringLiteral("files/new.bin"));
    m_updates->UpdateFileName = QStringLiteral("new.bin");
    QTemporaryDir target;
    const QString path = target.filePath(QStringLiteral("new.bin"));
    if (!existing.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(existing);
    }
    if (!cancel)
        m_desktop->saveAnswers.enqueue(path);
    m_desktop->answers.enqueue(MessageAnswer(answer));
    UpdateDownload &download = startDownload(*m_updates);
    // Only a finished download has to be waited for. The other rows end within the click, so their
    // titles are complete already.
    if (outcome.contains(QStringLiteral("Download Complete")))
        QVERIFY(waitFor([&] { return titles().contains(QStringLiteral("Download Complete")); }, 20000));
    QCOMPARE(titles(), outcome);
    QFile f(path);
    const QByteArray now = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    QCOMPARE(now, after.isNull() ? content : after);
    QVERIFY(buttonOf(download, "Command1")->isEnabled() && buttonOf(download, "Command2")->isEnabled());
    QCOMPARE(download.isVisible(), !outcome.contains(QStringLiteral("Download Complete")));
}

void TestUpdate::downloadFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("404 is no update") << "404";
    QTest::newRow("refused") << "refused";
    QTest::newRow("no such host") << "host";
    QTest::newRow("file URL refused") << "file";
    QTest::newRow("no such folder") << "folder";
    QTest::newRow("redirect to file: refused") << "redirect to file";
    QTest::newRow("server falls silent") << "stall";
    QTest::newRow("onto a named pipe without a reader") << "fifo";
}

void TestUpdate::downloadFailures()
{
    QFETCH(QString, kind);
    RawServer raw;
    Nginx nginx;
    QVERIFY2(nginx.error.isEmpty(), qPrintable(nginx.error));
    QTemporaryDir target;
    QString path = target.filePath(QStringLiteral("kept.bin"));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    m_desktop->answers.enqueue(MessageAnswer::Yes);
    nginx.serve(QStringLiteral("files/ok.bin"), "fine");
    m_updates->UpdateURL = nginx.url(QStringLiteral("files/ok.bin"));
    if (kind == QLatin1String("404")) {
        m_updates->UpdateURL = nginx.url(QStringLiteral("files/missing.bin"));
    } else if (kind == QLatin1String("refused")) {
        // The probe is closed at the end of this branch, so by the time of the download it no
        // longer listens on its port.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        m_updates->UpdateURL = QStringLiteral("http://127.0.0.1:%1/x.bin").arg(probe.serverPort());
    } else if (kind == QLatin1String("host")) {
        m_updates->UpdateURL = QStringLiteral("http://no-such-host.vardelune.invalid/x.bin");
    } else if (kind == QLatin1String("file")) {
        m_updates->UpdateURL = QStringLiteral("file:///etc/hostname");
    } else if (kind == QLatin1String("redirect to file")) {
        m_updates->UpdateURL = nginx.url(QStringLiteral("redirect/file"));
    } else if (kind == QLatin1String("stall")) {
        // Headers and a first part, then nothing, with the connection open.
        raw.answer = [](QTcpSocket *s) { s->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part"); };
        m_updates->UpdateURL = QStringLiteral("http://127.0.0.1:%1/x.bin").arg(raw.port());
        // 10 of the promised 100 bytes have come, so the download is not over. The limit of 500 ms
        // is the 0.5 seconds that the message below names.
        m_updates->UpdateDownloadWindow().setStallTimeout(500);
    } else if (kind == QLatin1String("fifo")) {
#ifdef Q_OS_UNIX
        path = target.filePath(QStringLiteral("pipe"));
        // An ordinary open for writing on a pipe without a reader blocks, so the target's kind has
        // to be found out before it is opened that way.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
#else
        // Named pipes are not in folders there; a device's name is what a
        // save onto something other than a file looks like.
        path = target.filePath(QStringLiteral("NUL"));
#endif
    } else {
        path = target.filePath(QStringLiteral("no/such/folder/x.bin"));
    }
    m_updates->UpdateFileName = QStringLiteral("x.bin");
    m_desktop->saveAnswers.enqueue(path);
    UpdateDownload &download = startDownload(*m_updates);
    QVERIFY(waitFor([&] { return titles().contains(QStringLiteral("Download Failed")); }, 40000));
    const auto &m = m_desktop->messages.last();
    QCOMPARE(m.icon, MessageIcon::Error);
    QVERIFY2(m.text.startsWith(QStringLiteral("The update could not be downloaded from ") + m_updates->UpdateURL),
             qPrintable(m.text));
    if (kind == QLatin1String("404"))
        QVERIFY2(m.text.contains(QStringLiteral("404")), qPrintable(m.text));
    if (kind == QLatin1String("file"))
        QVERIFY(m_desktop->saveRequests.isEmpty()); // nothing asked, nothing fetched
    if (kind == QLatin1String("stall"))
        QVERIFY2(m.text.endsWith(
                         QStringLiteral("The server sent nothing for 0.5 seconds, so the download was given up.")),
                 qPrintable(m.text));
    if (kind == QLatin1String("redirect to file"))
        QVERIFY2(m.text.contains(QStringLiteral("file:")), qPrintable(m.text));
    if (kind == QLatin1String("fifo")) {
        QVERIFY2(m.text.contains(QStringLiteral("not an ordinary file")), qPrintable(m.text));
        QVERIFY(!QFileInfo(path).isFile());
    }
    QFile kept(target.filePath(QStringLiteral("kept.bin")));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep me"));
    QVERIFY(download.isVisible());
    QVERIFY(buttonOf(download, "Command1")->isEnabled() && buttonOf(download, "Command2")->isEnabled());
    // A download refused before it starts may never have touched the pointer, and last() needs an
    // entry.
    if (!m_desktop->pointerChanges.isEmpty())
        QCOMPARE(m_desktop->pointerChanges.last(), false);
    // No partial file is left. The pipe is not listed either, as that would take QDir::System.
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.bin"});
}

void TestUpdate::downloadFollowsRedirect()
{
    Nginx nginx;
    QVERIFY2(nginx.error.isEmpty(), qPrintable(nginx.error));
    nginx.serve(QStringLiteral("files/ok.bin"), "the file behind the redirect");
    m_updates->UpdateURL = nginx.url(QStringLiteral("redirect/followed"));
    m_updates->UpdateFileName = QStringLiteral("ok.bin");
    QTemporaryDir target;
    const QString path = target.filePath(QStringLiteral("ok.bin"));
    m_desktop->saveAnswers.enqueue(path);
    startDownload(*m_updates);
    QVERIFY(waitFor([&] { return !m_desktop->messages.isEmpty(); }, 20000));
    QCOMPARE(titles(), QStringList{"Download Complete"});
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("the file behind the redirect"));
}

void TestUpdate::downloadOntoFullDisk()
{
#ifdef Q_OS_WIN
    QSKIP("no small disk can be made from a Windows program (it has no file size limit to lower)");
#endif
    Nginx nginx;
    QVERIFY2(nginx.error.isEmpty(), qPrintable(nginx.error));
    nginx.serve(QStringLiteral("files/big.bin"), QByteArray(300000, 'b'));
    m_updates->UpdateURL = nginx.url(QStringLiteral("files/big.bin"));
    m_updates->UpdateFileName = QStringLiteral("big.bin");
    // Made after the 300000 bytes are served: where a file size limit of the process stands in for
    // the small disk, it would cut that file short as well. Declared after nginx, it is also
    // undone first.
    TestSupport::SmallDisk disk(65536);
    QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
    const QString path = disk.path() + QStringLiteral("/big.bin");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    m_desktop->answers.enqueue(MessageAnswer::Yes);
    m_desktop->saveAnswers.enqueue(path);
    UpdateDownload &download = startDownload(*m_updates);
    QVERIFY(waitFor([&] { return titles().size() == 2; }, 20000));
    QCOMPARE(titles(), (QStringList{"File Already Exists", "Download Failed"}));
    QVERIFY2(m_desktop->messages.last().text.endsWith(CrLf + CrLf + disk.reason()),
             qPrintable(m_desktop->messages.last().text));
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep me"));
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"});
    QVERIFY(buttonOf(download, "Command1")->isEnabled() && buttonOf(download, "Command2")->isEnabled());
}

void TestUpdate::downloadCommitFails()
{
    // Every byte arrives and is written, but the file cannot be put in place:
    // a folder has taken the target's name meanwhile.
    RawServer raw;
    QTcpSocket *client = nullptr;
    raw.answer = [&](QTcpSocket *s) {
        // answer runs again for each further piece ending in CR LF, and a second start would spoil
        // the count of 10 bytes.
        if (client)
            return;
        client = s;
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello");
    };
    m_updates->UpdateURL = QStringLiteral("http://127.0.0.1:%1/x.bin").arg(raw.port());
    m_updates->UpdateFileName = QStringLiteral("x.bin");
    QTemporaryDir target;
    const QString path = target.filePath(QStringLiteral("x.bin"));
    m_desktop->saveAnswers.enqueue(path);
    UpdateDownload &download = startDownload(*m_updates);
    QVERIFY(waitFor([&] { return client != nullptr; }, 20000));
    // mkdir() works only when nothing has this name yet, so it also shows that the arriving bytes
    // are not kept under the target's name before the end.
    QVERIFY(QDir().mkdir(path));
    sendAndClose(client, "world");
    QVERIFY(waitFor([&] { return !m_desktop->messages.isEmpty(); }, 20000));
    QCOMPARE(titles(), QStringList{"Download Failed"});
    // Longer than the sentence with its URL and path filled in means that a reason follows the
    // empty line.
    QVERIFY(m_desktop->messages[0].text.size()
            > QStringLiteral("The update could not be downloaded from  to .\r\n\r\n").size()
                      + m_updates->UpdateURL.size() + path.size());
    QVERIFY(QFileInfo(path).isDir());
    QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(download.isVisible());
    QVERIFY(buttonOf(download, "Command1")->isEnabled() && buttonOf(download, "Command2")->isEnabled());
}

void TestUpdate::cutLabelShowsWholeLines_data()
{
    QTest::addColumn<int>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("last"); // the end of the text, which is cut off
    // 120 letters in a row give no place to break between words, so the label has to break inside
    // one.
    const QString url = QStringLiteral("http://downloads.example.invalid/") + QString(120, QLatin1Char('d'))
                        + QStringLiteral("/vardelune-1.3-setup.zip");
    QTest::newRow("URL, one long word") << 5 << QStringLiteral("URL To Download From: \r\n     ") + url
                                        << QStringLiteral("setup.zip");
    QString info = QStringLiteral("Information: \r\n");
    for (int i = 0; i < 12; ++i)
        info += QStringLiteral("This release watches more ports and logs them %1 times faster. ").arg(i);
    info += QStringLiteral("<b>The end</b>");
    // The tooltip holds the label's text escaped, so that markup shows as text, and the end is
    // looked for in that form.
    QTest::newRow("information, many words") << 6 << info << QStringLiteral("&lt;b&gt;The end&lt;/b&gt;");
}

void TestUpdate::cutLabelShowsWholeLines()
{
    QFETCH(int, label);
    QFETCH(QString, text);
    QFETCH(QString, last);
    UpdateInfo &info = m_updates->UpdateInfoWindow();
    ShowWindow(info);
    QVERIFY(QTest::qWaitForWindowExposed(&info));
    auto *l = info.findChild<WrappingLabel *>(QStringLiteral("Label%1").arg(label));
    QVERIFY(l);
    const QSize size = l->size();
    info.setLabelText(label, text);
    QCOMPARE(l->size(), size);
    QCOMPARE(l->text(), text);
    QVERIFY(l->isCut());
    // As many lines as fit whole, and below them nothing of the next.
    const QFontMetricsF metrics(l->font());
    const qreal pitch = metrics.height() + qMax<qreal>(0, metrics.leading());
    // n lines need n heights and n - 1 leadings, so one leading is added before dividing. With
    // height 13, leading 2 and a label 43 high, (43 + 2) / 15 gives 3; 43 / 15 would give 2,
    // though three lines take 39 + 4 = 43.
    const int fit = int((l->height() + qMax<qreal>(0, metrics.leading())) / pitch);
    QCOMPARE(l->shownLines(), fit);
    const QImage shot = l->grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    // In pixels of the picture, of which there are dpr to each unit of the label; rounded up and
    // one row further, so the edge of the last whole line is not counted.
    const int below = qCeil((fit * pitch) * dpr) + 1;
    const QColor background = l->palette().color(l->backgroundRole());
    int ink = 0;
    for (int y = below; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            // Counts a pixel when its three colour differences from the background add up to more
            // than 60: 20 in each is let pass, 21 in each is counted. The comparison gives 0 or 1.
            ink += qAbs(qRed(p) - background.red()) + qAbs(qGreen(p) - background.green())
                           + qAbs(qBlue(p) - background.blue())
                   > 60;
        }
    }
    QCOMPARE(ink, 0);
    // What is cut off is in the tooltip, as text.
    const QPoint centre = l->rect().center();
    QHelpEvent help(QEvent::ToolTip, centre, l->mapToGlobal(centre));
    QApplication::sendEvent(l, &help);
    QVERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().contains(last), qPrintable(QToolTip::text()));
    QToolTip::hideText();
    // hideText() hides after a short delay, so this waits for it.
    QTRY_VERIFY(!QToolTip::isVisible());
    // A text that fits has no tooltip.
    info.setLabelText(label, QStringLiteral("Information: \r\nShort."));
    QVERIFY(!l->isCut());
    QApplication::sendEvent(l, &help);
    QTest::qWait(20);
    QVERIFY(!QToolTip::isVisible());
}

// The last column is the object name that the message's parent has to have: the dialog that the
// message is about, or the owner window while no Update dialog has been made.
void TestUpdate::messagesBelongToTheirWindow_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("checkDialog"); // whether the Update dialog was made before
    QTest::addColumn<QString>("window");
    QTest::newRow("corrupt file") << "corrupt" << true << "Update";
    QTest::newRow("incorrect file") << "incorrect" << true << "Update";
    QTest::newRow("latest version") << "latest" << true << "Update";
    QTest::newRow("no check dialog: the owner's") << "latest" << false << "Owner";
    QTest::newRow("check failed") << "failed" << true << "Update";
    QTest::newRow("download failed") << "download" << true << "UpdateDownload";
}

void TestUpdate::messagesBelongToTheirWindow()
{
    QFETCH(QString, outcome);
    QFETCH(bool, checkDialog);
    QFETCH(QString, window);
    if (checkDialog)
        m_updates->UpdateWindow();
    if (outcome == QLatin1String("failed")) {
        RawServer raw;
        const quint16 port = raw.port();
        raw.server.close();
        check(port);
    } else if (outcome == QLatin1String("download")) {
        // An empty URL is refused within the click, so the message is there without waiting.
        m_updates->UpdateURL.clear();
        startDownload(*m_updates);
    } else {
        m_updates->UpdateReply = outcome == QLatin1String("corrupt") ? QString()
                                 : outcome == QLatin1String("incorrect")
                                         ? QString(reply("1.3")).replace("PRD:Vardelune", "PRD:Other")
                                         : reply("1.2");
        m_updates->ParseUpdateInfo();
    }
    QCOMPARE(m_desktop->messages.size(), 1);
    QVERIFY(m_desktop->messages[0].parent);
    QCOMPARE(m_desktop->messages[0].parent->objectName(), window);
}

void TestUpdate::windowsEndWithTheirOwner()
{
    // QPointer turns null when its object is deleted, which lets the test ask about the windows
    // after they are gone.
    QPointer<QWidget> windows[] = {&m_updates->UpdateWindow(), &m_updates->UpdateInfoWindow(),
                                   &m_updates->UpdateDownloadWindow()};
    for (const QPointer<QWidget> &w : windows) {
        QCOMPARE(w->parentWidget(), m_owner.get());
        QVERIFY(w->isWindow());
    }
    const QPointer<UpdateMod> updates = m_updates;
    // m_updates is not to be used from here on, which is why the test keeps a QPointer to it.
    m_owner.reset();
    QVERIFY(!updates);
    for (const QPointer<QWidget> &w : windows)
        QVERIFY(!w);
}

// Makes the QApplication that widgets need and runs the slots. As the class with Q_OBJECT is
// defined in a .cpp, its moc code has to be included below.
QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
