/*
 * Turns a byte range into advice for the kernel about the pages wholly inside it. Both public
 * functions hand adviseInside a page unit and an advice value; without Linux and glibc they
 * compile to empty bodies.
 */
#include "huge_pages.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__) && defined(__GLIBC__)
#include <sys/mman.h>
#include <unistd.h>
#define QUARN_HUGE_PAGES 1
#endif

namespace quarn {

namespace {
[[maybe_unused]] constexpr std::size_t kHugePageThreshold = std::size_t{4} << 20;
[[maybe_unused]] constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

#ifdef QUARN_HUGE_PAGES
// Gives `advice` for the whole `unit`-aligned stretch inside [data, data + size).
void adviseInside(char* data, std::size_t size, std::uintptr_t unit, int advice) {
    // The start is rounded up and the end down, which needs `unit` to be a power of two: 0x3000
    // bytes at 0x1234 with a unit of 0x1000 give 0x2000 to 0x4000.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + unit - 1) & ~(unit - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(unit - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}
#endif
}  // namespace

void adviseHugePages(char* data, std::size_t size) {
#ifdef QUARN_HUGE_PAGES
    if (size >= kHugePageThreshold) adviseInside(data, size, kHugePage, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void providePages(char* data, std::size_t size) {
#if defined(QUARN_HUGE_PAGES) && defined(MADV_POPULATE_WRITE)
    adviseInside(data, size, static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)),
                 MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace quarn
