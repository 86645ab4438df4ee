#pragma once

// The building of the tables from the rows and cells that either pass reads. Adding a cell is
// defined here, inline: the streamed pass adds millions of them.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "ods_decoder.h"
#include "ods_styles.h"
#include "pkg_core.h"

namespace quarn {

// Rows that go straight into the read's tables.
class OdsDecoder::TableRows {
  public:
    explicit TableRows(OdsDecoder& decoder) : _decoder(decoder) {}
    void beginTable(const std::string& name) { _decoder._beginTable(name); }
    void beginRow() { _decoder._beginRow(); }
    void addText(std::string_view text, const CellStyle* style, std::int64_t repeat,
                 const std::string& repeatError) {
        _decoder._row.addText(*_decoder._table, text, style, repeat, repeatError);
    }
    void addBoolean(bool value, const CellStyle* style, std::int64_t repeat,
                    const std::string& repeatError) {
        _decoder._row.addBoolean(*_decoder._table, value, style, repeat, repeatError);
    }
    void addEmpty(const CellStyle* style, std::int64_t repeat, const std::string& repeatError) {
        _decoder._row.addEmpty(style, repeat, repeatError);
    }
    void endRow(std::int64_t repeat, const std::string& repeatError) {
        _decoder._endRow(repeat, repeatError);
    }
    void endTable() { _decoder._endTable(); }

    NamedStyles& named() { return _decoder._named; }
    void firstTable() { _decoder._atFirstTable = _decoder._bounds->mark(); }
    void lateStyleSeen() { _decoder._lateSeen = true; }
    void lateStyle(const ods::OpenStyle& style) {
        _decoder._putLateStyle(style.name, style.backgroundColor());
    }

  private:
    OdsDecoder& _decoder;
};

inline void OdsDecoder::_addCell(CellValue&& value, const CellStyle* style, std::int64_t repeat,
                                 const std::string& repeatError) {
    _row.addCell(*_table, std::move(value), style, repeat, repeatError);
}

inline void OdsDecoder::OpenRow::addCell(SpreadsheetTable& table, CellValue&& value,
                                         const CellStyle* style, std::int64_t repeat,
                                         const std::string& repeatError) {
    if (!isPresent(value)) {
        addEmpty(style, repeat, repeatError);
        return;
    }
    _add(
        table,
        [&value](SpreadsheetTable& t, std::uint32_t index) { t.addValue(std::move(value), index); },
        style, repeat, repeatError);
}

inline void OdsDecoder::OpenRow::addText(SpreadsheetTable& table, std::string_view text,
                                         const CellStyle* style, std::int64_t repeat,
                                         const std::string& repeatError) {
    _add(
        table, [text](SpreadsheetTable& t, std::uint32_t index) { t.addText(text, index); }, style,
        repeat, repeatError);
}

inline void OdsDecoder::OpenRow::addBoolean(SpreadsheetTable& table, bool value,
                                            const CellStyle* style, std::int64_t repeat,
                                            const std::string& repeatError) {
    _add(
        table, [value](SpreadsheetTable& t, std::uint32_t index) { t.addBoolean(value, index); },
        style, repeat, repeatError);
}

inline void OdsDecoder::OpenRow::addEmpty(const CellStyle* style, std::int64_t repeat,
                                          const std::string& repeatError) {
    // Held back: appended only if a cell with a value follows.
    if (!repeatError.empty() && pendingCellError.empty()) pendingCellError = repeatError;
    pendingCells.push_back({repeat, style});
}

template <class Put>
inline void OdsDecoder::OpenRow::_add(SpreadsheetTable& table, const Put& put,
                                      const CellStyle* style, std::int64_t repeat,
                                      const std::string& repeatError) {
    // The held cells are kept now, and so are their repeat counts read.
    if (!pendingCellError.empty() || !repeatError.empty()) [[unlikely]]
        _failRepeat(repeatError);
    hasValue = true;
    if (!pendingCells.empty()) _addPending(table);
    SheetBuilder& cells = table.cells();
    if (repeat > 0) [[likely]] {
        // A repeated cell is stored once; its copies share the text.
        put(table, table.styleIndex(style));
        if (repeat > 1) cells.repeatLastCell(repeat - 1);
        // Counted as _countFilledColumn counts a cell with a value.
        table.rowHasValue = true;
        table.maxCols = std::max(table.maxCols, static_cast<std::int64_t>(cells.pendingCells()));
    } else {
        // A value repeated no times adds no cell, but the cells before it count as filled.
        table.maxCols = std::max(table.maxCols, static_cast<std::int64_t>(cells.pendingCells()));
    }
}

}  // namespace quarn
