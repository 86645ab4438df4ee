// Inputs that the fuzz targets of fuzz/ found troublesome, each with the result it must give.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg_spreadsheet.h"
#include "testing/temp_home.h"
#include "zip_builder.h"

namespace quarn {
namespace {

using testing::ZipBuilder;

std::string fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(QUARN_TEST_DATA_DIR) / "fuzz" / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string odsPackage(const std::string& content) {
    return ZipBuilder()
        .add("mimetype", "application/vnd.oasis.opendocument.spreadsheet",
             ZipBuilder::Method::Store)
        .add("content.xml", content)
        .build();
}

struct SheetShape {
    std::string name;
    std::size_t lines;
    std::int64_t columns;
    std::string lastLine;  // with its line feed
};

std::string lastLine(const std::string& text) {
    if (text.size() < 2) return text;
    const std::size_t end = text.rfind('\n', text.size() - 2);
    return end == std::string::npos ? text : text.substr(end + 1);
}

std::vector<SheetShape> shapesOf(const std::string& name, const std::string& bytes) {
    Spreadsheet book(name, bytes);
    book.readSync();
    std::vector<SheetShape> shapes;
    for (const std::string& sheet : book.getSheets()) {
        const std::string text = book.getSheet(sheet)->toString();
        shapes.push_back({sheet,
                          static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
                          book.getSheet(sheet)->getColumnCount(), lastLine(text)});
    }
    return shapes;
}

void expectShapes(const std::vector<SheetShape>& got, const std::vector<SheetShape>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].lines, want[i].lines) << got[i].name;
        EXPECT_EQ(got[i].columns, want[i].columns) << got[i].name;
        EXPECT_EQ(got[i].lastLine, want[i].lastLine) << got[i].name;
    }
}

std::string repeatedRows(const std::string& rows) {
    return R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
           R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
           R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body>)"
           R"(<office:spreadsheet><table:table table:name="T">)"
           R"(<table:table-row table:number-rows-repeated=")" +
           rows +
           R"("><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)"
           R"(<table:table-row><table:table-cell table:number-columns-repeated="5"/>)"
           R"(<table:table-cell office:value-type="string"><text:p>end</text:p></table:table-cell>)"
           R"(</table:table-row></table:table></office:spreadsheet></office:body>)"
           R"(</office:document-content>)";
}

// A row of empty cells repeated a million times before one value: a few hundred bytes that ask
// for six million cells. It once took a gigabyte and, instrumented, half a minute; the empty rows
// are padding now, which the sheet stores as a place per row, so it reads whole in a few MiB.
TEST(FuzzFindings, EmptyRowsRepeatedBeforeAValue) {
    Spreadsheet book("rows.ods", odsPackage(repeatedRows("1048571")));
    book.readSync();
    const auto sheet = book.getFirstSheet();
    EXPECT_EQ(sheet->getRowCount(), 1048572u);
    EXPECT_EQ(sheet->getColumnCount(), 6);
    EXPECT_EQ(sheet->cell(1048571, 5), "end");
    EXPECT_LT(sheet->cellBytes(), std::size_t{40} << 20);
    // The content part as the fuzzer found it.
    Spreadsheet found("found.ods", odsPackage(fixture("ods_content_repeated_rows.xml")));
    found.readSync();
    EXPECT_LT(found.getFirstSheet()->cellBytes(), std::size_t{40} << 20);

    expectShapes(shapesOf("rows.ods", odsPackage(repeatedRows("1000"))),
                 {{"T", 1001, 6, "\t\t\t\t\tend\n"}});
}

}  // namespace
}  // namespace quarn
