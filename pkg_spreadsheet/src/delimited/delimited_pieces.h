#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "../store/sheet_builder.h"
#include "../util/csv.h"

namespace quarn::detail {
class Workers;
}  // namespace quarn::detail

namespace quarn::detail::delimited {

// A stretch of whole lines of the text, walked on its own by one of several threads.
struct Piece {
    std::string_view text;
    bool tabs = false;  // the text holds a tab
};

// The text cut into pieces of at least `bytes` bytes that each end just after a line break (the
// last at the text's end): the lines of all pieces in order are those of the whole text, since
// every piece starts where a line starts.
std::vector<Piece> cutPieces(std::string_view text, std::size_t bytes, const Workers& workers);

// Builds a sheet of the read, counted against `bounds`.
using NewSheet = std::function<SheetBuilder(ReadBounds*)>;

// A trial (`trial`) or a whole parse of the pieces on the workers, with exactly the rows, errors
// and counts of the walk of all lines in order: nullopt when the trial's first row is not
// accepted. The pieces are guessed on the workers; the join, in the file's order, walks the lines
// itself from the true state up to where a guess is sure (most often the piece's first line) and
// takes the guessed rows from there. An error is raised only by that walk in order, so it is the
// first one in the file, with the bounds counted as far as it. ReadAlone is raised when the counts
// pass a bound somewhere inside rows taken whole from a guess: which bound a walk in order meets
// first is not known then, and the read is done again on one thread.
std::optional<SheetStore> readPieces(const CSV& csv, bool trial, const std::vector<Piece>& pieces,
                                     const NewSheet& newSheet, ReadBounds& bounds,
                                     const Workers& workers);

}  // namespace quarn::detail::delimited
