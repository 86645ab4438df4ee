/*
 * Reads workbooks saved by several spreadsheet writers and compares all their text, and the
 * background colours of one sheet each, with literals. Unlike the tests on generated packages,
 * these go through the public Spreadsheet class and real files in the test data directory. The
 * literals record what each file yields, so the same table differs in places from writer to writer
 * and the expectations cannot be shared. The last test checks how the format of a file is
 * recognised.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pkg_spreadsheet.h"
#include "testing/temp_home.h"

namespace quarn {
namespace {

// The whole text of every sheet: "[name]" on a line, then the sheet's tab-separated text.
std::string readAll(const std::string& fixture) {
    // QUARN_TEST_DATA_DIR is not defined in the code here; it has to be a string literal supplied
    // by the build.
    Spreadsheet book{File(std::string(QUARN_TEST_DATA_DIR) + "/xlsx/" + fixture)};
    book.readSync();
    std::string out;
    // Tabs and line breaks inside a cell come out as "&tab;", "&hrt;" and "&crlf;", so a raw tab
    // in the result separates cells and a raw line break ends a row. A sheet without values adds
    // its name line and nothing else.
    for (const auto& [name, sheet] : book.sheets) out += "[" + name + "]\n" + sheet->toString();
    return out;
}

// Background colours of the cells of a sheet, row by row.
std::string backgrounds(const std::string& fixture, const std::string& sheetName) {
    Spreadsheet book{File(std::string(QUARN_TEST_DATA_DIR) + "/xlsx/" + fixture)};
    book.readSync();
    std::string out;
    for (const auto& row : book.getSheet(sheetName)->toStyleRows()) {
        for (std::size_t j = 0; j < row.size(); ++j)
            out += (j ? "|" : "") + row[j].backgroundColor();
        // Each row ends in a line break even when it is the last, so the number of rows and
        // columns is compared along with the colours.
        out += "\n";
    }
    return out;
}

// Dates under a workbook's own format other than dd/mm/yy, dd/mm/yyyy and hh:mm:ss stay serial
// numbers; colours pass through as the styles part writes them (openpyxl's first fill has no
// pattern type, hence "null"; a solid fill without bgColor shifts the fills, so the palette
// entry of the fill index is taken).
TEST(XlsxFixtures, Openpyxl) {
    // The fifth row of the first sheet has no values but keeps its place between K-003 and K-005.
    // Under "Since", 44817 and 61 stay serial numbers because of their formats, while 0.3 and 1.5
    // days appear as 07:12:00 and 36:00:00.
    EXPECT_EQ(readAll("openpyxl_features.xlsx"),
              "[Klanten]\n"
              "Key\tName\tAmount\tSince\tActive\t\n"
              "K-001\tAnna  de Vries\t12\t44817\ttrue\t07:12:00\n"
              "k-002\tZo\xC3\xAB \xC3\x96l\xC3\xA7\xC3\xBCm \xE6\x97\xA5\xE6\x9C\xAC "
              "\xF0\x9F\x99\x82\t2.5\t44817.77100694444\tfalse\t2022-09-13T00:00:00.000\n"
              "K-003\ttwo&hrt;lines&tab;and tab\t-7\t07:12:00\t\t36:00:00\n"
              "\t\t\t\t\t\n"
              "K-005\t\t1e+21\t61\t\t\n"
              "[Adressen]\n"
              "\t\t\t\n"
              "\tonly B2\t\t\n"
              "\t\t\t\n"
              "\t\t\t4\n"
              "[Leeg]\n");
    // The grid has the same six rows and six columns as the text above, blank row included.
    EXPECT_EQ(backgrounds("openpyxl_features.xlsx", "Klanten"),
              "FFFFFF00|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|0000FF00|FFFFFFFF|null|FFFFFFFF|null\n"
              "FFFFFFFF|FFFFFFFF|null|null|FFFFFFFF|null\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|null|FFFFFFFF|null\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|null|null|FFFFFFFF|FFFFFFFF\n");
}

// Rich text, escaped line breaks and underscores, cached formula results, error values; the
// writer's yellow fill names its background as indexed 64, which reads as white.
TEST(XlsxFixtures, Xlsxwriter) {
    // The sheet name is split into two literals because a hexadecimal escape takes in all hex
    // digits that follow: without the break, the "c" of "code" would become part of \xAF. The last
    // two numbers show where the notation changes: -0.000001 is written out and 1e-7 uses an
    // exponent.
    EXPECT_EQ(readAll("xlsxwriter_features.xlsx"),
              "[Data]\n"
              "Key\tText\tNumber\tDate\tFlag\n"
              "X-1\tpadded&tab;tab\t1234.5\t2022-09-13T00:00:00.000\ttrue\n"
              "x-2\trich bold and red\t3\t2022-09-13T18:00:00.000\tfalse\n"
              "X-3\tWindows&crlf;line and _x0041_ literal \x1 control\t2469\t61\t#DIV/0!\n"
              "\t\t\t\t\n"
              "X-6\tab\t07:12:00\t36:00:00\t0123\n"
              "[\xC3\x9Cn\xC3\xAF"
              "code \xE8\xA1\xA8]\n"
              "\xC3\x9Cn\xC3\xAF"
              "code \xE8\xA1\xA8 \xF0\x9F\x99\x82\t\t\t\n"
              "\t\t\t\n"
              "\t\t-0.000001\t1e-7\n"
              "[Empty]\n");
    // The second file is compared with the reading of the first and has no literal of its own, so
    // a difference between the two fails even if both should change.
    EXPECT_EQ(readAll("xlsxwriter_inline.xlsx"), readAll("xlsxwriter_features.xlsx"));
    EXPECT_EQ(backgrounds("xlsxwriter_features.xlsx", "Data"),
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n");
}

TEST(XlsxFixtures, LibreOffice) {
    // Here the time and the duration come out as the plain numbers 0.3 and 1.5, where the other
    // writers' files give 07:12:00 and 36:00:00. The date-time also has one decimal less,
    // 44817.7710069444.
    EXPECT_EQ(readAll("libreoffice_features.xlsx"),
              "[Klanten]\n"
              "Key\tName\tAmount\tSince\tActive\t\t\n"
              "K-001\tAnna  de Vries\t12\t44817\ttrue\t07:12:00\t1234.5\n"
              "k-002\tZo\xC3\xAB \xC3\x96l\xC3\xA7\xC3\xBCm \xE6\x97\xA5\xE6\x9C\xAC "
              "\xF0\x9F\x99\x82\t2.5\t44817.7710069444\tfalse\t1.5\t\n"
              "K-003\ttwo&hrt;lines&tab;and tab\t-7\t0.3\t\t\t\n"
              "\t\t\t\t\t\t\n"
              "K-005\tK-005!\t24\t61\t#DIV/0!\t\t\n"
              "[Adressen]\n"
              "\t\t\t\n"
              "\tonly B2\t\t\n"
              "\t\t\t\n"
              "\t\t\t4\n");
    EXPECT_EQ(backgrounds("libreoffice_features.xlsx", "Klanten"),
              "FFFFFF00|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n");
}

TEST(XlsxFixtures, Gnumeric) {
    // The table matches the LibreOffice one except for the cells with a time: 0.3 reads as
    // 07:12:00 and 1.5 as 36:00:00, and the date-time keeps all eleven decimals.
    EXPECT_EQ(readAll("gnumeric_features.xlsx"),
              "[Klanten]\n"
              "Key\tName\tAmount\tSince\tActive\t\t\n"
              "K-001\tAnna  de Vries\t12\t44817\ttrue\t07:12:00\t1234.5\n"
              "k-002\tZo\xC3\xAB \xC3\x96l\xC3\xA7\xC3\xBCm \xE6\x97\xA5\xE6\x9C\xAC "
              "\xF0\x9F\x99\x82\t2.5\t44817.77100694444\tfalse\t36:00:00\t\n"
              "K-003\ttwo&hrt;lines&tab;and tab\t-7\t07:12:00\t\t\t\n"
              "\t\t\t\t\t\t\n"
              "K-005\tK-005!\t24\t61\t#DIV/0!\t\t\n"
              "[Adressen]\n"
              "\t\t\t\n"
              "\tonly B2\t\t\n"
              "\t\t\t\n"
              "\t\t\t4\n");
    // Below the header, black is expected exactly where the fourth, sixth and seventh columns hold
    // a value; their empty cells are white. In the header the first two cells are black.
    EXPECT_EQ(backgrounds("gnumeric_features.xlsx", "Klanten"),
              "FF000000|FF000000|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FF000000|FFFFFFFF|FF000000|FF000000\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FF000000|FFFFFFFF|FF000000|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FF000000|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF|FFFFFFFF\n"
              "FFFFFFFF|FFFFFFFF|FFFFFFFF|FF000000|FFFFFFFF|FFFFFFFF|FFFFFFFF\n");
}

// The format comes from the package's contents, never from the file's name.
TEST(XlsxFixtures, FormatFollowsTheContentsNotTheName) {
    quarn::testing::TempDir dir;
    namespace fs = std::filesystem;
    const fs::path data = fs::path(QUARN_TEST_DATA_DIR);
    fs::copy_file(data / "xlsx" / "xlsxwriter_features.xlsx", dir.path() / "book.ods");
    fs::copy_file(data / "xlsx" / "xlsxwriter_features.xlsx", dir.path() / "book.xlsm");
    fs::copy_file(data / "ods" / "lo_features.ods", dir.path() / "sheets.xlsx");
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before it is read below.
    std::ofstream(dir.path() / "text.xlsx") << "Key;Name\n1;a\n";

    // The names are returned by value, since the workbook they come from ends with the lambda.
    auto read = [&](const char* name) {
        Spreadsheet book{File((dir.path() / name).string())};
        book.readSync();
        return book.getSheets();
    };
    const std::vector<std::string> xlsxSheets = {"Data",
                                                 "\xC3\x9Cn\xC3\xAF"
                                                 "code \xE8\xA1\xA8",
                                                 "Empty"};
    EXPECT_EQ(read("book.ods"), xlsxSheets);
    EXPECT_EQ(read("book.xlsm"), xlsxSheets);
    // It is enough that the OpenDocument file named .xlsx opens and has sheets; their names are
    // not checked here.
    EXPECT_FALSE(read("sheets.xlsx").empty());
    try {
        read("text.xlsx");
        ADD_FAILURE() << "text read as a workbook";
    } catch (const UnsupportedError& e) {
        // The whole message is compared, so nothing such as a path may be added to it.
        EXPECT_STREQ(e.what(), "Spreadsheet format unsupported");
    }
}

}  // namespace
}  // namespace quarn
