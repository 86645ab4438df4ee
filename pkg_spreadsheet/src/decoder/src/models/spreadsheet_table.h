#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "../../../store/sheet_builder.h"
#include "../../../store/sheet_store.h"
#include "cell_style.h"

namespace quarn {

// The decoders write into the store through its building classes, which the library keeps to
// itself.
using detail::ReadBounds;
using detail::SheetBuilder;
using detail::TextArena;

// A decoded cell value: absent, text, integer, real or boolean.
using CellValue = std::variant<std::monostate, std::string, std::int64_t, double, bool>;

inline bool isPresent(const CellValue& v) {
    return !std::holds_alternative<std::monostate>(v);
}

// One decoded sheet, written by a decoder straight into a sheet store: each value becomes its text
// as it is read, each style an index into the sheet's palette. Row i is sheet row i + 1; cell j of
// a row is column j + 1. maxRows and maxCols follow the last row and the last column that hold a
// value; `finish` cuts and pads the rows to that rectangle.
class SpreadsheetTable {
  public:
    // `styleOwner` keeps alive the decoded styles that the table points at.
    explicit SpreadsheetTable(ReadBounds* bounds = nullptr,
                              std::shared_ptr<const void> styleOwner = nullptr)
        : _bounds(bounds), _styleOwner(std::move(styleOwner)) {}
    SpreadsheetTable(const SpreadsheetTable& other);
    SpreadsheetTable(SpreadsheetTable&&) noexcept = default;
    SpreadsheetTable& operator=(const SpreadsheetTable&) = delete;
    SpreadsheetTable& operator=(SpreadsheetTable&&) noexcept = default;

    // The builder of the rows; it exists from the first cell until `finish`, so that a finished
    // table holds little beyond its store (a workbook can hold many thousands of small tables).
    // Asked for at every cell: the making of the builder stays out of line, so that this is
    // inlined wherever it is called.
    SheetBuilder& cells() {
        if (!_building) [[unlikely]]
            _startBuilding();
        return _building->cells;
    }
    std::int64_t maxRows = 0;
    std::int64_t maxCols = 0;
    // Whether the row being built holds a value (an empty text counts as one).
    bool rowHasValue = false;
    // The finished rectangle, once the decoder is done with the sheet.
    SheetStore store;

    // Makes `store` of the first `rows` rows of `columns` cells built (see SheetBuilder::finish)
    // and lets the builder go.
    void finish(std::size_t rows, std::size_t columns);

    // The palette index of a decoded style; an absent entry (nullptr) has the default style.
    // Neighbouring cells mostly share their style: the last one asked for is answered here.
    std::uint32_t styleIndex(const CellStyle* style) {
        if (style == nullptr) return 0;
        if (_building && style == _building->lastStyle) return _building->lastIndex;
        return _findStyleIndex(style);
    }
    // For a table built apart whose cells are joined to this one: the index in this palette of
    // each entry of `other`'s palette, its styles taken in in their order.
    std::vector<std::uint32_t> mapPaletteOf(const SpreadsheetTable& other);

    // Appends a value to the row being built, as its text; an absent value is an empty cell.
    void addValue(CellValue&& value, std::uint32_t style);
    void addText(std::string_view text, std::uint32_t style) { cells().addCell(text, style); }
    void addInteger(std::int64_t value, std::uint32_t style);
    void addReal(double value, std::uint32_t style);
    void addBoolean(bool value, std::uint32_t style);
    // Appends a text that lives in an arena the store keeps (see SheetBuilder::keepArena).
    void addStoredText(std::string_view text, std::uint32_t style);

    // The texts and styles of the finished rectangle, row by row (for tests and tools).
    std::vector<std::vector<std::string>> texts() const;
    std::vector<std::vector<const CellStyle*>> styles() const;

  private:
    // What only building needs.
    struct Building {
        explicit Building(ReadBounds* bounds) : cells(bounds) {}
        SheetBuilder cells;
        std::vector<std::pair<const CellStyle*, std::uint32_t>> styleIndices;
        // The style styleIndex found last, and its index.
        const CellStyle* lastStyle = nullptr;
        std::uint32_t lastIndex = 0;
    };
    ReadBounds* _bounds;
    std::unique_ptr<Building> _building;
    void _startBuilding();
    std::uint32_t _findStyleIndex(const CellStyle* style);
    std::shared_ptr<const void> _styleOwner;
    // The decoded style of each palette entry after the default one, in the order added.
    std::vector<const CellStyle*> _paletteStyles;
};

// The text of a real number: the shortest form that reads back as the same real, with at least
// one decimal ("3.0", "0.1", "1e+21").
std::string realText(double value);

// Whether `s` is exactly the text that the table makes of the number it writes (std::to_chars
// of an integer, realText of a real), so that the number need not be read. True for "0", "-12",
// "3.25", "-0.125", "7.0": an integer of up to 18 digits without leading zeros, or a decimal of
// up to 15 digits with no leading zeros and no trailing zero but in "N.0", at least 10^-6.
//
// The text of a number is the text of its value when the value is what the reading of the text
// gives: an integer of at most 18 digits is read exactly and written back by std::to_chars
// digit for digit, so a text without a sign but "-", without leading zeros and no "-0" is that
// text already. A decimal D of at most 15 digits is read (readPlainReal) as the double d nearest
// to it, one correctly rounded division. realText writes d with k = 0, 1, ... 6 decimals, the
// first k whose rounding reads back as d, and text::formatReal's shortest digits otherwise.
// With K decimals, the last not a zero, D < 10^(15-K): the doubles around d lie less than
// 10^-K / 4 apart, so no decimal of fewer decimals reads back as d (it lies at least 10^-K
// from D, and both would lie within the spacing of d), and with K <= 6 the scaled value rounds
// to D's digits (below 2^50 the rounding errors stay under 1/4), so realText writes D. With
// more decimals, or d below realText's 10^-5, formatReal writes the shortest digits that read
// back as d: no two decimals of at most 15 digits read as the same double, so those are D's,
// written as a plain decimal from 10^-6 on. "N.0" is k = 0. The tests hold this against the
// long way, with the tricky cases.
[[gnu::always_inline]] inline bool isNormalNumber(std::string_view s) {
    const char* p = s.data();
    const char* const end = p + s.size();
    auto digit = [](char c) { return static_cast<unsigned char>(c - '0') <= 9; };
    const bool negative = p != end && *p == '-';
    p += negative;
    const char* const intStart = p;
    if (p == end || !digit(*p)) return false;
    const bool zeroInteger = *p == '0';
    ++p;
    if (!zeroInteger) {
        while (p != end && digit(*p)) ++p;
    }
    const auto intDigits = static_cast<std::size_t>(p - intStart);
    // "0" but not "-0".
    if (p == end) return intDigits <= 18 && !(zeroInteger && negative);
    if (*p != '.') return false;
    const char* const fracStart = ++p;
    while (p != end && digit(*p)) ++p;
    const auto fracDigits = static_cast<std::size_t>(p - fracStart);
    if (p != end || fracDigits == 0 || intDigits + fracDigits > 15) return false;
    if (end[-1] == '0') return fracDigits == 1 && !zeroInteger;
    if (!zeroInteger) return true;
    // Below 10^-6 formatReal writes an exponent.
    for (const char* k = fracStart; k != end && k != fracStart + 6; ++k) {
        if (*k != '0') return true;
    }
    return false;
}

}  // namespace quarn
