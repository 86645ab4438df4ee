/*
 * Checks that a style behaves as a value while being only a handle to a shared set of properties.
 * Equality, hash and text follow the properties, and a process-wide count of live sets shows when
 * they are created and released. The count tests compare with a starting value, since other styles
 * may already be alive, and the last one repeats the check under contention from several threads.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "pkg_spreadsheet.h"
#include "testing/style_testing.h"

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
    // Text and flags share one list, in the same order in which toString prints them.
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
    // Equal styles must hash alike or hashed containers would miss them. Nothing is asserted about
    // the hashes of unequal styles, which may collide.
    EXPECT_EQ(yellow.hashCode(), yellowAgain.hashCode());
    EXPECT_NE(yellow, red);
    EXPECT_NE(yellow, Style());
    // Properties spelled out as the defaults give the default style.
    EXPECT_EQ(Style(Style::Props{}), Style());
    EXPECT_EQ(Style({.align = "left", .fontColor = "FF000000"}).hashCode(), Style().hashCode());

    // Colours are kept as given, without validation: "not a colour" comes back unchanged in the
    // text.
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
    // Five insertions leave three entries: yellow, red and the default style.
    EXPECT_EQ(set.size(), 3u);
}

// A server reads workbook after workbook, each with colours of its own: the process keeps only
// the styles that some sheet still holds.
TEST(Style, PropertiesLiveAsLongAsAStyleHoldsThem) {
    const std::size_t before = detail::internedStyleCount();
    {
        std::vector<Style> palette;
        for (int i = 0; i < 1000; ++i) {
            // The numbers run from 100000 to 100999, so all thousand colours differ and each one
            // adds a set.
            palette.emplace_back(
                Style::Props{.backgroundColor = "FF" + std::to_string(100000 + i)});
        }
        EXPECT_EQ(detail::internedStyleCount(), before + 1000);
        const Style kept = palette[7];  // a copy holds its set past the palette
        palette.clear();
        // Only the set of `kept`, "FF100007", is still held once the palette is empty.
        EXPECT_EQ(detail::internedStyleCount(), before + 1);
        EXPECT_EQ(kept, Style(Style::Props{.backgroundColor = "FF100007"}));
        Style moved = std::move(palette.emplace_back(kept));
        // Assigning the default drops the share that `moved` had in the set of `kept`. The count
        // stays at one above the start because `kept` still holds it and the default properties
        // add no entry.
        moved = Style();
        EXPECT_EQ(detail::internedStyleCount(), before + 1);
    }
    // The inner block has ended, so `kept`, `moved` and the palette are destroyed before this
    // count.
    EXPECT_EQ(detail::internedStyleCount(), before);
}

// Threads make, copy, compare and drop styles of a few shared colours at once; every equal set
// of properties stays one handle while held, and nothing is left over.
TEST(Style, ThreadsMakeAndDropStylesTogether) {
    const std::size_t before = detail::internedStyleCount();
    constexpr int kThreads = 8;
    // The barrier lets no thread enter its loop until all eight have arrived, so that their work
    // overlaps.
    std::barrier start(kThreads);
    // Each thread writes only its own element, so no lock is needed; the values are read after the
    // joins.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Seeding with the thread index gives each thread a different but repeatable sequence.
            std::mt19937 random(static_cast<unsigned>(t));
            start.arrive_and_wait();
            for (int i = 0; i < 20000; ++i) {
                // Only eight colours are possible, "FF000010" to "FF000017", so threads keep
                // meeting on the same set while others are dropping it.
                const std::string colour = "FF0000" + std::to_string(10 + random() % 8);
                const Style a(Style::Props{.backgroundColor = colour});
                const Style b = a;
                const Style c(Style::Props{.backgroundColor = colour});
                if (!(a == b && b == c && c.backgroundColor() == colour)) ++mismatches[t];
            }
        });
    }
    // Joining comes first: the count is only settled when no thread holds a style any more.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
    EXPECT_EQ(detail::internedStyleCount(), before);
}

}  // namespace
}  // namespace quarn
