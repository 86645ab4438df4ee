/*
 * Pins exact results of the text helpers: number formatting and parsing, UTF-16 positions,
 * trimming, case mapping, UTF-8 checks and message shortening. The tests share no state and can
 * run in any order. Non-ASCII input is spelled as UTF-8 byte escapes, and a literal is split where
 * the next letter is a hex digit, since the escape would otherwise swallow it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pkg_core.h"

namespace quarn::text {
namespace {

// Plain notation reaches down to 0.000001 and up to 1e20, and a whole value there gets ".0"; 1e-7
// and 1e21 switch to an exponent, which has no ".0" and writes a plus sign when positive.
TEST(TextUtils, FormatRealShortest) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {3.0, "3.0"},
        {0.25, "0.25"},
        {0.000001, "0.000001"},
        {1e20, "100000000000000000000.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e21, "1e+21"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {-2.5, "-2.5"},
        {123456.789, "123456.789"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::nan(""), "NaN"},
    };
    // The texts are compared, not the values, so -0.0 and 0.0 stay distinct and NaN can be
    // checked.
    for (const auto& c : cases) EXPECT_EQ(formatReal(c.value), c.text) << c.text;
}

TEST(TextUtils, ParseInteger) {
    EXPECT_EQ(parseInteger(" 7 "), 7);
    EXPECT_EQ(parseInteger("-12"), -12);
    EXPECT_EQ(parseInteger("+0012"), 12);
    EXPECT_EQ(parseInteger("0x1F"), 31);
    // The minimum's magnitude is one more than the maximum, so the same digits without the sign
    // are refused below.
    EXPECT_EQ(parseInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parseInteger("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    for (const char* bad : {"", " ", "+", "1.5", "9223372036854775808", "0x", "1e5", "12a"}) {
        EXPECT_THROW(parseInteger(bad), FormatError) << bad;
    }
}

TEST(TextUtils, ParseNumber) {
    // std::get throws when the variant holds the other type, so these lines check the chosen type
    // as well as the value.
    EXPECT_EQ(std::get<std::int64_t>(parseNumber(" 42 ")), 42);
    EXPECT_EQ(std::get<double>(parseNumber("42.0")), 42.0);
    EXPECT_EQ(std::get<double>(parseNumber("1.5E-7")), 1.5e-7);
    EXPECT_EQ(std::get<double>(parseNumber(".5")), 0.5);
    EXPECT_EQ(std::get<double>(parseNumber("1e400")), std::numeric_limits<double>::infinity());
    EXPECT_EQ(std::get<double>(parseNumber("-1e400")), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(std::get<double>(parseNumber("1e-400")), 0.0);
    // Twenty digits exceed the 64-bit integer range, so the result is a double instead of an
    // error.
    EXPECT_EQ(std::get<double>(parseNumber("99999999999999999999")), 1e20);
    EXPECT_TRUE(std::isnan(std::get<double>(parseNumber("NaN"))));
    for (const char* bad : {"", "abc", "1,5", "inf", "nan", "1e", "--1", "."}) {
        EXPECT_THROW(parseNumber(bad), FormatError) << bad;
    }
}

TEST(TextUtils, Utf16Positions) {
    // In UTF-16 units, a is at 0, é at 1, the emoji's surrogate pair at 2 and 3, and z at 4; the
    // second argument of utf16Substr is an exclusive end.
    const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
    EXPECT_EQ(utf16Length(s), 5u);
    EXPECT_EQ(utf16Substr(s, 1, 2), "\xC3\xA9");
    EXPECT_EQ(utf16Substr(s, 2, 4), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16Substr(s, 4, 5), "z");
}

TEST(TextUtils, TrimUsesTheSystemWhitespace) {
    EXPECT_EQ(trim(" \t x y\xC2\xA0"), "x y");
    EXPECT_EQ(trim("\xE3\x80\x80"
                   "a"
                   "\xEF\xBB\xBF"),
              "a");
    EXPECT_EQ(trim("\xC2\xAD"
                   "a"),
              "\xC2\xAD"
              "a");  // a soft hyphen is no white space
    EXPECT_EQ(trim("   "), "");
}

TEST(TextUtils, CaseMappingIsFullAndLocaleIndependent) {
    EXPECT_EQ(toUpper("ab12"), "AB12");
    // One character becomes two here, so mapping character by character in place would not do.
    EXPECT_EQ(toUpper("stra\xC3\x9F"
                      "e"),
              "STRASSE");
    EXPECT_EQ(toUpper("i"), "I");
    EXPECT_EQ(toLower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

TEST(TextUtils, Utf8Validation) {
    EXPECT_TRUE(isValidUtf8("plain \xC3\xA9"));
    EXPECT_FALSE(isValidUtf8("\xE9"));
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_THROW(requireUtf8("ab\xFF", "x.xml"), FormatError);
    EXPECT_EQ(latin1ToUtf8("\xE9"), "\xC3\xA9");
}

TEST(TextUtils, ForMessageKeepsOneShortLine) {
    struct Case {
        // A std::string, because one case holds a NUL byte that would end a C string.
        std::string in;
        std::size_t most;
        std::string out;
    };
    // The "..." comes on top of the limit: 200 bytes kept give 203. With a limit of 3, "ab" is
    // kept alone because é would end at byte 4.
    const Case cases[] = {
        {"Sheet1", 200, "Sheet1"},
        {"a\nb\tc\rd", 200, "a\\nb\\tc\\rd"},
        {std::string("x\0y", 3), 200, "x\\0y"},
        {"\x1F\x7F", 200, "\\x1F\\x7F"},
        {"caf\xC3\xA9", 200, "caf\xC3\xA9"},
        {"bad\xFF", 200, "bad\\xFF"},
        {"abcdef", 3, "abc..."},
        // A character is not cut in two.
        {"ab\xC3\xA9", 3, "ab..."},
        {std::string(1000, 'v'), 200, std::string(200, 'v') + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(forMessage(c.in, c.most), c.out) << c.in;
}

}  // namespace
}  // namespace quarn::text
