#include "spreadsheet_table.h"

#include <charconv>
#include <cmath>

#include "pkg_core.h"

namespace quarn {

// The text of a real exactly as text::formatReal gives it, taken the short way for the reals a
// sheet mostly holds: those written with a few decimals (12.5, 0.25, -1999.99). formatReal
// writes the fewest digits that read back as the same double. Here they are found by scaling by
// 10^k for k = 0, 1, 2, ... and rounding to an integer m until m / 10^k reads back as the
// value. Below 2^50 after scaling, a double's spacing is under a quarter of 10^-k, so the
// rounding finds the one integer that can do so and no other k-decimal text reads back as the
// value: the first k gives formatReal's digits, with its last decimal never a zero. Everything
// else (more decimals, very large or very small magnitudes) takes the general way.
std::string realText(double v) {
    static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
    constexpr int kMaxDecimals = 6;
    const double a = std::fabs(v);
    if (!(a >= 1e-5 && a < 0x1p50)) return text::formatReal(v);
    for (int k = 0; k <= kMaxDecimals; ++k) {
        const double scaled = a * kPowers[k];
        if (scaled >= 0x1p50) break;
        // Exact: below 2^50 the spacing of doubles is at most 1/8, so adding a half is exact.
        const auto m = static_cast<std::uint64_t>(scaled + 0.5);
        // An integer below 2^53 divided by an exact power of ten: the correctly rounded double
        // of the decimal m / 10^k, as reading its text gives.
        if (static_cast<double>(m) / kPowers[k] != a) continue;
        char buf[48];
        char* p = buf;
        if (v < 0) *p++ = '-';
        const auto scale = static_cast<std::uint64_t>(kPowers[k]);
        p = std::to_chars(p, buf + sizeof buf, m / scale).ptr;
        *p++ = '.';
        if (k == 0) {
            *p++ = '0';
        } else {
            std::uint64_t fraction = m % scale;
            for (int i = k - 1; i >= 0; --i) {
                p[i] = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            p += k;
        }
        return std::string(buf, p);
    }
    return text::formatReal(v);
}

void SpreadsheetTable::_startBuilding() {
    _building = std::make_unique<Building>(_bounds);
}

SpreadsheetTable::SpreadsheetTable(const SpreadsheetTable& other)
    : maxRows(other.maxRows),
      maxCols(other.maxCols),
      rowHasValue(other.rowHasValue),
      store(other.store),
      _bounds(other._bounds),
      _building(other._building ? std::make_unique<Building>(*other._building) : nullptr),
      _styleOwner(other._styleOwner),
      _paletteStyles(other._paletteStyles) {}

std::uint32_t SpreadsheetTable::_findStyleIndex(const CellStyle* style) {
    // A workbook uses a handful of styles: a short list beats hashing a million times.
    SheetBuilder& builder = cells();
    std::vector<std::pair<const CellStyle*, std::uint32_t>>& indices = _building->styleIndices;
    auto found = [this, style](std::uint32_t index) {
        _building->lastStyle = style;
        _building->lastIndex = index;
        return index;
    };
    for (const auto& [key, index] : indices) {
        if (key == style) return found(index);
    }
    Style::Props props;
    props.fontColor = style->foreground();
    props.backgroundColor = style->background();
    const std::uint32_t index = builder.addStyle(Style(props));
    indices.emplace_back(style, index);
    _paletteStyles.push_back(style);
    return found(index);
}

std::vector<std::uint32_t> SpreadsheetTable::mapPaletteOf(const SpreadsheetTable& other) {
    std::vector<std::uint32_t> map;
    map.reserve(other._paletteStyles.size() + 1);
    map.push_back(0);
    for (const CellStyle* style : other._paletteStyles) map.push_back(styleIndex(style));
    return map;
}

void SpreadsheetTable::finish(std::size_t rows, std::size_t columns) {
    store = cells().finish(rows, columns);
    _building.reset();
}

void SpreadsheetTable::addStoredText(std::string_view text, std::uint32_t style) {
    cells().addStoredCell(text, style);
}

void SpreadsheetTable::addInteger(std::int64_t value, std::uint32_t style) {
    constexpr std::size_t kRoom = 24;
    char* out = cells().reserveText(kRoom);
    const auto end = std::to_chars(out, out + kRoom, value).ptr;
    cells().addWrittenCell(out, static_cast<std::size_t>(end - out), kRoom, style);
}

void SpreadsheetTable::addReal(double value, std::uint32_t style) {
    cells().addCell(realText(value), style);
}

void SpreadsheetTable::addBoolean(bool value, std::uint32_t style) {
    static const std::string_view kTrue = "true";
    static const std::string_view kFalse = "false";
    // The two texts live in the program, not in an arena: every boolean cell points at them.
    cells().addStaticCell(value ? kTrue : kFalse, style);
}

void SpreadsheetTable::addValue(CellValue&& value, std::uint32_t style) {
    struct Visitor {
        SpreadsheetTable& table;
        std::uint32_t style;
        void operator()(std::monostate) const { table.cells().addEmptyCells(1, style); }
        void operator()(const std::string& s) const { table.addText(s, style); }
        void operator()(std::int64_t v) const { table.addInteger(v, style); }
        void operator()(double v) const { table.addReal(v, style); }
        void operator()(bool v) const { table.addBoolean(v, style); }
    };
    std::visit(Visitor{*this, style}, value);
}

std::vector<std::vector<std::string>> SpreadsheetTable::texts() const {
    std::vector<std::vector<std::string>> out(store.rows());
    for (std::size_t i = 0; i < store.rows(); ++i) {
        for (std::size_t j = 0; j < store.columns(); ++j) {
            out[i].emplace_back(store.cell(i, j).text());
        }
    }
    return out;
}

std::vector<std::vector<const CellStyle*>> SpreadsheetTable::styles() const {
    std::vector<std::vector<const CellStyle*>> out(store.rows());
    for (std::size_t i = 0; i < store.rows(); ++i) {
        for (std::size_t j = 0; j < store.columns(); ++j) {
            const std::uint32_t style = store.styleIndex(i, j);
            out[i].push_back(style == 0 ? nullptr : _paletteStyles[style - 1]);
        }
    }
    return out;
}

}  // namespace quarn
