#include <gtest/gtest.h>

#include <unordered_set>

#include "pkg_spreadsheet.h"

namespace quarn {
namespace {

TEST(Style, DefaultPropertiesAndText) {
    const Style s;
    EXPECT_EQ(s.align(), "left");
    EXPECT_EQ(s.fontColor(), "FF000000");
    EXPECT_EQ(s.backgroundColor(), "FFFFFFFF");
    EXPECT_FALSE(s.bold());
    EXPECT_FALSE(s.italic());
    EXPECT_EQ(s.toString(),
              "Style(align=left, fontColor=FF000000, backgroundColor=FFFFFFFF, bold=false, "
              "italic=false)");
    const std::vector<Style::Prop> expected = {std::string("left"), std::string("FF000000"),
                                               std::string("FFFFFFFF"), false, false};
    EXPECT_EQ(s.props(), expected);
    static_assert(sizeof(Style) == sizeof(void*), "a grid holds one pointer per cell");
}

TEST(Style, EqualityAndHashFollowTheProperties) {
    const Style yellow({.backgroundColor = "FFFFFF00"});
    const Style yellowAgain({.backgroundColor = "FFFFFF00"});
    const Style red({.fontColor = "FFFF0000"});
    EXPECT_EQ(yellow, yellowAgain);
    EXPECT_EQ(yellow.hashCode(), yellowAgain.hashCode());
    EXPECT_NE(yellow, red);
    EXPECT_NE(yellow, Style());
    // Properties spelled out as the defaults give the default style.
    EXPECT_EQ(Style(Style::Props{}), Style());
    EXPECT_EQ(Style({.align = "left", .fontColor = "FF000000"}).hashCode(), Style().hashCode());

    const Style all({.align = "center",
                     .fontColor = "FF0000FF",
                     .backgroundColor = "not a colour",
                     .bold = true,
                     .italic = true});
    EXPECT_EQ(all.toString(),
              "Style(align=center, fontColor=FF0000FF, backgroundColor=not a colour, bold=true, "
              "italic=true)");
    EXPECT_NE(all, Style({.align = "center",
                          .fontColor = "FF0000FF",
                          .backgroundColor = "not a colour",
                          .bold = true}));

    std::unordered_set<Style> set = {yellow, yellowAgain, red, Style(), Style()};
    EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace quarn
