#include "zip_archive.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>

#include "pkg_core.h"

namespace quarn {

namespace {

// DEFLATE cannot expand a stream by more than about 1032:1; an entry that claims more is lying
// about its size, and we refuse it before allocating for it.
constexpr std::uint64_t kMaxRatio = 1032;
constexpr std::uint64_t kRatioSlack = 4096;

// Compressed bytes taken from the archive at a time by a streamed entry.
constexpr std::size_t kInputPiece = 64 * 1024;

// Makes a string of `size` bytes whose memory is advised as huge pages before it is touched.
std::string allocateBuffer(std::size_t size) {
    std::string s;
    s.reserve(size);
    adviseHugePages(s.data(), size);
    s.resize(size);
    return s;
}

}  // namespace

struct ZipArchive::Impl {
    zip_t* zip = nullptr;
    libdeflate_decompressor* inflater = nullptr;
    std::size_t archiveSize = 0;
    // What the entries read count against: the read's bounds, or the archive's own.
    detail::ReadBounds* bounds = nullptr;
    std::unique_ptr<detail::ReadBounds> ownBounds;
    // Entries are read on several threads at once; libzip's archive, which they all read
    // through, and the bookkeeping above are used by one at a time. Inflating is outside it.
    std::mutex mutex;

    ~Impl() {
        if (zip != nullptr) zip_discard(zip);
        if (inflater != nullptr) libdeflate_free_decompressor(inflater);
    }
};

ZipArchive::ZipArchive(std::string_view bytes, detail::ReadBounds* bounds)
    : _impl(std::make_unique<Impl>()) {
    _impl->archiveSize = bytes.size();
    if (bounds == nullptr) {
        _impl->ownBounds = std::make_unique<detail::ReadBounds>("", bytes.size());
        bounds = _impl->ownBounds.get();
    }
    bounds->limitInflated(bytes.size());
    _impl->bounds = bounds;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw FormatError("cannot open ZIP archive: " + text);
    }
    _impl->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (_impl->zip == nullptr) {
        int code = zip_error_code_zip(&error);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        // Bytes that are no archive at all (a truncated archive loses its end record and reads
        // the same) give an archive without entries; the format detection then refuses them.
        if (code == ZIP_ER_NOZIP) return;
        if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
        throw FormatError("damaged ZIP archive: " + text);
    }
    zip_error_fini(&error);
}

ZipArchive::~ZipArchive() = default;

// An entry may claim up to about 1032 times its compressed size; a lie near that bound could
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

struct ZipArchive::Entry {
    zip_uint64_t index;
    zip_stat_t st;
};

bool ZipArchive::contains(const std::string& name) const {
    const std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->zip != nullptr && zip_name_locate(_impl->zip, name.c_str(), 0) >= 0;
}

std::optional<ZipArchive::Entry> ZipArchive::_locate(const std::string& name, Count count) const {
    if (_impl->zip == nullptr) return std::nullopt;
    const std::lock_guard<std::mutex> lock(_impl->mutex);
    zip_int64_t index = zip_name_locate(_impl->zip, name.c_str(), 0);
    if (index < 0) return std::nullopt;

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(_impl->zip, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        throw FormatError(name + ": damaged ZIP entry: " + zip_strerror(_impl->zip));
    }
    constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if ((st.valid & kNeeded) != kNeeded) {
        throw FormatError(name + ": damaged ZIP entry: sizes or method unknown");
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        throw UnsupportedError(name + ": encrypted ZIP entries are not supported");
    }
    if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
        throw FormatError(name + ": unsupported ZIP compression method " +
                          std::to_string(st.comp_method));
    }
    if (st.comp_method == ZIP_CM_STORE && st.size != st.comp_size) {
        throw FormatError(name + ": damaged ZIP entry: stored entry with two different sizes");
    }
    if (st.comp_size > _impl->archiveSize) {
        throw FormatError(name + ": damaged ZIP entry: " + std::to_string(st.comp_size) +
                          " compressed bytes claimed in an archive of " +
                          std::to_string(_impl->archiveSize));
    }
    if (st.size > st.comp_size * kMaxRatio + kRatioSlack) {
        throw FormatError(name + ": damaged ZIP entry: claims " + std::to_string(st.size) +
                          " bytes from " + std::to_string(st.comp_size) + " compressed bytes");
    }
    if (st.size > largestEntry()) {
        throw FormatError(name + ": ZIP entry of " + std::to_string(st.size) +
                          " bytes is too large to read");
    }
    if (count == Count::once) _impl->bounds->addInflated(name, st.size);
    return Entry{static_cast<zip_uint64_t>(index), st};
}

std::int64_t ZipArchive::entryCount() const {
    if (_impl->zip == nullptr) return 0;
    const std::lock_guard<std::mutex> lock(_impl->mutex);
    return std::max<zip_int64_t>(zip_get_num_entries(_impl->zip, 0), 0);
}

std::optional<std::string> ZipArchive::read(const std::string& name) const {
    return read(name, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::string> ZipArchive::read(const std::string& name, std::uint64_t maxSize) const {
    const std::optional<Entry> entry = _locate(name, Count::once);
    if (!entry) return std::nullopt;
    if (entry->st.size > maxSize) {
        throw FormatError(name + ": part of " + std::to_string(entry->st.size) +
                          " bytes, more than the " + std::to_string(maxSize) +
                          " bytes such a part may hold");
    }
    const zip_stat_t& st = entry->st;
    // Parts read whole are the small ones; the lock covers their inflating too, which shares
    // the archive's decompressor.
    const std::lock_guard<std::mutex> lock(_impl->mutex);
    zip_file_t* file = zip_fopen_index(_impl->zip, entry->index, ZIP_FL_COMPRESSED);
    if (file == nullptr) {
        throw FormatError(name + ": damaged ZIP entry: " + zip_strerror(_impl->zip));
    }
    // The raw bytes come from the archive's own buffer, so the stated compressed size cannot make
    // us read past it: libzip stops at the end of the data and we check the count.
    std::string raw = allocateBuffer(static_cast<std::size_t>(st.comp_size));
    zip_int64_t got = raw.empty() ? 0 : zip_fread(file, raw.data(), raw.size());
    std::string readError = got < 0 ? zip_file_strerror(file) : "";
    zip_fclose(file);
    if (got < 0) throw FormatError(name + ": damaged ZIP entry: " + readError);
    if (static_cast<zip_uint64_t>(got) != st.comp_size) {
        throw FormatError(name + ": damaged ZIP entry: data ends after " + std::to_string(got) +
                          " of " + std::to_string(st.comp_size) + " bytes");
    }
    if (st.comp_method == ZIP_CM_STORE) return raw;

    std::string out = allocateBuffer(static_cast<std::size_t>(st.size));
    if (_impl->inflater == nullptr) {
        _impl->inflater = libdeflate_alloc_decompressor();
        if (_impl->inflater == nullptr) throw std::bad_alloc();
    }
    std::size_t actual = 0;
    libdeflate_result result = libdeflate_deflate_decompress(
        _impl->inflater, raw.data(), raw.size(), out.data(), out.size(), &actual);
    switch (result) {
        case LIBDEFLATE_SUCCESS:
            if (actual != out.size()) {
                throw FormatError(name + ": damaged ZIP entry: inflates to " +
                                  std::to_string(actual) + " bytes, not the stated " +
                                  std::to_string(out.size()));
            }
            return out;
        case LIBDEFLATE_INSUFFICIENT_SPACE:
            throw FormatError(name + ": damaged ZIP entry: inflates to more than the stated " +
                              std::to_string(out.size()) + " bytes");
        default:
            throw FormatError(name + ": damaged ZIP entry: compressed data is corrupt");
    }
}

// ---- Entries read as they are inflated ----

struct ZipEntryStream::Impl {
    std::string name;
    // The archive's lock, held while libzip reads.
    std::mutex* archiveMutex = nullptr;
    zip_file_t* file = nullptr;
    bool stored = false;
    zip_uint64_t compSize = 0;
    zip_uint64_t size = 0;
    zip_uint64_t compRead = 0;
    zip_uint64_t produced = 0;
    bool streamEnded = false;  // the DEFLATE stream's last block is inflated
    bool done = false;         // everything read and checked
    std::exception_ptr failure;
    std::unique_ptr<inflate_state> inflater;
    std::unique_ptr<char[]> input;

    ~Impl() {
        if (file != nullptr) {
            const std::lock_guard<std::mutex> lock(*archiveMutex);
            zip_fclose(file);
        }
    }

    [[noreturn]] void fail(const std::string& message) const {
        throw FormatError(name + ": damaged ZIP entry: " + message);
    }

    // Up to `n` more raw bytes, 0 once all stated ones are read. The stated compressed size has
    // to be there in full, as for a whole read: data that ends before it is an error. A whole
    // read takes every byte libzip gives before it stops, for an error or the end of the data
    // alike, and says how many there were; only an error before the first byte is libzip's own.
    std::size_t readRaw(char* out, std::size_t n) {
        const auto want = static_cast<std::size_t>(std::min<zip_uint64_t>(n, compSize - compRead));
        if (want == 0) return 0;
        zip_int64_t got;
        std::string error;
        {
            const std::lock_guard<std::mutex> lock(*archiveMutex);
            got = zip_fread(file, out, want);
            if (got < 0) error = zip_file_strerror(file);
        }
        if (got < 0 && compRead == 0) fail(error);
        if (got <= 0) {
            fail("data ends after " + std::to_string(compRead) + " of " + std::to_string(compSize) +
                 " bytes");
        }
        compRead += static_cast<zip_uint64_t>(got);
        return static_cast<std::size_t>(got);
    }

    // A whole read finds raw data that ends early before anything the inflating finds; so does
    // this, before it reports what the inflating found.
    void requireRawRest() {
        while (readRaw(input.get(), kInputPiece) != 0) {
        }
    }

    [[noreturn]] void corrupt() {
        requireRawRest();
        fail("compressed data is corrupt");
    }

    // Inflates into [out, out + n) until it is full or the stream ends; returns the count.
    std::size_t inflate(char* out, std::size_t n) {
        inflate_state& s = *inflater;
        s.next_out = reinterpret_cast<std::uint8_t*>(out);
        s.avail_out = static_cast<std::uint32_t>(n);
        while (s.avail_out != 0 && !streamEnded) {
            if (s.avail_in == 0) {
                const std::size_t got = readRaw(input.get(), kInputPiece);
                s.next_in = reinterpret_cast<std::uint8_t*>(input.get());
                s.avail_in = static_cast<std::uint32_t>(got);
            }
            const std::uint32_t inBefore = s.avail_in, outBefore = s.avail_out;
            if (isal_inflate(&s) < 0) corrupt();
            streamEnded = s.block_state == ISAL_BLOCK_FINISH;
            // No progress with all input given: the stream stops before its last block.
            if (!streamEnded && s.avail_in == inBefore && s.avail_out == outBefore &&
                compRead == compSize) {
                corrupt();
            }
        }
        return n - s.avail_out;
    }

    std::size_t readStored(char* out, std::size_t n) {
        const std::size_t got = readRaw(out, n);
        if (got == 0) done = true;
        produced += got;
        return got;
    }

    std::size_t readDeflated(char* out, std::size_t n) {
        if (produced == size) {
            // All stated bytes are handed out: the stream must end here.
            char extra;
            if (inflate(&extra, 1) != 0) {
                requireRawRest();
                fail("inflates to more than the stated " + std::to_string(size) + " bytes");
            }
            requireRawRest();
            done = true;
            return 0;
        }
        const auto want = static_cast<std::size_t>(
            std::min<zip_uint64_t>({n, size - produced, std::uint64_t{1} << 30}));
        const std::size_t got = inflate(out, want);
        produced += got;
        if (streamEnded && produced < size) {
            requireRawRest();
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
    impl->stored = entry->st.comp_method == ZIP_CM_STORE;
    impl->compSize = entry->st.comp_size;
    impl->size = entry->st.size;
    impl->archiveMutex = &_impl->mutex;
    {
        const std::lock_guard<std::mutex> lock(_impl->mutex);
        impl->file = zip_fopen_index(_impl->zip, entry->index, ZIP_FL_COMPRESSED);
        if (impl->file == nullptr) {
            throw FormatError(name + ": damaged ZIP entry: " + zip_strerror(_impl->zip));
        }
    }
    if (!impl->stored) {
        impl->input = std::make_unique<char[]>(kInputPiece);
        impl->inflater = std::make_unique<inflate_state>();
        isal_inflate_init(impl->inflater.get());
        impl->inflater->crc_flag = ISAL_DEFLATE;  // raw DEFLATE, no checksum computed
    }
    return std::unique_ptr<ZipEntryStream>(new ZipEntryStream(std::move(impl)));
}

}  // namespace quarn
