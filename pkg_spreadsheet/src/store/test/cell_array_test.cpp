/*
 * Checks that an array of cells keeps its contents and size while it grows, shrinks, is copied and
 * is moved. Each test runs its steps for the sizes in kSizes, so arrays below and above the
 * mapping limit are both covered. filled() builds cells that encode their own index, and holds()
 * later compares a range with those indices, so a lost, shifted or stale cell is reported with its
 * place.
 */
#include "src/store/cell_array.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>

namespace quarn::detail {
namespace {

// Arrays from 1 MiB on (65536 cells) are mapped pages of their own; the sizes lie on both sides.
constexpr std::size_t kSizes[] = {0, 1, 15, 16, 17, 1000, 65535, 65536, 65537, 150000};

const char kText[] = "abcdefgh";

// A cell that tells its place: no two places give equal cells.
CellRef cellAt(std::size_t i) {
    // The size may reach far past the end of kText, so the text of such a cell must not be read;
    // same() compares only the address. For i = 10 the cell is {kText + 2, 10, 31}.
    return {kText + i % 8, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i * 3 + 1)};
}

bool same(const CellRef& a, const CellRef& b) {
    return a.data == b.data && a.size == b.size && a.style == b.style;
}

CellArray filled(std::size_t n) {
    CellArray cells;
    for (std::size_t i = 0; i < n; ++i) cells.push_back(cellAt(i));
    return cells;
}

// True when cells [from, from + count) of `cells` are cellAt(first), cellAt(first + 1), ...
::testing::AssertionResult holds(const CellArray& cells, std::size_t from, std::size_t count,
                                 std::size_t first = 0) {
    if (cells.size() < from + count) {
        return ::testing::AssertionFailure() << "only " << cells.size() << " cells";
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!same(cells[from + i], cellAt(first + i))) {
            return ::testing::AssertionFailure() << "cell " << from + i << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(CellArray, GrowingKeepsEveryCell) {
    for (const std::size_t n : kSizes) {
        SCOPED_TRACE(n);
        const CellArray cells = filled(n);
        EXPECT_EQ(cells.size(), n);
        EXPECT_GE(cells.capacity(), n);
        EXPECT_TRUE(holds(cells, 0, n));
    }
}

TEST(CellArray, AppendAddsCopiesOfACell) {
    for (const std::size_t n : kSizes) {
        SCOPED_TRACE(n);
        CellArray cells = filled(n);
        cells.append(n + 3, cellAt(7));
        ASSERT_EQ(cells.size(), 2 * n + 3);
        EXPECT_TRUE(holds(cells, 0, n));
        for (std::size_t i = n; i < cells.size(); ++i) ASSERT_TRUE(same(cells[i], cellAt(7))) << i;
        cells.append(0, cellAt(1));
        EXPECT_EQ(cells.size(), 2 * n + 3);
    }
}

// A row repeated from the array's own cells, while the array grows (and moves) under it.
TEST(CellArray, AppendOwnRepeatsItsOwnCells) {
    for (const std::size_t n : kSizes) {
        SCOPED_TRACE(n);
        CellArray cells = filled(n);
        cells.appendOwn(0, n);
        // The arguments are a begin and an end, not a count: for n = 15 this copies cells 7 to 14,
        // eight of them, which makes 15 + 15 + 8 = 38 cells.
        cells.appendOwn(n / 2, n);
        ASSERT_EQ(cells.size(), 2 * n + (n - n / 2));
        EXPECT_TRUE(holds(cells, 0, n));
        EXPECT_TRUE(holds(cells, n, n));
        EXPECT_TRUE(holds(cells, 2 * n, n - n / 2, n / 2));
    }
}

TEST(CellArray, ResizeCutsOrFillsWithEmptyCells) {
    for (const std::size_t n : kSizes) {
        SCOPED_TRACE(n);
        CellArray cells = filled(n);
        cells.resize(n / 2);
        EXPECT_EQ(cells.size(), n / 2);
        EXPECT_TRUE(holds(cells, 0, n / 2));
        // The cells from n / 2 up to n held values before the cut, and growing again must not
        // bring them back: for n = 16, cells 8 to 20 have to be empty.
        cells.resize(n + 5);
        ASSERT_EQ(cells.size(), n + 5);
        EXPECT_TRUE(holds(cells, 0, n / 2));
        for (std::size_t i = n / 2; i < n + 5; ++i) ASSERT_TRUE(same(cells[i], CellRef{})) << i;
    }
}

// Giving back the room beyond the cells keeps them, and the array still grows afterwards.
TEST(CellArray, ShrinkToFitKeepsTheCells) {
    for (const std::size_t n : kSizes) {
        SCOPED_TRACE(n);
        // Twice the cells leaves room to give back. For n = 65535 the array holds 131070 cells
        // before the cut and falls below the mapping limit of 65536 after it.
        CellArray cells = filled(2 * n);
        cells.resize(n);
        cells.shrinkToFit();
        EXPECT_GE(cells.capacity(), n);
        // Mapped arrays keep whole pages: at most a page's worth beyond the cells.
        EXPECT_LE(cells.capacity(), n + 4096 / sizeof(CellRef));
        EXPECT_TRUE(holds(cells, 0, n));
        cells.push_back(cellAt(n));
        EXPECT_TRUE(holds(cells, 0, n + 1));
    }
}

TEST(CellArray, CopiesAreIndependent) {
    for (const std::size_t n : kSizes) {
        SCOPED_TRACE(n);
        const CellArray original = filled(n);
        CellArray copy(original);
        EXPECT_TRUE(holds(copy, 0, n));
        copy.push_back(cellAt(n));
        // A write in place would show in the original if the two used the same memory.
        if (n > 0) copy[0] = cellAt(n + 1);
        EXPECT_EQ(original.size(), n);
        EXPECT_TRUE(holds(original, 0, n));

        CellArray assigned = filled(3);
        assigned = original;
        EXPECT_EQ(assigned.size(), n);
        EXPECT_TRUE(holds(assigned, 0, n));
        const CellArray& self = assigned;
        // Source and target are one object here; an assignment that let go of the old cells before
        // reading the new ones would lose them.
        assigned = self;
        EXPECT_TRUE(holds(assigned, 0, n));
    }
}

TEST(CellArray, MovingLeavesTheSourceEmptyAndUsable) {
    for (const std::size_t n : kSizes) {
        SCOPED_TRACE(n);
        CellArray source = filled(n);
        const CellRef* data = source.data();
        CellArray moved(std::move(source));
        // The same address shows that the move handed the memory over and copied no cells.
        EXPECT_EQ(moved.data(), data);
        EXPECT_TRUE(holds(moved, 0, n));
        EXPECT_EQ(source.size(), 0u);      // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(source.capacity(), 0u);  // NOLINT(bugprone-use-after-move)

        // 70000 cells lie above the mapping limit, so the target has a large block of its own to
        // give up, whatever size it takes over.
        CellArray assigned = filled(70000);
        assigned = std::move(moved);
        EXPECT_TRUE(holds(assigned, 0, n));
        EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)

        source.push_back(cellAt(0));
        moved.push_back(cellAt(0));
        EXPECT_TRUE(holds(source, 0, 1));
        EXPECT_TRUE(holds(moved, 0, 1));
    }
}

}  // namespace
}  // namespace quarn::detail
