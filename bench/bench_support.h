#pragma once

// Support for the workbook benchmarks: heap accounting for the peak memory (every operator new of
// the process is counted), and a loop that times the work beside its floor in the same run.
// Include in exactly one source file of a benchmark program.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "pkg_spreadsheet.h"
#include "proc_memory.h"
#include "program_heap.h"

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

// What the sheet store of the last read took, per cell: set by the work, reported beside it.
inline double gCells = 0, gCellBytes = 0, gTextBytes = 0;
template <typename SheetPtr>
void noteStore(const SheetPtr& sheet) {
    gCells =
        static_cast<double>(sheet->getRowCount()) * static_cast<double>(sheet->getColumnCount());
    gCellBytes = static_cast<double>(sheet->cellBytes());
    gTextBytes = static_cast<double>(sheet->textBytes());
}

inline void noteStore(const quarn::SheetStore& store) {
    gCells = static_cast<double>(store.rows()) * static_cast<double>(store.columns());
    gCellBytes = static_cast<double>(store.cellBytes());
    gTextBytes = static_cast<double>(store.textBytes());
}

// Each iteration runs the floor and then the work, so that their ratio compares runs under the
// same conditions. Reports the floor's time, the work's time per floor, and the work's peak heap
// beside `bytes` (the size of the inflated parts, called `what` in the counters' names).
template <typename Floor, typename Work>
void timeAgainstFloor(benchmark::State& state, std::size_t bytes, const std::string& what,
                      const Floor& floor, const Work& work) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    double floorTotal = 0, workTotal = 0, peakRatio = 0, rssGrowth = 0;
    const auto size = static_cast<double>(bytes);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        floor();
        const auto t1 = Clock::now();
        const std::size_t base = liveBytes.load();
        peakBytes = base;
        resetPeakRss();
        const std::size_t rssBase = statusKilobytes("VmRSS:");
        work();
        const auto t2 = Clock::now();
        rssGrowth = std::max(rssGrowth, static_cast<double>(statusKilobytes("VmHWM:")) -
                                            static_cast<double>(rssBase));
        peakRatio = std::max(peakRatio, static_cast<double>(peakBytes.load() - base) / size);
        floorTotal += seconds(t1 - t0);
        workTotal += seconds(t2 - t1);
        state.SetIterationTime(seconds(t2 - t1));
    }
    state.counters[what + "_MB"] = size / 1e6;
    state.counters["floor_ms"] = floorTotal * 1e3 / static_cast<double>(state.iterations());
    state.counters["time_per_floor"] = workTotal / floorTotal;
    state.counters["peak_MB"] = peakRatio * size / 1e6;
    state.counters["peak_per_" + what] = peakRatio;
    state.counters["peak_rss_growth_MB"] = rssGrowth * 1024 / 1e6;
    if (gCells > 0) {
        state.counters["cells"] = gCells;
        state.counters["store_bytes_per_cell"] = gCellBytes / gCells;
        state.counters["text_bytes_per_cell"] = gTextBytes / gCells;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Times the work on one thread and on the machine's threads (threads 0), one after the other in
// each iteration, and reports both with the speed-up of the second over the first. The manual
// time is that of the machine's threads.
template <typename Work>
void timeThreads(benchmark::State& state, const Work& work) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    double oneTotal = 0, manyTotal = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        work(1u);
        const auto t1 = Clock::now();
        work(0u);
        const auto t2 = Clock::now();
        oneTotal += seconds(t1 - t0);
        manyTotal += seconds(t2 - t1);
        state.SetIterationTime(seconds(t2 - t1));
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["threads"] = std::thread::hardware_concurrency();
    state.counters["one_thread_ms"] = oneTotal * 1e3 / n;
    state.counters["threads_ms"] = manyTotal * 1e3 / n;
    state.counters["speedup"] = oneTotal / manyTotal;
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
