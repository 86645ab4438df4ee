/*
 * Builds cell colour pairs and hands out one shared object for equal pairs, so callers can compare
 * styles by pointer.
 */
#include "cell_style.h"

namespace quarn {

CellStyle::CellStyle(std::string foreground, std::string background)
    : _foreground(std::move(foreground)), _background(std::move(background)) {}

std::string CellStyle::toString() const {
    return "CellStyle(foreground: " + _foreground + ", background: " + _background + ")";
}

const CellStyle* CellStyle::defaultStyle() {
    static const CellStyle style("FF000000", "FFFFFFFF");
    return &style;
}

const CellStyle* CellStylePool::intern(const std::string& foreground,
                                       const std::string& background) {
    const CellStyle* fallback = CellStyle::defaultStyle();
    if (foreground == fallback->foreground() && background == fallback->background()) {
        return fallback;
    }
    // The NUL between the colours keeps pairs apart: "ab" with "c" and "a" with "bc" get different
    // keys.
    std::string key;
    key.reserve(foreground.size() + background.size() + 1);
    key.append(foreground).push_back('\0');
    key.append(background);
    // A new slot is null. The map owns styles through pointers, so handles survive a rehash.
    auto& slot = (*_styles)[key];
    if (!slot) slot = std::make_unique<CellStyle>(foreground, background);
    return slot.get();
}

}  // namespace quarn
