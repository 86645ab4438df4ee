#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "../../../store/read_bounds.h"
#include "../byte_source.h"

namespace quarn {

class ArchiveBytes;
class ZipEntryStream;

// A ZIP archive opened from bytes in memory, or read at positions from a file. Bytes that are no
// archive give an archive without entries. Entries are found by their exact names and inflated
// without checksum verification.
class ZipArchive {
  public:
    // `bytes` must outlive the archive. Every entry read or opened counts its stated size against
    // the inflated bytes of `bounds` (which must outlive the archive), on the thread that reads
    // or opens it; without bounds, the archive keeps bounds of its own.
    explicit ZipArchive(std::string_view bytes, detail::ReadBounds* bounds = nullptr);
    // The same, over bytes read at positions: the directory is read from the end, and each entry
    // read or opened reads its header and its data alone.
    explicit ZipArchive(std::shared_ptr<const ArchiveBytes> bytes,
                        detail::ReadBounds* bounds = nullptr);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool contains(const std::string& name) const;
    // The inflated bytes of the entry, or nullopt when there is no such entry. Throws FormatError
    // for a damaged entry (bad offsets, a stated size that is a lie, an unsupported method, an
    // entry claiming more than `kMaxRatio` times its compressed size).
    std::optional<std::string> read(const std::string& name) const;
    // As `read`, for a part that is held whole with a structure built over it: an entry stating
    // more than `maxSize` bytes throws FormatError naming the entry and the bound before it is
    // inflated.
    std::optional<std::string> read(const std::string& name, std::uint64_t maxSize) const;

    // How many entries the archive's directory lists.
    std::int64_t entryCount() const;

    // Whether opening an entry counts its bytes: a part opened again for the same reading of it
    // (after a look ahead at its size) is not counted twice.
    enum class Count { once, already };

    // The entry as a source that inflates piece by piece as it is read, for parts too large to
    // hold whole; null when there is no such entry. The stated sizes and the method are checked
    // here as `read` checks them; data that ends early, is corrupt or inflates to another size
    // than stated throws FormatError when the reading comes to it. The archive must outlive it.
    std::unique_ptr<ZipEntryStream> open(const std::string& name, Count count = Count::once) const;

    // The most bytes an entry may state, whatever its compressed size: half the physical memory.
    static std::uint64_t largestEntry();

    // The most bytes an entry may inflate to per compressed byte, beyond `kRatioSlack` bytes
    // that any entry may hold. The entries of real workbooks reach 79 (a benchmark sheet of
    // repeated cells; the test workbooks stay under 11), zlib's output of identical rows 257;
    // DEFLATE itself can reach about 1032, which only a shape made to be large comes near.
    static constexpr std::uint64_t kMaxRatio = 300;
    static constexpr std::uint64_t kRatioSlack = 4096;

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;

    void _open(detail::ReadBounds* bounds);
    struct Entry;
    std::optional<Entry> _locate(const std::string& name, Count count) const;
};

// One entry of a ZipArchive, read as it is inflated.
class ZipEntryStream : public ByteSource {
  public:
    ~ZipEntryStream() override;
    ZipEntryStream(const ZipEntryStream&) = delete;
    ZipEntryStream& operator=(const ZipEntryStream&) = delete;

    const std::string& name() const;
    // The inflated size the entry states; the data is checked to have exactly this size.
    std::uint64_t size() const;
    std::size_t read(char* out, std::size_t size) override;

  private:
    friend class ZipArchive;
    struct Impl;
    std::unique_ptr<Impl> _impl;
    explicit ZipEntryStream(std::unique_ptr<Impl> impl);
};

}  // namespace quarn
