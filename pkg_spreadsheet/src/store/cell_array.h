#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn {

// One cell of a sheet: its text, kept in an arena of the sheet (or one it shares), and its style
// as an index into the sheet's palette. Sixteen bytes, whatever the text.
struct CellRef {
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t style = 0;  // index into the palette; 0 is the default style

    std::string_view text() const { return {data, size}; }
};
static_assert(sizeof(CellRef) == 16);

namespace detail {

// A growable flat array of cells. A sheet of millions of cells must not stand in memory twice
// while its array grows: large arrays are mapped pages that grow in place (on Linux the kernel
// moves the pages instead of copying them), so growing costs neither a copy nor a second array.
class CellArray {
  public:
    CellArray() = default;
    CellArray(const CellArray& other);
    CellArray& operator=(const CellArray& other);
    CellArray(CellArray&& other) noexcept;
    CellArray& operator=(CellArray&& other) noexcept;
    ~CellArray();

    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    std::size_t capacity() const { return _capacity; }
    CellRef* data() { return _data; }
    const CellRef* data() const { return _data; }
    CellRef* begin() { return _data; }
    CellRef* end() { return _data + _size; }
    const CellRef* begin() const { return _data; }
    const CellRef* end() const { return _data + _size; }
    CellRef& operator[](std::size_t i) { return _data[i]; }
    const CellRef& operator[](std::size_t i) const { return _data[i]; }
    CellRef& back() { return _data[_size - 1]; }

    void push_back(const CellRef& cell) {
        if (_size == _capacity) _grow(_size + 1);
        _data[_size++] = cell;
    }
    // Appends `count` copies of `cell`.
    void append(std::size_t count, const CellRef& cell);
    // Appends `count` cells that the caller writes at once, before anything else is done with
    // the array: their place.
    CellRef* extend(std::size_t count) {
        reserve(_size + count);
        CellRef* const out = _data + _size;
        _size += count;
        return out;
    }
    // Appends the cells [from, to) of this array.
    void appendOwn(std::size_t from, std::size_t to);
    // Keeps the first `count` cells; growing fills with empty cells.
    void resize(std::size_t count);
    void reserve(std::size_t count) {
        if (count > _capacity) _grow(count);
    }
    // Gives back the room beyond the cells.
    void shrinkToFit();
    void clear() { _size = 0; }
    // Has the system provide the pages of the room for cells [from, to) now, on the calling
    // thread, rather than as each page is first written (fresh pages are cleared when first
    // touched, which is costly on a thread that has much else to do). The cells' contents are not
    // touched, so another thread may write cells meanwhile; the room must not move (grow) during
    // the call. Does nothing where the system cannot.
    void populate(std::size_t from, std::size_t to) const;

  private:
    void _grow(std::size_t needed);
    void _reallocate(std::size_t capacity);
    void _release();

    CellRef* _data = nullptr;
    std::size_t _size = 0;
    std::size_t _capacity = 0;
    bool _mapped = false;
};

}  // namespace detail

}  // namespace quarn
