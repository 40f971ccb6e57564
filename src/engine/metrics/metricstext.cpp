/*
 * Builds the whole text of a metrics answer in one buffer, family by family. Each per-port family
 * makes its own pass over the ports, so its samples stay together under their HELP and TYPE lines,
 * as the format wants them. What differs between these families is a small function that turns a
 * port into a sample's text, or into nothing. The build information comes last and depends on no
 * port, so an empty list still gives it, after the other families' bare headers.
 */
#include "engine/metrics/metricstext.h"

namespace {

// A label's value as the format quotes it: backslash, double quote and line
// feed escaped.
void appendLabelValue(QByteArray &out, QByteArrayView value)
{
    // Comparing byte by byte is enough for UTF-8, since no byte of a multi-byte character equals
    // one of these three.
    for (char c : value) {
        if (c == '\\')
            out.append("\\\\");
        else if (c == '"')
            out.append("\\\"");
        else if (c == '\n')
            out.append("\\n");
        else
            out.append(c);
    }
}

// The help goes out unescaped, so it must hold no backslash or line feed: a line feed would end
// the comment line early.
void appendFamily(QByteArray &out, const char *name, const char *type, const char *help)
{
    out.append("# HELP ").append(name).append(' ').append(help).append('\n');
    out.append("# TYPE ").append(name).append(' ').append(type).append('\n');
}

template<typename Value>
void appendSamples(QByteArray &out, const QList<PortMetrics> &ports, const char *name, const char *type,
                   const char *help, Value value)
{
    appendFamily(out, name, type, help);
    for (const PortMetrics &p : ports) {
        const std::optional<QByteArray> v = value(p);
        // A port without a value gets no line at all, which a scraper can tell from a sample of 0.
        if (!v)
            continue;
        out.append(name).append("{port=\"").append(QByteArray::number(p.port)).append("\"} ").append(*v).append('\n');
    }
}

QByteArray seconds(qint64 ms)
{
    // Exact to the millisecond, never in an exponent's form.
    const bool negative = ms < 0;
    // Adding 1 before negating keeps the lowest qint64 from overflowing: -1500 becomes 1499, then
    // 1500.
    const quint64 magnitude = negative ? quint64(-(ms + 1)) + 1 : quint64(ms);
    QByteArray text = negative ? QByteArray("-") : QByteArray();
    // The padding keeps the fraction's place value: 12005 ms gives "12.005", where a bare
    // remainder would give "12.5".
    text += QByteArray::number(magnitude / 1000) + '.' + QByteArray::number(magnitude % 1000).rightJustified(3, '0');
    return text;
}

} // namespace

QByteArray metricsText(const QList<PortMetrics> &ports, QByteArrayView version)
{
    QByteArray out;
    // Only an estimate to save reallocations; longer text still fits, as the buffer grows.
    out.reserve(1024 + ports.size() * 400);
    using Sample = std::optional<QByteArray>;
    appendSamples(out, ports, "vardelune_requests_total", "counter", "Connection requests accepted on the port (datagrams on a UDP port).",
                  [](const PortMetrics &p) -> Sample { return QByteArray::number(p.requests); });
    appendSamples(out, ports, "vardelune_blocked_total", "counter",
                  "Connection requests turned away while the port was locked.",
                  [](const PortMetrics &p) -> Sample { return QByteArray::number(p.blocked); });
    appendSamples(out, ports, "vardelune_refused_total", "counter",
                  "Connection requests turned away while a client was connected.",
                  [](const PortMetrics &p) -> Sample { return QByteArray::number(p.refused); });
    appendSamples(out, ports, "vardelune_received_bytes_total", "counter",
                  "Bytes received from clients while their data was watched.",
                  [](const PortMetrics &p) -> Sample { return QByteArray::number(p.receivedBytes); });
    appendSamples(out, ports, "vardelune_clients_connected", "gauge", "Whether a client is connected (1) or not (0).",
                  [](const PortMetrics &p) -> Sample { return QByteArray(p.clientConnected ? "1" : "0"); });
    appendSamples(out, ports, "vardelune_listening", "gauge", "Whether the port is listened on (1) or not (0).",
                  [](const PortMetrics &p) -> Sample { return QByteArray(p.listening ? "1" : "0"); });
    appendSamples(out, ports, "vardelune_last_request_timestamp_seconds", "gauge",
                  "When the last connection request came, accepted or not, in seconds since the epoch; none "
                  "before the first.",
                  [](const PortMetrics &p) -> Sample {
                      if (!p.lastRequestMs)
                          return std::nullopt;
                      return seconds(*p.lastRequestMs);
                  });
    appendFamily(out, "vardelune_build_info", "gauge", "The version of Vardelune that serves these metrics.");
    out.append("vardelune_build_info{version=\"");
    // The one label value that comes from the caller as text, hence the escaping; a port is a
    // plain number.
    appendLabelValue(out, version);
    out.append("\"} 1\n");
    return out;
}
