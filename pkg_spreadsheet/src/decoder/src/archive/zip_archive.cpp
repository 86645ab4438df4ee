#include "zip_archive.h"

#include <libdeflate.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "pkg_core.h"

namespace quarn {

namespace {

// DEFLATE cannot expand a stream by more than about 1032:1; an entry that claims more is lying
// about its size, and we refuse it before allocating for it.
constexpr std::uint64_t kMaxRatio = 1032;
constexpr std::uint64_t kRatioSlack = 4096;

// An entry may claim up to about 1032 times its compressed size; a lie near that bound could
// still ask for more memory than the machine has. Half the physical memory is the most we take.
std::uint64_t largestEntry() {
#ifdef _SC_PHYS_PAGES
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2;
    }
#endif
    return std::uint64_t{1} << 32;
}

// All entries read from one archive, together. Entries may share their compressed data, so a small
// archive can name one large entry many times over (a workbook whose sheets all name one
// worksheet); each read is bounded, and this bounds them all. The largest workbook that can be read
// holds far less XML.
constexpr std::uint64_t kMaxTotalBytes = std::uint64_t{8} << 30;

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
    std::uint64_t bytesRead = 0;  // the stated sizes of the entries read so far

    ~Impl() {
        if (zip != nullptr) zip_discard(zip);
        if (inflater != nullptr) libdeflate_free_decompressor(inflater);
    }
};

ZipArchive::ZipArchive(std::string_view bytes) : _impl(std::make_unique<Impl>()) {
    _impl->archiveSize = bytes.size();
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

bool ZipArchive::contains(const std::string& name) const {
    return _impl->zip != nullptr && zip_name_locate(_impl->zip, name.c_str(), 0) >= 0;
}

std::optional<std::string> ZipArchive::read(const std::string& name) const {
    if (_impl->zip == nullptr) return std::nullopt;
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
    if (st.size > kMaxTotalBytes - _impl->bytesRead) {
        throw FormatError(name + ": the entries read from the ZIP archive would hold more than " +
                          std::to_string(kMaxTotalBytes) + " bytes in all");
    }
    _impl->bytesRead += st.size;

    zip_file_t* file =
        zip_fopen_index(_impl->zip, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED);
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

}  // namespace quarn
