#include "engine/text/logsearch.h"

#include "engine/text/logstore.h"

#include <QStringView>

#include <cstring>

namespace {

bool isAscii(const QByteArray &bytes)
{
    for (char c : bytes)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

void foldAscii(char *data, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        const uchar c = uchar(data[i]);
        data[i] = char(c + (uchar(c - 'A') < 26u ? 32 : 0));
    }
}

// A continuation byte of UTF-8: no character starts there.
bool continues(char c)
{
    return (uchar(c) & 0xC0) == 0x80;
}

// The offset in `haystack` of the first (or last) match of `needle`, or -1.
qsizetype findBytes(QByteArrayView haystack, QByteArrayView needle, bool last)
{
    if (needle.size() > haystack.size())
        return -1;
    if (last)
        return haystack.lastIndexOf(needle);
#if defined(__GLIBC__)
    // The C library's search is the fastest at hand for a whole log.
    const void *at = memmem(haystack.data(), size_t(haystack.size()), needle.data(), size_t(needle.size()));
    return at ? static_cast<const char *>(at) - haystack.data() : -1;
#else
    return haystack.indexOf(needle);
#endif
}

} // namespace

LogSearch::LogSearch(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &LogSearch::turn);
}

bool LogSearch::findIn(const LogStore &store, const QByteArray &needle, bool matchCase, qint64 from, qint64 limit,
                       qint64 *start, qint64 *end, QByteArray *scratch)
{
    const bool forward = from < limit;
    const qint64 lo = qMax(store.begin(), qMin(from, limit));
    const qint64 hi = qMin(store.end(), qMax(from, limit));
    if (needle.isEmpty() || lo >= hi)
        return false;
    const bool folding = !matchCase && !isAscii(needle);
    // A match that starts in lo..hi may end past hi; case folding may
    // change a character's length, so leave it room.
    const qint64 room = (needle.size() - 1) * (folding ? 3 : 1) + (folding ? 8 : 0);
    qint64 readEnd = qMin(store.end(), hi + room);
    // Read into the same buffer each time: a search through a whole log
    // takes no new memory at each chunk.
    QByteArray own;
    QByteArray &bytes = scratch ? *scratch : own;
    bytes.resize(qsizetype(readEnd - lo));
    char *into = bytes.data();
    store.forEachPiece(lo, readEnd, [&into](QByteArrayView piece) {
        std::memcpy(into, piece.data(), size_t(piece.size()));
        into += piece.size();
        return true;
    });
    // Whole characters only where they are decoded.
    if (folding) {
        while (!bytes.isEmpty() && readEnd < store.end() && continues(store.bytes(readEnd, readEnd + 1).at(0))) {
            bytes.chop(1);
            --readEnd;
        }
        const QString text = QString::fromUtf8(bytes);
        const QString what = QString::fromUtf8(needle);
        // Matches start at or before hi: only those count.
        qsizetype i = forward ? text.indexOf(what, 0, Qt::CaseInsensitive)
                              : text.lastIndexOf(what, -1, Qt::CaseInsensitive);
        while (i >= 0) {
            const qint64 at = lo + QStringView(text).left(i).toUtf8().size();
            if (at < hi) {
                *start = at;
                *end = at + QStringView(text).mid(i, what.size()).toUtf8().size();
                return true;
            }
            if (forward || i == 0)
                return false;
            i = text.lastIndexOf(what, i - 1, Qt::CaseInsensitive);
        }
        return false;
    }
    QByteArray what = needle;
    if (!matchCase) {
        foldAscii(bytes.data(), bytes.size());
        foldAscii(what.data(), what.size());
    }
    QByteArrayView within(bytes);
    qsizetype i = findBytes(within, what, !forward);
    // Backwards, a match that starts past hi is one to skip.
    while (i >= 0 && lo + i >= hi && !forward)
        i = i == 0 ? -1 : findBytes(within.first(i + what.size() - 1), what, true);
    if (i < 0 || lo + i >= hi)
        return false;
    *start = lo + i;
    *end = lo + i + what.size();
    return true;
}

void LogSearch::start(LogStore *store, const QString &needle, bool matchCase, qint64 from, bool forward)
{
    cancel();
    m_store = store;
    m_needle = needle.toUtf8();
    m_matchCase = matchCase;
    m_forward = forward;
    m_origin = qBound(store->begin(), from, store->end());
    m_at = m_origin;
    m_limit = forward ? store->end() : store->begin();
    m_wrapped = false;
    m_running = true;
    // The first turn runs at once: a short log answers before the next paint.
    turn();
}

void LogSearch::cancel()
{
    m_running = false;
    m_timer.stop();
    m_scratch = QByteArray();
}

void LogSearch::turn()
{
    if (!m_running)
        return;
    QElapsedTimer clock;
    clock.start();
    while (!step()) {
        if (clock.elapsed() >= TurnMilliseconds) {
            m_timer.start();
            return;
        }
    }
}

bool LogSearch::step()
{
    if (!m_store || m_needle.isEmpty()) {
        m_running = false;
        emit notFound();
        return true;
    }
    // The oldest entries may have gone meanwhile.
    m_at = qBound(m_store->begin(), m_at, m_store->end());
    m_origin = qBound(m_store->begin(), m_origin, m_store->end());
    if (m_forward && !m_wrapped)
        m_limit = m_store->end();
    m_limit = qBound(m_store->begin(), m_limit, m_store->end());
    const qint64 left = m_forward ? m_limit - m_at : m_at - m_limit;
    if (left <= 0) {
        if (m_wrapped) {
            m_running = false;
            m_scratch = QByteArray();
            emit notFound();
            return true;
        }
        // Round the end: the part of the log before where it began.
        m_wrapped = true;
        m_at = m_forward ? m_store->begin() : m_store->end();
        m_limit = m_origin;
        return false;
    }
    const qint64 n = qMin(left, ChunkBytes);
    const qint64 to = m_forward ? m_at + n : m_at - n;
    qint64 start = 0, end = 0;
    if (findIn(*m_store, m_needle, m_matchCase, m_at, to, &start, &end, &m_scratch)) {
        m_running = false;
        m_scratch = QByteArray();
        emit found(start, end);
        return true;
    }
    m_at = to;
    return false;
}
