#include "quarn_regexes.h"

namespace quarn {

bool IntegerPattern::hasMatch(std::string_view s) const {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // At least one digit, and nothing but digits up to the very end: the end anchor does not
    // match before a trailing line break.
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

const IntegerPattern& reInteger() {
    static const IntegerPattern pattern;
    return pattern;
}

}  // namespace quarn
