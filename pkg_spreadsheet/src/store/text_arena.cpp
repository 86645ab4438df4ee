#include "text_arena.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "pkg_core.h"

namespace quarn::detail {

char* TextArena::allocate(std::size_t size) {
    _lastSize = size;
    _lastHasOwnBlock = false;
    if (size > _left) {
        // A text larger than a block gets a block of its own, so a block is never mostly empty
        // because of one long text; the current block stays in use for the next short ones.
        if (size > kBlock / 4) {
            _blocks.push_back({std::make_unique<char[]>(size), size});
            _capacity += size;
            _used += size;
            _lastHasOwnBlock = true;
            return _blocks.back().data.get();
        }
        if (_capacity == 0 && size <= kFirstBlock) {
            _firstTaken = true;
            _next = _first;
            _left = kFirstBlock;
            _capacity = kFirstBlock;
        } else {
            _newBlock(size);
        }
    }
    char* data = _next;
    _next += size;
    _left -= size;
    _used += size;
    return data;
}

void TextArena::_newBlock(std::size_t size) {
    // A small sheet costs a small block: the first blocks grow eightfold from kFirstBlock
    // until they hold kBlock together. Then blocks grow with the arena, up to 64 MiB, so
    // that large sheets take few blocks, in the same sizes as when the first were one block.
    const std::size_t blockSize =
        _capacity < kBlock
            ? std::max(size, std::min(std::max(_capacity * 7, kFirstBlock), kBlock - _capacity))
            : std::clamp(_capacity / 8, kBlock, kBlock * 64);
    _blocks.push_back({std::unique_ptr<char[]>(new char[blockSize]), blockSize});
    if (blockSize >= kBlock) adviseHugePages(_blocks.back().data.get(), blockSize);
    _next = _blocks.back().data.get();
    _left = blockSize;
    _capacity += blockSize;
}

void TextArena::shrinkLast(std::size_t unused) {
    unused = std::min(unused, _lastSize);
    _lastSize -= unused;
    _used -= unused;
    // The bytes of a block of its own stay with that block: the current block, which the next
    // short texts fill, must not move.
    if (_lastHasOwnBlock) return;
    _next -= unused;
    _left += unused;
}

bool TextArena::holds(const char* data, std::size_t size) const {
    // Compared as addresses, since the text may lie in none of the ranges.
    const std::less_equal<const char*> le;
    const auto within = [&](const char* begin, std::size_t length) {
        return le(begin, data) && size <= length &&
               le(data, begin + static_cast<std::ptrdiff_t>(length - size));
    };
    if (_kept && within(_kept->data(), _kept->size())) return true;
    if (_firstTaken && within(_first, kFirstBlock)) return true;
    return std::any_of(_blocks.begin(), _blocks.end(),
                       [&](const Block& b) { return within(b.data.get(), b.size); });
}

std::string_view TextArena::add(std::string_view text) {
    if (text.empty()) return {};
    char* data = allocate(text.size());
    std::memcpy(data, text.data(), text.size());
    return {data, text.size()};
}

}  // namespace quarn::detail
