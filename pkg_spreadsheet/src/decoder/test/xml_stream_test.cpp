// The reader gives the same tokens, lines and errors whether it reads a whole text or a source in
// pieces through a window, and whether it scans the common tokens or reads every token the
// general way: run on documents of every kind with windows and pieces of a few bytes, so that
// every token crosses the window's end somewhere.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pkg_core.h"
#include "src/decoder/src/archive/zip_archive.h"
#include "src/decoder/src/archive/zip_directory.h"
#include "src/decoder/src/xml/xml_reader.h"

namespace quarn::xml {
namespace {

using Token = XmlReader::Token;

// Hands out a text at most `piece` bytes at a time.
class PiecesSource : public ByteSource {
  public:
    PiecesSource(std::string text, std::size_t piece) : _text(std::move(text)), _piece(piece) {}
    // The count is the least of the room offered, the piece size and what is left. A text of 5
    // bytes in pieces of 2 gives 2, 2, 1 and then 0, which is the sign of the end. A piece size of
    // 0 would give that sign at once, so it must be at least 1.
    std::size_t read(char* out, std::size_t size) override {
        const std::size_t n = std::min({size, _piece, _text.size() - _at});
        _text.copy(out, n, _at);
        _at += n;
        return n;
    }

  private:
    std::string _text;
    std::size_t _piece;
    // Bytes handed out so far. It grows by at most what is left, so it never passes the text's
    // size and the subtraction in read() cannot wrap.
    std::size_t _at = 0;
};

// Every token with what the reader says of it (name, attributes, text, depth, line, namespaces
// in scope), and the error that ends the reading, if any. With `skip`, every third element is
// skipped.
std::string render(XmlReader& r, bool skip) {
    // Declared outside the try block so that the tokens rendered before an error stay in the
    // result and are compared along with the message.
    std::string out;
    int starts = 0;
    try {
        while (true) {
            const Token t = r.next();
            out += std::to_string(r.line()) + ":" + std::to_string(r.depth()) + " ";
            switch (t) {
                case Token::StartElement:
                    out += "<" + std::string(r.name());
                    for (const auto& a : r.attributes()) {
                        out += " " + std::string(a.name) + "=" + std::string(a.value);
                    }
                    out += r.isSelfClosing() ? "/>" : ">";
                    out += " ns=" + std::string(r.namespaceUri("").value_or("-")) + "," +
                           std::string(r.namespaceUri("r").value_or("-"));
                    // The counter moves just when skip is set, because && stops early otherwise.
                    // It counts start tokens this loop receives, so elements inside a skipped one
                    // do not count towards the next third.
                    if (skip && ++starts % 3 == 0) {
                        // The reader is left on the skipped element's end tag, so name() below
                        // gives that tag's name. An error raised while skipping lands in the same
                        // catch as one from next().
                        r.skipElement();
                        out += " skipped to </" + std::string(r.name()) + ">";
                    }
                    break;
                case Token::EndElement:
                    out += "</" + std::string(r.name()) + ">";
                    break;
                case Token::Text:
                    out += "\"" + std::string(r.text()) + "\"";
                    break;
                case Token::CData:
                    out += "[" + std::string(r.text()) + "]";
                    break;
                case Token::Comment:
                    out += "!" + std::string(r.text());
                    break;
                case Token::ProcessingInstruction:
                    out += "?" + std::string(r.text());
                    break;
                case Token::End:
                    return out + "END";
            }
            out += "\n";
        }
    } catch (const FormatError& e) {
        // The whole message goes into the result, so a different line number or wording in one way
        // of reading counts as a mismatch.
        return out + "ERROR " + e.what();
    }
}

std::string renderWhole(std::string doc, bool skip) {
    XmlReader r(doc, "part.xml");
    return render(r, skip);
}

std::string renderPieces(const std::string& doc, bool skip, std::size_t window, std::size_t piece) {
    PiecesSource source(doc, piece);
    // The third argument bounds the length of a token and the fourth sets the window. Taking the
    // bound from the archive's largest entry leaves window and piece as what varies between runs.
    // The source is declared first, so it outlives the reader.
    XmlReader r(source, "part.xml", ZipArchive::largestEntry(), window);
    return render(r, skip);
}

// One way of cutting up the input: the window given to the reader, and the most bytes the source
// hands out per read.
struct Mode {
    std::size_t window;
    std::size_t piece;
};
// The pairs set the window below, equal to and above the piece size. In {1, 4096} the window is
// the tight side, in {4096, 1} the source is.
constexpr Mode kModes[] = {{1, 1}, {2, 3}, {3, 1}, {5, 2}, {16, 7}, {1, 4096}, {4096, 1}};

void expectSameInEveryMode(const std::string& doc, const std::string& what,
                           const std::vector<Mode>& modes = {std::begin(kModes),
                                                             std::end(kModes)}) {
    for (bool skip : {false, true}) {
        const std::string whole = renderWhole(doc, skip);
        {
            const XmlReader::ScopedGeneralReading alone;
            ASSERT_EQ(renderWhole(doc, skip), whole)
                << what << ": the general reading" << (skip ? ", skipping" : "")
                << "\ndocument: " << doc;
        }
        for (const Mode& m : modes) {
            ASSERT_EQ(renderPieces(doc, skip, m.window, m.piece), whole)
                << what << ": window " << m.window << ", pieces of " << m.piece
                << (skip ? ", skipping" : "") << "\ndocument: " << doc;
            const XmlReader::ScopedGeneralReading alone;
            ASSERT_EQ(renderPieces(doc, skip, m.window, m.piece), whole)
                << what << ": the general reading, window " << m.window << ", pieces of " << m.piece
                << (skip ? ", skipping" : "") << "\ndocument: " << doc;
        }
    }
}

// The documents of the reader's own tests: every kind of token and every error it reports.
const std::vector<std::string>& readerCases() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<std::string> cases = {
        "<a/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x='1' y=\"2\"><b>t</b></a>",
        "\xEF\xBB\xBF<a></a>",
        "\xEF\xBB",
        "<a> <c/> </a>",
        "<a>x&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#xE9;y</a>",
        "<a v=\"&amp;&#x1F600;\"/>",
        "<a>&#x000000000041;&#0000000000066;</a>",
        "<a v=\"x\ty\r\nz\rw\n&#10;&#9;&#13;\"/>",
        "<a>l1\r\nl2\rl3</a>",
        "<a><![CDATA[<x>&amp;]]>t<!--c--><?pi x?></a>",
        "<!DOCTYPE a>\n<!-- lead -->\n<a/>\n<!-- tail -->\n",
        "<x:row r=\"1\"><x:c/></x:row>",
        "<w xmlns=\"d\" xmlns:r=\"R1\"><s r:id=\"x\"/><t xmlns:r=\"R2\"><u/></t><v/></w>",
        "<a><b><c>x</c><c/></b><d/></a>",
        "<a>\n<b>\n</c></a>",
        "",
        "   ",
        "text",
        "<a>",
        "<a></b>",
        "<a><b></a></b>",
        "<a/><b/>",
        "<a/>tail",
        "<a x=1/>",
        "<a x=\"1\" x=\"2\"/>",
        "<a x=\"1\"y=\"2\"/>",
        "<a x=\"<\"/>",
        "<a x=\"1/>",
        "<a>&nbsp;</a>",
        "<a>&#0;</a>",
        "<a>&#xD800;</a>",
        "<a>& b</a>",
        "<a>&amp</a>",
        "<a>&#x0000110000;</a>",
        "<a>&#99999999999999999999;</a>",
        "<a>&#x;</a>",
        "<a><!-- open</a>",
        "<a><![CDATA[open</a>",
        "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
        "<1a/>",
        "<a / >",
        // Marks that close a token, inside others where they close nothing.
        "<a t=\"x>y\" u='\"&gt;'>\n<b v='>'/>-->]]>?></a>",
        "<a><!-- x > y -- ]]> ?> --><![CDATA[ --> > ?> ]]]]><?p > ]]> --> ?"
        "?>\n</a>",
        "<a x=\"1\r\n>\"/><?xml version='1.0'?>",
        "<?xml version='1.0'?><?xml version='1.0'?><a/>",
        "<a></a\n>",
        "<a></a x>",
        "<a>\n<!ELEMENT a>\n</a>",
        "<a><!DOCTYPE b></a>",
        "<a/><!DOCTYPE b>",
        "<a x=\"1\"  /  >",
        "<a x='1\"/>' y=\"'\">z</a>",
        "<a>\n\n\n  <b x=\"1\n2\">\n&unknown;\n</b></a>",
        "<a>text at the end",
        "<a><b x=\"never closed></b></a>",
        "<a>\r\n<b\r\n/>\r\n</a\r\n>\r\n",
    };
    return cases;
}

TEST(XmlReaderPieces, SameTokensAndErrorsOnTheReadersOwnCases) {
    for (const std::string& doc : readerCases()) expectSameInEveryMode(doc, "case");
}

// Where the scan of the common tokens hands over to the general reading, or would go wrong if it
// did not: tokens across the 64-byte blocks it classifies, names and values longer than a block,
// values with the other quote and marks that close nothing, the most attributes it compares
// itself and one more, namespace declarations, references, white space where a tag allows it,
// and the errors of each, which the general reading must be the one to give.
TEST(XmlReaderPieces, SameTokensAndErrorsWhereTheScanHandsOver) {
    const std::string longName(150, 'n');
    const std::string longValue(200, 'v');
    std::string attributes32, attributes33;
    for (int i = 0; i < 33; ++i) {
        (i < 32 ? attributes32 : attributes33) +=
            " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    }
    attributes33 = attributes32 + attributes33;
    std::vector<std::string> docs = {
        "<r><" + longName + " x=\"1\">t</" + longName + "></r>",
        "<r><c v=\"" + longValue + "\" w='" + longValue + " = / > ? !'/></r>",
        "<r><c" + attributes32 + "/><c" + attributes33 + "/></r>",
        "<r><c" + attributes32 + " a5=\"again\"/></r>",
        "<r><c" + attributes33 + " a32=\"again\"/></r>",
        "<r><c a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\" f=\"6\" g=\"7\" h=\"8\" i=\"9\" "
        "a=\"x\"/></r>",
        "<r><c xmlns:p=\"P\" p:a=\"1\"><p:v/></c><c xmlnsx=\"1\" xmlns=\"D\"/></r>",
        "<r><c a=\"x &amp; y\" b=\"&#x41;\" c=\"&bad;\"/></r>",
        "<r><c a=\"tab\there\" b=\"line\nend\" c=\"cr\r\nlf\"/></r>",
        "<r><c a = \"1\"\n\tb\r\n=\r\n'2'  ></c\n\t>\n<d\n/></r>",
        "<r>a > b = c ' d \" e / f ? g ! h &amp; i &lt;j&gt;</r>",
        "<r>&amp</r>",
        "<r>& </r>",
        "<r><c></c ></r>",
        "<r><c></cc></r>",
        "<r><cc></c></r>",
        "<r><c></C></r>",
        "<r><c a=\"1\"b=\"2\"/></r>",
        "<r><c a=\"1\" / ></r>",
        "<r><c a=\"1\"/ ></r>",
        "<r><c a></c></r>",
        "<r><c a=1></c></r>",
        "<r><c =\"1\"></c></r>",
        "<r><c 1a=\"1\"></c></r>",
        "<r><c -a=\"1\"></c></r>",
        "<r>< c/></r>",
        "<r><></r>",
        "<r><=c/></r>",
        "<r><1c/></r>",
        "<r><.c/></r>",
        "<r><:c/></r>",
        "<r><c&amp;/></r>",
        "<r><c a=\"<\"/></r>",
        "<r><c a='\"' b=\"'\"/></r>",
        "<r><c a=\"never closed/></r>",
        "<r><c a=\"1\" b",
        "<r><c a=\"1\"",
        "<r><c",
        "<r><",
        "<r></",
        "<r></r",
        "<r>text",
        "<r><c/><!-- c --><?p i?><![CDATA[x]]></r>",
        "<r>\xC3\xA9\xE2\x82\xAC<c a=\"\xF0\x9F\x98\x80\"/></r>",
    };
    // Zero bytes, which the scan may meet only as the one after the text.
    using namespace std::string_literals;
    for (const std::string& zeroed :
         {"<r>a\0b</r>"s, "<r><c a=\"\0\"/></r>"s, "<r><c\0 a=\"1\"/></r>"s,
          "<r><c a\0=\"1\"/></r>"s, "<r><c a=\"1\"\0/></r>"s, "<r><c/\0></r>"s}) {
        docs.push_back(zeroed);
    }
    // Runs of white space longer than a block, wherever a tag allows them, and values whose
    // structural characters make the attribute's reading go on a character at a time.
    const std::string spaces(70, ' ');
    docs.push_back("<r><c" + spaces + "a=\"1\"" + spaces + "b" + spaces + "=" + spaces + "'2'" +
                   spaces + "/><d" + spaces + "></d" + spaces + "></r>");
    docs.push_back("<r><c a=\"x y\" b=\"p=q\" c=\"1>2\" d=\"/\" e=\"'?!\"/></r>");
    // The same tags across every place in a block, and cut at every byte.
    const std::string row = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>12</v></c><c r=\"B1\"/></row>";
    const std::string cell =
        "<table:table-cell office:value-type=\"float\" office:value=\"0\" "
        "calcext:value-type=\"float\"><text:p>0</text:p></table:table-cell>";
    std::string everyPlace = "<r>";
    for (std::size_t pad = 0; pad < 70; ++pad) {
        docs.push_back("<r>" + std::string(pad, ' ') + row + row + "</r>");
        docs.push_back("<r>" + std::string(pad, ' ') + cell + cell + "</r>");
        // Within one text, where the blocks fall depends on what was read before.
        everyPlace += std::string(pad, '\n') + row + std::string(pad % 7, ' ') + cell;
    }
    docs.push_back(everyPlace + "</r>");
    const std::string rows = "<r>" + row + row + row + "</r>";
    for (std::size_t cut = 0; cut < rows.size(); ++cut) docs.push_back(rows.substr(0, cut));
    for (const std::string& doc : docs) {
        expectSameInEveryMode(doc, "hand-over", {{1, 1}, {3, 2}, {64, 7}, {70, 64}, {4096, 1}});
    }
}

// Bounds the reader checks as it reads a start tag meet the scanned tag where they meet the
// general one, with the same message.
TEST(XmlReaderPieces, TheScanMeetsTheDepthBoundAsTheGeneralReading) {
    std::string doc;
    for (std::size_t i = 0; i <= XmlReader::kMaxDepth; ++i) doc += "<e a=\"1\">";
    const std::string scanned = renderWhole(doc, false);
    EXPECT_NE(scanned.find("nested deeper than"), std::string::npos);
    const XmlReader::ScopedGeneralReading alone;
    EXPECT_EQ(renderWhole(doc, false), scanned);
}

// A document with every kind of markup, lines, references and namespaces, and every document it
// turns into when cut short or when one of its bytes is replaced by a byte that matters to XML:
// the errors and the lines they name must agree.
TEST(XmlReaderPieces, SameTokensAndErrorsOnEveryCutAndChangeOfADocument) {
    const std::string doc =
        "<?xml version=\"1.0\"?>\r\n<!-- head -->\n<w xmlns=\"m\" xmlns:r=\"R\">\n"
        "<r:s a=\"1 &amp; 2\" b='x>y'>t&lt;u<![CDATA[c]]>\n<?p i?><e/></r:s>\n"
        "<c r=\"A1\" t=\"s\"><v>&#x41;</v></c></w>\n";
    // A short list, because the work multiplies: each byte gets 15 replacements, and each of those
    // is read 8 times, whole and in 3 modes, with and without skipping.
    const std::vector<Mode> modes = {{1, 1}, {3, 2}, {8, 5}};
    // Starts from the empty document and stops one byte short of the full one. The full text is
    // still covered below, where a byte is sometimes replaced by itself, as the leading < is.
    for (std::size_t cut = 0; cut < doc.size(); ++cut) {
        expectSameInEveryMode(doc.substr(0, cut), "cut", modes);
    }
    for (std::size_t at = 0; at < doc.size(); ++at) {
        for (char c : std::string("<>\"'&;/!?-]=\n x")) {
            std::string changed = doc;
            changed[at] = c;
            expectSameInEveryMode(changed, "changed", modes);
        }
    }
}

// Documents made of random markup, text and references, and each again with a few bytes
// replaced.
std::string randomDocument(std::mt19937& rng) {
    // The numbers passed to pick() below repeat the lengths of these arrays: 6 names, 11 texts, 7
    // values. Change both together, or entries go unused or the index runs past the end.
    const char* const names[] = {"a", "row", "c", "x:t", "table:table-cell", "v"};
    const char* const texts[] = {"1",        "caf\xC3\xA9", " ",  "\n", "\r\n", "&amp;",
                                 "&#x20AC;", "a > b",       "]]", "--", "?"};
    const char* const values[] = {"", "1", "x>y", "&lt;&#9;", "a\nb", "\"", "'"};
    // Gives 0 to n - 1, so n must not be 0. The standard fixes the output of mt19937 but not that
    // of its distributions, so plain % yields the same documents on each platform.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::string doc = pick(2) ? "<?xml version=\"1.0\"?>\n" : "";
    // Names of the elements still open, innermost last, so that each end tag matches its start.
    std::vector<std::string> open;
    doc += "<root xmlns:r=\"R\">";
    open.push_back("root");
    for (int i = 0; i < 60; ++i) {
        // Of eight outcomes, two open an element, one closes one, three write a comment, CDATA or
        // processing instruction, and the remaining two add text.
        switch (pick(8)) {
            case 0:
            case 1: {
                std::string name = names[pick(6)];
                doc += "<" + name;
                // Counting down gives the attributes of one tag different names, k2 then k1, so no
                // tag starts out with a duplicate.
                for (std::size_t k = pick(3); k > 0; --k) {
                    const std::string value = values[pick(7)];
                    // A value holding a double quote is put in single quotes. No entry of values
                    // has both kinds, so the chosen quote cannot end the value early.
                    const char quote = value.find('"') == std::string::npos ? '"' : '\'';
                    doc += " k" + std::to_string(k) + "=" + quote + value + quote;
                }
                // A self-closed element is not pushed, since it needs no end tag.
                if (pick(3) == 0) {
                    doc += "/>";
                } else {
                    doc += pick(4) == 0 ? "\n>" : ">";
                    open.push_back(name);
                }
                break;
            }
            case 2:
                // The root stays open until the loop is done; closing it here would put later
                // markup after the document's end.
                if (open.size() > 1) {
                    doc += "</" + open.back() + ">";
                    open.pop_back();
                }
                break;
            case 3:
                doc += "<!--" + std::string(texts[pick(11)]) + "-->";
                break;
            case 4:
                // The text may look like part of the closing mark: "]]" gives <![CDATA[]]]]>,
                // where the section ends at the last two brackets. Comments with "--" and
                // instructions with "?" test the same kind of near miss.
                doc += "<![CDATA[" + std::string(texts[pick(11)]) + "]]>";
                break;
            case 5:
                doc += "<?pi " + std::string(texts[pick(11)]) + "?>";
                break;
            default:
                doc += texts[pick(11)];
        }
    }
    while (!open.empty()) {
        doc += "</" + open.back() + ">";
        open.pop_back();
    }
    return doc;
}

TEST(XmlReaderPieces, SameTokensAndErrorsOnGeneratedDocuments) {
    // The fixed seed repeats the same documents on each run, so a failure can be reproduced.
    std::mt19937 rng(20241216);
    const std::string marks = "<>\"'&;/!?-]\n";
    for (int i = 0; i < 300; ++i) {
        std::string doc = randomDocument(rng);
        expectSameInEveryMode(doc, "generated");
        for (int k = 0; k < 3; ++k) {
            // Changes add up: the third round carries those of the first two. The document holds
            // at least the root's tags, so the % never divides by 0.
            doc[rng() % doc.size()] = marks[rng() % marks.size()];
            expectSameInEveryMode(doc, "generated and changed");
        }
    }
}

// The XML parts of the real workbooks the decoder tests read.
TEST(XmlReaderPieces, SameTokensOnThePartsOfRealWorkbooks) {
    namespace fs = std::filesystem;
    int parts = 0;
    for (const char* dir : {"xlsx", "ods"}) {
        for (const auto& file : fs::directory_iterator(fs::path(QUARN_TEST_DATA_DIR) / dir)) {
            const std::string path = file.path().string();
            const std::string bytes = readFileBytes(path);
            if (path.ends_with(".fods")) {
                expectSameInEveryMode(bytes, path, {{1, 1}, {7, 3}});
                ++parts;
                continue;
            }
            if (!path.ends_with(".xlsx") && !path.ends_with(".ods")) continue;
            ZipArchive archive(bytes);
            for (const auto& entry : detail::readZipDirectory(bytes).entries) {
                const std::string name(entry.name);
                if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
                expectSameInEveryMode(*archive.read(name), path + ": " + name, {{1, 1}, {7, 3}});
                ++parts;
            }
        }
    }
    EXPECT_GT(parts, 0);
}

TEST(XmlReaderPieces, ATokenLongerThanTheBoundIsAnError) {
    const struct {
        std::string doc;
        const char* error;  // empty: read to the end
    } cases[] = {
        {"<a>" + std::string(16, 'x') + "</a>", ""},
        {"<a>" + std::string(17, 'x') + "</a>", "an XML token longer than the bound of 16 bytes"},
        {"<a v=\"" + std::string(20, 'x') + "\"/>",
         "an XML token longer than the bound of 16 bytes"},
        {"<a>\n\n<!--" + std::string(20, 'x') + "-->\n</a>",
         "part.xml: an XML token longer than the bound of 16 bytes (line 3)"},
    };
    for (const auto& c : cases) {
        // With a window of 4 the pieces are smaller, slightly larger, and larger than each whole
        // document.
        for (std::size_t piece : {1, 5, 100}) {
            PiecesSource source(c.doc, piece);
            XmlReader r(source, "part.xml", 16, 4);
            std::string error;
            try {
                while (r.next() != Token::End) {
                }
            } catch (const FormatError& e) {
                error = e.what();
            }
            if (std::string(c.error).empty()) {
                EXPECT_EQ(error, "") << c.doc;
            } else {
                // Looks for a part of the message, since two of the expected texts leave out the
                // part name and the line.
                EXPECT_NE(error.find(c.error), std::string::npos) << c.doc << ": " << error;
            }
        }
    }
}

}  // namespace
}  // namespace quarn::xml
