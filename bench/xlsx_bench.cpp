// Reading a generated .xlsx workbook of a million cells and writing its first sheet as TSV,
// against the floor of inflating its parts and parsing their XML once, measured in the same run;
// the peak heap beside the size of the inflated parts; and, for comparison, a document tree of
// the worksheet.
//
// Run: build-*/bench/xlsx_bench
// XLSX_BENCH_ROWS sets the number of rows of ten cells (default 100000).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "pkg_spreadsheet.h"
#include "src/decoder/src/archive/zip_archive.h"
#include "src/decoder/src/xml/xml_reader.h"
#include "src/decoder/test/zip_builder.h"
#include "src/reader/workbook_reader.h"

namespace {

namespace fs = std::filesystem;

const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

const char* const kSmallParts[] = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                   "xl/styles.xml"};
const char* const kStreamedParts[] = {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"};

// Customer-like rows as spreadsheet programs write them: a unique key and repeated names and
// cities as shared strings, street and postcode as inline strings, integers, reals, a date under
// the built-in date format, an amount under a workbook format, and a coloured flag cell.
struct Parts {
    std::string sharedStrings, worksheet, styles, workbook, rels;
};

Parts generate(std::size_t rows) {
    static const char* const names[] = {"Jansen", "De Vries", "Bakker &amp; Zn", "Visser",
                                        "Smit",   "Meijer",   "Mulder",          "Bos"};
    static const char* const cities[] = {"Amsterdam", "Rotterdam", "Utrecht", "Den Haag",
                                         "Groningen", "Zwolle",    "Delft"};
    Parts p;
    // Shared strings: names 0..7, cities 8..14, then one key per row.
    std::string sst;
    for (const char* n : names) sst += std::string("<si><t>") + n + "</t></si>";
    for (const char* c : cities) sst += std::string("<si><t>") + c + "</t></si>";
    for (std::size_t r = 0; r < rows; ++r)
        sst += "<si><t>K-" + std::to_string(100000 + r) + "</t></si>";
    const std::size_t count = 15 + rows;
    p.sharedStrings =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"" + kMain +
        "\" count=\"" + std::to_string(count) + "\" uniqueCount=\"" + std::to_string(count) +
        "\">" + sst + "</sst>";

    std::string& ws = p.worksheet;
    ws.reserve(rows * 420);
    ws = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" +
         kMain + "\" xmlns:r=\"" + kRel + "\"><dimension ref=\"A1:J" + std::to_string(rows) +
         "\"/><sheetData>";
    for (std::size_t r = 0; r < rows; ++r) {
        const std::string n = std::to_string(r + 1);
        ws += "<row r=\"" + n + "\" spans=\"1:10\">";
        ws += "<c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(15 + r) + "</v></c>";
        ws += "<c r=\"B" + n + "\" t=\"s\"><v>" + std::to_string(r % 8) + "</v></c>";
        ws += "<c r=\"C" + n + "\" t=\"inlineStr\"><is><t>Hoofdstraat " + std::to_string(r % 300) +
              "</t></is></c>";
        ws += "<c r=\"D" + n + "\" t=\"inlineStr\"><is><t>" + std::to_string(1000 + r % 9000) +
              " AB</t></is></c>";
        ws += "<c r=\"E" + n + "\" t=\"s\"><v>" + std::to_string(8 + r % 7) + "</v></c>";
        ws += "<c r=\"F" + n + "\"><v>" + std::to_string(r * 7 % 100000) + "</v></c>";
        ws += "<c r=\"G" + n + "\"><v>" + std::to_string(r % 1000) + "." +
              std::to_string(10 + r % 90) + "</v></c>";
        ws += "<c r=\"H" + n + "\" s=\"1\"><v>" + std::to_string(40000 + r % 5000) + "</v></c>";
        ws += "<c r=\"I" + n + "\" s=\"2\"><v>" + std::to_string(r % 5000) + ".5</v></c>";
        ws += "<c r=\"J" + n + "\" s=\"3\" t=\"b\"><v>" + std::to_string(r % 2) + "</v></c>";
        ws += "</row>";
    }
    ws +=
        "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
        "header=\"0.3\" footer=\"0.3\"/></worksheet>";

    p.styles = "<styleSheet xmlns=\"" + kMain +
               "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.00\"/>"
               "</numFmts><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
               "</fonts><fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill><fill>"
               "<patternFill patternType=\"gray125\"/></fill><fill><patternFill "
               "patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/><bgColor rgb=\"FFFFFF00\"/>"
               "</patternFill></fill></fills><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" "
               "fontId=\"0\" fillId=\"0\"/></cellStyleXfs><cellXfs count=\"4\"><xf numFmtId=\"0\" "
               "fontId=\"0\" fillId=\"0\"/><xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\"/><xf "
               "numFmtId=\"164\" fontId=\"0\" fillId=\"0\"/><xf numFmtId=\"0\" fontId=\"0\" "
               "fillId=\"2\"/></cellXfs></styleSheet>";
    p.workbook = "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
                 "\"><sheets><sheet name=\"Klanten\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
                 "</workbook>";
    p.rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
        "relationships\"><Relationship Id=\"rId1\" Type=\"" +
        kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" +
        kRel + "/styles\" Target=\"styles.xml\"/><Relationship Id=\"rId3\" Type=\"" + kRel +
        "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
    return p;
}

std::string buildPackage(const Parts& p) {
    return quarn::testing::ZipBuilder()
        .add("xl/workbook.xml", p.workbook)
        .add("xl/_rels/workbook.xml.rels", p.rels)
        .add("xl/styles.xml", p.styles)
        .add("xl/sharedStrings.xml", p.sharedStrings)
        .add("xl/worksheets/sheet1.xml", p.worksheet)
        .build();
}

// A temporary home (the library's directory registry requires Documents and Downloads) holding
// the generated workbook.
struct Workbook {
    fs::path dir;
    std::string path;
    std::string package;
    std::size_t inflatedBytes = 0;
    std::size_t sharedStringBytes = 0;

    Workbook() {
        std::size_t rows = 100000;
        if (const char* env = std::getenv("XLSX_BENCH_ROWS")) rows = std::stoul(env);
        dir = fs::temp_directory_path() / ("xlsx-bench-" + std::to_string(getpid()));
        fs::create_directories(dir / "Documents");
        fs::create_directories(dir / "Downloads");
        setenv("HOME", dir.c_str(), 1);
        {
            Parts parts = generate(rows);
            sharedStringBytes = parts.sharedStrings.size();
            inflatedBytes = parts.sharedStrings.size() + parts.worksheet.size() +
                            parts.styles.size() + parts.workbook.size() + parts.rels.size();
            package = buildPackage(parts);
        }
        path = (dir / "customers.xlsx").string();
        std::ofstream(path, std::ios::binary) << package;
        // XLSX_BENCH_SAVE keeps a copy, for measuring whole conversions with other tools.
        if (const char* save = std::getenv("XLSX_BENCH_SAVE")) {
            std::ofstream(save, std::ios::binary) << package;
        }
    }
    ~Workbook() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const Workbook& workbook() {
    static const Workbook w;
    return w;
}

// The floor: inflate every part, parse the small ones as trees and read every token of the
// large ones once.
std::size_t readFloor(const std::string& package) {
    quarn::ZipArchive archive(package);
    std::size_t work = 0;
    for (const char* name : kSmallParts) {
        std::string bytes = *archive.read(name);
        pugi::xml_document doc;
        doc.load_buffer_inplace(bytes.data(), bytes.size(),
                                (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol);
        work += doc.first_child() ? 1 : 0;
    }
    for (const char* name : kStreamedParts) {
        std::string bytes = *archive.read(name);
        quarn::xml::XmlReader reader(bytes, name);
        while (reader.next() != quarn::xml::XmlReader::Token::End) ++work;
    }
    return work;
}

void readAndWrite(const Workbook& w, unsigned threads = 1) {
    quarn::Spreadsheet book{quarn::File(w.path)};
    book.setThreads(threads);
    book.readSync();
    quarn::bench::noteStore(book.getFirstSheet());
    auto written = book.writeSync(book.getSheets().front(), quarn::File(w.path));
    benchmark::DoNotOptimize(written.size());
}

void BM_XlsxFloor(benchmark::State& state) {
    const Workbook& w = workbook();
    for (auto _ : state) benchmark::DoNotOptimize(readFloor(w.package));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.inflatedBytes));
}
BENCHMARK(BM_XlsxFloor)->Unit(benchmark::kMillisecond);

void BM_XlsxReadWrite(benchmark::State& state) {
    const Workbook& w = workbook();
    quarn::bench::timeAgainstFloor(
        state, w.inflatedBytes, "inflated", [&] { benchmark::DoNotOptimize(readFloor(w.package)); },
        [&] { readAndWrite(w); });
}
BENCHMARK(BM_XlsxReadWrite)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same on one thread and on every core, with the speed-up.
void BM_XlsxReadWriteThreads(benchmark::State& state) {
    const Workbook& w = workbook();
    quarn::bench::timeThreads(state, [&](unsigned threads) { readAndWrite(w, threads); });
}
BENCHMARK(BM_XlsxReadWriteThreads)->UseManualTime()->Unit(benchmark::kMillisecond);

// The normal form's read of the workbook on one thread, then the lossless reader's walk of the
// same sheet as typed values, in the same iteration: typed_per_normal is the aim's ratio (at
// most 1.1). The walk's peak heap (the file's bytes, which the reader holds, included) is given
// beside the file's size plus its shared strings part (the aim: at most 64 MiB more).
void BM_XlsxTypedAgainstNormal(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const Workbook& w = workbook();
    double normalTotal = 0, typedTotal = 0, peak = 0, rssGrowth = 0;
    std::size_t values = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            quarn::Spreadsheet book{quarn::File(w.path)};
            book.setThreads(1);
            book.readSync();
            benchmark::DoNotOptimize(book.getFirstSheet()->getRowCount());
        }
        const auto t1 = Clock::now();
        const std::size_t base = quarn::bench::liveBytes.load();
        quarn::bench::peakBytes = base;
        quarn::bench::resetPeakRss();
        const std::size_t rssBase = quarn::bench::statusKilobytes("VmRSS:");
        {
            quarn::WorkbookReader book = quarn::WorkbookReader::open(w.path);
            values = 0;
            book.walkRows(0, [&](const quarn::RowValues& row) {
                for (const quarn::Value& v : row.cells) {
                    values += v.kind != quarn::ValueKind::Empty ? 1 : 0;
                }
            });
        }
        const auto t2 = Clock::now();
        rssGrowth =
            std::max(rssGrowth, static_cast<double>(quarn::bench::statusKilobytes("VmHWM:")) -
                                    static_cast<double>(rssBase));
        peak = std::max(peak, static_cast<double>(quarn::bench::peakBytes.load() - base));
        normalTotal += seconds(t1 - t0);
        typedTotal += seconds(t2 - t1);
        state.SetIterationTime(seconds(t2 - t1));
    }
    const auto n = static_cast<double>(state.iterations());
    const double file = static_cast<double>(w.package.size());
    const double strings = static_cast<double>(w.sharedStringBytes);
    state.counters["values"] = static_cast<double>(values);
    state.counters["normal_ms"] = normalTotal * 1e3 / n;
    state.counters["typed_ms"] = typedTotal * 1e3 / n;
    state.counters["typed_per_normal"] = typedTotal / normalTotal;
    state.counters["file_MB"] = file / 1e6;
    state.counters["shared_strings_MB"] = strings / 1e6;
    state.counters["typed_peak_MB"] = peak / 1e6;
    state.counters["typed_peak_over_file_and_strings_MB"] = (peak - file - strings) / 1e6;
    state.counters["typed_rss_growth_MB"] = rssGrowth * 1024 / 1e6;
}
BENCHMARK(BM_XlsxTypedAgainstNormal)->UseManualTime()->Unit(benchmark::kMillisecond);

// The worksheet's tokens, read by the general reading alone (0) and with the scan of the common
// tokens (1): the time per cell of the XML reading itself, without inflating. Each pass reads a
// fresh copy, since references are resolved in place.
void BM_XlsxWorksheetTokens(benchmark::State& state) {
    const Workbook& w = workbook();
    const std::string worksheet = *quarn::ZipArchive(w.package).read("xl/worksheets/sheet1.xml");
    std::optional<quarn::xml::XmlReader::ScopedGeneralReading> general;
    if (state.range(0) == 0) general.emplace();
    std::size_t cells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string bytes = worksheet;
        state.ResumeTiming();
        quarn::xml::XmlReader reader(bytes, "xl/worksheets/sheet1.xml");
        cells = 0;
        for (auto t = reader.next(); t != quarn::xml::XmlReader::Token::End; t = reader.next()) {
            if (t == quarn::xml::XmlReader::Token::StartElement && reader.name() == "c") ++cells;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * worksheet.size()));
    state.counters["per_cell"] = benchmark::Counter(
        static_cast<double>(cells),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_XlsxWorksheetTokens)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same workbook with a second, small sheet "Small" of ten rows of the first shared strings:
// reading only that sheet (setSheets) against reading both, at the machine's threads, in the
// same iteration. small_per_all is the aim's ratio (at most 0.05): the small sheet needs only
// the few strings it uses, not the part of all of them.
struct TwoSheets {
    fs::path dir;
    std::string path;

    TwoSheets() {
        std::size_t rows = 100000;
        if (const char* env = std::getenv("XLSX_BENCH_ROWS")) rows = std::stoul(env);
        dir = fs::temp_directory_path() / ("xlsx-bench-two-" + std::to_string(getpid()));
        fs::create_directories(dir / "Documents");
        fs::create_directories(dir / "Downloads");
        setenv("HOME", dir.c_str(), 1);
        const Parts parts = generate(rows);
        std::string small = "<worksheet xmlns=\"" + kMain + "\"><sheetData>";
        for (int r = 1; r <= 10; ++r) {
            const std::string n = std::to_string(r);
            small += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" +
                     std::to_string(r % 15) + "</v></c><c r=\"B" + n + "\"><v>" + n +
                     "</v></c></row>";
        }
        small += "</sheetData></worksheet>";
        std::string workbookPart = parts.workbook;
        workbookPart.replace(workbookPart.find("</sheets>"), 0,
                             "<sheet name=\"Small\" sheetId=\"2\" r:id=\"rId4\"/>");
        std::string rels = parts.rels;
        rels.replace(rels.find("</Relationships>"), 0,
                     "<Relationship Id=\"rId4\" Type=\"" + kRel +
                         "/worksheet\" Target=\"worksheets/small.xml\"/>");
        const std::string package = quarn::testing::ZipBuilder()
                                        .add("xl/workbook.xml", workbookPart)
                                        .add("xl/_rels/workbook.xml.rels", rels)
                                        .add("xl/styles.xml", parts.styles)
                                        .add("xl/sharedStrings.xml", parts.sharedStrings)
                                        .add("xl/worksheets/sheet1.xml", parts.worksheet)
                                        .add("xl/worksheets/small.xml", small)
                                        .build();
        path = (dir / "two.xlsx").string();
        std::ofstream(path, std::ios::binary) << package;
    }
    ~TwoSheets() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_XlsxChosenSmallSheet(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    static const TwoSheets w;
    double allTotal = 0, smallTotal = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            quarn::Spreadsheet book{quarn::File(w.path)};
            book.setThreads(0);
            book.readSync();
            benchmark::DoNotOptimize(book.getFirstSheet()->getRowCount());
        }
        const auto t1 = Clock::now();
        {
            quarn::Spreadsheet book{quarn::File(w.path)};
            book.setThreads(0);
            book.setSheets({"Small"});
            book.readSync();
            benchmark::DoNotOptimize(book.getFirstSheet()->getRowCount());
        }
        const auto t2 = Clock::now();
        allTotal += seconds(t1 - t0);
        smallTotal += seconds(t2 - t1);
        state.SetIterationTime(seconds(t2 - t1));
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["all_ms"] = allTotal * 1e3 / n;
    state.counters["small_ms"] = smallTotal * 1e3 / n;
    state.counters["small_per_all"] = smallTotal / allTotal;
}
BENCHMARK(BM_XlsxChosenSmallSheet)->UseManualTime()->Unit(benchmark::kMillisecond);

// For comparison: a document tree of the worksheet (pugixml allocates with malloc, so its
// memory shows only in the time).
void BM_XlsxWorksheetTree(benchmark::State& state) {
    const Workbook& w = workbook();
    quarn::ZipArchive archive(w.package);
    for (auto _ : state) {
        std::string bytes = *archive.read("xl/worksheets/sheet1.xml");
        pugi::xml_document doc;
        doc.load_buffer_inplace(bytes.data(), bytes.size(),
                                (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol);
        benchmark::DoNotOptimize(doc.first_child());
    }
}
BENCHMARK(BM_XlsxWorksheetTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
