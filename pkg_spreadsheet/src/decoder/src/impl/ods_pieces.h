#pragma once

// A read of the content on several threads: the pieces, what a pass over one of them notes, and
// the segments of rows they yield.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../../parallel/read_alone.h"
#include "../../../parallel/row_join.h"
#include "../../../store/text_arena.h"
#include "ods_decoder.h"
#include "ods_rows.h"
#include "ods_styles.h"
#include "pkg_core.h"

namespace quarn {

namespace ods {

// A piece may start this many tables. Each table of a piece costs far more than its few bytes of
// content until the join, and a content of many small tables gains little from threads: it is
// read on one thread, in the memory of a whole read.
constexpr std::size_t kMaxPieceTables = 256;

}  // namespace ods

// A piece of the content read apart (see ContentCutter).
struct OdsDecoder::Piece {
    // Start tags before the piece's own text, of the elements open where it begins; the pass
    // reads over them.
    int contextTags = 0;
    // The last of them opens the table that the piece's first rows belong to.
    bool inTable = false;
    // A table started before the piece.
    bool tableSeen = false;
    // The text ends with the kPieceEnd element: more of the content follows, so the elements of
    // the context up to this depth must stay open.
    bool marked = false;
    int floor = 0;
    // At the kPieceEnd element: the depth there, and whether a table is open.
    bool reachedEnd = false;
    int endDepth = 0;
    bool endInTable = false;
};

// The rows of one piece, read on any thread into tables of its own, and what the join needs to
// build them into the read's tables as a whole read would have: each row's cells are decided
// within the piece, but whether a row is kept, where it lands and what it counts depend on the
// rows before it.
class OdsDecoder::Segment {
  public:
    // `bounds` counts what the piece holds; failing it only means the piece is read again whole.
    explicit Segment(std::unique_ptr<ReadBounds> bounds) : _bounds(std::move(bounds)) {}

    // The piece's texts go to `arena`, which no other piece fills while this one is read, and
    // which the read's tables keep with the cells that point into it. Its first table's cells
    // take the room of `cells`, which a piece joined before gave up.
    void begin(std::shared_ptr<detail::TextArena> arena, detail::CellArray cells) {
        _arena = std::move(arena);
        // The piece starts among the rows of a table.
        parts.emplace_back(_bounds.get(), _arena);
        parts.back().table->cells().reuseCells(std::move(cells));
    }

    // The rows of one table in the piece.
    struct Part {
        Part(ReadBounds* bounds, const std::shared_ptr<detail::TextArena>& arena)
            : table(std::make_unique<SpreadsheetTable>(bounds)) {
            if (arena) table->cells().useArena(arena);
        }
        // Whether the part starts its table (the first part continues the table open where the
        // piece starts), and the table's name.
        bool begins = false;
        std::string tableName;
        // Whether the part ends its table.
        bool ends = false;
        std::vector<detail::RowRecord> rows;
        std::unique_ptr<SpreadsheetTable> table;
    };
    std::vector<Part> parts;
    Piece piece;

    void beginTable(const std::string& name) {
        if (parts.size() > ods::kMaxPieceTables) detail::readAlone();
        parts.emplace_back(_bounds.get(), _arena);
        parts.back().begins = true;
        parts.back().tableName = name;
    }
    void beginRow() {
        _row.begin(*parts.back().table);
        _textAtRow = _bounds->textBytes();
    }
    void addText(std::string_view text, const CellStyle* style, std::int64_t repeat,
                 const std::string& repeatError) {
        _row.addText(*parts.back().table, text, style, repeat, repeatError);
    }
    void addBoolean(bool value, const CellStyle* style, std::int64_t repeat,
                    const std::string& repeatError) {
        _row.addBoolean(*parts.back().table, value, style, repeat, repeatError);
    }
    void addEmpty(const CellStyle* style, std::int64_t repeat, const std::string& repeatError) {
        _row.addEmpty(style, repeat, repeatError);
    }
    void endRow(std::int64_t repeat, const std::string& repeatError) {
        using Kind = detail::RowRecord::Kind;
        Part& part = parts.back();
        std::vector<detail::RowRecord>& rows = part.rows;
        if (!_row.hasValue) {
            // Held back, as _endRow holds them; neighbouring held rows are one record.
            if (!repeatError.empty()) {
                rows.push_back({.kind = Kind::HeldError});
            } else if (repeat > 0) {
                const std::int64_t n = std::min(repeat, kMaxEntries);
                if (!rows.empty() && rows.back().kind == Kind::Held) {
                    rows.back().count = std::min(rows.back().count + n, kMaxEntries + 1);
                } else {
                    rows.push_back({.kind = Kind::Held, .count = n});
                }
            }
            return;
        }
        // A whole read raises this error (or one of a row before).
        if (!repeatError.empty()) detail::readAlone();
        SpreadsheetTable& table = *part.table;
        SheetBuilder& cells = table.cells();
        // A row repeated no times is not ended: its cells are counted and removed.
        rows.push_back(
            {.filled = table.rowHasValue,
             .count = repeat,
             .removed = repeat > 0 ? 0 : static_cast<std::int64_t>(cells.pendingStoredCells()),
             .text = _bounds->textBytes() - _textAtRow});
        if (repeat > 0) {
            cells.endRow();
        } else {
            cells.dropPendingCells();
        }
        table.rowHasValue = false;
    }
    void endTable() { parts.back().ends = true; }

    // The style names its cells gave, and the late styles it defines, applied once the rows of
    // the whole content are joined.
    NamedStyles& named() { return _named; }
    void firstTable() {}
    void lateStyleSeen() {}
    void lateStyle(const ods::OpenStyle& style) {
        _bounds->addEntries("styles", 1, static_cast<std::int64_t>(style.name.size()));
        lateStyles.push_back({style.name, style.background});
    }
    std::vector<LateStyle> lateStyles;

  private:
    NamedStyles _named;
    std::unique_ptr<ReadBounds> _bounds;
    std::shared_ptr<detail::TextArena> _arena;
    OpenRow _row;
    std::int64_t _textAtRow = 0;
};

}  // namespace quarn
