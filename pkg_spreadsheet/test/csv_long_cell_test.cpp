#include <gtest/gtest.h>

#include <string>

#include "pkg_spreadsheet.h"

namespace quarn {
namespace {

// Plain cells are scanned several bytes at a time; a separator or a delimiter must be found at
// every position of a long run, and bytes near the marks in value (or with the high bit set) must
// not be taken for them.
TEST(CsvLongCells, MarksAreFoundAtEveryPosition) {
    const std::string filler[] = {"x", "\xC2\xAC", "-", "+"};  // '\xAC' is ',' with the high bit
    for (const std::string& f : filler) {
        for (std::size_t left = 1; left <= 20; ++left) {
            for (std::size_t right = 1; right <= 20; right += 3) {
                std::string a;
                std::string b;
                for (std::size_t i = 0; i < left; ++i) a += f;
                for (std::size_t i = 0; i < right; ++i) b += f;
                EXPECT_EQ(CSV::comma().parseIncompleteRow(a + "," + b), (CsvRow{a, b}))
                    << left << " " << right;
                EXPECT_EQ(CSV::semicolon().parseIncompleteRow(a + ";" + b), (CsvRow{a, b}));
                EXPECT_EQ(CSV::tab().parseIncompleteRow(a + "\t" + b), (CsvRow{a, b}));
                // A delimiter inside a plain run makes the row invalid.
                EXPECT_THROW(CSV::comma().parseIncompleteRow(a + "\"" + b), FormatError)
                    << left << " " << right;
                EXPECT_EQ(CSV::comma().parseIncompleteRow(a + "," + b + ",\"" + a + "\""),
                          (CsvRow{a, b, a}));
            }
        }
    }
}

}  // namespace
}  // namespace quarn
