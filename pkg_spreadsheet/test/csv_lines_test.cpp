// Turning lines into rows: pending multi-line rows, errors during the walk, and the line split.

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pkg_spreadsheet.h"

namespace quarn {
namespace {

// Test names from the cases' own names.
constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

// Everything a walk shows: the rows handed out, in order, and the error that ended it (if any).
struct Walk {
    // Holds the rows completed before the walk ended; a row still open or found invalid at that
    // point is not among them.
    std::vector<CsvRow> rows;
    std::string error;

    // Comparing both members makes an error case check the earlier rows too: a walk that ends with
    // the right message but has lost a row before it still differs.
    bool operator==(const Walk&) const = default;
};

// gtest finds this function by argument-dependent lookup, so it must stay in the namespace of
// Walk.
void PrintTo(const Walk& w, std::ostream* os) {
    *os << w.rows.size() << " rows " << ::testing::PrintToString(w.rows);
    if (!w.error.empty()) *os << ", then error " << w.error;
}

// The views borrow the characters of the strings passed in, so that vector must outlive them and
// must not grow or change while they are in use.
std::vector<std::string_view> views(const std::vector<std::string>& lines) {
    return {lines.begin(), lines.end()};
}

// Runs the parser under test. The result is declared outside the try block, so rows handed out
// before a FormatError are kept; an exception of another type escapes and fails the test.
Walk walk(const CSV& csv, const std::vector<std::string_view>& lines) {
    Walk w;
    try {
        csv.parseLines(lines, [&](CsvRow&& row) { w.rows.push_back(std::move(row)); });
    } catch (const FormatError& e) {
        w.error = e.what();
    }
    return w;
}

// The plain algorithm: keep the joined text of a pending row and parse it again from its start
// after every added line. Quadratic in the length of a pending row, and the yardstick for the walk.
Walk reparseWalk(const CSV& csv, const std::vector<std::string_view>& lines) {
    Walk w;
    std::optional<std::string> pending;
    // Has a meaning only while a row is pending, and is used for the error message alone.
    std::size_t pendingLine = 0;  // where the pending row starts, from 1
    try {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string_view line = lines[i];
            if (!pending) {
                // An empty optional means that the row is still open, while an invalid row throws
                // from here and goes straight to the handler below.
                if (auto row = csv.parseIncompleteRow(line)) {
                    w.rows.push_back(std::move(*row));
                } else if (!csv.multiLine) {
                    throw FormatError("Invalid row!");
                } else {
                    // The line is copied because the following lines are appended to it, which a
                    // view would not allow.
                    pending = std::string(line);
                    pendingLine = i + 1;
                }
            } else {
                *pending += "\r\n";
                *pending += line;
                // The whole joined text is parsed again, so x,"hello followed by world",y becomes
                // one text with a CR LF inside the enclosed cell and gives three cells. If the
                // added line makes the row invalid, as b",c"d does after "a, this call throws and
                // the pending row is lost.
                if (auto row = csv.parseIncompleteRow(*pending)) {
                    w.rows.push_back(std::move(*row));
                    // Without the reset the next line would be joined to a row that has already
                    // been handed out.
                    pending.reset();
                }
            }
        }
        if (pending) {
            throw FormatError("incomplete or invalid last row, starting at line " +
                              std::to_string(pendingLine));
        }
    } catch (const FormatError& e) {
        w.error = e.what();
    }
    return w;
}

struct LinesCase {
    const char* name;
    // A reference, so the configuration has to exist until the test body runs, which is later than
    // the moment the case is built.
    const CSV& csv;
    std::vector<std::string> lines;
    // For a case that fails, this lists the rows before the error together with the exact message.
    Walk expected;
};

// A case shows as its name in the test's name and in failures.
void PrintTo(const LinesCase& c, std::ostream* os) {
    *os << c.name;
}

class LinesCases : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LinesCases, Rows) {
    const LinesCase& c = GetParam();
    // The views point into the strings of the test parameter, which stays alive for the whole test
    // body.
    EXPECT_EQ(walk(c.csv, views(c.lines)), c.expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(All, LinesCases, ::testing::Values(
    LinesCase{"NoLines", CSV::comma(), {}, {}},
    LinesCase{"EmptyLineIsRowWithoutCells", CSV::comma(), {"", "a;b"}, {{{}, {"a;b"}}, ""}},
    LinesCase{"CellOverLines", CSV::comma(), {"x,\"hello", "world\",y"},
              {{{"x", "hello\r\nworld", "y"}}, ""}},
    LinesCase{"CellOverEmptyLines", CSV::comma(), {"\"a", "", "", "b\"", "c"},
              {{{"a\r\n\r\n\r\nb"}, {"c"}}, ""}},
    LinesCase{"DoubledDelimiterAtLineEndKeepsCellOpen", CSV::comma(), {"\"a\"\"", "b\""},
              {{{"a\"\"\r\nb"}}, ""}},
    LinesCase{"SecondOpenCellOnClosingLine", CSV::comma(), {"\"a", "b\",\"c", "d\",e", "f"},
              {{{"a\r\nb", "c\r\nd", "e"}, {"f"}}, ""}},
    LinesCase{"ClosingLineGoesOnWithSeparatorAtEnd", CSV::comma(), {"\"a", "b\",", "c"},
              {{{"a\r\nb"}, {"c"}}, ""}},
    LinesCase{"ClosedBeforeLineSeparator", CSV::comma(), {"\"a", "b\"\u2028c", "d"},
              {{{"a\r\nb", "\u2028c"}, {"d"}}, ""}},
    LinesCase{"InvalidOnClosingLine", CSV::comma(), {"x", "\"a", "b\",c\"d", "e"},
              {{{"x"}}, "Invalid row!"}},
    LinesCase{"NeverClosingTakesEveryLine", CSV::comma(), {"x", "\"a\" ,b", "c,d", "\"e\""},
              {{{"x"}}, "incomplete or invalid last row, starting at line 2"}},
    LinesCase{"OpenAtEnd", CSV::comma(), {"a", "\"b", "c"},
              {{{"a"}}, "incomplete or invalid last row, starting at line 2"}},
    LinesCase{"OpenAfterRowsOverLines", CSV::comma(), {"\"a", "b\",c", "", "d,\"e", "f", "g"},
              {{{"a\r\nb", "c"}, {}}, "incomplete or invalid last row, starting at line 4"}},
    LinesCase{"FirstLineOpen", CSV::comma(), {"\"a", "b"},
              {{}, "incomplete or invalid last row, starting at line 1"}},
    LinesCase{"InvalidEndsWalk", CSV::comma(), {"a", "1;\"x\"", "b"}, {{{"a"}}, "Invalid row!"}},
    LinesCase{"SemicolonOpenIsInvalid", CSV::semicolon(), {"a;b", "\"c", "d\""},
              {{{"a", "b"}}, "Invalid row!"}},
    LinesCase{"TabOpenIsInvalid", CSV::tab(), {"a\tb", "\x1B" "c"}, {{{"a", "b"}}, "Invalid row!"}}
), caseName);
// clang-format on

TEST(LinesCheck, KeepsOnlyTheFirstRowAndRaisesTheSameErrors) {
    std::vector<std::string> lines = {"a,b", "\"c", "d\",e"};
    EXPECT_EQ(CSV::comma().checkLines(views(lines)), (CsvRow{"a", "b"}));
    // With no lines there is no first row, which is a different result from a row without cells.
    EXPECT_EQ(CSV::comma().checkLines({}), std::nullopt);
    // The added line opens a cell that is never closed. The first row is still complete, so the
    // throw below shows that checkLines goes on to the end instead of stopping after the row it
    // returns.
    lines.push_back("\"open");
    // The views are made afresh because push_back may have moved the strings that earlier views
    // pointed to.
    EXPECT_THROW(CSV::comma().checkLines(views(lines)), FormatError);
}

// Random lines built from the pieces that matter to the rules. Every prefix of the lines is
// walked as well, so that an error shows up after the same line in both walks.
TEST(LinesEquivalence, WalkGivesTheRowsAndErrorsOfReparsing) {
    // The single quote is listed twice to be drawn more often, and two further pieces join it to a
    // comma, so that cells open and close frequently. No piece holds CR or LF, as a line that has
    // been split off contains neither.
    const std::vector<std::string> pieces = {"a",      "bc",     " ",      ",",    ";",
                                             "\t",     "\"",     "\"",     "\"\"", "\x1B",
                                             "\u2028", "\u2029", "\u00e9", ",\"",  "\","};
    // The fixed seed, with plain remainders instead of library distributions, gives the same lines
    // on every run and platform, so a failure can be repeated.
    std::mt19937 rng(1216);
    for (const CSV* csv : {&CSV::comma(), &CSV::semicolon(), &CSV::tab()}) {
        for (int n = 0; n < 4000; ++n) {
            // Gives 0 to 8 lines of 0 to 6 pieces, so empty input and empty lines occur as well.
            std::vector<std::string> lines(rng() % 9);
            for (auto& line : lines) {
                const int count = static_cast<int>(rng() % 7);
                for (int i = 0; i < count; ++i) line += pieces[rng() % pieces.size()];
            }
            const std::vector<std::string_view> all = views(lines);
            // Starts at 0 and includes the full size, so both the empty walk and the complete one
            // are compared.
            for (std::size_t k = 0; k <= all.size(); ++k) {
                const std::vector<std::string_view> prefix(all.begin(), all.begin() + k);
                const Walk expected = reparseWalk(*csv, prefix);
                ASSERT_EQ(walk(*csv, prefix), expected)
                    << "separator " << ::testing::PrintToString(csv->fieldSeparator) << ", lines "
                    << ::testing::PrintToString(lines) << ", first " << k;
                // checkLines gets the same prefix and must agree with the slow walk on the error
                // and, where there is none, on the first row.
                std::optional<CsvRow> first;
                std::string error;
                try {
                    first = csv->checkLines(prefix);
                } catch (const FormatError& e) {
                    error = e.what();
                }
                ASSERT_EQ(error, expected.error);
                // After an error nothing was assigned to first, and a walk over no lines has no
                // row to compare with.
                if (error.empty() && !expected.rows.empty()) {
                    ASSERT_EQ(first, expected.rows.front());
                }
            }
        }
    }
}

struct SplitCase {
    const char* name;
    std::string text;
    // A break ends a line and does not start another, so "a" plus LF is one line, a lone LF is one
    // empty line and an empty text has none. CR LF counts as one break, but CR CR LF as two, which
    // leaves an empty line between them.
    std::vector<std::string> lines;
};

// A case shows as its name in the test's name and in failures.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCases, Lines) {
    const SplitCase& c = GetParam();
    const std::vector<std::string_view> got = splitLines(c.text);
    // The views are copied into strings because the expected lines are strings, and vectors of
    // different element types cannot be compared.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(All, SplitCases, ::testing::Values(
    SplitCase{"Empty", "", {}},
    SplitCase{"NoBreak", "a", {"a"}},
    SplitCase{"TrailingBreakAddsNoLine", "a\n", {"a"}},
    SplitCase{"LoneBreak", "\n", {""}},
    SplitCase{"EmptyLinesBetween", "a\n\n\nb", {"a", "", "", "b"}},
    SplitCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
    SplitCase{"LoneCr", "a\rb\r", {"a", "b"}},
    SplitCase{"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
    SplitCase{"CrCrLf", "a\r\r\nb", {"a", "", "b"}},
    SplitCase{"Mixed", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
    SplitCase{"OtherTerminatorsStay", "a\u2028b\u0085c", {"a\u2028b\u0085c"}}
), caseName);
// clang-format on

}  // namespace
}  // namespace quarn
