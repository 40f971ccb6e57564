#include "engine/output/consoleoutput.h"

#include "engine/output/consolesystem.h"
#include "engine/output/eventjson.h"
#include "engine/output/eventoutput.h"

#include <QVarLengthArray>

#include <algorithm>

namespace {

QByteArray portPrefix(int port)
{
    return '[' + QByteArray::number(port) + "] ";
}

} // namespace

ConsoleOutput::ConsoleOutput(StartOptions::Format format, std::function<void(const QString &reason)> failed)
    : m_format(format), m_failed(std::move(failed))
{
}

WatchNeeds ConsoleOutput::needsFor(StartOptions::Format format)
{
    if (format == StartOptions::Format::Json)
        return {WatchNeeds::AllEvents, WatchNeeds::Text | WatchNeeds::Bytes};
    return {WatchNeeds::AllEvents, WatchNeeds::Text | WatchNeeds::Entry};
}

void ConsoleOutput::open()
{
    // To a file or a pipe the output is the log, or the JSON as it is.
    m_escapeControls = ConsoleSystem::outputIsTerminal();
}

bool ConsoleOutput::take(const WatchEvent &event)
{
    const bool json = m_format == StartOptions::Format::Json;
    if (event.kind == WatchEvent::Kind::Refused && !json) {
        // No entry of the log: the text reads as the window's log, and
        // counts them instead.
        ++m_refused;
        return false;
    }
    if (!json && !m_escapeControls) {
        // The entry as the log holds it.
        if (m_outputStuck) {
            ++m_unwritten;
            return false;
        }
        if (m_namingPorts) {
            m_pendingEntries.append(portPrefix(event.port));
            m_pendingSize += m_pendingEntries.constLast().size();
        }
        m_pendingEntries.append(event.entry);
        m_pendingSize += event.entry.size();
    } else {
        const qsizetype before = m_pending.size();
        if (m_namingPorts && !json)
            m_pending += portPrefix(event.port);
        if (m_escapeControls)
            appendTerminalOutput(m_pending, event, m_format);
        else
            appendEventJsonLine(m_pending, event);
        if (m_outputStuck) {
            ++m_unwritten;
            m_pending.resize(before);
            return false;
        }
        m_pendingSize += m_pending.size() - before;
    }
    m_entryEnds.append(m_pendingSize);
    return m_pendingSize >= PendingLimit;
}

void ConsoleOutput::flush()
{
    if (m_pendingSize == 0)
        return;
    // The turn's output in one write, of the buffer or of the entries where
    // they lie.
    QVarLengthArray<QByteArrayView, 64> pieces;
    if (!m_pending.isEmpty())
        pieces.append(m_pending);
    for (const QByteArray &entry : std::as_const(m_pendingEntries))
        pieces.append(entry);
    const ConsoleSystem::Written written = ConsoleSystem::writeOutput(
            pieces.constData(), pieces.size(), m_escapeControls,
            [this](qsizetype done) { return begunEntryEnd(done); });
    if (written.cutShort) {
        m_outputStuck = true;
        m_unwritten += entriesNotWritten(written.done);
    }
    // Kept, with its room, for the next turn.
    m_pending.resize(0);
    m_pendingEntries.resize(0);
    m_pendingSize = 0;
    m_entryEnds.resize(0);
    if (!written.error.isEmpty())
        m_failed(written.error);
}

qsizetype ConsoleOutput::begunEntryEnd(qsizetype done) const
{
    const auto next = std::upper_bound(m_entryEnds.cbegin(), m_entryEnds.cend(), done);
    const qsizetype start = next == m_entryEnds.cbegin() ? 0 : *(next - 1);
    return next == m_entryEnds.cend() || start == done ? done : *next;
}

qint64 ConsoleOutput::entriesNotWritten(qsizetype done) const
{
    return m_entryEnds.cend() - std::upper_bound(m_entryEnds.cbegin(), m_entryEnds.cend(), done);
}
