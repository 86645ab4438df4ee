#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "../parallel/spares.h"
#include "../store/sheet_builder.h"
#include "../util/csv.h"
#include "delimited_pieces.h"

namespace quarn::detail::delimited {

// The speculation of a read in pieces: every piece is walked on a worker as if a row started at
// its first line; the join in order (delimited_pieces) takes the rows of a guess from where it
// is sure.

// The cells and the text bytes of rows as the read's bounds count them (a row's place counts as
// one cell beside its cells).
struct RowCount {
    std::int64_t cells = 0;
    std::int64_t text = 0;
};

inline RowCount countRows(const SheetBuilder& rows, std::size_t from, std::size_t to) {
    RowCount count;
    for (std::size_t row = from; row < to; ++row) {
        const std::size_t size = rows.rowSize(row);
        const CellRef* cells = rows.rowCells(row);
        count.cells += 1 + static_cast<std::int64_t>(size);
        for (std::size_t i = 0; i < size; ++i) count.text += cells[i].size();
    }
    return count;
}

// A walk of one piece's lines, on any thread, that supposes no row pending at the piece's start,
// nor at the line after an error (where it starts over). Wherever the true walk, in the file's
// order, is idle at a line where this walk started a row after its last error, both walks go on
// alike to the piece's end: the join takes this walk's rows from there.
struct Guess {
    std::vector<std::string_view> lines;  // the piece's lines, once split
    bool split = false;
    std::unique_ptr<ReadBounds> bounds;  // the read's limits, for this walk alone
    std::unique_ptr<SheetBuilder> rows;  // the rows kept
    std::vector<std::size_t> rowLines;   // the line where each walked row starts
    std::size_t sureRow = 0;             // the first walked row after the last error
    std::size_t sureKept = 0;            // the first kept row after the last error
    RowCount sureCount;                  // the kept rows from sureKept on
    std::size_t tailLine = 0;            // where the row pending at the end starts, or the end
};

// The room of cells and of lines that joined pieces gave up; no more is kept than the pieces
// still to start will take.
using SpareCells = Spares<CellArray>;
using SpareLines = Spares<std::vector<std::string_view>>;

// Splits the lines of a piece into `g`, in room that `spare` holds, unless they are split.
void splitLinesOf(const Piece& piece, SpareLines& spare, Guess& g);

// Walks the lines of one piece (split into `g.lines`) into `g`. Rows are kept as a trial keeps
// them when its first row is accepted (`keepRest`) or not: the first row of the first piece
// (`firstPiece`) always, the others as `keepRest` says.
//
// A walk that `stop` ends early, or that does not start, is never looked at: the walk in order
// can take no row from it.
void guessPiece(const CSV& csv, bool firstPiece, bool keepRest, const ReadBounds& limits,
                const NewSheet& newSheet, const std::atomic<bool>& stop, SpareCells& spare,
                Guess& g);

// Whether a trial's first row, as the first piece shows it, is accepted; when the piece does not
// show it (an error first, or the row goes on past the piece) the guess is that it is.
bool guessFirstRowAccepted(const CSV& csv, std::string_view piece);

}  // namespace quarn::detail::delimited
