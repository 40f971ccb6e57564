// Memory for the log's blocks on Windows: large pages there need a privilege
// that a person's account does not have, so the blocks are ordinary memory.
#include "engine/text/blockmemory.h"

#include <new>

namespace BlockMemory {

char *take(qsizetype size)
{
    return static_cast<char *>(::operator new(size_t(size)));
}

void give(char *block, qsizetype)
{
    ::operator delete(block);
}

void releaseFreed()
{
    // The system's heap gives back the pages of large free stretches itself.
}

} // namespace BlockMemory
