#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "../decoder/src/models/spreadsheet_table.h"
#include "join_room.h"

namespace quarn::detail {

// One row of a piece as the piece's reader met it, in the piece's order: what the join needs to
// place the row where the reading on one thread would have, and to count there what that reading
// counts. Every row record with `count` > 0 is an ended row of the piece's table, in order.
struct RowRecord {
    enum class Kind : std::uint8_t {
        // A row, placed `count` times.
        Row,
        // `count` rows without a value, held back: placed before the next row, and never if no
        // row follows in their table.
        Held,
        // Held rows whose repeat count is no integer: the reading on one thread fails at the
        // next row.
        HeldError,
    };
    Kind kind = Kind::Row;
    // Whether the row holds a value: the table's filled rows reach it.
    bool filled = false;
    // The row's number, from 1, when the format numbers its rows: a filled row numbered past the
    // next place is placed after empty rows up to its number. 0 (or less): it takes the next
    // place. 32 bits, which hold the numbers of every format, keep the record at 32 bytes.
    std::int32_t number = 0;
    // The times the row is placed (0: none, its cells counted and removed), or the rows held.
    std::int64_t count = 1;
    // The cells counted while the row was read that the reading on one thread removes again.
    std::int64_t removed = 0;
    // The bytes of text counted while the row was read.
    std::int64_t text = 0;
};

// Joins the rows of pieces, read apart into tables of their own, to the table being built, in
// order, on the calling thread: places each row as the reading on one thread would have (held
// rows and gaps before it, repeats after), counts in the read's bounds what that reading counts
// in the same order of cells, maps the piece's palette into the table's, makes room through a
// JoinRoom that the workers provide pages for, and keeps the storage of the texts. Raises
// ReadAlone where only the reading on one thread can tell.
class RowJoin {
  public:
    // How the texts of a piece's cells come into the table: kept where the piece stored them
    // (pieces fill shared arenas, which the table keeps), or copied (each piece's tables have
    // arenas of their own, mostly room not yet used).
    enum class Texts : std::uint8_t { Kept, Copied };

    // `mostRows`: the rows a table may take, past which the reading on one thread fails.
    RowJoin(ReadBounds& bounds, Texts texts,
            std::int64_t mostRows = std::numeric_limits<std::int64_t>::max())
        : _bounds(bounds), _texts(texts), _mostRows(mostRows) {}

    // The table the rows go to now, whose cells so far are written; null while none is built.
    // Rows held back are forgotten.
    void attach(SpreadsheetTable* table) {
        attachSheet(table != nullptr ? &table->cells() : nullptr);
        _table = table;
    }
    // The rows go to `sheet`, as plain rows only (see `take`).
    void attachSheet(SheetBuilder* sheet) {
        _table = nullptr;
        _into = sheet;
        _held = 0;
        _heldError = false;
        _room.attach(sheet);
    }
    // For the workers: the pages of the cells of a piece they read are provided ahead.
    void populateAhead(std::size_t cells) { _room.populateAhead(cells); }

    // Joins the rows of `piece`, which `rows` records, to the table. `expected`: the cells to
    // expect in the table in all, about, for its room. A repeated row's copies share its cells.
    void join(SpreadsheetTable& piece, const std::vector<RowRecord>& rows, std::size_t expected);
    // Places the ended rows [begin, end) of `from` once each, as plain rows (none held, numbered
    // or styled, and no text counted: the rows of a delimited text), and keeps the storage of
    // their texts. `expected` as for `join`.
    void take(SheetBuilder& from, std::size_t begin, std::size_t end, std::size_t expected);

  private:
    // Room for the cells of the sheet once `cells` are in it (see JoinRoom::makeRoom).
    void _makeRoom(std::size_t cells, std::size_t expected);

    // Rows held back are counted up to just past what a read may hold: more could never be kept.
    static constexpr std::int64_t kMostHeld = ReadBounds::kMaxCells + 1;

    ReadBounds& _bounds;
    const Texts _texts;
    const std::int64_t _mostRows;
    SpreadsheetTable* _table = nullptr;
    SheetBuilder* _into = nullptr;  // the cells of _table, or a sheet of plain rows
    JoinRoom _room{nullptr};
    std::int64_t _held = 0;
    bool _heldError = false;
};

}  // namespace quarn::detail
