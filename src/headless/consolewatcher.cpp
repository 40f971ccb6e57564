#include "headless/consolewatcher.h"

#include "engine/runtime.h"
#include "engine/unixsignals.h"
#include "engine/clock.h"
#include "engine/livelogfile.h"
#include "engine/watchengine.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>

namespace {

void printError(const QString &message)
{
    PrintText(stderr, message + QLatin1Char('\n'));
}

QString isoTime(const QDateTime &time)
{
    // ISO 8601 with milliseconds and the offset from UTC always written out.
    const int offset = time.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QStringLiteral("%1:%2")
                     .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                     .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

ConsoleWatcher::ConsoleWatcher(const StartOptions &options, QObject *parent) : QObject(parent), m_options(options)
{
    m_state.Port = options.port.value_or(0);
    m_state.ShowClientData = options.watchData ? TruthTrue : TruthFalse;
    m_state.LockPort = options.lock ? TruthTrue : TruthFalse;
    m_engine = new WatchEngine(m_state, Clock::system(), this);
    connect(m_engine, &WatchEngine::logged, this, &ConsoleWatcher::write);
    connect(m_engine, &WatchEngine::portLost, this, [this](const QString &reason) {
        fail(tr("Vardelune cannot listen on port %1 again: %2").arg(m_state.Port).arg(reason));
    });
    // The watch goes on: the engine keeps trying, and takes the waiting
    // clients once it can.
    connect(m_engine, &WatchEngine::acceptFailing, this, [this](const QString &reason) {
        printError(tr("Vardelune cannot accept connections on port %1: %2").arg(m_state.Port).arg(reason));
    });

    if (!options.logFile.isEmpty()) {
        m_logFile = new LiveLogFile(options.logFile, this);
        connect(m_logFile, &LiveLogFile::failed, this, [](const QString &message) { printError(message); });
    }
}

ConsoleWatcher::~ConsoleWatcher() = default;

bool ConsoleWatcher::start()
{
    // Straight to the descriptor: every entry reaches the reader as it happens.
    if (!m_out.open(1, QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        printError(tr("Vardelune cannot write to standard output: %1").arg(m_out.errorString()));
        return false;
    }
    if (m_logFile)
        m_logFile->open();
    // The entries of one turn of the event loop go out together, before the
    // program waits for anything: a request and its close in one write when
    // they come together, and never an entry held back while nothing happens.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &ConsoleWatcher::flushOutput);
    if (!m_engine->listen()) {
        printError(tr("Vardelune cannot listen on port %1: %2").arg(m_state.Port).arg(m_engine->errorString()));
        return false;
    }
    return true;
}

QByteArray ConsoleWatcher::jsonLine(const WatchEvent &event)
{
    QJsonObject o;
    o.insert(QStringLiteral("time"), isoTime(event.time));
    o.insert(QStringLiteral("event"), QLatin1String(eventName(event.kind)));
    o.insert(QStringLiteral("port"), event.port);
    if (!event.client.isEmpty()) {
        o.insert(QStringLiteral("client"), event.client);
        o.insert(QStringLiteral("client_port"), event.clientPort);
    }
    if (event.kind == WatchEvent::Kind::Data) {
        o.insert(QStringLiteral("text"), QString::fromUtf8(event.text));
        o.insert(QStringLiteral("bytes"), qint64(event.received.size()));
    } else if (event.kind == WatchEvent::Kind::Note) {
        o.insert(QStringLiteral("text"), QString::fromUtf8(event.entry));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

void ConsoleWatcher::write(const WatchEvent &event)
{
    if (event.kind == WatchEvent::Kind::Refused) {
        // No entry of the log: the text and the log file read as the
        // window's log; the text form counts them instead.
        if (m_options.format != StartOptions::Format::Json) {
            ++m_refused;
            return;
        }
    } else if (m_logFile) {
        m_logFile->write(event.entry);
    }
    if (m_options.format == StartOptions::Format::Json)
        m_pending += jsonLine(event);
    else
        m_pending += event.entry;
    if (m_pending.size() >= PendingLimit)
        flushOutput();
}

void ConsoleWatcher::flushOutput()
{
    if (m_pending.isEmpty())
        return;
    const bool written = m_out.write(m_pending) == m_pending.size();
    m_pending.resize(0);
    if (!written && !m_finished)
        fail(tr("Vardelune cannot write to standard output: %1").arg(m_out.errorString()));
}

void ConsoleWatcher::reopenLog()
{
    if (m_logFile)
        m_logFile->reopen();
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
    m_engine->finish();
    flushOutput();
    m_out.flush();
    if (m_refused == 1)
        printError(tr("1 connection request was turned away while a client was connected."));
    else if (m_refused > 1)
        printError(tr("%1 connection requests were turned away while a client was connected.").arg(m_refused));
    QCoreApplication::exit(status);
}

int RunConsoleWatcher(const StartOptions &options)
{
#ifdef SIGPIPE
    // A reader that goes away is a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    ConsoleWatcher watcher(options);
#ifdef Q_OS_UNIX
    UnixSignals signalsSeen({SIGINT, SIGTERM, SIGHUP});
    QObject::connect(&signalsSeen, &UnixSignals::received, &watcher, [&](int number) {
        if (number == SIGHUP) {
            // The convention log rotation relies on: the file was moved away,
            // entries from now on go to a new one under the old name.
            watcher.reopenLog();
            return;
        }
        watcher.finish(ExitOk);
    });
#endif
    if (!watcher.start())
        return ExitFailure;
    return QCoreApplication::exec();
}
