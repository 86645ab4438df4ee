// Sheet normalisation, filtering and text output on a grid of 1,000,000 cells, beside the floor
// of copying the same grid (which every construction from a fresh grid must at least match).

#include <benchmark/benchmark.h>

#include "pkg_spreadsheet.h"
#include "program_heap.h"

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

}  // namespace

BENCHMARK_MAIN();
