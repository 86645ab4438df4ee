/*
 * Tests for and creates directories on disk, while a parent is computed from text alone:
 * Directory::parent hands its path to parentPath, which cuts from the end, so ".." and links are
 * not resolved.
 */
#include "file_ref.h"

#include <sys/stat.h>
#include <sys/types.h>
#if defined(_WIN32)
#include <direct.h>
#endif

#include <cerrno>
#include <cstring>
#include <system_error>

#include "../errors/quarn_error.h"

namespace quarn {

namespace {

bool isSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

}  // namespace

bool Directory::exists() const {
    if (_path.empty()) return false;
    struct stat st {};
    // stat follows links, so a link to a directory counts; any stat failure reads as absent.
    return ::stat(_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void Directory::create() const {
#if defined(_WIN32)
    const int rc = ::_mkdir(_path.c_str());
#else
    const int rc = ::mkdir(_path.c_str(), 0777);
#endif
    if (rc != 0) {
        throw FileSystemError("Cannot create directory " + _path + ": " +
                              std::generic_category().message(errno));
    }
}

Directory Directory::parent() const {
    return Directory(parentPath(_path));
}

std::string parentPath(const std::string& path) {
    const bool absolute = !path.empty() && isSeparator(path.front());
    std::size_t end = path.size();
    while (end > 0 && isSeparator(path[end - 1])) --end;   // trailing separators do not count
    while (end > 0 && !isSeparator(path[end - 1])) --end;  // the last piece
    // One piece or none was there: "name/" and an empty path give ".", while "/" gives "/".
    if (end == 0) return absolute ? std::string(1, path.front()) : ".";
    while (end > 0 && isSeparator(path[end - 1])) --end;  // the separators before it
    if (end == 0) return std::string(1, path.front());
    // "/a//b/" shrinks to "/a//b", then "/a//", then "/a".
    return path.substr(0, end);
}

}  // namespace quarn
