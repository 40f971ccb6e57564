#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

#include <optional>

// What one watched port has seen, as its metrics give it.
struct PortMetrics
{
    int port = 0;
    quint64 requests = 0; // clients accepted
    quint64 blocked = 0;  // requests turned away while the port was locked
    quint64 refused = 0;  // requests turned away while a client was connected
    quint64 receivedBytes = 0;
    bool clientConnected = false;
    bool listening = false;
    // The last connection request of any kind (accepted, blocked, refused),
    // in milliseconds since the epoch; none before the first.
    std::optional<qint64> lastRequestMs;
};

// The ports' metrics in the Prometheus text format 0.0.4: each family with
// its HELP and TYPE lines, one sample per port labelled with it alone, and
// the build's version on vardelune_build_info.
QByteArray metricsText(const QList<PortMetrics> &ports, QByteArrayView version);

// The Content-Type of that text.
inline constexpr char MetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";
