#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "../store/sheet_builder.h"
#include "../util/csv.h"

namespace quarn::detail::delimited {

// The separator of a delimited file is found by trial: comma, then semicolon, each kept when the
// first row it gives is accepted, and tab otherwise. These are the trial's rules and its walk on
// one thread; the read in pieces (delimited_pieces) gives the same rows and errors.

// Whether the rows of a trial after the first are kept: when the first row does not have exactly
// one cell. Otherwise the trial ends with only the first row, and the next separator is tried.
inline bool acceptsFirstRow(std::size_t cells) {
    return cells != 1;
}

// Rows of a trial parse, into the sheet being built: all of them when the first row is accepted,
// otherwise only the first. The whole walk runs either way, since an error anywhere ends the read.
void parseTrial(const CSV& csv, std::span<const std::vector<std::string_view>> lines,
                SheetBuilder& out);

// Every row of the lines, into the sheet being built.
void parseAll(const CSV& csv, std::span<const std::vector<std::string_view>> lines,
              SheetBuilder& out);

// Whether the rows of a trial leave the separator to the next trial.
bool tryAnotherSeparator(const SheetBuilder& rows);

}  // namespace quarn::detail::delimited
