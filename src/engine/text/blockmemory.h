#pragma once

#include <QtGlobal>

// Memory for the log's blocks, one system file each (blockmemory_posix.cpp,
// blockmemory_win.cpp). The log fills its first blocks as fast as a client
// sends, and each small page of fresh memory costs a fault and more than the
// bytes written into it; where the system can back a block with large pages it
// is asked to, so that the first fill costs about what the later ones do, which
// take again the blocks dropped.
namespace BlockMemory {

// The size of a large page where blocks may have them, else of a block's
// alignment; blocks are best made a multiple of it.
inline constexpr qsizetype LargePage = qsizetype(2) * 1024 * 1024;

// `size` bytes, not set to anything, in large pages where the system has
// them; throws std::bad_alloc when there is no memory, as new does.
char *take(qsizetype size);
void give(char *block, qsizetype size);
// Gives the system back the pages the heap holds free, where it can, once a
// great deal has been let go of at once.
void releaseFreed();

} // namespace BlockMemory
