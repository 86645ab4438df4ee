#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::detail {

// The formula text that a cell sharing another cell's formula stands for: `formula` as written
// in the cell that holds it, with each relative reference moved by `rows` and `columns` (the
// sharing cell's distance from that cell). Absolute parts ($A, $1) stay; texts in quotes, quoted
// sheet names, bracketed parts and function names are passed over. A reference moved off the
// sheet becomes #REF!.
std::string shiftFormula(std::string_view formula, std::int64_t rows, std::int64_t columns);

}  // namespace quarn::detail
