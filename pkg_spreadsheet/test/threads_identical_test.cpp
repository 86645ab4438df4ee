// Every workbook of the tree (the fixtures and the fuzzing seeds, hostile shapes among them) reads
// and writes the same at 1, 2 and 7 threads: the same sheets, texts, styles and written bytes, or
// the same error. The sizes from which the work is cut into pieces are made tiny, so that even
// small files are cut as often as they can be.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pkg_spreadsheet.h"
#include "src/decoder/src/impl/ods_decoder.h"
#include "src/decoder/src/impl/xlsx_decoder.h"
#include "src/util/csv.h"
#include "testing/sheet_testing.h"
#include "testing/temp_home.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

struct Workbook {
    std::string name;  // chooses the format
    std::string bytes;
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The fixtures under the source tree and the whole-workbook seeds of the fuzzers.
std::vector<Workbook> workbooks() {
    std::vector<Workbook> out;
    const fs::path source(QUARN_SOURCE_DIR);
    for (const char* dir : {"pkg_spreadsheet", "app", "tools", "packaging"}) {
        for (const auto& entry : fs::recursive_directory_iterator(source / dir)) {
            if (!entry.is_regular_file()) continue;
            const std::string extension = entry.path().extension().string();
            if (extension == ".xlsx" || extension == ".xlsm" || extension == ".ods" ||
                extension == ".csv" || extension == ".tsv") {
                out.push_back({entry.path().filename().string(), readAll(entry.path())});
            }
        }
    }
    // The seeds of the delimited target are read as both kinds of delimited file.
    const std::vector<std::pair<const char*, std::vector<const char*>>> seeds = {
        {"xlsx", {".xlsx"}}, {"ods", {".ods"}}, {"delimited", {".csv", ".tsv"}}};
    for (const auto& [target, extensions] : seeds) {
        const fs::path dir = source / "fuzz" / "seeds" / target;
        if (!fs::exists(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            for (const char* extension : extensions) {
                out.push_back({"seed-" + entry.path().filename().string() + extension,
                               readAll(entry.path())});
            }
        }
    }
    return out;
}

// What a read and a write of every sheet give, as one text.
std::string outcome(const Workbook& w, unsigned threads, const fs::path& dir) {
    std::string out;
    try {
        Spreadsheet book(w.name, w.bytes);
        book.setThreads(threads);
        book.readSync();
        for (const std::string& name : book.getSheets()) {
            const auto sheet = book.getSheet(name);
            out += "sheet " + name + "\n" + sheet->toString();
            for (const StyleRow& row : sheet->toStyleRows()) {
                for (const Style& style : row) out += style.toString() + ";";
                out += "\n";
            }
        }
        const File target((dir / "out.tsv").string());
        book.writeSheetsSync(book.getSheets(), target, [&](const File& written) {
            out += "file " + written.path() + "\n" + readAll(written.path());
            fs::remove(written.path());
        });
    } catch (const QuarnError& e) {
        out += std::string("error ") + typeid(e).name() + ": " + e.what();
    }
    return out;
}

class ThreadsIdentical : public ::testing::Test {
  protected:
    testing::TempDir home{"quarn-threads"};
};

TEST_F(ThreadsIdentical, EveryWorkbookOfTheTree) {
    const std::vector<Workbook> all = workbooks();
    ASSERT_GT(all.size(), 20u);
    const fs::path dir = home.path() / "out";
    fs::create_directories(dir);
    for (const Workbook& w : all) {
        SCOPED_TRACE(w.name);
        const std::string one = outcome(w, 1, dir);
        const detail::ScopedPieceSizes smallest(
            detail::withSmallSheetPieces(detail::withSmallestReadPieces()));
        for (const unsigned threads : {2u, 7u}) {
            EXPECT_EQ(outcome(w, threads, dir), one) << "at " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace quarn
