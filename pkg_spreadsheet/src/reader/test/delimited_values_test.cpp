// The typed reading of delimited text: one sheet of texts as written, with the encodings and the
// separators of the normal form, or the separator the options name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../workbook_reader.h"
#include "pkg_spreadsheet.h"
#include "value_text.h"

namespace quarn {
namespace {

using testing::describe;

// One delimited text with the rows expected of it. The file name matters as much as the bytes: the
// same "a,b\tc" is cut at the tab in a .tsv, even when the options ask for a comma.
struct TextCase {
    const char* name;
    std::string file;  // its extension chooses .csv or .tsv
    std::string bytes;
    // 0 asks for no separator, so the reader finds one by trial; any other character is taken
    // without trial.
    char delimiter;
    // One string per row in the notation of describe(): cells are joined by " | ", "T:" stands
    // before a text, "-" is a cell without a value, and an empty string is a row without cells.
    std::vector<std::string> rows;
};

// GoogleTest finds this function through the namespace of TextCase, so it has to stay beside the
// type; failures then show the case's name and not its raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class DelimitedValues : public ::testing::TestWithParam<TextCase> {};

// The number of sheets is asserted, not merely expected, because the lines after it index the
// first sheet. The rows are compared as a whole, so a surplus row or cell fails as well as a wrong
// text.
TEST_P(DelimitedValues, GivesTheTextsAsWritten) {
    ReaderOptions options;
    options.delimiter = GetParam().delimiter;
    WorkbookReader book = WorkbookReader::fromBytes(GetParam().file, GetParam().bytes, options);
    ASSERT_EQ(book.sheets().size(), 1u);
    EXPECT_EQ(book.sheets()[0].name, "Sheet1");
    EXPECT_EQ(book.sheets()[0].kind, SheetKind::Worksheet);
    EXPECT_EQ(book.sheets()[0].visibility, SheetVisibility::Visible);
    EXPECT_EQ(describe(book.readSheet(0)), GetParam().rows);
}

// Texts with zero bytes are built with their length, since a plain literal would end at the first
// zero: the UTF-16 "a,b" is a mark of 2 bytes and 3 characters of 2 bytes, 8 in all. An empty
// field without quotes is "-", while an enclosed empty one is the text "T:". A break inside an
// enclosed cell is expected as "\r\n" even where the bytes have only "\n", as in "one\ntwo".
INSTANTIATE_TEST_SUITE_P(
    Table, DelimitedValues,
    ::testing::Values(
        TextCase{"comma, untrimmed",
                 "a.csv",
                 " a ,b\t,\"c\"\n1,2,3\n",
                 0,
                 {"T: a  | T:b\t | T:c", "T:1 | T:2 | T:3"}},
        TextCase{
            "empty fields and an enclosed empty text", "a.csv", ",\"\",x\n", 0, {"- | T: | T:x"}},
        TextCase{"a separator at the end adds no cell", "a.csv", "a,b,\n", 0, {"T:a | T:b"}},
        TextCase{"an enclosed cell's doubled quotes are one",
                 "a.csv",
                 "\"a\"\"b\",\"\"\"\"\n",
                 0,
                 {"T:a\"b | T:\""}},
        TextCase{"a cell spanning lines",
                 "a.csv",
                 "\"one\ntwo\",x\r\ny,z",
                 0,
                 {"T:one\r\ntwo | T:x", "T:y | T:z"}},
        TextCase{"semicolon when the comma gives one cell",
                 "a.csv",
                 "a;b\nc;d\n",
                 0,
                 {"T:a | T:b", "T:c | T:d"}},
        TextCase{"tab when neither does", "a.csv", "a\tb\n", 0, {"T:a | T:b"}},
        TextCase{"one column stays one column", "a.csv", "a\nb\n", 0, {"T:a", "T:b"}},
        TextCase{"a .tsv is split at tabs only", "a.tsv", "a,b\tc\n", 0, {"T:a,b | T:c"}},
        TextCase{
            "line breaks of every kind", "a.tsv", "a\rb\r\nc\nd", 0, {"T:a", "T:b", "T:c", "T:d"}},
        TextCase{"empty lines are rows without cells",
                 "a.csv",
                 "a,b\n\nc,d\n",
                 0,
                 {"T:a | T:b", "", "T:c | T:d"}},
        TextCase{"an empty text has no row", "a.csv", "", 0, {}},
        TextCase{"rows and cells after the last value are not handed over",
                 "a.csv",
                 "a,b\n,,x,,\n,\n\n",
                 0,
                 {"T:a | T:b", "- | - | T:x"}},
        TextCase{
            "UTF-8 with its mark", "a.csv", "\xEF\xBB\xBF\xC3\xA9,b\n", 0, {"T:\xC3\xA9 | T:b"}},
        TextCase{"Latin-1", "a.csv", "\xE9,b\n", 0, {"T:\xC3\xA9 | T:b"}},
        TextCase{"UTF-16 little-endian",
                 "a.csv",
                 std::string("\xFF\xFE"
                             "a\0,\0b\0",
                             8),
                 0,
                 {"T:a | T:b"}},
        TextCase{
            "UTF-16 big-endian", "a.csv", std::string("\xFE\xFF\0a\0;\0b", 8), 0, {"T:a | T:b"}},
        TextCase{"UTF-32 little-endian",
                 "a.csv",
                 std::string("\xFF\xFE\0\0"
                             "a\0\0\0,\0\0\0b\0\0\0",
                             16),
                 0,
                 {"T:a | T:b"}},
        TextCase{
            "the separator asked for, without trial", "a.csv", "a;b,c\n", ',', {"T:a;b | T:c"}},
        TextCase{"the separator asked for spans lines",
                 "a.csv",
                 "\"x\ny\";b\n",
                 ';',
                 {"T:x\r\ny | T:b"}},
        TextCase{"any one character", "a.csv", "a|b|\"c|d\"\n", '|', {"T:a | T:b | T:c|d"}},
        TextCase{"a one-cell first row with the separator asked for",
                 "a.csv",
                 "a\nb,c\n",
                 ',',
                 {"T:a", "T:b | T:c"}},
        TextCase{
            "a .tsv ignores the separator asked for", "a.tsv", "a,b\tc\n", ',', {"T:a,b | T:c"}}));

// The texts are those of the normal form once its cell rule is applied, row for row.
TEST(DelimitedValues, AgreeWithTheNormalForm) {
    // Four rows that strain the cell rule: spaces and a tab around texts, a break inside an
    // enclosed cell, an empty field, an empty line, and a doubled quote before the closing one.
    const std::string bytes = " a ,\"b\nc\",\tx\n1,,3\n\n\"q\"\"\",r\n";
    Spreadsheet normal("list.csv", bytes, HomeFolders::Ignored);
    normal.readSync();
    const auto sheet = normal.getFirstSheet();
    const auto rows = WorkbookReader::fromBytes("list.csv", bytes).readSheet(0);
    // The loop below indexes both views by the same row numbers, so a difference in the row counts
    // has to end the test here.
    ASSERT_EQ(rows.size(), sheet->getRowCount());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // A typed row ends at its last value while the normal form has one column count for the
        // whole sheet, so a typed row may be shorter (the empty third row has no cells) but not
        // wider.
        ASSERT_LE(static_cast<std::int64_t>(rows[r].size()), sheet->getColumnCount());
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            // The normal form keeps an enclosed cell's doubled quotes.
            std::string expected(sheet->cell(r, c));
            // Takes one quote out of each pair and goes on behind the one it keeps, so that four
            // quotes become two and not one. For q"" the pair is found at 1, one quote is erased,
            // and the search resumes at 2.
            for (std::size_t at = expected.find("\"\""); at != std::string::npos;
                 at = expected.find("\"\"", at + 1)) {
                expected.erase(at, 1);
            }
            EXPECT_EQ(testing::normalised(rows[r][c].text), expected) << r << "," << c;
        }
    }
}

TEST(DelimitedErrors, NameTheWorkbook) {
    // Opening and reading share one try block, so an error of either step is caught and only its
    // message is compared. A read that succeeds gives "no error", which shows up as a plain
    // mismatch.
    auto messageOf = [](const std::string& name, const std::string& bytes, char delimiter) {
        ReaderOptions options;
        options.delimiter = delimiter;
        try {
            WorkbookReader::fromBytes(name, bytes, options).readSheet(0);
        } catch (const QuarnError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // The literal is split after \x1B because a hex escape takes every hex digit that follows, and
    // the "b" would become part of it.
    EXPECT_EQ(messageOf("bad.tsv",
                        "a\t\x1B"
                        "b\n",
                        0),
              "bad.tsv: Invalid row!");
    EXPECT_EQ(messageOf("open.csv", "a,\"b\nc\n", 0),
              "open.csv: incomplete or invalid last row, starting at line 1");
    // A separator that cannot be one is refused when the workbook is opened.
    EXPECT_EQ(messageOf("quote.csv", "a\n", '"'),
              "quote.csv: CSV field separator and text delimiter must differ");
    EXPECT_EQ(messageOf("break.csv", "a\n", '\n'),
              "break.csv: CSV field separator must be one ASCII character, not a line break");
}

// 200 rows of 2 cells make 400 cells against a limit of 100, so 100 / 2 = 50 rows reach the
// callback before the error. Rows are thus handed over as they are read, and a caller may have
// seen some of them when the walk fails.
TEST(DelimitedErrors, RowsAreBoundedByTheCellsOfTheRead) {
    ReaderOptions options;
    options.limits.cells = 100;
    std::string bytes;
    for (int i = 0; i < 200; ++i) bytes += "a,b\n";
    std::size_t handed = 0;
    WorkbookReader book = WorkbookReader::fromBytes("many.csv", bytes, options);
    EXPECT_THROW(book.walkRows(0, [&](const RowValues&) { ++handed; }), QuarnError);
    EXPECT_EQ(handed, 50u);
}

// StateError is one of the library's own kinds, which the reader's errors carry with the
// workbook's name in front. The exact comparison proves that an error thrown by the callback is
// not changed to "a.csv: mine".
TEST(DelimitedErrors, ErrorsOfTheCallbackLeaveAsTheyAre) {
    WorkbookReader book = WorkbookReader::fromBytes("a.csv", "a,b\n");
    try {
        book.walkRows(0, [](const RowValues&) { throw StateError("mine"); });
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_EQ(std::string(e.what()), "mine");
    }
}

}  // namespace
}  // namespace quarn
