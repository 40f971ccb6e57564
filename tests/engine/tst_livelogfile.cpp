/*
 * Puts LiveLogFile in front of paths that are awkward to write to, such as links and files of
 * other users, pipes, sockets, folders, a full disk and a file renamed while open, and checks the
 * bytes that end up on disk and the failures told. Each test prepares the path first, then
 * attaches a spy to failed before open(), since open() itself may report. A refused path makes
 * open() return false and gives one message; the write that follows must change nothing and add no
 * second message. The tests of ownership need root, and others skip themselves on platforms where
 * their case cannot arise.
 */
#include "engine/system/clock.h"
#include "engine/output/livelogfile.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <QCoreApplication>
#include <QScopeGuard>

#include <windows.h>
#endif

namespace {

const QByteArray Entry = "Data From Client: an entry\r\n";

// A clock that stands still, for the times the file writes.
class StillClock : public Clock
{
public:
    // The offset is given in seconds: 3600 is one hour east, which the JSON gap line shows as
    // +01:00, after the milliseconds .123.
    QDateTime now() override { return QDateTime(QDate(2026, 12, 22), QTime(10, 0, 0, 123), QTimeZone(3600)); }
};

#ifdef Q_OS_UNIX
// The user a link may belong to that is neither root nor the folder's owner.
constexpr uid_t Nobody = 65534;
#endif

} // namespace

class TestLiveLogFile : public QObject
{
    Q_OBJECT

private slots:
    void followsOnlyLinksNobodyElsePlanted_data();
    void followsOnlyLinksNobodyElsePlanted();
    void writesNoOtherUsersFileInASharedFolder_data();
    void writesNoOtherUsersFileInASharedFolder();
    void writesOnlyToOrdinaryFiles_data();
    void writesOnlyToOrdinaryFiles();
    void fullDiskLeavesWholeEntriesAndMarksTheGap_data();
    void fullDiskLeavesWholeEntriesAndMarksTheGap();
    void sharedWhileWritten();
    void followsAFileMovedAway();
};

void TestLiveLogFile::followsOnlyLinksNobodyElsePlanted_data()
{
    // The link is "shared/watch.log", or "shared/dir" on the way to
    // "dir/watch.log"; it leads out of the shared folder.
    QTest::addColumn<bool>("onTheWay");
    // Octal: the leading 1 in 01777 is the sticky bit, under which an entry may be renamed or
    // removed only by its owner, the folder's owner or root. A last digit of 7 lets everyone write
    // to the folder, 5 does not.
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("folderIsNobodys");
    QTest::addColumn<bool>("linkIsNobodys");
    QTest::addColumn<bool>("followed");
    // The rows add up to one rule: where anyone may write to the folder, a link is followed only
    // if it belongs to this user or to the folder's owner. The sticky bit makes no difference
    // here, unlike for the files in the next test.
    QTest::newRow("another user's, in a sticky folder anyone writes to") << false << 01777 << false << true << false;
    QTest::newRow("another user's folder link on the way") << true << 01777 << false << true << false;
    QTest::newRow("this user's, in a sticky folder anyone writes to") << false << 01777 << false << false << true;
    QTest::newRow("the sticky folder owner's") << false << 01777 << true << true << true;
    QTest::newRow("another user's, in a folder only root writes to") << false << 0755 << false << true << true;
    QTest::newRow("another user's, in a folder anyone writes to, not sticky")
            << false << 0777 << false << true << false;
    QTest::newRow("another user's folder link on the way, not sticky") << true << 0777 << false << true << false;
    QTest::newRow("the owner's, in a folder anyone writes to, not sticky") << false << 0777 << true << true << true;
}

void TestLiveLogFile::followsOnlyLinksNobodyElsePlanted()
{
#ifndef Q_OS_UNIX
    QSKIP("symbolic links with owners are Unix's");
#else
    QFETCH(bool, onTheWay);
    QFETCH(int, folderMode);
    QFETCH(bool, folderIsNobodys);
    QFETCH(bool, linkIsNobodys);
    QFETCH(bool, followed);
    // Skipped, not failed, for ordinary users: the chown and lchown calls below would be refused.
    if (::geteuid() != 0)
        QSKIP("only root can give a link to another user");
    QTemporaryDir dir;
    const QString shared = dir.filePath(QStringLiteral("shared"));
    const QString targetFolder = dir.filePath(QStringLiteral("private"));
    QVERIFY(QDir().mkdir(shared) && QDir().mkdir(targetFolder));
    const QString target = targetFolder + QStringLiteral("/watch.log");
    // Has a line already, so that a followed link shows as an entry added after it and a refused
    // one as no change at all.
    TestSupport::writeFile(target, "kept\r\n");
    QString link;
    QString path;
    if (onTheWay) {
        link = shared + QStringLiteral("/dir");
        QVERIFY(QFile::link(targetFolder, link));
        path = link + QStringLiteral("/watch.log");
    } else {
        link = shared + QStringLiteral("/watch.log");
        QVERIFY(QFile::link(target, link));
        path = link;
    }
    const QByteArray nativeShared = QFile::encodeName(shared);
    // Set with chmod because the mode mkdir gives depends on the umask.
    QCOMPARE(::chmod(nativeShared.constData(), mode_t(folderMode)), 0);
    if (folderIsNobodys)
        QCOMPARE(::chown(nativeShared.constData(), Nobody, Nobody), 0);
    // lchown changes the link itself; chown would go through it and give away the target instead.
    if (linkIsNobodys)
        QCOMPARE(::lchown(QFile::encodeName(link).constData(), Nobody, Nobody), 0);

    LiveLogFile log(path);
    QSignalSpy failed(&log, &LiveLogFile::failed);
    QCOMPARE(log.open(), followed);
    // Written even when open() has refused: the entry must neither reach the target nor cause a
    // second failure.
    log.write(Entry);
    if (followed) {
        QCOMPARE(TestSupport::readFile(target), "kept\r\n" + Entry);
        QCOMPARE(failed.size(), 0);
    } else {
        QCOMPARE(TestSupport::readFile(target), QByteArray("kept\r\n"));
        QCOMPARE(failed.size(), 1);
        const QString message = failed[0][0].toString();
        // The message names both the path asked for and the link that stopped it. They differ when
        // the link is on the way: "shared/dir/watch.log" against "shared/dir".
        QVERIFY2(message.contains(path)
                         && message.contains(QStringLiteral("the symbolic link %1 is not followed").arg(link)),
                 qPrintable(message));
    }
    // Nothing was made in the shared folder beside the link.
    QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(), 1);
#endif
}

void TestLiveLogFile::writesNoOtherUsersFileInASharedFolder_data()
{
    // "shared/watch.log", made by its owner readable and writable by all.
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("folderIsNobodys");
    QTest::addColumn<bool>("fileIsNobodys");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("written");
    // The rule in these rows: an existing file is refused if its folder is sticky, someone besides
    // the folder's owner may write there, and the file belongs neither to this user nor to the
    // folder's owner. Write permission for the group is enough, as 01770 shows; without the sticky
    // bit the file is written to.
    QTest::newRow("another user's, in a sticky folder anyone writes to") << 01777 << false << true << true << false;
    QTest::newRow("another user's, in a sticky folder its group writes to") << 01770 << false << true << true << false;
    QTest::newRow("this user's, in a sticky folder anyone writes to") << 01777 << false << false << true << true;
    QTest::newRow("the sticky folder owner's") << 01777 << true << true << true << true;
    QTest::newRow("another user's, in a sticky folder only its owner writes to")
            << 01755 << false << true << true << true;
    QTest::newRow("another user's, in a folder anyone writes to, not sticky") << 0777 << false << true << true << true;
    // Nothing exists yet, so whoever owns the folder, the file is made by this user and so is this
    // user's.
    QTest::newRow("a new file, in a sticky folder anyone writes to") << 01777 << true << false << false << true;
}

void TestLiveLogFile::writesNoOtherUsersFileInASharedFolder()
{
#ifndef Q_OS_UNIX
    QSKIP("files with owners in sticky folders are Unix's");
#else
    QFETCH(int, folderMode);
    QFETCH(bool, folderIsNobodys);
    QFETCH(bool, fileIsNobodys);
    QFETCH(bool, exists);
    QFETCH(bool, written);
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    QTemporaryDir dir;
    const QString shared = dir.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(shared));
    const QString path = shared + QStringLiteral("/watch.log");
    const QByteArray nativePath = QFile::encodeName(path);
    const QByteArray kept = "their own line\r\n";
    if (exists) {
        TestSupport::writeFile(path, kept);
        // Open to everyone whatever the umask, so that a refusal comes from who owns the file and
        // not from its mode.
        QCOMPARE(::chmod(nativePath.constData(), 0666), 0);
        if (fileIsNobodys)
            QCOMPARE(::chown(nativePath.constData(), Nobody, Nobody), 0);
    }
    const QByteArray nativeShared = QFile::encodeName(shared);
    QCOMPARE(::chmod(nativeShared.constData(), mode_t(folderMode)), 0);
    if (folderIsNobodys)
        QCOMPARE(::chown(nativeShared.constData(), Nobody, Nobody), 0);

    LiveLogFile log(path);
    QSignalSpy failed(&log, &LiveLogFile::failed);
    QCOMPARE(log.open(), written);
    log.write(Entry);
    // Looked up after the write, to show whose the file is now and with what mode.
    struct stat after;
    QCOMPARE(::stat(nativePath.constData(), &after), 0);
    if (written) {
        QCOMPARE(TestSupport::readFile(path), (exists ? kept : QByteArray()) + Entry);
        QCOMPARE(failed.size(), 0);
        if (!exists) {
            QCOMPARE(after.st_uid, ::geteuid());
            // The mask drops the bits for the kind of file and keeps the permissions with the
            // set-id and sticky bits. A new log is readable by its owner alone, even in a folder
            // open to everyone.
            QCOMPARE(after.st_mode & 07777, mode_t(0600));
        }
    } else {
        QCOMPARE(TestSupport::readFile(path), kept);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(),
                 QStringLiteral("Vardelune cannot open the log file %1: the file %1 is not written to: it lies in a "
                                "sticky folder that others may write to, and belongs neither to this user nor to "
                                "the folder's owner")
                         .arg(path));
        // Refusing must leave the file with its owner too, not just its contents.
        QCOMPARE(after.st_uid, Nobody);
    }
#endif
}

void TestLiveLogFile::writesOnlyToOrdinaryFiles_data()
{
    // A word the test turns into an object at its own path, or else the path to open as it stands.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // empty: written to
#ifdef Q_OS_WIN
    // Windows' named pipes live under \\.\pipe\, and NUL is its null device.
    QTest::newRow("a named pipe") << "pipe"
                                  << "it is a named pipe";
    QTest::newRow("a folder") << "folder"
                              << "it is a folder";
    QTest::newRow("the null device") << "NUL"
                                     << "";
    return;
#endif
    QTest::newRow("a named pipe without a reader") << "fifo"
                                                   << "it is a named pipe";
    QTest::newRow("a named pipe with a reader") << "read fifo"
                                                << "it is a named pipe";
    QTest::newRow("a socket") << "socket"
                              << "it is a socket";
    QTest::newRow("a folder") << "folder"
                              << "it is a folder";
    // Not every Unix has this device, so the row is added only where it exists.
    if (QFile::exists(QStringLiteral("/dev/full")))
        QTest::newRow("a device") << "/dev/full"
                                  << "it is a device";
    QTest::newRow("the null device") << "/dev/null"
                                     << "";
    // The kind that counts is that of the link's target, which here is allowed.
    QTest::newRow("the null device through a link") << "link to /dev/null"
                                                    << "";
}

void TestLiveLogFile::writesOnlyToOrdinaryFiles()
{
#ifdef Q_OS_WIN
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("watch.log"));
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Closes the pipe on every way out, since a failed check returns from the middle of the test.
    // It stays open until then because a named pipe exists only while a handle to it does.
    const auto closePipe = qScopeGuard([&] {
        if (pipe != INVALID_HANDLE_VALUE)
            ::CloseHandle(pipe);
    });
    if (kind == QLatin1String("pipe")) {
        // The process number keeps two runs at the same time from meeting on one name. The slashes
        // are turned into backslashes for the call that makes the pipe.
        path = QStringLiteral("//./pipe/vardelune-live-%1").arg(QCoreApplication::applicationPid());
        pipe = ::CreateNamedPipeW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                  PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
        QVERIFY(pipe != INVALID_HANDLE_VALUE);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else {
        path = kind;
    }
    LiveLogFile log(path);
    QSignalSpy failed(&log, &LiveLogFile::failed);
    QCOMPARE(log.open(), reason.isEmpty());
    log.write(Entry);
    if (reason.isEmpty()) {
        QCOMPARE(failed.size(), 0);
    } else {
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(),
                 QStringLiteral("Vardelune cannot open the log file %1: %2").arg(path, reason));
    }
#elif !defined(Q_OS_UNIX)
    QSKIP("pipes and sockets in the file system are Unix's");
#else
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("watch.log"));
    const QByteArray native = QFile::encodeName(path);
    // Declared outside the branch that uses it: the socket has to stay in the folder while the log
    // tries to open it.
    QLocalServer socketServer;
    int reader = -1;
    // Matches both "fifo" and "read fifo"; the second also gets a reader.
    if (kind.endsWith(QLatin1String("fifo"))) {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        // O_NONBLOCK lets the read end open without a writer, where a plain open would wait for
        // one. With a reader present a writer could get in, so a refusal has to come from the file
        // being a pipe.
        if (kind.startsWith(QLatin1String("read")))
            QVERIFY((reader = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0);
    } else if (kind == QLatin1String("socket")) {
        QVERIFY2(socketServer.listen(path), qPrintable(socketServer.errorString()));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind.startsWith(QLatin1String("link to "))) {
        // "link to " is 8 characters long, so mid(8) leaves "/dev/null" as the target.
        QVERIFY(QFile::link(kind.mid(8), path));
    } else {
        path = kind;
    }
    LiveLogFile log(path);
    QSignalSpy failed(&log, &LiveLogFile::failed);
    // At once, whoever reads or does not.
    QCOMPARE(log.open(), reason.isEmpty());
    log.write(Entry);
    if (reader >= 0) {
        // Nothing came, and no writer is left holding it.
        char byte;
        // A non-blocking read gives 0 only when the pipe is empty and nobody holds it for writing.
        // With a writer still there it would give -1, and with a byte written 1.
        QCOMPARE(::read(reader, &byte, 1), ssize_t(0));
        ::close(reader);
    }
    if (reason.isEmpty()) {
        QCOMPARE(failed.size(), 0);
    } else {
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(),
                 QStringLiteral("Vardelune cannot open the log file %1: %2").arg(path, reason));
    }
#endif
}

void TestLiveLogFile::fullDiskLeavesWholeEntriesAndMarksTheGap_data()
{
    // Entries in one write each, or a turn's entries in one write together,
    // by the caller or by the file's writer; the log's text, or JSON Lines.
    QTest::addColumn<int>("together");
    // Chooses both the shape of the entries and the form in which the gap is told.
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("behind");
    QTest::newRow("one at a time") << 1 << false << false;
    QTest::newRow("three in a write") << 3 << false << false;
    QTest::newRow("JSON, one at a time") << 1 << true << false;
    QTest::newRow("JSON, three in a write") << 3 << true << false;
    QTest::newRow("by the writer, three in a write") << 3 << false << true;
    QTest::newRow("JSON, by the writer, three in a write") << 3 << true << true;
}

void TestLiveLogFile::fullDiskLeavesWholeEntriesAndMarksTheGap()
{
#ifndef Q_OS_UNIX
    QSKIP("no small disk can be made from a Windows program (it has no file size limit to lower)");
#else
    QFETCH(int, together);
    QFETCH(bool, json);
    QFETCH(bool, behind);
    TestSupport::SmallDisk disk(8192);
    QVERIFY2(disk.error().isEmpty(), qPrintable(disk.error()));
    const bool mounted = disk.reason() == qt_error_string(ENOSPC);
    // Room that can be given back once the disk is full.
    const QString filler = disk.path() + QStringLiteral("/filler");
    TestSupport::writeFile(filler, QByteArray(4096, 'f'));
    const QString path = disk.path() + QStringLiteral("/watch.log");
    StillClock clock;
    LiveLogFile log(path, json ? StartOptions::Format::Json : StartOptions::Format::Text, clock);
    QSignalSpy failed(&log, &LiveLogFile::failed);
    QVERIFY(log.open());

    // Entries that do not divide the room: one of them is cut short.
    const auto entry = [json](int i) {
        const QByteArray number = QByteArray::number(i);
        // Both forms come to 99 bytes: 97 and the line end, or 6 before and 3 after the 90. That
        // divides neither 4096 nor 8192: 41 entries take 4059 bytes of 4096 and leave 37, too few
        // for another.
        return json ? "{\"n\":\"" + number.rightJustified(90, '.') + "\"}\n" : number.rightJustified(97, '.') + "\r\n";
    };
    int i = 0;
    // Writes the next entries by the way the row asks for and returns them. The counter moves on
    // whether or not they were written, so lost entries leave their numbers out.
    const auto writeSome = [&] {
        QList<QByteArray> entries;
        for (int k = 0; k < together; ++k)
            entries << entry(i++);
        if (behind) {
            for (const QByteArray &e : std::as_const(entries))
                log.writeBehind(e);
            // The entries were handed to the file's writer; the failure and the contents can be
            // looked at only once it is done with them.
            log.settle();
        } else if (together == 1)
            log.write(QByteArrayView(entries[0]));
        else
            log.write(entries);
        return entries;
    };
    QByteArray written;
    QList<QByteArray> last;
    // Stops at the first failure. The bound of 1000 entries, some 99,000 bytes, ends the loop if
    // the disk never fills.
    while (failed.isEmpty() && i < 1000) {
        last = writeSome();
        if (failed.isEmpty())
            written += last.join();
    }
    QVERIFY(!failed.isEmpty());
    QVERIFY(!written.isEmpty());
    // Of the write that met the end of the room, the entries that fitted
    // whole, and nothing of the others.
    const QByteArray full = TestSupport::readFile(path);
    QVERIFY(full.startsWith(written));
    // Whole entries of the last write that got in. The division would hide a piece of an entry,
    // but the exact comparison below finds it.
    const qsizetype fitted = (full.size() - written.size()) / entry(0).size();
    QVERIFY(fitted < together);
    written += last.mid(0, fitted).join();
    qint64 lost = together - fitted;
    QCOMPARE(full, written);
    writeSome();
    writeSome();
    // Two more turns against a full disk are lost whole. If one of three entries fitted, 2 were
    // lost before and 6 now, so the gap must say 8.
    lost += 2 * together;
    QCOMPARE(TestSupport::readFile(path), written);

    if (mounted) {
        QVERIFY(QFile::remove(filler));
    } else {
        // The stand-in limits the size of any file: lift it (the disk puts
        // it back when it goes).
        struct rlimit limit;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        // Raising the soft limit as far as the hard one needs no privilege.
        limit.rlim_cur = limit.rlim_max;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // The first write with room again: the gap goes in ahead of this entry, at the place where the
    // others are missing.
    log.write(entry(i));
    // In JSON an event of its own, which every reader of the lines can take.
    const QByteArray gap = json ? "{\"count\":" + QByteArray::number(lost) + ",\"event\":\"gap\",\"reason\":\""
                                           + disk.reason().toUtf8() + "\",\"time\":\"2026-12-22T10:00:00.123+01:00\"}\n"
                                : "[Vardelune: " + QByteArray::number(lost)
                                           + " entries not written: " + disk.reason().toUtf8() + "]\r\n";
    QCOMPARE(TestSupport::readFile(path), written + gap + entry(i));
    // Once, however many entries were lost.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].toString(),
             QStringLiteral("Vardelune cannot write to the log file %1: %2").arg(path, disk.reason()));
    // By now the gap has been told, so these entries must follow the last one directly, with no
    // second mark between them.
    log.write(QList<QByteArray>{entry(i + 1), entry(i + 2)});
    QVERIFY(TestSupport::readFile(path).endsWith(entry(i) + entry(i + 1) + entry(i + 2)));
    if (json) {
        for (const QByteArray &line : TestSupport::readFile(path).split('\n')) {
            QJsonParseError error;
            // The file ends in a line feed, so the last piece of the split is empty and is let
            // through.
            QVERIFY2(line.isEmpty() || QJsonDocument::fromJson(line, &error).isObject(), line.constData());
        }
    }
#endif
}

// A person follows the log with another program, and may rename or delete
// it to rotate it, while the watch writes it.
void TestLiveLogFile::sharedWhileWritten()
{
#ifndef Q_OS_WIN
    QSKIP("on POSIX any file may be read, renamed and deleted while written");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("watch.log"));
    LiveLogFile log(path);
    QSignalSpy failed(&log, &LiveLogFile::failed);
    QVERIFY(log.open());
    log.write(Entry);
    QFile reader(path);
    QVERIFY2(reader.open(QIODevice::ReadOnly), qPrintable(reader.errorString()));
    QCOMPARE(reader.readAll(), Entry);
    log.write(Entry);
    // The reader keeps its place, so it gets just the entry added since its last read.
    QCOMPARE(reader.readAll(), Entry);
    // Closed first, so that the rename and removal meet the log's own handle and not the reader's.
    reader.close();
    const QString moved = dir.filePath(QStringLiteral("watch.log.1"));
    QVERIFY(QFile::rename(path, moved));
    QVERIFY(QFile::remove(moved));
    QCOMPARE(failed.size(), 0);
#endif
}

// Windows' rotation: the file is renamed; the next entry written a second
// or more after the last look goes into a new file under the old name, and
// none is lost before that. (A file deleted while open stays under its name
// until it is closed, under Wine and on older Windows: it is no way to
// rotate.)
void TestLiveLogFile::followsAFileMovedAway()
{
#ifndef Q_OS_WIN
    QSKIP("on POSIX SIGHUP asks for the new file (tested with the console watcher)");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("watch.log"));
    const QString moved = dir.filePath(QStringLiteral("watch.log.1"));
    LiveLogFile log(path);
    QSignalSpy failed(&log, &LiveLogFile::failed);
    QVERIFY(log.open());
    log.write("first\r\n");
    QVERIFY(QFile::rename(path, moved));
    // Longer than the second that has to pass before the log looks again whether its file is still
    // under its name.
    QTest::qWait(1100);
    log.write("second\r\n");
    // Written straight after, without a new look being due: it has to go on in the new file.
    log.write("third\r\n");
    QCOMPARE(TestSupport::readFile(moved), QByteArray("first\r\n"));
    QCOMPARE(TestSupport::readFile(path), QByteArray("second\r\nthird\r\n"));
    QCOMPARE(failed.size(), 0);
#endif
}

QTEST_MAIN(TestLiveLogFile)

#include "tst_livelogfile.moc"
