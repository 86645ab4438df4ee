#pragma once

#include <tsl/ordered_map.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_archive.h"
#include "models/spreadsheet_table.h"

namespace quarn {

using TableMap = tsl::ordered_map<std::string, SpreadsheetTable>;

// The base of the workbook decoders: opens the archive, tells the format from its contents and
// supplies the table bookkeeping that both decoders share.
class SpreadsheetDecoder {
  public:
    virtual ~SpreadsheetDecoder() = default;

    // Opens the bytes as a ZIP archive and decodes it; the result's tables are complete.
    // Throws UnsupportedError "Spreadsheet format unsupported" when the format is not known.
    static std::unique_ptr<SpreadsheetDecoder> decodeBytes(std::string_view bytes);

    const TableMap& tables() const { return _tables; }
    TableMap& tables() { return _tables; }

    static const tsl::ordered_map<std::string, std::string>& _spreasheetExtensionMap();

    // The most cells (rows times columns, an empty row counting as one) that a decoded sheet may
    // hold. A few hundred bytes of a workbook can describe billions of cells, through a far-off
    // cell or repeats; beyond this bound the read stops with a clear error instead of exhausting
    // memory.
    static constexpr std::int64_t kMaxCells = 50'000'000;

  protected:
    explicit SpreadsheetDecoder(std::shared_ptr<ZipArchive> archive)
        : _archive(std::move(archive)) {}

    static bool _isEmptyRow(const ValueRow& row);
    static bool _isNotEmptyRow(const ValueRow& row) { return !_isEmptyRow(row); }
    static void _countFilledColumn(SpreadsheetTable& table, const ValueRow& row,
                                   const CellValue& value);
    static void _countFilledRow(SpreadsheetTable& table, const ValueRow& row);
    static void _normalizeTable(SpreadsheetTable& table);

    std::shared_ptr<ZipArchive> _archive;
    TableMap _tables;

  private:
    static std::unique_ptr<SpreadsheetDecoder> _newSpreadsheetDecoder(
        std::shared_ptr<ZipArchive> archive);
};

// Cell references: "B12" -> [2, 12] (column, row, from 1).
std::vector<std::int64_t> cellCoordsFromCellId(std::string_view cellId);
std::int64_t lettersToNumeric(std::string_view letters);
char32_t _letterOnly(char32_t c);

// Every "\r\n" becomes "\n"; a lone "\r" stays.
std::string _normalizeNewLine(std::string_view s);

}  // namespace quarn
