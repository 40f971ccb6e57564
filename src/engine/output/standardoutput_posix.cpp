// Standard output as Linux, the BSDs and macOS see it.
#include "engine/output/standardoutput.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StandardOutput {

bool mayGo()
{
    struct stat out;
    if (::fstat(1, &out) != 0)
        return false;
    return S_ISCHR(out.st_mode) ? ::isatty(1) == 1 : S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode);
}

bool gone()
{
    // Asked for no event, poll still tells a hang-up or an error.
    pollfd out = {1, 0, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace StandardOutput
