// Servers read uploads on many threads at once. Different workbooks read on different threads
// must each come out exactly as they do alone, whether read from files or from memory, with no
// crash and no data race (the ThreadSanitizer run of these tests checks the latter), including in
// a process where nothing of the library has been used yet.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pkg_spreadsheet.h"
#include "testing/temp_home.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Every workbook fixture of the project, of all five formats, damaged ones included: a failed
// read on one thread must not disturb the others either.
std::vector<fs::path> fixtures() {
    std::vector<fs::path> out;
    const fs::path root(QUARN_SOURCE_DIR);
    for (const char* dir : {"pkg_spreadsheet/src/decoder/test/data", "app/test/data",
                            "tools/sheet2tsv/test/data", "packaging/test/data"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
            if (!entry.is_regular_file()) continue;
            const std::string ext = entry.path().extension().string();
            if (ext == ".xlsx" || ext == ".ods" || ext == ".csv" || ext == ".tsv" ||
                ext == ".xlsm") {
                out.push_back(entry.path());
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Everything a read gives: each sheet's name, text and styles, or the error that ended it.
std::string describe(Spreadsheet& book) {
    std::string out;
    try {
        book.readSync();
        for (const std::string& name : book.getSheets()) {
            const auto sheet = book.getSheet(name);
            out += "== " + name + "\n" + sheet->toString();
            for (const auto& row : sheet->toStyleRows()) {
                for (const Style& style : row) out += style.toString() + " ";
                out += "\n";
            }
        }
    } catch (const QuarnError& e) {
        out += std::string("ERROR ") + e.what();
    }
    return out;
}

struct Workbook {
    fs::path path;
    std::string bytes;
};

std::string readFromFile(const Workbook& w) {
    Spreadsheet book{File{w.path.string()}};
    return describe(book);
}

std::string readFromMemory(const Workbook& w) {
    Spreadsheet book{w.path.filename().string(), w.bytes};
    return describe(book);
}

std::vector<Workbook> loadWorkbooks() {
    std::vector<Workbook> books;
    for (const fs::path& path : fixtures()) books.push_back({path, fileBytes(path)});
    return books;
}

// Runs `threads` threads that start together and each read every workbook `rounds` times, from
// file and from memory, each thread in its own order; returns the reads that differ from
// `expected` (keyed by path, then file or memory).
std::vector<std::string> readTogether(const std::vector<Workbook>& books,
                                      const std::map<std::string, std::string>& expected,
                                      int threads, int rounds) {
    std::vector<std::vector<std::string>> mismatches(threads);
    std::barrier start(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t k = 0; k < books.size(); ++k) {
                    const Workbook& w = books[(k + t * 7 + round) % books.size()];
                    const bool memory = (k + t + round) % 2 == 0;
                    const std::string key = w.path.string() + (memory ? " (memory)" : " (file)");
                    const std::string got = memory ? readFromMemory(w) : readFromFile(w);
                    if (got != expected.at(key)) mismatches[t].push_back(key);
                }
            }
        });
    }
    for (std::thread& thread : pool) thread.join();
    std::vector<std::string> all;
    for (const auto& m : mismatches) all.insert(all.end(), m.begin(), m.end());
    return all;
}

std::map<std::string, std::string> readAlone(const std::vector<Workbook>& books) {
    std::map<std::string, std::string> expected;
    for (const Workbook& w : books) {
        expected[w.path.string() + " (file)"] = readFromFile(w);
        expected[w.path.string() + " (memory)"] = readFromMemory(w);
    }
    return expected;
}

TEST(ConcurrentReads, ManyThreadsReadManyWorkbooksAsOneThreadDoes) {
    const std::vector<Workbook> books = loadWorkbooks();
    ASSERT_GE(books.size(), 20u);
    const auto expected = readAlone(books);
    // A file and the same bytes read from memory give the same sheets.
    for (const Workbook& w : books) {
        const std::string file = expected.at(w.path.string() + " (file)");
        const std::string memory = expected.at(w.path.string() + " (memory)");
        if (file.rfind("ERROR ", 0) != 0) {
            EXPECT_EQ(file, memory) << w.path;
        }
    }
    EXPECT_EQ(readTogether(books, expected, 8, 2), std::vector<std::string>{});
}

// A workbook without sheets hands out the one shared empty sheet. Jobs on different threads that
// filter and write their own empty workbooks must not write to it (ThreadSanitizer sees it).
TEST(ConcurrentReads, EmptyWorkbooksOnManyThreadsShareTheEmptySheetSafely) {
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<std::thread> pool;
    std::vector<std::string> texts(kThreads, "unset");
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            Spreadsheet book{"empty.xlsx", ""};
            start.arrive_and_wait();
            for (int i = 0; i < 100; ++i) {
                const auto sheet = book.getFirstSheet();
                sheet->doRemoveRowsWhere([](const RowView&) { return true; });
                texts[t] = sheet->toString() + std::to_string(sheet->index().rowIndex.size());
            }
        });
    }
    for (std::thread& thread : pool) thread.join();
    EXPECT_EQ(texts, std::vector<std::string>(kThreads, "0"));
}

// The lookup maps of a sheet are built when first asked for: threads that ask for them at the
// same moment on one shared sheet all get the one index of its rows.
TEST(ConcurrentReads, ThreadsAskingForOneSheetsIndexTogetherGetOneIndex) {
    constexpr int kThreads = 8;
    std::vector<Row> rows{{"key", "name"}};
    for (int i = 0; i < 2000; ++i) rows.push_back({"k" + std::to_string(i), "n"});
    const Sheet sheet(rows);
    std::barrier start(kThreads);
    std::vector<const Index*> seen(kThreads, nullptr);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            seen[t] = &sheet.index();
        });
    }
    for (std::thread& thread : pool) thread.join();
    EXPECT_EQ(seen, std::vector<const Index*>(kThreads, &sheet.index()));
    EXPECT_EQ(sheet.index().rowIndex.size(), 2001u);
    EXPECT_EQ(sheet.index().rowIndex.at("k1999"), 2000);
}

// The child half of the cold-start test below: in a process that has not used the library yet,
// 16 threads start reading at the same moment, so that the first uses of every lazily made value
// (the directory registry and its logger among them) happen together.
TEST(ConcurrentReads, ColdStartChild) {
    if (std::getenv("QUARN_COLD_START_CHILD") == nullptr) GTEST_SKIP() << "run by ColdStarts";
    std::vector<Workbook> books = loadWorkbooks();
    std::map<std::string, std::string> results[16];
    std::barrier start(16);
    std::vector<std::thread> pool;
    for (int t = 0; t < 16; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            // Half the threads begin with a file (which makes the registry), half from memory.
            for (std::size_t k = 0; k < books.size(); ++k) {
                const Workbook& w = books[(k + t) % books.size()];
                if ((k + t) % 2 == 0) {
                    results[t][w.path.string() + " (file)"] = readFromFile(w);
                } else {
                    results[t][w.path.string() + " (memory)"] = readFromMemory(w);
                }
            }
        });
    }
    for (std::thread& thread : pool) thread.join();
    const auto expected = readAlone(books);
    for (const auto& perThread : results) {
        for (const auto& [key, got] : perThread) EXPECT_EQ(got, expected.at(key)) << key;
    }
}

TEST(ConcurrentReads, ColdStarts) {
    // Each start is a new process, so that nothing has been made yet; a crash, an escaping
    // exception or a wrong read fails the child.
    constexpr int kStarts = 12;
    for (int i = 0; i < kStarts; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("QUARN_COLD_START_CHILD", "1", 1);
            // Only failures matter: they go to standard error.
            if (FILE* quiet = std::freopen("/dev/null", "w", stdout); quiet == nullptr)
                ::_exit(126);
            ::execl("/proc/self/exe", "concurrent_reads_test",
                    "--gtest_filter=ConcurrentReads.ColdStartChild", "--gtest_brief=1",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "start " << i << " ended by signal " << WTERMSIG(status);
        ASSERT_EQ(WEXITSTATUS(status), 0) << "start " << i;
    }
}

}  // namespace
}  // namespace quarn
