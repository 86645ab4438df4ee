#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "cell_style.h"

namespace quarn {

// A decoded cell value: absent, text, integer, real or boolean.
using CellValue = std::variant<std::monostate, std::string, std::int64_t, double, bool>;

inline bool isPresent(const CellValue& v) { return !std::holds_alternative<std::monostate>(v); }

using ValueRow = std::vector<CellValue>;
using CellStyleRow = std::vector<const CellStyle*>;  // nullptr: absent entry

// One decoded sheet. Row i is sheet row i + 1; entry j of a row is column j + 1.
class SpreadsheetTable {
public:
    std::vector<ValueRow> rows;
    std::vector<CellStyleRow> styles;
    std::int64_t maxRows = 0;
    std::int64_t maxCols = 0;
};

}  // namespace quarn
