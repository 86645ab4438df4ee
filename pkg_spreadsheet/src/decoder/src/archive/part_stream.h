#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "../byte_source.h"
#include "pkg_core.h"
#include "zip_archive.h"

namespace quarn {

// A part of a package read as it is inflated, its bytes checked to be UTF-8 on the way, for the
// large XML parts. A part read whole is refused for a damaged entry first, then for invalid
// UTF-8, and only then for what its reader finds; a part read in pieces keeps that order (see
// `parse`), so both give the same error for the same file.
class PartStream : public ByteSource {
  public:
    // Null when the archive has no such entry; throws for a stated size or method it refuses.
    static std::unique_ptr<PartStream> open(const ZipArchive& archive, const std::string& name,
                                            ZipArchive::Count count = ZipArchive::Count::once);

    // Throws FormatError "<part>: the part is UTF-16 text; only UTF-8 is read" when `start`, the
    // first bytes of a part, begin as UTF-16 text does: with a byte-order mark, or with a '<'
    // beside a NUL byte. Said so, instead of naming the first byte that is not UTF-8.
    static void refuseUtf16(std::string_view start, const std::string& part);

    // The size the entry states, checked against the bounds of the archive.
    std::uint64_t size() const { return _entry->size(); }

    // Throws FormatError "<part>: invalid UTF-8 at byte offset N" for the first bad sequence,
    // once the rest of the entry is read without an error of its own.
    std::size_t read(char* out, std::size_t size) override;
    // Reads as the entry gives its bytes, without the UTF-8 check, for a reader that checks them
    // itself (and reads the part again through `read` for the error when they are bad).
    std::size_t readUnchecked(char* out, std::size_t size) { return _entry->read(out, size); }

    // Runs `parse` over the part. When it throws one of the library's errors, the rest of the
    // part is read first: an error of the entry or of its UTF-8 there is thrown instead.
    template <typename Parse>
    void parse(Parse&& parse) {
        try {
            parse();
        } catch (const QuarnError&) {
            _drain();
            throw;
        }
    }

  private:
    std::unique_ptr<ZipEntryStream> _entry;
    // Bytes handed out so far, and the last few of them that may begin a sequence that the next
    // piece completes (at most three, or four once known to be bad).
    std::uint64_t _offset = 0;
    char _carry[4] = {};
    std::size_t _carryLength = 0;
    std::exception_ptr _failure;

    explicit PartStream(std::unique_ptr<ZipEntryStream> entry) : _entry(std::move(entry)) {}
    void _check(const char* data, std::size_t n);
    [[noreturn]] void _invalid(std::uint64_t offset);
    void _drain();
};

}  // namespace quarn
