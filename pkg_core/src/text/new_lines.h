#pragma once

// Line ends inside cell texts: every CR LF pair becomes a single LF, and a lone CR stays. The
// pairs are those of the text as given, replaced in one pass: "\r\r\n" gives "\r\n".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::text {

std::string normalizeNewLines(std::string_view s);

// Appends `s` to `out`, normalised; text without a CR is appended as it is.
void appendNormalizedNewLines(std::string& out, std::string_view s);

// Normalises s[from, end) in place and shortens `s` by the pairs it joined.
void normalizeNewLinesInPlace(std::string& s, std::size_t from = 0);

// Whether one of the bytes of `word` (eight bytes of a text, loaded as one) that `bytes` marks
// with its high bit is a CR: the look the short texts of the cell readers take, a word at a time.
inline bool wordHoldsCr(std::uint64_t word, std::uint64_t bytes = 0x8080808080808080u) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    const std::uint64_t x = word ^ (kOnes * '\r');
    return ((x - kOnes) & ~x & bytes) != 0;
}

}  // namespace quarn::text
