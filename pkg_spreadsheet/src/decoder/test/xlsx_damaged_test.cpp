/*
 * Feeds broken XLSX workbooks to the spreadsheet decoder and checks that each one ends in a
 * QuarnError with a fitting message, and that the ZIP reader finds entries by exact name. One good
 * workbook is the starting point: a test either swaps or drops an XML part before zipping, or
 * edits bytes of the finished archive. Tables of cases pair the resulting bytes with the expected
 * message text, and a loop decodes them one after another. Two further tests go through a file on
 * disk and through ZipArchive directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "testing/temp_home.h"
#include "xlsx_package.h"
#include "zip_damage.h"

namespace quarn {
namespace {

using testing::XlsxPackage;
using testing::ZipBuilder;

using testing::EntryHeaders;
using testing::findEntry;
using testing::get32;
using testing::put32;
using testing::setCompressedSize;
using testing::setMethod;
using testing::setSize;

// Must equal the entry name XlsxPackage::parts() gives the first sheet, "sheet" plus index 0 + 1.
// With another spelling, withPart would add a second part instead of replacing the worksheet.
const char* kSheet = "xl/worksheets/sheet1.xml";

// The sound workbook that the damage starts from: one sheet "S" of 50 rows, with a shared string
// in column A and a number in column B, so row 50 holds "name" and 350. Shared strings and styles
// are both set because XlsxPackage writes those parts and their relationships only when they have
// a value.
XlsxPackage package() {
    XlsxPackage p;
    std::string rows;
    for (int r = 1; r <= 50; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                "\" t=\"s\"><v>0</v></c><c r=\"B" + std::to_string(r) + "\"><v>" +
                std::to_string(r * 7) + "</v></c></row>";
    }
    p.sheets = {{"S", rows}};
    // The single item has index 0, which is what the <v>0</v> of each A cell refers to.
    p.sharedStrings = XlsxPackage::sst("<si><t>name</t></si>");
    p.styles = "<styleSheet><cellXfs><xf/></cellXfs></styleSheet>";
    return p;
}

// Builds the package with one part's content exchanged. The archive is zipped afresh around the
// new bytes, so the fault lies in the part's content and not in the ZIP structure. The part keeps
// its place in the entry order.
std::string withPart(const std::string& name, const std::string& bytes) {
    auto parts = package().parts();
    bool replaced = false;
    // Bound by reference so that the assignment changes `parts` itself and not a copy of the pair.
    for (auto& [n, b] : parts) {
        if (n == name) {
            b = bytes;
            replaced = true;
        }
    }
    // A name that matches no part is added at the end, with no relationship pointing to it. A
    // misspelt name therefore leaves the good part in use, and the case fails with "no error".
    if (!replaced) parts.emplace_back(name, bytes);
    return XlsxPackage::zip(parts);
}

// The relationships and the workbook are generated before the part is dropped, so they still refer
// to it. Removing the worksheet thus gives a dangling target, and removing the relationships gives
// a sheet whose rId1 leads nowhere.
std::string withoutPart(const std::string& name) {
    auto parts = package().parts();
    std::erase_if(parts, [&](const auto& p) { return p.first == name; });
    return XlsxPackage::zip(parts);
}

// Applies `damage` to the finished archive, after its sizes and offsets are written, so nothing is
// recomputed to match the edit.
std::string damaged(const std::function<void(std::string&)>& damage) {
    std::string z = package().build();
    damage(z);
    return z;
}

struct DamagedCase {
    const char* what;
    std::string bytes;
    const char* message;  // a part of the expected message
};

// The undamaged package is decoded first, with ASSERT, because otherwise a fault in the base
// package could make the damaged cases fail for the wrong reason.
TEST(XlsxDamaged, EveryDamageEndsInAClearError) {
    const std::string good = package().build();
    ASSERT_NO_THROW(SpreadsheetDecoder::decodeBytes(good));
    // The edits use the field positions of the ZIP format. In a central directory record the
    // uncompressed size is at offset 24 and the local header's offset at 42. A local header offset
    // of 7 lies inside the archive but points into the middle of the first entry, where no header
    // signature stands. The value 0xFFFFFF00 is the 4294967040 that the expected messages quote.
    const std::vector<DamagedCase> cases = {
        {"no archive", "PK but nothing more", "Spreadsheet format unsupported"},
        {"truncated to half", good.substr(0, good.size() / 2), "Spreadsheet format unsupported"},
        {"truncated end record", good.substr(0, good.size() - 5), "Spreadsheet format unsupported"},
        {"central directory beyond the end", damaged([](std::string& z) {
             // The end record starts with PK 05 06 and holds the central directory's offset at
             // byte 16. It is searched from the back because it stands at the end of the archive.
             put32(z, z.rfind(std::string("PK\x05\x06", 4)) + 16, 0x7FFFFFF0);
         }),
         "damaged ZIP archive"},
        {"local header offset beyond the end",
         damaged([](std::string& z) { put32(z, findEntry(z, kSheet).central + 42, 0x7FFFFF00); }),
         "xl/worksheets/sheet1.xml: damaged ZIP entry"},
        {"local header offset into other data",
         damaged([](std::string& z) { put32(z, findEntry(z, kSheet).central + 42, 7); }),
         "xl/worksheets/sheet1.xml: damaged ZIP entry"},
        {"stated size too large", damaged([](std::string& z) {
             // States 10 bytes more than the true size, so the data inflates without an error of
             // its own and only the comparison with the stated size can reveal the damage.
             setSize(z, kSheet, get32(z, findEntry(z, kSheet).central + 24) + 10);
         }),
         "xl/worksheets/sheet1.xml: damaged ZIP entry: inflates to"},
        {"stated size too small", damaged([](std::string& z) {
             // States 10 bytes too few, so inflation has output left when the stated size is
             // reached. The worksheet is far longer than 10 bytes, so the unsigned subtraction
             // can't wrap.
             setSize(z, kSheet, get32(z, findEntry(z, kSheet).central + 24) - 10);
         }),
         "xl/worksheets/sheet1.xml: damaged ZIP entry: inflates to more than the stated"},
        {"claimed size beyond any inflation",
         damaged([](std::string& z) { setSize(z, kSheet, 0xFFFFFF00u); }),
         "xl/worksheets/sheet1.xml: damaged ZIP entry: claims 4294967040 bytes from"},
        {"compressed size beyond the archive",
         damaged([](std::string& z) { setCompressedSize(z, kSheet, 0xFFFFFF00u); }),
         "xl/worksheets/sheet1.xml: damaged ZIP entry: 4294967040 compressed bytes claimed in an "
         "archive of"},
        {"corrupt deflate data", damaged([](std::string& z) {
             EntryHeaders e = findEntry(z, kSheet);
             // Deflate reads the lowest bits first, so a first byte of 0xFF announces a final
             // block of type 3, which the format reserves as invalid. Inflation therefore stops at
             // the first block.
             for (std::size_t i = e.data; i < e.data + 8; ++i) z[i] = static_cast<char>(0xFF);
         }),
         "xl/worksheets/sheet1.xml: damaged ZIP entry"},
        {"unknown compression method", damaged([](std::string& z) { setMethod(z, kSheet, 12); }),
         "xl/worksheets/sheet1.xml: unsupported ZIP compression method 12"},
        {"worksheet not UTF-8",
         withPart(kSheet, XlsxPackage::worksheet(
                              "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>caf\xE9</v></c></row>")),
         "xl/worksheets/sheet1.xml"},
        {"worksheet not well-formed",
         withPart(kSheet, XlsxPackage::worksheet("<row r=\"1\"><c r=\"A1\"><v>1</c></row>")),
         "xl/worksheets/sheet1.xml: XML is not well-formed"},
        {"worksheet cut short", withPart(kSheet, "<worksheet><sheetData><row r=\"1\">"),
         "xl/worksheets/sheet1.xml: XML is not well-formed"},
        {"worksheet with an unknown entity",
         withPart(kSheet, XlsxPackage::worksheet(
                              "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&bogus;</v></c></row>")),
         "xl/worksheets/sheet1.xml: XML is not well-formed"},
        {"worksheet with another root", withPart(kSheet, "<chartsheet/>"),
         "xl/worksheets/sheet1.xml: No element 'worksheet'"},
        {"worksheet without sheetData", withPart(kSheet, "<worksheet><cols/></worksheet>"),
         "xl/worksheets/sheet1.xml: No element 'sheetData' in 'worksheet'"},
        {"empty worksheet part", withPart(kSheet, ""), "xl/worksheets/sheet1.xml"},
        {"worksheet part missing", withoutPart(kSheet),
         "xl/worksheets/sheet1.xml: worksheet part missing"},
        {"shared strings not UTF-8",
         withPart("xl/sharedStrings.xml", XlsxPackage::sst("<si><t>\xC3\x28</t></si>")),
         "xl/sharedStrings.xml"},
        {"shared strings not well-formed",
         withPart("xl/sharedStrings.xml", "<sst><si><t>a</si></sst>"),
         "xl/sharedStrings.xml: XML is not well-formed"},
        {"workbook not well-formed", withPart("xl/workbook.xml", "<workbook><sheets>"),
         "xl/workbook.xml: XML is not well-formed"},
        {"workbook not UTF-8", withPart("xl/workbook.xml", "<workbook>\xFF</workbook>"),
         "xl/workbook.xml"},
        {"relationships not well-formed",
         withPart("xl/_rels/workbook.xml.rels", "<Relationships><Relationship></Relationships>"),
         "xl/_rels/workbook.xml.rels: XML is not well-formed"},
        {"relationships missing", withoutPart("xl/_rels/workbook.xml.rels"),
         "xl/workbook.xml: sheet 'S': no worksheet relationship 'rId1'"},
        {"styles not well-formed", withPart("xl/styles.xml", "<styleSheet>"),
         "xl/styles.xml: XML is not well-formed"},
        // A few hundred bytes that describe billions of cells end in an error, not in
        // exhausted memory.
        {"one value in the first and one in the last cell",
         withPart(kSheet, XlsxPackage::worksheet(
                              "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                              "<row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>")),
         "cells that can be written"},
        {"every row reaching the last column",
         withPart(kSheet, XlsxPackage::worksheet([] {
                      std::string rows;
                      // Column XFD is the 16384th, so 4000 rows with one value each span 4000 *
                      // 16384 = 65536000 cells. That is far below the full sheet of the case
                      // before, yet out of proportion to the small file.
                      for (int r = 1; r <= 4000; ++r) {
                          rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" +
                                  std::to_string(r) + "\"><v>1</v></c></row>";
                      }
                      return rows;
                  }())),
         "cells per byte of the file"},
        {"more row elements than a worksheet holds", withPart(kSheet, XlsxPackage::worksheet([] {
                                                                  std::string rows;
                                                                  // Counts from 0 up to and including 1048576, which
                                                                  // gives 1048577 elements, one above the limit. All
                                                                  // carry r="1", so no row number is out of range and
                                                                  // only counting the elements can catch them.
                                                                  for (int r = 0; r <= 1048576; ++r)
                                                                      rows += "<row r=\"1\"/>";
                                                                  return rows;
                                                              }())),
         "more rows than the 1048576 a worksheet can hold"},
        {"document type with entities",
         withPart(kSheet, "<!DOCTYPE w [<!ENTITY a \"aaaa\">]><worksheet><sheetData/></worksheet>"),
         "xl/worksheets/sheet1.xml"},
    };
    for (const DamagedCase& c : cases) {
        try {
            SpreadsheetDecoder::decodeBytes(c.bytes);
            // ADD_FAILURE records the failure and lets the loop go on, so one run reports all
            // failing cases by their `what`.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const QuarnError& e) {
            // Searches anywhere in the text, since some expected parts, such as "cells per byte of
            // the file", don't stand at the start of the message.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

// A name or a value from the file stands in a message on one line, its control characters
// escaped, and a long one cut short, so that one error is one line of a reasonable length.
TEST(XlsxDamaged, NamesAndValuesFromTheFileStayOnOneLine) {
    // Declares the r prefix because the sheet elements passed in may carry r:id, which would not
    // be namespace-correct XML without it.
    const auto workbook = [](const std::string& sheet) {
        return "<workbook xmlns=\"" + testing::kMainNs + "\" xmlns:r=\"" + testing::kRelNs +
               "\"><sheets>" + sheet + "</sheets></workbook>";
    };
    // Replaces the whole relationships part with a single entry. Its Id is rId1, the id that
    // package() gives its only sheet, so the sheet leads to `target`, taken relative to xl/.
    const auto relationship = [](const std::string& target) {
        return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
               "relationships\"><Relationship Id=\"rId1\" Type=\"" +
               testing::kRelNs + "/worksheet\" Target=\"" + target + "\"/></Relationships>";
    };
    const auto cells = [](const std::string& rows) {
        return withPart(kSheet, XlsxPackage::worksheet(rows));
    };
    // Control characters in attributes are written as references such as &#10;, because an XML
    // parser turns a raw line break or tab in an attribute into a space. Expected messages hold
    // the escaped form, a backslash and a letter. `message` is a std::string since some are put
    // together at run time: the number of 5000 sevens and an x is expected as its first 200
    // characters and "...".
    const struct {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"sheet name",
         withPart("xl/workbook.xml", workbook("<sheet name=\"a&#10;b\" sheetId=\"1\"/>")),
         "xl/workbook.xml: sheet 'a\\nb' without relationship id"},
        {"relationship id",
         withPart("xl/workbook.xml",
                  workbook("<sheet name=\"S&#9;1\" sheetId=\"1\" r:id=\"r&#13;9\"/>")),
         "xl/workbook.xml: sheet 'S\\t1': no worksheet relationship 'r\\r9'"},
        {"worksheet target", withPart("xl/_rels/workbook.xml.rels", relationship("w&#10;s.xml")),
         "xl/w\\ns.xml: worksheet part missing (sheet 'S')"},
        {"worksheet target of a part that is there",
         [&] {
             auto parts = package().parts();
             for (auto& part : parts) {
                 if (part.first == "xl/_rels/workbook.xml.rels")
                     part.second = relationship("w&#9;s.xml");
             }
             // The entry name holds a real tab, which is what the &#9; in the target stands for,
             // so the part is found. Decoding then gets as far as the cell, and the error about
             // "?" must still show the part's name escaped.
             parts.emplace_back("xl/w\ts.xml", XlsxPackage::worksheet(
                                                   "<row r=\"1\"><c r=\"A1\"><v>?</v></c></row>"));
             return XlsxPackage::zip(parts);
         }(),
         "xl/w\\ts.xml: row 1: cell A1: invalid number \"?\""},
        {"worksheet target of a part that is not well-formed",
         [&] {
             auto parts = package().parts();
             for (auto& part : parts) {
                 if (part.first == "xl/_rels/workbook.xml.rels")
                     part.second = relationship("w&#10;s.xml");
             }
             // The row is left open, so the error comes from parsing the XML, a different path
             // from the cell error above, and it must escape the name as well.
             parts.emplace_back("xl/w\ns.xml", "<worksheet><sheetData><row r=\"1\"></sheetData>");
             return XlsxPackage::zip(parts);
         }(),
         "xl/w\\ns.xml: XML is not well-formed"},
        {"number", cells("<row r=\"1\"><c r=\"A1\"><v>1\t2\n3</v></c></row>"),
         "xl/worksheets/sheet1.xml: row 1: cell A1: invalid number \"1\\t2\\n3\""},
        {"long number",
         cells("<row r=\"1\"><c r=\"A1\"><v>" + std::string(5000, '7') + "x</v></c></row>"),
         "xl/worksheets/sheet1.xml: row 1: cell A1: invalid number \"" + std::string(200, '7') +
             "...\""},
        {"style index", cells("<row r=\"1\"><c r=\"A1\" s=\"x&#10;y\"><v>1</v></c></row>"),
         "xl/worksheets/sheet1.xml: row 1: cell A1: invalid style index \"x\\ny\""},
        {"row number", cells("<row r=\"1&#9;x\"><c r=\"A1\"><v>1</v></c></row>"),
         "xl/worksheets/sheet1.xml: row 1\\tx: invalid row number \"1\\tx\""},
    };
    for (const auto& c : cases) {
        try {
            SpreadsheetDecoder::decodeBytes(c.bytes);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const QuarnError& e) {
            // Compares the start only, so further detail may follow the expected text.
            EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << c.what;
            // The explicit length 4 keeps the NUL in the set; without it the string would end
            // there and only three characters would be searched for. The whole message is checked,
            // including what follows the compared start.
            EXPECT_EQ(std::string(e.what()).find_first_of(std::string("\n\r\t\0", 4)),
                      std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

TEST(XlsxDamaged, TheReadNamesTheFileAndAddsNoSheet) {
    quarn::testing::TempDir dir;
    std::string path = dir.str() + "/broken.xlsx";
    {
        // A cell without a t attribute is numeric, so the value "x" makes the worksheet fail while
        // the archive and its XML are sound.
        std::string bytes =
            withPart(kSheet, XlsxPackage::worksheet("<row r=\"1\"><c r=\"A1\"><v>x</v></c></row>"));
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        // Closed before the read, since buffered bytes may not have reached the file until then.
        std::fclose(f);
    }
    // Constructing the Spreadsheet is expected to succeed for a broken and even for an absent
    // file; the errors belong to readSync.
    Spreadsheet book{File(path)};
    EXPECT_THROW(book.readSync(), FormatError);
    // A failed read must leave no partly decoded sheet behind.
    EXPECT_TRUE(book.sheets.empty());
    Spreadsheet missing{File(dir.str() + "/none.xlsx")};
    // An absent file gives a different error type from a damaged one, so callers can tell the two
    // apart.
    EXPECT_THROW(missing.readSync(), FileSystemError);
}

TEST(ZipArchiveRead, ReadsStoredAndDeflatedEntriesByExactName) {
    std::string big(100000, 'x');
    std::string bytes = ZipBuilder()
                            .add("stored.txt", "plain", ZipBuilder::Method::Store)
                            .add("deflated.txt", big)
                            .add("empty", "")
                            .add("dir/Name.xml", "<a/>")
                            .build();
    ZipArchive zip(bytes);
    EXPECT_EQ(zip.read("stored.txt"), "plain");
    EXPECT_EQ(zip.read("deflated.txt"), big);
    // An entry without content yields an empty string, which differs from the nullopt of a name
    // that is not there.
    EXPECT_EQ(zip.read("empty"), "");
    EXPECT_EQ(zip.read("dir/Name.xml"), "<a/>");
    // Names are compared byte for byte: neither a change of case nor a leading slash finds the
    // entry.
    EXPECT_EQ(zip.read("dir/name.xml"), std::nullopt);
    EXPECT_EQ(zip.read("/dir/Name.xml"), std::nullopt);
    EXPECT_TRUE(zip.contains("empty"));
    EXPECT_FALSE(zip.contains("Empty"));

    // Bytes that are no archive don't make the constructor throw; the object behaves like an
    // archive without entries.
    ZipArchive none("not a zip");
    EXPECT_FALSE(none.contains("x"));
    EXPECT_EQ(none.read("x"), std::nullopt);
}

}  // namespace
}  // namespace quarn
