/*
 * Runs the watch window against real sockets and a scripted desktop, and checks its log, captions,
 * settings, files and messages, mostly to the exact text. Program fixes the clock, so expected
 * entries can be written out in full by requestEntry() and closeEntry(). A typical test calls
 * listen() and connectClient() and then waitLog() before its next step, because socket events
 * arrive through the event loop and the next step could overtake them. Answers to save dialogs and
 * questions come from queues that are filled before the action is triggered. Further helpers open
 * the dialogs, count pixels in grabbed images and load the German translation.
 */
#include "app/module1.h"
#include "engine/system/translations.h"
#include "desktop/controls.h"
#include "desktop/logbox.h"
#include "engine/text/logstore.h"
#include "engine/system/runtime.h"
#include "engine/socket/winsock.h"
#include "rawsocket.h"
#include "scripteddesktop.h"
#include "testsupport.h"
#include "update/updatedownload.h"
#include "update/updateinfo.h"
#include "update/updatemod.h"
#include "watch/logwindow.h"
#include "watch/watch.h"
#include "watchwindow.h"

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QDir>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QTest>

#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#endif

using TestSupport::waitFor;

namespace {

// The time as it stands in expected entries. It can be a constant because Program gives the
// desktop a clock that stands at 10:00:00.
const QString At = QStringLiteral(" At: 10:00:00");

// The program as it starts, on a scripted desktop with a fixed clock.
struct Program : TestSupport::ScriptedWatchWindow
{
    // This is 0 until listen() has picked a port; portText(), requestEntry() and connectClient()
    // make sense only after that.
    quint16 port = 0;

    // No start options are given, so a test sets its starting state through the stored settings
    // alone.
    explicit Program(const QMap<QString, QString> &stored = {})
        : ScriptedWatchWindow(stored, std::nullopt, QDateTime(QDate(2026, 12, 22), QTime(10, 0, 0)))
    {
    }

    // Types a free port into the field and presses Listen.
    bool listen()
    {
        port = TestSupport::freeWatchPort();
        return listenOn(port);
    }

    // The port in the form the title and the log use, made from the signed 16-bit value. The port
    // field and the stored setting are given or compared with plain QString::number() instead, so
    // the two must not be mixed.
    QString portText() const { return SignedText(qint16(port)); }
    // The entry ends in one line end, so a data entry follows directly on the next line.
    // closeEntry() ends in two, which leaves a blank line after each connection.
    QString requestEntry() const
    {
        return QStringLiteral("Connection Request On Port: ") + portText() + QStringLiteral(" From: 127.0.0.1") + At
               + CrLf;
    }
    QString closeEntry() const { return QStringLiteral("Connection Closed At: 10:00:00\r\n\r\n"); }

    // The caller owns the client. Destroying it closes the connection, so a test keeps the pointer
    // for as long as the client is meant to stay.
    std::unique_ptr<QTcpSocket> connectClient()
    {
        std::unique_ptr<QTcpSocket> c(TestSupport::connectClient(port));
        return c;
    }

    // This looks at the socket's state only. A test that goes on to compare the log needs
    // waitLog() instead, which waits for the entry itself.
    bool waitConnected()
    {
        return waitFor([this] { return Winsock1->state() == Winsock::State::Connected; });
    }
    // Waits until the whole log equals the text, so an entry too many fails just as a missing one
    // does. When the wait runs out, both texts are printed percent-encoded, which makes CR, LF and
    // NUL visible; blanks and colons are left as they are to keep the output readable.
    bool waitLog(const QString &text)
    {
        const bool ok = waitFor([&] { return Log->text() == text; });
        if (!ok)
            qWarning("log is %s\nwanted %s", qPrintable(Log->text().toUtf8().toPercentEncoding(" :")),
                     qPrintable(text.toUtf8().toPercentEncoding(" :")));
        return ok;
    }
    // Title, button, both input fields and the stored state must all agree. The captions are the
    // English ones, so this cannot be used while the German translation is loaded.
    bool inactive() const
    {
        return window->windowTitle() == QStringLiteral("Vardelune - [inactive]")
               && Command1->text() == QStringLiteral("Listen") && PortNum->isEnabled() && Combo1->isEnabled()
               && module.WatchState.Listening == TruthFalse;
    }
};

} // namespace

// The class holds no window between tests. A test builds its own as a local, with the stored
// settings or options it needs, so the order of the tests does not matter to the state they start
// from.
class TestWatch : public QObject
{
    Q_OBJECT

private slots:
    void startsInactiveWithStoredPort();
    void listenShowsPortAndListens();
    void rejectedPort_data();
    void rejectedPort();
    void acceptedPortText_data();
    void acceptedPortText();
    void acceptedRequestIsLogged();
    void beepComesAfterTheEntry();
    void clientData_data();
    void clientData();
    void clientDataNotWatched();
    void closeIsLoggedAndListeningResumes();
    void lockPortTogglesEntryCaptionAndMark();
    void lockedRequestsAreBlocked();
    void lockWhileInactive();
    void storedLockShowsAndActs();
    void stopWhileConnected();
    void secondClientRefusedWhileConnected();
    void manyClientsAtOnce();
    void resetClientEndsLikeAClose();
    void portInUse();
    void portHeldWhileAClientIsServed();
    void acceptFailureIsToldOnce();
    void chooserAndField_data();
    void chooserAndField();
    void optionCommands();
    void quitAndCloseBoxSaveSettings_data();
    void quitAndCloseBoxSaveSettings();
    void menuTree();
    void windowHeldAtOneSize();
    void shortcutsActWhereverTheFocusIs_data();
    void shortcutsActWhereverTheFocusIs();
    void copyAndErase();
    void logMenuInBothWindows();
    void saveLog_data();
    void saveLog();
    void saveCancelled();
    void saveOverExisting_data();
    void saveOverExisting();
    void saveFails_data();
    void saveFails();
    void saveOnFullDisk_data();
    void saveOnFullDisk();
    void saveClientData_data();
    void saveClientData();
    void datagramsInTheWindow();
    void brokenConnectionEndsLikeAClose();
    void lowPortWithoutRights();
    void noMaximiseButton();
    void dialogsOneEachModeless();
    void enterPressesFocusedButton_data();
    void enterPressesFocusedButton();
    void enterInPortFieldDoesNothing();
    void menuKeysShowActiveItem_data();
    void menuKeysShowActiveItem();
    void accessibleNamesAndRoles();
    void dialogsReadAloud_data();
    void dialogsReadAloud();
    void messagesBelongToTheWindow();
    void linesDrawnAtThisScale();
    void menuBarFitsAtThisScale_data();
    void menuBarFitsAtThisScale();
    void germanWindowKeepsTheLogsWords();
    void menusInTheWindowsFace();
    void textsFitTheirWindows_data();
    void textsFitTheirWindows();
};

void TestWatch::startsInactiveWithStoredPort()
{
    Program p({{ScriptedDesktop::startupKey("Port"), "80"},
               {ScriptedDesktop::startupKey("OnBeep"), "True"},
               {ScriptedDesktop::startupKey("ShowClientData"), "True"}});
    QVERIFY(p.inactive());
    QCOMPARE(p.PortNum->text(), QStringLiteral("80"));
    // The chooser is not matched to a stored number: it shows User Defined for port 80, though its
    // list has an item "HTTP (80)".
    QCOMPARE(p.Combo1->currentText(), QStringLiteral("User Defined"));
    // The stored port goes into the watch's state as well as into the field, although nothing is
    // listened on yet.
    QCOMPARE(p.module.WatchState.Port, qint16(80));
    // The menu shows the loaded flags.
    QVERIFY(p.action("mnuBeep")->isChecked());
    QVERIFY(p.action("mnuShowClient")->isChecked());
    QVERIFY(!p.action("mnuLockPort")->isChecked());
    QCOMPARE(p.Log->text(), QString());
}

void TestWatch::listenShowsPortAndListens()
{
    Program p;
    QVERIFY(p.listen());
    QCOMPARE(p.window->windowTitle(), QStringLiteral("Vardelune - [") + p.portText() + QStringLiteral("]"));
    QCOMPARE(p.Command1->text(), QStringLiteral("Stop"));
    QVERIFY(!p.PortNum->isEnabled());
    QVERIFY(!p.Combo1->isEnabled());
    QCOMPARE(p.module.WatchState.Listening, TruthTrue);
    QCOMPARE(p.module.WatchState.Port, qint16(p.port));
    // A real client connects, which shows that the caption and the state are backed by a port that
    // is open.
    auto client = p.connectClient();
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    QVERIFY(p.desktop.messages.isEmpty());
}

// The column port is the number left in the state after the refusal. Text without a number gives
// 0, and a half goes to the even neighbour: 0.5 to 0, 9999.5 to 10000. What does not fit a signed
// 16-bit number stops at its limit, so 40000 gives 32767 and -1e9 gives -32768. Each of these lies
// outside 1 to 9999, so each row expects the same message.
void TestWatch::rejectedPort_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("port");
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("abc") << "abc" << 0;
    QTest::newRow("0") << "0" << 0;
    QTest::newRow("-1") << "-1" << -1;
    QTest::newRow("10000") << "10000" << 10000;
    QTest::newRow("0.5 rounds to 0") << "0.5" << 0;
    QTest::newRow("9999.5 rounds to 10000") << "9999.5" << 10000;
    QTest::newRow("40000 saturates") << "40000" << 32767;
    QTest::newRow("1e9 saturates") << "1e9" << 32767;
    QTest::newRow("-1e9 saturates") << "-1e9" << -32768;
}

void TestWatch::rejectedPort()
{
    QFETCH(QString, field);
    QFETCH(int, port);
    Program p;
    p.PortNum->setText(field);
    p.Command1->click();
    QCOMPARE(p.desktop.messages.size(), 1);
    const auto &m = p.desktop.messages[0];
    QCOMPARE(m.text, QStringLiteral("Invalid Port Value\r\n\r\nPort number must be between 1 and 9999."));
    QCOMPARE(m.title, QStringLiteral("Invalid Port Number"));
    QCOMPARE(m.icon, MessageIcon::None);
    QCOMPARE(m.buttons, MessageButtons::Ok);
    // The state takes over the number even when it is refused. Only the listening does not start:
    // the window stays inactive and the socket closed.
    QCOMPARE(int(p.module.WatchState.Port), port);
    QVERIFY(p.inactive());
    QCOMPARE(p.Winsock1->state(), Winsock::State::Closed);
}

// With 8080 as the even port, the rows type "8080abc", "8080.5", "8079.5" and "8 080", and each
// must end up as 8080. Reading stops at the letters, blanks are skipped, and both halves round to
// the even number between them.
void TestWatch::acceptedPortText_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("offset"); // what the field's number is, against the port listened on
    QTest::newRow("digits then letters") << "abc" << 0;
    QTest::newRow("half to even, down") << ".5" << 0;
    QTest::newRow("half to even, up") << ".5" << -1;
    QTest::newRow("blank inside") << "" << 0;
}

void TestWatch::acceptedPortText()
{
    QFETCH(QString, suffix);
    QFETCH(int, offset);
    Program p;
    quint16 port = TestSupport::freeWatchPort();
    port &= ~1; // an even port, so that a half rounds onto it from either side
    // Clearing the lowest bit can give a neighbour of the port that was found free. The probe
    // tries that one and closes it again, so that the window can take it afterwards.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::Any, port))
        QSKIP("the even port is taken");
    probe.close();
    QString number = QString::number(port + offset);
    // The blank goes in after the first digit, so 8080 becomes "8 080". This cannot stand in the
    // table as a suffix, so the row is known by its name.
    if (QTest::currentDataTag() == QByteArrayLiteral("blank inside"))
        number.insert(1, QLatin1Char(' '));
    p.PortNum->setText(number + suffix);
    p.Command1->click();
    QVERIFY(p.desktop.messages.isEmpty());
    QCOMPARE(int(p.module.WatchState.Port), int(port));
    // The socket itself is asked too: the state could hold the right number while another port was
    // opened.
    QCOMPARE(p.Winsock1->boundPort(), port);
}

void TestWatch::acceptedRequestIsLogged()
{
    Program p;
    QVERIFY(p.listen());
    auto client = p.connectClient();
    QVERIFY(p.waitLog(p.requestEntry()));
    // The beep is off by default, so an accepted client is logged without one.
    QCOMPARE(p.desktop.beeps, 0);
    QCOMPARE(p.Winsock1->state(), Winsock::State::Connected);
}

void TestWatch::beepComesAfterTheEntry()
{
    Program p({{ScriptedDesktop::startupKey("OnBeep"), "True"}});
    QVERIFY(p.listen());
    // Keeps the length of the log after the last entry that was added while no beep had sounded
    // yet. If the beep came first, the slot would pass over the entry and -1 would remain.
    int logSizeAtBeep = -1;
    // The beep is observed through the log's size when the desktop is asked.
    QObject::connect(p.Log, &LogBox::appended, p.Log, [&] {
        if (p.desktop.beeps == 0)
            logSizeAtBeep = int(p.Log->size());
    });
    auto client = p.connectClient();
    QVERIFY(p.waitLog(p.requestEntry()));
    QVERIFY(waitFor([&] { return p.desktop.beeps == 1; }));
    // Here size() is the length of the log's text, not that of the widget, so it can be compared
    // with the length of the request entry.
    QCOMPARE(logSizeAtBeep, int(p.requestEntry().size()));
}

// An entry gets a line end of its own unless the data holds CR LF somewhere. So "hello" gets one,
// "a\r\nb" gets none although it does not end in one, and "a\nb" gets one because a lone LF does
// not count. A byte that is not valid UTF-8 is shown as the character of the same value: FF
// becomes U+00FF. The NUL row gives its length, as the literal would otherwise end at the NUL.
void TestWatch::clientData_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("entry");
    QTest::newRow("no line end gets one") << QByteArray("hello") << QStringLiteral("Data From Client: hello\r\n");
    QTest::newRow("CR LF inside gets none") << QByteArray("a\r\nb") << QStringLiteral("Data From Client: a\r\nb");
    QTest::newRow("CR LF at the end") << QByteArray("GET /\r\n") << QStringLiteral("Data From Client: GET /\r\n");
    QTest::newRow("lone LF is no line end") << QByteArray("a\nb") << QStringLiteral("Data From Client: a\nb\r\n");
    QTest::newRow("NUL does not cut it short")
            << QByteArray("a\0b", 3) << QStringLiteral("Data From Client: a") + QChar(0) + QStringLiteral("b\r\n");
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9") << QStringLiteral("Data From Client: caf\u00e9\r\n");
    QTest::newRow("invalid byte kept") << QByteArray("\xff!") << QStringLiteral("Data From Client: \u00ff!\r\n");
}

void TestWatch::clientData()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, entry);
    Program p({{ScriptedDesktop::startupKey("ShowClientData"), "True"}});
    QVERIFY(p.listen());
    auto client = p.connectClient();
    QVERIFY(p.waitLog(p.requestEntry()));
    client->write(sent);
    QVERIFY(p.waitLog(p.requestEntry() + entry));
    client->disconnectFromHost();
    // The close entry follows directly on the data entry. After "a\r\nb", which gets no line end,
    // it therefore starts on the same line as the b.
    QVERIFY(p.waitLog(p.requestEntry() + entry + p.closeEntry()));
}

void TestWatch::clientDataNotWatched()
{
    Program p;
    QVERIFY(p.listen());
    auto client = p.connectClient();
    QVERIFY(p.waitLog(p.requestEntry()));
    client->write("secret");
    client->flush();
    // With client data not watched, nothing in the log tells when the bytes have arrived. A fixed
    // wait gives them time to be read before the client closes, so that an unwanted entry would
    // show up in the comparison.
    QTest::qWait(100);
    client->disconnectFromHost();
    QVERIFY(p.waitLog(p.requestEntry() + p.closeEntry()));
}

void TestWatch::closeIsLoggedAndListeningResumes()
{
    Program p;
    QVERIFY(p.listen());
    // The expected log grows with each round and is compared as a whole. Three rounds show that
    // listening starts again after each close, not just after the first.
    QString expected;
    for (int i = 0; i < 3; ++i) {
        auto client = p.connectClient();
        expected += p.requestEntry();
        QVERIFY(p.waitLog(expected));
        client->disconnectFromHost();
        expected += p.closeEntry();
        QVERIFY(p.waitLog(expected));
        // Once the close entry can be seen, the socket must already be listening again, as the
        // next round connects at once.
        QCOMPARE(p.Winsock1->state(), Winsock::State::Listening);
    }
    QCOMPARE(p.window->windowTitle(), QStringLiteral("Vardelune - [") + p.portText() + QStringLiteral("]"));
    QCOMPARE(p.Command1->text(), QStringLiteral("Stop"));
}

void TestWatch::lockPortTogglesEntryCaptionAndMark()
{
    Program p;
    QVERIFY(p.listen());
    QAction *lock = p.action("mnuLockPort");
    lock->trigger();
    QVERIFY(lock->isChecked());
    QCOMPARE(p.module.WatchState.LockPort, TruthTrue);
    QCOMPARE(p.window->windowTitle(), QStringLiteral("Vardelune - [") + p.portText() + QStringLiteral(" Locked]"));
    // The entry about the lock ends in two line ends, as the option entries do. The log is
    // compared in full after each switch, so one switch must leave exactly one entry.
    const QString enabled = QStringLiteral("Port Lock Enabled On Port: ") + p.portText() + CrLf + CrLf;
    QCOMPARE(p.Log->text(), enabled);
    lock->trigger();
    QVERIFY(!lock->isChecked());
    QCOMPARE(p.module.WatchState.LockPort, TruthFalse);
    QCOMPARE(p.window->windowTitle(), QStringLiteral("Vardelune - [") + p.portText() + QStringLiteral("]"));
    QCOMPARE(p.Log->text(), enabled + QStringLiteral("Port Lock Disabled On Port: ") + p.portText() + CrLf + CrLf);
}

void TestWatch::lockedRequestsAreBlocked()
{
    Program p({{ScriptedDesktop::startupKey("OnBeep"), "True"}});
    QVERIFY(p.listen());
    p.action("mnuLockPort")->trigger();
    // The log already holds the entry about the lock, so the blocked requests are expected after
    // it.
    QString expected = p.Log->text();
    const QString blocked = QStringLiteral("Blocking Connection Request On Port: ") + p.portText() + At + CrLf + CrLf;
    for (int i = 0; i < 2; ++i) {
        auto client = p.connectClient();
        expected += blocked;
        QVERIFY(p.waitLog(expected));
        // A blocked client is not kept waiting: its connection is dropped. Waiting for that keeps
        // the two rounds apart.
        QVERIFY(waitFor([&] { return TestSupport::isGone(client.get()); }));
    }
    // The beep is switched on in the stored settings, yet a blocked request makes none.
    QCOMPARE(p.desktop.beeps, 0);
    QCOMPARE(p.Winsock1->state(), Winsock::State::Listening);
    // Unlocked again, the next client is served.
    p.action("mnuLockPort")->trigger();
    // Unlocking has added an entry of its own, so the log is read afresh before the next client.
    expected = p.Log->text();
    auto client = p.connectClient();
    QVERIFY(p.waitLog(expected + p.requestEntry()));
}

void TestWatch::lockWhileInactive()
{
    Program p;
    p.action("mnuLockPort")->trigger();
    QCOMPARE(p.desktop.messages.size(), 1);
    QCOMPARE(p.desktop.messages[0].text,
             QStringLiteral("Vardelune must be already listening to a port to lock the port."));
    QCOMPARE(p.desktop.messages[0].title, QStringLiteral("Vardelune Inactive"));
    QCOMPARE(p.desktop.messages[0].icon, MessageIcon::Error);
    // Triggering a checkable action turns its mark on by itself. That the mark is off here shows
    // that the refused command took it back.
    QVERIFY(!p.action("mnuLockPort")->isChecked());
    QCOMPARE(p.module.WatchState.LockPort, TruthFalse);
    QCOMPARE(p.Log->text(), QString());
    QVERIFY(p.inactive());
}

void TestWatch::storedLockShowsAndActs()
{
    Program p({{ScriptedDesktop::startupKey("LockPort"), "True"}});
    QVERIFY(p.action("mnuLockPort")->isChecked());
    QVERIFY(p.listen());
    // What the window shows is what the port does: locked.
    QCOMPARE(p.window->windowTitle(), QStringLiteral("Vardelune - [") + p.portText() + QStringLiteral(" Locked]"));
    auto client = p.connectClient();
    QVERIFY(p.waitLog(QStringLiteral("Blocking Connection Request On Port: ") + p.portText() + At + CrLf + CrLf));
    // The first Lock Port turns it off, as the check mark says it would.
    p.action("mnuLockPort")->trigger();
    QVERIFY(!p.action("mnuLockPort")->isChecked());
    QVERIFY(p.Log->text().endsWith(QStringLiteral("Port Lock Disabled On Port: ") + p.portText() + CrLf + CrLf));
}

void TestWatch::stopWhileConnected()
{
    Program p;
    QVERIFY(p.listen());
    auto client = p.connectClient();
    QVERIFY(p.waitLog(p.requestEntry()));
    // The port is locked while a client is served, so that Stop has both a connection to drop and
    // a lock to clear.
    p.action("mnuLockPort")->trigger();
    // Stop logs nothing, not even the close of the connection it drops. The log is kept here and
    // compared after a short wait, in which a late entry would have come.
    const QString before = p.Log->text();
    p.Command1->click();
    QVERIFY(p.inactive());
    QCOMPARE(p.module.WatchState.LockPort, TruthFalse);
    QVERIFY(!p.action("mnuLockPort")->isChecked());
    QVERIFY(waitFor([&] { return TestSupport::isGone(client.get()); }));
    QTest::qWait(50);
    QCOMPARE(p.Log->text(), before);
    QCOMPARE(p.Winsock1->state(), Winsock::State::Closed);
    // Nothing listens any more.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, p.port);
    QVERIFY(waitFor([&] { return TestSupport::isGone(&late); }));
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
}

// One client is served at a time. The second loses its connection and leaves no entry, neither for
// a request nor for a close.
void TestWatch::secondClientRefusedWhileConnected()
{
    Program p;
    QVERIFY(p.listen());
    auto first = p.connectClient();
    QVERIFY(p.waitLog(p.requestEntry()));
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, p.port);
    QVERIFY(waitFor([&] { return TestSupport::isGone(&second); }));
    QTest::qWait(50);
    QCOMPARE(p.Log->text(), p.requestEntry());
}

void TestWatch::manyClientsAtOnce()
{
    Program p;
    QVERIFY(p.listen());
    const auto clients = TestSupport::startClients(p.port, 45);
    QVERIFY(p.waitConnected());
    // Of the 45 clients one is served, so 44 have to go. The longer limit allows for that number
    // of connections.
    QVERIFY(waitFor([&] { return TestSupport::countGone(clients) == 44; }, 10000));
    QCOMPARE(p.Log->text(), p.requestEntry());
    // The one served closes; the watch listens again and serves the next.
    for (auto &c : clients)
        c->disconnectFromHost();
    QVERIFY(p.waitLog(p.requestEntry() + p.closeEntry()));
    auto next = p.connectClient();
    QVERIFY(p.waitLog(p.requestEntry() + p.closeEntry() + p.requestEntry()));
}

// A connection that is reset must read in the log like one that is closed in order, must bring up
// no message and must leave the port open for the next client.
void TestWatch::resetClientEndsLikeAClose()
{
    Program p;
    QVERIFY(p.listen());
    auto client = p.connectClient();
    QVERIFY(p.waitLog(p.requestEntry()));
    // Lingering switched on with a time of 0 makes the system send a reset when the socket is
    // closed, in place of the usual orderly end. It has to be set before abort(), after which
    // there is no descriptor left to set it on.
    const linger hard = {1, 0};
    QCOMPARE(RawSocket::setOption(RawSocket::Handle(client->socketDescriptor()), SOL_SOCKET, SO_LINGER, hard), 0);
    client->abort();
    QVERIFY(p.waitLog(p.requestEntry() + p.closeEntry()));
    QCOMPARE(p.Winsock1->state(), Winsock::State::Listening);
    auto next = p.connectClient();
    QVERIFY(p.waitLog(p.requestEntry() + p.closeEntry() + p.requestEntry()));
    QVERIFY(p.desktop.messages.isEmpty());
}

void TestWatch::portInUse()
{
    Program p;
    // This server holds the port for the whole test, so the window's attempt to listen fails with
    // a reason from the system.
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::Any, TestSupport::freeWatchPort()));
    p.PortNum->setText(QString::number(other.serverPort()));
    p.Command1->click();
    QCOMPARE(p.desktop.messages.size(), 1);
    const auto &m = p.desktop.messages[0];
    QCOMPARE(m.title, QStringLiteral("Listen Failed"));
    QCOMPARE(m.icon, MessageIcon::Error);
    QVERIFY2(m.text.startsWith(QStringLiteral("Vardelune cannot listen on port ") + QString::number(other.serverPort())
                               + QStringLiteral(".\r\n\r\n")),
             qPrintable(m.text));
    QVERIFY(m.text.size() > 40); // the system's reason follows
    QVERIFY(p.inactive());
    // As with a refused number, the state keeps the port that was tried, though the window is
    // inactive.
    QCOMPARE(p.module.WatchState.Port, qint16(other.serverPort()));
}

void TestWatch::portHeldWhileAClientIsServed()
{
    Program p;
    QVERIFY(p.listen());
    auto client = p.connectClient();
    QVERIFY(p.waitLog(p.requestEntry()));
    // While the client is served someone else tries to take the port, and
    // cannot: the watch goes on and takes the next client.
    QTcpServer thief;
    QVERIFY(!thief.listen(QHostAddress::Any, p.port));
    client->disconnectFromHost();
    QVERIFY(p.waitLog(p.requestEntry() + p.closeEntry()));
    auto next = p.connectClient();
    QVERIFY(p.waitLog(p.requestEntry() + p.closeEntry() + p.requestEntry()));
    QVERIFY(p.desktop.messages.isEmpty());
    QVERIFY(!p.inactive());
}

void TestWatch::acceptFailureIsToldOnce()
{
#ifdef Q_OS_UNIX
    Program p;
    QVERIFY(p.listen());
    // Not painted meanwhile: the painter would start helper threads, each
    // with descriptors of its own, which Qt cannot do without.
    p.window->hide();
    // The client's socket is made before the descriptors run out, as it needs one itself. Plain
    // system calls are enough here: connect() succeeds although nobody has accepted yet, because
    // the system completes the connection for a listening port and queues it.
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(client >= 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(p.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
        // The client waits in the system's queue while the window has no
        // descriptor to take it with.
        TestSupport::NoFreeDescriptors exhausted;
        QVERIFY(exhausted.lowered());
        QCOMPARE(::connect(client, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        QVERIFY(waitFor([&] { return !p.desktop.messages.isEmpty(); }));
        // Several tries fail meanwhile; none is told again.
        QTest::qWait(int(3 * Winsock::AcceptRetry.count()));
        QCOMPARE(p.desktop.messages.size(), 1);
    }
    const ScriptedDesktop::Message &m = p.desktop.messages[0];
    QCOMPARE(m.title, QStringLiteral("Connections Not Accepted"));
    QCOMPARE(m.icon, MessageIcon::Error);
    QVERIFY2(m.text.contains(QStringLiteral("port") + p.portText()), qPrintable(m.text));
    // The message has to carry the system's own words for EMFILE, the error for a process that has
    // too many files open.
    QVERIFY2(m.text.contains(qt_error_string(EMFILE)), qPrintable(m.text));
    // The watch went on: the client that waited is taken once it can be.
    QVERIFY(p.waitLog(p.requestEntry()));
    ::close(client);
#else
    QSKIP("needs a limit on the process's descriptors to lower (Windows has none for sockets)");
#endif
}

// The number in choose is the position in the chooser's list: 0 is Echo, 7 HTTP, 9 Windows Bug and
// 10 User Defined. The test puts 4242 into the field first, so a row shows whether the choice
// replaced it.
void TestWatch::chooserAndField_data()
{
    QTest::addColumn<int>("choose");    // -1: none
    QTest::addColumn<QString>("typed"); // appended to the field afterwards
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("shown");
    QTest::newRow("HTTP stays shown") << 7 << ""
                                      << "80" << 80 << "HTTP (80)";
    QTest::newRow("typing after HTTP") << 7 << "8"
                                       << "808" << 808 << "User Defined";
    QTest::newRow("User Defined leaves the field") << 10 << ""
                                                   << "4242" << 4242 << "User Defined";
    QTest::newRow("Echo") << 0 << ""
                          << "7" << 7 << "Echo (7)";
    QTest::newRow("Windows Bug") << 9 << ""
                                 << "139" << 139 << "Windows Bug (139)";
}

void TestWatch::chooserAndField()
{
    QFETCH(int, choose);
    QFETCH(QString, typed);
    Program p;
    p.PortNum->setText(QStringLiteral("4242"));
    // The order matters: the choice writes its port into the field, and the typed keys are added
    // to that. For HTTP and the key 8 the field goes from 80 to 808, and the chooser falls back to
    // User Defined.
    p.Combo1->setCurrentIndex(choose);
    if (!typed.isEmpty())
        QTest::keyClicks(p.PortNum, typed);
    QTEST(p.PortNum->text(), "field");
    QTEST(int(p.module.WatchState.Port), "port");
    QTEST(p.Combo1->currentText(), "shown");
}

// Each command must move three things together: the action's check mark, the flag in the state and
// the log, where three triggers leave three entries.
void TestWatch::optionCommands()
{
    Program p;
    QAction *beep = p.action("mnuBeep");
    QAction *show = p.action("mnuShowClient");
    beep->trigger();
    QVERIFY(beep->isChecked());
    QCOMPARE(p.module.WatchState.OnBeep, TruthTrue);
    beep->trigger();
    QVERIFY(!beep->isChecked());
    QCOMPARE(p.module.WatchState.OnBeep, TruthFalse);
    show->trigger();
    QVERIFY(show->isChecked());
    QCOMPARE(p.module.WatchState.ShowClientData, TruthTrue);
    QCOMPARE(p.Log->text(), QStringLiteral("Beep on Connect Enabled\r\n\r\nBeep on Connect Disabled\r\n\r\n"
                                           "Watch Client Data Enabled\r\n\r\n"));
    QCOMPARE(show->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));
}

void TestWatch::quitAndCloseBoxSaveSettings_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("Quit") << false;
    QTest::newRow("close box") << true;
}

// Both ways of ending must save the same settings. They are tried with the port open and a client
// connected, which must neither hold up the end nor keep the settings from being written.
void TestWatch::quitAndCloseBoxSaveSettings()
{
    QFETCH(bool, closeBox);
    Program p;
    QVERIFY(p.listen());
    p.action("mnuBeep")->trigger();
    auto client = p.connectClient();
    QVERIFY(p.waitConnected());
    if (closeBox)
        p.window->close();
    else
        p.action("mnuQuit")->trigger();
    // The program is ended once, also when the window's own close leads there.
    QCOMPARE(p.desktop.programEnds, 1);
    QCOMPARE(p.desktop.settings.value(ScriptedDesktop::startupKey("OnBeep")), QStringLiteral("True"));
    QCOMPARE(p.desktop.settings.value(ScriptedDesktop::startupKey("LockPort")), QStringLiteral("False"));
    QCOMPARE(p.desktop.settings.value(ScriptedDesktop::startupKey("Port")), QString::number(p.port));
    QCOMPARE(p.desktop.settings.value(ScriptedDesktop::startupKey("ShowClientData")), QStringLiteral("False"));
    // Ending takes the window and its socket: the client is dropped.
    p.window.reset();
    QVERIFY(waitFor([&] { return TestSupport::isGone(client.get()); }));
}

// Each action becomes one string: its name, its caption, "[check]" if it can be checked, and its
// shortcut. Comparing the lists thus covers names, order, captions, separators and shortcuts in
// one go.
void TestWatch::menuTree()
{
    Program p;
    auto *bar = p.window->findChild<QMenuBar *>();
    QVERIFY(bar);
    QStringList top;
    for (QAction *a : bar->actions())
        top << a->objectName() + QLatin1Char('=') + a->text();
    QCOMPARE(top, (QStringList{"mnuPortInf=Port Information", "mnuLogOpt=Logging Options",
                               "mnuUpdate=Check for Updates", "mnuAbout=About", "mnuQuit=Quit"}));
    QMenu *options = p.action("mnuLogOpt")->menu();
    QVERIFY(options);
    QStringList items;
    // A separator has no caption to compare, so it is written as "-".
    for (QAction *a : options->actions())
        items << a->objectName() + QLatin1Char('=') + (a->isSeparator() ? QStringLiteral("-") : a->text())
                         + (a->isCheckable() ? QStringLiteral(" [check]") : QString())
                         + (a->shortcut().isEmpty() ? QString() : QLatin1Char(' ') + a->shortcut().toString());
    QCOMPARE(items,
             (QStringList{"mnuBeep=Beep on Connect [check]", "mnuLO3=-", "mnuLockPort=Lock Port [check]", "mnuLO1=-",
                          "mnuShowClient=Watch Client Data [check] Ctrl+W", "mnuSaveLog=Save Log To File Ctrl+S",
                          "mnuLO2=-", "mnuCopy=Copy Log Window Ctrl+C", "mnuClear=Erase Log Window"}));
    // No caption carries an access key.
    for (QAction *a : p.window->findChildren<QAction *>())
        QVERIFY2(!a->text().contains(QLatin1Char('&')), qPrintable(a->text()));
    QVERIFY(!p.window->windowIcon().isNull());
}

void TestWatch::windowHeldAtOneSize()
{
    Program p;
    QWidget *client = qobject_cast<QMainWindow *>(p.window.get())->centralWidget();
    // At 96 dots per inch a pixel is 15 twips, so 6420 / 15 = 428 and 4560 / 15 = 304.
    QCOMPARE(client->size(), QSize(428, 304)); // 6420 x 4560 twips
    const QSize held = p.window->size();
    p.window->resize(held + QSize(200, 100));
    QCoreApplication::processEvents();
    QCOMPARE(p.window->size(), held);
    // Going through the minimised state and back must not change the size either.
    p.window->showMinimized();
    p.window->showNormal();
    QCoreApplication::processEvents();
    QCOMPARE(p.window->size(), held);
    QCOMPARE(p.Log->geometry(), QRect(8, 64, 409, 225));
    QCOMPARE(p.PortNum->geometry(), QRect(160, 8, 49, 19));
}

// These are object names, which the test looks up in the window. They cover the places that have
// uses of their own for Ctrl+C, such as a text field or a log with a selection.
void TestWatch::shortcutsActWhereverTheFocusIs_data()
{
    QTest::addColumn<QString>("focus");
    QTest::newRow("log with a selection") << "Log";
    QTest::newRow("port field") << "PortNum";
    QTest::newRow("button") << "Command1";
    QTest::newRow("log's find field") << "LogFindText";
}

void TestWatch::shortcutsActWhereverTheFocusIs()
{
    QFETCH(QString, focus);
    Program p;
    p.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(p.window.get()));
    // The command puts an entry into the log, so that there is text to select and to copy.
    p.action("mnuBeep")->trigger();
    p.Log->flushDisplay();
    QWidget *target = p.window->findChild<QWidget *>(focus);
    QVERIFY2(target, qPrintable(focus));
    if (target == p.Log->findEdit()) {
        // The find field is opened before it is given the focus, and its text is selected. A text
        // field with a selection would normally copy that on Ctrl+C, so this is the hard case for
        // the window's shortcut.
        p.Log->openFind();
        p.Log->findEdit()->setText(QStringLiteral("text"));
        p.Log->findEdit()->selectAll();
    }
    target->setFocus();
    if (target == p.Log) {
        const qint64 first = p.Log->store()->firstLine();
        // Four characters of the first line are selected, from column 2 up to column 6. Ctrl+C
        // must still copy the whole log and not these four.
        p.Log->setSelection({first, 2}, {first, 6});
        QVERIFY(p.Log->hasSelection());
    }
    QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
    // The comparison is with a list of one, so the key must reach the window's command once and no
    // other copy may happen beside it.
    QCOMPARE(p.desktop.clipboard, QStringList{p.Log->text()});
    QTest::keyClick(target, Qt::Key_W, Qt::ControlModifier);
    QCOMPARE(p.module.WatchState.ShowClientData, TruthTrue);
    QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier);
    // No answer is queued, so the save dialog counts as cancelled. That it was asked for is enough
    // to show that the shortcut worked.
    QCOMPARE(p.desktop.saveRequests.size(), 1);
}

void TestWatch::logMenuInBothWindows()
{
    Program p({{ScriptedDesktop::startupKey("ShowClientData"), "True"}});
    p.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(p.window.get()));
    // Ctrl+A in the port field is the field's own.
    p.module.AddLogLine(QStringLiteral("note"));
    p.PortNum->setText(QStringLiteral("80"));
    p.PortNum->setFocus();
    p.PortNum->deselect();
    QTest::keyClick(p.PortNum, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(p.PortNum->selectedText(), QStringLiteral("80"));
    QVERIFY(!p.Log->hasSelection());
    // The note from above is erased, so the store's count starts from nothing: the request is the
    // first entry and the client's data the second.
    p.action("mnuClear")->trigger();
    QVERIFY(p.listen());
    auto client = p.connectClient();
    QVERIFY(p.waitLog(p.requestEntry()));
    client->write("abc\xff");
    QVERIFY(waitFor([&] { return p.Log->store()->entryCount() == 2; }));
    p.Log->flushDisplay();
    p.Log->setFocus();
    QTest::keyClick(p.Log, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(p.Log->selectedText(), p.Log->text());
    // The log window's menu does what the main window's does.
    auto *logWindow = qobject_cast<Watch *>(p.window.get())->logWindow();
    // The same steps run on the main window's box and on the log window's. Both show one store, so
    // the line numbers hold for either.
    for (LogBox *box : {p.Log, logWindow->box()}) {
        // The request entry is a single line, so the data entry is the line after it.
        const qint64 data = box->store()->firstLine() + 1;
        // "Data From Client: " is 18 characters long, so columns 18 to 19 hold the first character
        // of the data, the a of "abc". The command for client data must be enabled for such a
        // selection.
        box->setSelection({data, 18}, {data, 19});
        // The caller owns the menu that createContextMenu() returns. It is kept in a pointer that
        // deletes it, also when a check fails and leaves the test early.
        std::unique_ptr<QMenu> menu(box->createContextMenu());
        menu->findChild<QAction *>(QStringLiteral("logCopyLog"))->trigger();
        QCOMPARE(p.desktop.clipboard.last(), p.Log->text());
        QAction *saveData = menu->findChild<QAction *>(QStringLiteral("logSaveClientData"));
        QVERIFY(saveData->isEnabled());
        const qsizetype asked = p.desktop.saveRequests.size();
        saveData->trigger();
        QTRY_COMPARE(p.desktop.saveRequests.size(), asked + 1);
        // The selection moves to the request line above, which is no client data. The menu is
        // built again for it, and the command must now be disabled, while saving the whole log
        // still works.
        box->setSelection({data - 1, 0}, {data - 1, 0});
        menu.reset(box->createContextMenu());
        QVERIFY(!menu->findChild<QAction *>(QStringLiteral("logSaveClientData"))->isEnabled());
        menu->findChild<QAction *>(QStringLiteral("logSaveLog"))->trigger();
        QTRY_COMPARE(p.desktop.saveRequests.size(), asked + 2);
    }
}

void TestWatch::copyAndErase()
{
    Program p;
    p.action("mnuCopy")->trigger();
    // Copying an empty log does put something on the clipboard: one empty string.
    QCOMPARE(p.desktop.clipboard, QStringList{QString()});
    QVERIFY(p.listen());
    p.action("mnuBeep")->trigger();
    p.action("mnuCopy")->trigger();
    QCOMPARE(p.desktop.clipboard.last(), QStringLiteral("Beep on Connect Enabled\r\n\r\n"));
    p.action("mnuClear")->trigger();
    p.action("mnuCopy")->trigger();
    QCOMPARE(p.desktop.clipboard.last(), QString());
    // Erasing touches neither the listener nor the settings.
    QCOMPARE(p.Winsock1->state(), Winsock::State::Listening);
    QCOMPARE(p.module.WatchState.OnBeep, TruthTrue);
    p.module.AddLogLine(QStringLiteral("next"));
    QCOMPARE(p.Log->text(), QStringLiteral("next\r\n\r\n"));
}

namespace {
// The fixed clock makes the heading constant. Its three lines are 26, 39 and 52 bytes long with
// their line ends, 117 in all.
const QByteArray Heading = "Log Saved From Vardelune\r\nLog Saved On: 12-22-2026 At: 10:00:00\r\n"
                           "--------------------------------------------------\r\n";
} // namespace

void TestWatch::saveLog_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("file");
    // The 117 bytes of the heading and the 4 of the two closing line ends make 121.
    QTest::newRow("empty log, 121 bytes") << QStringList() << Heading + "\r\n\r\n";
    // Two of the four line ends belong to the entry as the log holds it, the other two close the
    // file.
    QTest::newRow("one entry, four line ends")
            << QStringList{"Beep on Connect Enabled"} << Heading + "Beep on Connect Enabled\r\n\r\n\r\n\r\n";
    QTest::newRow("UTF-8 without a byte-order mark")
            << QStringList{QStringLiteral("caf\u00e9")} << Heading + "caf\xc3\xa9\r\n\r\n\r\n\r\n";
}

void TestWatch::saveLog()
{
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, file);
    Program p;
    for (const QString &e : entries)
        p.module.AddLogLine(e);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("watch")); // no extension is added
    // The answer is queued before the action is triggered, as the scripted dialog takes it from
    // there. With an empty queue it would count as cancelled.
    p.desktop.saveAnswers.enqueue(path);
    p.action("mnuSaveLog")->trigger();
    QCOMPARE(p.desktop.saveRequests.size(), 1);
    QCOMPARE(p.desktop.saveRequests[0].filter, QStringLiteral("Log Files (*.log)|*.log|All Files (*.*)|*.*"));
    QCOMPARE(p.desktop.saveRequests[0].filterIndex, 1);
    QCOMPARE(TestSupport::readFile(path), file);
    if (entries.isEmpty())
        QCOMPARE(TestSupport::readFile(path).size(), 121);
    QCOMPARE(p.desktop.messages.size(), 1);
    QCOMPARE(p.desktop.messages[0].text, QStringLiteral("Log Saved To: ") + path);
    QCOMPARE(p.desktop.messages[0].title, QStringLiteral("Log Saved"));
    QCOMPARE(p.desktop.messages[0].icon, MessageIcon::Information);
}

void TestWatch::saveCancelled()
{
    Program p;
    p.module.AddLogLine(QStringLiteral("x"));
    p.action("mnuSaveLog")->trigger(); // the scripted dialog is cancelled
    QCOMPARE(p.desktop.saveRequests.size(), 1);
    // A cancelled dialog is no failure: neither an error nor a confirmation is shown.
    QVERIFY(p.desktop.messages.isEmpty());
}

// The question comes only for a file that has content. In the last row none is asked, so its
// answer of 0 is not used.
void TestWatch::saveOverExisting_data()
{
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("answer"); // MessageAnswer
    QTest::addColumn<bool>("written");
    QTest::newRow("No keeps the file") << QByteArray("old content") << true << int(MessageAnswer::No) << false;
    QTest::newRow("Yes replaces it") << QByteArray("old content that is longer than the new log") << true
                                     << int(MessageAnswer::Yes) << true;
    QTest::newRow("an empty file is not asked about") << QByteArray("") << false << 0 << true;
}

void TestWatch::saveOverExisting()
{
    QFETCH(QByteArray, old);
    QFETCH(bool, asked);
    QFETCH(int, answer);
    QFETCH(bool, written);
    Program p;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.log"));
    TestSupport::writeFile(path, old);
    p.desktop.saveAnswers.enqueue(path);
    // An answer is queued only where a question is expected. The title check below then tells
    // whether it was really put.
    if (asked)
        p.desktop.answers.enqueue(MessageAnswer(answer));
    p.action("mnuSaveLog")->trigger();
    QStringList titles;
    for (const auto &m : p.desktop.messages)
        titles << m.title;
    if (asked) {
        QCOMPARE(titles.value(0), QStringLiteral("File Already Exists"));
        const auto &q = p.desktop.messages[0];
        QCOMPARE(q.text, QStringLiteral("The filename you specified already exists.  Are you sure you want to "
                                        "overwrite the file?"));
        QCOMPARE(q.buttons, MessageButtons::YesNo);
        QCOMPARE(q.defaultAnswer, MessageAnswer::Yes);
        QCOMPARE(q.icon, MessageIcon::None);
    }
    // In the Yes row the old content is longer than the new log, so any of it left at the end of
    // the file would show here.
    QCOMPARE(TestSupport::readFile(path), written ? Heading + "\r\n\r\n" : old);
    QCOMPARE(titles.contains(QStringLiteral("Log Saved")), written);
    // A question gives one message and a finished save another: Yes leads to 2, No to 1, and the
    // empty file to 1.
    QCOMPARE(titles.size(), int(asked) + int(written));
}

void TestWatch::saveFails_data()
{
    // The rows come from a helper in TestSupport. Each names a target that cannot be written, and
    // the test builds it from that name.
    TestSupport::unwritableTargets();
}

void TestWatch::saveFails()
{
    QFETCH(QString, name);
    Program p;
    const TestSupport::UnwritableTarget target(name);
    const QString path = target.path();
    // A read-only file exists already, so the question about overwriting comes first. It is
    // answered with Yes to get as far as the write that fails.
    if (target.isReadOnlyFile())
        p.desktop.answers.enqueue(MessageAnswer::Yes);
    p.desktop.saveAnswers.enqueue(path);
    // The action is handed over as a function, so the target can be set up around it. The text
    // that comes back must be empty before the rest of the test means anything.
    const QString notWritten = target.write([&] { p.action("mnuSaveLog")->trigger(); });
    QVERIFY2(notWritten.isEmpty(), qPrintable(notWritten));
    QVERIFY(!p.desktop.messages.isEmpty());
    // The last message is the one that counts, since a question may have come before it.
    const auto &m = p.desktop.messages.last();
    QCOMPARE(m.title, QStringLiteral("Log Not Saved"));
    QCOMPARE(m.icon, MessageIcon::Error);
    QVERIFY2(m.text.startsWith(QStringLiteral("The log could not be saved to ") + path + QStringLiteral(".\r\n\r\n")),
             qPrintable(m.text));
    // The text must be longer than its fixed words and the path together, so some reason has to
    // follow them.
    QVERIFY(m.text.size() > QStringLiteral("The log could not be saved to .\r\n\r\n").size() + path.size());
    // A failed save must leave what was at the path as it was.
    const QString changed = target.untouched();
    QVERIFY2(changed.isEmpty(), qPrintable(changed));
}

void TestWatch::saveOnFullDisk_data()
{
    QTest::addColumn<int>("logSize");
    // Beyond what a write buffers: the write itself fails.
    QTest::newRow("full while writing") << 200000;
    // Within the buffer: the write seems to succeed, and only putting the file
    // in place finds the disk full.
    QTest::newRow("full at the commit") << 9000;
}

void TestWatch::saveOnFullDisk()
{
    QFETCH(int, logSize);
#ifdef Q_OS_WIN
    QSKIP("no small disk can be made from a Windows program (it has no file size limit to lower)");
#endif
    Program p;
    // The whole log is one long entry. Its length alone decides at which point the full disk is
    // noticed.
    p.module.AddLogLine(QString(logSize, QLatin1Char('x')));
    const QByteArray old("the old log stays");
    TestSupport::SmallDisk disk(4096);
    QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
    const QString path = disk.path() + QStringLiteral("/full.log");
    TestSupport::writeFile(path, old);
    p.desktop.answers.enqueue(MessageAnswer::Yes);
    p.desktop.saveAnswers.enqueue(path);
    p.action("mnuSaveLog")->trigger();
    // The first message is the question about the existing file, answered with Yes, and the second
    // the failure.
    QCOMPARE(p.desktop.messages.size(), 2);
    const auto &m = p.desktop.messages.last();
    QCOMPARE(m.title, QStringLiteral("Log Not Saved"));
    QCOMPARE(m.icon, MessageIcon::Error);
    QCOMPARE(m.text,
             QStringLiteral("The log could not be saved to ") + path + QStringLiteral(".\r\n\r\n") + disk.reason());
    QCOMPARE(TestSupport::readFile(path), old);
    // Hidden files are listed too, so a temporary file left behind by the failed save would be
    // found. Only the old log may remain, with its content unchanged.
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"full.log"});
}

void TestWatch::saveClientData_data()
{
    // What is at the path first: nothing, a file (and the answer to the
    // question), a folder, a named pipe.
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("written");
    QTest::newRow("a new file") << "new" << true;
    QTest::newRow("an existing file, Yes") << "yes" << true;
    QTest::newRow("an existing file, No") << "no" << false;
    QTest::newRow("a folder is refused") << "folder" << false;
#ifdef Q_OS_UNIX
    // Windows has no named pipe in a folder (the save refuses the pipe
    // namespace itself: tst_replacefile).
    QTest::newRow("a named pipe is refused") << "fifo" << false;
#endif
}

void TestWatch::saveClientData()
{
    QFETCH(QString, target);
    QFETCH(bool, written);
    Program p({{ScriptedDesktop::startupKey("ShowClientData"), "True"}});
    QVERIFY(p.listen());
    const LogStore &store = *p.Log->store();
    // Counts the close entries in the store from the bytes they begin with. The test waits on this
    // number to know that a connection is over and its data stored.
    const auto closes = [&store] {
        int n = 0;
        for (qint64 e = store.firstEntry(); e < store.endEntry(); ++e)
            n += store.bytes(store.entryStart(e), store.entryEnd(e)).startsWith("Connection Closed");
        return n;
    };
    // The first client's bytes, which its text cannot give back: every
    // value, a lead byte that a valid pair follows, NUL; in three sends.
    QByteArray first("\xC3"
                     "A\xC3\x83\0",
                     5);
    // The array holds five bytes so far: C3 41 C3 83 00. The literal is in two pieces because the
    // A would otherwise be read as another hex digit of the first byte. C3 before an A is not
    // valid UTF-8, while C3 83 is the valid form of U+00C3, so bytes shown as text could not be
    // told apart again. With all 256 values added, there are 261 bytes.
    for (int b = 0; b < 256; ++b)
        first.append(char(b));
    for (int c = 0; c < 2; ++c) {
        auto client = p.connectClient();
        if (c == 0) {
            // The pieces are 2, 100 and 159 bytes long. Each is written out and followed by a
            // short wait, so that the watch reads them separately and the data ends up in more
            // than one entry.
            for (QByteArray piece : {first.first(2), first.sliced(2, 100), first.sliced(102)}) {
                client->write(piece);
                QVERIFY(client->waitForBytesWritten(5000));
                QTest::qWait(30);
            }
        } else {
            // The second connection's data is there to be left out: the saved file must hold the
            // first client's bytes alone.
            client->write("the second client");
            QVERIFY(client->waitForBytesWritten(5000));
        }
        client->disconnectFromHost();
        QTRY_COMPARE(closes(), c + 1);
    }
    // The last data entry of the first connection: its whole data is saved.
    const qint64 firstData = store.dataEntryIn(store.begin(), store.end());
    QVERIFY(firstData >= 0);
    // The entries are looked up by the connection they belong to. Passing the last of them to the
    // save shows that it gathers the data of the whole connection, whichever of its entries it is
    // started from.
    const QList<qint64> entries = store.connectionEntries(store.dataInfo(firstData).connection);
    QVERIFY(entries.size() >= 2);
    const qint64 entry = entries.last();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("request")); // no extension added
    const QByteArray old("the old file");
    if (target == QLatin1String("yes") || target == QLatin1String("no")) {
        TestSupport::writeFile(path, old);
        p.desktop.answers.enqueue(target == QLatin1String("yes") ? MessageAnswer::Yes : MessageAnswer::No);
    } else if (target == QLatin1String("folder")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("request")));
    }
#ifdef Q_OS_UNIX
    else if (target == QLatin1String("fifo")) {
        // The call must succeed, or the row would quietly turn into a save to a new file.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
#endif
    p.desktop.saveAnswers.enqueue(path);
    // The save is called directly with an entry, as no selection in a log box is needed for it.
    static_cast<Watch *>(p.window.get())->SaveClientDataAs(entry);
    QCOMPARE(p.desktop.saveRequests.size(), 1);
    QCOMPARE(p.desktop.saveRequests[0].title, QStringLiteral("Save Client Data As"));
    QVERIFY(p.desktop.saveRequests[0].filter.startsWith(QLatin1String("All Files (*.*)|*.*")));
    QStringList titles;
    for (const auto &m : p.desktop.messages)
        titles << m.title;
    if (written) {
        QCOMPARE(TestSupport::readFile(path), first);
        QCOMPARE(titles.last(), QStringLiteral("Client Data Saved"));
        QCOMPARE(p.desktop.messages.last().text, QStringLiteral("Client Data Saved To: ") + path);
    } else if (target == QLatin1String("no")) {
        QCOMPARE(TestSupport::readFile(path), old);
        // After No the question is the only message: the file is kept, and that is not reported as
        // an error.
        QCOMPARE(titles, QStringList{QStringLiteral("File Already Exists")});
    } else {
        QCOMPARE(titles.last(), QStringLiteral("Client Data Not Saved"));
        QCOMPARE(p.desktop.messages.last().icon, MessageIcon::Error);
        // The reason in words, after the file's name.
        QVERIFY2(p.desktop.messages.last().text.contains(target == QLatin1String("fifo") ? "pipe" : "folder"),
                 qPrintable(p.desktop.messages.last().text));
    }
    // An entry that is not data saves nothing and asks nothing.
    static_cast<Watch *>(p.window.get())->SaveClientDataAs(store.firstEntry());
    QCOMPARE(p.desktop.saveRequests.size(), 1);
}

void TestWatch::datagramsInTheWindow()
{
    // The window starts listening from its options here, with nobody pressing the button, so the
    // test builds the scripted window itself: Program takes no options.
    StartOptions options;
    const quint16 port = TestSupport::freeDatagramPort();
    options.port = qint16(port);
    options.udp = true;
    options.listen = true;
    options.watchData = true;
    TestSupport::ScriptedWatchWindow p({}, options, QDateTime(QDate(2026, 12, 22), QTime(10, 0, 0)));
    QVERIFY(p.waitListening());
    QCOMPARE(p.window->windowTitle(), QStringLiteral("Vardelune - [%1 UDP]").arg(SignedText(qint16(port))));
    QUdpSocket first;
    QUdpSocket second;
    // Binding to port 0 lets the system choose a port for each sender. It is then known through
    // localPort() for the expected entry, and it tells the two senders apart, as they share one
    // address.
    QVERIFY(first.bind(QHostAddress::LocalHost, 0));
    QVERIFY(second.bind(QHostAddress::LocalHost, 0));
    // Sends one datagram and waits until the store holds the given number of entries. Going one at
    // a time fixes the order of the log, which datagrams from two sockets would not keep by
    // themselves.
    const auto sendAndWait = [&](QUdpSocket &from, const QByteArray &bytes, int entries) {
        from.writeDatagram(bytes, QHostAddress::LocalHost, port);
        return waitFor([&] { return p.Log->store()->entryCount() >= entries; });
    };
    QVERIFY(sendAndWait(first, "GET ", 1));
    QVERIFY(sendAndWait(second, "other", 2));
    QVERIFY(sendAndWait(first, QByteArray("\xFF\x00end", 5), 3));
    // An empty datagram is an entry too. It says "Bytes: 0" and ends there, with no line of client
    // data after it.
    QVERIFY(sendAndWait(second, QByteArray(), 4));
    const QString entry = QStringLiteral("Datagram On Port: %1 From: 127.0.0.1 Sender Port: %2 At: 10:00:00 Bytes: 4")
                                  .arg(SignedText(qint16(port)))
                                  .arg(first.localPort())
                          + CrLf + QStringLiteral("Data From Client: GET ") + CrLf + CrLf;
    QVERIFY2(p.logText().startsWith(entry), qPrintable(p.logText()));
    QVERIFY(p.logText().endsWith(QStringLiteral(" Bytes: 0") + CrLf + CrLf));
    // A datagram has no connection behind it, so nothing may be logged as closed.
    QVERIFY(!p.logText().contains(QLatin1String("Connection Closed At")));

    // Save Client Data As: the sender's datagrams, in order, and no other's.
    const LogStore &store = *p.Log->store();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("datagrams"));
    p.desktop.saveAnswers.enqueue(path);
    // The entries are first, second, first, second, so the third one, firstEntry() + 2, is the
    // first sender's later datagram. Its 5 bytes are saved after the 4 of the earlier one, which
    // makes 9, and nothing from the second sender is among them.
    static_cast<Watch *>(p.window.get())->SaveClientDataAs(store.firstEntry() + 2);
    QCOMPARE(p.desktop.messages.last().title, QStringLiteral("Client Data Saved"));
    QCOMPARE(TestSupport::readFile(path), QByteArray("GET \xFF\x00end", 9));
}

void TestWatch::brokenConnectionEndsLikeAClose()
{
    // A connection that fails in any other way than an orderly close or a
    // reset (a network gone down, say) is logged as closed, and the port is
    // watched again.
    Program p;
    QVERIFY(p.listen());
    auto client = p.connectClient();
    QVERIFY(p.waitLog(p.requestEntry()));
    // The failure is brought about by emitting the socket's signal, while the connection itself is
    // still sound. So this tests how the window handles the signal, not how the socket finds the
    // error.
    emit p.Winsock1->Error(QStringLiteral("Network unreachable"));
    QVERIFY(p.waitLog(p.requestEntry() + p.closeEntry()));
    QCOMPARE(p.Winsock1->state(), Winsock::State::Listening);
    QVERIFY(p.desktop.messages.isEmpty());
    auto next = p.connectClient();
    QVERIFY(p.waitLog(p.requestEntry() + p.closeEntry() + p.requestEntry()));
}

void TestWatch::lowPortWithoutRights()
{
#ifdef Q_OS_WIN
    QSKIP("Windows keeps no ports for administrators alone");
#endif
    Program p;
    const quint16 port = 79;
    // The rights are given up before the probe, so the probe and the window try the port as the
    // same user.
    TestSupport::AsOrdinaryUser user;
    QVERIFY2(user.error().isEmpty(), qPrintable(user.error()));
    {
        // The probe makes sure that missing rights are the cause of the refusal. If the port can
        // be opened, or is refused for another reason, the message checked below would not be due
        // and the test is skipped.
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, port))
            QSKIP("this user may open ports below 1024 (CAP_NET_BIND_SERVICE, or a lowered "
                  "net.ipv4.ip_unprivileged_port_start)");
        if (probe.serverError() != QAbstractSocket::SocketAccessError)
            QSKIP("port 79 is refused here for another reason than rights");
    }
    p.PortNum->setText(QString::number(port));
    p.Command1->click();
    QCOMPARE(p.desktop.messages.size(), 1);
    const auto &m = p.desktop.messages[0];
    QCOMPARE(m.title, QStringLiteral("Listen Failed"));
    QVERIFY2(m.text.startsWith(QStringLiteral("Vardelune cannot listen on port 79.\r\n\r\n")), qPrintable(m.text));
#ifdef Q_OS_LINUX
    QVERIFY2(m.text.endsWith(QStringLiteral(". Ports below 1024 can be opened only by root, or by a program given "
                                            "the CAP_NET_BIND_SERVICE capability.")),
             qPrintable(m.text));
#endif
    QVERIFY(p.inactive());
}

void TestWatch::noMaximiseButton()
{
    Program p;
    const Qt::WindowFlags flags = p.window->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // Given explicitly: a window without hints gets every button.
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    // Equal limits hold the window at one size, which goes with the missing maximise button.
    QCOMPARE(p.window->minimumSize(), p.window->maximumSize());
}

void TestWatch::dialogsOneEachModeless()
{
    Program p;
    // About and Update are asked for twice, to see that the second command brings up the window
    // that is there and does not make another.
    p.action("mnuAbout")->trigger();
    p.action("mnuAbout")->trigger();
    p.action("mnuPortInf")->trigger();
    p.action("mnuUpdate")->trigger();
    p.action("mnuUpdate")->trigger();
    QList<QWidget *> about, info, update;
    // The list of top-level widgets includes hidden ones, so a second copy of a dialog would be
    // counted even if it was not shown.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("About"))
            about << w;
        if (w->objectName() == QLatin1String("PortInfo"))
            info << w;
        if (w->objectName() == QLatin1String("Update"))
            update << w;
    }
    QCOMPARE(about.size(), 1);
    QCOMPARE(info.size(), 1);
    QCOMPARE(update.size(), 1);
    QVERIFY(about[0]->isVisible() && info[0]->isVisible() && update[0]->isVisible() && p.window->isVisible());
    // The watch goes on behind them.
    p.module.AddLogLine(QStringLiteral("still here"));
    QCOMPARE(p.Log->text(), QStringLiteral("still here\r\n\r\n"));
    // Ok hides; the menu brings the same window back where it was.
    about[0]->move(about[0]->pos() + QPoint(10, 10));
    const QPoint where = about[0]->pos();
    auto *ok = about[0]->findChild<QPushButton *>(QStringLiteral("Command1"));
    QVERIFY(ok);
    ok->click();
    QVERIFY(!about[0]->isVisible());
    p.action("mnuAbout")->trigger();
    QVERIFY(about[0]->isVisible());
    QCOMPARE(about[0]->pos(), where);
    // Quit while they are shown ends the program.
    p.action("mnuQuit")->trigger();
    QCOMPARE(p.desktop.programEnds, 1);
}

namespace {

// A window of the program, opened as the person opens it.
QWidget *openWindow(Program &p, const QString &name)
{
    // Some windows are opened through the main window's commands. The two later ones of the update
    // are taken from the UpdateMod object and shown directly, without an update having to be found
    // first. "Watch" is not known here: callers use the main window itself for it.
    if (name == QLatin1String("About"))
        p.action("mnuAbout")->trigger();
    else if (name == QLatin1String("PortInfo"))
        p.action("mnuPortInf")->trigger();
    else if (name == QLatin1String("Update"))
        p.action("mnuUpdate")->trigger();
    else if (name == QLatin1String("UpdateInfo"))
        ShowWindow(p.window->findChild<UpdateMod *>()->UpdateInfoWindow());
    else if (name == QLatin1String("UpdateDownload"))
        ShowWindow(p.window->findChild<UpdateMod *>()->UpdateDownloadWindow());
    // The window is looked up by its object name and must be visible. Null means that it did not
    // open or that the name is not known.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible())
            return w;
    }
    return nullptr;
}

// Each of the three channels may differ by the tolerance. With the default of 48, a red of 200 is
// near to 248 but not to 249. Alpha is not looked at.
bool near(QRgb pixel, const QColor &color, int tolerance = 48)
{
    return qAbs(qRed(pixel) - color.red()) <= tolerance && qAbs(qGreen(pixel) - color.green()) <= tolerance
           && qAbs(qBlue(pixel) - color.blue()) <= tolerance;
}

// How many pixels of a device-pixel row, from x0 to x1, are of the colour.
int countIn(const QImage &image, int y, int x0, int x1, const QColor &color)
{
    int n = 0;
    // The range runs from x0 up to but not including x1 and is cut to the width of the image. The
    // row is not checked, so y has to lie inside the image.
    for (int x = qMax(0, x0); x < qMin(image.width(), x1); ++x)
        n += near(image.pixel(x, y), color);
    return n;
}

// The German translation for the length of a test.
struct German
{
    // The tests make this object before the window, so that the window's texts are made with the
    // translation in place. The member language keeps what the loading returned, and the tests
    // first compare it with "de", so that a missing translation fails there.
    German() { language = LoadTranslations(QLocale(QLocale::German, QLocale::Germany)); }
    ~German() { UnloadTranslations(); }
    QString language;
};

} // namespace

// Nine buttons with two keys each give 18 rows, since Return and the keypad's Enter are different
// keys to Qt.
void TestWatch::enterPressesFocusedButton_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("modifiers");
    const std::pair<const char *, const char *> buttons[] = {
            {"Watch", "Command1"},      {"About", "Command1"},          {"PortInfo", "Command1"},
            {"Update", "Command2"},     {"UpdateInfo", "Command2"},     {"UpdateInfo", "Command3"},
            {"UpdateInfo", "Command1"}, {"UpdateDownload", "Command1"}, {"UpdateDownload", "Command2"},
    };
    for (const auto &[window, button] : buttons) {
        QTest::addRow("%s %s, Return", window, button) << window << button << int(Qt::NoModifier);
        QTest::addRow("%s %s, keypad Enter", window, button) << window << button << int(Qt::KeypadModifier);
    }
}

void TestWatch::enterPressesFocusedButton()
{
    QFETCH(QString, window);
    QFETCH(QString, button);
    QFETCH(int, modifiers);
    Program p;
    QWidget *w = window == QLatin1String("Watch") ? p.window.get() : openWindow(p, window);
    QVERIFY(w);
    auto *b = w->findChild<QPushButton *>(button);
    QVERIFY(b);
    // The spy counts clicks, so a button that reacted twice to one key would fail as well as one
    // that did not react.
    QSignalSpy clicked(b, &QAbstractButton::clicked);
    b->setFocus();
    // The keypad's Enter has a key code of its own and comes with the keypad modifier, so the two
    // are set together as a real keyboard would send them.
    const Qt::Key key = modifiers == Qt::KeypadModifier ? Qt::Key_Enter : Qt::Key_Return;
    QTest::keyClick(b, key, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(clicked.size(), 1);
    // Having the focus does not make it a default button.
    QVERIFY(!b->isDefault());
}

// In the field, Enter must not press Listen. The number typed is a valid free port, so a press
// would really open it and the window would no longer be inactive.
void TestWatch::enterInPortFieldDoesNothing()
{
    Program p;
    p.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(p.window.get()));
    p.PortNum->setText(QString::number(TestSupport::freeWatchPort()));
    p.PortNum->setFocus();
    QSignalSpy clicked(p.Command1, &QAbstractButton::clicked);
    QTest::keyClick(p.PortNum, Qt::Key_Return);
    QTest::keyClick(p.PortNum, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(clicked.size(), 0);
    QVERIFY(p.inactive());
    QVERIFY(p.desktop.messages.isEmpty());
    QVERIFY(p.PortNum->hasFocus());
}

void TestWatch::menuKeysShowActiveItem_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Alt") << int(Qt::Key_Alt);
    QTest::newRow("F10") << int(Qt::Key_F10);
}

void TestWatch::menuKeysShowActiveItem()
{
    QFETCH(int, key);
    Program p;
    p.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(p.window.get()));
    // The port field gets the focus first, as the end of the test checks that the focus returns
    // there.
    p.PortNum->setFocus();
    auto *bar = p.window->findChild<QMenuBar *>();
    QAction *first = p.action("mnuPortInf");
    QTest::keyClick(p.PortNum, Qt::Key(key));
    QCOMPARE(bar->activeAction(), first);
    // The active item is seen: most of it is in the highlight colour.
    const QImage shot = bar->grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    const QRect item = bar->actionGeometry(first);
    // The item's place is turned into device pixels and rounded inwards, so that only whole pixels
    // inside it count. At a scale of 1.5, a left edge of 5 becomes 8 (7.5 rounded up), and a width
    // of 20 becomes 29, one less than 30.
    const QRect device(qCeil(item.left() * dpr), qCeil(item.top() * dpr), qFloor(item.width() * dpr) - 1,
                       qFloor(item.height() * dpr) - 1);
    int lit = 0;
    for (int y = device.top(); y <= device.bottom(); ++y)
        lit += countIn(shot, y, device.left(), device.right() + 1, bar->palette().color(QPalette::Highlight));
    // More than half of the pixels must be in the highlight colour. The rest is left for the
    // caption, which is drawn in another one.
    QVERIFY2(lit * 2 > device.width() * device.height(), qPrintable(QString::number(lit)));
    // The same key again gives the keys back to the port field.
    QTest::keyClick(bar, Qt::Key(key));
    QCOMPARE(bar->activeAction(), nullptr);
    QVERIFY(p.PortNum->hasFocus());
    QVERIFY(p.desktop.messages.isEmpty());
}

void TestWatch::accessibleNamesAndRoles()
{
    Program p;
    // A check that fails in here leaves only the lambda. The test is marked as failed, but the
    // checks after the call still run.
    const auto check = [](QObject *o, QAccessible::Role role, const QString &name) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(o);
        QVERIFY2(a, qPrintable(o->objectName()));
        QCOMPARE(a->role(), role);
        QCOMPARE(a->text(QAccessible::Name), name);
    };
    check(p.window.get(), QAccessible::Window, QStringLiteral("Vardelune - [inactive]"));
    check(p.PortNum, QAccessible::EditableText, QStringLiteral("Enter Port Number To Watch:"));
    // Where the platform names a chooser by what it shows, its purpose is its
    // description.
    QAccessibleInterface *chooser = QAccessible::queryAccessibleInterface(p.Combo1);
    QCOMPARE(chooser->role(), QAccessible::ComboBox);
    // Name and description are joined, so the test passes whichever of the two holds the purpose
    // on the platform it runs on.
    QVERIFY((chooser->text(QAccessible::Name) + chooser->text(QAccessible::Description))
                    .contains(QStringLiteral("Well-known port")));
    check(p.Command1, QAccessible::Button, QStringLiteral("Listen"));
    QCOMPARE(QAccessible::queryAccessibleInterface(p.Log)->text(QAccessible::Name), QStringLiteral("Activity log"));
    // The two lines are separators, which screen readers pass over.
    for (const char *line : {"Line1", "Line2"})
        QCOMPARE(QAccessible::queryAccessibleInterface(p.window->findChild<QFrame *>(QLatin1String(line)))->role(),
                 QAccessible::Separator);
    // The chooser tells what it shows.
    QCOMPARE(QAccessible::queryAccessibleInterface(p.Combo1)->text(QAccessible::Value), QStringLiteral("User Defined"));
    QVERIFY(p.listen());
    // The button's name has to follow its caption when listening starts.
    check(p.Command1, QAccessible::Button, QStringLiteral("Stop"));
    // The menu bar's items, by their captions.
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(p.window->findChild<QMenuBar *>());
    QCOMPARE(bar->role(), QAccessible::MenuBar);
    QStringList items;
    for (int i = 0; i < bar->childCount(); ++i) {
        QCOMPARE(bar->child(i)->role(), QAccessible::MenuItem);
        items << bar->child(i)->text(QAccessible::Name);
    }
    QCOMPARE(items, (QStringList{"Port Information", "Logging Options", "Check for Updates", "About", "Quit"}));
}

void TestWatch::dialogsReadAloud_data()
{
    QTest::addColumn<QString>("window");
    for (const char *w : {"About", "PortInfo", "Update", "UpdateInfo", "UpdateDownload"})
        QTest::newRow(w) << w;
}

// What a screen reader is told must match what is seen: the dialog's name is its title, and labels
// and buttons are named by their own texts, none of them empty.
void TestWatch::dialogsReadAloud()
{
    QFETCH(QString, window);
    Program p;
    QWidget *w = openWindow(p, window);
    QVERIFY(w);
    QAccessibleInterface *dialog = QAccessible::queryAccessibleInterface(w);
    QCOMPARE(dialog->role(), QAccessible::Dialog);
    QCOMPARE(dialog->text(QAccessible::Name), w->windowTitle());
    QVERIFY(!w->windowTitle().isEmpty());
    int labels = 0;
    for (QLabel *l : w->findChildren<QLabel *>()) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(l);
        QCOMPARE(a->role(), QAccessible::StaticText);
        QVERIFY2(!a->text(QAccessible::Name).isEmpty(), qPrintable(l->objectName()));
        QCOMPARE(a->text(QAccessible::Name), l->text());
        ++labels;
    }
    // Without this, a dialog whose labels were not found would pass, as the loop above would have
    // nothing to check.
    QVERIFY(labels >= 2);
    for (QPushButton *b : w->findChildren<QPushButton *>()) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(b);
        QCOMPARE(a->role(), QAccessible::Button);
        QCOMPARE(a->text(QAccessible::Name), b->text());
        QVERIFY(!b->text().isEmpty());
    }
    // A progress bar has no caption to be named by, so it is only asked to have some name.
    for (QProgressBar *bar : w->findChildren<QProgressBar *>())
        QVERIFY(!QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Name).isEmpty());
}

void TestWatch::messagesBelongToTheWindow()
{
    Program p;
    p.Command1->click(); // port 0
    p.action("mnuLockPort")->trigger();
    QCOMPARE(p.desktop.messages.size(), 2);
    for (const auto &m : p.desktop.messages)
        QCOMPARE(m.parent.data(), p.window.get());
    p.action("mnuSaveLog")->trigger();
    // value(0) gives an empty entry if no dialog was asked for, so the comparison fails in that
    // case and the test does not read past the list.
    QCOMPARE(p.desktop.saveParents.value(0).data(), p.window.get());
}

void TestWatch::linesDrawnAtThisScale()
{
    // Run once as it stands and once for each QT_SCALE_FACTOR the tests are
    // registered with.
    Program p;
    // The main window comes first, as the other two are opened from it. A dialog that did not open
    // is null in the list and is caught at the start of the loop.
    QList<QWidget *> windows{p.window.get(), openWindow(p, QStringLiteral("About")),
                             openWindow(p, QStringLiteral("PortInfo"))};
    for (QWidget *w : windows) {
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QImage shot = w->grab().toImage();
        const qreal dpr = shot.devicePixelRatio();
        int lines = 0;
        for (QFrame *line : w->findChildren<QFrame *>()) {
            // QLabel is a QFrame too, so the shape picks out the drawn lines. Frames in another
            // window, such as a dialog that is a child of this one, are left to that window's own
            // turn.
            if (line->frameShape() != QFrame::HLine || line->window() != w)
                continue;
            ++lines;
            const QRect r(line->mapTo(w, QPoint(0, 0)), line->size());
            const QColor ink = line->palette().color(QPalette::WindowText);
            // The ends are drawn in by a pixel, since at a broken scale the first and last one may
            // be only partly covered by the line.
            const int x0 = qCeil(r.left() * dpr) + 1;
            const int x1 = qFloor((r.right() + 1) * dpr) - 1;
            int best = 0;
            // One row above and one below the line's place are searched as well, because rounding
            // at a scale such as 1.25 can move it. The row with the most pixels in the line's
            // colour is taken.
            for (int y = qFloor(r.top() * dpr) - 1; y <= qCeil((r.bottom() + 1) * dpr); ++y) {
                if (y >= 0 && y < shot.height())
                    best = qMax(best, countIn(shot, y, x0, x1, ink));
            }
            // Nine tenths of the length must be drawn in one row: of 400 pixels, at least 360. A
            // line that is broken up or blurred over two rows stays below that.
            QVERIFY2(best * 10 >= (x1 - x0) * 9, qPrintable(QStringLiteral("%1 %2 at %3: %4 of %5 pixels")
                                                                    .arg(w->objectName(), line->objectName())
                                                                    .arg(dpr)
                                                                    .arg(best)
                                                                    .arg(x1 - x0)));
        }
        // A window whose lines are no longer found would pass unchecked.
        QVERIFY2(lines > 0, qPrintable(w->objectName()));
    }
}

void TestWatch::menuBarFitsAtThisScale_data()
{
    QTest::addColumn<bool>("german");
    QTest::newRow("English") << false;
    QTest::newRow("German") << true;
}

void TestWatch::menuBarFitsAtThisScale()
{
    QFETCH(bool, german);
    // This is declared before the window on purpose. Locals are destroyed in reverse order, so the
    // window goes first and the translation is unloaded after it.
    std::unique_ptr<German> translated;
    if (german) {
        translated = std::make_unique<German>();
        QCOMPARE(translated->language, QStringLiteral("de"));
    }
    Program p;
    QVERIFY(QTest::qWaitForWindowExposed(p.window.get()));
    auto *bar = p.window->findChild<QMenuBar *>();
    QCOMPARE(bar->width(), 428);
    const QList<QAction *> items = bar->actions();
    QCOMPARE(items.size(), 5);
    const int top = bar->actionGeometry(items.first()).top();
    for (QAction *a : items) {
        const QRect g = bar->actionGeometry(a);
        // Each item must lie wholly inside the bar and at the height of the first. An item that
        // was wrapped to a second row or pushed out at the right fails here.
        QVERIFY2(!g.isEmpty() && g.right() < bar->width() && g.top() == top, qPrintable(a->text()));
    }
    // This is the button in which Qt's menu bar puts items that do not fit. It may be missing or
    // hidden, but must not be shown.
    auto *more = bar->findChild<QToolButton *>(QStringLiteral("qt_menubar_ext_button"));
    QVERIFY(!more || !more->isVisible());
    // Nothing but the captions: no line under the items or between them.
    const QImage shot = bar->grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    QList<QRect> captions;
    for (QAction *a : items) {
        const QSize text = bar->fontMetrics().size(Qt::TextSingleLine, a->text());
        // The caption's place is worked out as text centred in its item. It is then turned into
        // device pixels, rounded outwards and widened by 2 on each side, so that soft edges of the
        // letters are not taken for stray pixels.
        const QRect logical = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, text, bar->actionGeometry(a));
        captions << QRect(QPoint(qFloor(logical.left() * dpr), qFloor(logical.top() * dpr)),
                          QPoint(qCeil((logical.right() + 1) * dpr), qCeil((logical.bottom() + 1) * dpr)))
                            .adjusted(-2, -2, 2, 2);
    }
    const QColor background = bar->palette().color(QPalette::Window);
    int stray = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const bool inCaption = std::any_of(captions.cbegin(), captions.cend(),
                                               [&](const QRect &r) { return r.contains(x, y); });
            // Every pixel outside the captions has to be the background to within 4 steps per
            // channel. That is much stricter than the default of near(), so that a faint line is
            // found too.
            stray += !inCaption && !near(shot.pixel(x, y), background, 4);
        }
    }
    QCOMPARE(stray, 0);
}

void TestWatch::germanWindowKeepsTheLogsWords()
{
    German german;
    QCOMPARE(german.language, QStringLiteral("de"));
    Program p;
    QCOMPARE(p.window->windowTitle(), QStringLiteral("Vardelune - [inaktiv]"));
    QCOMPARE(p.Command1->text(), QString::fromUtf8("Überwachen"));
    QCOMPARE(p.Combo1->currentText(), QStringLiteral("Benutzerdefiniert"));
    QCOMPARE(p.action("mnuQuit")->text(), QStringLiteral("Beenden"));
    // The chooser still writes the port.
    p.Combo1->setCurrentIndex(7);
    QCOMPARE(p.PortNum->text(), QStringLiteral("80"));
    QCOMPARE(p.Combo1->currentText(), QStringLiteral("HTTP (80)"));
    // The log's entries and the saved file's heading are data: never translated.
    p.action("mnuBeep")->trigger();
    QCOMPARE(p.Log->text(), QStringLiteral("Beep on Connect Enabled\r\n\r\n"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("watch.log"));
    p.desktop.saveAnswers.enqueue(path);
    p.action("mnuSaveLog")->trigger();
    // The file dialog's filter is translated, in contrast to the content of the file that is
    // written through it.
    QCOMPARE(p.desktop.saveRequests.value(0).filter,
             QStringLiteral("Protokolldateien (*.log)|*.log|Alle Dateien (*.*)|*.*"));
    QCOMPARE(TestSupport::readFile(path), Heading + "Beep on Connect Enabled\r\n\r\n\r\n\r\n");
    QCOMPARE(p.desktop.messages.value(0).title, QStringLiteral("Protokoll gespeichert"));
}

void TestWatch::menusInTheWindowsFace()
{
    Program p;
    QMenu *options = p.action("mnuLogOpt")->menu();
    // Only the families are compared with the window's font. The size is checked on its own,
    // because it comes from another source.
    QCOMPARE(options->font().families(), p.window->font().families());
    // Its size is the desktop's for menus.
    QCOMPARE(options->font().pointSizeF(), QApplication::font("QMenu").pointSizeF());
    QCOMPARE(p.window->findChild<QMenuBar *>()->font().families(), p.window->font().families());
}

void TestWatch::textsFitTheirWindows_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("german");
    // Each of the six windows is checked in both languages, which makes 12 rows.
    for (const char *w : {"Watch", "About", "PortInfo", "Update", "UpdateInfo", "UpdateDownload"}) {
        QTest::addRow("%s, English", w) << w << false;
        QTest::addRow("%s, German", w) << w << true;
    }
}

void TestWatch::textsFitTheirWindows()
{
    QFETCH(QString, window);
    QFETCH(bool, german);
    std::unique_ptr<German> translated;
    if (german) {
        translated = std::make_unique<German>();
        QCOMPARE(translated->language, QStringLiteral("de"));
    }
    Program p;
    QWidget *w = window == QLatin1String("Watch") ? p.window.get() : openWindow(p, window);
    QVERIFY(w);
    for (QLabel *l : w->findChildren<QLabel *>()) {
        // Labels of other windows that are children of this one are left out, as their places have
        // nothing to do with this window's width.
        if (l->window() != w)
            continue;
        // For a label that wraps, the height is what can run short: the height its text needs at
        // the present width must not be more than it has. For one that does not wrap, the width
        // counts.
        if (l->wordWrap()) {
            // Only the two lines of the update information may be cut.
            if (window != QLatin1String("UpdateInfo")) {
                QVERIFY2(l->heightForWidth(l->width()) <= l->height(), qPrintable(l->text()));
                // A WrappingLabel can tell by itself whether its text was cut, so it is asked as
                // well as measured.
                if (auto *shown = qobject_cast<WrappingLabel *>(l))
                    QVERIFY2(!shown->isCut(), qPrintable(l->text()));
            }
            continue;
        }
        const QRect inWindow(l->mapTo(w, QPoint(0, 0)), l->size());
        // right() is the last pixel inside the rectangle, so it must be below the width: a label
        // at 8 that is 100 wide ends at 107 and needs a window of at least 108.
        QVERIFY2(inWindow.right() < w->width(), qPrintable(l->text()));
    }
    for (QPushButton *b : w->findChildren<QPushButton *>()) {
        // The caption's own width is not enough: 8 more pixels must be left beside it within the
        // button.
        if (b->window() == w)
            QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) + 8 <= b->width(), qPrintable(b->text()));
    }
    if (window == QLatin1String("Watch")) {
        // The label in front of the port field must end before the field begins. A longer
        // translation would otherwise run under it while still being inside the window.
        QVERIFY(p.window->findChild<QLabel *>(QStringLiteral("Label1"))->geometry().right() < p.PortNum->x());
        // All items of the chooser are measured and not only the one shown, since any of them can
        // be chosen. Each must leave 24 pixels of the width free.
        for (int i = 0; i < p.Combo1->count(); ++i)
            QVERIFY2(p.Combo1->fontMetrics().horizontalAdvance(p.Combo1->itemText(i)) + 24 <= p.Combo1->width(),
                     qPrintable(p.Combo1->itemText(i)));
    }
}

QTEST_MAIN(TestWatch)
#include "tst_watch.moc"
