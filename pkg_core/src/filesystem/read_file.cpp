#include "read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../errors/quarn_error.h"
#include "../memory/huge_pages.h"

namespace quarn {

namespace {

[[noreturn]] void throwReadError(const std::string& path, int err) {
    throw FileSystemError(path + ": cannot read file: " + std::strerror(err));
}

}  // namespace

std::string readFileBytes(const std::string& path) {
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
    std::size_t capacity = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
    std::size_t size = 0;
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
    return bytes;
}

}  // namespace quarn
