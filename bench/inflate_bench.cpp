// Inflating a large worksheet: libdeflate's whole-buffer inflate (what small parts use) against
// the two inflaters that stream, ISA-L and zlib, each handing out pieces of a fixed size as a
// streaming XML reader takes them. Chooses the inflater for the streamed parts.
//
// Run: build-*/bench/inflate_bench
// INFLATE_BENCH_ROWS sets the number of rows of ten cells (default 100000).

#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Four benchmarks inflate the same packed worksheet, which data() generates and compresses on its
// first call, ahead of the timed loops. Two hand libdeflate a buffer for the whole text, one
// making it anew in each iteration and one reusing it. The ISA-L and zlib loops refill a buffer of
// kPiece bytes until the stream reports its end, then check the total against the plain size. All
// four pass their output through consume() and count inflated bytes, so their rates compare
// directly.
constexpr std::size_t kPiece = 128 * 1024;

// A worksheet shaped as spreadsheet programs write one: ten cells a row, mixed shared-string
// indexes, inline strings and numbers.
std::string worksheet(std::size_t rows) {
    std::string ws = "<worksheet><sheetData>";
    // An estimate per row that spares repeated regrowth; a longer text still fits, since the
    // string grows as needed.
    ws.reserve(rows * 420);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::string n = std::to_string(r + 1);
        ws += "<row r=\"" + n + "\" spans=\"1:10\">";
        // The shared-string indexes of columns A, B and E do not overlap: B takes 0 to 7, E takes
        // 8 to 14, and A counts up from 15 with a new index on each row.
        ws += "<c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(15 + r) + "</v></c>";
        ws += "<c r=\"B" + n + "\" t=\"s\"><v>" + std::to_string(r % 8) + "</v></c>";
        ws += "<c r=\"C" + n + "\" t=\"inlineStr\"><is><t>Hoofdstraat " + std::to_string(r % 300) +
              "</t></is></c>";
        ws += "<c r=\"D" + n + "\" t=\"inlineStr\"><is><t>" + std::to_string(1000 + r % 9000) +
              " AB</t></is></c>";
        ws += "<c r=\"E" + n + "\" t=\"s\"><v>" + std::to_string(8 + r % 7) + "</v></c>";
        ws += "<c r=\"F" + n + "\"><v>" + std::to_string(r * 7 % 100000) + "</v></c>";
        // Adding 10 keeps the fraction at two digits: row index 95 gives 95.15.
        ws += "<c r=\"G" + n + "\"><v>" + std::to_string(r % 1000) + "." +
              std::to_string(10 + r % 90) + "</v></c>";
        ws += "<c r=\"H" + n + "\" s=\"1\"><v>" + std::to_string(40000 + r % 5000) + "</v></c>";
        ws += "<c r=\"I" + n + "\" s=\"2\"><v>" + std::to_string(r % 5000) + ".5</v></c>";
        ws += "<c r=\"J" + n + "\" s=\"3\" t=\"b\"><v>" + std::to_string(r % 2) + "</v></c>";
        ws += "</row>";
    }
    return ws + "</sheetData></worksheet>";
}

// Raw DEFLATE at zlib's default level, as ZIP writers store entries.
std::string deflateRaw(const std::string& in) {
    z_stream z{};
    // Negative window bits make zlib write raw DEFLATE without its header and checksum, with a 32
    // KiB window. The zeroed z_stream selects zlib's own allocator.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // The bound holds for these settings only after deflateInit2, and it gives the single Z_FINISH
    // call below room for the whole stream.
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    // Cuts off the unused part of the bound, so that packed.size() is the exact length of the
    // stream.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The benchmarks use the plain text only for its size: to size whole buffers, check totals and
// compute rates.
struct Data {
    std::string plain;
    std::string packed;
    Data() {
        std::size_t rows = 100000;
        // Text without a leading number makes std::stoul throw; 0 gives a worksheet with no rows.
        if (const char* env = std::getenv("INFLATE_BENCH_ROWS")) rows = std::stoul(env);
        plain = worksheet(rows);
        packed = deflateRaw(plain);
    }
};

const Data& data() {
    static const Data d;
    return d;
}

// What a reader does with a piece at the least: looks at every byte once.
std::size_t consume(const char* p, std::size_t n) {
    std::size_t tags = 0;
    const char* end = p + n;
    // The search resumes one past each hit, or it would find the same bracket forever. After a hit
    // on the last byte the length is 0 and memchr returns null, which ends the loop.
    while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p))))) {
        ++tags;
        ++p;
    }
    return tags;
}

void BM_LibdeflateWhole(benchmark::State& state) {
    const Data& d = data();
    libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        // Made inside the timed loop, so allocating and zero-filling the buffer count towards the
        // result.
        std::string out(d.plain.size(), '\0');
        // With a place to store the actual size, libdeflate accepts output shorter than the
        // buffer, so consume() gets this count and not out.size().
        std::size_t actual = 0;
        if (libdeflate_deflate_decompress(dec, d.packed.data(), d.packed.size(), out.data(),
                                          out.size(), &actual) != LIBDEFLATE_SUCCESS)
            throw std::runtime_error("libdeflate");
        benchmark::DoNotOptimize(consume(out.data(), actual));
    }
    libdeflate_free_decompressor(dec);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}
BENCHMARK(BM_LibdeflateWhole)->Unit(benchmark::kMillisecond);

// The same into a buffer whose pages are already there: the inflating alone.
void BM_LibdeflateWholeWarm(benchmark::State& state) {
    const Data& d = data();
    libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
    std::string out(d.plain.size(), '\0');
    for (auto _ : state) {
        std::size_t actual = 0;
        if (libdeflate_deflate_decompress(dec, d.packed.data(), d.packed.size(), out.data(),
                                          out.size(), &actual) != LIBDEFLATE_SUCCESS)
            throw std::runtime_error("libdeflate");
        benchmark::DoNotOptimize(consume(out.data(), actual));
    }
    libdeflate_free_decompressor(dec);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}
BENCHMARK(BM_LibdeflateWholeWarm)->Unit(benchmark::kMillisecond);

void BM_IsalPieces(benchmark::State& state) {
    const Data& d = data();
    std::vector<char> piece(kPiece);
    for (auto _ : state) {
        inflate_state s;
        isal_inflate_init(&s);
        // Selects raw DEFLATE, matching deflateRaw(); it follows the init because that resets the
        // state.
        s.crc_flag = ISAL_DEFLATE;
        s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(d.packed.data()));
        s.avail_in = static_cast<uint32_t>(d.packed.size());
        std::size_t total = 0, tags = 0;
        // The input is set once and ISA-L advances through it; only the output window is renewed
        // on each pass.
        while (s.block_state != ISAL_BLOCK_FINISH) {
            s.next_out = reinterpret_cast<uint8_t*>(piece.data());
            s.avail_out = static_cast<uint32_t>(piece.size());
            if (isal_inflate(&s) != ISAL_DECOMP_OK) throw std::runtime_error("isal_inflate");
            const std::size_t got = piece.size() - s.avail_out;
            // An empty piece is fine when the stream has just finished; otherwise nothing moves
            // forward and the loop would never end.
            if (got == 0 && s.block_state != ISAL_BLOCK_FINISH) throw std::runtime_error("stuck");
            // A tag split over two pieces still counts once, because only its opening bracket is
            // counted.
            tags += consume(piece.data(), got);
            total += got;
        }
        if (total != d.plain.size()) throw std::runtime_error("isal size");
        benchmark::DoNotOptimize(tags);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}
BENCHMARK(BM_IsalPieces)->Unit(benchmark::kMillisecond);

void BM_ZlibPieces(benchmark::State& state) {
    const Data& d = data();
    std::vector<char> piece(kPiece);
    for (auto _ : state) {
        z_stream z{};
        // The window bits must match the raw format of deflateRaw(); a positive value would make
        // zlib expect a header.
        if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2");
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(d.packed.data()));
        z.avail_in = static_cast<uInt>(d.packed.size());
        std::size_t total = 0, tags = 0;
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            z.next_out = reinterpret_cast<Bytef*>(piece.data());
            z.avail_out = static_cast<uInt>(piece.size());
            rc = inflate(&z, Z_NO_FLUSH);
            // A call that can make no progress returns Z_BUF_ERROR, so this check also stops a
            // stalled loop.
            if (rc != Z_OK && rc != Z_STREAM_END) throw std::runtime_error("inflate");
            const std::size_t got = piece.size() - z.avail_out;
            tags += consume(piece.data(), got);
            total += got;
        }
        inflateEnd(&z);
        if (total != d.plain.size()) throw std::runtime_error("zlib size");
        benchmark::DoNotOptimize(tags);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.plain.size()));
}
BENCHMARK(BM_ZlibPieces)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
