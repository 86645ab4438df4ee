// A delimited file is written as it is read: the rows of each piece go out as the normal form's
// text without the whole sheet being built. The text must be the bytes of the sheet read whole,
// normalised and written (its width, its empty rows at the end, its cell rule, its separator
// trial, its encodings), and the error that of the whole read, whatever the cuts between pieces
// and the threads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pkg_spreadsheet.h"
#include "src/delimited/delimited_reader.h"
#include "src/delimited/delimited_stream.h"
#include "src/parallel/piece_sizes.h"
#include "src/store/sheet_store.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// What a read gives: the normal form's text, or the error's message.
struct Outcome {
    std::string text;
    std::string error;
    bool readWhole = false;  // the stream gave way to the whole read
    int restarts = 0;        // the stream put its text again from the start
};

detail::PieceSizes cutInto(std::size_t pieceBytes) {
    detail::PieceSizes sizes = detail::pieceSizes();
    sizes.delimitedPieceBytes = pieceBytes;
    // A file of any size read a piece at a time.
    sizes.streamedFileFrom = 0;
    // Small sheets normalised and written on the threads too, as large ones are.
    sizes.parallelFromCells = 1;
    sizes.convertRangeCells = 1;
    return sizes;
}

bool isTsv(const std::string& name) {
    return name.ends_with(".tsv");
}

Outcome wholeAt(const std::string& name, const std::string& bytes, unsigned threads,
                std::size_t pieceBytes, const ReadLimits& limits, char delimiter) {
    const detail::ScopedPieceSizes sizes(cutInto(pieceBytes));
    Outcome out;
    try {
        const Sheet sheet(
            detail::readDelimitedSheet(name, std::make_shared<const std::string>(bytes),
                                       isTsv(name), threads, 0, limits, delimiter),
            threads);
        out.text = sheet.toString(threads);
    } catch (const QuarnError& e) {
        out.error = e.what();
    }
    return out;
}

Outcome streamAt(const std::string& name, const std::string& bytes, unsigned threads,
                 std::size_t pieceBytes, const ReadLimits& limits, char delimiter) {
    const detail::ScopedPieceSizes sizes(cutInto(pieceBytes));
    Outcome out;
    const detail::StreamOut sink{[&](const char* data, std::size_t size) {
                                     out.text.append(data, size);
                                     return true;
                                 },
                                 [&] {
                                     out.text.clear();
                                     ++out.restarts;
                                     return true;
                                 }};
    try {
        out.readWhole =
            !detail::streamDelimitedSheet(name, std::make_shared<const std::string>(bytes),
                                          isTsv(name), threads, limits, delimiter, sink);
    } catch (const QuarnError& e) {
        out.error = e.what();
    }
    return out;
}

// The stream agrees with the whole read: the same text, or the same error; where it gives way to
// the whole read, that read fails (only a bound makes it give way).
void expectSame(const std::string& name, const std::string& bytes, unsigned threads,
                std::size_t pieceBytes, const ReadLimits& limits = {}, char delimiter = 0) {
    SCOPED_TRACE(name + " " + ::testing::PrintToString(bytes.substr(0, 200)) + " on " +
                 std::to_string(threads) + " threads, pieces of " + std::to_string(pieceBytes));
    const Outcome whole = wholeAt(name, bytes, threads, pieceBytes, limits, delimiter);
    const Outcome stream = streamAt(name, bytes, threads, pieceBytes, limits, delimiter);
    if (stream.readWhole) {
        EXPECT_NE(whole.error, "") << "the stream gave way where the whole read succeeds";
        return;
    }
    ASSERT_EQ(stream.error, whole.error);
    if (whole.error.empty()) {
        ASSERT_EQ(stream.text, whole.text);
    }
}

std::string utf16(const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : ascii) {
        if (bigEndian) out += '\0';
        out += c;
        if (!bigEndian) out += '\0';
    }
    return out;
}

std::string utf32(const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? std::string("\0\0\xFE\xFF", 4) : std::string("\xFF\xFE\0\0", 4);
    for (const char c : ascii) {
        const std::string zeros(3, '\0');
        out += bigEndian ? zeros + c : std::string(1, c) + zeros;
    }
    return out;
}

// Rows with one wide row well after the first ones: the text put with the first rows' width is
// put again.
std::string widerLater() {
    std::string out;
    for (int r = 0; r < 40; ++r) out += "a" + std::to_string(r) + ",b\n";
    out += "w,x,y,z\n";
    for (int r = 0; r < 10; ++r) out += "c,d\n";
    return out;
}

struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    ReadLimits limits = {};
    char delimiter = 0;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// clang-format off
const Case kCases[] = {
    {"Rectangle", "a.csv", "h1,h2,h3\r\n1,2,3\r\n4,5,6\r\n"},
    {"EmptyRowsAtTheEndAreDropped", "a.csv", "a,b\n\n,\n \n,,\n"},
    {"EmptyRowsInsideAreKept", "a.csv", "a,b\n\n\n,\nc,d\n\n"},
    {"ManyPiecesOfEmptyRowsInside", "a.csv", "a,b\n" + std::string(60, '\n') + " ,\n\nc\n\n"},
    {"EmptyLastColumnsAreDropped", "a.csv", "a,b,,\nc,,, \n,d,\t,\n"},
    {"OnlyEmptyLines", "a.csv", "\n\n\r\n\n"},
    {"OnlyEmptyCellsKeepTheirShape", "a.csv", ",,\n,\n , ,\xC2\xA0\n\n"},
    {"NoText", "a.csv", ""},
    {"CellsTrimmedAndMarked", "a.csv",
     " a ,\"b\nc\",\xC2\xAD" "d,\t e \t,\"\r\nx\r\n\",\xE3\x80\x80\n\"  \",\"\xC2\xAD\",z\n"},
    {"TabsInCsvCells", "a.csv", "a\tb,c\n\t,\t\n"},
    {"BreaksAcrossManyLines", "a.csv", "a,\"1\n2\n3\n4\n5\n6\n7\n8\",b\nc,\"\r\r\",d\n"},
    {"WiderRowLater", "a.csv", widerLater()},
    {"NarrowRowsAfterWideOnes", "a.csv", "a,b,c,d\n" + std::string(200, 'x') + "\ne,f\n"},
    {"SemicolonsByTrial", "a.csv", "a;b\nc;\"d;e\"\n;\n"},
    {"TabsByTrial", "a.csv", "one\ttwo\nthree\tfour\n"},
    {"OneCellRowsFallToTabs", "a.csv", "name\nx\ny\n"},
    {"TabSeparated", "a.tsv", "a\tb\t\n\"c\"\td\n\t\t\n"},
    {"DelimiterGiven", "a.csv", "a|b\n\"c|d\"|e\n", {}, '|'},
    {"DelimiterRefused", "a.csv", "a|b\n", {}, '"'},
    {"Utf8ByteOrderMark", "a.csv", "\xEF\xBB\xBF" "a,b\nc,d\n"},
    {"Latin1", "a.csv", "caf\xE9,b\n\xE9t\xE9,d\n"},
    {"Utf16Le", "a.csv", utf16("a,b\r\n\"c\nd\",e\r\n", false)},
    {"Utf16Be", "a.csv", utf16("a;b\nc;d\n", true)},
    {"Utf32Le", "a.csv", utf32("a,b\nc,\"d\r\ne\"\n", false)},
    {"Utf32Be", "a.tsv", utf32("a\tb\nc\td\n", true)},
    {"InvalidRowLate", "a.csv", "a,b\nc,d\ne,f\ng,\"h\"i\nj,k\n"},
    {"CellThatNeverCloses", "a.csv", "a,b\nc,d\n\"e,f\ng,h\n"},
    {"NeverClosesAfterAWideRow", "a.csv", widerLater() + "\"open\n"},
    {"TooManyCells", "a.csv", widerLater(), {.cells = 60}},
    {"TooManySheetCells", "a.csv", widerLater(), {.sheetCells = 100}},
    {"TooMuchText", "a.csv", widerLater(), {.textBytes = 100}},
};
// clang-format on

class CsvStream : public ::testing::TestWithParam<Case> {};

TEST_P(CsvStream, GivesTheTextAndTheErrorOfTheWholeRead) {
    const Case& c = GetParam();
    for (const unsigned threads : {1U, 3U}) {
        for (const std::size_t pieceBytes : {0U, 3U, 8U, 29U, 64U}) {
            expectSame(c.file, c.bytes, threads, pieceBytes, c.limits, c.delimiter);
        }
    }
}

constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Table, CsvStream, ::testing::ValuesIn(kCases), caseName);

// The first rows' width holds for most files: the text is put once. A later row that needs more
// columns has it put again, once.
TEST(CsvStreamWidth, PutsTheTextAgainOnlyWhenARowIsWider) {
    const std::string rectangle = "a,b,c\n" + std::string(300, 'x') + ",y,z\n";
    for (const unsigned threads : {1U, 3U}) {
        const Outcome once = streamAt("a.csv", rectangle, threads, 16, {}, 0);
        EXPECT_EQ(once.error, "");
        EXPECT_EQ(once.restarts, 0);
        const Outcome again = streamAt("a.csv", widerLater(), threads, 16, {}, 0);
        EXPECT_EQ(again.error, "");
        EXPECT_EQ(again.restarts, 1);
        EXPECT_EQ(again.text, wholeAt("a.csv", widerLater(), threads, 16, {}, 0).text);
    }
}

// Short random texts of rows of cells (plain, empty, white space, enclosed over several lines,
// holding separators, doubled delimiters and tabs), now and then a stray delimiter where quoting
// goes wrong, and runs of empty rows; the stream agrees with the whole read whatever the cuts.
TEST(CsvStreamRandom, GivesTheTextAndTheErrorOfTheWholeRead) {
    static const char* const kSeps[] = {",", ";", "\t"};
    static const char* const kBreaks[] = {"\n", "\r", "\r\n"};
    static const char* const kCells[] = {"",         " ",  "c",        " d ",  "\"a,\"\"\nb\"",
                                         "\"\r\n\"", "\t", "\xC2\xA0", "\"\"", "e\tf"};
    std::mt19937 rng(11);
    const auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
    for (int round = 0; round < 300; ++round) {
        const std::string sep = pick(kSeps);
        const unsigned strayOdds = 8 + rng() % 400;
        std::string text;
        const std::size_t rows = 1 + rng() % 30;
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t cells = rng() % 3 == 0 ? 0 : rng() % 6;
            for (std::size_t c = 0; c < cells; ++c) {
                if (c > 0) text += sep;
                if (rng() % strayOdds == 0) text += "\"";
                text += pick(kCells);
            }
            text += pick(kBreaks);
        }
        const std::string name = round % 5 == 0 ? "r.tsv" : "r.csv";
        for (const std::size_t pieceBytes : {2U, 13U}) {
            expectSame(name, text, round % 2 == 0 ? 1 : 3, pieceBytes);
            if (HasFatalFailure()) return;
        }
    }
}

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "csv_stream_XXXXXX").string();
        _path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(_path); }
    const fs::path& path() const { return _path; }

  private:
    fs::path _path;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The workbook's conversion writes the file that reading and writing its sheet writes, keeps no
// sheet, and leaves an earlier file of that name whole when the read fails late.
TEST(CsvStreamConvert, WritesWhatTheSheetWritesAndNothingOnAnError) {
    const TempDir dir;
    const fs::path book = dir.path() / "book.csv";
    const fs::path target = dir.path() / "out.tsv";
    const fs::path written = dir.path() / "out_Sheet1.tsv";
    std::string text = "k,v\n";
    for (int r = 0; r < 2000; ++r) text += std::to_string(r) + ",\" x\ny \",\n";
    put(book, text);
    for (const unsigned threads : {1U, 4U}) {
        const detail::ScopedPieceSizes sizes(cutInto(97));
        Spreadsheet read(File(book.string()), HomeFolders::Ignored);
        read.setThreads(threads).readSync();
        const std::vector<File> files = read.writeSync("Sheet1", File(target.string()));
        ASSERT_EQ(files.size(), 1U);
        const std::string expected = slurp(written);
        fs::remove(written);

        Spreadsheet streamed(File(book.string()), HomeFolders::Ignored);
        std::vector<std::string> reported;
        streamed.setThreads(threads).convertSheetsSync(
            {"Sheet1"}, File(target.string()),
            [&](const File& out) { reported.push_back(out.path()); });
        EXPECT_EQ(reported, std::vector<std::string>{written.string()});
        EXPECT_TRUE(streamed.isEmpty());
        EXPECT_EQ(slurp(written), expected);
    }
    // An unclosed cell at the very end: the error of the read, the old file as it was, and no
    // temporary left beside it.
    put(book, text + "\"open,\n");
    put(written, "old");
    for (const unsigned threads : {1U, 4U}) {
        const detail::ScopedPieceSizes sizes(cutInto(97));
        Spreadsheet streamed(File(book.string()), HomeFolders::Ignored);
        streamed.setThreads(threads);
        try {
            streamed.convertSheetsSync({"Sheet1"}, File(target.string()), [](const File&) {
                ADD_FAILURE() << "a failed read reported a file";
            });
            ADD_FAILURE() << "the read did not fail";
        } catch (const FormatError& e) {
            EXPECT_NE(
                std::string(e.what()).find("incomplete or invalid last row, starting at line"),
                std::string::npos)
                << e.what();
        }
        EXPECT_EQ(slurp(written), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
    // A bound passed where the pieces cannot tell which error comes first: the conversion gives
    // the error of readSync, and writes nothing.
    put(book, text);
    for (const unsigned threads : {1U, 4U}) {
        const detail::ScopedPieceSizes sizes(cutInto(97));
        std::string expected;
        try {
            Spreadsheet(File(book.string()), HomeFolders::Ignored)
                .setThreads(threads)
                .setLimits({.cells = 3000})
                .readSync();
        } catch (const FormatError& e) {
            expected = e.what();
        }
        ASSERT_NE(expected, "");
        Spreadsheet streamed(File(book.string()), HomeFolders::Ignored);
        streamed.setThreads(threads).setLimits({.cells = 3000});
        try {
            streamed.convertSheetsSync({"Sheet1"}, File(target.string()), [](const File&) {
                ADD_FAILURE() << "a failed read reported a file";
            });
            ADD_FAILURE() << "the read did not fail";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.what(), expected);
        }
        EXPECT_EQ(slurp(written), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
}

// The file's text, or the error, of readSync followed by writeSync, and of convertSheetsSync,
// which reads a file on disk a piece at a time.
struct Converted {
    std::string text;
    std::string error;
};

Converted readAndWrite(const fs::path& book, const fs::path& target, unsigned threads,
                       const ReadLimits& limits, char delimiter, bool stream) {
    Converted out;
    const fs::path written = target.parent_path() / (target.stem().string() + "_Sheet1.tsv");
    fs::remove(written);
    try {
        Spreadsheet workbook(File(book.string()), HomeFolders::Ignored);
        workbook.setThreads(threads).setLimits(limits).setDelimiter(delimiter);
        if (stream) {
            workbook.convertSheetsSync({"Sheet1"}, File(target.string()), [](const File&) {});
        } else {
            workbook.readSync().writeSync("Sheet1", File(target.string()));
        }
        out.text = slurp(written);
    } catch (const QuarnError& e) {
        out.error = e.what();
    }
    return out;
}

void expectSameFile(const fs::path& dir, const std::string& name, const std::string& bytes,
                    const ReadLimits& limits = {}, char delimiter = 0) {
    const fs::path book = dir / name;
    put(book, bytes);
    for (const unsigned threads : {1U, 3U}) {
        for (const std::size_t pieceBytes : {0U, 3U, 8U, 29U}) {
            SCOPED_TRACE(name + " " + ::testing::PrintToString(bytes.substr(0, 200)) + " on " +
                         std::to_string(threads) + " threads, pieces of " +
                         std::to_string(pieceBytes));
            const detail::ScopedPieceSizes sizes(cutInto(pieceBytes));
            const Converted whole =
                readAndWrite(book, dir / "out.tsv", threads, limits, delimiter, false);
            const Converted streamed =
                readAndWrite(book, dir / "out.tsv", threads, limits, delimiter, true);
            ASSERT_EQ(streamed.error, whole.error);
            ASSERT_EQ(streamed.text, whole.text);
        }
    }
}

// A file on disk is checked for UTF-8 and cut in one pass over stretches of it, and its pieces are
// read as the stream goes: the file written is that of the whole read, whatever the cuts.
class CsvStreamFile : public ::testing::TestWithParam<Case> {};

TEST_P(CsvStreamFile, WritesWhatReadingAndWritingTheSheetWrites) {
    const Case& c = GetParam();
    const TempDir dir;
    expectSameFile(dir.path(), c.file, c.bytes, c.limits, c.delimiter);
}

INSTANTIATE_TEST_SUITE_P(Table, CsvStreamFile, ::testing::ValuesIn(kCases), caseName);

// Characters of two, three and four bytes wherever the stretches of the check are cut, in plain
// and enclosed cells, with now and then a byte that makes the text no UTF-8 (a lone continuation
// byte, a cut sequence, five continuation bytes, an overlong form): read as Latin-1 then.
TEST(CsvStreamFileRandom, TellsUtf8WhereverTheStretchesAreCut) {
    static const char* const kChars[] = {
        "a", " ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC2\xA0"};
    static const char* const kFaults[] = {"\x80", "\xE2\x82", "\xC3\x80\x80\x80\x80\x80",
                                          "\xC0\xAF", "\xFF"};
    const TempDir dir;
    std::mt19937 rng(3);
    const auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
    const auto run = [&] {
        std::string out;
        for (std::size_t n = rng() % 6; n > 0; --n) out += pick(kChars);
        return out;
    };
    int faults = 0;
    int failed = 0;
    for (int round = 0; round < 60; ++round) {
        std::string text;
        for (std::size_t rows = 1 + rng() % 8; rows > 0; --rows) {
            for (std::size_t cells = 1 + rng() % 4; cells > 0; --cells) {
                text += rng() % 3 == 0 ? "\"" + run() + "\n" + run() + "\"" : run();
                text += cells > 1 ? "," : rng() % 2 == 0 ? "\n" : "\r\n";
            }
        }
        if (round % 3 == 0) {
            text.insert(rng() % (text.size() + 1), pick(kFaults));
            ++faults;
        }
        expectSameFile(dir.path(), "r.csv", text);
        if (HasFatalFailure()) return;
        failed += readAndWrite(dir.path() / "r.csv", dir.path() / "out.tsv", 1, {}, 0, false)
                          .error.empty()
                      ? 0
                      : 1;
    }
    EXPECT_EQ(faults, 20);
    // Most texts read.
    EXPECT_LT(failed, 20);
}

}  // namespace
}  // namespace quarn
