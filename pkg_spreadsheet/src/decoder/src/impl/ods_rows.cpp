#include "ods_rows.h"

#include <algorithm>
#include <cstdint>

#include "pkg_core.h"

namespace quarn {

void OdsDecoder::_beginTable(const std::string& name) {
    _bounds->addEntries("sheets", 1, static_cast<std::int64_t>(name.size()));
    // A name met again replaces the earlier table in its place.
    _tables.insert_or_assign(name, _newTable());
    _table = &_tables[name];
    _tableName = name;
    _pendingEmptyRows = 0;
    _pendingRowError.clear();
}

void OdsDecoder::_beginRow() {
    _row.begin(*_table);
}

void OdsDecoder::OpenRow::begin(SpreadsheetTable& table) {
    table.cells().dropPendingCells();
    table.rowHasValue = false;
    pendingCells.clear();
    pendingCellError.clear();
    hasValue = false;
}

void OdsDecoder::OpenRow::_addPending(SpreadsheetTable& table) {
    SheetBuilder& cells = table.cells();
    for (const PendingCell& cell : pendingCells) {
        if (cell.repeat > 0) cells.addEmptyCells(cell.repeat, table.styleIndex(cell.style));
    }
    pendingCells.clear();
}

void OdsDecoder::OpenRow::_failRepeat(const std::string& repeatError) const {
    throw FormatError(!pendingCellError.empty() ? pendingCellError : repeatError);
}

void OdsDecoder::_endRow(std::int64_t repeat, const std::string& repeatError) {
    if (!_row.hasValue) {
        // Held back: appended only if a row with a value follows.
        if (!repeatError.empty()) {
            if (_pendingRowError.empty()) _pendingRowError = repeatError;
        } else if (repeat > 0) {
            _pendingEmptyRows =
                std::min(_pendingEmptyRows + std::min(repeat, kMaxEntries), kMaxEntries + 1);
        }
        return;
    }
    if (!_pendingRowError.empty()) throw FormatError(_pendingRowError);
    if (!repeatError.empty()) throw FormatError(repeatError);
    SheetBuilder& cells = _table->cells();
    // The held empty rows go before the row being built.
    cells.addEmptyRows(_pendingEmptyRows);
    _pendingEmptyRows = 0;
    if (repeat <= 0) {
        // A row repeated no times adds nothing, but its values still count as filled.
        cells.dropPendingCells();
        _countFilledRow(*_table);
        return;
    }
    cells.endRow();
    // A repeated row is stored once: its copies share its cells.
    cells.repeatLastRow(repeat - 1);
    _countFilledRow(*_table);
}

void OdsDecoder::_endTable() {
    _pendingEmptyRows = 0;
    _pendingRowError.clear();
    _normalizeTable(*_table);
    _table = nullptr;
}

}  // namespace quarn
