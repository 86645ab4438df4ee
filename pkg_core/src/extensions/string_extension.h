#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// Operations on a text. Positions count UTF-16 code units.
class StringExtension {
  public:
    // Code units from start up to end (clamped to the length), or to the end without `end`.
    // Throws RangeError for a start below 0, beyond the length or beyond the clamped end.
    static std::string getRange(std::string_view s, long long start,
                                std::optional<long long> end = std::nullopt);

    // The text before the last "."; the text unchanged without a ".".
    static std::string beforeLast(std::string_view s);

    // Both texts lower-cased (locale-independent), then compared.
    static bool equalsIgnoreCase(std::string_view s, std::string_view other);

    // An optional "+" or "-", then one or more ASCII digits, nothing else.
    static bool isInteger(std::string_view s);
};

}  // namespace quarn
