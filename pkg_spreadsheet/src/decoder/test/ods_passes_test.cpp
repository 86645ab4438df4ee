// How many times a read inflates its content: once per pass that it needs, whether its automatic
// styles come before its tables or after them, on one thread and in pieces on several; and what
// it reads is what the same sheet gives with its styles first.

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

// The color is six hex digits without the #, which is added here. The name goes into the XML
// unescaped, so it must be plain attribute text.
std::string cellStyle(const std::string& name, const std::string& color) {
    return "<style:style style:name=\"" + name +
           "\" style:family=\"table-cell\"><style:table-cell-properties fo:background-color=\"#" +
           color + "\"/></style:style>";
}

// A table of `rows` rows whose cells name `styles` in turn, a few empty and unnamed ones between.
std::string table(const std::string& name, int rows, const std::vector<std::string>& styles,
                  const std::string& after = "") {
    std::string out = "<table:table table:name=\"" + name + "\">";
    for (int i = 0; i < rows; ++i) {
        out += "<table:table-row>";
        for (int j = 0; j < 4; ++j) {
            // The style moves on by one per row as well as per cell. With red, "", green, red,
            // missing, row 0 names red, none, green, red and row 1 names none, green, red,
            // missing, so neighbouring rows differ in style as well as in text.
            const std::string& style = styles[(i + j) % styles.size()];
            const std::string named = style.empty() ? "" : " table:style-name=\"" + style + "\"";
            out += "<table:table-cell" + named + "><text:p>" + name + std::to_string(i) + "." +
                   std::to_string(j) + "</text:p></table:table-cell>";
        }
        out += "<table:table-cell table:number-columns-repeated=\"2\"/></table:table-row>";
    }
    // Whatever is in after lands behind the last row but still inside the table, which lets a test
    // put a faulty row after many good ones.
    return out + after + "</table:table>";
}

// A content whose automatic styles are `first`, with `late` after its body.
std::string content(const std::string& first, const std::string& body,
                    const std::string& late = "") {
    std::string xml = testing::odsContent(first, body);
    if (!late.empty()) {
        // Searching from the end finds the document's own closing tag, so the late block becomes
        // the last child of the root, behind the closed body. The first block stays in place even
        // when it is empty.
        xml.insert(xml.rfind("</office:document-content>"),
                   "<office:automatic-styles>" + late + "</office:automatic-styles>");
    }
    return xml;
}

// One read flattened to text, so that two reads compare by plain equality and a mismatch prints
// the cells that differ.
struct Outcome {
    // The tables, their cells, palette indices and backgrounds; or the error.
    std::string tables;
    // What the read counted.
    std::string counts;
    // Set only once a decoder has been returned; a read that ends in an error leaves it at 0.
    std::size_t reads = 0;
    bool inPieces = false;
};

// Packs the XML into an archive in memory and decodes it with its own bounds. The bounds live
// outside the try block, so what was counted up to an error is still reported.
Outcome decode(const std::string& xml, unsigned threads) {
    const std::string package = testing::odsPackage(xml);
    ReadBounds bounds("book.ods", package.size());
    Outcome out;
    // The counter belongs to the class and not to one decoder, so a single read is judged by
    // whether the value changed across it.
    const std::size_t piecesBefore = OdsDecoder::contentsReadInPieces();
    try {
        const auto decoder = SpreadsheetDecoder::decodeBytes(package, &bounds, threads);
        // The reference cast throws std::bad_cast if the package was given to another kind of
        // decoder.
        out.reads = dynamic_cast<const OdsDecoder&>(*decoder).contentReads();
        for (const auto& [name, t] : decoder->tables()) {
            const auto texts = t.texts();
            const auto styles = t.styles();
            out.tables += "[" + name + "]\n";
            for (std::size_t i = 0; i < texts.size(); ++i) {
                for (std::size_t j = 0; j < texts[i].size(); ++j) {
                    // The palette index is written even for a cell without a style pointer, so two
                    // reads match only if they also number their styles alike.
                    out.tables += texts[i][j] + "#" + std::to_string(t.store.styleIndex(i, j));
                    if (styles[i][j] != nullptr) out.tables += "@" + styles[i][j]->background();
                    out.tables += '|';
                }
                out.tables += '\n';
            }
        }
    } catch (const QuarnError& e) {
        // Assignment, not appending: cells already written are dropped and the outcome is the
        // message alone.
        out.tables = std::string("error: ") + e.what();
    }
    out.counts = "cells " + std::to_string(bounds.cells()) + ", text " +
                 std::to_string(bounds.textBytes()) + ", entries " +
                 std::to_string(bounds.entries());
    out.inPieces = OdsDecoder::contentsReadInPieces() != piecesBefore;
    return out;
}

const std::string kRed = cellStyle("red", "ff0000");
const std::string kGreen = cellStyle("green", "00ff00");

TEST(OdsPasses, LateStylesInflateTheContentOncePerPassNeeded) {
    // No case defines "missing", so a cell naming an unknown style is compared too.
    const std::vector<std::string> named = {"red", "", "green", "red", "missing"};
    const std::vector<std::string> unnamed = {"", "missing"};
    const std::string a = table("A", 40, named);
    const std::string b = table("B", 40, named);
    const std::string plainA = table("A", 40, unnamed);
    // Each stylesFirst keeps the styles in the order in which they appear in content, duplicates
    // included: where blue red is followed by a late red, both definitions stand in that order.
    // Otherwise the palette indices in the outcome could differ for reasons other than the late
    // position.
    const struct {
        const char* shape;
        std::string content;
        // The same sheet with every style before the tables.
        std::string stylesFirst;
        // Inflations on one thread, and in pieces on several.
        std::size_t alone;
        // The two numbers differ only where the styles stand between plainA and b. No cell of
        // plainA names red or green, and one thread has passed their definitions when it reaches
        // b, so it needs 1 read, against 2 in pieces.
        std::size_t inPieces;
    } cases[] = {
        {"styles first", content(kRed + kGreen, a + b), content(kRed + kGreen, a + b), 1, 1},
        {"a late style no cell names",
         content(kRed + kGreen, a + b, cellStyle("unnamed", "123456")),
         content(kRed + kGreen + cellStyle("unnamed", "123456"), a + b), 1, 1},
        {"late styles the cells name", content("", a + b, kRed + kGreen),
         content(kRed + kGreen, a + b), 2, 2},
        {"a late style that changes one the cells name",
         content(cellStyle("red", "0000ff") + kGreen, a + b, kRed),
         content(cellStyle("red", "0000ff") + kGreen + kRed, a + b), 2, 2},
        {"a late style that the cells name only after it",
         content("", plainA + "<x>" + kRed + kGreen + "</x>" + b),
         content(kRed + kGreen, plainA + b), 1, 2},
        {"a late style inside a table, before its first row",
         content(kGreen, std::string(a).insert(a.find('>') + 1, kRed)), content(kGreen + kRed, a),
         1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const Outcome expected = decode(c.stylesFirst, 1);
        // Without this check, a content that fails the same way in both forms would count as
        // equal.
        ASSERT_EQ(expected.tables.find("error"), std::string::npos) << expected.tables;
        const Outcome alone = decode(c.content, 1);
        EXPECT_EQ(alone.tables, expected.tables);
        EXPECT_EQ(alone.counts, expected.counts);
        EXPECT_EQ(alone.reads, c.alone);
        // A row from table() takes more than 300 bytes, so 200 is less than any row while 3000
        // holds several.
        for (std::size_t pieceBytes : {200, 3000}) {
            detail::PieceSizes sizes = detail::pieceSizes();
            sizes.odsFrom = 0;
            sizes.odsPieceBytes = pieceBytes;
            // It needs a name: an unnamed temporary would be destroyed at the end of this
            // statement, before the reads below.
            const detail::ScopedPieceSizes cutting(sizes);
            for (unsigned threads : {2U, 5U}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, pieces of " +
                             std::to_string(pieceBytes) + " bytes");
                const Outcome several = decode(c.content, threads);
                EXPECT_EQ(several.tables, expected.tables);
                EXPECT_EQ(several.counts, expected.counts);
                EXPECT_EQ(several.reads, c.inPieces);
                // Shows that the read was really cut; equal tables alone would also come from a
                // read in one go.
                EXPECT_TRUE(several.inPieces);
            }
        }
    }
}

// An error after a late style is the one a read that collects the styles first and then reads
// the cells meets, at every thread count; it takes no more passes than those and the one that
// met it.
TEST(OdsPasses, AnErrorAfterALateStyleIsTheSameOnThreads) {
    const std::vector<std::string> named = {"red", "green"};
    // A float cell whose value is no number. As the last row of B it is met only after 30 good
    // rows.
    const std::string badCell =
        "<table:table-row><table:table-cell office:value-type=\"float\" "
        "office:value=\"x\"/></table:table-row>";
    const std::string a = table("A", 30, named);
    const std::string b = table("B", 30, named, badCell);
    const std::string nameless = "<x><style:style style:family=\"table-cell\"/></x>";
    // Both faults of this string matter below: a style without a name, and an end that comes too
    // early.
    const std::string cutShort = content("", a + nameless + b);
    // Position decides which fault is reported. A nameless style behind the bad value stays
    // unreported if no late style came before that value, but wins once one did, even one that no
    // cell names, because the styles are then collected to the end before the cells are read. A
    // document cut short wins over a nameless style ahead of it. The cut falls 300 bytes from the
    // closing x tag, inside the first row of B, so the bad cell is not in that content.
    const struct {
        const char* shape;
        std::string content;
        // In the message, and not in it.
        const char* error;
        // Where a content holds two faults, this is a piece of the other one's message, so
        // reporting the wrong fault fails the test.
        const char* notError;
    } cases[] = {
        {"a bad value after the late styles", content("", a + "<x>" + kRed + "</x>" + b, kGreen),
         "\"x\"", "style:name"},
        {"a late style without a name, then a bad value", content("", a + nameless + b),
         "has no attribute \"style:name\"", "\"x\""},
        {"a bad value, then a late style without a name", content("", a + b, nameless), "\"x\"",
         "style:name"},
        {"a late style no cell names, a bad value, then a late style without a name",
         content(kRed + kGreen, a + "<x>" + cellStyle("unnamed", "123456") + "</x>" + b, nameless),
         "has no attribute \"style:name\"", "\"x\""},
        {"a late style without a name, then a document cut short",
         cutShort.substr(0, cutShort.find("</x>") + 300), "content.xml", "style:name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const Outcome alone = decode(c.content, 1);
        EXPECT_NE(alone.tables.find("error: "), std::string::npos) << alone.tables;
        EXPECT_NE(alone.tables.find(c.error), std::string::npos) << alone.tables;
        EXPECT_EQ(alone.tables.find(c.notError), std::string::npos) << alone.tables;
        EXPECT_LE(alone.reads, 3U);
        for (std::size_t pieceBytes : {200, 3000}) {
            detail::PieceSizes sizes = detail::pieceSizes();
            sizes.odsFrom = 0;
            sizes.odsPieceBytes = pieceBytes;
            const detail::ScopedPieceSizes cutting(sizes);
            const Outcome several = decode(c.content, 3);
            // After an error this is the whole message, so the reads must agree on its exact
            // wording and not just on the fragment checked above.
            EXPECT_EQ(several.tables, alone.tables);
            // The cells, text and entries counted before the error must match as well, however the
            // content was cut.
            EXPECT_EQ(several.counts, alone.counts);
        }
    }
}

}  // namespace
}  // namespace quarn
