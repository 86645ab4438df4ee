/*
 * Builds small Sheets from literal rows and checks the whole life of their cells: conversion and
 * trimming, filling up and cutting to a common shape, lookup by text, removal of rows and the text
 * form. Conversion comes first, so a cell of white space counts as empty when trailing columns and
 * rows are dropped. Styles have to move with their cells through each of these steps, which is why
 * toStyleRows is compared beside toRows. The index must describe the rows as they are now, also
 * after doRemoveRowsWhere has changed them or has failed part-way.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "pkg_spreadsheet.h"
#include "testing/sheet_testing.h"

namespace quarn {
namespace {

// The soft hyphen and the no-break space are two bytes each in UTF-8, so the cell rule has to
// compare byte sequences rather than single chars.
const std::string SHY = "\xC2\xAD";
const std::string NBSP = "\xC2\xA0";

// Keeps the map's own iteration order, so a comparison with a vector checks the order of the keys
// as well as their presence.
std::vector<std::string> keys(const OrderedIndexMap& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map) out.push_back(k);
    return out;
}

// Only a carriage return directly before a line feed makes a pair: "\r\r\n" gives &srt; for the
// first return and &crlf; for the rest. Breaks and tabs survive at the edges as markers, while
// plain spaces there go. Trimming comes before the removal of one leading soft hyphen and isn't
// repeated: " " + SHY + "x" becomes "x", but SHY + " x" keeps its space.
TEST(SheetConversion, CellRule) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\r\nb", "a&crlf;b"},
        {"a\n\rb", "a&hrt;&srt;b"},
        {"abc\n", "abc&hrt;"},
        {"\r\r\n", "&srt;&crlf;"},
        {" \t", "&tab;"},
        {"a\tb", "a&tab;b"},
        {" x y" + NBSP, "x y"},
        {"\xE3\x80\x80x\xEF\xBB\xBF", "x"},  // ideographic space, byte-order mark
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // a zero-width space is no white space
        {SHY + "abc", "abc"},
        {SHY + SHY + "x", SHY + "x"},
        {" " + SHY + "x", "x"},
        {SHY + " x", " x"},
        {"a" + SHY + "b" + SHY, "a" + SHY + "b" + SHY},
        {"&tab;", "&tab;"},
        {"", ""},
        {"  ", ""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xE2\x82\xAC 5 ", "\xE2\x82\xAC 5"},  // euro sign
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::SheetTesting::convertSpecialCharactersOnCell(c.in), c.out) << c.in;
        // The constructor applies the same rule to every cell.
        Sheet sheet({{c.in, "z"}});
        EXPECT_EQ(sheet.toRows()[0][0], c.out) << c.in;
    }
}

// The longest row, with three cells, sets the width. The second style row is too short and the
// third is absent, and both are made up with Style(), so each cell has a style at its own
// position.
TEST(SheetNormalisation, RowsAreFilledUpWithEmptyCellsAndDefaultStyles) {
    const Style yellow({.backgroundColor = "FFFFFF00"});
    Sheet sheet({{"a", "b", "c"}, {"d"}, {"e", "f"}}, {{yellow, yellow, yellow}, {yellow}});
    const std::vector<Row> expected = {{"a", "b", "c"}, {"d", "", ""}, {"e", "f", ""}};
    EXPECT_EQ(sheet.toRows(), expected);
    ASSERT_EQ(sheet.toStyleRows().size(), 3u);
    EXPECT_EQ(sheet.toStyleRows()[1], (StyleRow{yellow, Style(), Style()}));
    EXPECT_EQ(sheet.toStyleRows()[2], (StyleRow{Style(), Style(), Style()}));
    EXPECT_EQ(sheet.getColumnCount(), 3);
}

// A column goes only if it is empty in each row and nothing filled stands to its right: in the
// second case column 1 stays because of "c", while column 3 goes. A sheet with no filled cell at
// all is not cut, though its blanks still become empty strings.
TEST(SheetNormalisation, TrailingEmptyColumnsAndRowsGoInnerOnesStay) {
    const struct {
        const char* what;
        std::vector<Row> in;
        std::vector<Row> out;
    } cases[] = {
        {"empty last column", {{"a", "", ""}, {"b", "", ""}}, {{"a"}, {"b"}}},
        {"inner empty column",
         {{"a", "", "c", ""}, {"b", "", "", ""}},
         {{"a", "", "c"}, {"b", "", ""}}},
        {"blank last column is trimmed first", {{"a", "  "}, {"b", "\xC2\xA0"}}, {{"a"}, {"b"}}},
        {"trailing rows", {{"a"}, {""}, {"b"}, {""}, {" "}}, {{"a"}, {""}, {"b"}}},
        {"all empty keeps its shape", {{"", ""}, {" ", ""}}, {{"", ""}, {"", ""}}},
        {"no rows", {}, {}},
        {"rows without cells", {{}, {}}, {{}, {}}},
    };
    for (const auto& c : cases) {
        Sheet sheet(c.in);
        EXPECT_EQ(sheet.toRows(), c.out) << c.what;
        // Stops the test before the loop could index past the end of the style rows.
        ASSERT_GE(sheet.toStyleRows().size(), sheet.toRows().size()) << c.what;
        for (std::size_t i = 0; i < sheet.toRows().size(); ++i) {
            EXPECT_EQ(sheet.toStyleRows()[i].size(), sheet.toRows()[i].size()) << c.what;
        }
    }
}

// A style doesn't keep an empty cell: the cells styled b hold no text, so their columns and row
// are dropped and just the style of "x" is left.
TEST(SheetNormalisation, StylesFollowRemovedColumnsAndRows) {
    const Style a({.backgroundColor = "FF0000AA"});
    const Style b({.backgroundColor = "FF0000BB"});
    Sheet sheet({{"x", "", ""}, {"", "", ""}}, {{a, b, b}, {b, b, b}});
    EXPECT_EQ(sheet.toRows(), (std::vector<Row>{{"x"}}));
    EXPECT_EQ(sheet.toStyleRows(), (std::vector<StyleRow>{{a}}));
}

// Rows are found by their first cell, columns by the cells of the first row. A repeated text keeps
// the place of its first occurrence in the key order but takes the number of the last: "k1" stands
// in rows 1 and 3, so it comes before "k2" and yields 3.
TEST(SheetIndex, LastRowOrColumnWithTheSameTextWins) {
    Sheet sheet({{"key", "name", "key"}, {"k1", "n1", "x"}, {"k2", "n2", "y"}, {"k1", "n3", "z"}});
    EXPECT_EQ(keys(sheet.index().rowIndex), (std::vector<std::string>{"key", "k1", "k2"}));
    EXPECT_EQ(sheet.index().rowIndex.at("k1"), 3);
    EXPECT_EQ(sheet.index().rowIndex.at("key"), 0);
    EXPECT_EQ(keys(sheet.index().columnIndex), (std::vector<std::string>{"key", "name"}));
    EXPECT_EQ(sheet.index().columnIndex.at("key"), 2);

    // Without a first row there is no header to take columns from; the width is then 0 and both
    // maps are empty.
    Sheet empty;
    EXPECT_EQ(empty.getColumnCount(), 0);
    EXPECT_TRUE(empty.index().rowIndex.empty());
    EXPECT_TRUE(empty.index().columnIndex.empty());
    EXPECT_EQ(empty.toString(), "");
}

// Going upwards means that a removal shifts only rows already offered, so none is skipped or
// offered twice.
TEST(SheetRemoveRows, OffersEveryRowButTheFirstFromTheLast) {
    Sheet sheet({{"h", "c"}, {"1", "x"}, {"2", ""}, {"3", "y"}});
    std::vector<std::string> offered;
    sheet.doRemoveRowsWhere([&](const RowView& row) {
        offered.emplace_back(row[0]);
        return row[0] == "2" || row[0] == "3";
    });
    // The texts were copied into strings inside the predicate, so this list doesn't depend on rows
    // that have since been removed.
    EXPECT_EQ(offered, (std::vector<std::string>{"3", "2", "1"}));
    EXPECT_EQ(sheet.toRows(), (std::vector<Row>{{"h", "c"}, {"1", "x"}}));
    EXPECT_EQ(sheet.toStyleRows().size(), 2u);
    EXPECT_EQ(keys(sheet.index().rowIndex), (std::vector<std::string>{"h", "1"}));
}

// Columns 1 and 2 were held only by "x" and "y". Once that row is gone they are trailing and
// empty, so removal has to cut the columns, the styles and the index again.
TEST(SheetRemoveRows, RemovingAllButTheHeaderDropsColumnsEmptyInIt) {
    const Style a({.backgroundColor = "FF0000AA"});
    Sheet sheet({{"h", "", ""}, {"1", "x", "y"}}, {{a, a, a}, {a, a, a}});
    sheet.doRemoveRowsWhere([](const RowView&) { return true; });
    EXPECT_EQ(sheet.toRows(), (std::vector<Row>{{"h"}}));
    EXPECT_EQ(sheet.toStyleRows(), (std::vector<StyleRow>{{a}}));
    EXPECT_EQ(keys(sheet.index().columnIndex), (std::vector<std::string>{"h"}));
}

TEST(SheetRemoveRows, OneRowIsNeverOffered) {
    Sheet sheet({{"only"}});
    int calls = 0;
    // This predicate would accept any row, so both the zero calls and the remaining row show that
    // the header is left out.
    sheet.doRemoveRowsWhere([&](const RowView&) { return ++calls > 0; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(sheet.toRows().size(), 1u);
}

// Rows come from the last: "3" is accepted and removed, "2" throws, and "1" is never reached. The
// exception passes through to the caller.
TEST(SheetRemoveRows, AFailingPredicateKeepsEarlierRemovalsAndSkipsNormalisation) {
    Sheet sheet({{"h", "c"}, {"1", ""}, {"2", ""}, {"3", "x"}});
    EXPECT_THROW(sheet.doRemoveRowsWhere([](const RowView& row) {
        if (row[0] == "2") throw std::runtime_error("stop");
        return true;
    }),
                 std::runtime_error);
    // Row 3 went before the failure; column c, now empty, was not dropped; the index describes
    // the rows that are left.
    EXPECT_EQ(sheet.toRows(), (std::vector<Row>{{"h", "c"}, {"1", ""}, {"2", ""}}));
    EXPECT_EQ(sheet.toStyleRows().size(), 3u);
    EXPECT_EQ(keys(sheet.index().rowIndex), (std::vector<std::string>{"h", "1", "2"}));
}

// The index is built when asked for; asked for before and after a change, it follows the rows,
// and a copy of a sheet has its own.
TEST(SheetIndex, FollowsTheRowsWhenAskedBeforeAndAfterAChange) {
    Sheet sheet({{"h"}, {"a"}, {"b"}});
    EXPECT_EQ(keys(sheet.index().rowIndex), (std::vector<std::string>{"h", "a", "b"}));
    // Copied after the index was built and before the rows change, so an index shared between the
    // two sheets would show up below.
    const Sheet copy(sheet);
    sheet.doRemoveRowsWhere([](const RowView& row) { return row[0] == "a"; });
    EXPECT_EQ(keys(sheet.index().rowIndex), (std::vector<std::string>{"h", "b"}));
    // "b" was row 2 before "a" went; an index kept from the first call would still say 2.
    EXPECT_EQ(sheet.index().rowIndex.at("b"), 1);
    EXPECT_EQ(keys(copy.index().rowIndex), (std::vector<std::string>{"h", "a", "b"}));
    EXPECT_EQ(sheet.index().columnIndex.at("h"), 0);
}

// A tab inside a cell has become &tab;, so each real tab in the text separates two cells. Empty
// cells keep their separators: the last row ends in a tab before its line feed.
TEST(SheetText, TabsBetweenCellsAndALineFeedAfterEveryRow) {
    Sheet sheet({{"a", "b\tc"}, {"", "d"}, {"\xC3\xA9", ""}});
    EXPECT_EQ(sheet.toString(), "a\tb&tab;c\n\td\n\xC3\xA9\t\n");
    std::string out = "prefix|";
    sheet.appendText(out);
    EXPECT_EQ(out, "prefix|" + sheet.toString());
}

// Compares addresses, not contents: both calls must hand out the same object.
TEST(SheetZero, OneSharedEmptySheet) {
    EXPECT_EQ(Sheet::zero().get(), Sheet::zero().get());
    EXPECT_TRUE(Sheet::zero()->toRows().empty());
}

}  // namespace
}  // namespace quarn
