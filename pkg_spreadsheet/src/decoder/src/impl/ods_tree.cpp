/*
 * Decodes the whole content from a pugixml tree, in two walks: the styles first, so that cells can
 * look theirs up by name, then the tables that are wanted. Each table goes down through rows to
 * cells, and the results are handed to `_beginTable`, `_beginRow`, `_addCell`, `_endRow` and
 * `_endTable` in document order. Cell text is gathered by recursion through the markup of a
 * paragraph.
 */
#include <cstring>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "../xml/xml_tree.h"
#include "ods_cells.h"
#include "ods_common.h"
#include "ods_decoder.h"
#include "ods_rows.h"
#include "pkg_core.h"

// The pass over a document tree of the content, for the shapes that no streamed pass decodes
// exactly.

namespace quarn {

using namespace ods;

namespace {

using xml::forEachDescendant;

std::optional<std::string_view> attributeOf(const pugi::xml_node& node, const char* name) {
    const pugi::xml_attribute a = node.attribute(name);
    if (!a) return std::nullopt;
    return std::string_view(a.value());
}

}  // namespace

// The tree is built inside `content`, which is overwritten and must outlive `document`; its text
// is of no use to the caller afterwards.
void OdsDecoder::_parseTree(std::string& content) {
    pugi::xml_document document;
    // Whitespace-only text is kept, as a lone space between two spans belongs to the cell's text.
    // Line ends are left as written, because `_readString` normalizes them itself.
    const unsigned options = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol;
    const pugi::xml_parse_result result =
        document.load_buffer_inplace(content.data(), content.size(), options, pugi::encoding_utf8);
    if (!result) {
        throw FormatError(kPart + ": " + result.description() + " at offset " +
                          std::to_string(result.offset));
    }
    _parseStyles(document);
    forEachDescendant(document, "table:table", [this](const pugi::xml_node& table) {
        const auto name = attributeOf(table, "table:name");
        // The name is demanded before the filter is asked, so a table without one raises an error
        // whatever tables are wanted.
        if (!name) raiseMissing(nullptr, "table:table", "table:name");
        const std::string trimmed(text::trim(*name));
        if (_isWanted(trimmed)) _parseTable(table, trimmed);
        return true;
    });
}

void OdsDecoder::_parseStyles(const pugi::xml_node& document) {
    _cellStylesByName.clear();
    forEachDescendant(document, "style:style", [this](const pugi::xml_node& style) {
        const auto name = attributeOf(style, "style:name");
        if (!name) raiseMissing(nullptr, "style:style", "style:name");
        if (!attributeOf(style, "style:family")) {
            raiseMissing(nullptr, "style:style", "style:family");
        }
        bool hasProperties = false;
        std::optional<std::string_view> background;
        forEachDescendant(style, "style:table-cell-properties",
                          [&](const pugi::xml_node& properties) {
                              hasProperties = true;
                              background = attributeOf(properties, "fo:background-color");
                              // Stops the walk at the first properties element, the only one of a
                              // style that counts, even when it has no background.
                              return false;
                          });
        _putCellStyle(std::string(*name), hasProperties, background);
        return true;
    });
}

void OdsDecoder::_parseTable(const pugi::xml_node& table, const std::string& name) {
    _beginTable(name);
    // Rows are looked for at every depth, since they may sit inside header rows or row groups
    // rather than directly below the table.
    forEachDescendant(table, "table:table-row", [this](const pugi::xml_node& row) {
        _parseRow(row);
        return true;
    });
    _endTable();
}

void OdsDecoder::_parseRow(const pugi::xml_node& row) {
    _beginRow();
    for (const pugi::xml_node& cell : row.children()) {
        if (cell.type() != pugi::node_element) continue;
        if (std::strcmp(cell.name(), "table:table-cell") == 0 ||
            std::strcmp(cell.name(), "table:covered-table-cell") == 0) {
            _parseCell(cell);
        }
    }
    const auto repeat = attributeOf(row, "table:number-rows-repeated");
    std::string error;
    const std::int64_t n =
        repeat ? readRepeat(nullptr, "table:number-rows-repeated", *repeat, error) : 1;
    // The repeat count is known only by its attribute, 1 when absent; a message about a bad one
    // goes along with the row instead of being thrown here.
    _endRow(n, error);
}

void OdsDecoder::_parseCell(const pugi::xml_node& cell) {
    // The value is read before the repeat count, so an error in the value comes first.
    CellValue value = _readCell(cell);
    const auto repeat = attributeOf(cell, "table:number-columns-repeated");
    std::string error;
    const std::int64_t n =
        repeat ? readRepeat(nullptr, "table:number-columns-repeated", *repeat, error) : 1;
    const auto styleName = attributeOf(cell, "table:style-name");
    _addCell(std::move(value), styleName ? _getCellStyle(*styleName) : CellStyle::defaultStyle(), n,
             error);
}

CellValue OdsDecoder::_readCell(const pugi::xml_node& cell) const {
    CellAttributes a;
    for (const pugi::xml_attribute& attr : cell.attributes()) a.set(attr.name(), attr.value());
    // Only text cells are built from their paragraphs; other types take their value from the
    // attributes alone.
    if (!a.isText()) return readTypedValue(nullptr, cell.name(), a);
    CellValue value;
    for (const pugi::xml_node& p : cell.children("text:p")) {
        if (!isPresent(value)) {
            value = _readString(p);
        } else {
            // The value can only hold a string here, as the loop sets it from nothing but
            // `_readString`. Paragraphs "a" and "b" give "a\nb"; a cell without paragraphs keeps
            // the empty value.
            auto& s = std::get<std::string>(value);
            s += '\n';
            s += _readString(p);
        }
    }
    return value;
}

std::string OdsDecoder::_readString(const pugi::xml_node& element, std::size_t depth) const {
    std::string out;
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() == pugi::node_pcdata) {
            text::appendNormalizedNewLines(out, child.value());
        } else if (child.type() == pugi::node_element) {
            const std::string_view name = child.name();
            if (is(name, "text:s")) {
                out.append(spaceCount(nullptr, attributeOf(child, "text:c")), ' ');
            } else if (is(name, "text:tab")) {
                out += '\t';
            } else if (is(name, "text:line-break")) {
                out += '\n';
            } else {
                // Other elements, such as spans, add the text inside them. The limit bounds the
                // recursion, and with it the stack; spaces, tabs and line breaks do not recurse
                // and are still taken at the deepest level.
                if (depth == ParagraphText::kMaxDepth) {
                    raise<FormatError>(nullptr, "markup in a paragraph nested deeper than " +
                                                    std::to_string(ParagraphText::kMaxDepth) +
                                                    " levels");
                }
                text::appendNormalizedNewLines(out, _readString(child, depth + 1));
            }
        }
    }
    return out;
}

}  // namespace quarn
