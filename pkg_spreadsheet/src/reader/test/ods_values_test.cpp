// The typed reading of .ods: the tables listed with their visibility, and the values of their
// cells as the content writes them, from contents built in memory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../decoder/test/ods_package.h"
#include "../../decoder/test/zip_builder.h"
#include "../workbook_reader.h"
#include "pkg_spreadsheet.h"
#include "value_text.h"

namespace quarn {
namespace {

using testing::describe;
using testing::odsContent;
using testing::odsPackage;

// Builds the whole package in memory and opens it as "book.ods". The extension selects the format,
// and the error messages expected further down begin with that name.
WorkbookReader openContent(const std::string& styles, const std::string& body,
                           const ReaderOptions& options = {}) {
    return WorkbookReader::fromBytes("book.ods", odsPackage(odsContent(styles, body)), options);
}

// The parts are joined without escaping. The attributes follow the closing quote of the name
// directly, so they have to begin with a space, as in " table:style-name=\"ta1\"".
std::string table(const std::string& name, const std::string& rows,
                  const std::string& attributes = "") {
    return "<table:table table:name=\"" + name + "\"" + attributes + ">" + rows + "</table:table>";
}

// The rows of the first table of a body, described.
std::vector<std::string> rowsOf(const std::string& rows, const ReaderOptions& options = {}) {
    // The table is called T, which is the sheet name quoted by the message for a row that is too
    // wide.
    WorkbookReader book = openContent("", table("T", rows), options);
    return describe(book.readSheet(0));
}

// One cell element and the single value expected of it; the test adds the row and the table around
// it.
struct CellCase {
    const char* name;
    std::string cell;  // one table:table-cell element
    std::string value;
};

// Has to stay in the namespace of CellCase for GoogleTest to find it; a failure then names the
// case.
void PrintTo(const CellCase& c, std::ostream* os) {
    *os << c.name;
}

class OdsCellValues : public ::testing::TestWithParam<CellCase> {};

// A cell that gave no value would make its row a trailing empty one, which is not handed over. The
// assertion on the count catches that before the first row is indexed.
TEST_P(OdsCellValues, GivesTheValueAsWritten) {
    const std::vector<std::string> rows =
        rowsOf("<table:table-row>" + GetParam().cell + "</table:table-row>");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], GetParam().value);
}

// Left open after a space, so that each case goes on with attributes or closes the tag at once
// with ">". Cases whose formula ends in ()" use the raw string delimiter x, since a plain raw
// string would end at that )".
const std::string kCell = "<table:table-cell ";

// A number is an integer when it is whole and fits 64 bits, however it is written: 3.0 gives 3 and
// 1E+015 fits, while 1E+021 does not. The largest integer must not pass through a double, which
// would round it up by one. "#N/A" is an error only in a cell with a formula. A time below 24
// hours is a time of day, P1DT2H is 24 + 2 = 26 hours and so a duration, and a negative time is a
// duration even at half an hour.
INSTANTIATE_TEST_SUITE_P(
    Table, OdsCellValues,
    ::testing::Values(
        CellCase{"integer", kCell + R"(office:value-type="float" office:value="42"/>)", "I:42"},
        CellCase{"negative", kCell + R"(office:value-type="float" office:value="-7"/>)", "I:-7"},
        CellCase{"whole with a fraction",
                 kCell + R"(office:value-type="float" office:value="3.0"/>)", "I:3"},
        CellCase{"exponent that fits",
                 kCell + R"(office:value-type="float" office:value="1E+015"/>)",
                 "I:1000000000000000"},
        CellCase{"exponent too large",
                 kCell + R"(office:value-type="float" office:value="1E+021"/>)", "R:1e+21"},
        CellCase{"largest integer",
                 kCell + R"(office:value-type="float" office:value="9223372036854775807"/>)",
                 "I:9223372036854775807"},
        CellCase{"real", kCell + R"(office:value-type="float" office:value="0.1"/>)", "R:0.1"},
        CellCase{"percentage", kCell + R"(office:value-type="percentage" office:value="0.25"/>)",
                 "R:0.25"},
        CellCase{"currency",
                 kCell + R"(office:value-type="currency" office:currency="EUR" )"
                         R"(office:value="12"><text:p>12,00 €</text:p></table:table-cell>)",
                 "I:12"},
        CellCase{"boolean true",
                 kCell + R"(office:value-type="boolean" office:boolean-value="true"/>)", "B:true"},
        CellCase{"boolean false",
                 kCell + R"(office:value-type="boolean" office:boolean-value="false"/>)",
                 "B:false"},
        CellCase{"TRUE() as a float",
                 kCell + R"x(table:formula="of:=TRUE()" office:value-type="float" )x"
                         R"(office:value="1"/>)",
                 "B:true"},
        CellCase{"text kept untrimmed",
                 kCell + R"(office:value-type="string"><text:p>  a &amp; b </text:p>)"
                         "</table:table-cell>",
                 "T:  a & b "},
        CellCase{"spaces, tabs and breaks",
                 kCell + R"(office:value-type="string"><text:p>a<text:s text:c="3"/>b)"
                         "<text:tab/>c<text:line-break/>d<text:s/></text:p></table:table-cell>",
                 "T:a   b\tc\nd "},
        CellCase{"paragraphs joined",
                 kCell + R"(office:value-type="string"><text:p>one</text:p><text:p/>)"
                         "<text:p><text:span>three</text:span></text:p></table:table-cell>",
                 "T:one\n\nthree"},
        CellCase{"no value type takes the text",
                 kCell + "><text:p>plain</text:p></table:table-cell>", "T:plain"},
        CellCase{"an empty paragraph is the empty text",
                 kCell + R"(office:value-type="string"><text:p/></table:table-cell>)", "T:"},
        CellCase{"error the file states",
                 kCell + R"(table:formula="of:=1/0" office:value-type="string" )"
                         R"(office:string-value="" calcext:value-type="error">)"
                         "<text:p>#DIV/0!</text:p></table:table-cell>",
                 "E:#DIV/0!"},
        CellCase{"error text of a formula without value type",
                 kCell + R"x(table:formula="of:=NA()"><text:p>#N/A</text:p></table:table-cell>)x",
                 "E:#N/A"},
        CellCase{"error text without a formula is text",
                 kCell + "><text:p>#N/A</text:p></table:table-cell>", "T:#N/A"},
        CellCase{"a formula's text that is no error",
                 kCell + R"(table:formula="of:=&quot;#x&quot;"><text:p>#x</text:p>)"
                         "</table:table-cell>",
                 "T:#x"},
        CellCase{"date", kCell + R"(office:value-type="date" office:date-value="2022-09-13"/>)",
                 "D:2022-09-13"},
        CellCase{"date-time",
                 kCell + R"(office:value-type="date" office:date-value="2022-09-13T14:30:05"/>)",
                 "DT:2022-09-13T14:30:05"},
        CellCase{"date-time at midnight",
                 kCell + R"(office:value-type="date" office:date-value="2022-09-13T00:00:00"/>)",
                 "DT:2022-09-13T00:00:00"},
        CellCase{"date-time with a fraction",
                 kCell + R"(office:value-type="date" )"
                         R"(office:date-value="2022-09-13T14:30:05.25"/>)",
                 "DT:2022-09-13T14:30:05.250"},
        CellCase{"date-time in UTC",
                 kCell + R"(office:value-type="date" office:date-value="2022-09-13T14:30:05Z"/>)",
                 "DT:2022-09-13T14:30:05Z"},
        CellCase{"date-time with its zone kept",
                 kCell + R"(office:value-type="date" )"
                         R"(office:date-value="2022-09-13T14:30:05+01:00"/>)",
                 "DT:2022-09-13T14:30:05+01:00"},
        CellCase{"date-time west of Greenwich",
                 kCell + R"(office:value-type="date" )"
                         R"(office:date-value="2022-09-13T14:30:05-05:30"/>)",
                 "DT:2022-09-13T14:30:05-05:30"},
        CellCase{"year before the common era",
                 kCell + R"(office:value-type="date" office:date-value="-0044-03-15"/>)",
                 "D:-000044-03-15"},
        CellCase{"time", kCell + R"(office:value-type="time" office:time-value="PT10H20M30S"/>)",
                 "TM:10:20:30"},
        CellCase{"time with a fraction",
                 kCell + R"(office:value-type="time" office:time-value="PT00H00M01.5S"/>)",
                 "TM:00:00:01.500"},
        CellCase{"a day or more is a duration",
                 kCell + R"(office:value-type="time" office:time-value="PT36H00M00S"/>)",
                 "DU:36:00:00"},
        CellCase{"days and hours",
                 kCell + R"(office:value-type="time" office:time-value="P1DT2H"/>)", "DU:26:00:00"},
        CellCase{"negative duration",
                 kCell + R"(office:value-type="time" office:time-value="-PT0H30M0S"/>)",
                 "DU:-00:30:00"},
        CellCase{"a time that is no duration is the normal form's text",
                 kCell + R"(office:value-type="time" office:time-value="PT1Y"/>)", "T:1"}));

// Repeat counts are applied where a value follows and dropped where none does. Both halves matter:
// losing a count in the middle would shift later cells and rows, and following one at the end
// would build masses of empty cells.
TEST(OdsRows, RepeatsAreHandedOverAsOftenAsRepeatedAndTrailingEmptinessIsNot) {
    const std::string a = R"(<table:table-cell office:value-type="string"><text:p>a</text:p>)"
                          "</table:table-cell>";
    // Three empty cells in one element. Before a value they become three "-", and in a row of
    // their own they leave a row without cells.
    const std::string empty = "<table:table-cell table:number-columns-repeated=\"3\"/>";
    // The first row holds 2 ones, 3 empty cells and the text, so 2 + 3 + 1 = 6 cells, and the
    // 16000 empty cells behind them are dropped. The last element stands for 1048000 rows of 1024
    // cells, over a billion empty cells, so the walk has to pass over it without building them.
    const std::vector<std::string> rows = rowsOf(
        "<table:table-row table:number-rows-repeated=\"2\">"
        "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"float\" "
        "office:value=\"1\"/>" +
        empty + a + "<table:table-cell table:number-columns-repeated=\"16000\"/>" +
        "</table:table-row>"
        // Empty rows between values are handed over without cells; a row of empty cells too.
        "<table:table-row table:number-rows-repeated=\"2\">" +
        empty + "</table:table-row><table:table-row>" + empty + "</table:table-row>" +
        "<table:table-row><table:covered-table-cell/>" + a +
        "</table:table-row>"
        // Trailing empty rows are never handed over, however often they repeat.
        "<table:table-row table:number-rows-repeated=\"1048000\">"
        "<table:table-cell table:number-columns-repeated=\"1024\"/></table:table-row>");
    // Two equal rows, then 2 + 1 rows without cells, then the last row with a value: six in all.
    // The covered cell counts as a column, which puts the text of the last row in the second one.
    EXPECT_EQ(rows,
              (std::vector<std::string>{"I:1 | I:1 | - | - | - | T:a",
                                        "I:1 | I:1 | - | - | - | T:a", "", "", "", "- | T:a"}));
}

// A count is looked at only when something with a value depends on it. Files with a senseless
// count on trailing emptiness therefore stay readable.
TEST(OdsRows, ARepeatCountThatIsNoIntegerCountsOnlyWhereItIsKept) {
    // On trailing empty cells and rows it is never read.
    EXPECT_EQ(rowsOf("<table:table-row><table:table-cell office:value-type=\"float\" "
                     "office:value=\"1\"/><table:table-cell "
                     "table:number-columns-repeated=\"x\"/></table:table-row>"
                     "<table:table-row table:number-rows-repeated=\"y\"/>"),
              (std::vector<std::string>{"I:1"}));
    // Here the same "x" stands on a cell with a value. The reader needs the number to know how
    // many cells to hand over, so the row fails.
    EXPECT_THROW(rowsOf("<table:table-row><table:table-cell table:number-columns-repeated=\"x\" "
                        "office:value-type=\"float\" office:value=\"1\"/></table:table-row>"),
                 FormatError);
}

// 2000000 cells are more than kMaxRowValues, which is 2^20 = 1048576. The check has to come before
// the row is built, or one short element would already have claimed the memory that the bound is
// there to spare.
TEST(OdsRows, ARowTooWideIsRefusedBeforeItIsMade) {
    try {
        rowsOf(
            "<table:table-row><table:table-cell table:number-columns-repeated=\"2000000\" "
            "office:value-type=\"float\" office:value=\"1\"/></table:table-row>");
        FAIL() << "no error";
    } catch (const FormatError& e) {
        const std::string message = e.what();
        // rfind with position 0 can match only at the start, so this tests for a prefix; the
        // wording behind it, with the bound's value, is left open. The row is number 1 because
        // messages count from 1.
        EXPECT_EQ(message.rfind("book.ods: row 1 of sheet 'T' holds 2000000 cells", 0), 0u)
            << message;
    }
}

// A billion rows of one cell come from a single short element, and each repetition has to count
// against the limit as if it were written out. Were the element counted once, the walk would run
// through all of them.
TEST(OdsRows, RepeatedRowsAreBoundedByTheCellsOfTheRead) {
    ReaderOptions options;
    options.limits.cells = 1000;
    // Captured by reference, so the count is still there after the walk has thrown.
    std::size_t handed = 0;
    WorkbookReader book =
        openContent("",
                    table("T",
                          "<table:table-row table:number-rows-repeated=\"1000000000\">"
                          "<table:table-cell office:value-type=\"float\" "
                          "office:value=\"1\"/></table:table-row>"),
                    options);
    EXPECT_THROW(book.walkRows(0, [&](const RowValues&) { ++handed; }), QuarnError);
    // An upper bound only: with one cell per row and 1000 cells allowed, no more than 1000 rows
    // may arrive. How many do before the error is left open.
    EXPECT_LE(handed, 1000u);
}

TEST(OdsListing, NamesTheTablesInOrderWithTheirVisibilityAndBuildsNoCell) {
    // Cells that could not be read at all, and more of them than the read may hold: the listing
    // must not look at them.
    std::string many;
    // 50 cells against the limit of 10 set below, so a listing that counted the cells of this
    // table would already fail when the workbook is opened.
    for (int i = 0; i < 50; ++i) {
        many +=
            "<table:table-row><table:table-cell office:value-type=\"float\" "
            "office:value=\"1\"/></table:table-row>";
    }
    // A number that cannot be parsed: reading this cell throws, whatever the limits are.
    const std::string bad =
        "<table:table-row><table:table-cell office:value-type=\"float\" "
        "office:value=\"not a number\"/></table:table-row>";
    // ta1 and ta2 are table styles that show and hide. ce1 also says display="false" but belongs
    // to the family table-cell, so the table that names it has to stay visible: the family
    // decides, not the attribute alone.
    const std::string styles = R"(<style:style style:name="ta1" style:family="table">)"
                               R"(<style:table-properties table:display="true"/></style:style>)"
                               R"(<style:style style:name="ta2" style:family="table">)"
                               R"(<style:table-properties table:display="false"/></style:style>)"
                               R"(<style:style style:name="ce1" style:family="table-cell">)"
                               R"(<style:table-properties table:display="false"/></style:style>)";
    ReaderOptions options;
    options.limits.cells = 10;
    WorkbookReader book =
        openContent(styles,
                    table("Shown", many, " table:style-name=\"ta1\"") +
                        table("Hidden", bad, " table:style-name=\"ta2\"") +
                        table("  Spaced ", "", " table:style-name=\"ce1\"") + table("Plain", ""),
                    options);
    const std::vector<SheetInfo>& sheets = book.sheets();
    ASSERT_EQ(sheets.size(), 4u);
    // The names are expected with their outer spaces, exactly as the content has them.
    const std::vector<std::pair<std::string, SheetVisibility>> expected = {
        {"Shown", SheetVisibility::Visible},
        {"Hidden", SheetVisibility::Hidden},
        {"  Spaced ", SheetVisibility::Visible},
        {"Plain", SheetVisibility::Visible}};
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        EXPECT_EQ(sheets[i].name, expected[i].first);
        EXPECT_EQ(sheets[i].visibility, expected[i].second) << sheets[i].name;
        EXPECT_EQ(sheets[i].kind, SheetKind::Worksheet);
    }
    EXPECT_EQ(book.find("Hidden"), 1u);
    // The search compares whole names without trimming. "Spaced" is therefore not found although "
    // Spaced " is listed, and the result is npos.
    EXPECT_EQ(book.find("Spaced"), WorkbookReader::npos);
    // Walking them is what reads the cells.
    EXPECT_THROW(book.readSheet(0), QuarnError);
    // The error kind tells the causes apart: this table has a single cell, well within the limit,
    // and fails on its number, while the first fails on the count of its cells.
    EXPECT_THROW(book.readSheet(1), FormatError);
    // A table without rows reads as an empty list and not as an error.
    EXPECT_TRUE(book.readSheet(2).empty());
}

// The style that hides the table comes after it in the content. A table's visibility can therefore
// be settled only once later styles have been seen, and deciding it at the table's start tag would
// list this one as visible.
TEST(OdsListing, ALateTableStyleStillHidesItsTable) {
    const std::string body =
        table("A", "", " table:style-name=\"late\"") +
        R"(<office:automatic-styles><style:style style:name="late" style:family="table">)"
        R"(<style:table-properties table:display="false"/></style:style>)"
        "</office:automatic-styles>";
    EXPECT_EQ(openContent("", body).sheets()[0].visibility, SheetVisibility::Hidden);
}

// The good table stands between two that cannot be read, so neither the tables before the one
// asked for nor those after it may have their cells parsed.
TEST(OdsWalk, ReadsTheTableAskedForOnly) {
    const std::string bad =
        "<table:table-row><table:table-cell office:value-type=\"float\" "
        "office:value=\"x\"/></table:table-row>";
    const std::string one =
        "<table:table-row><table:table-cell office:value-type=\"float\" "
        "office:value=\"1\"/></table:table-row>";
    WorkbookReader book =
        openContent("", table("Bad", bad) + table("Good", one) + table("Worse", bad));
    // This sheet is read before the first one, which also shows that sheets may be read in any
    // order from the same reader.
    EXPECT_EQ(describe(book.readSheet(1)), (std::vector<std::string>{"I:1"}));
    try {
        book.readSheet(0);
        FAIL() << "no error";
    } catch (const FormatError& e) {
        // The message has three layers: the workbook's name in front, then the part inside the
        // package, then the line in that part.
        EXPECT_EQ(std::string(e.what()),
                  "book.ods: content.xml: office:value \"x\" is not a number (line 1)");
    }
    // There are three tables, at 0 to 2, so 3 is the first index past the end. It is an error of
    // the caller's argument and not of the file.
    EXPECT_THROW(book.readSheet(3), ArgumentError);
}

TEST(OdsWalk, GivesFormulasAndDataStylesWhenAsked) {
    // The number format is reached in two steps: the cell names the style ce1, and ce1 names the
    // data style N2. Two decimals and one integer digit make the code "0.00".
    const std::string styles = R"(<number:number-style style:name="N2"><number:number )"
                               R"(number:decimal-places="2" number:min-integer-digits="1"/>)"
                               R"(</number:number-style>)"
                               R"(<style:style style:name="ce1" style:family="table-cell" )"
                               R"(style:data-style-name="N2"/>)";
    // The second cell has neither a style nor a formula, which lets the test tell "asked for but
    // absent" from "not asked for".
    const std::string rows =
        R"(<table:table-row><table:table-cell table:style-name="ce1" table:formula="of:=[.B1]*2" )"
        R"(office:value-type="float" office:value="4"/><table:table-cell )"
        R"(office:value-type="float" office:value="2"/></table:table-row>)";
    ReaderOptions options;
    options.numberFormats = true;
    options.formulas = true;
    WorkbookReader asked = openContent(styles, table("T", rows), options);
    const auto cells = asked.readSheet(0);
    ASSERT_EQ(cells.size(), 1u);
    ASSERT_EQ(cells[0].size(), 2u);
    EXPECT_EQ(cells[0][0].numberFormat, "0.00");
    EXPECT_EQ(cells[0][0].formula, "of:=[.B1]*2");
    // Absence is an empty string, even though both options are on.
    EXPECT_EQ(cells[0][1].numberFormat, "");
    EXPECT_EQ(cells[0][1].formula, "");

    // Without the options both fields stay empty although the content has a style and a formula.
    // The reader is a temporary that is gone after this statement, so the rows have to own their
    // texts.
    const auto plain = openContent(styles, table("T", rows)).readSheet(0);
    EXPECT_EQ(plain[0][0].numberFormat, "");
    EXPECT_EQ(plain[0][0].formula, "");
}

// A data style as the content writes it, with the format code it has to be turned into.
struct DataStyleCase {
    const char* what;
    const char* styles;  // the data styles; the cell's is named N1
    // Empty when no code can be given, which is an expected result and not a failure.
    const char* code;
};

// Found by GoogleTest through the type's namespace; without it a failing case would be shown as
// bytes.
void PrintTo(const DataStyleCase& c, std::ostream* os) {
    *os << c.what;
}

class OdsDataStyleCodes : public ::testing::TestWithParam<DataStyleCase> {};

// Only numberFormat is compared; the cell's value 4 is there so that the row has something to hand
// over. The formulas option stays off, since it has no part in this.
TEST_P(OdsDataStyleCodes, AreWrittenAsTheirCodes) {
    const DataStyleCase& c = GetParam();
    // ce1 links the cell to N1 and is added in every case, even in the last one, whose styles are
    // empty. There the link leads nowhere, and the read has to succeed with an empty code.
    const std::string styles = std::string(c.styles) +
                               R"(<style:style style:name="ce1" style:family="table-cell" )"
                               R"(style:data-style-name="N1"/>)";
    const std::string rows = R"(<table:table-row><table:table-cell table:style-name="ce1" )"
                             R"(office:value-type="float" office:value="4"/></table:table-row>)";
    ReaderOptions options;
    options.numberFormats = true;
    const auto cells = openContent(styles, table("T", rows), options).readSheet(0);
    ASSERT_EQ(cells.size(), 1u) << c.what;
    EXPECT_EQ(cells[0][0].numberFormat, c.code) << c.what;
}

// Two decimals of which one is compulsory give ".0#", and grouping gives "#,##0". Hours that do
// not wrap at a day are put in brackets, [hh]. In the conditional case the style map for values
// from 0 upwards becomes the first section, "[>=0]0", and the style's own content the second,
// "[RED]-0". A plain "%", "-" or ":" is written as it is, while " kg" has to be quoted.
INSTANTIATE_TEST_SUITE_P(
    Styles, OdsDataStyleCodes,
    ::testing::Values(
        DataStyleCase{"grouped, with decimals",
                      R"(<number:number-style style:name="N1"><number:number )"
                      R"(number:decimal-places="2" number:min-decimal-places="1" )"
                      R"(number:min-integer-digits="1" number:grouping="true"/>)"
                      R"(</number:number-style>)",
                      "#,##0.0#"},
        DataStyleCase{"percent and a quoted unit",
                      R"(<number:percentage-style style:name="N1"><number:number )"
                      R"(number:decimal-places="1" number:min-integer-digits="1"/>)"
                      R"(<number:text>%</number:text></number:percentage-style>)",
                      "0.0%"},
        DataStyleCase{"scientific, fraction, text and currency",
                      R"(<number:number-style style:name="N1"><number:scientific-number )"
                      R"(number:decimal-places="2" number:min-integer-digits="1" )"
                      R"(number:min-exponent-digits="3"/><number:text> kg</number:text>)"
                      R"(</number:number-style>)",
                      "0.00E+000\" kg\""},
        DataStyleCase{"a currency before its number",
                      R"(<number:currency-style style:name="N1"><number:currency-symbol>)"
                      R"(€</number:currency-symbol><number:text> </number:text><number:number )"
                      R"(number:decimal-places="2" number:min-integer-digits="1"/>)"
                      R"(</number:currency-style>)",
                      "[$€] 0.00"},
        DataStyleCase{"a date, long and short",
                      R"(<number:date-style style:name="N1"><number:year number:style="long"/>)"
                      R"(<number:text>-</number:text><number:month number:style="long"/>)"
                      R"(<number:text>-</number:text><number:day/><number:text> </number:text>)"
                      R"(<number:month number:textual="true"/></number:date-style>)",
                      "yyyy-mm-d mmm"},
        DataStyleCase{"elapsed hours, seconds with decimals, AM/PM",
                      R"(<number:time-style style:name="N1" number:truncate-on-overflow="false">)"
                      R"(<number:hours number:style="long"/><number:text>:</number:text>)"
                      R"(<number:minutes number:style="long"/><number:text>:</number:text>)"
                      R"(<number:seconds number:style="long" number:decimal-places="2"/>)"
                      R"(<number:am-pm/></number:time-style>)",
                      "[hh]:mm:ss.00AM/PM"},
        DataStyleCase{
            "conditional sections, red for the rest",
            R"(<number:number-style style:name="N1P0"><number:number )"
            R"(number:decimal-places="0" number:min-integer-digits="1"/>)"
            R"(</number:number-style><number:number-style style:name="N1">)"
            R"(<style:text-properties fo:color="#ff0000"/><number:text>-</number:text>)"
            R"(<number:number number:decimal-places="0" number:min-integer-digits="1"/>)"
            R"(<style:map style:condition="value()&gt;=0" style:apply-style-name="N1P0"/>)"
            R"(</number:number-style>)",
            "[>=0]0;[RED]-0"},
        DataStyleCase{"a cell style naming no data style the content defines", "", ""}));

// Opening is kept out of the expectation, so the listing has to get past the nested row; only the
// walk, which reads the cells, refuses it.
TEST(OdsWalk, RefusesRowsNestedInRows) {
    WorkbookReader book = openContent(
        "", table("T",
                  "<table:table-row><table:table-cell><table:table-row/></table:table-cell>"
                  "</table:table-row>"));
    EXPECT_THROW(book.readSheet(0), FormatError);
}

TEST(OdsPackage, AnEncryptedContentIsNamedAsSuch) {
    // What marks the part as encrypted is the encryption-data element inside the entry for
    // content.xml; the checksum in it is only filler.
    const std::string manifest =
        R"(<?xml version="1.0" encoding="UTF-8"?><manifest:manifest )"
        R"(xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">)"
        R"(<manifest:file-entry manifest:full-path="/" manifest:media-type="x"/>)"
        R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml">)"
        R"(<manifest:encryption-data manifest:checksum-type="SHA1/1K" manifest:checksum="AA=="/>)"
        "</manifest:file-entry></manifest:manifest>";
    // The content is no XML at all, so a reader that parsed it first would report broken markup.
    // The expected message can come only from looking at the manifest.
    const std::string bytes = testing::ZipBuilder()
                                  .add("mimetype", "application/vnd.oasis.opendocument.spreadsheet",
                                       testing::ZipBuilder::Method::Store)
                                  .add("content.xml", std::string("\x93\x01\xFF garbage", 11))
                                  .add("META-INF/manifest.xml", manifest)
                                  .build();
    try {
        // No sheet is read here: the error has to come from opening the workbook.
        WorkbookReader::fromBytes("secret.ods", bytes);
        FAIL() << "no error";
    } catch (const UnsupportedError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "secret.ods: content.xml: the document is encrypted (saved with a password), "
                  "which is not read");
    }
}

TEST(OdsPackage, APackageWithoutContentIsNoSpreadsheet) {
    // A valid archive that has no content.xml is refused as an unsupported format, again when it
    // is opened.
    EXPECT_THROW(
        WorkbookReader::fromBytes("empty.ods", testing::ZipBuilder().add("mimetype", "x").build()),
        UnsupportedError);
    // Bytes that are no archive end in the same kind of error, so a caller needs one handler for
    // both.
    EXPECT_THROW(WorkbookReader::fromBytes("junk.ods", "not a zip at all"), UnsupportedError);
}

}  // namespace
}  // namespace quarn
