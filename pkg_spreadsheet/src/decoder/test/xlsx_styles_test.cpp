/*
 * Checks what XlsxDecoder makes of the styles part, the workbook's sheet list and its
 * relationships. Each test assembles a small package in memory, and constructing DecodedXlsx
 * decodes it, so errors surface at construction. The style tests go through withStyles and read
 * the decoder's lists of fills, formats, colours and cell styles. The workbook tests go through
 * decodeWith, which turns tables or an error into one string to compare.
 */
#include <gtest/gtest.h>

#include "xlsx_package.h"

namespace quarn {
namespace {

using testing::DecodedXlsx;
using testing::dumpValues;
using testing::kMainNs;
using testing::kRelNs;
using testing::XlsxPackage;

std::string styleSheet(const std::string& content) {
    return "<styleSheet xmlns=\"" + kMainNs + "\">" + content + "</styleSheet>";
}

// The single sheet has no rows, so what a test sees comes from the styles part alone. The result
// is built directly in the caller's storage, so its bytes are not moved after the archive was made
// from them.
DecodedXlsx withStyles(const std::string& content) {
    XlsxPackage p;
    p.sheets = {{"S", ""}};
    p.styles = styleSheet(content);
    return DecodedXlsx(p.build());
}

// One background per cell style, in the order of the xf elements in cellXfs.
std::vector<std::string> backgrounds(const XlsxDecoder& d) {
    std::vector<std::string> out;
    for (const CellStyle* s : d.cellStyles()) out.push_back(s->background());
    return out;
}

TEST(XlsxStyles, WithoutStylesPartTablesStayEmptyAndThePaletteIsTheDefault) {
    XlsxPackage p;
    p.sheets = {{"S", ""}};
    DecodedXlsx plain(p.build());
    // A target with a leading "/" names an entry that does not exist: the same outcome.
    auto parts = p.parts();
    // The part is really in the package, with one format id. Were the leading "/" dropped when
    // looking it up, xfNumberFormatIds would hold 14 and the loop below would fail.
    parts.emplace_back("xl/styles.xml", styleSheet("<cellXfs><xf numFmtId=\"14\"/></cellXfs>"));
    // parts[1] is the relationships part. The new element has to go in before the closing tag to
    // keep the XML well-formed.
    parts[1].second.insert(
        parts[1].second.find("</Relationships>"),
        "<Relationship Id=\"rIdS\" Type=\"" + kRelNs + "/styles\" Target=\"/xl/styles.xml\"/>");
    DecodedXlsx rooted(XlsxPackage::zip(parts));
    for (const DecodedXlsx* d : {&plain, &rooted}) {
        EXPECT_TRUE(d->decoder->xfNumberFormatIds().empty());
        EXPECT_TRUE(d->decoder->customNumberFormats().empty());
        EXPECT_TRUE(d->decoder->fillBackgrounds().empty());
        EXPECT_TRUE(d->decoder->cellStyles().empty());
        EXPECT_EQ(d->decoder->indexedColors(), XlsxDecoder::defaultPalette());
    }
    // The target is kept as written, even though it led to no styles.
    EXPECT_EQ(rooted.decoder->stylesTarget(), "/xl/styles.xml");
    EXPECT_EQ(XlsxDecoder::defaultPalette().size(), 64u);
    EXPECT_EQ(XlsxDecoder::defaultPalette()[16], "FF800000");
    EXPECT_EQ(XlsxDecoder::defaultPalette()[63], "FF333333");
}

TEST(XlsxStyles, BackgroundsComeFromPatternFillsAsWritten) {
    DecodedXlsx d = withStyles(R"(<fills>
<fill><patternFill patternType="none"/></fill>
<fill><patternFill patternType="gray125"/></fill>
<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor indexed="64"/></patternFill></fill>
<fill><patternFill patternType="solid"><fgColor rgb="FF0000FF"/><bgColor rgb="FF00FF00"/></patternFill></fill>
<fill><patternFill patternType="solid"><bgColor indexed="10"/></patternFill></fill>
<fill><patternFill patternType="solid"><bgColor theme="4" tint="0.5"/></patternFill></fill>
<fill><patternFill patternType="solid"><fgColor rgb="FFABCDEF"/></patternFill></fill>
<fill><gradientFill><stop position="0"><color rgb="FF000000"/></stop></gradientFill></fill>
<fill><patternFill> </patternFill></fill>
</fills>
<cellStyleXfs count="1"><xf/></cellStyleXfs>
<cellXfs><xf fillId="0"/><xf fillId="1"/><xf fillId="2"/><xf fillId="3"/><xf fillId="4"/>
<xf fillId="5"/><xf fillId="6"/><xf fillId="70"/><xf fillId="TRUE"/><xf fillId="x"/>
<xf fillId=" 3 "/><xf/><xf fillId="0x3"/></cellXfs>
<dxfs><dxf><fill><patternFill><bgColor rgb="FFDDDDDD"/></patternFill></fill></dxf></dxfs>)");
    // Nine fills and the one in dxfs give seven entries. The fill with just a fgColor, the
    // gradient and the pattern fill holding a space add nothing, so the dxf's FFDDDDDD lands at
    // index 6. Index 10 is looked up in the palette, while 64 lies past its 64 colours and stays
    // as the text "64". A theme colour becomes the text "null".
    EXPECT_EQ(d.decoder->fillBackgrounds(),
              (std::vector<std::string>{"none", "gray125", "64", "FF00FF00", "FFFF0000", "null",
                                        "FFDDDDDD"}));
    // In the order of the xf elements: "none" and "64" both turn into white, and so does fillId
    // 70, which is past the fills and the palette. "TRUE" counts as 1 and gives gray125, " 3 " and
    // "0x3" both count as 3, and "x" or a missing fillId gives the same white as fill 0.
    EXPECT_EQ(backgrounds(*d.decoder),
              (std::vector<std::string>{"FFFFFFFF", "gray125", "FFFFFFFF", "FF00FF00", "FFFF0000",
                                        "null", "FFDDDDDD", "FFFFFFFF", "gray125", "FFFFFFFF",
                                        "FF00FF00", "FFFFFFFF", "FF00FF00"}));
    // The styles part has no fonts, so the text colour is black throughout.
    for (const CellStyle* s : d.decoder->cellStyles()) EXPECT_EQ(s->foreground(), "FF000000");
}

TEST(XlsxStyles, CommentsAndProcessingInstructionsAreNodesButNoElements) {
    // A pattern fill holding only a comment has a child node and no bgColor: it adds no entry.
    DecodedXlsx d = withStyles(R"(<fills>
<fill><patternFill patternType="solid"><!-- no colour --></patternFill></fill>
<fill><patternFill patternType="solid"><?bgColor rgb="FF123456"?></patternFill></fill>
<fill><patternFill patternType="gray125"/></fill></fills>
<cellStyleXfs/><cellXfs><?xf numFmtId="14"?><xf numFmtId="2" fillId="0"/></cellXfs>)");
    // The first two fills add no entry, so the third one is at index 0, and fillId 0 below finds
    // gray125 there.
    EXPECT_EQ(d.decoder->fillBackgrounds(), (std::vector<std::string>{"gray125"}));
    // The processing instruction named xf is not counted: its 14 does not appear, and the real xf
    // stays the first.
    EXPECT_EQ(d.decoder->xfNumberFormatIds(), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(backgrounds(*d.decoder), (std::vector<std::string>{"gray125"}));
}

TEST(XlsxStyles, FillIndexPastTheFillsUsesThePalette) {
    DecodedXlsx d = withStyles(
        R"(<fills><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
        R"(<cellStyleXfs/><cellXfs><xf fillId="2"/><xf fillId="70"/><xf fillId="63"/></cellXfs>)");
    // With two fills, fillId 2 is already past the end. The id itself is the palette index, not
    // its distance from the end: 63 gives the last colour, FF333333, which is entry 63 of the
    // default palette.
    EXPECT_EQ(backgrounds(*d.decoder),
              (std::vector<std::string>{"FFFF0000", "FFFFFFFF", "FF333333"}));
}

TEST(XlsxStyles, IndexedColorsExtendOrReplaceThePalette) {
    std::string rgb64;
    // Counting from 10 to 73 keeps two digits in each number, so every colour has eight
    // characters.
    for (int i = 0; i < 64; ++i)
        rgb64 += "<rgbColor rgb=\"FF0000" + std::to_string(10 + i) + "\"/>";
    DecodedXlsx replaced =
        withStyles("<colors><indexedColors>" + rgb64 + "</indexedColors></colors><cellXfs/>");
    // A full set of 64 colours takes the place of the default ones; the size stays 64 and entry 0
    // is the first colour written.
    EXPECT_EQ(replaced.decoder->indexedColors().size(), 64u);
    EXPECT_EQ(replaced.decoder->indexedColors()[0], "FF000010");

    // Three colours are fewer than 64, so they are appended: 64 + 3 = 67 entries, the new ones at
    // 64 to 66. The fills stand before the colours in the text and yet refer to them.
    DecodedXlsx extended = withStyles(R"(<fills>
<fill><patternFill patternType="solid"><bgColor indexed="64"/></patternFill></fill>
<fill><patternFill patternType="solid"><bgColor indexed="67"/></patternFill></fill></fills>
<colors><indexedColors><rgbColor rgb="FF111111"/><rgbColor/><rgbColor rgb="ff333333"/></indexedColors></colors>
<cellStyleXfs/><cellXfs><xf fillId="0"/><xf fillId="1"/></cellXfs>)");
    const auto& palette = extended.decoder->indexedColors();
    ASSERT_EQ(palette.size(), 67u);
    // The default colours keep their places, here shown by the last one.
    EXPECT_EQ(palette[63], "FF333333");
    EXPECT_EQ(palette[64], "FF111111");
    // An rgbColor without rgb still takes up an entry, or the colours after it would move to other
    // indexes.
    EXPECT_EQ(palette[65], "null");
    // The letter case of a colour is kept as written.
    EXPECT_EQ(palette[66], "ff333333");
    // Index 64 is the first appended colour. Index 67 is one past the last entry, so the cell
    // falls back to white.
    EXPECT_EQ(backgrounds(*extended.decoder), (std::vector<std::string>{"FF111111", "FFFFFFFF"}));
}

TEST(XlsxStyles, NumberFormatIdsAndCodes) {
    DecodedXlsx d = withStyles(R"(<numFmts>
<numFmt numFmtId="165" formatCode="d-mmm-yy"/><numFmt numFmtId="164"/><numFmt formatCode="x"/>
<numFmt numFmtId="165" formatCode="&quot;a&quot; 0"/></numFmts>
<cellXfs><xf numFmtId="14"/><xf/><xf numFmtId=" 165 "/></cellXfs>)");
    // An xf without numFmtId counts as format 0, and the spaces around 165 are ignored.
    EXPECT_EQ(d.decoder->xfNumberFormatIds(), (std::vector<std::int64_t>{14, 0, 165}));
    const auto& codes = d.decoder->customNumberFormats();
    // Four numFmt elements leave two codes: the one without an id is dropped, and the second 165
    // replaces the first.
    ASSERT_EQ(codes.size(), 2u);
    // The codes keep the order of first appearance, so 165 stays ahead of 164 even after its code
    // was replaced.
    EXPECT_EQ(codes.begin()->first, 165);
    EXPECT_EQ(codes.begin()->second, "\"a\" 0");
    // A format without formatCode is kept, with the text "null" as its code.
    EXPECT_EQ(codes.at(164), "null");
    // No cellStyleXfs: no cell styles.
    EXPECT_TRUE(d.decoder->cellStyles().empty());
}

// Ids 14 and 22 are a date and a date with time when the workbook does not define them. Here it
// gives them number codes, so 44817 must come out as a number and not as a day in 2022.
TEST(XlsxStyles, AWorkbookCodeWinsOverTheBuiltInId) {
    XlsxPackage p;
    p.styles = styleSheet(
        R"(<numFmts><numFmt numFmtId="14" formatCode="#,##0"/><numFmt numFmtId="22" formatCode="General"/></numFmts>)"
        R"(<cellXfs><xf numFmtId="14"/><xf numFmtId="22"/></cellXfs>)");
    p.sheets = {
        {"S",
         R"(<row r="1"><c r="A1" s="0"><v>44817</v></c><c r="B1" s="1"><v>2.5</v></c></row>)"}};
    DecodedXlsx d(p.build());
    EXPECT_EQ(dumpValues(d.table("S")), "44817|2.5\n");
}

// One damaged styles part: a label for failure output, the content of the styleSheet element, and
// a piece of text the error must contain.
struct StyleError {
    const char* what;
    const char* content;
    const char* message;
};

TEST(XlsxStyles, DamagedStylesPartFails) {
    for (const StyleError& c : {
             StyleError{"no cellXfs", "<fills/>", "xl/styles.xml: No element 'cellXfs'"},
             StyleError{"numFmtId in cellXfs", R"(<cellXfs><xf numFmtId="a"/></cellXfs>)",
                        "invalid numFmtId \"a\""},
             StyleError{"numFmtId in numFmts",
                        R"(<numFmts><numFmt numFmtId="1.5" formatCode="0"/></numFmts><cellXfs/>)",
                        "invalid numFmtId \"1.5\""},
             StyleError{"negative fill", R"(<cellStyleXfs/><cellXfs><xf fillId="-1"/></cellXfs>)",
                        "fill index -1 is below zero"},
             StyleError{"negative font", R"(<cellStyleXfs/><cellXfs><xf fontId="-2"/></cellXfs>)",
                        "font index -2 is below zero"},
             StyleError{"not well-formed", R"(<cellXfs><xf></cellXfs>)",
                        "xl/styles.xml: XML is not well-formed"},
         }) {
        try {
            // The decoding happens while the returned object is constructed, so the next line is
            // reached just when no error was thrown.
            withStyles(c.content);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const QuarnError& e) {
            // Looking for a part of the message leaves its other wording free, such as a part name
            // in front.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
    // A negative index in a file without cellStyleXfs is never looked at.
    EXPECT_NO_THROW(withStyles(R"(<cellXfs><xf fillId="-1"/></cellXfs>)"));
}

// ---- Relationships and the workbook's sheets ----

std::string rel(const std::string& id, const std::string& type, const std::string& target) {
    // An empty argument leaves its attribute out altogether, which is how the cases below make
    // incomplete relationships.
    std::string r = "<Relationship";
    if (!id.empty()) r += " Id=\"" + id + "\"";
    if (!type.empty()) r += " Type=\"" + kRelNs + "/" + type + "\"";
    if (!target.empty()) r += " Target=\"" + target + "\"";
    return r + "/>";
}

// Returns "[name]" and the rows for each sheet in the decoder's order, or "error: " and the
// message, so that one string comparison covers both outcomes. Entries in `more` are added to the
// fixed parts, for tests that need a worksheet of their own.
std::string decodeWith(const std::string& rels, const std::string& sheets,
                       const std::vector<std::pair<std::string, std::string>>& more = {}) {
    // The worksheets and the two string tables are in the package in every case. Which of them
    // count depends on the relationships passed in, and a.xml and b.xml differ in their text to
    // show which one was used.
    std::vector<std::pair<std::string, std::string>> parts = {
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
             rels + "</Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
                                "\"><sheets>" + sheets + "</sheets></workbook>"},
        {"xl/worksheets/sheet1.xml",
         XlsxPackage::worksheet(R"(<row r="1"><c r="A1" t="str"><v>one</v></c></row>)")},
        {"xl/worksheets/sheet2.xml",
         XlsxPackage::worksheet(R"(<row r="1"><c r="A1" t="str"><v>two</v></c></row>)")},
        {"xl/a.xml", XlsxPackage::sst("<si><t>from a</t></si>")},
        {"xl/b.xml", XlsxPackage::sst("<si><t>from b</t></si>")},
    };
    for (const auto& m : more) parts.push_back(m);
    try {
        DecodedXlsx d(XlsxPackage::zip(parts));
        std::string out;
        for (const auto& [name, table] : d.decoder->tables()) {
            out += "[" + name + "]" + dumpValues(table);
        }
        return out;
    } catch (const QuarnError& e) {
        return std::string("error: ") + e.what();
    }
}

TEST(XlsxWorkbook, SheetsByRelationship) {
    struct Case {
        const char* what;
        std::string rels, sheets, expected;
    };
    const std::string ws1 = rel("rId1", "worksheet", "worksheets/sheet1.xml");
    // For a worksheet a target with a leading "/" is resolved from the package root, unlike the
    // styles and shared strings targets in these tests, which find nothing in that form.
    const std::string ws2 = rel("rId2", "worksheet", "/xl/worksheets/sheet2.xml");
    // The expected strings fix the whole text, order of sheets and error message included. In the
    // case of the trimmed names, " Data" and "Data " are one sheet: it shows the second
    // worksheet's "two" but stays ahead of X.
    for (
        const Case& c : std::vector<Case>{
            {"two sheets, targets relative and from the root", ws1 + ws2,
             R"(<sheet name="A" r:id="rId1"/><sheet name="B" state="hidden" r:id="rId2"/>)",
             "[A]one\n[B]two\n"},
            {"trimmed names: the later replaces the earlier in its place", ws1 + ws2,
             R"(<sheet name=" Data" r:id="rId1"/><sheet name="X" r:id="rId1"/><sheet name="Data " r:id="rId2"/>)",
             "[Data]two\n[X]one\n"},
            {"any prefix bound to the relationship namespace", ws1,
             "<sheet xmlns:q=\"" + kRelNs + "\" name=\"A\" q:id=\"rId1\"/>", "[A]one\n"},
            {"other relationships ignored, even incomplete ones",
             ws1 + rel("", "theme", "") + rel("", "", "") + "<Relationship Id=\"x\"/>",
             R"(<sheet name="A" r:id="rId1"/>)", "[A]one\n"},
            {"the last shared strings relationship wins",
             ws1 + rel("s1", "sharedStrings", "a.xml") + rel("s2", "sharedStrings", "b.xml"),
             R"(<sheet name="A" r:id="rId1"/>)", "[A]one\n"},
            {"no sheets", ws1, "", ""},
            {"sheet without name", ws1, R"(<sheet r:id="rId1"/>)",
             "error: xl/workbook.xml: sheet without 'name'"},
            {"sheet without relationship id", ws1, R"(<sheet name="A" id="rId1"/>)",
             "error: xl/workbook.xml: sheet 'A' without relationship id"},
            {"id in another namespace", ws1, R"(<sheet xmlns:o="urn:other" name="A" o:id="rId1"/>)",
             "error: xl/workbook.xml: sheet 'A' without relationship id"},
            {"chart sheet", ws1 + rel("rId3", "chartsheet", "chartsheets/sheet1.xml"),
             R"(<sheet name="A" r:id="rId1"/><sheet name="Chart" r:id="rId3"/>)",
             "error: xl/workbook.xml: sheet 'Chart': no worksheet relationship 'rId3'"},
            {"worksheet relationship without Id", rel("", "worksheet", "worksheets/sheet1.xml"), "",
             "error: xl/_rels/workbook.xml.rels: worksheet relationship without 'Id'"},
            {"worksheet relationship without Target", rel("rId1", "worksheet", ""), "",
             "error: xl/_rels/workbook.xml.rels: worksheet relationship without 'Target'"},
            {"worksheet part missing", rel("rId1", "worksheet", "worksheets/nope.xml"),
             R"(<sheet name="A" r:id="rId1"/>)",
             "error: xl/worksheets/nope.xml: worksheet part missing (sheet 'A')"},
        }) {
        EXPECT_EQ(decodeWith(c.rels, c.sheets), c.expected) << c.what;
    }
}

TEST(XlsxWorkbook, SharedStringsFromTheLastRelationship) {
    // The fixed worksheets hold no shared strings, so this one has a cell with shared string index
    // 0, which reads "from a" or "from b" depending on the table used. The second call below
    // points at /xl/a.xml: the entry xl/a.xml exists, but the target is not matched to it, so the
    // table has 0 strings and index 0 is already outside.
    std::string rels = rel("rId1", "worksheet", "worksheets/s.xml") +
                       rel("s1", "sharedStrings", "a.xml") + rel("s2", "sharedStrings", "b.xml");
    EXPECT_EQ(
        decodeWith(rels, R"(<sheet name="A" r:id="rId1"/>)",
                   {{"xl/worksheets/s.xml",
                     XlsxPackage::worksheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)")}}),
        "[A]from b\n");
    // Without a shared strings part the first shared string cell fails.
    EXPECT_EQ(
        decodeWith(
            rel("rId1", "worksheet", "worksheets/s.xml") + rel("s1", "sharedStrings", "/xl/a.xml"),
            R"(<sheet name="A" r:id="rId1"/>)",
            {{"xl/worksheets/s.xml",
              XlsxPackage::worksheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)")}}),
        "error: xl/worksheets/s.xml: row 1: cell A1: shared string index 0 outside the 0 "
        "shared strings");
}

TEST(XlsxWorkbook, WithoutRelationshipsTheFirstSheetFails) {
    XlsxPackage p;
    p.sheets = {{"A", ""}};
    auto parts = p.parts();
    // Removes the relationships part, at index 1. The workbook still names rId1 for its sheet, and
    // nothing is left to resolve it.
    parts.erase(parts.begin() + 1);
    EXPECT_THROW(DecodedXlsx d(XlsxPackage::zip(parts)), StateError);
}

}  // namespace
}  // namespace quarn
