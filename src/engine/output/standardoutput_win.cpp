// Standard output as Windows sees it: a console that closes ends the program
// through its control handler (UnixSignals), so nothing here watches it.
#include "engine/output/standardoutput.h"

namespace StandardOutput {

bool mayGo()
{
    return false;
}

bool gone()
{
    return false;
}

} // namespace StandardOutput
