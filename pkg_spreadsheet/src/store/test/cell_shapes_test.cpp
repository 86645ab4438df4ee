#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg_spreadsheet.h"
#include "src/store/sheet_builder.h"
#include "testing/sheet_testing.h"

// The cells that a cell's eight bytes do not hold directly: texts of 64 KiB and more, reached
// through records, and palettes whose indices need two or four bytes. Each way a cell enters a
// store must keep them, and the sheet must normalise and write them as any other.

namespace quarn::detail {
namespace {

constexpr std::size_t kLongest = CellRef::kLongText - 1;  // the longest text held directly
constexpr std::size_t kShortestLong = CellRef::kLongText;

std::string textOf(std::size_t size, char c) {
    std::string text(size, c);
    text.front() = '<';
    text.back() = '>';
    return text;
}

// The texts of a store, row by row.
std::vector<std::vector<std::string>> textsOf(const SheetStore& store) {
    std::vector<std::vector<std::string>> rows(store.rows());
    for (std::size_t r = 0; r < store.rows(); ++r) {
        for (std::size_t c = 0; c < store.columns(); ++c) {
            rows[r].emplace_back(store.cell(r, c).text());
        }
    }
    return rows;
}

// Long texts that a workbook's shared strings hold, cells pointing into them.
struct SharedLongTexts {
    std::shared_ptr<const std::string> all;
    std::string_view a, b;

    SharedLongTexts() {
        all = std::make_shared<const std::string>(textOf(kShortestLong, 'a') + textOf(200000, 'b'));
        a = std::string_view(*all).substr(0, kShortestLong);
        b = std::string_view(*all).substr(kShortestLong);
    }
};

TEST(LongTexts, EveryWayOfAddingACellKeepsThem) {
    const SharedLongTexts shared;
    static const std::string kStatic = textOf(70000, 's');
    const std::string longest = textOf(kLongest, 'l');
    const std::string copied = textOf(300000, 'c');
    using Rows = std::vector<std::vector<std::string>>;
    const struct {
        const char* name;
        std::function<void(SheetBuilder&)> build;
        Rows rows;
        // The text bytes the store keeps: cells that hold one long text share its record.
        std::size_t textBytes;
    } cases[] = {
        {"copied texts on both sides of the limit",
         [&](SheetBuilder& b) {
             b.addCell(longest);
             b.addCell(copied);
             b.addCell("x");
             b.endRow();
         },
         {{longest, copied, "x"}},
         longest.size() + copied.size() + 1 + sizeof(LongText)},
        {"texts of a shared arena, many cells each",
         [&](SheetBuilder& b) {
             b.keepArena(std::make_shared<const TextArena>(shared.all));
             for (int r = 0; r < 3; ++r) {
                 b.addStoredCell(shared.a);
                 b.addStoredCell(shared.b);
                 b.addStoredCell(shared.a);
                 b.endRow();
             }
         },
         Rows(3, {std::string(shared.a), std::string(shared.b), std::string(shared.a)}),
         shared.all->size() + 2 * sizeof(LongText)},
        {"repeated cells and rows",
         [&](SheetBuilder& b) {
             b.addCell(copied);
             b.repeatLastCell(2);
             b.endRow();
             b.repeatLastRow(2);
         },
         Rows(3, {copied, copied, copied}), copied.size() + sizeof(LongText)},
        {"a static text",
         [&](SheetBuilder& b) {
             b.addStaticCell(kStatic);
             b.addStaticCell(kStatic);
             b.endRow();
         },
         {{kStatic, kStatic}},
         sizeof(LongText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SheetBuilder builder;
        c.build(builder);
        const SheetStore store = builder.finish();
        EXPECT_EQ(storeFault(store), "");
        EXPECT_TRUE(textsOf(store) == c.rows);
        EXPECT_EQ(store.textBytes(), c.textBytes);
    }
}

// A read in pieces joins the builders of its pieces: cells are taken as they are (their arenas
// kept), row by row or many rows at once, or copied into the joined builder's own arena.
TEST(LongTexts, JoinedPiecesKeepThem) {
    const SharedLongTexts shared;
    const std::string copied = textOf(100000, 'c');
    const auto fill = [&](SheetBuilder& piece) {
        piece.keepArena(std::make_shared<const TextArena>(shared.all));
        for (int r = 0; r < 4; ++r) {
            piece.addStoredCell(shared.b);
            piece.addCell(copied);
            piece.addCell("short");
            piece.endRow();
        }
    };
    const std::vector<std::string> row = {std::string(shared.b), copied, "short"};
    const struct {
        const char* name;
        std::function<void(SheetBuilder&, SheetBuilder&)> join;
    } cases[] = {
        {"row by row",
         [](SheetBuilder& into, SheetBuilder& piece) {
             for (std::size_t r = 0; r < piece.rowCount(); ++r) {
                 into.appendCells(piece, r, nullptr);
                 into.endRow();
             }
             into.keepStorageOf(piece);
         }},
        {"all rows at once",
         [](SheetBuilder& into, SheetBuilder& piece) {
             into.appendRows(piece, 0, piece.rowCount(), nullptr);
             into.keepStorageOf(piece);
         }},
        {"copied",
         [](SheetBuilder& into, SheetBuilder& piece) {
             for (std::size_t r = 0; r < piece.rowCount(); ++r) {
                 into.appendRowOf(piece, r, nullptr);
                 into.endRow();
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SheetBuilder into;
        {
            // The piece is gone before the joined store is looked at.
            SheetBuilder piece;
            fill(piece);
            c.join(into, piece);
        }
        const SheetStore store = into.finish();
        EXPECT_EQ(storeFault(store), "");
        EXPECT_TRUE(textsOf(store) == std::vector<std::vector<std::string>>(4, row));
    }
}

// Normalising trims a long text (the view may stay long or become short) and converts one with
// a line break into a new text; on several threads, ranges of cells do so at once.
TEST(LongTexts, NormalisingTrimsAndConvertsThem) {
    const SmallSheetPieces small;
    const std::string inner = textOf(kShortestLong, 'x');
    const std::string spaced = "  " + inner + " ";
    const std::string justLong = " " + textOf(kLongest, 'y');
    const std::string broken = textOf(80000, 'z') + "\n" + textOf(10, 'w');
    const auto build = [&] {
        SheetBuilder b;
        for (int r = 0; r < 40; ++r) {
            b.addCell(spaced);
            b.addCell(justLong);
            b.addCell(r % 2 == 0 ? broken : "cell " + std::to_string(r));
            b.addCell(" ");
            b.endRow();
        }
        return b.finish();
    };
    const Sheet one(build(), 1);
    ASSERT_EQ(one.getRowCount(), 40u);
    ASSERT_EQ(one.getColumnCount(), 3);
    EXPECT_EQ(one.cell(0, 0), inner);
    EXPECT_EQ(one.cell(0, 1), std::string_view(justLong).substr(1));
    EXPECT_EQ(one.cell(0, 2).size(), broken.size() - 1 + std::string_view("&hrt;").size());
    EXPECT_EQ(SheetTesting::storeFault(one), "");
    const std::string text = one.toString();
    for (const unsigned threads : {2u, 7u}) {
        SCOPED_TRACE(threads);
        const Sheet many(build(), threads);
        EXPECT_EQ(SheetTesting::storeFault(many), "");
        EXPECT_TRUE(many.toRows() == one.toRows());
        EXPECT_TRUE(many.toString(threads) == text);
    }
}

// Palettes of every size: their indices widen from none to one, two and four bytes as the
// builder meets them, and every way of adding or joining cells keeps each cell's index.
TEST(WidePalettes, EveryCellKeepsItsStyle) {
    for (const std::size_t paletteSize : {1u, 3u, 300u, 70000u}) {
        SCOPED_TRACE(paletteSize);
        const auto styleOf = [&](std::size_t i) {
            return static_cast<std::uint32_t>(i * 7919 % paletteSize);
        };
        const auto addPalette = [&](SheetBuilder& b) {
            for (std::size_t i = 1; i < paletteSize; ++i) {
                b.addStyle(Style(Style::Props{.fontColor = std::to_string(i)}));
            }
        };
        // Each row: a text, empty cells of a style, a repeat, then a text of the default style.
        const auto fill = [&](SheetBuilder& b) {
            addPalette(b);
            for (std::size_t r = 0; r < 30; ++r) {
                b.addCell("t" + std::to_string(r), styleOf(r));
                b.addEmptyCells(2, styleOf(r + 1));
                b.repeatLastCell(1);
                b.addCell("d");
                b.endRow();
            }
        };
        const auto expectStyles = [&](const SheetStore& store, const std::uint32_t* map) {
            ASSERT_EQ(store.rows(), 30u);
            for (std::size_t r = 0; r < 30; ++r) {
                const std::uint32_t expected[] = {styleOf(r), styleOf(r + 1), styleOf(r + 1),
                                                  styleOf(r + 1), 0};
                for (std::size_t c = 0; c < 5; ++c) {
                    const std::uint32_t want = map != nullptr ? map[expected[c]] : expected[c];
                    ASSERT_EQ(store.styleIndex(r, c), want) << r << "," << c;
                }
            }
            EXPECT_EQ(storeFault(store), "");
        };
        SheetBuilder direct;
        fill(direct);
        expectStyles(direct.finish(), nullptr);

        // Joined into a builder whose palette holds the piece's styles in reverse order.
        std::vector<std::uint32_t> map(paletteSize);
        for (std::size_t i = 0; i < paletteSize; ++i) {
            map[i] = static_cast<std::uint32_t>(i == 0 ? 0 : paletteSize - i);
        }
        for (int way = 0; way < 3; ++way) {
            SCOPED_TRACE(way);
            SheetBuilder piece;
            fill(piece);
            SheetBuilder into;
            addPalette(into);
            if (way == 0) {
                into.appendRows(piece, 0, piece.rowCount(), map.data());
            } else {
                for (std::size_t r = 0; r < piece.rowCount(); ++r) {
                    if (way == 1) {
                        into.appendCells(piece, r, map.data());
                    } else {
                        into.appendRowOf(piece, r, map.data());
                    }
                    into.endRow();
                }
            }
            into.keepStorageOf(piece);
            expectStyles(into.finish(), map.data());
        }
    }
}

}  // namespace
}  // namespace quarn::detail
