#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheet_store.h"

namespace quarn::detail {

// The tab-separated text of a sheet's cells, for the text in memory (Sheet::appendText) and for
// the files written (Spreadsheet::writeSync), made here alone so that both give the same bytes:
// every cell is followed by a tab, the last one of its row by a line feed instead. Cells are
// numbered in row order as the sheet reads, every row as wide as the sheet.
inline constexpr char kCellEnd = '\t';
inline constexpr char kRowEnd = '\n';

// The bytes of the text of the cells [from, to).
std::size_t sheetTextBytes(const SheetStore& store, std::size_t from, std::size_t to);

// Formats the cells [from, to) at `out`, which has room for them (sheetTextBytes).
void formatSheetText(const SheetStore& store, std::size_t from, std::size_t to, char* out);

// Appends the whole text to `out`. A store whose rows hold no cell has a line feed per row.
void appendSheetText(const SheetStore& store, std::string& out);

// Cells left out of a formatted stretch, to be written from the store itself: where each goes
// among the stretch's bytes, and the cell.
using LargeCells = std::vector<std::pair<std::size_t, std::string_view>>;

struct FormattedText {
    std::size_t next;   // the first cell not formatted
    std::size_t bytes;  // the bytes written
};

// Formats the cells from `from` up to `to` into the `capacity` bytes at `out`, as many as fit
// whole with their tab or line feed. A cell of `largeCell` bytes or more is not copied: it is
// appended to `large` (which is not cleared) at its place, and takes no room.
FormattedText formatSheetText(const SheetStore& store, std::size_t from, std::size_t to, char* out,
                              std::size_t capacity, std::size_t largeCell, LargeCells& large);

using PutText = std::function<bool(const char*, std::size_t)>;

// Hands a stretch formatted at `bytes` (`size` of them) to `put` in order, with its large cells
// at their places; false when `put` returned false, and nothing more was handed over.
bool putFormatted(const char* bytes, std::size_t size, const LargeCells& large, const PutText& put);

// Hands the whole text to `put` in order, a piece at a time: formatted into the `capacity` bytes
// at `buffer`, and a cell that would not fit there from the store itself. A store whose rows hold
// no cell has a line feed per row. Stops when `put` returns false.
void putSheetText(const SheetStore& store, char* buffer, std::size_t capacity, const PutText& put);

}  // namespace quarn::detail
