// Small files that ask for far more than they hold: each read ends at once with one error that
// names the workbook, and a file that shares its texts legitimately costs what it holds.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "pkg_spreadsheet.h"
#include "testing/temp_home.h"
#include "xlsx_package.h"
#include "zip_builder.h"

namespace quarn {
namespace {

using testing::XlsxPackage;
using testing::ZipBuilder;

const std::string kOdsMime = "application/vnd.oasis.opendocument.spreadsheet";

// `rows` is pasted as raw XML inside the one table "S", so it must be well formed and may use the
// prefixes office, text and table declared here. An undeclared prefix would make the part fail for
// a reason other than the one under test.
std::string odsPackage(const std::string& rows) {
    const std::string content =
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
        R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
        R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0">)"
        R"(<office:body><office:spreadsheet><table:table table:name="S">)" +
        rows + "</table:table></office:spreadsheet></office:body></office:document-content>";
    // OpenDocument wants the mimetype entry first in the archive and uncompressed, hence the order
    // of the calls and the Store method.
    return ZipBuilder()
        .add("mimetype", kOdsMime, ZipBuilder::Method::Store)
        .add("content.xml", content)
        .build();
}

// An OOXML package whose workbook lists `names`, every one of them naming the one worksheet.
std::string xlsxSharingOneWorksheet(const std::vector<std::string>& names, const std::string& rows,
                                    const std::string& sst = "") {
    std::string workbook =
        "<workbook xmlns=\"" + testing::kMainNs + "\" xmlns:r=\"" + testing::kRelNs + "\"><sheets>";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The sheetId counts from 1 and differs per sheet, while r:id stays rId1. Four names
        // therefore give four sheets that all resolve to worksheets/sheet1.xml, and the package
        // holds its rows once. Names go in unescaped, so they must not contain XML special
        // characters.
        workbook += "<sheet name=\"" + names[i] + "\" sheetId=\"" + std::to_string(i + 1) +
                    "\" r:id=\"rId1\"/>";
    }
    workbook += "</sheets></workbook>";
    std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
        "relationships\"><Relationship Id=\"rId1\" Type=\"" +
        testing::kRelNs + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    // The relationship and the part it targets depend on the same test, here and after the
    // worksheet is added. An empty `sst` leaves out both, so no relationship points at an entry
    // that is not in the archive.
    if (!sst.empty()) {
        rels += "<Relationship Id=\"rId2\" Type=\"" + testing::kRelNs +
                "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    }
    rels += "</Relationships>";
    ZipBuilder zip;
    zip.add("xl/workbook.xml", workbook)
        .add("xl/_rels/workbook.xml.rels", rels)
        .add("xl/worksheets/sheet1.xml", XlsxPackage::worksheet(rows));
    if (!sst.empty()) zip.add("xl/sharedStrings.xml", XlsxPackage::sst(sst));
    return zip.build();
}

class HostileShapes : public ::testing::Test {
  protected:
    testing::TempDir dir{"quarn-hostile"};

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir.path() / name).string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the caller opens the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The message of the read's error, or "read" when it succeeds.
    std::string readError(const std::string& path) {
        // Only QuarnError becomes a message. An exception of another type leaves the helper and
        // fails the test, so a case cannot pass by ending in, say, a failed allocation.
        try {
            Spreadsheet(File(path)).readSync();
        } catch (const QuarnError& e) {
            return e.what();
        }
        return "read";
    }
};

TEST_F(HostileShapes, EachEndsInOneErrorNamingTheWorkbook) {
    // 1048576 is the largest count one text:s may have, so the text alone is accepted. It reads as
    // 1,048,578 bytes with its x and y, and 4,000 columns of it come to 4,194,312,000 bytes.
    const std::string longText = "x<text:s text:c=\"1048576\"/>y";
    // The string has 4,194,304 letters b between a and c. A thousand cells pointing at it read as
    // 4,194,306,000 bytes, though the package holds it once.
    const std::string sharedLong = "<si><t>a" + std::string(4 << 20, 'b') + "c</t></si>";
    std::string manyCells;
    for (int i = 1; i <= 1000; ++i) {
        // With t="s" the value is an index into the shared strings, so the 0 in each of these
        // cells picks the first and only entry.
        manyCells += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) +
                     "\" t=\"s\"><v>0</v></c></row>";
    }
    struct Case {
        const char* what;
        std::string file;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"a 1 MiB text repeated over 4,000 columns", "repeat.ods",
         odsPackage("<table:table-row><table:table-cell table:number-columns-repeated=\"4000\" "
                    "office:value-type=\"string\"><text:p>" +
                    longText + "</text:p></table:table-cell></table:table-row>"),
         "bytes of text"},
        {"a 4 MiB shared string used by 1,000 cells", "shared.xlsx",
         xlsxSharingOneWorksheet({"S"}, manyCells, sharedLong), "bytes of text"},
        {"rows repeated a billion times", "rows.ods",
         odsPackage("<table:table-row table:number-rows-repeated=\"1000000000\"><table:table-cell "
                    "office:value-type=\"string\"><text:p>x</text:p></table:table-cell>"
                    "</table:table-row>"),
         "the workbook stores more than 16000000 cells"},
        {"one far cell at the last column, four sheets naming one worksheet", "edge.xlsx",
         xlsxSharingOneWorksheet({"A", "B", "C", "D"},
                                 "<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>"),
         "cells that can be written"},
    };
    for (const Case& c : cases) {
        const std::string path = write(c.file, c.bytes);
        const std::string error = readError(path);
        // rfind with position 0 can match only at the start, so this asks that the message begin
        // with the path. The "read" of a successful read has no such prefix and fails here too.
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.what << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

// Padding costs nothing: a far cell, a wide row over short ones and a repeated row of texts read
// in a few MiB, however many cells their sheets read as.
TEST_F(HostileShapes, PaddingAndRepeatsTakeNoMemory) {
    // The row has 47 cells, t0 to t46. Repeated 1,048,576 times it reads as 49,283,072 cells,
    // which at 16 bytes each would need 788,529,152 bytes, far above the 48 MiB allowed below. The
    // case passes only if the repeats share their storage.
    std::string rowOfTexts;
    for (int i = 0; i < 47; ++i) {
        rowOfTexts += "<table:table-cell office:value-type=\"string\"><text:p>t" +
                      std::to_string(i) + "</text:p></table:table-cell>";
    }
    struct Case {
        const char* what;
        std::string file;
        std::string bytes;
        std::size_t rows;
        std::int64_t columns;
    } cases[] = {
        {"one far cell, four sheets naming one worksheet", "far.xlsx",
         xlsxSharingOneWorksheet({"A", "B", "C", "D"},
                                 "<row r=\"1048576\"><c r=\"AU1048576\"><v>1</v></c></row>"),
         1048576, 47},
        {"one stray cell far down", "stray.xlsx",
         xlsxSharingOneWorksheet({"S"},
                                 "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                                 "<row r=\"500000\"><c r=\"Z500000\"><v>2</v></c></row>"),
         500000, 26},
        {"a wide first row over many short rows", "wide.csv",
         std::string(10000, ',') + "x\n" +
             [] {
                 std::string rows;
                 // Ten thousand commas and an x make a first row of 10,001 columns, and these
                 // lines bring the sheet to 100,001 rows. Padded out in full, that would be
                 // 1,000,110,001 cells.
                 for (int i = 0; i < 100000; ++i) rows += "a\n";
                 return rows;
             }(),
         100001, 10001},
        {"a row of 47 texts repeated to the last row", "rows.ods",
         odsPackage("<table:table-row table:number-rows-repeated=\"1048576\">" + rowOfTexts +
                    "</table:table-row>"),
         1048576, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Spreadsheet book(File(write(c.file, c.bytes)));
        book.readSync();
        const auto sheet = book.getFirstSheet();
        // The two counts are asserted, not just expected, because the indexes below are derived
        // from them. A mismatch ends the whole test, leaving the later cases unrun.
        ASSERT_EQ(sheet->getRowCount(), c.rows);
        ASSERT_EQ(sheet->getColumnCount(), c.columns);
        // A row stores its cells up to its last filled one, and a place of 8 bytes.
        EXPECT_LT(sheet->cellBytes(), std::size_t{48} << 20);
        const std::size_t last = c.rows - 1;
        const std::size_t column = static_cast<std::size_t>(c.columns) - 1;
        // A row reads at the full width of the sheet whatever it stores: the last line of wide.csv
        // holds a single "a" and still gives 10,001 values.
        EXPECT_EQ(sheet->row(last).size(), static_cast<std::size_t>(c.columns));
        // In far.xlsx and stray.xlsx this place in the first row is padding with no cell in the
        // file, and asking for its style must still work and give the default.
        EXPECT_EQ(sheet->getStyle(0, column), Style());
    }
}

TEST_F(HostileShapes, ASharedTextIsStoredOnceHoweverManyCellsHoldIt) {
    const std::string text(1000, 'k');
    std::string rows;
    // Column A repeats the shared text and column B holds the row number, a different value in
    // each row. The numbers have 38,894 digits in all, so with one copy of the 1,000-byte text the
    // sheet stays well below the 200,000 bytes allowed at the end.
    for (int i = 1; i <= 10000; ++i) {
        rows += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) +
                "\" t=\"s\"><v>0</v></c><c r=\"B" + std::to_string(i) + "\"><v>" +
                std::to_string(i) + "</v></c></row>";
    }
    Spreadsheet book(File(
        write("ok.xlsx", xlsxSharingOneWorksheet({"S"}, rows, "<si><t>" + text + "</t></si>"))));
    book.readSync();
    const auto sheet = book.getSheet("S");
    ASSERT_EQ(sheet->getRowCount(), 10000u);
    EXPECT_EQ(sheet->cell(9999, 0), text);
    EXPECT_EQ(sheet->cell(9999, 1), "10000");
    // Equal contents would not prove sharing, so the addresses are compared: the first and the
    // last row must point at the same buffer.
    EXPECT_EQ(sheet->cell(0, 0).data(), sheet->cell(9999, 0).data());
    // Ten million bytes of cell text, held in a few tens of kilobytes.
    EXPECT_LT(sheet->textBytes(), 200'000u);
    // Two cells of at most 16 bytes a row, and the row's place.
    EXPECT_LE(sheet->cellBytes(), 10000u * 3 * 16 + 4096);
}

}  // namespace
}  // namespace quarn
