#include "engine/output/consolesystem.h"

#include "engine/output/livelogsystem.h"
#include "engine/system/unixsignals.h"

#include <cerrno>
#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace ConsoleSystem {

bool outputIsTerminal()
{
    return ::isatty(1) == 1;
}

Written writeOutput(const QByteArrayView *pieces, qsizetype count, bool toConsole,
                    const std::function<qsizetype(qsizetype done)> &begunEntryEnd)
{
    Q_UNUSED(toConsole); // a terminal takes the UTF-8 as it is
    Written result;
    const int error = LiveLogSystem::writeAll(1, pieces, count, &result.done, &UnixSignals::endRequested);
    if (error == 0)
        return result;
    if (error != EINTR || !UnixSignals::endRequested()) {
        result.error = qt_error_string(error);
        return result;
    }
    // The entry begun lies in the piece cut short.
    qsizetype before = 0;
    qsizetype piece = 0;
    while (piece < count && before + pieces[piece].size() <= result.done)
        before += pieces[piece++].size();
    const char *rest = pieces[piece].data() + (result.done - before);
    result.done += writeWithin(rest, begunEntryEnd(result.done) - result.done, [](const char *data, qsizetype size) {
        const ssize_t took = ::write(1, data, size_t(size));
        if (took > 0)
            return qsizetype(took);
        return took < 0 && errno == EINTR ? qsizetype(0) : qsizetype(-1);
    });
    result.cutShort = true;
    return result;
}

void keepFreedMemory()
{
#ifdef __GLIBC__
    // Buffers below 4 MiB come from the heap, and up to 16 MiB of it freed is
    // kept rather than given back at once.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
#endif
}

void reachConsole() {}

bool errorOutputLeadsSomewhere()
{
    return true;
}

} // namespace ConsoleSystem
