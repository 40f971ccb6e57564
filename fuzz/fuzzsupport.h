#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What the harnesses share: how an input names the arrivals its bytes come
// in, and a plain decoder of client bytes to check the engine's against.

// A broken invariant: libFuzzer keeps the input that led here.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

// The input read from its front, as the harness needs it; past its end every
// read gives zeros and empty bytes, so any input is a whole one.
struct FuzzInput
{
    const uint8_t *data;
    size_t size;

    bool atEnd() const { return size == 0; }
    uint8_t takeByte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    // A number from the next `bytes` bytes, the first the highest.
    quint64 takeNumber(int bytes)
    {
        quint64 n = 0;
        for (int i = 0; i < bytes; ++i)
            n = n << 8 | takeByte();
        return n;
    }
    QByteArray takeBytes(size_t n)
    {
        n = n < size ? n : size;
        const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(n));
        data += n;
        size -= n;
        return bytes;
    }
};

// Arrivals: the input's first byte says how many piece lengths follow (its
// low three bits), each one byte; the rest is the payload, cut into pieces of
// those lengths over and over (a length 0 is an empty arrival). No lengths,
// or none above 0, leave the payload whole. A seed is then "\0" and its bytes.
struct Arrivals
{
    QByteArray payload;
    QList<QByteArray> pieces;
};

inline Arrivals SplitInput(const uint8_t *data, size_t size)
{
    Arrivals out;
    if (size == 0)
        return out;
    const size_t count = data[0] & 7;
    const size_t lengthsEnd = 1 + count < size ? 1 + count : size;
    QList<size_t> lengths;
    bool moves = false;
    for (size_t i = 1; i < lengthsEnd; ++i) {
        lengths.append(data[i]);
        moves = moves || data[i] != 0;
    }
    out.payload = QByteArray(reinterpret_cast<const char *>(data + lengthsEnd), qsizetype(size - lengthsEnd));
    if (!moves) {
        out.pieces.append(out.payload);
        return out;
    }
    qsizetype at = 0;
    for (qsizetype k = 0; at < out.payload.size(); ++k) {
        const qsizetype n = qMin(qsizetype(lengths[k % lengths.size()]), out.payload.size() - at);
        out.pieces.append(out.payload.mid(at, n));
        at += n;
    }
    return out;
}

// The length of the valid UTF-8 sequence at bytes[i], 0 where none starts:
// the code point is decoded and judged, never matched against byte ranges, so
// it does not share a fault with the decoder that uses those.
inline int ValidSequenceAt(const QByteArray &bytes, qsizetype i)
{
    const auto b = uint8_t(bytes[i]);
    if (b < 0x80)
        return 1;
    int length;
    char32_t c;
    if ((b & 0xE0) == 0xC0) {
        length = 2;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4;
        c = b & 0x07;
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const auto n = uint8_t(bytes[i + k]);
        if ((n & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (n & 0x3F);
    }
    static constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < shortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

// What the client's bytes must read as: each valid UTF-8 sequence as its
// character, every other byte as the Latin-1 character of its value.
inline QString ExpectedText(const QByteArray &bytes)
{
    QString text;
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = ValidSequenceAt(bytes, i);
        if (length == 0) {
            text += QChar(char16_t(uint8_t(bytes[i])));
            ++i;
        } else {
            text += QString::fromUtf8(bytes.constData() + i, length);
            i += length;
        }
    }
    return text;
}
