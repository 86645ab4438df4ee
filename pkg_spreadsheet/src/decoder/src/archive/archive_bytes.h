#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pkg_core.h"

namespace quarn {

// The bytes of an archive, read at positions: held in memory, or read from an open file, so that
// a workbook given by its path is read where its directory and the entries asked for lie, and
// never held whole. Several threads may read at once.
class ArchiveBytes {
  public:
    virtual ~ArchiveBytes() = default;
    virtual std::uint64_t size() const = 0;
    // The `n` bytes at `at`, which the caller has checked lie within size(): a view of the
    // bytes held, or of `buffer`, which they are read into. Throws FileSystemError naming the
    // file when it no longer holds them.
    virtual std::string_view view(std::uint64_t at, std::size_t n, std::string& buffer) const = 0;
    // As view, into `out`.
    virtual void copy(std::uint64_t at, std::size_t n, char* out) const = 0;
    // The bytes whole, when they are held in memory; null otherwise.
    virtual const std::string_view* whole() const { return nullptr; }
};

// Bytes held in memory: a view that must outlive it, or a text it shares.
class HeldArchiveBytes final : public ArchiveBytes {
  public:
    explicit HeldArchiveBytes(std::string_view bytes) : _bytes(bytes) {}
    explicit HeldArchiveBytes(std::shared_ptr<const std::string> bytes)
        : _owner(std::move(bytes)), _bytes(*_owner) {}
    std::uint64_t size() const override { return _bytes.size(); }
    std::string_view view(std::uint64_t at, std::size_t n, std::string&) const override;
    void copy(std::uint64_t at, std::size_t n, char* out) const override;
    const std::string_view* whole() const override { return &_bytes; }

  private:
    std::shared_ptr<const std::string> _owner;
    std::string_view _bytes;
};

// A regular file read with positioned reads, at the size it had when it was opened. A file that
// changes size while it is read (or no longer holds a part it stated) gives FileSystemError
// "<path>: the file changed while it was read: ...", never a fault, as a mapping of it would.
class FileArchiveBytes final : public ArchiveBytes {
  public:
    // The file at `path`, or null when it is no regular file with bytes (a device, a pipe, an
    // empty or a special file, a directory, a path that names nothing), which is then read
    // whole, as a stream, with that read's errors. Throws FileSystemError "<path>: cannot read
    // file: <reason>" as readFileBytes does, and `limit`'s error for a file larger than its
    // bound.
    static std::unique_ptr<FileArchiveBytes> open(const std::string& path, const ReadLimit& limit);
    ~FileArchiveBytes() override;
    FileArchiveBytes(const FileArchiveBytes&) = delete;
    FileArchiveBytes& operator=(const FileArchiveBytes&) = delete;

    std::uint64_t size() const override { return _size; }
    std::string_view view(std::uint64_t at, std::size_t n, std::string& buffer) const override;
    void copy(std::uint64_t at, std::size_t n, char* out) const override;
    // How many bytes were read from the file so far.
    std::uint64_t bytesRead() const { return _read.load(std::memory_order_relaxed); }

  private:
    FileArchiveBytes(std::string path, int fd, std::uint64_t size);
    [[noreturn]] void _changed(const std::string& what) const;

    std::string _path;
    int _fd;
    std::uint64_t _size;
    mutable std::atomic<std::uint64_t> _read{0};
};

}  // namespace quarn
