#pragma once

#include <QtGlobal>

#include <bit>
#include <cstdint>
#include <cstring>

// VARDELUNE_SCAN_WORDS takes the word path where SSE2 is there too, to test it.
#if !defined(VARDELUNE_SCAN_WORDS) && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define VARDELUNE_SCAN_SSE2 1
#endif

// The scans over a client's bytes that the decoder and the log's line index
// make: a vector (SSE2) or a machine word at a time, since nearly every byte
// of a busy client's data is plain ASCII text that only has to be passed.
// Each gives what a loop over the bytes would give; the tests and the fuzzer
// hold them to it at every alignment.
namespace ByteScan {

constexpr std::uint64_t everyByte(std::uint8_t b)
{
    return std::uint64_t(b) * 0x0101010101010101ULL;
}

// The bytes of `word` equal to b, marked by their high bit. Borrows can mark
// a byte above a true one, never below, so the lowest mark is always true.
constexpr std::uint64_t bytesEqual(std::uint64_t word, std::uint8_t b)
{
    const std::uint64_t x = word ^ everyByte(b);
    return (x - everyByte(0x01)) & ~x & everyByte(0x80);
}

constexpr bool WordsWork = std::endian::native == std::endian::little;

inline std::uint64_t loadWord(const uchar *at)
{
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

#ifdef VARDELUNE_SCAN_SSE2
inline __m128i load16(const uchar *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}
#endif

// The first byte from i on (up to n) that is not ASCII or, with orCr, that
// is a CR; n where there is none.
inline qsizetype nonAscii(const uchar *data, qsizetype i, qsizetype n, bool orCr)
{
#ifdef VARDELUNE_SCAN_SSE2
    if (orCr) {
        const __m128i cr = _mm_set1_epi8('\r');
        // XOR with 0x8D takes a CR to 0x80, a byte that is not ASCII below
        // it and every other byte above it: the least of 64 bytes tells
        // whether one of them is either.
        const __m128i flip = _mm_set1_epi8(char(0x8D));
        const __m128i line = _mm_set1_epi8(char(0x80));
        const auto flipped = [data, flip](qsizetype at) { return _mm_xor_si128(load16(data + at), flip); };
        for (; i + 64 <= n; i += 64) {
            const __m128i least = _mm_min_epu8(_mm_min_epu8(flipped(i), flipped(i + 16)),
                                               _mm_min_epu8(flipped(i + 32), flipped(i + 48)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(least, line), line)) != 0)
                break;
        }
        for (; i + 16 <= n; i += 16) {
            const __m128i a = load16(data + i);
            const auto mask = unsigned(_mm_movemask_epi8(_mm_or_si128(a, _mm_cmpeq_epi8(a, cr))));
            if (mask != 0)
                return i + std::countr_zero(mask);
        }
    } else {
        for (; i + 64 <= n; i += 64) {
            const __m128i all = _mm_or_si128(_mm_or_si128(load16(data + i), load16(data + i + 16)),
                                             _mm_or_si128(load16(data + i + 32), load16(data + i + 48)));
            if (_mm_movemask_epi8(all) != 0)
                break;
        }
        for (; i + 16 <= n; i += 16) {
            const auto mask = unsigned(_mm_movemask_epi8(load16(data + i)));
            if (mask != 0)
                return i + std::countr_zero(mask);
        }
    }
#else
    if constexpr (WordsWork) {
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t word = loadWord(data + i);
            const std::uint64_t hits = (word & everyByte(0x80)) | (orCr ? bytesEqual(word, '\r') : 0);
            if (hits != 0)
                return i + std::countr_zero(hits) / 8;
        }
    }
#endif
    while (i < n && data[i] < 0x80 && !(orCr && data[i] == '\r'))
        ++i;
    return i;
}

// The bytes of `word` equal to b, each marked by its high bit and no other.
constexpr std::uint64_t bytesEqualExactly(std::uint64_t word, std::uint8_t b)
{
    const std::uint64_t x = word ^ everyByte(b);
    const std::uint64_t low = everyByte(0x7F);
    return ~(((x & low) + low) | x | low);
}

// The line ends (CR and LF) of data[at .. at + 64) as bits, bit k for
// data[at + k]; only bytes before n count.
inline std::uint64_t lineEndBits(const uchar *data, qsizetype at, qsizetype n)
{
    std::uint64_t bits = 0;
    if (at + 64 <= n) {
#ifdef VARDELUNE_SCAN_SSE2
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        const auto ends = [cr, lf](const uchar *at16) {
            const __m128i v = load16(at16);
            return std::uint64_t(
                    unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)))));
        };
        const uchar *from = data + at;
        return ends(from) | ends(from + 16) << 16 | ends(from + 32) << 32 | ends(from + 48) << 48;
#else
        if constexpr (WordsWork) {
            for (int k = 0; k < 8; ++k) {
                const std::uint64_t word = loadWord(data + at + 8 * k);
                const std::uint64_t marks = bytesEqualExactly(word, '\r') | bytesEqualExactly(word, '\n');
                // The eight high bits gathered into one byte, lowest first.
                bits |= (((marks >> 7) * 0x0102040810204080ULL) >> 56) << (8 * k);
            }
            return bits;
        }
#endif
    }
    for (qsizetype k = 0; k < 64 && at + k < n; ++k)
        if (data[at + k] == '\r' || data[at + k] == '\n')
            bits |= std::uint64_t(1) << k;
    return bits;
}

// The CRs and LFs of data[0 .. n), asked for in order: each byte is looked
// at once, 64 at a time, however short the lines are.
class LineEnds
{
public:
    LineEnds(const uchar *data, qsizetype n, qsizetype from)
        : m_data(data), m_n(n), m_base(from), m_bits(lineEndBits(data, from, n))
    {
    }

    // The first line end from i on (i never less than the last asked), and
    // before limit (at most n); limit where there is none.
    qsizetype next(qsizetype i, qsizetype limit)
    {
        if (i - m_base >= 64)
            load(i);
        for (;;) {
            const std::uint64_t ahead = m_bits & (~std::uint64_t(0) << (i - m_base));
            if (ahead != 0) {
                const qsizetype at = m_base + std::countr_zero(ahead);
                return at < limit ? at : limit;
            }
            if (m_base + 64 >= limit)
                return limit;
            load(m_base + 64);
            i = m_base;
        }
    }

private:
    void load(qsizetype at)
    {
        m_base = at;
        m_bits = lineEndBits(m_data, at, m_n);
    }

    const uchar *m_data;
    qsizetype m_n;
    qsizetype m_base;
    std::uint64_t m_bits;
};

} // namespace ByteScan
