#include "headless/consolewatcher.h"

#include "engine/runtime.h"
#include "engine/unixsignals.h"
#include "engine/clock.h"
#include "engine/livelogfile.h"
#include "engine/watchengine.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QStringDecoder>
#include <QVarLengthArray>
#include <charconv>
#include <csignal>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#ifdef Q_OS_UNIX
#include <cerrno>
#include <climits>
#include <sys/uio.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <io.h>
#endif

namespace {

void printError(const QString &message)
{
    PrintText(stderr, message + QLatin1Char('\n'));
}

bool standardOutputIsTerminal()
{
#ifdef Q_OS_UNIX
    return ::isatty(1) == 1;
#elif defined(Q_OS_WIN)
    return ::_isatty(1) != 0;
#else
    return false;
#endif
}

// The length of the control character that starts at `at`, 0 for any other.
// The entry is UTF-8: a C1 control is C2 80..9F, and those bytes alone are
// the continuation of some other character.
int controlLength(const char *at, const char *end)
{
    const auto c = uchar(*at);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
        return 1;
    if (c == 0xC2 && end - at > 1 && uchar(at[1]) >= 0x80 && uchar(at[1]) <= 0x9F)
        return 2;
    return 0;
}

// An entry as a terminal may show it: every control character but tab and the
// line ends written as \xHH, so that what a client sent cannot act on the
// terminal (clear it, set its title, fill the clipboard).
void appendTerminalText(QByteArray &out, const QByteArray &entry)
{
    static constexpr char Hex[] = "0123456789abcdef";
    const char *at = entry.constBegin();
    const char *const end = entry.constEnd();
    while (at != end) {
        const char *run = at;
        while (at != end && !controlLength(at, end))
            ++at;
        out.append(run, at - run);
        if (at == end)
            break;
        const int length = controlLength(at, end);
        // The character's code: the byte itself, or for C1 the second byte.
        const auto code = uchar(at[length - 1]);
        const char escaped[] = {'\\', 'x', Hex[code >> 4], Hex[code & 0xF]};
        out.append(escaped, sizeof escaped);
        at += length;
    }
}

// The JSON form of a line is written straight into the output buffer: one
// pass over the text, no object, no UTF-16 and no copy of its own, since a
// stream of data is one line for each arrival.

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
    // are stored at a time before it is known how many of them stay.
    char *p = makeRoom(out, 6 * text.size() + 2);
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

// Any bytes as a JSON string. Text that is not valid UTF-8 (none the
// decoder makes, but a note could hold some) as QString reads it: U+FFFD
// for what is not UTF-8, a first U+FEFF kept as the character it is.
void appendString(QByteArray &out, QByteArrayView text, bool terminal)
{
    // Checked only where a byte was not ASCII: most text is, and is valid
    // UTF-8 without another pass over it.
    const qsizetype before = out.size();
    if (appendUtf8String(out, text, terminal) || text.isValidUtf8())
        return;
    out.resize(before);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    appendUtf8String(out, QString(decoder(text)).toUtf8(), terminal);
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

ConsoleWatcher::ConsoleWatcher(const StartOptions &options, QObject *parent) : QObject(parent), m_options(options)
{
    m_state.Port = options.port.value_or(0);
    m_state.ShowClientData = options.watchData ? TruthTrue : TruthFalse;
    m_state.LockPort = options.lock ? TruthTrue : TruthFalse;
    m_engine = new WatchEngine(m_state, Clock::system(), this);
    connect(m_engine, &WatchEngine::logged, this, &ConsoleWatcher::write);
    connect(m_engine, &WatchEngine::portLost, this, [this](const QString &reason) {
        fail(tr("Vardelune cannot listen on port %1 again: %2").arg(m_state.Port).arg(reason));
    });
    // The watch goes on: the engine keeps trying, and takes the waiting
    // clients once it can.
    connect(m_engine, &WatchEngine::acceptFailing, this, [this](const QString &reason) {
        printError(tr("Vardelune cannot accept connections on port %1: %2").arg(m_state.Port).arg(reason));
    });

    if (!options.logFile.isEmpty()) {
        m_logFile = new LiveLogFile(options.logFile, this);
        connect(m_logFile, &LiveLogFile::failed, this, [](const QString &message) { printError(message); });
    }
}

ConsoleWatcher::~ConsoleWatcher() = default;

bool ConsoleWatcher::start()
{
    // Straight to the descriptor: every entry reaches the reader as it happens.
    if (!m_out.open(1, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        printError(tr("Vardelune cannot write to standard output: %1").arg(m_out.errorString()));
        return false;
    }
    // To a file or a pipe the output is the log, or the JSON as it is.
    m_escapeControls = standardOutputIsTerminal();
    if (m_logFile)
        m_logFile->open();
    // The entries of one turn of the event loop go out together, before the
    // program waits for anything: a request and its close in one write when
    // they come together, and never an entry held back while nothing happens.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &ConsoleWatcher::flushOutput);
    if (!m_engine->listen()) {
        printError(tr("Vardelune cannot listen on port %1: %2").arg(m_state.Port).arg(m_engine->errorString()));
        return false;
    }
    return true;
}

QByteArray ConsoleWatcher::jsonLine(const WatchEvent &event)
{
    QByteArray line;
    appendJsonLine(line, event, false);
    return line;
}

void ConsoleWatcher::appendJsonLine(QByteArray &out, const WatchEvent &event, bool forTerminal)
{
    // The members in the order of their names, as JSON readers of the
    // earlier output have seen them.
    out += '{';
    if (event.kind == WatchEvent::Kind::Data) {
        out += "\"bytes\":";
        appendNumber(out, event.received.size());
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
    if (event.kind == WatchEvent::Kind::Data || event.kind == WatchEvent::Kind::Note) {
        out += "\"text\":";
        appendString(out, event.kind == WatchEvent::Kind::Data ? event.text : event.entry, forTerminal);
        out += ',';
    }
    out += "\"time\":";
    appendTime(out, event.time);
    out += "}\n";
}

void ConsoleWatcher::write(const WatchEvent &event)
{
    if (event.kind == WatchEvent::Kind::Refused) {
        // No entry of the log: the text and the log file read as the
        // window's log; the text form counts them instead.
        if (m_options.format != StartOptions::Format::Json) {
            ++m_refused;
            return;
        }
    } else if (m_logFile) {
        m_logEntries.append(event.entry);
        m_logSize += event.entry.size();
    }
    const bool json = m_options.format == StartOptions::Format::Json;
    if (!json && !m_escapeControls) {
        // The entry as the log holds it.
        if (m_outputStuck) {
            m_unwritten += event.entry.size();
            return;
        }
        m_pendingEntries.append(event.entry);
        m_pendingSize += event.entry.size();
    } else {
        const qsizetype before = m_pending.size();
        if (json)
            appendJsonLine(m_pending, event, m_escapeControls);
        else
            appendTerminalText(m_pending, event.entry);
        if (m_outputStuck) {
            m_unwritten += m_pending.size() - before;
            m_pending.resize(before);
            return;
        }
        m_pendingSize += m_pending.size() - before;
    }
    if (m_pendingSize >= PendingLimit || m_logSize >= PendingLimit)
        flushOutput();
}

void ConsoleWatcher::flushLog()
{
    if (m_logEntries.isEmpty())
        return;
    m_logFile->write(m_logEntries);
    m_logEntries.resize(0);
    m_logSize = 0;
}

void ConsoleWatcher::flushOutput()
{
    // The log file first: whatever standard output shows is in it too,
    // should the program be killed in between.
    flushLog();
    if (m_pendingSize == 0)
        return;
    QString error;
#ifdef Q_OS_UNIX
#ifdef IOV_MAX
    constexpr qsizetype MaxPieces = IOV_MAX;
#else
    constexpr qsizetype MaxPieces = 16; // the least POSIX allows
#endif
    // The turn's output in one write, of the buffer or of the entries where
    // they lie. Straight to the descriptor, not through QFile, which would
    // begin the write again after the signal that ends the program
    // interrupted it.
    QVarLengthArray<iovec, 64> pieces;
    if (!m_pending.isEmpty())
        pieces.append({m_pending.data(), size_t(m_pending.size())});
    for (const QByteArray &entry : std::as_const(m_pendingEntries))
        pieces.append({const_cast<char *>(entry.constData()), size_t(entry.size())});
    qsizetype first = 0; // the first piece not yet written whole
    qsizetype done = 0;
    while (done < m_pendingSize) {
        const ssize_t n = ::writev(1, pieces.data() + first, int(qMin<qsizetype>(pieces.size() - first, MaxPieces)));
        if (n > 0) {
            done += n;
            // Past the pieces written whole, into the one cut short.
            auto left = size_t(n);
            while (first < pieces.size() && left >= pieces[first].iov_len)
                left -= pieces[first++].iov_len;
            if (left > 0) {
                pieces[first].iov_base = static_cast<char *>(pieces[first].iov_base) + left;
                pieces[first].iov_len -= left;
            }
        } else if (n == 0 || errno != EINTR) {
            error = qt_error_string(n == 0 ? EIO : errno);
            break;
        }
        // Cut short by the end of the program: standard output takes no
        // more, and nobody will read from it for us.
        if (done < m_pendingSize && UnixSignals::endRequested()) {
            m_outputStuck = true;
            m_unwritten = m_pendingSize - done;
            break;
        }
    }
#else
    bool written = m_pending.isEmpty() || m_out.write(m_pending) == m_pending.size();
    for (const QByteArray &entry : std::as_const(m_pendingEntries)) {
        if (!written)
            break;
        written = m_out.write(entry) == entry.size();
    }
    if (!written)
        error = m_out.errorString();
#endif
    // Kept, with its room, for the next turn.
    m_pending.resize(0);
    m_pendingEntries.resize(0);
    m_pendingSize = 0;
    if (!error.isEmpty() && !m_finished)
        fail(tr("Vardelune cannot write to standard output: %1").arg(error));
}

void ConsoleWatcher::reopenLog()
{
    // What was logged before the file was moved away belongs in it.
    flushLog();
    if (m_logFile)
        m_logFile->reopen();
}

void ConsoleWatcher::fail(const QString &message)
{
    printError(message);
    finish(ExitFailure);
}

void ConsoleWatcher::finish(int status)
{
    if (m_finished)
        return;
    m_finished = true;
    // Once standard output takes no more, nothing more is read from the
    // client: it could not be told.
    m_engine->finish(!m_outputStuck);
    flushOutput();
    m_out.flush();
    if (m_refused == 1)
        printError(tr("1 connection request was turned away while a client was connected."));
    else if (m_refused > 1)
        printError(tr("%1 connection requests were turned away while a client was connected.").arg(m_refused));
    if (m_unwritten > 0)
        printError(tr("Vardelune ended before standard output took all of its output. Bytes not written: %1")
                           .arg(m_unwritten));
    UnixSignals::stopInterrupting();
    QCoreApplication::exit(status);
}

int RunConsoleWatcher(const StartOptions &options)
{
#ifdef SIGPIPE
    // A reader that goes away is a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    ConsoleWatcher watcher(options);
#ifdef Q_OS_UNIX
    UnixSignals signalsSeen({SIGINT, SIGTERM, SIGHUP}, {SIGINT, SIGTERM});
    QObject::connect(&signalsSeen, &UnixSignals::received, &watcher, [&](int number) {
        if (number == SIGHUP) {
            // The convention log rotation relies on: the file was moved away,
            // entries from now on go to a new one under the old name.
            watcher.reopenLog();
            return;
        }
        watcher.finish(ExitOk);
    });
    // Left at their defaults, SIGTERM would end the watch without closing it
    // and log rotation's SIGHUP would end it outright: better not to start.
    if (!signalsSeen.errorString().isEmpty()) {
        printError(ConsoleWatcher::tr("Vardelune cannot catch SIGTERM and SIGHUP: %1").arg(signalsSeen.errorString()));
        return ExitFailure;
    }
#endif
    if (!watcher.start())
        return ExitFailure;
    return QCoreApplication::exec();
}
