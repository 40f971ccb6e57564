#include "engine/text/clienttextdecoder.h"

#include <QTest>

class TestDecoder : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void everyByteValueSurvives();
    void fastPathsAtEveryOffset_data();
    void fastPathsAtEveryOffset();
};

void TestDecoder::decode_data()
{
    // Arrivals are separated by "|" in the column "parts"; the expected text
    // is what all of them give together, the kept-back rest included.
    QTest::addColumn<QList<QByteArray>>("parts");
    QTest::addColumn<QString>("text");

    QTest::newRow("ascii") << QList<QByteArray>{"hello"} << "hello";
    QTest::newRow("two-byte character") << QList<QByteArray>{"caf\xc3\xa9"} << QStringLiteral("caf\u00e9");
    QTest::newRow("split two-byte character") << QList<QByteArray>{"caf\xc3", "\xa9!"} << QStringLiteral("caf\u00e9!");
    QTest::newRow("split three-byte character")
            << QList<QByteArray>{"\xe2", "\x82", "\xac"} << QStringLiteral("\u20ac");
    QTest::newRow("four-byte character split")
            << QList<QByteArray>{"\xf0\x9f", "\x98\x80"} << QString::fromUtf8("\xf0\x9f\x98\x80");
    QTest::newRow("lone continuation byte") << QList<QByteArray>{"a\x80z"} << QStringLiteral("a\u0080z");
    QTest::newRow("invalid lead byte") << QList<QByteArray>{"\xff\xfe"} << QStringLiteral("\u00ff\u00fe");
    QTest::newRow("latin-1 text") << QList<QByteArray>{"Gr\xfc\xdf"} << QStringLiteral("Gr\u00fc\u00df");
    QTest::newRow("broken sequence") << QList<QByteArray>{"\xc3(x"} << QStringLiteral("\u00c3(x");
    QTest::newRow("broken across arrivals") << QList<QByteArray>{"\xe2\x82", "A"} << QStringLiteral("\u00e2\u0082A");
    QTest::newRow("overlong form") << QList<QByteArray>{"\xc0\xaf"} << QStringLiteral("\u00c0\u00af");
    // Overlong forms of NUL: each byte kept, none merged into a NUL.
    QTest::newRow("overlong three-byte NUL")
            << QList<QByteArray>{"a\xe0\x80\x80z"} << QStringLiteral("a\u00e0\u0080\u0080z");
    QTest::newRow("overlong four-byte NUL")
            << QList<QByteArray>{"a\xf0\x80\x80\x80z"} << QStringLiteral("a\u00f0\u0080\u0080\u0080z");
    QTest::newRow("overlong four-byte NUL split")
            << QList<QByteArray>{"\xf0\x80", "\x80\x80"} << QStringLiteral("\u00f0\u0080\u0080\u0080");
    QTest::newRow("surrogate encoded") << QList<QByteArray>{"\xed\xa0\x80"} << QStringLiteral("\u00ed\u00a0\u0080");
    QTest::newRow("beyond U+10FFFF") << QList<QByteArray>{"\xf4\x90\x80\x80"}
                                     << QStringLiteral("\u00f4\u0090\u0080\u0080");
    QTest::newRow("NUL inside") << QList<QByteArray>{QByteArray("a\0b", 3)}
                                << QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b");
    QTest::newRow("cut off at the end") << QList<QByteArray>{"ok\xe2\x82"} << QStringLiteral("ok\u00e2\u0082");
}

void TestDecoder::decode()
{
    QFETCH(QList<QByteArray>, parts);
    QFETCH(QString, text);
    ClientTextDecoder decoder;
    QString all;
    for (const QByteArray &p : parts)
        all += decoder.decode(p);
    all += decoder.finish();
    QCOMPARE(all, text);
    QVERIFY(!decoder.hasPending());

    // The UTF-8 form is the same text, arrival by arrival.
    ClientTextDecoder utf8Decoder;
    QByteArray utf8;
    for (const QByteArray &p : parts)
        utf8 += utf8Decoder.decodeToUtf8(p);
    utf8 += utf8Decoder.finishToUtf8();
    QCOMPARE(utf8, text.toUtf8());
    QVERIFY(!utf8Decoder.hasPending());
}

void TestDecoder::everyByteValueSurvives()
{
    // Each of the 256 byte values alone, fed one byte per arrival: none lost.
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    ClientTextDecoder decoder;
    QString all;
    for (char c : bytes)
        all += decoder.decode(QByteArray(1, c));
    all += decoder.finish();
    QCOMPARE(all.size(), 256);
    for (int b = 0; b < 256; ++b)
        QCOMPARE(int(all.at(b).unicode()), b);

    ClientTextDecoder utf8Decoder;
    QByteArray utf8;
    for (char c : bytes)
        utf8 += utf8Decoder.decodeToUtf8(QByteArray(1, c));
    utf8 += utf8Decoder.finishToUtf8();
    QCOMPARE(utf8, all.toUtf8());
}

void TestDecoder::fastPathsAtEveryOffset_data()
{
    // Bytes that take the decoder off its fast path, or that it must notice
    // on it.
    QTest::addColumn<QByteArray>("odd");

    QTest::newRow("invalid byte") << QByteArray("\xff");
    QTest::newRow("lone continuation byte") << QByteArray("\x80");
    QTest::newRow("two-byte character") << QByteArray("\xc3\xa9");
    QTest::newRow("overlong two-byte form") << QByteArray("\xc0\xaf");
    QTest::newRow("euro sign") << QByteArray("\xe2\x82\xac");
    QTest::newRow("last three-byte character") << QByteArray("\xef\xbf\xbf");
    QTest::newRow("overlong three-byte form") << QByteArray("\xe0\x80\xaf");
    QTest::newRow("last character before the surrogates") << QByteArray("\xed\x9f\xbf");
    QTest::newRow("broken sequence") << QByteArray("\xe2\x82");
    QTest::newRow("four-byte character") << QByteArray("\xf0\x9f\x98\x80");
    QTest::newRow("surrogate encoded") << QByteArray("\xed\xa0\x80");
    QTest::newRow("CR LF") << QByteArray("\r\n");
    QTest::newRow("lone CR") << QByteArray("\r");
    QTest::newRow("DEL and NUL") << QByteArray("\x7f\0", 2);
}

void TestDecoder::fastPathsAtEveryOffset()
{
    // The odd bytes at every place of the vectors and words the decoder reads
    // (offsets 0 to 71: each place mod 16, 32 and 64), in one arrival and cut
    // in two at every byte, so that a character is split at each place of a
    // vector too: the fast paths give what the byte-wise rules give.
    QFETCH(QByteArray, odd);
    for (qsizetype offset = 0; offset < 72; ++offset) {
        const QByteArray bytes = QByteArray(offset, 'a') + odd + QByteArray(72 - offset, 'z');
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            ClientTextDecoder decoder;
            QByteArray pending;
            QByteArray fast;
            QByteArray plain;
            bool crLf = false;
            bool anyCrLf = false;
            for (const QByteArray &part : {bytes.left(cut), bytes.mid(cut)}) {
                const QByteArray text = decoder.decodeToUtf8(part, &crLf);
                QCOMPARE(crLf, text.contains("\r\n"));
                anyCrLf = anyCrLf || crLf;
                fast += text;
                plain += ClientTextDecoder::decodeBytewise(part, pending);
                QCOMPARE(fast, plain);
                QCOMPARE(decoder.hasPending(), !pending.isEmpty());
            }
            QCOMPARE(anyCrLf, odd == "\r\n" && cut != offset + 1);
            QCOMPARE(fast + decoder.finishToUtf8(), plain + QString::fromLatin1(pending).toUtf8());
        }
    }
}

QTEST_MAIN(TestDecoder)

#include "tst_decoder.moc"
