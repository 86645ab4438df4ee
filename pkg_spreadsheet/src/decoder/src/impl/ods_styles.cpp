#include "ods_styles.h"

#include <string>

#include "ods_decoder.h"
#include "pkg_core.h"

namespace quarn {

using namespace ods;

bool OdsDecoder::_collectStyles(Reader& r) {
    OpenStyle style;
    _cellStylesByName.clear();
    for (;;) {
        const Token token = r.next();
        if (token == Token::StartElement) {
            const std::string_view name = r.name();
            if (is(name, "style:style")) {
                if (style.depth != 0) {
                    while (r.next() != Token::End) {
                    }
                    return false;
                }
                style.begin(r, name, r.depth());
            } else if (is(name, "style:table-cell-properties")) {
                style.properties(r);
            }
        } else if (token == Token::EndElement) {
            if (r.depth() != style.depth) continue;
            style.depth = 0;
            _putCellStyle(style.name, style.hasProperties, style.backgroundColor());
        } else if (token == Token::End) {
            return true;
        }
    }
}

const CellStyle* OdsDecoder::_getCellStyle(std::string_view name) const {
    const auto it = _cellStylesByName.find(std::string(name));
    return it != _cellStylesByName.end() ? it->second : CellStyle::defaultStyle();
}

void OdsDecoder::_putCellStyle(const std::string& name, bool hasCellProperties,
                               std::optional<std::string_view> backgroundColor) {
    if (!hasCellProperties) return;
    _bounds->addEntries("styles", 1, static_cast<std::int64_t>(name.size()));
    const CellStyle* style = CellStyle::defaultStyle();
    if (backgroundColor) {
        std::string color(*backgroundColor);
        if (const auto hash = color.find('#'); hash != std::string::npos) color.erase(hash, 1);
        style = _cellStylePool.intern("FF000000", "FF" + text::toUpper(color));
    }
    _cellStylesByName[name] = style;
}

}  // namespace quarn
