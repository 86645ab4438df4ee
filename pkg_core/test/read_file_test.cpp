#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pkg_core.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;

// Runs the pieces on three threads, each taking every third piece, and counts them.
ForEachPiece onThreeThreads(std::atomic<std::size_t>& ran) {
    return [&ran](std::size_t pieces, const std::function<void(std::size_t)>& piece) {
        std::vector<std::thread> threads;
        for (std::size_t first = 0; first < 3; ++first) {
            threads.emplace_back([&, first] {
                for (std::size_t i = first; i < pieces; i += 3) {
                    piece(i);
                    ++ran;
                }
            });
        }
        for (std::thread& t : threads) t.join();
    };
}

std::string messageOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const QuarnError& e) {
        return e.what();
    }
    return "no error";
}

// A large file read in pieces on several threads holds the same bytes as one read as a stream;
// a small one is read as a stream, and a missing one fails alike.
TEST(ReadFile, PiecesOnThreadsGiveTheBytesOfOneStream) {
    const fs::path dir = fs::temp_directory_path() / ("quarn-read-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Case {
        const char* name;
        std::size_t size;
        bool inPieces;
    };
    for (const Case c : {Case{"large.bin", (std::size_t{21} << 20) + 123, true},
                         Case{"small.bin", 1000, false}, Case{"empty.bin", 0, false}}) {
        SCOPED_TRACE(c.name);
        std::string content(c.size, '\0');
        for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 31 % 251);
        const fs::path path = dir / c.name;
        std::ofstream(path, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        std::atomic<std::size_t> ran{0};
        EXPECT_TRUE(readFileBytes(path.string(), onThreeThreads(ran)) == content);
        EXPECT_EQ(ran > 0, c.inPieces);
    }
    const std::string missing = (dir / "missing.bin").string();
    std::atomic<std::size_t> ran{0};
    EXPECT_EQ(messageOf([&] { readFileBytes(missing, onThreeThreads(ran)); }),
              messageOf([&] { readFileBytes(missing); }));
    fs::remove_all(dir);
}

// A limit whose refusal says what it was told.
struct Refusals {
    std::vector<std::uint64_t> stated;
    ReadLimit limit(std::uint64_t most) {
        return {most, [this](std::uint64_t size) {
                    stated.push_back(size);
                    throw FormatError("refused");
                }};
    }
};

// Writes `bytes` into a FIFO at `path` on a thread of its own, in small writes, as a program
// at the other end of a pipe would; the reader must see them all, and then the end.
class FifoWriter {
  public:
    FifoWriter(const fs::path& path, std::string bytes) {
        // A reader that stops early must end the writing with an error, not the process.
        std::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        _thread = std::thread([path, bytes = std::move(bytes)] {
            const int fd = ::open(path.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t put =
                    ::write(fd, bytes.data() + at, std::min<std::size_t>(4093, bytes.size() - at));
                if (put <= 0) break;  // the reader stopped reading
                at += static_cast<std::size_t>(put);
            }
            ::close(fd);
        });
    }
    ~FifoWriter() { _thread.join(); }

  private:
    std::thread _thread;
};

class ReadLimits : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    const fs::path dir =
        fs::temp_directory_path() / ("quarn-read-limit-" + std::to_string(getpid()));
};

// A file that states no size is read to its end, in steps: a limit far beyond any memory takes
// no more than the bytes given, and the bytes up to the limit are read whole, on one thread or
// several.
TEST_F(ReadLimits, AFifoIsReadToItsEndWithinTheLimit) {
    std::string content(300000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 253);
    for (const std::uint64_t most : {std::uint64_t{1} << 40, std::uint64_t{300000}}) {
        SCOPED_TRACE(most);
        const fs::path path = dir / ("pipe" + std::to_string(most));
        FifoWriter writer(path, content);
        Refusals refusals;
        std::atomic<std::size_t> ran{0};
        const ForEachPiece forEach = onThreeThreads(ran);
        EXPECT_TRUE(readFileBytes(path.string(), refusals.limit(most), &forEach) == content);
        EXPECT_TRUE(refusals.stated.empty());
    }
}

// Past the limit the read ends at once with the caller's error: a file that states its size by
// that size, without reading it; a device that never ends, a pipe and a file read as standard
// input as soon as they have given one byte more.
TEST_F(ReadLimits, MoreThanTheLimitIsRefusedBeforeItIsHeld) {
    const fs::path sparse = dir / "sparse.bin";
    std::ofstream(sparse).close();
    fs::resize_file(sparse, std::uint64_t{1} << 30);  // holds no block on disk
    const std::string small = (dir / "small.bin").string();
    std::ofstream(small, std::ios::binary) << std::string(1001, 'x');

    const struct {
        const char* name;
        std::string path;
        std::uint64_t most;
        std::uint64_t stated;  // what the refusal is told
    } cases[] = {
        {"a sparse file of 1 GiB", sparse.string(), 1 << 20, std::uint64_t{1} << 30},
        {"one byte over", small, 1000, 1001},
        {"a device that never ends", "/dev/zero", 3 << 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Refusals refusals;
        EXPECT_EQ(messageOf([&] { readFileBytes(c.path, refusals.limit(c.most), nullptr); }),
                  "refused");
        EXPECT_EQ(refusals.stated, std::vector<std::uint64_t>{c.stated});
    }
    {
        Refusals refusals;
        EXPECT_EQ(readFileBytes(small, refusals.limit(1001), nullptr), std::string(1001, 'x'));
        EXPECT_TRUE(refusals.stated.empty());
    }
    {
        const fs::path path = dir / "pipe";
        FifoWriter writer(path, std::string(5000, 'p'));
        Refusals refusals;
        EXPECT_EQ(messageOf([&] { readFileBytes(path.string(), refusals.limit(4999), nullptr); }),
                  "refused");
        EXPECT_EQ(refusals.stated, std::vector<std::uint64_t>{0});
    }
    // An open file, as standard input is: a regular one by its size, from where it stands.
    const int fd = ::open(small.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 1, SEEK_SET), 1);
    Refusals refusals;
    EXPECT_EQ(readStreamBytes(fd, "input", refusals.limit(1000)), std::string(1000, 'x'));
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(messageOf([&] { readStreamBytes(fd, "input", refusals.limit(1000)); }), "refused");
    EXPECT_EQ(refusals.stated, std::vector<std::uint64_t>{1001});
    ::close(fd);
    // Without an error of the caller's, the file system's own.
    EXPECT_EQ(messageOf([&] {
                  readFileBytes(small, ReadLimit{10, {}}, nullptr);
              }),
              small + ": cannot read file: File too large");
}

}  // namespace
}  // namespace quarn
