#include "app/module1.h"
#include "desktop/logbox.h"
#include "engine/text/logstore.h"
#include "scripteddesktop.h"
#include "testsupport.h"
#include "watch/watch.h"
#include "watchwindow.h"

#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Save Log To File and Copy Log Window of a log that has been trimmed: the
// file is the heading, the store's bytes as they are and the closing line
// ends; the clipboard the store's text.
class TestSaveLog : public QObject
{
    Q_OBJECT

private slots:
    void trimmedLogSavedAndCopiedExactly_data();
    void trimmedLogSavedAndCopiedExactly();
};

void TestSaveLog::trimmedLogSavedAndCopiedExactly_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("ASCII") << QStringLiteral("Data From Client: abc %1\r\n");
    QTest::newRow("euro signs, CR, NUL") << QStringLiteral("Data From Client: \u20ac\u20ac %1\r") + QChar(0)
                                                    + QStringLiteral("\r\n");
    QTest::newRow("no line ends") << QStringLiteral("\U0001F600 without a line end %1 ");
}

void TestSaveLog::trimmedLogSavedAndCopiedExactly()
{
    QFETCH(QString, line);
    TestSupport::ScriptedWatchWindow w({}, std::nullopt, QDateTime(QDate(2026, 12, 22), QTime(10, 0, 0)));
    ScriptedDesktop &desktop = w.desktop;
    const std::unique_ptr<QWidget> &window = w.window;
    LogBox *log = w.Log;
    // A small log that the window's box shows, filled well past its capacity
    // (and so past several of its blocks).
    LogStore store(3 * 1024 * 1024 + 7);
    log->setStore(&store);
    QString all;
    for (int i = 0; i < 200000; ++i) {
        const QString entry = line.arg(i);
        store.append(entry);
        all += entry;
    }
    QVERIFY(store.size() <= store.capacity());
    QVERIFY(store.size() > store.capacity() - 100);
    const QByteArray kept = store.utf8();
    QVERIFY(all.toUtf8().endsWith(kept));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trimmed.log"));
    desktop.saveAnswers.enqueue(path);
    window->findChild<QAction *>(QStringLiteral("mnuSaveLog"))->trigger();
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), "Log Saved From Vardelune\r\nLog Saved On: 12-22-2026 At: 10:00:00\r\n"
                              "--------------------------------------------------\r\n"
                                      + kept + "\r\n\r\n");
    window->findChild<QAction *>(QStringLiteral("mnuCopy"))->trigger();
    QCOMPARE(desktop.clipboard.value(0), QString::fromUtf8(kept));
    log->setStore(new LogStore(LogStore::DefaultCapacity, log));
}

QTEST_MAIN(TestSaveLog)

#include "tst_savelog.moc"
