#include "read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "../errors/quarn_error.h"
#include "../memory/huge_pages.h"

namespace quarn {

namespace {

[[noreturn]] void throwReadError(const std::string& path, int err) {
    throw FileSystemError(path + ": cannot read file: " + std::generic_category().message(err));
}

// Reads what is left of the file from its current offset into `bytes` after its first `size`
// bytes, growing the buffer from `capacity` on.
void readRest(const std::string& path, int fd, std::string& bytes, std::size_t size,
              std::size_t capacity) {
    for (;;) {
        if (size == bytes.size()) {
            bytes.reserve(capacity);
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
    }
    bytes.resize(size);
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

std::string readBytes(const std::string& path, const ForEachPiece* forEach) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwReadError(path, errno);
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) throwReadError(path, errno);
    if (S_ISDIR(st.st_mode)) throwReadError(path, EISDIR);

    std::string bytes;
    const bool regular = S_ISREG(st.st_mode);
    const auto stated = static_cast<std::size_t>(regular ? st.st_size : 0);
    if (forEach != nullptr && *forEach && regular && stated >= kPiecesFrom) {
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
    readRest(path, fd, bytes, 0, regular ? stated + 1 : 65536);
    return bytes;
}

}  // namespace

std::string readFileBytes(const std::string& path) {
    return readBytes(path, nullptr);
}

std::string readFileBytes(const std::string& path, const ForEachPiece& forEach) {
    return readBytes(path, &forEach);
}

}  // namespace quarn
