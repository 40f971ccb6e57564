// Memory for the log's blocks on Linux, the BSDs and macOS.
#include "engine/text/blockmemory.h"

#include <cstdint>
#include <new>

#include <sys/mman.h>

#ifndef MAP_ANONYMOUS
#define MAP_ANONYMOUS MAP_ANON
#endif

namespace BlockMemory {

char *take(qsizetype size)
{
    // Mapped on its own, at a large page's boundary, so that the whole block
    // can lie in large pages: the mapping is made a page larger, and what
    // lies outside the boundaries given back.
    const size_t length = size_t(size);
    const size_t mapped = length + size_t(LargePage);
    void *at = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    char *start = static_cast<char *>(at);
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(start) % uintptr_t(LargePage);
    char *block = misalign ? start + (size_t(LargePage) - misalign) : start;
    if (block > start)
        ::munmap(start, size_t(block - start));
    char *end = block + length;
    if (start + mapped > end)
        ::munmap(end, size_t(start + mapped - end));
#ifdef MADV_HUGEPAGE
    // Only a wish: a system that has none left, or none at all, gives small
    // pages as before.
    ::madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
}

void give(char *block, qsizetype size)
{
    if (block)
        ::munmap(block, size_t(size));
}

} // namespace BlockMemory
