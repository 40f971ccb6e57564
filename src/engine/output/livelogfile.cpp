#include "engine/output/livelogfile.h"

#include "engine/system/clock.h"
#include "engine/output/eventjson.h"
#include "engine/output/eventoutput.h"
#include "engine/output/livelogsystem.h"
#include "engine/watch/watchevent.h"

#include <QVarLengthArray>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Brings what was written to the disk, one sync for however many entries came
// since the last: a power cut loses at most what one sync takes to do, and the
// watch never waits for the disk.
struct LiveLogFile::Syncer
{
    std::mutex flagLock;
    std::condition_variable wake;
    bool dirty = false;
    bool stopping = false;
    std::mutex fdLock;
    LiveLogSystem::Handle fd = LiveLogSystem::NoHandle;
    std::thread thread;

    Syncer()
    {
        thread = std::thread([this] { run(); });
    }
    ~Syncer()
    {
        {
            std::lock_guard<std::mutex> hold(flagLock);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }
    void written()
    {
        {
            std::lock_guard<std::mutex> hold(flagLock);
            dirty = true;
        }
        wake.notify_one();
    }
    void setFd(LiveLogSystem::Handle newFd)
    {
        std::lock_guard<std::mutex> hold(fdLock);
        fd = newFd;
    }
    void run()
    {
        for (;;) {
            std::unique_lock<std::mutex> hold(flagLock);
            wake.wait(hold, [this] { return dirty || stopping; });
            const bool last = stopping;
            dirty = false;
            hold.unlock();
            {
                std::lock_guard<std::mutex> holdFd(fdLock);
                if (fd != LiveLogSystem::NoHandle)
                    LiveLogSystem::sync(fd);
            }
            if (last)
                return;
        }
    }
};

// Writes what the event loop hands it, in the order handed, on a thread of
// its own: the event loop waits for it only when the queue is full, and when
// it asks for everything to be in (settle). The entries come copied into
// buffers that go back and forth, so that holding them costs no fresh memory.
struct LiveLogFile::Writer
{
    // Enough to even out the writes while a sync holds the file for a
    // moment; small, since what is queued is waited for before the log is
    // drawn, and a paint must not wait longer than a frame.
    static constexpr qsizetype QueueLimit = qsizetype(2) * 1024 * 1024;
    // Buffers kept for the next turns, of at most this room each.
    static constexpr int SpareLimit = 4;
    static constexpr qsizetype SpareRoom = qsizetype(1) * 1024 * 1024;

    LiveLogFile *file;
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable progress;
    std::vector<Batch> queued;
    std::vector<QByteArray> spares;
    // Queued or being written.
    qsizetype bytes = 0;
    bool writing = false;
    bool stopping = false;
    std::thread thread;

    explicit Writer(LiveLogFile *f) : file(f)
    {
        thread = std::thread([this] { run(); });
    }
    ~Writer()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        work.notify_one();
        thread.join(); // writes what is left first
    }
    // Takes the batch; gives a buffer back for the next one.
    QByteArray put(Batch &&batch)
    {
        QByteArray spare;
        {
            std::unique_lock<std::mutex> hold(lock);
            progress.wait(hold, [this] { return bytes < QueueLimit; });
            bytes += batch.bytes.size();
            queued.push_back(std::move(batch));
            if (!spares.empty()) {
                spare = std::move(spares.back());
                spares.pop_back();
            }
        }
        work.notify_one();
        return spare;
    }
    void settle()
    {
        std::unique_lock<std::mutex> hold(lock);
        progress.wait(hold, [this] { return queued.empty() && !writing; });
    }
    void run()
    {
        std::vector<Batch> batches;
        QVarLengthArray<QByteArrayView, 256> entries;
        for (;;) {
            std::unique_lock<std::mutex> hold(lock);
            work.wait(hold, [this] { return !queued.empty() || stopping; });
            if (queued.empty())
                return;
            // Whatever came meanwhile goes in in one write.
            std::swap(batches, queued);
            writing = true;
            hold.unlock();
            qsizetype size = 0;
            entries.clear();
            for (const Batch &batch : batches) {
                const char *at = batch.bytes.constData();
                for (const qsizetype length : batch.sizes) {
                    entries.append(QByteArrayView(at, length));
                    at += length;
                }
                size += batch.bytes.size();
            }
            file->writeEach(entries.constData(), entries.size());
            hold.lock();
            for (Batch &batch : batches) {
                if (qsizetype(spares.size()) < SpareLimit && batch.bytes.capacity() <= SpareRoom) {
                    batch.bytes.resize(0); // its room kept
                    spares.push_back(std::move(batch.bytes));
                }
            }
            batches.clear();
            writing = false;
            bytes -= size;
            hold.unlock();
            progress.notify_all();
        }
    }
};

LiveLogFile::LiveLogFile(const QString &path, QObject *parent)
    : LiveLogFile(path, StartOptions::Format::Text, Clock::system(), parent)
{
}

LiveLogFile::LiveLogFile(const QString &path, StartOptions::Format format, Clock &clock, QObject *parent)
    : QObject(parent), m_path(path), m_format(format), m_clock(&clock), m_syncer(std::make_unique<Syncer>())
{
}

// In English whatever the language, as every entry of the file is.
QByteArray LiveLogFile::gapLine() const
{
    const QByteArray reason = LiveLogSystem::englishErrorText(m_notWrittenError);
    if (m_format == StartOptions::Format::Json) {
        QByteArray line;
        appendGapJsonLine(line, m_notWritten, reason, m_notWrittenSince, m_terminal);
        return line;
    }
    return "[Vardelune: " + QByteArray::number(m_notWritten) + (m_notWritten == 1 ? " entry" : " entries")
           + " not written: " + reason + "]\r\n";
}

QByteArray LiveLogFile::entryFor(const WatchEvent &event) const
{
    const bool text = m_format == StartOptions::Format::Text;
    const QByteArray port = m_namingPorts && text && !event.entry.isEmpty()
                                    ? '[' + QByteArray::number(event.port) + "] "
                                    : QByteArray();
    if (m_terminal) {
        QByteArray shown = port;
        appendTerminalOutput(shown, event, m_format);
        return shown;
    }
    if (!text)
        return eventJsonLine(event);
    return port.isEmpty() ? event.entry : port + event.entry;
}

LiveLogFile::~LiveLogFile()
{
    handOver();
    m_writer.reset(); // writes what it was handed, then stops
    const LiveLogSystem::Handle fd = m_fd;
    m_syncer.reset(); // syncs what is left, then stops
    if (fd != LiveLogSystem::NoHandle)
        LiveLogSystem::close(fd);
}

bool LiveLogFile::open()
{
    settle();
    QString reason;
    const LiveLogSystem::Handle fd = LiveLogSystem::open(m_path, &reason);
    replaceWith(fd);
    if (fd == LiveLogSystem::NoHandle) {
        fail(tr("Vardelune cannot open the log file %1: %2").arg(m_path, reason));
        return false;
    }
    return true;
}

bool LiveLogFile::reopen()
{
    // What was handed over before belongs in the file open until now.
    settle();
    if (m_fd == LiveLogSystem::NoHandle)
        return open();
    // The name may lead nowhere now (its folder was moved too, say): the
    // file moved away still takes the entries, which a closed one would
    // lose until a reopen works.
    return openAnew([this](const QString &reason) {
        return tr("Vardelune cannot open the log file %1 anew; the entries go on into the file it had open: %2")
                .arg(m_path, reason);
    });
}

bool LiveLogFile::openAnew(const std::function<QString(const QString &reason)> &failure)
{
    QString reason;
    const LiveLogSystem::Handle fd = LiveLogSystem::open(m_path, &reason);
    if (fd == LiveLogSystem::NoHandle) {
        if (!m_toldMove) {
            m_toldMove = true;
            emit failed(failure(reason));
        }
        return false;
    }
    replaceWith(fd);
    return true;
}

void LiveLogFile::replaceWith(LiveLogSystem::Handle fd)
{
    const LiveLogSystem::Handle old = std::exchange(m_fd, fd);
    m_terminal = fd != LiveLogSystem::NoHandle && LiveLogSystem::isTerminal(fd);
    m_syncer->setFd(fd);
    // What was written to the old file is the system's to bring to the disk.
    if (old != LiveLogSystem::NoHandle)
        LiveLogSystem::close(old);
    m_told = false;
    m_toldMove = false;
    m_lookedForMove.start();
}

void LiveLogFile::write(QByteArrayView entry)
{
    // An event with no entry (a refused request) writes and syncs nothing.
    if (m_fd == LiveLogSystem::NoHandle || entry.isEmpty())
        return;
#ifdef Q_OS_WIN
    followMove();
#endif
    // The gap goes in with the next entry, and is taken back with it should
    // that one fail too: the count then grows by one.
    QByteArray withGap;
    if (m_notWritten > 0) {
        withGap = gapLine();
        withGap += entry;
        entry = withGap;
    }
    if (const int error = LiveLogSystem::writeWhole(m_fd, entry)) {
        if (m_notWritten++ == 0)
            m_notWrittenSince = m_clock->now();
        m_notWrittenError = error;
        fail(tr("Vardelune cannot write to the log file %1: %2").arg(m_path, LiveLogSystem::errorText(error)));
        return;
    }
    m_notWritten = 0;
    m_syncer->written();
}

#ifdef Q_OS_WIN
void LiveLogFile::followMove()
{
    // Windows has no SIGHUP to ask for a new file after the old one was
    // moved away: at most once a second, before an entry, the name is looked
    // at, and a file that is no longer there under it is followed by a new
    // one. Until the new one opens the entries go on into the old, so none is
    // lost, and the person is told once.
    if (m_lookedForMove.isValid() && !m_lookedForMove.hasExpired(MoveCheckInterval))
        return;
    m_lookedForMove.start();
    if (!LiveLogSystem::movedAway(m_fd, m_path))
        return;
    openAnew([this](const QString &reason) {
        return tr("Vardelune cannot open the log file %1 anew after it was moved away; the entries go on into the "
                  "moved file: %2")
                .arg(m_path, reason);
    });
}
#endif

void LiveLogFile::write(const QList<QByteArray> &entries)
{
    QVarLengthArray<QByteArrayView, 64> views;
    for (const QByteArray &entry : entries)
        views.append(entry);
    writeEach(views.constData(), views.size());
}

void LiveLogFile::writeEach(const QByteArrayView *entries, qsizetype count)
{
    if (m_fd == LiveLogSystem::NoHandle)
        return;
    // The gap line goes with the first entry, as with an entry alone.
    const QByteArray gap = m_notWritten > 0 ? gapLine() : QByteArray();
    QVarLengthArray<QByteArrayView, 64> pieces;
    if (!gap.isEmpty())
        pieces.append(gap);
    for (qsizetype i = 0; i < count; ++i) {
        if (!entries[i].isEmpty())
            pieces.append(entries[i]);
    }
    const qsizetype first = gap.isEmpty() ? 0 : 1;
    if (pieces.size() == first)
        return;
#ifdef Q_OS_WIN
    followMove();
#endif
    qsizetype written = 0;
    if (LiveLogSystem::writeAll(m_fd, pieces.constData(), pieces.size(), &written) == 0) {
        m_notWritten = 0;
        m_syncer->written();
        return;
    }
    // The file is full, say: the entries that went in whole stay, the rest
    // of the last is taken back, and each one after is tried, and counted,
    // on its own as it would have been.
    qsizetype kept = 0;
    qsizetype whole = first;
    qsizetype unit = first == 1 ? pieces[0].size() + pieces[1].size() : pieces[0].size();
    while (whole < pieces.size() && kept + unit <= written) {
        kept += unit;
        ++whole;
        unit = whole < pieces.size() ? pieces[whole].size() : 0;
    }
    if (written > kept)
        LiveLogSystem::cutBack(m_fd, written - kept);
    if (whole > first) {
        m_notWritten = 0;
        m_syncer->written();
    }
    for (qsizetype i = whole; i < pieces.size(); ++i)
        write(pieces[i]);
}

void LiveLogFile::writeBehind(QByteArrayView entry)
{
    if (entry.isEmpty())
        return;
    m_turn.bytes.append(entry);
    m_turn.sizes.append(entry.size());
    // Beyond this the writer starts on them at once, whatever the turn.
    constexpr qsizetype TurnLimit = 256 * 1024;
    if (m_turn.bytes.size() >= TurnLimit) {
        handOver();
        return;
    }
    // The end of this turn of the event loop: the next one starts with the
    // events posted in this one.
    if (!m_handOverPosted) {
        m_handOverPosted = true;
        QMetaObject::invokeMethod(
                this,
                [this] {
            m_handOverPosted = false;
            handOver();
                },
                Qt::QueuedConnection);
    }
}

void LiveLogFile::handOver()
{
    if (m_turn.sizes.isEmpty())
        return;
    if (!m_writer)
        m_writer = std::make_unique<Writer>(this);
    m_turn.bytes = m_writer->put(std::exchange(m_turn, {}));
}

void LiveLogFile::settle()
{
    handOver();
    if (m_writer)
        m_writer->settle();
}

void LiveLogFile::fail(const QString &message)
{
    if (m_told)
        return;
    m_told = true;
    emit failed(message);
}
