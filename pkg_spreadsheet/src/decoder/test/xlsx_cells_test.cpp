/*
 * Decodes small workbooks built in memory and compares the values, styles and error messages with
 * expected text. Most cases are rows of worksheet XML that decodeSheet wraps in a package with one
 * sheet, S, and the common style and string tables; cells refer to both tables by position, so a
 * change of order or count there changes the meaning of the cases. Values and backgrounds are
 * compared as text dumps, errors as a part of the thrown message. Tests that need other workbook
 * parts, or look at styles, build their package themselves and keep its decoder. The last test
 * compares two readings of a cell reference.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <ostream>

#include "xlsx_package.h"

namespace quarn {
namespace {

using testing::DecodedXlsx;
using testing::dumpBackgrounds;
using testing::dumpValues;
using testing::XlsxPackage;

// Cell formats by index: 0 General, 1 id 14, 2 id 22, 3 id 21, 4 id 46, 5 "dd/mm/yyyy",
// 6 "d-mmm-yy", 7 "0.0", 8 "@", 9 "hh:mm:ss", 10 General on a yellow fill, 11 id 2.
const std::string kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<numFmts count="5"><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/><numFmt numFmtId="165" formatCode="d-mmm-yy"/>
<numFmt numFmtId="166" formatCode="0.0"/><numFmt numFmtId="167" formatCode="@"/><numFmt numFmtId="168" formatCode="hh:mm:ss"/></numFmts>
<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>
<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor rgb="FFFFFF00"/></patternFill></fill></fills>
<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0"/></cellStyleXfs>
<cellXfs count="12"><xf numFmtId="0" fillId="0"/><xf numFmtId="14"/><xf numFmtId="22"/><xf numFmtId="21"/>
<xf numFmtId="46"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="166"/><xf numFmtId="167"/>
<xf numFmtId="168"/><xf numFmtId="0" fillId="2"/><xf numFmtId="2"/></cellXfs></styleSheet>)";

// Cells use these by index, 0 to 4, and an error case expects index 5 to be the first one outside,
// so a string added here changes that case too. Index 1 joins its runs to "abc"; index 2 leaves
// the phonetic y out. In index 3, _x005F_ is an escaped underscore, so the _x0041_ formed with it
// stays as text while the next one becomes A; the surrogate pair makes one character and the lone
// _xD800_ becomes U+FFFD. Index 4 has a CR LF that must come out as LF.
const std::string kSharedStrings = XlsxPackage::sst(
    "<si><t>plain</t></si>"
    "<si><r><t>ab</t></r><r><rPr><b/></rPr><t>c</t></r></si>"
    "<si><t>x</t><rPh sb=\"0\" eb=\"1\"><t>y</t></rPh></si>"
    "<si><t>a_x000D_\nb_x005F_x0041_ _x0041__xD83D__xDE00_ _xD800_</t></si>"
    "<si><t xml:space=\"preserve\"> two\r\nlines </t></si>");

// The table is returned by value while its decoder ends with this function. As the styles live in
// the decoder's pool, use the result for values only; a test that looks at styles has to hold the
// DecodedXlsx itself.
SpreadsheetTable decodeSheet(const std::string& rows) {
    XlsxPackage p;
    p.sheets = {{"S", rows}};
    p.styles = kStyles;
    p.sharedStrings = kSharedStrings;
    DecodedXlsx d(p.build());
    return d.table("S");
}

// The rows go into the sheet as they stand. In the expected dump a bar parts the columns, each row
// ends in a line feed and "-" stands for a place without a value or with empty text. The members
// are bare pointers, so give them literals, which outlive the registration of the tests.
struct CellCase {
    const char* what;
    const char* rows;
    const char* values;
};

// A case shows as its name in the test's name and in failures.
void PrintTo(const CellCase& c, std::ostream* os) {
    *os << c.what;
}

// Holds no state of its own: it ties the one test body below to CellCase, and the three lists that
// follow each add their cases to it.
class XlsxCells : public ::testing::TestWithParam<CellCase> {};

// The comparison is of text, and it still tells the number types apart: an integer prints as 42, a
// real of the same value as 42.0. A cell that changed from one type to the other would therefore
// fail here.
TEST_P(XlsxCells, DecodesTheValue) {
    const CellCase& c = GetParam();
    EXPECT_EQ(dumpValues(decodeSheet(c.rows)), c.values) << c.what;
}

// 9223372036854775807 is the largest 64-bit integer; one more is read as a real, hence the ".0". A
// number too large becomes Infinity, one too small a zero that keeps its sign. Of the booleans
// only "1" is true here, and "TRUE" gives false. For a text inside a text, the outer one's own
// pieces a and c are joined first, then comes the inner b_x0021_, which decodes to b!, then d:
// "acb!d".
INSTANTIATE_TEST_SUITE_P(
    Types, XlsxCells,
    ::testing::Values(
        CellCase{"integer", R"(<row r="1"><c r="A1"><v>42</v></c></row>)", "42\n"},
        CellCase{"real", R"(<row r="1"><c r="A1"><v>42.0</v></c></row>)", "42.0\n"},
        CellCase{"exponent", R"(<row r="1"><c r="A1" t="n"><v>1.5E-7</v></c></row>)", "1.5e-7\n"},
        CellCase{
            "plain decimals",
            R"(<row r="1"><c r="A1"><v>-0.0</v></c><c r="B1"><v>.5</v></c><c r="C1"><v>1.</v></c><c r="D1"><v>-12.25</v></c><c r="E1"><v>0.1</v></c></row>)",
            "-0.0|0.5|1.0|-12.25|0.1\n"},
        CellCase{"spaces", R"(<row r="1"><c r="A1"><v> 7 </v></c></row>)", "7\n"},
        CellCase{
            "long integers stay integers",
            R"(<row r="1"><c r="A1"><v>1234567890123456789</v></c><c r="B1"><v>00000000000000000001</v></c><c r="C1"><v>9223372036854775807</v></c><c r="D1"><v>9223372036854775808</v></c></row>)",
            "1234567890123456789|1|9223372036854775807|9223372036854776000.0\n"},
        CellCase{"too large", R"(<row r="1"><c r="A1"><v>1.7976931348623159e308</v></c></row>)",
                 "Infinity\n"},
        CellCase{"too small", R"(<row r="1"><c r="A1"><v>-1e-400</v></c></row>)", "-0.0\n"},
        CellCase{"cdata adds nothing", R"(<row r="1"><c r="A1"><v>1<![CDATA[2]]>3</v></c></row>)",
                 "13\n"},
        CellCase{
            "booleans",
            R"(<row r="1"><c r="A1" t="b"><v>1</v></c><c r="B1" t="b"><v>0</v></c><c r="C1" t="b"><v>TRUE</v></c></row>)",
            "true|false|false\n"},
        CellCase{"error", R"(<row r="1"><c r="A1" t="e"><f>1/0</f><v>#DIV/0!</v></c></row>)",
                 "#DIV/0!\n"},
        CellCase{"empty formula text is present",
                 R"(<row r="1"><c r="A1" t="str"><v></v></c></row>)", "-\n"},
        CellCase{"formula text: escapes and line breaks",
                 R"(<row r="1"><c r="A1" t="str"><v>a_x000D_
b&#13;
c_x0009_</v></c></row>)",
                 "a\r\nb\nc\t\n"},
        CellCase{"formula without cached number",
                 R"(<row r="1"><c r="A1"><f>A2</f><v></v></c><c r="B1"><v>1</v></c></row>)",
                 "-|1\n"},
        CellCase{
            "shared strings, runs joined, phonetic runs left out",
            R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>)",
            "plain|abc|x\n"},
        CellCase{"shared string escapes", R"(<row r="1"><c r="A1" t="s"><v>3</v></c></row>)",
                 "a\r\nb_x0041_ A\xF0\x9F\x98\x80 \xEF\xBF\xBD\n"},
        CellCase{"shared string line break", R"(<row r="1"><c r="A1" t="s"><v>4</v></c></row>)",
                 " two\nlines \n"},
        CellCase{
            "inline string: all runs, no phonetic run",
            R"(<row r="1"><c r="A1" t="inlineStr"><is><r><t>a</t></r><r><t>b</t></r><rPh><t>z</t></rPh></is></c></row>)",
            "ab\n"},
        CellCase{
            "inline string: a text inside a text is a run after it",
            R"(<row r="1"><c r="A1" t="inlineStr"><is><t>a<t>b_x0021_<rPh><t>z</t></rPh></t><x>y</x>c</t><r><t>d</t></r></is></c></row>)",
            "acb!d\n"},
        CellCase{
            "value element: own text only, a text element inside it is a run",
            R"(<row r="1"><c r="A1" t="inlineStr"><v>1<x>2</x><t>v</t>3</v><is><t>i</t></is></c><c r="B1" t="str"><v>a<x>b</x><t>c</t>d</v></c><c r="C1"><v/></c><c r="D1"><v>5<v>6</v></v></c></row>)",
            "vi|ad|-|5\n"},
        CellCase{"inline string with one text",
                 R"(<row r="1"><c r="A1" t="inlineStr"><is><t>caf&#233;_x0021_</t></is></c></row>)",
                 "caf\xC3\xA9!\n"}));

// The whole part of a serial number counts days from 1899-12-30 and the fraction is the time:
// 44817.75 is 2022-09-13 plus 0.75 * 24 = 18 hours. Negative values count back, so -1.25 is 18:00
// two dates earlier. Id 21 drops whole days (1.25 gives 06:00:00, -0.25 wraps to 18:00:00), while
// id 46 keeps them and the sign (1.5 gives 36:00:00). Format 6 is a date code that is deliberately
// expected to give the plain serial number.
INSTANTIATE_TEST_SUITE_P(
    NumberFormats, XlsxCells,
    ::testing::Values(
        CellCase{"date id 14", R"(<row r="1"><c r="A1" s="1"><v>44817</v></c></row>)",
                 "2022-09-13T00:00:00.000\n"},
        CellCase{"date-time id 22", R"(<row r="1"><c r="A1" s="2"><v>44817.75</v></c></row>)",
                 "2022-09-13T18:00:00.000\n"},
        CellCase{
            "first days",
            R"(<row r="1"><c r="A1" s="1"><v>1</v></c><c r="B1" s="1"><v>61</v></c><c r="C1" s="1"><v>0</v></c></row>)",
            "1899-12-31T00:00:00.000|1900-03-01T00:00:00.000|1899-12-30T00:00:00.000\n"},
        CellCase{"before the base day", R"(<row r="1"><c r="A1" s="2"><v>-1.25</v></c></row>)",
                 "1899-12-28T18:00:00.000\n"},
        CellCase{
            "milliseconds rounded",
            R"(<row r="1"><c r="A1" s="2"><v>0.3</v></c><c r="B1" s="2"><v>1.0000000115740741</v></c></row>)",
            "1899-12-30T07:12:00.000|1899-12-31T00:00:00.001\n"},
        CellCase{
            "year 9999 and beyond",
            R"(<row r="1"><c r="A1" s="1"><v>2958465</v></c><c r="B1" s="1"><v>2958466</v></c><c r="C1" s="1"><v>-693960</v></c></row>)",
            "9999-12-31T00:00:00.000|+010000-01-01T00:00:00.000|-000001-12-31T00:00:00."
            "000\n"},
        CellCase{
            "time id 21",
            R"(<row r="1"><c r="A1" s="3"><v>0.5</v></c><c r="B1" s="3"><v>1.25</v></c><c r="C1" s="3"><v>0.3</v></c><c r="D1" s="3"><v>-0.25</v></c></row>)",
            "12:00:00|06:00:00|07:12:00|18:00:00\n"},
        CellCase{
            "elapsed time id 46",
            R"(<row r="1"><c r="A1" s="4"><v>1.5</v></c><c r="B1" s="4"><v>0.25</v></c><c r="C1" s="4"><v>-1.5</v></c><c r="D1" s="4"><v>5</v></c></row>)",
            "36:00:00|06:00:00|-36:00:00|120:00:00\n"},
        CellCase{"id 2 is a number", R"(<row r="1"><c r="A1" s="11"><v>3</v></c></row>)", "3\n"},
        CellCase{"custom date code", R"(<row r="1"><c r="A1" s="5"><v>44817</v></c></row>)",
                 "2022-09-13T00:00:00.000\n"},
        CellCase{"other custom date code gives the serial number",
                 R"(<row r="1"><c r="A1" s="6"><v>44817</v></c></row>)", "44817\n"},
        CellCase{"one decimal",
                 R"(<row r="1"><c r="A1" s="7"><v>3</v></c><c r="B1" s="7"><v>2.25</v></c></row>)",
                 "3|2.25\n"},
        CellCase{
            "text code keeps the text",
            R"(<row r="1"><c r="A1" s="8"><v>0123</v></c><c r="B1" s="8"><v>abc</v></c></row>)",
            "0123|abc\n"},
        CellCase{"custom time code", R"(<row r="1"><c r="A1" s="9"><v>1.75</v></c></row>)",
                 "18:00:00\n"},
        CellCase{"type d is read as a number",
                 R"(<row r="1"><c r="A1" t="d" s="1"><v>2</v></c></row>)",
                 "1900-01-01T00:00:00.000\n"}));

// A number ahead of the next place fills the gap: row 5 first gives four empty rows, C1 after A1
// one empty column. A number at or behind the places already filled moves nothing back, so A1
// after B1 lands in the third column. The lowest 64-bit row number is there because subtracting
// even 1 from it overflows, which a careless gap calculation would do. Z1 inside extLst must not
// be read, or the row would grow to 26 columns.
INSTANTIATE_TEST_SUITE_P(
    RowsAndGaps, XlsxCells,
    ::testing::Values(
        CellCase{"first row 5", R"(<row r="5"><c r="A5"><v>1</v></c></row>)", "-\n-\n-\n-\n1\n"},
        CellCase{"gap between columns",
                 R"(<row r="1"><c r="A1"><v>1</v></c><c r="C1"><v>3</v></c></row>)", "1|-|3\n"},
        CellCase{"cells out of order are appended",
                 R"(<row r="1"><c r="B1"><v>2</v></c><c r="A1"><v>1</v></c></row>)", "-|2|1\n"},
        CellCase{
            "empty cells add nothing",
            R"(<row r="1"><c r="A1" s="10"/><c r="B1" s="10"></c><c r="D1"><v>4</v></c></row>)",
            "-|-|-|4\n"},
        CellCase{
            "a row without values takes one place",
            R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="4"><c r="A4" s="10"/></row><row r="6"><c r="B6"><v>6</v></c></row>)",
            "1|-\n-|-\n-|-\n-|-\n-|-\n-|6\n"},
        CellCase{
            "the lowest row number is appended",
            R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="-9223372036854775808"><c r="A2"><v>2</v></c></row>)",
            "1\n2\n"},
        CellCase{
            "rows out of order are appended",
            R"(<row r="3"><c r="A3"><v>3</v></c></row><row r="1"><c r="A1"><v>1</v></c></row>)",
            "-\n-\n3\n1\n"},
        CellCase{
            "trailing empty rows and columns are dropped",
            R"(<row r="1"><c r="A1" t="str"><v>a</v></c><c r="B1" s="10"><f>1</f><v></v></c></row><row r="2"><c r="A2" s="10"/></row>)",
            "a\n"},
        CellCase{
            "other elements are skipped",
            R"(<row r="1" spans="1:2"><extLst><c r="Z1"><v>9</v></c></extLst><c r="A1"><f>1+1</f><v>2</v><extLst/></c></row>)",
            "2\n"},
        CellCase{"nothing at all", "", ""}));

// Covers both the text and the numbering of nested strings, since cells find their string by its
// position alone.
TEST(XlsxSharedStrings, AStringInsideAStringIsAStringOfItsOwnAfterIt) {
    XlsxPackage p;
    p.sheets = {{"S", R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
                      R"(<c r="C1" t="s"><v>2</v></c></row>)"}};
    // The outer string takes the texts of the inner one as well, giving "abc" at index 0. The
    // inner one also stands by itself as "b" at index 1, which moves "d" to index 2.
    p.sharedStrings =
        XlsxPackage::sst("<si><t>a</t><si><r><t>b</t></r></si><t>c</t></si><si><t>d</t></si>");
    DecodedXlsx d(p.build());
    EXPECT_EQ(dumpValues(d.table("S")), "abc|b|d\n");
}

// Dates and times are calendar arithmetic: the machine's time zone, daylight saving time or a
// zone whose offset in 1899 differed, changes nothing.
TEST(XlsxDates, DoNotDependOnTheTimeZone) {
    // The pointer may refer to the environment's own storage, which setenv can change, so the text
    // is copied before the loop. Afterwards the pointer serves only to tell whether the variable
    // was set at all.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    for (const char* zone : {"Europe/Amsterdam", "America/New_York", "Asia/Kolkata", "UTC"}) {
        setenv("TZ", zone, 1);
        // Makes the C library take up the new zone now; some of its time functions need not look
        // at the variable again by themselves.
        tzset();
        // The four cells cover a summer day, a winter day, a bare time and a day in 1899, where a
        // zone's offset would show in different ways. Serial 44910.5 is 93 days after 44817, at
        // noon. A mismatch is recorded and the loop goes on, so the zone is still put back below.
        EXPECT_EQ(
            dumpValues(decodeSheet(
                R"(<row r="1"><c r="A1" s="1"><v>44817</v></c><c r="B1" s="2"><v>44910.5</v></c>)"
                R"(<c r="C1" s="3"><v>44817.25</v></c><c r="D1" s="1"><v>1</v></c></row>)")),
            "2022-09-13T00:00:00.000|2022-12-15T12:00:00.000|06:00:00|"
            "1899-12-31T00:00:00.000\n")
            << zone;
    }
    // The variable belongs to the whole process, so later tests would see the last zone of the
    // loop. An unset variable is removed again rather than set to an empty text, which is a
    // different state.
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    // Brings the C library back in line with the restored variable.
    tzset();
}

// A workbook of the 1904 date system counts its serial numbers from 1904-01-01: the same date
// is 1,462 days less than in the 1900 system. Times and durations do not change.
TEST(XlsxDates, TheDateSystemOfTheWorkbookIsHonoured) {
    // The first two cases name the same day: 44197 - 1462 = 42735, both 2021-01-01. Serial 0 shows
    // the base day directly, 1904-01-01 or 1899-12-30. The flag is accepted as "1" and as "true";
    // "0" means the same as no flag. The elapsed time 1.5 stays 36:00:00, as it has no base day.
    const struct {
        const char* properties;
        const char* rows;
        const char* values;
    } cases[] = {
        {"", R"(<row r="1"><c r="A1" s="1"><v>44197</v></c></row>)", "2021-01-01T00:00:00.000\n"},
        {R"(<workbookPr date1904="1"/>)",
         R"(<row r="1"><c r="A1" s="1"><v>42735</v></c><c r="B1" s="2"><v>0.5</v></c>)"
         R"(<c r="C1" s="3"><v>0.25</v></c><c r="D1" s="4"><v>1.5</v></c></row>)",
         "2021-01-01T00:00:00.000|1904-01-01T12:00:00.000|06:00:00|36:00:00\n"},
        {R"(<workbookPr date1904="true"/>)", R"(<row r="1"><c r="A1" s="1"><v>0</v></c></row>)",
         "1904-01-01T00:00:00.000\n"},
        {R"(<workbookPr date1904="0"/>)", R"(<row r="1"><c r="A1" s="1"><v>0</v></c></row>)",
         "1899-12-30T00:00:00.000\n"},
    };
    // Built by hand, as decodeSheet has no way to pass workbook properties.
    for (const auto& c : cases) {
        XlsxPackage p;
        p.sheets = {{"S", c.rows}};
        p.styles = kStyles;
        p.workbookProperties = c.properties;
        DecodedXlsx d(p.build());
        EXPECT_EQ(dumpValues(d.table("S")), c.values) << c.properties;
    }
}

TEST(XlsxCellStyles, StylesFollowTheirCells) {
    // The decoder is kept: the table's styles live in its pool.
    XlsxPackage p;
    // Format 10 is the one with the yellow fill. Index 99 is outside the 12 formats and gives an
    // absent entry, whereas -1 and a missing index give the white default. Those two odd indexes
    // sit on text cells because on a number an index outside the formats can be an error, as the
    // case with index 12 below shows.
    p.sheets = {
        {"S",
         R"(<row r="1"><c r="A1" t="str" s="99"><v>a</v></c><c r="B1" s="10"><v>1</v></c>)"
         R"(<c r="C1"><v>2</v></c><c r="D1" s="0"><v>3</v></c><c r="E1" t="str" s="-1"><v>4</v></c></row>)"}};
    p.styles = kStyles;
    p.sharedStrings = kSharedStrings;
    DecodedXlsx d(p.build());
    const SpreadsheetTable& t = d.table("S");
    EXPECT_EQ(dumpBackgrounds(t), "-|FFFFFF00|FFFFFFFF|FFFFFFFF|FFFFFFFF\n");
    // C1 has no style index: its entry must equal the default style as a whole, not just share its
    // white background.
    EXPECT_EQ(t.styles()[0][2], CellStyle::defaultStyle());
}

// Leaves p.styles unset. A1 names format 3, which then has nothing to refer to, so its entry is
// absent; B1 names none and still gets the default. Both are text cells, so no number format is
// needed to read them.
TEST(XlsxCellStyles, WithoutStylesPartEveryStyledCellGetsAnAbsentEntry) {
    XlsxPackage p;
    p.sheets = {
        {"S",
         R"(<row r="1"><c r="A1" t="str" s="3"><v>a</v></c><c r="B1" t="str"><v>b</v></c></row>)"}};
    DecodedXlsx d(p.build());
    EXPECT_EQ(dumpBackgrounds(d.table("S")), "-|FFFFFFFF\n");
}

// The message is looked for inside the full one, so a case can give just what sets it apart. The
// first case spells out the whole chain of part, row and cell.
struct ErrorCase {
    const char* what;
    const char* rows;
    const char* message;  // a part of the expected message
};

// A case shows as its name in the test's name and in failures.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.what;
}

// Separate from XlsxCells because a fixture of this kind has one parameter type.
class XlsxCellErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(XlsxCellErrors, FailsNamingThePlace) {
    const ErrorCase& c = GetParam();
    try {
        // The table is dropped: what counts is that reading it throws.
        decodeSheet(c.rows);
        // Records the failure and returns from the test without throwing, so the handler below
        // does not catch it.
        FAIL() << c.what << ": no error";
    } catch (const QuarnError& e) {
        // Looks for a part and prints the full message on a mismatch. An exception that is not a
        // QuarnError passes this handler and is reported by the test framework as a failure.
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
            << c.what << ": " << e.what();
    }
}

// The indexes 5 and 12 are the first ones past the shared tables, so they test the exact limit and
// must move with the tables' sizes. "Infinity" does read as a number, so it fails later, as a
// date. 999999999999999 days of 86,400,000 milliseconds are about 8.6e22, far over the 64-bit
// limit of about 9.2e18. A text cell may name a format that does not exist, but an index that is
// no number fails there too.
INSTANTIATE_TEST_SUITE_P(
    Errors, XlsxCellErrors,
    ::testing::Values(
        ErrorCase{"bad number", R"(<row r="3"><c r="C3"><v>abc</v></c></row>)",
                  "xl/worksheets/sheet1.xml: row 3: cell C3: invalid number \"abc\""},
        ErrorCase{"row without r", R"(<row><c r="A1"><v>1</v></c></row>)",
                  "row without attribute 'r'"},
        ErrorCase{"row r not a number", R"(<row r="x"><c r="A1"><v>1</v></c></row>)",
                  "invalid row number \"x\""},
        ErrorCase{"row far beyond the last", R"(<row r="99999999999"><c r="A1"><v>1</v></c></row>)",
                  "beyond the last row"},
        ErrorCase{"cell without r", R"(<row r="1"><c><v>1</v></c></row>)",
                  "cell without attribute 'r'"},
        ErrorCase{"cell reference without row", R"(<row r="1"><c r="AB"><v>1</v></c></row>)",
                  "invalid cell reference \"AB\""},
        ErrorCase{"column far beyond the last", R"(<row r="1"><c r="ZZZZZ1"><v>1</v></c></row>)",
                  "beyond the last column"},
        ErrorCase{"numeric cell without v", R"(<row r="1"><c r="A1"><f>1</f></c></row>)",
                  "cell A1: No element 'v'"},
        ErrorCase{"shared string without v", R"(<row r="1"><c r="A1" t="s"><f>1</f></c></row>)",
                  "No element 'v'"},
        ErrorCase{"inline string without t",
                  R"(<row r="1"><c r="A1" t="inlineStr"><is></is></c></row>)",
                  "inline string without element 't'"},
        ErrorCase{"shared string index not a number",
                  R"(<row r="1"><c r="A1" t="s"><v>one</v></c></row>)",
                  "invalid shared string index \"one\""},
        ErrorCase{"shared string index outside", R"(<row r="1"><c r="A1" t="s"><v>5</v></c></row>)",
                  "shared string index 5 outside the 5 shared strings"},
        ErrorCase{"style index not a number",
                  R"(<row r="1"><c r="A1" t="str" s="a"><v>x</v></c></row>)",
                  "invalid style index \"a\""},
        ErrorCase{"numeric cell style outside the formats",
                  R"(<row r="1"><c r="A1" s="12"><v>1</v></c></row>)",
                  "style index 12 outside the 12 cell formats"},
        ErrorCase{"date not finite", R"(<row r="1"><c r="A1" s="1"><v>Infinity</v></c></row>)",
                  "cell A1: date or time value out of range"},
        ErrorCase{"date too far", R"(<row r="1"><c r="A1" s="1"><v>1e300</v></c></row>)",
                  "date or time value out of range"},
        ErrorCase{"integer date overflows",
                  R"(<row r="1"><c r="A1" s="3"><v>999999999999999</v></c></row>)",
                  "date or time value out of range"},
        ErrorCase{"one decimal of no number", R"(<row r="1"><c r="A1" s="7"><v>x</v></c></row>)",
                  "invalid number \"x\""}));

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// A cell reference's column read directly (letters, then digits looked at a word at a time) is
// the column the general reading of a reference gives, and a reference it does not take is left
// to that reading: the bytes just outside the digits and the letters, references of every
// length around the word's, non-ASCII bytes and upper halves of a word.
TEST(XlsxCellReferences, TheDirectReadingAgreesWithTheGeneralOne) {
    // Brings the general reading to the form of the direct one: the column, or -1 where the
    // reference is refused. Columns count from 1, so -1 cannot be mistaken for one. Only a
    // FormatError counts as a refusal; anything else thrown ends the test as a failure.
    const auto general = [](std::string_view r) -> std::int64_t {
        try {
            return cellCoordsFromCellId(r)[0];
        } catch (const FormatError&) {
            return -1;
        }
    };
    // In ASCII, / and : stand just before and after the digits, @ and [ around the capitals, ` and
    // { around the small letters. The bytes B0 and B9 are the digits 0 and 9 with the top bit set,
    // which a check that masks that bit would let through. Some literals are split before a 1
    // because a hex escape would otherwise take that digit in.
    std::vector<std::string> refs = {"A1",
                                     "Z9",
                                     "AA10",
                                     "XFD1048576",
                                     "aB12",
                                     "zz1",
                                     "A",
                                     "1",
                                     "",
                                     "A01",
                                     "AAAA1",
                                     "AAAAA1",
                                     "A1B",
                                     "A 1",
                                     "A-1",
                                     "A+1",
                                     "A1 ",
                                     " A1",
                                     "A1/",
                                     "A1:",
                                     "A/1",
                                     "A:1",
                                     "@1",
                                     "[1",
                                     "`1",
                                     "{1",
                                     "A1\xC3\xA9",
                                     "\xC3\xA9"
                                     "1",
                                     "A\x80"
                                     "1",
                                     "A1\x7F",
                                     "A\xB0\xB9",
                                     "A1\xFF",
                                     "A0",
                                     "A00000000"};
    // Goes well past two words of eight bytes, so digits end at each place within a word. At 20
    // digits the row number no longer fits in 64 bits.
    for (std::size_t digits = 1; digits <= 20; ++digits) {
        std::string row(digits, '7');
        refs.push_back("C" + row);
        refs.push_back("cd" + row);
        // For three digits the references are C777, cd777, C77: and C/7:, so a wrong byte is met
        // at the last place by itself and then at both ends. With one digit the second change
        // replaces the first.
        row[digits - 1] = ':';
        refs.push_back("C" + row);
        row[0] = '/';
        refs.push_back("C" + row);
    }
    for (const std::string& r : refs) {
        // Fails in both directions: when the direct reading takes what the general one refuses,
        // and when it declines or misreads what the general one takes.
        EXPECT_EQ(XlsxDecoder::referenceColumn(r), general(r)) << "reference \"" << r << "\"";
    }
    // Fixed numbers, so that a mistake shared by both readings does not pass unseen. XFD is 24 *
    // 676 + 6 * 26 + 4 = 16384.
    EXPECT_EQ(XlsxDecoder::referenceColumn("XFD1048576"), 16384);
    // Small and capital letters count alike: 1 * 26 + 2 = 28.
    EXPECT_EQ(XlsxDecoder::referenceColumn("aB12"), 28);
    EXPECT_EQ(XlsxDecoder::referenceColumn("A1:"), -1);
}

}  // namespace
}  // namespace quarn
