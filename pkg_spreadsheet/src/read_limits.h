#pragma once

#include <cstdint>

namespace quarn {

// Bounds that a host sets on the reads of a workbook, to hold them tighter than the library's
// own bounds, which every read keeps. A value of 0 leaves that bound as the library sets it;
// any other value lowers it to that value (a value above the library's bound changes nothing).
// The error of a bound says which one was passed.
struct ReadLimits {
    // Cells stored, all sheets together: the cells up to each row's last filled one, and a
    // place for each row.
    std::int64_t cells = 0;
    // Cells of the sheets as they read and are written, all sheets together: every row padded
    // to its sheet's width, every repeated row as often as it is repeated.
    std::int64_t sheetCells = 0;
    // Bytes of text of the cells, a text counted once for every cell that reads it; and, apart,
    // the bytes of text of the workbook's tables.
    std::int64_t textBytes = 0;
    // Entries of the tables a workbook declares beside its cells, all tables together.
    std::int64_t tableEntries = 0;
    // Bytes inflated from the workbook's ZIP archive, all entries together.
    std::int64_t inflatedBytes = 0;
    // Bytes of the workbook's file.
    std::int64_t fileBytes = 0;

    bool operator==(const ReadLimits&) const = default;
};

}  // namespace quarn
