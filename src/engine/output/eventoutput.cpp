#include "engine/output/eventoutput.h"

#include "engine/output/eventjson.h"
#include "engine/watch/watchevent.h"

namespace {

// The length of the control character that starts at `at`, 0 for any other.
// The entry is UTF-8: a C1 control is C2 80..9F, and those bytes alone are
// the continuation of some other character.
int controlLength(const char *at, const char *end)
{
    const auto c = uchar(*at);
    if (c == '\r')
        return end - at > 1 && at[1] == '\n' ? 0 : 1;
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
        return 1;
    if (c == 0xC2 && end - at > 1 && uchar(at[1]) >= 0x80 && uchar(at[1]) <= 0x9F)
        return 2;
    return 0;
}

} // namespace

void appendTerminalText(QByteArray &out, QByteArrayView entry)
{
    static constexpr char Hex[] = "0123456789abcdef";
    const char *at = entry.data();
    const char *const end = at + entry.size();
    while (at != end) {
        const char *run = at;
        while (at != end && !controlLength(at, end))
            ++at;
        out.append(run, at - run);
        if (at == end)
            break;
        const int length = controlLength(at, end);
        // The character's code: the byte itself, or for C1 the second byte.
        const auto code = uchar(at[length - 1]);
        const char escaped[] = {'\\', 'x', Hex[code >> 4], Hex[code & 0xF]};
        out.append(escaped, sizeof escaped);
        at += length;
    }
}

void appendTerminalOutput(QByteArray &out, const WatchEvent &event, StartOptions::Format format)
{
    if (format == StartOptions::Format::Json)
        appendEventJsonLine(out, event, true);
    else
        appendTerminalText(out, event.entry);
}
