/*
 * Checks that a SheetBuilder turns cells and rows added one by one into a rectangular SheetStore,
 * and that it keeps count of what it takes on the way. Most tests run a table of cases: a Build
 * function drives a fresh builder, finish() makes the store, and the result is compared as text,
 * as counts or through storeFault. Cells stay pending until endRow() makes a row of them, and
 * finish() takes ended rows only. Where a ReadBounds is used, the builder holds a pointer to it,
 * so each test declares the bounds before the builder.
 */
#include "src/store/sheet_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg_core.h"

namespace quarn::detail {
namespace {

// The cells of a store as text: cells joined by '|', rows ended by '\n'.
std::string render(const SheetStore& store) {
    // Reads through rows() and columns(), so cells that finish() filled in show up as empty texts
    // between the bars. A store of two rows and no columns still gives "\n\n".
    std::string out;
    for (std::size_t i = 0; i < store.rows(); ++i) {
        for (std::size_t j = 0; j < store.columns(); ++j) {
            if (j > 0) out += '|';
            out += store.cell(i, j).text();
        }
        out += '\n';
    }
    return out;
}

// Ends whatever row is open, so cells added before the call become the front of this row: two
// empty cells and then addRow(b, {"x"}) give "||x".
void addRow(SheetBuilder& b, std::initializer_list<std::string_view> cells) {
    for (const std::string_view cell : cells) b.addCell(cell);
    b.endRow();
}

using Build = std::function<void(SheetBuilder&)>;
using Finish = std::function<SheetStore(SheetBuilder&)>;

// A plain function picks the finish() overload without arguments, so that the case table can hold
// it as a Finish beside the closures of finishAt.
SheetStore finishAll(SheetBuilder& b) {
    return b.finish();
}

// The shape is captured by value because the closure runs long after these parameters are gone.
Finish finishAt(std::size_t rows, std::size_t columns) {
    return [=](SheetBuilder& b) { return b.finish(rows, columns); };
}

// Rows of any length become a rectangle: finish() fills every row up to the widest, and
// finish(rows, columns) cuts or fills to that shape.
TEST(SheetBuilder, RowsBecomeARectangle) {
    // Rows of three, one and no cells: the first sets the width, and the last shows that a row
    // without cells still counts as a row.
    const Build ragged = [](SheetBuilder& b) {
        addRow(b, {"a", "b", "c"});
        addRow(b, {"d"});
        b.endRow();
    };
    const Build square = [](SheetBuilder& b) {
        addRow(b, {"a", "b"});
        addRow(b, {"c", "d"});
    };
    const struct {
        const char* name;
        Build build;
        Finish finish;
        // The shape expected, which can be smaller than the one asked for: finish(5, 1) on three
        // built rows gives 3 rows, while missing columns are filled.
        std::size_t rows;
        std::size_t columns;
        std::string text;
    } cases[] = {
        {"ragged rows filled to the widest", ragged, finishAll, 3, 3, "a|b|c\nd||\n||\n"},
        {"ragged rows cut", ragged, finishAt(2, 2), 2, 2, "a|b\nd|\n"},
        {"ragged rows filled wider", ragged, finishAt(3, 4), 3, 4, "a|b|c|\nd|||\n|||\n"},
        {"rows never built are not made up", ragged, finishAt(5, 1), 3, 1, "a\nd\n\n"},
        {"a rectangle as it stands", square, finishAll, 2, 2, "a|b\nc|d\n"},
        {"a rectangle cut to fewer rows", square, finishAt(1, 2), 1, 2, "a|b\n"},
        {"a rectangle cut to fewer columns", square, finishAt(2, 1), 2, 1, "a\nc\n"},
        {"no rows", [](SheetBuilder&) {}, finishAll, 0, 0, ""},
        {"rows without cells",
         [](SheetBuilder& b) {
             b.endRow();
             b.endRow();
         },
         finishAll, 2, 0, "\n\n"},
        {"empty rows added between rows",
         [](SheetBuilder& b) {
             addRow(b, {"a"});
             b.addEmptyRows(2);
             addRow(b, {"b"});
         },
         finishAll, 4, 1, "a\n\n\nb\n"},
        {"empty cells before a cell",
         [](SheetBuilder& b) {
             b.addEmptyCells(2);
             addRow(b, {"x"});
         },
         finishAll, 1, 3, "||x\n"},
        {"cells of a row not ended are left out",
         [](SheetBuilder& b) {
             // Only the ended row sets the shape; the pending cell neither adds a row nor widens
             // the sheet.
             addRow(b, {"a"});
             b.addCell("pending");
         },
         finishAll, 1, 1, "a\n"},
        {"dropped cells are forgotten",
         [](SheetBuilder& b) {
             b.addCell("a");
             b.addCell("b");
             b.dropPendingCells();
             addRow(b, {"c"});
         },
         finishAll, 1, 1, "c\n"},
        {"the last cell repeated",
         [](SheetBuilder& b) {
             // The argument is the number of copies added, not the total: one cell and two copies
             // make three columns.
             b.addCell("a");
             b.repeatLastCell(2);
             b.endRow();
         },
         finishAll, 1, 3, "a|a|a\n"},
        {"nothing to repeat at the start of a row",
         [](SheetBuilder& b) {
             // endRow() leaves no last cell to repeat. If the repeat reached back to "a", the
             // second row would be wider than one column.
             addRow(b, {"a"});
             b.repeatLastCell(2);
             addRow(b, {"b"});
         },
         finishAll, 2, 1, "a\nb\n"},
        {"the last row repeated",
         [](SheetBuilder& b) {
             addRow(b, {"a", "b"});
             b.repeatLastRow(2);
             addRow(b, {"c"});
         },
         finishAll, 4, 2, "a|b\na|b\na|b\nc|\n"},
        {"an empty row repeated",
         [](SheetBuilder& b) {
             // An ended row without cells can be repeated like any other: one row, two copies and
             // the row of "c" make four.
             b.endRow();
             b.repeatLastRow(2);
             addRow(b, {"c"});
         },
         finishAll, 4, 1, "\n\n\nc\n"},
        {"no row to repeat", [](SheetBuilder& b) { b.repeatLastRow(3); }, finishAll, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SheetBuilder builder;
        c.build(builder);
        const SheetStore store = c.finish(builder);
        EXPECT_EQ(store.rows(), c.rows);
        EXPECT_EQ(store.columns(), c.columns);
        EXPECT_EQ(render(store), c.text);
        // The rendered text cannot show a broken invariant inside the store, so the store's own
        // check runs as well.
        EXPECT_EQ(storeFault(store), "");
        // The builder is left empty, ready for the next sheet.
        EXPECT_EQ(builder.rowCount(), 0u);
        // Holds also for the case that finished with a cell still pending: finish() discards it,
        // so it cannot leak into the next sheet.
        EXPECT_EQ(builder.pendingCells(), 0u);
        EXPECT_EQ(render(builder.finish()), "");
    }
}

// Repeats point at the text of the cell they repeat: a text is stored once, however many cells
// hold it.
TEST(SheetBuilder, RepeatsShareTheirTexts) {
    SheetBuilder builder;
    builder.addCell("a long text that many cells hold");
    builder.repeatLastCell(3);
    builder.endRow();
    builder.repeatLastRow(2);
    const SheetStore store = builder.finish();
    ASSERT_EQ(store.rows(), 3u);
    ASSERT_EQ(store.columns(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            // Compares addresses, not contents: equal texts stored twice would pass a comparison
            // by value.
            EXPECT_EQ(store.cell(i, j).data(), store.cell(0, 0).data()) << i << "," << j;
        }
    }
    // The text has 32 bytes; twelve separate copies, one for each cell of the 3 by 4 sheet, would
    // take 384.
    EXPECT_EQ(store.textBytes(), 32u);
    // The repeated rows share the first row's cells.
    EXPECT_EQ(store.storedCells().size(), 4u);
}

// The texts a store counts: its own arena and each arena it shares, once however often it is
// named.
TEST(SheetBuilder, SharedArenasAreKeptAndCountedOnce) {
    const auto text = std::make_shared<const std::string>("shared text");
    const auto shared = std::make_shared<const TextArena>(text);
    SheetBuilder builder;
    builder.keepArena(shared);
    builder.keepArena(shared);
    // A stored cell is a view into text kept elsewhere, here the first six bytes of the arena
    // handed to keepArena.
    builder.addStoredCell(std::string_view(*text).substr(0, 6));
    builder.addCell("own");
    builder.endRow();
    const SheetStore store = builder.finish();
    EXPECT_EQ(render(store), "shared|own\n");
    // The whole arena counts, though the cell shows only part of it: 11 bytes of "shared text" and
    // 3 of "own" make 14. Counting the arena twice would give 25.
    EXPECT_EQ(store.textBytes(), text->size() + 3);
    EXPECT_EQ(storeFault(store), "");
}

// Every cell and every text byte counts against the read's bounds as the builder meets it;
// finish counts the rectangle instead.
TEST(SheetBuilder, CellsAndTextAreCounted) {
    const struct {
        const char* name;
        Build build;
        // Stored cells plus one place for each row, so {"ab", "cde"} counts 2 + 1 = 3. The place
        // makes even empty rows use up the bound.
        std::int64_t cells;
        std::int64_t text;
        std::int64_t sheetCells;  // once finished: the cells as the sheet reads
    } cases[] = {
        {"cells and their texts",
         [](SheetBuilder& b) {
             addRow(b, {"ab", "cde"});
         },
         3, 5, 2},
        {"an empty row counts its place", [](SheetBuilder& b) { b.endRow(); }, 1, 0, 0},
        {"empty cells at the end of a row are padding: the row stores none",
         [](SheetBuilder& b) {
             b.addEmptyCells(4);
             b.endRow();
         },
         1, 0, 4},
        {"empty cells before a cell are stored",
         [](SheetBuilder& b) {
             // Two empty cells, "a" and the row's place make 4. The five empty cells after "a" are
             // padding and count only in the sheet, which is 2 + 1 + 5 = 8 wide.
             b.addEmptyCells(2);
             b.addCell("a");
             b.addEmptyCells(5);
             b.endRow();
         },
         4, 1, 8},
        {"a repeated cell counts every copy",
         [](SheetBuilder& b) {
             b.addCell("ab");
             b.repeatLastCell(3);
             b.endRow();
         },
         5, 8, 4},
        {"a repeated row counts a place per copy and its text every time",
         [](SheetBuilder& b) {
             // Two cells and a place for the row, then a place for each copy: 3 + 2 = 5. The
             // copies share their cells, yet the text counts in full each time: 3 bytes three
             // times is 9.
             addRow(b, {"ab", "c"});
             b.repeatLastRow(2);
         },
         5, 9, 6},
        {"empty rows",
         [](SheetBuilder& b) {
             addRow(b, {"a"});
             b.addEmptyRows(3);
         },
         5, 1, 4},
        {"dropped cells give back their count, not their text",
         [](SheetBuilder& b) {
             b.addCell("abc");
             b.dropPendingCells();
         },
         0, 3, 0},
        {"ragged rows count what they store",
         [](SheetBuilder& b) {
             // Stored are 3 + 1 cells and two places, which is 6. The sheet also has 6, but from
             // its shape of two rows by three columns.
             addRow(b, {"a", "b", "c"});
             addRow(b, {"d"});
         },
         6, 4, 6},
        {"a written cell counts what it used",
         [](SheetBuilder& b) {
             // Room for 24 bytes is reserved and one is used; addWrittenCell gets both numbers,
             // and only the used byte stays in the count.
             char* room = b.reserveText(24);
             room[0] = '7';
             b.addWrittenCell(room, 1, 24, 0);
             b.endRow();
         },
         2, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadBounds bounds("book.xlsx", 1000);
        SheetBuilder builder(&bounds);
        c.build(builder);
        EXPECT_EQ(bounds.cells(), c.cells);
        EXPECT_EQ(bounds.textBytes(), c.text);
        const SheetStore store = builder.finish();
        // Checked a second time because finish() must not count the cells and texts again when it
        // adds the rectangle.
        EXPECT_EQ(bounds.cells(), c.cells);
        EXPECT_EQ(bounds.textBytes(), c.text);
        EXPECT_EQ(bounds.sheetCells(), c.sheetCells);
    }
}

// What would pass a bound is refused before the memory is taken, naming the workbook.
TEST(SheetBuilder, WhatPassesTheBoundsIsRefused) {
    const std::int64_t tooMany = ReadBounds::kCellsFloor + 1;
    const std::string longText(std::size_t{1} << 20, 'x');
    // Whole mebibytes in the floor plus one, so that this many copies of the 1 MiB text pass the
    // floor even when the shift rounds down.
    const std::int64_t tooLong = (ReadBounds::kTextFloor >> 20) + 1;
    const struct {
        const char* name;
        Build build;
        const char* message;
    } cases[] = {
        {"empty rows", [&](SheetBuilder& b) { b.addEmptyRows(tooMany); }, "cells"},
        {"empty cells before a cell",
         [&](SheetBuilder& b) {
             // Empty cells count as stored only when a cell follows them in the row, so the
             // addCell belongs to the case.
             b.addEmptyCells(tooMany);
             b.addCell("a");
         },
         "cells"},
        {"rows padded past what can be written",
         [&](SheetBuilder& b) {
             addRow(b, {"a"});
             addRow(b, {"b"});
             // Only two cells are stored, so the bound on stored cells is not what refuses this.
             // Two rows of half the maximum plus one column pass the limit on the rectangle, which
             // finish() checks; hence the call inside the build step.
             b.finish(2, ReadBounds::kMaxSheetCells / 2 + 1);
         },
         "cells that can be written"},
        {"a repeated cell",
         [&](SheetBuilder& b) {
             b.addCell("a");
             b.repeatLastCell(tooMany);
         },
         "cells"},
        {"a repeated row",
         [&](SheetBuilder& b) {
             addRow(b, {"a", "b"});
             b.repeatLastRow(tooMany);
         },
         "cells"},
        {"a row repeated beyond any count",
         [&](SheetBuilder& b) {
             addRow(b, {"a", "b", "c"});
             // Three cells times this count does not fit in 64 bits, so a plain multiplication
             // would overflow before it could be compared with the bound.
             b.repeatLastRow(std::numeric_limits<std::int64_t>::max() / 2);
         },
         "cells"},
        {"a long text repeated",
         [&](SheetBuilder& b) {
             b.addCell(longText);
             b.repeatLastCell(tooLong);
         },
         "bytes of text"},
        {"a row of a long text repeated",
         [&](SheetBuilder& b) {
             addRow(b, {longText});
             b.repeatLastRow(tooLong);
         },
         "bytes of text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadBounds bounds("book.xlsx", 1000);
        SheetBuilder builder(&bounds);
        try {
            c.build(builder);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const FormatError& e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix.
            EXPECT_EQ(message.rfind("book.xlsx: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
        // At most the rows and the one cell added before the refused call may remain: a repeat
        // that was refused must not have added part of its copies.
        EXPECT_LE(builder.rowCount(), 2u);
        EXPECT_LE(builder.pendingStoredCells(), 1u);
    }
}

// Styles are interned in the store's palette, whose first entry is the default style.
TEST(SheetBuilder, StylesGoIntoThePalette) {
    const Style yellow(Style::Props{.backgroundColor = "FFFFFF00"});
    const Style bold(Style::Props{.bold = true});
    SheetBuilder builder;
    EXPECT_EQ(builder.styleIndex(Style()), 0u);
    const std::uint32_t y = builder.styleIndex(yellow);
    const std::uint32_t b = builder.styleIndex(bold);
    EXPECT_EQ(y, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(builder.styleIndex(yellow), y);
    // Built anew, so the lookup has to go by the style's value and not by the object.
    EXPECT_EQ(builder.styleIndex(Style(Style::Props{.bold = true})), b);
    // A decoder's styles get entries of their own even when equal.
    EXPECT_EQ(builder.addStyle(yellow), 3u);
    builder.addCell("y", y);
    builder.addEmptyCells(1, b);
    builder.addCell("plain");
    builder.addCell("y again", 3);
    builder.endRow();
    // The row has four cells; the fifth column is filled in and must read as the default style.
    const SheetStore store = builder.finish(1, 5);
    const Style expected[] = {yellow, bold, Style(), yellow, Style()};
    for (std::size_t j = 0; j < 5; ++j) {
        // Compares styles, not indices: columns 0 and 3 have indices 1 and 3 but must both read as
        // yellow.
        EXPECT_EQ(store.style(0, j), expected[j]) << j;
    }
    EXPECT_EQ(storeFault(store), "");
}

// The flag is the caller's word, not a finding: "a b" holds no break, yet the store reports that
// it may unless the builder was told otherwise.
TEST(SheetBuilder, TheBreaksFlagReachesTheStore) {
    for (const bool may : {true, false}) {
        SheetBuilder builder;
        if (!may) builder.setMayHoldBreaks(false);
        addRow(builder, {"a b"});
        EXPECT_EQ(builder.finish().mayHoldBreaks(), may);
    }
}

// The store's checks find a broken invariant: in builds with checks, finish ends the program
// naming it; in the others, storeFault names it.
TEST(SheetBuilderDeathTest, ChecksFindBrokenStores) {
    // Static, so that the text outlives every store that points at it and the lambdas can use it
    // without a capture.
    static const std::string notKept = "kept by nobody";
    const struct {
        const char* name;
        Build build;
        const char* fault;  // empty: the store is sound
    } cases[] = {
        {"copied texts",
         [](SheetBuilder& b) {
             addRow(b, {"a", "b\tc"});
         },
         ""},
        {"a static text",
         [](SheetBuilder& b) {
             // Lies in no arena of the store and is still sound, because addStaticCell declares it
             // static; the same kind of text given to addStoredCell is a fault below.
             b.addStaticCell("true");
             b.endRow();
         },
         ""},
        {"a text of an arena the store shares",
         [](SheetBuilder& b) {
             // This pointer ends with the lambda, so the shared arena alone keeps the text alive
             // for the check. The cell starts at offset 4, just after the tab, and reads "def".
             const auto text = std::make_shared<const std::string>("abc\tdef");
             b.keepArena(std::make_shared<const TextArena>(text));
             b.addStoredCell(std::string_view(*text).substr(4));
             b.endRow();
         },
         ""},
        {"a text the store does not keep",
         [](SheetBuilder& b) {
             b.addStoredCell(notKept);
             b.endRow();
         },
         "lies outside the store"},
        {"a break in a store said to hold none",
         [](SheetBuilder& b) {
             b.setMayHoldBreaks(false);
             addRow(b, {"a", "b\nc"});
         },
         "the stored cell 2 holds a line break or a tab"},
        {"a style beyond the palette",
         [](SheetBuilder& b) {
             // No style was added, so the palette holds the default entry alone and index 0 is the
             // only valid one.
             b.addCell("a", 5);
             b.endRow();
         },
         "has style 5 of a palette of 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fault = c.fault;
        // Sound stores always take this branch. A broken one does so only when the checks are off,
        // since finish() would otherwise end the test program before storeFault could be asked.
        if (fault.empty() || !storeChecksActive()) {
            SheetBuilder builder;
            c.build(builder);
            const std::string found = storeFault(builder.finish());
            if (fault.empty()) {
                EXPECT_EQ(found, "");
            } else {
                EXPECT_NE(found.find(fault), std::string::npos) << found;
            }
        } else {
            // The statement runs in a child process, so the builder is made inside it and this
            // process survives. The fault is matched as a pattern against what the child writes to
            // standard error.
            EXPECT_DEATH(
                {
                    SheetBuilder builder;
                    c.build(builder);
                    builder.finish();
                },
                fault);
        }
    }
}

}  // namespace
}  // namespace quarn::detail
