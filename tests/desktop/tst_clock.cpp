/*
 * Compares TimeText with Qt's own formatting, and the time QtDesktop gives with the system clock.
 */
#include "desktop/qtdesktop.h"
#include "engine/system/runtime.h"

#include <QDateTime>
#include <QTest>

class TestClock : public QObject
{
    Q_OBJECT

private slots:
    void timeTextOfEverySecond();
    void nowIsTheLocalTime();
};

void TestClock::timeTextOfEverySecond()
{
    for (int s = 0; s < 24 * 3600; ++s) {
        const QTime t = QTime(0, 0).addSecs(s);
        if (TimeText(t) != t.toString(QStringLiteral("HH:mm:ss")))
            QFAIL(qPrintable(TimeText(t) + QStringLiteral(" for ") + t.toString()));
    }
    // An invalid time has no digits to show and gives an empty text.
    QCOMPARE(TimeText(QTime()), QString());
}

void TestClock::nowIsTheLocalTime()
{
    QtDesktop desktop;
    // Several readings in a row, some within one second: each is the local
    // date and time of its instant.
    for (int i = 0; i < 50; ++i) {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const QDateTime now = desktop.now();
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        // Readings taken on both sides bracket the instant, so no tolerance is needed, however
        // slow the machine.
        QVERIFY(now.toMSecsSinceEpoch() >= before && now.toMSecsSinceEpoch() <= after);
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(now.toMSecsSinceEpoch(), Qt::LocalTime);
        QCOMPARE(now.date(), local.date());
        QCOMPARE(now.time(), local.time());
        // Five of the fifty waits last 300 ms, 1.5 seconds in all, so the readings cross into
        // another second at least once.
        QTest::qWait(i % 10 == 0 ? 300 : 1);
    }
}

QTEST_MAIN(TestClock)

#include "tst_clock.moc"
