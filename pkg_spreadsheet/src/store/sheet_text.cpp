#include "sheet_text.h"

#include <algorithm>
#include <cstring>

namespace quarn::detail {

namespace {

// The one formatting loop: the cells [from, to) with their tabs and line feeds, into `out`, which
// takes each stored cell (`cell`, false when it has no room for it with its separator), each
// separator (`end`), and the separators of the padding that fills a row to the sheet's width
// (`padding`: as many of them as it has room for, the last a line feed when `rowEnds`). Returns
// the first cell not formatted.
template <class Out>
std::size_t format(const SheetStore& store, std::size_t from, std::size_t to, Out& out) {
    const std::size_t columns = store.columns();
    if (columns == 0 || from >= to) return to;
    std::size_t row = from / columns;
    std::size_t column = from % columns;
    std::size_t i = from;
    while (i < to) {
        const CellRef* const cells = store.rowCells(row);
        const std::size_t stored = store.rowSize(row);
        const std::size_t rowEnd = i - column + columns;
        const std::size_t stop = std::min(to, rowEnd);
        for (; column < stored && i < stop; ++column, ++i) {
            if (!out.cell(cells[column].text())) return i;
            out.end(column + 1 == columns ? kRowEnd : kCellEnd);
        }
        if (i < stop) {
            const std::size_t wanted = stop - i;
            const std::size_t put = out.padding(wanted, stop == rowEnd);
            i += put;
            column += put;
            if (put < wanted) return i;
        }
        if (column == columns) {
            column = 0;
            ++row;
        }
    }
    return to;
}

// Into memory that has room for every cell.
struct RoomOut {
    char* at;

    bool cell(std::string_view cell) {
        if (!cell.empty()) {  // an empty cell may have no text at all to copy from
            std::memcpy(at, cell.data(), cell.size());
            at += cell.size();
        }
        return true;
    }
    void end(char c) { *at++ = c; }
    std::size_t padding(std::size_t count, bool rowEnds) {
        std::memset(at, kCellEnd, count);
        at += count;
        if (rowEnds) at[-1] = kRowEnd;
        return count;
    }
};

// Onto the end of a text, which grows as it needs.
struct TextOut {
    std::string& text;

    bool cell(std::string_view cell) {
        text += cell;
        return true;
    }
    void end(char c) { text += c; }
    std::size_t padding(std::size_t count, bool rowEnds) {
        text.append(count, kCellEnd);
        if (rowEnds) text.back() = kRowEnd;
        return count;
    }
};

// Into a buffer as far as it holds, leaving the large cells out.
struct BufferOut {
    char* const begin;
    char* const limit;
    const std::size_t largeCell;
    LargeCells& large;
    char* at = begin;

    bool cell(std::string_view cell) {
        const bool left = cell.size() >= largeCell;
        // With its separator, whose room is checked here too.
        if ((left ? 0 : cell.size()) + 1 > static_cast<std::size_t>(limit - at)) return false;
        if (left) {
            large.emplace_back(static_cast<std::size_t>(at - begin), cell);
        } else if (!cell.empty()) {
            std::memcpy(at, cell.data(), cell.size());
            at += cell.size();
        }
        return true;
    }
    void end(char c) { *at++ = c; }
    std::size_t padding(std::size_t count, bool rowEnds) {
        const std::size_t room = static_cast<std::size_t>(limit - at);
        const std::size_t put = std::min(count, room);
        std::memset(at, kCellEnd, put);
        at += put;
        if (put == count && rowEnds) at[-1] = kRowEnd;
        return put;
    }
};

// The cells of a sheet as it reads: every row as wide as the sheet.
std::size_t cellsOf(const SheetStore& store) {
    return store.rows() * store.columns();
}

}  // namespace

std::size_t sheetTextBytes(const SheetStore& store, std::size_t from, std::size_t to) {
    const std::size_t columns = store.columns();
    std::size_t size = to > from ? to - from : 0;  // a tab or a line feed after every cell
    if (columns == 0) return size;
    for (std::size_t row = from / columns; row * columns < to; ++row) {
        const std::size_t first = row * columns;
        const std::size_t begin = from > first ? from - first : 0;
        const std::size_t end = std::min(store.rowSize(row), to - first);
        const CellRef* const cells = store.rowCells(row);
        for (std::size_t c = begin; c < end; ++c) size += cells[c].size();
    }
    return size;
}

void formatSheetText(const SheetStore& store, std::size_t from, std::size_t to, char* out) {
    RoomOut room{out};
    format(store, from, to, room);
}

void appendSheetText(const SheetStore& store, std::string& out) {
    if (store.columns() == 0) {
        out.append(store.rows(), kRowEnd);
        return;
    }
    const std::size_t cells = cellsOf(store);
    out.reserve(out.size() + sheetTextBytes(store, 0, cells));
    TextOut text{out};
    format(store, 0, cells, text);
}

FormattedText formatSheetText(const SheetStore& store, std::size_t from, std::size_t to, char* out,
                              std::size_t capacity, std::size_t largeCell, LargeCells& large) {
    BufferOut buffer{out, out + capacity, largeCell, large};
    const std::size_t next = format(store, from, to, buffer);
    return {next, static_cast<std::size_t>(buffer.at - out)};
}

bool putFormatted(const char* bytes, std::size_t size, const LargeCells& large,
                  const PutText& put) {
    std::size_t written = 0;
    for (const auto& [offset, cell] : large) {
        if (!put(bytes + written, offset - written) || !put(cell.data(), cell.size())) {
            return false;
        }
        written = offset;
    }
    return put(bytes + written, size - written);
}

void putSheetText(const SheetStore& store, char* buffer, std::size_t capacity, const PutText& put) {
    if (store.columns() == 0) {
        const std::size_t rows = store.rows();
        std::memset(buffer, kRowEnd, std::min(rows, capacity));
        for (std::size_t left = rows; left > 0;) {
            const std::size_t n = std::min(left, capacity);
            if (!put(buffer, n)) return;
            left -= n;
        }
        return;
    }
    const std::size_t cells = cellsOf(store);
    LargeCells large;
    for (std::size_t next = 0; next < cells;) {
        large.clear();
        // A cell that would not fit even in the empty buffer is left in the store.
        const FormattedText text =
            formatSheetText(store, next, cells, buffer, capacity, capacity, large);
        if (!putFormatted(buffer, text.bytes, large, put)) return;
        next = text.next;
    }
}

}  // namespace quarn::detail
