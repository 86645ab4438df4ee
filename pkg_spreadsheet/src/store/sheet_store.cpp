/*
 * Measures, edits and verifies a sheet's store of cells. The edits that drop rows or columns
 * change only the row spans and the width: the flat array of cells and the arenas keep their
 * contents, so cells that no row refers to may remain. A new long text is the exception that needs
 * a lock, because its record goes into the arena that threads share. The verification walks the
 * spans first, then the palette, then each stored cell, and stops at the first fault, which
 * checkStore prints before it aborts.
 */
#include "sheet_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "sheet_builder.h"
#include "text_arena.h"

#if !defined(NDEBUG) || defined(QUARN_CHECK_INVARIANTS)
#define QUARN_STORE_CHECKS 1
#endif

namespace quarn {

SheetStore::SheetStore() = default;

void SheetStore::_makeArena() {
    _arena = std::make_shared<detail::TextArena>();
}

std::size_t SheetStore::cellBytes() const {
    // Capacities, not sizes, so room reserved but not yet filled counts too.
    return _cells.capacityBytes() + _rows.capacity() * sizeof(RowSpan) +
           _palette.capacity() * sizeof(Style) + _shared.capacity() * sizeof(_shared[0]) +
           _statics.capacity() * sizeof(_statics[0]) + sizeof(SheetStore);
}

std::size_t SheetStore::textBytes() const {
    std::size_t bytes = _arena ? _arena->usedBytes() : 0;
    for (const auto& a : _shared) bytes += a->usedBytes();
    return bytes;
}

std::string_view SheetStore::_addText(std::string_view text) {
    return _ownArena().add(text);
}

void SheetStore::_setLongText(std::size_t index, std::string_view text) {
    CellRef& cell = _cells[index];
    // The comparison is by address and length, not by content, so an equal text stored elsewhere
    // still gets a new record.
    const std::string_view old = cell.text();
    // A text that is not changed keeps its record.
    if (old.data() == text.data() && old.size() == text.size()) return;
    // The lock also covers making the arena on first use, which two threads could otherwise both
    // do.
    const std::lock_guard<RecordLock> lock(_recordLock);
    cell = CellRef::longText(_ownArena().addRecord(text));
}

void SheetStore::_removeRows(const std::vector<bool>& removed) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        // `out` never passes `i`, so the spans move down in place: with the second of three rows
        // marked, the third lands at index 1 and two remain.
        if (!removed[i]) _rows[out++] = _rows[i];
    }
    _rows.resize(out);
}

void SheetStore::_keepColumns(std::size_t columns) {
    _columns = std::min(columns, _columns);
    for (RowSpan& span : _rows) {
        // A span from 10 to 16 cut to 4 columns ends at 14. The cast loses nothing, as the new end
        // lies below the old one.
        if (span.size() > _columns) span.end = static_cast<std::uint32_t>(span.begin + _columns);
    }
}

void SheetStore::_keepRows(std::size_t rows) {
    // Without the minimum, a larger `rows` would append empty rows.
    _rows.resize(std::min(rows, _rows.size()));
}

namespace detail {

namespace {

std::string where(std::size_t index) {
    return "the stored cell " + std::to_string(index + 1);
}

}  // namespace

std::string storeFault(const SheetStore& store) {
    for (std::size_t r = 0; r < store._rows.size(); ++r) {
        const RowSpan span = store._rows[r];
        // Tested before size() is used, since an end below the begin would wrap to a huge unsigned
        // count.
        if (span.begin > span.end || span.end > store._cells.size()) {
            return "row " + std::to_string(r + 1) + " stores the cells " +
                   std::to_string(span.begin) + " to " + std::to_string(span.end) + " of " +
                   std::to_string(store._cells.size());
        }
        if (span.size() > store._columns) {
            return "row " + std::to_string(r + 1) + " stores " + std::to_string(span.size()) +
                   " cells in a sheet of " + std::to_string(store._columns) + " columns";
        }
    }
    if (store._palette.empty()) return "its palette has no default style";
    // The arenas in the order they are tried; the one that held the last text goes first, since
    // neighbouring cells mostly point into the same one. A store that never held a text of its
    // own has no arena of its own.
    std::vector<const TextArena*> arenas;
    if (store._arena) arenas.push_back(store._arena.get());
    for (const auto& shared : store._shared) {
        if (!shared) return "it shares an arena that is gone";
        arenas.push_back(shared.get());
    }
    const auto kept = [&](const char* data, std::size_t size) {
        for (std::size_t k = 0; k < arenas.size(); ++k) {
            if (arenas[k]->holds(data, size)) {
                // Moves the arena found to the front and shifts those before it back by one: with
                // k = 2, A B C becomes C A B.
                std::rotate(arenas.begin(), arenas.begin() + static_cast<std::ptrdiff_t>(k),
                            arenas.begin() + static_cast<std::ptrdiff_t>(k) + 1);
                return true;
            }
        }
        // Built-in comparison of pointers into unrelated objects has no specified result;
        // std::less_equal gives a total order. The size test precedes the subtraction so that it
        // cannot wrap: in a static text of 10 bytes, a text of 4 may start at offsets 0 to 6.
        const std::less_equal<const char*> le;
        return std::any_of(store._statics.begin(), store._statics.end(), [&](std::string_view s) {
            return le(s.data(), data) && size <= s.size() && le(data, s.data() + (s.size() - size));
        });
    };
    const StyleIndices styles = store._cells.styles();
    // Goes by the array rather than by rows, so shared cells are checked once and cells no row
    // uses are checked as well.
    for (std::size_t i = 0; i < store._cells.size(); ++i) {
        const CellRef cell = store._cells[i];
        const std::uint32_t style = styles[i];
        if (style >= store._palette.size()) {
            return where(i) + " has style " + std::to_string(style) + " of a palette of " +
                   std::to_string(store._palette.size());
        }
        // Comes after the style check, so an empty cell must still have a valid style.
        if (cell.empty()) continue;
        // A long text's record lies in the store's own arena, or in one it shares.
        if (cell.isLong() && !std::any_of(arenas.begin(), arenas.end(), [&](const TextArena* a) {
                return a->holds(cell.recordData(), sizeof(LongText));
            })) {
            return "the record of the long text of " + where(i) + " lies outside the store";
        }
        // A long text is reached through its record, so it is read only once the record is known
        // to lie in a kept arena.
        const std::string_view text = cell.text();
        if (!kept(text.data(), text.size())) {
            return "the text of " + where(i) + " lies outside the store";
        }
        if (!store._mayHoldBreaks && text.find_first_of("\r\n\t") != std::string_view::npos) {
            return where(i) + " holds a line break or a tab, in a store said to hold none";
        }
    }
    return {};
}

void checkStore(const SheetStore& store) {
#ifdef QUARN_STORE_CHECKS
    const std::string fault = storeFault(store);
    if (fault.empty()) return;
    std::fprintf(stderr, "quarn: a sheet store breaks its invariants: %s\n", fault.c_str());
    std::abort();
#else
    (void)store;
#endif
}

bool storeChecksActive() {
#ifdef QUARN_STORE_CHECKS
    return true;
#else
    return false;
#endif
}

}  // namespace detail

}  // namespace quarn
