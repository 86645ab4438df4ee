// The threads of one call: however the work nests (sheets side by side, the pieces of one sheet,
// normalising each sheet), a call given N threads never has more than N alive, and one whose
// threads cannot be started reads the same workbook on those it has.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/parallel/piece_sizes.h"
#include "src/parallel/workers.h"
#include "xlsx_package.h"

namespace quarn {
namespace {

using detail::ThreadBudget;
using detail::Workers;
using testing::XlsxPackage;

// The threads of the process that run or may run. A thread that was joined can stay listed for
// a moment while the system takes it down: it is marked as exiting (PF_EXITING in its flags)
// before its joiner is woken, and in state Z or X later; neither is counted.
int liveThreads() {
    constexpr unsigned long kExiting = 0x4;
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // gone already
        // The state and the fields after it follow the name, which is in parentheses and may
        // hold spaces: state, parent, group, session, terminal, terminal group, flags.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 1));
        char state = 'R';
        long skip = 0;
        unsigned long flags = 0;
        fields >> state >> skip >> skip >> skip >> skip >> skip >> flags;
        if (state != 'Z' && state != 'X' && (flags & kExiting) == 0) ++n;
    }
    return n;
}

// Samples the threads of the process while it lives; `most()` is the largest count seen, less
// the sampler itself.
class ThreadSampler {
  public:
    ThreadSampler()
        : _thread([this] {
              while (!_stop.load()) {
                  const int n = liveThreads() - 1;
                  if (n > _most.load()) _most = n;
              }
          }) {}
    ~ThreadSampler() { stop(); }
    int stop() {
        _stop = true;
        if (_thread.joinable()) _thread.join();
        return _most.load();
    }

  private:
    std::atomic<bool> _stop{false};
    std::atomic<int> _most{0};
    std::thread _thread;
};

// Six sheets of a few hundred rows: read side by side, each cut into pieces of a few rows, and
// each normalised in ranges, the three levels of work nested in each other.
std::string sixSheets() {
    XlsxPackage p;
    for (int s = 0; s < 6; ++s) {
        std::string rows;
        for (int r = 1; r <= 400 + 50 * s; ++r) {
            const std::string n = std::to_string(r);
            rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                    "\" t=\"inlineStr\"><is><t>row " + n + " of " + std::to_string(s) +
                    "</t></is></c></row>";
        }
        p.sheets.push_back({"S" + std::to_string(s), rows});
    }
    return p.build();
}

// Every sheet's text, after a read at `threads`.
std::string readAll(const std::string& bytes, unsigned threads) {
    Spreadsheet book("six.xlsx", bytes);
    book.setThreads(threads);
    book.readSync();
    std::string out;
    for (const std::string& name : book.getSheets()) {
        out += name + ":\n" + book.getSheet(name)->toString(threads);
    }
    return out;
}

// Worksheets cut into pieces of a few rows, sheets normalised in ranges of a few cells.
detail::PieceSizes smallPieces() {
    detail::PieceSizes sizes = detail::pieceSizes();
    sizes.xlsxFrom = 0;
    sizes.xlsxPieceBytes = 900;
    sizes.parallelFromCells = 16;
    sizes.convertRangeCells = 16;
    return sizes;
}

class ThreadBudgetTest : public ::testing::Test {
  protected:
    void TearDown() override { ThreadBudget::failThreadStartsAfterForTesting(-1); }
    const detail::ScopedPieceSizes _sizes{smallPieces()};
};

TEST_F(ThreadBudgetTest, ACallNeverHasMoreThreadsAliveThanItWasGiven) {
    const std::string bytes = sixSheets();
    const std::string alone = readAll(bytes, 1);
    for (const unsigned threads : {2u, 4u}) {
        SCOPED_TRACE(threads);
        ThreadSampler sampler;
        // A sanitizer's runtime may start a thread of its own with the first one of the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int before = liveThreads() - 1;
        for (int round = 0; round < 5; ++round) EXPECT_EQ(readAll(bytes, threads), alone);
        EXPECT_LE(sampler.stop() - before, static_cast<int>(threads) - 1);
    }
}

TEST_F(ThreadBudgetTest, NestedRegionsBorrowFromTheBudgetOfTheCall) {
    const ThreadBudget::Scope budget(3);
    // A sanitizer's runtime may start a thread of its own with the first one of the test.
    std::thread([] {}).join();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int before = liveThreads();
    std::atomic<int> most{0};
    std::atomic<int> runs{0};
    Workers(8).forEach(6, [&](std::size_t) {
        int made = 0;
        Workers(8).pipeline<int>(
            4, [&](int& item) { return (item = made++) < 20; },
            [&](int&) {
                Workers(0).forEach(5, [&](std::size_t) {
                    ++runs;
                    const int n = liveThreads();
                    if (n > most.load()) most = n;
                });
            },
            [](int&) {});
    });
    EXPECT_EQ(runs.load(), 6 * 20 * 5);
    EXPECT_EQ(Workers(8).count(), 3u);
    EXPECT_LE(most.load() - before, 2);
}

TEST_F(ThreadBudgetTest, ThreadsThatCannotStartAreNoError) {
    const std::string bytes = sixSheets();
    const std::string alone = readAll(bytes, 1);
    for (const int starts : {0, 1, 2}) {
        SCOPED_TRACE(starts);
        ThreadBudget::failThreadStartsAfterForTesting(starts);
        EXPECT_EQ(readAll(bytes, 8), alone);
        ThreadBudget::failThreadStartsAfterForTesting(-1);
    }
}

}  // namespace
}  // namespace quarn
