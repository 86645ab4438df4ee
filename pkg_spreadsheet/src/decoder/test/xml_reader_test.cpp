/*
 * Runs small XML documents through a pull reader and compares what it reports with expected
 * values. One helper drains a document into a single string, so a table can pair each input with
 * its tokens; other tests step the reader by hand to look at namespaces and skipping. The last two
 * drain documents that must end in a FormatError and check the part name and line in its message.
 */
#include "src/decoder/src/xml/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg_core.h"

namespace quarn::xml {
namespace {

using Token = XmlReader::Token;

// Renders the token stream compactly: <name a=v>, </name>, "text", [cdata], !comment, ?pi; each
// element token with its depth.
std::string render(std::string doc) {
    XmlReader r(doc, "part.xml");
    std::string out;
    // The End case is the sole way out of the loop by return. A FormatError is not caught here, so
    // it would fail the calling test.
    while (true) {
        switch (r.next()) {
            case Token::StartElement:
                out += "<" + std::string(r.name());
                for (const auto& a : r.attributes()) {
                    out += " " + std::string(a.name) + "=" + std::string(a.value);
                }
                // A self-closing element still gives a start and an end token, both with the same
                // depth: <a/> renders as <a>1</a>1.
                out += ">" + std::to_string(r.depth());
                break;
            case Token::EndElement:
                out += "</" + std::string(r.name()) + ">" + std::to_string(r.depth());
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
                out += "?";
                break;
            case Token::End:
                return out;
        }
    }
}

TEST(XmlReader, TokenStream) {
    // The expected strings fix several rules: the byte order mark, the XML declaration, the
    // DOCTYPE and white space outside the root give no token. In an attribute value a literal tab
    // or line break becomes one space (\r\n counts once), while &#10; &#9; &#13; keep their
    // characters; element text keeps \r\n as it stands.
    const struct {
        const char* doc;
        const char* tokens;
    } cases[] = {
        {"<a/>", "<a>1</a>1"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x='1' y=\"2\"><b>t</b></a>",
         "<a x=1 y=2>1<b>2\"t\"</b>2</a>1"},
        {"\xEF\xBB\xBF<a></a>", "<a>1</a>1"},
        {"<a> <c/> </a>", "<a>1\" \"<c>2</c>2\" \"</a>1"},
        {"<a>x&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#xE9;y</a>", "<a>1\"x<>&'\"AB\xC3\xA9y\"</a>1"},
        {"<a v=\"&amp;&#x1F600;\"/>", "<a v=&\xF0\x9F\x98\x80>1</a>1"},
        {"<a>&#x000000000041;&#0000000000066;</a>", "<a>1\"AB\"</a>1"},
        {"<a v=\"x\ty\r\nz\rw\n&#10;&#9;&#13;\"/>", "<a v=x y z w \n\t\r>1</a>1"},
        {"<a>l1\r\nl2\rl3</a>", "<a>1\"l1\r\nl2\rl3\"</a>1"},
        {"<a><![CDATA[<x>&amp;]]>t<!--c--><?pi x?></a>", "<a>1[<x>&amp;]\"t\"!c?</a>1"},
        {"<!DOCTYPE a>\n<!-- lead -->\n<a/>\n<!-- tail -->\n", "! lead <a>1</a>1! tail "},
        {"<x:row r=\"1\"><x:c/></x:row>", "<x:row r=1>1<x:c>2</x:c>2</x:row>1"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.doc), c.tokens) << c.doc;
}

TEST(XmlReader, NamespacesInScope) {
    // t rebinds r to R2, which u inherits. The binding must end with </t>, so v sees R1 again.
    std::string doc =
        "<w xmlns=\"d\" xmlns:r=\"R1\"><s r:id=\"x\"/><t xmlns:r=\"R2\"><u/></t><v/></w>";
    XmlReader r(doc, "workbook.xml");
    std::vector<std::string> seen;
    while (r.next() != Token::End) {
        if (r.token() == Token::StartElement) {
            seen.push_back(std::string(r.name()) + ":" +
                           std::string(r.namespaceUri("r").value_or("-")) + ":" +
                           std::string(r.namespaceUri("").value_or("-")));
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"w:R1:d", "s:R1:d", "t:R2:d", "u:R2:d", "v:R1:d"}));
}

TEST(XmlReader, SkipElement) {
    std::string doc = "<a><b><c>x</c><c/></b><d/></a>";
    XmlReader r(doc, "p");
    r.next();  // a
    r.next();  // b
    // With b as the current token, this passes over both c elements and stops on b's own end tag,
    // so the following next() gives d.
    r.skipElement();
    EXPECT_EQ(r.token(), Token::EndElement);
    EXPECT_EQ(r.name(), "b");
    r.next();
    EXPECT_EQ(r.name(), "d");
}

TEST(XmlReader, RejectsDocumentsThatAreNotWellFormed) {
    // The numeric references probe limits: 0, the surrogate D800, 110000 hex (one above the last
    // code point, 10FFFF) and a decimal too big for 64 bits. The entity declared in the DOCTYPE is
    // legal XML, yet the reader must refuse it.
    const char* cases[] = {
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
    };
    for (const char* doc : cases) {
        std::string text = doc;
        XmlReader r(text, "xl/worksheets/sheet1.xml");
        try {
            while (r.next() != Token::End) {
            }
            // Reached when End arrives without an error. The failure is not fatal, so the
            // remaining documents still run.
            ADD_FAILURE() << "accepted: " << doc;
        } catch (const FormatError& e) {
            EXPECT_NE(
                std::string(e.what()).find("xl/worksheets/sheet1.xml: XML is not well-formed"),
                std::string::npos)
                << e.what();
        }
    }
}

TEST(XmlReader, ErrorNamesTheLine) {
    std::string doc = "<a>\n<b>\n</c></a>";
    XmlReader r(doc, "content.xml");
    try {
        while (r.next() != Token::End) {
        }
        FAIL();
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("(line 3)"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quarn::xml
