#pragma once

// Test support: the little-endian fields of a ZIP archive's headers, found and patched in place
// to damage an archive.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quarn::testing {

inline std::uint32_t get32(const std::string& z, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(z[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(z[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(z[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(z[at + 3])) << 24;
}
inline std::uint16_t get16(const std::string& z, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(z[at]) |
                                      static_cast<unsigned char>(z[at + 1]) << 8);
}
inline void put32(std::string& z, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void put16(std::string& z, std::size_t at, std::uint16_t v) {
    z[at] = static_cast<char>(v & 0xFF);
    z[at + 1] = static_cast<char>(v >> 8);
}

struct EntryHeaders {
    std::size_t central;  // offset of the central directory record
    std::size_t local;    // offset of the local header
    std::size_t data;     // offset of the entry's data
};

inline EntryHeaders findEntry(const std::string& z, const std::string& name) {
    std::size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
    std::size_t at = get32(z, eocd + 16);
    for (int n = get16(z, eocd + 10); n > 0; --n) {
        std::size_t nameLen = get16(z, at + 28);
        std::size_t next = at + 46 + nameLen + get16(z, at + 30) + get16(z, at + 32);
        if (z.compare(at + 46, nameLen, name) == 0) {
            std::size_t local = get32(z, at + 42);
            return {at, local, local + 30 + get16(z, local + 26) + get16(z, local + 28)};
        }
        at = next;
    }
    throw std::runtime_error("no entry " + name);
}

// Sets the compression method, compressed size or size of an entry in both of its headers.
inline void setMethod(std::string& z, const std::string& name, std::uint16_t v) {
    EntryHeaders e = findEntry(z, name);
    put16(z, e.central + 10, v);
    put16(z, e.local + 8, v);
}
inline void setCompressedSize(std::string& z, const std::string& name, std::uint32_t v) {
    EntryHeaders e = findEntry(z, name);
    put32(z, e.central + 20, v);
    put32(z, e.local + 18, v);
}
inline void setSize(std::string& z, const std::string& name, std::uint32_t v) {
    EntryHeaders e = findEntry(z, name);
    put32(z, e.central + 24, v);
    put32(z, e.local + 22, v);
}

}  // namespace quarn::testing
