// A content read on several threads is cut into pieces whose rows are read apart and joined in
// order: every table, cell, style, error and count of the read bounds must come out as a read on
// one thread gives them. The cutting sizes are made small, so that small documents are cut
// into many pieces and every kind of row meets a cut.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ods_package.h"
#include "pkg_spreadsheet.h"
#include "src/decoder/src/impl/ods_decoder.h"
#include "src/parallel/piece_sizes.h"

namespace quarn {
namespace {

std::string cellStyle(const std::string& name, const std::string& color) {
    return "<style:style style:name=\"" + name +
           "\" style:family=\"table-cell\"><style:table-cell-properties fo:background-color=\"#" +
           color + "\"/></style:style>";
}

const std::string kStyles = cellStyle("red", "ff0000") + cellStyle("green", "00ff00") +
                            cellStyle("blue", "0000ff") +
                            "<style:style style:name=\"plain\" style:family=\"table-cell\"/>";

std::string table(const std::string& name, const std::string& rows) {
    return "<table:table table:name=\"" + name + "\"><table:table-column/>" + rows +
           "</table:table>";
}

std::string row(const std::string& cells, const std::string& attributes = "") {
    return "<table:table-row" + attributes + ">" + cells + "</table:table-row>";
}

std::string cell(const std::string& text, const std::string& attributes = "") {
    return "<table:table-cell" + attributes + "><text:p>" + text + "</text:p></table:table-cell>";
}

std::string empty(const std::string& attributes = "") {
    return "<table:table-cell" + attributes + "/>";
}

// The tables, their cells and styles, and what the read counted; or the error and the counts it
// left.
std::string read(const std::string& package, unsigned threads, std::int64_t filledCells = 0) {
    ReadBounds bounds("book.ods", package.size());
    bounds.addCells(filledCells);
    std::string out;
    try {
        const auto decoder = SpreadsheetDecoder::decodeBytes(package, &bounds, threads);
        for (const auto& [name, t] : decoder->tables()) {
            const auto texts = t.texts();
            const auto styles = t.styles();
            out += "[" + name + "] " + std::to_string(t.store.rows()) + "x" +
                   std::to_string(t.store.columns()) + "\n";
            for (std::size_t i = 0; i < texts.size(); ++i) {
                for (std::size_t j = 0; j < texts[i].size(); ++j) {
                    // The palette index too: the palette's order is the order styles were met.
                    out += texts[i][j] + "#" + std::to_string(t.store.styleIndex(i, j));
                    if (styles[i][j] != nullptr) out += "@" + styles[i][j]->background();
                    out += '|';
                }
                out += '\n';
            }
        }
    } catch (const QuarnError& e) {
        out += std::string("error: ") + e.what() + "\n";
    }
    out += "cells " + std::to_string(bounds.cells()) + ", text " +
           std::to_string(bounds.textBytes()) + ", entries " + std::to_string(bounds.entries());
    return out;
}

// The sizes in force with contents of any size cut into pieces of about `bytes`.
detail::PieceSizes cutInto(std::size_t bytes) {
    detail::PieceSizes sizes = detail::pieceSizes();
    sizes.odsFrom = 0;
    sizes.odsPieceBytes = bytes;
    return sizes;
}

// Reads `content` on one thread and on several, cut in pieces of several sizes, and expects the
// same outcome each time; gives back how many of the reads on several threads kept their pieces.
std::size_t expectSameOnThreads(const std::string& content, std::int64_t filledCells = 0) {
    const std::string package = testing::odsPackage(content);
    const std::string expected = read(package, 1, filledCells);
    std::size_t inPieces = 0;
    for (std::size_t pieceBytes : {1, 200, 5000}) {
        const detail::ScopedPieceSizes cutting(cutInto(pieceBytes));
        const std::size_t before = OdsDecoder::contentsReadInPieces();
        for (unsigned threads : {2U, 7U}) {
            SCOPED_TRACE("pieces of " + std::to_string(pieceBytes) + " bytes, " +
                         std::to_string(threads) + " threads");
            EXPECT_EQ(read(package, threads, filledCells), expected);
        }
        inPieces += OdsDecoder::contentsReadInPieces() - before;
    }
    return inPieces;
}

// A table of every kind of row and cell, in an order that a seed decides.
std::string mixedRows(unsigned seed, int count) {
    std::uint32_t state = seed * 2654435761U + 1;
    auto next = [&](std::uint32_t n) {
        state = state * 1664525U + 1013904223U;
        return (state >> 8) % n;
    };
    const char* styles[] = {"",
                            " table:style-name=\"red\"",
                            " table:style-name=\"green\"",
                            " table:style-name=\"blue\"",
                            " table:style-name=\"plain\"",
                            " table:style-name=\"missing\""};
    std::string rows;
    for (int i = 0; i < count; ++i) {
        std::string cells;
        const int width = static_cast<int>(next(6));
        for (int j = 0; j < width; ++j) {
            const std::string style = styles[next(6)];
            switch (next(8)) {
                case 0:
                    cells += empty(style);
                    break;
                case 1:
                    cells += empty(style + " table:number-columns-repeated=\"" +
                                   std::to_string(next(4) * 3) + "\"");
                    break;
                case 2:
                    cells += cell("r" + std::to_string(i) + "c" + std::to_string(j),
                                  style + " table:number-columns-repeated=\"" +
                                      std::to_string(next(3)) + "\"");
                    break;
                case 3:
                    cells += "<table:table-cell office:value-type=\"float\" office:value=\"" +
                             std::to_string(i) + ".5\"" + style + "/>";
                    break;
                case 4:
                    cells +=
                        "<table:table-cell office:value-type=\"boolean\" "
                        "office:boolean-value=\"" +
                        std::string(next(2) != 0 ? "true" : "false") + "\"" + style + "/>";
                    break;
                default:
                    cells +=
                        cell("t" + std::to_string(next(1000)) + "<text:s text:c=\"2\"/>x", style);
                    break;
            }
        }
        std::string attributes;
        switch (next(6)) {
            case 0:
                attributes = " table:number-rows-repeated=\"" + std::to_string(next(4)) + "\"";
                break;
            case 1:
                attributes = " table:number-rows-repeated=\"" + std::to_string(next(3) * 40) + "\"";
                break;
            default:
                break;
        }
        rows += row(cells, attributes) + "\n";
    }
    return rows;
}

// Rows and cells of every kind, repeated, held back and styled, with cuts between any two rows.
TEST(OdsThreads, RowsAndCellsReadAsOnOneThread) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string content =
            testing::odsContent(kStyles, table("Mixed", mixedRows(seed, 60)));
        EXPECT_EQ(expectSameOnThreads(content), 6U);
    }
}

// The trailing empty rows and cells of a table are held back across pieces and dropped at its
// end; empty rows that a later row with a value keeps are placed before it.
TEST(OdsThreads, HeldBackEmptinessAcrossPieces) {
    std::string held;
    for (int i = 0; i < 30; ++i) {
        held += row(empty(" table:number-columns-repeated=\"1000\"") + empty(),
                    " table:number-rows-repeated=\"100\"");
    }
    const struct {
        const char* shape;
        std::string rows;
    } cases[] = {
        {"trailing empty rows", row(cell("a")) + held},
        {"empty rows kept by a later value", row(cell("a")) + held + row(empty() + cell("b"))},
        {"only empty rows", held},
        {"a row repeated no times after empty rows",
         row(cell("a")) + held + row(cell("z"), " table:number-rows-repeated=\"0\"")},
        {"a value repeated no times",
         held + row(empty() + cell("v", " table:number-columns-repeated=\"0\""))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(expectSameOnThreads(testing::odsContent(kStyles, table("T", c.rows))), 6U);
    }
}

// A repeat count that is no integer is an error only where the row or cell is kept, and then
// the error is the one a read on one thread raises, naming its line.
TEST(OdsThreads, RepeatCountErrors) {
    std::string rows;
    for (int i = 0; i < 40; ++i) rows += row(cell(std::to_string(i))) + "\n";
    const std::string badRow = row(empty(), " table:number-rows-repeated=\"x\"") + "\n";
    const std::string badCell = row(empty(" table:number-columns-repeated=\"y\"") + cell("v"));
    const std::string badHeldCell = row(cell("v") + empty(" table:number-columns-repeated=\"y\""));
    const struct {
        const char* shape;
        std::string rows;
        bool kept;
    } cases[] = {
        {"a held row, kept by a later value", rows + badRow + rows, false},
        {"a held row at the end", rows + badRow + row(empty()), true},
        {"a cell kept by a later value", rows + badCell + rows, false},
        {"a trailing cell", rows + badHeldCell + rows, true},
        {"a row with a value", rows + row(cell("v"), " table:number-rows-repeated=\"-\"") + rows,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::string content = testing::odsContent("", table("T", c.rows));
        const std::string expected = read(testing::odsPackage(content), 1);
        EXPECT_EQ(expected.find("error: ") == std::string::npos, c.kept) << expected;
        expectSameOnThreads(content);
    }
}

// What looks like a row's start tag but is not one (in a comment, in CDATA, in a processing
// instruction) leaves the piece before it unfinished: the content is read again on one thread.
TEST(OdsThreads, RowTagsThatAreNoRows) {
    std::string rows;
    for (int i = 0; i < 30; ++i) rows += row(cell(std::to_string(i)));
    const std::string fake =
        "<table:table-row><table:table-cell><text:p>fake</text:p>"
        "</table:table-cell></table:table-row>";
    const std::string fakeTable = "<table:table table:name=\"fake\">";
    const struct {
        const char* shape;
        std::string rows;
    } cases[] = {
        {"a comment", rows + "<!-- " + fake + " -->" + rows},
        {"a comment with a table", rows + "<!-- " + fakeTable + fake + " -->" + rows},
        {"CDATA in a cell",
         rows +
             row("<table:table-cell><text:p><![CDATA[" + fake + "]]></text:p></table:table-cell>") +
             rows},
        {"a processing instruction", rows + "<?pi " + fake + "?>" + rows},
        {"a row group",
         rows + "<table:table-row-group>" + rows + "</table:table-row-group>" + rows},
        {"header rows", "<table:table-header-rows>" + rows + "</table:table-header-rows>" + rows},
        {"a row in a row", rows + "<table:table-row>" + rows + "</table:table-row>" + rows},
        {"a table in a cell",
         rows + row("<table:table-cell>" + table("inner", rows) + "</table:table-cell>") + rows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        expectSameOnThreads(testing::odsContent(kStyles, table("T", c.rows)));
    }
}

// Errors in a late piece are those of a read on one thread: the same message and line, and no
// table of the earlier pieces is kept.
TEST(OdsThreads, ErrorsInALatePiece) {
    std::string rows;
    for (int i = 0; i < 50; ++i) rows += row(cell(std::to_string(i))) + "\n";
    const struct {
        const char* shape;
        std::string body;
    } cases[] = {
        {"a tag that does not match",
         table("T", rows + "<table:table-row></table:table-cell>" + rows)},
        {"an unknown entity", table("T", rows + row(cell("&nope;")) + rows)},
        {"a number that is no number",
         table("T", rows +
                        row("<table:table-cell office:value-type=\"float\" office:value=\"x\"/>") +
                        rows)},
        {"a table without a name", table("T", rows) + "<table:table>" + rows + "</table:table>"},
        {"the content cut short", table("T", rows) + "<table:table table:name=\"U\">" + rows},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        std::string content = testing::odsContent(kStyles, c.body);
        if (std::string(c.shape) == "the content cut short") {
            content = content.substr(0, content.rfind("</office:spreadsheet>"));
        }
        const std::string expected = read(testing::odsPackage(content), 1);
        EXPECT_NE(expected.find("error: "), std::string::npos) << expected;
        EXPECT_EQ(expectSameOnThreads(content), 0U);
    }
    // Invalid UTF-8 near the end.
    const std::string content =
        testing::odsContent(kStyles, table("T", rows + row(cell("\xC3(")) + rows));
    EXPECT_EQ(expectSameOnThreads(content), 0U);
}

// Each piece checks that its own bytes are UTF-8, and the cuts lie before a '<': characters of
// two, three and four bytes at either side of any cut read as on one thread, and a bad or cut-off
// sequence anywhere, the head and the content's last bytes included, has the content read again on
// one thread, which names the same byte.
TEST(OdsThreads, Utf8AtTheCuts) {
    std::string rows;
    for (int i = 0; i < 40; ++i) rows += row(cell(std::to_string(i) + "\xC3\xA9")) + "\n";
    const std::string wide = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const struct {
        const char* shape;
        std::string content;
        bool valid;
    } cases[] = {
        {"characters at the start and end of every row",
         testing::odsContent(kStyles, table("T", rows + row(cell(wide + "x" + wide)) + rows)),
         true},
        {"characters between rows, before a cut",
         testing::odsContent(kStyles, table("T", rows + wide + rows + wide)), true},
        {"a lead byte just before a row's start tag",
         testing::odsContent(kStyles, table("T", rows + "\xE2\x82" + rows)), false},
        {"a continuation byte just after a row",
         testing::odsContent(kStyles, table("T", rows + row(cell("a")) + "\x80" + rows)), false},
        {"an overlong sequence in a late row",
         testing::odsContent(kStyles, table("T", rows + rows + row(cell("\xC0\xAF")))), false},
        {"a surrogate in the first row",
         testing::odsContent(kStyles, table("T", row(cell("\xED\xA0\x80")) + rows)), false},
        {"a bad byte in the head", testing::odsContent(kStyles + "<!-- \xFF -->", table("T", rows)),
         false},
        {"a sequence cut off by the content's end",
         testing::odsContent(kStyles, table("T", rows)) + "\xF0\x9F", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::string expected = read(testing::odsPackage(c.content), 1);
        EXPECT_EQ(expected.find("invalid UTF-8") == std::string::npos, c.valid) << expected;
        EXPECT_EQ(expectSameOnThreads(c.content), c.valid ? 6U : 0U);
    }
}

// A bound passed in a late piece, by its cells or by its repeated texts, is the error a read on
// one thread raises; a read that just fits is read whole.
TEST(OdsThreads, BoundsPassedInALatePiece) {
    std::string rows;
    for (int i = 0; i < 40; ++i) rows += row(cell("text" + std::to_string(i))) + "\n";
    const std::string wide = row(cell("w", " table:number-columns-repeated=\"200\""));
    const std::string tall = row(cell("a") + cell("b"), " table:number-rows-repeated=\"150\"");
    const std::string longText(1000, 'x');
    const std::string texts = row(cell(longText, " table:number-columns-repeated=\"5\""),
                                  " table:number-rows-repeated=\"100\"");
    const std::string content =
        testing::odsContent("", table("T", rows + wide + rows + tall + rows + texts));
    const std::string package = testing::odsPackage(content);
    ReadBounds probe("book.ods", package.size());
    const std::string fits = read(package, 1);
    ASSERT_EQ(fits.find("error"), std::string::npos) << fits;
    // Room for a few cells fewer than the whole read takes, just as many, and more. Near the
    // edge the peak decides, which a read counts before it cuts its rows to the filled rectangle.
    const auto counted = std::stoll(fits.substr(fits.find("cells ") + 6));
    for (std::int64_t spare : {-10, -1, 0, 1, 1000}) {
        SCOPED_TRACE("spare " + std::to_string(spare));
        const std::int64_t filled = probe.cellLimit() - counted - spare;
        const std::string outcome = read(package, 1, filled);
        if (spare < 0) {
            EXPECT_NE(outcome.find("error: "), std::string::npos);
        } else if (spare == 1000) {
            EXPECT_EQ(outcome.find("error: "), std::string::npos);
        }
        expectSameOnThreads(content, filled);
    }
    // Texts repeated past the bound of text.
    ReadBounds textProbe("book.ods", package.size());
    const auto text = std::stoll(fits.substr(fits.find("text ") + 5));
    const std::string tooMuchText = testing::odsContent(
        "", table("T", rows + wide + rows + tall + rows + texts +
                           row(cell(longText, " table:number-columns-repeated=\"" +
                                                  std::to_string(textProbe.textLimit() / 1000 -
                                                                 text / 1000 + 1) +
                                                  "\""))));
    EXPECT_NE(read(testing::odsPackage(tooMuchText), 1).find("error: "), std::string::npos);
    expectSameOnThreads(tooMuchText);
}

// Several tables, a name used twice, empty and self-closing tables, tables between other
// elements, and styles defined after the first table.
TEST(OdsThreads, SeveralTables) {
    const std::string a = table("A", mixedRows(11, 30));
    const std::string b = table("B", mixedRows(12, 30));
    const struct {
        const char* shape;
        std::string content;
        bool inPieces;
    } cases[] = {
        {"three tables", testing::odsContent(kStyles, a + b + table("C", mixedRows(13, 20))), true},
        {"a name used twice", testing::odsContent(kStyles, a + b + table("A", mixedRows(14, 5))),
         true},
        {"empty and self-closing tables",
         testing::odsContent(kStyles, a + "<table:table table:name=\"E\"/>" + table("F", "") + b),
         true},
        {"elements between tables",
         testing::odsContent(kStyles, "<table:named-expressions/>" + a +
                                          "<table:database-ranges><x/></table:database-ranges>" +
                                          b + "<table:named-expressions/>"),
         true},
        // The pieces note the late styles, and the cells are read in pieces again once all are
        // known.
        {"styles after the first table", testing::odsContent("", a + "<x>" + kStyles + "</x>" + b),
         true},
        {"rows outside the tables", testing::odsContent(kStyles, a + row(cell("out")) + b), true},
        {"table start tags written otherwise",
         testing::odsContent(kStyles, "<table:table\ntable:name=\"N\">" + mixedRows(15, 10) +
                                          "</table:table>" + a + "<table:table\ttable:name=\"M\">" +
                                          mixedRows(16, 10) + "</table:table>" + b),
         true},
        {"a table that declares a namespace",
         testing::odsContent(kStyles, a + "<table:table table:name=\"X\" xmlns:q=\"urn:q\">" +
                                          mixedRows(17, 10) + "</table:table>"),
         false},
        {"the element a piece ends with, in the content",
         testing::odsContent(kStyles, a + "<_quarn-piece-end/>" + b), false},
        {"the element a piece ends with, before the first row",
         testing::odsContent(kStyles, "<table:table table:name=\"H\"><_quarn-piece-end/>" +
                                          cellStyle("late", "abcdef") + mixedRows(18, 10) +
                                          "</table:table>"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(expectSameOnThreads(c.content) != 0, c.inPieces);
    }
}

// Every table a piece starts is held until the join at far more than its few bytes, so a piece
// that starts many small tables has its content read on one thread instead; it reads the same.
TEST(OdsThreads, ManySmallTablesInOnePieceAreReadOnOneThread) {
    std::string tables;
    for (int i = 0; i < 600; ++i) {
        tables += table("T" + std::to_string(i), row(cell("v" + std::to_string(i))));
    }
    const std::string package = testing::odsPackage(testing::odsContent(kStyles, tables));
    const std::string expected = read(package, 1);
    const struct {
        std::size_t pieceBytes;
        bool inPieces;
    } cases[] = {{std::size_t{1} << 20, false}, {2000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE("pieces of " + std::to_string(c.pieceBytes) + " bytes");
        const detail::ScopedPieceSizes cutting(cutInto(c.pieceBytes));
        const std::size_t before = OdsDecoder::contentsReadInPieces();
        EXPECT_EQ(read(package, 2), expected);
        EXPECT_EQ(OdsDecoder::contentsReadInPieces() != before, c.inPieces);
    }
}

}  // namespace
}  // namespace quarn
