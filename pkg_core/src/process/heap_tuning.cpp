#include "heap_tuning.h"

#include <cstdlib>

#include "../memory/huge_pages.h"

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#define QUARN_TUNE_GLIBC_HEAP 1
#endif

namespace quarn {

void tuneHeapForLargeWorkbooks() {
#ifdef QUARN_TUNE_GLIBC_HEAP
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
