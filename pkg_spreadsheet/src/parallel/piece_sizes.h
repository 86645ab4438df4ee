#pragma once

#include <cstddef>
#include <cstdint>

namespace quarn::detail {

// How the work of a read or a write is cut into pieces for the threads. The sizes are the
// program's own; tests make them small, so that a small file is cut into many pieces and every
// boundary between pieces is met.
struct PieceSizes {
    // An .xlsx worksheet of this many bytes of XML or more is read in pieces of about
    // xlsxPieceBytes, cut at row starts.
    std::uint64_t xlsxFrom = std::uint64_t{4} << 20;
    std::size_t xlsxPieceBytes = std::size_t{1} << 20;
    // An .ods content likewise.
    std::uint64_t odsFrom = std::uint64_t{4} << 20;
    std::size_t odsPieceBytes = std::size_t{1} << 20;
    // A delimited text is cut into pieces of this many bytes, each followed by the rest of its
    // last line; 0 lets the reader size them by the text (a text of a few MiB stays whole).
    std::size_t delimitedPieceBytes = 0;
    // A delimited file converted to a file is read a piece at a time as it goes from this size
    // on; a smaller one is read whole first, which takes little memory: 1,000 files of a few
    // bytes converted side by side on 15 threads took 0.59 s read as they went, 0.48 s read whole
    // (paired runs), the time going to the file system's work on the files.
    std::uint64_t streamedFileFrom = std::uint64_t{1} << 20;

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

    bool operator==(const PieceSizes&) const = default;
};

// The sizes in force: the program's own unless a test has put others in force. Each call gives
// one consistent set, safe to read while another thread changes them.
const PieceSizes& pieceSizes();

// Puts `sizes` in force while it lives, then those in force before. For tests.
class ScopedPieceSizes {
  public:
    explicit ScopedPieceSizes(const PieceSizes& sizes);
    ~ScopedPieceSizes();
    ScopedPieceSizes(const ScopedPieceSizes&) = delete;
    ScopedPieceSizes& operator=(const ScopedPieceSizes&) = delete;

  private:
    const PieceSizes* _before;
};

}  // namespace quarn::detail
