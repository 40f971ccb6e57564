#include "headless/consolewatcher.h"

#include "engine/system/runtime.h"
#include "engine/system/unixsignals.h"
#include "engine/system/clock.h"
#include "engine/output/consoleoutput.h"
#include "engine/output/eventjson.h"
#include "engine/output/livelogfile.h"
#include "engine/output/standardoutput.h"
#include "engine/watch/watchengine.h"
#include "engine/session/watchsession.h"
#include "engine/metrics/metricsserver.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <csignal>

namespace {

void printError(const QString &message)
{
    PrintText(stderr, message + QLatin1Char('\n'));
}

QString metricsPlace(const QString &address, quint16 port)
{
    return QHostAddress(address).protocol() == QAbstractSocket::IPv6Protocol
                   ? QStringLiteral("[%1]:%2").arg(address).arg(port)
                   : QStringLiteral("%1:%2").arg(address).arg(port);
}

} // namespace

ConsoleWatcher::ConsoleWatcher(const StartOptions &options, std::shared_ptr<const TlsServerSettings> tls,
                               QObject *parent)
    : QObject(parent), m_options(options)
{
    WatchSessionSettings settings;
    settings.watch.port = options.port.value_or(0);
    settings.ports = options.ports;
    settings.watch.address = options.address;
    settings.watch.watchData = options.watchData;
    settings.watch.lockPort = options.lock;
    settings.watch.udp = options.udp;
    settings.liveLog = options.logFile;
    settings.liveLogFormat = options.logFormat;
    // With standard output's entries, in the same turn of the event loop.
    settings.liveLogEachTurn = true;
    settings.standardOutput = options.format;
    settings.standardOutputFailed = [this](const QString &reason) {
        if (!m_finished)
            fail(tr("Vardelune cannot write to standard output: %1").arg(reason));
    };
    m_session = new WatchSession(settings, Clock::system(), this);
    m_engine = m_session->engine();
    m_output = m_session->standardOutput();
    for (WatchEngine *engine : m_session->engines()) {
        engine->setTls(tls);
        const int port = engine->settings().port;
        connect(engine, &WatchEngine::portLost, this, [this, port](const QString &reason) {
            fail(tr("Vardelune cannot listen on port %1 again: %2").arg(port).arg(reason));
        });
        // The watch goes on: the engine keeps trying, and takes the waiting
        // clients once it can.
        connect(engine, &WatchEngine::acceptFailing, this, [port](const QString &reason) {
            printError(tr("Vardelune cannot accept connections on port %1: %2").arg(port).arg(reason));
        });
    }

    if (LiveLogFile *logFile = m_session->liveLog())
        connect(logFile, &LiveLogFile::failed, this, [](const QString &message) { printError(message); });
}

ConsoleWatcher::~ConsoleWatcher() = default;

bool ConsoleWatcher::start()
{
    // Straight to the descriptor: every entry reaches the reader as it happens.
    if (!m_out.open(1, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        printError(tr("Vardelune cannot write to standard output: %1").arg(m_out.errorString()));
        return false;
    }
    m_output->open();
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // Found only at the next entry's write, a terminal that hung up or a
    // reader that ended would keep the port until the next client. (Darwin's
    // event loop tells no hang-up; there the terminal's SIGHUP does.)
    if (StandardOutput::mayGo()) {
        auto *hangUp = new QSocketNotifier(1, QSocketNotifier::Exception, this);
        connect(hangUp, &QSocketNotifier::activated, this, [this, hangUp] {
            hangUp->setEnabled(false);
            endIfOutputGone();
        });
    }
#endif
    if (LiveLogFile *logFile = m_session->liveLog())
        logFile->open();
    // The entries of one turn of the event loop go out together, before the
    // program waits for anything: a request and its close in one write when
    // they come together, and never an entry held back while nothing happens.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, m_session, &WatchSession::flush);
    // The metrics port first: a watch that cannot be seen does not start.
    if (m_options.metricsPort != 0) {
        if (!m_session->serveMetrics(QHostAddress(m_options.metricsAddress), m_options.metricsPort)) {
            printError(tr("Vardelune cannot serve metrics on %1: %2")
                               .arg(metricsPlace(m_options.metricsAddress, m_options.metricsPort),
                                    m_session->metrics()->errorString()));
            return false;
        }
        connect(m_session->metrics(), &MetricsServer::failed, this, [](const QString &reason) { printError(reason); });
    }
    // All the ports or none: a watch that left some unwatched would pass
    // for the whole one.
    const QString address = m_engine->settings().address;
    if (WatchEngine *failed = m_session->listen()) {
        if (address.isEmpty())
            printError(tr("Vardelune cannot listen on port %1: %2")
                               .arg(failed->settings().port)
                               .arg(failed->errorString()));
        else
            printError(tr("Vardelune cannot listen on port %1 at %2: %3")
                               .arg(failed->settings().port)
                               .arg(address, failed->errorString()));
        return false;
    }
    // Standard output is the entries alone; that the watch has begun goes
    // to the error output.
    const QList<WatchEngine *> engines = m_session->engines();
    QStringList ports;
    for (const WatchEngine *engine : engines)
        ports << QString::number(engine->settings().port);
    const QString listed = ports.join(QStringLiteral(", "));
    if (m_engine->settings().udp) {
        if (engines.size() == 1)
            printError(address.isEmpty() ? tr("Listening on UDP port %1").arg(listed)
                                         : tr("Listening on UDP port %1 at %2").arg(listed, address));
        else
            printError(address.isEmpty() ? tr("Listening on UDP ports %1").arg(listed)
                                         : tr("Listening on UDP ports %1 at %2").arg(listed, address));
    } else if (engines.size() == 1) {
        printError(address.isEmpty() ? tr("Listening on port %1").arg(listed)
                                     : tr("Listening on port %1 at %2").arg(listed, address));
    } else {
        printError(address.isEmpty() ? tr("Listening on ports %1").arg(listed)
                                     : tr("Listening on ports %1 at %2").arg(listed, address));
    }
    if (MetricsServer *metrics = m_session->metrics())
        printError(tr("Serving metrics at http://%1/metrics").arg(metrics->addressText()));
    return true;
}

QByteArray ConsoleWatcher::jsonLine(const WatchEvent &event)
{
    return eventJsonLine(event);
}

void ConsoleWatcher::reopenLog()
{
    // What was logged before the file was moved away belongs in it.
    m_session->flushLiveLog();
    if (LiveLogFile *logFile = m_session->liveLog())
        logFile->reopen();
}

bool ConsoleWatcher::endIfOutputGone()
{
    if (m_finished || !StandardOutput::gone())
        return false;
    fail(tr("Vardelune cannot write to standard output: %1")
                 .arg(m_output->toTerminal() ? tr("its terminal hung up") : tr("nobody reads it any more")));
    return true;
}

void ConsoleWatcher::fail(const QString &message)
{
    printError(message);
    finish(ExitFailure);
}

void ConsoleWatcher::finish(int status)
{
    if (m_finished)
        return;
    m_finished = true;
    // Once standard output takes no more, nothing more is read from the
    // client: it could not be told.
    m_session->finish(!m_output->stuck());
    m_session->flush();
    m_out.flush();
    const qint64 refused = m_output->refused();
    if (refused == 1)
        printError(tr("1 connection request was turned away while a client was connected."));
    else if (refused > 1)
        printError(tr("%1 connection requests were turned away while a client was connected.").arg(refused));
    if (const quint64 dropped = m_engine->datagramsDropped())
        printError(tr("The system dropped %1 datagrams that came faster than Vardelune could take them.").arg(dropped));
    if (m_output->unwritten() > 0)
        printError(tr("Vardelune ended before standard output took all of its output. Entries not written: %1")
                           .arg(m_output->unwritten()));
    UnixSignals::stopInterrupting();
    QCoreApplication::exit(status);
}

int RunConsoleWatcher(const StartOptions &options, std::shared_ptr<const TlsServerSettings> tls)
{
#ifdef SIGPIPE
    // A reader that goes away is a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    ConsoleWatcher watcher(options, std::move(tls));
#ifdef Q_OS_WIN
    // Ctrl+C, Ctrl+Break and closing the console end the watch as SIGINT
    // does on POSIX. No signal asks for a new log file: the live log follows
    // a file moved away by itself.
    UnixSignals signalsSeen({SIGINT, SIGBREAK, SIGTERM}, {SIGINT, SIGBREAK, SIGTERM});
    QObject::connect(&signalsSeen, &UnixSignals::received, &watcher, [&] { watcher.finish(ExitOk); });
    if (!signalsSeen.errorString().isEmpty()) {
        printError(ConsoleWatcher::tr("Vardelune cannot catch Ctrl+C and the closing of the console: %1")
                           .arg(signalsSeen.errorString()));
        return ExitFailure;
    }
#elif defined(Q_OS_UNIX)
    UnixSignals signalsSeen({SIGINT, SIGTERM, SIGHUP}, {SIGINT, SIGTERM});
    QObject::connect(&signalsSeen, &UnixSignals::received, &watcher, [&](int number) {
        if (number == SIGHUP) {
            // The terminal's own, when it hung up; otherwise the convention
            // log rotation relies on: the file was moved away, entries from
            // now on go to a new one under the old name.
            if (!watcher.endIfOutputGone())
                watcher.reopenLog();
            return;
        }
        watcher.finish(ExitOk);
    });
    // Left at their defaults, SIGTERM would end the watch without closing it
    // and log rotation's SIGHUP would end it outright: better not to start.
    if (!signalsSeen.errorString().isEmpty()) {
        printError(ConsoleWatcher::tr("Vardelune cannot catch SIGTERM and SIGHUP: %1").arg(signalsSeen.errorString()));
        return ExitFailure;
    }
#endif
    if (!watcher.start())
        return ExitFailure;
    return QCoreApplication::exec();
}
