#include "delimited_join.h"

#include <climits>

#include "delimited_guess.h"

namespace quarn::detail::delimited {

JoinedSheet::JoinedSheet(const NewSheet& newSheet, const ReadBounds& bounds, std::size_t bytes)
    : _counts(bounds), _bytesInAll(bytes) {
    _sheet.emplace(newSheet(&_counts));
    _room.emplace(&*_sheet);
}

void JoinedSheet::guessed(std::size_t, Guess& g) {
    populateAhead(g.rows->cellCount());
}

void JoinedSheet::take(SheetBuilder& from, std::size_t begin, std::size_t end, std::size_t) {
    if (_sheet) makeRoom(from, begin, end);
    for (std::size_t r = begin; r < end; ++r) {
        const std::size_t size = from.rowSize(r);
        _width = std::max(_width, size);
        if (!_sheet) continue;
        try {
            _sheet->appendCells(from.rowCells(r), size, nullptr);
            _sheet->endRow();
        } catch (const FormatError&) {
            _room->attach(nullptr);
            _sheet.reset();
        }
    }
    _rows += end - begin;
    if (_sheet && end > begin) _sheet->keepStorageOf(from);
}

void JoinedSheet::bytesTaken(std::size_t bytes) {
    _bytesTaken += bytes;
    _expected = detail::expectedCells(cells(), _bytesTaken, _bytesInAll);
    // The rows to expect likewise, once: all but the last end in a line break, so there are
    // never more than the text has bytes, and one; and every row holds a cell, so never more
    // than the read may take cells.
    if (_sheet && !_rowsReserved && _rows > 0) {
        _rowsReserved = true;
        _sheet->reserveRows(std::min({_bytesInAll + 1, _cellLimit(),
                                      detail::expectedCells(_rows, _bytesTaken, _bytesInAll)}));
    }
}

SheetStore JoinedSheet::finish(ReadBounds& bounds) {
    // Dropped only when its cells passed the limit, which the reading on one thread raises.
    if (!_sheet) readAlone();
    const auto rows = static_cast<std::int64_t>(_rows);
    const auto columns = static_cast<std::int64_t>(_width);
    bounds.addSheetCells(columns != 0 && rows > INT64_MAX / columns ? INT64_MAX : rows * columns);
    return _sheet->finish();
}

void JoinedSheet::makeRoom(const SheetBuilder& from, std::size_t begin, std::size_t end) {
    std::size_t cells = _sheet->cellCount();
    for (std::size_t r = begin; r < end; ++r) cells += from.rowSize(r);
    // Never more room than the read's cells may take.
    _room->makeRoom(cells, _expected, _cellLimit());
}

}  // namespace quarn::detail::delimited
