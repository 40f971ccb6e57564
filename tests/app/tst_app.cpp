/*
 * Exercises the program's shell, Module1, without its real main window: the start settings loaded,
 * saved and complained about, ports read from text, translations, the order of starting up and a
 * few helpers. Most tests first make a ScriptedDesktop, which keeps settings, messages and program
 * ends where the test can read them, then a ShellFixture, which registers a bare window, field and
 * log with a Module1. The tests of the real store point QSettings at a temporary folder, or on
 * Windows put the person's values aside, before QtDesktop or QtStoreDesktop reads or writes.
 * Results are read from the desktop's records, the fixture's widgets and the stored data itself.
 */
#include "app/module1.h"
#include "engine/system/translations.h"
#include "desktop/logbox.h"
#include "desktop/qtdesktop.h"
#include "engine/system/runtime.h"
#include "scripteddesktop.h"
#include "testsupport.h"

#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The parts of a main window that the shell touches, without the window.
struct ShellFixture
{
    // Declared first, so that it is constructed before the constructor's body uses it through
    // `module`. When a test passes a shell of its own, this one is still made but left alone.
    Module1 own;
    // The shell under test. One passed in must outlive the fixture, whose destructor still calls
    // it.
    Module1 &module;
    QWidget window;
    // The field and the log are children of `window`, which deletes them; `window` therefore has
    // to stay declared above them.
    QLineEdit *field = new QLineEdit(&window);
    LogBox *log = new LogBox(&window);
    // Counts the calls of the callback registered below; one load is expected to make one call.
    int flagsShown = 0;

    // The shell of its own, or the one that loads it.
    ShellFixture() : ShellFixture(own) {}
    explicit ShellFixture(Module1 &shell) : module(shell)
    {
        // The callback holds `this` and the pointers lead into this object, so a fixture has to
        // stay where it was made; mainLoadsReadsThenShows keeps its one behind a unique_ptr.
        module.RegisterMainWindow({&window, field, log, [this] { ++flagsShown; }});
    }
    // An empty registration takes the place of the fixture's, so that a shell living longer is not
    // left with pointers to deleted widgets. The body runs before the members are destroyed, so
    // the widgets still exist at this point.
    ~ShellFixture() { module.RegisterMainWindow({}); }
};

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data runs before its namesake and fills the table whose rows that one is repeated for.
class TestApp : public QObject
{
    Q_OBJECT

private slots:
    void firstRunHasDefaults();
    void loadSettings_data();
    void loadSettings();
    void saveSettingsWritesFourTextsInOrder();
    void outOfRangePortIsStoredAndReadBack_data();
    void outOfRangePortIsStoredAndReadBack();
    void quitSavesThenEnds();
    void unsavableSettingsAreReported();
    void everyKeyIsTriedAndReportedOnce();
    void unreadableSettingsFile_data();
    void unreadableSettingsFile();
    void portFromText_data();
    void portFromText();
    void qtStoreRoundTrip();
    void settingsInTheRegistry();
    void mainLoadsReadsThenShows();
    void addLogLineAppendsEntryAndEmptyLine();
    void fileExists_data();
    void fileExists();
    void translationForLocale_data();
    void translationForLocale();
    void secondLoadReplacesTheFirst();
};

// With nothing stored, loading still has to fill everything in: the flags false, the port 0, "0"
// in the field, and one refresh of the flags shown.
void TestApp::firstRunHasDefaults()
{
    ScriptedDesktop desktop;
    ShellFixture shell;
    shell.module.LoadSettings();
    QCOMPARE(shell.module.WatchState.OnBeep, TruthFalse);
    QCOMPARE(shell.module.WatchState.LockPort, TruthFalse);
    QCOMPARE(shell.module.WatchState.ShowClientData, TruthFalse);
    QCOMPARE(shell.module.WatchState.Port, qint16(0));
    QCOMPARE(shell.module.WatchState.Listening, TruthFalse);
    QCOMPARE(shell.field->text(), QStringLiteral("0"));
    QCOMPARE(shell.flagsShown, 1);
}

// The first four columns are the texts in the store, the others what loading makes of them. Flags
// are compared as integers: -1 is true and 0 is false.
void TestApp::loadSettings_data()
{
    QTest::addColumn<QString>("onBeep");
    QTest::addColumn<QString>("lockPort");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("showClient");
    QTest::addColumn<int>("beep");
    QTest::addColumn<int>("lock");
    QTest::addColumn<int>("portValue");
    QTest::addColumn<int>("show");
    QTest::addColumn<QString>("field");

    QTest::newRow("as written") << "True"
                                << "False"
                                << "80"
                                << "True" << -1 << 0 << 80 << -1 << "80";
    QTest::newRow("negative port") << "False"
                                   << "True"
                                   << "-5"
                                   << "False" << 0 << -1 << -5 << 0 << "-5";
    // 12345 fits the signed 16-bit port, so loading passes it on unchanged to the record and the
    // field.
    QTest::newRow("rejected port kept") << "False"
                                        << "False"
                                        << "12345"
                                        << "False" << 0 << 0 << 12345 << 0 << "12345";
    // Neither "yes" nor "maybe" is read as a flag, so both stay false, while the port beside them
    // is still read: one unreadable value does not spoil the others.
    QTest::newRow("unreadable flags keep defaults") << "yes"
                                                    << "maybe"
                                                    << "80"
                                                    << "" << 0 << 0 << 80 << 0 << "80";
    QTest::newRow("unreadable port keeps default") << "True"
                                                   << "False"
                                                   << "eighty"
                                                   << "False" << -1 << 0 << 0 << 0 << "0";
    // 40000 is more than the 32767 a qint16 holds. Loading refuses it and keeps 0, unlike
    // PortFromText, which turns the same text into 32767.
    QTest::newRow("port beyond 16 bits keeps default") << "True"
                                                       << "False"
                                                       << "40000"
                                                       << "False" << -1 << 0 << 0 << 0 << "0";
    // The largest port that loads, and the one that a saturated text is saved as, so it has to
    // survive the next start.
    QTest::newRow("saturated port") << "False"
                                    << "False"
                                    << "32767"
                                    << "False" << 0 << 0 << 32767 << 0 << "32767";
}

// Unreadable texts must fall back to the defaults without a message, and loading must leave
// Listening false in each row.
void TestApp::loadSettings()
{
    QFETCH(QString, onBeep);
    QFETCH(QString, lockPort);
    QFETCH(QString, port);
    QFETCH(QString, showClient);
    ScriptedDesktop desktop;
    desktop.settings[ScriptedDesktop::startupKey("OnBeep")] = onBeep;
    desktop.settings[ScriptedDesktop::startupKey("LockPort")] = lockPort;
    desktop.settings[ScriptedDesktop::startupKey("Port")] = port;
    desktop.settings[ScriptedDesktop::startupKey("ShowClientData")] = showClient;
    ShellFixture shell;
    shell.module.LoadSettings();
    // QTEST compares with the named column of the current row and needs the same type on both
    // sides, hence the casts to int.
    QTEST(int(shell.module.WatchState.OnBeep), "beep");
    QTEST(int(shell.module.WatchState.LockPort), "lock");
    QTEST(int(shell.module.WatchState.Port), "portValue");
    QTEST(int(shell.module.WatchState.ShowClientData), "show");
    QTEST(shell.field->text(), "field");
    QCOMPARE(shell.module.WatchState.Listening, TruthFalse);
    QVERIFY(desktop.messages.isEmpty());
}

// The four keys have to be written in this order, flags as "True" or "False" and the port in
// decimal. Listening is set to true beforehand to show that it leaves no fifth entry.
void TestApp::saveSettingsWritesFourTextsInOrder()
{
    ScriptedDesktop desktop;
    ShellFixture shell;
    shell.module.WatchState.OnBeep = TruthTrue;
    shell.module.WatchState.LockPort = TruthFalse;
    shell.module.WatchState.Port = 80;
    shell.module.WatchState.ShowClientData = TruthFalse;
    shell.module.WatchState.Listening = TruthTrue;
    QVERIFY(shell.module.SaveSettings());
    QCOMPARE(desktop.settingWrites, (QStringList{"OnBeep", "LockPort", "Port", "ShowClientData"}));
    QCOMPARE(desktop.settings.value(ScriptedDesktop::startupKey("OnBeep")), QStringLiteral("True"));
    QCOMPARE(desktop.settings.value(ScriptedDesktop::startupKey("LockPort")), QStringLiteral("False"));
    QCOMPARE(desktop.settings.value(ScriptedDesktop::startupKey("Port")), QStringLiteral("80"));
    QCOMPARE(desktop.settings.value(ScriptedDesktop::startupKey("ShowClientData")), QStringLiteral("False"));
    QCOMPARE(desktop.settings.size(), 4); // Listening is never stored
}

// The first column is the text that PortFromText is given, the second what must stand in the store
// afterwards.
void TestApp::outOfRangePortIsStoredAndReadBack_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("stored");
    QTest::newRow("12345") << "12345"
                           << "12345";
    QTest::newRow("-5") << "-5"
                        << "-5";
    // PortFromText holds its result to the range of a qint16, -32768 to 32767, so 40000 becomes
    // 32767 where a plain conversion to 16 bits would give -25536.
    QTest::newRow("40000 saturates") << "40000"
                                     << "32767";
    // Exponents are read too: 1e9 is 1000000000 and saturates.
    QTest::newRow("1e9 saturates") << "1e9"
                                   << "32767";
    QTest::newRow("-1e9 saturates") << "-1e9"
                                    << "-32768";
}

// Takes a port from text through a save and into the next start. The desktop outlives the first
// shell and plays the store between two runs of the program.
void TestApp::outOfRangePortIsStoredAndReadBack()
{
    QFETCH(QString, field);
    QFETCH(QString, stored);
    ScriptedDesktop desktop;
    {
        ShellFixture shell;
        shell.module.WatchState.Port = PortFromText(field);
        QVERIFY(shell.module.SaveSettings());
        QCOMPARE(desktop.settings.value(ScriptedDesktop::startupKey("Port")), stored);
    }
    ShellFixture next;
    next.module.LoadSettings();
    QCOMPARE(DecimalText(next.module.WatchState.Port), stored);
    QCOMPARE(next.field->text(), stored);
}

// Quitting must both store the port and ask the desktop, once, to end the program. ScriptedDesktop
// counts that request, so the test goes on after it.
void TestApp::quitSavesThenEnds()
{
    ScriptedDesktop desktop;
    ShellFixture shell;
    shell.module.WatchState.Port = 8080;
    shell.module.QuitProgram();
    QCOMPARE(desktop.settings.value(ScriptedDesktop::startupKey("Port")), QStringLiteral("8080"));
    QCOMPARE(desktop.programEnds, 1);
}

// A store that takes nothing must not hold the person in the program: one error is shown, and the
// end still follows.
void TestApp::unsavableSettingsAreReported()
{
    ScriptedDesktop desktop;
    desktop.settingsWritable = false;
    ShellFixture shell;
    shell.module.QuitProgram();
    QCOMPARE(desktop.messages.size(), 1);
    QCOMPARE(desktop.messages[0].title, QStringLiteral("Settings Not Saved"));
    QCOMPARE(desktop.messages[0].icon, MessageIcon::Error);
    QVERIFY(desktop.messages[0].text.contains(QStringLiteral("read-only")));
    QCOMPARE(desktop.programEnds, 1);
}

// The keys are tried in the order OnBeep, LockPort, Port, ShowClientData. The first and third are
// refused here, so a save that gave up at a failure would never reach the other two. Two failures
// still make one message, and the result is false.
void TestApp::everyKeyIsTriedAndReportedOnce()
{
    ScriptedDesktop desktop;
    desktop.unwritableKeys = QStringList{QStringLiteral("OnBeep"), QStringLiteral("Port")};
    ShellFixture shell;
    shell.module.WatchState.LockPort = TruthTrue;
    shell.module.WatchState.ShowClientData = TruthTrue;
    QVERIFY(!shell.module.SaveSettings());
    // The refused keys are absent: settingWrites records the writes that went through.
    QCOMPARE(desktop.settingWrites, (QStringList{"LockPort", "ShowClientData"}));
    QCOMPARE(desktop.settings.value(ScriptedDesktop::startupKey("LockPort")), QStringLiteral("True"));
    QCOMPARE(desktop.settings.value(ScriptedDesktop::startupKey("ShowClientData")), QStringLiteral("True"));
    QCOMPARE(desktop.messages.size(), 1);
    QCOMPARE(desktop.messages[0].title, QStringLiteral("Settings Not Saved"));
    QCOMPARE(desktop.messages[0].text,
             QStringLiteral("The settings could not be saved.\r\n\r\nThe store is read-only."));
}

namespace {
// The scripted desktop with Qt's settings store, in a folder of the test's.
// The settings where Windows keeps them, for the length of a test: the
// registry has no folder of the test's own, so what the person (or an
// earlier run) left there is put aside and put back afterwards. Elsewhere the
// tests give QSettings a folder of their own instead.
class KeptSettings
{
public:
    // Copies the values into m_kept and then removes the section, so that the test starts with
    // nothing stored. Outside Windows the constructor and the destructor do nothing.
    KeptSettings()
    {
#ifdef Q_OS_WIN
        QSettings settings(QSettings::UserScope, SettingsApplication, SettingsApplication);
        settings.beginGroup(SettingsSection);
        for (const QString &key : settings.childKeys())
            m_kept.insert(key, settings.value(key));
        // The group has to be closed first: QSettings takes the name given to remove() relative to
        // the open group, and would look for the section inside itself.
        settings.endGroup();
        settings.remove(SettingsSection);
#endif
    }
    // Puts the kept values back. Removing the section first also takes away keys that the test
    // wrote and the person never had.
    ~KeptSettings()
    {
#ifdef Q_OS_WIN
        QSettings settings(QSettings::UserScope, SettingsApplication, SettingsApplication);
        settings.remove(SettingsSection);
        settings.beginGroup(SettingsSection);
        for (auto it = m_kept.cbegin(); it != m_kept.cend(); ++it)
            settings.setValue(it.key(), it.value());
#endif
    }
    // A copy would restore the same values a second time, over anything stored in between.
    KeptSettings(const KeptSettings &) = delete;
    KeptSettings &operator=(const KeptSettings &) = delete;

private:
    // Values by key, with the types QSettings gave them; empty when the section held nothing.
    QVariantMap m_kept;
};

#ifdef Q_OS_WIN
// Windows' own reg.exe (Wine's, under Wine): what another program sees of
// the settings. Its exit status, or -1 when it did not run.
int reg(const QStringList &arguments, QByteArray *out = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("reg.exe"), arguments);
    // waitForFinished gives false both when reg.exe could not start and when it is still running
    // after 30 seconds. A crash is sorted out as well, since exitCode() means nothing after one.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (out)
        *out = process.readAllStandardOutput();
    return process.exitCode();
}

// Where QSettings' native format keeps a user's values: Software, then organisation, application
// and group. Written out, so that reg.exe finds them without any help from QSettings.
const QString StartupKey = QStringLiteral("HKCU\\Software\\Vardelune\\Vardelune\\Startup");
#endif

// Only settings go to the real store here; messages and program ends are still recorded by the
// base. The base's `settings` map and its switches for refused writes have no effect on these two
// overrides.
struct QtStoreDesktop : ScriptedDesktop
{
    QtDesktop qt;
    QString readSetting(const QString &application, const QString &section, const QString &name,
                        const QString &defaultText) override
    {
        return qt.readSetting(application, section, name, defaultText);
    }
    bool writeSetting(const QString &application, const QString &section, const QString &name, const QString &text,
                      QString *errorText) override
    {
        return qt.writeSetting(application, section, name, text, errorText);
    }
};
} // namespace

// Each row is the whole content of a settings file, and whether the file may be written.
void TestApp::unreadableSettingsFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("writable");
    QByteArray binary;
    // 7919 is odd and so shares no factor with 256: the 4096 bytes go through each of the 256 byte
    // values 16 times, with NUL, brackets and line ends among them.
    for (int i = 0; i < 4096; ++i)
        binary.append(char((i * 7919) % 256));
    QTest::newRow("binary") << binary << true;
    // The literal macro keeps the length. A QByteArray built from a plain char pointer would stop
    // at the leading NUL and leave the file empty.
    QTest::newRow("NUL and broken sections") << QByteArrayLiteral("\0\x01\xff\xfe[[[=\n\0garbage\n") << true;
    QTest::newRow("unclosed section and quote") << QByteArray("[Startup\nPort=80\n\"unterminated\n") << true;
    QTest::newRow("binary and read-only") << binary << false;
}

// Puts a damaged file where the settings belong and quits a shell over it. If the file can be
// written, the next start must find the four settings; if not, one message must name the file, and
// its bytes must stay as they were.
void TestApp::unreadableSettingsFile()
{
#ifdef Q_OS_WIN
    QSKIP("the settings are in the registry there, not in a file (a value of the wrong type: settingsInTheRegistry)");
#endif
    QFETCH(QByteArray, content);
    QFETCH(bool, writable);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // setPath acts on QSettings objects made later, so it has to come before the first use of the
    // store; otherwise the person's own file would be read and written.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Vardelune")));
    // The organisation's folder and the application's .conf file inside it, as QSettings lays them
    // out under the path set above. The folder is made by hand because QFile creates none.
    const QString path = dir.filePath(QStringLiteral("Vardelune/Vardelune.conf"));
    {
        // The block closes the file, so that its bytes are on disk before the store looks at them.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    if (!writable) {
        // Folders that an ordinary user may read and not write, and a file
        // that user may only read.
        const auto readable = QFileDevice::Permissions(0x7555);
        // The folders are restricted as well, because on Unix a read-only file can still be
        // replaced by whoever may write in its folder. The owner keeps full rights in them, so
        // QTemporaryDir can clean up.
        QFile::setPermissions(dir.path(), readable);
        QFile::setPermissions(dir.filePath(QStringLiteral("Vardelune")), readable);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    QtStoreDesktop desktop;
    {
        ShellFixture shell;
        shell.module.WatchState.OnBeep = TruthTrue;
        shell.module.WatchState.Port = 8080;
        shell.module.WatchState.ShowClientData = TruthTrue;
        // Behind a pointer, so that only the read-only row makes one. It goes at the end of the
        // block, ahead of the shell and before the file is read back.
        std::unique_ptr<TestSupport::AsOrdinaryUser> user;
        if (!writable) {
            // Root is not held back by file permissions, so without this the save would succeed
            // when the tests run as root.
            user = std::make_unique<TestSupport::AsOrdinaryUser>();
            QVERIFY2(user->error().isEmpty(), qPrintable(user->error()));
        }
        shell.module.QuitProgram();
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray now = f.readAll();
    if (!writable) {
        // Told that nothing was saved, and nothing was.
        QCOMPARE(desktop.messages.size(), 1);
        QCOMPARE(desktop.messages[0].title, QStringLiteral("Settings Not Saved"));
        QVERIFY2(desktop.messages[0].text.contains(path), qPrintable(desktop.messages[0].text));
        QCOMPARE(now, content);
        return;
    }
    // Told nothing, and all four are there for the next start.
    QVERIFY2(desktop.messages.isEmpty(), qPrintable(desktop.messages.value(0).text));
    // LockPort was never set here, yet it has to be in the file: a save writes the defaults too.
    for (const char *line : {"OnBeep=True", "LockPort=False", "Port=8080", "ShowClientData=True"})
        QVERIFY2(now.contains(line), line);
    ShellFixture next;
    next.module.LoadSettings();
    QCOMPARE(next.module.WatchState.OnBeep, TruthTrue);
    QCOMPARE(next.module.WatchState.LockPort, TruthFalse);
    QCOMPARE(next.module.WatchState.Port, qint16(8080));
    QCOMPARE(next.module.WatchState.ShowClientData, TruthTrue);
}

// Numbers too large or too small for a double, which must still come out as the nearest port and
// not as an error.
void TestApp::portFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    // This is 1e-401, below the smallest number a double can hold, so the port is 0.
    QTest::newRow("tiny: 400 zeros after the point")
            << QStringLiteral("0.") + QString(400, QLatin1Char('0')) + QStringLiteral("1") << 0;
    // The digits alone are 1e310, more than the largest double of about 1.8e308, but with the
    // exponent the number is 1e-689. Judging the digits before the exponent would give 32767 in
    // place of 0.
    QTest::newRow("tiny: 311 digits then e-999")
            << QStringLiteral("1") + QString(310, QLatin1Char('0')) + QStringLiteral("e-999") << 0;
    // Leading zeros add nothing to the size of a number: this is plain 1e-400.
    QTest::newRow("tiny: 305 zeros then 1e-400") << QString(305, QLatin1Char('0')) + QStringLiteral("1e-400") << 0;
    QTest::newRow("overflow saturates") << QStringLiteral("1") + QString(400, QLatin1Char('0')) << 32767;
    QTest::newRow("negative overflow saturates") << QStringLiteral("-1e999") << -32768;
}

void TestApp::portFromText()
{
    QFETCH(QString, text);
    QTEST(int(PortFromText(text)), "port");
}

// Writes and reads through QtDesktop, then looks at the store by other means: the file on Linux,
// reg.exe on Windows. A mistake made alike in writing and reading would show there.
void TestApp::qtStoreRoundTrip()
{
    // Made before anything touches the store, and therefore destroyed last, after the other
    // objects of the test.
    KeptSettings kept;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    QtDesktop qt;
    QCOMPARE(qt.readSetting(SettingsApplication, SettingsSection, QStringLiteral("Port"), QStringLiteral("0")),
             QStringLiteral("0"));
    QVERIFY(qt.writeSetting(SettingsApplication, SettingsSection, QStringLiteral("Port"), QStringLiteral("80"),
                            nullptr));
    QVERIFY(qt.writeSetting(SettingsApplication, SettingsSection, QStringLiteral("OnBeep"), QStringLiteral("True"),
                            nullptr));
    // The defaults given here differ from what was written, so "80" and "True" can only have come
    // from the store.
    QCOMPARE(qt.readSetting(SettingsApplication, SettingsSection, QStringLiteral("Port"), QStringLiteral("0")),
             QStringLiteral("80"));
    QCOMPARE(qt.readSetting(SettingsApplication, SettingsSection, QStringLiteral("OnBeep"), QStringLiteral("False")),
             QStringLiteral("True"));
#ifdef Q_OS_LINUX
    QFile file(dir.filePath(QStringLiteral("Vardelune/Vardelune.conf")));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QByteArray content = file.readAll();
    QVERIFY(content.contains("[Startup]"));
    QVERIFY(content.contains("Port=80"));
    QVERIFY(content.contains("OnBeep=True"));
#elif defined(Q_OS_WIN)
    QByteArray out;
    QCOMPARE(reg({QStringLiteral("query"), StartupKey}, &out), 0);
    // With the multiline option ^ and $ match at each line of reg's listing. REG_SZ in the pattern
    // checks that the port is kept as text, not as a number.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\s*Port\\s+REG_SZ\\s+80\\s*$"), QRegularExpression::MultilineOption)
                     .match(QString::fromLocal8Bit(out))
                     .hasMatch(),
             out.constData());
#endif
}

// The four settings under the person's own key, as the texts they are, so
// that they can be read and changed there with the system's tools; a value
// that another program left there as something else than text counts as
// unreadable, and is replaced by text at the next save.
void TestApp::settingsInTheRegistry()
{
#ifndef Q_OS_WIN
    QSKIP("the registry is Windows' own");
#else
    KeptSettings kept;
    // Leaves a binary value under Port, as another program might; /f keeps reg.exe from asking for
    // confirmation, which nobody would answer.
    QCOMPARE(reg({QStringLiteral("add"), StartupKey, QStringLiteral("/v"), QStringLiteral("Port"), QStringLiteral("/t"),
                  QStringLiteral("REG_BINARY"), QStringLiteral("/d"), QStringLiteral("00ff"), QStringLiteral("/f")}),
             0);
    QtStoreDesktop desktop;
    {
        ShellFixture shell;
        shell.module.LoadSettings();
        // Binary data is not taken for a text, so the default stays, just as with an unreadable
        // port in loadSettings_data.
        QCOMPARE(shell.module.WatchState.Port, qint16(0));
        shell.module.WatchState.OnBeep = TruthTrue;
        shell.module.WatchState.Port = 8080;
        shell.module.WatchState.ShowClientData = TruthTrue;
        shell.module.QuitProgram();
    }
    QVERIFY2(desktop.messages.isEmpty(), qPrintable(desktop.messages.value(0).text));
    QByteArray out;
    QCOMPARE(reg({QStringLiteral("query"), StartupKey}, &out), 0);
    const QString text = QString::fromLocal8Bit(out);
    // Port has to be listed as REG_SZ like the others, although it was REG_BINARY before the save:
    // the type is replaced along with the value.
    for (const auto &[name, value] : {std::pair{"OnBeep", "True"}, std::pair{"LockPort", "False"},
                                      std::pair{"Port", "8080"}, std::pair{"ShowClientData", "True"}}) {
        const QRegularExpression line(
                QStringLiteral("^\\s*%1\\s+REG_SZ\\s+%2\\s*$").arg(QLatin1String(name), QLatin1String(value)),
                QRegularExpression::MultilineOption);
        QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
    }
    ShellFixture next;
    next.module.LoadSettings();
    QCOMPARE(next.module.WatchState.OnBeep, TruthTrue);
    QCOMPARE(next.module.WatchState.LockPort, TruthFalse);
    QCOMPARE(next.module.WatchState.Port, qint16(8080));
    QCOMPARE(next.module.WatchState.ShowClientData, TruthTrue);
#endif
}

// Main is handed a function that builds the window. The settings have to be read after that
// function has run, since the field does not exist before, and ahead of the showing, so that the
// window appears with the stored port in place.
void TestApp::mainLoadsReadsThenShows()
{
    ScriptedDesktop desktop;
    desktop.settings[ScriptedDesktop::startupKey("Port")] = QStringLiteral("80");
    Module1 program;
    // Held outside the function so that the fixture survives Main, and declared after `program` so
    // that it is destroyed first, while the shell it unregisters from still exists.
    std::unique_ptr<ShellFixture> shell;
    QStringList order;
    QWidget *window = program.Main([&] {
        shell = std::make_unique<ShellFixture>(program);
        // Connected before the settings are read. The field starts empty, so its change to "80"
        // gives a signal, and the window's visibility at that moment tells which came first.
        QObject::connect(shell->field, &QLineEdit::textChanged, shell->field, [&] {
            order << (shell->window.isVisible() ? QStringLiteral("field after show")
                                                : QStringLiteral("field before show"));
        });
        order << QStringLiteral("loaded");
        return &shell->window;
    });
    QCOMPARE(window, &shell->window);
    QVERIFY(window->isVisible());
    // A single entry for the field also shows that its text changed once and was not touched again
    // after the show.
    QCOMPARE(order, (QStringList{"loaded", "field before show"}));
    QCOMPARE(shell->field->text(), QStringLiteral("80"));
}

// An entry is followed by two CR LF, one ending its line and one making the empty line below; the
// next entry comes after them and replaces nothing.
void TestApp::addLogLineAppendsEntryAndEmptyLine()
{
    ScriptedDesktop desktop;
    ShellFixture shell;
    shell.module.AddLogLine(QStringLiteral("Beep on Connect Enabled"));
    QCOMPARE(shell.log->text(), QStringLiteral("Beep on Connect Enabled\r\n\r\n"));
    shell.module.AddLogLine(QStringLiteral("Beep on Connect Disabled"));
    QCOMPARE(shell.log->text(), QStringLiteral("Beep on Connect Enabled\r\n\r\nBeep on Connect Disabled\r\n\r\n"));
}

// FileExists asks for more than a name on the disk: the path must lead to a file with at least one
// byte, so an empty file and a folder both count as missing.
void TestApp::fileExists_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: no file is made
    QTest::addColumn<bool>("exists");
    QTest::newRow("missing") << "missing.log" << QByteArray() << false;
    // QByteArray("") is empty but not null, so the test does create this file.
    QTest::newRow("empty file") << "empty.log" << QByteArray("") << false;
    QTest::newRow("one byte") << "one.log" << QByteArray("x") << true;
    QTest::newRow("folder") << "." << QByteArray() << false;
    QTest::newRow("no name") << "" << QByteArray() << false;
    QTest::newRow("inside a missing folder") << "nowhere/x.log" << QByteArray() << false;
}

void TestApp::fileExists()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QTemporaryDir dir;
    // filePath() with no name would give the folder itself, which is the row above it in the
    // table.
    const QString path = name.isEmpty() ? QString() : dir.filePath(name);
    if (!content.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QCOMPARE(FileExists(path), exists);
}

// A locale without a translation gives no language name and the English source texts, for the
// program and for Qt's buttons alike.
void TestApp::translationForLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("listen"); // the main window's button
    QTest::addColumn<QString>("yes");    // Qt's own button text
    QTest::newRow("C") << "C"
                       << ""
                       << "Listen"
                       << "&Yes";
    QTest::newRow("American English") << "en_US"
                                      << ""
                                      << "Listen"
                                      << "&Yes";
    QTest::newRow("British English") << "en_GB"
                                     << ""
                                     << "Listen"
                                     << "&Yes";
    QTest::newRow("French: none, so English throughout") << "fr_FR"
                                                         << ""
                                                         << "Listen"
                                                         << "&Yes";
    QTest::newRow("German") << "de_DE"
                            << "de" << QString::fromUtf8("Überwachen") << "&Ja";
    // The language decides, not the country: de_AT gets the same texts as de_DE.
    QTest::newRow("Austrian German") << "de_AT"
                                     << "de" << QString::fromUtf8("Überwachen") << "&Ja";
}

// One text of the program and one of Qt's own are looked up, as they have to change together.
// After unloading both must be back in English.
void TestApp::translationForLocale()
{
    QFETCH(QString, locale);
    QTEST(LoadTranslations(QLocale(locale)), "language");
    QTEST(QCoreApplication::translate("Watch", "Listen"), "listen");
    QTEST(QCoreApplication::translate("QPlatformTheme", "&Yes"), "yes");
    // Installed translations belong to the application, not to this test, and would otherwise
    // still be there for the next row.
    UnloadTranslations();
    QCOMPARE(QCoreApplication::translate("Watch", "Listen"), QStringLiteral("Listen"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
}

// Loading for English must also take the German texts out, although it has none to put in their
// place; otherwise "Listen" would still come out as "Überwachen".
void TestApp::secondLoadReplacesTheFirst()
{
    QCOMPARE(LoadTranslations(QLocale(QStringLiteral("de_DE"))), QStringLiteral("de"));
    QCOMPARE(LoadTranslations(QLocale(QStringLiteral("en_US"))), QString());
    QCOMPARE(QCoreApplication::translate("Watch", "Listen"), QStringLiteral("Listen"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
}

// The main made here creates a QApplication, which the widgets of ShellFixture need.
QTEST_MAIN(TestApp)
#include "tst_app.moc"
