// The typed reader's walk of a generated .ods and .csv beside the normal form's read of the same
// bytes on one thread, with the peak heap of each (every operator new counted) against the size of
// the file: the walk holds one row at a time, so its peak should stay near the file's bytes.
//
// Run: build-*/bench/typed_ods_csv_bench
// TYPED_BENCH_CELLS sets the number of cells (default 1000000).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "pkg_spreadsheet.h"
#include "src/decoder/test/ods_package.h"
#include "src/reader/workbook_reader.h"

namespace {

constexpr int kColumns = 10;

std::size_t cellCount() {
    const char* env = std::getenv("TYPED_BENCH_CELLS");
    return env != nullptr ? std::stoul(env) : 1000000;
}

// Rows of texts, integers, reals, dates, booleans and a repeated cell, as LibreOffice writes them.
std::string odsBytes() {
    std::string rows;
    for (std::size_t r = 0; r < cellCount() / kColumns; ++r) {
        const std::string n = std::to_string(r);
        rows += "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>Name " +
                n +
                "</text:p></table:table-cell><table:table-cell office:value-type=\"float\" "
                "office:value=\"" +
                n + "\"><text:p>" + n +
                "</text:p></table:table-cell><table:table-cell office:value-type=\"float\" "
                "office:value=\"" +
                n +
                ".25\"/><table:table-cell office:value-type=\"date\" "
                "office:date-value=\"2022-09-13\"/><table:table-cell office:value-type=\"boolean\" "
                "office:boolean-value=\"true\"/><table:table-cell table:number-columns-repeated="
                "\"4\" office:value-type=\"string\"><text:p>same</text:p></table:table-cell>"
                "<table:table-cell office:value-type=\"string\"><text:p>Street " +
                n +
                "</text:p></table:table-cell><table:table-cell table:number-columns-repeated="
                "\"16374\"/></table:table-row>";
    }
    rows +=
        "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell "
        "table:number-columns-repeated=\"16384\"/></table:table-row>";
    return quarn::testing::odsPackage(quarn::testing::odsContent(
        "", "<table:table table:name=\"Adressen\">" + rows + "</table:table>"));
}

std::string csvBytes() {
    std::string text;
    for (std::size_t r = 0; r < cellCount() / kColumns; ++r) {
        const std::string n = std::to_string(r);
        text += "Name " + n + "," + n + "," + n + ".25,2022-09-13,true,same,same,same,\"same\"," +
                "\"Street " + n + "\"\n";
    }
    return text;
}

const std::string& bytesOf(int format) {
    static const std::string ods = odsBytes();
    static const std::string csv = csvBytes();
    return format == 0 ? ods : csv;
}

const char* nameOf(int format) {
    return format == 0 ? "bench.ods" : "bench.csv";
}

// The peak heap of `work` beyond what was live before it, in MiB.
template <class Work>
double peakMiB(const Work& work) {
    const std::size_t before = quarn::bench::liveBytes.load();
    quarn::bench::peakBytes.store(before);
    work();
    return static_cast<double>(quarn::bench::peakBytes.load() - before) / (1 << 20);
}

void readNormal(int format) {
    quarn::Spreadsheet book(nameOf(format), bytesOf(format), quarn::HomeFolders::Ignored);
    book.setThreads(1).readSync();
    benchmark::DoNotOptimize(book.getFirstSheet()->getRowCount());
}

void walkTyped(int format) {
    quarn::WorkbookReader book = quarn::WorkbookReader::fromBytes(nameOf(format), bytesOf(format));
    std::size_t cells = 0;
    book.walkRows(0, [&](const quarn::RowValues& row) { cells += row.cells.size(); });
    benchmark::DoNotOptimize(cells);
}

// Argument 0: .ods, 1: .csv. Reports the typed walk's time, the normal form's in the same run,
// and the peak heap of each beside the file's size.
void BM_TypedWalk(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    const std::string& bytes = bytesOf(format);
    double normalSeconds = 0;
    for (auto _ : state) {
        const auto a = std::chrono::steady_clock::now();
        readNormal(format);
        const auto b = std::chrono::steady_clock::now();
        walkTyped(format);
        const auto c = std::chrono::steady_clock::now();
        normalSeconds += std::chrono::duration<double>(b - a).count();
        state.SetIterationTime(std::chrono::duration<double>(c - b).count());
    }
    state.counters["normal_ms"] = normalSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["file_MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
    state.counters["walk_peak_MiB"] = peakMiB([&] { walkTyped(format); });
    state.counters["normal_peak_MiB"] = peakMiB([&] { readNormal(format); });
}
BENCHMARK(BM_TypedWalk)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
