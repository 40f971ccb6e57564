/*
 * Turns watch events into entries of the live log file. Behind hands each to the file's own
 * writer; EachTurn gathers them until flush() writes the list in one call.
 */
#include "engine/output/livelogoutput.h"

#include "engine/output/livelogfile.h"

LiveLogOutput::LiveLogOutput(LiveLogFile &file, StartOptions::Format format, Writing writing)
    : m_file(file), m_format(format), m_writing(writing)
{
}

WatchNeeds LiveLogOutput::needsFor(StartOptions::Format format)
{
    if (format == StartOptions::Format::Json)
        return {WatchNeeds::AllEvents, WatchNeeds::Text | WatchNeeds::Bytes};
    return {WatchNeeds::AllEvents & ~unsigned(WatchNeeds::Refused), WatchNeeds::Text | WatchNeeds::Entry};
}

bool LiveLogOutput::take(const WatchEvent &event)
{
    // The file says what goes into it, whatever goes elsewhere.
    QByteArray entry = m_file.entryFor(event);
    if (m_writing == Writing::Behind) {
        m_file.writeBehind(entry);
        return false;
    }
    if (entry.isEmpty())
        return false;
    // Counts bytes, not entries: an entry that brings 262,000 up to 262,144 makes take() return
    // true, asking the caller to flush early.
    m_size += entry.size();
    m_entries.append(std::move(entry));
    return m_size >= PendingLimit;
}

void LiveLogOutput::flush()
{
    if (m_entries.isEmpty())
        return;
    m_file.write(m_entries);
    m_entries.resize(0);
    m_size = 0;
}
