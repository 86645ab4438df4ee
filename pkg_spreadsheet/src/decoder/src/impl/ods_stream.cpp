#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "../../../parallel/read_alone.h"
#include "../xml/xml_reader.h"
#include "ods_cells.h"
#include "ods_common.h"
#include "ods_content_cutter.h"
#include "ods_decoder.h"
#include "ods_pieces.h"
#include "ods_rows.h"
#include "ods_styles.h"
#include "pkg_core.h"

// The streamed pass over the content, or over a piece of it, that reads its styles and tables.

namespace quarn {

using namespace ods;

namespace {

// The styles of the last few names that cells gave, each once `named` holds it: from then on
// the look-up gives the same style for that name until the pass ends. Rows mostly switch
// between a few styles, which a one-name memory would look up at every switch.
class RecentStyles {
  public:
    const CellStyle* find(std::string_view name) const {
        for (const Entry& e : _entries) {
            if (e.style != nullptr && e.name == name) return e.style;
        }
        return nullptr;
    }
    void put(const std::string& name, const CellStyle* style) {
        Entry& e = _entries[_next];
        _next = (_next + 1) % kSize;
        e.name = name;
        e.style = style;
    }

  private:
    static constexpr std::size_t kSize = 4;
    struct Entry {
        std::string name;
        const CellStyle* style = nullptr;
    };
    std::array<Entry, kSize> _entries;
    std::size_t _next = 0;
};

// How a pass goes on after a late style.
enum class AfterLateStyle { readOn, cellsAgain, tree };

// At the end of a late style with cell properties, which `rows` takes. When a cell before it
// named the style, a pass on one thread (`alone`) reads the rest for its styles only, and the
// cells are read again once all are known. Kept out of the loop over the cells.
template <class Rows>
[[gnu::noinline, gnu::cold]] AfterLateStyle endLateStyle(Reader& r, OpenStyle& style, Rows& rows,
                                                         bool alone) {
    rows.lateStyle(style);
    if (!alone || !rows.named().has(style.name)) return AfterLateStyle::readOn;
    return readStyles(r, style,
                      [&rows](const OpenStyle& s) {
                          if (s.hasProperties) rows.lateStyle(s);
                      })
               ? AfterLateStyle::cellsAgain
               : AfterLateStyle::tree;
}

}  // namespace

template <class Rows>
OdsDecoder::Pass OdsDecoder::_parseStream(Reader& r, bool stylesKnown, Rows& rows, Piece* piece) {
    int tableDepth = 0, rowDepth = 0, cellDepth = 0, paragraphDepth = 0;
    bool tableSeen = false;
    if (piece != nullptr) {
        // The context's start tags stand for elements that are open where the piece begins.
        for (int i = 0; i < piece->contextTags; ++i) {
            if (r.next() != Token::StartElement) detail::readAlone();
        }
        if (piece->inTable) tableDepth = piece->contextTags;
        tableSeen = piece->tableSeen;
    }
    std::int64_t rowRepeat = 1;
    std::string rowRepeatError;

    // The cell being read: its paragraphs' text, or the text or boolean of its typed value.
    bool cellIsText = false;
    int paragraphs = 0;
    TypedText cellTyped = TypedText::Written;
    TypedBuffer cellText;
    const CellStyle* const defaultStyle = CellStyle::defaultStyle();
    const CellStyle* cellStyle = nullptr;
    std::int64_t cellRepeat = 1;
    std::string cellRepeatError;
    ParagraphText text;

    // The style being read.
    OpenStyle style;

    // Neighbouring cells mostly share their style. Kept as copies: the reader's views end with
    // their token. Past NamedStyles::kMost names, a name is looked up again when it is not the
    // last one.
    RecentStyles recentStyles;
    std::string lastStyleName;
    const CellStyle* lastStyle = nullptr;

    // The rest of the document is read, so that the next pass meets a well-formed one. A piece
    // is read again whole by the caller.
    auto fallBack = [&r, piece](Pass pass) {
        if (piece != nullptr) return pass;
        while (r.next() != Token::End) {
        }
        return pass;
    };

    for (;;) {
        const Token token = r.next();
        if (token == Token::Text) {
            if (paragraphDepth != 0) text.appendText(r.text());
        } else if (token == Token::StartElement) {
            const std::string_view name = r.name();
            const int depth = r.depth();
            if (piece != nullptr && piece->marked && name == kPieceEnd) {
                piece->reachedEnd = true;
                piece->endDepth = depth - 1;
                piece->endInTable = tableDepth != 0;
                return Pass::Done;
            }
            if (paragraphDepth != 0 && takeParagraphElement(r, name, text)) continue;
            if (is(name, "table:table-cell") || is(name, "table:covered-table-cell")) {
                if (rowDepth == 0 || depth != rowDepth + 1) continue;
                cellDepth = depth;
                CellAttributes a;
                for (const auto& attr : r.attributes()) a.set(attr.name, attr.value);
                cellRepeat = 1;
                cellRepeatError.clear();
                if (a.repeat) {
                    cellRepeat =
                        readRepeat(&r, "table:number-columns-repeated", *a.repeat, cellRepeatError);
                }
                cellStyle = defaultStyle;
                if (a.styleName) {
                    if (const CellStyle* recent = recentStyles.find(*a.styleName)) {
                        cellStyle = recent;
                        // As the look-up of this name would leave it: another name that comes
                        // next is looked up.
                        lastStyle = nullptr;
                    } else {
                        if (*a.styleName != lastStyleName || lastStyle == nullptr) {
                            lastStyleName.assign(*a.styleName);
                            lastStyle = _namedStyle(rows.named(), lastStyleName);
                            if (!rows.named().overflow && lastStyle != nullptr) {
                                recentStyles.put(lastStyleName, lastStyle);
                            }
                        }
                        cellStyle = lastStyle;
                    }
                }
                const CellKind kind = a.kind();
                cellIsText = kind == CellKind::Text;
                if (cellIsText) {
                    paragraphs = 0;
                    text.clear();
                } else {
                    cellTyped = readTypedText(&r, name, kind, a, cellText);
                }
            } else if (is(name, "text:p")) {
                if (cellDepth == 0 || depth != cellDepth + 1 || !cellIsText) continue;
                if (paragraphs++ != 0) text.str() += '\n';
                text.beginParagraph();
                paragraphDepth = depth;
            } else if (is(name, "table:table-row")) {
                if (tableDepth == 0) continue;
                if (rowDepth != 0) return fallBack(Pass::Tree);
                rowDepth = depth;
                const auto repeat = r.attribute("table:number-rows-repeated");
                rowRepeat = 1;
                rowRepeatError.clear();
                if (repeat) {
                    rowRepeat =
                        readRepeat(&r, "table:number-rows-repeated", *repeat, rowRepeatError);
                }
                rows.beginRow();
            } else if (is(name, "table:table")) {
                if (tableDepth != 0) return fallBack(Pass::Tree);
                const auto tableName = r.attribute("table:name");
                if (!tableName) raiseMissing(&r, name, "table:name");
                // The pieces after it read its rows behind a start tag without attributes.
                if (piece != nullptr) {
                    for (const auto& a : r.attributes()) {
                        if (a.name.substr(0, 5) == "xmlns") detail::readAlone();
                    }
                }
                if (!tableSeen) rows.firstTable();
                tableSeen = true;
                std::string trimmedName(text::trim(*tableName));
                if (!_isWanted(trimmedName)) {
                    // Its contents are checked as the reader scans past them, and not read.
                    r.skipElement();
                    continue;
                }
                tableDepth = depth;
                rows.beginTable(trimmedName);
            } else if (is(name, "style:style")) {
                if (stylesKnown) continue;
                if (style.depth != 0) return fallBack(Pass::Tree);
                if (tableSeen) rows.lateStyleSeen();
                style.begin(r, name, depth);
                style.late = tableSeen;
            } else if (is(name, "style:table-cell-properties")) {
                style.properties(r);
            }
        } else if (token == Token::EndElement) {
            const int depth = r.depth();
            // A piece that more of the content follows must leave its context open.
            if (piece != nullptr && piece->marked && depth <= piece->floor) detail::readAlone();
            if (paragraphDepth != 0) {
                if (depth == paragraphDepth) {
                    paragraphDepth = 0;
                } else {
                    text.endElement();
                }
            } else if (depth == cellDepth) {
                cellDepth = 0;
                if (cellIsText) {
                    if (paragraphs != 0) {
                        rows.addText(text.str(), cellStyle, cellRepeat, cellRepeatError);
                    } else {
                        rows.addEmpty(cellStyle, cellRepeat, cellRepeatError);
                    }
                } else if (cellTyped == TypedText::Written) {
                    rows.addText(cellText.view(), cellStyle, cellRepeat, cellRepeatError);
                } else {
                    rows.addBoolean(cellTyped == TypedText::True, cellStyle, cellRepeat,
                                    cellRepeatError);
                }
            } else if (depth == rowDepth) {
                rowDepth = 0;
                rows.endRow(rowRepeat, rowRepeatError);
            } else if (depth == tableDepth) {
                tableDepth = 0;
                rows.endTable();
            } else if (depth == style.depth) {
                style.depth = 0;
                if (!style.late) {
                    _putCellStyle(style.name, style.hasProperties, style.backgroundColor());
                } else if (style.hasProperties) {
                    const AfterLateStyle next = endLateStyle(r, style, rows, piece == nullptr);
                    if (next == AfterLateStyle::cellsAgain) return Pass::LateStyles;
                    if (next == AfterLateStyle::tree) return Pass::Tree;
                }
            }
        } else if (token == Token::End) {
            return Pass::Done;
        }
    }
}

// The pass reads the rows of a whole content into the read's tables, and those of a piece into
// a segment.
template OdsDecoder::Pass OdsDecoder::_parseStream<OdsDecoder::TableRows>(Reader&, bool, TableRows&,
                                                                          Piece*);
template OdsDecoder::Pass OdsDecoder::_parseStream<OdsDecoder::Segment>(Reader&, bool, Segment&,
                                                                        Piece*);

}  // namespace quarn
