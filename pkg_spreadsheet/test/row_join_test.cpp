// The one join of the rows of pieces: records of rows, as the piece readers of the formats yield
// them, become the rows of the table and the counts of the bounds that the reading on one thread
// gives, across the boundaries of pieces.

#include "src/parallel/row_join.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/parallel/read_alone.h"

namespace quarn::detail {
namespace {

using Kind = RowRecord::Kind;

// A piece read apart: its table holds the ended rows of `rows`, in order.
struct Piece {
    Piece() = default;
    explicit Piece(const std::vector<std::vector<std::string>>& rows) {
        for (const auto& row : rows) {
            for (const std::string& text : row) table.addText(text, 0);
            table.maxCols = std::max(table.maxCols, static_cast<std::int64_t>(row.size()));
            table.cells().endRow();
        }
    }
    ReadBounds bounds{"piece", 0};
    SpreadsheetTable table{&bounds};
};

std::vector<std::vector<std::string>> rowsOf(SpreadsheetTable& table) {
    std::vector<std::vector<std::string>> rows;
    SheetBuilder& cells = table.cells();
    for (std::size_t r = 0; r < cells.rowCount(); ++r) {
        rows.emplace_back();
        for (std::size_t c = 0; c < cells.rowSize(r); ++c) {
            const CellRef& cell = cells.rowCells(r)[c];
            rows.back().emplace_back(cell.data, cell.size);
        }
    }
    return rows;
}

// Numbered rows: a filled row past the next place opens a gap; a row without a value takes a
// place, its cells counted and removed before it, which the peak shows.
TEST(RowJoinTest, NumberedRowsOpenGapsAndEmptyRowsCountTheirCells) {
    ReadBounds bounds("book", 0);
    SpreadsheetTable table(&bounds);
    RowJoin join(bounds, RowJoin::Texts::Kept, 8);
    join.attach(&table);
    Piece first({{"a", "bb"}, {}});
    join.join(first.table,
              {{.filled = true, .number = 2, .text = 3}, {.number = 3, .removed = 10, .text = 4}},
              0);
    Piece second({{"c"}});
    join.join(second.table, {{.filled = true, .number = 6, .text = 1}}, 0);

    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(rowsOf(table), (Rows{{}, {"a", "bb"}, {}, {}, {}, {"c"}}));
    EXPECT_EQ(table.maxRows, 6);
    EXPECT_EQ(table.maxCols, 2);
    // Six places and three cells.
    EXPECT_EQ(bounds.cells(), 9);
    EXPECT_EQ(bounds.peakCells(), 14);
    EXPECT_EQ(bounds.textBytes(), 8);

    // Beyond the rows a table may take, only the reading on one thread can tell.
    Piece third({{"d"}});
    EXPECT_THROW(join.join(third.table, {{.filled = true, .number = 9}}, 0), ReadAlone);
}

// Held rows: kept across pieces and placed before the next row, after the cells of a row
// repeated no times are counted; never placed at the end of their table. Repeats are placed and
// counted after their row.
TEST(RowJoinTest, HeldRowsCrossPiecesAndRepeatsFollowTheirRow) {
    ReadBounds bounds("book", 0);
    SpreadsheetTable table(&bounds);
    RowJoin join(bounds, RowJoin::Texts::Copied);
    join.attach(&table);
    Piece first({{"x"}});
    join.join(first.table,
              {{.filled = true, .count = 2, .text = 1}, {.kind = Kind::Held, .count = 3}}, 0);
    Piece second({{"y"}});
    join.join(second.table,
              {{.kind = Kind::Held, .count = 1},
               {.filled = true, .count = 0, .removed = 2, .text = 1},
               {.filled = true, .text = 1},
               {.kind = Kind::Held, .count = 5}},
              0);
    join.attach(nullptr);

    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(rowsOf(table), (Rows{{"x"}, {"x"}, {}, {}, {}, {}, {"y"}}));
    EXPECT_EQ(table.maxRows, 7);
    // Seven places, and the two cells stored: a repeat shares its row's.
    EXPECT_EQ(bounds.cells(), 9);
    EXPECT_EQ(bounds.peakCells(), 9);
    EXPECT_EQ(bounds.textBytes(), 4);
}

// Held rows whose repeat count is no integer fail the reading on one thread at the next row, in
// a later piece too, and not once their table has ended.
TEST(RowJoinTest, AHeldErrorSendsTheNextRowToOneThread) {
    ReadBounds bounds("book", 0);
    SpreadsheetTable table(&bounds);
    RowJoin join(bounds, RowJoin::Texts::Copied);
    join.attach(&table);
    Piece first;
    join.join(first.table, {{.kind = Kind::HeldError}, {.kind = Kind::Held, .count = 2}}, 0);
    Piece second({{"z"}});
    EXPECT_THROW(join.join(second.table, {{.filled = true}}, 0), ReadAlone);

    SpreadsheetTable next(&bounds);
    join.attach(&next);
    Piece third({{"z"}});
    join.join(third.table, {{.filled = true, .text = 1}}, 0);
    EXPECT_EQ(rowsOf(next), (std::vector<std::vector<std::string>>{{"z"}}));
}

}  // namespace
}  // namespace quarn::detail
