#include "updateclient/updateprotocol.h"

#include <QTest>

class TestUpdateProtocol : public QObject
{
    Q_OBJECT

private slots:
    void lastPosition_data();
    void lastPosition();
    void lineEnds_data();
    void lineEnds();
};

void TestUpdateProtocol::lastPosition_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("find");
    QTest::addColumn<int>("position");
    QTest::newRow("several") << "http://a/b/c.zip"
                             << "/" << 11;
    QTest::newRow("none") << "abc"
                          << "/" << 1;
    QTest::newRow("only the first character") << "/abc"
                                              << "/" << 1;
    QTest::newRow("at the first character and later") << "/a/bc"
                                                      << "/" << 3;
    QTest::newRow("at the end") << "http://a/"
                                << "/" << 9;
    QTest::newRow("empty text") << ""
                                << "/" << 1;
    QTest::newRow("empty find") << "http://a/b"
                                << "" << 1;
    QTest::newRow("empty text and find") << ""
                                         << "" << 1;
    QTest::newRow("longer find, overlapping") << "xaaaa"
                                              << "aa" << 4;
    QTest::newRow("longer find than text") << "a/"
                                           << "a/b/" << 1;
    // The string's terminating NUL is no character of it.
    QTest::newRow("NUL, only at the first character")
            << QString(QChar(0)) + QStringLiteral("ab") << QString(QChar(0)) << 1;
    QTest::newRow("NUL in the middle") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << QString(QChar(0))
                                       << 2;
}

void TestUpdateProtocol::lastPosition()
{
    QFETCH(QString, text);
    QFETCH(QString, find);
    QFETCH(int, position);
    QCOMPARE(int(LastPosition(text, find)), position);
}

// Only CR LF ends a line, and the first three must have one; the texts are
// taken as far as the reply goes.
void TestUpdateProtocol::lineEnds_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("version");
    QTest::newRow("three lines, nothing after") << "UPDATE INFORMATION\r\nPRD:Vardelune\r\nVERSION:1.3\r\n"
                                                << true << "UPDATE INFORMATION"
                                                << "Vardelune"
                                                << "1.3";
    QTest::newRow("any header, if the lines are whole") << "no header\r\nPRD:x\r\nVERSION:1\r\n"
                                                        << true << "no header"
                                                        << "x"
                                                        << "1";
    QTest::newRow("line 3 unended") << "UPDATE INFORMATION\r\nPRD:Vardelune\r\nVERSION:1.3" << false
                                    << "UPDATE INFORMATION"
                                    << "Vardelune"
                                    << "1.3";
    QTest::newRow("line 2 unended") << "UPDATE INFORMATION\r\nPRD:Vardelune" << false << "UPDATE INFORMATION"
                                    << "Vardelune"
                                    << "";
    QTest::newRow("CR alone ends nothing") << "UPDATE INFORMATION\rPRD:Vardelune\r\nVERSION:1.3\r\n"
                                           << false << "UPDATE INFORMATION\rPRD:Vardelune"
                                           << "ION:1.3"
                                           << "";
    QTest::newRow("empty") << "" << false << ""
                           << ""
                           << "";
}

void TestUpdateProtocol::lineEnds()
{
    QFETCH(QString, reply);
    const UpdateTexts texts = SplitUpdateReply(reply);
    QTEST(texts.complete, "complete");
    QTEST(texts.header, "header");
    QTEST(texts.product, "product");
    QTEST(texts.version, "version");
}

QTEST_MAIN(TestUpdateProtocol)

#include "tst_updateprotocol.moc"
