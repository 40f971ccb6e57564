#include "engine/metrics/metricsrequest.h"

namespace {

// The end of the head: its first empty line, CRLF or bare LF as lenient
// servers take it; -1 before it came. `from` is where the search may start.
qsizetype headEnd(QByteArrayView head, qsizetype from)
{
    for (qsizetype i = from; i < head.size(); ++i) {
        if (head[i] != '\n')
            continue;
        if (i + 1 < head.size() && head[i + 1] == '\n')
            return i + 2;
        if (i + 2 < head.size() && head[i + 1] == '\r' && head[i + 2] == '\n')
            return i + 3;
    }
    return -1;
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        const auto u = uchar(c);
        if (u <= 0x20 || u >= 0x7F || c == '(' || c == ')' || c == '<' || c == '>' || c == '@' || c == ',' || c == ';'
            || c == ':' || c == '\\' || c == '"' || c == '/' || c == '[' || c == ']' || c == '?' || c == '=' || c == '{'
            || c == '}')
            return false;
    }
    return true;
}

bool hasControl(QByteArrayView text)
{
    for (char c : text) {
        if ((uchar(c) < 0x20 && c != '\t') || c == 0x7F)
            return true;
    }
    return false;
}

} // namespace

MetricsRequest::Answer MetricsRequest::feed(QByteArrayView bytes)
{
    if (m_answer != Answer::Pending || bytes.isEmpty())
        return m_answer;
    // Only a newline can end the head: the search goes on from just before
    // the new bytes, where a line end cut in two may have begun.
    const qsizetype from = qMax<qsizetype>(0, m_head.size() - 2);
    const qsizetype room = MaxHead + 1 - m_head.size();
    m_head.append(bytes.first(qMin(room, bytes.size())));
    const qsizetype end = headEnd(m_head, from);
    if (end < 0 || end > MaxHead) {
        if (m_head.size() > MaxHead)
            m_answer = Answer::HeadTooLong;
        return m_answer;
    }
    m_answer = judge(QByteArrayView(m_head).first(end));
    m_head.clear();
    m_head.squeeze();
    return m_answer;
}

MetricsRequest::Answer MetricsRequest::judge(QByteArrayView head)
{
    // Line by line, each without its CR.
    qsizetype at = 0;
    const auto nextLine = [&]() {
        const qsizetype lf = head.indexOf('\n', at);
        QByteArrayView line = head.sliced(at, lf - at);
        at = lf + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    };
    const QByteArrayView requestLine = nextLine();
    // METHOD SP TARGET SP HTTP/1.x, single spaces.
    const qsizetype firstSpace = requestLine.indexOf(' ');
    const qsizetype lastSpace = requestLine.lastIndexOf(' ');
    if (firstSpace <= 0 || lastSpace <= firstSpace + 1)
        return Answer::Malformed;
    const QByteArrayView method = requestLine.first(firstSpace);
    const QByteArrayView target = requestLine.sliced(firstSpace + 1, lastSpace - firstSpace - 1);
    const QByteArrayView version = requestLine.sliced(lastSpace + 1);
    if (!isToken(method) || target.contains(' ') || hasControl(target))
        return Answer::Malformed;
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return Answer::Malformed;
    m_version = version.toByteArray();
    for (QByteArrayView line = nextLine(); !line.isEmpty(); line = nextLine()) {
        const qsizetype colon = line.indexOf(':');
        // No folded lines (obsolete), and a name with no space before its
        // colon.
        if (colon <= 0 || !isToken(line.first(colon)) || hasControl(line.sliced(colon + 1)))
            return Answer::Malformed;
    }
    // The path alone: a query (a scraper's parameters) changes nothing.
    QByteArrayView path = target;
    if (const qsizetype query = path.indexOf('?'); query >= 0)
        path = path.first(query);
    if (method != "GET")
        return path.startsWith('/') || path == "*" ? Answer::NotAllowed : Answer::Malformed;
    if (!path.startsWith('/'))
        return Answer::Malformed;
    return path == "/metrics" ? Answer::Metrics : Answer::NotFound;
}
