#pragma once

// A file written whole or not at all: its text goes to a temporary beside it, which is made
// durable and renamed over the file at the end, so that the file of that name is always either
// the old one whole or the new one whole.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::sheet2tsv {

class ReplacingFile {
  public:
    // Creates the temporary; throws FileSystemError "Cannot write <path>: <reason>".
    explicit ReplacingFile(std::string path);
    // A file not committed is removed, its target left as it was.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    void write(std::string_view text);
    // Syncs the temporary, renames it over the target, and syncs the folder.
    void commit();

    const std::string& path() const { return _path; }

  private:
    [[noreturn]] void _fail(int error);
    void _discard() noexcept;

    std::string _path;
    std::string _temporary;
    int _fd = -1;
    int _slot = -1;  // in TemporaryFiles, while the temporary exists
};

// Writes all of it to standard output; throws FileSystemError when it cannot.
void writeStandardOutput(std::string_view text);

}  // namespace quarn::sheet2tsv
