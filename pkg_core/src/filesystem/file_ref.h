#pragma once

#include <string>
#include <utility>

namespace quarn {

// The host's path separator.
#if defined(_WIN32)
inline constexpr const char* kHostPathSeparator = "\\";
#else
inline constexpr const char* kHostPathSeparator = "/";
#endif

// A reference to a file, known by its path text. Making one touches nothing on disk.
class File {
  public:
    File() = default;
    explicit File(std::string path) : _path(std::move(path)) {}

    const std::string& path() const { return _path; }
    bool operator==(const File&) const = default;

  private:
    std::string _path;
};

// A reference to a directory, known by its path text. Making one touches nothing on disk.
class Directory {
  public:
    Directory() = default;
    explicit Directory(std::string path) : _path(std::move(path)) {}

    const std::string& path() const { return _path; }
    bool operator==(const Directory&) const = default;

    // True when a directory exists at the path.
    bool exists() const;
    // Creates the directory, one level; throws FileSystemError naming the path on failure.
    void create() const;
    // The parent as computed from the path text: everything before the last separator, trailing
    // separators ignored; "." for a bare name, "/" for a path directly under the root.
    Directory parent() const;

  private:
    std::string _path;
};

// The parent directory of a path, computed from its text as Directory::parent describes.
std::string parentPath(const std::string& path);

}  // namespace quarn
