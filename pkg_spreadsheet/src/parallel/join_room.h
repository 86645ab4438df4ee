#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "../store/sheet_builder.h"

namespace quarn::detail {

// The cells to expect of `all` units (bytes, lines) of a text when `done` of them gave `cells`,
// with a twentieth to spare; 0 before a unit is done. Never more than 2^60, whatever the counts
// (the caller bounds the room by the cells a read may take).
inline std::size_t expectedCells(std::size_t cells, std::uint64_t done, std::uint64_t all) {
    if (done == 0) return 0;
    const double expected =
        static_cast<double>(cells) / static_cast<double>(done) * static_cast<double>(all) * 1.05;
    constexpr std::size_t kMost = std::size_t{1} << 60;
    return expected < static_cast<double>(kMost) ? static_cast<std::size_t>(expected) : kMost;
}

// expectedCells when `all` is a size the file states, which it need not hold: at most four times
// the `cells` there are (and at least a million), so that a file that claims much and holds little
// takes little room. The room then grows a few times on the way.
inline std::size_t claimedCells(std::size_t cells, std::uint64_t done, std::uint64_t all) {
    constexpr std::size_t kFirst = std::size_t{1} << 20;
    return std::min(expectedCells(cells, done, all), std::max(cells, kFirst) * 4);
}

// The room of cells of a sheet that a join fills in order on the calling thread, while the
// workers that read the pieces have its pages provided ahead of it. Fresh pages are cleared when
// first written: without this, the join, alone on its thread, would clear the pages of every
// cell of the sheet. The room grows only while no worker provides pages (a grown array may move),
// and the join never waits for a page: one not yet provided is provided when it is written.
class JoinRoom {
  public:
    explicit JoinRoom(SheetBuilder* sheet) : _sheet(sheet) {}
    JoinRoom(const JoinRoom&) = delete;
    JoinRoom& operator=(const JoinRoom&) = delete;

    // On the join, before it appends cells up to `cells` in all: room for them, and for
    // `expected` cells in all when that is more, but never more than `limit` (the cells the read
    // may take), so that the room seldom grows while the workers provide pages.
    void makeRoom(std::size_t cells, std::size_t expected, std::size_t limit) {
        // The join writes these pages itself: workers ask for pages after them.
        std::size_t populated = _populated.load(std::memory_order_relaxed);
        while (populated < cells &&
               !_populated.compare_exchange_weak(populated, cells, std::memory_order_relaxed)) {
        }
        if (_sheet == nullptr || cells <= _sheet->cellCapacity()) return;
        const std::unique_lock<std::shared_mutex> lock(_room);
        _sheet->reserveCells(std::max(cells, std::min(expected, limit)));
    }

    // On a worker that read a piece of `cells` cells: has the pages of as many cells provided,
    // after those provided or written so far, within the room as it stands.
    void populateAhead(std::size_t cells) {
        const std::shared_lock<std::shared_mutex> lock(_room);
        if (_sheet == nullptr) return;
        const std::size_t capacity = _sheet->cellCapacity();
        std::size_t from = _populated.load(std::memory_order_relaxed);
        std::size_t to = 0;
        do {
            to = std::min(capacity, from + cells);
            if (from >= to) return;
        } while (!_populated.compare_exchange_weak(from, to, std::memory_order_relaxed));
        _sheet->populateCells(from, to);
    }

    // On the join: the room is now that of `sheet`, whose cells so far are written; null when no
    // sheet is filled (one is dropped, or about to be replaced), and no page is provided.
    void attach(SheetBuilder* sheet) {
        const std::unique_lock<std::shared_mutex> lock(_room);
        _sheet = sheet;
        _populated.store(sheet != nullptr ? sheet->cellCount() : 0, std::memory_order_relaxed);
    }

  private:
    SheetBuilder* _sheet;
    // Held alone while the room grows or the sheet is dropped, shared while a worker has pages
    // provided; `_populated` is the cell up to which they were asked for or written.
    std::shared_mutex _room;
    std::atomic<std::size_t> _populated{0};
};

}  // namespace quarn::detail
