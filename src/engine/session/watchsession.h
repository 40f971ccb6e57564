#pragma once

#include "engine/system/startoptions.h"
#include "engine/watch/watchengine.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class ConsoleOutput;
class LiveLogFile;
class LiveLogOutput;
class LogStore;
class MetricsOutput;
class MetricsServer;
class QHostAddress;
class WatchOutput;

// What a watch is made of, in plain terms: how it runs, and the outputs it
// writes to beside whatever its face adds.
struct WatchSessionSettings
{
    WatchSettings watch;
    // The ports watched, each by an engine of its own (its own listener and
    // one-client rule) with the rest of `watch`; none: watch.port alone.
    QList<int> ports;
    // The log kept for a window to show, copy and save, of this many
    // characters; none when 0.
    qsizetype keptLog = 0;
    // The live log file, in this form, the entries of a turn of the event
    // loop written together, by the event loop at flush() or by the file's
    // own writer (LiveLogFile::writeBehind); none without a path. The
    // session makes it; whoever runs the watch opens it.
    QString liveLog;
    StartOptions::Format liveLogFormat = StartOptions::Format::Text;
    bool liveLogEachTurn = false;
    // Standard output, in this form; none without it.
    std::optional<StartOptions::Format> standardOutput;
    // Told why standard output could not be written.
    std::function<void(const QString &reason)> standardOutputFailed;
};

// One watch: its engine and every output its events go to, the log store,
// the live log file, standard output and what a face adds (the tray's
// state). Each output names the events it needs and what of the data; the
// engine builds only what some output asked for, and each output is handed
// exactly what it named. The window and the console watcher each make one.
class WatchSession : public QObject, private WatchFollower
{
    Q_OBJECT

public:
    WatchSession(const WatchSessionSettings &settings, Clock &clock, QObject *parent = nullptr);
    ~WatchSession() override;

    // The first port's engine: the window's one.
    WatchEngine *engine() const { return m_engine; }
    // One for each port, in the order the ports were given; all feed the
    // same outputs.
    QList<WatchEngine *> engines() const { return m_engines; }
    // The first port's log, where one is kept.
    LogStore *store() const;

    // Listens on every port, or on none: the engine that could not (its
    // errorString() says why), with every other stopped again; nullptr once
    // all listen.
    WatchEngine *listen();
    // Stops listening on every port, without an entry.
    void stop();
    // Ends every engine's watch (WatchEngine::finish).
    void finish(bool readRest = true);

    // The live log file from now on, in the given form: a turn's entries
    // written together by the event loop (see flush), or by the file's own
    // writer. Any file before it is closed. The file is the session's; it
    // is not opened yet.
    LiveLogFile *setLiveLog(const QString &path, StartOptions::Format format, bool eachTurn);
    LiveLogFile *liveLog() const { return m_liveLogFile.get(); }
    ConsoleOutput *standardOutput() const { return m_standardOutput.get(); }

    // Serves the watch's metrics on the address from now on; false, with the
    // server's errorString(), when it cannot listen there. The server is the
    // session's.
    bool serveMetrics(const QHostAddress &address, quint16 port);
    MetricsServer *metrics() const { return m_metricsServer; }

    // What a face adds: the output is the face's, and is handed the events
    // it needs until it is removed.
    void addOutput(WatchOutput *output);
    void removeOutput(WatchOutput *output);

    // The end of a turn of the event loop: each output writes what it held,
    // the live log file first, so that whatever standard output shows is in
    // it too should the program be killed in between.
    void flush();
    // The live log file's alone (before it is opened anew).
    void flushLiveLog();

    // The union of the outputs' needs: what the engine builds.
    WatchNeeds needs() const;

private:
    struct Output
    {
        WatchOutput *output;
        WatchNeeds needs;
    };

    void take(const WatchEvent &event) override;
    void rewire();

    WatchEngine *m_engine = nullptr;
    QList<WatchEngine *> m_engines;
    std::unique_ptr<LiveLogFile> m_liveLogFile;
    std::unique_ptr<LiveLogOutput> m_liveLog;
    std::unique_ptr<ConsoleOutput> m_standardOutput;
    std::unique_ptr<MetricsOutput> m_metrics;
    MetricsServer *m_metricsServer = nullptr;
    QList<WatchOutput *> m_faceOutputs;
    // In the order they are written to: the live log, standard output, the
    // metrics, then the faces'.
    QList<Output> m_outputs;
};
