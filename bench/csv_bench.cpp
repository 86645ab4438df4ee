// Throughput of reading a large .csv file and writing its sheet, against the floor of reading the
// file and splitting it into lines and against the same work on one thread, measured in the same
// run; of converting it as sheet2tsv does (streamed), against reading it and writing its text; and
// the cost of a row whose enclosed
// cell stays open over many lines, which must grow linearly with their number.
//
// Run: build-*/bench/csv_bench [--benchmark_filter=...]
// CSV_BENCH_MB sets the size of the generated file (default 100).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pkg_spreadsheet.h"
#include "program_heap.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path makeTempDir(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

struct Workspace {
    fs::path root = makeTempDir("quarn-csv-bench");
    fs::path csv = root / "addresses.csv";
    fs::path target = root / "out.tsv";
    std::size_t bytes = 0;

    Workspace() {
        // The library's first path operation wants a home with these two directories.
        fs::create_directories(root / "home" / "Documents");
        fs::create_directories(root / "home" / "Downloads");
        setenv("HOME", (root / "home").c_str(), 1);
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

// Address-list rows of eight cells: plain cells, enclosed cells with separators and doubled
// quotes, now and then a cell over two lines, line breaks as \r\n.
void generateCsv(const fs::path& path, std::size_t targetBytes) {
    static const char* const names[] = {
        "Jansen B.V.",    "De Vries", "Bakker & Zn",        "Visser",
        "Smit Logistiek", "Meijer",   "van den Berg Handel"};
    static const char* const streets[] = {"Hoofdstraat",   "Kerkweg",   "Dorpsstraat",
                                          "Stationsplein", "Molenlaan", "Industrieweg"};
    static const char* const cities[] = {"Amsterdam",        "Utrecht", "Groningen",
                                         "'s-Hertogenbosch", "Zwolle",  "Eindhoven"};
    std::mt19937 rng(42);
    std::string out;
    out.reserve(targetBytes + 1024);
    out += "klantnummer,naam,straat,postcode,plaats,land,telefoon,opmerking\r\n";
    for (std::size_t row = 1; out.size() < targetBytes; ++row) {
        out += std::to_string(100000 + row);
        out += ',';
        const unsigned r = rng();
        if (r % 5 == 0) {
            out += '"';
            out += names[r % 7];
            out += ", afd. inkoop\"";
        } else {
            out += names[r % 7];
        }
        out += ',';
        out += streets[(r >> 3) % 6];
        out += ' ';
        out += std::to_string(1 + (r >> 6) % 240);
        out += ',';
        out += std::to_string(1000 + (r >> 9) % 9000);
        out += " AB,";
        out += cities[(r >> 12) % 6];
        out += ",NL,+31 20 ";
        out += std::to_string(1000000 + (r >> 4) % 9000000);
        out += ',';
        switch ((r >> 16) % 16) {
            case 0:
                out += "\"levering via \"\"achterdeur\"\", bellen\"";
                break;
            case 1:
                out += "\"eerste regel\r\ntweede regel\"";
                break;
            case 2:
            case 3:
                out += "geen zaterdag";
                break;
            default:
                break;
        }
        out += "\r\n";
    }
    std::ofstream(path, std::ios::binary)
        .write(out.data(), static_cast<std::streamsize>(out.size()));
}

void ensureCsv() {
    Workspace& w = workspace();
    if (w.bytes != 0) return;
    const char* mb = std::getenv("CSV_BENCH_MB");
    generateCsv(w.csv, static_cast<std::size_t>(mb ? std::atof(mb) * 1e6 : 100e6));
    w.bytes = fs::file_size(w.csv);
    // CSV_BENCH_SAVE keeps a copy, for measuring whole conversions with other tools.
    if (const char* save = std::getenv("CSV_BENCH_SAVE")) {
        fs::copy_file(w.csv, save, fs::copy_options::overwrite_existing);
    }
}

void setRates(benchmark::State& state, double bytes, double seconds, const char* name) {
    state.counters[name] = benchmark::Counter(bytes / 1e6 / seconds);
}

// The floor: read the file as text and split it into lines.
void BM_Floor(benchmark::State& state) {
    ensureCsv();
    const Workspace& w = workspace();
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const std::string text = quarn::readDelimitedText(quarn::File(w.csv.string()));
        const std::vector<std::string_view> lines = quarn::splitLines(text);
        benchmark::DoNotOptimize(lines.data());
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        seconds += s;
    }
    setRates(state, static_cast<double>(w.bytes) * static_cast<double>(state.iterations()), seconds,
             "MB/s");
}
BENCHMARK(BM_Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The seconds of one read of the generated file on `threads` threads (0: one per core), and of
// its write when `write` is set; what the sheet store took, per cell, goes to `store`.
struct StoreSize {
    double cells = 0;
    double cellBytes = 0;
    double textBytes = 0;
};

double timeRead(unsigned threads, bool write, StoreSize* store = nullptr) {
    const Workspace& w = workspace();
    const auto t0 = Clock::now();
    quarn::Spreadsheet book{quarn::File(w.csv.string())};
    book.setThreads(threads);
    book.readSync();
    if (write) {
        const auto written = book.writeSync("Sheet1", quarn::File(w.target.string()));
        if (written.size() != 1) throw std::runtime_error("nothing written");
    }
    benchmark::DoNotOptimize(book.sheets.size());
    if (store != nullptr) {
        const auto sheet = book.getFirstSheet();
        store->cells = static_cast<double>(sheet->getRowCount()) *
                       static_cast<double>(sheet->getColumnCount());
        store->cellBytes = static_cast<double>(sheet->cellBytes());
        store->textBytes = static_cast<double>(sheet->textBytes());
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The time at one thread and at the default threads (one per core), both timed in every
// iteration one after the other, with the speed-up of the second over the first; and the rate at
// the default threads.
void setThreadTimes(benchmark::State& state, double bytes, double oneSeconds, double seconds) {
    const auto n = static_cast<double>(state.iterations());
    setRates(state, bytes, seconds, "MB/s");
    state.counters["threads"] =
        quarn::Spreadsheet{quarn::File(workspace().csv.string())}.getThreads();
    state.counters["one_thread_ms"] = oneSeconds * 1e3 / n;
    state.counters["threads_ms"] = seconds * 1e3 / n;
    state.counters["speedup"] = oneSeconds / seconds;
}

// The whole read (text, three-way trial, sheet) and the write of the sheet on the default threads,
// with the floor and the same work on one thread timed in each iteration beside it.
void BM_ReadWrite(benchmark::State& state) {
    StoreSize store;
    ensureCsv();
    const Workspace& w = workspace();
    double floorSeconds = 0;
    double oneSeconds = 0;
    double fullSeconds = 0;
    try {
        for (auto _ : state) {
            const auto t0 = Clock::now();
            {
                const std::string text = quarn::readDelimitedText(quarn::File(w.csv.string()));
                const std::vector<std::string_view> lines = quarn::splitLines(text);
                benchmark::DoNotOptimize(lines.data());
            }
            floorSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
            oneSeconds += timeRead(1, true);
            const double full = timeRead(0, true, &store);
            state.SetIterationTime(full);
            fullSeconds += full;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const double bytes = static_cast<double>(w.bytes) * static_cast<double>(state.iterations());
    setThreadTimes(state, bytes, oneSeconds, fullSeconds);
    setRates(state, bytes, floorSeconds, "floor_MB/s");
    state.counters["x_floor"] = fullSeconds / floorSeconds;
    if (store.cells > 0) {
        state.counters["store_bytes_per_cell"] = store.cellBytes / store.cells;
        state.counters["text_bytes_per_cell"] = store.textBytes / store.cells;
    }
}
BENCHMARK(BM_ReadWrite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The read alone (text, trial, sheet) on the default threads, and on one beside it.
void BM_Read(benchmark::State& state) {
    ensureCsv();
    const Workspace& w = workspace();
    double oneSeconds = 0;
    double seconds = 0;
    for (auto _ : state) {
        oneSeconds += timeRead(1, false);
        const double s = timeRead(0, false);
        state.SetIterationTime(s);
        seconds += s;
    }
    setThreadTimes(state, static_cast<double>(w.bytes) * static_cast<double>(state.iterations()),
                   oneSeconds, seconds);
}
BENCHMARK(BM_Read)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The seconds of one conversion of the generated file on `threads` threads (0: one per core), as
// sheet2tsv makes it: the rows streamed from the text to the file, no sheet kept.
double timeConvert(unsigned threads) {
    const Workspace& w = workspace();
    const auto t0 = Clock::now();
    quarn::Spreadsheet book{quarn::File(w.csv.string())};
    book.setThreads(threads);
    std::size_t written = 0;
    book.convertSheetsSync({"Sheet1"}, quarn::File(w.target.string()),
                           [&](const quarn::File&) { ++written; });
    if (written != 1) throw std::runtime_error("nothing written");
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Writes `text` to a new file at `path`, left to the system to make durable: the floor leaves out
// the sync that a conversion's file gets.
void writeText(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write the floor's file");
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done != text.size()) throw std::runtime_error("cannot write the floor's file");
}

// The conversion against its floor, timed in each iteration beside it: reading the file as text
// and writing the bytes the conversion writes; and the conversion on one thread.
void BM_Convert(benchmark::State& state) {
    ensureCsv();
    const Workspace& w = workspace();
    double floorSeconds = 0;
    double oneSeconds = 0;
    double fullSeconds = 0;
    try {
        timeConvert(0);
        std::string written;
        {
            std::ifstream in(w.root / "out_Sheet1.tsv", std::ios::binary);
            written.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        for (auto _ : state) {
            const auto t0 = Clock::now();
            {
                const std::string text = quarn::readDelimitedText(quarn::File(w.csv.string()));
                benchmark::DoNotOptimize(text.data());
                writeText(w.root / "floor.tsv", written);
            }
            floorSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
            oneSeconds += timeConvert(1);
            const double full = timeConvert(0);
            state.SetIterationTime(full);
            fullSeconds += full;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const double bytes = static_cast<double>(w.bytes) * static_cast<double>(state.iterations());
    setThreadTimes(state, bytes, oneSeconds, fullSeconds);
    setRates(state, bytes, floorSeconds, "floor_MB/s");
    state.counters["x_floor"] = fullSeconds / floorSeconds;
}
BENCHMARK(BM_Convert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The line parse alone (rows collected), for the breakdown.
void BM_ParseLines(benchmark::State& state) {
    ensureCsv();
    const Workspace& w = workspace();
    const std::string text = quarn::readDelimitedText(quarn::File(w.csv.string()));
    const std::vector<std::string_view> lines = quarn::splitLines(text);
    for (auto _ : state) {
        std::vector<quarn::CsvRow> rows = quarn::CSV::comma().parseLines(lines);
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(w.bytes) / 1e6 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseLines)->Unit(benchmark::kMillisecond)->Iterations(3);

// A stray quote on the first line keeps one enclosed cell open over all n lines that follow:
// never closed (the walk ends with an error), or closed by the last line (one cell of n lines).
// The fitted complexity shows the cost per line staying flat.
void openCell(benchmark::State& state, bool closes) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> owned(n + 1, "12345,Jansen B.V.,Hoofdstraat 12,1234 AB,Amsterdam");
    owned[0] = "x,\"stray quote";
    if (closes) owned[n] += "\",end";
    const std::vector<std::string_view> lines(owned.begin(), owned.end());
    for (auto _ : state) {
        try {
            std::vector<quarn::CsvRow> rows = quarn::CSV::comma().parseLines(lines);
            benchmark::DoNotOptimize(rows.data());
        } catch (const quarn::FormatError&) {
        }
    }
    state.SetComplexityN(static_cast<int64_t>(n));
}
void BM_OpenCellNeverCloses(benchmark::State& state) {
    openCell(state, false);
}
void BM_OpenCellClosesAtEnd(benchmark::State& state) {
    openCell(state, true);
}
BENCHMARK(BM_OpenCellNeverCloses)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCellClosesAtEnd)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 20)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
