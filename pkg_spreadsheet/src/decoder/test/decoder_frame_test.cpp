/*
 * Tests the parts of decoding that do not depend on one format: choosing a decoder from an
 * archive's contents, counting and trimming a table, turning cell references into numbers, and
 * sharing style objects. Detection runs through decodeError, which turns each outcome into a text
 * so that a refusal, another error and a success can be compared. The table tests append rows
 * through addRow, which keeps maxRows and maxCols up to date, and then normalise the table to
 * those counts. Normalising therefore comes after the last row.
 */
#include <gtest/gtest.h>

#include "pkg_spreadsheet.h"
#include "src/decoder/src/impl/xlsx_decoder.h"
#include "zip_builder.h"

namespace quarn {
namespace {

using testing::ZipBuilder;

// Exposes the table operations that the decoders share.
struct TableOps : SpreadsheetDecoder {
    using SpreadsheetDecoder::_countFilledColumn;
    using SpreadsheetDecoder::_countFilledRow;
    using SpreadsheetDecoder::_normalizeTable;
};

// A refusal is caught ahead of the general error so that it keeps its own prefix, by which the
// detection tests tell it from a decoder's failure.
std::string decodeError(const std::string& bytes) {
    try {
        SpreadsheetDecoder::decodeBytes(bytes);
    } catch (const UnsupportedError& e) {
        return std::string("unsupported: ") + e.what();
    } catch (const QuarnError& e) {
        return std::string("error: ") + e.what();
    }
    return "decoded";
}

TEST(DecoderDetection, TellsTheFormatFromTheArchiveContents) {
    const std::string ods = "application/vnd.oasis.opendocument.spreadsheet";
    const std::string unsupported = "unsupported: Spreadsheet format unsupported";
    EXPECT_EQ(decodeError("just some text, no archive"), unsupported);
    EXPECT_EQ(decodeError(""), unsupported);
    EXPECT_EQ(decodeError(ZipBuilder().add("a.txt", "x").build()), unsupported);
    // One newline after the right type is enough for a refusal: the mimetype entry is compared
    // exactly. The next case shows that a foreign mimetype is refused even though xl/workbook.xml
    // is there.
    EXPECT_EQ(decodeError(ZipBuilder().add("mimetype", ods + "\n").build()), unsupported);
    EXPECT_EQ(
        decodeError(
            ZipBuilder().add("mimetype", "text/plain").add("xl/workbook.xml", "<w/>").build()),
        unsupported);
    // The ODS package reaches the ODS decoder, the OOXML package the OOXML decoder: whatever
    // they say, it is not the frame's refusal.
    EXPECT_NE(decodeError(ZipBuilder().add("mimetype", ods, ZipBuilder::Method::Store).build()),
              unsupported);
    EXPECT_NE(decodeError(ZipBuilder().add("xl/workbook.xml", "<workbook/>").build()), unsupported);
}

TEST(DecoderDetection, MimetypeThatIsNotUtf8IsAnError) {
    EXPECT_EQ(decodeError(ZipBuilder().add("mimetype", "\xff\xfe").build()).rfind("error: ", 0),
              0u);
}

// Appends a row of values as a decoder does, each with the default style.
void addRow(SpreadsheetTable& t, std::vector<CellValue> row) {
    for (auto& v : row) {
        // Asked before the move below, after which v need not hold its value any more.
        const bool present = isPresent(v);
        t.addValue(std::move(v), t.styleIndex(CellStyle::defaultStyle()));
        TableOps::_countFilledColumn(t, present);
    }
    t.cells().endRow();
    TableOps::_countFilledRow(t);
}

// The last value by row is in row 3 and the last by column in column 3, so the counts are 3 and 3.
// Normalising drops the fourth row, cuts the four cells of the first to three and fills the empty
// second row up to three.
TEST(TableOps, CountsAndNormalisesToTheFilledRectangle) {
    SpreadsheetTable t;
    addRow(t, {std::string("a"), {}, {}, {}});
    addRow(t, {});
    addRow(t, {{}, {}, std::string("c"), {}});
    addRow(t, {{}, {}, {}, {}, {}});
    EXPECT_EQ(t.maxRows, 3);
    EXPECT_EQ(t.maxCols, 3);
    TableOps::_normalizeTable(t);
    EXPECT_EQ(t.texts(),
              (std::vector<std::vector<std::string>>{{"a", "", ""}, {"", "", ""}, {"", "", "c"}}));
    const auto styles = t.styles();
    EXPECT_EQ(styles[0][0], CellStyle::defaultStyle());
    // A cell added by the padding has no style entry of its own.
    EXPECT_EQ(styles[1][2], nullptr);
}

TEST(TableOps, EmptyTextFalseAndZeroArePresent) {
    const std::vector<std::pair<CellValue, std::string>> cases = {
        {std::string(), ""}, {false, "false"}, {std::int64_t{0}, "0"}, {0.5, "0.5"}};
    for (const auto& [value, text] : cases) {
        SpreadsheetTable t;
        // The value stands behind an absent cell, so a maxCols of 2 shows that its position is
        // counted and not the number of values.
        addRow(t, {{}, value});
        EXPECT_EQ(t.maxRows, 1) << text;
        EXPECT_EQ(t.maxCols, 2) << text;
        TableOps::_normalizeTable(t);
        EXPECT_EQ(t.texts(), (std::vector<std::vector<std::string>>{{"", text}}));
    }
    SpreadsheetTable absent;
    addRow(absent, {{}, {}});
    EXPECT_EQ(absent.maxRows, 0);
    EXPECT_EQ(absent.maxCols, 0);
}

TEST(TableOps, TableWithoutValuesBecomesEmpty) {
    SpreadsheetTable t;
    addRow(t, {{}, {}});
    addRow(t, {});
    TableOps::_normalizeTable(t);
    // Two rows were appended, but with both counts at 0 none of them survives.
    EXPECT_EQ(t.store.rows(), 0u);
    EXPECT_TRUE(t.texts().empty());
}

TEST(CellReferences, ColumnAndRowFromReference) {
    struct Case {
        const char* ref;
        std::int64_t col, row;
    };
    for (const Case& c : {Case{"B12", 2, 12}, Case{"AA1", 27, 1}, Case{"b3", 2, 3},
                          Case{"12", 0, 12}, Case{"XFD1048576", 16384, 1048576}}) {
        // The result is column, then row, both counted from 1; a reference without letters gives
        // column 0. XFD is 24 * 676 + 6 * 26 + 4 = 16384.
        EXPECT_EQ(cellCoordsFromCellId(c.ref), (std::vector<std::int64_t>{c.col, c.row})) << c.ref;
    }
    // Digits are required, and nothing may follow them.
    EXPECT_THROW(cellCoordsFromCellId("AB"), FormatError);
    EXPECT_THROW(cellCoordsFromCellId("A1x"), FormatError);
}

TEST(CellReferences, LettersToNumeric) {
    struct Case {
        const char* letters;
        std::int64_t n;
    };
    // Letters are digits of base 26 that run from 1 to 26: BA is 2 * 26 + 1 = 53, AAA is 676 + 26
    // + 1 = 703. The other characters here match a digit of 1 for each UTF-16 unit: the two-byte
    // character is one unit and gives 1, the four-byte one is two and gives 26 + 1 = 27.
    for (const Case& c :
         {Case{"A", 1}, Case{"Z", 26}, Case{"AA", 27}, Case{"AZ", 52}, Case{"BA", 53},
          Case{"ZZ", 702}, Case{"AAA", 703}, Case{"", 0}, Case{"a", 1}, Case{"1", 1},
          Case{"\xC3\xA9", 1}, Case{"\xF0\x9F\x98\x80", 27}}) {
        EXPECT_EQ(lettersToNumeric(c.letters), c.n) << c.letters;
    }
}

TEST(CellStyleValue, InternsPerPoolAndPrints) {
    CellStylePool pool;
    const CellStyle* yellow = pool.intern("FF000000", "FFFFFF00");
    // Pointers are compared here, not contents: equal colours must give the same object within a
    // pool.
    EXPECT_EQ(yellow, pool.intern("FF000000", "FFFFFF00"));
    EXPECT_NE(yellow, pool.intern("FF000000", "FFFFFF01"));
    EXPECT_EQ(yellow->toString(), "CellStyle(foreground: FF000000, background: FFFFFF00)");
    EXPECT_EQ(CellStyle::defaultStyle()->background(), "FFFFFFFF");
    EXPECT_EQ(CellStyle::defaultStyle()->foreground(), "FF000000");
    // The default colours are the one shared default, not a second copy in the pool.
    EXPECT_EQ(pool.intern("FF000000", "FFFFFFFF"), CellStyle::defaultStyle());
    // The two are the styles with backgrounds FFFFFF00 and FFFFFF01; neither the repeated request
    // nor the default adds one.
    EXPECT_EQ(pool.size(), 2u);
    // Another read's pool has styles of its own.
    CellStylePool other;
    EXPECT_NE(other.intern("FF000000", "FFFFFF00"), yellow);
}

}  // namespace
}  // namespace quarn
