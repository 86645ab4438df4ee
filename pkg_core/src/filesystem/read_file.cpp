#include "read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "../errors/quarn_error.h"
#include "../memory/huge_pages.h"

namespace quarn {

namespace {

[[noreturn]] void throwReadError(const std::string& path, int err) {
    throw FileSystemError(path + ": cannot read file: " + std::generic_category().message(err));
}

// Ends a read that has met more than `limit.most` bytes, with the caller's error.
[[noreturn]] void refuse(const std::string& path, const ReadLimit& limit, std::uint64_t stated) {
    if (limit.tooLarge) limit.tooLarge(stated);
    throwReadError(path, EFBIG);
}

// The room for the bytes of a read that holds `size` and asks for `capacity`: no more than one
// byte past the limit, which is enough to tell that the file holds more.
std::size_t roomWithin(const ReadLimit& limit, std::size_t size, std::size_t capacity) {
    if (limit.most >= SIZE_MAX - 1) return capacity;
    return std::max(size + 1, std::min<std::size_t>(capacity, limit.most + 1));
}

// Reads what is left of the file from its current offset into `bytes` after its first `size`
// bytes, growing the buffer from `capacity` on.
void readRest(const std::string& path, int fd, std::string& bytes, std::size_t size,
              std::size_t capacity, const ReadLimit& limit) {
    for (;;) {
        if (size == bytes.size()) {
            bytes.reserve(roomWithin(limit, size, capacity));
            adviseHugePages(bytes.data(), bytes.capacity());
            bytes.resize(bytes.capacity());
            capacity = bytes.size() * 2;
        }
        const ssize_t got = ::read(fd, bytes.data() + size, bytes.size() - size);
        if (got < 0) {
            if (errno == EINTR) continue;
            throwReadError(path, errno);
        }
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
        if (size > limit.most) refuse(path, limit, 0);
    }
    bytes.resize(size);
}

// Fills `data` with up to `size` bytes from the file's current offset; gives back how many there
// were before its end.
std::size_t readFull(const std::string& path, int fd, char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, size - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            throwReadError(path, errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// The rest of a file that states no size (a device, a pipe, standard input), which may give any
// number of bytes or never end. It is read in blocks that grow up to kLastBlock, so that no more
// memory is taken than the bytes it has given (and a block), and the read ends as soon as it
// passes the limit; the blocks are then joined in one buffer of the exact size, each one freed
// as soon as it is copied, so that the bytes are held about once.
std::string readStream(const std::string& path, int fd, const ReadLimit& limit) {
    constexpr std::size_t kFirstBlock = std::size_t{64} << 10;
    constexpr std::size_t kLastBlock = std::size_t{64} << 20;
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size;
    };
    std::vector<Block> blocks;
    std::uint64_t total = 0;
    for (std::size_t blockBytes = kFirstBlock;; blockBytes = std::min(blockBytes * 2, kLastBlock)) {
        std::size_t want = blockBytes;
        if (limit.most < UINT64_MAX && limit.most + 1 - total < want) {
            want = static_cast<std::size_t>(limit.most + 1 - total);
        }
        Block block{std::unique_ptr<char[]>(new char[want]), 0};
        block.size = readFull(path, fd, block.data.get(), want);
        total += block.size;
        if (total > limit.most) refuse(path, limit, 0);
        const bool ended = block.size < want;
        if (block.size > 0) blocks.push_back(std::move(block));
        if (ended) break;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(total));
    adviseHugePages(bytes.data(), bytes.capacity());
    for (Block& block : blocks) {
        bytes.append(block.data.get(), block.size);
        block.data.reset();
    }
    return bytes;
}

// Reads `size` bytes at `offset`; gives back how many there were before the end of the file.
std::size_t readAt(const std::string& path, int fd, char* data, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throwReadError(path, errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// From this size on, a file is read in pieces of kPieceBytes when threads are offered.
constexpr std::size_t kPiecesFrom = std::size_t{16} << 20;
constexpr std::size_t kPieceBytes = std::size_t{4} << 20;

std::string readBytes(const std::string& path, const ReadLimit& limit,
                      const ForEachPiece* forEach) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwReadError(path, errno);
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) throwReadError(path, errno);
    if (S_ISDIR(st.st_mode)) throwReadError(path, EISDIR);

    // A file that states no size is read as a stream: a device, a pipe, or a regular file of the
    // system's own that states 0 and holds more.
    const bool regular = S_ISREG(st.st_mode) && st.st_size > 0;
    if (!regular) return readStream(path, fd, limit);
    if (static_cast<std::uint64_t>(st.st_size) > limit.most) {
        refuse(path, limit, static_cast<std::uint64_t>(st.st_size));
    }
    std::string bytes;
    const auto stated = static_cast<std::size_t>(st.st_size);
    if (forEach != nullptr && *forEach && stated >= kPiecesFrom) {
        bytes.reserve(stated + 1);
        adviseHugePages(bytes.data(), bytes.capacity());
        const std::size_t pieces = (stated + kPieceBytes - 1) / kPieceBytes;
        const auto piece = [&](std::size_t i) {
            return std::pair<std::size_t, std::size_t>(
                i * kPieceBytes, std::min(kPieceBytes, stated - i * kPieceBytes));
        };
        // The fresh pages first, on the threads; the one pass that then sizes the text passes
        // over pages that are there.
        (*forEach)(pieces, [&](std::size_t i) {
            const auto [offset, size] = piece(i);
            providePages(bytes.data() + offset, size);
        });
        bytes.resize(stated);
        std::atomic<bool> shorter{false};
        (*forEach)(pieces, [&](std::size_t i) {
            const auto [offset, size] = piece(i);
            if (readAt(path, fd, bytes.data() + offset, size, static_cast<off_t>(offset)) != size) {
                shorter = true;
            }
        });
        // A file that changed while it was read is read again from its start, as one stream.
        char more = 0;
        if (!shorter && readAt(path, fd, &more, 1, static_cast<off_t>(stated)) == 0) return bytes;
        if (::lseek(fd, 0, SEEK_SET) != 0) throwReadError(path, errno);
        bytes.clear();
    }
    readRest(path, fd, bytes, 0, stated + 1, limit);
    return bytes;
}

}  // namespace

std::string readFileBytes(const std::string& path) {
    return readBytes(path, ReadLimit(), nullptr);
}

std::string readFileBytes(const std::string& path, const ForEachPiece& forEach) {
    return readBytes(path, ReadLimit(), &forEach);
}

std::string readFileBytes(const std::string& path, const ReadLimit& limit,
                          const ForEachPiece* forEach) {
    return readBytes(path, limit, forEach);
}

std::string readStreamBytes(int fd, const std::string& name, const ReadLimit& limit) {
    // Standard input may be a regular file, whose size tells at once that it holds too much.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && st.st_size > at &&
            static_cast<std::uint64_t>(st.st_size - at) > limit.most) {
            refuse(name, limit, static_cast<std::uint64_t>(st.st_size - at));
        }
    }
    return readStream(name, fd, limit);
}

}  // namespace quarn
