#pragma once

#include <string>

namespace quarn {

// The whole content of a file. Throws FileSystemError "<path>: cannot read file: <reason>" when the
// file is missing, unreadable or a directory. A large file's buffer is advised as huge pages.
std::string readFileBytes(const std::string& path);

}  // namespace quarn
