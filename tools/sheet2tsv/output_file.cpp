#include "output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "pkg_core.h"

namespace quarn::sheet2tsv {

namespace {

// The folder of a path as the library's file names are formed: the text before the last "/".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

ReplacingFile::ReplacingFile(std::string path) : _path(std::move(path)) {
    // The name holds the process id, so a name taken already is a stale file of an earlier
    // process, and the next name is tried.
    for (int attempt = 0; attempt < 100 && _fd < 0; ++attempt) {
        _temporary =
            _path + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".part";
        // Registered before it exists: a signal at any moment after leaves nothing behind.
        _slot = TemporaryFiles::add(_temporary);
        _fd = ::open(_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (_fd >= 0) break;
        const int error = errno;
        TemporaryFiles::release(_slot);
        _slot = -1;
        _temporary.clear();
        if (error != EEXIST) _fail(error);
    }
    if (_fd < 0) _fail(EEXIST);
}

ReplacingFile::~ReplacingFile() {
    _discard();
}

void ReplacingFile::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(_fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            _discard();
            _fail(error);
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ReplacingFile::commit() {
    int error = ::fsync(_fd) == 0 ? 0 : errno;
    if (::close(_fd) != 0 && error == 0) error = errno;
    _fd = -1;
    if (error == 0 && ::rename(_temporary.c_str(), _path.c_str()) != 0) error = errno;
    if (error != 0) {
        _discard();
        _fail(error);
    }
    TemporaryFiles::release(_slot);
    _slot = -1;
    _temporary.clear();
    // The new name lasts once the folder's entries are on disk; a file system that cannot sync a
    // folder says so with EINVAL, and its renames are as durable as it makes them.
    const int folder = ::open(folderOf(_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        const int synced = ::fsync(folder) == 0 || errno == EINVAL ? 0 : errno;
        ::close(folder);
        if (synced != 0) _fail(synced);
    }
}

void ReplacingFile::_fail(int error) {
    throw FileSystemError("Cannot write " + _path + ": " + std::generic_category().message(error));
}

void ReplacingFile::_discard() noexcept {
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
    if (!_temporary.empty()) ::unlink(_temporary.c_str());
    TemporaryFiles::release(_slot);
    _slot = -1;
    _temporary.clear();
}

void writeStandardOutput(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        throw FileSystemError("Cannot write to standard output");
    }
}

}  // namespace quarn::sheet2tsv
