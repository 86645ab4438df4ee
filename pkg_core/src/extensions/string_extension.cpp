#include "string_extension.h"

#include "../constants/quarn_regexes.h"
#include "../errors/quarn_error.h"
#include "../text/text_utils.h"

namespace quarn {

std::string StringExtension::getRange(std::string_view s, long long start,
                                      std::optional<long long> end) {
    const auto length = static_cast<long long>(text::utf16Length(s));
    long long stop = length;
    if (end && *end < length) stop = *end;
    if (start < 0 || start > length || start > stop) {
        throw RangeError("Range " + std::to_string(start) + ".." +
                         (end ? std::to_string(*end) : std::string()) +
                         " is invalid for a text of length " + std::to_string(length));
    }
    return text::utf16Substr(s, static_cast<std::size_t>(start), static_cast<std::size_t>(stop));
}

std::string StringExtension::beforeLast(std::string_view s) {
    // "." is a single code unit and never part of a multi-byte sequence, so the byte position
    // cuts the text exactly where the code-unit position would.
    const auto dot = s.rfind('.');
    if (dot == std::string_view::npos) return std::string(s);
    return std::string(s.substr(0, dot));
}

bool StringExtension::equalsIgnoreCase(std::string_view s, std::string_view other) {
    return text::toLower(s) == text::toLower(other);
}

bool StringExtension::isInteger(std::string_view s) {
    return reInteger().hasMatch(s);
}

}  // namespace quarn
