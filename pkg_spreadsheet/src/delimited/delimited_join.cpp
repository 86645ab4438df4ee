#include "delimited_join.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "../parallel/join_room.h"

namespace quarn::detail::delimited {

JoinedSheet::JoinedSheet(const NewSheet& newSheet, const ReadBounds& bounds, std::size_t bytes)
    : _counts(bounds),
      _sheet(newSheet(&_counts)),
      _join(_counts, RowJoin::Texts::Kept),
      _bytesInAll(bytes) {
    _join.attachSheet(&_sheet);
}

void JoinedSheet::pieceTaken(std::size_t, std::size_t bytes, std::size_t) {
    _bytesTaken += bytes;
    _expected = expectedCells(_sheet.cellCount(), _bytesTaken, _bytesInAll);
    // The rows to expect likewise, once: all but the last end in a line break, so there are
    // never more than the text has bytes, and one; and every row holds a cell, so never more
    // than the read may take cells.
    if (!_rowsReserved && _sheet.rowCount() > 0) {
        _rowsReserved = true;
        const auto cellLimit =
            static_cast<std::size_t>(std::max<std::int64_t>(_counts.cellLimit(), 0));
        _sheet.reserveRows(std::min({_bytesInAll + 1, cellLimit,
                                     expectedCells(_sheet.rowCount(), _bytesTaken, _bytesInAll)}));
    }
}

SheetStore JoinedSheet::finish(ReadBounds& bounds) {
    const auto rows = static_cast<std::int64_t>(_sheet.rowCount());
    const auto columns = static_cast<std::int64_t>(_sheet.widest());
    bounds.addSheetCells(columns != 0 && rows > INT64_MAX / columns ? INT64_MAX : rows * columns);
    return _sheet.finish();
}

}  // namespace quarn::detail::delimited
