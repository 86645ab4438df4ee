#include "huge_pages.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#define QUARN_HUGE_PAGES 1
#endif

namespace quarn {

namespace {
constexpr std::size_t kHugePageThreshold = std::size_t{4} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
}  // namespace

void adviseHugePages(char* data, std::size_t size) {
#ifdef QUARN_HUGE_PAGES
    if (size < kHugePageThreshold) return;
    auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void adviseHeapHugePages() {
#ifdef QUARN_HUGE_PAGES
    static bool done = false;
    if (done) return;
    done = true;
    // The heap's mapping loses the advice when it grows, so it is grown once, ahead, by one
    // large block that is advised and freed again: later small allocations are carved from it.
    // Large blocks then stay on the heap too, and freed memory is kept for the next read.
    constexpr std::size_t kReserve = std::size_t{256} << 20;
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    void* block = std::malloc(kReserve);
    if (block == nullptr) return;
    adviseHugePages(static_cast<char*>(block), kReserve);
    std::free(block);
#endif
}

}  // namespace quarn
