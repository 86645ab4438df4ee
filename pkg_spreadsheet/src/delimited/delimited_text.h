#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pkg_core.h"

namespace quarn {

namespace detail {
class Workers;
}  // namespace detail

// The text of delimited bytes: the bytes themselves when they are well-formed UTF-8 (a UTF-8
// byte-order mark at the very start dropped); otherwise their conversion, kept in `converted`:
// UTF-16 with a byte-order mark, or else each byte read as one Latin-1 character. The result
// points into `bytes` or into `converted`.
std::string_view delimitedText(std::string_view bytes, std::string& converted);

// The text of a delimited file: its bytes as UTF-8 when they are well-formed UTF-8, otherwise each
// byte read as one Latin-1 character. A UTF-8 byte-order mark at the very start is dropped.
// Throws FileSystemError naming the path and the reason when the file cannot be read.
std::string readDelimitedText(const File& file);

// The lines of a text, split at "\n", "\r\n" or a lone "\r"; a break at the very end adds no empty
// line, and an empty text has no line. The views point into `text`.
std::vector<std::string_view> splitLines(std::string_view text);

namespace detail {

// delimitedText, with a large text checked for UTF-8 on the workers in pieces of about
// `pieceBytes` (0: in one piece).
std::string_view delimitedText(std::string_view bytes, std::string& converted,
                               const Workers& workers, std::size_t pieceBytes);

// Hands the lines of `text`, as splitLines splits them, to `line` one at a time, in order.
template <class Line>
void forEachLine(std::string_view text, Line&& line) {
    const char* const base = text.data();
    const std::size_t n = text.size();
    // The next "\n" and "\r" at or after the current position, each found once; a text without
    // one kind of break scans for it only once.
    auto find = [&](char c, std::size_t from) {
        const void* hit = from < n ? std::memchr(base + from, c, n - from) : nullptr;
        return hit == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    };
    std::size_t nextLf = find('\n', 0);
    std::size_t nextCr = find('\r', 0);
    std::size_t start = 0;
    while (start < n) {
        if (nextLf < start) nextLf = find('\n', start);
        if (nextCr < start) nextCr = find('\r', start);
        const std::size_t end = std::min(nextLf, nextCr);
        line(std::string_view(base + start, end - start));
        if (end == n) break;
        start = (text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ? end + 2 : end + 1;
    }
}

// Appends the lines of `text`, as splitLines splits them, to `lines`.
void appendLines(std::string_view text, std::vector<std::string_view>& lines);

}  // namespace detail

}  // namespace quarn
