#include "row_join.h"

#include <algorithm>

#include "read_alone.h"

namespace quarn::detail {

void RowJoin::_makeRoom(std::size_t cells, std::size_t expected) {
    // Room for the cells the rows add, so that it never grows while they are added. None for
    // more than the read may hold: the bounds refuse them.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(_bounds.cellLimit(), 0));
    if (cells > limit) {
        _room.attach(nullptr);
    } else {
        _room.makeRoom(cells, expected, limit);
    }
}

void RowJoin::take(SheetBuilder& from, std::size_t begin, std::size_t end, std::size_t expected) {
    if (end == begin) return;
    std::size_t cells = _into->cellCount();
    for (std::size_t r = begin; r < end; ++r) cells += from.rowSize(r);
    _makeRoom(cells, expected);
    if (static_cast<std::int64_t>(end - begin) >
        _mostRows - static_cast<std::int64_t>(_into->rowCount())) {
        readAlone();
    }
    _into->appendRows(from, begin, end - begin, nullptr);
    _into->keepStorageOf(from);
}

void RowJoin::join(SpreadsheetTable& piece, const std::vector<RowRecord>& rows,
                   std::size_t expected) {
    if (rows.empty()) return;
    SheetBuilder& from = piece.cells();
    SheetBuilder& into = *_into;
    // The piece's styles enter the palette in the order it met them, as they would have.
    const std::vector<std::uint32_t> palette = _table->mapPaletteOf(piece);
    // Mostly the pieces meet the styles in the table's order: their cells are then copied as
    // they are.
    bool same = true;
    for (std::size_t i = 0; i < palette.size() && same; ++i) same = palette[i] == i;
    const std::uint32_t* const styles = same ? nullptr : palette.data();

    _makeRoom(into.cellCount() + from.cellCount(), expected);

    // The cells are counted in the order the reading on one thread counts them, which decides
    // their peak. The text is counted first: it only grows, apart from the cells, so its place
    // changes no outcome. The state of the join is kept in locals, which the calls below cannot
    // change, and stored when all rows are placed: an error ends the read in pieces.
    ReadBounds& bounds = _bounds;
    const bool kept = _texts == Texts::Kept;
    const std::int64_t mostRows = _mostRows;
    std::int64_t held = _held;
    bool heldError = _heldError;
    std::int64_t maxRows = _table->maxRows;
    std::size_t built = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowRecord& row = rows[i];
        // A run of rows that each take the next place once, nothing held before them and no
        // cell removed, is placed in one go: counted in one step each, which changes no outcome
        // since these counts only grow along it, and its cells copied in one pass.
        if (kept && held == 0 && !heldError) {
            const auto have = static_cast<std::int64_t>(into.rowCount());
            std::size_t end = i;
            std::int64_t text = 0;
            std::int64_t lastFilled = 0;
            while (end < rows.size()) {
                const RowRecord& next = rows[end];
                const auto place = have + static_cast<std::int64_t>(end - i) + 1;
                if (next.kind != RowRecord::Kind::Row || next.count != 1 || next.removed != 0 ||
                    (next.filled && next.number > place)) {
                    break;
                }
                text += next.text;
                if (next.filled) lastFilled = place;
                ++end;
            }
            if (end - i > 1) {
                bounds.addText(text);
                if (static_cast<std::int64_t>(end - i) > mostRows - have) readAlone();
                into.appendRows(from, built, end - i, styles);
                built += end - i;
                maxRows = std::max(maxRows, lastFilled);
                i = end - 1;
                continue;
            }
        }
        switch (row.kind) {
            case RowRecord::Kind::Held:
                held = std::min(held + row.count, kMostHeld);
                continue;
            case RowRecord::Kind::HeldError:
                heldError = true;
                continue;
            case RowRecord::Kind::Row:
                break;
        }
        // The reading on one thread raises the held rows' error here.
        if (heldError) readAlone();
        bounds.addText(row.text);
        const auto have = static_cast<std::int64_t>(into.rowCount());
        // Compared without subtracting: a row number can be as low as the 64-bit range allows.
        const std::int64_t gap =
            held + (row.filled && row.number > have + 1 ? row.number - 1 - have : 0);
        held = 0;
        // Every row takes at least one place.
        if (gap + 1 > mostRows - have) readAlone();
        if (row.removed != 0) bounds.addCells(row.removed);
        if (gap != 0) into.addEmptyRows(gap);
        if (row.removed != 0) bounds.removeCells(row.removed);
        if (row.count > 0) {
            if (kept) {
                into.appendCells(from, built, styles);
            } else {
                into.appendRowOf(from, built, styles);
            }
            ++built;
            into.endRow();
            // A repeated row is stored once: its copies share its cells.
            if (row.count > 1) into.repeatLastRow(row.count - 1);
        }
        if (row.filled) maxRows = std::max(maxRows, static_cast<std::int64_t>(into.rowCount()));
    }
    _held = held;
    _heldError = heldError;
    _table->maxRows = maxRows;
    _table->maxCols = std::max(_table->maxCols, piece.maxCols);
    if (kept) into.keepStorageOf(from);
}

}  // namespace quarn::detail
