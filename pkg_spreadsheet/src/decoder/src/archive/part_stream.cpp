#include "part_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

namespace quarn {

std::unique_ptr<PartStream> PartStream::open(const ZipArchive& archive, const std::string& name,
                                             ZipArchive::Count count) {
    std::unique_ptr<ZipEntryStream> entry = archive.open(name, count);
    if (!entry) return nullptr;
    return std::unique_ptr<PartStream>(new PartStream(std::move(entry)));
}

std::size_t PartStream::read(char* out, std::size_t size) {
    if (_failure) std::rethrow_exception(_failure);
    try {
        const std::size_t n = _entry->read(out, size);
        if (n == 0) {
            // A sequence cut off by the end of the part.
            if (_carryLength != 0) _invalid(_offset - _carryLength);
            return 0;
        }
        _check(out, n);
        return n;
    } catch (...) {
        _failure = std::current_exception();
        throw;
    }
}

namespace {

bool looksUtf16(std::string_view start) {
    return start.size() >= 2 &&
           (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF") ||
            (start[0] == '<' && start[1] == '\0') || (start[0] == '\0' && start[1] == '<'));
}

}  // namespace

void PartStream::refuseUtf16(std::string_view start, const std::string& part) {
    if (looksUtf16(start))
        throw FormatError(part + ": the part is UTF-16 text; only UTF-8 is read");
}

void PartStream::_check(const char* data, std::size_t n) {
    const std::uint64_t start = _offset;
    if (start == 0 && looksUtf16(std::string_view(data, n))) {
        // As for invalid UTF-8, an error of the entry further on comes first.
        char scratch[16 * 1024];
        while (_entry->read(scratch, sizeof scratch) != 0) {
        }
        refuseUtf16(std::string_view(data, n), _entry->name());
    }
    _offset += n;
    std::size_t i = 0;
    if (_carryLength != 0) {
        // Complete the sequence the last piece ended in.
        const std::size_t take = std::min(sizeof _carry - _carryLength, n);
        std::memcpy(_carry + _carryLength, data, take);
        const std::size_t have = _carryLength + take;
        const std::size_t valid = text::utf8ValidPrefix(std::string_view(_carry, have));
        const std::uint64_t carryOffset = start - _carryLength;
        if (valid == 0) {
            // Four bytes hold any sequence: with fewer, the next piece may still complete it.
            if (have < sizeof _carry) {
                _carryLength = have;
                return;
            }
            _invalid(carryOffset);
        }
        i = valid - _carryLength;
        _carryLength = 0;
    }
    const std::string_view rest(data + i, n - i);
    const std::size_t valid = text::utf8ValidPrefix(rest);
    if (valid == rest.size()) return;
    if (rest.size() - valid >= sizeof _carry) _invalid(start + i + valid);
    _carryLength = rest.size() - valid;
    std::memcpy(_carry, rest.data() + valid, _carryLength);
}

void PartStream::_invalid(std::uint64_t offset) {
    // An error of the entry further on is what a whole read reports.
    char scratch[16 * 1024];
    while (_entry->read(scratch, sizeof scratch) != 0) {
    }
    throw FormatError(_entry->name() + ": invalid UTF-8 at byte offset " + std::to_string(offset));
}

void PartStream::_drain() {
    if (_failure) return;  // the error being thrown is this part's own
    char scratch[16 * 1024];
    while (read(scratch, sizeof scratch) != 0) {
    }
}

}  // namespace quarn
