#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "pkg_spreadsheet.h"
#include "src/store/sheet_builder.h"
#include "testing/sheet_testing.h"
#include "testing/temp_home.h"

// A large sheet is normalised and written on several threads, in pieces; the sheet and the file
// must come out the same at every count of threads. Sheets of a few hundred cells stand in for
// large ones: the pieces are made small.

namespace quarn {
namespace {

namespace fs = std::filesystem;

const std::string SHY = "\xC2\xAD";
const std::string NBSP = "\xC2\xA0";

// Long texts that many cells hold at one address, as a workbook's shared strings are held: one
// with a line break in it, one to trim, one that stays, and a part of the first that starts at
// the same address but ends before its line break.
struct SharedTexts {
    std::shared_ptr<const std::string> text;
    std::string_view withBreak, toTrim, plain, headOfWithBreak;

    SharedTexts() {
        const std::string withBreakText =
            "  " + std::string(70, 'b') + "\r\n" + std::string(20, 'c') + "\tend ";
        const std::string toTrimText = " " + std::string(80, 't') + NBSP;
        const std::string plainText(90, 'p');
        text = std::make_shared<const std::string>(withBreakText + toTrimText + plainText);
        const std::string_view all = *text;
        withBreak = all.substr(0, withBreakText.size());
        toTrim = all.substr(withBreakText.size(), toTrimText.size());
        plain = all.substr(withBreakText.size() + toTrimText.size());
        headOfWithBreak = withBreak.substr(0, 66);
    }
};

const SharedTexts& shared() {
    static const SharedTexts texts;
    return texts;
}

// Adds one cell of each kind in turn: shared long texts, short cells that need trimming or hold
// line breaks and tabs, empty ones, and one longer than a piece of the writing.
void addMixedCell(detail::SheetBuilder& b, std::size_t i) {
    const SharedTexts& s = shared();
    const std::string n = std::to_string(i);
    switch (i % 12) {
        case 0:
            return b.addStoredCell(s.withBreak);
        case 1:
            return b.addCell("cell " + n);
        case 2:
            return b.addCell("  padded " + n + " ");
        case 3:
            return b.addCell("a\r\nb\tc" + n + "\n");
        case 4:
            return b.addStoredCell(s.toTrim);
        case 5:
            return b.addStoredCell(s.headOfWithBreak);
        case 6:
            return b.addEmptyCells(1);
        case 7:
            return b.addStoredCell(s.plain);
        case 8:
            return b.addCell(SHY + "x" + n);
        case 9:
            return b.addCell(NBSP + "\n" + NBSP);
        case 10:
            return b.addCell("\t");
        default:
            return b.addCell(std::string(160, 'w') + n);
    }
}

// A cell that trimming empties.
void addBlankCell(detail::SheetBuilder& b, std::size_t i) {
    b.addCell(i % 2 == 0 ? "   " : NBSP + " ");
}

struct SheetCase {
    const char* what;
    std::size_t rows, columns;
    // Rows and columns from these on hold only blank cells.
    std::size_t blankRowsFrom, blankColumnsFrom;
    bool mayHoldBreaks;
    // The shape the sheet must have once normalised.
    std::size_t keptRows, keptColumns;
};

const SheetCase kCases[] = {
    {"mixed cells, blank last rows and columns", 60, 9, 57, 7, true, 57, 7},
    {"one wide row", 1, 400, 1, 390, true, 1, 390},
    {"tall and narrow", 300, 1, 300, 1, true, 300, 1},
    {"only blank cells: the shape stays", 20, 10, 0, 0, true, 20, 10},
    {"no line breaks anywhere", 40, 6, 40, 6, false, 40, 6},
};

SheetStore makeStore(const SheetCase& c) {
    detail::SheetBuilder b;
    b.keepArena(std::make_shared<const detail::TextArena>(shared().text));
    for (std::size_t r = 0; r < c.rows; ++r) {
        for (std::size_t col = 0; col < c.columns; ++col) {
            const std::size_t i = r * c.columns + col;
            if (r >= c.blankRowsFrom || col >= c.blankColumnsFrom) {
                addBlankCell(b, i);
            } else if (c.mayHoldBreaks) {
                addMixedCell(b, i);
            } else {
                b.addCell(i % 3 == 0 ? " lead " + std::to_string(i) : "cell " + std::to_string(i));
            }
        }
        b.endRow();
    }
    b.setMayHoldBreaks(c.mayHoldBreaks);
    return b.finish();
}

TEST(SheetThreads, NormalisedCellsAreTheSameAtEveryThreadCount) {
    const detail::SmallSheetPieces small;
    for (const SheetCase& c : kCases) {
        const Sheet one(makeStore(c), 1);
        ASSERT_EQ(one.getRowCount(), c.keptRows) << c.what;
        ASSERT_EQ(static_cast<std::size_t>(one.getColumnCount()), c.keptColumns) << c.what;
        for (const unsigned threads : {2u, 7u}) {
            const Sheet many(makeStore(c), threads);
            EXPECT_EQ(many.toRows(), one.toRows()) << c.what << ", threads " << threads;
            EXPECT_EQ(many.toStyleRows(), one.toStyleRows()) << c.what << ", threads " << threads;
            // Every new text lives in storage the sheet keeps.
            EXPECT_EQ(detail::SheetTesting::storeFault(many), "")
                << c.what << ", threads " << threads;
            // A long text shared across pieces is converted and stored once, as on one thread.
            EXPECT_LE(many.textBytes(), one.textBytes()) << c.what << ", threads " << threads;
        }
    }
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SheetThreads, WrittenTextIsTheSameAtEveryThreadCount) {
    const detail::SmallSheetPieces small;
    const testing::TempDir dir("quarn-sheet-threads");
    for (const SheetCase& c : kCases) {
        Spreadsheet book{File((dir.path() / "in.csv").string())};
        const auto sheet = std::make_shared<Sheet>(makeStore(c), 1);
        book.sheets["S"] = sheet;
        const std::string expected = sheet->toString();
        for (const unsigned threads : {1u, 2u, 7u}) {
            book.setThreads(threads);
            const auto files = book.writeSync("S", File((dir.path() / "out.tsv").string()));
            ASSERT_EQ(files.size(), 1u) << c.what;
            EXPECT_TRUE(readAll(files[0].path()) == expected) << c.what << ", threads " << threads;
            // The text in memory, as standard output gets it, appended after what is there.
            std::string text = "before\n";
            sheet->appendText(text, threads);
            EXPECT_TRUE(text == "before\n" + expected) << c.what << ", threads " << threads;
        }
    }
}

std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(SheetThreads, AFailedWriteReportsTheSameErrorAndKeepsTheOldFile) {
    const detail::SmallSheetPieces small;
    const testing::TempDir dir("quarn-sheet-threads");
    const fs::path out = dir.path() / "out_Big.tsv";
    const std::string old = "old\toutput\n";
    Spreadsheet book{File((dir.path() / "in.csv").string())};
    book.sheets["Big"] = std::make_shared<Sheet>(makeStore(kCases[0]), 1);
    std::vector<std::string> messages;
    for (const unsigned threads : {1u, 2u, 7u}) {
        std::ofstream(out) << old;
        book.setThreads(threads);
        // A file size limit makes the write fail part-way, as a full disk would.
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        limited.rlim_cur = 1000;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        messages.push_back(messageOf([&] { book.writeSync("Big", File(dir.str() + "/out.tsv")); }));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_NE(messages.back().find(out.string()), std::string::npos) << messages.back();
        EXPECT_EQ(messages.back(), messages.front()) << "threads " << threads;
        EXPECT_EQ(readAll(out), old) << "threads " << threads;
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
        EXPECT_EQ(files, 1u) << "a temporary was left behind, threads " << threads;
    }
}

}  // namespace
}  // namespace quarn
