#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cell_array.h"

namespace quarn::detail {

// Stable storage for the texts of a sheet: texts are copied into a few large blocks and never
// move, so a cell can refer to its text by address. Nothing is freed until the arena goes. Every
// byte of it lies where a CellRef can point (storage elsewhere is refused as memory the system
// does not have).
class TextArena {
  public:
    TextArena() = default;
    // An arena whose texts include those of `text`, kept alive as long as the arena: cells may
    // point into it without copying.
    explicit TextArena(std::shared_ptr<const std::string> text);
    // An arena whose blocks hold at least `leastBlock` bytes: arenas that several pieces of one
    // large read fill in turn take large blocks from the start, on huge pages (see kBlock).
    explicit TextArena(std::size_t leastBlock) : _leastBlock(leastBlock) {}
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;

    // Copies the text in and returns a view of the copy, or of an earlier copy of the same
    // short text that the arena remembers (see kMostRemembered). The empty text costs nothing.
    std::string_view add(std::string_view text);
    // Room for `size` bytes that the caller fills; the bytes stay where they are.
    char* allocate(std::size_t size);
    // Gives back the last `unused` bytes of the last allocation, when fewer were used.
    void shrinkLast(std::size_t unused);
    // The text the caller wrote into the last allocation, `size` bytes at `data` (shrunk to
    // them): a view of those bytes, or of an earlier copy of the same short text, when the
    // arena remembers one, and then the bytes are given back.
    std::string_view keepLast(const char* data, std::size_t size);
    // A record of where a text of any length lies (a LongText, not aligned), for a cell to point
    // at (see CellRef::longText): the one made before for the same place and length, if any, so
    // that cells that hold one long text (a shared string, say) share one record.
    const char* addRecord(std::string_view text);

    // The bytes taken from the system for blocks.
    std::size_t capacityBytes() const { return _capacity; }
    // The bytes handed out.
    std::size_t usedBytes() const { return _used; }
    // Whether the `size` bytes at `data` lie in one block of the arena or in its kept text.
    bool holds(const char* data, std::size_t size) const;

    // The smallest block; a text larger than a quarter of it gets a block of its own.
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    // The first block of an arena, held in the arena itself, so that a sheet of a few short
    // texts takes no block of its own.
    static constexpr std::size_t kFirstBlock = 64;
    // Texts of kFewestRemembered to kMostRemembered bytes are looked up among those added
    // before, once the arena holds kBlock bytes: a large sheet holds the same dates, times,
    // codes and names in many cells, which then share one copy. Shorter texts save too little
    // for the look-up. The table grows with the arena, at one place per 256 bytes of blocks (up
    // to 65536 places, two for each text).
    static constexpr std::size_t kFewestRemembered = 8;
    static constexpr std::size_t kMostRemembered = 32;

  private:
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size;
    };

    // Starts a block that holds at least `size` bytes.
    void _newBlock(std::size_t size);

    struct Remembered {
        const char* data = nullptr;
        std::uint32_t size = 0;
        // Whether the text was looked up and found since it was remembered.
        bool metAgain = false;
        // Bits of the text's hash that its place does not say: a text that is not this one is
        // mostly told apart here, without reading the remembered bytes (far off in the arena).
        std::uint16_t tag = 0;
    };
    // The two places of the table where a text of this hash may be remembered.
    Remembered* _pairOf(std::uint64_t hash);
    // The remembered copy of `text` (whose shortHash is `hash`), or null.
    const char* _find(std::string_view text, std::uint64_t hash);
    void _remember(const Remembered& entry, std::uint64_t hash);
    // Makes the table as large as the arena's blocks call for, keeping what it remembers.
    void _growTable();

    struct PlaceHash {
        std::size_t operator()(std::string_view text) const {
            return std::hash<const void*>()(text.data()) ^ text.size();
        }
    };
    struct SamePlace {
        bool operator()(std::string_view a, std::string_view b) const {
            return a.data() == b.data() && a.size() == b.size();
        }
    };
    // The records made, by the place and length of their texts; none until the first.
    std::unique_ptr<std::unordered_map<std::string_view, const char*, PlaceHash, SamePlace>>
        _records;

    std::shared_ptr<const std::string> _kept;
    std::size_t _leastBlock = 0;
    std::vector<Block> _blocks;
    char* _next = nullptr;
    std::size_t _left = 0;
    std::size_t _capacity = 0;
    std::size_t _used = 0;
    // The last allocation, which shrinkLast may give back in part. A text with a block of its own
    // keeps the whole block; only the bytes counted as used change.
    std::size_t _lastSize = 0;
    bool _lastHasOwnBlock = false;
    // The short texts remembered; none until the arena holds kBlock bytes.
    std::unique_ptr<Remembered[]> _table;
    unsigned _tableBits = 0;
    // Whether the first block is in use.
    bool _firstTaken = false;
    char _first[kFirstBlock];
};

}  // namespace quarn::detail
