#pragma once

#include <cstddef>
#include <cstdint>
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

// The most bytes a read takes. A file that states a larger size is refused before it is read; a
// device, a pipe or a file that grows while it is read is read in steps, and refused as soon as
// it has given more, so that no more than `most` bytes (and a step) are ever held for it.
// `tooLarge(stated)` throws the error the caller gives such a file: `stated` is the size the file
// states, or 0 when it is one that states none (a device, a pipe).
struct ReadLimit {
    std::uint64_t most = UINT64_MAX;
    std::function<void(std::uint64_t stated)> tooLarge;
};

// As above, within `limit`; `forEach` may be null.
std::string readFileBytes(const std::string& path, const ReadLimit& limit,
                          const ForEachPiece* forEach);

// What is left of an open file `fd` (standard input, a pipe, a file), read to its end within
// `limit`; `name` stands for it in the errors, as a path does above. The file is not closed.
std::string readStreamBytes(int fd, const std::string& name, const ReadLimit& limit);

}  // namespace quarn
