#pragma once

#include <cstddef>

namespace quarn::detail {

// How a large sheet is cut into pieces when it is normalised and written on several threads. The
// sizes are the program's own; tests make them small, so that a small sheet is cut into many
// pieces and every boundary between pieces is met.
struct SheetPieceSizes {
    // A sheet of fewer cells is normalised and written on the calling thread alone: starting
    // threads would cost more than they save.
    std::size_t parallelFromCells = std::size_t{1} << 16;
    // The fewest cells of one range of the normalising. A sheet is cut into at most four ranges
    // per thread, so that a slow range leaves the other threads work.
    std::size_t convertRangeCells = std::size_t{1} << 15;
    // The bytes of text one piece of the writing is formatted into, about: a few pieces in
    // flight bound the memory the writing takes.
    std::size_t writePieceBytes = std::size_t{1} << 20;
    // A cell from this size on is not copied into a piece: it is written from the sheet itself
    // at its place, so that no piece grows far beyond writePieceBytes.
    std::size_t writeLargeCell = std::size_t{1} << 18;
    // The bytes of a file written after which they are handed to the disk, without waiting, so
    // that the disk works while the rest is written.
    std::size_t writeSendBytes = std::size_t{8} << 20;
};

// The sizes in force for the process. Changed only by tests, before any sheet is made.
SheetPieceSizes& sheetPieceSizes();

}  // namespace quarn::detail
