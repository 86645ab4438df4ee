#pragma once

// The benchmarks measure what the programs do, and the programs (sheet2tsv, the window) tune
// their heap for large workbooks in main. QUARN_BENCH_UNTUNED=1 measures the library as a host
// that does not.

#include <cstdlib>

#include "pkg_spreadsheet.h"

namespace quarn::bench {

inline const bool kHeapTuned = [] {
    const char* untuned = std::getenv("QUARN_BENCH_UNTUNED");
    if (untuned != nullptr && *untuned == '1') return false;
    quarn::tuneHeapForLargeWorkbooks();
    return true;
}();

}  // namespace quarn::bench
