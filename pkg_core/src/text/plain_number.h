#pragma once

// The plain forms in which spreadsheet writers store numbers, read without the general reader
// of text_utils.h. Each gives exactly what the general reader gives for the texts it accepts and
// refuses the rest, which the caller then hands to the general reader.

#include <cstdint>
#include <string_view>

namespace quarn::text {

// Decimal digits after an optional "+" or "-", within the signed 64-bit range: the value that
// tryParseInteger gives. White space, hexadecimal and everything else is refused.
bool readPlainInteger(std::string_view s, std::int64_t& out);

// Decimal digits with at most one "." among them, after an optional "-", and an optional
// exponent ("-12.5", ".5", "7.", "1E+021"): the correctly rounded double, as parseReal gives it.
// No "+" in front, no white space, and no value beyond the range of a double.
bool readPlainReal(std::string_view s, double& out);

}  // namespace quarn::text
