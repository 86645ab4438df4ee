#pragma once

// The automatic cell styles of a content, as a streamed pass meets them.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "ods_common.h"

namespace quarn::ods {

// The automatic style that a streamed pass is inside: where it opened, its name, and the
// background of its first cell properties, if it has any.
struct OpenStyle {
    int depth = 0;
    // Defined after the first table.
    bool late = false;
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

// Reads the rest of a document for its styles, from inside `style` when it is open, handing each
// one to `put` as it ends; false when a style is nested in a style. Once a style raises an error,
// or a style is nested, the rest is read on and the styles are left alone: an error of the
// document further on comes first, as in a pass that read the whole document before its styles.
template <class Put>
bool readStyles(Reader& r, OpenStyle& style, const Put& put) {
    std::exception_ptr error;
    bool nested = false;
    for (;;) {
        const Token token = r.next();
        if (error || nested) {
            if (token != Token::End) continue;
            if (error) std::rethrow_exception(error);
            return false;
        }
        try {
            if (token == Token::StartElement) {
                const std::string_view name = r.name();
                if (is(name, "style:style")) {
                    if (style.depth != 0) {
                        nested = true;
                        continue;
                    }
                    style.begin(r, name, r.depth());
                } else if (is(name, "style:table-cell-properties")) {
                    style.properties(r);
                }
            } else if (token == Token::EndElement) {
                if (r.depth() != style.depth) continue;
                style.depth = 0;
                put(style);
            } else if (token == Token::End) {
                return true;
            }
        } catch (const QuarnError&) {
            error = std::current_exception();
        }
    }
}

}  // namespace quarn::ods
