#include "engine/text/clienttextdecoder.h"

#include "engine/text/bytescan.h"

#include <utility>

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

// Whether c may stand at place `at` (1 to 3) of a sequence whose second byte
// must lie in low..high.
bool fits(int at, uchar c, uchar low, uchar high)
{
    return at == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
}

// How many bytes from data[i] on (i < n, data[i] not ASCII) belong to the
// sequence its lead byte opens and fit it, the lead included; `length` is the
// sequence's length, 0 where the byte opens none.
int fittingBytes(const uchar *data, qsizetype i, qsizetype n, int &length)
{
    uchar low, high;
    length = sequenceLength(data[i], low, high);
    if (length == 0)
        return 1;
    int good = 1;
    while (good < length && i + good < n && fits(good, data[i + good], low, high))
        ++good;
    return good;
}

bool isContinuation(uchar c)
{
    return (c & 0xC0) == 0x80;
}

// The characters of most text that is not ASCII taken whole in one step,
// where three bytes are there to look at: the two-byte ones, and the
// three-byte ones whose second byte may be any continuation byte (lead bytes
// E1..EC and EE..EF: U+1000..U+CFFF and U+E000..U+FFFF). False for any other
// byte, which the full rules then judge.
bool wholeCommonCharacter(const uchar *at, qsizetype &i)
{
    const uchar b = at[0];
    if (b >= 0xC2 && b <= 0xDF && isContinuation(at[1])) {
        i += 2;
        return true;
    }
    if (b >= 0xE1 && b <= 0xEF && b != 0xED && isContinuation(at[1]) && isContinuation(at[2])) {
        i += 3;
        return true;
    }
    return false;
}

void appendLatin1AsUtf8(QByteArray &out, uchar b)
{
    const char two[] = {char(0xC0 | (b >> 6)), char(0x80 | (b & 0x3F))};
    out.append(two, 2);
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

QByteArray ClientTextDecoder::finishToUtf8()
{
    QByteArray rest;
    for (char b : std::as_const(m_pending))
        appendLatin1AsUtf8(rest, uchar(b));
    m_pending.clear();
    return rest;
}

QByteArray ClientTextDecoder::decodeToUtf8(const QByteArray &bytes, bool *crLf)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    bool seenCrLf = false;
    // Valid runs are copied whole; only the bytes that are not UTF-8 cost a
    // step of their own. Valid input is never copied, so the result's room is
    // taken only at the first byte that is not.
    QByteArray result;
    qsizetype runStart = 0;
    qsizetype i = 0;

    if (!m_pending.isEmpty()) {
        // The character the last arrival began: only the bytes it still
        // needs are looked at, so the arrival itself is never joined to it.
        int length;
        int have = fittingBytes(reinterpret_cast<const uchar *>(m_pending.constData()), 0, m_pending.size(), length);
        uchar low, high;
        sequenceLength(uchar(m_pending[0]), low, high);
        qsizetype taken = 0;
        while (have < length && taken < n && fits(have, data[taken], low, high)) {
            ++have;
            ++taken;
        }
        if (have < length && taken == n) {
            // Still cut off: everything that came fits, and more is needed.
            m_pending.append(bytes);
            if (crLf)
                *crLf = false;
            return QByteArray();
        }
        result.reserve(n + 16);
        if (have == length) {
            result.append(m_pending);
            result.append(bytes.constData(), taken);
            i = runStart = taken;
        } else {
            // Broken off: each byte kept back stands for itself, and the
            // arrival is read from its start (its continuation bytes, which
            // now belong to nothing, as themselves too).
            for (char b : std::as_const(m_pending))
                appendLatin1AsUtf8(result, uchar(b));
        }
        m_pending.clear();
    }

    while (i < n) {
        i = ByteScan::nonAscii(data, i, n, crLf != nullptr && !seenCrLf);
        if (i == n)
            break;
        if (data[i] == '\r') {
            seenCrLf = i + 1 < n && data[i + 1] == '\n';
            ++i;
            continue;
        }
        // Characters that are not ASCII, one sequence at a time.
        while (i < n && data[i] >= 0x80) {
            if (i + 3 <= n && wholeCommonCharacter(data + i, i)) // advances i past it
                continue;
            int length;
            const int good = fittingBytes(data, i, n, length);
            if (good == length) {
                i += length;
                continue;
            }
            if (result.isNull())
                result.reserve(n + 16);
            result.append(bytes.constData() + runStart, i - runStart);
            if (length != 0 && i + good == n) {
                // A valid beginning cut off by the end of this arrival.
                m_pending = bytes.mid(i);
                if (crLf)
                    *crLf = seenCrLf;
                return result;
            }
            appendLatin1AsUtf8(result, data[i]);
            ++i;
            runStart = i;
        }
    }
    if (crLf)
        *crLf = seenCrLf;
    if (result.isNull())
        return bytes; // shares the bytes: no copy at all
    result.append(bytes.constData() + runStart, n - runStart);
    return result;
}

QByteArray ClientTextDecoder::decodeBytewise(QByteArrayView bytes, QByteArray &pending)
{
    const QByteArray in = QByteArray(pending).append(bytes);
    pending.clear();
    const auto *data = reinterpret_cast<const uchar *>(in.constData());
    const qsizetype n = in.size();
    QByteArray out;
    for (qsizetype i = 0; i < n;) {
        if (data[i] < 0x80) {
            out.append(char(data[i]));
            ++i;
            continue;
        }
        int length;
        const int good = fittingBytes(data, i, n, length);
        if (good == length) {
            out.append(in.constData() + i, length);
            i += length;
        } else if (length != 0 && i + good == n) {
            pending = in.mid(i);
            break;
        } else {
            appendLatin1AsUtf8(out, data[i]);
            ++i;
        }
    }
    return out;
}
