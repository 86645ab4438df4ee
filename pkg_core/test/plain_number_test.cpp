#include "src/text/plain_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "src/text/text_utils.h"

namespace quarn::text {
namespace {

TEST(PlainNumber, IntegersAgreeWithTheGeneralReader) {
    const char* const accepted[] = {
        "0",
        "7",
        "-0",
        "+12",
        "-12",
        "0012",
        "999999999999999999",   // eighteen digits, the direct path
        "-999999999999999999",  // eighteen digits after the sign
        "1234567890123456789",  // nineteen digits, the checked path
        "9223372036854775807",
        "-9223372036854775808",
        "+0000000000000000000042",
    };
    for (const char* s : accepted) {
        std::int64_t value = -1;
        ASSERT_TRUE(readPlainInteger(s, value)) << s;
        EXPECT_EQ(value, tryParseInteger(s).value()) << s;
    }
    // Refused: what the general reader also takes (white space, hexadecimal) and what does not
    // fit or is no integer.
    const char* const refused[] = {
        "",
        "-",
        "+",
        " 1",
        "1 ",
        "0x1F",
        "1.0",
        "1e3",
        "--1",
        "+-1",
        "1-",
        "9223372036854775808",
        "-9223372036854775809",
        "99999999999999999999",
        "12a",
        "\xD9\xA1",  // a digit of another script
    };
    for (const char* s : refused) {
        std::int64_t value = 42;
        EXPECT_FALSE(readPlainInteger(s, value)) << s;
        EXPECT_EQ(value, 42) << s;
    }
}

bool sameDouble(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(PlainNumber, RealsAgreeWithTheGeneralReader) {
    const char* const accepted[] = {
        "0.0",
        "-0.0",  // keeps its sign
        "12.5",
        "-12.5",
        ".5",
        "-.5",
        "7.",
        "0.1",
        "0.30000000000000004",
        "123456789012345.6",   // fifteen digits, divided
        "1234567890123456.7",  // sixteen, read in full
        "12345678901234567890123456789.5",
        "99999999999999999999",  // beyond the 64-bit range
        "1E+021",
        "-1e-7",
        "2.5e3",
        "1.7976931348623157e308",
        "4.9e-324",
    };
    for (const char* s : accepted) {
        double value = 0;
        ASSERT_TRUE(readPlainReal(s, value)) << s;
        EXPECT_TRUE(sameDouble(value, parseReal(s))) << s << ": " << value;
    }
    const char* const refused[] = {
        "",       "-",   ".",  "-.",   "+1.5",  " 1.5", "1.5 ",     "1..5",      "1.5.",
        "1e",     "1e+", "e5", "1e5.", "0x1p3", "NaN",  "Infinity", "-Infinity", "1,5",
        "1e400",  // beyond a double: the general reader makes it an infinity
        "1e-400",
    };
    for (const char* s : refused) {
        double value = 42;
        EXPECT_FALSE(readPlainReal(s, value)) << s;
        EXPECT_EQ(value, 42) << s;
    }
}

// The shortcut through one division is exact only while both operands are; random decimals of
// every length up to the switch and past it come out as the general reader reads them.
TEST(PlainNumber, RandomDecimalsAgreeWithTheGeneralReader) {
    std::mt19937_64 random(20240611);
    for (int n = 0; n < 20000; ++n) {
        const int digits = 1 + static_cast<int>(random() % 18);
        std::string s = random() % 2 ? "-" : "";
        const int point = static_cast<int>(random() % (digits + 1));
        for (int k = 0; k < digits; ++k) {
            if (k == point) s += '.';
            s += static_cast<char>('0' + random() % 10);
        }
        double value = 0;
        ASSERT_TRUE(readPlainReal(s, value)) << s;
        ASSERT_TRUE(sameDouble(value, parseReal(s))) << s;
    }
}

}  // namespace
}  // namespace quarn::text
