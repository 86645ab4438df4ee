#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "../vo/style.h"
#include "cell_array.h"
#include "read_bounds.h"
#include "sheet_store.h"
#include "text_arena.h"

namespace quarn::detail {

// Ends the program with the fault's text when `store` breaks an invariant of SheetStore, in
// builds with checks; does nothing in the others.
void checkStore(const SheetStore& store);
// Whether this build checks the invariants of stores (see SheetStore).
bool storeChecksActive();

// Builds a sheet store row by row, the way readers meet their cells: cells are appended to the
// row being built, and a row, once ended, is a range of one flat array. Rows may be of any
// length; `finish` gives them the sheet's width, which pads them where they are read. Empty cells
// added as such (addEmptyCells) at the end of a row are never stored when they have the default
// style (they are padding), and a row repeated shares the cells of the row it repeats. Every stored
// cell, every row and every text is counted against the read's bounds, when there are any: cells
// and rows as stored, texts as often as the sheet reads them.
class SheetBuilder {
  public:
    explicit SheetBuilder(ReadBounds* bounds = nullptr);

    // The longest text a cell can hold.
    static constexpr std::size_t kMaxCellText = 0xFFFFFFFF;

    // The index of a style in the palette, added on first use.
    std::uint32_t styleIndex(const Style& style);
    // Adds a palette entry, even when an equal style is there already.
    std::uint32_t addStyle(const Style& style);

    // Appends a cell whose text is copied into the sheet's arena.
    void addCell(std::string_view text, std::uint32_t style = 0);
    // Appends a cell whose text already lives in an arena the store keeps (its own or a shared
    // one); nothing is copied.
    void addStoredCell(std::string_view text, std::uint32_t style = 0);
    // Appends a cell whose text lives as long as the program (a literal); nothing is copied.
    void addStaticCell(std::string_view text, std::uint32_t style = 0);
    // Appends `count` copies of the last cell of the row being built, sharing its text.
    void repeatLastCell(std::int64_t count);
    // Appends `count` empty cells. Those of the default style are stored only once a cell with a
    // text or a style follows them in the row.
    void addEmptyCells(std::int64_t count, std::uint32_t style = 0);
    // Room for a short text (up to a few KiB) of at most `size` bytes in the sheet's arena, to be
    // written in place and then appended with addWrittenCell, which gives back what was unused.
    char* reserveText(std::size_t size);
    void addWrittenCell(char* data, std::size_t size, std::size_t reserved, std::uint32_t style);

    // Cells of the row being built, empty ones not yet stored included.
    std::size_t pendingCells() const { return _cells.size() - _rowStart + _trailingEmpty; }
    // Cells of the row being built that are stored, and counted against the bounds.
    std::size_t pendingStoredCells() const { return _cells.size() - _rowStart; }

    // Ends the row being built.
    void endRow();
    // Forgets the cells of the row being built (their count is given back).
    void dropPendingCells();
    // Appends `count` rows without cells.
    void addEmptyRows(std::int64_t count);
    // Appends `count` copies of the last ended row, sharing its stored cells.
    void repeatLastRow(std::int64_t count);

    std::size_t rowCount() const { return _rows.size(); }
    // The cells of the longest row ended.
    std::size_t widest() const { return _widest; }
    // The stored cells of an ended row (their texts and their palette indices), and their number.
    std::size_t rowSize(std::size_t row) const { return _rows[row].size(); }
    const CellRef* rowCells(std::size_t row) const { return _cells.data() + _rows[row].begin; }
    StyleIndices rowStyles(std::size_t row) const { return _cells.styles().from(_rows[row].begin); }
    // Whether an ended row shares the stored cells of the row before it.
    bool repeatsRowBefore(std::size_t row) const {
        return row > 0 && _rows[row] == _rows[row - 1] && _rows[row].size() != 0;
    }
    // The styles that cells refer to by index, the default one first.
    const std::vector<Style>& palette() const { return _store._palette; }

    // Joining pieces of one sheet that other builders of the same read made, in the sheet's order
    // (a read on several threads builds each stretch of rows apart).
    //
    // Appends the cells of the ended row `row` of another builder to the row being built, each
    // style mapped through `styles` (the other palette's index to this palette's; null keeps the
    // index). The cells are counted against the bounds as cells; their text is not, since the
    // caller counts it where the reading would have. Their texts must live in storage this
    // builder keeps (see keepStorageOf).
    void appendCells(const SheetBuilder& other, std::size_t row, const std::uint32_t* styles);
    // Appends the ended rows [first, first + count) of `other` as rows, as appendCells and
    // endRow would one by one, with no row being built: one pass over their cells, so that a
    // join of many short rows costs little per row.
    void appendRows(const SheetBuilder& other, std::size_t first, std::size_t count,
                    const std::uint32_t* styles);
    // Keeps the arenas and the static texts of `other`, whose cells this builder took.
    void keepStorageOf(SheetBuilder& other);
    // Appends the cells of the ended row `row` of `other` as appendCells does, with their texts
    // copied into this builder's arena (neighbouring cells that share a text share the copy), so
    // that `other`'s arena, mostly room not yet used when it holds few texts, need not be kept.
    // Static texts stay where they are, kept by this builder.
    void appendRowOf(const SheetBuilder& other, std::size_t row, const std::uint32_t* styles);
    // Copies the texts of new cells into `arena`, which pieces built one after another may share
    // (one thread at a time), so that their last blocks are not left part empty one per piece.
    void useArena(std::shared_ptr<TextArena> arena) { _store._arena = std::move(arena); }

    // The room for cells: builders of pieces whose cells are copied elsewhere hand their room on
    // to the next piece's builder (`reuseCells`, before any cell is added; `releaseCells` leaves
    // the builder without rows), so that each piece need not take fresh memory, whose pages the
    // system clears when first touched. A builder that others fill ahead of time makes room for
    // `cells` in all (`reserveCells`), and other threads may then have its pages provided
    // (`populateCells`, see CellArray::populate) while cells are added within that room.
    void reuseCells(CellArray cells);
    CellArray releaseCells();
    void reserveCells(std::size_t cells) { _cells.reserve(cells); }
    // Room for `rows` rows in all, so that a builder whose rows can be foreseen does not copy
    // their ends again and again as they grow.
    void reserveRows(std::size_t rows) { _rows.reserve(rows); }
    std::size_t cellCapacity() const { return _cells.capacity(); }
    std::size_t cellCount() const { return _cells.size(); }
    void populateCells(std::size_t from, std::size_t to) const { _cells.populate(from, to); }

    // Keeps an arena that cells added with addStoredCell point into.
    void keepArena(std::shared_ptr<const TextArena> arena);
    // Tells whether a text may hold a line break or a tab (see SheetStore::mayHoldBreaks).
    void setMayHoldBreaks(bool may) { _store._mayHoldBreaks = may; }
    bool mayHoldBreaks() const { return _store._mayHoldBreaks; }

    // The store of the first `rows` rows built, each of `columns` cells: longer rows are cut,
    // shorter ones read as filled with empty cells of the default style. Rows that were never
    // built are not made up. The builder is left empty. The cells of the sheet as it reads,
    // padding included, are counted against the bounds' grid.
    SheetStore finish(std::size_t rows, std::size_t columns);
    // The store with every row filled up to the widest one.
    SheetStore finish() { return finish(rowCount(), _widest); }

  private:
    void _count(std::int64_t cells);
    // Stores the empty cells held back at the end of the row being built, before a cell that
    // follows them.
    void _storeTrailingEmpty() {
        if (_trailingEmpty != 0) _storeTrailingEmptyNow();
    }
    void _storeTrailingEmptyNow();
    // Sets the styles of the cells from `at` on as CellArray::copyStyles does; should that
    // fail, the cells from `at` on are dropped again.
    void _copyStyles(std::size_t at, const SheetBuilder& other, std::size_t from, std::size_t count,
                     const std::uint32_t* styles);
    // addStoredCell for a text of CellRef::kLongText bytes or more, reached through a record.
    void _addLongCell(std::string_view text, std::uint32_t style);
    [[noreturn]] void _failLongCell() const;
    [[noreturn]] void _failManyCells() const;

    ReadBounds* _bounds;
    SheetStore _store;
    CellArray _cells;
    std::vector<RowSpan> _rows;
    // Where the row being built starts in the array.
    std::uint32_t _rowStart = 0;
    // The empty cells of the default style at the end of the row being built, not stored.
    std::size_t _trailingEmpty = 0;
    std::size_t _widest = 0;
    // The last style looked up, since neighbouring cells mostly share one.
    Style _lastStyle;
    std::uint32_t _lastStyleIndex = 0;
};

// Inline: a reader calls these for every cell of a sheet.
inline void SheetBuilder::_count(std::int64_t cells) {
    if (_bounds != nullptr) _bounds->addCells(cells);
}

[[gnu::always_inline]] inline void SheetBuilder::addStoredCell(std::string_view text,
                                                               std::uint32_t style) {
    if (text.size() >= CellRef::kLongText) [[unlikely]] {
        _addLongCell(text, style);
        return;
    }
    _storeTrailingEmpty();
    _count(1);
    if (_bounds != nullptr) _bounds->addText(static_cast<std::int64_t>(text.size()));
    _cells.push_back(CellRef::shortText(text), style);
}

}  // namespace quarn::detail
