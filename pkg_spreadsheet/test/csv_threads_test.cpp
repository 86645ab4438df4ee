// A delimited text read on several threads is cut into pieces of whole lines that are walked
// apart and joined in order. Whatever the text and wherever the cuts fall, the sheet and the error
// must be those of the read on one thread: each case is read with small pieces, so that cuts land
// inside cells over several lines, between "\r" and "\n", before and after errors.

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pkg_spreadsheet.h"
#include "src/store/sheet_store.h"
#include "src/util/csv.h"

namespace quarn {
namespace {

constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

using Rows = std::vector<std::vector<std::string>>;

// What a read gives: the store's cells and its line-break flag, or the error's message.
struct Outcome {
    Rows rows;
    bool mayHoldBreaks = false;
    std::string error;
};

Outcome readAt(const std::string& name, const std::string& bytes, unsigned threads,
               std::size_t pieceBytes, const ReadLimits& limits = {}) {
    Outcome out;
    const bool tsv = name.ends_with(".tsv");
    try {
        const SheetStore store = detail::readDelimitedSheet(
            name, std::make_shared<const std::string>(bytes), tsv, threads, pieceBytes, limits);
        out.mayHoldBreaks = store.mayHoldBreaks();
        for (std::size_t r = 0; r < store.rows(); ++r) {
            auto& row = out.rows.emplace_back();
            for (std::size_t c = 0; c < store.columns(); ++c) {
                const std::string_view text = store.cell(r, c).text();
                // A sheet that says no cell holds a break or a tab is not normalised for them.
                if (!out.mayHoldBreaks) {
                    EXPECT_EQ(text.find_first_of("\r\n\t"), std::string_view::npos)
                        << "a cell holds a break or a tab in a sheet that says none does";
                }
                row.emplace_back(text);
            }
        }
    } catch (const FormatError& e) {
        out.error = e.what();
    }
    return out;
}

// A line put in among the rows of a table, before the row at the given share of their number.
struct Insert {
    double share;
    std::string line;
};

// Rows of `cells` cells each, made from a fixed mix of plain, empty and enclosed cells (some
// holding the separator, doubled delimiters or line breaks), each row ended by one of `breaks`,
// with `inserts` put in between rows.
std::string table(std::size_t rows, std::size_t cells, char sep,
                  const std::vector<std::string>& breaks, unsigned seed,
                  const std::vector<Insert>& inserts = {}) {
    std::mt19937 rng(seed);
    std::string out;
    for (std::size_t r = 0; r < rows; ++r) {
        for (const Insert& insert : inserts) {
            if (r == static_cast<std::size_t>(insert.share * static_cast<double>(rows))) {
                out += insert.line;
            }
        }
        for (std::size_t c = 0; c < cells; ++c) {
            if (c > 0) out += sep;
            switch (rng() % 9) {
                case 0:
                    break;
                case 1:
                    out += std::string("\"a") + sep + "b\"";
                    break;
                case 2:
                    out += "\"say \"\"hi\"\"\"";
                    break;
                case 3:
                    out += "\"one" + breaks[rng() % breaks.size()] + "two\"";
                    break;
                case 4:
                    out += "\"x\r\n\r\ny\nz\"";
                    break;
                default:
                    out += "v" + std::to_string(rng() % 1000);
            }
        }
        out += breaks[rng() % breaks.size()];
    }
    return out;
}

// Rows of plain cells only, which every separator's walk reads without error.
std::string plainRows(std::size_t rows, const std::string& sep) {
    std::string out;
    for (std::size_t r = 0; r < rows; ++r) {
        out += "a" + std::to_string(r) + sep + "b c" + sep + sep + "d\n";
    }
    return out;
}

std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

const std::string kIncompleteStart = "incomplete or invalid last row, starting at line ";

struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    std::string error;  // of every read; empty when the read gives a sheet. A row that never
                        // ends is told by the start of its message, the line it starts at after.
    ReadLimits limits = {};
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CsvThreads : public ::testing::TestWithParam<Case> {};

TEST_P(CsvThreads, SameSheetAndErrorAsOneThread) {
    const Case& c = GetParam();
    const Outcome one = readAt(c.file, c.bytes, 1, 0, c.limits);
    ASSERT_EQ(c.error == kIncompleteStart ? one.error.substr(0, c.error.size()) : one.error,
              c.error);
    if (c.error.empty()) {
        ASSERT_GT(one.rows.size(), 1U);
    }
    for (const unsigned threads : {2U, 7U}) {
        for (const std::size_t pieceBytes : {5U, 23U, 64U, 301U}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", pieces of " +
                         std::to_string(pieceBytes));
            const Outcome many = readAt(c.file, c.bytes, threads, pieceBytes, c.limits);
            EXPECT_EQ(many.error, one.error);
            EXPECT_EQ(many.mayHoldBreaks, one.mayHoldBreaks);
            EXPECT_TRUE(many.rows == one.rows) << "the sheets differ";
        }
    }
}

// Short random texts of rows of cells: plain, empty or enclosed (holding separators, doubled
// delimiters and line breaks), with now and then a stray delimiter, an escape or a space where
// quoting goes wrong. Their reads on several threads agree with the read on one, whatever the
// cuts.
TEST(CsvThreadsRandom, SameSheetAndErrorAsOneThread) {
    static const char* const kSeps[] = {",", ";", "\t"};
    static const char* const kBreaks[] = {"\n", "\r", "\r\n", "\xE2\x80\xA8"};
    static const char* const kStray[] = {"\"", " \"", "\x1B", "\"\"", "\xE9"};
    std::mt19937 rng(7);
    const auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
    int errors = 0;
    for (int round = 0; round < 400; ++round) {
        const std::string sep = pick(kSeps);
        const unsigned strayOdds = 4 + rng() % 200;
        std::string text;
        const std::size_t rows = 2 + rng() % 20;
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t cells = rng() % 5;
            for (std::size_t c = 0; c < cells; ++c) {
                if (c > 0) text += sep;
                if (rng() % strayOdds == 0) text += pick(kStray);
                switch (rng() % 4) {
                    case 0:
                        break;
                    case 1:
                        text += "\"a" + sep + "\"\"" + std::string(pick(kBreaks)) + "b\"";
                        break;
                    default:
                        text += "c" + std::to_string(rng() % 100);
                }
            }
            text += pick(kBreaks);
        }
        const std::string name = round % 4 == 0 ? "r.tsv" : "r.csv";
        const Outcome one = readAt(name, text, 1, 0);
        errors += one.error.empty() ? 0 : 1;
        for (const std::size_t pieceBytes : {3U, 17U}) {
            const Outcome many = readAt(name, text, 3, pieceBytes);
            ASSERT_EQ(many.error, one.error) << ::testing::PrintToString(text);
            ASSERT_EQ(many.mayHoldBreaks, one.mayHoldBreaks) << ::testing::PrintToString(text);
            ASSERT_TRUE(many.rows == one.rows) << ::testing::PrintToString(text);
        }
    }
    // Both sheets and errors are met often.
    EXPECT_GT(errors, 50);
    EXPECT_LT(errors, 350);
}

// The text is split at every kind of line break, so only a cell over several lines or a tab can
// put one in a cell; a sheet without such cells is not searched for them when it is normalised.
TEST(CsvLineBreakFlag, SetOnlyByCellsOverSeveralLinesOrTabs) {
    struct FlagCase {
        const char* file;
        std::string bytes;
        bool mayHoldBreaks;
    };
    const FlagCase cases[] = {
        {"a.csv", "a,b\r\nc,d\re,f\n", false},
        {"a.csv", "a,\"b\r\nc\"\r\nd,e\r\n", true},
        {"a.csv", "a,\"b\nc\"\n", true},
        {"a.csv", "a,b\tc\r\n", true},
    };
    for (const FlagCase& c : cases) {
        for (const unsigned threads : {1U, 3U}) {
            SCOPED_TRACE(::testing::PrintToString(c.bytes) + " on " + std::to_string(threads));
            const Outcome out = readAt(c.file, c.bytes, threads, 4);
            ASSERT_EQ(out.error, "");
            EXPECT_EQ(out.mayHoldBreaks, c.mayHoldBreaks);
        }
    }
}

// A text large enough for the pieces the read chooses itself on several threads.
TEST(CsvThreadsLarge, SameSheetAsOneThreadWithTheReadsOwnPieces) {
    std::string text = "a,b,c,d\r\n";
    while (text.size() < (std::size_t{5} << 20)) {
        text += table(2000, 4, ',', {"\r\n", "\n"}, static_cast<unsigned>(text.size()));
    }
    const Outcome one = readAt("big.csv", text, 1, 0);
    ASSERT_EQ(one.error, "");
    for (const unsigned threads : {2U, 5U}) {
        const Outcome many = readAt("big.csv", text, threads, 0);
        EXPECT_EQ(many.error, "");
        EXPECT_TRUE(many.rows == one.rows) << threads << " threads";
    }
}

const std::vector<std::string> kCrLf{"\r\n"};
const std::vector<std::string> kAllBreaks{"\r\n", "\n", "\r"};
const std::string kInvalid = "Invalid row!";
const std::string kIncomplete = kIncompleteStart;

// A first row of many cells and many rows of one: the sheet would hold more cells than the read
// may, which finishing it finds after the walk.
std::string wideAndLong() {
    std::string out(3000, ',');
    for (int r = 0; r < 3000; ++r) out += "x\n";
    return out;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sheets, CsvThreads, ::testing::Values(
    Case{"CommaCrLf", "a.csv", table(300, 6, ',', kCrLf, 1), ""},
    Case{"CommaAllBreaks", "a.csv", table(300, 6, ',', kAllBreaks, 2), ""},
    Case{"CellOverManyLines", "a.csv",
         table(100, 4, ',', kCrLf, 3, {{0.5, "p,\"" + std::string(400, 'q') + "\r\n\n\r" +
                                              std::string(300, '\n') + "end\",r\n"}}), ""},
    Case{"FirstRowOverManyLines", "a.csv",
         "\"head" + std::string(200, '\n') + "er\",b\n" + table(100, 4, ',', kCrLf, 4), ""},
    Case{"EmptyLines", "a.csv",
         "\n\n" + table(150, 3, ',', {"\r\n", "\n\n", "\r\r", "\r\n\r\n", "\n"}, 5) + "\n\n\n", ""},
    Case{"RaggedRows", "a.csv", "a,b\n" + table(200, 2, ',', kCrLf, 6) + table(50, 9, ',', kCrLf, 7) +
         table(50, 1, ',', kCrLf, 8), ""},
    Case{"LineSeparatorsInCells", "a.csv",
         table(200, 3, ',', kCrLf, 9, {{0.5, "\"a\"\u2028b,c\u2029d\n"}}), ""},
    Case{"LongLines", "a.csv",
         "a,b\n" + std::string(9000, 'x') + ",y\r\n" + table(50, 3, ',', kCrLf, 16) +
         std::string(5000, 'z') + "\r" + plainRows(20, ","), ""},
    Case{"Semicolon", "a.csv", "a;b;c\n" + plainRows(300, ";"), ""},
    Case{"TabInCsv", "a.csv", plainRows(300, "\t"), ""},
    Case{"FirstRowOfOneCell", "a.csv", "title\n" + plainRows(300, ","), ""},
    Case{"Tsv", "a.tsv", table(300, 5, '\t', kAllBreaks, 13), ""},
    Case{"Utf16", "a.csv", utf16le(table(200, 4, ',', kCrLf, 14)), ""},
    Case{"Latin1", "a.csv", "caf\xE9,\xE9t\xE9\n" + table(300, 4, ',', kCrLf, 15), ""}
), caseName);

INSTANTIATE_TEST_SUITE_P(Errors, CsvThreads, ::testing::Values(
    Case{"InvalidRowEarly", "a.csv", table(300, 5, ',', kCrLf, 20, {{0.05, "a\"b,c\n"}}), kInvalid},
    Case{"InvalidRowLate", "a.csv", table(300, 5, ',', kCrLf, 21, {{0.95, "a\"b,c\n"}}), kInvalid},
    Case{"InvalidRowsEarlyAndLate", "a.csv",
         table(300, 5, ',', kCrLf, 22, {{0.1, " \"x\"\n"}, {0.9, "a\"b\n"}}), kInvalid},
    Case{"CellThatCanNeverCloseBeforeInvalidRow", "a.csv",
         table(300, 5, ',', kCrLf, 22, {{0.3, "1,\"2\"3\"\n"}, {0.9, " \"x\"\n"}}), kIncomplete},
    Case{"OpenCellNeverClosed", "a.csv", table(300, 5, ',', kAllBreaks, 23, {{0.6, "x,\"open\n"}}),
         kIncomplete},
    Case{"OpenCellAtTheEnd", "a.csv", table(300, 5, ',', kCrLf, 24) + "x,\"open", kIncomplete},
    Case{"OpenCellThatCanNeverClose", "a.csv",
         table(300, 5, ',', kCrLf, 26, {{0.4, "x,\"a\nb\"c,d\n"}}), kIncomplete},
    Case{"InvalidRowAfterRejectedFirstRow", "a.csv",
         "title\n" + table(300, 4, ',', kCrLf, 27, {{0.8, "a\"b\n"}}), kInvalid},
    Case{"SemicolonInvalidLate", "a.csv", "a;b\n" + plainRows(300, ";") + "\"x;y\",z\n" +
         plainRows(10, ";"), kInvalid},
    Case{"TsvInvalidLate", "a.tsv", table(300, 4, '\t', kCrLf, 28, {{0.9, "\x1B" "a\tb\n"}}),
         kInvalid},
    Case{"TooManyCells", "a.csv", wideAndLong(),
         "a.csv: the workbook stores more than the 4000 cells the read is limited to (all sheets "
         "together: each row's cells up to its last filled one, and a place for each row)",
         {.cells = 4000}},
    // One wide row pads the others, which takes no memory but would make 9,000,000 cells to
    // write.
    Case{"TooManySheetCells", "a.csv", wideAndLong(),
         "a.csv: the sheets of the workbook read as more than the 4000000 cells the read is "
         "limited to (all sheets together, the empty cells that fill each row to its sheet's "
         "width and repeated rows included)",
         {.sheetCells = 4'000'000}},
    Case{"WideRowOverShortOnes", "a.csv", wideAndLong(), ""},
    Case{"InvalidRowBeforeTooManySheetCells", "a.csv", wideAndLong() + "a\"b\n", kInvalid,
         {.sheetCells = 4'000'000}}
), caseName);
// clang-format on

// The line where a row that never ends starts, counted over every kind of line break, is the same
// however the text is cut and on however many threads it is read: the walk in order counts the
// lines of the rows it takes from a piece's guess as well as those it walks itself.
TEST(CsvThreadsLineNumber, OfARowThatNeverEndsIsTheSameAtEveryThreadCount) {
    // `before` rows of plain and enclosed cells over two lines each, the row that never ends,
    // then `after` rows.
    const auto text = [](std::size_t before, const std::string& open, std::size_t after,
                         const std::string& lineBreak) {
        std::string out;
        for (std::size_t r = 0; r < before; ++r) {
            out += "v" + std::to_string(r) + ",\"two" + lineBreak + "lines\"" + lineBreak;
        }
        out += open;
        for (std::size_t r = 0; r < after; ++r) out += "w," + std::to_string(r) + lineBreak;
        return out;
    };
    const struct {
        const char* name;
        std::string bytes;
        std::size_t line;
    } cases[] = {
        {"first line", "\"open\na,b\n", 1},
        {"after empty lines", "\n\r\n\r\"open\n", 4},
        {"after rows over lines", text(200, "x,\"open\n", 100, "\n"), 401},
        {"crlf", text(150, "x,\"open\r\n", 150, "\r\n"), 301},
        {"cr", text(150, "x,\"open\r", 150, "\r"), 301},
        {"at the end", text(300, "x,\"open", 0, "\n"), 601},
        {"can never close", text(120, "x,\"a\" ,b\n", 200, "\n"), 241},
        {"after a rejected first row", "title\n" + text(100, "x,\"open\n", 50, "\n"), 202},
        {"utf-16", utf16le(text(100, "x,\"open\n", 20, "\n")), 201},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = kIncompleteStart + std::to_string(c.line);
        EXPECT_EQ(readAt("a.csv", c.bytes, 1, 0).error, expected);
        for (const unsigned threads : {2U, 7U}) {
            for (const std::size_t pieceBytes : {7U, 64U, 1000U}) {
                EXPECT_EQ(readAt("a.csv", c.bytes, threads, pieceBytes).error, expected)
                    << threads << " threads, pieces of " << pieceBytes;
            }
        }
    }
    // A text of several MiB, cut by the read itself.
    const std::string large = text(160000, "x,\"open\n", 160000, "\r\n");
    ASSERT_GT(large.size(), std::size_t{4} << 20);
    for (const unsigned threads : {1U, 4U, 0U}) {
        EXPECT_EQ(readAt("big.csv", large, threads, 0).error, kIncompleteStart + "320001")
            << threads << " threads";
    }
}

}  // namespace
}  // namespace quarn
