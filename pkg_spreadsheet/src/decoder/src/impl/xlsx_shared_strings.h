#pragma once

// What the shared strings and the cells of a worksheet share: the texts of runs and cells, whose
// characters that XML cannot hold are escaped.

#include <string>
#include <string_view>

#include "xlsx_decoder.h"

namespace quarn::xlsx {

// A cell's text with its escapes decoded. An escaped carriage return stays: it is part of the
// cell's text, unlike a line end of the XML.
inline std::string cellText(std::string_view raw) {
    if (raw.find("_x") == std::string_view::npos) return std::string(raw);
    return XlsxDecoder::decodeEscapes(raw);
}

}  // namespace quarn::xlsx
