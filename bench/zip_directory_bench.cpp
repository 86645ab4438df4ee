// Opening an archive of many entries: its directory read as it is, and the same archive with a
// comment of 64 KiB filled with end records that do not describe it (each counting one entry
// more, or pointing at another record of the directory). The end record is searched for once and
// no directory record is walked twice, so the forged records cost about as much as the plain
// directory, not once per record (some 2,978 of them).
//
// Run: build-*/bench/zip_directory_bench
// ZIP_BENCH_ENTRIES sets the number of entries (default 30000).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "src/decoder/src/archive/zip_archive.h"
#include "src/decoder/test/zip_builder.h"
#include "src/decoder/test/zip_damage.h"

namespace {

using quarn::testing::get16;
using quarn::testing::get32;
using quarn::testing::put16;
using quarn::testing::put32;
using quarn::testing::ZipBuilder;

enum class Forged { none, countingOneMore, pointingIntoTheDirectory };

std::string archive(Forged forged) {
    std::size_t entries = 30000;
    if (const char* env = std::getenv("ZIP_BENCH_ENTRIES")) entries = std::stoul(env);
    ZipBuilder b;
    for (std::size_t i = 0; i < entries; ++i) {
        b.add("xl/worksheets/sheet" + std::to_string(i) + ".xml", "p", ZipBuilder::Method::Store);
    }
    if (forged == Forged::none) return b.build();
    std::string z = b.comment(std::string(0xFFFF, ' ')).build();
    const std::size_t end = z.size() - 0xFFFF - 22;
    const std::string record = z.substr(end, 22);
    const std::size_t directory = get32(record, 16), directoryEnd = directory + get32(record, 12);
    std::vector<std::size_t> records;
    for (std::size_t at = directory; at < directoryEnd;
         at += 46 + get16(z, at + 28) + get16(z, at + 30) + get16(z, at + 32)) {
        records.push_back(at);
    }
    for (std::size_t i = 0; (i + 1) * 22 <= 0xFFFF; ++i) {
        std::string copy = record;
        const std::size_t at = end + 22 + i * 22;
        put16(copy, 20, static_cast<std::uint16_t>(z.size() - at - 22));
        if (forged == Forged::countingOneMore) {
            put16(copy, 10, static_cast<std::uint16_t>(get16(copy, 10) + 1));
        } else {
            const std::size_t start = records[(i * 10) % records.size()];
            put32(copy, 16, static_cast<std::uint32_t>(start));
            put32(copy, 12, static_cast<std::uint32_t>(directoryEnd - start));
        }
        z.replace(at, 22, copy);
    }
    return z;
}

void open(benchmark::State& state, Forged forged) {
    const std::string bytes = archive(forged);
    for (auto _ : state) {
        quarn::ZipArchive zip(bytes);
        benchmark::DoNotOptimize(zip.entryCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ZipDirectoryPlain(benchmark::State& state) {
    open(state, Forged::none);
}
BENCHMARK(BM_ZipDirectoryPlain)->Unit(benchmark::kMillisecond);

void BM_ZipDirectoryEndRecordsCountingOneMore(benchmark::State& state) {
    open(state, Forged::countingOneMore);
}
BENCHMARK(BM_ZipDirectoryEndRecordsCountingOneMore)->Unit(benchmark::kMillisecond);

void BM_ZipDirectoryEndRecordsPointingIntoIt(benchmark::State& state) {
    open(state, Forged::pointingIntoTheDirectory);
}
BENCHMARK(BM_ZipDirectoryEndRecordsPointingIntoIt)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
