#include "src/text/new_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace quarn::text {
namespace {

// Each pair of the text as given is joined once; what a join leaves is not joined again.
const struct {
    const char* in;
    const char* out;
} kCases[] = {
    {"", ""},
    {"plain", "plain"},
    {"a\r\nb", "a\nb"},
    {"a\rb", "a\rb"},
    {"a\nb", "a\nb"},
    {"\n\r", "\n\r"},
    {"\r\n\r\n", "\n\n"},
    {"\r\r\n", "\r\n"},
    {"end\r", "end\r"},
    {"\r\nstart", "\nstart"},
    {"a\r\nb\rc\n\r\r\n", "a\nb\rc\n\r\n"},
};

TEST(NewLines, CarriageReturnLineFeedBecomesLineFeed) {
    for (const auto& c : kCases) EXPECT_EQ(normalizeNewLines(c.in), c.out) << c.in;
}

TEST(NewLines, AppendKeepsWhatIsThere) {
    for (const auto& c : kCases) {
        // A CR already in `out` is not joined with a LF that starts the text appended.
        std::string out = "x\r";
        appendNormalizedNewLines(out, c.in);
        EXPECT_EQ(out, std::string("x\r") + c.out) << c.in;
    }
}

TEST(NewLines, InPlaceFromAnOffset) {
    for (const auto& c : kCases) {
        std::string s = std::string("\r\n|") + c.in;
        normalizeNewLinesInPlace(s, 3);
        EXPECT_EQ(s, std::string("\r\n|") + c.out) << c.in;

        std::string whole = c.in;
        normalizeNewLinesInPlace(whole);
        EXPECT_EQ(whole, c.out) << c.in;
    }
    std::string s = "a\r\n";
    normalizeNewLinesInPlace(s, 10);  // an offset past the end changes nothing
    EXPECT_EQ(s, "a\r\n");
}

// Long texts take the word-at-a-time search; a pair is found wherever it sits.
TEST(NewLines, LongText) {
    for (std::size_t at : {0u, 1u, 63u, 64u, 200u, 998u}) {
        std::string in(1000, 'x');
        in[at] = '\r';
        in[at + 1] = '\n';
        std::string want(1000, 'x');
        want.erase(at, 1);
        want[at] = '\n';
        EXPECT_EQ(normalizeNewLines(in), want) << at;
    }
}

}  // namespace
}  // namespace quarn::text
