// The client's bytes in any arrivals must read as the same text as all of
// them at once, the kept-back rest included, by either of the decoder's
// paths; and that text is what ExpectedText() makes of the bytes. The fast
// paths (a vector or a word at a time) must give, arrival by arrival, what
// the plain byte-wise rules give, wherever the bytes fall in the vectors.
#include "fuzzsupport.h"

#include "engine/text/clienttextdecoder.h"

namespace {

// The pieces through decodeToUtf8, or decode() on every other piece when
// mixed: both paths share what is kept back.
QByteArray decodeUtf8(const QList<QByteArray> &pieces, bool mixed)
{
    ClientTextDecoder decoder;
    QByteArray text;
    bool useString = false;
    for (const QByteArray &piece : pieces) {
        text += useString ? decoder.decode(piece).toUtf8() : decoder.decodeToUtf8(piece);
        useString = mixed && !useString;
    }
    text += decoder.finishToUtf8();
    FUZZ_CHECK(!decoder.hasPending());
    return text;
}

QString decodeText(const QList<QByteArray> &pieces)
{
    ClientTextDecoder decoder;
    QString text;
    for (const QByteArray &piece : pieces)
        text += decoder.decode(piece);
    text += decoder.finish();
    FUZZ_CHECK(!decoder.hasPending());
    return text;
}

QList<QByteArray> byteByByte(const QByteArray &bytes)
{
    QList<QByteArray> pieces;
    for (char b : bytes)
        pieces.append(QByteArray(1, b));
    return pieces;
}

// Arrival by arrival: the same text as the byte-wise rules, the same bytes
// kept back, and the CR LF said to be in the text exactly when it is.
void checkAgainstBytewise(const QList<QByteArray> &pieces,
                          ClientTextDecoder::Path path = ClientTextDecoder::Path::Fastest)
{
    ClientTextDecoder decoder(path);
    QByteArray pending;
    for (const QByteArray &piece : pieces) {
        bool crLf = !piece.isEmpty();
        const QByteArray fast = decoder.decodeToUtf8(piece, &crLf);
        const QByteArray plain = ClientTextDecoder::decodeBytewise(piece, pending);
        FUZZ_CHECK(fast == plain);
        FUZZ_CHECK(crLf == fast.contains("\r\n"));
        FUZZ_CHECK(decoder.hasPending() == !pending.isEmpty());
    }
    FUZZ_CHECK(decoder.finishToUtf8() == QString::fromLatin1(pending).toUtf8());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Arrivals input = SplitInput(data, size);
    const QByteArray &bytes = input.payload;
    const QString expected = ExpectedText(bytes);
    const QByteArray expectedUtf8 = expected.toUtf8();

    // The whole at once.
    FUZZ_CHECK(decodeText({bytes}) == expected);
    const QByteArray whole = decodeUtf8({bytes}, false);
    FUZZ_CHECK(whole == expectedUtf8);
    // Valid UTF-8 passes through unchanged.
    if (QString::fromUtf8(bytes).toUtf8() == bytes)
        FUZZ_CHECK(whole == bytes);

    // The input's own arrivals, then one byte at a time.
    FUZZ_CHECK(decodeText(input.pieces) == expected);
    FUZZ_CHECK(decodeUtf8(input.pieces, false) == expectedUtf8);
    FUZZ_CHECK(decodeUtf8(input.pieces, true) == expectedUtf8);
    const QList<QByteArray> single = byteByByte(bytes);
    FUZZ_CHECK(decodeUtf8(single, true) == expectedUtf8);

    // The fast paths against the byte-wise rules, with the bytes moved by
    // every offset up to three vectors: ASCII before them changes nothing of
    // their text, but each of their bytes meets each place of a word.
    checkAgainstBytewise(input.pieces);
    // Every other path this processor can take, on the same arrivals, and
    // on arrivals cut anew at places the input's last bytes choose.
    QList<QByteArray> recut;
    quint32 seed = size >= 4 ? quint32(data[size - 1]) << 8 | data[size - 2] : 7;
    for (qsizetype at = 0; at < bytes.size();) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype length = qMin<qsizetype>(bytes.size() - at, 1 + (seed >> 16) % 97);
        recut.append(bytes.mid(at, length));
        at += length;
    }
    for (auto path : {ClientTextDecoder::Path::Avx2, ClientTextDecoder::Path::Ssse3, ClientTextDecoder::Path::Sse2,
                      ClientTextDecoder::Path::Words}) {
        if (!ClientTextDecoder::runs(path))
            continue;
        checkAgainstBytewise(input.pieces, path);
        checkAgainstBytewise(recut, path);
    }
    if (bytes.size() <= 4096) {
        for (qsizetype shift = 1; shift <= 48; ++shift) {
            QList<QByteArray> moved = input.pieces;
            if (moved.isEmpty())
                moved.append(QByteArray());
            moved.first().prepend(QByteArray(shift, 'a'));
            checkAgainstBytewise(moved);
            if (shift % 16 == 0)
                FUZZ_CHECK(decodeUtf8(moved, false) == QByteArray(shift, 'a') + expectedUtf8);
        }
    }

    // Every cut in two, where that stays cheap: what comes of the first part
    // with finish() is the text of that part alone, and a decoder reset after
    // it reads the second part as if it were new.
    if (bytes.size() <= 512) {
        for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
            const QByteArray head = bytes.left(cut);
            const QByteArray tail = bytes.mid(cut);
            FUZZ_CHECK(decodeUtf8({head, tail}, false) == expectedUtf8);
            ClientTextDecoder decoder;
            const QByteArray first = decoder.decodeToUtf8(head);
            FUZZ_CHECK(decoder.hasPending() == (first.size() < ExpectedText(head).toUtf8().size()));
            decoder.reset();
            FUZZ_CHECK(!decoder.hasPending());
            FUZZ_CHECK(decoder.decodeToUtf8(tail) + decoder.finishToUtf8() == ExpectedText(tail).toUtf8());
        }
    }
    return 0;
}
