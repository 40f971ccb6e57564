#pragma once

#include "engine/system/startoptions.h"
#include "engine/watch/watchoutput.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// Standard output as an output of the watch: the log's entries, or the
// events as JSON Lines, with what a client sent escaped on a terminal. The
// entries of one turn of the event loop go out together, in one write.
class ConsoleOutput final : public WatchOutput
{
public:
    // `failed` is told why a write did not go out.
    ConsoleOutput(StartOptions::Format format, std::function<void(const QString &reason)> failed);

    // In text the log's entries, and the requests refused while a client was
    // connected, counted; in JSON every event, with the data's text and
    // bytes.
    static WatchNeeds needsFor(StartOptions::Format format);

    // Looks at what standard output is: a terminal is shown no control
    // character a client sent as such.
    void open();
    bool toTerminal() const { return m_escapeControls; }
    // A watch of several ports: in text each entry begins with its port,
    // "[22] ", since only a request's entry names it. (JSON's events always
    // carry it.)
    void setNamingPorts(bool on) { m_namingPorts = on; }

    WatchNeeds needs() const override { return needsFor(m_format); }
    bool take(const WatchEvent &event) override;
    void flush() override;

    // The program is ending and standard output takes no more.
    bool stuck() const { return m_outputStuck; }
    // The entries that were not written once it took no more.
    qint64 unwritten() const { return m_unwritten; }
    // Requests refused while a client was connected, for the text form's
    // word at the end.
    qint64 refused() const { return m_refused; }

private:
    // Where the entry that the output cut at `done` lies in ends: `done`
    // itself when it is an entry's end (or start).
    qsizetype begunEntryEnd(qsizetype done) const;
    // The turn's entries not written whole when the output stopped at `done`.
    qint64 entriesNotWritten(qsizetype done) const;

    // Written at once beyond this, whatever the turn of the event loop.
    static constexpr qsizetype PendingLimit = 256 * 1024;

    StartOptions::Format m_format;
    std::function<void(const QString &)> m_failed;
    // The output of this turn of the event loop: lines made for it (JSON, or
    // text escaped for a terminal) in one buffer kept from turn to turn, or
    // the log's own entries, shared rather than copied, to go out in one
    // gathering write.
    QByteArray m_pending;
    QList<QByteArray> m_pendingEntries;
    qsizetype m_pendingSize = 0;
    // Where each entry of the turn's output ends in it, so that what is left
    // unwritten is counted, and cut, in whole entries.
    QList<qsizetype> m_entryEnds;
    // Standard output is a terminal: no control character a client sent
    // reaches it as such.
    bool m_escapeControls = false;
    bool m_namingPorts = false;
    // The program is ending and standard output takes no more: the entries
    // that would have been written are only counted.
    bool m_outputStuck = false;
    qint64 m_unwritten = 0;
    qint64 m_refused = 0;
};
