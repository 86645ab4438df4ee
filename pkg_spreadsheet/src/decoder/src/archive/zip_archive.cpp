#include "zip_archive.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

#include "archive_bytes.h"
#include "pkg_core.h"
#include "zip_directory.h"

namespace quarn {

namespace {

// DEFLATE cannot expand a stream by more than about 1032:1; an entry that claims more is lying
// about its size.
constexpr std::uint64_t kDeflateRatio = 1032;

// The flags of an entry: bit 0 marks it encrypted, bit 6 strongly encrypted.
constexpr std::uint16_t kEncryptedFlags = 0x0001 | 0x0040;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// Compressed bytes handed to the streaming inflater at a time.
constexpr std::size_t kInputPiece = 64 * 1024;

// Makes a string of `size` bytes whose memory is advised as huge pages before it is touched.
std::string allocateBuffer(std::size_t size) {
    std::string s;
    s.reserve(size);
    adviseHugePages(s.data(), size);
    s.resize(size);
    return s;
}

std::string methodName(std::uint16_t method) {
    switch (method) {
        case 12:
            return " (bzip2)";
        case 14:
            return " (LZMA)";
        case 93:
            return " (Zstandard)";
        case 95:
            return " (XZ)";
        case 99:
            return " (AES encryption)";
        default:
            return "";
    }
}

}  // namespace

struct ZipArchive::Impl {
    // The archive's bytes: held by the caller, or shared with it (in memory, or read at
    // positions from a file).
    std::shared_ptr<const ArchiveBytes> bytes;
    detail::ZipDirectory directory;
    // The first entry of each name.
    std::unordered_map<std::string_view, std::size_t> byName;
    // What the entries read count against: the read's bounds, or the archive's own.
    detail::ReadBounds* bounds = nullptr;
    std::unique_ptr<detail::ReadBounds> ownBounds;
    // Entries are read on several threads at once; the bounds are counted by one at a time.
    std::mutex mutex;
};

ZipArchive::ZipArchive(std::string_view bytes, detail::ReadBounds* bounds)
    : _impl(std::make_unique<Impl>()) {
    _impl->bytes = std::make_shared<HeldArchiveBytes>(bytes);
    _open(bounds);
}

ZipArchive::ZipArchive(std::shared_ptr<const ArchiveBytes> bytes, detail::ReadBounds* bounds)
    : _impl(std::make_unique<Impl>()) {
    _impl->bytes = std::move(bytes);
    _open(bounds);
}

void ZipArchive::_open(detail::ReadBounds* bounds) {
    const std::uint64_t size = _impl->bytes->size();
    if (bounds == nullptr) {
        _impl->ownBounds = std::make_unique<detail::ReadBounds>("", size);
        bounds = _impl->ownBounds.get();
    }
    bounds->limitInflated(size, kMaxRatio);
    _impl->bounds = bounds;
    // Bytes that are no archive at all (a truncated archive loses its end record and reads the
    // same) give an archive without entries; the format detection then refuses them.
    const std::string_view* whole = _impl->bytes->whole();
    _impl->directory = whole != nullptr ? detail::readZipDirectory(*whole)
                                        : detail::readZipDirectory(*_impl->bytes);
    const auto& entries = _impl->directory.entries;
    _impl->byName.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) _impl->byName.emplace(entries[i].name, i);
}

ZipArchive::~ZipArchive() = default;

// An entry may claim up to `kMaxRatio` times its compressed size; a lie near that bound could
// still ask for more memory than the machine has. Half the physical memory is the most we take.
std::uint64_t ZipArchive::largestEntry() {
#ifdef _SC_PHYS_PAGES
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2;
    }
#endif
    return std::uint64_t{1} << 32;
}

// An entry whose headers are checked: its compressed data, `compressed` bytes at `at`, lies
// whole within the archive.
struct ZipArchive::Entry {
    std::uint64_t at;
    std::uint64_t compressed;
    std::uint64_t size;
    bool stored;
};

bool ZipArchive::contains(const std::string& name) const {
    return _impl->byName.count(name) != 0;
}

std::optional<ZipArchive::Entry> ZipArchive::_locate(const std::string& name, Count count) const {
    const auto found = _impl->byName.find(name);
    if (found == _impl->byName.end()) return std::nullopt;
    const detail::ZipDirectoryEntry& e = _impl->directory.entries[found->second];
    const ArchiveBytes& bytes = *_impl->bytes;
    // The name may come from the file, through a relationship's target.
    const std::string shown = text::forMessage(name);
    auto damaged = [&](const std::string& what) {
        return FormatError(shown + ": damaged ZIP entry: " + what);
    };
    if (!e.damage.empty()) throw damaged(e.damage);
    if (e.flags & kEncryptedFlags) {
        throw UnsupportedError(shown + ": the ZIP entry is encrypted, which is not supported");
    }
    if (e.method != kStored && e.method != kDeflated) {
        throw FormatError(shown + ": unsupported ZIP compression method " +
                          std::to_string(e.method) + methodName(e.method));
    }
    if (e.method == kStored && e.size != e.compressedSize) {
        throw damaged("stored entry with two different sizes");
    }
    if (e.compressedSize > bytes.size()) {
        throw damaged(std::to_string(e.compressedSize) +
                      " compressed bytes claimed in an archive of " + std::to_string(bytes.size()));
    }
    const std::uint64_t compressed = e.compressedSize;
    if (e.size > compressed * kDeflateRatio + kRatioSlack) {
        throw damaged("claims " + std::to_string(e.size) + " bytes from " +
                      std::to_string(compressed) + " compressed bytes");
    }
    if (e.size > compressed * kMaxRatio + kRatioSlack) {
        throw FormatError(shown + ": the ZIP entry states " + std::to_string(e.size) +
                          " bytes from " + std::to_string(compressed) +
                          " compressed bytes, more than the " + std::to_string(kMaxRatio) +
                          " per compressed byte (and " + std::to_string(kRatioSlack) +
                          " bytes) that an entry of a workbook may inflate to");
    }
    if (e.size > largestEntry()) {
        throw FormatError(shown + ": ZIP entry of " + std::to_string(e.size) +
                          " bytes is too large to read");
    }

    // The local header: where the data begins, and that it is this entry's.
    const std::uint64_t local = e.localOffset;
    const std::uint64_t directory = _impl->directory.offset;
    if (local >= directory || directory - local < detail::kZipLocalFixed) {
        throw damaged("the local header at byte " + std::to_string(local) +
                      " does not lie before the central directory at byte " +
                      std::to_string(directory));
    }
    std::string headerBuffer;
    const char* header = bytes.view(local, detail::kZipLocalFixed, headerBuffer).data();
    if (detail::zipLe32(header) != detail::kZipLocalSignature) {
        throw damaged("no local header at byte " + std::to_string(local));
    }
    const std::uint64_t nameLength = detail::zipLe16(header + 26);
    const std::uint64_t extraLength = detail::zipLe16(header + 28);
    const std::uint64_t data = local + detail::kZipLocalFixed + nameLength + extraLength;
    if (data > directory) {
        throw damaged("the local header at byte " + std::to_string(local) + " with a name of " +
                      std::to_string(nameLength) + " bytes and an extra field of " +
                      std::to_string(extraLength) + " bytes runs " +
                      std::to_string(data - directory) +
                      " bytes into the central directory at byte " + std::to_string(directory));
    }
    std::string nameBuffer;
    const std::string_view localName = bytes.view(local + detail::kZipLocalFixed,
                                                  static_cast<std::size_t>(nameLength), nameBuffer);
    if (localName != e.name) {
        throw damaged("the local header at byte " + std::to_string(local) + " names \"" +
                      text::forMessage(localName) + "\"");
    }
    if (compressed > directory - data) {
        throw damaged("data ends after " + std::to_string(directory - data) + " of " +
                      std::to_string(compressed) + " bytes, where the central directory begins");
    }
    if (count == Count::once) {
        const std::lock_guard<std::mutex> lock(_impl->mutex);
        _impl->bounds->addInflated(shown, e.size);
    }
    return Entry{data, compressed, e.size, e.method == kStored};
}

std::int64_t ZipArchive::entryCount() const {
    return static_cast<std::int64_t>(_impl->directory.entries.size());
}

std::optional<std::string> ZipArchive::read(const std::string& name) const {
    return read(name, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::string> ZipArchive::read(const std::string& name, std::uint64_t maxSize) const {
    const std::optional<Entry> entry = _locate(name, Count::once);
    if (!entry) return std::nullopt;
    if (entry->size > maxSize) {
        throw FormatError(text::forMessage(name) + ": part of " + std::to_string(entry->size) +
                          " bytes, more than the " + std::to_string(maxSize) +
                          " bytes such a part may hold");
    }
    const ArchiveBytes& bytes = *_impl->bytes;
    if (entry->stored) {
        std::string out = allocateBuffer(static_cast<std::size_t>(entry->compressed));
        bytes.copy(entry->at, out.size(), out.data());
        return out;
    }
    // The output is as large as the entry states, which its ratio bounds: no entry inflates to
    // more than that bound, whatever its data holds.
    std::string input;
    const std::string_view data =
        bytes.view(entry->at, static_cast<std::size_t>(entry->compressed), input);
    std::string out = allocateBuffer(static_cast<std::size_t>(entry->size));
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!inflater) throw std::bad_alloc();
    std::size_t actual = 0;
    libdeflate_result result = libdeflate_deflate_decompress(
        inflater.get(), data.data(), data.size(), out.data(), out.size(), &actual);
    switch (result) {
        case LIBDEFLATE_SUCCESS:
            if (actual != out.size()) {
                throw FormatError(text::forMessage(name) + ": damaged ZIP entry: inflates to " +
                                  std::to_string(actual) + " bytes, not the stated " +
                                  std::to_string(out.size()));
            }
            return out;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            throw FormatError(text::forMessage(name) +
                              ": damaged ZIP entry: inflates to more than the stated " +
                              std::to_string(out.size()) + " bytes");
        default:
            throw FormatError(text::forMessage(name) +
                              ": damaged ZIP entry: compressed data is corrupt");
    }
}

// ---- Entries read as they are inflated ----

struct ZipEntryStream::Impl {
    std::string name;
    // The compressed data, `compressed` bytes at `at` within the archive, and how much of it is
    // read; a piece read from a file is held in `piece` until the inflater has taken it.
    const ArchiveBytes* bytes = nullptr;
    std::uint64_t at = 0;
    std::uint64_t compressed = 0;
    std::uint64_t compRead = 0;
    std::string piece;
    bool stored = false;
    std::uint64_t size = 0;
    std::uint64_t produced = 0;
    bool streamEnded = false;  // the DEFLATE stream's last block is inflated
    bool done = false;         // everything read and checked
    std::exception_ptr failure;
    std::unique_ptr<inflate_state> inflater;

    [[noreturn]] void fail(const std::string& message) const {
        throw FormatError(text::forMessage(name) + ": damaged ZIP entry: " + message);
    }

    // Inflates into [out, out + n) until it is full or the stream ends; returns the count.
    std::size_t inflate(char* out, std::size_t n) {
        inflate_state& s = *inflater;
        s.next_out = reinterpret_cast<std::uint8_t*>(out);
        s.avail_out = static_cast<std::uint32_t>(n);
        while (s.avail_out != 0 && !streamEnded) {
            if (s.avail_in == 0) {
                const auto want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(kInputPiece, compressed - compRead));
                const std::string_view input = bytes->view(at + compRead, want, piece);
                // The inflater only reads its input.
                s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(input.data()));
                s.avail_in = static_cast<std::uint32_t>(want);
                compRead += want;
            }
            const std::uint32_t inBefore = s.avail_in, outBefore = s.avail_out;
            if (isal_inflate(&s) < 0) fail("compressed data is corrupt");
            streamEnded = s.block_state == ISAL_BLOCK_FINISH;
            // No progress with all input given: the stream stops before its last block.
            if (!streamEnded && s.avail_in == inBefore && s.avail_out == outBefore &&
                compRead == compressed) {
                fail("compressed data is corrupt");
            }
        }
        return n - s.avail_out;
    }

    std::size_t readStored(char* out, std::size_t n) {
        const auto got =
            static_cast<std::size_t>(std::min<std::uint64_t>(n, compressed - compRead));
        if (got == 0) {
            done = true;
            return 0;
        }
        bytes->copy(at + compRead, got, out);
        compRead += got;
        produced += got;
        return got;
    }

    // The stream never inflates more than the entry states, which its ratio bounds.
    std::size_t readDeflated(char* out, std::size_t n) {
        if (produced == size) {
            // All stated bytes are handed out: the stream must end here.
            char extra;
            if (inflate(&extra, 1) != 0) {
                fail("inflates to more than the stated " + std::to_string(size) + " bytes");
            }
            done = true;
            return 0;
        }
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>({n, size - produced, std::uint64_t{1} << 30}));
        const std::size_t got = inflate(out, want);
        produced += got;
        if (streamEnded && produced < size) {
            fail("inflates to " + std::to_string(produced) + " bytes, not the stated " +
                 std::to_string(size));
        }
        return got;
    }
};

ZipEntryStream::ZipEntryStream(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
ZipEntryStream::~ZipEntryStream() = default;

const std::string& ZipEntryStream::name() const {
    return _impl->name;
}

std::uint64_t ZipEntryStream::size() const {
    return _impl->size;
}

std::size_t ZipEntryStream::read(char* out, std::size_t size) {
    Impl& d = *_impl;
    if (d.failure) std::rethrow_exception(d.failure);
    if (d.done || size == 0) return 0;
    try {
        return d.stored ? d.readStored(out, size) : d.readDeflated(out, size);
    } catch (...) {
        d.failure = std::current_exception();
        throw;
    }
}

std::unique_ptr<ZipEntryStream> ZipArchive::open(const std::string& name, Count count) const {
    const std::optional<Entry> entry = _locate(name, count);
    if (!entry) return nullptr;
    auto impl = std::make_unique<ZipEntryStream::Impl>();
    impl->name = name;
    impl->stored = entry->stored;
    impl->bytes = _impl->bytes.get();
    impl->at = entry->at;
    impl->compressed = entry->compressed;
    impl->size = entry->size;
    if (!impl->stored) {
        impl->inflater = std::make_unique<inflate_state>();
        isal_inflate_init(impl->inflater.get());
        impl->inflater->crc_flag = ISAL_DEFLATE;  // raw DEFLATE, no checksum computed
    }
    return std::unique_ptr<ZipEntryStream>(new ZipEntryStream(std::move(impl)));
}

}  // namespace quarn
