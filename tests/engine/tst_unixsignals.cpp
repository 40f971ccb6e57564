#include "engine/system/unixsignals.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTest>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#endif

class TestUnixSignals : public QObject
{
    Q_OBJECT

private slots:
    void saysWhyWhenThePipeCannotBeMade();
};

void TestUnixSignals::saysWhyWhenThePipeCannotBeMade()
{
#ifndef Q_OS_UNIX
    QSKIP("Windows has no process signals nor a pipe for them: its console's Ctrl+C is tested with the console "
          "watcher");
#else
    // The pipe is made by the first instance of the process: this one.
    {
        TestSupport::NoFreeDescriptors exhausted;
        QVERIFY(exhausted.lowered());
        UnixSignals caught({SIGUSR1});
        exhausted.restore();
        QCOMPARE(caught.errorString(), qt_error_string(EMFILE));
        // Left as it was, rather than caught into nowhere.
        struct sigaction action;
        QCOMPARE(::sigaction(SIGUSR1, nullptr, &action), 0);
        QVERIFY(action.sa_handler == SIG_DFL);
    }
    // Made by the next once a descriptor is free.
    UnixSignals caught({SIGUSR1});
    QCOMPARE(caught.errorString(), QString());
    QSignalSpy received(&caught, &UnixSignals::received);
    QCOMPARE(::raise(SIGUSR1), 0);
    QVERIFY(received.wait());
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0][0].toInt(), SIGUSR1);
#endif
}

QTEST_MAIN(TestUnixSignals)

#include "tst_unixsignals.moc"
