// Reading .csv and .tsv files into a workbook: the separator trial, encodings and file errors.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "pkg_spreadsheet.h"
#include "testing/temp_home.h"

namespace quarn {
namespace {

// Test names from the cases' own names.
constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

using Rows = std::vector<std::vector<std::string>>;

class CsvRead : public ::testing::Test {
  protected:
    // gtest builds a new fixture object for every test, so each test works with a TempDir object
    // of its own.
    quarn::testing::TempDir dir{"quarn-csv"};

    // Binary mode keeps CR, LF and zero bytes as given. The temporary stream is closed at the end
    // of its statement, so the file is complete before its path is returned, and writing the same
    // name again replaces the old content.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir.path() / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The cells of "Sheet1" after reading the file (the sheet has normalised them).
    Rows read(const std::string& name, const std::string& bytes) {
        Spreadsheet book(File(write(name, bytes)));
        book.readSync();
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns one.
        EXPECT_EQ(book.getSheets(), std::vector<std::string>{"Sheet1"});
        // Normalising shows in the result: short rows are filled with empty cells up to the widest
        // row, and a line break inside a cell comes back as &crlf; in the text.
        return book.getSheet("Sheet1")->toRows();
    }

    // The message of the error that reading raises; nothing is stored then.
    std::string readError(const std::string& name, const std::string& bytes) {
        Spreadsheet book(File(write(name, bytes)));
        try {
            book.readSync();
        } catch (const FormatError& e) {
            // A read that fails part-way must not leave a sheet with the rows parsed before the
            // error.
            EXPECT_TRUE(book.isEmpty());
            return e.what();
        }
        // Reached when the read succeeds although an error was expected; the empty string then
        // fails the caller's comparison too.
        ADD_FAILURE() << "no error";
        return "";
    }
};

struct ReadCase {
    const char* name;
    // The extension picks the parse. A .tsv file is split at tabs alone, so a,b stays one cell,
    // while a .csv file is tried with comma, then semicolon, then tab, going on while the first
    // row has a single cell.
    std::string file;
    // May contain zero bytes. Such cases give the length to the std::string constructor, since a
    // bare literal would end at its first zero; a wrong length would cut the input or read past
    // it.
    std::string bytes;
    Rows rows;
};

// A case shows as its name in the test's name and in failures.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the file helpers of CsvRead with a test parameter; both groups of cases below run through
// the one test body.
class CsvReadCases : public CsvRead, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(CsvReadCases, Sheet) {
    const ReadCase& c = GetParam();
    EXPECT_EQ(read(c.file, c.bytes), c.rows);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Trial, CsvReadCases, ::testing::Values(
    ReadCase{"EmptyFile", "a.csv", "", {}},
    ReadCase{"Comma", "a.csv", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
    ReadCase{"SemicolonWhenCommaGivesOneCell", "a.csv", "a;b;c\n1;2;3\n",
             {{"a", "b", "c"}, {"1", "2", "3"}}},
    ReadCase{"TabWhenBothGiveOneCell", "a.csv", "a\tb\n1\t2", {{"a", "b"}, {"1", "2"}}},
    ReadCase{"OneColumnEndsWithTabParse", "a.csv", "x\n\"y\"\n", {{"x"}, {"\"y\""}}},
    ReadCase{"EmptyFirstLineKeepsComma", "a.csv", "\na;b\n", {{""}, {"a;b"}}},
    ReadCase{"FirstRowDecidesNotLaterRows", "a.csv", "a;b\n1,2\n", {{"a", "b"}, {"1,2", ""}}},
    ReadCase{"TsvParsedOnce", "a.tsv", "a,b\nc\td", {{"a,b", ""}, {"c", "d"}}},
    ReadCase{"TsvInCapitals", "data.TSV", "a,b\tc", {{"a,b", "c"}}},
    ReadCase{"TsvQuotesAreText", "a.tsv", "\"a\"\tb", {{"\"a\"", "b"}}},
    ReadCase{"CellOverLinesKeepsCrLf", "a.csv", "x,\"hello\nworld\",y\n",
             {{"x", "hello&crlf;world", "y"}}},
    ReadCase{"AllLineBreaks", "a.csv", "a,b\r\nc,d\re,f\n", {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
    ReadCase{"CsvInCapitals", "a.CSV", "a,b", {{"a", "b"}}}
), caseName);

// Some literals are split in two, as in "\xEF\xBB\xBF" "a,b", because a hex escape takes in every
// hex digit that follows and would swallow the letter a. Falling back to Latin-1 applies to the
// whole file: one lone E9 byte makes the valid pair C3 A9 elsewhere in it come out as two
// characters.
INSTANTIATE_TEST_SUITE_P(Encoding, CsvReadCases, ::testing::Values(
    ReadCase{"Utf8", "a.csv", "caf\xC3\xA9,\xE2\x82\xAC", {{"caf\u00e9", "\u20ac"}}},
    ReadCase{"Latin1WhenNotUtf8", "a.csv", "caf\xE9,\xC3\xA9", {{"caf\u00e9", "\u00c3\u00a9"}}},
    ReadCase{"ByteOrderMarkDropped", "a.csv", "\xEF\xBB\xBF" "a,b", {{"a", "b"}}},
    ReadCase{"ByteOrderMarkDroppedBeforeLatin1", "a.csv", "\xEF\xBB\xBF\xE9,b", {{"\u00e9", "b"}}},
    ReadCase{"OnlyLeadingByteOrderMark", "a.csv", "a,b\xEF\xBB\xBF" "c", {{"a", "b\ufeffc"}}},
    ReadCase{"Utf16LittleEndian", "a.csv",
             std::string("\xFF\xFE" "a\0,\0\xE9\0\n\0\x3D\xD8\x00\xDE,\0b\0", 18),
             {{"a", "\u00e9"}, {"\U0001F600", "b"}}},
    ReadCase{"Utf16BigEndian", "a.tsv", std::string("\xFE\xFF\0x\0\t\0y", 8), {{"x", "y"}}},
    ReadCase{"BrokenUtf16IsLatin1", "a.tsv", std::string("\xFF\xFE" "a\0\0\xDC", 6),
             {{std::string("\u00ff\u00fe" "a\0\0\u00dc", 9)}}},
    // The UTF-32 little-endian mark begins with the UTF-16 one; read as UTF-16, every other
    // character came out as U+0000.
    ReadCase{"Utf32LittleEndian", "a.csv",
             std::string("\xFF\xFE\0\0" "a\0\0\0,\0\0\0\xE9\0\0\0\n\0\0\0\x00\xF6\x01\x00", 24),
             {{"a", "\u00e9"}, {"\U0001F600", ""}}},
    ReadCase{"Utf32BigEndian", "a.tsv", std::string("\0\0\xFE\xFF\0\0\0x\0\0\0\t\0\0\0y", 16),
             {{"x", "y"}}},
    ReadCase{"BrokenUtf32IsLatin1", "a.tsv", std::string("\0\0\xFE\xFF\0\x11\0\0", 8),
             {{std::string("\0\0\u00fe\u00ff\0\x11\0\0", 10)}}}
), caseName);
// clang-format on

struct ErrorCase {
    const char* name;
    std::string file;
    std::string bytes;
    std::string message;
};

// A case shows as its name in the test's name and in failures.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// Kept apart from CsvReadCases because its parameter type differs and its body expects the read to
// throw.
class CsvReadErrors : public CsvRead, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CsvReadErrors, Message) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(readError(c.file, c.bytes), c.message);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(All, CsvReadErrors, ::testing::Values(
    ErrorCase{"SpaceBeforeEnclosed", "a.csv", " \"a\",b\n", "Invalid row!"},
    ErrorCase{"DelimiterInPlainCell", "a.csv", "a\"b,c\n", "Invalid row!"},
    ErrorCase{"SpaceAfterEnclosedJoinsTheRest", "a.csv", "\"a\" ,b\nc,d\ne,f\n",
              "incomplete or invalid last row, starting at line 1"},
    ErrorCase{"SemicolonFileWithEnclosedCells", "a.csv", "\"a\";\"b\"\n",
              "incomplete or invalid last row, starting at line 1"},
    ErrorCase{"SemicolonFileInvalidForComma", "a.csv", "1;\"x\"\n", "Invalid row!"},
    ErrorCase{"CommaErrorAfterRejectedFirstRow", "a.csv", "a\n1;\"x\"\n", "Invalid row!"},
    ErrorCase{"CommaOpenCellAfterRejectedFirstRow", "a.csv", "a;b\n\"c;d\n",
              "incomplete or invalid last row, starting at line 2"},
    ErrorCase{"SemicolonParseInvalid", "a.csv", "a;b\n\"x;y\",z\n", "Invalid row!"},
    ErrorCase{"TsvOpenEscCell", "a.tsv", "\x1B" "abc\tb\n", "Invalid row!"}
), caseName);
// clang-format on

TEST_F(CsvRead, MissingFileNamesThePath) {
    const std::string path = (dir.path() / "missing.csv").string();
    // The braces matter: with parentheses this line would declare a function named book that takes
    // a File.
    Spreadsheet book{File(path)};
    try {
        book.readSync();
        FAIL() << "no error";
    } catch (const FileSystemError& e) {
        // The rest of the message is left open; the test asks just for the path in it.
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_TRUE(book.isEmpty());
}

TEST_F(CsvRead, DirectoryIsNoFile) {
    // The name ends in .csv so that the failure comes from the path being a directory and not from
    // its extension.
    const std::string path = (dir.path() / "folder.csv").string();
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_THROW(Spreadsheet{File(path)}.readSync(), FileSystemError);
}

TEST_F(CsvRead, SecondReadReplacesTheSheetInItsPlace) {
    const std::string path = write("a.csv", "a,b\n");
    Spreadsheet book{File(path)};
    // A sheet that does not come from the file, stored directly in the book. Both reads have to
    // leave it alone.
    book.sheets["Before"] = std::make_shared<Sheet>();
    book.readSync();
    // Same path, new content, so the second read has to go back to the file and must not add a
    // second sheet.
    write("a.csv", "c,d\n");
    book.readSync();
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"Before", "Sheet1"}));
    EXPECT_EQ(book.getSheet("Sheet1")->toRows(), (Rows{{"c", "d"}}));
}

TEST_F(CsvRead, EveryCellHasTheDefaultStyle) {
    Spreadsheet book{File(write("a.csv", "a,b,c\nd\n"))};
    book.readSync();
    const auto sheet = book.getSheet("Sheet1");
    // Fatal on purpose: with no style rows the loop below would check nothing and pass.
    ASSERT_EQ(sheet->toStyleRows().size(), 2u);
    for (const auto& row : sheet->toStyleRows()) {
        // The second line has one cell, so two of its three styles belong to cells added as
        // filling, and these must be the default as well.
        EXPECT_EQ(row, std::vector<Style>(3, Style()));
    }
}

}  // namespace
}  // namespace quarn
