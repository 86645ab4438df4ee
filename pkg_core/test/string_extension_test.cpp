/*
 * Checks the text helpers: cutting a range, dropping the last extension, comparing without case,
 * and recognising integers. Texts are UTF-8, but range positions and the length in error messages
 * count UTF-16 code units, so an offset is not a byte index.
 */
#include <gtest/gtest.h>

#include "pkg_core.h"

namespace quarn {
namespace {

TEST(StringExtensionGetRange, CutsByUtf16CodeUnits) {
    // "a", "é" (one unit), "😀" (two units, a surrogate pair), "b": five code units.
    const std::string s =
        "a\xC3\xA9\xF0\x9F\x98\x80"
        "b";
    // The units are numbered a = 0, é = 1, 😀 = 2 and 3, b = 4, so 2..4 is exactly the emoji. An
    // end past the text is cut to its length, and a start equal to the length gives an empty
    // result.
    const struct {
        long long start;
        std::optional<long long> end;
        std::string expected;
    } cases[] = {
        {1, std::nullopt,
         "\xC3\xA9\xF0\x9F\x98\x80"
         "b"},
        {2, 4, "\xF0\x9F\x98\x80"},
        {4, std::nullopt, "b"},
        {0, 100, s},
        {5, std::nullopt, ""},
        {5, 5, ""},
        {0, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringExtension::getRange(s, c.start, c.end), c.expected)
            << c.start << ".." << c.end.value_or(-1);
    }
    EXPECT_EQ(StringExtension::getRange("abc", 1), "bc");
    EXPECT_EQ(StringExtension::getRange("abc", 0, 10), "abc");
}

// Only the end is forgiving. A start beyond the length is refused even when the end lies further
// out, as in 4..10 for "abc".
TEST(StringExtensionGetRange, RejectsBadStartWithAClearMessage) {
    const struct {
        const char* text;
        long long start;
        std::optional<long long> end;
    } cases[] = {
        {"abc", 2, 1},  {"", 1, std::nullopt}, {"abc", -1, std::nullopt},
        {"abc", 4, 10}, {"abc", 0, -1},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(StringExtension::getRange(c.text, c.start, c.end), RangeError) << c.text;
    }
    // EXPECT_THROW checks only the type, so the message needs a catch of its own.
    try {
        StringExtension::getRange("abc", 2, 1);
        FAIL();
    } catch (const RangeError& e) {
        EXPECT_STREQ(e.what(), "Range 2..1 is invalid for a text of length 3");
    }
}

// Without a dot the whole text comes back. A leading dot leaves nothing.
TEST(StringExtension, BeforeLast) {
    EXPECT_EQ(StringExtension::beforeLast("archive.tar.gz"), "archive.tar");
    EXPECT_EQ(StringExtension::beforeLast("abc"), "abc");
    EXPECT_EQ(StringExtension::beforeLast(".x"), "");
    EXPECT_EQ(StringExtension::beforeLast("\xC3\xA9t\xC3\xA9.tsv"), "\xC3\xA9t\xC3\xA9");
}

TEST(StringExtension, EqualsIgnoreCase) {
    EXPECT_TRUE(StringExtension::equalsIgnoreCase("TSV", "tsv"));
    // The letters differ beyond ASCII, so folding only A to Z would fail here. The literals are
    // split because a hexadecimal escape would otherwise take in the "B" or "b" that follows.
    EXPECT_TRUE(
        StringExtension::equalsIgnoreCase("\xC3\x84"
                                          "B",
                                          "\xC3\xA4"
                                          "b"));  // Äb, äb
    EXPECT_FALSE(StringExtension::equalsIgnoreCase("tsv ", "tsv"));
    EXPECT_FALSE(StringExtension::equalsIgnoreCase("csv", "tsv"));
}

// Only the form counts, not the size: 23 digits pass although they fit no 64-bit integer. "1\n"
// guards against an end anchor that also matches before a final line feed.
TEST(StringExtension, IsIntegerMatchesTheIntegerPatternExactly) {
    const struct {
        const char* text;
        bool integer;
    } cases[] = {
        {"0", true},    {"+7", true},   {"-0012", true}, {"12345678901234567890123", true},
        {"", false},    {"+", false},   {"-", false},    {"1.5", false},
        {"1e5", false}, {" 1", false},  {"1 ", false},   {"1\n", false},
        {"\n1", false}, {"+-1", false}, {"0x1F", false}, {"\xD9\xA3", false},  // Arabic 3
        {"1+", false},  {"--1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringExtension::isInteger(c.text), c.integer) << '"' << c.text << '"';
    }
    // Both calls must return a reference to the same object.
    EXPECT_EQ(&reInteger(), &reInteger());
}

}  // namespace
}  // namespace quarn
