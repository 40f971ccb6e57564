#include "engine/output/eventjson.h"

#include "engine/watch/watchevent.h"

#include <QDateTime>
#include <QtEndian>
#include <QStringDecoder>

#include <charconv>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// A line is written straight into the caller's buffer: one pass over the
// text, no object, no UTF-16 and no copy of its own, since a stream of data
// is one line for each arrival.

// What each byte of a string becomes. 0: itself; otherwise the letter after
// the backslash ('u' for \u00HH). DEL and C1 (C2 80..9F) are themselves to
// JSON, and are escaped only for a terminal.
struct JsonEscapes
{
    char of[256] = {};
    constexpr JsonEscapes()
    {
        for (int c = 0; c < 0x20; ++c)
            of[c] = 'u';
        of[int('\b')] = 'b';
        of[int('\f')] = 'f';
        of[int('\n')] = 'n';
        of[int('\r')] = 'r';
        of[int('\t')] = 't';
        of[int('"')] = '"';
        of[int('\\')] = '\\';
    }
};
constexpr JsonEscapes Escapes;
constexpr char HexDigits[] = "0123456789abcdef";

// What each byte becomes outside a terminal, ready to be stored whole as
// eight bytes: its form, then at the last place its length. So a stretch
// dense with escapes (binary data has a control character every eight
// bytes) costs no branch a byte.
struct JsonForms
{
    char of[256][8] = {};
    constexpr JsonForms()
    {
        for (int c = 0; c < 256; ++c) {
            const char escape = JsonEscapes().of[c];
            if (!escape) {
                of[c][0] = char(c);
                of[c][7] = 1;
            } else if (escape != 'u') {
                of[c][0] = '\\';
                of[c][1] = escape;
                of[c][7] = 2;
            } else {
                of[c][0] = '\\';
                of[c][1] = 'u';
                of[c][2] = '0';
                of[c][3] = '0';
                of[c][4] = "0123456789abcdef"[c >> 4];
                of[c][5] = "0123456789abcdef"[c & 0xF];
                of[c][7] = 6;
            }
        }
    }
};
constexpr JsonForms Forms;

// The bytes, each as its form; p has room for the eight bytes each form is
// stored with.
inline char *appendForms(char *p, const char *at, const char *end)
{
    for (; at != end; ++at) {
        const char *form = Forms.of[uchar(*at)];
        std::memcpy(p, form, 8);
        p += form[7];
    }
    return p;
}

// Room for `extra` more bytes, growing the buffer the way appends do, so
// that a buffer kept from line to line soon stops growing at all.
char *makeRoom(QByteArray &out, qsizetype extra)
{
    const qsizetype size = out.size();
    if (out.capacity() - size < extra)
        out.reserve(qMax(size + extra, 2 * out.capacity()));
    out.resize(size + extra);
    return out.data() + size;
}

bool needsEscape(uchar c, bool terminal)
{
    return Escapes.of[c] || (terminal && (c == 0x7F || c == 0xC2));
}

// A JSON string of valid UTF-8, quotes included, as QJsonDocument writes it:
// the two-letter escapes where JSON has them, \u00hh for the other C0
// controls, every other character as its UTF-8. For a terminal DEL and C1
// become \u00hh as well. True when every byte was ASCII, which the scan finds
// out on the way.
bool appendUtf8String(QByteArray &out, QByteArrayView text, bool terminal)
{
    // Each byte becomes at most six: room enough for the sixteen bytes that
    // are stored at a time before it is known how many of them stay, and for
    // the whole form stored for the last byte.
    char *p = makeRoom(out, 6 * text.size() + 2 + 16);
    *p++ = '"';
    const char *at = text.data();
    const char *const end = at + text.size();
#ifdef __SSE2__
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i c1Lead = _mm_set1_epi8(char(0xC2));
    __m128i highBits = _mm_setzero_si128();
#endif
    uchar scalarHighBits = 0;
    for (;;) {
        // Up to the next byte that needs an escape: sixteen bytes a step
        // where the processor has SSE2, as every x86-64 does.
        bool found = false;
#ifdef __SSE2__
        while (end - at >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
            highBits = _mm_or_si128(highBits, v);
            __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v);
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, quote));
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, backslash));
            if (terminal)
                hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, del), _mm_cmpeq_epi8(v, c1Lead)));
            if (const int mask = _mm_movemask_epi8(hit)) {
                const int clean = __builtin_ctz(unsigned(mask));
                if (!terminal && unsigned(mask) != 3u << clean) {
                    // Every byte alone, all sixteen: where escapes come they
                    // tend to come close (binary data has a control
                    // character every eight bytes). Two side by side, most
                    // often a line's CR LF, are taken in a step below.
                    p = appendForms(p, at, at + 16);
                    at += 16;
                    continue;
                }
                at += clean;
                p += clean;
                found = true;
                break;
            }
            at += 16;
            p += 16;
        }
#endif
        if (!found) {
            while (at != end && !needsEscape(uchar(*at), terminal)) {
                scalarHighBits |= uchar(*at);
                *p++ = *at++;
            }
            if (at == end)
                break;
        }
        auto c = uchar(*at++);
        scalarHighBits |= c;
        if (c == '\r' && at != end && *at == '\n') {
            // The line end most text has, in one step.
            std::memcpy(p, "\\r\\n", 4);
            p += 4;
            ++at;
            continue;
        }
        if (c == 0xC2) {
            // Only a terminal stops here: C1 is C2 80..9F, any other C2 a
            // character like the rest.
            if (at == end || uchar(*at) < 0x80 || uchar(*at) > 0x9F) {
                *p++ = char(c);
                continue;
            }
            c = uchar(*at++);
        }
        const char escape = Escapes.of[c] ? Escapes.of[c] : 'u';
        *p++ = '\\';
        *p++ = escape;
        if (escape == 'u') {
            *p++ = '0';
            *p++ = '0';
            *p++ = HexDigits[c >> 4];
            *p++ = HexDigits[c & 0xF];
        }
    }
    *p++ = '"';
    out.resize(p - out.constData());
#ifdef __SSE2__
    if (_mm_movemask_epi8(highBits))
        return false;
#endif
    return scalarHighBits < 0x80;
}

// Whether a string's bytes are known to be UTF-8 already: the data's text,
// which the decoder made valid, needs no second pass over it.
enum class Bytes { Valid, Unchecked };

// Any bytes as a JSON string. Text that is not valid UTF-8 (none the
// decoder makes, but a note could hold some) as QString reads it: U+FFFD
// for what is not UTF-8, a first U+FEFF kept as the character it is.
void appendString(QByteArray &out, QByteArrayView text, bool terminal, Bytes bytes = Bytes::Unchecked)
{
    // Checked only where a byte was not ASCII: most text is, and is valid
    // UTF-8 without another pass over it.
    const qsizetype before = out.size();
    if (appendUtf8String(out, text, terminal) || bytes == Bytes::Valid || text.isValidUtf8())
        return;
    out.resize(before);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    appendUtf8String(out, QString(decoder(text)).toUtf8(), terminal);
}

// Base64 two letters at a time: the pair for each twelve bits, so that six
// bytes take four look-ups. A stream's every arrival is written in it.
constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
struct Base64Pairs
{
    char of[4096][2] = {};
    constexpr Base64Pairs()
    {
        for (int v = 0; v < 4096; ++v) {
            of[v][0] = Base64Alphabet[v >> 6];
            of[v][1] = Base64Alphabet[v & 63];
        }
    }
};
constexpr Base64Pairs Base64;

#if defined(__GNUC__) && defined(__x86_64__)
#define VARDELUNE_BASE64_SSSE3 1
// Twelve bytes to sixteen letters in a step, on the processors that have
// SSSE3 (nearly all of them): the bits are spread by a shuffle and two
// multiplications, and the letters found by a table of offsets.
__attribute__((target("ssse3"))) qsizetype base64Ssse3(const uchar *in, qsizetype n, char *out)
{
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m128i shifts = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                         '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    qsizetype i = 0;
    for (; i + 16 <= n; i += 12) {
        __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)), spread);
        const __m128i high = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        const __m128i low = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        const __m128i indices = _mm_or_si128(high, low);
        __m128i shift = _mm_subs_epu8(indices, _mm_set1_epi8(51));
        const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), indices);
        shift = _mm_or_si128(shift, _mm_and_si128(upper, _mm_set1_epi8(13)));
        v = _mm_add_epi8(_mm_shuffle_epi8(shifts, shift), indices);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
        out += 16;
    }
    return i;
}

// The same, twenty-four bytes to thirty-two letters a step, on the
// processors that have AVX2: each half of the register takes twelve bytes
// as the SSSE3 step does.
__attribute__((target("avx2"))) qsizetype base64Avx2(const uchar *in, qsizetype n, char *out)
{
    const __m256i spread = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1, 10, 11, 9, 10, 7, 8, 6, 7,
                                           4, 5, 3, 4, 1, 2, 0, 1);
    const __m256i shifts = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                            '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                            'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                            '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    qsizetype i = 0;
    for (; i + 28 <= n; i += 24) {
        const __m128i lowHalf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i highHalf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 12));
        __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lowHalf), highHalf, 1);
        v = _mm256_shuffle_epi8(v, spread);
        const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)),
                                                _mm256_set1_epi32(0x04000040));
        const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)),
                                               _mm256_set1_epi32(0x01000010));
        const __m256i indices = _mm256_or_si256(high, low);
        __m256i shift = _mm256_subs_epu8(indices, _mm256_set1_epi8(51));
        const __m256i upper = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), indices);
        shift = _mm256_or_si256(shift, _mm256_and_si256(upper, _mm256_set1_epi8(13)));
        v = _mm256_add_epi8(_mm256_shuffle_epi8(shifts, shift), indices);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), v);
        out += 32;
    }
    return i;
}
#endif

// The bytes as standard base64 with its padding, quotes included: what any
// reader decodes back to exactly the bytes the client sent, which the text
// alone cannot give (a byte that is not UTF-8 reads as a character).
void appendBase64String(QByteArray &out, QByteArrayView bytes)
{
    const auto *in = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    char *p = makeRoom(out, (n + 2) / 3 * 4 + 2);
    *p++ = '"';
    qsizetype i = 0;
#ifdef VARDELUNE_BASE64_SSSE3
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (avx2) {
        i = base64Avx2(in, n, p);
        p += i / 3 * 4;
    }
    if (ssse3) {
        const qsizetype more = base64Ssse3(in + i, n - i, p);
        i += more;
        p += more / 3 * 4;
    }
#endif
    // Eight bytes read, six of them taken: the last two are read again next.
    for (; i + 8 <= n; i += 6) {
        quint64 x;
        std::memcpy(&x, in + i, 8);
        x = qFromBigEndian(x) >> 16;
        std::memcpy(p, Base64.of[(x >> 36) & 0xFFF], 2);
        std::memcpy(p + 2, Base64.of[(x >> 24) & 0xFFF], 2);
        std::memcpy(p + 4, Base64.of[(x >> 12) & 0xFFF], 2);
        std::memcpy(p + 6, Base64.of[x & 0xFFF], 2);
        p += 8;
    }
    for (; i + 3 <= n; i += 3) {
        const quint32 v = quint32(in[i]) << 16 | quint32(in[i + 1]) << 8 | quint32(in[i + 2]);
        std::memcpy(p, Base64.of[v >> 12], 2);
        std::memcpy(p + 2, Base64.of[v & 0xFFF], 2);
        p += 4;
    }
    if (i < n) {
        const quint32 v = quint32(in[i]) << 16 | (i + 1 < n ? quint32(in[i + 1]) << 8 : 0);
        p[0] = Base64Alphabet[v >> 18];
        p[1] = Base64Alphabet[(v >> 12) & 63];
        p[2] = i + 1 < n ? Base64Alphabet[(v >> 6) & 63] : '=';
        p[3] = '=';
        p += 4;
    }
    *p = '"';
}

void appendNumber(QByteArray &out, qint64 number)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, result.ptr - digits);
}

void appendDigits(char *&p, int value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        p[i] = char('0' + value % 10);
        value /= 10;
    }
    p += count;
}

// ISO 8601 with milliseconds and the offset from UTC always written out:
// 2026-12-22T10:00:00.123+01:00.
void appendTime(QByteArray &out, const QDateTime &time)
{
    out += '"';
    const QDate date = time.date();
    const int year = date.year();
    if (time.isValid() && year >= 1 && year <= 9999) {
        const QTime t = time.time();
        char *p = makeRoom(out, 23);
        appendDigits(p, year, 4);
        *p++ = '-';
        appendDigits(p, date.month(), 2);
        *p++ = '-';
        appendDigits(p, date.day(), 2);
        *p++ = 'T';
        appendDigits(p, t.hour(), 2);
        *p++ = ':';
        appendDigits(p, t.minute(), 2);
        *p++ = ':';
        appendDigits(p, t.second(), 2);
        *p++ = '.';
        appendDigits(p, t.msec(), 3);
    } else {
        // Years a watch never sees, written as QDateTime writes them.
        out += time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toUtf8();
    }
    const int offset = time.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    char *p = makeRoom(out, 7);
    *p++ = offset < 0 ? '-' : '+';
    appendDigits(p, minutes / 60 % 100, 2);
    *p++ = ':';
    appendDigits(p, minutes % 60, 2);
    *p++ = '"';
}

} // namespace

QByteArray eventJsonLine(const WatchEvent &event)
{
    QByteArray line;
    appendEventJsonLine(line, event, false);
    return line;
}

void appendEventJsonLine(QByteArray &out, const WatchEvent &event, bool forTerminal)
{
    // The members in the order of their names, as JSON readers of the
    // earlier output have seen them.
    out += '{';
    const bool tls = event.kind == WatchEvent::Kind::Tls;
    if (tls) {
        out += "\"alpn\":[";
        for (qsizetype i = 0; i < event.tlsAlpn.size(); ++i) {
            if (i > 0)
                out += ',';
            appendString(out, event.tlsAlpn[i], forTerminal);
        }
        out += "],\"cipher\":";
        appendString(out, event.tlsCipher.toUtf8(), forTerminal);
        out += ',';
    }
    const bool datagram = event.kind == WatchEvent::Kind::Datagram;
    if (event.kind == WatchEvent::Kind::Data || datagram) {
        // A datagram's size is told whether or not its data is watched.
        out += "\"bytes\":";
        appendNumber(out, datagram ? qint64(event.size) : qint64(event.received.size()));
        out += ",\"bytes_base64\":";
        appendBase64String(out, event.received);
        out += ',';
    }
    if (!event.client.isEmpty()) {
        out += "\"client\":";
        appendString(out, event.client.toUtf8(), forTerminal);
        out += ",\"client_port\":";
        appendNumber(out, event.clientPort);
        out += ',';
    }
    out += "\"event\":\"";
    out += eventName(event.kind);
    out += "\",\"port\":";
    appendNumber(out, event.port);
    out += ',';
    if (event.kind == WatchEvent::Kind::TlsFailed) {
        out += "\"reason\":";
        appendString(out, event.reason.toUtf8(), forTerminal);
        out += ',';
    }
    if (tls) {
        // null when the client asked for no name.
        out += "\"sni\":";
        if (event.tlsServerName.isEmpty())
            out += "null";
        else
            appendString(out, event.tlsServerName, forTerminal);
        out += ',';
    }
    if (event.kind == WatchEvent::Kind::Data || event.kind == WatchEvent::Kind::Note || datagram) {
        out += "\"text\":";
        // A data event's and a datagram's text come from the decoder, which
        // makes valid UTF-8; a note's is checked.
        if (event.kind == WatchEvent::Kind::Note)
            appendString(out, event.entry, forTerminal);
        else
            appendString(out, event.text, forTerminal, Bytes::Valid);
        out += ',';
    }
    out += "\"time\":";
    appendTime(out, event.time);
    if (tls) {
        out += ",\"version\":";
        appendString(out, event.tlsVersion.toUtf8(), forTerminal);
    }
    out += "}\n";
}

void appendGapJsonLine(QByteArray &out, qint64 count, QByteArrayView reason, const QDateTime &since, bool forTerminal)
{
    out += "{\"count\":";
    appendNumber(out, count);
    out += ",\"event\":\"gap\",\"reason\":";
    appendString(out, reason, forTerminal);
    out += ",\"time\":";
    appendTime(out, since);
    out += "}\n";
}
