#include "engine/clienttextdecoder.h"

namespace {

// Length of the sequence that lead byte b opens, and the range its second byte
// must lie in (which is what rules out overlong forms, surrogates and values
// above U+10FFFF); 0 for a byte that opens no sequence.
int sequenceLength(uchar b, uchar &low, uchar &high)
{
    low = 0x80;
    high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF)
        return 2;
    if (b == 0xE0) {
        low = 0xA0;
        return 3;
    }
    if (b >= 0xE1 && b <= 0xEC)
        return 3;
    if (b == 0xED) {
        high = 0x9F;
        return 3;
    }
    if (b >= 0xEE && b <= 0xEF)
        return 3;
    if (b == 0xF0) {
        low = 0x90;
        return 4;
    }
    if (b >= 0xF1 && b <= 0xF3)
        return 4;
    if (b == 0xF4) {
        high = 0x8F;
        return 4;
    }
    return 0;
}

} // namespace

QString ClientTextDecoder::decode(const QByteArray &bytes)
{
    // What decodeToUtf8 gives is valid UTF-8 whatever came.
    return QString::fromUtf8(decodeToUtf8(bytes));
}

QString ClientTextDecoder::finish()
{
    const QString rest = QString::fromLatin1(m_pending);
    m_pending.clear();
    return rest;
}

namespace {
void appendLatin1AsUtf8(QByteArray &out, uchar b)
{
    out.append(char(0xC0 | (b >> 6)));
    out.append(char(0x80 | (b & 0x3F)));
}
} // namespace

QByteArray ClientTextDecoder::decodeToUtf8(const QByteArray &bytes)
{
    QByteArray buffer;
    const QByteArray *in = &bytes;
    if (!m_pending.isEmpty()) {
        buffer = m_pending + bytes;
        m_pending.clear();
        in = &buffer;
    }
    const auto *data = reinterpret_cast<const uchar *>(in->constData());
    const qsizetype n = in->size();

    // Valid runs are copied whole; only the bytes that are not UTF-8 cost a
    // step of their own. Valid input is never copied, so the result's room is
    // taken only at the first byte that is not.
    QByteArray result;
    qsizetype runStart = 0;
    qsizetype i = 0;
    while (i < n) {
        const uchar b = data[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        uchar low, high;
        const int length = sequenceLength(b, low, high);
        int good = 1;
        if (length != 0) {
            while (good < length && i + good < n) {
                const uchar c = data[i + good];
                const bool fits = good == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
                if (!fits)
                    break;
                ++good;
            }
            if (good == length) {
                i += length;
                continue;
            }
        }
        if (result.isNull())
            result.reserve(n + 16);
        result.append(in->constData() + runStart, i - runStart);
        if (length != 0 && i + good == n) {
            // A valid beginning cut off by the end of this arrival.
            m_pending = in->mid(i);
            return result;
        }
        appendLatin1AsUtf8(result, b);
        ++i;
        runStart = i;
    }
    if (runStart == 0)
        return *in; // shares the bytes: no copy at all
    result.append(in->constData() + runStart, n - runStart);
    return result;
}

QByteArray ClientTextDecoder::finishToUtf8()
{
    return finish().toUtf8();
}
