#include "cell_style.h"

#include <memory>
#include <unordered_map>

namespace quarn {

CellStyle::CellStyle(std::string foreground, std::string background)
    : _foreground(std::move(foreground)), _background(std::move(background)) {}

std::string CellStyle::toString() const {
    return "CellStyle(foreground: " + _foreground + ", background: " + _background + ")";
}

const CellStyle* CellStyle::intern(const std::string& foreground, const std::string& background) {
    // Lives for the process, so handles stay valid; a decoder interns a handful of styles per
    // workbook, so the pool stays small.
    static auto* pool = new std::unordered_map<std::string, std::unique_ptr<CellStyle>>();
    std::string key;
    key.reserve(foreground.size() + background.size() + 1);
    key.append(foreground).push_back('\0');
    key.append(background);
    auto& slot = (*pool)[key];
    if (!slot) slot = std::make_unique<CellStyle>(foreground, background);
    return slot.get();
}

const CellStyle* CellStyle::defaultStyle() {
    static const CellStyle* style = intern("FF000000", "FFFFFFFF");
    return style;
}

}  // namespace quarn
