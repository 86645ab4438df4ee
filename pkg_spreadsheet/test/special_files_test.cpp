// Workbooks that are no plain files: devices that never end, pipes, files larger than a workbook
// may be, and reads that run out of memory. Each read ends with one error naming the workbook, or
// gives the sheets, and takes no more memory than the bytes the file gave.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <typeinfo>

#include "pkg_spreadsheet.h"
#include "src/decoder/test/xlsx_package.h"
#include "src/store/read_bounds.h"
#include "testing/temp_home.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUARN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QUARN_SANITIZED 1
#endif
#endif

namespace quarn {
namespace {

namespace fs = std::filesystem;
using detail::ReadBounds;
using detail::ScopedMaxWorkbookBytes;

// What a read gives: "<type>: <message>" of its error, or the first sheet's text.
std::string outcomeOf(Spreadsheet book, unsigned threads) {
    try {
        book.setThreads(threads).readSync();
        return book.getFirstSheet()->toString();
    } catch (const QuarnError& e) {
        return std::string(typeid(e) == typeid(FormatError)        ? "FormatError"
                           : typeid(e) == typeid(OutOfMemoryError) ? "OutOfMemoryError"
                                                                   : "QuarnError") +
               ": " + e.what();
    }
}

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
                const ssize_t put =
                    ::write(fd, bytes.data() + at, std::min<std::size_t>(4093, bytes.size() - at));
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

class SpecialFiles : public ::testing::Test {
  protected:
    quarn::testing::TempDir dir{"quarn-special"};
    std::string path(const std::string& name) const { return (dir.path() / name).string(); }
};

// A device read as a workbook (a link named like one, to /dev/zero) never ends: it is read in
// steps and refused with the bound's error as soon as it has given more than a workbook may
// have, whatever the format its name chooses and on any number of threads.
TEST_F(SpecialFiles, ADeviceThatNeverEndsIsRefusedAtTheBound) {
    const ScopedMaxWorkbookBytes bound(3 << 20);
    for (const char* name : {"z.xlsx", "z.ods", "z.csv", "z.tsv"}) {
        fs::create_symlink("/dev/zero", dir.path() / name);
        for (const unsigned threads : {1U, 0U}) {
            EXPECT_EQ(outcomeOf(Spreadsheet(File(path(name))), threads),
                      "FormatError: " + path(name) +
                          ": the workbook holds more than the 3145728 bytes that can be read")
                << name << " on " << threads << " threads";
        }
    }
}

// A pipe holding a workbook reads as the same workbook in a file does.
TEST_F(SpecialFiles, APipeReadsAsTheFileWould) {
    testing::XlsxPackage xlsx;
    xlsx.sheets.push_back(
        {"S", "<row r=\"1\"><c r=\"A1\"><v>7</v></c><c r=\"B1\"><v>8</v></c></row>"});
    const struct {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"p.csv", "a,b\n1,\"2\n3\"\n", "a\tb\n1\t2&crlf;3\n"},
        {"p.xlsx", xlsx.build(), "7\t8\n"},
    };
    int round = 0;
    for (const auto& c : cases) {
        for (const unsigned threads : {1U, 4U}) {
            const std::string fifo = path(std::to_string(round++) + c.name);
            FifoWriter writer(fifo, c.bytes);
            EXPECT_EQ(outcomeOf(Spreadsheet(File(fifo)), threads), c.text) << fifo;
        }
    }
    // The lossless reader too, which reads a regular file at positions, opens a pipe once.
    {
        const std::string fifo = path("listed.xlsx");
        FifoWriter writer(fifo, xlsx.build());
        const std::vector<SheetInfo> sheets = WorkbookReader::open(fifo).sheets();
        ASSERT_EQ(sheets.size(), 1u);
        EXPECT_EQ(sheets[0].name, "S");
    }
    // Read as standard input is, through an open pipe.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([&] {
        const std::string bytes(100000, 'x');
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t put = ::write(ends[1], bytes.data() + at, bytes.size() - at);
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        ::close(ends[1]);
    });
    EXPECT_EQ(Spreadsheet::readWorkbookBytes(ends[0], "in.csv"), std::string(100000, 'x'));
    writer.join();
    ::close(ends[0]);
}

// A file that states more bytes than a workbook may have is refused by its size, unread (this
// one holds no block on disk); bytes held in memory are bounded alike, and so is an open file.
TEST_F(SpecialFiles, MoreBytesThanAWorkbookMayHaveAreRefusedUnread) {
    const std::uint64_t most = ReadBounds::kMaxWorkbookBytes;
    const std::string big = path("big.csv");
    std::ofstream(big).close();
    fs::resize_file(big, most + 1);
    const std::string refused = ": the workbook holds " + std::to_string(most + 1) +
                                " bytes, more than the " + std::to_string(most) +
                                " bytes that can be read";
    for (const unsigned threads : {1U, 0U}) {
        EXPECT_EQ(outcomeOf(Spreadsheet(File(big)), threads), "FormatError: " + big + refused);
    }
    const int fd = ::open(big.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    try {
        Spreadsheet::readWorkbookBytes(fd, "input.csv");
        ADD_FAILURE() << "read";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.what(), "input.csv" + refused);
    }
    ::close(fd);

    const ScopedMaxWorkbookBytes bound(100);
    EXPECT_EQ(outcomeOf(Spreadsheet("m.csv", std::string(100, 'x')), 1),
              std::string(100, 'x') + "\n");
    EXPECT_EQ(outcomeOf(Spreadsheet("m.csv", std::string(101, 'x')), 1),
              "FormatError: m.csv: the workbook holds 101 bytes, more than the 100 bytes that can "
              "be read");
}

#if defined(__linux__) && !defined(QUARN_SANITIZED)

// The bytes of address space the process holds now.
// Read without taking memory, since it is asked when the heap has none left.
std::uint64_t addressSpace() {
    char text[64] = {};
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    std::uint64_t pages = 0;
    for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) {
        pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

constexpr const char* kChildWork = "QUARN_OUT_OF_MEMORY_WORK";
constexpr const char* kChildFolder = "QUARN_OUT_OF_MEMORY_FOLDER";
constexpr const char* kMark = "out-of-memory outcome: ";

// The stack grows as it is first used, and what it takes counts against the address space: it is
// grown here, before the address space is held, so that the calls after need none of it new.
[[gnu::noinline]] void growStack() {
    volatile char room[1 << 20];
    for (std::size_t i = 0; i < sizeof room; i += 4096) room[i] = 0;
}

// The child half of the test below, in a fresh process whose heap no earlier test has grown
// (threads leave heaps of their own, which grow without taking address space): the work named
// in the environment runs with an address space that may grow by only a little, and its outcome
// is printed after kMark.
TEST(SpecialFilesChild, RunsWithLittleMemory) {
    const char* work = std::getenv(kChildWork);
    if (work == nullptr) GTEST_SKIP() << "run by SpecialFiles.MemoryThatRunsOut...";
    const std::string folder = std::getenv(kChildFolder);
    // The read of four million cells asks for 64 MiB of cells; the write asks for a buffer of a
    // MiB. Both are given far less.
    const bool reading = std::string(work) == "read";
    std::string bytes;
    if (reading) {
        bytes.reserve(8 << 20);
        for (int i = 0; i < (4 << 20); ++i) bytes += "a,";
    }
    Spreadsheet book = reading ? Spreadsheet("big.csv", bytes) : Spreadsheet("small.csv", "a,b\n");
    book.setThreads(1);
    if (!reading) book.readSync();
    growStack();
    // What the heap holds free is taken first, with no room to grow, so that what the work asks
    // for beyond the little it is given must come from the system.
    // Past this point nothing of the test framework runs: it may need memory of its own.
    rlimit rl{static_cast<rlim_t>(addressSpace()), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &rl) != 0) {
        std::printf("%sno limit\n", kMark);
        return;
    }
    // The blocks are kept in a list that escapes, so that no compiler takes the allocations
    // away as unused (and the loop for one that never ends).
    void* taken = nullptr;
    for (const std::size_t size : {1 << 20, 1 << 16, 1 << 12, 1 << 8}) {
        while (void* block = std::malloc(size)) {
            *static_cast<void**>(block) = taken;
            taken = block;
        }
    }
    asm volatile("" : : "r"(taken) : "memory");
    rl.rlim_cur = static_cast<rlim_t>(addressSpace() + (reading ? (16 << 20) : (256 << 10)));
    if (::setrlimit(RLIMIT_AS, &rl) != 0) {
        std::printf("%sno limit\n", kMark);
        return;
    }
    std::string outcome;
    try {
        if (reading) book.readSync();
        if (!reading) book.writeSync("Sheet1", File(folder + "/out.tsv"));
        outcome = "done";
    } catch (const OutOfMemoryError& e) {
        outcome = std::string("OutOfMemoryError: ") + e.what();
    } catch (const std::exception& e) {
        outcome = std::string("other: ") + e.what();
    }
    std::printf("%s%s\n", kMark, outcome.c_str());
}

// What the child above prints for `work`.
std::string withLittleMemory(const std::string& work, const std::string& folder) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(kChildWork, work.c_str(), 1);
        ::setenv(kChildFolder, folder.c_str(), 1);
        ::dup2(ends[1], 1);
        ::execl("/proc/self/exe", "special_files_test",
                "--gtest_filter=SpecialFilesChild.RunsWithLittleMemory", "--gtest_brief=1",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[1]);
    std::string printed;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, n);
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
    const std::size_t at = printed.find(kMark);
    if (at == std::string::npos) return printed;
    const std::size_t from = at + std::strlen(kMark);
    return printed.substr(from, printed.find('\n', from) - from);
}

// Memory that runs out is told as the library's own error, naming the workbook (and the file
// being written), never as std::bad_alloc; nothing is left half-written.
TEST_F(SpecialFiles, MemoryThatRunsOutIsToldNamingTheWorkbook) {
    EXPECT_EQ(withLittleMemory("read", dir.str()),
              "OutOfMemoryError: big.csv: out of memory while reading");
    EXPECT_EQ(withLittleMemory("write", dir.str()),
              "OutOfMemoryError: small.csv: out of memory while writing " + path("out_Sheet1.tsv"));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

#endif

}  // namespace
}  // namespace quarn
