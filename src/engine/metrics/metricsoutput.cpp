#include "engine/metrics/metricsoutput.h"

#include "engine/socket/datagramsocket.h"
#include "engine/socket/winsock.h"
#include "engine/watch/watchengine.h"

WatchNeeds MetricsOutput::needs() const
{
    return {WatchNeeds::Requests | WatchNeeds::Blocked | WatchNeeds::Refused | WatchNeeds::Data | WatchNeeds::Datagrams,
            WatchNeeds::Size};
}

bool MetricsOutput::take(const WatchEvent &event)
{
    PortMetrics &p = m_ports[event.port];
    switch (event.kind) {
    case WatchEvent::Kind::Request: ++p.requests; break;
    case WatchEvent::Kind::Blocked: ++p.blocked; break;
    case WatchEvent::Kind::Refused: ++p.refused; break;
    case WatchEvent::Kind::Data: p.receivedBytes += quint64(event.size); return false;
    // On a UDP port each datagram is what a request is on a TCP one; its
    // size is known whether or not its data is watched.
    case WatchEvent::Kind::Datagram:
        ++p.requests;
        p.receivedBytes += quint64(event.size);
        break;
    default: return false;
    }
    if (event.time.isValid())
        p.lastRequestMs = event.time.toMSecsSinceEpoch();
    return false;
}

QList<PortMetrics> MetricsOutput::metrics(const QList<WatchEngine *> &engines) const
{
    QList<PortMetrics> out;
    out.reserve(engines.size());
    for (const WatchEngine *engine : engines) {
        const int port = engine->settings().port;
        // A window with no port chosen yet watches none.
        if (port <= 0)
            continue;
        PortMetrics p = m_ports.value(port);
        p.port = port;
        // The listener is held, and listens, while a client is served too;
        // it is closed once the watch stops or the port is lost.
        const Winsock::State state = engine->socket()->state();
        const DatagramSocket *datagrams = engine->datagramSocket();
        p.listening = engine->settings().udp ? datagrams && datagrams->isOpen() : state != Winsock::State::Closed;
        p.clientConnected = state == Winsock::State::Connected;
        out.append(p);
    }
    return out;
}
