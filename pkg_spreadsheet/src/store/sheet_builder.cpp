/*
 * Builds one sheet row by row: cells go into a single array, and each row is a span of positions
 * in it. The open row runs from `_rowStart` to the array's end, and its trailing unstyled empty
 * cells are only a number until another cell follows them. `endRow` closes the row; repeated rows
 * reuse a span instead of copying cells. Growth is counted before it is stored, so a read that
 * asks for too much stops first. Texts live in arenas or static storage that the store must keep
 * alive, and `finish` moves everything into a `SheetStore` and leaves the builder ready for
 * another sheet.
 */
#include "sheet_builder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "pkg_core.h"

namespace quarn::detail {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Rows times columns, held at the maximum on overflow; `addSheetCells` then refuses it, as its
// limit is far lower. The zero test also guards the division.
std::int64_t product(std::size_t a, std::size_t b) {
    if (a == 0 || b == 0) return 0;
    if (a > static_cast<std::size_t>(kInt64Max) / b) return kInt64Max;
    return static_cast<std::int64_t>(a * b);
}

}  // namespace

// `bounds` is not owned and must outlive the builder's use of it. It may be null, and the calls
// that charge it are then skipped.
SheetBuilder::SheetBuilder(ReadBounds* bounds) : _bounds(bounds) {}

void SheetBuilder::_failLongCell() const {
    const std::string where =
        _bounds != nullptr && !_bounds->name().empty() ? _bounds->name() + ": " : "";
    throw FormatError(where + "a cell holds more than the " + std::to_string(kMaxCellText) +
                      " bytes of text that a cell can hold");
}

void SheetBuilder::_addLongCell(std::string_view text, std::uint32_t style) {
    // Checked before anything changes, so a refused cell leaves the row as it was.
    if (text.size() > kMaxCellText) _failLongCell();
    // The empties held back come first, or this cell would land in an earlier column.
    _storeTrailingEmpty();
    _count(1);
    if (_bounds != nullptr) _bounds->addText(static_cast<std::int64_t>(text.size()));
    _cells.push_back(CellRef::longText(_store._ownArena().addRecord(text)), style);
}

void SheetBuilder::_failManyCells() const {
    const std::string where =
        _bounds != nullptr && !_bounds->name().empty() ? _bounds->name() + ": " : "";
    throw FormatError(where + "a sheet stores more than the " + std::to_string(kMaxStoredCells) +
                      " cells that a sheet can store");
}

std::uint32_t SheetBuilder::styleIndex(const Style& style) {
    // Runs of cells in one style skip the linear search of the palette.
    if (style == _lastStyle) return _lastStyleIndex;
    auto& palette = _store._palette;
    const auto it = std::find(palette.begin(), palette.end(), style);
    std::uint32_t index;
    if (it != palette.end()) {
        index = static_cast<std::uint32_t>(it - palette.begin());
    } else {
        index = static_cast<std::uint32_t>(palette.size());
        palette.push_back(style);
    }
    _lastStyle = style;
    _lastStyleIndex = index;
    return index;
}

// Appends without looking for an equal style, so indexes follow the order of the calls: adding the
// same style twice gives two neighbouring indexes. `styleIndex` finds the first of them.
std::uint32_t SheetBuilder::addStyle(const Style& style) {
    _store._palette.push_back(style);
    return static_cast<std::uint32_t>(_store._palette.size() - 1);
}

// Turns the held-back empties into real cells. After one text and three empties, a second text
// first causes three empty cells to be counted and stored, and so lands in the fifth column.
void SheetBuilder::_storeTrailingEmptyNow() {
    const std::size_t count = _trailingEmpty;
    _count(static_cast<std::int64_t>(count));
    _trailingEmpty = 0;
    _cells.append(count, CellRef{});
}

void SheetBuilder::addCell(std::string_view text, std::uint32_t style) {
    addStoredCell(_store._ownArena().add(text), style);
}

void SheetBuilder::addStaticCell(std::string_view text, std::uint32_t style) {
    // A reader has a handful of such texts: the store keeps each once, for its checks.
    auto& statics = _store._statics;
    // Compares address and length, not content. The bytes are not copied to the arena here, so the
    // text must outlive the finished store.
    const auto same = [&](std::string_view s) {
        return s.data() == text.data() && s.size() == text.size();
    };
    if (!text.empty() && std::none_of(statics.begin(), statics.end(), same)) {
        statics.push_back(text);
    }
    addStoredCell(text, style);
}

// First half of a pair: the caller writes into this space, then hands it to `addWrittenCell`.
// Nothing else may be allocated from the arena in between, because the second half shrinks the
// last allocation.
char* SheetBuilder::reserveText(std::size_t size) {
    return _store._ownArena().allocate(size);
}

void SheetBuilder::addWrittenCell(char* data, std::size_t size, std::size_t reserved,
                                  std::uint32_t style) {
    TextArena& arena = _store._ownArena();
    // Gives back the unused end: 64 bytes reserved and 10 written return 54. `size` must not
    // exceed `reserved`, or the unsigned difference wraps.
    arena.shrinkLast(reserved - size);
    addStoredCell(arena.keepLast(data, size), style);
}

void SheetBuilder::repeatLastCell(std::int64_t count) {
    // `count` is the number of further copies. Without a pending cell there is nothing to repeat,
    // and the array's last cell would belong to an earlier row.
    if (count <= 0 || pendingCells() == 0) return;
    if (_trailingEmpty != 0) {
        // The last cell is padding so far: so are its copies.
        _trailingEmpty += static_cast<std::size_t>(count);
        return;
    }
    const CellRef cell = _cells.back();
    const std::uint32_t style = _cells.style(_cells.size() - 1);
    _count(count);
    // The copies share one stored text but each is charged: five more of a 20-byte text add 100
    // bytes.
    if (_bounds != nullptr) _bounds->addText(static_cast<std::int64_t>(cell.size()), count);
    _cells.append(static_cast<std::size_t>(count), cell, style);
}

void SheetBuilder::addEmptyCells(std::int64_t count, std::uint32_t style) {
    if (count <= 0) return;
    if (style == 0) {
        // Counted (and stored) only if a cell follows them.
        const auto most = static_cast<std::int64_t>(SIZE_MAX / 2 - _trailingEmpty);
        // Held to half the range of `size_t`, so that repeated huge counts cannot wrap the sum.
        _trailingEmpty += static_cast<std::size_t>(std::min(count, most));
        return;
    }
    // Styled empties are stored at once, even at the end of a row, since their style would
    // otherwise be lost.
    _storeTrailingEmpty();
    _count(count);
    _cells.append(static_cast<std::size_t>(count), CellRef(), style);
}

void SheetBuilder::endRow() {
    // Every row takes a place of its own, beside its cells.
    _count(1);
    // The width is taken before the trailing empties are forgotten; the row's span leaves them
    // out.
    _widest = std::max(_widest, pendingCells());
    _trailingEmpty = 0;
    // Must precede the narrowing below, as spans hold 32-bit positions.
    if (_cells.size() > kMaxStoredCells) _failManyCells();
    const auto end = static_cast<std::uint32_t>(_cells.size());
    _rows.push_back({_rowStart, end});
    _rowStart = end;
}

// Empties the open row. Stored cells are given back to the bounds; the held-back empties were not
// counted yet. Text already charged stays charged, and its arena bytes stay in place.
void SheetBuilder::dropPendingCells() {
    const auto dropped = static_cast<std::int64_t>(_cells.size() - _rowStart);
    if (_bounds != nullptr) _bounds->removeCells(dropped);
    _cells.resize(_rowStart);
    _trailingEmpty = 0;
}

void SheetBuilder::addEmptyRows(std::int64_t count) {
    if (count <= 0) return;
    _count(count);
    // Each row is an empty span at the open row's start. Cells already pending stay pending and
    // form a row after these.
    _rows.insert(_rows.end(), static_cast<std::size_t>(count), RowSpan{_rowStart, _rowStart});
}

// Repeats the last closed row, not the pending cells. A row of four cells repeated 1000 times adds
// 1000 spans and no cells, while its text is charged 1000 times.
void SheetBuilder::repeatLastRow(std::int64_t count) {
    if (count <= 0 || _rows.empty()) return;
    const RowSpan last = _rows.back();
    // Each copy takes a place; the cells are the last row's.
    _count(count);
    if (_bounds != nullptr && last.size() != 0) {
        std::int64_t text = 0;
        for (std::size_t i = last.begin; i < last.end; ++i) {
            text += static_cast<std::int64_t>(_cells[i].size());
        }
        _bounds->addText(text, count);
    }
    _rows.insert(_rows.end(), static_cast<std::size_t>(count), last);
}

// Adds a row of `other` to the end of the open row. The copied cells still point at the texts of
// `other`, so its storage must be kept, as `keepStorageOf` does; `appendRowOf` copies the texts
// instead. Text is not charged here.
void SheetBuilder::appendCells(const SheetBuilder& other, std::size_t row,
                               const std::uint32_t* styles) {
    const std::size_t count = other.rowSize(row);
    if (count == 0) return;
    _storeTrailingEmpty();
    _count(static_cast<std::int64_t>(count));
    const std::size_t start = _cells.size();
    std::copy_n(other.rowCells(row), count, _cells.extend(count));
    _copyStyles(start, other, other._rows[row].begin, count, styles);
}

// `at` must be where the new cells begin, because a failure cuts the array back to that point.
void SheetBuilder::_copyStyles(std::size_t at, const SheetBuilder& other, std::size_t from,
                               std::size_t count, const std::uint32_t* styles) {
    try {
        _cells.copyStyles(at, other._cells, from, count, styles);
    } catch (...) {
        // Widening the styles found no memory: the cells whose styles are not all set go.
        _cells.resize(at);
        throw;
    }
}

// Call this between rows: `_rowStart` moves to the array's end, so cells still pending would
// belong to no row. The range must lie within the rows of `other`, which is not checked here.
void SheetBuilder::appendRows(const SheetBuilder& other, std::size_t first, std::size_t count,
                              const std::uint32_t* styles) {
    if (count == 0) return;
    const RowSpan* const spans = other._rows.data() + first;
    // The rows of a builder lie one after another in its array, apart from the repeats of a row,
    // which share its cells: their cells are copied from the first row's start to the last's
    // end, and each row keeps its place among them.
    const std::uint32_t from = spans[0].begin;
    std::size_t cells = 0;
    std::size_t widest = _widest;
    for (std::size_t i = 0; i < count; ++i) {
        // The furthest end, not the sum of sizes, since repeats overlap. Spans 10–13, 10–13 and
        // 13–15 need 5 cells, not 8.
        cells = std::max<std::size_t>(cells, spans[i].end - from);
        widest = std::max(widest, spans[i].size());
    }
    // Each row takes a place beside its cells, as endRow counts it.
    _count(static_cast<std::int64_t>(cells + count));
    if (_cells.size() + cells > kMaxStoredCells) _failManyCells();
    const auto start = static_cast<std::uint32_t>(_cells.size());
    std::copy_n(other._cells.data() + from, cells, _cells.extend(cells));
    _copyStyles(start, other, from, cells, styles);
    for (std::size_t i = 0; i < count; ++i) {
        // Moves each span by the same distance, which keeps repeats shared. With `start` at 100,
        // the spans above become 100–103, 100–103 and 103–105.
        _rows.push_back({start + (spans[i].begin - from), start + (spans[i].end - from)});
    }
    _widest = widest;
    _trailingEmpty = 0;
    _rowStart = static_cast<std::uint32_t>(_cells.size());
}

void SheetBuilder::appendRowOf(const SheetBuilder& other, std::size_t row,
                               const std::uint32_t* styles) {
    const std::size_t count = other.rowSize(row);
    if (count == 0) return;
    const CellRef* cells = other.rowCells(row);
    _storeTrailingEmpty();
    _count(static_cast<std::int64_t>(count));
    const std::size_t start = _cells.size();
    // Makes empty cells first, so the loop below can pass over the empty ones and still leave them
    // in their columns.
    _cells.resize(start + count);
    _copyStyles(start, other, other._rows[row].begin, count, styles);
    const auto& statics = other._store._statics;
    // The last text copied, which neighbouring cells mostly share.
    std::string_view lastFrom;
    const char* lastTo = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        if (cells[i].empty()) continue;
        std::string_view text = cells[i].text();
        const char* const data = text.data();
        // Same address and length means the same text, so a run of cells sharing one text copies
        // it once.
        if (data == lastFrom.data() && text.size() == lastFrom.size()) {
            text = {lastTo, text.size()};
        } else if (std::any_of(statics.begin(), statics.end(),
                               [&](std::string_view s) { return s.data() == data; })) {
            // Static text needs no copy; it is listed in this store once and the cell keeps
            // pointing at it.
            const auto same = [&](std::string_view s) { return s.data() == data; };
            if (std::none_of(_store._statics.begin(), _store._statics.end(), same)) {
                _store._statics.push_back(text);
            }
        } else {
            const char* to = _store._ownArena().add(text).data();
            lastFrom = text;
            lastTo = to;
            text = {to, text.size()};
        }
        // Texts from `kLongText` bytes up are reached through an arena record. Each such cell gets
        // its own record even when the bytes are shared.
        _cells[start + i] = text.size() < CellRef::kLongText
                                ? CellRef::shortText(text)
                                : CellRef::longText(_store._ownArena().addRecord(text));
    }
}

// Makes this store a keeper of the arenas and static texts of `other`, so cells copied by
// reference stay valid after `other` is gone. The arenas leave `other`, while its cells and rows
// are untouched.
void SheetBuilder::keepStorageOf(SheetBuilder& other) {
    SheetStore& from = other._store;
    if (from._arena) keepArena(std::move(from._arena));
    for (auto& arena : from._shared) keepArena(std::move(arena));
    from._shared.clear();
    for (const std::string_view text : from._statics) {
        const auto same = [&](std::string_view s) {
            return s.data() == text.data() && s.size() == text.size();
        };
        if (std::none_of(_store._statics.begin(), _store._statics.end(), same)) {
            _store._statics.push_back(text);
        }
    }
    if (from._mayHoldBreaks) _store._mayHoldBreaks = true;
}

void SheetBuilder::reuseCells(CellArray cells) {
    // Takes the array only into an empty builder and only if it offers more room; otherwise it is
    // freed on return.
    if (!_cells.empty() || !_rows.empty() || cells.capacity() <= _cells.capacity()) return;
    cells.clear();
    _cells = std::move(cells);
}

// Hands the array out empty, for another builder's `reuseCells`, and forgets the rows. The store
// with its texts and palette stays, and the bounds are not told.
CellArray SheetBuilder::releaseCells() {
    CellArray cells = std::move(_cells);
    cells.clear();
    _cells = CellArray();
    _rows.clear();
    _rowStart = 0;
    _trailingEmpty = 0;
    _widest = 0;
    return cells;
}

void SheetBuilder::keepArena(std::shared_ptr<const TextArena> arena) {
    for (const auto& a : _store._shared) {
        if (a == arena) return;
    }
    _store._shared.push_back(std::move(arena));
}

SheetStore SheetBuilder::finish(std::size_t rows, std::size_t columns) {
    rows = std::min(rows, rowCount());
    // Charged before anything is moved, so a refusal leaves the builder whole.
    if (_bounds != nullptr) _bounds->addSheetCells(product(rows, columns));
    SheetStore store = std::move(_store);
    _rows.resize(rows);
    for (RowSpan& span : _rows) {
        // Narrows the row without moving cells: 100–108 with five columns becomes 100–105. The
        // cells cut off stay in the array, unused.
        if (span.size() > columns) span.end = static_cast<std::uint32_t>(span.begin + columns);
    }
    // The rows' table is kept as it grew unless much of it is unused: a copy of it would stand
    // beside the cells for a moment.
    if (_rows.capacity() > 2 * _rows.size() + 1024) _rows.shrink_to_fit();
    store._rows = std::move(_rows);
    store._columns = columns;
    _cells.shrinkToFit();
    store._cells = std::move(_cells);
    _cells = CellArray();
    _rows = {};
    _rowStart = 0;
    _trailingEmpty = 0;
    _widest = 0;
    _store = SheetStore();
    // The remembered index belongs to the palette that has just left; kept, it could point at a
    // wrong style in the next sheet.
    _lastStyle = Style();
    _lastStyleIndex = 0;
    checkStore(store);
    return store;
}

}  // namespace quarn::detail
