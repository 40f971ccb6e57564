#include "engine/session/watchsession.h"

#include "engine/output/consoleoutput.h"
#include "engine/output/livelogfile.h"
#include "engine/output/livelogoutput.h"
#include "engine/watch/watchoutput.h"

WatchSession::WatchSession(const WatchSessionSettings &settings, Clock &clock, QObject *parent)
    : QObject(parent), m_engine(new WatchEngine(settings.watch, clock, this))
{
    if (settings.keptLog > 0)
        m_engine->keepLog(settings.keptLog);
    if (settings.standardOutput) {
        m_standardOutput = std::make_unique<ConsoleOutput>(
                *settings.standardOutput,
                settings.standardOutputFailed ? settings.standardOutputFailed : [](const QString &) {});
    }
    if (!settings.liveLog.isEmpty())
        setLiveLog(settings.liveLog, settings.liveLogFormat, settings.liveLogEachTurn);
    rewire();
}

WatchSession::~WatchSession()
{
    // The engine goes first: nothing it does on the way may reach an output
    // already gone.
    m_engine->follow(nullptr, {});
    delete m_engine;
}

LogStore *WatchSession::store() const
{
    return m_engine->store();
}

LiveLogFile *WatchSession::setLiveLog(const QString &path, StartOptions::Format format, bool eachTurn)
{
    flushLiveLog();
    m_liveLog.reset();
    m_liveLogFile = std::make_unique<LiveLogFile>(path, format, m_engine->clock());
    m_liveLog = std::make_unique<LiveLogOutput>(
            *m_liveLogFile, format, eachTurn ? LiveLogOutput::Writing::EachTurn : LiveLogOutput::Writing::Behind);
    rewire();
    return m_liveLogFile.get();
}

void WatchSession::addOutput(WatchOutput *output)
{
    m_faceOutputs.append(output);
    rewire();
}

void WatchSession::removeOutput(WatchOutput *output)
{
    m_faceOutputs.removeAll(output);
    rewire();
}

void WatchSession::rewire()
{
    m_outputs.clear();
    if (m_liveLog)
        m_outputs.append({m_liveLog.get(), m_liveLog->needs()});
    if (m_standardOutput)
        m_outputs.append({m_standardOutput.get(), m_standardOutput->needs()});
    for (WatchOutput *output : std::as_const(m_faceOutputs))
        m_outputs.append({output, output->needs()});
    const WatchNeeds all = needs();
    m_engine->follow(all.events ? this : nullptr, all);
}

WatchNeeds WatchSession::needs() const
{
    WatchNeeds all;
    for (const Output &o : m_outputs)
        all = all | o.needs;
    return all;
}

void WatchSession::take(const WatchEvent &event)
{
    // Each output gets the events it named, and nothing else.
    bool flushNow = false;
    for (const Output &o : std::as_const(m_outputs)) {
        if (o.needs.takes(event.kind))
            flushNow = o.output->take(event) || flushNow;
    }
    if (flushNow)
        flush();
}

void WatchSession::flush()
{
    for (const Output &o : std::as_const(m_outputs))
        o.output->flush();
}

void WatchSession::flushLiveLog()
{
    if (m_liveLog)
        m_liveLog->flush();
}
