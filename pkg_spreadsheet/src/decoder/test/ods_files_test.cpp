// Reads .ods files as LibreOffice and Gnumeric write them (see data/ods/make_fixtures.py).

#include <gtest/gtest.h>

#include <string>

#include "pkg_spreadsheet.h"
#include "testing/temp_home.h"

namespace quarn {
namespace {

std::string fixture(const std::string& name) {
    return std::string(QUARN_TEST_DATA_DIR) + "/ods/" + name;
}

struct FileCase {
    std::string file;
    std::string values;  // the "Values" sheet as text
};

// Cells of the "Layout" sheet: a merged cell, a row holding only a colour, empty rows, equal
// rows, equal cells and a value far to the right.
const std::string kLayout =
    "merged\t\t\tafter\t\t\n"
    "\t\t\t\t\t\n"
    "\t\t\t\t\t\n"
    "\t\t\t\t\t\n"
    "same\t1\t\t\t\t\n"
    "same\t1\t\t\t\t\n"
    "same\t1\t\t\t\t\n"
    "r\tr\tr\tr\t\t\n"
    "\t\t\t\t\t\n"
    "\t\t\t\t\tfar\n";

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.file;
}

class OdsFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(OdsFiles, ReadsEverySheetWithItsTextsAndColours) {
    Spreadsheet book{File(fixture(GetParam().file))};
    book.readSync();
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"Values", "Layout", "Empty"}));

    const auto values = book.getSheet("Values");
    EXPECT_EQ(values->toString(), GetParam().values);
    EXPECT_EQ(book.getSheet("Layout")->toString(), kLayout);
    EXPECT_TRUE(book.getSheet("Empty")->toRows().empty());

    // Backgrounds of the automatic cell styles; the coloured cell without a value at the end
    // of its row is gone with its column.
    ASSERT_EQ(values->toStyleRows().size(), 4u);
    EXPECT_EQ(values->toStyleRows()[3][2].backgroundColor(), "FFFFFF00");
    EXPECT_EQ(values->toStyleRows()[3][3].backgroundColor(), "FF0000FF");
    EXPECT_EQ(values->toStyleRows()[3][0].backgroundColor(), "FFFFFFFF");
    EXPECT_EQ(values->toStyleRows()[0][0].fontColor(), "FF000000");
}

INSTANTIATE_TEST_SUITE_P(
    Producers, OdsFiles,
    ::testing::Values(
        // LibreOffice: a line break is a second paragraph; booleans come as TRUE()/FALSE()
        // formulas over 1 and 0, and only TRUE() makes a boolean; the amount has the currency
        // type.
        FileCase{"lo_features.ods",
                 "text\ttwo  spaces\tline&hrt;break\tpadded\ttab&tab;here\ta & b <c>\n"
                 "42\t-7\t3.5\t1e+21\t0.1\t\n"
                 "0.25\t12.5\t2022-09-13T00:00:00.000\t2022-09-13T14:30:05.000\t10:20:30\t\n"
                 "true\t0\tyellow\tblue\t\t\n"},
        // Gnumeric: a line break is text:line-break; the hours of a time have three digits.
        FileCase{"gnumeric_features.ods",
                 "text\ttwo  spaces\tline&hrt;break\tpadded\ttab&tab;here\ta & b <c>\n"
                 "42\t-7\t3.5\t1e+21\t0.1\t\n"
                 "0.25\t12.5\t2022-09-13T00:00:00.000\t2022-09-13T14:30:05.000\t010:20:30\t\n"
                 "true\tfalse\tyellow\tblue\t\t\n"}),
    [](const auto& param) { return param.param.file.substr(0, param.param.file.find('_')); });

TEST(OdsRichFile, ReadsNotesLinksSpansGroupsAndMergedRows) {
    Spreadsheet book{File(fixture("lo_rich.ods"))};
    book.readSync();
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"Rich", "Second"}));
    const auto rich = book.getSheet("Rich");
    // A note is no part of its cell's text; a cell merged over two rows leaves a covered cell
    // below it; an error value is its text.
    EXPECT_EQ(rich->toString(),
              "Head\tlead and   three\tZ\u00fcrich \u2603 \U0001D11E\t\n"
              "noted\tsee the site\tplain bold end\t3\n"
              "12345678901234\t-1e-7\ttrue\t36:00:00\n"
              "\t2022-09-13T14:30:05.120\tfirst&hrt;second\t#DIV/0!\n");
    EXPECT_EQ(rich->toStyleRows()[1][3].backgroundColor(), "FF00FF7F");
    EXPECT_EQ(book.getSheet("Second")->toString(), "\t\t\n\t\t\n\t\tC3\n");
}

}  // namespace
}  // namespace quarn
