/*
 * Fills a sheet from lines split by one candidate separator, then judges by the first row's cell
 * count whether another should be tried.
 */
#include "delimited_trial.h"

#include "../util/csv_walk.h"

namespace quarn::detail::delimited {

using namespace csv;

void parseTrial(const CSV& csv, std::span<const std::vector<std::string_view>> lines,
                SheetBuilder& out) {
    bool accepted = true;
    walkLines(
        lines, marksOf(csv), csv.multiLine, [&](std::size_t n) { return n == 0 || accepted; },
        [&](RowBuilder& b, std::size_t n) {
            if (n == 0) {
                accepted = acceptsFirstRow(b.size());
                // Ended even when refused, so that tryAnotherSeparator still finds this row and
                // its single cell.
                out.endRow();
            } else if (accepted) {
                out.endRow();
            }
        },
        &out);
}

void parseAll(const CSV& csv, std::span<const std::vector<std::string_view>> lines,
              SheetBuilder& out) {
    walkLines(
        lines, marksOf(csv), csv.multiLine, [](std::size_t) { return true; },
        [&](RowBuilder&, std::size_t) { out.endRow(); }, &out);
}

bool tryAnotherSeparator(const SheetBuilder& rows) {
    // The count is tested first, as without rows there is no row 0 to measure; 1 cell gives true,
    // 3 give false.
    return rows.rowCount() == 0 || !acceptsFirstRow(rows.rowSize(0));
}

}  // namespace quarn::detail::delimited
