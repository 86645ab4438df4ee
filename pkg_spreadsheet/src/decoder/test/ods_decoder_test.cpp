/*
 * Builds small ODS packages in memory, decodes them and compares the sheets, rendered as lines of
 * text, or the error with what is expected. Cells are wrapped by row(), rows by table() and tables
 * by content(); the result goes through decode() or cellValue() for values and through
 * decodeError() or cellError() for faults. The parameterized suites run their tests twice, once
 * per way of reading the content, and both runs must give the same results. The choice travels
 * through the global gTreePass, which the fixture sets and content() reads, so a document has to
 * be built inside the test body, while the flag is set.
 */
#include "src/decoder/src/impl/ods_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "ods_package.h"
#include "pkg_spreadsheet.h"
#include "zip_builder.h"

namespace quarn {
namespace {

using testing::ZipBuilder;

const std::string kMime = "application/vnd.oasis.opendocument.spreadsheet";

std::string package(const std::string& content) {
    return testing::odsPackage(content);
}

// Whether content parts are made so that the decoder reads them from a document tree: a style
// nested in a style is a shape that one streamed pass does not take.
bool gTreePass = false;

// Runs a test once for each way of reading the content.
class BothPasses : public ::testing::TestWithParam<bool> {
  protected:
    // Runs before the test body, so each content() call in the test sees the flag of its own run.
    void SetUp() override { gTreePass = GetParam(); }
    // Puts the flag back, so that the plain tests, which have no parameter, do not depend on which
    // suite ran before them.
    void TearDown() override { gTreePass = false; }
};

// These suites add nothing to the fixture; they only group the tests. Each needs its own
// instantiation at the end of the file, because without one the tests of a parameterized suite do
// not run.
class OdsCellValue : public BothPasses {};
class OdsDates : public BothPasses {};
class OdsErrors : public BothPasses {};
class OdsTables : public BothPasses {};
class OdsStyles : public BothPasses {};

// A content part with the given automatic styles and spreadsheet body.
std::string content(const std::string& body, std::string styles = "") {
    // The nested pair goes ahead of the test's own styles and uses the names "o" and "i", which
    // tests should leave alone. Neither style sets a property, so the expected values are the same
    // in both runs.
    if (gTreePass) {
        styles = R"(<style:style style:name="o" style:family="table-cell">)"
                 R"(<style:style style:name="i" style:family="table-cell"/></style:style>)" +
                 styles;
    }
    return testing::odsContent(styles, body);
}

// The name goes into the attribute unescaped, so a test can pass raw line breaks or character
// references and see what the decoder makes of them.
std::string table(const std::string& rows, const std::string& name = "S") {
    return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}

// The attributes are glued to the tag name, so a caller has to begin them with a space. The same
// holds for textCell().
std::string row(const std::string& cells, const std::string& attrs = "") {
    return "<table:table-row" + attrs + ">" + cells + "</table:table-row>";
}

// The text is inserted as markup, so it may contain spans, references or comments, but a literal
// '<' or '&' has to be written as a reference.
std::string textCell(const std::string& text, const std::string& attrs = "") {
    return "<table:table-cell office:value-type=\"string\"" + attrs + "><text:p>" + text +
           "</text:p></table:table-cell>";
}

struct Decoded {
    std::string bytes;  // the archive reads from these while the decoder is built
    std::unique_ptr<SpreadsheetDecoder> decoder;
    // The default matches the name that table() gives, so tests with one sheet need not mention
    // it.
    const SpreadsheetTable& table(const std::string& name = "S") const {
        return decoder->tables().at(name);
    }
};

Decoded decode(const std::string& contentXml) {
    // The package is stored in the result before it is decoded, so the decoder is built from bytes
    // that outlive the call. Errors are not caught here; cellValue() relies on them coming
    // through.
    Decoded d{package(contentXml), nullptr};
    d.decoder = SpreadsheetDecoder::decodeBytes(d.bytes);
    return d;
}

// A cell's text; "-" for an empty one.
std::string render(std::string_view text) {
    return text.empty() ? "-" : std::string(text);
}

// Rows as "v|v|v" lines: each value with its kind, and its background when it is not white.
std::string render(const SpreadsheetTable& t) {
    // The texts set the shape and the styles are looked up beside them. A row "a", empty, where
    // the first cell is yellow, comes out as "a@FFFFCC00|-".
    std::string out;
    const auto texts = t.texts();
    const auto styles = t.styles();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = 0; j < texts[i].size(); ++j) {
            if (j > 0) out += "|";
            out += render(texts[i][j]);
            // A row of styles may be shorter than its row of texts, and an entry may be null. Both
            // mean that the cell has no style to show.
            const CellStyle* s = j < styles[i].size() ? styles[i][j] : nullptr;
            if (s != nullptr && s->background() != "FFFFFFFF") out += "@" + s->background();
        }
        out += "\n";
    }
    return out;
}

// The value of the one cell of a one-cell sheet; "(error)" when the decoder refuses it.
std::string cellValue(const std::string& cellXml) {
    // Declared outside the try block because the sheet is still read after it. Only a FormatError
    // becomes "(error)"; a state or range error goes through and fails the test, so a case cannot
    // pass with the wrong kind of fault.
    Decoded d;
    try {
        d = decode(content(table(row(cellXml))));
    } catch (const FormatError&) {
        return "(error)";
    }
    const SpreadsheetTable& t = d.table();
    // Has to come before the access to the first cell, since a sheet whose only cell has no value
    // ends up without rows. An empty paragraph does count as a value, so that cell gives "-"
    // instead.
    if (t.store.rows() == 0) return "(no rows)";
    return render(t.texts()[0][0]);
}

struct ValueCase {
    const char* what;
    std::string cell;
    std::string expected;
};

TEST_P(OdsCellValue, ReadsEveryValueType) {
    // A number written as plain digits is read as an integer, so "007" gives 7 and "-0" gives 0,
    // while "7.0" and "-0.0" stay real. Twenty nines do not fit in 64 bits, so they become the
    // nearest real, 1 followed by twenty zeros. A formula TRUE() turns its number into a boolean,
    // but FALSE() does not. As a boolean value, "1" gives false although "TRUE" gives true.
    const ValueCase cases[] = {
        {"integer", R"(<table:table-cell office:value-type="float" office:value="3"/>)", "3"},
        {"real", R"(<table:table-cell office:value-type="float" office:value="3.5"/>)", "3.5"},
        {"real with a trailing zero",
         R"(<table:table-cell office:value-type="float" office:value="3.50"/>)", "3.5"},
        {"whole real", R"(<table:table-cell office:value-type="float" office:value="7.0"/>)",
         "7.0"},
        {"real zero", R"(<table:table-cell office:value-type="float" office:value="-0.0"/>)",
         "-0.0"},
        {"integer with leading zeros",
         R"(<table:table-cell office:value-type="float" office:value="007"/>)", "7"},
        {"negative zero integer",
         R"(<table:table-cell office:value-type="float" office:value="-0"/>)", "0"},
        {"padded, signed", R"(<table:table-cell office:value-type="float" office:value=" +7 "/>)",
         "7"},
        {"exponent", R"(<table:table-cell office:value-type="float" office:value="1E+021"/>)",
         "1e+21"},
        {"beyond 64 bits",
         R"(<table:table-cell office:value-type="float" office:value="-99999999999999999999"/>)",
         "-100000000000000000000.0"},
        {"hex is no integer literal",
         R"(<table:table-cell office:value-type="float" office:value="0x10"/>)", "16.0"},
        {"percentage keeps its number",
         R"(<table:table-cell office:value-type="percentage" office:value="0.25"/>)", "0.25"},
        {"currency", R"(<table:table-cell office:value-type="currency" office:value="12"/>)", "12"},
        {"TRUE formula with 1",
         R"~(<table:table-cell table:formula="of:=TRUE()" office:value-type="float" office:value="1"/>)~",
         "true"},
        {"TRUE formula with 1.0",
         R"~(<table:table-cell table:formula="of:=TRUE()" office:value-type="float" office:value="1.0"/>)~",
         "true"},
        {"TRUE formula with 0",
         R"~(<table:table-cell table:formula="of:=TRUE()" office:value-type="float" office:value="0"/>)~",
         "false"},
        {"other formula keeps the number",
         R"~(<table:table-cell table:formula="of:=FALSE()" office:value-type="float" office:value="0"/>)~",
         "0"},
        {"boolean TRUE",
         R"(<table:table-cell office:value-type="boolean" office:boolean-value="TRUE"/>)", "true"},
        {"boolean 1", R"(<table:table-cell office:value-type="boolean" office:boolean-value="1"/>)",
         "false"},
        {"date", R"(<table:table-cell office:value-type="date" office:date-value="2022-09-13"/>)",
         "2022-09-13T00:00:00.000"},
        {"time", R"(<table:table-cell office:value-type="time" office:time-value="PT10H20M30S"/>)",
         "10:20:30"},
        {"time with fraction",
         R"(<table:table-cell office:value-type="time" office:time-value="PT01H05M00.5S"/>)",
         "01:05:00.5"},
        {"no value type is text", "<table:table-cell><text:p>x</text:p></table:table-cell>", "x"},
        {"unknown value type is text",
         R"(<table:table-cell office:value-type="void"><text:p>x</text:p></table:table-cell>)",
         "x"},
        {"string value attribute is not read",
         R"(<table:table-cell office:value-type="string" office:string-value="v"><text:p>p</text:p></table:table-cell>)",
         "p"},
        {"paragraphs joined by a line feed",
         "<table:table-cell><text:p>a</text:p><text:p>b</text:p></table:table-cell>", "a\nb"},
        {"one empty paragraph", "<table:table-cell><text:p/></table:table-cell>", "-"},
        {"numeric cell ignores its paragraphs",
         R"(<table:table-cell office:value-type="float" office:value="2"><text:p>two</text:p></table:table-cell>)",
         "2"},
    };
    for (const auto& c : cases) EXPECT_EQ(cellValue(c.cell), c.expected) << c.what;
}

TEST_P(OdsCellValue, ReadsParagraphTextWithItsSpacesAndBreaks) {
    // The character reference for CR is used because an XML parser turns a literal CR LF into LF
    // before the decoder could see it. In the case "one pair per level", the middle span joins x
    // CR CR with LF and folds one pair to x CR LF, and the outer span folds that to x LF. With one
    // span fewer, the paragraph does no folding, so x CR LF remains.
    const ValueCase cases[] = {
        {"two spaces", "a <text:s/>b", "a  b"},
        {"counted spaces", R"(a<text:s text:c="3"/>b)", "a   b"},
        {"tab", "a<text:tab/>b", "a\tb"},
        {"line break", "a<text:line-break/>b", "a\nb"},
        {"span keeps its text", "<text:span>x</text:span>y", "xy"},
        {"nested markup", "<text:span><text:a>l<text:s/>i</text:a>nk</text:span>!", "l ink!"},
        {"references", "&lt;&amp;&#x41;&#66;&gt;", "<&AB>"},
        {"CR LF in a text node", "a&#13;\nb", "a\nb"},
        {"lone CR stays", "a&#13;b", "a\rb"},
        {"CDATA gives nothing", "a<![CDATA[hidden]]>b", "ab"},
        {"comment gives nothing", "a<!-- c -->b", "ab"},
        {"white space kept", "  ", "  "},
        // An element's text has its CR LF pairs made LF, where its pieces meet too; the
        // paragraph's own pieces are joined as they are.
        {"CR and LF meet in the paragraph", "a&#13;<text:span>\nb</text:span>", "a\r\nb"},
        {"CR and LF meet in a span", "<text:span>a&#13;<text:span>\nb</text:span></text:span>",
         "a\nb"},
        {"CR before a line break in a span", "<text:span>a&#13;<text:line-break/></text:span>",
         "a\n"},
        {"one pair per level",
         "<text:span><text:span>x&#13;&#13;<text:span>\n</text:span></text:span></text:span>",
         "x\n"},
        {"one pair per level, last level the paragraph",
         "<text:span>x&#13;&#13;<text:span>\n</text:span></text:span>", "x\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(cellValue(textCell(c.cell)), c.expected) << c.what;

    // Markup nested a thousand levels deep is read; deeper is refused.
    auto nested = [](int levels) {
        // All levels use the same tag, so the order in which the end tags are added does not
        // matter.
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += "<text:span>";
            close += "</text:span>";
        }
        return textCell(open + "deep" + close);
    };
    EXPECT_EQ(cellValue(nested(1000)), "deep");
    EXPECT_EQ(cellValue(nested(1001)), "(error)");

    // Only the cell's own paragraphs count, not those of an annotation.
    EXPECT_EQ(cellValue("<table:table-cell><office:annotation><text:p>note</text:p>"
                        "</office:annotation><text:p>v</text:p></table:table-cell>"),
              "v");
}

TEST_P(OdsDates, KeepFieldsWithoutZoneAndMoveZonedValuesToUtc) {
    // A time that does not exist in the local zone (a daylight-saving gap) stays as written.
    setenv("TZ", "America/New_York", 1);
    // Makes the C library take up the changed variable; setting it alone need not affect later
    // conversions to local time.
    tzset();
    // A value without a zone keeps its fields, and one with a zone is moved to UTC and marked Z.
    // Thus 01:00 at +02:00 becomes 23:00 of the day before, and 23:30 at -0100 on the last day of
    // 2022 falls into 2023. Fractions show at least three digits and are cut after six, not
    // rounded: .123456789 gives .123456. The hour 24:00 is midnight of the next day, and the
    // separators may be left out one by one.
    const std::pair<std::string, std::string> cases[] = {
        {"2022-09-13", "2022-09-13T00:00:00.000"},
        {"2022-09-13T14:30:05", "2022-09-13T14:30:05.000"},
        {"2022-09-13T14:30:05Z", "2022-09-13T14:30:05.000Z"},
        {"2022-03-13T02:30:00", "2022-03-13T02:30:00.000"},
        {"2022-09-13T14:30:05.123456789", "2022-09-13T14:30:05.123456"},
        {"2022-09-13T14:30:05.5", "2022-09-13T14:30:05.500"},
        {"2022-09-13T14:30:05,25", "2022-09-13T14:30:05.250"},
        {"2022-09-13 14:30", "2022-09-13T14:30:00.000"},
        {"2022-09-13T14", "2022-09-13T14:00:00.000"},
        {"20220913T143005", "2022-09-13T14:30:05.000"},
        {"2022-09-13T01:00:00+02:00", "2022-09-12T23:00:00.000Z"},
        {"2022-12-31T23:30:00-0100", "2023-01-01T00:30:00.000Z"},
        {"2022-09-13T24:00:00", "2022-09-14T00:00:00.000"},
        {"2024-02-29", "2024-02-29T00:00:00.000"},
        {"-0044-03-15", "-0044-03-15T00:00:00.000"},
        {"+012345-01-02", "+012345-01-02T00:00:00.000"},
        {"2022-0913", "2022-09-13T00:00:00.000"},
        {"202209-13", "2022-09-13T00:00:00.000"},
        {"2022-09-13T143005.25 z", "2022-09-13T14:30:05.250Z"},
        {"2022-09-13T00:30+01", "2022-09-12T23:30:00.000Z"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(cellValue(R"(<table:table-cell office:value-type="date" office:date-value=")" +
                            in + "\"/>"),
                  "" + out)
            << in;
    }
    // The zone belongs to the whole process, so without this step the tests that run later would
    // still be in New York.
    unsetenv("TZ");
    tzset();
}

// The error a content part gives, as "<kind>: <message>".
std::string decodeError(const std::string& bytes) {
    // Handlers are tried in order, so the general QuarnError stands last; placed first, it would
    // take the errors derived from it and their kind would be lost. "decoded" means that nothing
    // was thrown.
    try {
        SpreadsheetDecoder::decodeBytes(bytes);
    } catch (const FormatError& e) {
        return std::string("format: ") + e.what();
    } catch (const StateError& e) {
        return std::string("state: ") + e.what();
    } catch (const RangeError& e) {
        return std::string("range: ") + e.what();
    } catch (const QuarnError& e) {
        return std::string("other: ") + e.what();
    }
    return "decoded";
}

// Puts the snippet into a sheet with a single row, for faults that lie in one cell.
std::string cellError(const std::string& cellXml) {
    return decodeError(package(content(table(row(cellXml)))));
}

TEST_P(OdsErrors, BadInputGivesAClearError) {
    struct ErrorCase {
        std::string error;
        std::string expected;  // start of the error text
    };
    // The kinds follow a pattern: a missing attribute is a state error, a value that is there but
    // cannot be read is a format error, and a time value too short to cut is a range error. Some
    // expectations stop after the part's name, leaving the rest of the message open. A zone is
    // taken only after a time, so 2022-09-13Z is refused, although the date suite reads
    // 2022-09-13T00:30+01.
    const ErrorCase cases[] = {
        {decodeError(ZipBuilder().add("mimetype", kMime).build()),
         "format: content.xml: the package has no such entry"},
        {decodeError(package("<office:document-content><a></b></office:document-content>")),
         "format: content.xml: "},
        {decodeError(package("")), "format: content.xml: "},
        {decodeError(package("<a>\xff</a>")), "format: content.xml"},
        {decodeError(package(content("<table:table><table:table-row/></table:table>"))),
         "state: content.xml: <table:table> has no attribute \"table:name\""},
        {decodeError(package(content("", "<style:style style:family=\"table-cell\"/>"))),
         "state: content.xml: <style:style> has no attribute \"style:name\""},
        {decodeError(package(content("", "<style:style style:name=\"ce1\"/>"))),
         "state: content.xml: <style:style> has no attribute \"style:family\""},
        {cellError(R"(<table:table-cell office:value-type="float"/>)"),
         "state: content.xml: <table:table-cell> has no attribute \"office:value\""},
        {cellError(R"(<table:table-cell office:value-type="currency"/>)"),
         "state: content.xml: <table:table-cell> has no attribute \"office:value\""},
        {cellError(R"(<table:table-cell office:value-type="boolean"/>)"),
         "state: content.xml: <table:table-cell> has no attribute \"office:boolean-value\""},
        {cellError(R"(<table:table-cell office:value-type="date"/>)"),
         "state: content.xml: <table:table-cell> has no attribute \"office:date-value\""},
        {cellError(R"(<table:covered-table-cell office:value-type="time"/>)"),
         "state: content.xml: <table:covered-table-cell> has no attribute \"office:time-value\""},
        {cellError(R"(<table:table-cell office:value-type="float" office:value="12abc"/>)"),
         "format: content.xml: office:value \"12abc\" is not a number"},
        {cellError(R"(<table:table-cell office:value-type="float" office:value=""/>)"),
         "format: content.xml: office:value \"\" is not a number"},
        // A value from the file shows on one line, its control characters escaped.
        {cellError(R"(<table:table-cell office:value-type="float" office:value="1&#10;2&#9;"/>)"),
         "format: content.xml: office:value \"1\\n2\\t\" is not a number"},
        {cellError(
             R"(<table:table-cell office:value-type="date" office:date-value="13.09.2022"/>)"),
         "format: content.xml: office:date-value \"13.09.2022\" is not a date"},
        {cellError(
             R"(<table:table-cell office:value-type="date" office:date-value="2022-02-30"/>)"),
         "format: content.xml: office:date-value \"2022-02-30\" is not a date"},
        {cellError(
             R"(<table:table-cell office:value-type="date" office:date-value="2022-09-13T25:00"/>)"),
         "format: content.xml: office:date-value"},
        {cellError(
             R"(<table:table-cell office:value-type="date" office:date-value="2022-09-13x"/>)"),
         "format: content.xml: office:date-value"},
        {cellError(
             R"(<table:table-cell office:value-type="date" office:date-value="2022-09-13T10:00+24:00"/>)"),
         "format: content.xml: office:date-value"},
        {cellError(
             R"(<table:table-cell office:value-type="date" office:date-value="2022-09-13Z"/>)"),
         "format: content.xml: office:date-value"},
        {cellError(
             R"(<table:table-cell office:value-type="date" office:date-value="2022-09-13T10:00 "/>)"),
         "format: content.xml: office:date-value"},
        {cellError(R"(<table:table-cell office:value-type="time" office:time-value="PT"/>)"),
         "range: content.xml: office:time-value \"PT\" is too short"},
        {cellError(
             R"(<table:table-cell table:number-columns-repeated="many"><text:p>x</text:p></table:table-cell>)"),
         "format: content.xml: table:number-columns-repeated \"many\" is not an integer"},
        {decodeError(
             package(content(table(row(textCell("x"), " table:number-rows-repeated=\"2.5\""))))),
         "format: content.xml: table:number-rows-repeated \"2.5\" is not an integer"},
        // Valueless cells and empty rows followed by values are kept, and their counts read.
        {cellError(R"(<table:table-cell table:number-columns-repeated="some"/>)" + textCell("x")),
         "format: content.xml: table:number-columns-repeated \"some\" is not an integer"},
        {decodeError(package(
             content(table(row("<table:table-cell/>", " table:number-rows-repeated=\"some\"") +
                           row(textCell("x")))))),
         "format: content.xml: table:number-rows-repeated \"some\" is not an integer"},
        {cellError(textCell(R"(a<text:s text:c="x"/>)")),
         "format: content.xml: text:c \"x\" is not an integer"},
    };
    for (const auto& c : cases) {
        // Compares only the beginning, as long as the expected text. An error shorter than that
        // stays whole and so does not match.
        EXPECT_EQ(c.error.substr(0, c.expected.size()), c.expected) << c.error;
    }
}

TEST(OdsErrorDetails, NamesTheLineOfTheFault) {
    const std::string error = decodeError(package(content(
        table("\n" + row(R"(<table:table-cell office:value-type="float" office:value="x"/>)")))));
    EXPECT_NE(error.find("(line 2)"), std::string::npos) << error;
}

TEST(OdsErrorDetails, ARepeatCountReadLateNamesItsOwnLine) {
    const std::string error = decodeError(package(
        content(table("\n" + row("\n<table:table-cell table:number-columns-repeated=\"some\"/>\n" +
                                 textCell("x"))))));
    EXPECT_NE(error.find("\"some\" is not an integer (line 3)"), std::string::npos) << error;
}

TEST(OdsErrorDetails, AbsurdRepeatsOfRowsWithValuesAreRefused) {
    // The repeated row has just one cell, but a thousand million copies of it are far over the
    // limit of 16,000,000. The row after it has a value too, so the repeats are not at the end of
    // the sheet.
    const std::string error = decodeError(package(content(table(
        row(textCell("x"), " table:number-rows-repeated=\"1000000000\"") + row(textCell("end"))))));
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(error.rfind("format: the workbook stores more than 16000000 cells", 0), 0u) << error;
    // Cells repeated along a row count as well.
    EXPECT_NE(decodeError(package(content(
                  table(row(textCell("x", " table:number-columns-repeated=\"200000000\"")))))),
              "decoded");
}

TEST_P(OdsTables, DropTrailingEmptinessBeforeExpanding) {
    // The empty rest of a sheet, as producers write it, costs nothing however large it claims
    // to be.
    Decoded d = decode(content(table(
        row(textCell("a") + "<table:table-cell table:number-columns-repeated=\"1000000000000\"/>") +
        row("<table:table-cell table:number-columns-repeated=\"16384\"/>",
            " table:number-rows-repeated=\"1000000000000\"") +
        row("<table:table-cell/>"))));
    EXPECT_EQ(render(d.table()), "a\n");
    EXPECT_EQ(d.table().maxRows, 1);
    EXPECT_EQ(d.table().maxCols, 1);
}

TEST_P(OdsTables, TrailingEmptinessIsDroppedWithoutReadingItsRepeatCounts) {
    // The counts "many", "all" and "x" are not integers and would be refused if a value came after
    // them, as the error suite shows. Here nothing follows, so they are dropped unread and the
    // sheet decodes.
    Decoded d = decode(content(
        table(row(textCell("a") + "<table:table-cell table:number-columns-repeated=\"many\"/>") +
              row("<table:table-cell/>", " table:number-rows-repeated=\"all\"") +
              row("<table:table-cell table:number-columns-repeated=\"x\"/>"))));
    EXPECT_EQ(render(d.table()), "a\n");
}

TEST_P(OdsTables, ExpandRepeatedRowsAndCellsBetweenValues) {
    // The first row has 1 + 2 + 2 = 5 columns, which sets the width of the sheet. The rows add up
    // to 1 + 3 + 3 + 0 + 1 = 8. A count of 0 leaves out its row and a count of -1 leaves out its
    // cell, so "y" lands in the first column of the last row.
    Decoded d = decode(content(
        table(row(textCell("a") + "<table:table-cell table:number-columns-repeated=\"2\"/>" +
                  textCell("b", " table:number-columns-repeated=\"2\"")) +
              row("<table:table-cell/>", " table:number-rows-repeated=\"3\"") +
              row(textCell("r"), " table:number-rows-repeated=\"3\"") +
              row(textCell("zero"), " table:number-rows-repeated=\"0\"") +
              row(textCell("x", " table:number-columns-repeated=\"-1\"") + textCell("y")))));
    const SpreadsheetTable& t = d.table();
    EXPECT_EQ(render(t),
              "a|-|-|b|b\n"
              "-|-|-|-|-\n-|-|-|-|-\n-|-|-|-|-\n"
              "r|-|-|-|-\nr|-|-|-|-\nr|-|-|-|-\n"
              "y|-|-|-|-\n");
    EXPECT_EQ(t.maxRows, 8);
    EXPECT_EQ(t.maxCols, 5);
    // The styles have an entry for each expanded row, even where no cell has a style, which
    // render() needs because it indexes them by row.
    EXPECT_EQ(t.styles().size(), 8u);
    // Repeated rows are rows of their own that share their texts.
    EXPECT_EQ(t.store.cell(4, 0).data(), t.store.cell(5, 0).data());
}

TEST_P(OdsTables, ReadRowsOfGroupsAndCoveredCells) {
    // Header rows and row groups are only wrappers, and their rows join the sheet in document
    // order. The covered cell keeps its own place, so "after" stands in the third column, and the
    // span of 2 on the cell before it adds no further column.
    Decoded d = decode(content(table("<table:table-header-rows>" + row(textCell("head")) +
                                     "</table:table-header-rows>" + "<table:table-row-group>" +
                                     row(textCell("m", " table:number-columns-spanned=\"2\"") +
                                         "<table:covered-table-cell/>" + textCell("after")) +
                                     "</table:table-row-group>")));
    EXPECT_EQ(render(d.table()), "head|-|-\nm|-|after\n");
}

TEST_P(OdsTables, KeepDocumentOrderTrimNamesAndReplaceRepeatedNames) {
    // The name " First " is trimmed, so the third table has the same name as the first. It takes
    // over the content, giving "3", but keeps the earlier place in the order. A table without rows
    // is still listed as a sheet, with no rows and a height of 0.
    Decoded d =
        decode(content(table(row(textCell("1")), " First ") + table(row(textCell("2")), "Second") +
                       table(row(textCell("3")), "First") + table("", "Empty")));
    std::vector<std::string> names;
    for (const auto& [name, t] : d.decoder->tables()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Second", "Empty"}));
    EXPECT_EQ(render(d.table("First")), "3\n");
    EXPECT_EQ(d.table("Empty").maxRows, 0);
    EXPECT_TRUE((d.table("Empty").store.rows() == 0));
}

TEST_P(OdsTables, WhiteSpaceWrittenInANameIsASpace) {
    // XML turns a tab or line break written in an attribute into a space, with CR LF counting as
    // one, but it leaves a character reference alone. So only the line feed given as a reference
    // survives in the name.
    Decoded d = decode(content(table(row(textCell("1")), "A\tB\r\nC\nD&#10;E")));
    EXPECT_EQ(d.decoder->tables().begin()->first, "A B C D\nE");
}

TEST_P(OdsTables, TrailingValuelessCellsGoWithTheirStyles) {
    const std::string styles =
        R"(<style:style style:name="red" style:family="table-cell">)"
        R"(<style:table-cell-properties fo:background-color="#ff0000"/></style:style>)";
    // The red cell in the first row has no paragraph and therefore no value, so it goes together
    // with its colour. In the second row an empty paragraph is a value, so the cell stays and
    // shows as "-@FFFF0000".
    Decoded d = decode(content(
        table(row(textCell("a") + R"(<table:table-cell table:style-name="red"/>)") +
              row(R"(<table:table-cell table:style-name="red"><text:p/></table:table-cell>)")),
        styles));
    EXPECT_EQ(render(d.table()), "a\n-@FFFF0000\n");
}

TEST_P(OdsStyles, GiveCellsTheirAutomaticBackground) {
    const std::string styles =
        R"(<style:style style:name="ce1" style:family="table-cell">)"
        R"(<style:table-cell-properties fo:background-color="#ffcc00"/></style:style>)"
        R"(<style:style style:name="plain" style:family="table-cell">)"
        R"(<style:table-cell-properties fo:wrap-option="wrap"/></style:style>)"
        R"(<style:style style:name="clear" style:family="table-cell">)"
        R"(<style:table-cell-properties fo:background-color="transparent"/></style:style>)"
        R"(<style:style style:name="para" style:family="paragraph"/>)"
        // A later style of the same name replaces the earlier one.
        R"(<style:style style:name="twice" style:family="table-cell">)"
        R"(<style:table-cell-properties fo:background-color="#000001"/></style:style>)"
        R"(<style:style style:name="twice" style:family="table-cell">)"
        R"(<style:table-cell-properties fo:background-color="#000002"/></style:style>)";
    // A colour is written in capitals behind FF, which turns even "transparent" into
    // FFTRANSPARENT. A style of the paragraph family and an unknown name leave the cell without a
    // background. The row names ce1 as well, but its cells do not take it over: "d" and "e" stay
    // plain.
    Decoded d = decode(content(table(row(textCell("a", " table:style-name=\"ce1\"") +
                                             textCell("b", " table:style-name=\"plain\"") +
                                             textCell("c", " table:style-name=\"clear\"") +
                                             textCell("d", " table:style-name=\"para\"") +
                                             textCell("e", " table:style-name=\"nowhere\"") +
                                             textCell("f", " table:style-name=\"twice\""),
                                         " table:style-name=\"ce1\"")),
                               styles));
    EXPECT_EQ(render(d.table()), "a@FFFFCC00|b|c@FFTRANSPARENT|d|e|f@FF000002\n");
    // The style ce1 sets only a background, so the text colour is expected to be opaque black.
    EXPECT_EQ(d.table().styles()[0][0]->foreground(), "FF000000");
}

TEST_P(OdsStyles, CellsSwitchingAmongManyStylesKeepTheirOwn) {
    // More styles than the pass remembers, named back and forth, unknown names among them.
    std::string styles;
    // The last digit of each colour is the number of its style, so a cell that got the style of
    // another shows at once.
    for (int i = 1; i <= 6; ++i) {
        styles += "<style:style style:name=\"s" + std::to_string(i) +
                  "\" style:family=\"table-cell\"><style:table-cell-properties "
                  "fo:background-color=\"#00000" +
                  std::to_string(i) + "\"/></style:style>";
    }
    std::string cells;
    std::string expected;
    // Some names come back right away, like s2, and others only after several more, like s1 and
    // s3. The unknown name stands between known ones, so it must neither take over the style
    // before it nor pass on its own lack of one.
    for (const char* name : {"s1", "s2", "s1", "s3", "s4", "s5", "s6", "s1", "s6", "nowhere", "s2",
                             "s2", "s5", "nowhere", "s3", "s1"}) {
        cells += textCell("x", std::string(" table:style-name=\"") + name + "\"");
        expected += std::string(expected.empty() ? "" : "|") + "x";
        // The known names start with 's', and their second character is the digit of the colour:
        // s4 is expected as "x@FF000004". The unknown name starts with 'n' and gets no background.
        if (name[0] == 's') expected += std::string("@FF00000") + name[1];
    }
    Decoded d = decode(content(table(row(cells) + row(cells)), styles));
    EXPECT_EQ(render(d.table()), expected + "\n" + expected + "\n");
}

TEST_P(OdsStyles, StylesAfterTheBodyStillApply) {
    // Styles are known before any table is read, wherever the document defines them.
    const std::string late =
        R"(<office:automatic-styles><style:style style:name="ce1" style:family="table-cell">)"
        R"(<style:table-cell-properties fo:background-color="#00ff00"/></style:style>)"
        R"(</office:automatic-styles>)";
    // The style ce1 is first defined without a background, ahead of the body, and the late block
    // defines it again in green. The cell must show green, so a style that comes after the table
    // still replaces one that came before it.
    std::string xml = content(table(row(textCell("a", " table:style-name=\"ce1\""))),
                              R"(<style:style style:name="ce1" style:family="table-cell">)"
                              R"(<style:table-cell-properties/></style:style>)");
    // Inserts the block just before the closing tag of the document, which puts it behind the body
    // and its tables.
    xml.insert(xml.rfind("</office:document-content>"), late);
    Decoded d = decode(xml);
    EXPECT_EQ(render(d.table()), "a@FF00FF00\n");
}

TEST_P(OdsTables, NestedTablesAreReadAsTheDocumentTreeHasThem) {
    // The rows of a table inside a cell belong to both tables; the inner one is a sheet too.
    Decoded d =
        decode(content(table(row("<table:table-cell><text:p>outer</text:p>" +
                                 table(row(textCell("inner")), "Inner") + "</table:table-cell>") +
                             row(textCell("last")))));
    // The outer row comes first although it ends after the inner one, so its place is fixed when
    // it opens and not when it closes.
    EXPECT_EQ(render(d.table()), "outer\ninner\nlast\n");
    EXPECT_EQ(render(d.table("Inner")), "inner\n");
}

// Gives the two runs readable names, so a failure tells which way of reading the content went
// wrong. GoogleTest allows only letters, digits and underscores here.
const auto kPassName = [](const ::testing::TestParamInfo<bool>& p) {
    return std::string(p.param ? "Tree" : "Stream");
};
// Bool() supplies false and then true, which the fixture copies into gTreePass. The leading colons
// are needed because this namespace has a `testing` of its own, which would otherwise be found
// first.
INSTANTIATE_TEST_SUITE_P(Passes, OdsCellValue, ::testing::Bool(), kPassName);
INSTANTIATE_TEST_SUITE_P(Passes, OdsDates, ::testing::Bool(), kPassName);
INSTANTIATE_TEST_SUITE_P(Passes, OdsErrors, ::testing::Bool(), kPassName);
INSTANTIATE_TEST_SUITE_P(Passes, OdsTables, ::testing::Bool(), kPassName);
INSTANTIATE_TEST_SUITE_P(Passes, OdsStyles, ::testing::Bool(), kPassName);

}  // namespace
}  // namespace quarn
