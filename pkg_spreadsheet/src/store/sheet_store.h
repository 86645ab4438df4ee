#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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

// The cells of a sheet in one flat row-major array of rows() x columns() cells, with the arenas
// that hold their texts and the palette of their styles. Cells that hold the same text may point
// at one copy of it. A store is made by detail::SheetBuilder and changed only by its Sheet.
//
// Invariants, checked wherever a store is finished or handed over in builds with checks (those
// without NDEBUG, and those with QUARN_CHECK_INVARIANTS defined):
// - it holds rows() x columns() cells;
// - every cell with text points into storage the store keeps alive: its own arena, an arena it
//   shares, or a static text it was given (a cell without text is not looked at);
// - every cell's style is an index into the palette, whose first entry is the default style;
// - mayHoldBreaks() is false only when no cell holds a line break or a tab.
class SheetStore {
  public:
    // A store without cells.
    SheetStore();

    std::size_t rows() const { return _rows; }
    std::size_t columns() const { return _columns; }
    const CellRef& cell(std::size_t row, std::size_t column) const {
        return _cells[row * _columns + column];
    }
    // The columns() cells of a row.
    const CellRef* rowCells(std::size_t row) const { return _cells.data() + row * _columns; }
    // Every cell, row after row.
    std::span<const CellRef> cells() const { return {_cells.data(), _cells.size()}; }
    // The styles that cells refer to by index.
    const Style* palette() const { return _palette.data(); }
    const Style& style(const CellRef& cell) const { return _palette[cell.style]; }
    // False when the reader knows that no text holds a line break or a tab, so the sheet need
    // not look for them.
    bool mayHoldBreaks() const { return _mayHoldBreaks; }

    // The bytes the store takes beyond its texts: cells, palette and bookkeeping.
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
    // Gives the cell at `index` (row-major) the text, which is part of the cell's own text or
    // one that _addText returned.
    void _setText(std::size_t index, std::string_view text) {
        CellRef& cell = _cells[index];
        cell.data = text.empty() ? nullptr : text.data();
        cell.size = static_cast<std::uint32_t>(text.size());
    }
    // Removes the rows marked in `removed` (one mark per row), keeping the others in order.
    void _removeRows(const std::vector<bool>& removed);
    // Keeps the first `columns` columns of every row.
    void _keepColumns(std::size_t columns);
    // Keeps the first `rows` rows.
    void _keepRows(std::size_t rows);

    std::size_t _rows = 0;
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
};

}  // namespace quarn
