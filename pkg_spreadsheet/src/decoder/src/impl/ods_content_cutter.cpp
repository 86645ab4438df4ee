/*
 * Ties the marker that ends a piece to the start tags a piece needs in front of it. openTags
 * parses the head with the marker appended and keeps a stack of the elements still open, each
 * rewritten by startTag from its parsed name and attributes. findPieceEnd finds the marker in raw
 * text without parsing.
 */
#include "ods_content_cutter.h"

#include <cstring>

namespace quarn::ods {

std::size_t findPieceEnd(const std::string& text, std::size_t from) {
    const std::string_view name = std::string_view(kPieceEndTag).substr(0, kPieceEnd.size() + 1);
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    // The scan seeks the marker's second character, so with `from` 10 a '_' at 11 can match at 10;
    // the offset also keeps q - 1 inside the text.
    for (const char* p = begin + std::min(from + 1, text.size()); p < end;) {
        const auto* q = static_cast<const char*>(std::memchr(p, name[1], end - p));
        if (q == nullptr) return std::string::npos;
        // Near the end the view is shortened, so a partial marker compares unequal.
        const std::string_view at(q - 1, std::min<std::size_t>(name.size(), end - q + 1));
        if (at == name) return static_cast<std::size_t>(q - 1 - begin);
        p = q + 1;
    }
    return std::string::npos;
}

namespace {

// A start tag that a reader reads as the element the reader is at.
std::string startTag(const Reader& r) {
    std::string tag = "<" + std::string(r.name());
    for (const auto& a : r.attributes()) {
        tag += ' ';
        tag += a.name;
        tag += "=\"";
        for (const char c : a.value) {
            switch (c) {
                case '&':
                    tag += "&amp;";
                    break;
                case '<':
                    tag += "&lt;";
                    break;
                case '"':
                    tag += "&quot;";
                    break;
                // Written literally, these three would be read back as spaces or line feeds.
                case '\t':
                    tag += "&#9;";
                    break;
                case '\n':
                    tag += "&#10;";
                    break;
                case '\r':
                    tag += "&#13;";
                    break;
                default:
                    tag += c;
            }
        }
        tag += '"';
    }
    tag += '>';
    return tag;
}

}  // namespace

std::vector<std::string> openTags(std::string head) {
    head += kPieceEndTag;
    Reader r(head, kPart);
    std::vector<std::string> tags;
    for (;;) {
        const Token token = r.next();
        if (token == Token::StartElement) {
            // The tags left enclose the marker, outermost first.
            if (r.name() == kPieceEnd) return tags;
            tags.push_back(startTag(r));
        } else if (token == Token::EndElement) {
            tags.pop_back();
        } else if (token == Token::End) {
            detail::readAlone();
        }
    }
}

}  // namespace quarn::ods
