// The bounds that keep a small hostile workbook from costing memory or time out of proportion:
// each is refused with an error that names it, and what stays within it is read.

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_home.h"
#include "xlsx_package.h"

namespace quarn {
namespace {

using testing::XlsxPackage;
using testing::ZipBuilder;

std::string readError(const std::string& name, const std::string& bytes, unsigned threads = 1) {
    try {
        Spreadsheet book(name, bytes);
        book.setThreads(threads);
        book.readSync();
        for (const std::string& sheet : book.getSheets()) book.getSheet(sheet)->toString();
    } catch (const QuarnError& e) {
        return e.what();
    }
    return "";
}

std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// A worksheet whose one row holds `inside` before its one cell.
std::string xlsxWithRow(const std::string& inside) {
    XlsxPackage p;
    p.sheets.push_back({"S", "<row r=\"1\">" + inside + "<c r=\"A1\"><v>1</v></c></row>"});
    return p.build();
}

// The depth counts the x elements alone: nested(2) opens x twice, then closes it twice.
std::string nested(int depth) {
    return repeat("<x>", depth) + repeat("</x>", depth);
}

std::string withAttributes(int count) {
    std::string element = "<x";
    // The names run a0, a1, a2 and so on, because XML forbids one element to repeat an attribute
    // name.
    for (int i = 0; i < count; ++i) element += " a" + std::to_string(i) + "=\"\"";
    return element + "/>";
}

// The paragraph goes in unescaped, so a case can pass elements such as text:s and have them
// parsed.
std::string odsWithCell(const std::string& paragraph) {
    const std::string content =
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
        R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
        R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body>)"
        R"(<office:spreadsheet><table:table table:name="T"><table:table-row><table:table-cell>)"
        R"(<text:p>)" +
        paragraph +
        "</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>"
        "</office:body></office:document-content>";
    // An OpenDocument package carries its mimetype entry first and uncompressed.
    return ZipBuilder()
        .add("mimetype", "application/vnd.oasis.opendocument.spreadsheet",
             ZipBuilder::Method::Store)
        .add("content.xml", content)
        .build();
}

// `sheets` sheets that all name one worksheet, whose `bytes` of comment compress to a few KB.
std::string sheetsNamingOneWorksheet(int sheets, std::size_t bytes = 2'000'000) {
    XlsxPackage p;
    p.sheets.push_back(
        {"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><!--" + std::string(bytes, 'x') + "-->"});
    auto parts = p.parts();
    std::string names;
    for (int i = 0; i < sheets; ++i) {
        names += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i + 1) +
                 "\" r:id=\"rId1\"/>";
    }
    parts[0].second = "<workbook xmlns=\"" + testing::kMainNs + "\" xmlns:r=\"" + testing::kRelNs +
                      "\"><sheets>" + names + "</sheets></workbook>";
    return XlsxPackage::zip(parts);
}

TEST(Limits, EachBoundIsReadUpToAndRefusedPastWithItsName) {
    // The row element itself is at depth 4 (worksheet, sheetData, row).
    const int rowDepth = 3;
    // For nesting, the three elements down to the row and 9997 x elements make 10000 levels, which
    // is read; 9998 make 10001, which is refused. The other pairs also sit one step apart, save
    // the archive one, which compares 2 sheets with 20.
    const struct {
        const char* what;
        std::string name;
        std::string within;
        std::string past;
        std::string error;  // a part of the message past the bound
    } cases[] = {
        {"XML nesting", "b.xlsx", xlsxWithRow(nested(10'000 - rowDepth)),
         xlsxWithRow(nested(10'001 - rowDepth)), "elements nested deeper than 10000 levels"},
        {"attributes of one element", "b.xlsx", xlsxWithRow(withAttributes(1000)),
         xlsxWithRow(withAttributes(1001)), "element 'x' has more than 1000 attributes"},
        {"spaces of one text:s", "b.ods", odsWithCell(R"(<text:s text:c="1048576"/>)"),
         odsWithCell(R"(<text:s text:c="1048577"/>)"), "text:c \"1048577\" is too large"},
        {"rows of a worksheet", "b.xlsx",
         [] {
             XlsxPackage p;
             p.sheets.push_back({"S", "<row r=\"1048576\"><c r=\"A1048576\"><v>1</v></c></row>"});
             return p.build();
         }(),
         [] {
             XlsxPackage p;
             p.sheets.push_back({"S", "<row r=\"1048577\"><c r=\"A1048577\"><v>1</v></c></row>"});
             return p.build();
         }(),
         "beyond the last row 1048576"},
        {"columns of a worksheet", "b.xlsx",
         [] {
             // XFD is column 24*676 + 6*26 + 4 = 16384, and XFE in the next workbook is 16385.
             XlsxPackage p;
             p.sheets.push_back({"S", "<row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row>"});
             return p.build();
         }(),
         [] {
             XlsxPackage p;
             p.sheets.push_back({"S", "<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"});
             return p.build();
         }(),
         "beyond the last column"},
        {"bytes read from one archive", "b.xlsx", sheetsNamingOneWorksheet(2),
         sheetsNamingOneWorksheet(20), "bytes in all, more than its "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readError(c.name, c.within), "") << c.what;
        const std::string error = readError(c.name, c.past);
        // Only a part of the message is looked for. Input that is wrongly accepted gives an empty
        // text, in which nothing is found, so it fails here too.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

// A part that several sheets name is opened once per sheet, and again wherever a reading on
// several threads looks ahead at it or starts over on one thread; it must count once per sheet
// all the same, so that the outcome is that of the reading on one thread. The part is large
// enough to be read in pieces.
TEST(Limits, APartNamedByManySheetsCountsTheSameAtEveryThreadCount) {
    for (int sheets : {2, 3, 20}) {
        const std::string bytes = sheetsNamingOneWorksheet(sheets, 5'000'000);
        const std::string alone = readError("b.xlsx", bytes, 1);
        for (unsigned threads : {2u, 7u}) {
            EXPECT_EQ(readError("b.xlsx", bytes, threads), alone)
                << sheets << " sheets at " << threads << " threads";
        }
        // Two sheets stay within what the archive can give; three do not.
        EXPECT_EQ(alone.empty(), sheets == 2) << sheets << " sheets: " << alone;
    }
}

}  // namespace
}  // namespace quarn
