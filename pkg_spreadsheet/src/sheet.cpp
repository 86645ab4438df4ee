#include "sheet.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <unordered_map>

#include "cell_rule.h"
#include "parallel/piece_sizes.h"
#include "parallel/workers.h"
#include "pkg_core.h"
#include "store/sheet_builder.h"
#include "store/sheet_text.h"
#include "store/text_arena.h"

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
// this look costs no allocation and reads the text at most once. It is made for every cell, so it
// is always inlined, however large the loops that call it.
[[gnu::always_inline]] inline bool mayNeedConversion(std::string_view cell, bool mayHoldBreaks) {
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
    return mayHoldBreaks && hasBreakOrTab(cell);
}

// The trimming of the cell rule: white space at both ends, then one leading soft hyphen; the rest
// is not trimmed again. Only narrows the view.
std::string_view trimCell(std::string_view cell) {
    std::string_view trimmed = text::trim(cell);
    if (trimmed.size() >= 2 && static_cast<unsigned char>(trimmed[0]) == 0xC2 &&
        static_cast<unsigned char>(trimmed[1]) == 0xAD) {
        trimmed.remove_prefix(2);
    }
    return trimmed;
}

// The cell rule: line breaks and tabs become markers, then the cell is trimmed.
std::string convertCellText(std::string_view cell) {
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
    return std::string(trimCell(replaced));
}

// `total` things cut into at most `most` ranges of `length` things (the last may be shorter), none
// of them empty: the pieces that a large sheet is worked on in.
struct Ranges {
    std::size_t count;
    std::size_t length;
    std::size_t total;

    std::size_t from(std::size_t range) const { return range * length; }
    std::size_t to(std::size_t range) const { return std::min(total, (range + 1) * length); }
};

Ranges cutIntoRanges(std::size_t total, std::size_t most) {
    most = std::clamp<std::size_t>(most, 1, std::max<std::size_t>(total, 1));
    const std::size_t length = (total + most - 1) / most;
    return {length == 0 ? 0 : (total + length - 1) / length, length, total};
}

// A converted text that cells share, remembered by the address of the text it came from.
struct ConvertedText {
    std::size_t size;  // of the text it came from: a shorter text may start at the same address
    std::string_view result;
};
// Texts from this size on are remembered; shorter ones are converted again, which costs less than
// looking them up.
constexpr std::size_t kRememberFrom = 64;

// Converts the cells [from, to) of `cells`, giving each its new text through setText(i, text).
// newText(text) stores the converted text of a text that holds a line break or a tab; trimming
// only narrows the view, so any other cell keeps (a part of) its own text. A long text that many
// cells hold is looked at once, however many cells hold it.
template <class SetText, class NewText>
void convertCells(std::span<const CellRef> cells, std::size_t from, std::size_t to,
                  bool mayHoldBreaks, const SetText& setText, const NewText& newText) {
    std::unordered_map<const char*, ConvertedText> converted;
    for (std::size_t i = from; i < to; ++i) {
        const std::string_view text = cells[i].text();
        if (text.size() >= kRememberFrom) {
            const auto it = converted.find(text.data());
            if (it != converted.end() && it->second.size == text.size()) {
                setText(i, it->second.result);
                continue;
            }
        }
        std::string_view result = text;
        if (mayNeedConversion(text, mayHoldBreaks)) {
            result = hasBreakOrTab(text) ? newText(text) : trimCell(text);
        }
        if (text.size() >= kRememberFrom) converted[text.data()] = {text.size(), result};
        setText(i, result);
    }
}

}  // namespace

std::string_view detail::normalCellText(std::string_view cell, bool mayHoldBreaks,
                                        std::string& converted) {
    if (!mayNeedConversion(cell, mayHoldBreaks)) return cell;
    if (!hasBreakOrTab(cell)) return trimCell(cell);
    converted = convertCellText(cell);
    return converted;
}

Sheet::Sheet(const std::vector<Row>& data, const std::vector<StyleRow>& style)
    : rowIndexer(&Sheet::_defaultRowIndexer), columnIndexer(&Sheet::_defaultColumnIndexer) {
    std::size_t width = 0;
    for (const Row& row : data) width = std::max(width, row.size());
    detail::SheetBuilder builder;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const StyleRow* styles = i < style.size() ? &style[i] : nullptr;
        auto styleAt = [&](std::size_t j) {
            return styles != nullptr && j < styles->size() ? builder.styleIndex((*styles)[j]) : 0;
        };
        const Row& row = data[i];
        for (std::size_t j = 0; j < row.size(); ++j) builder.addCell(row[j], styleAt(j));
        // Rows are filled up to the widest; a cell added so keeps a style its row was given.
        for (std::size_t j = row.size(); j < width; ++j) builder.addEmptyCells(1, styleAt(j));
        builder.endRow();
    }
    _store = builder.finish(data.size(), width);
    _doUpdate(true);
}

Sheet::Sheet(SheetStore store, unsigned threads)
    : rowIndexer(&Sheet::_defaultRowIndexer),
      columnIndexer(&Sheet::_defaultColumnIndexer),
      _store(std::move(store)) {
    const detail::ThreadBudget::Scope budget(threads);
    _doUpdate(true, threads);
}

const std::shared_ptr<Sheet>& Sheet::zero() {
    static const std::shared_ptr<Sheet> empty = std::make_shared<Sheet>();
    return empty;
}

int64_t Sheet::getColumnCount() const {
    return _store.rows() == 0 ? 0 : static_cast<int64_t>(_store.columns());
}

std::vector<Row> Sheet::toRows() const {
    std::vector<Row> out;
    out.reserve(_store.rows());
    for (const RowView r : rows()) out.push_back(r.toRow());
    return out;
}

std::vector<StyleRow> Sheet::toStyleRows() const {
    std::vector<StyleRow> out;
    out.reserve(_store.rows());
    for (const RowView r : rows()) {
        StyleRow& styles = out.emplace_back();
        styles.reserve(r.size());
        for (std::size_t j = 0; j < r.size(); ++j) styles.push_back(r.style(j));
    }
    return out;
}

void Sheet::doRemoveRowsWhere(const RowPredicate& predicate) {
    const std::size_t rowCount = _store.rows();
    // Nothing to offer and nothing to normalise: an empty sheet is left as it is. The shared
    // zero() sheet is one of them, so threads that filter their own empty workbooks write
    // nothing that they share.
    if (rowCount == 0) return;
    if (rowCount < 2) {
        _doUpdate();
        return;
    }
    // Rows are offered from the last to the second and only marked; removing them at once
    // afterwards keeps the work linear. A marked row sits above every row still to be offered, so
    // the predicate sees exactly the rows it would see with removal one by one.
    std::vector<bool> removed(rowCount, false);
    const auto compact = [&] { _store._removeRows(removed); };
    try {
        for (std::size_t i = rowCount - 1; i >= 1; --i) {
            if (predicate(row(i))) removed[i] = true;
        }
    } catch (...) {
        // Rows accepted before the failure stay removed; the sheet is not normalised again, but
        // its index describes the rows it now has.
        compact();
        _doUpdateIndex();
        throw;
    }
    compact();
    _doUpdate();
}

const SheetStore& detail::storeOf(const Sheet& sheet) {
    return sheet._store;
}

std::string Sheet::toString(unsigned threads) const {
    std::string out;
    appendText(out, threads);
    return out;
}

void Sheet::appendText(std::string& out, unsigned threads) const {
    const detail::ThreadBudget::Scope budget(threads);
    const std::size_t rowCount = _store.rows();
    const std::size_t columns = _store.columns();
    const detail::Workers workers(
        rowCount * columns >= detail::pieceSizes().parallelFromCells ? threads : 1);
    if (workers.parallel() && rowCount > 1) {
        // Ranges of rows: the size of each one's text is counted, then each is written into its
        // place in the text.
        const Ranges ranges = cutIntoRanges(rowCount, std::size_t{workers.count()} * 4);
        std::vector<std::size_t> offsets(ranges.count + 1, 0);
        workers.forEach(ranges.count, [&](std::size_t range) {
            offsets[range + 1] = detail::sheetTextBytes(_store, ranges.from(range) * columns,
                                                        ranges.to(range) * columns);
        });
        std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
        const std::size_t start = out.size();
        out.resize(start + offsets.back());
        workers.forEach(ranges.count, [&](std::size_t range) {
            detail::formatSheetText(_store, ranges.from(range) * columns,
                                    ranges.to(range) * columns,
                                    out.data() + start + offsets[range]);
        });
        return;
    }
    detail::appendSheetText(_store, out);
}

std::string Sheet::_doConvertSpecialCharactersOnCell(std::string_view cell) {
    return convertCellText(cell);
}

void Sheet::_doUpdate(bool convertSpecialCharacters, unsigned threads) {
    // Every row reads as wide as the sheet from the start, so filling up has nothing to do.
    if (convertSpecialCharacters) _doConvertSpecialCharacters(threads);
    if (const std::size_t n = _getEmptyLastColumns(threads); n > 0) _doRemoveLastColumns(n);
    if (const std::size_t m = _getEmptyLastRows(); m > 0) _doRemoveLastRows(m);
    detail::checkStore(_store);
    _doUpdateIndex();
}

void Sheet::_doConvertSpecialCharacters(unsigned threads) {
    // Each stored cell once, however many rows share it.
    const std::span<const CellRef> cells = _store.storedCells();
    const bool mayHoldBreaks = _store.mayHoldBreaks();
    const auto setText = [this](std::size_t i, std::string_view text) { _store._setText(i, text); };
    const detail::PieceSizes& sizes = detail::pieceSizes();
    const detail::Workers workers(cells.size() >= sizes.parallelFromCells ? threads : 1);
    if (!workers.parallel()) {
        convertCells(cells, 0, cells.size(), mayHoldBreaks, setText, [this](std::string_view text) {
            return _store._addText(convertCellText(text));
        });
        return;
    }
    // Ranges of cells in row order, each converted on one thread into an arena of its own (the
    // store's arena is not shared between threads). A long text that several ranges hold is
    // converted and stored once for all of them, as on one thread, so that a text shared by a
    // whole column is not stored once per range.
    const Ranges ranges = cutIntoRanges(
        cells.size(),
        std::min<std::size_t>(cells.size() / std::max<std::size_t>(sizes.convertRangeCells, 1),
                              std::size_t{workers.count()} * 4));
    std::vector<std::shared_ptr<detail::TextArena>> arenas(ranges.count);
    std::mutex longTextsMutex;
    std::unordered_map<const char*, ConvertedText> longTexts;
    workers.forEach(ranges.count, [&](std::size_t range) {
        std::shared_ptr<detail::TextArena>& arena = arenas[range];
        const auto store = [&arena](std::string_view converted) {
            if (!arena) arena = std::make_shared<detail::TextArena>();
            return arena->add(converted);
        };
        const auto addOnce = [&](std::string_view text) {
            // Converted before the lock is taken, so that ranges full of long texts convert them
            // at the same time.
            const std::string converted = convertCellText(text);
            if (text.size() < kRememberFrom) return store(converted);
            const std::lock_guard<std::mutex> lock(longTextsMutex);
            const auto it = longTexts.find(text.data());
            if (it != longTexts.end() && it->second.size == text.size()) {
                return it->second.result;
            }
            const std::string_view result = store(converted);
            longTexts[text.data()] = {text.size(), result};
            return result;
        };
        convertCells(cells, ranges.from(range), ranges.to(range), mayHoldBreaks, setText, addOnce);
    });
    // The arenas are kept in the order of their ranges, so that the store is the same after every
    // run with the same count of threads.
    for (auto& arena : arenas) {
        if (arena) _store._shared.push_back(std::move(arena));
    }
}

namespace {

// The columns up to the last one that holds a text in the rows [from, to), or `used` when that is
// more. A row that shares the cells of the one before it is not looked at again.
std::size_t usedColumns(const SheetStore& store, std::size_t from, std::size_t to,
                        std::size_t used) {
    for (std::size_t r = from; r < to; ++r) {
        if (r > from && store.repeatsRowBefore(r)) continue;
        const CellRef* const cells = store.rowCells(r);
        std::size_t n = store.rowSize(r);
        while (n > used && cells[n - 1].empty()) --n;
        used = std::max(used, n);
    }
    return used;
}

}  // namespace

std::size_t Sheet::_getEmptyLastColumns(unsigned threads) const {
    const std::size_t width = _store.columns();
    const std::size_t rowCount = _store.rows();
    if (rowCount == 0 || width == 0) return 0;
    const detail::Workers workers(
        _store.storedCells().size() >= detail::pieceSizes().parallelFromCells ? threads : 1);
    std::size_t used = 0;  // the columns up to the last one with a text
    if (workers.parallel() && rowCount > 1) {
        const Ranges ranges = cutIntoRanges(rowCount, std::size_t{workers.count()} * 4);
        std::vector<std::size_t> usedIn(ranges.count, 0);
        workers.forEach(ranges.count, [&](std::size_t range) {
            usedIn[range] = usedColumns(_store, ranges.from(range), ranges.to(range), 0);
        });
        for (const std::size_t u : usedIn) used = std::max(used, u);
    } else {
        used = usedColumns(_store, 0, rowCount, 0);
    }
    return used == 0 ? 0 : width - used;  // every cell is empty: the sheet keeps its shape
}

void Sheet::_doRemoveLastColumns(std::size_t n) {
    const std::size_t width = _store.columns();
    _store._keepColumns(width - std::min(n, width));
}

std::size_t Sheet::_getEmptyLastRows() const {
    const std::size_t rowCount = _store.rows();
    for (std::size_t i = rowCount; i-- > 0;) {
        const CellRef* const cells = _store.rowCells(i);
        const std::size_t n = _store.rowSize(i);
        for (std::size_t j = 0; j < n; ++j) {
            if (!cells[j].empty()) return rowCount - 1 - i;
        }
    }
    return 0;  // every row is empty: the sheet keeps its shape
}

void Sheet::_doRemoveLastRows(std::size_t m) {
    const std::size_t rowCount = _store.rows();
    _store._keepRows(rowCount - std::min(m, rowCount));
}

void Sheet::_doUpdateIndex() {
    // A change of the rows is never made while the sheet is read, so nothing else uses the
    // index now.
    delete _indexCache.index.exchange(nullptr, std::memory_order_acq_rel);
}

const Index& Sheet::index() const {
    if (const Index* built = _indexCache.index.load(std::memory_order_acquire)) return *built;
    const std::lock_guard<std::mutex> lock(_indexCache.building);
    if (const Index* built = _indexCache.index.load(std::memory_order_acquire)) return *built;
    auto made = std::make_unique<Index>();
    made->rowIndex = rowIndexer(*this);
    made->columnIndex = columnIndexer(*this);
    const Index* built = made.release();
    _indexCache.index.store(built, std::memory_order_release);
    return *built;
}

OrderedIndexMap Sheet::_defaultRowIndexer(const Sheet& sheet) {
    OrderedIndexMap map;
    if (sheet.getRowCount() == 0 || sheet.getColumnCount() == 0) return map;
    map.reserve(sheet.getRowCount());
    for (std::size_t i = 0; i < sheet.getRowCount(); ++i) {
        map[std::string(sheet.cell(i, 0))] = static_cast<std::int64_t>(i);
    }
    return map;
}

OrderedIndexMap Sheet::_defaultColumnIndexer(const Sheet& sheet) {
    OrderedIndexMap map;
    if (sheet.getRowCount() == 0 || sheet.getColumnCount() == 0) return map;
    const RowView first = sheet.row(0);
    for (std::size_t j = 0; j < first.size(); ++j) {
        map[std::string(first[j])] = static_cast<std::int64_t>(j);
    }
    return map;
}

}  // namespace quarn
