#include "text_arena.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

#include "pkg_core.h"

namespace quarn::detail {

namespace {

std::uint64_t word(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A hash of a text of 8 to 32 bytes from its first and last words, and the two words after
// and before them when it is longer than 16 bytes (the words may overlap).
std::uint64_t shortHash(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t a = word(p);
    std::uint64_t b = word(p + n - 8);
    if (n > 16) {
        a ^= word(p + 8) * 0x9E3779B97F4A7C15u;
        b ^= word(p + n - 16) * 0xC2B2AE3D27D4EB4Fu;
    }
    const std::uint64_t h = (a ^ (b << 29 | b >> 35) ^ n) * 0x9E3779B97F4A7C15u;
    return h ^ h >> 31;
}

static_assert(TextArena::kFewestRemembered >= 8, "shortHash reads whole words");

// Whether two texts of `size` bytes, kFewestRemembered (8) to kMostRemembered, are the same:
// words of eight bytes compared inline, the last one ending with the texts.
bool sameShortText(const char* a, const char* b, std::size_t size) {
    static_assert(TextArena::kFewestRemembered >= 8);
    std::uint64_t x, y;
    for (std::size_t i = 0; i + 8 < size; i += 8) {
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    std::memcpy(&x, a + size - 8, 8);
    std::memcpy(&y, b + size - 8, 8);
    return x == y;
}

// Storage that a cell cannot point at is of no use to the store.
void checkHeld(const void* data, std::size_t size) {
    if (!CellRef::canHold(data, size)) throw std::bad_alloc();
}

bool remembered(std::string_view text) {
    return text.size() >= TextArena::kFewestRemembered && text.size() <= TextArena::kMostRemembered;
}

}  // namespace

TextArena::TextArena(std::shared_ptr<const std::string> text)
    : _kept(std::move(text)), _used(_kept->size()) {
    checkHeld(_kept->data(), _kept->size());
}

const char* TextArena::_find(std::string_view text, std::uint64_t hash) {
    Remembered* pair = _pairOf(hash);
    const auto tag = static_cast<std::uint16_t>(hash);
    for (int way = 0; way < 2; ++way) {
        Remembered& slot = pair[way];
        if (slot.size == text.size() && slot.tag == tag &&
            sameShortText(slot.data, text.data(), text.size())) {
            slot.metAgain = true;
            return slot.data;
        }
    }
    return nullptr;
}

void TextArena::_remember(const Remembered& entry, std::uint64_t hash) {
    // A text met again outlives those met once: a column of texts that never repeat (numbers
    // that count up) passes through the other place of the pair. When both were met again, both
    // start over.
    Remembered* pair = _pairOf(hash);
    Remembered* place = &pair[0];
    if (pair[0].metAgain) {
        if (pair[1].metAgain) {
            pair[0].metAgain = pair[1].metAgain = false;
        } else {
            place = &pair[1];
        }
    }
    *place = entry;
    place->tag = static_cast<std::uint16_t>(hash);
}

TextArena::Remembered* TextArena::_pairOf(std::uint64_t hash) {
    return &_table[(hash >> (64 - _tableBits)) & ~std::size_t{1}];
}

void TextArena::_growTable() {
    constexpr unsigned kFewestBits = 12;
    constexpr unsigned kMostBits = 16;
    if (_capacity < kBlock) return;
    unsigned bits = kFewestBits;
    while (bits < kMostBits && (std::size_t{256} << (bits + 1)) <= _capacity) ++bits;
    if (bits <= _tableBits) return;
    std::unique_ptr<Remembered[]> old = std::move(_table);
    const std::size_t oldSlots = _tableBits == 0 ? 0 : std::size_t{1} << _tableBits;
    _table = std::make_unique<Remembered[]>(std::size_t{1} << bits);
    _tableBits = bits;
    // Those met again first, so that they keep their place.
    for (const bool metAgain : {true, false}) {
        for (std::size_t i = 0; i < oldSlots; ++i) {
            if (old[i].size != 0 && old[i].metAgain == metAgain) {
                _remember(old[i], shortHash({old[i].data, old[i].size}));
            }
        }
    }
}

char* TextArena::allocate(std::size_t size) {
    _lastSize = size;
    _lastHasOwnBlock = false;
    if (size > _left) {
        // A text larger than a block gets a block of its own, so a block is never mostly empty
        // because of one long text; the current block stays in use for the next short ones.
        if (size > kBlock / 4) {
            _blocks.push_back({std::make_unique<char[]>(size), size});
            checkHeld(_blocks.back().data.get(), size);
            _capacity += size;
            _used += size;
            _lastHasOwnBlock = true;
            return _blocks.back().data.get();
        }
        if (_capacity == 0 && size <= kFirstBlock) {
            checkHeld(_first, kFirstBlock);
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
    const std::size_t blockSize = std::max(
        _leastBlock,
        _capacity < kBlock
            ? std::max(size, std::min(std::max(_capacity * 7, kFirstBlock), kBlock - _capacity))
            : std::clamp(_capacity / 8, kBlock, kBlock * 64));
    _blocks.push_back({std::unique_ptr<char[]>(new char[blockSize]), blockSize});
    checkHeld(_blocks.back().data.get(), blockSize);
    if (blockSize >= kBlock) adviseHugePages(_blocks.back().data.get(), blockSize);
    _next = _blocks.back().data.get();
    _left = blockSize;
    _capacity += blockSize;
    _growTable();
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
    // Hashed once, for the look-up and for remembering the new copy.
    const bool remember = remembered(text);
    const std::uint64_t hash = remember ? shortHash(text) : 0;
    if (_table && remember) {
        if (const char* found = _find(text, hash)) {
            _lastSize = 0;
            return {found, text.size()};
        }
    }
    char* data = allocate(text.size());
    std::memcpy(data, text.data(), text.size());
    // A new block may have made the table or grown it.
    if (_table && remember) _remember({data, static_cast<std::uint32_t>(text.size())}, hash);
    return {data, text.size()};
}

const char* TextArena::addRecord(std::string_view text) {
    if (!_records) _records = std::make_unique<decltype(_records)::element_type>();
    const auto [it, added] = _records->try_emplace(text, nullptr);
    if (!added) return it->second;
    try {
        const LongText record{text.data(), text.size()};
        char* const data = allocate(sizeof record);
        std::memcpy(data, &record, sizeof record);
        _lastSize = 0;
        it->second = data;
        return data;
    } catch (...) {
        _records->erase(it);
        throw;
    }
}

std::string_view TextArena::keepLast(const char* data, std::size_t size) {
    const std::string_view text(size == 0 ? nullptr : data, size);
    if (!_table || !remembered(text)) return text;
    const std::uint64_t hash = shortHash(text);
    if (const char* found = _find(text, hash)) {
        shrinkLast(size);
        _lastSize = 0;
        return {found, size};
    }
    _remember({data, static_cast<std::uint32_t>(size)}, hash);
    return text;
}

}  // namespace quarn::detail
