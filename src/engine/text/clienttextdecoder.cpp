#include "engine/text/clienttextdecoder.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VARDELUNE_DECODE_SSE2 1
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#include <tmmintrin.h>
// Built for any x86-64, taken where the processor has it (nearly all do).
#define VARDELUNE_DECODE_SSSE3 1
#endif
#endif

#if defined(__GNUC__)
#define VARDELUNE_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define VARDELUNE_ALWAYS_INLINE inline
#endif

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

// A byte that is not UTF-8 as its Latin-1 character: C2 or C3, then the byte
// with its second bit cleared.
inline char *putLatin1(char *p, uchar b)
{
    p[0] = char(0xC0 | (b >> 6));
    p[1] = char(b & 0xBF);
    return p + 2;
}

// What a pass over the bytes found out besides the text.
struct Scan
{
    bool wantCrLf = false;
    bool crLf = false;
    // Where the start of a character cut off by the end of the bytes lies;
    // the end of the bytes when none is.
    qsizetype pendingAt = 0;
};

// The start of the character that holds data[i], given that the bytes from
// `from` up to i are valid UTF-8 (the last character maybe not complete):
// i itself where i starts one.
qsizetype characterStart(const uchar *data, qsizetype from, qsizetype i)
{
    qsizetype lead = i - 1;
    while (lead >= from && lead > i - 4 && isContinuation(data[lead]))
        --lead;
    if (lead < from || data[lead] < 0x80)
        return i;
    uchar low, high;
    return lead + sequenceLength(data[lead], low, high) > i ? lead : i;
}

// One character from i (its start) by the byte-wise rules, written through
// p; false, with scan.pendingAt set, when it is the start of a character
// still to come.
inline bool decodeOne(const uchar *data, qsizetype &i, qsizetype n, char *&p, Scan &scan)
{
    const uchar b = data[i];
    if (b < 0x80) {
        if (b == '\r' && i + 1 < n && data[i + 1] == '\n')
            scan.crLf = true;
        *p++ = char(b);
        ++i;
        return true;
    }
    int length;
    const int good = fittingBytes(data, i, n, length);
    if (good == length) {
        std::memcpy(p, data + i, size_t(length));
        p += length;
        i += length;
    } else if (length != 0 && i + good == n) {
        scan.pendingAt = i;
        return false;
    } else {
        p = putLatin1(p, b);
        ++i;
    }
    return true;
}

// Past one whole valid character from i (its start); false when the one at
// i is not valid or is cut off.
inline bool validOne(const uchar *data, qsizetype &i, qsizetype n, Scan &scan)
{
    const uchar b = data[i];
    if (b < 0x80) {
        if (b == '\r' && i + 1 < n && data[i + 1] == '\n')
            scan.crLf = true;
        ++i;
        return true;
    }
    int length;
    if (fittingBytes(data, i, n, length) != length)
        return false;
    i += length;
    return true;
}

// The byte-wise rules from i (a character's start) to the end, written
// through p, which has room for twice the bytes left.
char *decodeRest(const uchar *data, qsizetype i, qsizetype n, char *p, Scan &scan)
{
    scan.pendingAt = n;
    while (i < n) {
        if (!decodeOne(data, i, n, p, scan))
            break;
    }
    return p;
}

// Whole valid characters from i (a character's start) on, one at a time:
// where the first one that is not valid (or is cut off) starts, n when all
// are.
qsizetype validCharacters(const uchar *data, qsizetype i, qsizetype n, Scan &scan)
{
    while (i < n) {
        if (!validOne(data, i, n, scan))
            return i;
    }
    return n;
}

// --- A machine word at a time -------------------------------------------

constexpr std::uint64_t everyByte(std::uint8_t b)
{
    return std::uint64_t(b) * 0x0101010101010101ULL;
}

inline std::uint64_t loadWord(const uchar *at)
{
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Whether the word holds a CR directly before an LF, or a CR at its last
// byte (which the next byte may follow with an LF): looked at only then.
inline bool mayHoldCrLf(std::uint64_t word)
{
    const std::uint64_t x = word ^ everyByte('\r');
    return ((x - everyByte(0x01)) & ~x & everyByte(0x80)) != 0;
}

inline void noteCrLfIn(const uchar *data, qsizetype at, qsizetype end, qsizetype n, Scan &scan)
{
    for (qsizetype k = at; k < end; ++k)
        if (data[k] == '\r' && k + 1 < n && data[k + 1] == '\n')
            scan.crLf = true;
}

qsizetype validPrefixWords(const uchar *data, qsizetype i, qsizetype n, Scan &scan)
{
    for (;;) {
        if constexpr (std::endian::native == std::endian::little) {
            for (; i + 8 <= n; i += 8) {
                const std::uint64_t word = loadWord(data + i);
                if (word & everyByte(0x80))
                    break;
                if (scan.wantCrLf && !scan.crLf && mayHoldCrLf(word))
                    noteCrLfIn(data, i, i + 8, n, scan);
            }
        }
        if (i == n)
            return n;
        if (!validOne(data, i, n, scan))
            return i;
    }
}

char *decodeMixedWords(const uchar *data, qsizetype i, qsizetype n, char *p, Scan &scan)
{
    scan.pendingAt = n;
    while (i < n) {
        if constexpr (std::endian::native == std::endian::little) {
            for (; i + 8 <= n; i += 8) {
                const std::uint64_t word = loadWord(data + i);
                if (word & everyByte(0x80))
                    break;
                if (scan.wantCrLf && !scan.crLf && mayHoldCrLf(word))
                    noteCrLfIn(data, i, i + 8, n, scan);
                std::memcpy(p, &word, 8);
                p += 8;
            }
        }
        if (i == n)
            break;
        if (!decodeOne(data, i, n, p, scan))
            break;
    }
    return p;
}

#ifdef VARDELUNE_DECODE_SSE2
// --- Sixteen bytes at a time ----------------------------------------------

inline __m128i load16(const uchar *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

inline __m128i splat(int b)
{
    return _mm_set1_epi8(char(b));
}

// The bytes of v within lo..hi.
inline __m128i within(__m128i v, int lo, int hi)
{
    return _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(v, splat(lo)), splat(hi)), v);
}

// The continuation bytes (80..BF) of v: the signed bytes below -64.
inline __m128i continuations(__m128i v)
{
    return _mm_cmplt_epi8(v, splat(-64));
}

// The errors of sixteen bytes at `at` whose three bytes before are valid
// UTF-8 up to them: marked by bytes that are not zero. A byte is a
// continuation exactly when a lead byte before it asks for one; C0, C1 and
// F5..FF never appear; and the second byte after E0, ED, F0 and F4 keeps to
// its narrower range (no overlong form, surrogate or value above U+10FFFF).
inline __m128i errorsAt(const uchar *at)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i v = load16(at);
    const __m128i p1 = load16(at - 1);
    const __m128i p2 = load16(at - 2);
    const __m128i p3 = load16(at - 3);
    const __m128i asked = _mm_or_si128(_mm_subs_epu8(p1, splat(0xBF)),
                                       _mm_or_si128(_mm_subs_epu8(p2, splat(0xDF)), _mm_subs_epu8(p3, splat(0xEF))));
    __m128i errors = _mm_cmpeq_epi8(_mm_cmpeq_epi8(asked, zero), continuations(v));
    errors = _mm_or_si128(errors, _mm_subs_epu8(v, splat(0xF4)));
    errors = _mm_or_si128(errors, _mm_cmpeq_epi8(_mm_and_si128(v, splat(0xFE)), splat(0xC0)));
    // Signed, A0 is -96, 90 is -112: what follows a lead is a continuation
    // byte already, or an error of its own.
    const __m128i low = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(p1, splat(0xE0)), _mm_cmplt_epi8(v, splat(-96))),
                                     _mm_and_si128(_mm_cmpeq_epi8(p1, splat(0xF0)), _mm_cmplt_epi8(v, splat(-112))));
    const __m128i high = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(p1, splat(0xED)), _mm_cmpgt_epi8(v, splat(-97))),
                                      _mm_and_si128(_mm_cmpeq_epi8(p1, splat(0xF4)), _mm_cmpgt_epi8(v, splat(-113))));
    return _mm_or_si128(errors, _mm_or_si128(low, high));
}

// CR LF pairs whose LF lies in the sixteen bytes at `at`.
inline __m128i crLfEndingAt(const uchar *at)
{
    return _mm_and_si128(_mm_cmpeq_epi8(load16(at - 1), splat('\r')), _mm_cmpeq_epi8(load16(at), splat('\n')));
}

inline bool any(__m128i v)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xFFFF;
}

// Where the valid UTF-8 from `from` (a character's start) ends: n when all of
// it is, else a character's start at or before the first byte that is not
// part of a valid character.
qsizetype validPrefixSse2(const uchar *data, qsizetype from, qsizetype n, Scan &scan)
{
    // The first characters one by one, so that each vector has three valid
    // bytes before it.
    qsizetype i = from;
    while (i < n && i < from + 3) {
        if (data[i] < 0x80) {
            if (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n')
                scan.crLf = true;
            ++i;
            continue;
        }
        int length;
        if (fittingBytes(data, i, n, length) != length)
            return i;
        i += length;
    }
    // Each vector looks at the CR LF pairs whose LF it holds, until one is
    // found.
    bool wantCrLf = scan.wantCrLf && !scan.crLf;
    __m128i crLf = _mm_setzero_si128();
    while (i + 64 <= n) {
        const __m128i all = _mm_or_si128(_mm_or_si128(load16(data + i), load16(data + i + 16)),
                                         _mm_or_si128(load16(data + i + 32), load16(data + i + 48)));
        if (wantCrLf) {
            crLf = _mm_or_si128(_mm_or_si128(crLfEndingAt(data + i), crLfEndingAt(data + i + 16)),
                                _mm_or_si128(crLfEndingAt(data + i + 32), crLfEndingAt(data + i + 48)));
            if (any(crLf)) {
                scan.crLf = true;
                wantCrLf = false;
            }
        }
        // Plain ASCII after a whole character has nothing to check.
        if (_mm_movemask_epi8(all) != 0 || data[i - 1] >= 0x80) {
            const __m128i errors = _mm_or_si128(_mm_or_si128(errorsAt(data + i), errorsAt(data + i + 16)),
                                                _mm_or_si128(errorsAt(data + i + 32), errorsAt(data + i + 48)));
            if (any(errors))
                break;
        }
        i += 64;
    }
    for (; i + 16 <= n; i += 16) {
        if (wantCrLf && any(crLfEndingAt(data + i)))
            scan.crLf = true;
        if (any(errorsAt(data + i)))
            break;
    }
    if (scan.wantCrLf && i > from && i < n && data[i - 1] == '\r' && data[i] == '\n')
        scan.crLf = true;
    // The bytes before i are valid, but for a character that may go on past
    // it: the rest from that character's start.
    return validCharacters(data, characterStart(data, from, i), n, scan);
}

#ifdef VARDELUNE_DECODE_SSSE3
// The same check thirty-two bytes at a time, on processors with AVX2.
#define VARDELUNE_AVX2 __attribute__((target("avx2")))

VARDELUNE_AVX2 inline __m256i load32(const uchar *at)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

VARDELUNE_AVX2 inline __m256i splat32(int b)
{
    return _mm256_set1_epi8(char(b));
}

VARDELUNE_AVX2 inline __m256i errorsAt32(const uchar *at)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i v = load32(at);
    const __m256i p1 = load32(at - 1);
    const __m256i p2 = load32(at - 2);
    const __m256i p3 = load32(at - 3);
    const __m256i asked = _mm256_or_si256(
            _mm256_subs_epu8(p1, splat32(0xBF)),
            _mm256_or_si256(_mm256_subs_epu8(p2, splat32(0xDF)), _mm256_subs_epu8(p3, splat32(0xEF))));
    const __m256i continuation = _mm256_cmpgt_epi8(splat32(-64), v);
    __m256i errors = _mm256_cmpeq_epi8(_mm256_cmpeq_epi8(asked, zero), continuation);
    errors = _mm256_or_si256(errors, _mm256_subs_epu8(v, splat32(0xF4)));
    errors = _mm256_or_si256(errors, _mm256_cmpeq_epi8(_mm256_and_si256(v, splat32(0xFE)), splat32(0xC0)));
    const __m256i low = _mm256_or_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(p1, splat32(0xE0)), _mm256_cmpgt_epi8(splat32(-96), v)),
            _mm256_and_si256(_mm256_cmpeq_epi8(p1, splat32(0xF0)), _mm256_cmpgt_epi8(splat32(-112), v)));
    const __m256i high = _mm256_or_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(p1, splat32(0xED)), _mm256_cmpgt_epi8(v, splat32(-97))),
            _mm256_and_si256(_mm256_cmpeq_epi8(p1, splat32(0xF4)), _mm256_cmpgt_epi8(v, splat32(-113))));
    return _mm256_or_si256(errors, _mm256_or_si256(low, high));
}

VARDELUNE_AVX2 inline __m256i crLfEndingAt32(const uchar *at)
{
    return _mm256_and_si256(_mm256_cmpeq_epi8(load32(at - 1), splat32('\r')),
                            _mm256_cmpeq_epi8(load32(at), splat32('\n')));
}

VARDELUNE_AVX2 inline bool any32(__m256i v)
{
    return !_mm256_testz_si256(v, v);
}

// validPrefixSse2, a block of 64 bytes in two steps.
VARDELUNE_AVX2 qsizetype validPrefixAvx2(const uchar *data, qsizetype from, qsizetype n, Scan &scan)
{
    qsizetype i = from;
    while (i < n && i < from + 3) {
        if (data[i] < 0x80) {
            if (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n')
                scan.crLf = true;
            ++i;
            continue;
        }
        int length;
        if (fittingBytes(data, i, n, length) != length)
            return i;
        i += length;
    }
    bool wantCrLf = scan.wantCrLf && !scan.crLf;
    while (i + 64 <= n) {
        const __m256i first = load32(data + i);
        const __m256i second = load32(data + i + 32);
        if (wantCrLf && any32(_mm256_or_si256(crLfEndingAt32(data + i), crLfEndingAt32(data + i + 32)))) {
            scan.crLf = true;
            wantCrLf = false;
        }
        if (_mm256_movemask_epi8(_mm256_or_si256(first, second)) != 0 || data[i - 1] >= 0x80) {
            if (any32(_mm256_or_si256(errorsAt32(data + i), errorsAt32(data + i + 32))))
                break;
        }
        i += 64;
    }
    for (; i + 16 <= n; i += 16) {
        if (wantCrLf && any(crLfEndingAt(data + i)))
            scan.crLf = true;
        if (any(errorsAt(data + i)))
            break;
    }
    if (scan.wantCrLf && i > from && i < n && data[i - 1] == '\r' && data[i] == '\n')
        scan.crLf = true;
    return validCharacters(data, characterStart(data, from, i), n, scan);
}

bool hasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// Which bytes of the sixteen at `at` are not UTF-8: bit k for at[k]. Every
// byte is judged alone, since the rules come down to that: a byte is part
// of a character when a valid sequence opens at it or covers it (a
// continuation byte, which opens none, after a lead byte that takes it); any
// other byte that is not ASCII stands for itself. `carry` brings in and takes
// on which of the first three bytes a character begun before them covers.
// Needs three bytes after the sixteen.
inline unsigned notUtf8(const uchar *at, __m128i v, unsigned high, unsigned &carry)
{
    const __m128i b1 = load16(at + 1);
    const __m128i b2 = load16(at + 2);
    const __m128i b3 = load16(at + 3);
    const __m128i c1 = continuations(b1);
    const __m128i c2 = continuations(b2);
    const __m128i c3 = continuations(b3);
    const __m128i two = within(v, 0xC2, 0xDF);
    const __m128i three = _mm_cmpeq_epi8(_mm_and_si128(v, splat(0xF0)), splat(0xE0));
    const __m128i four = within(v, 0xF0, 0xF4);
    const __m128i low = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v, splat(0xE0)), _mm_cmplt_epi8(b1, splat(-96))),
                                     _mm_and_si128(_mm_cmpeq_epi8(v, splat(0xF0)), _mm_cmplt_epi8(b1, splat(-112))));
    const __m128i high1 = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v, splat(0xED)), _mm_cmpgt_epi8(b1, splat(-97))),
                                       _mm_and_si128(_mm_cmpeq_epi8(v, splat(0xF4)), _mm_cmpgt_epi8(b1, splat(-113))));
    const __m128i second = _mm_andnot_si128(_mm_or_si128(low, high1), c1);
    const auto opens2 = unsigned(_mm_movemask_epi8(_mm_and_si128(two, c1)));
    const auto opens3 = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(three, second), c2)));
    const auto opens4 = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(four, second), _mm_and_si128(c2, c3))));
    const unsigned opens = opens2 | opens3 | opens4;
    const unsigned covered = carry | opens << 1 | (opens3 | opens4) << 2 | opens4 << 3;
    carry = covered >> 16;
    return high & ~(opens | covered) & 0xFFFF;
}

// The bytes marked in `latin1` as Latin-1 characters, the others as they are.
inline char *widenScalar(const uchar *at, unsigned latin1, char *p)
{
    for (int k = 0; k < 16; ++k) {
        const uchar b = at[k];
        const unsigned wide = (latin1 >> k) & 1;
        p[0] = char(wide ? (0xC0 | (b >> 6)) : b);
        p[1] = char(b & 0xBF);
        p += 1 + wide;
    }
    return p;
}

#ifdef VARDELUNE_DECODE_SSSE3
// For each way eight bytes may be marked, the shuffle that takes from the
// pairs (lead, byte) of each both for a marked byte and the byte alone for
// any other.
struct WidenShuffles
{
    char of[256][16] = {};
    // How many bytes each gives: eight and one for each mark (a table, since
    // a processor with SSSE3 may still count bits slowly).
    uchar length[256] = {};
    constexpr WidenShuffles()
    {
        for (int m = 0; m < 256; ++m) {
            int k = 0;
            for (int j = 0; j < 8; ++j) {
                if (m & (1 << j))
                    of[m][k++] = char(2 * j);
                of[m][k++] = char(2 * j + 1);
            }
            length[m] = uchar(k);
            while (k < 16)
                of[m][k++] = char(0x80);
        }
    }
};
constexpr WidenShuffles Widen;

__attribute__((target("ssse3"))) inline char *widenShuffled(__m128i v, unsigned latin1, char *p)
{
    // The marks as bytes: each byte of the first half tests a bit of the
    // low byte, each of the second half one of the high byte.
    const __m128i spread = _mm_shuffle_epi8(_mm_cvtsi32_si128(int(latin1)),
                                            _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
    const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, char(128), 1, 2, 4, 8, 16, 32, 64, char(128));
    const __m128i marked = _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits);
    const __m128i lead = _mm_or_si128(splat(0xC2), _mm_and_si128(_mm_srli_epi16(v, 6), splat(1)));
    const __m128i tail = _mm_andnot_si128(_mm_and_si128(marked, splat(0x40)), v);
    const unsigned first = latin1 & 0xFF;
    const unsigned second = latin1 >> 8;
    const __m128i shuffleFirst = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Widen.of[first]));
    const __m128i shuffleSecond = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Widen.of[second]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_shuffle_epi8(_mm_unpacklo_epi8(lead, tail), shuffleFirst));
    p += Widen.length[first];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_shuffle_epi8(_mm_unpackhi_epi8(lead, tail), shuffleSecond));
    return p + Widen.length[second];
}
#endif

// From i (a character's start) to the end, sixteen bytes a step, written
// through p, which has room for twice the bytes left and 32 more. Made into
// the two functions below, for processors with SSSE3 and without.
template<bool Shuffle>
VARDELUNE_ALWAYS_INLINE char *decodeMixedVectors(const uchar *data, qsizetype i, qsizetype n, char *p, Scan &scan)
{
    bool wantCrLf = scan.wantCrLf && !scan.crLf;
    if (wantCrLf && i > 0 && i < n && data[i - 1] == '\r' && data[i] == '\n')
        scan.crLf = true;
    __m128i crLf = _mm_setzero_si128();
    unsigned carry = 0;
    for (; i + 19 <= n; i += 16) {
        const __m128i v = load16(data + i);
        if (wantCrLf)
            crLf = _mm_or_si128(crLf, _mm_and_si128(_mm_cmpeq_epi8(v, splat('\r')),
                                                    _mm_cmpeq_epi8(load16(data + i + 1), splat('\n'))));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
        const auto high = unsigned(_mm_movemask_epi8(v));
        if (high == 0) {
            // ASCII: nothing begun before reaches into it.
            p += 16;
            carry = 0;
            continue;
        }
        const unsigned latin1 = notUtf8(data + i, v, high, carry);
        if (latin1 == 0) {
            p += 16;
            continue;
        }
#ifdef VARDELUNE_DECODE_SSSE3
        if constexpr (Shuffle) {
            p = widenShuffled(v, latin1, p);
            continue;
        }
#endif
        p = widenScalar(data + i, latin1, p);
    }
    if (any(crLf))
        scan.crLf = true;
    // The bytes that a character begun before i covers, then the rules one
    // character at a time.
    const int covered = std::countr_one(carry);
    std::memcpy(p, data + i, size_t(covered));
    return decodeRest(data, i + covered, n, p + covered, scan);
}

char *decodeMixedSse2(const uchar *data, qsizetype i, qsizetype n, char *p, Scan &scan)
{
    return decodeMixedVectors<false>(data, i, n, p, scan);
}

#ifdef VARDELUNE_DECODE_SSSE3
__attribute__((target("ssse3"))) char *decodeMixedSsse3(const uchar *data, qsizetype i, qsizetype n, char *p,
                                                        Scan &scan)
{
    return decodeMixedVectors<true>(data, i, n, p, scan);
}

VARDELUNE_AVX2 inline __m256i within32(__m256i v, int lo, int hi)
{
    return _mm256_cmpeq_epi8(_mm256_min_epu8(_mm256_max_epu8(v, splat32(lo)), splat32(hi)), v);
}

// decodeMixedVectors thirty-two bytes a step: notUtf8 on both halves at
// once, each half then widened by the shuffle.
VARDELUNE_AVX2 char *decodeMixedAvx2(const uchar *data, qsizetype i, qsizetype n, char *p, Scan &scan)
{
    bool wantCrLf = scan.wantCrLf && !scan.crLf;
    if (wantCrLf && i > 0 && i < n && data[i - 1] == '\r' && data[i] == '\n')
        scan.crLf = true;
    __m256i crLf = _mm256_setzero_si256();
    std::uint64_t carry = 0;
    for (; i + 35 <= n; i += 32) {
        const __m256i v = load32(data + i);
        const __m256i b1 = load32(data + i + 1);
        if (wantCrLf)
            crLf = _mm256_or_si256(
                    crLf, _mm256_and_si256(_mm256_cmpeq_epi8(v, splat32('\r')), _mm256_cmpeq_epi8(b1, splat32('\n'))));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
        const auto high = std::uint32_t(_mm256_movemask_epi8(v));
        if (high == 0) {
            p += 32;
            carry = 0;
            continue;
        }
        const __m256i b2 = load32(data + i + 2);
        const __m256i b3 = load32(data + i + 3);
        const __m256i c1 = _mm256_cmpgt_epi8(splat32(-64), b1);
        const __m256i c2 = _mm256_cmpgt_epi8(splat32(-64), b2);
        const __m256i c3 = _mm256_cmpgt_epi8(splat32(-64), b3);
        const __m256i two = within32(v, 0xC2, 0xDF);
        const __m256i three = _mm256_cmpeq_epi8(_mm256_and_si256(v, splat32(0xF0)), splat32(0xE0));
        const __m256i four = within32(v, 0xF0, 0xF4);
        const __m256i low = _mm256_or_si256(
                _mm256_and_si256(_mm256_cmpeq_epi8(v, splat32(0xE0)), _mm256_cmpgt_epi8(splat32(-96), b1)),
                _mm256_and_si256(_mm256_cmpeq_epi8(v, splat32(0xF0)), _mm256_cmpgt_epi8(splat32(-112), b1)));
        const __m256i high1 = _mm256_or_si256(
                _mm256_and_si256(_mm256_cmpeq_epi8(v, splat32(0xED)), _mm256_cmpgt_epi8(b1, splat32(-97))),
                _mm256_and_si256(_mm256_cmpeq_epi8(v, splat32(0xF4)), _mm256_cmpgt_epi8(b1, splat32(-113))));
        const __m256i second = _mm256_andnot_si256(_mm256_or_si256(low, high1), c1);
        const auto opens2 = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(_mm256_and_si256(two, c1))));
        const auto opens3 = std::uint64_t(
                std::uint32_t(_mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(three, second), c2))));
        const auto opens4 = std::uint64_t(std::uint32_t(
                _mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(four, second), _mm256_and_si256(c2, c3)))));
        const std::uint64_t opens = opens2 | opens3 | opens4;
        const std::uint64_t covered = carry | opens << 1 | (opens3 | opens4) << 2 | opens4 << 3;
        carry = covered >> 32;
        const auto latin1 = std::uint32_t(high & ~(opens | covered));
        if (latin1 == 0) {
            p += 32;
            continue;
        }
        p = widenShuffled(_mm256_castsi256_si128(v), latin1 & 0xFFFF, p);
        p = widenShuffled(_mm256_extracti128_si256(v, 1), latin1 >> 16, p);
    }
    if (any32(crLf))
        scan.crLf = true;
    const int covered = std::countr_one(carry);
    std::memcpy(p, data + i, size_t(covered));
    return decodeRest(data, i + covered, n, p + covered, scan);
}
#endif
#endif

#ifdef VARDELUNE_DECODE_SSSE3
bool hasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

// The path taken: the one asked for, or the fastest this processor has.
ClientTextDecoder::Path concrete(ClientTextDecoder::Path path)
{
    using Path = ClientTextDecoder::Path;
    if (path != Path::Fastest)
        return path;
#ifdef VARDELUNE_DECODE_SSSE3
    if (hasAvx2())
        return Path::Avx2;
    if (hasSsse3())
        return Path::Ssse3;
#endif
#ifdef VARDELUNE_DECODE_SSE2
    return Path::Sse2;
#else
    return Path::Words;
#endif
}

qsizetype validPrefix(ClientTextDecoder::Path path, const uchar *data, qsizetype from, qsizetype n, Scan &scan)
{
#ifdef VARDELUNE_DECODE_SSSE3
    if (path == ClientTextDecoder::Path::Avx2)
        return validPrefixAvx2(data, from, n, scan);
#endif
#ifdef VARDELUNE_DECODE_SSE2
    if (path != ClientTextDecoder::Path::Words)
        return validPrefixSse2(data, from, n, scan);
#endif
    Q_UNUSED(path);
    return validPrefixWords(data, from, n, scan);
}

char *decodeMixed(ClientTextDecoder::Path path, const uchar *data, qsizetype from, qsizetype n, char *p, Scan &scan)
{
    switch (path) {
#ifdef VARDELUNE_DECODE_SSE2
#ifdef VARDELUNE_DECODE_SSSE3
    case ClientTextDecoder::Path::Avx2: return decodeMixedAvx2(data, from, n, p, scan);
    case ClientTextDecoder::Path::Ssse3: return decodeMixedSsse3(data, from, n, p, scan);
#endif
    case ClientTextDecoder::Path::Sse2: return decodeMixedSse2(data, from, n, p, scan);
#endif
    default: return decodeMixedWords(data, from, n, p, scan);
    }
}

} // namespace

ClientTextDecoder::ClientTextDecoder(Path path) : m_path(concrete(path))
{
    Q_ASSERT(runs(m_path));
}

bool ClientTextDecoder::runs(Path path)
{
    switch (path) {
    case Path::Fastest:
    case Path::Words: return true;
    case Path::Sse2:
#ifdef VARDELUNE_DECODE_SSE2
        return true;
#else
        return false;
#endif
    case Path::Ssse3:
#ifdef VARDELUNE_DECODE_SSSE3
        return hasSsse3();
#else
        return false;
#endif
    case Path::Avx2:
#ifdef VARDELUNE_DECODE_SSSE3
        return hasAvx2();
#else
        return false;
#endif
    }
    return false;
}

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
    QByteArray rest(2 * m_pending.size(), Qt::Uninitialized);
    char *p = rest.data();
    for (char b : std::as_const(m_pending))
        p = putLatin1(p, uchar(b));
    m_pending.clear();
    return rest;
}

QByteArray ClientTextDecoder::decodeToUtf8(const QByteArray &bytes, bool *crLf)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    Scan scan;
    scan.wantCrLf = crLf != nullptr;
    // The character the last arrival began, as its bytes decode: written
    // before the arrival's own text.
    QByteArray before;
    qsizetype from = 0;

    if (!m_pending.isEmpty()) {
        // Only the bytes it still needs are looked at, so the arrival itself
        // is never joined to it.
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
        if (have == length) {
            before = QByteArray(m_pending).append(QByteArrayView(bytes).first(taken));
            from = taken;
        } else {
            // Broken off: each byte kept back stands for itself, and the
            // arrival is read from its start (its continuation bytes, which
            // now belong to nothing, as themselves too).
            before = finishToUtf8();
        }
        m_pending.clear();
    }

    // Valid UTF-8 is checked a vector at a time and never copied; the rest,
    // from the first byte that is not, is written once into room for the
    // worst case (every byte two), cut to size at the end.
    const qsizetype valid = validPrefix(m_path, data, from, n, scan);
    if (crLf)
        *crLf = scan.crLf;
    if (valid == n) {
        if (before.isEmpty())
            return bytes; // shares the bytes: no copy at all
        return before.append(QByteArrayView(bytes).sliced(from));
    }
    // Room for the vectors' whole stores past the end as well.
    constexpr qsizetype Slack = 32;
    QByteArray result(before.size() + (valid - from) + 2 * (n - valid) + Slack, Qt::Uninitialized);
    char *p = result.data();
    std::memcpy(p, before.constData(), size_t(before.size()));
    p += before.size();
    std::memcpy(p, data + from, size_t(valid - from));
    p += valid - from;
    p = decodeMixed(m_path, data, valid, n, p, scan);
    if (crLf)
        *crLf = scan.crLf;
    if (scan.pendingAt < n)
        m_pending = bytes.sliced(scan.pendingAt);
    result.resize(p - result.constData());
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
            const char two[] = {char(0xC0 | (data[i] >> 6)), char(0x80 | (data[i] & 0x3F))};
            out.append(two, 2);
            ++i;
        }
    }
    return out;
}
