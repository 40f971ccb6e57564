#pragma once

#include "engine/system/startoptions.h"

#include <QFile>
#include <QObject>

#include <memory>

class ConsoleOutput;
class WatchEngine;
class WatchSession;
struct TlsServerSettings;
struct WatchEvent;

// The watch with no window: listens at once and writes every entry to
// standard output as it happens, as the log's text or as JSON Lines. Its
// watch is made from the command line alone and never touches the window's
// settings.
class ConsoleWatcher : public QObject
{
    Q_OBJECT

public:
    // With TLS settings, the port speaks TLS.
    explicit ConsoleWatcher(const StartOptions &options, std::shared_ptr<const TlsServerSettings> tls = nullptr,
                            QObject *parent = nullptr);
    ~ConsoleWatcher() override;

    // Starts watching; false (the reason on standard error) when the port
    // cannot be listened on.
    bool start();
    // Ends the watch cleanly: the connection's close logged, output flushed;
    // the event loop then ends with the given status.
    void finish(int status);
    // Opens the live log file anew under its name (after it was moved away).
    void reopenLog();
    // Ends the watch as a failed write to standard output does when it leads
    // nowhere any more (its terminal hung up, its reader ended); whether it
    // did.
    bool endIfOutputGone();

    // One event as a line of JSON, newline included.
    static QByteArray jsonLine(const WatchEvent &event);

private:
    void fail(const QString &message);

    StartOptions m_options;
    WatchSession *m_session = nullptr;
    WatchEngine *m_engine = nullptr;
    ConsoleOutput *m_output = nullptr;
    QFile m_out;
    bool m_finished = false;
};

// Runs the console watcher in the current QCoreApplication; the exit status.
int RunConsoleWatcher(const StartOptions &options, std::shared_ptr<const TlsServerSettings> tls = nullptr);
