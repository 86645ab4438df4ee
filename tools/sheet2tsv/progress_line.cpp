/*
 * Builds the progress text from left to right out of the counts and the elapsed seconds, leaving
 * out a part whose inputs are zero. It keeps no state, so each call stands alone.
 */
#include "progress_line.h"

#include <cmath>
#include <cstdio>

namespace quarn::sheet2tsv {

namespace {

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
}

// 0:07, 12:34, 1:02:03.
std::string duration(double seconds) {
    // Rounded up, so that 2.88 seconds show as 0:03 and 0:00 appears only when nothing is left.
    const auto total = static_cast<std::uint64_t>(std::ceil(seconds));
    const std::uint64_t hours = total / 3600;
    const unsigned minutes = static_cast<unsigned>(total / 60 % 60);
    const unsigned rest = static_cast<unsigned>(total % 60);
    char text[48];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(hours),
                      minutes, rest);
    } else {
        std::snprintf(text, sizeof text, "%u:%02u", minutes, rest);
    }
    return text;
}

}  // namespace

std::string progressLine(const ProgressCounts& counts, double seconds, std::size_t width) {
    std::string line = std::to_string(counts.booksDone) + " of " + std::to_string(counts.books) +
                       (counts.books == 1 ? " workbook" : " workbooks");
    if (counts.bytes > 0) {
        line += ", " + megabytes(counts.bytesDone) + " of " + megabytes(counts.bytes) + " MB";
    }
    if (seconds > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f",
                      static_cast<double>(counts.bytesDone) / 1e6 / seconds);
        line += std::string(", ") + rate + " MB/s";
    }
    // The share done so far, by bytes where the files tell them.
    double done = 0;
    if (counts.bytes > 0 && counts.bytesDone > 0) {
        done = static_cast<double>(counts.bytesDone) / static_cast<double>(counts.bytes);
    } else if (counts.bytes == 0 && counts.books > 0 && counts.booksDone > 0) {
        done = static_cast<double>(counts.booksDone) / static_cast<double>(counts.books);
    }
    // Above 1 the time left would be negative, which duration() cannot convert to an unsigned
    // number.
    if (done > 1) done = 1;  // a file that grew while it was read
    if (done > 0 && seconds > 0) {
        // Assumes the pace so far holds: a quarter done after 1500 seconds gives 1500 * 0.75 /
        // 0.25 = 4500, shown as 1:15:00.
        line += ", " + duration(seconds * (1 - done) / done) + " left";
    }
    // Only ever shortens, as resize() would pad a shorter line with NUL characters.
    if (line.size() > width) line.resize(width);
    return line;
}

}  // namespace quarn::sheet2tsv
