#pragma once

// The automatic cell styles of a content, as a streamed pass meets them.

#include <optional>
#include <string>
#include <string_view>

#include "ods_common.h"

namespace quarn::ods {

// The automatic style that a streamed pass is inside: where it opened, its name, and the
// background of its first cell properties, if it has any.
struct OpenStyle {
    int depth = 0;
    std::string name;
    bool hasProperties = false;
    std::optional<std::string> background;

    // At a style:style element, which must name itself and its family.
    void begin(const Reader& r, std::string_view element, int at) {
        const auto styleName = r.attribute("style:name");
        if (!styleName) raiseMissing(&r, element, "style:name");
        if (!r.attribute("style:family")) raiseMissing(&r, element, "style:family");
        depth = at;
        name = *styleName;
        hasProperties = false;
        background.reset();
    }
    // At a style:table-cell-properties element: only the first one of a style counts.
    void properties(const Reader& r) {
        if (depth == 0 || hasProperties) return;
        hasProperties = true;
        if (const auto colour = r.attribute("fo:background-color")) background.emplace(*colour);
    }
    std::optional<std::string_view> backgroundColor() const {
        return background ? std::optional<std::string_view>(*background) : std::nullopt;
    }
};

}  // namespace quarn::ods
