// The tables a workbook declares beside its cells (formats, fills, fonts, colours, shared
// strings, relationships, sheets) and the parts read whole: a small package that lists millions
// of entries or inflates to a large part ends with one error naming the bound, and workbooks
// with many styles and strings, as producers write them, read as before.
#include <gtest/gtest.h>

#include <string>

#include "src/decoder/src/spreadsheet_decoder.h"
#include "xlsx_package.h"

namespace quarn {
namespace {

using testing::XlsxPackage;

// `count` copies of `item`.
std::string repeat(const std::string& item, std::size_t count) {
    std::string out;
    // The final size is known, so one reservation spares the millions of appends any reallocation.
    out.reserve(item.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += item;
    return out;
}

std::string styleSheet(const std::string& inside) {
    return "<styleSheet xmlns=\"" + testing::kMainNs + "\">" + inside + "</styleSheet>";
}

// The text is inline and the cell names no style, so it depends on neither the shared strings nor
// the cell formats that the tests replace.
const std::string kOneCell = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>";

// A package of one sheet with its parts changed by `change`.
template <typename Change>
std::string package(Change change) {
    // Starts from a small workbook with one sheet and hands each part's name and bytes to `change`
    // before zipping. `change` is called for every part and edits the bytes in place, so it must
    // check the name itself.
    XlsxPackage p;
    p.sheets = {{"S", kOneCell}};
    // Styles and shared strings are both filled in, though nearly empty, because `change` sees
    // only the parts that parts() returns and the cases below replace these two.
    p.styles = styleSheet("<cellXfs><xf/></cellXfs>");
    p.sharedStrings = XlsxPackage::sst("");
    auto parts = p.parts();
    for (auto& [name, bytes] : parts) change(name, bytes);
    return XlsxPackage::zip(parts);
}

// The message of the read's error, or "read" when the workbook reads.
std::string readError(const std::string& bytes) {
    // The bounds are told the packed size, as for a file on disk, and the name that errors about
    // the whole workbook begin with.
    detail::ReadBounds bounds("book.xlsx", bytes.size());
    try {
        SpreadsheetDecoder::decodeBytes(bytes, &bounds);
    } catch (const QuarnError& e) {
        return e.what();
    }
    return "read";
}

// One more entry than the floor of the entries bound.
constexpr std::size_t kPastEntries = detail::ReadBounds::kEntriesFloor + 1;

TEST(HostileTables, ManyEntriesEndWithTheEntriesBoundNamingTheTable) {
    // `table` is the word that the error gives in brackets, and `part` is replaced whole by
    // `bytes`. The fills case puts its patterns inside a single fill element, so a count of fill
    // elements alone would find one and miss the bound.
    struct Case {
        const char* table;
        std::string part;
        std::string bytes;
    } cases[] = {
        {"cell formats", "xl/styles.xml",
         styleSheet("<cellXfs>" + repeat("<xf/>", kPastEntries) + "</cellXfs>")},
        {"number formats", "xl/styles.xml",
         styleSheet("<numFmts>" + repeat("<numFmt/>", kPastEntries) +
                    "</numFmts><cellXfs><xf/></cellXfs>")},
        {"fonts", "xl/styles.xml",
         styleSheet("<fonts>" + repeat("<font/>", kPastEntries) + "</fonts><cellXfs/>")},
        {"fills", "xl/styles.xml",
         styleSheet("<fills><fill>" + repeat("<patternFill/>", kPastEntries) +
                    "</fill></fills><cellXfs/>")},
        {"colours", "xl/styles.xml",
         styleSheet("<cellXfs/><colors><indexedColors>" + repeat("<rgbColor/>", kPastEntries) +
                    "</indexedColors></colors>")},
        {"shared strings", "xl/sharedStrings.xml", XlsxPackage::sst(repeat("<si/>", kPastEntries))},
        {"relationships", "xl/_rels/workbook.xml.rels",
         "<Relationships>" + repeat("<Relationship/>", kPastEntries) + "</Relationships>"},
    };
    for (const Case& c : cases) {
        // If `part` matched no name, the package would stay unchanged and read well, and the
        // checks below would then fail on "read".
        const std::string bytes = package([&](const std::string& name, std::string& part) {
            if (name == c.part) part = c.bytes;
        });
        const std::string error = readError(bytes);
        EXPECT_EQ(error.rfind("book.xlsx: the workbook declares more than 2000000 entries", 0), 0u)
            << c.table << ": " << error;
        // The bound covers the sum of all the tables, so the message names the one being read when
        // the sum went past it.
        EXPECT_NE(error.find(std::string("(") + c.table + " and the others together)"),
                  std::string::npos)
            << c.table << ": " << error;
    }
}

TEST(HostileTables, SheetsPastTheirBoundEndBeforeTheFirstIsRead) {
    // Every sheet names the one worksheet: each would be read again.
    for (std::size_t count : {16385, 1000000}) {
        const std::string bytes = package([&](const std::string& name, std::string& part) {
            if (name == "xl/workbook.xml") {
                part = "<workbook xmlns:r=\"" + testing::kRelNs + "\"><sheets>" +
                       repeat("<sheet name=\"S\" r:id=\"rId1\"/>", count) + "</sheets></workbook>";
            }
        });
        // The whole message is compared, and it begins with the part's name where the entries
        // bound gives the workbook's.
        EXPECT_EQ(readError(bytes),
                  "xl/workbook.xml: more than 16384 sheets, more than a workbook may hold")
            << count;
    }
}

TEST(HostileTables, TreePartsPastTheirBoundsEndBeforeTheyAreParsed) {
    // Each padding passes just one bound. The 4000001 empty elements take 16000004 bytes and the
    // attributes about 20 million, both below 33554432, so the byte limit cannot end those reads
    // first. The attributes all have the same name, which is not well-formed XML, so the count has
    // to stop the read before a parser can object to the repetition.
    struct Case {
        const char* what;
        std::string padding;  // put inside the part's root element
        std::string message;
    } cases[] = {
        // A comment inflates the part while adding no node.
        {"32 MiB", "<!--" + std::string((32 << 20) + 1, ' ') + "-->",
         "bytes, more than the 33554432 bytes such a part may hold"},
        {"millions of empty elements", repeat("<a/>", 4'000'001),
         ": more than 4000000 tags and attributes, more than such a part may hold"},
        {"millions of attributes", "<a " + repeat("b=\"\" ", 4'000'001) + "/>",
         ": more than 4000000 tags and attributes, more than such a part may hold"},
    };
    for (const Case& c : cases) {
        for (const std::string target :
             {"xl/styles.xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels"}) {
            const std::string bytes = package([&](const std::string& name, std::string& part) {
                // The padding goes in right after the first closing bracket. In xl/styles.xml that
                // one ends the styleSheet tag, so the padding comes before cellXfs.
                if (name == target) part.insert(part.find('>') + 1, c.padding);
            });
            const std::string error = readError(bytes);
            EXPECT_EQ(error.rfind(target + ": ", 0), 0u) << c.what << ": " << error;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        }
    }
}

TEST(HostileTables, WorkbooksWithManyStylesAndStringsRead) {
    // The counts must not be zero: the code below takes 1 from each to get the last index, and
    // divides by `fills` to pick a fill.
    struct Case {
        const char* what;
        std::size_t cellFormats;
        std::size_t fills;
        std::size_t sharedStrings;
    } cases[] = {
        {"5,000 cell formats", 5000, 2, 10},
        {"64,000 cell formats and 10,000 fills", 64000, 10000, 10},
        {"300,000 shared strings", 10, 2, 300000},
        {"both", 5000, 1000, 300000},
    };
    for (const Case& c : cases) {
        // The last cell format shows dates; the fills are solid, the last one red.
        std::string fills = "<fills>";
        // The foreground is green in every fill, and only the last fill's bgColor is red, so the
        // check for red at the end can pass only if the last fill was found and its bgColor used.
        for (std::size_t i = 0; i < c.fills; ++i) {
            fills +=
                "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF00FF00\"/><bgColor "
                "rgb=\"" +
                std::string(i + 1 == c.fills ? "FFFF0000" : "FF00FF00") +
                "\"/></patternFill></fill>";
        }
        fills += "</fills>";
        std::string xfs = "<cellXfs count=\"" + std::to_string(c.cellFormats) + "\">";
        // Stops one short to leave room for the last format, added after the loop. The remainder
        // spreads the formats over the fills: with 10,000 fills, format 12345 takes fill 2345.
        for (std::size_t i = 0; i + 1 < c.cellFormats; ++i) {
            xfs += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"" + std::to_string(i % c.fills) +
                   "\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/>";
        }
        // This format carries no applyFill, unlike the ones before it, and its fill must take
        // effect all the same. Number format 164 is the date pattern declared below.
        xfs += "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"" + std::to_string(c.fills - 1) +
               "\" borderId=\"0\" xfId=\"0\"/></cellXfs>";
        XlsxPackage p;
        // The cellStyleXfs list holds an xf of its own, which must not be counted as a cell
        // format; the size check below would then be one too high.
        p.styles = styleSheet(
            "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/></numFmts>"
            "<fonts count=\"1\"><font><sz val=\"11\"/></font></fonts>" +
            fills + "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\"/></cellStyleXfs>" + xfs);
        std::string strings;
        for (std::size_t i = 0; i < c.sharedStrings; ++i) {
            strings += "<si><t>text " + std::to_string(i) + "</t></si>";
        }
        p.sharedStrings = XlsxPackage::sst(strings);
        const std::string last = std::to_string(c.sharedStrings - 1);
        // Both cells use the last index of their table, counted from zero: with 64,000 formats A1
        // has style 63999, and with 300,000 strings B1 points to 299999. A table cut short or
        // shifted by one would show in the values.
        p.sheets = {{"S", "<row r=\"1\"><c r=\"A1\" s=\"" + std::to_string(c.cellFormats - 1) +
                              "\"><v>45000</v></c><c r=\"B1\" t=\"s\"><v>" + last +
                              "</v></c></row>"}};
        // The size given is 0, where readError passes the package's length, so these tables have
        // to be accepted without any allowance for a large file. `bounds` is declared before the
        // decoder that takes its address, and so outlives it.
        detail::ReadBounds bounds("book.xlsx", 0);
        const std::string bytes = p.build();
        // The decoder is built directly, not through decodeBytes, so that its style and string
        // tables can be checked as well as the cells.
        auto decoder = std::make_unique<XlsxDecoder>(std::make_shared<ZipArchive>(bytes), &bounds);
        EXPECT_EQ(decoder->cellStyles().size(), c.cellFormats) << c.what;
        EXPECT_EQ(decoder->sharedStrings().size(), c.sharedStrings) << c.what;
        // Day number 45000 is 15 March 2023. It prints as a date only if A1's format was found and
        // its pattern recognised; otherwise the plain number would show.
        EXPECT_EQ(testing::dumpValues(decoder->tables().at("S")),
                  "2023-03-15T00:00:00.000|text " + last + "\n")
            << c.what;
        EXPECT_EQ(decoder->cellStyles().back()->background(), "FFFF0000") << c.what;
    }
}

}  // namespace
}  // namespace quarn
