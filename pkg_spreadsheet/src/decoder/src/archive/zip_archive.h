#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// A ZIP archive opened from bytes in memory. Bytes that are no archive give an archive without
// entries. Entries are found by their exact names and inflated without checksum verification.
class ZipArchive {
  public:
    // `bytes` must outlive the archive.
    explicit ZipArchive(std::string_view bytes);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool contains(const std::string& name) const;
    // The inflated bytes of the entry, or nullopt when there is no such entry. Throws FormatError
    // for a damaged entry (bad offsets, a stated size that is a lie, an unsupported method, an
    // entry claiming more than about 1032 times its compressed size).
    std::optional<std::string> read(const std::string& name) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace quarn
