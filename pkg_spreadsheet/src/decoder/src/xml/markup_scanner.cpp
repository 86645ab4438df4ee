#include "markup_scanner.h"

#include <cstring>

#ifdef QUARN_MARKUP_SCAN_X86
#include <immintrin.h>
#endif

namespace quarn::xml {

const bool MarkupScanner::kTable[256] = {
    // 0x00-0x0F: tab, line feed, carriage return
    false, false, false, false, false, false, false, false, false, true, true, false, false, true,
    false, false,
    // 0x10-0x1F
    false, false, false, false, false, false, false, false, false, false, false, false, false,
    false, false, false,
    // 0x20-0x2F: space ! " & ' /
    true, true, true, false, false, false, true, true, false, false, false, false, false, false,
    false, true,
    // 0x30-0x3F: < = > ?
    false, false, false, false, false, false, false, false, false, false, false, false, true, true,
    true, true,
    // 0x40-0xFF: none
};

namespace {

#ifdef QUARN_MARKUP_SCAN_X86

// Sixteen bytes compared with each character, one bit per byte.
std::uint64_t mask16(const char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto eq = [&x](char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
    // Neighbouring characters as one range: a byte minus the range's first is at most its
    // width, unsigned.
    const auto in = [&x](char first, char width) {
        const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8(first));
        return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(width)), d);
    };
    __m128i m = _mm_or_si128(in('\t', 1), eq('\r'));
    m = _mm_or_si128(m, in(' ', 2));
    m = _mm_or_si128(m, in('&', 1));
    m = _mm_or_si128(m, eq('/'));
    m = _mm_or_si128(m, in('<', 3));
    return static_cast<std::uint16_t>(_mm_movemask_epi8(m));
}

// With AVX2, a byte's class is looked up by each of its halves, and the two lookups share a bit
// only for the characters above: bit 0 for those of 0x0_, bit 1 for 0x2_, bit 2 for 0x3_.
__attribute__((target("avx2"))) inline std::uint64_t halfAvx2(const char* p) {
    const __m256i low = _mm256_setr_epi8(2, 2, 2, 0, 0, 0, 2, 2, 0, 1, 1, 0, 4, 5, 4, 6,  //
                                         2, 2, 2, 0, 0, 0, 2, 2, 0, 1, 1, 0, 4, 5, 4, 6);
    const __m256i high = _mm256_setr_epi8(1, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                          1, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i lo = _mm256_shuffle_epi8(low, _mm256_and_si256(x, nibble));
    const __m256i hi = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
    const __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(lo, hi), _mm256_setzero_si256());
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(none));
}

__attribute__((target("avx2"))) std::uint64_t avx2Block(const char* p) {
    return halfAvx2(p) | halfAvx2(p + 32) << 32;
}

#endif

}  // namespace

std::uint64_t MarkupScanner::blockByTable(const char* p) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        mask |= static_cast<std::uint64_t>(isStructural(p[i])) << i;
    }
    return mask;
}

#ifdef QUARN_MARKUP_SCAN_X86

std::uint64_t MarkupScanner::blockSse2(const char* p) {
    return mask16(p) | mask16(p + 16) << 16 | mask16(p + 32) << 32 | mask16(p + 48) << 48;
}

std::uint64_t MarkupScanner::blockAvx2(const char* p) {
    return avx2Block(p);
}

bool MarkupScanner::haveAvx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}

#endif

std::uint64_t MarkupScanner::block(const char* p) {
#if defined(QUARN_MARKUP_SCAN_X86) && defined(__AVX2__)
    return avx2Block(p);
#elif defined(QUARN_MARKUP_SCAN_X86)
    return haveAvx2() ? avx2Block(p) : blockSse2(p);
#else
    return blockByTable(p);
#endif
}

std::uint64_t MarkupScanner::partialBlock(const char* p, std::size_t size) {
    // Zero bytes are no structural characters, so the padding sets no bit.
    char padded[kBlock] = {};
    std::memcpy(padded, p, size);
    return block(padded);
}

namespace {

// The search, with the classification of one block given: the same loop for each way, so that
// each way's classification is inlined into its own.
template <class Classify>
[[gnu::always_inline]] inline MarkupScanner::Found searchWith(const char* at, const char* end,
                                                              Classify classify) {
    constexpr std::size_t kBlock = MarkupScanner::kBlock;
    while (true) {
        const std::size_t left = static_cast<std::size_t>(end - at);
        std::uint64_t mask;
        if (left >= kBlock) {
            mask = classify(at);
        } else {
            char padded[kBlock] = {};
            std::memcpy(padded, at, left);
            mask = classify(padded);
        }
        if (mask != 0 || left <= kBlock) return {at, mask};
        at += kBlock;
    }
}

}  // namespace

MarkupScanner::Found MarkupScanner::searchByTable(const char* at, const char* end) {
    return searchWith(at, end, [](const char* p) { return blockByTable(p); });
}

#ifdef QUARN_MARKUP_SCAN_X86

MarkupScanner::Found MarkupScanner::searchSse2(const char* at, const char* end) {
    return searchWith(at, end, [](const char* p) {
        return mask16(p) | mask16(p + 16) << 16 | mask16(p + 32) << 32 | mask16(p + 48) << 48;
    });
}

// Written out, not through searchWith: a function may take in another's AVX2 code only where
// it is compiled for AVX2 itself.
__attribute__((target("avx2"))) MarkupScanner::Found MarkupScanner::searchAvx2(const char* at,
                                                                               const char* end) {
    while (true) {
        const std::size_t left = static_cast<std::size_t>(end - at);
        std::uint64_t mask;
        if (left >= kBlock) {
            mask = halfAvx2(at) | halfAvx2(at + 32) << 32;
        } else {
            char padded[kBlock] = {};
            std::memcpy(padded, at, left);
            mask = halfAvx2(padded) | halfAvx2(padded + 32) << 32;
        }
        if (mask != 0 || left <= kBlock) return {at, mask};
        at += kBlock;
    }
}

#endif

MarkupScanner::Search MarkupScanner::chosenSearch() {
#if defined(QUARN_MARKUP_SCAN_X86) && defined(__AVX2__)
    return &searchAvx2;
#elif defined(QUARN_MARKUP_SCAN_X86)
    return haveAvx2() ? &searchAvx2 : &searchSse2;
#else
    return &searchByTable;
#endif
}

}  // namespace quarn::xml
