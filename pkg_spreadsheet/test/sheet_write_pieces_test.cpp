#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg_spreadsheet.h"
#include "testing/temp_home.h"

namespace quarn {
namespace {

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file is written in pieces of a fixed size; its bytes must be the sheet's text whatever the
// cells look like at the boundaries: cells larger than a piece, and many rows spanning pieces.
TEST(SpreadsheetWrite, LargeSheetsAreWrittenWholeAcrossPieces) {
    const std::string huge(3 << 20, 'h');
    const struct {
        const char* what;
        std::vector<Row> rows;
    } cases[] = {
        {"cells larger than a piece", {{"a", huge, "b"}, {huge + "x", "", "c"}, {"d", "e", "f"}}},
        {"many small rows", std::vector<Row>(200000, Row{"12345", "Jansen B.V.", "Amsterdam"})},
        {"odd sizes", {{std::string((1 << 20) - 1, 'x'), "y"}, {std::string(1 << 20, 'z'), "w"}}},
    };
    const quarn::testing::TempDir dir("quarn-write-pieces");
    for (const auto& c : cases) {
        Spreadsheet book{File((dir.path() / "in.csv").string())};
        const auto sheet = std::make_shared<Sheet>(c.rows);
        book.sheets["Sheet1"] = sheet;
        const auto files = book.writeSync("Sheet1", File((dir.path() / "out.tsv").string()));
        ASSERT_EQ(files.size(), 1u) << c.what;
        EXPECT_TRUE(readAll(files[0].path()) == sheet->toString()) << c.what;
    }
}

}  // namespace
}  // namespace quarn
