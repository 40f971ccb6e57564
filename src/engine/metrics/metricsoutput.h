#pragma once

#include "engine/metrics/metricstext.h"
#include "engine/watch/watchoutput.h"

#include <QHash>
#include <QList>

class WatchEngine;

// The counts behind the metrics, taken from the watch's events, which each
// name their port: requests, blocked and refused ones, bytes received, and
// when the last request came. Only the data's size is asked for.
class MetricsOutput : public WatchOutput
{
public:
    WatchNeeds needs() const override;
    bool take(const WatchEvent &event) override;

    // The metrics of the ports these engines watch now: the counts so far,
    // and whether each listens and has a client from the engine itself.
    QList<PortMetrics> metrics(const QList<WatchEngine *> &engines) const;

private:
    QHash<int, PortMetrics> m_ports;
};
