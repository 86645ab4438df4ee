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
    void addCell(CellValue&& value, const CellStyle* style, std::int64_t repeat,
                 const std::string& repeatError) {
        _decoder._addCell(std::move(value), style, repeat, repeatError);
    }
    void addText(std::string_view text, const CellStyle* style, std::int64_t repeat,
                 const std::string& repeatError) {
        _decoder._row.addCell(*_decoder._table, text, style, repeat, repeatError);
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
    _add(
        table, isPresent(value),
        [&value](SpreadsheetTable& t, std::uint32_t index) { t.addValue(std::move(value), index); },
        style, repeat, repeatError);
}

inline void OdsDecoder::OpenRow::addCell(SpreadsheetTable& table, std::string_view text,
                                         const CellStyle* style, std::int64_t repeat,
                                         const std::string& repeatError) {
    _add(
        table, true, [text](SpreadsheetTable& t, std::uint32_t index) { t.addText(text, index); },
        style, repeat, repeatError);
}

template <class Put>
inline void OdsDecoder::OpenRow::_add(SpreadsheetTable& table, bool present, const Put& put,
                                      const CellStyle* style, std::int64_t repeat,
                                      const std::string& repeatError) {
    if (!present) {
        if (!repeatError.empty() && pendingCellError.empty()) pendingCellError = repeatError;
        pendingCells.push_back({repeat, style});
        return;
    }
    // The held cells are kept now, and so are their repeat counts read.
    if (!pendingCellError.empty()) throw FormatError(pendingCellError);
    if (!repeatError.empty()) throw FormatError(repeatError);
    hasValue = true;
    SheetBuilder& cells = table.cells();
    for (const PendingCell& cell : pendingCells) {
        if (cell.repeat > 0) cells.addEmptyCells(cell.repeat, table.styleIndex(cell.style));
    }
    pendingCells.clear();
    if (repeat > 0) {
        // A repeated cell is stored once; its copies share the text.
        put(table, table.styleIndex(style));
        cells.repeatLastCell(repeat - 1);
        _countFilledColumn(table, true);
    } else {
        // A value repeated no times adds no cell, but the cells before it count as filled.
        table.maxCols = std::max(table.maxCols, static_cast<std::int64_t>(cells.pendingCells()));
    }
}

}  // namespace quarn
