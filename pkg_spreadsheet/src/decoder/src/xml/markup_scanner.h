#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && defined(__SSE2__)
#define QUARN_MARKUP_SCAN_X86 1
#endif

namespace quarn::xml {

// Finds the characters that shape markup many bytes at a time: for a block of 64 bytes, a mask
// whose bit i is set when byte i is one of
//
//     < > " ' & = / ? !  and white space (space, tab, line feed, carriage return)
//
// that is, every byte that ends a name, and every byte that ends a quoted value or a text or
// makes its reading more than a copy. The reader walks the set bits instead of looking at every
// byte. On x86-64 the block is classified with SSE2, or with AVX2 where the processor has it
// (asked once); elsewhere by a table, byte by byte.
class MarkupScanner {
  public:
    static constexpr std::size_t kBlock = 64;

    // The mask of the kBlock bytes at `p`, all of which must be readable.
    static std::uint64_t block(const char* p);
    // The mask of the `size` (< kBlock) bytes at `p`: only those are read, the bits past them
    // are clear.
    static std::uint64_t partialBlock(const char* p, std::size_t size);
    // The first block from `at` that holds a structural character: the blocks of kBlock bytes
    // at `at`, `at` + kBlock, ..., of which only the bytes before `end` (> `at`) count, are
    // classified until one has a bit set, or the last one, that reaches `end`, was classified
    // (its mask is then clear; at `end` itself when `at` is `end`).
    struct Found {
        const char* at;
        std::uint64_t mask;
    };
    using Search = Found (*)(const char* at, const char* end);
    // The search as this processor takes it (AVX2 where it has it, the classification inlined),
    // for a reader to call directly.
    static Search chosenSearch();
    static Found searchByTable(const char* at, const char* end);
#ifdef QUARN_MARKUP_SCAN_X86
    static Found searchSse2(const char* at, const char* end);
    static Found searchAvx2(const char* at, const char* end);  // only where haveAvx2()
#endif
    // Whether `c` is one of the characters above: the scalar form of the same classification.
    static bool isStructural(char c) {
        return kTable[static_cast<unsigned char>(c)];
    }

    // The ways block() may take, each giving the same mask, for the tests to compare.
    static std::uint64_t blockByTable(const char* p);
#ifdef QUARN_MARKUP_SCAN_X86
    static std::uint64_t blockSse2(const char* p);
    static std::uint64_t blockAvx2(const char* p);  // only where haveAvx2()
    static bool haveAvx2();
#endif

  private:
    static const bool kTable[256];
};

}  // namespace quarn::xml
