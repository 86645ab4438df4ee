#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quarn {

// Where a text of kLongText bytes or more lies: a cell keeps only the address of this record,
// which the store holds in an arena of its own, beside its texts.
struct LongText {
    const char* data;
    std::size_t size;
};

// The text of one cell, kept in an arena of the sheet (or one it shares) or a static text: its
// address and its length in eight bytes, the address in the upper 48 bits (the addresses of the
// library's storage fit them, see TextArena) and the length in the lower 16. A text of kLongText
// bytes or more, rare, is reached through a LongText record instead, the length bits all set.
// The cell's style is kept apart (see CellArray), since most sheets have a handful of styles.
class CellRef {
  public:
    // The length from which a text is reached through a record.
    static constexpr std::size_t kLongText = 0xFFFF;

    constexpr CellRef() = default;

    // The reference of a text shorter than kLongText bytes.
    static CellRef shortText(std::string_view text) {
        return CellRef(address(text.data()) << kSizeBits | text.size());
    }
    // The reference of a text through its record (a LongText at any alignment), which must
    // outlive the reference.
    static CellRef longText(const char* record) {
        return CellRef(address(record) << kSizeBits | kLongText);
    }
    // Whether the `size` bytes at `data` lie below the addresses that a reference can hold: the
    // storage of texts and records is checked as it is taken from the system.
    static bool canHold(const void* data, std::size_t size) {
        return (address(data) + size) >> (64 - kSizeBits) == 0;
    }

    std::string_view text() const {
        const std::size_t size = _bits & kLongText;
        if (size == kLongText) [[unlikely]] {
            return _record();
        }
        return {_pointer(), size};
    }
    const char* data() const { return text().data(); }
    std::size_t size() const {
        const std::size_t size = _bits & kLongText;
        if (size == kLongText) [[unlikely]] {
            return _record().size();
        }
        return size;
    }
    bool empty() const { return (_bits & kLongText) == 0; }
    // Whether the text is reached through a record, and where that lies.
    bool isLong() const { return (_bits & kLongText) == kLongText; }
    const char* recordData() const { return _pointer(); }
    // The same reference: the same address and length, or the same record.
    bool operator==(const CellRef&) const = default;

  private:
    static constexpr unsigned kSizeBits = 16;

    static std::uint64_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
    constexpr explicit CellRef(std::uint64_t bits) : _bits(bits) {}
    const char* _pointer() const {
        return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(_bits >> kSizeBits));
    }
    std::string_view _record() const {
        LongText record;
        std::memcpy(&record, _pointer(), sizeof record);
        return {record.data, record.size};
    }

    std::uint64_t _bits = 0;
};
static_assert(sizeof(CellRef) == 8);

// The palette indices of a stretch of cells, as CellArray keeps them: none at all while every
// cell has the default style, then one, two or four bytes each, as the largest index needs.
class StyleIndices {
  public:
    StyleIndices() = default;
    // `bytes` (0, 1, 2 or 4) per index at `data`.
    StyleIndices(const void* data, unsigned bytes)
        : _data(static_cast<const unsigned char*>(data)), _bytes(bytes) {}

    std::uint32_t operator[](std::size_t i) const {
        switch (_bytes) {
            case 0:
                return 0;
            case 1:
                return _data[i];
            case 2: {
                std::uint16_t v;
                std::memcpy(&v, _data + 2 * i, sizeof v);
                return v;
            }
            default: {
                std::uint32_t v;
                std::memcpy(&v, _data + 4 * i, sizeof v);
                return v;
            }
        }
    }
    // The indices from the `offset`th on.
    StyleIndices from(std::size_t offset) const {
        return _bytes == 0 ? *this : StyleIndices(_data + offset * _bytes, _bytes);
    }
    unsigned bytes() const { return _bytes; }
    const void* data() const { return _data; }

  private:
    const unsigned char* _data = nullptr;
    unsigned _bytes = 0;
};

namespace detail {

// A growable flat array of cells: their texts in one column of CellRef, their palette indices in
// another, of StyleIndices' widths (none while every style is the default one), widened as a
// larger index comes. A sheet of millions of cells must not stand in memory twice while its
// array grows: large columns are mapped pages of their own, which grow in place (on Linux the
// kernel moves the pages instead of copying them), so growing costs neither a copy nor a second
// column. What a column holds follows from the capacity and the width, so that an array costs a
// workbook of many small sheets little.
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
    // The bytes taken from the system for both columns.
    std::size_t capacityBytes() const;
    CellRef* data() { return _textData(); }
    const CellRef* data() const { return _textData(); }
    CellRef* begin() { return _textData(); }
    CellRef* end() { return _textData() + _size; }
    const CellRef* begin() const { return _textData(); }
    const CellRef* end() const { return _textData() + _size; }
    // The text of cell `i`.
    CellRef& operator[](std::size_t i) { return _textData()[i]; }
    const CellRef& operator[](std::size_t i) const { return _textData()[i]; }
    CellRef back() const { return _textData()[_size - 1]; }
    // The palette index of cell `i`, and those of all cells.
    std::uint32_t style(std::size_t i) const { return styles()[i]; }
    StyleIndices styles() const { return {_styles, _styleBytes}; }
    // The bytes each palette index takes now (0 while every one is the default style's).
    unsigned styleBytes() const { return _styleBytes; }

    // Inline, with what is rare out of line: a reader calls it for every cell.
    [[gnu::always_inline]] void push_back(CellRef text, std::uint32_t style = 0) {
        // The count is kept in a local: the styles are written as bytes, which may alias it.
        const std::size_t n = _size;
        if (n == _capacity) _grow(n + 1);
        _textData()[n] = text;
        _size = n + 1;
        // Two tests for the common columns: one byte per index, and none (where a caller that
        // gives the default style has one test left).
        if (_styleBytes == 1) {
            if (style <= 0xFF) [[likely]] {
                _styles[n] = static_cast<unsigned char>(style);
                return;
            }
        } else if (_styleBytes == 0) {
            if (style == 0) [[likely]]
                return;
        }
        _putStyle(n, style);
    }
    // Appends `count` copies of a cell.
    void append(std::size_t count, CellRef text, std::uint32_t style = 0);
    // Appends `count` cells that the caller writes at once, before anything else is done with
    // the array: the place of their texts. Their styles are set with copyStyles (or left at
    // whatever the room held), before the array is read.
    CellRef* extend(std::size_t count) {
        reserve(_size + count);
        CellRef* const out = _textData() + _size;
        _size += count;
        return out;
    }
    // Sets the palette indices of the cells [at, at + count) to those of the cells
    // [from, from + count) of `source` (this array too), each mapped through `map` (the source
    // palette's index to this one's; null keeps the index).
    void copyStyles(std::size_t at, const CellArray& source, std::size_t from, std::size_t count,
                    const std::uint32_t* map);
    // Appends the cells [from, to) of this array.
    void appendOwn(std::size_t from, std::size_t to);
    // Keeps the first `count` cells; growing fills with empty cells of the default style.
    void resize(std::size_t count);
    void reserve(std::size_t count) {
        if (count > _capacity) _grow(count);
    }
    // Gives back the room beyond the cells.
    void shrinkToFit();
    void clear() { _size = 0; }
    // Has the system provide the pages of the room for the texts of cells [from, to) now, on
    // the calling thread, rather than as each page is first written (fresh pages are cleared
    // when first touched, which is costly on a thread that has much else to do). The cells'
    // contents are not touched, so another thread may write cells meanwhile, and their styles
    // (whose column may widen meanwhile, and takes a fraction of the pages) are left alone; the
    // room must not move (grow) during the call. Does nothing where the system cannot.
    void populate(std::size_t from, std::size_t to) const;

  private:
    CellRef* _textData() const { return _texts; }
    void _grow(std::size_t needed);
    void _reallocate(std::size_t capacity);
    // Room for palette indices as large as `style`, the first `keep` indices kept.
    void _widenStyles(std::uint64_t style, std::size_t keep);
    // Sets the index of the last cell, `i`, widening the column first when it needs.
    void _putStyle(std::size_t i, std::uint32_t style);

    void _release();

    CellRef* _texts = nullptr;
    unsigned char* _styles = nullptr;  // null while _styleBytes is 0
    std::size_t _size = 0;
    std::size_t _capacity = 0;
    unsigned _styleBytes = 0;
};

}  // namespace detail

}  // namespace quarn
