#pragma once

#include <string>
#include <string_view>

namespace quarn::detail {

// The normal form's rule for the text of one cell, as a Sheet applies it to every cell it takes
// over: line breaks and tabs become markers, then the cell is trimmed (white space at both ends,
// then one leading soft hyphen). `mayHoldBreaks` false says the text holds no line break and no
// tab. The result is a part of `cell`, or `converted`, which then holds the text with its markers.
// For a writer that makes the normal form's text without building the sheet.
std::string_view normalCellText(std::string_view cell, bool mayHoldBreaks, std::string& converted);

}  // namespace quarn::detail
