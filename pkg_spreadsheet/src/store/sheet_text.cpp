#include "sheet_text.h"

#include <algorithm>
#include <cstring>

namespace quarn::detail {

namespace {

// The one formatting loop: the cells [from, to) with their tabs and line feeds, into `out`, which
// takes each cell (`cell`, false when it has no room for it with its separator) and each separator
// (`end`). Returns the first cell not formatted.
template <class Out>
std::size_t format(const SheetStore& store, std::size_t from, std::size_t to, Out& out) {
    const CellRef* const cells = store.cells().data();
    const std::size_t columns = store.columns();
    std::size_t column = columns == 0 ? 0 : from % columns;
    for (std::size_t i = from; i < to; ++i) {
        if (!out.cell(cells[i].text())) return i;
        if (++column == columns) {
            out.end(kRowEnd);
            column = 0;
        } else {
            out.end(kCellEnd);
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
};

// Onto the end of a text, which grows as it needs.
struct TextOut {
    std::string& text;

    bool cell(std::string_view cell) {
        text += cell;
        return true;
    }
    void end(char c) { text += c; }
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
};

}  // namespace

std::size_t sheetTextBytes(const SheetStore& store, std::size_t from, std::size_t to) {
    const CellRef* const cells = store.cells().data();
    std::size_t size = to > from ? to - from : 0;  // a tab or a line feed after every cell
    for (std::size_t i = from; i < to; ++i) size += cells[i].size;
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
    const std::size_t cells = store.cells().size();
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
    const std::size_t cells = store.cells().size();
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
