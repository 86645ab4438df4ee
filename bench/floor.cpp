// The floor of a conversion: what no converter of a workbook can skip. For an archive (.xlsx,
// .xlsm, .ods) it reads the file, inflates every part with ISA-L on one thread and writes as many
// bytes as the conversion wrote, into files replaced as sheet2tsv replaces its own (a temporary
// file, synced, renamed); for a delimited file it reads the file and writes. With --tags it also
// stops once at every '<' of the inflated parts, the least a reader of their XML does.
//
// Usage: floor [--tags] WORKBOOK FOLDER BYTES...
// writes one file FOLDER/floor_<i>.out of each BYTES, and prints on one line the milliseconds
// of the whole run and of its stages, and what it read, inflated and wrote. bench/floor.sh runs
// it beside sheet2tsv.

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Input and output pass through buffers of this size, used again and again: the floor takes
// no fresh memory per byte.
constexpr std::size_t kBuffer = std::size_t{1} << 20;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}
// The same after a failed call of the system, with what it said.
[[noreturn]] void failCall(const std::string& what) {
    fail(what + ": " + std::strerror(errno));
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::uint32_t le16(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p) {
    return le16(p) | (le16(p + 2) << 16);
}

void readAt(int fd, unsigned char* out, std::size_t size, std::uint64_t offset,
            const std::string& path) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0)
            failCall(path + ": cannot read " + std::to_string(size) + " bytes at " +
                     std::to_string(offset));
        done += static_cast<std::size_t>(got);
    }
}

// One entry of an archive: where its stored bytes are and how they are packed.
struct Entry {
    std::uint64_t localHeader;
    std::uint64_t packedSize;
    std::uint32_t method;
};

// The entries of the archive's central directory; an archive of more than 65535 entries or
// 4 GiB (ZIP64) is refused, as no workbook measured here is one.
std::vector<Entry> entries(int fd, std::uint64_t fileSize, const std::string& path) {
    const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 65557));
    std::vector<unsigned char> end(tail);
    readAt(fd, end.data(), tail, fileSize - tail, path);
    std::size_t at = tail < 22 ? std::string::npos : tail - 22;
    while (at != std::string::npos && le32(end.data() + at) != 0x06054b50)
        at = at ? at - 1 : std::string::npos;
    if (at == std::string::npos) fail(path + ": no end of a central directory");
    const std::uint32_t count = le16(end.data() + at + 10);
    const std::uint32_t dirSize = le32(end.data() + at + 12);
    const std::uint32_t dirOffset = le32(end.data() + at + 16);
    if (count == 0xffff || dirOffset == 0xffffffff || std::uint64_t{dirOffset} + dirSize > fileSize)
        fail(path + ": a ZIP64 or broken central directory");
    std::vector<unsigned char> dir(dirSize);
    readAt(fd, dir.data(), dirSize, dirOffset, path);
    std::vector<Entry> out;
    std::size_t p = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (p + 46 > dir.size() || le32(dir.data() + p) != 0x02014b50)
            fail(path + ": central directory entry " + std::to_string(i) + " is broken");
        const unsigned char* e = dir.data() + p;
        out.push_back({le32(e + 42), le32(e + 20), le16(e + 10)});
        p += 46 + le16(e + 28) + le16(e + 30) + le16(e + 32);
    }
    return out;
}

struct Totals {
    std::uint64_t read = 0;
    std::uint64_t inflated = 0;
    std::uint64_t tags = 0;
};

std::uint64_t countTags(const unsigned char* p, std::size_t n) {
    std::uint64_t tags = 0;
    const unsigned char* const end = p + n;
    while ((p = static_cast<const unsigned char*>(
                std::memchr(p, '<', static_cast<std::size_t>(end - p)))) != nullptr) {
        ++tags;
        ++p;
    }
    return tags;
}

// Inflates (or, when stored, passes on) every entry through the reused buffers.
void inflateAll(int fd, std::uint64_t fileSize, const std::string& path, bool tags,
                Totals& totals) {
    std::vector<unsigned char> in(kBuffer);
    std::vector<unsigned char> out(kBuffer);
    for (const Entry& entry : entries(fd, fileSize, path)) {
        unsigned char local[30];
        readAt(fd, local, sizeof local, entry.localHeader, path);
        if (le32(local) != 0x04034b50) fail(path + ": a local header is broken");
        std::uint64_t offset = entry.localHeader + 30 + le16(local + 26) + le16(local + 28);
        std::uint64_t left = entry.packedSize;
        if (offset + left > fileSize) fail(path + ": an entry passes the end of the file");
        if (entry.method != 0 && entry.method != 8)
            fail(path + ": an entry of method " + std::to_string(entry.method));
        inflate_state state;
        isal_inflate_init(&state);
        state.crc_flag = ISAL_DEFLATE;
        bool finished = false;
        while (!finished) {
            const std::size_t chunk =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, kBuffer));
            readAt(fd, in.data(), chunk, offset, path);
            offset += chunk;
            left -= chunk;
            totals.read += chunk;
            if (entry.method == 0) {
                totals.inflated += chunk;
                if (tags) totals.tags += countTags(in.data(), chunk);
                finished = left == 0;
                continue;
            }
            state.next_in = in.data();
            state.avail_in = static_cast<std::uint32_t>(chunk);
            do {
                state.next_out = out.data();
                state.avail_out = static_cast<std::uint32_t>(out.size());
                if (isal_inflate(&state) != ISAL_DECOMP_OK)
                    fail(path + ": an entry does not inflate");
                const std::size_t got = out.size() - state.avail_out;
                totals.inflated += got;
                if (tags) totals.tags += countTags(out.data(), got);
                finished = state.block_state == ISAL_BLOCK_FINISH;
            } while (!finished && (state.avail_in > 0 || state.avail_out == 0));
            if (!finished && left == 0) fail(path + ": an entry ends before its last block");
        }
    }
}

// A delimited file: read through the buffer, nothing else.
void readAll(int fd, const std::string& path, Totals& totals) {
    std::vector<unsigned char> in(kBuffer);
    for (;;) {
        const ssize_t got = ::read(fd, in.data(), in.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failCall(path + ": cannot read");
        if (got == 0) break;
        totals.read += static_cast<std::uint64_t>(got);
    }
}

// Writes `size` bytes as sheet2tsv writes a sheet's file: into a temporary beside it, synced,
// then renamed over the file's name, and the folder synced.
void writeFile(const std::string& folder, const std::string& name, std::uint64_t size,
               const std::vector<char>& block) {
    const std::string path = folder + "/" + name;
    const std::string temporary = path + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) failCall("cannot open " + temporary);
    while (size > 0) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, block.size()));
        const ssize_t n = ::write(fd, block.data(), chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failCall("cannot write " + temporary);
        size -= static_cast<std::uint64_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) failCall("cannot sync " + temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) failCall("cannot rename " + temporary);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

int run(int argc, char** argv) {
    const auto start = Clock::now();
    int arg = 1;
    bool tags = false;
    if (arg < argc && std::string_view(argv[arg]) == "--tags") {
        tags = true;
        ++arg;
    }
    if (argc - arg < 3) {
        std::fprintf(stderr, "usage: floor [--tags] WORKBOOK FOLDER BYTES...\n");
        return 2;
    }
    const std::string path = argv[arg];
    const std::string folder = argv[arg + 1];
    std::vector<std::uint64_t> sizes;
    for (int i = arg + 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) failCall("cannot open " + path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) failCall("cannot stat " + path);
    Totals totals;
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool delimited = endsWith(lower, ".csv") || endsWith(lower, ".tsv");
    if (delimited) {
        readAll(fd, path, totals);
    } else {
        inflateAll(fd, static_cast<std::uint64_t>(st.st_size), path, tags, totals);
    }
    ::close(fd);
    const double readMs = msSince(start);

    const auto writeStart = Clock::now();
    const std::vector<char> block(kBuffer, 'x');
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        writeFile(folder, "floor_" + std::to_string(i + 1) + ".out", sizes[i], block);
        written += sizes[i];
    }
    const double writeMs = msSince(writeStart);
    std::printf(
        "total_ms=%.1f %s_ms=%.1f write_ms=%.1f read_bytes=%llu inflated_bytes=%llu "
        "written_bytes=%llu tags=%llu\n",
        msSince(start), delimited ? "read" : "inflate", readMs, writeMs,
        static_cast<unsigned long long>(totals.read),
        static_cast<unsigned long long>(totals.inflated), static_cast<unsigned long long>(written),
        static_cast<unsigned long long>(totals.tags));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "floor: %s\n", e.what());
        return 1;
    }
}
