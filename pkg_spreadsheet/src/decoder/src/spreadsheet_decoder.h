#pragma once

#include <tsl/ordered_map.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../parallel/workers.h"
#include "../../store/read_bounds.h"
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
    // `bounds` limits what the tables may hold; without it, the decoder keeps bounds of its own
    // for a workbook of that many bytes.
    // `threads` is how many threads the decoding may use (0: one per core; 1: none is started).
    // `sheets`, when given, names the sheets to read (as the tables are named after them); the
    // others are passed over without being built.
    static std::unique_ptr<SpreadsheetDecoder> decodeBytes(
        std::string_view bytes, ReadBounds* bounds = nullptr, unsigned threads = 1,
        const std::vector<std::string>* sheets = nullptr);

    const TableMap& tables() const { return _tables; }
    TableMap& tables() { return _tables; }

    static const tsl::ordered_map<std::string, std::string>& _spreasheetExtensionMap();

    // The most cells a workbook may hold (see ReadBounds).
    static constexpr std::int64_t kMaxCells = ReadBounds::kMaxCells;

  protected:
    // Without bounds, the decoder keeps bounds of its own, those of a small file.
    SpreadsheetDecoder(std::shared_ptr<ZipArchive> archive, ReadBounds* bounds,
                       unsigned threads = 1);

    // A new table that counts against the read's bounds.
    SpreadsheetTable _newTable() const { return SpreadsheetTable(_bounds, _cellStylePool.owner()); }
    // After a value was added to the row being built: the row and its width count as filled.
    static void _countFilledColumn(SpreadsheetTable& table, bool present);
    // After a row was ended: it counts as filled when it holds a value.
    static void _countFilledRow(SpreadsheetTable& table);
    // Cuts and pads the rows to the filled rectangle and keeps it in `table.store`.
    static void _normalizeTable(SpreadsheetTable& table);

    std::shared_ptr<ZipArchive> _archive;
    std::unique_ptr<ReadBounds> _ownBounds;
    ReadBounds* _bounds;
    TableMap _tables;
    // The cell styles of this read; the tables point into it.
    CellStylePool _cellStylePool;
    // The threads the decoding may use.
    detail::Workers _workers;

  private:
    static std::unique_ptr<SpreadsheetDecoder> _newSpreadsheetDecoder(
        std::shared_ptr<ZipArchive> archive, ReadBounds* bounds, unsigned threads,
        const std::vector<std::string>* sheets);
};

// Cell references: "B12" -> [2, 12] (column, row, from 1).
std::vector<std::int64_t> cellCoordsFromCellId(std::string_view cellId);
std::int64_t lettersToNumeric(std::string_view letters);
char32_t _letterOnly(char32_t c);

}  // namespace quarn
