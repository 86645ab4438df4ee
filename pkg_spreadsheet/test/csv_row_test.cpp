// Splitting one text into cells: the four rules and their scanners.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "pkg_spreadsheet.h"

namespace quarn {
namespace {

// Test names from the cases' own names.
constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

// What parseIncompleteRow gives: the cells, "none" for an open row, or the error message.
struct RowResult {
    // Empty both for an open row and for an error; the error member tells them apart. A present
    // row with no cells is a third result, given by an empty text.
    std::optional<CsvRow> cells;
    std::string error;

    bool operator==(const RowResult&) const = default;
};

// The error is looked at first because an invalid row has no cells either and would otherwise
// print as none.
void PrintTo(const RowResult& r, std::ostream* os) {
    if (!r.error.empty()) {
        *os << "error " << r.error;
    } else if (!r.cells) {
        *os << "none";
    } else {
        *os << "[";
        for (const auto& c : *r.cells) *os << ::testing::PrintToString(c) << " ";
        *os << "]";
    }
}

// Builds the expected result of a closed row. An empty list means a row without cells, as the text
// "" gives, while a list with one empty string is what a lone separator gives.
RowResult cells(std::vector<std::string> c) {
    return {CsvRow(std::move(c)), ""};
}
// The row is open: more text could still close its last cell.
const RowResult none{std::nullopt, ""};
// The message is compared as well, so changing the parser's wording breaks these cases.
const RowResult invalid{std::nullopt, "Invalid row!"};

// Turns the three outcomes (cells, no value, exception) into one value, so that a table or a
// second algorithm can be compared with a single equality.
RowResult parse(const CSV& csv, std::string_view text) {
    try {
        return {csv.parseIncompleteRow(text), ""};
    } catch (const FormatError& e) {
        return {std::nullopt, e.what()};
    }
}

struct RowCase {
    const char* name;
    // Held by reference, so the configuration must still exist when the test runs.
    const CSV& csv;
    std::string text;
    RowResult expected;
};

// A case shows as its name in the test's name and in failures.
void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string LS = "\u2028";  // line separator: "$" matches before it
const std::string PS = "\u2029";
// Kept as a separate string because "\x1B" followed directly by letters such as abc would be read
// as one longer hex escape.
const std::string ESC = "\x1B";

class RowCases : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowCases, SplitsLikeThePatterns) {
    const RowCase& c = GetParam();
    // The text is printed with its control characters escaped, since line breaks and ESC would not
    // show otherwise.
    EXPECT_EQ(parse(c.csv, c.text), c.expected) << ::testing::PrintToString(c.text);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Comma, RowCases, ::testing::Values(
    RowCase{"Empty", CSV::comma(), "", cells({})},
    RowCase{"TrailingSeparatorEndsRow", CSV::comma(), "a,b,", cells({"a", "b"})},
    RowCase{"TwoTrailingSeparators", CSV::comma(), "a,b,,", cells({"a", "b", ""})},
    RowCase{"LoneSeparator", CSV::comma(), ",", cells({""})},
    RowCase{"LeadingSeparator", CSV::comma(), ",a", cells({"", "a"})},
    RowCase{"InnerEmptyCell", CSV::comma(), "a,,b", cells({"a", "", "b"})},
    RowCase{"SpacesBelongToCells", CSV::comma(), " a , b ", cells({" a ", " b "})},
    RowCase{"EnclosedSeparator", CSV::comma(), "x,\"y,z\",w", cells({"x", "y,z", "w"})},
    RowCase{"DoubledDelimitersStayDoubled", CSV::comma(), "\"He said \"\"hi\"\"\",z",
            cells({"He said \"\"hi\"\"", "z"})},
    RowCase{"PairThenClose", CSV::comma(), "\"a\"\"b\",", cells({"a\"\"b"})},
    RowCase{"OddRunClosesAtEnd", CSV::comma(), "\"a\"\"\"", cells({"a\"\""})},
    RowCase{"EmptyEnclosed", CSV::comma(), "\"\",\"\"", cells({"", ""})},
    RowCase{"OnlyDoubledDelimiter", CSV::comma(), "\"\"\"\"", cells({"\"\""})},
    RowCase{"ThreeDelimitersOpen", CSV::comma(), "\"\"\"", none},
    RowCase{"EvenRunAtEndOpen", CSV::comma(), "\"abc\"\"", none},
    RowCase{"UnclosedAfterCells", CSV::comma(), "a,\"b", none},
    RowCase{"SpaceAfterEnclosed", CSV::comma(), "\"a\" ,b", none},
    RowCase{"TextAfterOddRun", CSV::comma(), "\"a\"\"\"x", none},
    RowCase{"SemicolonAfterEnclosed", CSV::comma(), "\"a\";\"b\"", none},
    RowCase{"SpaceBeforeEnclosed", CSV::comma(), " \"a\",b", invalid},
    RowCase{"DelimiterInPlainCell", CSV::comma(), "a\"b,c", invalid},
    RowCase{"DelimiterAfterSemicolon", CSV::comma(), "1;\"x\"", invalid},
    RowCase{"NonAscii", CSV::comma(), "\u00e9,\"\u00fc\u20ac\"", cells({"\u00e9", "\u00fc\u20ac"})},
    // "$" also matches just before a line terminator.
    RowCase{"EnclosedClosedBeforeCrLf", CSV::comma(), "\"a\"\r\nb", cells({"a", "\r\nb"})},
    RowCase{"EnclosedClosedBeforeLf", CSV::comma(), "\"a\"\nb,c", cells({"a", "\nb", "c"})},
    RowCase{"EnclosedClosedBeforeLineSeparator", CSV::comma(), "\"a\"" + LS + ",b",
            cells({"a", LS, "b"})},
    RowCase{"EnclosedClosedBeforeParagraphSeparator", CSV::comma(), "\"a\"" + PS,
            cells({"a", PS})},
    RowCase{"LineBreaksInsideEnclosed", CSV::comma(), "\"a\r\n" + LS + "b\"", cells({"a\r\n" + LS + "b"})},
    RowCase{"LineBreaksInPlainCell", CSV::comma(), "a\r\nb,c\r", cells({"a\r\nb", "c\r"})},
    // A plain run ended by a delimiter backtracks to its last line terminator.
    RowCase{"PlainBacktracksToLastTerminator", CSV::comma(), "a\r\nb\"c", invalid},
    RowCase{"PlainBacktracksThenEnclosed", CSV::comma(), "a\r\"b\"", invalid},
    RowCase{"PlainBacktracksBeforeLineSeparator", CSV::comma(), "a" + LS + "\"b\"", invalid},
    RowCase{"TerminatorFirstCannotBacktrack", CSV::comma(), "\n\"b\"", invalid},
    RowCase{"BacktrackedCellThenSeparator", CSV::comma(), "ab\n\n,c\"", invalid},
    RowCase{"NeverClosesBeforeLineSeparatorText", CSV::comma(), "\"a\"" + LS + "\"b", invalid},
    RowCase{"OpenAfterLineSeparatorCell", CSV::comma(), "\"a\"" + LS + "x,\"b", none}
), caseName);

// The text 1;"x" is valid here but not for comma. The semicolon parse takes 1 as a cell and then
// finds an enclosed one; the comma parse sees 1; as a plain run that meets a delimiter.
INSTANTIATE_TEST_SUITE_P(Semicolon, RowCases, ::testing::Values(
    RowCase{"Splits", CSV::semicolon(), "a;b;c", cells({"a", "b", "c"})},
    RowCase{"CommaIsText", CSV::semicolon(), "a,b", cells({"a,b"})},
    RowCase{"Enclosed", CSV::semicolon(), "\"a\";\"b;c\"", cells({"a", "b;c"})},
    RowCase{"PlainThenEnclosed", CSV::semicolon(), "1;\"x\"", cells({"1", "x"})},
    RowCase{"Open", CSV::semicolon(), "1;\"x", none},
    RowCase{"DelimiterInPlainCell", CSV::semicolon(), "a\"b;c", invalid}
), caseName);

// The delimiter is ESC here, so quotes are ordinary text and stay in the cell, and a tab between
// two ESC characters belongs to the cell.
INSTANTIATE_TEST_SUITE_P(Tab, RowCases, ::testing::Values(
    RowCase{"Splits", CSV::tab(), "a\tb\t\tc", cells({"a", "b", "", "c"})},
    RowCase{"QuotesAreText", CSV::tab(), "\"a\"\tb", cells({"\"a\"", "b"})},
    RowCase{"EscEncloses", CSV::tab(), ESC + "a\tb" + ESC + "\tc", cells({"a\tb", "c"})},
    RowCase{"EscOpen", CSV::tab(), ESC + "abc\tb", none},
    RowCase{"EscInPlainCell", CSV::tab(), "a" + ESC + "b", invalid},
    RowCase{"CommaAndSemicolonAreText", CSV::tab(), "a,b;c", cells({"a,b;c"})}
), caseName);
// clang-format on

// The four patterns themselves, run by an ECMAScript regular-expression engine in multi-line mode,
// as the rules describe them. The engine here knows \n and \r as line terminators but not U+2028
// and U+2029, so the generated texts below leave those out (the table above covers them).
RowResult parseWithPatterns(const CSV& csv, std::string text) {
    // Both marks are pasted into the patterns unescaped. That works for the three standard
    // configurations, but a mark with a meaning in regular expressions, such as |, would change
    // the pattern.
    const std::string& s = csv.fieldSeparator;
    const std::string& d = csv.textDelimiter;
    const auto flags = std::regex::ECMAScript | std::regex::multiline;
    // A plain cell needs at least one character and ends at a separator or a line end. Being
    // greedy, it runs on over line breaks and backs up to one if a delimiter stops it.
    const std::regex plain("([^" + d + s + "]+)(?:" + s + "|$)", flags);
    // The group leaves out the outer delimiters but keeps inner pairs as they stand, so "a""b"
    // gives a""b with the pair still doubled.
    const std::regex enclosed(d + "((?:" + d + "{2}|[^" + d + "])*)" + d + "(?:" + s + "|$)",
                              flags);
    CsvRow row;
    std::smatch m;
    // The separator after a cell is removed together with the cell. So a,b, is used up after two
    // cells, while a,b,, leaves one separator over, which gives a third, empty cell.
    while (!text.empty()) {
        // The plain pattern cannot match an empty cell, so a separator at the front is handled
        // before the patterns are tried.
        if (text.starts_with(s)) {
            row.emplace_back();
            text.erase(0, s.size());
        } else if (std::regex_search(text, m, plain, std::regex_constants::match_continuous) ||
                   std::regex_search(text, m, enclosed, std::regex_constants::match_continuous)) {
            // The match refers to positions in text, so the cell has to be copied out before the
            // erase below makes them invalid.
            row.push_back(m[1].str());
            text.erase(0, static_cast<std::size_t>(m.length(0)));
        } else if (text.starts_with(d)) {
            // A delimiter at the front that the enclosed pattern could not match means a cell that
            // has not been closed yet.
            return none;
        } else {
            return invalid;
        }
    }
    return {row, ""};
}

TEST(RowPatterns, ScannersAgreeWithThePatternsOnGeneratedTexts) {
    // CR and LF occur alone and as a pair, because a line end inside the text decides where a cell
    // may stop.
    const std::vector<std::string> pieces = {"a",    "b", " ",  ",",  ";",    "\t",    "\"",
                                             "\"\"", ESC, "\r", "\n", "\r\n", "\u00e9"};
    // A fixed seed gives the same texts on every run, so a reported mismatch can be repeated.
    std::mt19937 rng(20261216);
    for (const CSV* csv : {&CSV::comma(), &CSV::semicolon(), &CSV::tab()}) {
        for (int n = 0; n < 6000; ++n) {
            std::string text;
            // 0 to 9 pieces, so the empty text is among the inputs.
            const int count = static_cast<int>(rng() % 10);
            for (int i = 0; i < count; ++i) text += pieces[rng() % pieces.size()];
            // Stops at the first mismatch and shows the separator and the text, which is enough to
            // turn it into a table case.
            ASSERT_EQ(parse(*csv, text), parseWithPatterns(*csv, text))
                << "separator " << ::testing::PrintToString(csv->fieldSeparator) << ", text "
                << ::testing::PrintToString(text);
        }
    }
}

TEST(CsvConfiguration, TheThreeConfigurations) {
    EXPECT_EQ(CSV::comma().fieldSeparator, ",");
    EXPECT_EQ(CSV::comma().textDelimiter, "\"");
    // Comma is the one configuration of the three whose rows may go on over the next line; for the
    // others an open row at the end of a line is an error.
    EXPECT_TRUE(CSV::comma().multiLine);
    EXPECT_EQ(CSV::semicolon().fieldSeparator, ";");
    EXPECT_EQ(CSV::semicolon().textDelimiter, "\"");
    EXPECT_FALSE(CSV::semicolon().multiLine);
    EXPECT_EQ(CSV::tab().fieldSeparator, "\t");
    EXPECT_EQ(CSV::tab().textDelimiter, ESC);
    EXPECT_FALSE(CSV::tab().multiLine);
}

TEST(CsvConfiguration, RefusesMarksTheScannersCannotHonour) {
    // Each mark has to be a single byte that is not a line break, and the two must differ. Refused
    // here are an empty separator, one of two characters, a line feed as delimiter, a letter that
    // takes two bytes in UTF-8, and the same mark used twice.
    EXPECT_THROW(CSV("", "\"", true), ArgumentError);
    EXPECT_THROW(CSV(",,", "\"", true), ArgumentError);
    EXPECT_THROW(CSV(",", "\n", true), ArgumentError);
    EXPECT_THROW(CSV("\xC3\xA9", "\"", true), ArgumentError);
    EXPECT_THROW(CSV("\"", "\"", true), ArgumentError);
    // Marks outside the three standard sets are accepted if they keep these rules. The separator
    // inside the enclosed cell is text and the last one ends the row, so two cells come out, not
    // three.
    const CSV pipe("|", "'", false);
    EXPECT_EQ(parse(pipe, "a|'b|c'|"), cells({"a", "b|c"}));
}

}  // namespace
}  // namespace quarn
