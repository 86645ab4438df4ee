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
    using SpreadsheetDecoder::_isEmptyRow;
    using SpreadsheetDecoder::_normalizeTable;
};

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

TEST(TableOps, CountsAndNormalisesToTheFilledRectangle) {
    SpreadsheetTable t;
    auto addRow = [&](ValueRow row) {
        t.rows.push_back({});
        t.styles.push_back({});
        for (auto& v : row) {
            t.rows.back().push_back(v);
            t.styles.back().push_back(CellStyle::defaultStyle());
            TableOps::_countFilledColumn(t, t.rows.back(), v);
        }
        TableOps::_countFilledRow(t, t.rows.back());
    };
    addRow({std::string("a"), {}, {}, {}});
    addRow({});
    addRow({{}, {}, std::string("c"), {}});
    addRow({{}, {}, {}, {}, {}});
    EXPECT_EQ(t.maxRows, 3);
    EXPECT_EQ(t.maxCols, 3);
    TableOps::_normalizeTable(t);
    ASSERT_EQ(t.rows.size(), 3u);
    ASSERT_EQ(t.styles.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(t.rows[i].size(), 3u);
        EXPECT_EQ(t.styles[i].size(), 3u);
    }
    EXPECT_EQ(t.rows[0][0], CellValue(std::string("a")));
    EXPECT_EQ(t.rows[2][2], CellValue(std::string("c")));
    EXPECT_FALSE(isPresent(t.rows[1][1]));
    EXPECT_EQ(t.styles[1][2], nullptr);
}

TEST(TableOps, EmptyTextFalseAndZeroArePresent) {
    EXPECT_TRUE(TableOps::_isEmptyRow({}));
    EXPECT_TRUE(TableOps::_isEmptyRow({{}, {}}));
    EXPECT_FALSE(TableOps::_isEmptyRow({{}, std::string()}));
    EXPECT_FALSE(TableOps::_isEmptyRow({false}));
    EXPECT_FALSE(TableOps::_isEmptyRow({std::int64_t{0}}));
}

TEST(TableOps, TableWithoutValuesBecomesEmpty) {
    SpreadsheetTable t;
    t.rows = {{{}, {}}, {}};
    t.styles = {{nullptr}, {}};
    TableOps::_normalizeTable(t);
    EXPECT_TRUE(t.rows.empty());
    EXPECT_TRUE(t.styles.empty());
}

TEST(CellReferences, ColumnAndRowFromReference) {
    struct Case {
        const char* ref;
        std::int64_t col, row;
    };
    for (const Case& c : {Case{"B12", 2, 12}, Case{"AA1", 27, 1}, Case{"b3", 2, 3},
                          Case{"12", 0, 12}, Case{"XFD1048576", 16384, 1048576}}) {
        EXPECT_EQ(cellCoordsFromCellId(c.ref), (std::vector<std::int64_t>{c.col, c.row})) << c.ref;
    }
    EXPECT_THROW(cellCoordsFromCellId("AB"), FormatError);
    EXPECT_THROW(cellCoordsFromCellId("A1x"), FormatError);
}

TEST(CellReferences, LettersToNumeric) {
    struct Case {
        const char* letters;
        std::int64_t n;
    };
    for (const Case& c :
         {Case{"A", 1}, Case{"Z", 26}, Case{"AA", 27}, Case{"AZ", 52}, Case{"BA", 53},
          Case{"ZZ", 702}, Case{"AAA", 703}, Case{"", 0}, Case{"a", 1}, Case{"1", 1},
          Case{"\xC3\xA9", 1}, Case{"\xF0\x9F\x98\x80", 27}}) {
        EXPECT_EQ(lettersToNumeric(c.letters), c.n) << c.letters;
    }
}

TEST(CellStyleValue, InternsAndPrints) {
    const CellStyle* yellow = CellStyle::intern("FF000000", "FFFFFF00");
    EXPECT_EQ(yellow, CellStyle::intern("FF000000", "FFFFFF00"));
    EXPECT_EQ(yellow->toString(), "CellStyle(foreground: FF000000, background: FFFFFF00)");
    EXPECT_EQ(CellStyle::defaultStyle()->background(), "FFFFFFFF");
    EXPECT_EQ(CellStyle::defaultStyle()->foreground(), "FF000000");
}

TEST(NewLines, CarriageReturnLineFeedBecomesLineFeed) {
    EXPECT_EQ(_normalizeNewLine("a\r\nb\rc\n\r\r\n"), "a\nb\rc\n\r\n");
}

}  // namespace
}  // namespace quarn
