/*
 * Runs one engine for each port and passes their events on to a shared list of outputs. rewire()
 * rebuilds that list with each output's needs and gives the engines the union, so a change to the
 * outputs has to end there. Events then come in through take(), which picks outputs by event kind,
 * and flush() makes them write what they hold.
 */
#include "engine/session/watchsession.h"

#include "config/version.h"
#include "engine/metrics/metricsoutput.h"
#include "engine/metrics/metricsserver.h"

#include "engine/output/consoleoutput.h"
#include "engine/output/livelogfile.h"
#include "engine/output/livelogoutput.h"
#include "engine/watch/watchoutput.h"

WatchSession::WatchSession(const WatchSessionSettings &settings, Clock &clock, QObject *parent) : QObject(parent)
{
    if (settings.ports.isEmpty()) {
        m_engines.append(new WatchEngine(settings.watch, clock, this));
    } else {
        for (int port : settings.ports) {
            WatchSettings each = settings.watch;
            each.port = port;
            m_engines.append(new WatchEngine(each, clock, this));
        }
    }
    // The log store, the live log's clock and engine() all go by this first engine, so the engines
    // must exist before anything below.
    m_engine = m_engines.constFirst();
    if (settings.keptLog > 0)
        m_engine->keepLog(settings.keptLog);
    if (settings.standardOutput) {
        m_standardOutput = std::make_unique<ConsoleOutput>(
                *settings.standardOutput,
                settings.standardOutputFailed ? settings.standardOutputFailed : [](const QString &) {});
        m_standardOutput->setNamingPorts(m_engines.size() > 1);
    }
    if (!settings.liveLog.isEmpty())
        setLiveLog(settings.liveLog, settings.liveLogFormat, settings.liveLogEachTurn);
    rewire();
}

WatchSession::~WatchSession()
{
    // The engines go first: nothing they do on the way may reach an output
    // already gone.
    for (WatchEngine *engine : std::as_const(m_engines))
        engine->follow(nullptr, {});
    // As children they would otherwise be deleted by QObject's destructor, which runs after the
    // members that own the outputs are gone.
    qDeleteAll(m_engines);
}

WatchEngine *WatchSession::listen()
{
    for (WatchEngine *engine : std::as_const(m_engines)) {
        if (!engine->listen()) {
            // A watch of some of its ports would pass for the whole watch.
            stop();
            return engine;
        }
    }
    return nullptr;
}

void WatchSession::stop()
{
    for (WatchEngine *engine : std::as_const(m_engines))
        engine->stop();
}

void WatchSession::finish(bool readRest)
{
    for (WatchEngine *engine : std::as_const(m_engines))
        engine->finish(readRest);
}

LogStore *WatchSession::store() const
{
    return m_engine->store();
}

LiveLogFile *WatchSession::setLiveLog(const QString &path, StartOptions::Format format, bool eachTurn)
{
    // Entries still held go to the old file first. The output is then dropped before its file, to
    // which it keeps a reference. Until rewire() runs, m_outputs still points at the old output,
    // so no event may be delivered in between.
    flushLiveLog();
    m_liveLog.reset();
    m_liveLogFile = std::make_unique<LiveLogFile>(path, format, m_engine->clock());
    m_liveLogFile->setNamingPorts(m_engines.size() > 1);
    m_liveLog = std::make_unique<LiveLogOutput>(
            *m_liveLogFile, format, eachTurn ? LiveLogOutput::Writing::EachTurn : LiveLogOutput::Writing::Behind);
    rewire();
    return m_liveLogFile.get();
}

bool WatchSession::serveMetrics(const QHostAddress &address, quint16 port)
{
    // Made on the first call only; a later call, also after a failed listen, reuses the server and
    // its counts and just listens again.
    if (!m_metricsServer) {
        m_metrics = std::make_unique<MetricsOutput>();
        m_metricsServer = new MetricsServer(
                [this] { return metricsText(m_metrics->metrics(engines()), VARDELUNE_VERSION); }, this);
        rewire();
    }
    return m_metricsServer->listen(address, port);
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
    // Needs are read here once and kept beside the output, so a change in what needs() returns has
    // no effect until the next rewire.
    m_outputs.clear();
    if (m_liveLog)
        m_outputs.append({m_liveLog.get(), m_liveLog->needs()});
    if (m_standardOutput)
        m_outputs.append({m_standardOutput.get(), m_standardOutput->needs()});
    if (m_metrics)
        m_outputs.append({m_metrics.get(), m_metrics->needs()});
    for (WatchOutput *output : std::as_const(m_faceOutputs))
        m_outputs.append({output, output->needs()});
    const WatchNeeds all = needs();
    // With no events needed the engines get no follower at all.
    for (WatchEngine *engine : std::as_const(m_engines))
        engine->follow(all.events ? this : nullptr, all);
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
        // take() stands before the || so that an earlier true cannot skip it: an output must get
        // its event even when a flush is already due.
        if (o.needs.takes(event.kind))
            flushNow = o.output->take(event) || flushNow;
    }
    // Waits until the loop is over, so that the event is in each output that wanted it and the
    // live log is still written first.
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
