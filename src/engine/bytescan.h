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
        for (; i + 32 <= n; i += 32) {
            const __m128i a = load16(data + i);
            const __m128i b = load16(data + i + 16);
            const __m128i hits = _mm_or_si128(_mm_or_si128(a, _mm_cmpeq_epi8(a, cr)),
                                              _mm_or_si128(b, _mm_cmpeq_epi8(b, cr)));
            if (_mm_movemask_epi8(hits) != 0)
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

// The first CR or LF from i on (up to n); n where there is none.
inline qsizetype lineEnd(const uchar *data, qsizetype i, qsizetype n)
{
#ifdef VARDELUNE_SCAN_SSE2
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i a = load16(data + i);
        const auto mask = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(a, cr), _mm_cmpeq_epi8(a, lf))));
        if (mask != 0)
            return i + std::countr_zero(mask);
    }
#else
    if constexpr (WordsWork) {
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t word = loadWord(data + i);
            const std::uint64_t hits = bytesEqual(word, '\r') | bytesEqual(word, '\n');
            if (hits != 0)
                return i + std::countr_zero(hits) / 8;
        }
    }
#endif
    while (i < n && data[i] != '\r' && data[i] != '\n')
        ++i;
    return i;
}

} // namespace ByteScan
