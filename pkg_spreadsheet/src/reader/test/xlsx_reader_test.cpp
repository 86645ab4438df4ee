/*
 * Tests the typed reading of .xlsx workbooks, from cell values to damaged input, limits and sheet
 * selection. Most tests put worksheet XML into a package built in memory, open it with
 * WorkbookReader, walk a sheet and compare a text dump of its rows with the expected one. The same
 * shared styles and strings serve the cell cases, whose s and t="s" indexes point into them.
 * Further tests take number-format codes alone, read files made by real spreadsheet writers, and
 * check the sheet filter of Spreadsheet.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../decoder/test/xlsx_package.h"
#include "../number_format.h"
#include "../workbook_reader.h"

namespace quarn {
namespace {

using testing::XlsxPackage;

// A value as a short text: "-" empty, "t:" text, "i:" integer, "r:" real, "b:" boolean, "e:"
// error, "d:", "dt:", "tm:", "du:" the ISO text of a date, date-time, time or duration; then
// "{code}" for a number-format code and "=formula" for a formula when there are some.
std::string show(const Value& v) {
    // The prefix carries the kind, so two values that look alike still differ in a dump: the
    // integer 3 gives i:3 and the real 3.0 gives r:3.0.
    std::string out;
    switch (v.kind) {
        case ValueKind::Empty:
            out = "-";
            break;
        case ValueKind::Text:
            out = "t:" + std::string(v.text);
            break;
        case ValueKind::Integer:
            out = "i:" + std::to_string(v.integer);
            break;
        case ValueKind::Real:
            out = "r:" + text::formatReal(v.real);
            break;
        case ValueKind::Boolean:
            out = v.boolean ? "b:1" : "b:0";
            break;
        case ValueKind::Error:
            out = "e:" + std::string(v.text);
            break;
        case ValueKind::Date:
            out = "d:" + isoText(v);
            break;
        case ValueKind::DateTime:
            out = "dt:" + isoText(v);
            break;
        case ValueKind::Time:
            out = "tm:" + isoText(v);
            break;
        case ValueKind::Duration:
            out = "du:" + isoText(v);
            break;
    }
    // Both fields are empty unless the reader options ask for them, so a read with default options
    // shows the bare value. An empty cell can still carry a formula and then reads "-=A1".
    if (!v.numberFormat.empty()) out += "{" + std::string(v.numberFormat) + "}";
    if (!v.formula.empty()) out += "=" + std::string(v.formula);
    return out;
}

// The rows of sheet `position`, one line each: "<row>:" then the values, " "-separated.
std::string dumpSheet(WorkbookReader& book, std::size_t position) {
    // Each row becomes text inside the callback, so nothing handed over is kept after the callback
    // returns. Row numbers count from 0 here, while the r attribute counts from 1: r="2" is
    // printed as "1:". A row without values leaves its number and colon only.
    std::string out;
    book.walkRows(position, [&](const RowValues& row) {
        out += std::to_string(row.row) + ":";
        for (const Value& v : row.cells) out += " " + show(v);
        out += "\n";
    });
    return out;
}

// Cell formats by index: 0 General, 1 id 14, 2 id 22, 3 id 21, 4 id 46, 5 "dd/mm/yyyy",
// 6 "[Red][<0]0.00;yyyy", 7 "0.0", 8 "@", 9 "hh:mm", 10 id 2, 11 "#,##0 \"days\"",
// 12 id 14 given again by the workbook as "0.00" (its own code wins).
const std::string kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<numFmts><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/><numFmt numFmtId="165" formatCode="[Red][&lt;0]0.00;yyyy"/>
<numFmt numFmtId="166" formatCode="0.0"/><numFmt numFmtId="167" formatCode="@"/><numFmt numFmtId="168" formatCode="hh:mm"/>
<numFmt numFmtId="169" formatCode="#,##0 &quot;days&quot;"/></numFmts>
<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="22"/><xf numFmtId="21"/>
<xf numFmtId="46"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="166"/><xf numFmtId="167"/>
<xf numFmtId="168"/><xf numFmtId="2"/><xf numFmtId="169"/><xf numFmtId="170"/></cellXfs></styleSheet>)";

// The cases refer to these four items as 0 to 3, and one error message quotes their number. In the
// last, _x005F_ stands for an underscore, so _x005F_x0041_ decodes to the literal _x0041_ and not
// to the letter A. The two escapes _xD83D_ and _xDE00_ are a surrogate pair and must join into one
// character, the four bytes F0 9F 98 80.
const std::string kSharedStrings = XlsxPackage::sst(
    "<si><t xml:space=\"preserve\">  padded\ttab </t></si>"
    "<si><r><t>ab</t></r><r><rPr><b/></rPr><t>c</t></r></si>"
    "<si><t>x</t><rPh sb=\"0\" eb=\"1\"><t>y</t></rPh></si>"
    "<si><t>a_x000D_\nb_x005F_x0041_ _xD83D__xDE00_</t></si>");

// Builds a workbook with one sheet, S, at position 0. The properties are XML for the workbook
// part, such as the element that selects the 1904 date system.
std::string package(const std::string& rows, const std::string& properties = "") {
    XlsxPackage p;
    p.sheets = {{"S", rows}};
    p.styles = kStyles;
    p.sharedStrings = kSharedStrings;
    p.workbookProperties = properties;
    return p.build();
}

std::string readRows(const std::string& rows, const ReaderOptions& options = {},
                     const std::string& properties = "") {
    // The name given here opens the message of a read error, which the error cases below rely on.
    WorkbookReader book =
        WorkbookReader::fromBytes("book.xlsx", package(rows, properties), options);
    return dumpSheet(book, 0);
}

// The rows are the XML of the row elements; the values are the complete dump expected for them, in
// the form of show, with the line break after each row.
struct ValueCase {
    const char* what;
    const char* rows;
    const char* values;
};

class XlsxValues : public ::testing::TestWithParam<ValueCase> {};

// Reads with default options, so no format code or formula appears in the expected text, even
// where a cell has one.
TEST_P(XlsxValues, GivesTheValueAsWritten) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(readRows(c.rows), c.values) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cells, XlsxValues,
    ::testing::Values(
        ValueCase{"shared strings, untrimmed, runs joined, phonetic runs out, escapes decoded",
                  R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
                  R"(<c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v>3</v></c></row>)",
                  "0: t:  padded\ttab  t:abc t:x t:a\r\nb_x0041_ \xF0\x9F\x98\x80\n"},
        ValueCase{"inline strings and formula strings as written",
                  R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve"> in
line </t></is></c>)"
                  R"(<c r="B1" t="str"><f>A1</f><v> f_x0009_ </v></c></row>)",
                  "0: t: in\nline  t: f\t \n"},
        ValueCase{
            "integers, reals, and what a 64-bit integer does not hold",
            R"(<row r="1"><c r="A1"><v>12</v></c><c r="B1"><v>-7</v></c><c r="C1"><v>2.5</v></c>)"
            R"(<c r="D1"><v>1e21</v></c><c r="E1"><v>9223372036854775807</v></c>)"
            R"(<c r="F1"><v>9223372036854775808</v></c><c r="G1"><v>3.0</v></c></row>)",
            "0: i:12 i:-7 r:2.5 r:1e+21 i:9223372036854775807 r:9223372036854776000.0 "
            "r:3.0\n"},
        ValueCase{
            "booleans and errors",
            R"(<row r="1"><c r="A1" t="b"><v>1</v></c><c r="B1" t="b"><v>0</v></c>)"
            R"(<c r="C1" t="e"><v>#N/A</v></c><c r="D1" t="e"><f>1/0</f><v>#DIV/0!</v></c></row>)",
            "0: b:1 b:0 e:#N/A e:#DIV/0!\n"},
        ValueCase{"gaps in a row are empty values; a styled empty cell adds none",
                  R"(<row r="1"><c r="B1"><v>1</v></c><c r="D1" s="1"/><c r="E1"><v>2</v></c>)"
                  R"(<c r="G1" s="1"/></row>)",
                  "0: - i:1 - - i:2\n"},
        ValueCase{"rows numbered by their r; rows without values between them handed over",
                  R"(<row r="2"><c r="A2"><v>1</v></c></row><row r="3" s="1"/>)"
                  R"(<row r="5"><c r="A5"><v></v></c><c r="B5"><v>5</v></c></row><row r="9"/>)",
                  "0:\n1: i:1\n2:\n3:\n4: - i:5\n"},
        ValueCase{"a formula without its cached result is an empty value",
                  R"(<row r="1"><c r="A1"><f>B1</f><v></v></c><c r="B1"><v>4</v></c></row>)",
                  "0: - i:4\n"},
        ValueCase{
            "built-in dates and times: 14 date, 22 date-time, 21 time, 46 duration",
            R"(<row r="1"><c r="A1" s="1"><v>44817.75</v></c><c r="B1" s="2"><v>44817.5</v></c>)"
            R"(<c r="C1" s="3"><v>0.3</v></c><c r="D1" s="4"><v>1.5</v></c>)"
            R"(<c r="E1" s="4"><v>-0.25</v></c><c r="F1" s="10"><v>44817</v></c></row>)",
            "0: d:2022-09-13 dt:2022-09-13T12:00:00 tm:07:12:00 du:36:00:00 du:-06:00:00 "
            "i:44817\n"},
        ValueCase{"the workbook's own codes: dates, times; quoted text and other numbers",
                  R"(<row r="1"><c r="A1" s="5"><v>44817</v></c><c r="B1" s="9"><v>0.5</v></c>)"
                  R"(<c r="C1" s="7"><v>2.5</v></c><c r="D1" s="8"><v>3</v></c>)"
                  R"(<c r="E1" s="11"><v>3</v></c><c r="F1" s="12"><v>44817</v></c></row>)",
                  "0: d:2022-09-13 tm:12:00:00 r:2.5 i:3 i:3 i:44817\n"},
        ValueCase{"under the text format, a number is a number and anything else a text",
                  R"(<row r="1"><c r="A1" s="8"><v>0123</v></c><c r="B1" s="8"><v> n/a </v></c>)"
                  R"(</row>)",
                  "0: i:123 t: n/a \n"},
        ValueCase{
            "the section that presents the value decides: [<0]0.00;yyyy",
            R"(<row r="1"><c r="A1" s="6"><v>-5</v></c><c r="B1" s="6"><v>44817</v></c></row>)",
            "0: i:-5 d:2022-09-13\n"},
        ValueCase{"the 1900 system's serials: 1, 59, 60 (the day it lacks), 61, 0, -1",
                  R"(<row r="1"><c r="A1" s="1"><v>1</v></c><c r="B1" s="1"><v>59</v></c>)"
                  R"(<c r="C1" s="2"><v>60.5</v></c><c r="D1" s="1"><v>61</v></c>)"
                  R"(<c r="E1" s="2"><v>0.25</v></c><c r="F1" s="1"><v>-1</v></c></row>)",
                  "0: d:1900-01-01 d:1900-02-28 dt:1900-02-28T12:00:00 d:1900-03-01 "
                  "dt:1899-12-31T06:00:00 d:1899-12-29\n"},
        ValueCase{"a date too far for milliseconds stays a number",
                  R"(<row r="1"><c r="A1" s="1"><v>1e300</v></c></row>)", "0: r:1e+300\n"},
        ValueCase{"ISO 8601 texts of type d: date, date-time with a zone, time; others as numbers",
                  R"(<row r="1"><c r="A1" t="d"><v>2022-09-13</v></c>)"
                  R"(<c r="B1" t="d"><v>2022-09-13T07:12:00.250Z</v></c>)"
                  R"(<c r="C1" t="d"><v>07:12:30</v></c><c r="D1" t="d"><v>44817</v></c></row>)",
                  "0: d:2022-09-13 dt:2022-09-13T07:12:00.250Z tm:07:12:30 i:44817\n"},
        ValueCase{"cells without references follow the one before",
                  R"(<row r="1"><c r="B1"><v>1</v></c><c><v>2</v></c></row>)", "0: - i:1 i:2\n"}));

// The message is only a part of the error text; the workbook and part names before it are checked
// for all cases alike.
struct ErrorCase {
    const char* what;
    const char* rows;
    const char* message;
};

class XlsxWalkErrors : public ::testing::TestWithParam<ErrorCase> {};

// Any QuarnError is accepted, whatever its derived type, since the text is what matters here.
TEST_P(XlsxWalkErrors, NameTheWorkbookAndThePlace) {
    const ErrorCase& c = GetParam();
    try {
        readRows(c.rows);
        FAIL() << c.what << ": no error";
    } catch (const QuarnError& e) {
        const std::string what = e.what();
        // Finding the prefix at position 0 means that the text starts with it. A user thus learns
        // the workbook first, then the part within it.
        EXPECT_EQ(what.rfind("book.xlsx: xl/worksheets/sheet1.xml", 0), 0u) << what;
        EXPECT_NE(what.find(c.message), std::string::npos) << c.what << ": " << what;
        // The message has to stay on one line, so no line break may come in from the cell text it
        // quotes.
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

// The limits are those of the format: row 1048576 and column XFD, the 16384th, are the last, so
// 1048577 and XFE are each one step too far. Styles run from 0 to 12 and shared strings from 0 to
// 3.
INSTANTIATE_TEST_SUITE_P(
    Damaged, XlsxWalkErrors,
    ::testing::Values(
        ErrorCase{"shared string out of range", R"(<row r="1"><c r="A1" t="s"><v>9</v></c></row>)",
                  "shared string index 9 outside the 4 shared strings"},
        ErrorCase{"number that is none", R"(<row r="1"><c r="A1"><v>1x</v></c></row>)",
                  "invalid number \"1x\""},
        ErrorCase{"style that is not defined", R"(<row r="1"><c r="A1" s="99"><v>1</v></c></row>)",
                  "style index 99 outside the 13 cell formats"},
        ErrorCase{"row beyond the last", R"(<row r="1048577"><c r="A1"><v>1</v></c></row>)",
                  "beyond the last row"},
        ErrorCase{"column beyond the last", R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)",
                  "beyond the last column"},
        ErrorCase{"reference that is none", R"(<row r="1"><c r="A1B"><v>1</v></c></row>)",
                  "invalid cell reference \"A1B\""}));

TEST(XlsxReader, GivesCodesAndFormulasWhenAsked) {
    // C1 holds the text of a formula shared over C1:C2, and C2 only refers to it by si="0". C2
    // lies one row lower, so the relative B1*2 has to come out as B2*2.
    const std::string rows =
        R"(<row r="1"><c r="A1" s="5"><f>TODAY()</f><v>44817</v></c><c r="B1" s="10"><v>2</v></c>)"
        R"(<c r="C1" s="0"><f t="shared" ref="C1:C2" si="0">B1*2</f><v>4</v></c></row>)"
        R"(<row r="2"><c r="C2"><f t="shared" si="0"/><v>8</v></c></row>)";
    // The same rows without the options show the same values, so asking for codes and formulas
    // adds to a value but does not change it.
    EXPECT_EQ(readRows(rows), "0: d:2022-09-13 i:2 i:4\n1: - - i:8\n");
    ReaderOptions both;
    both.numberFormats = true;
    both.formulas = true;
    // General gives no code; a built-in id its code; a cell sharing a formula its text moved.
    EXPECT_EQ(readRows(rows, both),
              "0: d:2022-09-13{dd/mm/yyyy}=TODAY() i:2{0.00} i:4=B1*2\n1: - - i:8=B2*2\n");
}

// Serial 0 is 1904-01-01 in this system, and there is no day to skip: 1904 is a leap year, so 31 +
// 29 = 60 days lead to March 1. The same calendar day lies 1462 serials lower than in the 1900
// system: 44817 - 1462 = 43355. A time of day has no date part and is the same in both.
TEST(XlsxReader, CountsTheDaysOf1904FromItsFirstDay) {
    const std::string rows =
        R"(<row r="1"><c r="A1" s="1"><v>0</v></c><c r="B1" s="1"><v>43355</v></c>)"
        R"(<c r="C1" s="2"><v>60.5</v></c><c r="D1" s="3"><v>0.5</v></c></row>)";
    EXPECT_EQ(readRows(rows, {}, R"(<workbookPr date1904="1"/>)"),
              "0: d:1904-01-01 d:2022-09-13 dt:1904-03-01T12:00:00 tm:12:00:00\n");
    // The attribute is a boolean that may be written as a word. Its mere presence must not switch
    // the system, so with "false" the serial 43355 is read as a day of the 1900 system,
    // 2018-09-12.
    EXPECT_EQ(readRows(rows, {}, R"(<workbookPr date1904="false"/>)"),
              "0: d:1899-12-31 d:2018-09-12 dt:1900-02-28T12:00:00 tm:12:00:00\n");
}

// A workbook of a worksheet, a chart sheet, a macro sheet and hidden ones, whose worksheet part
// of the hidden sheet is missing, whose styles and shared strings are not XML, and whose
// second worksheet is fine.
std::string listedBook(bool damagedTables) {
    // The opening of a relationship up to the namespace of its type; each piece below closes it
    // with its own type, Id and target. Targets are relative to the folder of the workbook part,
    // except the one starting with a slash, which counts from the root of the package.
    const std::string rel = "<Relationship Type=\"" + testing::kRelNs;
    const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
        rel + "/worksheet\" Id=\"r1\" Target=\"worksheets/sheet1.xml\"/>" + rel +
        "/chartsheet\" Id=\"r2\" Target=\"chartsheets/sheet1.xml\"/>" + rel +
        "/worksheet\" Id=\"r3\" Target=\"/xl/worksheets/missing.xml\"/>" + rel +
        "/worksheet\" Id=\"r4\" Target=\"worksheets/sheet2.xml\"/>" + rel +
        "/dialogsheet\" Id=\"r5\" Target=\"dialogsheets/sheet1.xml\"/>" + rel +
        "/styles\" Id=\"r6\" Target=\"styles.xml\"/>" + rel +
        "/sharedStrings\" Id=\"r7\" Target=\"sharedStrings.xml\"/></Relationships>";
    // The tests address these sheets by their position, 0 to 5, so the order matters. The first
    // name keeps its outer spaces, and the last sheet refers to r9, an Id that no relationship
    // has.
    const std::string workbook =
        "<workbook xmlns=\"" + testing::kMainNs + "\" xmlns:r=\"" + testing::kRelNs +
        "\"><sheets><sheet name=\" Data \" sheetId=\"1\" r:id=\"r1\"/>"
        "<sheet name=\"Chart\" sheetId=\"2\" r:id=\"r2\"/>"
        "<sheet name=\"Gone\" sheetId=\"3\" state=\"hidden\" r:id=\"r3\"/>"
        "<sheet name=\"Secret\" sheetId=\"4\" state=\"veryHidden\" r:id=\"r4\"/>"
        "<sheet name=\"Dialog\" sheetId=\"5\" r:id=\"r5\"/>"
        "<sheet name=\"Loose\" sheetId=\"6\" r:id=\"r9\"/></sheets></workbook>";
    // No part is added for missing.xml or for the dialog sheet, though both have relationships.
    // The flag spoils the styles and the shared strings together and leaves the worksheets sound.
    std::vector<std::pair<std::string, std::string>> parts{
        {"xl/workbook.xml", workbook},
        {"xl/_rels/workbook.xml.rels", rels},
        {"xl/worksheets/sheet1.xml",
         XlsxPackage::worksheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)")},
        {"xl/worksheets/sheet2.xml",
         XlsxPackage::worksheet(R"(<row r="1"><c r="A1"><v>7</v></c></row>)")},
        {"xl/chartsheets/sheet1.xml", "<chartsheet/>"},
        {"xl/styles.xml", damagedTables ? "<styleSheet" : kStyles},
        {"xl/sharedStrings.xml",
         damagedTables ? "\xff not text" : XlsxPackage::sst("<si><t>one</t></si>")},
    };
    return XlsxPackage::zip(parts);
}

TEST(XlsxReader, ListsSheetsWithKindAndVisibilityReadingNoOtherPart) {
    // The tables are damaged and a worksheet part is missing: only the walk meets them.
    WorkbookReader book = WorkbookReader::fromBytes("book.xlsx", listedBook(true));
    // Listing the sheets must succeed here, so it cannot depend on the tables or on a worksheet
    // part.
    const std::vector<SheetInfo>& sheets = book.sheets();
    // An ASSERT, since the loop below indexes the list by position and must not run past a shorter
    // one.
    ASSERT_EQ(sheets.size(), 6u);
    // The kind comes from the type of the relationship, not from the part behind it: Gone is a
    // worksheet although its part does not exist. A sheet whose Id leads to no relationship is
    // Other, as is a dialog sheet.
    const std::vector<std::tuple<std::string, SheetKind, SheetVisibility>> expected{
        {" Data ", SheetKind::Worksheet, SheetVisibility::Visible},
        {"Chart", SheetKind::ChartSheet, SheetVisibility::Visible},
        {"Gone", SheetKind::Worksheet, SheetVisibility::Hidden},
        {"Secret", SheetKind::Worksheet, SheetVisibility::VeryHidden},
        {"Dialog", SheetKind::Other, SheetVisibility::Visible},
        {"Loose", SheetKind::Other, SheetVisibility::Visible},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sheets[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(sheets[i].kind, std::get<1>(expected[i])) << i;
        EXPECT_EQ(sheets[i].visibility, std::get<2>(expected[i])) << i;
    }
    // The search compares names exactly, with their outer spaces, and gives the position in the
    // list. Hidden sheets are found like visible ones.
    EXPECT_EQ(book.find(" Data "), 0u);
    EXPECT_EQ(book.find("Secret"), 3u);
    EXPECT_EQ(book.find("Data"), WorkbookReader::npos);
    // The walk reads the styles, which are not XML.
    try {
        // The part of this sheet is sound, so the error can come only from the shared tables. Both
        // are damaged, and the message must name the styles.
        dumpSheet(book, 3);
        FAIL() << "the damaged styles were read";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("book.xlsx: xl/styles.xml"), std::string::npos)
            << e.what();
    }
}

TEST(XlsxReader, WalksWorksheetsBesideChartSheetsAndMissingParts) {
    WorkbookReader book = WorkbookReader::fromBytes("book.xlsx", listedBook(false));
    // A sheet that is no worksheet can be listed but not walked. The refusal must leave the reader
    // usable, as the next line walks another sheet.
    EXPECT_THROW(dumpSheet(book, 1), StateError);
    EXPECT_EQ(dumpSheet(book, 0), "0: t:one\n");
    try {
        // The listing could not reveal this; only the walk looks for the part. The message names
        // the sheet as well, because the path of the part alone tells a user little.
        dumpSheet(book, 2);
        FAIL() << "the missing part was read";
    } catch (const StateError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "book.xlsx: xl/worksheets/missing.xml: worksheet part missing (sheet 'Gone')");
    }
    EXPECT_THROW(dumpSheet(book, 4), StateError);
    // Positions end at 5, so 6 is the first one outside. That is an error of the caller and has
    // another type than a sheet that exists but cannot be walked.
    EXPECT_THROW(dumpSheet(book, 6), ArgumentError);
    // The tables read once serve every walk after a failed one.
    EXPECT_EQ(dumpSheet(book, 3), "0: i:7\n");
    EXPECT_EQ(dumpSheet(book, 0), "0: t:one\n");
}

// An exception from the callback leaves walkRows with its type and text unchanged. The exact
// comparison would fail if the reader put the workbook name in front, as it does for its own
// errors.
TEST(XlsxReader, PassesTheCallbacksErrorOnUntouched) {
    WorkbookReader book = WorkbookReader::fromBytes("book.xlsx", listedBook(false));
    try {
        book.walkRows(0, [](const RowValues&) { throw StateError("mine"); });
        FAIL();
    } catch (const StateError& e) {
        EXPECT_EQ(std::string(e.what()), "mine");
    }
    // A walk cut short by the callback must not spoil the next one, which starts again from the
    // first row.
    EXPECT_EQ(dumpSheet(book, 0), "0: t:one\n");
}

TEST(XlsxReader, HoldsTheBoundsOfARead) {
    // One cell at the far column of each row asks for many cells from few bytes.
    std::string rows;
    // Each row holds one written cell in column XFD, with 16383 empty ones before it. The gaps
    // count too: 200 rows make 200 * 16384 = 3276800 cells, and the bound of 1000000 is passed in
    // row 62. Counting only written cells would give 200 and never reach it.
    for (int r = 1; r <= 200; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) +
                "\"><v>1</v></c></row>";
    }
    ReaderOptions options;
    options.limits.cells = 1'000'000;
    WorkbookReader book = WorkbookReader::fromBytes("book.xlsx", package(rows), options);
    try {
        dumpSheet(book, 0);
        FAIL() << "the cells were not bounded";
    } catch (const FormatError& e) {
        // Only the start is compared, so the wording of the bound may change while the workbook
        // must still be named.
        EXPECT_EQ(std::string(e.what()).rfind("book.xlsx", 0), 0u) << e.what();
    }
    // Each walk counts as a read of its own: a walk of a sheet within the bounds, again and
    // again, is no error.
    WorkbookReader small = WorkbookReader::fromBytes(
        "book.xlsx", package(R"(<row r="1"><c r="C1"><v>1</v></c></row>)"), options);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dumpSheet(small, 0), "0: - - i:1\n");
}

// ---- The number formats ----

struct CodeCase {
    // A code as a workbook stores it, with up to four sections separated by semicolons.
    const char* code;
    // Picks the section of the code that applies, so the same code may give another kind for
    // another value.
    double value;
    detail::FormatKind kind;
};

class NumberFormats : public ::testing::TestWithParam<CodeCase> {};

// Parses the code and asks for the kind in one step; a malformed code has to give Number and no
// exception.
TEST_P(NumberFormats, TellDatesAndTimesFromNumbers) {
    const CodeCase& c = GetParam();
    EXPECT_EQ(detail::NumberFormat::fromCode(c.code).kindFor(c.value), c.kind)
        << c.code << " for " << c.value;
}

using K = detail::FormatKind;
// Without conditions, the sections serve positive, negative and zero values in turn, so 0;0;yyyy
// is a date for 0 only. With [<0] in the first, 5 fails the condition and falls to the second,
// yyyy. Letters in quotes or after a backslash, underscore or asterisk are no date parts. The
// meaning of m depends on its neighbours: mm:ss holds minutes, while mmm is a month. Square
// brackets around h, m or s mean elapsed time, a duration. A quote or bracket left open gives a
// number.
INSTANTIATE_TEST_SUITE_P(
    Codes, NumberFormats,
    ::testing::Values(
        CodeCase{"yyyy-mm-dd", 1, K::Date}, CodeCase{"d mmm yyyy", 1, K::Date},
        CodeCase{"dd/mm/yy", 1, K::Date}, CodeCase{"mmm", 1, K::Date},
        CodeCase{"hh:mm", 1, K::Time}, CodeCase{"h:mm AM/PM", 1, K::Time},
        CodeCase{"h:mm a/p", 1, K::Time}, CodeCase{"mm:ss", 1, K::Time},
        CodeCase{"mm:ss.0", 1, K::Time}, CodeCase{"m/d/yyyy h:mm", 1, K::DateTime},
        CodeCase{"yyyy-mm-dd\"T\"hh:mm:ss", 1, K::DateTime},
        CodeCase{"\"Date: \"yyyy-mm-dd", 1, K::Date}, CodeCase{"[$-409]d-mmm-yy;@", 1, K::Date},
        CodeCase{"[Red][<0]0.00;yyyy", 5, K::Date}, CodeCase{"[Red][<0]0.00;yyyy", -5, K::Number},
        CodeCase{"0.00;yyyy", -5, K::Date}, CodeCase{"0.00;yyyy", 5, K::Number},
        CodeCase{"0;0;yyyy", 0, K::Date}, CodeCase{"0;0;yyyy", -1, K::Number},
        CodeCase{"[h]:mm:ss", 1, K::Duration}, CodeCase{"[mm]:ss", 1, K::Duration},
        CodeCase{"[SS]", 1, K::Duration}, CodeCase{"ge.m.d", 1, K::Date},
        CodeCase{"0.00%", 1, K::Number}, CodeCase{"#,##0 \"days\"", 1, K::Number},
        CodeCase{"\\d0", 1, K::Number}, CodeCase{"0_d", 1, K::Number},
        CodeCase{"*d0", 1, K::Number}, CodeCase{"General", 1, K::Number},
        CodeCase{"0.00E+00", 1, K::Number}, CodeCase{"##0.0e-0", 1, K::Number},
        CodeCase{"[Blue]General;[Red]-General", -1, K::Number}, CodeCase{"@", 1, K::Number},
        CodeCase{"", 1, K::Number}, CodeCase{"\"unclosed yyyy", 1, K::Number},
        CodeCase{"[unclosed yyyy", 1, K::Number}));

TEST(NumberFormats, KnowTheBuiltInFamilyOfDatesAndTimes) {
    // Runs well past the last calendar id, so that the ids between and after the ranges are
    // checked as numbers too.
    for (std::int64_t id = 0; id < 200; ++id) {
        const K kind = detail::NumberFormat::builtIn(id).firstKind();
        // The ranges include ids for which builtInCode may give no text, so the kind of an id
        // cannot rest on its code alone.
        const bool calendar = (id >= 14 && id <= 22) || (id >= 27 && id <= 36) ||
                              (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
        EXPECT_EQ(kind != K::Number, calendar) << id;
        // A built-in code the format defines reads as its id does.
        const std::string_view code = detail::NumberFormat::builtInCode(id);
        // An id with an empty code has nothing to parse and is checked by its id only.
        if (!code.empty()) {
            EXPECT_EQ(detail::NumberFormat::fromCode(code).firstKind(), kind) << id << " " << code;
        }
    }
}

// ---- Real files ----

std::string fixture(const std::string& name) {
    // Opened in binary mode, since a package is a zip and any change of line ends would damage it.
    // A file that cannot be opened gives an empty string here, and the failure shows only when the
    // reader is given those bytes.
    std::ifstream in(
        std::string(QUARN_SOURCE_DIR) + "/pkg_spreadsheet/src/decoder/test/data/xlsx/" + name,
        std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the writers were given (make_openpyxl.py, make_xlsxwriter.py, make_office.sh).
TEST(XlsxReaderFiles, GiveWhatTheWritersWereGiven) {
    ReaderOptions formulas;
    formulas.formulas = true;
    {
        WorkbookReader book =
            WorkbookReader::fromBytes("openpyxl.xlsx", fixture("openpyxl_features.xlsx"), formulas);
        ASSERT_EQ(book.sheets().size(), 3u);
        // The last cell of row 5 is a formula stored without a result: an empty value that still
        // carries its formula. It therefore counts as a cell at the end of the row. Row 4 has no
        // values but is handed over, so the numbering has no gap.
        EXPECT_EQ(
            dumpSheet(book, 0),
            "0: t:Key t:Name t:Amount t:Since t:Active\n"
            "1: t:K-001 t:  Anna  de Vries  i:12 d:2022-09-13 b:1 tm:07:12:00\n"
            "2: t:k-002 t:Zoë Ölçüm 日本 🙂 r:2.5 dt:2022-09-13T18:30:15 b:0 d:2022-09-13\n"
            "3: t:K-003 t:two\nlines\tand tab i:-7 tm:07:12:00 - du:36:00:00\n"
            "4:\n"
            "5: t:K-005 - r:1e+21 d:1900-03-01 -=A1\n");
        EXPECT_EQ(dumpSheet(book, 1), "0:\n1: - t:only B2\n2:\n3: - - - i:4\n");
        // A sheet without rows never calls the callback, so the dump is empty, without even a row
        // number.
        EXPECT_EQ(dumpSheet(book, 2), "");
    }
    // Both files must give the same dump, so the values may not depend on how a writer chose to
    // store them. The formulas show after the cached results: 2469 belongs to C2*2, and the text
    // ab to "a"&"b".
    for (const char* name : {"xlsxwriter_features.xlsx", "xlsxwriter_inline.xlsx"}) {
        WorkbookReader book = WorkbookReader::fromBytes(name, fixture(name), formulas);
        ASSERT_EQ(book.sheets().size(), 3u) << name;
        EXPECT_EQ(dumpSheet(book, 0),
                  "0: t:Key t:Text t:Number t:Date t:Flag\n"
                  "1: t:X-1 t: padded\ttab  r:1234.5 d:2022-09-13 b:1\n"
                  "2: t:x-2 t:rich bold and red i:3 d:2022-09-13 b:0\n"
                  "3: t:X-3 t:Windows\r\nline and _x0041_ literal \x01 control i:2469=C2*2 "
                  "d:1900-03-01 e:#DIV/0!=1/0\n"
                  "4:\n"
                  "5: t:X-6 t:ab=\"a\"&\"b\" tm:07:12:00 du:36:00:00 t:0123\n")
            << name;
        EXPECT_EQ(book.sheets()[1].name, "Ünïcode 表");
    }
    for (const char* name : {"libreoffice_features.xlsx", "gnumeric_features.xlsx"}) {
        WorkbookReader book = WorkbookReader::fromBytes(name, fixture(name));
        // The dump is searched rather than compared whole, so the two writers may differ in their
        // other rows. Row 1 is matched up to its line break and may hold no further value.
        const std::string rows = dumpSheet(book, 0);
        EXPECT_NE(rows.find("1: t:K-001 t:  Anna  de Vries  i:12 d:2022-09-13 b:1 tm:07:12:00 "
                            "r:1234.5\n"),
                  std::string::npos)
            << name << "\n"
            << rows;
        EXPECT_NE(rows.find("dt:2022-09-13T18:30:15"), std::string::npos) << name;
        EXPECT_NE(rows.find("du:36:00:00"), std::string::npos) << name;
        EXPECT_NE(rows.find("d:1900-03-01"), std::string::npos) << name;
    }
}

// ---- The normal form's sheet filter ----

TEST(SheetFilter, ReadsOnlyTheSheetsAskedForWithoutOpeningTheOthers) {
    // Its chart sheet and its sheet with a missing part fail the read of every sheet.
    const std::string bytes = listedBook(false);
    EXPECT_THROW(Spreadsheet("book.xlsx", bytes).readSync(), StateError);
    // The result must be the same with one thread and with several, including the order of the
    // sheets.
    for (unsigned threads : {1u, 3u}) {
        Spreadsheet book("book.xlsx", bytes);
        // The name Data finds the sheet " Data ", because the normal form trims names, unlike the
        // exact search of WorkbookReader. The result does not follow the order asked for, and a
        // name that no sheet has is passed over without an error. The sheets that cannot be read
        // are left alone, so the read succeeds.
        book.setThreads(threads).setSheets({"Secret", "Data", "Nowhere"}).readSync();
        EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"Data", "Secret"}));
        EXPECT_EQ(book.getSheet("Data")->cell(0, 0), "one");
        // The normal form holds texts, so the number 7 comes back as a string.
        EXPECT_EQ(book.getSheet("Secret")->cell(0, 0), "7");
    }
    Spreadsheet none("book.xlsx", bytes);
    // An empty list selects no sheet; it does not lift the filter. Otherwise this read would
    // throw, as the unfiltered one above does.
    none.setSheets({}).readSync();
    EXPECT_TRUE(none.isEmpty());
}

}  // namespace
}  // namespace quarn
