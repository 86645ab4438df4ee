// The threads of one call: pieces and pipelines give the order of the calling thread and its first
// error, at every thread count, and start no thread when there is one; and the room of cells that
// a join of pieces fills.

#include "src/parallel/workers.h"

#include <gtest/gtest.h>

#include "src/parallel/join_room.h"
#include "src/store/sheet_builder.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quarn::detail {
namespace {

// Work that takes longer for some items, so that later items often finish first.
void uneven(int i) {
    if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
}

struct PipelineRun {
    std::vector<int> consumed;
    std::string error;
    int maxLive = 0;
};

// A pipeline of `items` items; `failWork` and `failProduce` name the item whose work or whose
// making throws (-1: none).
PipelineRun runPipeline(unsigned threads, int items, int failWork, int failProduce,
                        std::size_t inFlight = 4) {
    PipelineRun run;
    std::atomic<int> live{0};
    std::mutex mutex;
    int made = 0;
    try {
        Workers(threads).pipeline<int>(
            inFlight,
            [&](int& item) {
                if (made == items) return false;
                if (made == failProduce)
                    throw std::runtime_error("produce " + std::to_string(made));
                item = made++;
                const int now = ++live;
                const std::lock_guard<std::mutex> lock(mutex);
                run.maxLive = std::max(run.maxLive, now);
                return true;
            },
            [&](int& item) {
                uneven(item);
                if (item == failWork) throw std::runtime_error("work " + std::to_string(item));
                item *= 10;
            },
            [&](int& item) {
                --live;
                run.consumed.push_back(item);
            });
    } catch (const std::runtime_error& e) {
        run.error = e.what();
    }
    return run;
}

TEST(Workers, APipelineConsumesInTheOrderItemsWereMade) {
    for (const unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(threads);
        const PipelineRun run = runPipeline(threads, 200, -1, -1);
        EXPECT_EQ(run.error, "");
        ASSERT_EQ(run.consumed.size(), 200u);
        for (int i = 0; i < 200; ++i) EXPECT_EQ(run.consumed[static_cast<std::size_t>(i)], i * 10);
        EXPECT_LE(run.maxLive, 4);
    }
}

TEST(Workers, APipelineEndsWithTheFirstErrorInItemOrder) {
    struct Case {
        int failWork;
        int failProduce;
        const char* error;
        std::size_t consumed;
    };
    for (const Case& c : {Case{37, -1, "work 37", 37}, Case{-1, 50, "produce 50", 50},
                          Case{20, 50, "work 20", 20}, Case{0, -1, "work 0", 0}}) {
        for (const unsigned threads : {1u, 2u, 7u}) {
            SCOPED_TRACE(std::string(c.error) + " at " + std::to_string(threads));
            const PipelineRun run = runPipeline(threads, 200, c.failWork, c.failProduce);
            EXPECT_EQ(run.error, c.error);
            // Everything before the failed item, and nothing after it.
            ASSERT_EQ(run.consumed.size(), c.consumed);
            for (std::size_t i = 0; i < run.consumed.size(); ++i) {
                EXPECT_EQ(run.consumed[i], static_cast<int>(i) * 10);
            }
        }
    }
}

TEST(Workers, PiecesRunOnceAndTheLowestFailedPieceWins) {
    for (const unsigned threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> runs(100);
        Workers(threads).forEach(runs.size(), [&](std::size_t i) {
            uneven(static_cast<int>(i));
            ++runs[i];
        });
        for (const auto& n : runs) EXPECT_EQ(n.load(), 1);

        std::string error;
        try {
            Workers(threads).forEach(100, [&](std::size_t i) {
                uneven(static_cast<int>(i));
                if (i == 61 || i == 17 || i == 90) {
                    throw std::runtime_error("piece " + std::to_string(i));
                }
            });
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "piece 17");
    }
}

TEST(Workers, OneThreadWorksOnTheCallingThreadOnly) {
    const std::thread::id caller = std::this_thread::get_id();
    bool elsewhere = false;
    int made = 0;
    Workers(1).pipeline<int>(
        4, [&](int& item) { return (item = made++) < 10; },
        [&](int&) { elsewhere |= std::this_thread::get_id() != caller; }, [](int&) {});
    Workers(1).forEach(10, [&](std::size_t) { elsewhere |= std::this_thread::get_id() != caller; });
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(Workers(0).count(), Workers::machineThreads());
}

#if defined(__linux__)
// A process confined to some of the machine's processors (a container, taskset) starts a thread
// for each of those only.
TEST(Workers, DefaultFollowsTheProcessorsAllowed) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const unsigned confined = Workers::machineThreads();
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(confined, 1u);
    EXPECT_EQ(Workers::machineThreads(), static_cast<unsigned>(CPU_COUNT(&saved)));
}
#endif

// The room a join makes for a sheet's cells: always enough for the cells it appends, as many as it
// expects when that is more, but never beyond the read's cell limit; and an expectation that comes
// of a size a hostile file states is bounded by four times the cells the file has shown.
TEST(JoinRoom, RoomFollowsTheCellsThereAreNotTheCellsClaimed) {
    constexpr std::size_t kMillion = std::size_t{1} << 20;
    constexpr std::size_t kHuge = std::size_t{1} << 40;
    struct RoomCase {
        const char* name;
        std::size_t cells;
        std::size_t expected;
        std::size_t limit;
        std::size_t room;
    };
    const RoomCase cases[] = {
        {"what is expected", 1000, 3 * kMillion, 50 * kMillion, 3 * kMillion},
        {"a claim far beyond the cells", 1000, claimedCells(1000, 1, kHuge), 50 * kMillion,
         4 * kMillion},
        {"many cells, a larger claim", 10 * kMillion, claimedCells(10 * kMillion, 1, kHuge), kHuge,
         40 * kMillion},
        {"the read's limit", 1000, kHuge, 2 * kMillion, 2 * kMillion},
        {"the cells appended, past every bound", 3 * kMillion, 0, 2 * kMillion, 3 * kMillion},
    };
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(c.name);
        SheetBuilder sheet;
        JoinRoom room(&sheet);
        room.makeRoom(c.cells, c.expected, c.limit);
        EXPECT_GE(sheet.cellCapacity(), c.room);
        EXPECT_LE(sheet.cellCapacity(), c.room + 64);
    }
}

}  // namespace
}  // namespace quarn::detail
