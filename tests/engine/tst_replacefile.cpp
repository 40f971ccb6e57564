#include "engine/system/replacefile.h"
#include "engine/output/clientdatafile.h"
#include "engine/text/logstore.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QSaveFile>
#include <QCoreApplication>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace {

const QByteArray NewContent = "the new log\r\n\r\n";

// The three steps as a save takes them: `data` in place of the file at
// `path`, or false with the reason it is not.
bool replace(const QString &path, const QByteArray &data, QString *reason)
{
    QSaveFile file(path);
    return openReplacement(file, reason) && writeAll(file, data, reason) && commitReplacement(file, reason);
}

} // namespace

class TestReplaceFile : public QObject
{
    Q_OBJECT

private slots:
    void refusesWhatCannotBeWritten_data();
    void refusesWhatCannotBeWritten();
    void refusesWhatIsNotAnOrdinaryFile_data();
    void refusesWhatIsNotAnOrdinaryFile();
    void reservedDeviceNames_data();
    void reservedDeviceNames();
    void refusesReservedDeviceNames_data();
    void refusesReservedDeviceNames();
    void keepsOwnerGroupAndMode();
    void newFileMode_data();
    void newFileMode();
    void replacesThroughSymbolicLink();
    void refusesToTakeAnotherUsersFile();
    void fullDisk_data();
    void fullDisk();
};

void TestReplaceFile::refusesWhatCannotBeWritten_data()
{
    TestSupport::unwritableTargets();
}

void TestReplaceFile::refusesWhatCannotBeWritten()
{
    QFETCH(QString, name);
    const TestSupport::UnwritableTarget target(name);
    const QString path = target.path();
    QString reason;
    bool replaced = false;
    const QString notWritten = target.write([&] { replaced = replace(path, NewContent, &reason); });
    QVERIFY2(notWritten.isEmpty(), qPrintable(notWritten));
    QVERIFY(!replaced);
    QVERIFY(!reason.isEmpty());
#ifdef Q_OS_WIN
    if (target.isReadOnlyFile()) {
        QCOMPARE(reason, path + QStringLiteral(" is read-only, so it is not replaced."));
        // Never made writable to be replaced.
        QVERIFY(::GetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()))
                & FILE_ATTRIBUTE_READONLY);
    }
#endif
    const QString changed = target.untouched();
    QVERIFY2(changed.isEmpty(), qPrintable(changed));
}

void TestReplaceFile::refusesWhatIsNotAnOrdinaryFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a device") << "device";
    QTest::newRow("a named pipe without a reader") << "fifo";
    QTest::newRow("a socket") << "socket";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a link to a named pipe") << "link to fifo";
}

void TestReplaceFile::refusesWhatIsNotAnOrdinaryFile()
{
    QFETCH(QString, kind);
#ifdef Q_OS_WIN
    // Windows has folders and named pipes (under \\.\pipe\, not in a folder
    // of one's own); its devices are the reserved names, tested on their own.
    QString path;
    QTemporaryDir dir;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    const auto closePipe = qScopeGuard([&] {
        if (pipe != INVALID_HANDLE_VALUE)
            ::CloseHandle(pipe);
    });
    if (kind == QLatin1String("folder")) {
        path = dir.filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("fifo")) {
        path = QStringLiteral("//./pipe/vardelune-test-%1").arg(QCoreApplication::applicationPid());
        pipe = ::CreateNamedPipeW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                  PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        QVERIFY(pipe != INVALID_HANDLE_VALUE);
    } else {
        QSKIP("device nodes, sockets and links to pipes in the file system are Unix's");
    }
    QString reason;
    QVERIFY(!replace(path, NewContent, &reason));
    QVERIFY2(reason.contains(QStringLiteral("not an ordinary file")), qPrintable(reason));
    if (kind == QLatin1String("folder")) {
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"target"});
    }
#elif !defined(Q_OS_UNIX)
    QSKIP("devices, pipes and sockets in the file system are Unix's");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("target"));
    const QByteArray native = QFile::encodeName(path);
    QLocalServer socketServer;
    if (kind == QLatin1String("device")) {
        // The null device made here as root; as anyone else, a link to the
        // machine's own, which only root could replace.
        if (::geteuid() != 0)
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), path));
        else if (::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP(qPrintable(QStringLiteral("root may not make a device node here (a user namespace?): ")
                             + qt_error_string(errno)));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(native.constData(), 0644), 0);
    } else if (kind == QLatin1String("link to fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0644), 0);
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("pipe")), path));
    } else if (kind == QLatin1String("socket")) {
        QVERIFY2(socketServer.listen(path), qPrintable(socketServer.errorString()));
    } else {
        QVERIFY(QDir().mkdir(path));
    }
    struct stat before;
    QCOMPARE(::lstat(native.constData(), &before), 0);

    // A pipe without a reader would hold an open for writing forever: the
    // replacement must come back at once, refused.
    QString reason;
    QVERIFY(!replace(path, NewContent, &reason));
    QVERIFY2(reason.contains(QStringLiteral("not an ordinary file")), qPrintable(reason));

    // Left as it was: the same kind of thing, the same inode.
    struct stat after;
    QCOMPARE(::lstat(native.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(),
             kind == QLatin1String("link to fifo") ? 2 : 1);
#endif
}

void TestReplaceFile::reservedDeviceNames_data()
{
    // The name as the last part of a path, and whether Windows takes it for
    // one of its devices (in any folder, with any extension).
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("device");
    for (const char *device : {"CON", "PRN", "AUX", "NUL", "COM1", "COM9", "LPT1", "LPT9"})
        QTest::addRow("%s", device) << QString::fromLatin1(device) << true;
    QTest::newRow("small letters") << "nul" << true;
    QTest::newRow("mixed letters") << "CoM3" << true;
    QTest::newRow("with an extension") << "con.log" << true;
    QTest::newRow("with two extensions") << "nul.tar.gz" << true;
    QTest::newRow("spaces before the extension") << "COM1 .log" << true;
    QTest::newRow("dots and spaces at the end") << "aux.. " << true;
    QTest::newRow("superscript digit") << QString::fromUtf8("LPT\u00b9") << true;
    QTest::newRow("longer name") << "console.log" << false;
    QTest::newRow("device name inside") << "my-nul.log" << false;
    QTest::newRow("two digits") << "COM10" << false;
    QTest::newRow("no digit") << "LPT" << false;
    QTest::newRow("extension only") << ".nul" << false;
    QTest::newRow("an ordinary log") << "watch.log" << false;
}

void TestReplaceFile::reservedDeviceNames()
{
    QFETCH(QString, name);
    QTEST(isReservedDeviceName(name), "device");
}

void TestReplaceFile::refusesReservedDeviceNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("CON") << "CON";
    QTest::newRow("nul.txt") << "nul.txt";
    QTest::newRow("PRN.log") << "PRN.log";
    QTest::newRow("AUX") << "AUX";
    QTest::newRow("COM1 .log") << "COM1 .log";
    QTest::newRow("lpt9") << "lpt9";
}

// Saved under a device's name, the log would go to the device (or nowhere)
// and the person would think it kept.
void TestReplaceFile::refusesReservedDeviceNames()
{
#ifndef Q_OS_WIN
    QSKIP("the device names are Windows' own");
#else
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QString reason;
    QVERIFY(!replace(path, NewContent, &reason));
    QCOMPARE(reason, path + QStringLiteral(" is not an ordinary file (it is a device), so it is not replaced."));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
#endif
}

void TestReplaceFile::keepsOwnerGroupAndMode()
{
#ifndef Q_OS_UNIX
    QSKIP("owners and modes are Unix's");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("theirs.log"));
    TestSupport::writeFile(path, "their old log");
    const QByteArray native = QFile::encodeName(path);
    // Another user's file readable by their group, when root replaces it;
    // for anyone else, their own file with a mode the default would not give.
    const bool root = ::geteuid() == 0;
    const uid_t owner = root ? 65534 : ::geteuid();
    const gid_t group = root ? 65534 : ::getegid();
    const mode_t mode = root ? 0640 : 0604;
    QCOMPARE(::chown(native.constData(), owner, group), 0);
    QCOMPARE(::chmod(native.constData(), mode), 0);
    QString reason;
    QVERIFY2(replace(path, NewContent, &reason), qPrintable(reason));
    QCOMPARE(TestSupport::readFile(path), NewContent);
    struct stat after;
    QCOMPARE(::stat(native.constData(), &after), 0);
    QCOMPARE(after.st_uid, owner);
    QCOMPARE(after.st_gid, group);
    QCOMPARE(after.st_mode & 07777, mode);
#endif
}

void TestReplaceFile::newFileMode_data()
{
    // A saved log, or a client's data; over a file of another user's (when
    // root; this user's otherwise) readable by all, or where none was.
    QTest::addColumn<bool>("clientData");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<int>("mode");
    QTest::newRow("a new log") << false << false << 0644;
    QTest::newRow("new client data") << true << false << 0600;
    QTest::newRow("client data in place of a file") << true << true << 0644;
}

void TestReplaceFile::newFileMode()
{
#ifndef Q_OS_UNIX
    QSKIP("modes are Unix's");
#else
    QFETCH(bool, clientData);
    QFETCH(bool, existing);
    QFETCH(int, mode);
    const mode_t umaskWas = ::umask(022);
    const auto restore = qScopeGuard([umaskWas] { ::umask(umaskWas); });
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved"));
    const QByteArray native = QFile::encodeName(path);
    const uid_t owner = ::geteuid() == 0 ? 65534 : ::geteuid();
    if (existing) {
        TestSupport::writeFile(path, "old");
        QCOMPARE(::chown(native.constData(), owner, owner == 65534 ? 65534 : ::getegid()), 0);
        QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);
    }
    QString reason;
    const QByteArray bytes("raw\0bytes\xff", 10);
    if (clientData) {
        LogStore store;
        store.appendData("Data From Client: ", "raw", "\r\n", bytes, 1);
        QVERIFY2(saveClientData(store, 1, path, &reason), qPrintable(reason));
    } else {
        QVERIFY2(replace(path, bytes, &reason), qPrintable(reason));
    }
    QCOMPARE(TestSupport::readFile(path), bytes);
    struct stat after;
    QCOMPARE(::stat(native.constData(), &after), 0);
    QCOMPARE(after.st_mode & 07777, mode_t(mode));
    QCOMPARE(after.st_uid, existing ? owner : ::geteuid());
#endif
}

void TestReplaceFile::replacesThroughSymbolicLink()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("real.log"));
    const QString link = dir.filePath(QStringLiteral("link.log"));
    TestSupport::writeFile(target, "old");
#ifdef Q_OS_WIN
    // QFile::link makes a shortcut there, which is an ordinary file; a
    // symbolic link needs the privilege (or Developer Mode) to be made, and
    // Wine 8 answers that it made one without making it.
    if (!::CreateSymbolicLinkW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(link).utf16()), L"real.log",
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
        || !QFileInfo(link).isSymLink())
        QSKIP("no symbolic link can be made here (this user may not, or Wine, which makes none)");
#else
    QVERIFY(QFile::link(QStringLiteral("real.log"), link));
#endif
    QString reason;
    QVERIFY2(replace(link, NewContent, &reason), qPrintable(reason));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), QFileInfo(target).absoluteFilePath());
    QCOMPARE(TestSupport::readFile(target), NewContent);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
}

void TestReplaceFile::refusesToTakeAnotherUsersFile()
{
#ifndef Q_OS_UNIX
    QSKIP("owners are Unix's");
#else
    // Root's file that everyone may write, replaced by an ordinary user: a
    // replacement would be that user's, so the file is left as it is.
    if (::geteuid() != 0)
        QSKIP("needs root, to make a file of another user's");
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    const QString path = dir.filePath(QStringLiteral("shared.log"));
    TestSupport::writeFile(path, "root's log");
    QFile::setPermissions(path, QFileDevice::Permissions(0x6666));
    QString reason;
    bool replaced = false;
    {
        TestSupport::AsOrdinaryUser user;
        QVERIFY2(user.error().isEmpty(), qPrintable(user.error()));
        replaced = replace(path, NewContent, &reason);
    }
    QVERIFY(!replaced);
    QVERIFY2(reason.contains(QStringLiteral("owner")), qPrintable(reason));
    QCOMPARE(TestSupport::readFile(path), QByteArray("root's log"));
    QCOMPARE(QFileInfo(path).ownerId(), 0u);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
#endif
}

void TestReplaceFile::fullDisk_data()
{
    QTest::addColumn<int>("size");
    // Beyond what a write buffers: writeAll itself fails.
    QTest::newRow("full while writing") << 200000;
    // Within the buffer: the write seems to succeed, and only putting the file
    // in place finds the disk full.
    QTest::newRow("full at the commit") << 9000;
}

void TestReplaceFile::fullDisk()
{
    QFETCH(int, size);
#ifdef Q_OS_WIN
    QSKIP("no small disk can be made from a Windows program (it has no file size limit to lower)");
#endif
    const QByteArray old("the old log stays");
    TestSupport::SmallDisk disk(4096);
    QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
    const QString path = disk.path() + QStringLiteral("/full.log");
    TestSupport::writeFile(path, old);
    QString reason;
    QVERIFY(!replace(path, QByteArray(size, 'x'), &reason));
    QCOMPARE(reason, disk.reason());
    QCOMPARE(TestSupport::readFile(path), old);
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"full.log"});
}

QTEST_MAIN(TestReplaceFile)

#include "tst_replacefile.moc"
