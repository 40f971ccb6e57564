/*
 * Runs six test objects one after another under a single QApplication and turns their summed
 * failures into an exit status of 0 or 1.
 */
#include <QApplication>
#include <QTest>

#include <memory>
#include <vector>

QObject *makeRuntimeTest();
QObject *makeDecoderTest();
QObject *makeLogStoreTest();
QObject *makeLogBoxTest();
QObject *makeWinsockTest();
QObject *makeClockTest();

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Declared after app, so the test objects are destroyed while it still exists.
    std::vector<std::unique_ptr<QObject>> tests;
    tests.emplace_back(makeRuntimeTest());
    tests.emplace_back(makeDecoderTest());
    tests.emplace_back(makeLogStoreTest());
    tests.emplace_back(makeLogBoxTest());
    tests.emplace_back(makeWinsockTest());
    tests.emplace_back(makeClockTest());
    int failed = 0;
    for (auto &t : tests)
        failed += QTest::qExec(t.get(), argc, argv);
    return failed == 0 ? 0 : 1;
}
