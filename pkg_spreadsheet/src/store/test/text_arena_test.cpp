#include "src/store/text_arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::detail {
namespace {

constexpr std::size_t kBlock = TextArena::kBlock;

bool overlap(std::string_view a, std::string_view b) {
    const std::less<const char*> lt;
    return !a.empty() && !b.empty() && lt(a.data(), b.data() + b.size()) &&
           lt(b.data(), a.data() + a.size());
}

// A text written in place and then shrunk to what it used, as readers write numbers: the texts
// before and after it keep their bytes, whether it went into the current block or got a block of
// its own (a text over a quarter of a block, when the current block has no room for it).
TEST(TextArena, ShrinkingTheLastTextKeepsTheTextsAroundIt) {
    const struct {
        const char* name;
        std::size_t filled;  // taken from the current block first, in short texts
        std::size_t reserved;
        std::size_t used;
    } cases[] = {
        {"short, in the current block", 0, 24, 3},
        {"short, all of it used", 0, 24, 24},
        {"short, none of it used", 0, 24, 0},
        {"a quarter of a block, in the current block", 0, kBlock / 4, 10},
        {"over a quarter of a block, in the current block", 0, kBlock / 4 + 1, 10},
        {"over a quarter of a block, in a block of its own", kBlock * 3 / 4, kBlock / 4 + 1,
         kBlock / 4 - 1},
        {"a block, in a block of its own", 0, kBlock, kBlock - 4},
        {"three blocks, in a block of its own", 0, 3 * kBlock, 3 * kBlock - 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextArena arena;
        for (std::size_t n = 0; n < c.filled; n += kBlock / 4) arena.allocate(kBlock / 4);
        const std::string_view before = arena.add("before");
        char* room = arena.allocate(c.reserved);
        std::memset(room, 'x', c.used);
        arena.shrinkLast(c.reserved - c.used);
        const std::string_view written(room, c.used);
        const std::string_view after = arena.add("after");

        EXPECT_EQ(before, "before");
        EXPECT_EQ(written, std::string(c.used, 'x'));
        EXPECT_EQ(after, "after");
        EXPECT_FALSE(overlap(before, after));
        EXPECT_FALSE(overlap(written, after));
        EXPECT_EQ(arena.usedBytes(), c.filled + 6 + c.used + 5);
        EXPECT_TRUE(arena.holds(written.data(), written.size()));
        EXPECT_TRUE(arena.holds(after.data(), after.size()));
    }
}

// Texts never move while the arena grows, and blocks grow with it: a large sheet's texts take
// few blocks, and the room taken but unused is the newest block and the short tails of the others.
TEST(TextArena, TextsStayPutWhileBlocksGrow) {
    TextArena arena;
    std::vector<std::string_view> texts;
    std::size_t blocks = 0;
    std::size_t capacity = 0;
    for (std::size_t i = 0; arena.usedBytes() < 24 * kBlock; ++i) {
        const std::string text = std::to_string(i) + std::string(i % 200, 'a' + i % 26);
        texts.push_back(arena.add(text));
        if (arena.capacityBytes() != capacity) ++blocks;
        capacity = arena.capacityBytes();
        ASSERT_LE(capacity - arena.usedBytes(), std::max(kBlock, capacity / 8) + blocks * 256);
    }
    // Blocks of 1 MiB each would take 24 of them; the first MiB comes in four small blocks and
    // one larger block, so that a small sheet costs little.
    EXPECT_LT(blocks, 22u + 4);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(texts[i], std::to_string(i) + std::string(i % 200, 'a' + i % 26)) << i;
    }
}

// An arena that pieces of a large read fill in turn takes blocks of at least the size it was
// given from the start, so that its memory can be huge pages; texts still stay put.
TEST(TextArena, ALeastBlockHoldsFromTheStart) {
    const std::size_t least = 4 * kBlock;
    TextArena arena(least);
    std::vector<std::string_view> texts;
    std::size_t blocks = 0;
    std::size_t capacity = 0;
    for (std::size_t i = 0; arena.usedBytes() < 3 * least; ++i) {
        texts.push_back(arena.add(std::to_string(i) + std::string(i % 100, 'x')));
        if (arena.capacityBytes() != capacity) {
            ++blocks;
            // Past the small first block held in the arena itself, each block is large.
            if (capacity != 0) {
                ASSERT_GE(arena.capacityBytes() - capacity, least);
            }
        }
        capacity = arena.capacityBytes();
    }
    EXPECT_LE(blocks, 1u + 4);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(texts[i], std::to_string(i) + std::string(i % 100, 'x')) << i;
    }
}

// Many sheets of a few cells each must not take a large block each.
TEST(TextArena, AFewShortTextsTakeASmallBlock) {
    TextArena arena;
    EXPECT_EQ(arena.add("one"), "one");
    EXPECT_EQ(arena.add("two"), "two");
    EXPECT_EQ(arena.capacityBytes(), TextArena::kFirstBlock);
    EXPECT_LT(TextArena::kFirstBlock, 1024u);
}

TEST(TextArena, TheEmptyTextTakesNothing) {
    TextArena arena;
    const std::string_view empty = arena.add("");
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(arena.usedBytes(), 0u);
    EXPECT_EQ(arena.capacityBytes(), 0u);
}

// An arena that adopts a text keeps it alive, counts it as used, and takes more texts in blocks
// of its own.
TEST(TextArena, AdoptedTextIsKeptAndCounted) {
    auto text = std::make_shared<const std::string>("alpha\tbeta");
    const std::weak_ptr<const std::string> watch = text;
    const char* kept = text->data();
    auto arena = std::make_unique<TextArena>(std::move(text));
    EXPECT_EQ(arena->usedBytes(), 10u);
    EXPECT_EQ(arena->capacityBytes(), 0u);
    const std::string_view copy = arena->add("gamma");
    EXPECT_EQ(arena->usedBytes(), 15u);
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(std::string_view(kept, 10), "alpha\tbeta");
    EXPECT_TRUE(arena->holds(copy.data(), copy.size()));
    arena.reset();
    EXPECT_TRUE(watch.expired());
}

// What the store's checks ask: whether a text lies wholly in the arena's kept text or in one of
// its blocks.
TEST(TextArena, HoldsOnlyTextsWhollyInside) {
    const auto adopted = std::make_shared<const std::string>("0123456789");
    TextArena arena(adopted);
    const std::string_view copied = arena.add("copied");
    const std::string elsewhere = "elsewhere";
    const struct {
        const char* name;
        const char* data;
        std::size_t size;
        bool held;
    } cases[] = {
        {"the whole adopted text", adopted->data(), 10, true},
        {"a part of the adopted text", adopted->data() + 3, 4, true},
        {"the end of the adopted text", adopted->data() + 9, 1, true},
        {"past the end of the adopted text", adopted->data() + 9, 2, false},
        {"a copied text", copied.data(), copied.size(), true},
        {"a part of a copied text", copied.data() + 1, 3, true},
        {"a text the arena never saw", elsewhere.data(), elsewhere.size(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arena.holds(c.data, c.size), c.held) << c.name;
    }
}

// Fills an arena past kBlock, where it starts to remember short texts, with texts that are none
// of those the tests add.
void fillPastFirstMiB(TextArena& arena) {
    while (arena.capacityBytes() < kBlock) arena.allocate(kBlock / 8);
}

// In a large arena a short text added again is the earlier copy, whatever its length (each takes
// its own way to the table), and texts that differ in a byte anywhere, or are longer than
// kMostRemembered, keep copies of their own with their own bytes.
TEST(TextArena, AShortTextAddedAgainIsTheEarlierCopy) {
    const std::size_t lengths[] = {8, 9, 15, 16, 17, 24, 31, 32};
    for (const std::size_t n : lengths) {
        SCOPED_TRACE(n);
        TextArena arena;
        fillPastFirstMiB(arena);
        std::string text(n, 'a');
        for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
        const std::string_view first = arena.add(text);
        const std::size_t used = arena.usedBytes();
        const std::string_view again = arena.add(std::string(text));
        EXPECT_EQ(again.data(), first.data());
        EXPECT_EQ(again.size(), n);
        EXPECT_EQ(arena.usedBytes(), used);
        for (std::size_t i = 0; i < n; ++i) {
            std::string other = text;
            other[i] = '#';
            const std::string_view copy = arena.add(other);
            EXPECT_EQ(copy, other) << i;
            EXPECT_EQ(first, text) << i;
        }
        // A text that starts as the remembered one but is longer or shorter is not it.
        EXPECT_EQ(arena.add(text + "z"), text + "z");
        EXPECT_EQ(arena.add(text.substr(0, n - 1)), text.substr(0, n - 1));
    }
    for (const std::size_t n : {TextArena::kFewestRemembered - 1, TextArena::kMostRemembered + 1}) {
        TextArena arena;
        fillPastFirstMiB(arena);
        const std::string text(n, 'x');
        const std::string_view first = arena.add(text);
        EXPECT_NE(arena.add(text).data(), first.data()) << n;
    }
}

// Many texts that meet in the table's slots: every view keeps its own text, and a text is never
// taken for another, whichever of them the table remembers.
TEST(TextArena, TextsThatShareASlotKeepTheirOwnBytes) {
    TextArena arena;
    fillPastFirstMiB(arena);
    std::vector<std::pair<std::string, std::string_view>> added;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 200000; i += 7) {
            const std::string text = "n" + std::to_string(i * 7919 % 200003) + "-ab";
            added.emplace_back(text, arena.add(text));
        }
    }
    for (const auto& [text, view] : added) ASSERT_EQ(view, text);
}

// A number written in place that the arena holds already is the earlier copy, and its bytes are
// given back: the next text goes where they were, and the earlier copy keeps its bytes.
TEST(TextArena, AWrittenTextThatIsHeldAlreadyGivesItsBytesBack) {
    TextArena arena;
    fillPastFirstMiB(arena);
    const std::string_view first = arena.add("40123456");
    const std::size_t used = arena.usedBytes();
    char* room = arena.allocate(24);
    std::memcpy(room, "40123456", 8);
    arena.shrinkLast(16);
    const std::string_view kept = arena.keepLast(room, 8);
    EXPECT_EQ(kept.data(), first.data());
    EXPECT_EQ(arena.usedBytes(), used);
    const std::string_view next = arena.add("next");
    EXPECT_EQ(next.data(), room);
    EXPECT_EQ(first, "40123456");

    // One the arena does not hold stays where it was written, and is remembered from then on.
    char* other = arena.allocate(24);
    std::memcpy(other, "77777777", 8);
    arena.shrinkLast(16);
    EXPECT_EQ(arena.keepLast(other, 8).data(), other);
    EXPECT_EQ(arena.add("77777777").data(), other);
}

// A text met again is still remembered after a long run of texts that never repeat, as a column
// of dates beside a column of numbers that count up.
TEST(TextArena, ATextMetAgainOutlivesTextsThatNeverRepeat) {
    TextArena arena;
    fillPastFirstMiB(arena);
    const std::string_view date = arena.add("2009-07-06");
    ASSERT_EQ(arena.add("2009-07-06").data(), date.data());
    for (int i = 0; i < 200000; ++i) arena.add(std::to_string(10000000 + i));
    EXPECT_EQ(arena.add("2009-07-06").data(), date.data());
}

// The table grows with the arena and still knows the texts it remembered before.
TEST(TextArena, TheTableRemembersTextsAsTheArenaGrows) {
    TextArena arena;
    fillPastFirstMiB(arena);
    const std::string_view first = arena.add("2009-07-06");
    while (arena.capacityBytes() < 64 * kBlock) arena.allocate(kBlock / 8);
    EXPECT_EQ(arena.add("2009-07-06").data(), first.data());
}

}  // namespace
}  // namespace quarn::detail
