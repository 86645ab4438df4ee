/*
 * Reads the same bytes twice, once from a file on disk and once handed over in memory, and
 * requires both reads to show the same thing. A read is boiled down to an Outcome, which holds
 * either the error or the sheets, so one equality check covers success and failure alike. The
 * fixture makes the two reads and returns the memory outcome, on which the tests then check fixed
 * texts and messages. The last two tests look at memory reads by themselves: names in a folder
 * that does not exist, and a process without a usable home folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <typeinfo>

#include "pkg_spreadsheet.h"
#include "src/decoder/test/xlsx_package.h"
#include "testing/quarn_paths_testing.h"
#include "testing/temp_home.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using testing::XlsxPackage;
using testing::ZipBuilder;

const fs::path kFixtures = fs::path(QUARN_SOURCE_DIR) / "pkg_spreadsheet/src/decoder/test/data";

// A file that cannot be opened gives an empty string and no error, which is why the fixture loop
// below asserts that it got bytes before it compares anything.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The search goes on after the inserted text, so a `to` that contains `from` is not replaced
// again: "a" to "aa" turns "aba" into "aabaa" and stops. `from` must not be empty, since an empty
// string is found at every position and the loop would not end.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

// What a read gives: the error, or the sheets by name with their text and column count.
struct Outcome {
    // The compiler's own name for the type, so it is only compared between two outcomes and never
    // with a literal. Empty when the read succeeded.
    std::string errorType;
    std::string error;
    // The three lists run in parallel: index i in each is the same sheet, in the book's order.
    std::vector<std::string> names;
    std::vector<std::string> texts;
    std::vector<std::int64_t> columns;

    bool operator==(const Outcome&) const = default;
};

// GoogleTest picks this up to print an Outcome when a comparison fails. An error hides any sheets,
// and an outcome with neither prints nothing.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    if (!o.error.empty()) return out << o.errorType << ": " << o.error;
    for (std::size_t i = 0; i < o.names.size(); ++i) {
        out << "[" << o.names[i] << ", " << o.columns[i] << " columns]\n" << o.texts[i];
    }
    return out;
}

// Takes a function rather than a finished book, so that an error thrown by the constructor, as for
// an unknown extension, is recorded like one from readSync. Exceptions outside the QuarnError
// family are not caught and fail the test.
Outcome outcomeOf(const std::function<Spreadsheet()>& open) {
    Outcome o;
    try {
        Spreadsheet book = open();
        book.readSync();
        for (const std::string& name : book.getSheets()) {
            o.names.push_back(name);
            o.texts.push_back(book.getSheet(name)->toString());
            o.columns.push_back(book.getSheet(name)->getColumnCount());
        }
    } catch (const QuarnError& e) {
        // On a reference to a polymorphic class typeid gives the thrown type, so a derived error
        // is told apart from a plain QuarnError with the same message.
        o.errorType = typeid(e).name();
        o.error = e.what();
    }
    return o;
}

class SpreadsheetFromMemory : public ::testing::Test {
  protected:
    quarn::testing::TempDir dir{"quarn-memory"};

    // Reads `bytes` once from a file named `name` and once from memory under the same name, and
    // expects the same outcome but for the name in the errors; returns the memory outcome.
    Outcome expectSameAsFile(const std::string& name, const std::string& bytes) {
        const fs::path path = dir.path() / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read.
        std::ofstream(path, std::ios::binary) << bytes;
        Outcome fromFile = outcomeOf([&] { return Spreadsheet(File(path.string())); });
        // Errors of the file read may carry the full path where the memory read has just the name,
        // so the path is cut down to the name before comparing. Messages without a path stay as
        // they are.
        replaceAll(fromFile.error, path.string(), name);
        const Outcome fromMemory = outcomeOf([&] { return Spreadsheet(name, bytes); });
        EXPECT_EQ(fromMemory, fromFile) << name;
        fs::remove(path);
        return fromMemory;
    }
};

TEST_F(SpreadsheetFromMemory, DelimitedTextReadsAsFromAFile) {
    // The UTF-16 case states its length of 10 because the text holds NUL bytes, at the first of
    // which a plain literal would end. Its literal is split after \xFE, or the "a" would be taken
    // as another hex digit.
    const struct {
        const char* name;
        std::string bytes;
        const char* text;
    } cases[] = {
        {"list.csv", "name,street\r\nAnna,\"Main St 1\nfloor 2\"\r\n Bob ,\r\n",
         "name\tstreet\nAnna\tMain St 1&crlf;floor 2\nBob\t\n"},
        {"semi.csv", "a;b\n1;2\n", "a\tb\n1\t2\n"},
        {"tabs.csv", "a\tb\n", "a\tb\n"},
        {"latin1.csv", "caf\xE9;x\n", "caf\xC3\xA9\tx\n"},
        {"bom.csv", "\xEF\xBB\xBFk,v\n", "k\tv\n"},
        {"utf16.csv",
         std::string("\xFF\xFE"
                     "a\0,\0b\0\n\0",
                     10),
         "a\tb\n"},
        {"t.tsv", "\"a\"\tb\n", "\"a\"\tb\n"},
        {"UPPER.TSV", "x,y\tz\n", "x,y\tz\n"},
        {"empty.csv", "", ""},
    };
    for (const auto& c : cases) {
        const Outcome o = expectSameAsFile(c.name, c.bytes);
        // Even empty input gives one sheet, named Sheet1. The assertion also guards the index 0
        // below.
        ASSERT_EQ(o.names, std::vector<std::string>{"Sheet1"}) << c.name << "\n" << o;
        EXPECT_EQ(o.texts[0], c.text) << c.name;
    }
}

TEST_F(SpreadsheetFromMemory, WorkbookFixturesReadAsFromAFile) {
    for (const char* fixture : {"xlsx/gnumeric_features.xlsx", "xlsx/libreoffice_features.xlsx",
                                "xlsx/openpyxl_features.xlsx", "xlsx/xlsxwriter_features.xlsx",
                                "xlsx/xlsxwriter_inline.xlsx", "ods/gnumeric_features.ods",
                                "ods/lo_features.ods", "ods/lo_rich.ods"}) {
        const std::string bytes = readAll(kFixtures / fixture);
        ASSERT_FALSE(bytes.empty()) << fixture;
        // Just the file name is passed on, as the temporary folder has no "xlsx" or "ods"
        // subfolder to write into.
        const Outcome o = expectSameAsFile(fs::path(fixture).filename().string(), bytes);
        // Two reads that fail alike also compare equal, so success is checked separately.
        EXPECT_TRUE(o.error.empty()) << fixture << ": " << o.error;
        EXPECT_FALSE(o.names.empty()) << fixture;
    }
    // The package's contents, not the name, tell OOXML from ODS; .xlsm reads as .xlsx does.
    const std::string ods = readAll(kFixtures / "ods/lo_features.ods");
    const std::string xlsx = readAll(kFixtures / "xlsx/openpyxl_features.xlsx");
    EXPECT_EQ(expectSameAsFile("swapped.xlsx", ods), expectSameAsFile("plain.ods", ods));
    EXPECT_EQ(expectSameAsFile("book.XLSM", xlsx), expectSameAsFile("book.xlsx", xlsx));
}

TEST_F(SpreadsheetFromMemory, ErrorsAreThoseOfTheFile) {
    XlsxPackage broken;
    broken.sheets.push_back({"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c>"});  // row never closed
    // Cutting this in half below loses the ZIP directory, which stands at the end of an archive.
    const std::string xlsx = readAll(kFixtures / "xlsx/openpyxl_features.xlsx");
    const struct {
        const char* name;
        std::string bytes;
        const char* error;  // empty: any message, as long as file and memory agree
    } cases[] = {
        {"text.xlsx", "just text", "Spreadsheet format unsupported"},
        {"empty.ods", "", "Spreadsheet format unsupported"},
        {"odd.ods", ZipBuilder().add("mimetype", "text/plain").build(),
         "Spreadsheet format unsupported"},
        {"broken.xlsx", broken.build(), ""},
        {"cut.xlsx", xlsx.substr(0, xlsx.size() / 2), ""},
        {"quote.csv", "a\"b,c\n", "Invalid row!"},
        {"open.csv", "x,\"never closed\n", "incomplete or invalid last row, starting at line 1"},
        {"semi.csv", "1;\"x\n", "Invalid row!"},
        {"book.xls", "a,b\n", "Unhandled format '.xls'."},
        {"notes", "a,b\n", "Unhandled format '.'."},
    };
    for (const auto& c : cases) {
        const Outcome o = expectSameAsFile(c.name, c.bytes);
        EXPECT_FALSE(o.error.empty()) << c.name << "\n" << o;
        if (*c.error != '\0') {
            EXPECT_EQ(o.error, c.error) << c.name;
        }
    }
}

TEST_F(SpreadsheetFromMemory, TouchesNoFileAndReadsAgain) {
    // No such folder: the name only chooses the format.
    Spreadsheet book("/no/such/folder/list.csv", "a,b\n");
    book.readSync();
    // An empty sheet takes the place of the one read, so the text expected below can only come
    // from the second read.
    book.sheets["Sheet1"] = std::make_shared<Sheet>();
    book.readSync();  // the bytes are kept, and a second read stores the sheet again
    EXPECT_EQ(book.getSheets(), std::vector<std::string>{"Sheet1"});
    EXPECT_EQ(book.getFirstSheet()->toString(), "a\tb\n");
    EXPECT_EQ(book.file.path(), "/no/such/folder/list.csv");

    // A missing file is the file path's error alone, and it names the path.
    const std::string missing = (dir.path() / "gone.xlsx").string();
    const Outcome o = outcomeOf([&] { return Spreadsheet(File(missing)); });
    EXPECT_NE(o.error.find(missing), std::string::npos) << o;
}

// A server reading uploads may run without a home folder. Reading bytes needs none and creates
// nothing: the registry of the user's folders, which a file operation makes, is not made at all.
TEST_F(SpreadsheetFromMemory, NeedsNoHomeFolderAndCreatesNothing) {
    const std::string xlsx = readAll(kFixtures / "xlsx/openpyxl_features.xlsx");
    const std::string ods = readAll(kFixtures / "ods/lo_features.ods");
    const fs::path oldCwd = fs::current_path();
    // Copied into a string, as the pointer from getenv may not outlast the changes to HOME below.
    const std::string oldHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    quarn::testing::TempDir emptyHome{"quarn-no-documents"};
    quarn::testing::TempDir workDir{"quarn-cwd"};
    // From here to the end the checks are EXPECT and not ASSERT: an ASSERT would leave the test at
    // once, skip the steps that put things back, and let later tests run in this folder.
    fs::current_path(workDir.path());
    for (const bool unset : {false, true}) {
        detail::resetQuarnPathsForTesting();
        if (unset) {
            ::unsetenv("HOME");
        } else {
            ::setenv("HOME", emptyHome.str().c_str(), 1);  // no Documents, no Downloads
        }
        for (const auto& upload :
             std::vector<std::pair<std::string, std::string>>{{"upload.xlsx", xlsx},
                                                              {"upload.ods", ods},
                                                              {"list.csv", "a,b\n"},
                                                              {"list.tsv", "a\tb\n"}}) {
            const std::string& name = upload.first;
            const Outcome o = outcomeOf([&] { return Spreadsheet(name, upload.second); });
            EXPECT_TRUE(o.error.empty()) << name << (unset ? " without HOME: " : ": ") << o;
            EXPECT_FALSE(o.names.empty()) << name;
        }
        EXPECT_TRUE(fs::is_empty(emptyHome.path()));
        EXPECT_TRUE(fs::is_empty(workDir.path())) << "no .fonts in the working directory";
    }
    // Reading a file still checks the home folder as before.
    const Outcome o = outcomeOf([] { return Spreadsheet(File("list.csv")); });
    // HOME is still unset from the loop's last round, and this check depends on that, so it must
    // come before HOME is set again.
    EXPECT_EQ(o.error, "Unhandled resolver for 'documents' folder in ..") << o;
    fs::current_path(oldCwd);
    ::setenv("HOME", oldHome.c_str(), 1);
    detail::resetQuarnPathsForTesting();
}

}  // namespace
}  // namespace quarn
