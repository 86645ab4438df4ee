// Sheet normalisation, filtering and text output on a grid of 1,000,000 cells, beside the floor
// of copying the same grid (which every construction from a fresh grid must at least match); and
// the normalising and the writing of that grid on one thread and on one per core, with the
// speed-up of the second over the first.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include "pkg_spreadsheet.h"
#include "program_heap.h"
#include "src/parallel/workers.h"
#include "src/store/sheet_builder.h"

namespace {

using quarn::Row;
using quarn::Sheet;
using quarn::Style;
using quarn::StyleRow;

constexpr std::size_t kRows = 100'000;
constexpr std::size_t kColumns = 10;

// Typical address data: mostly plain cells, a few with edge spaces or line breaks, an empty
// trailing column to drop.
const std::vector<Row>& grid() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> out(kRows);
        for (std::size_t i = 0; i < kRows; ++i) {
            Row& row = out[i];
            row.reserve(kColumns);
            row.push_back("K" + std::to_string(i));
            for (std::size_t j = 1; j + 1 < kColumns; ++j) {
                if (i % 97 == 0 && j == 3) {
                    row.push_back("  Street " + std::to_string(j) + "\r\nfloor 2 ");
                } else {
                    row.push_back("Some text of cell " + std::to_string(j));
                }
            }
            row.push_back("");
        }
        return out;
    }();
    return rows;
}

std::size_t gridBytes() {
    std::size_t n = 0;
    for (const Row& r : grid()) {
        for (const std::string& c : r) n += c.size();
    }
    return n;
}

void BM_CopyGridFloor(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<Row> copy = grid();
        std::vector<StyleRow> styles(kRows, StyleRow(kColumns));
        benchmark::DoNotOptimize(copy.data());
        benchmark::DoNotOptimize(styles.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gridBytes()));
}
BENCHMARK(BM_CopyGridFloor)->Unit(benchmark::kMillisecond);

void BM_SheetConstruct(benchmark::State& state) {
    for (auto _ : state) {
        Sheet sheet(grid(), std::vector<StyleRow>(kRows, StyleRow(kColumns)));
        benchmark::DoNotOptimize(sheet.getRowCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gridBytes()));
}
BENCHMARK(BM_SheetConstruct)->Unit(benchmark::kMillisecond);

void BM_SheetToString(benchmark::State& state) {
    const Sheet sheet(grid());
    for (auto _ : state) {
        std::string text = sheet.toString();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gridBytes()));
}
BENCHMARK(BM_SheetToString)->Unit(benchmark::kMillisecond);

void BM_SheetRemoveHalfTheRows(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Sheet sheet(grid());
        state.ResumeTiming();
        sheet.doRemoveRowsWhere([](const quarn::RowView& row) { return row[0].back() % 2 == 0; });
        benchmark::DoNotOptimize(sheet.getRowCount());
    }
}
BENCHMARK(BM_SheetRemoveHalfTheRows)->Unit(benchmark::kMillisecond);

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The grid as a read delivers it: a store not yet normalised.
quarn::SheetStore gridStore() {
    quarn::detail::SheetBuilder builder;
    for (const Row& row : grid()) {
        for (const std::string& cell : row) builder.addCell(cell);
        builder.endRow();
    }
    return builder.finish();
}

double secondsOf(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Reports the time on one thread and on the default count, and the speed-up, under the names the
// workbook benchmarks use; the iteration's time is that of the default count.
void reportSpeedUp(benchmark::State& state, double oneThread, double defaultThreads) {
    const auto n = static_cast<double>(state.iterations());
    state.counters["threads"] = quarn::detail::Workers(0).count();
    state.counters["one_thread_ms"] = oneThread / n * 1e3;
    state.counters["threads_ms"] = defaultThreads / n * 1e3;
    state.counters["speedup"] = oneThread / defaultThreads;
}

// Normalising a store as a read hands it over: one thread against the default count.
void BM_SheetNormaliseThreads(benchmark::State& state) {
    double oneThread = 0;
    double defaultThreads = 0;
    for (auto _ : state) {
        // The sheets go after the clock has stopped.
        std::optional<Sheet> one;
        std::optional<Sheet> many;
        quarn::SheetStore forOne = gridStore();
        oneThread += secondsOf([&] { one.emplace(std::move(forOne), 1); });
        quarn::SheetStore forMany = gridStore();
        const double s = secondsOf([&] { many.emplace(std::move(forMany), 0); });
        defaultThreads += s;
        state.SetIterationTime(s);
    }
    reportSpeedUp(state, oneThread, defaultThreads);
}
BENCHMARK(BM_SheetNormaliseThreads)->UseManualTime()->Unit(benchmark::kMillisecond);

fs::path makeTempDir() {
    std::string pattern = (fs::temp_directory_path() / "quarn-sheet-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Writing the sheet's file, synced and renamed into place: one thread against the default count.
void BM_SheetWriteThreads(benchmark::State& state) {
    const fs::path root = makeTempDir();
    // The library's first path operation wants a home with these two directories.
    fs::create_directories(root / "home" / "Documents");
    fs::create_directories(root / "home" / "Downloads");
    setenv("HOME", (root / "home").c_str(), 1);
    quarn::Spreadsheet book{quarn::File((root / "in.csv").string())};
    book.sheets["Grid"] = std::make_shared<Sheet>(gridStore(), 1);
    const quarn::File target((root / "out.tsv").string());
    double oneThread = 0;
    double defaultThreads = 0;
    for (auto _ : state) {
        book.setThreads(1);
        oneThread += secondsOf([&] { book.writeSync("Grid", target); });
        book.setThreads(0);
        const double s = secondsOf([&] { book.writeSync("Grid", target); });
        defaultThreads += s;
        state.SetIterationTime(s);
    }
    reportSpeedUp(state, oneThread, defaultThreads);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gridBytes()));
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_SheetWriteThreads)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
