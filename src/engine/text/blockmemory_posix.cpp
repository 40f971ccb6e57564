// Memory for the log's blocks on Linux, the BSDs and macOS.
#include "engine/text/blockmemory.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>

#include <sys/mman.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifndef MAP_ANONYMOUS
#define MAP_ANONYMOUS MAP_ANON
#endif

#ifdef MADV_HUGEPAGE
namespace {

// A large page costs a fault where a small one does; but a system that has
// to make one first (its memory not yet set up, or given back to whoever
// runs it) may take milliseconds for it, far more than its small pages would
// cost: it is then asked for none for a while.
constexpr auto SlowLargePage = std::chrono::microseconds(500);
constexpr int BlocksWithoutAsking = 32;
std::atomic<int> g_withoutAsking{0};

} // namespace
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
    if (g_withoutAsking.load(std::memory_order_relaxed) > 0) {
        g_withoutAsking.fetch_sub(1, std::memory_order_relaxed);
        return block;
    }
    // Only a wish: a system that has none left, or none at all, gives small
    // pages as before.
    if (::madvise(block, length, MADV_HUGEPAGE) == 0) {
        const auto asked = std::chrono::steady_clock::now();
        *static_cast<volatile char *>(block) = 0;
        if (std::chrono::steady_clock::now() - asked > SlowLargePage)
            g_withoutAsking.store(BlocksWithoutAsking, std::memory_order_relaxed);
    }
#endif
    return block;
}

void give(char *block, qsizetype size)
{
    if (block)
        ::munmap(block, size_t(size));
}

void releaseFreed()
{
#ifdef __GLIBC__
    // free() gives back only the top of the heap: what lies free below what
    // is still held stays resident until it is asked for.
    ::malloc_trim(0);
#endif
}

} // namespace BlockMemory
