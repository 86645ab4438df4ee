#include "row_join.h"

#include <algorithm>

#include "read_alone.h"

namespace quarn::detail {

void RowJoin::join(SpreadsheetTable& piece, const std::vector<RowRecord>& rows,
                   std::size_t expected) {
    if (rows.empty()) return;
    SheetBuilder& from = piece.cells();
    SheetBuilder& into = _table->cells();
    // The piece's styles enter the palette in the order it met them, as they would have.
    const std::vector<std::uint32_t> styles = _table->mapPaletteOf(piece);

    // Room for the cells the rows add, repeats included, so that it never grows while they are
    // added: each row of the piece once, and its repeats. None for more than the read may hold:
    // the bounds refuse them.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(_bounds.cellLimit(), 0));
    std::size_t need = into.cellCount() + from.cellCount();
    std::size_t built = 0;
    for (const RowRecord& row : rows) {
        if (row.kind != RowRecord::Kind::Row || row.count <= 0) continue;
        if (row.count > 1) {
            const std::size_t size = from.rowSize(built);
            const auto more = static_cast<std::size_t>(row.count - 1);
            need = size != 0 && more > (limit - std::min(need, limit)) / size ? limit + 1
                                                                              : need + size * more;
        }
        ++built;
    }
    if (need > limit) {
        _room.attach(nullptr);
    } else {
        _room.makeRoom(need, expected, limit);
    }

    // The cells are counted in the order the reading on one thread counts them, which decides
    // their peak. The text is counted first: it only grows, apart from the cells, so its place
    // changes no outcome.
    built = 0;
    for (const RowRecord& row : rows) {
        switch (row.kind) {
            case RowRecord::Kind::Held:
                _held = std::min(_held + row.count, kMostHeld);
                continue;
            case RowRecord::Kind::HeldError:
                _heldError = true;
                continue;
            case RowRecord::Kind::Row:
                break;
        }
        // The reading on one thread raises the held rows' error here.
        if (_heldError) readAlone();
        _bounds.addText(row.text);
        const auto have = static_cast<std::int64_t>(into.rowCount());
        // Compared without subtracting: a row number can be as low as the 64-bit range allows.
        const std::int64_t gap =
            _held + (row.filled && row.number > have + 1 ? row.number - 1 - have : 0);
        // Every row takes at least one place.
        if (gap + 1 > _mostRows - have) readAlone();
        if (row.removed != 0) _bounds.addCells(row.removed);
        if (gap != 0) into.addEmptyRows(gap);
        _held = 0;
        if (row.removed != 0) _bounds.removeCells(row.removed);
        if (row.count > 0) {
            if (_texts == Texts::Kept) {
                into.appendCells(from.rowCells(built), from.rowSize(built), styles.data());
            } else {
                into.appendRowOf(from, built, styles.data());
            }
            ++built;
            into.endRow();
            // A repeated row is stored once per copy, but its copies share the texts.
            if (row.count > 1) into.repeatLastRow(row.count - 1);
        }
        if (row.filled) {
            _table->maxRows = std::max(_table->maxRows, static_cast<std::int64_t>(into.rowCount()));
        }
    }
    _table->maxCols = std::max(_table->maxCols, piece.maxCols);
    if (_texts == Texts::Kept) into.keepStorageOf(from);
}

}  // namespace quarn::detail
