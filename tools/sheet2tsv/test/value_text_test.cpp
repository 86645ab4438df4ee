/*
 * Checks how cell values, rows, sheet picks and output files turn into the text and files that
 * sheet2tsv produces. Small builders make one Value per kind, and tables of cases compare the JSON
 * and CSV forms of the same value side by side. Whole rows go through RowWriter into a sink that
 * joins the pieces, so the checks see both the text and how it was cut up. Sheet choice runs
 * against one fixed workbook list, and file replacement runs in a temporary directory.
 */
#include "value_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "output_file.h"
#include "pkg_spreadsheet.h"
#include "sheet_choice.h"
#include "testing/temp_home.h"

namespace {

namespace fs = std::filesystem;
using quarn::Value;
using quarn::ValueKind;
using quarn::sheet2tsv::RowForm;
using quarn::sheet2tsv::RowWriter;

// The kind is a parameter because error values carry their content in the text field too, as the
// "#N/A" case shows.
Value text(std::string_view t, ValueKind kind = ValueKind::Text) {
    Value v;
    v.kind = kind;
    v.text = t;
    return v;
}
Value integer(std::int64_t n) {
    Value v;
    v.kind = ValueKind::Integer;
    v.integer = n;
    return v;
}
Value real(double d) {
    Value v;
    v.kind = ValueKind::Real;
    v.real = d;
    return v;
}
Value boolean(bool b) {
    Value v;
    v.kind = ValueKind::Boolean;
    v.boolean = b;
    return v;
}
// What the milliseconds count from depends on the kind: 1970-01-01 for Date and DateTime, midnight
// for Time, and nothing for Duration, which is a signed length.
Value timed(ValueKind kind, std::int64_t ms) {
    Value v;
    v.kind = kind;
    v.milliseconds = ms;
    return v;
}

std::string json(const Value& v) {
    std::string out;
    quarn::sheet2tsv::appendJson(out, v);
    return out;
}
std::string csv(const Value& v) {
    std::string out;
    quarn::sheet2tsv::appendCsv(out, v);
    return out;
}

// Each value as both forms write it; the CSV column is the JSON one without the string's quotes
// unless the field must be quoted.
TEST(ValueText, EachKindInJsonAndCsv) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // -9007199254740993 is -(2^53 + 1), which a double cannot hold, so a detour through double
    // would change its last digit. Day 19248 after 1970-01-01 is 2022-09-13, and 25'920'000 ms are
    // 7.2 hours, hence 07:12:00. JSON has no literal for infinity or NaN, so those reals become
    // strings there.
    const struct {
        const char* what;
        Value value;
        const char* json;
        const char* csv;
    } cases[] = {
        {"empty", Value{}, "null", ""},
        {"text", text("Anna"), R"("Anna")", "Anna"},
        {"text as written", text("  two\nlines\t"), R"("  two\nlines\t")", "\"  two\nlines\t\""},
        {"empty text", text(""), R"("")", ""},
        {"error", text("#N/A", ValueKind::Error), R"("#N/A")", "#N/A"},
        {"integer", integer(42), "42", "42"},
        {"negative integer", integer(-9007199254740993), "-9007199254740993", "-9007199254740993"},
        {"smallest integer", integer(std::numeric_limits<std::int64_t>::min()),
         "-9223372036854775808", "-9223372036854775808"},
        {"real", real(2.5), "2.5", "2.5"},
        {"real without fraction", real(3), "3.0", "3.0"},
        {"shortest that reads back", real(0.1 + 0.2), "0.30000000000000004", "0.30000000000000004"},
        {"large real", real(1e21), "1e+21", "1e+21"},
        {"small real", real(1.5e-7), "1.5e-7", "1.5e-7"},
        {"negative zero", real(-0.0), "-0.0", "-0.0"},
        {"infinity", real(kInf), R"("Infinity")", "Infinity"},
        {"negative infinity", real(-kInf), R"("-Infinity")", "-Infinity"},
        {"not a number", real(std::nan("")), R"("NaN")", "NaN"},
        {"true", boolean(true), "true", "true"},
        {"false", boolean(false), "false", "false"},
        {"date", timed(ValueKind::Date, 19248 * 86'400'000LL), R"("2022-09-13")", "2022-09-13"},
        {"date and time", timed(ValueKind::DateTime, 19248 * 86'400'000LL + 25'920'000),
         R"("2022-09-13T07:12:00")", "2022-09-13T07:12:00"},
        {"time", timed(ValueKind::Time, 25'920'250), R"("07:12:00.250")", "07:12:00.250"},
        {"duration", timed(ValueKind::Duration, -1'800'000), R"("-00:30:00")", "-00:30:00"},
    };
    // The checks don't stop at a failure, so one run reports every broken kind, and the label
    // tells which one it was.
    for (const auto& c : cases) {
        EXPECT_EQ(json(c.value), c.json) << c.what;
        EXPECT_EQ(csv(c.value), c.csv) << c.what;
    }
}

TEST(ValueText, JsonStringsEscapeQuotesBackslashesAndControlCharacters) {
    // The inputs are std::string, not char pointers, so that the NUL case keeps its tail: the
    // explicit length 7 covers three letters, the NUL and three more letters.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir\\", R"("C:\\dir\\")"},
        {"a\nb\r\nc\td", R"("a\nb\r\nc\td")"},
        {"\b\f", R"("\b\f")"},
        {std::string("nul\0end", 7), R"("nul\u0000end")"},
        {"\x01\x1B\x1F", R"("\u0001\u001B\u001F")"},
        // DEL and everything from 0x80 stand as they are: JSON needs no escape for them.
        {"\x7F", "\"\x7F\""},
        {"straße, 東京, 😀", "\"straße, 東京, 😀\""},
        {"/ stays", R"("/ stays")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        std::string out;
        quarn::sheet2tsv::appendJsonString(out, c.in);
        // PrintToString shows control characters as escapes, so a failing case stays readable in
        // the log.
        EXPECT_EQ(out, c.out) << ::testing::PrintToString(c.in);
    }
}

TEST(ValueText, CsvQuotesWhatWouldSplitTheField) {
    // A quote inside a field is doubled and the whole field is then wrapped, so a lone quote
    // becomes four: one opens, two stand for the quote, one closes. A carriage return forces
    // quotes even without a line feed.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"\"\"", "\"\"\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\ronly", "\"cr\ronly\""},
        {"crlf\r\n", "\"crlf\r\n\""},
        // A separator of another file, spaces and tabs need no quotes in a comma file.
        {"a;b\tc ", "a;b\tc "},
        {" lead", " lead"},
        {"it's", "it's"},
        {"é,ü", "\"é,ü\""},
    };
    for (const auto& c : cases) {
        std::string out;
        quarn::sheet2tsv::appendCsvField(out, c.in);
        EXPECT_EQ(out, c.out) << ::testing::PrintToString(c.in);
    }
}

// Row numbers count from 0, and gaps between them are allowed: they stand for rows without cells.
struct Row {
    std::size_t number;
    std::vector<Value> cells;
};

std::string writeRows(RowForm form, const std::vector<Row>& rows) {
    std::string out;
    std::size_t pieces = 0;
    // The sink appends to locals captured by reference, so they are declared before the writer and
    // outlive it. Each piece is added to the string during the call, so no view is kept
    // afterwards.
    RowWriter writer(form, [&](std::string_view piece) {
        out += piece;
        ++pieces;
    });
    for (const Row& row : rows) writer.write({row.number, row.cells});
    writer.finish();
    // Small outputs must arrive in at most one piece, and larger ones may add one for each full
    // MiB. Forty bytes give 1 + 0, so a writer that called the sink for each row would fail here.
    EXPECT_LE(pieces, 1u + out.size() / (std::size_t{1} << 20));
    return out;
}

// The rows between and after the rows with values, and the empty cells at a row's end.
TEST(ValueText, RowsRunFromTheFirstToTheLastValue) {
    // Row 0 gives the first line, rows 1 to 3 give three empty ones, and row 4 loses its two
    // trailing empty cells but keeps the leading one. Rows 5 and 6 come after the last value and
    // give no line, so an empty row can only be written once a later value turns up.
    const std::vector<Row> rows = {
        {0, {text("a"), Value{}, integer(1)}},
        {1, {}},
        // A row that the walk skipped, and one whose cells are all empty.
        {3, {Value{}, Value{}}},
        {4, {Value{}, text("x,y"), Value{}, Value{}}},
        {5, {}},
        {6, {Value{}}},
    };
    EXPECT_EQ(writeRows(RowForm::JsonLines, rows), "[\"a\",null,1]\n[]\n[]\n[]\n[null,\"x,y\"]\n");
    EXPECT_EQ(writeRows(RowForm::Csv, rows), "a,,1\n\n\n\n,\"x,y\"\n");

    // A sheet whose first rows hold nothing starts with them.
    EXPECT_EQ(writeRows(RowForm::JsonLines, {{2, {boolean(true)}}}), "[]\n[]\n[true]\n");
    EXPECT_EQ(writeRows(RowForm::Csv, {{2, {boolean(false)}}}), "\n\nfalse\n");
    // Without a single value there is no line at all, not even for rows that were handed over.
    EXPECT_EQ(writeRows(RowForm::JsonLines, {{0, {}}, {1, {Value{}}}}), "");
    EXPECT_EQ(writeRows(RowForm::Csv, {}), "");
}

// A long sheet goes to the sink in pieces, not as one text; the pieces join to the same lines.
TEST(ValueText, ALongSheetIsHandedOverInPieces) {
    std::string out;
    std::size_t largest = 0;
    std::size_t pieces = 0;
    RowWriter writer(RowForm::Csv, [&](std::string_view piece) {
        out += piece;
        largest = std::max(largest, piece.size());
        ++pieces;
    });
    const std::string cell(100, 'x');
    // The string behind the cells is a named local, so it lives until the writer has finished.
    const std::vector<Value> cells(10, text(cell));
    constexpr std::size_t kRows = 10'000;  // about 10 MB
    for (std::size_t r = 0; r < kRows; ++r) writer.write({r, cells});
    writer.finish();
    // About 10.1 million bytes in pieces of roughly 1 MiB make around ten calls. The two bounds
    // leave room for another buffer size but rule out one huge text.
    EXPECT_GT(pieces, 5u);
    EXPECT_LT(largest, std::size_t{2} << 20);
    // A row is ten cells of 100 characters, nine commas and a line feed, so 1010 bytes or 10 *
    // 101. A wrong size ends the test here, before the substr calls below rely on it.
    ASSERT_EQ(out.size(), kRows * (10 * 101));
    std::string line;
    for (int i = 0; i < 10; ++i) line += (i == 0 ? "" : ",") + cell;
    line += '\n';
    // The step samples eleven rows, 0 to 9970, spread over the whole output, so a byte lost or
    // doubled where two pieces meet shifts the rows after it and shows up.
    for (std::size_t r = 0; r < kRows; r += 997) {
        ASSERT_EQ(out.substr(r * line.size(), line.size()), line) << r;
    }
}

using quarn::SheetInfo;
using quarn::SheetKind;
using quarn::SheetVisibility;
using quarn::sheet2tsv::SheetPick;

// The order matters: the tests refer to these sheets by place, and the messages list them in this
// order. Worksheets stand at indexes 0, 2 and 4, with a chart sheet and another kind between them.
const std::vector<SheetInfo> kBook = {
    {"Data", SheetKind::Worksheet, SheetVisibility::Visible},
    {"Chart1", SheetKind::ChartSheet, SheetVisibility::Visible},
    {"Hidden", SheetKind::Worksheet, SheetVisibility::Hidden},
    {"Macro", SheetKind::Other, SheetVisibility::VeryHidden},
    {"Last", SheetKind::Worksheet, SheetVisibility::Visible},
};

// The leading flag tells which of the other two fields counts: false for the name, true for the
// position.
SheetPick named(const std::string& name) {
    return {false, name, 0};
}
SheetPick at(std::size_t position) {
    return {true, {}, position};
}

TEST(SheetChoice, EveryWorksheetOrThePicksInTheirOrder) {
    // Picks count positions from 1, while the results are indexes from 0, so at(5) and at(3)
    // become 4 and 2. In the last case the four picks resolve to 0, 0, 4, 4, and the first mention
    // of each sheet sets its place. Skipped sheets are reported only when nothing was picked.
    const struct {
        const char* what;
        std::vector<SheetPick> picks;
        std::vector<std::size_t> chosen;
        std::vector<std::size_t> skipped;
    } cases[] = {
        {"no pick: the worksheets, hidden ones too", {}, {0, 2, 4}, {1, 3}},
        {"by name", {named("Last"), named("Data")}, {4, 0}, {}},
        {"by position, chart sheets counted", {at(5), at(3)}, {4, 2}, {}},
        {"both, each sheet once", {at(1), named("Data"), named("Last"), at(5)}, {0, 4}, {}},
    };
    for (const auto& c : cases) {
        const quarn::sheet2tsv::SheetChoice choice = quarn::sheet2tsv::chooseSheets(kBook, c.picks);
        EXPECT_EQ(choice.chosen, c.chosen) << c.what;
        EXPECT_EQ(choice.skipped, c.skipped) << c.what;
    }
}

TEST(SheetChoice, PicksThatNameNoWorksheetAreRefused) {
    // Names match by exact case, so 'data' does not find 'Data'. Position 6 is one past the five
    // sheets. A valid pick does not rescue a bad one: at(1) followed by at(2) refuses the whole
    // choice.
    const struct {
        std::vector<SheetPick> picks;
        std::string message;
    } cases[] = {
        {{named("data")},
         "no sheet named 'data'; the workbook's sheets: 'Data', 'Chart1', 'Hidden', 'Macro', "
         "'Last'"},
        {{at(6)},
         "no sheet at position 6; the workbook's sheets: 'Data', 'Chart1', 'Hidden', 'Macro', "
         "'Last'"},
        {{at(1), at(2)}, "sheet 'Chart1' is a chart sheet, which holds no cells"},
        {{named("Macro")}, "sheet 'Macro' is no worksheet, which holds no cells"},
    };
    for (const auto& c : cases) {
        try {
            quarn::sheet2tsv::chooseSheets(kBook, c.picks);
            // Reached only if the call returns; without it, a pick that was wrongly accepted would
            // pass unnoticed.
            ADD_FAILURE() << c.message;
        } catch (const quarn::QuarnError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // A workbook without sheets still gives the argument error for position 1.
    EXPECT_THROW(quarn::sheet2tsv::chooseSheets({}, {at(1)}), quarn::ArgumentError);
}

TEST(SheetChoice, ListsNamesOrNamesWithKindAndVisibility) {
    EXPECT_EQ(quarn::sheet2tsv::sheetList(kBook, false), "Data\nChart1\nHidden\nMacro\nLast\n");
    EXPECT_EQ(quarn::sheet2tsv::sheetList(kBook, true),
              "Data\tworksheet\tvisible\n"
              "Chart1\tchartsheet\tvisible\n"
              "Hidden\tworksheet\thidden\n"
              "Macro\tother\tveryhidden\n"
              "Last\tworksheet\tvisible\n");
    EXPECT_EQ(quarn::sheet2tsv::skippedText(kBook[1]), "skipped sheet 'Chart1', a chart sheet");
    // The line feed in the name comes out as a backslash and an n, which keeps the message on one
    // line.
    EXPECT_EQ(quarn::sheet2tsv::skippedText({"a\nb", SheetKind::Other, {}}),
              "skipped sheet 'a\\nb', no worksheet");
}

// Binary mode keeps line ends as they are on disk. A file that can't be opened reads as an empty
// string, so a missing target fails the comparisons below.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file of that name is the old one whole until the new one is committed, and a file that is
// not committed leaves nothing behind.
TEST(ReplacingFile, ReplacesWholeOrNotAtAll) {
    quarn::testing::TempDir dir{"replacing-file"};
    const fs::path target = dir.path() / "out.csv";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anything reads the file.
    std::ofstream(target) << "old\n";
    {
        // The inner block ends without a commit, so the destructor has to discard what was
        // written.
        quarn::sheet2tsv::ReplacingFile file(target.string());
        file.write("new, ");
        EXPECT_EQ(readAll(target), "old\n");
    }
    EXPECT_EQ(readAll(target), "old\n");
    // One entry means that only the target is left, with no working file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    {
        quarn::sheet2tsv::ReplacingFile file(target.string());
        file.write("new, ");
        file.write("whole\n");
        file.commit();
    }
    EXPECT_EQ(readAll(target), "new, whole\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // The parent directory does not exist, so the constructor itself must throw, before any write.
    // The message joins the full path with the system's text for the error.
    try {
        quarn::sheet2tsv::ReplacingFile file((dir.path() / "missing" / "out.csv").string());
        ADD_FAILURE();
    } catch (const quarn::FileSystemError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write " +
                                             (dir.path() / "missing" / "out.csv").string() +
                                             ": No such file or directory");
    }
}

}  // namespace
