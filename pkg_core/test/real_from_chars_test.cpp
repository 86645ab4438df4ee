/*
 * Checks how the prefix of a text is read as a double, with the result conventions of
 * std::from_chars: a pointer past what was used, an error code, and a value written only on
 * success. A table fixes the accepted grammar for both readers. Where the standard library can
 * read doubles, generated decimals then compare the strtod reader with it bit by bit.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "pkg_core.h"

namespace quarn {
namespace {

using Reader = std::from_chars_result (*)(const char*, const char*, double&);

// Comparing with == would let 0.0 pass for -0.0, so the bytes are compared.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Both readings, the one in use and the strtod one that stands in where std::from_chars has no
// double (libc++ before version 20), take the same prefixes and give the same results.
TEST(RealFromChars, ReadsThePlainDecimalPrefixOnly) {
    // An exponent without digits is not part of the number: "1e+" uses one character and gives 1.
    // A number out of range is still consumed whole, so "1e400" uses five, whereas invalid text
    // uses none.
    const struct {
        const char* text;
        std::size_t used;  // 0: invalid_argument
        std::errc error;
        double value;
    } cases[] = {
        {"3.25", 4, std::errc(), 3.25},
        {"-1E+021", 7, std::errc(), -1e21},
        {"1.", 2, std::errc(), 1.0},
        {".5", 2, std::errc(), 0.5},
        {"-0", 2, std::errc(), -0.0},
        {"007", 3, std::errc(), 7.0},
        {"1e", 1, std::errc(), 1.0},
        {"1e+", 1, std::errc(), 1.0},
        {"2E-3x", 4, std::errc(), 0.002},
        {"0x1A", 1, std::errc(), 0.0},
        {"1.2.3", 3, std::errc(), 1.2},
        {"12345678901234567890", 20, std::errc(), 12345678901234567890.0},
        {"0.1000000000000000055511151231257827", 36, std::errc(), 0.1},
        {"4.9e-324", 8, std::errc(), 4.9e-324},
        {"1e400", 5, std::errc::result_out_of_range, 0},
        {"-1e400", 6, std::errc::result_out_of_range, 0},
        {"1e-400", 6, std::errc::result_out_of_range, 0},
        {"+1", 0, std::errc::invalid_argument, 0},
        {" 1", 0, std::errc::invalid_argument, 0},
        {"inf", 0, std::errc::invalid_argument, 0},
        {"nan", 0, std::errc::invalid_argument, 0},
        {"-", 0, std::errc::invalid_argument, 0},
        {".", 0, std::errc::invalid_argument, 0},
        {"-.e1", 0, std::errc::invalid_argument, 0},
        {"", 0, std::errc::invalid_argument, 0},
    };
    for (Reader read : {&fromCharsReal, &fromCharsRealByStrtod}) {
        for (const auto& c : cases) {
            const std::string text = c.text;
            // A value that no row expects, so a write on failure shows up.
            double value = 42.0;
            const auto result = read(text.data(), text.data() + text.size(), value);
            EXPECT_EQ(result.ptr - text.data(), static_cast<std::ptrdiff_t>(c.used)) << text;
            EXPECT_EQ(result.ec, c.error) << text;
            const double expected = c.error == std::errc() ? c.value : 42.0;  // untouched on error
            EXPECT_TRUE(sameBits(value, expected)) << text << " gave " << value;
        }
    }
}

#if defined(__cpp_lib_to_chars)
// Where the standard library reads doubles, the strtod reading must round every decimal the same
// way: many digits, long fractions, exponents near both ends of the range.
TEST(RealFromChars, TheStrtodReadingRoundsAsTheStandardOne) {
    // A fixed start value makes each run produce the same texts, so a failure can be repeated.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto next = [&state](std::uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short periods, so the upper 31 are used.
        return (state >> 33) % bound;
    };
    for (int n = 0; n < 20000; ++n) {
        std::string text = next(2) ? "-" : "";
        const std::uint64_t digits = 1 + next(25);
        // The values 0 and `digits` give no point at all. With three digits, 1 gives the form
        // "d.dd".
        const std::uint64_t point = next(digits + 1);
        for (std::uint64_t k = 0; k < digits; ++k) {
            if (k == point && k > 0) text += '.';
            text += static_cast<char>('0' + next(10));
        }
        // Exponents run from -350 to 349, past both ends of the double range, so the error codes
        // are compared as well.
        if (next(2)) text += "e" + std::to_string(static_cast<int>(next(700)) - 350);
        // Both start equal, so they still match when an error leaves them untouched.
        double standard = 1.5, byStrtod = 1.5;
        const auto a = std::from_chars(text.data(), text.data() + text.size(), standard);
        const auto b = fromCharsRealByStrtod(text.data(), text.data() + text.size(), byStrtod);
        ASSERT_EQ(a.ptr, b.ptr) << text;
        ASSERT_EQ(a.ec, b.ec) << text;
        ASSERT_TRUE(sameBits(standard, byStrtod)) << text << ": " << standard << " " << byStrtod;
    }
}
#endif

}  // namespace
}  // namespace quarn
