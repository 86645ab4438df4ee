#pragma once

// Test support: assembles a ZIP archive in memory from (name, bytes) pairs, so that tests can
// build small workbook packages from XML strings, and shapes of archives that writers make
// (data descriptors, ZIP64 records, extra fields, comments) or that no writer should.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarn::testing {

class ZipBuilder {
  public:
    enum class Method { Deflate, Store };

    // How one entry is written beyond its name, bytes and method.
    struct EntryOptions {
        std::uint16_t flags = 0;        // general purpose flags, ORed with what the writer sets
        std::string localExtra;         // the local header's extra field
        std::string centralExtra;       // the central record's extra field
        std::uint16_t method = 0xFFFF;  // a method number written as it is, the data stored
    };

    // An entry of a name already added replaces it, in its place.
    ZipBuilder& add(std::string name, std::string bytes, Method method = Method::Deflate) {
        return add(std::move(name), std::move(bytes), method, EntryOptions());
    }
    ZipBuilder& add(std::string name, std::string bytes, Method method, EntryOptions options) {
        const auto [at, added] = _index.emplace(name, _entries.size());
        if (!added) {
            _entries[at->second] = {std::move(name), std::move(bytes), method, std::move(options)};
            return *this;
        }
        _entries.push_back({std::move(name), std::move(bytes), method, std::move(options)});
        return *this;
    }
    // Sizes follow the data in a descriptor, the local header stating none (as streaming
    // writers do).
    ZipBuilder& dataDescriptors(bool on = true) {
        _descriptors = on;
        return *this;
    }
    // Every size, offset and count in ZIP64 fields, and the end in ZIP64 records.
    ZipBuilder& zip64(bool on = true) {
        _zip64 = on;
        return *this;
    }
    ZipBuilder& comment(std::string text) {
        _comment = std::move(text);
        return *this;
    }
    // Deflated entries that would inflate more than `ratio` times their compressed size are
    // written with their stream flushed often enough to stay near it, as a writer that flushes
    // its output every few KiB does: what the tests build reads within the library's bound on
    // the ratio (ZipArchive::kMaxRatio) unless it asks for more. 0 writes every entry as it
    // deflates.
    ZipBuilder& ratioAtMost(std::uint64_t ratio) {
        _ratio = ratio;
        return *this;
    }
    // The DEFLATE level of the deflated entries (zlib's, 1 to 9).
    ZipBuilder& level(int compressionLevel) {
        _level = compressionLevel;
        return *this;
    }

    // The archive's bytes.
    std::string build() const {
        std::string out;
        std::string central;
        for (const auto& e : _entries) {
            std::string data;
            std::uint16_t method = 0;
            if (e.options.method != 0xFFFF) {
                data = e.bytes;
                method = e.options.method;
            } else if (e.method == Method::Store) {
                data = e.bytes;
            } else {
                method = 8;
                data = deflate(e.bytes);
            }
            const std::uint32_t crc = checksum(e.bytes);
            const std::uint64_t offset = out.size();
            const bool zip64 = _zip64 || offset >= 0xFFFFFFFF || e.bytes.size() >= 0xFFFFFFFF;
            std::uint16_t flags = e.options.flags;
            if (_descriptors) flags |= 0x0008;
            for (unsigned char c : e.name) {
                if (c >= 0x80) flags |= 0x0800;  // the name is UTF-8
            }
            const std::uint16_t version = zip64 ? 45 : 20;

            std::string localExtra;
            if (zip64 && !_descriptors) {
                localExtra = zip64Extra({e.bytes.size(), data.size()});
            }
            localExtra += e.options.localExtra;
            put32(out, 0x04034b50);
            put16(out, version);
            put16(out, flags);
            put16(out, method);
            put16(out, 0);       // time
            put16(out, 0x0021);  // date: 1 January 1980
            put32(out, _descriptors ? 0 : crc);
            put32(out, _descriptors ? 0
                       : zip64      ? 0xFFFFFFFF
                                    : static_cast<std::uint32_t>(data.size()));
            put32(out, _descriptors ? 0
                       : zip64      ? 0xFFFFFFFF
                                    : static_cast<std::uint32_t>(e.bytes.size()));
            put16(out, static_cast<std::uint16_t>(e.name.size()));
            put16(out, static_cast<std::uint16_t>(localExtra.size()));
            out += e.name;
            out += localExtra;
            out += data;
            if (_descriptors) {
                put32(out, 0x08074b50);
                put32(out, crc);
                if (zip64) {
                    put64(out, data.size());
                    put64(out, e.bytes.size());
                } else {
                    put32(out, static_cast<std::uint32_t>(data.size()));
                    put32(out, static_cast<std::uint32_t>(e.bytes.size()));
                }
            }

            std::string centralExtra;
            if (zip64) centralExtra = zip64Extra({e.bytes.size(), data.size(), offset});
            centralExtra += e.options.centralExtra;
            put32(central, 0x02014b50);
            put16(central, 0x0300 | version);  // made on Unix
            put16(central, version);
            put16(central, flags);
            put16(central, method);
            put16(central, 0);
            put16(central, 0x0021);
            put32(central, crc);
            put32(central, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(data.size()));
            put32(central, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.bytes.size()));
            put16(central, static_cast<std::uint16_t>(e.name.size()));
            put16(central, static_cast<std::uint16_t>(centralExtra.size()));
            put16(central, 0);  // comment
            put16(central, 0);  // disk
            put16(central, 0);  // internal attributes
            put32(central, 0100644u << 16);
            put32(central, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
            central += e.name;
            central += centralExtra;
        }
        const std::uint64_t directory = out.size();
        out += central;
        const std::uint64_t count = _entries.size();
        const bool zip64 = _zip64 || directory >= 0xFFFFFFFF || count >= 0xFFFF;
        if (zip64) {
            const std::uint64_t record = out.size();
            put32(out, 0x06064b50);
            put64(out, 44);
            put16(out, 0x032D);
            put16(out, 45);
            put32(out, 0);
            put32(out, 0);
            put64(out, count);
            put64(out, count);
            put64(out, central.size());
            put64(out, directory);
            put32(out, 0x07064b50);
            put32(out, 0);
            put64(out, record);
            put32(out, 1);
        }
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        put16(out, zip64 ? 0xFFFF : static_cast<std::uint16_t>(count));
        put16(out, zip64 ? 0xFFFF : static_cast<std::uint16_t>(count));
        put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(central.size()));
        put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory));
        put16(out, static_cast<std::uint16_t>(_comment.size()));
        out += _comment;
        return out;
    }

    static void put16(std::string& out, std::uint16_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>(v >> 8);
    }
    static void put32(std::string& out, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    static void put64(std::string& out, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }

  private:
    struct Entry {
        std::string name;
        std::string bytes;
        Method method;
        EntryOptions options;
    };
    std::vector<Entry> _entries;
    std::unordered_map<std::string, std::size_t> _index;  // where each name is
    bool _descriptors = false;
    bool _zip64 = false;
    std::string _comment;
    int _level = 9;
    std::uint64_t _ratio = 250;

    std::string deflate(const std::string& bytes) const {
        std::string out = deflateFlushingEvery(bytes, 0);
        if (_ratio == 0 || bytes.size() <= 4096 || bytes.size() <= out.size() * _ratio) return out;
        // A full flush costs a few bytes and forgets what came before, so the ratio follows the
        // bytes between flushes; two estimates land near the one asked for.
        std::size_t every = 64 * 1024;
        for (int attempt = 0; attempt < 8; ++attempt) {
            out = deflateFlushingEvery(bytes, every);
            const double ratio =
                static_cast<double>(bytes.size()) / static_cast<double>(out.size());
            if (ratio <= static_cast<double>(_ratio)) break;
            every = std::max<std::size_t>(
                64, static_cast<std::size_t>(static_cast<double>(every) * 0.95 *
                                             static_cast<double>(_ratio) / ratio));
        }
        return out;
    }

    // Raw DEFLATE at the level and memory of the archives the tests were first written with,
    // flushed fully after every `every` bytes of input (0: never).
    std::string deflateFlushingEvery(const std::string& bytes, std::size_t every) const {
        z_stream z{};
        if (deflateInit2(&z, _level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2");
        }
        const std::size_t flushes = every == 0 ? 0 : bytes.size() / every + 1;
        std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())) + 8 * flushes, '\0');
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        std::size_t at = 0;
        int result = Z_OK;
        do {
            const std::size_t n = every == 0 ? bytes.size() : std::min(every, bytes.size() - at);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
            z.avail_in = static_cast<uInt>(n);
            at += n;
            result = ::deflate(&z, at == bytes.size() ? Z_FINISH : Z_FULL_FLUSH);
        } while (at < bytes.size() && result == Z_OK);
        out.resize(z.total_out);
        deflateEnd(&z);
        if (result != Z_STREAM_END) throw std::runtime_error("deflate");
        return out;
    }

    static std::uint32_t checksum(const std::string& bytes) {
        return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                                static_cast<uInt>(bytes.size())));
    }

    static std::string zip64Extra(std::initializer_list<std::uint64_t> values) {
        std::string extra;
        put16(extra, 0x0001);
        put16(extra, static_cast<std::uint16_t>(8 * values.size()));
        for (std::uint64_t v : values) put64(extra, v);
        return extra;
    }
};

}  // namespace quarn::testing
