#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {
class ArchiveBytes;
}

namespace quarn::detail {

// One entry as the central directory of a ZIP archive states it. Nothing here is trusted yet:
// the sizes and the local header are checked when the entry is read.
struct ZipDirectoryEntry {
    std::string_view name;  // the bytes of the archive (or of the directory's `held`), as written
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localOffset = 0;
    // Why the directory record itself cannot be read (a ZIP64 field it needs is missing), or
    // empty; reading the entry throws this, naming it.
    std::string damage;
};

// The central directory of an archive held in memory.
struct ZipDirectory {
    std::vector<ZipDirectoryEntry> entries;
    // Where the directory begins: the data of every entry lies before it.
    std::uint64_t offset = 0;
    // The end of the archive read from a file, which the names point into.
    std::vector<char> held;
};

// Reads the directory of `bytes`, which must outlive the entries (their names point into it).
// The end record is searched for once, back from the end of the bytes; the last one that
// describes a consistent directory (offset and size within the bytes, as many records there as
// it counts) is taken. Bytes without any end record give an empty directory, as bytes that are
// no archive; end records that all describe something else throw FormatError "damaged ZIP
// archive: ...".
ZipDirectory readZipDirectory(std::string_view bytes);
// The same directory of an archive read at positions, from the end of its bytes back only as far
// as the end records that are looked at point: for an archive whose directory is at its end, its
// last part alone. What it reads is held in the directory.
ZipDirectory readZipDirectory(const ArchiveBytes& bytes);

inline std::uint16_t zipLe16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(u[0] | u[1] << 8);
}
inline std::uint32_t zipLe32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(u[0]) | static_cast<std::uint32_t>(u[1]) << 8 |
           static_cast<std::uint32_t>(u[2]) << 16 | static_cast<std::uint32_t>(u[3]) << 24;
}
inline std::uint64_t zipLe64(const char* p) {
    return static_cast<std::uint64_t>(zipLe32(p)) | static_cast<std::uint64_t>(zipLe32(p + 4))
                                                        << 32;
}

// Signatures and fixed sizes of the records of an archive.
inline constexpr std::uint32_t kZipLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kZipCentralSignature = 0x02014b50;
inline constexpr std::size_t kZipLocalFixed = 30;
inline constexpr std::size_t kZipCentralFixed = 46;

}  // namespace quarn::detail
