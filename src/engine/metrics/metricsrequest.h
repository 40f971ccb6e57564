#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The head of one HTTP request to the metrics port, read from its bytes as
// they come, however they are cut: no socket, so that whatever a client of
// that port sends can be tried against it alone. Only the head is read; a
// body is never waited for, since the answer closes the connection.
class MetricsRequest
{
public:
    enum class Answer {
        Pending,     // the head is not whole yet
        Metrics,     // GET /metrics: the metrics
        NotFound,    // another path: 404
        NotAllowed,  // another method: 405
        HeadTooLong, // a head over MaxHead bytes: 431, then the connection closes
        Malformed,   // not an HTTP/1.x request head: 400
    };

    // What a request head may take at most, its blank line included; a
    // scraper's is a few hundred bytes.
    static constexpr qsizetype MaxHead = 8 * 1024;

    // Takes the next bytes; the answer once the head is whole or cannot be.
    // Past an answer other than Pending, further bytes change nothing.
    Answer feed(QByteArrayView bytes);
    Answer answer() const { return m_answer; }
    // "HTTP/1.0" or "HTTP/1.1", once the request line was read.
    QByteArray version() const { return m_version; }

private:
    Answer judge(QByteArrayView head);

    QByteArray m_head;
    QByteArray m_version;
    Answer m_answer = Answer::Pending;
};
