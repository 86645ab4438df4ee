// The typed values of .ods files as LibreOffice and Gnumeric write them (the fixtures of
// decoder/test/data/ods), and their agreement with the normal form of the same files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../workbook_reader.h"
#include "pkg_spreadsheet.h"
#include "value_text.h"

namespace quarn {
namespace {

using testing::describe;

// The path starts from QUARN_SOURCE_DIR and not from the working directory; callers give the bare
// file name.
std::string fixture(const std::string& name) {
    return std::string(QUARN_SOURCE_DIR) + "/pkg_spreadsheet/src/decoder/test/data/ods/" + name;
}

// The letters before the colon give the kind of value. 1e+21 is a whole number but stays a real,
// because a 64-bit integer ends near 9.2e18.
const std::vector<std::string> kValues = {
    "T:text | T:two  spaces | T:line\nbreak | T: padded  | T:tab\there | T:a & b <c>",
    "I:42 | I:-7 | R:3.5 | R:1e+21 | R:0.1",
    "R:0.25 | R:12.5 | D:2022-09-13 | DT:2022-09-13T14:30:05 | TM:10:20:30",
    "B:true | B:false | T:yellow | T:blue"};

// The cells under the merged one are "-", which keeps "after" in the fourth column. Empty strings
// are rows without cells that stand between rows with values, so the row numbers hold.
const std::vector<std::string> kLayout = {"T:merged | - | - | T:after",
                                          "",
                                          "",
                                          "",
                                          "T:same | I:1",
                                          "T:same | I:1",
                                          "T:same | I:1",
                                          "T:r | T:r | T:r | T:r",
                                          "",
                                          "- | - | - | - | - | T:far"};

// Both programs' files are held against the same constants, so neither may differ in a single
// cell. The sheets are looked up by name, which leaves their order open.
TEST(OdsFileValues, LibreOfficeAndGnumericGiveTheSameValues) {
    for (const char* file : {"lo_features.ods", "gnumeric_features.ods"}) {
        SCOPED_TRACE(file);
        WorkbookReader book = WorkbookReader::open(fixture(file));
        ASSERT_EQ(book.sheets().size(), 3u);
        EXPECT_EQ(describe(book.readSheet(book.find("Values"))), kValues);
        EXPECT_EQ(describe(book.readSheet(book.find("Layout"))), kLayout);
        EXPECT_TRUE(book.readSheet(book.find("Empty")).empty());
    }
}

// 36 hours is a duration (DU) because it is longer than a day. The last character of the third
// text lies outside the 16-bit range and takes four bytes in UTF-8.
TEST(OdsFileValues, RichTextsLongNumbersDurationsAndErrors) {
    WorkbookReader book = WorkbookReader::open(fixture("lo_rich.ods"));
    EXPECT_EQ(describe(book.readSheet(0)),
              (std::vector<std::string>{
                  "T:Head | T:  lead and   three | T:Z\xC3\xBCrich \xE2\x98\x83 \xF0\x9D\x84\x9E",
                  "T:noted | T:see the site | T:plain bold end | I:3",
                  "I:12345678901234 | R:-1e-07 | B:true | DU:36:00:00",
                  "- | DT:2022-09-13T14:30:05.120 | T:first\nsecond | E:#DIV/0!"}));
    // The only value is in C3, so two rows without cells and two cells without values come before
    // it.
    EXPECT_EQ(describe(book.readSheet(1)), (std::vector<std::string>{"", "", "- | - | T:C3"}));
}

// Where both views hold a text, the normal form's cell is the typed one's after its cell rule;
// both have as many rows, and no typed row is wider than the normal form's sheet.
TEST(OdsFileValues, TextsAgreeWithTheNormalForm) {
    for (const char* file : {"lo_features.ods", "gnumeric_features.ods", "lo_rich.ods"}) {
        SCOPED_TRACE(file);
        Spreadsheet normal{File(fixture(file)), HomeFolders::Ignored};
        normal.readSync();
        WorkbookReader book = WorkbookReader::open(fixture(file));
        ASSERT_EQ(book.sheets().size(), normal.getSheets().size());
        for (std::size_t i = 0; i < book.sheets().size(); ++i) {
            // The sheet is fetched by name, so the comparison does not need both views to list the
            // sheets in the same order.
            const auto sheet = normal.getSheet(book.sheets()[i].name);
            const auto rows = book.readSheet(i);
            ASSERT_EQ(rows.size(), sheet->getRowCount()) << book.sheets()[i].name;
            for (std::size_t r = 0; r < rows.size(); ++r) {
                ASSERT_LE(static_cast<std::int64_t>(rows[r].size()), sheet->getColumnCount());
                for (std::size_t c = 0; c < rows[r].size(); ++c) {
                    const OwnedValue& v = rows[r][c];
                    // Numbers, dates and the other kinds are passed over; this test says nothing
                    // about how the normal form writes them.
                    if (v.kind != ValueKind::Text && v.kind != ValueKind::Error) continue;
                    EXPECT_EQ(testing::normalised(v.text), sheet->cell(r, c)) << r << "," << c;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quarn
