#include "sheet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pkg_core.h"

namespace quarn {

namespace {

// Lead bytes of the UTF-8 sequences that can start a white-space character or a soft hyphen:
// U+0085, U+00A0, U+00AD (0xC2), U+1680 (0xE1), U+2000..U+205F (0xE2), U+3000 (0xE3), U+FEFF
// (0xEF).
bool mayStartTrimmable(unsigned char b) {
    return b == 0xC2 || b == 0xE1 || b == 0xE2 || b == 0xE3 || b == 0xEF;
}

inline bool isBreakOrTab(char c) {
    return c == '\r' || c == '\n' || c == '\t';
}

// True when the text holds a line feed, a carriage return or a tab. Eight bytes are looked at a
// time: a word without a byte below 0x0E holds none of them.
bool hasBreakOrTab(std::string_view s) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const char* p = s.data();
    std::size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (((word - kOnes * 0x0E) & ~word & kHighs) == 0) continue;
        for (std::size_t k = 0; k < 8; ++k) {
            if (isBreakOrTab(p[k])) return true;
        }
    }
    for (; n > 0; ++p, --n) {
        if (isBreakOrTab(*p)) return true;
    }
    return false;
}

// True when the conversion of a cell could change it: it holds a line break or a tab, or its
// first or last character is white space or its first a soft hyphen. Most cells need nothing, so
// this look costs no allocation and reads the text at most once.
bool mayNeedConversion(const std::string& cell) {
    if (cell.empty()) return false;
    const auto first = static_cast<unsigned char>(cell.front());
    const auto last = static_cast<unsigned char>(cell.back());
    if (first <= 0x20 || mayStartTrimmable(first)) return true;
    if (last <= 0x20) return true;
    if (last >= 0x80) {
        // Find the start of the last character and test it exactly.
        std::size_t lead = cell.size() - 1;
        while (lead > 0 && cell.size() - lead < 4 &&
               (static_cast<unsigned char>(cell[lead]) & 0xC0) == 0x80) {
            --lead;
        }
        std::size_t next = lead;
        const char32_t c = text::nextCodePoint(cell, next);
        if (next == cell.size() && text::isWhitespace(c)) return true;
    }
    return hasBreakOrTab(cell);
}

}  // namespace

Sheet::Sheet(std::vector<Row> data_, std::vector<StyleRow> style_)
    : data(std::move(data_)),
      style(std::move(style_)),
      rowIndexer(&Sheet::_defaultRowIndexer),
      columnIndexer(&Sheet::_defaultColumnIndexer) {
    _doUpdate(true);
}

const std::shared_ptr<Sheet>& Sheet::zero() {
    static const std::shared_ptr<Sheet> empty = std::make_shared<Sheet>();
    return empty;
}

int64_t Sheet::getColumnCount() const {
    return data.empty() ? 0 : static_cast<int64_t>(data.front().size());
}

void Sheet::doRemoveRowsWhere(const RowPredicate& predicate) {
    if (data.size() < 2) {
        _doUpdate();
        return;
    }
    // Rows are offered from the last to the second and only marked; removing them at once
    // afterwards keeps the work linear. A marked row sits above every row still to be offered, so
    // the predicate sees exactly the rows it would see with removal one by one.
    std::vector<bool> removed(data.size(), false);
    const auto compact = [&removed](auto& rows) {
        std::size_t out = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i < removed.size() && removed[i]) continue;
            if (out != i) rows[out] = std::move(rows[i]);
            ++out;
        }
        rows.resize(out);
    };
    try {
        for (std::size_t i = data.size() - 1; i >= 1; --i) {
            if (predicate(data[i])) removed[i] = true;
        }
    } catch (...) {
        // Rows accepted before the failure stay removed; the sheet is not normalised again.
        compact(data);
        compact(style);
        throw;
    }
    compact(data);
    compact(style);
    _doUpdate();
}

std::string Sheet::toString() const {
    std::string out;
    appendText(out);
    return out;
}

void Sheet::appendText(std::string& out) const {
    std::size_t size = 0;
    for (const Row& row : data) {
        for (const std::string& cell : row) size += cell.size() + 1;  // the tab or the line feed
        if (row.empty()) size += 1;
    }
    out.reserve(out.size() + size);
    for (const Row& row : data) {
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (j > 0) out += '\t';
            out += row[j];
        }
        out += '\n';
    }
}

std::string Sheet::_doConvertSpecialCharactersOnCell(std::string_view cell) {
    std::string replaced;
    replaced.reserve(cell.size() + 8);
    for (std::size_t i = 0; i < cell.size(); ++i) {
        const char c = cell[i];
        if (c == '\r' && i + 1 < cell.size() && cell[i + 1] == '\n') {
            replaced += "&crlf;";
            ++i;
        } else if (c == '\n') {
            replaced += "&hrt;";
        } else if (c == '\r') {
            replaced += "&srt;";
        } else if (c == '\t') {
            replaced += "&tab;";
        } else {
            replaced += c;
        }
    }
    std::string_view trimmed = text::trim(replaced);
    // One leading soft hyphen goes; the rest is not trimmed again.
    if (trimmed.size() >= 2 && static_cast<unsigned char>(trimmed[0]) == 0xC2 &&
        static_cast<unsigned char>(trimmed[1]) == 0xAD) {
        trimmed.remove_prefix(2);
    }
    return std::string(trimmed);
}

void Sheet::_doUpdate(bool convertSpecialCharacters) {
    _doAdjustRowsToLength(_getMaximumRowLength());
    if (convertSpecialCharacters) _doConvertSpecialCharacters();
    if (const std::size_t n = _getEmptyLastColumns(); n > 0) _doRemoveLastColumns(n);
    if (const std::size_t m = _getEmptyLastRows(); m > 0) _doRemoveLastRows(m);
    _doUpdateIndex();
}

std::size_t Sheet::_getMaximumRowLength() const {
    std::size_t longest = 0;
    for (const Row& row : data) longest = std::max(longest, row.size());
    return longest;
}

void Sheet::_doAdjustRowsToLength(std::size_t length) {
    if (style.size() < data.size()) style.resize(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i].size() < length) data[i].resize(length);
        if (style[i].size() < data[i].size()) style[i].resize(data[i].size());  // default Style
    }
}

void Sheet::_doConvertSpecialCharacters() {
    for (Row& row : data) {
        for (std::string& cell : row) {
            if (!mayNeedConversion(cell)) continue;
            std::string converted = _doConvertSpecialCharactersOnCell(cell);
            if (converted != cell) cell = std::move(converted);
        }
    }
}

std::size_t Sheet::_getEmptyLastColumns() const {
    if (data.empty() || data.front().empty()) return 0;
    const std::size_t width = data.front().size();
    for (std::size_t i = 1; i <= width; ++i) {
        for (const Row& row : data) {
            if (row.size() < i) return i - 1;
            if (!row[row.size() - i].empty()) return i - 1;
        }
    }
    return 0;  // every cell is empty: the sheet keeps its shape
}

void Sheet::_doRemoveLastColumns(std::size_t n) {
    const std::size_t width = data.front().size();
    const std::size_t from = width - std::min(n, width);
    const auto cut = [&](auto& row) {
        if (row.size() <= from) return;
        row.erase(row.begin() + static_cast<std::ptrdiff_t>(from),
                  row.begin() + static_cast<std::ptrdiff_t>(std::min(width, row.size())));
    };
    for (std::size_t i = 0; i < data.size(); ++i) {
        cut(data[i]);
        if (i < style.size()) cut(style[i]);
    }
}

std::size_t Sheet::_getEmptyLastRows() const {
    for (std::size_t i = data.size(); i-- > 0;) {
        for (const std::string& cell : data[i]) {
            if (!cell.empty()) return data.size() - 1 - i;
        }
    }
    return 0;  // every row is empty: the sheet keeps its shape
}

void Sheet::_doRemoveLastRows(std::size_t m) {
    const std::size_t rows = data.size();
    const std::size_t from = rows - std::min(m, rows);
    data.resize(from);
    if (style.size() > from) {
        style.erase(style.begin() + static_cast<std::ptrdiff_t>(from),
                    style.begin() + static_cast<std::ptrdiff_t>(std::min(rows, style.size())));
    }
}

void Sheet::_doUpdateIndex() {
    index.clear();
    // The maps are refilled in place; taking over the freshly built contents is the same as
    // adding their entries one by one in order.
    index.rowIndex = rowIndexer(*this);
    index.columnIndex = columnIndexer(*this);
}

OrderedIndexMap Sheet::_defaultRowIndexer(const Sheet& sheet) {
    OrderedIndexMap map;
    if (sheet.data.empty() || sheet.getColumnCount() == 0) return map;
    const std::vector<Row>& rows = sheet.data;
    map.reserve(rows.size());
    // Every row's cells lie in a block of their own; the first cell of a row some way ahead is
    // asked for early, so its key is at hand when its turn comes.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i + kAhead < rows.size()) __builtin_prefetch(rows[i + kAhead].data());
        if (!rows[i].empty()) map[rows[i].front()] = static_cast<std::int64_t>(i);
    }
    return map;
}

OrderedIndexMap Sheet::_defaultColumnIndexer(const Sheet& sheet) {
    OrderedIndexMap map;
    if (sheet.data.empty() || sheet.getColumnCount() == 0) return map;
    const Row& first = sheet.data.front();
    for (std::size_t j = 0; j < first.size(); ++j) map[first[j]] = static_cast<std::int64_t>(j);
    return map;
}

}  // namespace quarn
