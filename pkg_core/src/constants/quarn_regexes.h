#pragma once

#include <string_view>

namespace quarn {

// The integer pattern ^[+-]?\d+$ (not multi-line, ASCII digits only), as a scanner that accepts
// exactly the texts the pattern matches.
class IntegerPattern {
  public:
    bool hasMatch(std::string_view s) const;
};

// The process-wide integer pattern, made on its first use.
const IntegerPattern& reInteger();

}  // namespace quarn
