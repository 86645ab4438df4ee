/*
 * Checks two helpers that search a pugixml tree for elements by name: one calls back for each
 * match, the other returns the first. The elements carry ids, so joining the ids of the matches
 * shows both which were visited and in what order.
 */
#include "src/decoder/src/xml/xml_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::xml {
namespace {

pugi::xml_document parse(const char* text) {
    pugi::xml_document doc;
    // By default pugixml drops processing instructions. Keeping them puts nodes such as <?a pi?>
    // in the tree, so the tests can show that a matching name alone does not make one a match.
    EXPECT_TRUE(doc.load_string(text, pugi::parse_default | pugi::parse_pi));
    return doc;
}

// The `id` attributes of the elements visited, in order.
std::string visited(const pugi::xml_node& root, const char* name, int stopAfter = -1) {
    std::string out;
    int seen = 0;
    forEachDescendant(root, name, [&](const pugi::xml_node& n) {
        out += n.attribute("id").value();
        // The default of -1 is never reached by the count, so the walk runs to its end; 2 stops it
        // at the second match.
        return ++seen != stopAfter;
    });
    return out;
}

TEST(XmlTree, VisitsDescendantsInDocumentOrder) {
    const char* text =
        "<a id='0'><b><a id='1'><a id='2'/></a><?a pi?></b><a id='3'/>"
        "<c><d><e><a id='4'/></e></d></c></a>";
    pugi::xml_document doc = parse(text);
    EXPECT_EQ(visited(doc, "a"), "01234");
    EXPECT_EQ(visited(doc, "a", 2), "01");  // false from the callback ends the walk
    EXPECT_EQ(visited(doc, "none"), "");

    // Below an inner node: the node itself and what follows it are not visited.
    const pugi::xml_node inner = doc.child("a").child("b").child("a");
    EXPECT_EQ(visited(inner, "a"), "2");
    EXPECT_EQ(visited(doc.child("a").child("c"), "a"), "4");
    EXPECT_EQ(visited(doc.child("a").child("a"), "a"), "");  // a leaf
    EXPECT_EQ(visited(pugi::xml_node(), "a"), "");
}

TEST(XmlTree, CallbackWithoutResultSeesAll) {
    pugi::xml_document doc = parse("<r><x id='1'/><y><x id='2'/></y><x id='3'/></r>");
    std::string out;
    forEachDescendant(doc, "x", [&](const pugi::xml_node& n) { out += n.attribute("id").value(); });
    EXPECT_EQ(out, "123");
}

TEST(XmlTree, FirstDescendant) {
    pugi::xml_document doc = parse("<r><?x pi?><y><x id='1'/></y><x id='2'/></r>");
    // Document order decides, not depth: the nested x comes before its shallower namesake.
    EXPECT_STREQ(firstDescendant(doc, "x").attribute("id").value(), "1");
    EXPECT_FALSE(firstDescendant(doc, "z"));
    EXPECT_FALSE(firstDescendant(doc.child("r").child("x"), "x"));
}

// A deep document is walked without recursion.
TEST(XmlTree, DeepDocument) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "<e>";
    // The match lies below all 100000 levels, so the walk must go the whole way down.
    text += "<x id='deep'/>";
    for (int i = 0; i < 100000; ++i) text += "</e>";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(text.c_str()));
    EXPECT_EQ(visited(doc, "x"), "deep");
}

}  // namespace
}  // namespace quarn::xml
