// What the normal form offers a converter beside the typed reader: the sheets of an .ods read
// by name only (Spreadsheet::setSheets), and the separator of a .csv named
// (Spreadsheet::setDelimiter).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../decoder/test/ods_package.h"
#include "pkg_spreadsheet.h"

namespace quarn {
namespace {

using testing::odsContent;
using testing::odsPackage;

std::string row(const std::string& value) {
    return "<table:table-row><table:table-cell office:value-type=\"" + value + "</table:table-row>";
}

// A table that cannot be read: a cell whose number is none.
const std::string kBad = row("float\" office:value=\"x\"/>");
const std::string kText = row("string\"><text:p>kept</text:p></table:table-cell>");

std::string table(const std::string& name, const std::string& rows) {
    return "<table:table table:name=\"" + name + "\">" + rows + "</table:table>";
}

struct FilterCase {
    const char* name;
    std::string body;
    std::vector<std::string> wanted;
    std::vector<std::string> sheets;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class OdsSheetFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(OdsSheetFilter, ReadsTheSheetsAskedForAndPassesOverTheOthers) {
    for (unsigned threads : {1u, 0u}) {
        SCOPED_TRACE(threads);
        Spreadsheet book("book.ods", odsPackage(odsContent("", GetParam().body)),
                         HomeFolders::Ignored);
        book.setThreads(threads).setSheets(GetParam().wanted).readSync();
        EXPECT_EQ(book.getSheets(), GetParam().sheets);
        for (const std::string& name : book.getSheets()) {
            // The row that holds the nested table is an empty row before the kept one.
            const std::string text = book.getSheet(name)->toString();
            EXPECT_TRUE(text == "kept\n" || text == "\nkept\n") << text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OdsSheetFilter,
    ::testing::Values(
        FilterCase{
            "one of three", table("A", kBad) + table("B", kText) + table("C", kBad), {"B"}, {"B"}},
        FilterCase{"in the file's order",
                   table("A", kText) + table("B", kBad) + table("C", kText),
                   {"C", "A"},
                   {"A", "C"}},
        FilterCase{"by the trimmed name", table(" A ", kText) + table("B", kBad), {"A"}, {"A"}},
        FilterCase{"names the workbook lacks", table("A", kBad), {"Z"}, {}},
        // A table nested in a table has the content read from a document tree.
        FilterCase{
            "through the document tree",
            table("A", kBad) + table("B",
                                     "<table:table-row><table:table-cell><table:table "
                                     "table:name=\"N\"/></table:table-cell></table:table-row>" +
                                         kText),
            {"B"},
            {"B"}}));

TEST(OdsSheetFilter, TheCellsOfTheOthersAreNotCounted) {
    std::string many;
    for (int i = 0; i < 100; ++i) many += kText;
    ReadLimits limits;
    limits.cells = 10;
    Spreadsheet book("book.ods",
                     odsPackage(odsContent("", table("Big", many) + table("Small", kText))),
                     HomeFolders::Ignored);
    book.setLimits(limits).setSheets({"Small"}).readSync();
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"Small"}));
    Spreadsheet all("book.ods",
                    odsPackage(odsContent("", table("Big", many) + table("Small", kText))),
                    HomeFolders::Ignored);
    EXPECT_THROW(all.setLimits(limits).readSync(), QuarnError);
}

TEST(DelimiterOption, ReadsWithTheSeparatorNamedAndNoTrial) {
    for (unsigned threads : {1u, 0u}) {
        // The trial would take the comma, whose first row has two cells.
        Spreadsheet book("list.csv", "a,b;c\n\"x\ny\";z\n", HomeFolders::Ignored);
        book.setThreads(threads).setDelimiter(';').readSync();
        EXPECT_EQ(book.getFirstSheet()->toString(), "a,b\tc\nx&crlf;y\tz\n");
    }
    Spreadsheet tsv("list.tsv", "a;b\tc\n", HomeFolders::Ignored);
    tsv.setDelimiter(';').readSync();
    EXPECT_EQ(tsv.getFirstSheet()->toString(), "a;b\tc\n");
    Spreadsheet quote("list.csv", "a\n", HomeFolders::Ignored);
    EXPECT_THROW(quote.setDelimiter('"').readSync(), ArgumentError);
}

TEST(DelimiterOption, TheSheetFilterKeepsOrDropsTheOneSheet) {
    Spreadsheet kept("list.csv", "a,b\n", HomeFolders::Ignored);
    kept.setSheets({"Sheet1"}).readSync();
    EXPECT_EQ(kept.getSheets(), (std::vector<std::string>{"Sheet1"}));
    Spreadsheet dropped("list.csv", "a,b\n", HomeFolders::Ignored);
    dropped.setSheets({"Other"}).readSync();
    EXPECT_TRUE(dropped.getSheets().empty());
}

}  // namespace
}  // namespace quarn
