// Decoding a generated .ods workbook of a million cells, against the floor of inflating its
// "content.xml" and reading every token of it, measured in the same run; and the decoder's peak
// heap beside the size of the inflated content.
//
// Run: build-*/bench/ods_bench
// ODS_BENCH_CELLS sets the number of cells (default 1000000).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "pkg_spreadsheet.h"
#include "src/decoder/src/archive/zip_archive.h"
#include "src/decoder/src/impl/ods_decoder.h"
#include "src/decoder/src/xml/xml_reader.h"
#include "src/decoder/test/zip_builder.h"

namespace {

constexpr int kColumns = 10;

// A sheet as LibreOffice writes it: automatic cell styles first, rows of ten cells (text,
// numbers, a percentage, a date, a boolean, a coloured cell, now and then a repeated cell or a
// doubled space), each row ending in the repeated empty rest, and the sheet in an empty row
// repeated to the last row.
std::string generateContent(std::size_t cells) {
    static const char* const words[] = {"Jansen", "De Vries", "Bakker &amp; Zn", "Visser",
                                        "Smit",   "Meijer",   "Mulder",          "Bos"};
    std::string xml =
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
        R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
        R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
        R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0")"
        R"( xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")"
        R"( xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0">)"
        R"(<office:automatic-styles>)"
        R"(<style:style style:name="co1" style:family="table-column"><style:table-column-properties style:column-width="0.889in"/></style:style>)"
        R"(<style:style style:name="ro1" style:family="table-row"><style:table-row-properties style:row-height="0.178in"/></style:style>)"
        R"(<style:style style:name="ce1" style:family="table-cell" style:parent-style-name="Default"><style:table-cell-properties fo:background-color="#ffff00"/></style:style>)"
        R"(<style:style style:name="ce2" style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N10"/>)"
        R"(</office:automatic-styles><office:body><office:spreadsheet>)"
        R"(<table:table table:name="Adressen" table:style-name="ta1">)"
        R"(<table:table-column table:style-name="co1" table:number-columns-repeated="16384"/>)";
    const std::size_t rows = cells / kColumns;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::string n = std::to_string(r);
        xml += R"(<table:table-row table:style-name="ro1">)";
        xml +=
            R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>K)" +
            n + "</text:p></table:table-cell>";
        xml +=
            R"(<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>)";
        xml += words[r % 8];
        xml += (r % 5 == 0) ? " <text:s/>" : " ";
        xml += words[(r + 3) % 8];
        xml += "</text:p></table:table-cell>";
        xml += R"(<table:table-cell office:value-type="float" office:value=")" + n +
               R"(" calcext:value-type="float"><text:p>)" + n + "</text:p></table:table-cell>";
        xml +=
            R"(<table:table-cell office:value-type="float" office:value="3.25" calcext:value-type="float"><text:p>3.25</text:p></table:table-cell>)";
        xml +=
            R"(<table:table-cell table:style-name="ce2" office:value-type="percentage" office:value="0.125" calcext:value-type="percentage"><text:p>12.5%</text:p></table:table-cell>)";
        xml +=
            R"(<table:table-cell office:value-type="date" office:date-value="2022-09-13" calcext:value-type="date"><text:p>13-09-22</text:p></table:table-cell>)";
        xml +=
            R"(<table:table-cell office:value-type="boolean" office:boolean-value="true" calcext:value-type="boolean"><text:p>TRUE</text:p></table:table-cell>)";
        xml +=
            R"(<table:table-cell table:style-name="ce1" office:value-type="string" calcext:value-type="string"><text:p>geel</text:p></table:table-cell>)";
        xml +=
            R"(<table:table-cell table:number-columns-repeated="2" office:value-type="string" calcext:value-type="string"><text:p>NL</text:p></table:table-cell>)";
        xml += R"(<table:table-cell table:number-columns-repeated="16374"/></table:table-row>)";
    }
    xml += R"(<table:table-row table:style-name="ro1" table:number-rows-repeated="1048000">)"
           R"(<table:table-cell table:number-columns-repeated="16384"/></table:table-row>)"
           R"(</table:table></office:spreadsheet></office:body></office:document-content>)";
    return xml;
}

// The package's bytes, content deflated.
std::string buildPackage(const std::string& content) {
    using quarn::testing::ZipBuilder;
    return ZipBuilder()
        .add("mimetype", "application/vnd.oasis.opendocument.spreadsheet",
             ZipBuilder::Method::Store)
        .add("content.xml", content)
        .build();
}

struct Workbook {
    std::size_t contentBytes = 0;
    std::string package;
    Workbook() {
        std::size_t cells = 1000000;
        if (const char* env = std::getenv("ODS_BENCH_CELLS")) cells = std::stoul(env);
        const std::string content = generateContent(cells);
        contentBytes = content.size();
        package = buildPackage(content);
        // ODS_BENCH_SAVE keeps a copy, for measuring whole conversions with other tools.
        if (const char* save = std::getenv("ODS_BENCH_SAVE")) {
            std::ofstream(save, std::ios::binary) << package;
        }
    }
};

const Workbook& workbook() {
    static const Workbook w;
    return w;
}

// The same sheet with automatic styles after its table: the styles its cells name (moved there
// from the front), or one that no cell names (added).
struct LateWorkbook {
    std::string named;
    std::string unnamed;
    LateWorkbook() {
        std::size_t cells = 1000000;
        if (const char* env = std::getenv("ODS_BENCH_CELLS")) cells = std::stoul(env);
        std::string content = generateContent(cells);
        const std::string end = "</office:document-content>";
        const std::string late =
            R"(<office:automatic-styles><style:style style:name="late" style:family="table-cell">)"
            R"(<style:table-cell-properties fo:background-color="#123456"/></style:style>)"
            R"(</office:automatic-styles>)";
        std::string withLate = content;
        withLate.insert(withLate.rfind(end), late);
        unnamed = buildPackage(withLate);
        const std::size_t from = content.find("<office:automatic-styles>");
        const std::size_t to = content.find("<office:body>");
        const std::string styles = content.substr(from, to - from);
        content.erase(from, to - from);
        content.insert(content.rfind(end), styles);
        named = buildPackage(content);
    }
};

const LateWorkbook& lateWorkbook() {
    static const LateWorkbook w;
    return w;
}

// The floor: inflate the content and read every token of it once.
std::size_t readFloor(const std::string& package) {
    quarn::ZipArchive archive(package);
    std::string content = *archive.read("content.xml");
    quarn::xml::XmlReader reader(content, "content.xml");
    std::size_t tokens = 0;
    while (reader.next() != quarn::xml::XmlReader::Token::End) ++tokens;
    return tokens;
}

void BM_OdsFloor(benchmark::State& state) {
    const Workbook& w = workbook();
    for (auto _ : state) benchmark::DoNotOptimize(readFloor(w.package));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.contentBytes));
}
BENCHMARK(BM_OdsFloor)->Unit(benchmark::kMillisecond);

// The content's tokens, read by the general reading alone (0) and with the scan of the common
// tokens (1): the time per cell of the XML reading itself, without inflating. Each pass reads a
// fresh copy, since references are resolved in place.
void BM_OdsContentTokens(benchmark::State& state) {
    const Workbook& w = workbook();
    const std::string content = *quarn::ZipArchive(w.package).read("content.xml");
    std::optional<quarn::xml::XmlReader::ScopedGeneralReading> general;
    if (state.range(0) == 0) general.emplace();
    std::size_t cells = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string bytes = content;
        state.ResumeTiming();
        quarn::xml::XmlReader reader(bytes, "content.xml");
        cells = 0;
        for (auto t = reader.next(); t != quarn::xml::XmlReader::Token::End; t = reader.next()) {
            if (t == quarn::xml::XmlReader::Token::StartElement &&
                reader.name() == "table:table-cell") {
                ++cells;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
    state.counters["per_cell"] = benchmark::Counter(
        static_cast<double>(cells),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OdsContentTokens)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OdsDecode(benchmark::State& state) {
    const Workbook& w = workbook();
    quarn::bench::timeAgainstFloor(
        state, w.contentBytes, "content", [&] { benchmark::DoNotOptimize(readFloor(w.package)); },
        [&] {
            auto decoder = quarn::SpreadsheetDecoder::decodeBytes(w.package);
            benchmark::DoNotOptimize(decoder->tables().size());
            if (!decoder->tables().empty()) {
                quarn::bench::noteStore(decoder->tables().begin()->second.store);
            }
        });
}
BENCHMARK(BM_OdsDecode)->UseManualTime()->Unit(benchmark::kMillisecond);

// The read on one thread and on every core, with the speed-up.
void BM_OdsDecodeThreads(benchmark::State& state) {
    const Workbook& w = workbook();
    quarn::bench::timeThreads(state, [&](unsigned threads) {
        auto decoder = quarn::SpreadsheetDecoder::decodeBytes(w.package, nullptr, threads);
        benchmark::DoNotOptimize(decoder->tables().size());
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.contentBytes));
}
BENCHMARK(BM_OdsDecodeThreads)->UseManualTime()->Unit(benchmark::kMillisecond);

// The read of a sheet whose styles come after its table, on one thread and on every core, and
// how many times each read inflated the content. Argument 0: the cells name the late styles;
// 1: no cell names the late style. Compare with BM_OdsDecodeThreads, the styles-first form.
void BM_OdsDecodeLateStyles(benchmark::State& state) {
    const LateWorkbook& w = lateWorkbook();
    const std::string& package = state.range(0) == 0 ? w.named : w.unnamed;
    std::size_t reads[2] = {0, 0};
    quarn::bench::timeThreads(state, [&](unsigned threads) {
        auto decoder = quarn::SpreadsheetDecoder::decodeBytes(package, nullptr, threads);
        benchmark::DoNotOptimize(decoder->tables().size());
        reads[threads == 1 ? 0 : 1] =
            dynamic_cast<const quarn::OdsDecoder&>(*decoder).contentReads();
    });
    state.counters["reads_one_thread"] = static_cast<double>(reads[0]);
    state.counters["reads_threads"] = static_cast<double>(reads[1]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workbook().contentBytes));
}
BENCHMARK(BM_OdsDecodeLateStyles)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
