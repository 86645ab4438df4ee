/*
 * Collects entries in a vector and has libzip write them to a source that grows in memory. add
 * only records an entry, so libzip errors arise in build, as std::runtime_error. build registers
 * the entries, closes the archive, which is when their bytes are compressed and written, and reads
 * the source back into a string.
 */
#pragma once

// Test support: assembles a ZIP archive in memory from (name, bytes) pairs, so that tests can
// build small workbook packages from XML strings.

#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quarn::testing {

class ZipBuilder {
  public:
    enum class Method { Deflate, Store };

    ZipBuilder& add(std::string name, std::string bytes, Method method = Method::Deflate) {
        _entries.push_back({std::move(name), std::move(bytes), method});
        return *this;
    }

    // The archive's bytes.
    std::string build() const {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (buffer == nullptr) fail("zip_source_buffer_create", &error);
        // A successful open takes over one reference to the source and zip_close drops it; this
        // second one keeps the bytes readable after the close.
        zip_source_keep(buffer);
        zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
        if (zip == nullptr) {
            zip_source_free(buffer);
            fail("zip_open_from_source", &error);
        }
        for (const auto& e : _entries) {
            // The bytes are not copied (last argument 0): libzip reads them in zip_close, so
            // _entries must stay unchanged until then.
            zip_source_t* s = zip_source_buffer(zip, e.bytes.data(), e.bytes.size(), 0);
            // Success hands `s` to the archive, so it is freed below only on failure. A name added
            // twice overwrites the earlier entry.
            zip_int64_t index = s == nullptr ? -1
                                             : zip_file_add(zip, e.name.c_str(), s,
                                                            ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) {
                if (s != nullptr) zip_source_free(s);
                std::string text = zip_strerror(zip);
                zip_discard(zip);
                zip_source_free(buffer);
                throw std::runtime_error("zip_file_add: " + text);
            }
            zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                     e.method == Method::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        }
        if (zip_close(zip) != 0) {
            std::string text = zip_strerror(zip);
            zip_discard(zip);
            zip_source_free(buffer);
            throw std::runtime_error("zip_close: " + text);
        }
        std::string out;
        if (zip_source_open(buffer) == 0) {
            char chunk[8192];
            zip_int64_t n;
            while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0) {
                out.append(chunk, static_cast<std::size_t>(n));
            }
            zip_source_close(buffer);
        }
        zip_source_free(buffer);
        return out;
    }

  private:
    struct Entry {
        std::string name;
        std::string bytes;
        Method method;
    };
    std::vector<Entry> _entries;

    [[noreturn]] static void fail(const char* what, zip_error_t* error) {
        // The text belongs to the error, so it is copied before the error is finished.
        std::string text = zip_error_strerror(error);
        zip_error_fini(error);
        throw std::runtime_error(std::string(what) + ": " + text);
    }
};

}  // namespace quarn::testing
