#include "src/store/cell_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::detail {
namespace {

// Columns from 1 MiB on are mapped pages of their own: the texts of 131072 cells, the indices of
// 262144 cells at four bytes each. The sizes lie on both sides.
constexpr std::size_t kSizes[] = {0, 1, 15, 16, 17, 1000, 65535, 65536, 65537, 150000, 300000};

const char kText[] = "abcdefgh";

// The styles a sheet's cells have: all the default one (no indices kept), and palettes that
// need one, two and four bytes per index, whose large indices come after small ones, so that
// the array widens its indices with cells in it.
enum class Styles { Default, Few, Many, Most };
constexpr Styles kStyles[] = {Styles::Default, Styles::Few, Styles::Many, Styles::Most};

std::uint32_t styleAt(std::size_t i, Styles styles) {
    switch (styles) {
        case Styles::Default:
            return 0;
        case Styles::Few:
            return static_cast<std::uint32_t>(i % 200);
        case Styles::Many:
            return static_cast<std::uint32_t>(i % 7 == 0 ? 0 : i % 60000);
        case Styles::Most:
            return static_cast<std::uint32_t>(i < 100 ? i : i * 40503 % 0xFFFFFFFF);
    }
    return 0;
}

// A cell that tells its place: no two places give equal texts.
struct Cell {
    CellRef text;
    std::uint32_t style;
};

Cell cellAt(std::size_t i, Styles styles) {
    return {CellRef::shortText({kText + i % 8, i % 0xFFFF}), styleAt(i, styles)};
}

CellArray filled(std::size_t n, Styles styles) {
    CellArray cells;
    for (std::size_t i = 0; i < n; ++i) {
        const Cell cell = cellAt(i, styles);
        cells.push_back(cell.text, cell.style);
    }
    return cells;
}

::testing::AssertionResult isCell(const CellArray& cells, std::size_t i, const Cell& cell) {
    if (cells[i] == cell.text && cells.style(i) == cell.style) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "cell " << i << " has " << cells[i].size() << " bytes and style " << cells.style(i)
           << " instead of " << cell.text.size() << " and " << cell.style;
}

// True when cells [from, from + count) of `cells` are cellAt(first), cellAt(first + 1), ...
::testing::AssertionResult holds(const CellArray& cells, std::size_t from, std::size_t count,
                                 Styles styles, std::size_t first = 0) {
    if (cells.size() < from + count) {
        return ::testing::AssertionFailure() << "only " << cells.size() << " cells";
    }
    for (std::size_t i = 0; i < count; ++i) {
        const auto found = isCell(cells, from + i, cellAt(first + i, styles));
        if (!found) return found;
    }
    return ::testing::AssertionSuccess();
}

// Runs `test` for every size and every shape of styles.
template <class Test>
void forEachArray(const Test& test) {
    for (const Styles styles : kStyles) {
        for (const std::size_t n : kSizes) {
            SCOPED_TRACE(testing::Message() << n << " cells, styles " << static_cast<int>(styles));
            test(n, styles);
        }
    }
}

TEST(CellRef, TextsComeBackAsTheyWent) {
    const std::string longText(200000, 'x');
    const LongText record{longText.data(), longText.size()};
    char recordBytes[sizeof record + 1];
    // Records lie anywhere in an arena, not aligned.
    std::memcpy(recordBytes + 1, &record, sizeof record);
    const struct {
        const char* name;
        CellRef cell;
        std::string_view text;
    } cases[] = {
        {"no text", CellRef(), {}},
        {"one byte", CellRef::shortText({kText, 1}), {kText, 1}},
        {"the longest short text",
         CellRef::shortText({longText.data(), CellRef::kLongText - 1}),
         {longText.data(), CellRef::kLongText - 1}},
        {"a long text", CellRef::longText(recordBytes + 1), longText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.cell.text().data(), c.text.data());
        EXPECT_EQ(c.cell.text().size(), c.text.size());
        EXPECT_EQ(c.cell.size(), c.text.size());
        EXPECT_EQ(c.cell.data(), c.text.data());
        EXPECT_EQ(c.cell.empty(), c.text.empty());
        EXPECT_EQ(c.cell.isLong(), c.text.size() >= CellRef::kLongText);
    }
    EXPECT_TRUE(CellRef::canHold(kText, sizeof kText));
    EXPECT_FALSE(CellRef::canHold(reinterpret_cast<const char*>(std::uintptr_t{1} << 48), 1));
}

TEST(CellArray, GrowingKeepsEveryCell) {
    forEachArray([](std::size_t n, Styles styles) {
        const CellArray cells = filled(n, styles);
        EXPECT_EQ(cells.size(), n);
        EXPECT_GE(cells.capacity(), n);
        EXPECT_TRUE(holds(cells, 0, n, styles));
    });
}

// Cells of the default style only take no room for their styles.
TEST(CellArray, DefaultStylesTakeNoRoom) {
    const CellArray plain = filled(150000, Styles::Default);
    EXPECT_EQ(plain.styleBytes(), 0u);
    EXPECT_LE(plain.capacityBytes(), plain.capacity() * sizeof(CellRef));
    EXPECT_EQ(filled(150000, Styles::Few).styleBytes(), 1u);
    EXPECT_EQ(filled(150000, Styles::Many).styleBytes(), 2u);
    EXPECT_EQ(filled(150000, Styles::Most).styleBytes(), 4u);
}

TEST(CellArray, AppendAddsCopiesOfACell) {
    forEachArray([](std::size_t n, Styles styles) {
        CellArray cells = filled(n, styles);
        const Cell seventh = cellAt(7, styles);
        cells.append(n + 3, seventh.text, seventh.style);
        ASSERT_EQ(cells.size(), 2 * n + 3);
        EXPECT_TRUE(holds(cells, 0, n, styles));
        for (std::size_t i = n; i < cells.size(); ++i) ASSERT_TRUE(isCell(cells, i, seventh));
        cells.append(0, cellAt(1, styles).text, 70000);
        EXPECT_EQ(cells.size(), 2 * n + 3);
        // A large style after the cells widens the indices of those before it.
        cells.append(2, seventh.text, 70000);
        EXPECT_TRUE(holds(cells, 0, n, styles));
        EXPECT_TRUE(isCell(cells, 2 * n + 4, {seventh.text, 70000}));
    });
}

// A row repeated from the array's own cells, while the array grows (and moves) under it.
TEST(CellArray, AppendOwnRepeatsItsOwnCells) {
    forEachArray([](std::size_t n, Styles styles) {
        CellArray cells = filled(n, styles);
        cells.appendOwn(0, n);
        cells.appendOwn(n / 2, n);
        ASSERT_EQ(cells.size(), 2 * n + (n - n / 2));
        EXPECT_TRUE(holds(cells, 0, n, styles));
        EXPECT_TRUE(holds(cells, n, n, styles));
        EXPECT_TRUE(holds(cells, 2 * n, n - n / 2, styles, n / 2));
    });
}

// Styles copied from another array, as they are or mapped into this array's palette, whatever
// the widths of the two: the indices widen as the copied ones need.
TEST(CellArray, CopiedStylesArriveMapped) {
    for (const Styles into : kStyles) {
        for (const Styles from : kStyles) {
            SCOPED_TRACE(testing::Message()
                         << static_cast<int>(from) << " into " << static_cast<int>(into));
            constexpr std::size_t kCells = 70000;
            const CellArray source = filled(kCells, from);
            std::vector<std::uint32_t> map(0x10000);
            for (std::size_t i = 0; i < map.size(); ++i) {
                map[i] = static_cast<std::uint32_t>(i * 3 % 0x10000 + (i > 100 ? 0x10000 : 0));
            }
            for (const bool mapped : {false, true}) {
                if (mapped && from == Styles::Most) continue;  // indices beyond the map
                CellArray cells = filled(100, into);
                const std::size_t at = cells.size();
                std::copy_n(source.data() + 5, kCells - 5, cells.extend(kCells - 5));
                cells.copyStyles(at, source, 5, kCells - 5, mapped ? map.data() : nullptr);
                EXPECT_TRUE(holds(cells, 0, 100, into));
                for (std::size_t i = 5; i < kCells; ++i) {
                    const std::uint32_t style = styleAt(i, from);
                    ASSERT_TRUE(
                        isCell(cells, at + i - 5, {source[i], mapped ? map[style] : style}));
                }
            }
        }
    }
}

TEST(CellArray, ResizeCutsOrFillsWithEmptyCells) {
    forEachArray([](std::size_t n, Styles styles) {
        CellArray cells = filled(n, styles);
        cells.resize(n / 2);
        EXPECT_EQ(cells.size(), n / 2);
        EXPECT_TRUE(holds(cells, 0, n / 2, styles));
        cells.resize(n + 5);
        ASSERT_EQ(cells.size(), n + 5);
        EXPECT_TRUE(holds(cells, 0, n / 2, styles));
        for (std::size_t i = n / 2; i < n + 5; ++i) ASSERT_TRUE(isCell(cells, i, {CellRef(), 0}));
    });
}

// Giving back the room beyond the cells keeps them, and the array still grows afterwards.
TEST(CellArray, ShrinkToFitKeepsTheCells) {
    forEachArray([](std::size_t n, Styles styles) {
        CellArray cells = filled(2 * n, styles);
        cells.resize(n);
        cells.shrinkToFit();
        EXPECT_GE(cells.capacity(), n);
        // Mapped arrays keep whole pages: at most a page's worth beyond the cells.
        EXPECT_LE(cells.capacity(), n + 4096 / sizeof(CellRef));
        EXPECT_TRUE(holds(cells, 0, n, styles));
        const Cell next = cellAt(n, styles);
        cells.push_back(next.text, next.style);
        EXPECT_TRUE(holds(cells, 0, n + 1, styles));
    });
}

TEST(CellArray, CopiesAreIndependent) {
    forEachArray([](std::size_t n, Styles styles) {
        const CellArray original = filled(n, styles);
        CellArray copy(original);
        EXPECT_TRUE(holds(copy, 0, n, styles));
        copy.push_back(cellAt(n, styles).text, 70000);
        if (n > 0) copy[0] = cellAt(n + 1, styles).text;
        EXPECT_EQ(original.size(), n);
        EXPECT_TRUE(holds(original, 0, n, styles));

        CellArray assigned = filled(3, Styles::Most);
        assigned = original;
        EXPECT_EQ(assigned.size(), n);
        EXPECT_TRUE(holds(assigned, 0, n, styles));
        const CellArray& self = assigned;
        assigned = self;
        EXPECT_TRUE(holds(assigned, 0, n, styles));
    });
}

TEST(CellArray, MovingLeavesTheSourceEmptyAndUsable) {
    forEachArray([](std::size_t n, Styles styles) {
        CellArray source = filled(n, styles);
        const CellRef* data = source.data();
        CellArray moved(std::move(source));
        EXPECT_EQ(moved.data(), data);
        EXPECT_TRUE(holds(moved, 0, n, styles));
        EXPECT_EQ(source.size(), 0u);      // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(source.capacity(), 0u);  // NOLINT(bugprone-use-after-move)

        CellArray assigned = filled(70000, Styles::Many);
        assigned = std::move(moved);
        EXPECT_TRUE(holds(assigned, 0, n, styles));
        EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)

        // What is left takes cells of any style again.
        for (CellArray* left : {&source, &moved}) {
            const Cell first = cellAt(0, styles);
            left->push_back(first.text, first.style);
            EXPECT_TRUE(holds(*left, 0, 1, styles));
            left->push_back(first.text, 300);
            EXPECT_TRUE(isCell(*left, 1, {first.text, 300}));
        }
    });
}

}  // namespace
}  // namespace quarn::detail
