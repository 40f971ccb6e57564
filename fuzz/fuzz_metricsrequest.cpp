// A request head to the metrics port, in arrivals cut as the input says:
// whatever comes, the reader gives the same answer as for the bytes whole,
// never holds more than a head's worth, answers GET /metrics only for a head
// that asks for it, and an answer once given stays.
#include "fuzzsupport.h"

#include "engine/metrics/metricsrequest.h"

using Answer = MetricsRequest::Answer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Arrivals input = SplitInput(data, size);

    MetricsRequest whole;
    const Answer once = whole.feed(input.payload);
    MetricsRequest cut;
    Answer first = Answer::Pending;
    for (const QByteArray &piece : input.pieces) {
        const Answer now = cut.feed(piece);
        if (first != Answer::Pending)
            FUZZ_CHECK(now == first);
        first = now;
    }
    FUZZ_CHECK(cut.answer() == once);

    const QByteArray &bytes = input.payload;
    // The head's end: its first blank line.
    qsizetype end = -1;
    for (qsizetype i = 0; i + 1 < bytes.size() && end < 0; ++i) {
        if (bytes[i] != '\n')
            continue;
        if (bytes[i + 1] == '\n')
            end = i + 2;
        else if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n')
            end = i + 3;
    }
    if (end < 0) {
        // No head yet: waiting, or too long to wait for.
        FUZZ_CHECK(once == (bytes.size() > MetricsRequest::MaxHead ? Answer::HeadTooLong : Answer::Pending));
    } else if (end > MetricsRequest::MaxHead) {
        FUZZ_CHECK(once == Answer::HeadTooLong);
    } else {
        FUZZ_CHECK(once != Answer::Pending && once != Answer::HeadTooLong);
    }
    if (once == Answer::Metrics) {
        FUZZ_CHECK(bytes.startsWith("GET /metrics ") || bytes.startsWith("GET /metrics?"));
        FUZZ_CHECK(whole.version() == "HTTP/1.1" || whole.version() == "HTTP/1.0");
    }
    if (once == Answer::NotFound)
        FUZZ_CHECK(bytes.startsWith("GET /"));
    return 0;
}
