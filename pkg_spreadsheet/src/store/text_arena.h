#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::detail {

// Stable storage for the texts of a sheet: texts are copied into a few large blocks and never
// move, so a cell can refer to its text by address. Nothing is freed until the arena goes.
class TextArena {
  public:
    TextArena() = default;
    // An arena whose texts include those of `text`, kept alive as long as the arena: cells may
    // point into it without copying.
    explicit TextArena(std::shared_ptr<const std::string> text)
        : _kept(std::move(text)), _used(_kept->size()) {}
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;

    // Copies the text in and returns a view of the copy. The empty text costs nothing.
    std::string_view add(std::string_view text);
    // Room for `size` bytes that the caller fills; the bytes stay where they are.
    char* allocate(std::size_t size);
    // Gives back the last `unused` bytes of the last allocation, when fewer were used.
    void shrinkLast(std::size_t unused);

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

  private:
    struct Block {
        std::unique_ptr<char[]> data;
        std::size_t size;
    };

    // Starts a block that holds at least `size` bytes.
    void _newBlock(std::size_t size);

    std::shared_ptr<const std::string> _kept;
    std::vector<Block> _blocks;
    char* _next = nullptr;
    std::size_t _left = 0;
    std::size_t _capacity = 0;
    std::size_t _used = 0;
    // The last allocation, which shrinkLast may give back in part. A text with a block of its own
    // keeps the whole block; only the bytes counted as used change.
    std::size_t _lastSize = 0;
    bool _lastHasOwnBlock = false;
    // Whether the first block is in use.
    bool _firstTaken = false;
    char _first[kFirstBlock];
};

}  // namespace quarn::detail
