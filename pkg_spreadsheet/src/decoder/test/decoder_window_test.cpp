// The decoders read their large parts through the XML reader's window. Whatever they keep of a
// token past it (a row's or cell's reference, type and style; a style's name and colour) must
// not change when the window moves: with a window of a few bytes every token meets its end, and
// the workbooks read the same, cell for cell, style for style, error for error.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ods_package.h"
#include "pkg_spreadsheet.h"
#include "src/decoder/src/xml/xml_reader.h"
#include "testing/temp_home.h"
#include "xlsx_package.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::XlsxPackage;
using testing::ZipBuilder;

// Every sheet's name, text and cell styles, or the error that ends the read.
std::string readBook(const std::string& path) {
    try {
        Spreadsheet book{File(path)};
        book.readSync();
        std::string out;
        for (const std::string& name : book.getSheets()) {
            const auto sheet = book.getSheet(name);
            out += "== " + name + "\n" + sheet->toString();
            for (const auto& row : sheet->toStyleRows()) {
                for (const Style& style : row) {
                    out += style.backgroundColor() + "/" + style.fontColor() + " ";
                }
                out += "\n";
            }
        }
        return out;
    } catch (const QuarnError& e) {
        return std::string("ERROR ") + e.what();
    }
}

// Reads with the default window and with windows of a few bytes.
void expectSameInEveryWindow(const std::string& path) {
    const std::string expected = readBook(path);
    for (std::size_t window : {1, 2, 5, 64}) {
        xml::XmlReader::ScopedDefaultWindow small(window);
        EXPECT_EQ(readBook(path), expected) << path << ": window of " << window;
    }
}

std::string saved(const quarn::testing::TempDir& dir, const std::string& name,
                  const std::string& bytes) {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

const std::string kStyles =
    "<styleSheet><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts>"
    "<fonts count=\"1\"><font><color rgb=\"FFFF0000\"/></font></fonts><fills count=\"3\"><fill>"
    "<patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/><bgColor "
    "rgb=\"FFFFFF00\"/></patternFill></fill></fills><cellXfs count=\"4\"><xf numFmtId=\"0\" "
    "fontId=\"0\" fillId=\"0\"/><xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\"/><xf "
    "numFmtId=\"164\" fontId=\"0\" fillId=\"2\"/><xf numFmtId=\"0\" fontId=\"0\" "
    "fillId=\"2\"/></cellXfs></styleSheet>";

// Rows of every kind of cell, their attributes in varying order, some with children that make
// the cell long; `last` is appended to the last row.
std::string xlsxRows(int rows, const std::string& last = "") {
    std::string out;
    for (int r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        out += "<row r=\"" + n + "\" spans=\"1:9\">";
        out += "<c r=\"A" + n + "\" t=\"s\" s=\"3\"><v>" + std::to_string(r % 4) + "</v></c>";
        out += "<c s=\"1\" r=\"C" + n + "\"><v>" + std::to_string(40000 + r) + "</v></c>";
        out += "<c t=\"inlineStr\" r=\"D" + n + "\"><is><r><t>in</t></r><r><t xml:space=\"" +
               "preserve\"> line " + n + "</t></r><rPh><t>x</t></rPh></is></c>";
        out += "<c r=\"E" + n + "\" s=\"2\"><f>A1*2</f><v>" + n + ".25</v></c>";
        out += "<c r=\"F" + n + "\" t=\"b\"><v>" + std::to_string(r % 2) + "</v></c>";
        out += "<c r=\"G" + n + "\" t=\"str\"><f>\"x\"</f><v>a_x000D_b&amp;" + n + "</v></c>";
        out += "<c r=\"I" + n + "\" t=\"e\"><v>#N/A</v></c>";
        if (r == rows) out += last;
        out += "</row>";
    }
    return out;
}

XlsxPackage xlsxBook(const std::string& rows) {
    XlsxPackage p;
    p.sheets = {{"One", rows}, {"Two", "<row r=\"2\"><c r=\"B2\"><v>7</v></c></row>"}};
    p.styles = kStyles;
    p.sharedStrings = XlsxPackage::sst(
        "<si><t>plain</t></si><si><r><t>rich </t></r><r><rPr><b/></rPr><t>text</t></r></si>"
        "<si><t>with_x0009_tab</t><rPh><t>p</t></rPh></si><si><t>a &amp; b</t></si>");
    return p;
}

const std::string kOdsMime = "application/vnd.oasis.opendocument.spreadsheet";

std::string odsContent(const std::string& rows) {
    return testing::odsContent(
        R"(<style:style style:name="ce1" style:family="table-cell">)"
        R"(<style:table-cell-properties fo:background-color="#ffff00"/></style:style>)"
        R"(<style:style style:name="ce2" style:family="table-cell">)"
        R"(<style:table-cell-properties fo:background-color="#00ff00"/>)"
        R"(<style:table-cell-properties fo:background-color="#0000ff"/></style:style>)"
        R"(<style:style style:name="ce3" style:family="table-cell"/>)",
        R"(<table:table table:name="Sheet">)" + rows + "</table:table>");
}

// Rows whose neighbouring cells share a style or not, with repeats, spaces and spans.
std::string odsRows(int rows, const std::string& last = "") {
    std::string out;
    for (int r = 0; r < rows; ++r) {
        const std::string style = r % 3 == 0 ? "ce1" : r % 3 == 1 ? "ce2" : "ce3";
        out += R"(<table:table-row>)";
        out += R"(<table:table-cell table:style-name=")" + style +
               R"(" office:value-type="string"><text:p>K)" + std::to_string(r) +
               R"(<text:s text:c="2"/><text:span>x</text:span></text:p></table:table-cell>)";
        out += R"(<table:table-cell table:style-name=")" + style +
               R"(" office:value-type="float" office:value=")" + std::to_string(r) +
               R"(.5"><text:p>x</text:p></table:table-cell>)";
        out += R"(<table:table-cell table:style-name="ce1" table:number-columns-repeated="2")"
               R"( office:value-type="date" office:date-value="2024-02-29T10:00:00"/>)";
        out += R"(<table:table-cell office:value-type="boolean" office:boolean-value="true"/>)";
        out += R"(<table:table-cell table:style-name="ce2"/>)";
        if (r + 1 == rows) out += last;
        out += R"(</table:table-row>)";
    }
    return out;
}

std::string odsBook(const std::string& rows) {
    return ZipBuilder()
        .add("mimetype", kOdsMime, ZipBuilder::Method::Store)
        .add("content.xml", odsContent(rows))
        .build();
}

TEST(DecoderWindow, GeneratedWorkbooksReadTheSameThroughAnyWindow) {
    quarn::testing::TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
    } books[] = {
        {"cells.xlsx", xlsxBook(xlsxRows(40)).build()},
        // Errors found after a cell's children are read name the row and cell kept from its tag.
        {"bad-style.xlsx", xlsxBook(xlsxRows(30, "<c r=\"J30\" s=\"9\"><v>1</v></c>")).build()},
        {"bad-shared-string.xlsx",
         xlsxBook(xlsxRows(30, "<c r=\"K30\" t=\"s\"><v>99</v></c>")).build()},
        {"bad-number.xlsx", xlsxBook(xlsxRows(30, "<c r=\"L30\"><v>1x</v></c>")).build()},
        {"no-row-number.xlsx",
         xlsxBook(xlsxRows(30) + "<row><c r=\"A31\"><v>1</v></c></row>").build()},
        {"not-well-formed.xlsx", xlsxBook(xlsxRows(30, "<c r=\"M30\"><v>1</c>")).build()},
        {"cells.ods", odsBook(odsRows(40))},
        {"bad-repeat.ods",
         odsBook(odsRows(30, R"(<table:table-cell table:number-columns-repeated="x"/>)"
                             R"(<table:table-cell office:value-type="string"><text:p>v</text:p>)"
                             R"(</table:table-cell>)"))},
        {"bad-value.ods",
         odsBook(odsRows(30, R"(<table:table-cell office:value-type="float" office:value="q"/>)"))},
    };
    for (const auto& book : books) expectSameInEveryWindow(saved(dir, book.name, book.bytes));
}

TEST(DecoderWindow, RealWorkbooksReadTheSameThroughAnyWindow) {
    int files = 0;
    for (const char* kind : {"xlsx", "ods"}) {
        for (const auto& file : fs::directory_iterator(fs::path(QUARN_TEST_DATA_DIR) / kind)) {
            const std::string path = file.path().string();
            if (!path.ends_with(".xlsx") && !path.ends_with(".ods")) continue;
            expectSameInEveryWindow(path);
            ++files;
        }
    }
    EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace quarn
