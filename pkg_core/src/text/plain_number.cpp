#include "plain_number.h"

#include <system_error>

#include "../portable/real_from_chars.h"
#include "text_utils.h"

namespace quarn::text {

bool readPlainInteger(std::string_view s, std::int64_t& out) {
    const std::size_t start = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    const std::size_t digits = s.size() - start;
    if (digits == 0) return false;
    // Eighteen digits always fit; a longer run is left to the checked reader once it is known
    // to be digits only.
    if (digits > 18) {
        for (std::size_t i = start; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
        }
        const auto value = tryParseInteger(s);
        if (!value) return false;
        out = *value;
        return true;
    }
    std::int64_t v = 0;
    for (std::size_t i = start; i < s.size(); ++i) {
        const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(s[i])) - '0';
        if (d > 9) return false;
        v = v * 10 + d;
    }
    out = s[0] == '-' ? -v : v;
    return true;
}

bool readPlainReal(std::string_view s, double& out) {
    if (s.empty()) return false;
    const std::size_t start = s[0] == '-' ? 1 : 0;
    std::size_t digits = 0;
    std::size_t decimals = 0;
    std::uint64_t mantissa = 0;  // wraps past 19 digits, when it is no longer used
    bool point = false;
    std::size_t k = start;
    for (; k < s.size(); ++k) {
        if (s[k] >= '0' && s[k] <= '9') {
            ++digits;
            if (point) ++decimals;
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(s[k] - '0');
        } else if (s[k] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    const bool exponent = k < s.size();
    if (exponent) {
        if (s[k] != 'e' && s[k] != 'E') return false;
        ++k;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        if (k == s.size()) return false;
        for (; k < s.size(); ++k) {
            if (s[k] < '0' || s[k] > '9') return false;
        }
    }
    if (digits <= 15 && !exponent) {
        // Up to fifteen digits the mantissa is an exact double and so is the power of ten: one
        // correctly rounded division gives the correctly rounded value of the decimal.
        static constexpr double kPowers[] = {1,   1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        out = static_cast<double>(mantissa) / kPowers[decimals];
    } else {
        // A value beyond the range of a double is left to the general reader, which rounds it
        // to an infinity or to zero.
        const auto result = fromCharsReal(s.data() + start, s.data() + s.size(), out);
        if (result.ec != std::errc() || result.ptr != s.data() + s.size()) return false;
    }
    if (start == 1) out = -out;
    return true;
}

}  // namespace quarn::text
