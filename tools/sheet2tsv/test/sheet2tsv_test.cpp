#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "quarn_version.h"
#include "src/decoder/test/xlsx_package.h"
#include "src/decoder/test/zip_builder.h"
#include "testing/temp_home.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUARN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QUARN_SANITIZED 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

struct Result {
    // The exit code, or -1 when the child did not end by exiting, such as on a signal.
    int status = -1;
    std::string out;
    std::string err;
};

// Reads in binary, so line ends and tabs are compared byte for byte. A file that cannot be opened
// reads as the empty text.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the built program in `cwd` with the given arguments, as a user would from a shell, with
// `input` as its standard input when given; `before` are a program and its arguments that start
// it (such as prlimit).
Result run(const fs::path& cwd, std::vector<std::string> args,
           const std::optional<std::string>& input = std::nullopt,
           const std::vector<std::string>& before = {}) {
    const fs::path in = cwd / ".stdin";
    const fs::path out = cwd / ".stdout";
    const fs::path err = cwd / ".stderr";
    if (input) std::ofstream(in, std::ios::binary) << *input;
    args.insert(args.begin(), SHEET2TSV_PATH);
    args.insert(args.begin(), before.begin(), before.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        if (input) {
            const int i = open(in.c_str(), O_RDONLY);
            dup2(i, 0);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readAll(out);
    r.err = readAll(err);
    fs::remove(in);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// GoogleTest builds a new fixture for each test, so no test sees another's files. The overload
// that takes a second text feeds it to the program as standard input.
class Sheet2Tsv : public ::testing::Test {
  protected:
    quarn::testing::TempDir dir{"sheet2tsv"};
    fs::path write(const std::string& name, const std::string& text) {
        std::ofstream(dir.path() / name, std::ios::binary) << text;
        return dir.path() / name;
    }
    Result sheet2tsv(std::vector<std::string> args) { return run(dir.path(), std::move(args)); }
    Result sheet2tsv(std::vector<std::string> args, const std::string& input) {
        return run(dir.path(), std::move(args), input);
    }
};

TEST_F(Sheet2Tsv, WrongCallsPrintTheUsageAndExitTwo) {
    const std::vector<std::vector<std::string>> calls = {
        {},
        {"only.csv"},
        {"a.csv", "b", "c"},
        {"--bogus", "a.csv", "out"},
        {"a.csv", "out", "--sheet"},
        {"--sheet", "A", "--sheet", "B", "a.csv", "-"},
        {"--list"},
        {"a.csv", "folder/"},
        {"-", "out"},
        {"-", "out", "--name"},
        {"--threads", "0", "a.csv", "out"},
        {"--threads=257", "a.csv", "out"},
        {"--threads", "two", "a.csv", "out"},
        {"a.csv", "out", "--threads"},
        {"--max-cells", "0", "a.csv", "out"},
        {"--max-text=12Q", "a.csv", "out"},
        {"--max-file", "-5", "a.csv", "out"},
        {"a.csv", "out", "--max-inflated"},
        {"--sheet-index", "0", "a.csv", "out"},
        {"--sheet-index=x", "a.csv", "out"},
        {"a.csv", "out", "--sheet-index"},
        {"--sheet", "A", "--sheet-index", "2", "a.csv", "-"},
        {"--format", "xml", "a.csv", "out"},
        {"--format=", "a.csv", "out"},
        {"--delimiter", ";;", "a.csv", "out"},
        {"--delimiter=\"", "a.csv", "out"},
        {"a.csv", "out", "--delimiter"},
        {"--long", "a.csv"},
        {"--long", "a.csv", "out"},
        {"-o"},
        {"-o", "out"},
        {"--output-dir=", "a.csv"},
        {"a.csv", "--output-dir"},
        {"--list", "-o", "out", "a.csv"},
        {"--name", "x.csv", "-", "b.csv", "-o", "out"},
        {"a.csv", "-", "-o", "out"},
        {"--list", "a.csv", "-"},
    };
    for (const auto& call : calls) {
        const Result r = sheet2tsv(call);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(call);
        EXPECT_NE(
            r.err.find("usage: sheet2tsv [--sheet NAME]... [--sheet-index N]... [--format FORM] "
                       "[--delimiter C] [--threads N] WORKBOOK TARGET\n"),
            std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
    const Result help = sheet2tsv({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: sheet2tsv", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
}

// The version comes from the build's one source; with it, nothing is read or written.
TEST_F(Sheet2Tsv, VersionPrintsTheProjectVersionAndDoesNothingElse) {
    // The file is there so that the second call could convert it; the missing out_Sheet1.tsv then
    // shows that --version held it back.
    write("list.csv", "a\n");
    for (const std::vector<std::string>& call :
         {std::vector<std::string>{"--version"}, {"--version", "list.csv", "out.tsv"}}) {
        const Result r = sheet2tsv(call);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string("sheet2tsv ") + QUARN_VERSION + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fs::exists(dir.path() / "out_Sheet1.tsv"));
    }
}

TEST_F(Sheet2Tsv, ConvertsCsvAndTsvBesideTheTarget) {
    // One row for each rule on cells: a quoted line break becomes a marker and does not end the
    // row, blanks around Bob are trimmed, and the empty last cell keeps its tab.
    write("list.csv", "name,street\r\nAnna,\"Main St 1\nfloor 2\"\r\n Bob ,\r\n");
    // The program is not expected to make the folder: a target in a missing one is an error,
    // tested further down.
    fs::create_directory(dir.path() / "out");
    const Result r = sheet2tsv({"list.csv", "out/adressen.tsv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "out/adressen_Sheet1.tsv\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readAll(dir.path() / "out" / "adressen_Sheet1.tsv"),
              "name\tstreet\nAnna\tMain St 1&crlf;floor 2\nBob\t\n");

    write("tabs.tsv", "a\tb\nc\td\n");
    // An absolute target without an extension: the suffix goes behind the whole name, and the path
    // is printed without the "./" that a bare relative target gets.
    const std::string target = (dir.path() / "t").string();
    const Result t = sheet2tsv({"--sheet", "Sheet1", "tabs.tsv", target});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, target + "_Sheet1.tsv\n");
    EXPECT_EQ(readAll(target + "_Sheet1.tsv"), "a\tb\nc\td\n");

    // A second run replaces the file.
    write("tabs.tsv", "e\n");
    EXPECT_EQ(sheet2tsv({"tabs.tsv", target}).status, 0);
    // The new text has 2 bytes and the old one 8, so a file written over without being cut short
    // would show the rest.
    EXPECT_EQ(readAll(target + "_Sheet1.tsv"), "e\n");
}

TEST_F(Sheet2Tsv, ListsAndWritesToStandardOutput) {
    // Separated by semicolons this time, where the test above uses commas; both must come out with
    // tabs.
    write("list.csv", "a;b\n1;2\n");
    const Result list = sheet2tsv({"--list", "list.csv"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "Sheet1\n");

    const Result out = sheet2tsv({"list.csv", "-"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "a\tb\n1\t2\n");
    EXPECT_EQ(sheet2tsv({"--sheet=Sheet1", "list.csv", "-"}).out, "a\tb\n1\t2\n");
    // TARGET "-" must not be taken for a file named "-".
    EXPECT_FALSE(fs::exists(dir.path() / "-_Sheet1.tsv"));
}

TEST_F(Sheet2Tsv, WorkbookSheetsInTheirOrderOrAsSelected) {
    const std::string book = QUARN_TEST_DATA_DIR "/three_sheets.xlsx";
    const Result list = sheet2tsv({"--list", book});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "Klanten\nAdressen\nLeeg\n");

    const Result all = sheet2tsv({book, "out.tsv"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "./out_Klanten.tsv\n./out_Adressen.tsv\n./out_Leeg.tsv\n");
    EXPECT_EQ(readAll(dir.path() / "out_Adressen.tsv"),
              "Key\tStraat\nk1\tDorpsstraat 1&hrt;achterom\nk2\t\n");
    // An empty sheet still gets its file, which is why its path is in the list above.
    EXPECT_EQ(readAll(dir.path() / "out_Leeg.tsv"), "");

    const Result some =
        sheet2tsv({"--sheet", "Leeg", "--sheet", "Klanten", "--sheet=Leeg", book, "sel"});
    EXPECT_EQ(some.status, 0) << some.err;
    // The order is that of the options, not of the workbook, and the second Leeg adds nothing.
    EXPECT_EQ(some.out, "./sel_Leeg.tsv\n./sel_Klanten.tsv\n");

    // A name the workbook lacks ends the run before anything is written, and the message lists
    // the names it has, in its order.
    const struct {
        std::vector<std::string> args;
        std::string wanted;
    } unknownCases[] = {
        {{"--sheet", "Klanten", "--sheet", "klanten", book, "miss"}, "klanten"},
        {{"--sheet", "Blad1", book, "-"}, "Blad1"},
    };
    for (const auto& c : unknownCases) {
        const Result unknown = sheet2tsv(c.args);
        EXPECT_EQ(unknown.status, 1);
        EXPECT_EQ(unknown.err, "sheet2tsv: " + book + ": no sheet named '" + c.wanted +
                                   "'; the workbook's sheets: 'Klanten', 'Adressen', 'Leeg'\n");
        EXPECT_EQ(unknown.out, "");
    }
    // Klanten is a valid name and came first in that call, so its file would be here if sheets
    // were written while later names were still being checked.
    EXPECT_FALSE(fs::exists(dir.path() / "miss_Klanten.tsv"));

    // A wrong number of sheets that shows only once the workbook is read gives status 1; two
    // --sheet options with "-" are seen in the call itself and give 2.
    const Result many = sheet2tsv({book, "-"});
    EXPECT_EQ(many.status, 1);
    EXPECT_NE(many.err.find("--sheet"), std::string::npos) << many.err;
    EXPECT_EQ(many.out, "");
}

TEST_F(Sheet2Tsv, ErrorsNameTheWorkbookAndExitOne) {
    write("list.csv", "a\n");
    // One wide row over short ones: few cells stored, many written.
    write("wide.csv", std::string(2000, ',') + "x\na\nb\n");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"book.xls", "out"}, "sheet2tsv: book.xls: Unhandled format '.xls'.\n"},
        {{"--sheet", "Adressen", "list.csv", "out"},
         "sheet2tsv: list.csv: no sheet named 'Adressen'; the workbook's sheets: 'Sheet1'\n"},
        {{"list.csv", "missing/out"},
         "sheet2tsv: list.csv: Cannot write missing/out_Sheet1.tsv: No such file or directory\n"},
        {{"--max-cells", "3", "wide.csv", "out"},
         "sheet2tsv: wide.csv: the workbook stores more than the 3 cells the read is limited to "
         "(all sheets together: each row's cells up to its last filled one, and a place for each "
         "row)\n"},
        {{"--max-sheet-cells=1K", "wide.csv", "out"},
         "sheet2tsv: wide.csv: the sheets of the workbook read as more than the 1024 cells the "
         "read is limited to (all sheets together, the empty cells that fill each row to its "
         "sheet's width and repeated rows included)\n"},
        {{"--max-text", "2", "wide.csv", "out"},
         "sheet2tsv: wide.csv: the cells of the workbook hold more than the 2 bytes of text the "
         "read is limited to (a text counted for every cell that holds it)\n"},
        {{"--max-file", "1K", "wide.csv", "out"},
         "sheet2tsv: wide.csv: the workbook holds 2006 bytes, more than the 1024 bytes the read "
         "is limited to\n"},
    };
    for (const auto& c : cases) {
        const Result r = sheet2tsv(c.args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    const Result missing = sheet2tsv({"none.csv", "out"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.rfind("sheet2tsv: none.csv: ", 0), 0u) << missing.err;
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out_Sheet1.tsv"));

    // A message that names the workbook itself does not name it twice.
    const Result workbook = sheet2tsv({"none.xlsx", "out"});
    EXPECT_EQ(workbook.status, 1);
    EXPECT_EQ(workbook.err.rfind("sheet2tsv: none.xlsx: ", 0), 0u) << workbook.err;
    EXPECT_EQ(workbook.err.find("none.xlsx", 12), std::string::npos) << workbook.err;
}

}  // namespace

namespace {

// A workbook without sheets, and one whose two sheet names lead to the same file name, both of
// which would otherwise end with status 0 and nothing, or less than asked, written.
TEST_F(Sheet2Tsv, RefusesWhatWouldWriteNothingOrOneFileTwice) {
    using quarn::testing::XlsxPackage;
    write("none.xlsx", XlsxPackage{}.build());
    XlsxPackage clash;
    // The cell texts differ, so that the file written at the end tells which of the two sheets it
    // came from.
    clash.sheets = {
        {"a/b", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>first</t></is></c></row>"},
        {"a_b", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>second</t></is></c></row>"}};
    write("clash.xlsx", clash.build());

    const Result none = sheet2tsv({"none.xlsx", "out.tsv"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "sheet2tsv: none.xlsx: the workbook holds no sheet\n");
    // The check for an empty workbook comes before the choice of target, so "-" gives the same
    // line as a file.
    EXPECT_EQ(sheet2tsv({"none.xlsx", "-"}).err, none.err);
    const Result list = sheet2tsv({"--list", "none.xlsx"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "");

    const Result both = sheet2tsv({"clash.xlsx", "out.tsv"});
    EXPECT_EQ(both.status, 1);
    EXPECT_EQ(both.err,
              "sheet2tsv: clash.xlsx: sheets 'a/b' and 'a_b' would both be written to "
              "./out_a_b.tsv; choose one with --sheet\n");
    // The clash is found before the first write, so not even the first sheet's file is there.
    EXPECT_FALSE(fs::exists(dir.path() / "out_a_b.tsv"));

    // With one of the two selected there is no clash left, and "first" shows that a/b was taken
    // and not a_b.
    const Result one = sheet2tsv({"--sheet", "a/b", "clash.xlsx", "out.tsv"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(readAll(dir.path() / "out_a_b.tsv"), "first\n");
}

}  // namespace

namespace {

// WORKBOOK "-" reads standard input, its format told by --name, and converts it as the file.
TEST_F(Sheet2Tsv, ReadsTheWorkbookFromStandardInput) {
    const Result csv = sheet2tsv({"--name", "list.csv", "-", "-"}, "name;street\n Anna ;x\n");
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, "name\tstreet\nAnna\tx\n");
    EXPECT_EQ(csv.err, "");

    const std::string book = QUARN_TEST_DATA_DIR "/three_sheets.xlsx";
    const std::string bytes = readAll(book);
    const Result list = sheet2tsv({"--list", "--name=upload.XLSX", "-"}, bytes);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "Klanten\nAdressen\nLeeg\n");

    const Result all = sheet2tsv({"--name", "upload.xlsx", "-", "in.tsv"}, bytes);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "./in_Klanten.tsv\n./in_Adressen.tsv\n./in_Leeg.tsv\n");
    ASSERT_EQ(sheet2tsv({book, "file.tsv"}).status, 0);
    for (const char* sheet : {"Klanten", "Adressen", "Leeg"}) {
        EXPECT_EQ(readAll(dir.path() / ("in_" + std::string(sheet) + ".tsv")),
                  readAll(dir.path() / ("file_" + std::string(sheet) + ".tsv")))
            << sheet;
    }

    // Errors name the given name, as they name a file.
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string err;
    } cases[] = {
        {{"--name", "upload.xlsx", "-", "out"},
         "not a workbook",
         "sheet2tsv: upload.xlsx: Spreadsheet format unsupported\n"},
        {{"--name", "upload.xls", "-", "out"},
         "a,b\n",
         "sheet2tsv: upload.xls: Unhandled format '.xls'.\n"},
        {{"--name", "bad.csv", "-", "-"},
         "a\"b,c\n",
         "sheet2tsv: bad.csv: Invalid row!\nsheet2tsv: hint: if the file's separator is not a "
         "comma, name it with --delimiter ';'\n"},
    };
    for (const auto& c : cases) {
        const Result r = sheet2tsv(c.args, c.input);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// An .ods workbook of one-cell sheets named S0, S1, ..., each holding its name's number; the sheet
// at `longName`, if any, has a name too long for a file.
std::string manySheetsOds(int sheets, int longName = -1) {
    std::string body;
    // The long name has 301 characters, more than the 255 bytes that common file systems allow for
    // a file name, so its sheet can be read but not written. Sheet 3 holds "v3", whatever its
    // name.
    for (int i = 0; i < sheets; ++i) {
        const std::string name =
            i == longName ? "S" + std::string(300, 'x') : "S" + std::to_string(i);
        body += "<table:table table:name=\"" + name + "\"><table:table-row><table:table-cell>" +
                "<text:p>v" + std::to_string(i) + "</text:p></table:table-cell></table:table-row>" +
                "</table:table>";
    }
    const std::string content =
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
        R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
        R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0">)"
        "<office:body><office:spreadsheet>" +
        body + "</office:spreadsheet></office:body></office:document-content>";
    // The mimetype entry goes first and uncompressed, as the OpenDocument format asks, so that the
    // type can be read from the start of the package.
    return quarn::testing::ZipBuilder()
        .add("mimetype", "application/vnd.oasis.opendocument.spreadsheet",
             quarn::testing::ZipBuilder::Method::Store)
        .add("content.xml", content)
        .build();
}

// Many sheets are written in batches made durable together: every file is whole, its path is
// printed in the workbook's order, an existing file is replaced, and no temporary is left.
TEST_F(Sheet2Tsv, WritesManySheets) {
    constexpr int kSheets = 2000;
    write("book.ods", manySheetsOds(kSheets));
    // Longer than the "v7" line that replaces it, so a leftover tail would fail the comparison
    // below.
    write("x_S7.tsv", "an older text, longer than the new one\n");
    const Result r = sheet2tsv({"book.ods", "x.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string expected;
    for (int i = 0; i < kSheets; ++i) expected += "./x_S" + std::to_string(i) + ".tsv\n";
    EXPECT_EQ(r.out, expected);
    for (int i = 0; i < kSheets; ++i) {
        ASSERT_EQ(readAll(dir.path() / ("x_S" + std::to_string(i) + ".tsv")),
                  "v" + std::to_string(i) + "\n")
            << i;
    }
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        ++files;
        EXPECT_TRUE(entry.path().extension() == ".tsv" || entry.path().filename() == "book.ods")
            << entry.path();
    }
    // One file for each sheet plus book.ods, 2001 in all; x_S7.tsv was there before and is
    // replaced, so it adds nothing.
    EXPECT_EQ(files, static_cast<std::size_t>(kSheets) + 1);
}

// A file that cannot be written ends the conversion: the files before it are whole and printed,
// none after it is written, and no temporary is left, wherever it falls in a batch.
TEST_F(Sheet2Tsv, AFileThatCannotBeWrittenStopsTheConversionThere) {
    // The unwritable sheet is in turn the first, the second, two neighbours further on and one
    // late in the book. With 250 sheets, there are writable ones after it each time that must stay
    // unwritten.
    for (int failing : {0, 1, 127, 128, 200}) {
        SCOPED_TRACE(failing);
        // Starts each round with an empty folder, as files left by the round before would spoil
        // the count at the end.
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        write("book.ods", manySheetsOds(250, failing));
        const Result r = sheet2tsv({"book.ods", "x.tsv"});
        EXPECT_EQ(r.status, 1);
        std::string expected;
        for (int i = 0; i < failing; ++i) expected += "./x_S" + std::to_string(i) + ".tsv\n";
        // The paths printed before the failure stay in the output although the status is 1, so a
        // caller can tell which files are complete.
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "sheet2tsv: book.ods: Cannot write ./x_S" + std::string(300, 'x') +
                             ".tsv: File name too long\n");
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            (void)entry;
            ++files;
        }
        // The files before the failing one plus book.ods: for 127 these are x_S0.tsv to x_S126.tsv
        // and the workbook, 128 in all. A temporary left behind would raise the count.
        EXPECT_EQ(files, static_cast<std::size_t>(failing) + 1);
        for (int i = 0; i < failing; ++i) {
            ASSERT_EQ(readAll(dir.path() / ("x_S" + std::to_string(i) + ".tsv")),
                      "v" + std::to_string(i) + "\n");
        }
    }
}

// A conversion interrupted at any moment leaves no temporary file behind: each is registered
// for removal before it is created, and removed by the signal's handler.
TEST_F(Sheet2Tsv, AnInterruptedConversionLeavesNoTemporaryFile) {
    write("book.ods", manySheetsOds(300));
    auto start = [&] {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(SHEET2TSV_PATH, SHEET2TSV_PATH, "book.ods", "x.tsv", nullptr);
            _exit(127);
        }
        return pid;
    };
    // How long a whole conversion takes, at its quickest: the interrupts fall anywhere within it.
    long whole = LONG_MAX;
    for (int i = 0; i < 3; ++i) {
        const auto begun = std::chrono::steady_clock::now();
        int status = 0;
        waitpid(start(), &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        whole = std::min<long>(whole, std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - begun)
                                          .count());
    }
    int status = 0;
    std::mt19937 random(12345);
    int interrupted = 0;
    for (int round = 0; round < 200; ++round) {
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path().filename() != "book.ods") fs::remove(entry.path());
        }
        const pid_t pid = start();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (whole + 1)));
        kill(pid, SIGINT);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFSIGNALED(status)) ++interrupted;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            ASSERT_EQ(entry.path().filename().string().find(".tsv."), std::string::npos)
                << "round " << round << ": " << entry.path();
        }
    }
    // Interrupts came while the program worked, not only after it had ended.
    EXPECT_GT(interrupted, 0);
}

// Run as a user who may start no more processes, so that no thread can be started, a conversion
// on several threads converts on the calling one. Needs root, to become such a user.
TEST_F(Sheet2Tsv, ConvertsWhenNoThreadCanBeStarted) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 ||
        access("/usr/bin/prlimit", X_OK) != 0) {
        GTEST_SKIP() << "needs root, setpriv and prlimit";
    }
    quarn::testing::XlsxPackage book;
    for (int i = 1; i <= 4; ++i) {
        const std::string n = std::to_string(i);
        book.sheets.push_back({"S" + n, "<row r=\"1\"><c r=\"A1\"><v>" + n + "</v></c></row>"});
    }
    write("book.xlsx", book.build());
    // A copy of the program, which that user can run wherever the build lies.
    const fs::path program = dir.path() / "sheet2tsv";
    fs::copy_file(SHEET2TSV_PATH, program);
    const fs::path home = dir.path() / "home";
    fs::create_directories(home / "Documents");
    fs::create_directories(home / "Downloads");
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
    }
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        setenv("HOME", home.c_str(), 1);
        // A leak checker, where the build has one, needs a thread of its own at the exit.
        const char* asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl("/usr/bin/setpriv", "setpriv", "--reuid", "65534", "--regid", "65534",
              "--clear-groups", "/usr/bin/prlimit", "--nproc=1", program.c_str(), "--threads", "8",
              "book.xlsx", "x.tsv", nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(readAll(dir.path() / ("x_S" + std::to_string(i) + ".tsv")),
                  std::to_string(i) + "\n");
    }
}

}  // namespace

namespace {

// Writes `bytes` into a FIFO at `path` from a thread of its own, as a program at the other end
// of a pipe does.
class FifoWriter {
  public:
    FifoWriter(const fs::path& path, std::string bytes) {
        // A reader that stops early ends the writing with an error, not the process.
        std::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        _thread = std::thread([path, bytes = std::move(bytes)] {
            const int fd = ::open(path.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (put <= 0) break;
                at += static_cast<std::size_t>(put);
            }
            ::close(fd);
        });
    }
    ~FifoWriter() { _thread.join(); }

  private:
    std::thread _thread;
};

// A pipe reads as the file would, by its path (named like a workbook) or with --name for one
// whose path tells no format, as a shell's <(...) is; a file that states more bytes than a
// workbook may have is refused by its size, unread, however it is named.
TEST_F(Sheet2Tsv, ReadsPipesAndRefusesWhatIsTooLarge) {
    const std::string csv = "name,street\nAnna,\"Main St 1\nfloor 2\"\n";
    const std::string text = "name\tstreet\nAnna\tMain St 1&crlf;floor 2\n";
    {
        FifoWriter writer(dir.path() / "list.csv", csv);
        const Result r = sheet2tsv({"list.csv", "-"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, text);
    }
    for (const char* threads : {"1", "4"}) {
        FifoWriter writer(dir.path() / ("fd" + std::string(threads)), csv);
        const Result r = sheet2tsv(
            {"--threads", threads, "--name", "x.csv", "fd" + std::string(threads), "out"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "./out_Sheet1.tsv\n");
        EXPECT_EQ(readAll(dir.path() / "out_Sheet1.tsv"), text);
    }
    const Result missing = sheet2tsv({"--name", "x.csv", "none", "out"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "sheet2tsv: x.csv: none: cannot read file: No such file or directory\n");

    const std::uint64_t most = std::uint64_t{4} << 30;
    std::ofstream(dir.path() / "big.xlsx").close();
    fs::resize_file(dir.path() / "big.xlsx", most + 1);  // holds no block on disk
    const std::string refused = ": the workbook holds " + std::to_string(most + 1) +
                                " bytes, more than the " + std::to_string(most) +
                                " bytes that can be read\n";
    for (const std::vector<std::string>& call : {std::vector<std::string>{"big.xlsx", "out"},
                                                 {"--threads", "1", "big.xlsx", "out"},
                                                 {"--name", "big.xlsx", "big.xlsx", "out"}}) {
        const Result r = sheet2tsv(call);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "sheet2tsv: big.xlsx" + refused) << ::testing::PrintToString(call);
        EXPECT_EQ(r.out, "");
    }
}

// Names from the workbook, and the sheet names asked for, are shown on one line with their
// control characters escaped; in a file's name such a character becomes "_", so that each
// printed path is one line.
TEST_F(Sheet2Tsv, NamesWithControlCharactersStayOnOneLine) {
    using quarn::testing::XlsxPackage;
    const std::string cell = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    quarn::testing::XlsxPackage book;
    book.sheets = {{"a&#10;b", cell}, {"a_b", cell}, {"t&#9;x", cell}, {"e&#27;c", cell}};
    write("book.xlsx", book.build());
    // A NUL cannot stand in the XML of an .xlsx, but the .ods reader takes it.
    const std::string content =
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
        R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"><office:body>)"
        "<office:spreadsheet><table:table table:name=\"n" +
        std::string(1, '\0') +
        "y\"/><table:table table:name=\"n_y\"/></office:spreadsheet></office:body>"
        "</office:document-content>";
    write("nul.ods", quarn::testing::ZipBuilder()
                         .add("mimetype", "application/vnd.oasis.opendocument.spreadsheet",
                              quarn::testing::ZipBuilder::Method::Store)
                         .add("content.xml", content)
                         .build());
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"book.xlsx", "out"},
         "sheet2tsv: book.xlsx: sheets 'a\\nb' and 'a_b' would both be written to ./out_a_b.tsv; "
         "choose one with --sheet\n"},
        {{"nul.ods", "out"},
         "sheet2tsv: nul.ods: sheets 'n\\0y' and 'n_y' would both be written to ./out_n_y.tsv; "
         "choose one with --sheet\n"},
        {{"--sheet", "x\ny", "book.xlsx", "out"},
         "sheet2tsv: book.xlsx: no sheet named 'x\\ny'; the workbook's sheets: 'a\\nb', 'a_b', "
         "'t\\tx', 'e\\x1Bc'\n"},
    };
    for (const auto& c : cases) {
        const Result r = sheet2tsv(c.args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    const Result some = sheet2tsv({"--sheet", "t\tx", "--sheet",
                                   "e\x1B"
                                   "c",
                                   "book.xlsx", "out"});
    EXPECT_EQ(some.status, 0) << some.err;
    EXPECT_EQ(some.out, "./out_t_x.tsv\n./out_e_c.tsv\n");
    EXPECT_EQ(readAll(dir.path() / "out_t_x.tsv"), "1\n");
}

// The row that never ends is named by the line where it starts, the same at every thread count,
// in a text large enough to be read in pieces.
TEST_F(Sheet2Tsv, AnUnendingLastRowNamesItsLine) {
    std::string csv = "a,b\n";
    for (int r = 0; r < 300000; ++r) csv += std::to_string(r) + ",\"x\ny\"\r\n";
    csv += "z,\"open\n";
    for (int r = 0; r < 1000; ++r) csv += "w,v\n";
    write("a.csv", csv);
    for (const std::vector<std::string>& call :
         {std::vector<std::string>{"--threads", "1", "a.csv", "out"},
          {"a.csv", "out"},
          {"--threads", "3", "a.csv", "-"}}) {
        const Result r = sheet2tsv(call);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "sheet2tsv: a.csv: incomplete or invalid last row, starting at line 600002\n"
                  "sheet2tsv: hint: the reading failed at line 600002; if the file's separator "
                  "is not a comma, name it with --delimiter ';'\n")
            << ::testing::PrintToString(call);
    }
}

#if !defined(QUARN_SANITIZED)
// Memory that runs out is said as such, naming the workbook, never as "std::bad_alloc": a read
// of sixteen million cells, which asks for 128 MiB of cells beside its 32 MiB of text, in a
// process given 160 MiB, at every thread count.
TEST_F(Sheet2Tsv, MemoryThatRunsOutIsSaid) {
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit";
    std::string csv;
    csv.reserve(std::size_t{32} << 20);
    for (int i = 0; i < (16 << 20); ++i) csv += "a,";
    write("big.csv", csv + "\n");
    const std::vector<std::string> limited = {"/usr/bin/prlimit",
                                              "--as=" + std::to_string(160 << 20)};
    for (const std::vector<std::string>& call :
         {std::vector<std::string>{"--threads", "1", "big.csv", "out"}, {"big.csv", "-"}}) {
        const Result r = run(dir.path(), call, std::nullopt, limited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "sheet2tsv: big.csv: out of memory while reading\n")
            << ::testing::PrintToString(call);
        EXPECT_EQ(r.out, "");
    }
    const Result input = run(dir.path(), {"--name", "in.csv", "-", "out"}, csv, limited);
    EXPECT_EQ(input.status, 1);
    EXPECT_EQ(input.err, "sheet2tsv: in.csv: out of memory while reading\n");
    EXPECT_FALSE(fs::exists(dir.path() / "out_Sheet1.tsv"));
}
#endif

}  // namespace

namespace {

// A converter in a container, a CI job or a service account: a home without the desktop
// folders, or no home at all. Every form works, and nothing is made in the home.
TEST_F(Sheet2Tsv, NeedsNoDesktopFoldersInTheHome) {
    write("a.csv", "k,v\n");
    quarn::testing::TempDir bare{"quarn-bare-home"};
    const std::string home = "HOME=" + bare.path().string();
    const std::vector<std::vector<std::string>> homes = {{"/usr/bin/env", home},
                                                         {"/usr/bin/env", "-u", "HOME"}};
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> input;
        std::string out;
    } forms[] = {
        {{"a.csv", "out"}, std::nullopt, "./out_Sheet1.tsv\n"},
        {{"a.csv", "-"}, std::nullopt, "k\tv\n"},
        {{"--list", "a.csv"}, std::nullopt, "Sheet1\n"},
        {{"--name", "a.csv", "-", "-"}, "k,v\n", "k\tv\n"},
        {{"--name", "b.csv", "a.csv", "b"}, std::nullopt, "./b_Sheet1.tsv\n"},
    };
    for (const auto& before : homes) {
        for (const auto& form : forms) {
            SCOPED_TRACE(::testing::PrintToString(before) + " " +
                         ::testing::PrintToString(form.args));
            const Result r = run(dir.path(), form.args, form.input, before);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, form.out);
            EXPECT_EQ(r.err, "");
        }
    }
    EXPECT_TRUE(fs::is_empty(bare.path()));
}

}  // namespace

namespace {

// Whether the lossless reader reads workbooks of this name's format in this build: until it
// does, the cases of the JSON Lines and CSV forms for that format are skipped, and they run
// unchanged once it does.
bool readsLosslessly(const std::string& name, const std::string& bytes) {
    try {
        quarn::WorkbookReader::fromBytes(name, bytes);
        return true;
    } catch (const quarn::UnsupportedError& e) {
        return std::string(e.what()).find("not read by the lossless reader yet") ==
               std::string::npos;
    }
}

#define SKIP_UNLESS_READ_LOSSLESSLY(name, bytes)                                            \
    if (!readsLosslessly(name, bytes)) {                                                    \
        GTEST_SKIP() << "the lossless reader does not read " << (name) << " in this build"; \
    }

// Data, a chart sheet, a hidden and a very hidden worksheet; Data's cells are one of each kind.
std::string kindsXlsx() {
    using quarn::testing::XlsxPackage;
    quarn::testing::XlsxPackage book;
    book.sheets = {
        {"Data",
         "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> Anna &#10;"
         "\"B\"\\</t></is></c><c r=\"B1\"><v>42</v></c><c r=\"C1\"><v>2.5</v></c>"
         "<c r=\"D1\" t=\"b\"><v>1</v></c><c r=\"E1\" t=\"e\"><v>#N/A</v></c>"
         "<c r=\"F1\" s=\"1\"><v>44817</v></c></row>"
         "<row r=\"3\"><c r=\"B3\" t=\"inlineStr\"><is><t>a,b</t></is></c></row>"},
        {"Hidden", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"},
        {"Secret", "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"},
    };
    book.styles = "<styleSheet xmlns=\"" + quarn::testing::kMainNs +
                  "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/>"
                  "<xf numFmtId=\"14\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>";
    auto parts = book.parts();
    const std::string ns = quarn::testing::kRelNs;
    for (auto& [name, bytes] : parts) {
        if (name == "xl/workbook.xml") {
            const std::string data = "r:id=\"rId1\"/>";
            bytes.replace(bytes.find(data), data.size(),
                          data + "<sheet name=\"Chart1\" sheetId=\"9\" r:id=\"rIdC\"/>");
            bytes.replace(bytes.find("r:id=\"rId2\""), 0, "state=\"hidden\" ");
            bytes.replace(bytes.find("r:id=\"rId3\""), 0, "state=\"veryHidden\" ");
        } else if (name == "xl/_rels/workbook.xml.rels") {
            bytes.replace(bytes.find("</Relationships>"), 0,
                          "<Relationship Id=\"rIdC\" Type=\"" + ns +
                              "/chartsheet\" Target=\"chartsheets/sheet1.xml\"/>");
        }
    }
    parts.emplace_back("xl/chartsheets/sheet1.xml",
                       "<chartsheet xmlns=\"" + quarn::testing::kMainNs + "\" xmlns:r=\"" + ns +
                           "\"><drawing r:id=\"rId1\"/></chartsheet>");
    return XlsxPackage::zip(parts);
}

TEST_F(Sheet2Tsv, ListsSheetsWithKindAndVisibility) {
    const std::string bytes = kindsXlsx();
    SKIP_UNLESS_READ_LOSSLESSLY("book.xlsx", bytes);
    write("book.xlsx", bytes);
    const Result names = sheet2tsv({"--list", "book.xlsx"});
    EXPECT_EQ(names.status, 0) << names.err;
    EXPECT_EQ(names.out, "Data\nChart1\nHidden\nSecret\n");
    const Result kinds = sheet2tsv({"--list", "--long", "book.xlsx"});
    EXPECT_EQ(kinds.status, 0) << kinds.err;
    EXPECT_EQ(kinds.out,
              "Data\tworksheet\tvisible\nChart1\tchartsheet\tvisible\n"
              "Hidden\tworksheet\thidden\nSecret\tworksheet\tveryhidden\n");
    EXPECT_EQ(kinds.err, "");
}

// A listing reads the workbook's directory and its list of sheets, not its worksheets: here 8 MiB
// of bytes that are no XML, which only the conversion reads and refuses.
TEST_F(Sheet2Tsv, ListsAWorkbookWithoutReadingItsWorksheet) {
    quarn::testing::XlsxPackage book;
    book.sheets.push_back({"Data", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"});
    std::string garbage(8 << 20, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<char>(0x80 | ((i * 2654435761u) >> 13));
    }
    quarn::testing::ZipBuilder zip;
    for (const auto& [name, bytes] : book.parts()) {
        if (name == "xl/worksheets/sheet1.xml") {
            zip.add(name, garbage, quarn::testing::ZipBuilder::Method::Store);
        } else {
            zip.add(name, bytes);
        }
    }
    write("book.xlsx", zip.build());
    const Result names = sheet2tsv({"--list", "book.xlsx"});
    EXPECT_EQ(names.status, 0) << names.err;
    EXPECT_EQ(names.out, "Data\n");
    const Result kinds = sheet2tsv({"--list", "--long", "book.xlsx"});
    EXPECT_EQ(kinds.status, 0) << kinds.err;
    EXPECT_EQ(kinds.out, "Data\tworksheet\tvisible\n");
    const Result converted = sheet2tsv({"book.xlsx", "-"});
    EXPECT_EQ(converted.status, 1);
    EXPECT_NE(converted.err.find("xl/worksheets/sheet1.xml"), std::string::npos) << converted.err;
}

// Every worksheet is written and the chart sheet named as skipped; a chart sheet chosen is an
// error, by name or by position.
TEST_F(Sheet2Tsv, WritesTheValuesOfEveryWorksheetAsJsonLinesOrCsv) {
    const std::string bytes = kindsXlsx();
    SKIP_UNLESS_READ_LOSSLESSLY("book.xlsx", bytes);
    write("book.xlsx", bytes);
    const std::string skipped = "sheet2tsv: book.xlsx: skipped sheet 'Chart1', a chart sheet\n";
    const std::string json =
        "[\" Anna \\n\\\"B\\\"\\\\\",42,2.5,true,\"#N/A\",\"2022-09-13\"]\n[]\n[null,\"a,b\"]\n";
    const std::string csv = "\" Anna \n\"\"B\"\"\\\",42,2.5,true,#N/A,2022-09-13\n\n,\"a,b\"\n";

    const Result jsonl = sheet2tsv({"--format", "jsonl", "book.xlsx", "out.txt"});
    EXPECT_EQ(jsonl.status, 0) << jsonl.err;
    EXPECT_EQ(jsonl.out, "./out_Data.jsonl\n./out_Hidden.jsonl\n./out_Secret.jsonl\n");
    EXPECT_EQ(jsonl.err, skipped);
    EXPECT_EQ(readAll(dir.path() / "out_Data.jsonl"), json);
    EXPECT_EQ(readAll(dir.path() / "out_Secret.jsonl"), "[2]\n");

    const Result comma = sheet2tsv({"--format=csv", "book.xlsx", "out"});
    EXPECT_EQ(comma.status, 0) << comma.err;
    EXPECT_EQ(comma.out, "./out_Data.csv\n./out_Hidden.csv\n./out_Secret.csv\n");
    EXPECT_EQ(readAll(dir.path() / "out_Data.csv"), csv);

    EXPECT_EQ(sheet2tsv({"--format", "jsonl", "--sheet-index", "1", "book.xlsx", "-"}).out, json);
    EXPECT_EQ(sheet2tsv({"--format", "csv", "--sheet", "Hidden", "book.xlsx", "-"}).out, "1\n");
    EXPECT_EQ(sheet2tsv({"--format", "csv", "--sheet-index", "3", "book.xlsx", "-"}).out, "1\n");

    const Result many = sheet2tsv({"--format", "jsonl", "book.xlsx", "-"});
    EXPECT_EQ(many.status, 1);
    EXPECT_EQ(many.out, "");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{"--format", "jsonl", "--sheet-index", "2", "book.xlsx", "out"},
         "sheet2tsv: book.xlsx: sheet 'Chart1' is a chart sheet, which holds no cells\n"},
        {{"--format", "csv", "--sheet", "Chart1", "book.xlsx", "-"},
         "sheet2tsv: book.xlsx: sheet 'Chart1' is a chart sheet, which holds no cells\n"},
        {{"--format", "csv", "--sheet-index", "5", "book.xlsx", "out"},
         "sheet2tsv: book.xlsx: no sheet at position 5; the workbook's sheets: 'Data', "
         "'Chart1', 'Hidden', 'Secret'\n"},
    };
    for (const auto& c : refused) {
        const Result r = sheet2tsv(c.args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// Delimited text gives texts as written; the output replaces a file whole.
TEST_F(Sheet2Tsv, WritesTheTextsOfACsvAsWritten) {
    const std::string text = "name,street\n Anna ,\"Main St, 1\"\n\"say \"\"hi\"\"\",x\n";
    SKIP_UNLESS_READ_LOSSLESSLY("list.csv", text);
    write("list.csv", text);
    write("out_Sheet1.jsonl", "old\n");
    const Result r = sheet2tsv({"--format", "jsonl", "list.csv", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "./out_Sheet1.jsonl\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readAll(dir.path() / "out_Sheet1.jsonl"),
              "[\"name\",\"street\"]\n[\" Anna \",\"Main St, 1\"]\n[\"say \\\"hi\\\"\",\"x\"]\n");
    EXPECT_EQ(sheet2tsv({"--format", "csv", "list.csv", "-"}).out, text);
    EXPECT_EQ(sheet2tsv({"--format", "csv", "--name", "in.csv", "-", "-"}, text).out, text);

    // Nothing but the output is left beside it.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"list.csv", "out_Sheet1.jsonl"}));

    write("semi.csv", "a;\"x;y\"\n1;2\n");
    const Result semi = sheet2tsv({"--format", "jsonl", "--delimiter", ";", "semi.csv", "-"});
    EXPECT_EQ(semi.status, 0) << semi.err;
    EXPECT_EQ(semi.out, "[\"a\",\"x;y\"]\n[\"1\",\"2\"]\n");
}

// A position counts the sheets in the workbook's order, as --list shows them.
TEST_F(Sheet2Tsv, ChoosesSheetsByPosition) {
    const std::string book = QUARN_TEST_DATA_DIR "/three_sheets.xlsx";
    const Result second = sheet2tsv({"--sheet-index", "2", book, "-"});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, sheet2tsv({"--sheet", "Adressen", book, "-"}).out);
    EXPECT_NE(second.out, "");

    const Result some =
        sheet2tsv({"--sheet-index=3", "--sheet", "Klanten", "--sheet-index", "1", book, "x.tsv"});
    EXPECT_EQ(some.status, 0) << some.err;
    EXPECT_EQ(some.out, "./x_Leeg.tsv\n./x_Klanten.tsv\n");

    const Result past = sheet2tsv({"--sheet-index", "4", book, "out"});
    EXPECT_EQ(past.status, 1);
    EXPECT_NE(past.err.find("no sheet at position 4; the workbook's sheets: 'Klanten', "
                            "'Adressen', 'Leeg'\n"),
              std::string::npos)
        << past.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out_Klanten.tsv"));

    write("list.csv", "a\n");
    EXPECT_EQ(sheet2tsv({"--sheet-index", "1", "list.csv", "-"}).out, "a\n");
    EXPECT_EQ(sheet2tsv({"--sheet-index", "2", "list.csv", "-"}).status, 1);
}

// The trial that refuses a .csv is followed by a hint naming the line and the option.
TEST_F(Sheet2Tsv, ARefusedCsvNamesTheLineAndTheDelimiterOption) {
    write("semi.csv", "a;b\n1;\"x\"\n2;3\n");
    write("open.csv", "a,b\n\"c\nd\n");
    const std::string hint = "if the file's separator is not a comma, name it with --delimiter ';'";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"semi.csv", "out"},
         "sheet2tsv: semi.csv: Invalid row!\nsheet2tsv: hint: the reading failed at line 2; " +
             hint + "\n"},
        {{"open.csv", "-"},
         "sheet2tsv: open.csv: incomplete or invalid last row, starting at line 2\n"
         "sheet2tsv: hint: the reading failed at line 2; " +
             hint + "\n"},
    };
    for (const auto& c : cases) {
        const Result r = sheet2tsv(c.args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // A separator named is no trial: no hint.
    const Result named = sheet2tsv({"--delimiter", ",", "--format", "csv", "open.csv", "-"});
    EXPECT_EQ(named.err.find("hint"), std::string::npos) << named.err;
    // Another format has no separator to name.
    write("semi.tsv", "a\"b\n");
    EXPECT_EQ(sheet2tsv({"semi.tsv", "-"}).err.find("hint"), std::string::npos);
}

// Whether the normal form of this build takes a separator (Spreadsheet::setDelimiter).
template <typename Book>
constexpr bool kTakesDelimiter = requires(Book& book) {
    book.setDelimiter(';');
};

// The separator named reads a semicolon file with quoted cells, which the trial refuses.
TEST_F(Sheet2Tsv, ReadsTheSeparatorNamedInTheTabSeparatedForm) {
    if (!kTakesDelimiter<quarn::Spreadsheet>) {
        GTEST_SKIP() << "the normal form of this build takes no separator";
    }
    write("semi.csv", "a;b\n1;\"x;y\"\n");
    for (const std::vector<std::string>& call :
         {std::vector<std::string>{"--delimiter", ";", "semi.csv", "-"},
          {"--delimiter=;", "semi.csv", "-"}}) {
        const Result r = sheet2tsv(call);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "a\tb\n1\tx;y\n");
    }
    write("tabs.csv", "a\tb\n");
    EXPECT_EQ(sheet2tsv({"--delimiter", "tab", "tabs.csv", "-"}).out, "a\tb\n");
}

}  // namespace

namespace {

// A file that is no workbook of the kind its name says gets a second line that says what it may
// be; the error line stays the library's.
TEST_F(Sheet2Tsv, SaysWhatAFileThatIsNoWorkbookMayBe) {
    std::string encrypted("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    for (const char c : std::string("EncryptedPackage")) encrypted += std::string{c, '\0'};
    write("locked.xlsx", encrypted);
    write("page.xlsx", "<!DOCTYPE html><html><table><tr><td>1</td></tr></table></html>");
    const struct {
        const char* file;
        const char* note;
    } cases[] = {
        {"locked.xlsx",
         "sheet2tsv: note: locked.xlsx: the file is a password-protected (encrypted) workbook; "
         "open it with its password and save it without one\n"},
        {"page.xlsx",
         "sheet2tsv: note: page.xlsx: the file is a web page (HTML) saved under a workbook's "
         "name; open it in a spreadsheet program and save it as .xlsx\n"},
    };
    for (const auto& c : cases) {
        const Result r = sheet2tsv({c.file, "out"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("sheet2tsv: ") + c.file +
                             ": Spreadsheet format unsupported\n" + c.note);
    }
}

}  // namespace

namespace {

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every workbook's sheets land in the folder under the workbook's name, the paths in the order
// of the workbooks, the same at every thread count and the same files as one call each writes.
TEST_F(Sheet2Tsv, ConvertsSeveralWorkbooksIntoAFolder) {
    write("a.csv", "name,street\n Anna ,x\n");
    write("b.tsv", "p\tq\n");
    fs::copy_file(QUARN_TEST_DATA_DIR "/three_sheets.xlsx", dir.path() / "c.xlsx");
    const std::string paths =
        "out/a_Sheet1.tsv\nout/b_Sheet1.tsv\nout/c_Klanten.tsv\nout/c_Adressen.tsv\n"
        "out/c_Leeg.tsv\n";
    for (const char* threads : {"1", "2", "3", "16"}) {
        SCOPED_TRACE(threads);
        fs::remove_all(dir.path() / "out");
        const Result r =
            sheet2tsv({"--threads", threads, "a.csv", "b.tsv", "c.xlsx", "--output-dir", "out"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, paths);
        EXPECT_EQ(r.err, "");
    }
    fs::create_directory(dir.path() / "alone");
    for (const char* book : {"a.csv", "b.tsv", "c.xlsx"}) {
        ASSERT_EQ(sheet2tsv({book, std::string("alone/") + book}).status, 0) << book;
    }
    const std::vector<std::string> files = filesIn(dir.path() / "out");
    EXPECT_EQ(files, filesIn(dir.path() / "alone"));
    for (const std::string& file : files) {
        EXPECT_EQ(readAll(dir.path() / "out" / file), readAll(dir.path() / "alone" / file)) << file;
    }

    // The short option, a folder given with its separator, sheets chosen for every workbook.
    const Result some = sheet2tsv({"-o", "out/", "--sheet-index", "1", "c.xlsx", "a.csv"});
    EXPECT_EQ(some.status, 0) << some.err;
    EXPECT_EQ(some.out, "out/c_Klanten.tsv\nout/a_Sheet1.tsv\n");

    // The folder is made one level deep, as mkdir makes it.
    const Result deep = sheet2tsv({"-o", "missing/out", "a.csv"});
    EXPECT_EQ(deep.status, 1);
    EXPECT_EQ(deep.err,
              "sheet2tsv: missing/out: cannot make the folder: No such file or directory\n");
    const Result file = sheet2tsv({"-o", "a.csv", "b.tsv"});
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.err, "sheet2tsv: a.csv: is no folder\n");
    EXPECT_EQ(file.out, "");
}

// Two workbooks whose sheets would go to one file are refused before anything is written; two
// that only look alike are not.
TEST_F(Sheet2Tsv, RefusesWorkbooksThatWouldWriteOneFile) {
    using quarn::testing::XlsxPackage;
    write("a.csv", "1\n");
    write("a.tsv", "2\n");
    write("a_b.csv", "3\n");
    quarn::testing::XlsxPackage book;
    book.sheets = {{"Other", "<row r=\"1\"><c r=\"A1\"><v>4</v></c></row>"},
                   {"b/Sheet1", "<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>"}};
    write("a.xlsx", book.build());
    fs::create_directory(dir.path() / "sub");
    write("sub/a.csv", "6\n");
    const struct {
        std::vector<std::string> books;
        std::string err;
    } cases[] = {
        {{"a.csv", "a.tsv"},
         "sheet2tsv: sheet 'Sheet1' of a.csv and sheet 'Sheet1' of a.tsv would both be written "
         "to out/a_Sheet1.tsv; nothing was written\n"},
        {{"a_b.csv", "b.csv", "a.xlsx"},
         "sheet2tsv: sheet 'Sheet1' of a_b.csv and sheet 'b/Sheet1' of a.xlsx would both be "
         "written to out/a_b_Sheet1.tsv; nothing was written\n"},
        {{"a.csv", "sub/a.csv"},
         "sheet2tsv: sheet 'Sheet1' of a.csv and sheet 'Sheet1' of sub/a.csv would both be "
         "written to out/a_Sheet1.tsv; nothing was written\n"},
        {{"a.csv", "a.csv"},
         "sheet2tsv: sheet 'Sheet1' of a.csv and sheet 'Sheet1' of a.csv would both be written "
         "to out/a_Sheet1.tsv; nothing was written\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-o", "out"};
        args.insert(args.end(), c.books.begin(), c.books.end());
        const Result r = sheet2tsv(args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.books);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(dir.path() / "out"));
    }
    // The first sheet of each: nothing shared.
    const Result apart = sheet2tsv({"-o", "out", "--sheet-index", "1", "a_b.csv", "a.xlsx"});
    EXPECT_EQ(apart.status, 0) << apart.err;
    EXPECT_EQ(apart.out, "out/a_b_Sheet1.tsv\nout/a_Other.tsv\n");
}

// A workbook that fails is said in its place, with its hint or note, and the others are written;
// the last line counts the failures, the same at every thread count.
TEST_F(Sheet2Tsv, AFailingWorkbookIsSaidAndTheOthersGoOn) {
    using quarn::testing::XlsxPackage;
    write("a.csv", "1\n");
    write("semi.csv", "a;b\n1;\"x\"\n2;3\n");
    write("c.csv", "3\n");
    write("page.xlsx", "<!DOCTYPE html><html><table><tr><td>1</td></tr></table></html>");
    XlsxPackage clash;
    clash.sheets = {{"a/b", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"},
                    {"a_b", "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"}};
    write("clash.xlsx", clash.build());
    write("e.tsv", "5\n");
    const std::vector<std::string> books = {"a.csv",     "missing.csv", "semi.csv", "c.csv",
                                            "page.xlsx", "clash.xlsx",  "e.tsv"};
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        fs::remove_all(dir.path() / "out");
        std::vector<std::string> args = {"--threads", threads, "-o", "out"};
        args.insert(args.end(), books.begin(), books.end());
        const Result r = sheet2tsv(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "out/a_Sheet1.tsv\nout/c_Sheet1.tsv\nout/e_Sheet1.tsv\n");
        EXPECT_EQ(r.err,
                  "sheet2tsv: missing.csv: cannot read file: No such file or directory\n"
                  "sheet2tsv: semi.csv: Invalid row!\n"
                  "sheet2tsv: hint: the reading failed at line 2; if the file's separator is not "
                  "a comma, name it with --delimiter ';'\n"
                  "sheet2tsv: page.xlsx: Spreadsheet format unsupported\n"
                  "sheet2tsv: note: page.xlsx: the file is a web page (HTML) saved under a "
                  "workbook's name; open it in a spreadsheet program and save it as .xlsx\n"
                  "sheet2tsv: clash.xlsx: sheets 'a/b' and 'a_b' would both be written to "
                  "out/clash_a_b.tsv; choose one with --sheet\n"
                  "sheet2tsv: 4 of 7 workbooks failed\n");
        EXPECT_EQ(filesIn(dir.path() / "out"),
                  (std::vector<std::string>{"a_Sheet1.tsv", "c_Sheet1.tsv", "e_Sheet1.tsv"}));
        EXPECT_EQ(readAll(dir.path() / "out" / "e_Sheet1.tsv"), "5\n");
    }
    const Result one = sheet2tsv({"-o", "out", "missing.csv"});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.err,
              "sheet2tsv: missing.csv: cannot read file: No such file or directory\n"
              "sheet2tsv: 1 of 1 workbook failed\n");
}

// With several workbooks each line names its workbook; one failing is said and counted.
TEST_F(Sheet2Tsv, ListsSeveralWorkbooks) {
    const std::string book = QUARN_TEST_DATA_DIR "/three_sheets.xlsx";
    write("a.csv", "1\n");
    const Result r = sheet2tsv({"--list", "a.csv", book, "none.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "a.csv\tSheet1\n" + book + "\tKlanten\n" + book + "\tAdressen\n" + book + "\tLeeg\n");
    EXPECT_EQ(r.err,
              "sheet2tsv: none.csv: cannot read file: No such file or directory\n"
              "sheet2tsv: 1 of 3 workbooks failed\n");
    const Result kinds = sheet2tsv({"--list", "--long", book, book});
    EXPECT_EQ(kinds.status, 0) << kinds.err;
    const std::string lines = book + "\tKlanten\tworksheet\tvisible\n" + book +
                              "\tAdressen\tworksheet\tvisible\n" + book +
                              "\tLeeg\tworksheet\tvisible\n";
    EXPECT_EQ(kinds.out, lines + lines);
}

// The values forms write into the folder too, under their own extensions.
TEST_F(Sheet2Tsv, WritesTheValuesFormsIntoAFolder) {
    const std::string bytes = kindsXlsx();
    SKIP_UNLESS_READ_LOSSLESSLY("book.xlsx", bytes);
    write("book.xlsx", bytes);
    fs::copy_file(QUARN_TEST_DATA_DIR "/three_sheets.xlsx", dir.path() / "three.xlsx");
    for (const auto& [form, extension] :
         {std::pair<std::string, std::string>{"jsonl", ".jsonl"}, {"csv", ".csv"}}) {
        SCOPED_TRACE(form);
        const Result r = sheet2tsv({"--format", form, "book.xlsx", "three.xlsx", "-o", "out"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "out/book_Data" + extension + "\nout/book_Hidden" + extension +
                             "\nout/book_Secret" + extension + "\nout/three_Klanten" + extension +
                             "\nout/three_Adressen" + extension + "\nout/three_Leeg" + extension +
                             "\n");
        EXPECT_EQ(r.err, "sheet2tsv: book.xlsx: skipped sheet 'Chart1', a chart sheet\n");
        ASSERT_EQ(sheet2tsv({"--format", form, "book.xlsx", "alone"}).status, 0);
        EXPECT_EQ(readAll(dir.path() / "out" / ("book_Data" + extension)),
                  readAll(dir.path() / ("alone_Data" + extension)));
    }
}

// A pipe named as a .csv whose writer waits before it writes: the conversion lasts longer
// than a second, whatever the machine's speed.
class SlowWorkbook {
  public:
    SlowWorkbook(const fs::path& path, std::chrono::milliseconds wait) {
        if (::mkfifo(path.c_str(), 0644) != 0) return;
        _thread = std::thread([path, wait] {
            // Opened without blocking, so that a converter that never reads it ends the wait.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            int fd = -1;
            while (fd < 0 && std::chrono::steady_clock::now() < until) {
                fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (fd < 0) return;
            std::this_thread::sleep_for(wait);
            const std::string text = "slow\n";
            EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            ::close(fd);
        });
    }
    ~SlowWorkbook() {
        if (_thread.joinable()) _thread.join();
    }
    SlowWorkbook(const SlowWorkbook&) = delete;
    SlowWorkbook& operator=(const SlowWorkbook&) = delete;

  private:
    std::thread _thread;
};

// Runs the program in `cwd` with its standard error on a new pseudo-terminal, its standard
// output to a file; `err` is what the terminal was sent.
Result runOnTerminal(const fs::path& cwd, std::vector<std::string> args) {
    Result r;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return r;
    const std::string terminal = ::ptsname(master);
    const fs::path out = cwd / ".stdout";
    args.insert(args.begin(), SHEET2TSV_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        ::setsid();
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int e = ::open(terminal.c_str(), O_RDWR);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (e < 0 || o < 0) _exit(126);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::close(master);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The terminal is read while the program runs, so that it never waits for room.
    int status = 0;
    bool ended = false;
    while (true) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                r.err.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
        }
        if (ended) break;
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
    }
    ::close(master);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readAll(out);
    fs::remove(out);
    return r;
}

// The progress line shows on a terminal only, when the conversion lasts, and not with --quiet;
// it is rewritten in place and cleared at the end, and the paths still go to standard output.
TEST_F(Sheet2Tsv, ShowsProgressOnlyOnATerminal) {
    write("a.csv", "1\n");
    write("b.csv", "2\n");
    const std::string paths = "out/a_Sheet1.tsv\nout/slow_Sheet1.tsv\nout/b_Sheet1.tsv\n";
    const std::vector<std::string> books = {"a.csv", "slow.csv", "b.csv", "-o", "out"};
    using std::chrono::milliseconds;
    {
        SlowWorkbook slow(dir.path() / "slow.csv", milliseconds(1700));
        const Result r = runOnTerminal(dir.path(), books);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, paths);
        EXPECT_EQ(r.err.rfind("\r", 0), 0u) << ::testing::PrintToString(r.err);
        EXPECT_NE(r.err.find(" of 3 workbooks, "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" MB/s"), std::string::npos) << r.err;
        // Nothing but the line, drawn again and again, and its clearing: a return, spaces and
        // a return.
        EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
        const std::size_t clear = r.err.find_last_not_of(' ', r.err.size() - 2);
        ASSERT_NE(clear, std::string::npos);
        EXPECT_EQ(r.err[clear], '\r');
        EXPECT_EQ(r.err.back(), '\r');
        EXPECT_GT(r.err.size() - clear, 10u);
    }
    fs::remove(dir.path() / "slow.csv");
    {
        SlowWorkbook slow(dir.path() / "slow.csv", milliseconds(1500));
        const Result quiet =
            runOnTerminal(dir.path(), {"-q", "a.csv", "slow.csv", "b.csv", "-o", "out"});
        EXPECT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_EQ(quiet.out, paths);
        EXPECT_EQ(quiet.err, "");
    }
    fs::remove(dir.path() / "slow.csv");
    {
        SlowWorkbook slow(dir.path() / "slow.csv", milliseconds(1500));
        const Result file = sheet2tsv(books);
        EXPECT_EQ(file.status, 0) << file.err;
        EXPECT_EQ(file.out, paths);
        EXPECT_EQ(file.err, "");
    }
    // A short conversion shows nothing, even on a terminal.
    const Result quick = runOnTerminal(dir.path(), {"a.csv", "b.csv", "-o", "out"});
    EXPECT_EQ(quick.status, 0);
    EXPECT_EQ(quick.err, "");
}

}  // namespace
