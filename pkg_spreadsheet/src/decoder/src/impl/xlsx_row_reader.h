#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "../../../parallel/row_join.h"
#include "../calendar/date_time_text.h"
#include "xlsx_decoder.h"

namespace quarn {

namespace xlsx {

// The format's own limits; a reference beyond them would make us fill millions of gap cells.
constexpr std::int64_t kMaxRows = 1048576;
constexpr std::int64_t kMaxColumns = 16384;

}  // namespace xlsx

// Reads the rows of one worksheet, or of one piece of it, into a table. The workbook's shared
// strings and styles are only read, so several readers may work on one decoder at once; all that
// changes while reading is here. A reader reads into one table: it keeps what it has looked up
// in the table's palette.
class XlsxDecoder::RowReader {
  public:
    RowReader(const XlsxDecoder& book, std::string_view part) : _book(book), _part(part) {
        std::fill(std::begin(_paletteIndices), std::end(_paletteIndices), kUnknownIndex);
    }

    // Reads a piece: each row is ended as it stands (no gap rows before it; one without a value
    // left empty) and recorded in `records`, with what it counted in `bounds`, the piece's own.
    void recordRows(std::vector<detail::RowRecord>* records, const ReadBounds* bounds) {
        _records = records;
        _bounds = bounds;
    }

    // Reads the worksheet element and the rows of its sheetData.
    void parseWorksheet(xml::XmlReader& reader, SpreadsheetTable& table);

  private:
    // What a cell's `t` attribute makes of its value.
    enum class CellType : std::uint8_t {
        Number,
        SharedString,
        Boolean,
        Error,
        FormulaText,
        Inline
    };

    void _parseRow(xml::XmlReader& reader, SpreadsheetTable& table);
    // Inlined into _parseRow, its one caller: a call for every cell would save and restore the
    // registers the row's reading keeps.
    [[gnu::always_inline]] inline void _parseCell(xml::XmlReader& reader, SpreadsheetTable& table);
    // Adds the value of a cell of numbers (of no other type); false when it has no value.
    bool _addNumericCell(SpreadsheetTable& table, std::string_view v, std::int64_t styleIndex,
                         bool hasStyle);
    void _addDateTime(SpreadsheetTable& table, const text::Number& number, std::int64_t styleIndex);
    text::Number _number(std::string_view v) const;
    std::int64_t _getRowNumber(std::string_view r) const;
    std::int64_t _getCellNumber(std::string_view r) const;
    // The column of a reference made of one to three capital letters and the row's own
    // reference, which is then all the reference says (see _where); 0 for any other.
    std::int64_t _columnInRow(std::string_view r) const;

    // The palette index of the cell format `styleIndex` (-1 for none), looked up in the table
    // once per cell format.
    std::uint32_t _paletteIndex(SpreadsheetTable& table, std::int64_t styleIndex) {
        const std::uint64_t slot = styleIndex < 0 ? 0 : static_cast<std::uint64_t>(styleIndex) + 1;
        if (slot >= kCachedStyles) [[unlikely]]
            return table.styleIndex(_cellStyle(styleIndex));
        std::uint32_t& index = _paletteIndices[slot];
        if (index == kUnknownIndex) [[unlikely]]
            index = table.styleIndex(_cellStyle(styleIndex));
        return index;
    }
    // The decoded style of a cell format: the default one without a format, none (nullptr) for
    // one the styles part does not define, so that later styles stay on their cells.
    const CellStyle* _cellStyle(std::int64_t styleIndex) const {
        if (styleIndex < 0) return CellStyle::defaultStyle();
        if (styleIndex < static_cast<std::int64_t>(_book._cellStyles.size())) {
            return _book._cellStyles[static_cast<std::size_t>(styleIndex)];
        }
        return nullptr;
    }

    // The part, row and cell being read.
    std::string _where() const {
        std::string where = text::forMessage(_part);
        if (!_rowRef.empty()) where += ": row " + text::forMessage(_rowRef);
        if (_cellColumn != 0) {
            where +=
                ": cell " + text::forMessage(_columnLetters(_cellColumn) + std::string(_rowRef));
        } else if (!_cellRef.empty()) {
            where += ": cell " + text::forMessage(_cellRef);
        }
        return where;
    }
    // The letters of a column from 1, as references write them.
    static std::string _columnLetters(std::int64_t column) {
        std::string letters;
        for (; column > 0; column = (column - 1) / 26) {
            letters.insert(letters.begin(), static_cast<char>('A' + (column - 1) % 26));
        }
        return letters;
    }
    template <typename Error>
    [[noreturn]] void _fail(const std::string& message) const {
        throw Error(_where() + ": " + message);
    }

    // A copy of an attribute value used past its tag, whose views end with the token.
    // References and style indexes fit the bytes inside.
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
    // Whether the row's reference is one to eighteen digits, which cell references may repeat.
    bool _rowRefDigits = false;
    // The first and the last four bytes of such a reference of four or more digits.
    std::uint64_t _rowRefHead = 0;
    std::uint64_t _rowRefTail = 0;
    // The cell's reference: its column when the reference is its letters and the row's
    // reference, else a copy of it.
    std::int64_t _cellColumn = 0;
    std::string_view _cellRef;
    // The text of a value element: up to kShortValue bytes of one text without a CR are copied
    // here, anything else is gathered in _vText.
    static constexpr std::size_t kShortValue = 16;
    char _vShort[kShortValue];
    std::string _vText;
    // The runs of an inline string.
    std::string _inlineText;
    KeptText _rowRefText, _cellRefText, _cellStyleText;
    RunReader _runReader;
    // The palette index of the first cell formats (slot 0 for cells without one), once known.
    static constexpr std::size_t kCachedStyles = 64;
    static constexpr std::uint32_t kUnknownIndex = UINT32_MAX;
    std::uint32_t _paletteIndices[kCachedStyles];
    DateTimeText _dateTimeText;
    // Whether the table keeps the shared strings' arena already.
    bool _keepsSharedStrings = false;
    // Reading a piece: the records of its rows and its bounds.
    std::vector<detail::RowRecord>* _records = nullptr;
    const ReadBounds* _bounds = nullptr;
};

}  // namespace quarn
