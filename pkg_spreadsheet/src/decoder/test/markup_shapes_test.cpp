// Markup that costs the XML reader more than its bytes: long names held open, namespaces declared
// at every level, many attributes, long values quoted in messages, sheets behind deep nests or
// many prefixed attributes, large skipped elements, parts in UTF-16. Each is made in memory and
// ends with its bound's error or with its sheets.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pkg_spreadsheet.h"
#include "src/decoder/src/xml/xml_reader.h"
#include "src/store/read_bounds.h"
#include "xlsx_package.h"
#include "zip_builder.h"

namespace quarn {
namespace {

using testing::XlsxPackage;
using testing::ZipBuilder;
using xml::XmlReader;
using Token = XmlReader::Token;

// Hands out a text at most `piece` bytes at a time.
class PiecesSource : public ByteSource {
  public:
    PiecesSource(std::string text, std::size_t piece) : _text(std::move(text)), _piece(piece) {}
    // Hands out the smallest of the caller's room, the piece size and what is left, so a reader
    // that asks for more still gets short reads and has to join tokens that are split between
    // them. Once the text is used up the result is 0, which marks the end.
    std::size_t read(char* out, std::size_t size) override {
        const std::size_t n = std::min({size, _piece, _text.size() - _at});
        _text.copy(out, n, _at);
        _at += n;
        return n;
    }

  private:
    std::string _text;
    std::size_t _piece;
    // Offset of the first byte not yet handed out. It cannot pass the end of the text, because
    // each read is capped by the rest, so the subtraction in read() does not wrap.
    std::size_t _at = 0;
};

// The full size is reserved first because the callers build texts of many megabytes. Zero times
// gives an empty string.
std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// `levels` nested elements named `name`, each declaring `namespaces` prefixes.
std::string nest(std::size_t levels, const std::string& name, int namespaces = 0) {
    // Each level repeats the same prefixes and URIs, so an inner level declares again what the
    // outer ones already hold. For example, nest(2, "x", 1) gives two opening tags of x that both
    // bind p0 to urn:0, followed by two plain end tags.
    std::string open = "<" + name;
    for (int i = 0; i < namespaces; ++i) {
        open += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
    }
    open += ">";
    return repeat(open, levels) + repeat("</" + name + ">", levels);
}

// The parts of a workbook of one sheet "S" holding `rows`.
std::vector<std::pair<std::string, std::string>> oneSheetParts(const std::string& rows) {
    // Callers replace entry 0, the workbook, and entry 2, the sheet, by index, so they depend on
    // the order in which parts() lists them.
    XlsxPackage p;
    p.sheets.push_back({"S", rows});
    return p.parts();
}

// The workbook's error, or "" when its sheets are read; the sheets' texts go to `text`.
std::string readBook(const std::string& name, const std::string& bytes, unsigned threads = 1,
                     std::string* text = nullptr) {
    // Only a QuarnError becomes a result; another kind of exception leaves the function and fails
    // the test.
    try {
        Spreadsheet book(name, bytes);
        book.setThreads(threads);
        book.readSync();
        for (const std::string& sheet : book.getSheets()) {
            // The text is made even when the caller does not want it, so an error that shows up
            // only while a sheet is rendered is returned as well.
            const std::string t = book.getSheet(sheet)->toString();
            // Appends and never clears, so a caller that reads twice into one string has to empty
            // it in between. A sheet W with the single value 1 adds "W:1\n;".
            if (text != nullptr) *text += sheet + ":" + t + ";";
        }
    } catch (const QuarnError& e) {
        return e.what();
    }
    return "";
}

// Reads every token of `doc` through a window of `window` bytes, the held names counted against
// a read that has `room` bytes of text left; returns the error, or "".
std::string readTokens(const std::string& doc, std::size_t room, std::size_t window = 64) {
    detail::ReadBounds bounds("b.xlsx", 0);
    // Uses up the bound in advance until exactly `room` bytes remain. This lets a case choose a
    // small limit without a document as large as the real one.
    bounds.addText(bounds.textLimit() - static_cast<std::int64_t>(room));
    PiecesSource source(doc, 4096);
    try {
        XmlReader r(source, "part.xml", std::size_t{1} << 30, window);
        // The bound is attached before the first token is read, so the names count from the root
        // element on.
        r.limitHeld(bounds);
        while (r.next() != Token::End) {
        }
    } catch (const FormatError& e) {
        return e.what();
    }
    return "";
}

TEST(MarkupShapes, OpenNamesAndNamespacesAreCountedAgainstTheTextBound) {
    // A hundred open names of 60,000 bytes hold 6,000,000 bytes, which fits a room of 10,000,000
    // but not one of 5,000,000. The 200 levels of 999 namespaces make 199,800 declarations, whose
    // prefixes and URIs come to little more than 2,000,000 characters. That they are refused at
    // 5,000,000 means a declaration is charged more than its characters.
    const std::string longName(60'000, 'n');
    const struct {
        const char* what;
        std::string doc;
        std::size_t room;
        bool refused;
    } cases[] = {
        {"long names held open", nest(100, longName), 10'000'000, false},
        {"long names past the room", nest(100, longName), 5'000'000, true},
        {"namespaces at every level", nest(200, "x", 999), 50'000'000, false},
        {"namespaces past the room", nest(200, "x", 999), 5'000'000, true},
        {"short names, deep", nest(9'000, "x"), 1'000'000, false},
    };
    for (const auto& c : cases) {
        // With 64 bytes a name of 60,000 spans many windows, so the count must hold however a name
        // is put together. The second pass uses the reader's own constant.
        for (std::size_t window : {std::size_t{64}, XmlReader::kWindow}) {
            const std::string error = readTokens(c.doc, c.room, window);
            if (c.refused) {
                EXPECT_NE(error.find("part.xml: the names of the open elements and the namespaces "
                                     "in scope hold more than"),
                          std::string::npos)
                    << c.what << ": " << error;
                // The name that breaks the bound can itself be 60,000 bytes long, so the message
                // must not carry it in full.
                EXPECT_LT(error.size(), 300u) << c.what;
            } else {
                EXPECT_EQ(error, "") << c.what;
            }
        }
    }
}

TEST(MarkupShapes, NamespacesResolveThroughTheScopeAsElementsOpenAndClose) {
    // The inner b binds p anew and inherits the default namespace, c clears the default with an
    // empty URI, and d comes after b has closed. The scope must therefore shrink again: d sees
    // urn:p1, not the urn:p2 of its sibling.
    std::string doc =
        "<a xmlns=\"urn:d\" xmlns:p=\"urn:p1\"><b xmlns:p=\"urn:p2\"><c xmlns=\"\"/></b>"
        "<d/></a>";
    XmlReader r(doc, "part.xml");
    std::string seen;
    while (r.next() != Token::End) {
        if (r.token() != Token::StartElement) continue;
        // A prefix without a declaration would show as "-", while a default namespace cleared by
        // an empty URI shows as nothing. That is why c is expected as "c=,urn:p2".
        seen += std::string(r.name()) + "=" + std::string(r.namespaceUri("").value_or("-")) + "," +
                std::string(r.namespaceUri("p").value_or("-")) + " ";
    }
    EXPECT_EQ(seen, "a=urn:d,urn:p1 b=urn:d,urn:p2 c=,urn:p2 d=urn:d,urn:p1 ");
}

TEST(MarkupShapes, ADuplicateAttributeIsFoundAmongManyAtAnyPlace) {
    // Writes attributes a0, a1 and so on, then the repeated one last, so `count` is the number of
    // different names. For example, element(2, 0) has the attributes a0, a1, a0.
    const auto element = [](int count, int duplicateOf) {
        std::string e = "<x";
        for (int i = 0; i < count; ++i) e += " a" + std::to_string(i) + "=\"\"";
        if (duplicateOf >= 0) e += " a" + std::to_string(duplicateOf) + "=\"\"";
        return e + "/>";
    };
    // With the duplicate added, 31, 32 and 33 names make elements of 32, 33 and 34 attributes, and
    // the largest cases reach 1,000. The repeated name is taken from the start, the middle and the
    // end, so a search that misses one end of the list fails here.
    const struct {
        int count;
        int duplicateOf;  // -1: none
    } cases[] = {{5, -1},  {5, 0},    {31, 30}, {32, 0},    {32, 31},
                 {33, 32}, {999, -1}, {999, 0}, {999, 500}, {998, 997}};
    for (const auto& c : cases) {
        std::string doc = element(c.count, c.duplicateOf);
        std::string error;
        try {
            XmlReader r(doc, "part.xml");
            while (r.next() != Token::End) {
            }
        } catch (const FormatError& e) {
            error = e.what();
        }
        if (c.duplicateOf < 0) {
            EXPECT_EQ(error, "") << c.count;
        } else {
            // The message has to name the attribute that was repeated, not just report that there
            // is one.
            EXPECT_NE(error.find("attribute 'a" + std::to_string(c.duplicateOf) + "' given twice"),
                      std::string::npos)
                << c.count << " " << c.duplicateOf << ": " << error;
        }
    }
}

TEST(MarkupShapes, RowsOfManyAttributesReadTheirSheets) {
    std::string attributes;
    // Together with its r, each row has 1,000 attributes, so the 2,000 rows carry 2,000,000 of
    // them. The names a0 to a998 do not clash with r, so no row is refused for a duplicate.
    for (int i = 0; i < 999; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
    std::string rows;
    for (int r = 1; r <= 2'000; ++r) {
        const std::string n = std::to_string(r);
        rows +=
            "<row r=\"" + n + "\"" + attributes + "><c r=\"A" + n + "\"><v>" + n + "</v></c></row>";
    }
    XlsxPackage p;
    p.sheets.push_back({"S", rows});
    for (unsigned threads : {1u, 4u}) {
        std::string text;
        EXPECT_EQ(readBook("b.xlsx", p.build(), threads, &text), "");
        // The values run from 1 to 2000 in row order, so this text is there only if the last row
        // was read.
        EXPECT_NE(text.find("2000"), std::string::npos);
    }
}

// A value from the file is quoted short in a message, on one line.
TEST(MarkupShapes, MessagesQuoteAtMostAFewHundredCharactersOfTheFile) {
    // The line feed at the end would break a message in two if the value were quoted raw. The
    // check for '\n' below relies on it.
    const std::string longText = std::string(1'000'000, 'Z') + "\n";
    const std::string longName(1'000'000, 'q');
    const auto withRow = [](const std::string& rows) {
        XlsxPackage p;
        p.sheets.push_back({"S", rows});
        return p.build();
    };
    const struct {
        const char* what;
        std::string name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"cell reference", "b.xlsx", withRow("<row r=\"1\"><c r=\"" + longText + "\"/></row>"),
         "invalid cell reference"},
        {"row number", "b.xlsx", withRow("<row r=\"" + longText + "\"/>"), "invalid row number"},
        {"number", "b.xlsx", withRow("<row r=\"1\"><c r=\"A1\"><v>" + longText + "</v></c></row>"),
         "invalid number"},
        {"style index", "b.xlsx",
         withRow("<row r=\"1\"><c r=\"A1\" s=\"" + longText + "\"><v>1</v></c></row>"),
         "invalid style index"},
        {"character reference", "b.xlsx",
         withRow("<row r=\"1\">&#" + std::string(1'000'000, '9') + ";</row>"),
         "invalid character reference"},
        {"end tag", "b.xlsx", withRow("<" + longName + "></" + longName + "x>"), "does not match"},
        {"unclosed element", "b.xlsx",
         [&] {
             // The sheet part is cut off right after an opening tag, so the document ends with the
             // long name as the innermost open element and the message has to mention it.
             auto parts = oneSheetParts("");
             parts[2].second = "<worksheet><sheetData><" + longName + ">";
             return XlsxPackage::zip(parts);
         }(),
         "end of document inside element"},
        {"sheet name", "b.xlsx",
         [&] {
             // The id "nowhere" matches no relationship of the package, so the sheet is refused
             // with a message that quotes its very long name.
             auto parts = oneSheetParts("");
             parts[0].second = "<workbook xmlns:r=\"" + testing::kRelNs +
                               "\"><sheets><sheet name=\"" + longText +
                               "\" sheetId=\"1\" r:id=\"nowhere\"/></sheets></workbook>";
             return XlsxPackage::zip(parts);
         }(),
         "no worksheet relationship"},
    };
    for (const auto& c : cases) {
        const std::string error = readBook(c.name, c.bytes);
        // The test's own output is cut as well; otherwise a failure could print a megabyte.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error.substr(0, 300);
        EXPECT_LT(error.size(), 1000u) << c.what;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
        // The dots show that the value was really quoted and shortened, not left out of the
        // message.
        EXPECT_NE(error.find("..."), std::string::npos) << c.what;
    }
}

// The workbook's r:id is found through the declarations in scope, however many attributes a
// sheet has or however deep it lies.
TEST(MarkupShapes, SheetsBehindManyAttributesOrADeepNestAreRead) {
    // Sheet i is named S followed by i and holds the value i in A1. Only the workbook part is then
    // replaced, so the text passed in has to refer to the sheets by the relationship ids the
    // package already has, from rId1 on.
    const auto book = [](const std::string& workbook, int sheets) {
        XlsxPackage p;
        for (int i = 1; i <= sheets; ++i) {
            p.sheets.push_back({"S" + std::to_string(i), "<row r=\"1\"><c r=\"A1\"><v>" +
                                                             std::to_string(i) + "</v></c></row>"});
        }
        auto parts = p.parts();
        parts[0].second = workbook;
        return XlsxPackage::zip(parts);
    };
    std::string prefixed;
    // All of these attributes have the local name id, and only the prefix a7 is declared, for a
    // namespace of its own. The real r:id comes after all 300,000, so it can be told apart only by
    // the namespace its prefix stands for.
    for (int i = 0; i < 300'000; ++i) prefixed += " a" + std::to_string(i) + ":id=\"x\"";
    const std::string wide = "<workbook xmlns:r=\"" + testing::kRelNs + "\" xmlns:a7=\"urn:a\">" +
                             "<sheets><sheet name=\"W\" sheetId=\"1\"" + prefixed +
                             " r:id=\"rId1\"/></sheets></workbook>";
    std::string sheets;
    for (int i = 1; i <= 100; ++i) {
        sheets += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) +
                  "\" r:id=\"rId" + std::to_string(i) + "\"/>";
    }
    // If each of the 100 sheets looked for the prefix by walking out through the 200,000 open
    // elements, that would be 20,000,000 steps. The declaration sits on the root, the farthest
    // point from the sheets.
    const std::string deep = "<workbook xmlns:r=\"" + testing::kRelNs + "\">" +
                             repeat("<g>", 200'000) + "<sheets>" + sheets + "</sheets>" +
                             repeat("</g>", 200'000) + "</workbook>";
    // A prefix declared again nearer the sheet, for another namespace, hides the outer one.
    const std::string hidden = "<workbook xmlns:r=\"" + testing::kRelNs +
                               "\"><sheets xmlns:r=\"urn:other\"><sheet name=\"H\" sheetId=\"1\" "
                               "r:id=\"rId1\"/></sheets></workbook>";
    for (unsigned threads : {1u, 4u}) {
        std::string text;
        EXPECT_EQ(readBook("b.xlsx", book(wide, 1), threads, &text), "");
        EXPECT_EQ(text, "W:1\n;");
        // Empties the text of the previous book, since readBook() appends.
        text.clear();
        EXPECT_EQ(readBook("b.xlsx", book(deep, 100), threads, &text), "");
        EXPECT_NE(text.find("S100:100\n;"), std::string::npos);
        // Here r means urn:other at the place where the sheet stands, so its r:id does not count
        // as a relationship id and the book must be refused.
        EXPECT_NE(readBook("b.xlsx", book(hidden, 1), threads).find("without relationship id"),
                  std::string::npos);
    }
}

TEST(MarkupShapes, NamespacesAtEveryLevelOfEachLargePartReadTheirSheets) {
    // Fifty levels of 999 prefixes make 49,950 declarations. They stand before the cell in the
    // worksheet, after the text in the shared string and after the table in the ODS content, and
    // in each place the value must still come out.
    const std::string levels = nest(50, "x", 999);
    XlsxPackage worksheet;
    worksheet.sheets.push_back({"S", "<row r=\"1\">" + levels + "<c r=\"A1\"><v>7</v></c></row>"});
    XlsxPackage shared;
    // The cell holds index 0 into the shared strings, so its text can be right only if the entry
    // around the nested elements was read properly.
    shared.sheets.push_back({"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"});
    shared.sharedStrings = XlsxPackage::sst("<si><t>seven</t>" + levels + "</si>");
    const std::string content =
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
        R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
        R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body>)"
        R"(<office:spreadsheet><table:table table:name="T"><table:table-row><table:table-cell>)"
        R"(<text:p>7</text:p></table:table-cell></table:table-row></table:table>)" +
        levels + "</office:spreadsheet></office:body></office:document-content>";
    const std::string ods = ZipBuilder()
                                .add("mimetype", "application/vnd.oasis.opendocument.spreadsheet",
                                     ZipBuilder::Method::Store)
                                .add("content.xml", content)
                                .build();
    const struct {
        const char* what;
        std::string name;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"worksheet", "b.xlsx", worksheet.build(), "S:7"},
        {"shared strings", "b.xlsx", shared.build(), "S:seven"},
        {"content", "b.ods", ods, "T:7"},
    };
    for (const auto& c : cases) {
        for (unsigned threads : {1u, 4u}) {
            std::string text;
            EXPECT_EQ(readBook(c.name, c.bytes, threads, &text), "") << c.what;
            EXPECT_NE(text.find(c.text), std::string::npos) << c.what << ": " << text;
        }
    }
}

TEST(MarkupShapes, LargeSkippedElementsLeaveTheSheetRead) {
    // One repetition is 44 bytes long, so each skipped element takes about 17,600,000 bytes. It
    // mixes both kinds of quotes, a reference, a comment and empty elements, which the skip has to
    // step over correctly to find the matching end tag.
    const std::string skipped = "<extLst>" +
                                repeat("<x a=\"1\" b='2'/><y>t &amp; u</y><!--c--><z/>", 400'000) +
                                "</extLst>";
    auto parts = oneSheetParts("");
    // The skipped element stands on both sides of the rows: the first has to be passed before the
    // sheet data is found, the second must not disturb what has been read.
    parts[2].second = "<worksheet xmlns=\"" + testing::kMainNs + "\">" + skipped +
                      "<sheetData><row r=\"1\"><c r=\"A1\"><v>5</v></c></row></sheetData>" +
                      skipped + "</worksheet>";
    for (unsigned threads : {1u, 4u}) {
        std::string text;
        EXPECT_EQ(readBook("b.xlsx", XlsxPackage::zip(parts), threads, &text), "");
        EXPECT_EQ(text, "S:5\n;");
    }
}

// What the skip passes over is refused as reading it token by token refuses it, with the same
// message, whatever the window.
TEST(MarkupShapes, TheSkipRefusesWhatTheReadingRefuses) {
    // Well-formed and broken bodies are mixed without a mark, because the plain reading decides
    // which is which. The last one closes the skipped element early, so the fault lies just behind
    // the skip and must still be reported alike.
    const char* bodies[] = {
        "<a b=\"1\"></a>",
        "<a b=\"1\"c=\"2\"/>",
        "<a b=1/>",
        "<a b=\"1\" b=\"2\"/>",
        "<a b=\"&bad;\"/>",
        "<a b=\"x<y\"/>",
        "<a></b>",
        "<a>&#0;</a>",
        "<a>&#x41;&lt;</a>",
        "<1a/>",
        "<a/ >",
        "<a xmlns:p=\"urn:p\"><p:b/></a>",
        "<!-- open",
        "<![CDATA[x]]><?pi x?>",
        "<!DOCTYPE x>",
        "<?xml version=\"1.0\"?>",
        "<a b='it\"s'/>",
        "text &amp",
        "<a>\n</a >",
        "</skip>",
    };
    for (const char* body : bodies) {
        const std::string doc = std::string("<r><skip>") + body + "</skip><after/></r>";
        const auto read = [&](bool skip, std::size_t window) {
            // Pieces of three bytes are smaller than even the smallest window, so tokens are split
            // across reads in both ways of reading.
            PiecesSource source(doc, 3);
            std::string out;
            try {
                XmlReader r(source, "part.xml", 1 << 20, window);
                while (r.next() != Token::End) {
                    if (r.token() == Token::StartElement && r.name() == "skip" && skip) {
                        // Moves the reader to the end of the element; the next call to next() then
                        // goes on behind it, where `after` is expected.
                        r.skipElement();
                        out += "[skipped to " + std::to_string(r.line()) + "]";
                        continue;
                    }
                    if (r.token() == Token::StartElement && r.name() == "after") out += "after";
                }
            } catch (const FormatError& e) {
                return std::string(e.what());
            }
            return out;
        };
        for (std::size_t window : {std::size_t{4}, std::size_t{1024}}) {
            const std::string skipped = read(true, window);
            const std::string readWhole = read(false, window);
            // A successful reading returns just "after", while an error starts with the name of
            // the part. Errors must match in full, so any position they carry must match too.
            if (readWhole.starts_with("part.xml")) {
                EXPECT_EQ(skipped, readWhole) << body;
            } else {
                // On success the text ends with "after", as in "[skipped to 1]after", where it is
                // found at 14 of 19 characters. An error message in its place fails the
                // comparison.
                EXPECT_EQ(skipped.find("after"), skipped.size() - 5) << body << ": " << skipped;
            }
        }
    }
}

TEST(MarkupShapes, APartInUtf16SaysSo) {
    // Widens each byte to two by adding a zero, which is correct UTF-16 only for ASCII text. For
    // example, '<' becomes 00 3C in big-endian order and 3C 00 in little-endian order.
    const auto utf16 = [](const std::string& text, bool bigEndian, bool mark) {
        std::string out;
        if (mark) out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : text) {
            if (bigEndian) out += '\0';
            out += c;
            if (!bigEndian) out += '\0';
        }
        return out;
    };
    for (bool bigEndian : {false, true}) {
        // Without the byte order mark, only the zero bytes beside the characters give the encoding
        // away, so both forms are tried.
        for (bool mark : {false, true}) {
            XlsxPackage p;
            p.sheets.push_back({"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"});
            auto parts = p.parts();
            parts[2].second = utf16(parts[2].second, bigEndian, mark);
            for (unsigned threads : {1u, 4u}) {
                EXPECT_NE(readBook("b.xlsx", XlsxPackage::zip(parts), threads)
                              .find("xl/worksheets/sheet1.xml: the part is UTF-16 text; only "
                                    "UTF-8 is read"),
                          std::string::npos)
                    << bigEndian << mark;
            }
            // Starts again from fresh parts, so that now the workbook alone is UTF-16 and the
            // error has to name it instead of the sheet.
            auto tree = p.parts();
            tree[0].second = utf16(tree[0].second, bigEndian, mark);
            EXPECT_NE(readBook("b.xlsx", XlsxPackage::zip(tree))
                          .find("xl/workbook.xml: the part is UTF-16 text; only UTF-8 is read"),
                      std::string::npos);
            const std::string ods =
                ZipBuilder()
                    .add("mimetype", "application/vnd.oasis.opendocument.spreadsheet",
                         ZipBuilder::Method::Store)
                    .add("content.xml", utf16("<office:document-content/>", bigEndian, mark))
                    .build();
            EXPECT_NE(readBook("b.ods", ods)
                          .find("content.xml: the part is UTF-16 text; only UTF-8 is read"),
                      std::string::npos);
        }
    }
}

}  // namespace
}  // namespace quarn
