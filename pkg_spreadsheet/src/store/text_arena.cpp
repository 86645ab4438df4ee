#include "text_arena.h"

#include <algorithm>
#include <cstring>

#include "pkg_core.h"

namespace quarn {

char* TextArena::allocate(std::size_t size) {
    if (size > _left) {
        // A text larger than a block gets a block of its own, so a block is never mostly empty
        // because of one long text; the current block stays in use for the next short ones.
        if (size > kBlock / 4) {
            auto block = std::make_unique<char[]>(size);
            char* data = block.get();
            _blocks.push_back(std::move(block));
            _capacity += size;
            _used += size;
            return data;
        }
        // Blocks grow with the arena, up to 64 MiB, so that large sheets take few blocks.
        const std::size_t blockSize = std::clamp(_capacity / 8, kBlock, kBlock * 64);
        _blocks.push_back(std::unique_ptr<char[]>(new char[blockSize]));
        adviseHugePages(_blocks.back().get(), blockSize);
        _next = _blocks.back().get();
        _left = blockSize;
        _capacity += blockSize;
    }
    char* data = _next;
    _next += size;
    _left -= size;
    _used += size;
    return data;
}

void TextArena::shrinkLast(std::size_t unused) {
    _next -= unused;
    _left += unused;
    _used -= unused;
}

std::string_view TextArena::add(std::string_view text) {
    if (text.empty()) return {};
    char* data = allocate(text.size());
    std::memcpy(data, text.data(), text.size());
    return {data, text.size()};
}

}  // namespace quarn
