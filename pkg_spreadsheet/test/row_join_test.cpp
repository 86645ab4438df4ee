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
            rows.back().emplace_back(cells.rowCells(r)[c].text());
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

// Runs of rows that each take the next place are placed in one go when the texts are kept: the
// rows, the counts and their peak are those that placing them one by one gives (as the join that
// copies the texts does), whatever breaks the runs, and a run too long fails alike.
TEST(RowJoinTest, RunsOfRowsPlaceAsOneByOne) {
    const RowRecord plain{.filled = true, .text = 2};
    const RowRecord blank{.text = 0};
    const struct {
        const char* shape;
        std::vector<RowRecord> rows;
        std::int64_t mostRows;
    } cases[] = {
        {"one run", {plain, plain, blank, plain, blank}, 100},
        {"runs broken by held rows",
         {plain, plain, {.kind = Kind::Held, .count = 2}, plain, plain, plain},
         100},
        {"runs broken by a repeat and a removed row",
         {plain,
          {.filled = true, .count = 3, .text = 2},
          plain,
          plain,
          {.filled = true, .count = 0, .removed = 4, .text = 2},
          plain,
          plain},
         100},
        {"numbered rows, in place and past it",
         {{.filled = true, .number = 1, .text = 2},
          {.filled = true, .number = 3, .text = 2},
          {.filled = true, .number = 5, .text = 2},
          {.filled = true, .number = 5, .text = 2},
          {.filled = true, .number = 9, .text = 2},
          plain,
          plain},
         100},
        {"a run that just fits the rows a table may take", {plain, plain, plain, plain}, 5},
        {"a run one row too long", {plain, plain, plain, plain, plain, plain}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        std::vector<std::vector<std::string>> cells;
        for (const RowRecord& row : c.rows) {
            if (row.count > 0) cells.push_back({"ab", "c" + std::to_string(cells.size())});
        }
        std::string outcome[2];
        for (const RowJoin::Texts texts : {RowJoin::Texts::Copied, RowJoin::Texts::Kept}) {
            ReadBounds bounds("book", 0);
            SpreadsheetTable table(&bounds);
            RowJoin join(bounds, texts, c.mostRows);
            join.attach(&table);
            // A row before the piece, so that its places do not start at the first.
            Piece before({{"z"}});
            join.join(before.table, {{.filled = true, .text = 1}}, 0);
            Piece piece(cells);
            std::string& out = outcome[texts == RowJoin::Texts::Kept ? 1 : 0];
            try {
                join.join(piece.table, c.rows, 0);
            } catch (const ReadAlone&) {
                // What a failed join left is dropped with the read in pieces.
                out = "read alone";
                continue;
            }
            for (const auto& row : rowsOf(table)) {
                for (const std::string& text : row) out += text + "|";
                out += "\n";
            }
            out += "rows " + std::to_string(table.maxRows) + ", cells " +
                   std::to_string(bounds.cells()) + ", peak " + std::to_string(bounds.peakCells()) +
                   ", text " + std::to_string(bounds.textBytes());
        }
        EXPECT_EQ(outcome[1], outcome[0]);
    }
}

}  // namespace
}  // namespace quarn::detail
