#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../../../parallel/row_join.h"
#include "xlsx_decoder.h"

namespace quarn {

namespace xlsx {

// The format's own limits; a reference beyond them would make us fill millions of gap cells.
constexpr std::int64_t kMaxRows = 1048576;
constexpr std::int64_t kMaxColumns = 16384;

}  // namespace xlsx

// Reads the rows of one worksheet, or of one piece of it, into a table. The workbook's shared
// strings and styles are only read, so several readers may work on one decoder at once; all that
// changes while reading is here.
class XlsxDecoder::RowReader {
  public:
    RowReader(const XlsxDecoder& book, std::string_view part) : _book(book), _part(part) {}

    // Reads a piece: each row is ended as it stands (no gap rows before it; one without a value
    // left empty) and recorded in `records`, with what it counted in `bounds`, the piece's own.
    void recordRows(std::vector<detail::RowRecord>* records, const ReadBounds* bounds) {
        _records = records;
        _bounds = bounds;
    }

    // Reads the worksheet element and the rows of its sheetData.
    void parseWorksheet(xml::XmlReader& reader, SpreadsheetTable& table);

  private:
    void _parseRow(xml::XmlReader& reader, SpreadsheetTable& table);
    void _parseCell(xml::XmlReader& reader, SpreadsheetTable& table);
    CellValue _parseNumericCell(std::int64_t styleIndex, bool hasStyle);
    std::int64_t _getRowNumber(std::string_view r) const;
    std::int64_t _getCellNumber(std::string_view r) const;

    // The part, row and cell being read.
    std::string _where() const {
        std::string where(_part);
        if (!_rowRef.empty()) where += ": row " + text::forMessage(_rowRef);
        if (!_cellRef.empty()) where += ": cell " + text::forMessage(_cellRef);
        return where;
    }
    template <typename Error>
    [[noreturn]] void _fail(const std::string& message) const {
        throw Error(_where() + ": " + message);
    }

    // A copy of an attribute value used past its tag, whose views end with the token.
    // References, types and style indexes fit the bytes inside.
    class KeptText {
      public:
        std::string_view keep(std::string_view value) {
            if (value.size() <= sizeof _short) {
                std::memcpy(_short, value.data(), value.size());
                return {_short, value.size()};
            }
            _long.assign(value);
            return _long;
        }

      private:
        char _short[24];
        std::string _long;
    };

    const XlsxDecoder& _book;
    std::string_view _part;
    std::string_view _rowRef;
    std::string_view _cellRef;
    // Scratch texts reused for every cell.
    std::string _vText;
    KeptText _rowRefText, _cellRefText, _cellTypeText, _cellStyleText;
    RunReader _runReader;
    // Whether the table keeps the shared strings' arena already.
    bool _keepsSharedStrings = false;
    // Reading a piece: the records of its rows and its bounds.
    std::vector<detail::RowRecord>* _records = nullptr;
    const ReadBounds* _bounds = nullptr;
};

}  // namespace quarn
