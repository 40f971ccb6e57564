#pragma once

#include "engine/system/startoptions.h"
#include "engine/watch/watchoutput.h"

#include <QByteArray>
#include <QList>

class LiveLogFile;

// The live log file as an output of the watch: every event that becomes an
// entry of the file (LiveLogFile::entryFor) goes into it with the others of
// its turn of the event loop in one write: by the event loop itself, or by
// the file's own writer, off the event loop.
class LiveLogOutput final : public WatchOutput
{
public:
    enum class Writing {
        Behind,   // by the file's writer (LiveLogFile::writeBehind)
        EachTurn, // by the event loop, at flush()
    };

    // The file is the caller's and outlives the output.
    LiveLogOutput(LiveLogFile &file, StartOptions::Format format, Writing writing);

    // In text the log's entries, which have nothing of a refused request; in
    // JSON every event, with the data's text and bytes.
    static WatchNeeds needsFor(StartOptions::Format format);

    WatchNeeds needs() const override { return needsFor(m_format); }
    bool take(const WatchEvent &event) override;
    void flush() override;

    LiveLogFile &file() const { return m_file; }

private:
    // Written at once beyond this, whatever the turn of the event loop.
    static constexpr qsizetype PendingLimit = 256 * 1024;

    LiveLogFile &m_file;
    StartOptions::Format m_format;
    Writing m_writing;
    // This turn's entries, for one write of their own.
    QList<QByteArray> m_entries;
    qsizetype m_size = 0;
};
