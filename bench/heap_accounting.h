#pragma once

// Heap accounting for a benchmark's peak memory: every operator new of the process is counted.
// Include in exactly one source file of a benchmark program.

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace quarn::bench {

inline std::atomic<std::size_t> liveBytes{0};
inline std::atomic<std::size_t> peakBytes{0};

inline void* allocate(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t now = liveBytes += malloc_usable_size(p);
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

inline void release(void* p) noexcept {
    if (p == nullptr) return;
    liveBytes -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace quarn::bench

void* operator new(std::size_t n) {
    return quarn::bench::allocate(n);
}
void* operator new[](std::size_t n) {
    return quarn::bench::allocate(n);
}
void operator delete(void* p) noexcept {
    quarn::bench::release(p);
}
void operator delete[](void* p) noexcept {
    quarn::bench::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    quarn::bench::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    quarn::bench::release(p);
}
