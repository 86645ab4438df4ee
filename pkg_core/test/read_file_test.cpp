#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace
}  // namespace quarn
