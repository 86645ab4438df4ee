#pragma once

// The resident memory of the process, read from /proc by the benchmark programs.

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quarn::bench {

// The resident memory of the process now and its peak since the last reset, from /proc (0 where
// there is no /proc). Mapped pages (the sheets' cell arrays) count here, not in the heap figure.
inline std::size_t statusKilobytes(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    std::size_t kb = 0;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, n) == 0) kb = std::strtoull(line + n + 1, nullptr, 10);
    }
    std::fclose(f);
    return kb;
}
inline void resetPeakRss() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

}  // namespace quarn::bench
