// Prints, as ratios against baselines measured in the same run:
//  1. connect-and-close cycles per second through the watch, against a plain
//     accept-and-close loop on loopback;
//  2. the cost of one log append with 100 MB in the log, against the cost
//     with an empty log;
//  3. a client flooding the watch with data: the rate with Watch Client Data
//     on (every byte logged) against the rate with it off (every byte
//     dropped), with the memory and the longest pause of the event loop.
// Run it with QT_QPA_PLATFORM=offscreen where there is no display.

#include "app/module1.h"
#include "platform/logbox.h"
#include "platform/runtime.h"
#include "platform/winsock.h"
#include "watch/watch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int Cycles = 2000;
bool g_unbuffered = (std::setvbuf(stdout, nullptr, _IONBF, 0), true);

// Runs connect, close cycles from one client; each cycle ends when `ready`
// says the server has seen the close and can take the next client.
double cyclesPerSecond(quint16 port, const std::function<void(std::function<void()>)> &onServerDone)
{
    int done = 0;
    QEventLoop loop;
    QElapsedTimer clock;
    std::function<void()> next;
    next = [&] {
        if (done == Cycles) {
            loop.quit();
            return;
        }
        auto *client = new QTcpSocket;
        QObject::connect(client, &QTcpSocket::connected, client, [client] { client->disconnectFromHost(); });
        QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        client->connectToHost(QHostAddress::LocalHost, port);
    };
    onServerDone([&] {
        ++done;
        QTimer::singleShot(0, &loop, next);
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    clock.start();
    next();
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (done < Cycles)
        std::fprintf(stderr, "only %d of %d cycles finished\n", done, Cycles);
    return done / seconds;
}

double baselineCycles()
{
    QTcpServer server;
    server.listen(QHostAddress::Any, 0);
    std::function<void()> cycleDone;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::disconnected, s, [s, &cycleDone] {
                s->deleteLater();
                cycleDone();
            });
        }
    });
    return cyclesPerSecond(server.serverPort(), [&](std::function<void()> f) { cycleDone = std::move(f); });
}

double watchCycles(Watch &watch, LogBox *log)
{
    std::function<void()> cycleDone;
    const auto connection = QObject::connect(log, &LogBox::appended, log, [&] {
        // The close entry is written just before listening starts again, in
        // the same handler, so the next client finds the port open.
        if (log->lastEntry().endsWith(QStringLiteral("\r\n\r\n")) && cycleDone)
            cycleDone();
    });
    const double rate = cyclesPerSecond(quint16(WatchState.Port), [&](std::function<void()> f) { cycleDone = std::move(f); });
    QObject::disconnect(connection);
    log->clear();
    Q_UNUSED(watch);
    return rate;
}

double appendNanoseconds(LogBox &log, int count)
{
    const QString entry = QStringLiteral("Connection Request On Port:  8080 From: 127.0.0.1 At: 10:00:00\r\n");
    QElapsedTimer clock;
    clock.start();
    // Events run after each append, as in the program, so that showing the
    // entries is part of the cost.
    for (int i = 0; i < count; ++i) {
        log.appendEntry(entry);
        QCoreApplication::processEvents();
    }
    log.flushDisplay();
    QCoreApplication::processEvents();
    return double(clock.nsecsElapsed()) / count;
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

struct Flood
{
    double megabytesPerSecond = 0;
    long peakMiB = 0;
    qint64 longestPauseMs = 0;
};

// One client sends `megabytes` of 80-character lines to the watch, which
// must be listening on `port`.
Flood flood(quint16 port, LogBox *log, int megabytes)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    client.waitForConnected(5000);
    QByteArray chunk(1 << 20, 'x');
    for (int i = 79; i < chunk.size(); i += 80)
        chunk[i] = '\n';
    const qint64 total = qint64(megabytes) << 20;
    qint64 sent = 0;
    Flood result;
    QElapsedTimer clock, pause;
    clock.start();
    pause.start();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        result.longestPauseMs = qMax(result.longestPauseMs, pause.elapsed());
        pause.restart();
        result.peakMiB = qMax(result.peakMiB, residentKiB() / 1024);
    });
    tick.start(10);
    const auto feed = [&] {
        while (sent < total && client.bytesToWrite() < (4 << 20)) {
            client.write(chunk);
            sent += chunk.size();
        }
    };
    QObject::connect(&client, &QTcpSocket::bytesWritten, &client, feed);
    feed();
    QEventLoop loop;
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, &loop, [&] {
        if (sent >= total && client.bytesToWrite() == 0)
            loop.quit();
    });
    done.start(5);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    client.disconnectFromHost();
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    log->flushDisplay();
    result.megabytesPerSecond = megabytes / (clock.nsecsElapsed() / 1e9);
    return result;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    // 1. Cycles through the watch against the plain loop, interleaved so that
    //    both meet the same load on a shared machine.
    if (only != QLatin1String("append")) {
    Watch watch;
    auto *portField = watch.findChild<QLineEdit *>(QStringLiteral("PortNum"));
    auto *listen = watch.findChild<QPushButton *>(QStringLiteral("Command1"));
    auto *log = watch.findChild<LogBox *>(QStringLiteral("Log"));
    if (!qEnvironmentVariableIsSet("BENCH_HIDDEN")) watch.show();
    quint16 port = 0;
    for (quint16 candidate = 9000; candidate < 9999 && !port; ++candidate) {
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, candidate))
            port = candidate;
    }
    portField->setText(QString::number(port));
    listen->click();
    if (WatchState.Listening != TruthTrue) {
        std::fprintf(stderr, "the watch could not listen on %u\n", port);
        return 1;
    }
    std::vector<double> base, through;
    for (int round = 0; round < 3; ++round) {
        base.push_back(baselineCycles());
        through.push_back(watchCycles(watch, log));
    }
    const double baseRate = median(base), watchRate = median(through);
    std::printf("connect-close cycles/s: plain loop %.0f, through the watch %.0f\n", baseRate, watchRate);
    std::printf("ratio watch/plain: %.2f (goal at least 0.5)\n", watchRate / baseRate);

    // 3. A flood, dropped and then logged.
    log->clear();
    WatchState.ShowClientData = TruthFalse;
    const Flood dropped = flood(port, log, 300);
    WatchState.ShowClientData = TruthTrue;
    const Flood logged = flood(port, log, 300);
    WatchState.ShowClientData = TruthFalse;
    std::printf("flood of 300 MB: dropped %.0f MB/s, logged %.0f MB/s (log %lld characters)\n",
                dropped.megabytesPerSecond, logged.megabytesPerSecond, static_cast<long long>(log->size()));
    std::printf("ratio logged/dropped: %.2f; peak memory while logging %ld MiB; longest pause of the window %lld ms\n",
                logged.megabytesPerSecond / dropped.megabytesPerSecond, logged.peakMiB, logged.longestPauseMs);
    log->clear();
    listen->click();
    }
    if (only == QLatin1String("cycles"))
        return 0;

    // 2. One append with 100 MB in the log against one with an empty log.
    LogBox box;
    box.resize(600, 400);
    box.show();
    QCoreApplication::processEvents();
    std::vector<double> empty, full;
    for (int round = 0; round < 5; ++round) {
        box.clear();
        empty.push_back(appendNanoseconds(box, 3000));
    }
    box.clear();
    const QString chunk = QStringLiteral("Data From Client: ") + QString(65000, QLatin1Char('x')) + CrLf;
    const qsizetype target = qsizetype(100) * 1000 * 1000;
    QElapsedTimer fill;
    fill.start();
    // Each entry its own copy, as a client's data would be.
    for (int i = 0; box.size() < target; ++i) {
        QString entry = chunk;
        entry[20] = QLatin1Char('a' + i % 26);
        box.appendEntry(entry);
    }
    QCoreApplication::processEvents();
    const long rss = residentKiB();
    for (int round = 0; round < 5; ++round)
        full.push_back(appendNanoseconds(box, 3000));
    const double emptyNs = median(empty), fullNs = median(full);
    std::printf("log append: empty log %.0f ns, %lld characters in the log %.0f ns\n", emptyNs,
                static_cast<long long>(box.size()), fullNs);
    std::printf("ratio full/empty: %.2f (goal at most 1.5)\n", fullNs / emptyNs);
    if (rss > 0)
        std::printf("resident memory with 100 MB in the log: %ld MiB\n", rss / 1024);
    return 0;
}
