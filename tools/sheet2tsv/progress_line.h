#pragma once

// The line that shows on a terminal how far a conversion of many workbooks has come.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarn::sheet2tsv {

struct ProgressCounts {
    std::size_t booksDone = 0;
    std::size_t books = 0;
    std::uint64_t bytesDone = 0;  // of the workbooks' files, counted when a workbook is done
    std::uint64_t bytes = 0;
};

// "412 of 1000 workbooks, 12.3 of 30.0 MB, 45.6 MB/s, 0:02 left" after `seconds`, cut to at
// most `width` characters (a longer line would wrap, and "\r" would no longer return to its
// start). The time left is told by the bytes done, or by the workbooks done when their files
// state no size; it is left out until something is done.
std::string progressLine(const ProgressCounts& counts, double seconds, std::size_t width);

}  // namespace quarn::sheet2tsv
