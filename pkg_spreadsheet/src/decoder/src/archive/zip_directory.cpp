#include "zip_directory.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "archive_bytes.h"
#include "pkg_core.h"

namespace quarn::detail {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndFixed = 22;
constexpr std::size_t kZip64EndFixed = 56;
constexpr std::size_t kZip64LocatorFixed = 20;
constexpr std::size_t kLongestComment = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;

// What an end record says of the directory, and where the directory must end: at the end record,
// or at the ZIP64 end record that the end record's locator points to.
struct EndRecord {
    std::uint64_t at = 0;  // the end record's offset
    std::uint64_t count = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    bool zip64 = false;
};

// The last bytes of an archive, from `base` to its end at `size`: all of them for an archive held
// in memory, the part read so far for one read from a file.
struct Window {
    std::string_view bytes;
    std::uint64_t base = 0;
    std::uint64_t size = 0;
};

// Raised when the directory reaches before the window: the part from `at` on is to be read.
struct NeedFrom {
    std::uint64_t at;
};

// The central directory records one after the other from a position: how many there are before
// the first byte that does not begin one, and where that is.
struct Run {
    std::uint64_t count = 0;
    std::uint64_t end = 0;
};

class DirectoryFinder {
  public:
    explicit DirectoryFinder(const Window& window) : _window(window) {}

    // The bytes at `at` on, which the caller has checked to lie within the archive.
    const char* at(std::uint64_t at) const {
        if (at < _window.base) throw NeedFrom{at};
        return _window.bytes.data() + (at - _window.base);
    }
    std::uint64_t size() const { return _window.size; }

    // The position after the directory record at `at`, if a whole record begins there.
    std::optional<std::uint64_t> recordEnd(std::uint64_t at) const {
        if (at > size() || size() - at < kZipCentralFixed) return std::nullopt;
        const char* p = this->at(at);
        if (zipLe32(p) != kZipCentralSignature) return std::nullopt;
        const std::uint64_t end =
            at + kZipCentralFixed + zipLe16(p + 28) + zipLe16(p + 30) + zipLe16(p + 32);
        if (end > size()) return std::nullopt;
        return end;
    }

    // The run of records from `at`. Runs from different end records often meet (copies of one
    // record name the same directory, forged ones point into it), so every position walked is
    // remembered and no record is walked twice, however many end records there are.
    Run runFrom(std::uint64_t at) {
        std::vector<std::uint64_t> path;
        Run tail;
        for (;;) {
            if (auto known = _runs.find(at); known != _runs.end()) {
                tail = known->second;
                break;
            }
            const std::optional<std::uint64_t> next = recordEnd(at);
            if (!next) {
                tail = {0, at};
                break;
            }
            path.push_back(at);
            at = *next;
        }
        for (std::size_t i = path.size(); i-- > 0;) {
            ++tail.count;
            _runs.emplace(path[i], tail);
        }
        return tail;
    }

    // The end record at `at` as it reads, or nullopt when its ZIP64 locator points to no record.
    std::optional<EndRecord> endRecord(std::uint64_t at) const {
        const char* p = this->at(at);
        EndRecord r;
        r.at = at;
        r.count = zipLe16(p + 10);
        r.size = zipLe32(p + 12);
        r.offset = zipLe32(p + 16);
        r.limit = at;
        if (at < kZip64LocatorFixed) return r;
        const std::uint64_t locator = at - kZip64LocatorFixed;
        const char* l = this->at(locator);
        if (zipLe32(l) != kZip64LocatorSignature) return r;
        const std::uint64_t record = zipLe64(l + 8);
        if (record > locator || locator - record < kZip64EndFixed) return std::nullopt;
        const char* z = this->at(record);
        if (zipLe32(z) != kZip64EndSignature) return std::nullopt;
        r.count = zipLe64(z + 32);
        r.size = zipLe64(z + 40);
        r.offset = zipLe64(z + 48);
        r.limit = record;
        r.zip64 = true;
        return r;
    }

    // Whether the record describes what is there: a directory that fits before its end, of
    // exactly as many records as it counts, ending where it says.
    bool consistent(const EndRecord& r) {
        if (r.offset > r.limit || r.size > r.limit - r.offset) return false;
        if (r.count > r.size / kZipCentralFixed) return false;
        const Run run = runFrom(r.offset);
        return run.count == r.count && run.end == r.offset + r.size;
    }

  private:
    Window _window;
    std::unordered_map<std::uint64_t, Run> _runs;
};

// Reads the 64-bit values of a record's ZIP64 extra field that its 32-bit fields defer to.
bool readZip64Extra(std::string_view extra, ZipDirectoryEntry& e, bool size, bool compressed,
                    bool offset) {
    while (extra.size() >= 4) {
        const std::uint16_t id = zipLe16(extra.data());
        const std::size_t length = zipLe16(extra.data() + 2);
        if (length > extra.size() - 4) return false;
        if (id == kZip64ExtraId) {
            std::string_view values = extra.substr(4, length);
            for (auto [wanted, field] :
                 {std::pair{size, &e.size}, std::pair{compressed, &e.compressedSize},
                  std::pair{offset, &e.localOffset}}) {
                if (!wanted) continue;
                if (values.size() < 8) return false;
                *field = zipLe64(values.data());
                values.remove_prefix(8);
            }
            return true;
        }
        extra.remove_prefix(4 + length);
    }
    return false;
}

ZipDirectoryEntry readEntry(const DirectoryFinder& finder, std::uint64_t at) {
    const char* p = finder.at(at);
    ZipDirectoryEntry e;
    e.flags = zipLe16(p + 8);
    e.method = zipLe16(p + 10);
    e.compressedSize = zipLe32(p + 20);
    e.size = zipLe32(p + 24);
    e.localOffset = zipLe32(p + 42);
    const std::size_t nameLength = zipLe16(p + 28);
    const std::size_t extraLength = zipLe16(p + 30);
    e.name = std::string_view(p + kZipCentralFixed, nameLength);
    const bool size = e.size == kSaturated32;
    const bool compressed = e.compressedSize == kSaturated32;
    const bool offset = e.localOffset == kSaturated32;
    if (size || compressed || offset) {
        const std::string_view extra(p + kZipCentralFixed + nameLength, extraLength);
        if (!readZip64Extra(extra, e, size, compressed, offset)) {
            e.damage = "its sizes or offset are stated in a ZIP64 extra field that is missing";
        }
    }
    return e;
}

std::string describe(const EndRecord& r, std::size_t fileSize) {
    return std::string(r.zip64 ? "the ZIP64 end record" : "the end record") + " at byte " +
           std::to_string(r.at) + " states " + std::to_string(r.count) + " entries in " +
           std::to_string(r.size) + " bytes at byte " + std::to_string(r.offset) +
           ", which is not what the " + std::to_string(fileSize) + " bytes hold";
}

// The directory as the window shows it; NeedFrom when it reaches before the window.
ZipDirectory readDirectory(const Window& window) {
    ZipDirectory directory;
    const std::uint64_t size = window.size;
    if (size < kEndFixed) return directory;
    DirectoryFinder finder(window);
    // The end record is followed by at most its comment.
    const std::uint64_t last = size - kEndFixed;
    const std::uint64_t first = last > kLongestComment ? last - kLongestComment : 0;
    std::optional<EndRecord> found;
    std::optional<EndRecord> lastSeen;
    bool any = false;
    for (std::uint64_t at = last + 1; at-- > first;) {
        if (zipLe32(finder.at(at)) != kEndSignature) continue;
        any = true;
        const std::optional<EndRecord> r = finder.endRecord(at);
        if (!r) continue;
        if (!lastSeen) lastSeen = r;
        if (finder.consistent(*r)) {
            found = r;
            break;
        }
    }
    if (!found) {
        if (!any) return directory;
        if (!lastSeen) {
            throw FormatError("damaged ZIP archive: the ZIP64 end record is missing");
        }
        throw FormatError("damaged ZIP archive: " + describe(*lastSeen, size));
    }
    // The directory is as the record counts, so each record is there and whole; their count is
    // bounded by the directory's size over the smallest record.
    directory.offset = found->offset;
    directory.entries.reserve(static_cast<std::size_t>(found->count));
    std::uint64_t at = found->offset;
    for (std::uint64_t i = 0; i < found->count; ++i) {
        directory.entries.push_back(readEntry(finder, at));
        at = *finder.recordEnd(at);
    }
    return directory;
}

}  // namespace

ZipDirectory readZipDirectory(std::string_view bytes) {
    return readDirectory(Window{bytes, 0, bytes.size()});
}

ZipDirectory readZipDirectory(const ArchiveBytes& bytes) {
    // The end records, their comment and the directory of nearly every workbook lie in its
    // last part; a directory that lies further back doubles the part read at least, so that
    // a file whose end records point all over it is read a few times, not once per record.
    constexpr std::uint64_t kFirstPart = std::uint64_t{256} << 10;
    const std::uint64_t size = bytes.size();
    std::uint64_t base = size > kFirstPart ? size - kFirstPart : 0;
    for (;;) {
        std::vector<char> held(static_cast<std::size_t>(size - base));
        bytes.copy(base, held.size(), held.data());
        try {
            ZipDirectory directory =
                readDirectory(Window{std::string_view(held.data(), held.size()), base, size});
            directory.held = std::move(held);
            return directory;
        } catch (const NeedFrom& need) {
            const std::uint64_t doubled = size - base > base ? 0 : base - (size - base);
            base = std::min(need.at, doubled);
        }
    }
}

}  // namespace quarn::detail
