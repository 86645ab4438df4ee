#include "archive_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quarn {

std::string_view HeldArchiveBytes::view(std::uint64_t at, std::size_t n, std::string&) const {
    return _bytes.substr(static_cast<std::size_t>(at), n);
}

void HeldArchiveBytes::copy(std::uint64_t at, std::size_t n, char* out) const {
    if (n != 0) std::memcpy(out, _bytes.data() + at, n);
}

namespace {

[[noreturn]] void throwReadError(const std::string& path, int err) {
    throw FileSystemError(path + ": cannot read file: " + std::generic_category().message(err));
}

}  // namespace

std::unique_ptr<FileArchiveBytes> FileArchiveBytes::open(const std::string& path,
                                                         const ReadLimit& limit) {
    // Looked at before it is opened: opening a pipe or a device may wait for its other end, or
    // take what it gives, and the whole read that such a file is left to opens it once.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwReadError(path, errno);
    std::unique_ptr<FileArchiveBytes> file;
    try {
        if (::fstat(fd, &st) != 0) throwReadError(path, errno);
        if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
            // Replaced by another kind of file since: read whole, as that kind is.
            ::close(fd);
            return nullptr;
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size > limit.most) {
            if (limit.tooLarge) limit.tooLarge(size);
            throwReadError(path, EFBIG);
        }
        file.reset(new FileArchiveBytes(path, fd, size));
    } catch (...) {
        ::close(fd);
        throw;
    }
    return file;
}

FileArchiveBytes::FileArchiveBytes(std::string path, int fd, std::uint64_t size)
    : _path(std::move(path)), _fd(fd), _size(size) {}

FileArchiveBytes::~FileArchiveBytes() {
    ::close(_fd);
}

void FileArchiveBytes::_changed(const std::string& what) const {
    throw FileSystemError(_path + ": the file changed while it was read: " + what);
}

std::string_view FileArchiveBytes::view(std::uint64_t at, std::size_t n,
                                        std::string& buffer) const {
    buffer.resize(n);
    copy(at, n, buffer.data());
    return buffer;
}

void FileArchiveBytes::copy(std::uint64_t at, std::size_t n, char* out) const {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(_fd, out + done, n - done, static_cast<off_t>(at + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throwReadError(_path, errno);
        }
        if (got == 0) {
            _changed("it ends at byte " + std::to_string(at + done) + ", not " +
                     std::to_string(_size));
        }
        done += static_cast<std::size_t>(got);
    }
    _read.fetch_add(n, std::memory_order_relaxed);
    // Bytes read from a file that has since grown or shrunk may belong to another archive than
    // the directory that located them.
    struct stat st {};
    if (::fstat(_fd, &st) != 0) throwReadError(_path, errno);
    if (static_cast<std::uint64_t>(st.st_size) != _size) {
        _changed("it holds " + std::to_string(st.st_size) + " bytes, not " + std::to_string(_size));
    }
}

}  // namespace quarn
