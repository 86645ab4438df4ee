// A worksheet read in pieces on several threads gives exactly what the reading on one thread
// gives: the same cells, styles, counted bounds and errors, whatever the shape of the part and
// wherever the cuts fall.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/parallel/piece_sizes.h"
#include "xlsx_package.h"

namespace quarn {
namespace {

using testing::dumpBackgrounds;
using testing::dumpValues;
using testing::XlsxPackage;

// Cells refer to the entries of cellXfs by position from 0: s="1" is number format 14, a date, and
// s="2" is fill 2, the solid yellow one. Only style 2 gives a background for the dumps to show, so
// changing the order here changes what the rows below mean.
const std::string kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>
<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor rgb="FFFFFF00"/></patternFill></fill></fills>
<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0"/></cellStyleXfs>
<cellXfs count="3"><xf numFmtId="0" fillId="0"/><xf numFmtId="14"/><xf numFmtId="0" fillId="2"/></cellXfs></styleSheet>)";

// Three strings, so the valid indexes are 0 to 2. row() stays within them by taking its number
// modulo 3, and the error cases use 7 and 9 to be past the end.
const std::string kSharedStrings =
    XlsxPackage::sst("<si><t>alpha</t></si><si><t> spaced </t></si><si><t>gamma</t></si>");

// Leaves the worksheet element open; sheet() closes it, and cases of a part that breaks off use
// this head alone. The prefix x14ac is declared because each row made by row() has an attribute
// with it.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" +
    testing::kMainNs + "\" xmlns:r=\"" + testing::kRelNs + "\" xmlns:x14ac=\"urn:x14ac\">";

// A plain row of four cells: a number, a shared string, an inline string and a styled date.
std::string row(int r, int column = 1) {
    // For r = 4 and the first column: A4 holds 12.5, B4 shared string 1 (4 modulo 3), C4 the
    // inline text "in 4" with the yellow fill, and D4 the number 40004 shown as a date.
    const std::string n = std::to_string(r);
    // References have one letter, so the four cells fit up to column 23, where they are W to Z.
    // Column 20, used below, starts at T.
    auto ref = [&](int c) { return std::string(1, static_cast<char>('A' + column - 1 + c)) + n; };
    return "<row r=\"" + n + "\" x14ac:dyDescent=\"0.25\"><c r=\"" + ref(0) + "\"><v>" +
           std::to_string(r * 3) + ".5</v></c><c r=\"" + ref(1) + "\" t=\"s\"><v>" +
           std::to_string(r % 3) + "</v></c><c r=\"" + ref(2) +
           "\" t=\"inlineStr\" s=\"2\"><is><t>in " + n + "</t></is></c><c r=\"" + ref(3) +
           "\" s=\"1\"><v>" + std::to_string(40000 + r) + "</v></c></row>\n";
}

// Both ends are included, so rows(1, 40) gives forty rows.
std::string rows(int from, int to) {
    std::string out;
    for (int r = from; r <= to; ++r) out += row(r);
    return out;
}

// The whole worksheet part: its head, what comes before the rows, the rows and what follows.
std::string sheet(const std::string& rowsText, const std::string& before = "",
                  const std::string& after = "", const std::string& sheetDataTag = "<sheetData>") {
    // The end tag of sheetData is fixed while its start tag can be replaced. What is passed as
    // `after` stands behind the rows but still inside the worksheet, which lets a case put an
    // error or a second sheetData there.
    return kHead + before + sheetDataTag + rowsText + "</sheetData>" + after + "</worksheet>";
}

// The counts of cells and text are part of the outcome, so a read in pieces that gave the right
// cells but counted them differently would fail the comparison.
struct Outcome {
    std::string values;
    std::string backgrounds;
    std::int64_t cells = 0;
    std::int64_t text = 0;
    std::string error;
};

Outcome decode(const std::vector<std::string>& worksheets, unsigned threads,
               const ReadLimits& limits = {}) {
    XlsxPackage p;
    for (std::size_t i = 0; i < worksheets.size(); ++i) {
        // The sheets are added empty, only to have the package name and list them; their content
        // is replaced below.
        p.sheets.push_back({"S" + std::to_string(i + 1), ""});
    }
    p.styles = kStyles;
    p.sharedStrings = kSharedStrings;
    auto parts = p.parts();
    for (std::size_t i = 0; i < worksheets.size(); ++i) {
        for (auto& [name, bytes] : parts) {
            // The whole part is replaced, head and end tags included, so that a case can hold a
            // part that is cut off or badly formed. A name that matches no part would leave the
            // empty sheet in place without any sign of it.
            if (name == "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml") {
                bytes = worksheets[i];
            }
        }
    }
    const std::string bytes = XlsxPackage::zip(parts);
    Outcome out;
    // Declared before the try block, because the counts are also compared after a read that
    // failed.
    ReadBounds bounds("book.xlsx", 0, limits);
    try {
        XlsxDecoder decoder(std::make_shared<ZipArchive>(bytes), &bounds, threads);
        for (const auto& [name, table] : decoder.tables()) {
            out.values += name + ":\n" + dumpValues(table);
            out.backgrounds += dumpBackgrounds(table);
        }
    } catch (const QuarnError& e) {
        // The class name in front makes two errors with the same message but of different classes
        // unequal.
        out.error = std::string(typeid(e).name()) + ": " + e.what();
    }
    out.cells = bounds.cells();
    out.text = bounds.textBytes();
    return out;
}

// The sizes in force with worksheets of any size cut into pieces of about `bytes`.
detail::PieceSizes cutInto(std::size_t bytes) {
    detail::PieceSizes sizes = detail::pieceSizes();
    // With no lower limit on size, worksheets of a few rows are cut as well.
    sizes.xlsxFrom = 0;
    sizes.xlsxPieceBytes = bytes;
    return sizes;
}

class XlsxThreads : public ::testing::Test {
  protected:
    // Decodes at 1 thread, then at 2 and 7 threads with the part cut as often as it can be and
    // in pieces of a few rows, and expects the same outcome every time. Returns the outcome.
    static Outcome expectSame(const std::vector<std::string>& worksheets,
                              const ReadLimits& limits = {}) {
        // Read before the loop changes any size. The tests get this outcome back and check on it
        // what equality alone cannot show, such as whether there was an error.
        const Outcome one = decode(worksheets, 1, limits);
        // Piece 0: the sizes of every day, at which these small sheets are read side by side
        // rather than cut.
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{700}}) {
            // At piece 0 the sizes in force are set again unchanged, so the three rounds share one
            // body. A row from row(10) is 186 bytes, so a piece of 700 holds nearly four, while a
            // piece of 1 is smaller than a row.
            const detail::ScopedPieceSizes sizes(piece == 0 ? detail::pieceSizes()
                                                            : cutInto(piece));
            for (const unsigned threads : {2u, 7u}) {
                SCOPED_TRACE("piece " + std::to_string(piece) + ", threads " +
                             std::to_string(threads));
                const Outcome many = decode(worksheets, threads, limits);
                EXPECT_EQ(many.error, one.error);
                EXPECT_EQ(many.values, one.values);
                EXPECT_EQ(many.backgrounds, one.backgrounds);
                EXPECT_EQ(many.cells, one.cells);
                EXPECT_EQ(many.text, one.text);
            }
        }
        return one;
    }
};

TEST_F(XlsxThreads, PlainSheetsAreReadInPiecesWithTheSameCells) {
    // The counter is static, so its growth is what counts. Two sheets, two piece sizes that cut (1
    // and 700) and two thread counts make the 8 expected below; the round at piece 0 and the read
    // on one thread add none.
    const std::size_t before = XlsxDecoder::sheetsReadInPieces();
    const Outcome one = expectSame({sheet(rows(1, 40)), sheet(rows(1, 3))});
    EXPECT_TRUE(one.error.empty()) << one.error;
    EXPECT_NE(one.values.find("in 40"), std::string::npos);
    // Every read at several threads took the pieces, not the fallback.
    EXPECT_EQ(XlsxDecoder::sheetsReadInPieces() - before, 8u);
}

TEST_F(XlsxThreads, RowShapesAcrossCuts) {
    struct Case {
        const char* what;
        std::string worksheet;
    };
    // A styled cell without a value and a formula saved without its result: no value.
    const std::string empty =
        "<row r=\"%\"><c r=\"B%\" s=\"2\"/><c r=\"C%\"><f>1+1</f><v></v></c></row>";
    // Puts the row number in place of each % of the pattern, so emptyRow(7) has the cells B7 and
    // C7. The loop ends because the digits put in hold no further %.
    auto emptyRow = [&](int r) {
        std::string s = empty;
        for (std::size_t at; (at = s.find('%')) != std::string::npos;) {
            s.replace(at, 1, std::to_string(r));
        }
        return s;
    };
    // No case writes down its cells: the read on one thread is the measure. Several hold the text
    // of a row or of the end tag where it is not one, so a cut placed by that text alone would
    // split the part wrongly.
    const std::vector<Case> cases = {
        {"gaps between rows", sheet(row(1) + row(5) + row(6) + row(1000) + row(1001))},
        {"rows out of order and repeated numbers", sheet(row(5) + row(3) + row(3) + row(8))},
        {"rows without a value between and after",
         sheet(row(1) + emptyRow(2) + emptyRow(7) + row(9) + emptyRow(10) + emptyRow(11))},
        {"only rows without a value", sheet(emptyRow(1) + emptyRow(2) + emptyRow(3))},
        {"columns far to the right", sheet(row(1, 20) + row(2) + row(3, 5))},
        {"text and white space between rows",
         sheet("\n  " + row(1) + "stray text\n" + row(2) + "  \r\n" + row(3))},
        {"what comes before and after the rows",
         sheet(rows(1, 6),
               "<dimension ref=\"A1:D6\"/><sheetViews><sheetView workbookViewId=\"0\"/>"
               "</sheetViews><cols><col min=\"1\" max=\"4\" width=\"9\"/></cols>",
               "<mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells>"
               "<sheetData><row r=\"50\"><c r=\"A50\"><v>9</v></c></row></sheetData>")},
        {"a start tag with > in a quoted attribute",
         sheet(rows(1, 5), "", "", "<sheetData a=\"x>y\" b='/>'>")},
        {"an empty self-closed sheetData", kHead + "<sheetData/></worksheet>"},
        {"a byte-order mark", "\xEF\xBB\xBF" + sheet(rows(1, 5))},
        {"one row longer than a piece",
         sheet(row(1) +
               [] {
                   std::string r = "<row r=\"2\">";
                   for (int c = 0; c < 300; ++c) {
                       // Columns run from AA to LN (299 is 11 times 26 plus 13). The row comes to
                       // about 7,400 bytes, more than ten pieces of 700, so many of the places
                       // where a cut would fall lie inside it.
                       r += "<c r=\"" + std::string(1, static_cast<char>('A' + c / 26)) +
                            static_cast<char>('A' + c % 26) + "2\"><v>" + std::to_string(c) +
                            "</v></c>";
                   }
                   return r + "</row>";
               }() +
               row(3))},
        {"rows inside another element are passed over",
         sheet(row(1) + "<group>" + row(2) + row(3) + "</group>" + row(4))},
        {"a comment holding a row between rows",
         sheet(row(1) + "<!-- " + row(2) + " -->" + row(3) + row(4))},
        {"a comment holding the end of the rows",
         sheet(row(1) + "<!-- </sheetData> -->" + row(3) + row(4))},
        {"CDATA holding a row inside a cell",
         sheet(row(1) +
               "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t><![CDATA[<row r=\"3\">]]>x</t>"
               "</is></c></row>" +
               row(3))},
        {"a processing instruction holding a row",
         sheet(row(1) + "<?pi <row r=\"9\"> ?>" + row(2))},
        {"prefixed row elements are passed over",
         sheet(row(1) +
               "<x:row xmlns:x=\"urn:x\" r=\"2\"><x:c r=\"A2\"><x:v>1</x:v></x:c>"
               "</x:row>" +
               row(3))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome one = expectSame({c.worksheet});
        // Checked on the read on one thread; the others have been found equal to it by then. It
        // keeps a case from passing only because each read fails in the same way.
        EXPECT_TRUE(one.error.empty()) << one.error;
    }
}

TEST_F(XlsxThreads, ErrorsAreThoseOfTheReadingOnOneThread) {
    struct Case {
        const char* what;
        std::vector<std::string> worksheets;
    };
    // The pieces of a part, and the sheets of a workbook, may meet their errors in another order
    // in time than in the text. In the case of two errors the bad string index in row 11 has to
    // win over the row without a number after row 30, even if a later piece fails sooner.
    const std::vector<Case> cases = {
        {"an invalid row number late in the part",
         {sheet(rows(1, 30) + "<row r=\"x\"><c r=\"A31\"><v>1</v></c></row>" + rows(32, 40))}},
        {"an invalid cell reference early in the part",
         {sheet(row(1) + "<row r=\"2\"><c r=\"2A\"><v>1</v></c></row>" + rows(3, 40))}},
        {"two errors: the first in the part's order wins",
         {sheet(rows(1, 10) + "<row r=\"11\"><c r=\"A11\" t=\"s\"><v>9</v></c></row>" +
                rows(12, 30) + "<row><c r=\"A31\"><v>1</v></c></row>")}},
        {"a tag left open late in the part", {sheet(rows(1, 30) + "<row r=\"31\"><c r=\"A31\">")}},
        {"mismatched tags", {sheet(rows(1, 20) + "<row r=\"21\"></c></row>" + rows(22, 25))}},
        {"a comment that never ends",
         {kHead + "<sheetData>" + rows(1, 20) + "<!-- " + rows(21, 25)}},
        {"no end of the rows", {kHead + "<sheetData>" + rows(1, 20)}},
        {"an error after the rows", {sheet(rows(1, 20), "", "<mergeCells></mergeCell>")}},
        {"invalid UTF-8 in a late row",
         {sheet(rows(1, 20) +
                "<row r=\"21\"><c r=\"A21\" t=\"inlineStr\"><is><t>\xC3\x28</t>"
                "</is></c></row>" +
                rows(22, 25))}},
        {"past the last row",
         {sheet(rows(1, 5) + "<row r=\"1048576\"><c r=\"A1048576\"><v>1</v></c></row>" +
                "<row r=\"7\"><c r=\"A7\"><v>1</v></c></row>")}},
        {"no sheetData", {kHead + "<cols/></worksheet>"}},
        {"the second sheet fails", {sheet(rows(1, 10)), sheet(rows(1, 10) + "<row/>")}},
        {"the first and the third sheet fail",
         {sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>"), sheet(rows(1, 10)),
          sheet("<row/>")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome one = expectSame(c.worksheets);
        // Only that there is an error is asked for here, so its wording can change without
        // touching this test, as long as it is the same at any thread count.
        EXPECT_FALSE(one.error.empty());
    }
}

TEST_F(XlsxThreads, ATokenPastTheBoundOfTheReadEndsItAsOnOneThread) {
    // Text is bounded to 2,000 bytes, and so is every token: a comment longer than that between
    // rows, which no cell counts, is the reading on one thread's error too.
    const Outcome one =
        expectSame({sheet(rows(1, 10) + "<!--" + std::string(3000, 'x') + "-->" + rows(11, 12))},
                   ReadLimits{.textBytes = 2000});
    // The word shows that the length of the comment ended the read. The twelve small rows are far
    // from 2,000 bytes of text, so a message about another bound would mean the wrong check was
    // reached.
    EXPECT_NE(one.error.find("token"), std::string::npos) << one.error;
}

// A read limited to 4,000,000 cells, which wide rows pass quickly: each such row stores 16,384.
const ReadLimits kFourMillionCells{.cells = 4'000'000};

TEST_F(XlsxThreads, SheetsSideBySide) {
    // Each sheet is within the bounds; together they pass the 4,000,000 cells, in the third.
    std::string wide;
    // XFD is column 16,384, so one short cell makes its row count in full: a hundred such rows are
    // 1,638,400 cells from a few kilobytes of XML.
    for (int r = 1; r <= 100; ++r) {
        const std::string n = std::to_string(r);
        wide += "<row r=\"" + n + "\"><c r=\"XFD" + n + "\"><v>1</v></c></row>";
    }
    // The small sheets have 120, 8 and 20 cells. After the fourth sheet the total is 3,276,928,
    // and the fifth passes the limit in its 45th row. The sum has to be taken in the order of the
    // sheets for the outcome to be that of one thread, although sheets read side by side may end
    // in another order.
    const std::vector<std::string> many = {sheet(rows(1, 30)), sheet(wide), sheet(rows(1, 2)),
                                           sheet(wide),        sheet(wide), sheet(rows(1, 5))};
    const Outcome one = expectSame(many, kFourMillionCells);
    EXPECT_NE(one.error.find("cells"), std::string::npos) << one.error;
    // Only two wide sheets this time, 3,276,948 cells with the small ones, so the read has to
    // succeed. It shows that the error above comes from the sum and not from any one sheet.
    const Outcome fits =
        expectSame({many[0], many[1], many[2], many[5], many[1]}, kFourMillionCells);
    EXPECT_TRUE(fits.error.empty()) << fits.error;
}

TEST_F(XlsxThreads, ABoundPassedInALatePieceEndsTheReadAsOnOneThread) {
    // Past the 4,000,000 cells after some 245 of these rows.
    std::string wide;
    // These 300 rows make 4,915,200 cells. A row is about 45 bytes, so a piece of 700 holds some
    // fifteen rows, or about 250,000 cells. No piece comes near the limit by itself; only the
    // total over the pieces passes it.
    for (int r = 1; r <= 300; ++r) {
        const std::string n = std::to_string(r);
        wide += "<row r=\"" + n + "\"><c r=\"XFD" + n + "\"><v>1</v></c></row>";
    }
    const Outcome one = expectSame({sheet(wide)}, kFourMillionCells);
    // The message must be about cells, and expectSame() has already compared the counts, so a read
    // in pieces may not report more or fewer cells than one thread had counted when it stopped.
    EXPECT_NE(one.error.find("cells"), std::string::npos) << one.error;
}

}  // namespace
}  // namespace quarn
