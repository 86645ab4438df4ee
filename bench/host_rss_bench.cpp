// What reading a workbook leaves behind in the process that embeds the library: the resident
// memory before a read, at its peak, and after the workbook is dropped, round after round. A
// server that reads one large upload should get its memory back, not keep a gigabyte of freed
// heap. With --tuned the program first calls tuneHeapForLargeWorkbooks(), as sheet2tsv does,
// which keeps freed heap for the next read on purpose.
//
//   build/bench/host_rss_bench [--tuned] [--rounds N] WORKBOOK...

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pkg_spreadsheet.h"
#include "proc_memory.h"

namespace {

std::size_t statusMiB(const char* field) {
    return quarn::bench::statusKilobytes(field) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    bool tuned = false;
    int rounds = 2;
    std::vector<std::string> books;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tuned") {
            tuned = true;
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else {
            books.push_back(arg);
        }
    }
    if (books.empty()) {
        std::fprintf(stderr, "usage: host_rss_bench [--tuned] [--rounds N] WORKBOOK...\n");
        return 2;
    }
    if (tuned) quarn::tuneHeapForLargeWorkbooks();
    std::printf("%-28s %5s %9s %9s %9s %9s\n", "workbook", "round", "before", "peak", "dropped",
                "seconds");
    for (int round = 1; round <= rounds; ++round) {
        for (const std::string& path : books) {
            const std::size_t before = statusMiB("VmRSS:");
            quarn::bench::resetPeakRss();
            const auto start = std::chrono::steady_clock::now();
            {
                quarn::Spreadsheet book{quarn::File{path}};
                book.readSync();
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::size_t peak = statusMiB("VmHWM:");
            const std::size_t dropped = statusMiB("VmRSS:");
            const std::string name = path.substr(path.find_last_of('/') + 1);
            std::printf("%-28s %5d %6zu MiB %6zu MiB %6zu MiB %9.2f\n", name.c_str(), round, before,
                        peak, dropped, seconds);
        }
    }
    return 0;
}
