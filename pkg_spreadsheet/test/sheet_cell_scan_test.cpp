#include <gtest/gtest.h>

#include "pkg_spreadsheet.h"
#include "testing/sheet_testing.h"

namespace quarn {
namespace {

// The constructor skips cells that a quick look proves unchanged; that look must never miss a
// line break or a tab, wherever it stands in a long cell, nor take a neighbouring control byte or
// a non-ASCII byte for one.
TEST(SheetConversion, BreaksAndTabsAreFoundAtEveryPosition) {
    const std::string specials[] = {"\t", "\n", "\r", "\r\n", "\x0B", "\x0C", "\x0E", "\x8D"};
    for (std::size_t length = 1; length <= 24; ++length) {
        for (std::size_t at = 1; at + 1 < length; ++at) {
            for (const std::string& special : specials) {
                std::string cell(length, 'x');
                cell.replace(at, 1, special);
                Sheet sheet({{cell, "z"}});
                EXPECT_EQ(sheet.toRows()[0][0],
                          detail::SheetTesting::convertSpecialCharactersOnCell(cell))
                    << "length " << length << ", at " << at;
            }
        }
    }
}

}  // namespace
}  // namespace quarn
