/*
 * Checks how Spreadsheet judges file names, keeps and finds its sheets, writes one sheet as
 * tab-separated text, and stores what it reads. The write tests share a fixture with a two-sheet
 * book and a temporary folder. They compare the returned path and the file's bytes, and often the
 * folder's whole listing, in which a leftover temporary file would show. Some tests change state
 * of the whole process, such as the working directory or the file size limit, and put it back
 * before they check the results.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg_spreadsheet.h"
#include "testing/temp_home.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened also reads as "", so an expected empty text does not by itself
// prove that the file exists.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sorted because a directory iterator gives entries in no fixed order. Subfolders are listed by
// name but not entered.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A call that throws nothing gives "(no error)", which then shows up in the failed comparison. The
// type of the exception is lost, so tests that care about it make the call again under
// EXPECT_THROW.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(SpreadsheetFormat, AcceptsTheFiveExtensionsInAnyCase) {
    EXPECT_EQ(Spreadsheet::getSupportedFileExtensions(),
              (std::vector<std::string>{"xlsx", "xlsm", "ods", "csv", "tsv"}));
    // The test creates none of these files: construction judges the name alone. ".csv" is worth
    // its place because std::filesystem sees no extension in such a name.
    for (const char* path : {"book.XLSX", "a.xlsm", "/d/x.Ods", "list.csv", "t.tsv", ".csv"}) {
        EXPECT_NO_THROW(Spreadsheet{File(path)}) << path;
    }
    // The message quotes the extension in lower case, so "BOOK.XLS" gives '.xls'. A dot in a
    // folder name does not count: "dir.csv/file" has no extension and gives '.', as does "name."
    // with nothing after its dot.
    const struct {
        const char* path;
        const char* message;
    } refused[] = {
        {"book.xls", "Unhandled format '.xls'."}, {"notes", "Unhandled format '.'."},
        {"BOOK.XLS", "Unhandled format '.xls'."}, {"dir.csv/file", "Unhandled format '.'."},
        {"name.", "Unhandled format '.'."},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(messageOf([&] { Spreadsheet{File(c.path)}; }), c.message) << c.path;
        EXPECT_THROW(Spreadsheet{File(c.path)}, UnsupportedError);
    }
}

TEST(SpreadsheetSheets, LookupsAndOrder) {
    Spreadsheet book(File("book.xlsx"));
    EXPECT_TRUE(book.isEmpty());
    // The addresses are compared: empty books hand out the one shared zero sheet, not an empty
    // sheet of their own.
    EXPECT_EQ(book.getFirstSheet().get(), Sheet::zero().get());
    EXPECT_EQ(Spreadsheet(File("other.csv")).getFirstSheet().get(), Sheet::zero().get());

    book.sheets["B"] = std::make_shared<Sheet>(std::vector<Row>{{"b"}});
    book.sheets["A"] = std::make_shared<Sheet>(std::vector<Row>{{"a"}, {"a2"}});
    book.sheets["B"] = std::make_shared<Sheet>(std::vector<Row>{{"b2"}});  // keeps its place
    // "B" before "A" shows that sheets are listed in the order they were first stored, not by
    // name.
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"B", "A"}));
    EXPECT_FALSE(book.isEmpty());
    EXPECT_EQ(book.getFirstSheet()->toRows(), (std::vector<Row>{{"b2"}}));

    // A shared handle: changes through it reach the stored sheet.
    book.getSheet("A")->doRemoveRowsWhere([](const RowView&) { return true; });
    // The predicate holds for every row, yet {"a"} remains: the first row is kept as the header,
    // and only {"a2"} goes.
    EXPECT_EQ(book.sheets["A"]->toRows(), (std::vector<Row>{{"a"}}));

    // An unknown name gives a fresh empty sheet that is not stored.
    auto missing = book.getSheet("C");
    EXPECT_TRUE(missing->toRows().empty());
    // `missing` is still held here, so the second sheet cannot reuse its address and the
    // comparison is sound.
    EXPECT_NE(book.getSheet("C").get(), missing.get());
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"B", "A"}));
}

class SpreadsheetWrite : public ::testing::Test {
  protected:
    // No such file is made; the book needs only a name with a known extension, since its sheets
    // are set by hand.
    Spreadsheet book{File("book.xlsx")};
    testing::TempDir dir{"quarn-write"};

    void SetUp() override {
        // The cells cover two cases of the written text: a line break inside a cell, and an empty
        // last cell, which must still leave its tab.
        book.sheets["Adressen"] = std::make_shared<Sheet>(
            std::vector<Row>{{"key", "street"}, {"k1", "Main St 1\r\nfloor 2"}, {"k2", ""}});
        book.sheets["Leeg"] = std::make_shared<Sheet>();
    }
    std::string target(const std::string& name) const { return (dir.path() / name).string(); }
};

// A final ".tsv" is taken off the target, then "_", the sheet's name and ".tsv" are added:
// "a.b.tsv" becomes "a.b_Adressen.tsv". A doubled slash is reduced to one, but ".." is left in the
// path.
TEST_F(SpreadsheetWrite, NamesTheFileAfterTargetAndSheet) {
    const struct {
        std::string target;
        std::string written;
    } cases[] = {
        {target("out.tsv"), target("out_Adressen.tsv")},
        {target("out"), target("out_Adressen.tsv")},
        {target("a.b.tsv"), target("a.b_Adressen.tsv")},
        {dir.str() + "//sub/../out.tsv", dir.str() + "/sub/../out_Adressen.tsv"},
    };
    // The system walks through "sub" to resolve "sub/..", so the folder must exist for the last
    // case.
    fs::create_directory(dir.path() / "sub");
    for (const auto& c : cases) {
        const auto files = book.writeSync("Adressen", File(c.target));
        ASSERT_EQ(files.size(), 1u) << c.target;
        EXPECT_EQ(files[0].path(), c.written);
        EXPECT_EQ(readAll(c.written), "key\tstreet\nk1\tMain St 1&crlf;floor 2\nk2\t\n");
    }
}

TEST_F(SpreadsheetWrite, ARelativeTargetWritesIntoTheWorkingDirectory) {
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    const auto files = book.writeSync("Adressen", File("out.tsv"));
    // Put back before the first ASSERT, which would otherwise leave the test with the working
    // directory changed.
    fs::current_path(old);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path(), "./out_Adressen.tsv");
    EXPECT_TRUE(fs::exists(dir.path() / "out_Adressen.tsv"));
}

TEST_F(SpreadsheetWrite, UnknownSheetWritesNothing) {
    // The stored name is "Adressen": sheet names are matched by exact case, and an unknown one
    // gives an empty list instead of an error.
    EXPECT_TRUE(book.writeSync("adressen", File(target("out.tsv"))).empty());
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST_F(SpreadsheetWrite, EmptySheetGivesAnEmptyFileWithNormalPermissions) {
    const auto files = book.writeSync("Leeg", File(target("out.tsv")));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readAll(files[0].path()), "");
    // The mask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(files[0].path().c_str(), &st), 0);
    // With a mask of 022 this expects 0644. A temporary file made by mkstemp has mode 0600, and
    // renaming it into place without widening its mode would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(SpreadsheetWrite, ReplacesAnExistingFileAndLeavesNoTemporaryFile) {
    std::ofstream(dir.path() / "out_Adressen.tsv") << "old contents that are longer than the new";
    book.writeSync("Adressen", File(target("out.tsv")));
    EXPECT_EQ(readAll(dir.path() / "out_Adressen.tsv"),
              "key\tstreet\nk1\tMain St 1&crlf;floor 2\nk2\t\n");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"out_Adressen.tsv"}));
}

TEST_F(SpreadsheetWrite, SheetNameCannotLeadTheFileOutOfTheTargetFolder) {
    book.sheets["../../evil/x"] = std::make_shared<Sheet>(std::vector<Row>{{"v"}});
    // The length of 7 keeps the NUL and what follows it; the literal alone would end at "nul".
    book.sheets[std::string("nul\0cut", 7)] = std::make_shared<Sheet>(std::vector<Row>{{"w"}});
    const auto evil = book.writeSync("../../evil/x", File(target("out.tsv")));
    ASSERT_EQ(evil.size(), 1u);
    // Each slash becomes "_" while the dots stay, so "../../evil/x" turns into the single file
    // name part ".._.._evil_x".
    EXPECT_EQ(evil[0].path(), target("out_.._.._evil_x.tsv"));
    const auto nul = book.writeSync(std::string("nul\0cut", 7), File(target("out.tsv")));
    ASSERT_EQ(nul.size(), 1u);
    EXPECT_EQ(nul[0].path(), target("out_nul_cut.tsv"));
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"out_.._.._evil_x.tsv", "out_nul_cut.tsv"}));
    // A backslash separates nothing on this host and stays.
    book.sheets["a\\b"] = std::make_shared<Sheet>(std::vector<Row>{{"u"}});
    EXPECT_EQ(book.writeSync("a\\b", File(target("out.tsv")))[0].path(), target("out_a\\b.tsv"));
}

// A control character in a sheet name would break the line on which the file's path is printed:
// it becomes "_" as a separator does. Other characters, beyond ASCII included, stay.
TEST_F(SpreadsheetWrite, ControlCharactersInASheetNameBecomeUnderscores) {
    // The second name has six control characters, which with the "_" before the sheet's name make
    // seven underscores. The third guards the UTF-8 bytes above 0x7F: where char is signed they
    // are negative, and a bare comparison with 0x20 would take them for control characters.
    const struct {
        std::string sheet;
        std::string file;
    } cases[] = {
        {"a\nb", "out_a_b.tsv"},
        {"\r\t\x1B\x01\x1F\x7F", "out_______.tsv"},
        {"caf\u00e9 \u2028 ~", "out_caf\u00e9 \u2028 ~.tsv"},
    };
    for (const auto& c : cases) {
        // Asked before the sheet is stored, so the path follows from the name and target alone;
        // writeSync below must arrive at the same one.
        EXPECT_EQ(Spreadsheet::getOutputFile(c.sheet, File(target("out.tsv"))).path(),
                  target(c.file))
            << ::testing::PrintToString(c.sheet);
        book.sheets[c.sheet] = std::make_shared<Sheet>(std::vector<Row>{{"v"}});
        const auto written = book.writeSync(c.sheet, File(target("out.tsv")));
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].path(), target(c.file));
        EXPECT_EQ(readAll(target(c.file)), "v\n");
    }
}

TEST_F(SpreadsheetWrite, MissingFolderFailsNamingTheFile) {
    const std::string written = target("missing/out_Adressen.tsv");
    const std::string message =
        messageOf([&] { book.writeSync("Adressen", File(target("missing/out.tsv"))); });
    // The message must name the file the caller would have got, not a temporary one.
    EXPECT_NE(message.find(written), std::string::npos) << message;
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    EXPECT_THROW(book.writeSync("Adressen", File(target("missing/out.tsv"))), FileSystemError);
}

TEST_F(SpreadsheetWrite, AFailedRenameLeavesNoTemporaryFile) {
    fs::create_directory(dir.path() / "out_Adressen.tsv");  // a folder where the file should go
    // A file inside keeps the folder from being removed as an empty one, so nothing can take its
    // place.
    std::ofstream(dir.path() / "out_Adressen.tsv" / "inside") << "x";
    EXPECT_THROW(book.writeSync("Adressen", File(target("out.tsv"))), FileSystemError);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"out_Adressen.tsv"}));
}

TEST_F(SpreadsheetWrite, AFailedWriteKeepsTheOldFileWhole) {
    // A file size limit makes the write fail part-way, as a full disk would.
    const std::string old = "old\toutput\n";
    std::ofstream(dir.path() / "out_Big.tsv") << old;
    // Each row is written as 44 bytes (41 of text, a tab, "x" and a line end), so the sheet comes
    // to 44000 bytes, far past the limit of 4096.
    std::vector<Row> rows(1000, Row{"a fairly long cell text to pass the limit", "x"});
    book.sheets["Big"] = std::make_shared<Sheet>(std::move(rows));

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Copied so that only the soft limit changes. A lowered hard limit could not be raised again
    // without privileges.
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    // By default this signal ends the process. Ignored, it lets the write past the limit return an
    // error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message = messageOf([&] { book.writeSync("Big", File(target("out"))); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Restored after the limit, so the default action never applies while the small limit is in
    // force.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_NE(message.find(target("out_Big.tsv")), std::string::npos) << message;
    // The old text survives only if the new text goes elsewhere until it is complete.
    EXPECT_EQ(readAll(dir.path() / "out_Big.tsv"), old);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"out_Big.tsv"}));
}

TEST(SpreadsheetRead, DispatchesByExtensionAndStoresByName) {
    testing::TempDir dir("quarn-read");
    const std::string csv = (dir.path() / "list.CSV").string();
    std::ofstream(csv) << "a,b\n1,2\n";
    Spreadsheet book(File{csv});
    // readSync returns the book itself, which is what allows calls to be chained.
    EXPECT_EQ(&book.readSync(), &book);
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"Sheet1"}));
    EXPECT_EQ(book.getFirstSheet()->toString(), "a\tb\n1\t2\n");

    // A second read replaces by name and keeps what it did not deliver.
    book.sheets["Extra"] = std::make_shared<Sheet>(std::vector<Row>{{"e"}});
    std::ofstream(csv) << "c,d\n";
    book.readSync();
    EXPECT_EQ(book.getSheets(), (std::vector<std::string>{"Sheet1", "Extra"}));
    EXPECT_EQ(book.getFirstSheet()->toString(), "c\td\n");

    // Errors of the read path pass through unchanged.
    Spreadsheet missing(File{(dir.path() / "none.tsv").string()});
    EXPECT_THROW(missing.readSync(), FileSystemError);
    // Built before its file is written: the file is opened by readSync, not by the constructor. Of
    // the two extensions in "list.CSV.xlsx" the last one counts.
    Spreadsheet notAWorkbook(File{csv + ".xlsx"});
    std::ofstream(csv + ".xlsx") << "plain text";
    EXPECT_THROW(notAWorkbook.readSync(), QuarnError);
}

}  // namespace
}  // namespace quarn
