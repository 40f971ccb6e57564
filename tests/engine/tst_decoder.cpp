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
    void pathsOnMixedBytes_data();
    void pathsOnMixedBytes();
};

namespace {

// Every path this build and processor can take, the fastest first.
QList<ClientTextDecoder::Path> runnablePaths()
{
    QList<ClientTextDecoder::Path> paths;
    for (auto path : {ClientTextDecoder::Path::Fastest, ClientTextDecoder::Path::Avx2, ClientTextDecoder::Path::Ssse3,
                      ClientTextDecoder::Path::Sse2, ClientTextDecoder::Path::Words})
        if (ClientTextDecoder::runs(path))
            paths.append(path);
    return paths;
}

// The arrivals through the path, each checked against the byte-wise rules:
// the same text, the same bytes kept back, the CR LF told exactly when the
// text has one. Whether any arrival's text had a CR LF.
bool holdsToBytewise(ClientTextDecoder::Path path, const QList<QByteArrayView> &parts)
{
    ClientTextDecoder decoder(path);
    QByteArray pending;
    QByteArray fast;
    QByteArray plain;
    bool anyCrLf = false;
    for (QByteArrayView part : parts) {
        bool crLf = false;
        const QByteArray text = decoder.decodeToUtf8(part.toByteArray(), &crLf);
        [&] { QCOMPARE(crLf, text.contains("\r\n")); }();
        anyCrLf = anyCrLf || crLf;
        fast += text;
        plain += ClientTextDecoder::decodeBytewise(part, pending);
        [&] {
            QCOMPARE(fast, plain);
            QCOMPARE(decoder.hasPending(), !pending.isEmpty());
                }();
    }
    [&] { QCOMPARE(fast + decoder.finishToUtf8(), plain + QString::fromLatin1(pending).toUtf8()); }();
    return anyCrLf;
}

} // namespace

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
    // vector too: each path gives what the byte-wise rules give.
    QFETCH(QByteArray, odd);
    for (const ClientTextDecoder::Path path : runnablePaths()) {
        for (qsizetype offset = 0; offset < 72; ++offset) {
            const QByteArray bytes = QByteArray(offset, 'a') + odd + QByteArray(72 - offset, 'z');
            for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
                const QByteArrayView all(bytes);
                const bool crLf = holdsToBytewise(path, {all.first(cut), all.sliced(cut)});
                if (QTest::currentTestFailed())
                    QFAIL(qPrintable(QStringLiteral("path %1, offset %2, cut %3").arg(int(path)).arg(offset).arg(cut)));
                QCOMPARE(crLf, odd.contains("\r\n") && cut != offset + odd.indexOf("\r\n") + 1);
            }
        }
    }
}

void TestDecoder::pathsOnMixedBytes_data()
{
    // Longer runs where a vector meets another kind of byte: valid text that
    // ends broken, binary with characters in it, bytes not UTF-8 right after
    // a character that a vector's end cut.
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray euros = QByteArray("\xe2\x82\xac").repeated(40);
    const QByteArray smiles = QByteArray("\xf0\x9f\x98\x80").repeated(30);
    QTest::newRow("euro signs, then a byte not UTF-8") << euros + "\xff" + euros;
    QTest::newRow("euro signs, then a broken one") << euros + "\xe2\x82" + euros;
    QTest::newRow("euro signs cut off at the end") << euros + "\xe2\x82";
    QTest::newRow("four-byte characters, then a lone continuation") << smiles + "\x80" + smiles;
    QTest::newRow("four-byte characters, then one beyond U+10FFFF") << smiles + "\xf4\x90\x80\x80" + smiles;
    QTest::newRow("surrogates among euro signs") << euros + "\xed\xa0\x80\xed\x9f\xbf" + euros;
    QTest::newRow("overlongs among euro signs") << euros + "\xe0\x80\xaf\xe0\xa0\x80\xf0\x8f\xbf\xbf" + euros;
    QTest::newRow("Latin-1 text") << QByteArray("Gr\xfc\xdf aus K\xf6ln, \xe9t\xe9 \xe0 Paris; ").repeated(8);
    QTest::newRow("Latin-1 after CR") << QByteArray("\r\xff\n\r\n\xc3\r\n").repeated(20);
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.append(char(b));
    QTest::newRow("every byte value") << everyByte + everyByte;
    // Bytes as binary data has them, with more lead bytes and continuations
    // than chance gives, so that characters of every length appear, whole
    // and broken, at every place of a vector.
    quint32 state = 2463534242u;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    const char picks[] = "\x80\x8f\x90\x9f\xa0\xbf\xc2\xdf\xe0\xe2\xed\xef\xf0\xf4\xf5\xc0\r\nA";
    for (int round = 0; round < 4; ++round) {
        QByteArray binary;
        for (int k = 0; k < 600; ++k) {
            const quint32 r = next();
            binary.append(r % 3 == 0 ? char(r >> 8) : picks[(r >> 8) % (sizeof picks - 1)]);
        }
        QTest::addRow("binary %d", round) << binary;
    }
}

void TestDecoder::pathsOnMixedBytes()
{
    // Whole, cut in two at every byte, and in arrivals of 1 to 23 bytes.
    QFETCH(QByteArray, bytes);
    const QByteArrayView all(bytes);
    for (const ClientTextDecoder::Path path : runnablePaths()) {
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            holdsToBytewise(path, {all.first(cut), all.sliced(cut)});
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("path %1, cut %2").arg(int(path)).arg(cut)));
        }
        for (qsizetype step = 1; step < 24; ++step) {
            QList<QByteArrayView> parts;
            for (qsizetype at = 0; at < bytes.size(); at += step)
                parts.append(all.sliced(at, qMin(step, bytes.size() - at)));
            holdsToBytewise(path, parts);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("path %1, step %2").arg(int(path)).arg(step)));
        }
    }
}

QTEST_MAIN(TestDecoder)

#include "tst_decoder.moc"
