#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quarn {

// The whole content of a file. Throws FileSystemError "<path>: cannot read file: <reason>" when the
// file is missing, unreadable or a directory. A large file's buffer is advised as huge pages.
std::string readFileBytes(const std::string& path);

// Runs piece(i) for every i in [0, pieces), on as many threads as the caller allows; an error
// of a piece is rethrown.
using ForEachPiece =
    std::function<void(std::size_t pieces, const std::function<void(std::size_t)>& piece)>;

// As above; a large regular file is read in pieces by `forEach`, so that the threads share out
// both the copying and the clearing of the fresh memory the bytes go to.
std::string readFileBytes(const std::string& path, const ForEachPiece& forEach);

}  // namespace quarn
