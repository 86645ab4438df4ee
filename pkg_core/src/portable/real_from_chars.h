#pragma once

#include <charconv>

namespace quarn {

// std::from_chars for a double, on every standard library: libc++ offers only the integer
// overloads before its version 20, and it is the library of macOS. Reads the longest prefix of the
// plain decimal form (an optional "-", digits with at most one point, at least one digit, then an
// optional exponent "e" or "E", sign, digits) and nothing else: no "+", no white space, no
// hexadecimal, no "inf" or "nan". The result is as std::from_chars gives it: `ptr` after the
// number, or errc::invalid_argument with `ptr` at `first`; errc::result_out_of_range when the
// value rounds to zero or to an infinity, `value` then untouched.
std::from_chars_result fromCharsReal(const char* first, const char* last, double& value);

// The reading that fromCharsReal uses where std::from_chars has no double: strtod in the "C"
// locale over the same prefix. Exposed so that tests hold it to the standard one.
std::from_chars_result fromCharsRealByStrtod(const char* first, const char* last, double& value);

}  // namespace quarn
