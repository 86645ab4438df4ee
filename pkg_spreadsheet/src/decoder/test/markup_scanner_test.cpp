// The classification of a block's bytes: every way the scanner may take (the table, SSE2, AVX2
// where the processor has it, and the one it picks) marks exactly the structural bytes, at every
// place in a block, and a block cut short reads and marks only its own bytes.

#include "src/decoder/src/xml/markup_scanner.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::xml {
namespace {

constexpr std::size_t kBlock = MarkupScanner::kBlock;

// The bytes that shape markup, written out here apart from the scanner's own table.
bool structural(unsigned char c) {
    return std::string_view("<>\"'&=/?! \t\n\r").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

std::vector<std::pair<std::string, std::uint64_t (*)(const char*)>> ways() {
    std::vector<std::pair<std::string, std::uint64_t (*)(const char*)>> all = {
        {"table", &MarkupScanner::blockByTable}, {"chosen", &MarkupScanner::block}};
#ifdef QUARN_MARKUP_SCAN_X86
    all.emplace_back("SSE2", &MarkupScanner::blockSse2);
    if (MarkupScanner::haveAvx2()) all.emplace_back("AVX2", &MarkupScanner::blockAvx2);
#endif
    return all;
}

TEST(MarkupScanner, EveryWayMarksEveryByteAtEveryPlace) {
    for (const auto& [way, block] : ways()) {
        for (int c = 0; c < 256; ++c) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_EQ(MarkupScanner::isStructural(static_cast<char>(byte)), structural(byte)) << c;
            // Among name bytes, and among bytes that are all structural, so that a byte is told
            // apart from its neighbours either way.
            for (const char filler : {'a', '<'}) {
                std::string text(kBlock, filler);
                const std::uint64_t others = filler == '<' ? ~std::uint64_t{0} : 0;
                for (std::size_t at = 0; at < kBlock; ++at) {
                    text[at] = static_cast<char>(byte);
                    const std::uint64_t bit = std::uint64_t{1} << at;
                    const std::uint64_t expected = structural(byte) ? others | bit : others & ~bit;
                    ASSERT_EQ(block(text.data()), expected)
                        << way << ": byte " << c << " at " << at << " among '" << filler << "'";
                    text[at] = filler;
                }
            }
        }
    }
}

TEST(MarkupScanner, MixedBlocksAsByteByByte) {
    // Every structural byte beside bytes of every range (controls, digits, letters, the bytes
    // of UTF-8 sequences), shifted through the block.
    std::string pattern =
        "<c r=\"A1\" t='s'>&amp;\t\r\n/?!x\x01\x0B\x0C\x1F#-.:09@[`{\x7F"
        "\x80\xBF\xC3\xA9\xEF\xBF\xBD\xF0\xFF";
    while (pattern.size() < 3 * kBlock) pattern += pattern;
    for (const auto& [way, block] : ways()) {
        for (std::size_t shift = 0; shift < kBlock; ++shift) {
            const char* p = pattern.data() + shift;
            std::uint64_t expected = 0;
            for (std::size_t i = 0; i < kBlock; ++i) {
                if (structural(static_cast<unsigned char>(p[i]))) expected |= std::uint64_t{1} << i;
            }
            ASSERT_EQ(block(p), expected) << way << ": shift " << shift;
        }
    }
}

TEST(MarkupScanner, APartialBlockMarksOnlyItsOwnBytes) {
    // The bytes past the block's size are all structural: none of them may show. A block at
    // the very end of its storage is read without a byte past it (the sanitizer builds see it).
    for (std::size_t size = 0; size < kBlock; ++size) {
        std::string text(kBlock, '<');
        for (std::size_t i = 0; i < size; ++i) text[i] = i % 3 == 0 ? ' ' : 'x';
        std::uint64_t expected = 0;
        for (std::size_t i = 0; i < size; i += 3) expected |= std::uint64_t{1} << i;
        EXPECT_EQ(MarkupScanner::partialBlock(text.data(), size), expected) << size;
        if (size == 0) continue;
        const std::vector<char> exact(text.begin(),
                                      text.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(MarkupScanner::partialBlock(exact.data(), size), expected) << size;
    }
}

// Every way of searching finds the block that classifying block by block finds: the first, from
// where it starts, with a structural character, or the last one, clear, that reaches the end;
// from every place, over runs of blocks without one, and to ends at every distance. The text is
// copied to storage of its exact size, so that a read past the end shows in the sanitizer builds.
TEST(MarkupScanner, EverySearchFindsTheFirstBlockWithAStructuralByte) {
    std::vector<std::pair<std::string, MarkupScanner::Search>> searches = {
        {"table", &MarkupScanner::searchByTable}, {"chosen", MarkupScanner::chosenSearch()}};
#ifdef QUARN_MARKUP_SCAN_X86
    searches.emplace_back("SSE2", &MarkupScanner::searchSse2);
    if (MarkupScanner::haveAvx2()) searches.emplace_back("AVX2", &MarkupScanner::searchAvx2);
#endif
    for (const std::size_t mark : {std::size_t{0}, std::size_t{63}, std::size_t{64},
                                   std::size_t{130}, std::size_t{199}, std::size_t{1000}}) {
        std::string text(200, 'a');
        if (mark < text.size()) text[mark] = '=';
        const std::vector<char> exact(text.begin(), text.end());
        const char* const data = exact.data();
        for (std::size_t from = 0; from <= text.size(); ++from) {
            for (std::size_t end = from; end <= text.size(); end += 1 + (end - from) / 8) {
                // Block by block, as the search is described.
                const char* at = data + from;
                std::uint64_t mask = 0;
                while (true) {
                    const std::size_t left = static_cast<std::size_t>(data + end - at);
                    mask = left >= kBlock ? MarkupScanner::blockByTable(at)
                                          : MarkupScanner::partialBlock(at, left);
                    if (mask != 0 || left <= kBlock) break;
                    at += kBlock;
                }
                for (const auto& [way, search] : searches) {
                    const MarkupScanner::Found found = search(data + from, data + end);
                    ASSERT_EQ(found.at, at)
                        << way << ": mark " << mark << ", " << from << " to " << end;
                    ASSERT_EQ(found.mask, mask)
                        << way << ": mark " << mark << ", " << from << " to " << end;
                }
            }
        }
    }
}

}  // namespace
}  // namespace quarn::xml
