/*
 * Reads a double from a character range independently of the process locale. decimalEnd first
 * marks out the prefix that is a number, and only that prefix reaches std::from_chars or strtod_l,
 * so both routes accept the same texts.
 */
#include "real_from_chars.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

#if defined(__APPLE__)
#include <xlocale.h>
#else
#include <locale.h>
#endif

namespace quarn {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The end of the decimal number at the front of [first, last), or first when there is none.
const char* decimalEnd(const char* first, const char* last) {
    const char* p = first;
    if (p != last && *p == '-') ++p;
    int digits = 0;
    while (p != last && isDigit(*p)) ++p, ++digits;
    if (p != last && *p == '.') {
        ++p;
        while (p != last && isDigit(*p)) ++p, ++digits;
    }
    if (digits == 0) return first;
    if (p != last && (*p == 'e' || *p == 'E')) {
        // The exponent is tried on a second pointer and taken only once a digit is seen: "1e+"
        // ends after the 1.
        const char* q = p + 1;
        if (q != last && (*q == '+' || *q == '-')) ++q;
        if (q != last && isDigit(*q)) {
            while (q != last && isDigit(*q)) ++q;
            p = q;
        }
    }
    return p;
}

}  // namespace

std::from_chars_result fromCharsRealByStrtod(const char* first, const char* last, double& value) {
    const char* end = decimalEnd(first, last);
    if (end == first) return {first, std::errc::invalid_argument};
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod_l needs a terminating NUL, which the caller's range need not have.
    const std::string text(first, end);
    errno = 0;
    const double d = strtod_l(text.c_str(), nullptr, c);
    // ERANGE can also come with a subnormal result, which is kept as a value. The test needs errno
    // cleared beforehand, since strtod_l never resets it.
    if (errno == ERANGE && (d == 0 || std::isinf(d))) return {end, std::errc::result_out_of_range};
    value = d;
    return {end, std::errc()};
}

std::from_chars_result fromCharsReal(const char* first, const char* last, double& value) {
#if defined(__cpp_lib_to_chars)
    const char* end = decimalEnd(first, last);
    if (end == first) return {first, std::errc::invalid_argument};
    return std::from_chars(first, end, value);
#else
    return fromCharsRealByStrtod(first, last, value);
#endif
}

}  // namespace quarn
