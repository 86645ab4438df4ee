#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../vo/style.h"
#include "cell_array.h"

namespace quarn {

class Sheet;
class SheetStore;

namespace detail {
class SheetBuilder;
class TextArena;
// The first invariant of SheetStore that `store` breaks, in words, or the empty text when it
// keeps them all.
std::string storeFault(const SheetStore& store);
}  // namespace detail

// The stretch of the flat array of cells that holds a row's stored cells: the first ones of the
// row, up to its last cell with a text or a style of its own. Rows that a file repeats share one
// stretch. Eight bytes: a sheet stores at most kMaxStoredCells cells, far more than a read may.
struct RowSpan {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;

    std::size_t size() const { return end - begin; }
    bool operator==(const RowSpan&) const = default;
};

inline constexpr std::size_t kMaxStoredCells = 0xFFFFFFFF;

// The cell that a row reads beyond its stored cells: no text, the default style.
inline constexpr CellRef kPaddingCell{};

// The cells of a sheet: rows() rows of columns() cells each, as the sheet reads. A row stores
// its cells up to its last filled one in one flat array of texts and one of palette indices
// beside it (see CellArray; a row that a file repeats shares the
// stored cells of the row it repeats); the cells beyond are padding, which takes no memory and
// reads as empty cells of the default style. The store keeps the arenas that hold the texts and
// the palette of the styles. Cells that hold the same text may point at one copy of it. A store
// is made by detail::SheetBuilder and changed only by its Sheet.
//
// Invariants, checked wherever a store is finished or handed over in builds with checks (those
// without NDEBUG, and those with QUARN_CHECK_INVARIANTS defined):
// - every row's stretch lies in the array and holds at most columns() cells;
// - every cell with text points into storage the store keeps alive: its own arena, an arena it
//   shares, or a static text it was given (a cell without text is not looked at);
// - every cell's style is an index into the palette, whose first entry is the default style;
// - mayHoldBreaks() is false only when no cell holds a line break or a tab.
class SheetStore {
  public:
    // A store without cells.
    SheetStore();

    std::size_t rows() const { return _rows.size(); }
    std::size_t columns() const { return _columns; }
    // The text of a cell.
    CellRef cell(std::size_t row, std::size_t column) const {
        const RowSpan span = _rows[row];
        return column < span.size() ? _cells[span.begin + column] : kPaddingCell;
    }
    // The palette index of a cell's style, and the style.
    std::uint32_t styleIndex(std::size_t row, std::size_t column) const {
        const RowSpan span = _rows[row];
        return column < span.size() ? _cells.style(span.begin + column) : 0;
    }
    const Style& style(std::size_t row, std::size_t column) const {
        return _palette[styleIndex(row, column)];
    }
    // The stored cells of a row: the first rowSize(row) of its columns() cells, their texts and
    // their palette indices.
    const CellRef* rowCells(std::size_t row) const { return _cells.data() + _rows[row].begin; }
    StyleIndices rowStyles(std::size_t row) const { return _cells.styles().from(_rows[row].begin); }
    std::size_t rowSize(std::size_t row) const { return _rows[row].size(); }
    // The stored cells, each once, however many rows share it, in the order they were added.
    std::span<const CellRef> storedCells() const { return {_cells.data(), _cells.size()}; }
    StyleIndices storedStyles() const { return _cells.styles(); }
    // Whether row `row` shares the stored cells of the row before it.
    bool repeatsRowBefore(std::size_t row) const {
        return row > 0 && _rows[row] == _rows[row - 1] && _rows[row].size() != 0;
    }
    // The styles that cells refer to by index.
    const Style* palette() const { return _palette.data(); }
    // False when the reader knows that no text holds a line break or a tab, so the sheet need
    // not look for them.
    bool mayHoldBreaks() const { return _mayHoldBreaks; }

    // The bytes the store takes beyond its texts: stored cells, rows, palette and bookkeeping.
    std::size_t cellBytes() const;
    // The bytes of text the store keeps, shared arenas included.
    std::size_t textBytes() const;

  private:
    friend class Sheet;
    friend class detail::SheetBuilder;
    friend std::string detail::storeFault(const SheetStore& store);

    // What the sheet does to keep its normal form.
    //
    // Copies a text into the store's own arena.
    std::string_view _addText(std::string_view text);
    // Gives the stored cell at `index` (see storedCells) the text, which is part of the cell's own
    // text or one that _addText returned (or kept elsewhere by the store). Threads may give
    // different cells their texts at once.
    void _setText(std::size_t index, std::string_view text) {
        if (text.size() < CellRef::kLongText) [[likely]] {
            _cells[index] = text.empty() ? CellRef() : CellRef::shortText(text);
            return;
        }
        _setLongText(index, text);
    }
    void _setLongText(std::size_t index, std::string_view text);
    // Removes the rows marked in `removed` (one mark per row), keeping the others in order.
    void _removeRows(const std::vector<bool>& removed);
    // Keeps the first `columns` columns of every row.
    void _keepColumns(std::size_t columns);
    // Keeps the first `rows` rows.
    void _keepRows(std::size_t rows);

    std::vector<RowSpan> _rows;
    std::size_t _columns = 0;
    detail::CellArray _cells;
    std::vector<Style> _palette{Style()};
    // The arena of the sheet's own texts, made when the first one is added.
    detail::TextArena& _ownArena() {
        if (!_arena) _makeArena();
        return *_arena;
    }
    void _makeArena();

    // The sheet's own texts; none until the first is added, so that a store costs little until
    // it holds texts.
    std::shared_ptr<detail::TextArena> _arena;
    // Arenas of texts that the sheet shares with others (a workbook's shared strings).
    std::vector<std::shared_ptr<const detail::TextArena>> _shared;
    // Texts that live as long as the program, which cells may point at.
    std::vector<std::string_view> _statics;
    bool _mayHoldBreaks = true;
    // Held while a long text's record is added to the store's own arena by _setText, which
    // threads may call at once; long texts are rare, so a thread that finds it held yields until
    // it is free. A store moved or copied has a lock of its own. One byte, beside the flag.
    struct RecordLock {
        RecordLock() = default;
        RecordLock(const RecordLock&) noexcept {}
        RecordLock& operator=(const RecordLock&) noexcept { return *this; }
        void lock() {
            while (held.exchange(true, std::memory_order_acquire)) {
                while (held.load(std::memory_order_relaxed)) std::this_thread::yield();
            }
        }
        void unlock() { held.store(false, std::memory_order_release); }
        std::atomic<bool> held{false};
    };
    RecordLock _recordLock;
};

}  // namespace quarn
