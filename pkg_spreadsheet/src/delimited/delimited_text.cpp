#include "delimited_text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../parallel/workers.h"

namespace quarn {

namespace detail {

namespace {

// Whether `bytes` are well-formed UTF-8, checked in pieces of about `pieceBytes` on the workers
// (0: in one). A piece starts at a byte that is not a continuation byte: in well-formed text such
// a byte starts a sequence, so no sequence crosses the cut, and well-formed pieces joined are
// well-formed.
bool isValidUtf8(std::string_view bytes, const Workers& workers, std::size_t pieceBytes) {
    if (!workers.parallel() || pieceBytes == 0 || bytes.size() / 2 < pieceBytes) {
        return text::isValidUtf8(bytes);
    }
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = pieceBytes >= bytes.size() - start ? bytes.size() : start + pieceBytes;
        while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) {
            ++end;
        }
        pieces.push_back(bytes.substr(start, end - start));
        start = end;
    }
    std::vector<char> valid(pieces.size());
    workers.forEach(pieces.size(), [&](std::size_t i) { valid[i] = text::isValidUtf8(pieces[i]); });
    return std::all_of(valid.begin(), valid.end(), [](char v) { return v != 0; });
}

}  // namespace

std::string_view delimitedText(std::string_view bytes, std::string& converted,
                               const Workers& workers, std::size_t pieceBytes) {
    // Some programs save delimited text as UTF-16 or UTF-32 with a byte-order mark; read as
    // Latin-1 it would become NULs between the characters. The UTF-32 little-endian mark starts
    // as the UTF-16 one does, so it is looked for first.
    const bool utf32le = bytes.starts_with(std::string_view("\xFF\xFE\0\0", 4));
    if (utf32le || bytes.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        if (auto text = text::utf32ToUtf8(bytes.substr(4), !utf32le)) {
            converted = std::move(*text);
        } else {
            converted = text::latin1ToUtf8(bytes);
        }
        return converted;
    }
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        if (auto text = text::utf16ToUtf8(bytes.substr(2), bytes[0] == '\xFE')) {
            converted = std::move(*text);
        } else {
            converted = text::latin1ToUtf8(bytes);
        }
        return converted;
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (isValidUtf8(bytes, workers, pieceBytes)) return bytes;
    converted = text::latin1ToUtf8(bytes);
    return converted;
}

void appendLines(std::string_view text, std::vector<std::string_view>& lines) {
    forEachLine(text, [&lines](std::string_view line) { lines.push_back(line); });
}

}  // namespace detail

std::string_view delimitedText(std::string_view bytes, std::string& converted) {
    return detail::delimitedText(bytes, converted, detail::Workers(1), 0);
}

std::string readDelimitedText(const File& file) {
    std::string bytes = readFileBytes(file.path());
    std::string converted;
    const std::string_view text = delimitedText(bytes, converted);
    if (text.data() == converted.data()) return converted;
    // The text is the bytes, less a byte-order mark at the front.
    bytes.erase(0, bytes.size() - text.size());
    return bytes;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    const char* const base = text.data();
    const std::size_t n = text.size();
    if (n == 0) return {};
    // Every line but the last ends in a break character, so this bounds the count; reserving it
    // saves growing a large list step by step.
    std::size_t breaks = 0;
    for (const char c : {'\n', '\r'}) {
        for (const char* p = base;
             (p = static_cast<const char*>(std::memchr(p, c, n - (p - base)))); ++p) {
            ++breaks;
        }
    }
    std::vector<std::string_view> lines;
    lines.reserve(breaks + 1);
    adviseHugePages(reinterpret_cast<char*>(lines.data()), lines.capacity() * sizeof(lines[0]));
    detail::appendLines(text, lines);
    return lines;
}

}  // namespace quarn
