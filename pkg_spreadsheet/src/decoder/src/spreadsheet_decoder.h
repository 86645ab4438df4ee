#pragma once

#include <tsl/ordered_map.h>

#include <cstdint>
#include <functional>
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

// The sheets a read decodes, by name as the workbook stores them; the others are passed over
// without their parts being opened. A name the workbook lacks is no error.
struct SheetFilter {
    std::vector<std::string> names;
    bool keeps(std::string_view name) const {
        for (const std::string& n : names) {
            if (n == name) return true;
        }
        return false;
    }
};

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
    // `sheets`, when given, chooses the sheets decoded; it must outlive the call.
    static std::unique_ptr<SpreadsheetDecoder> decodeBytes(std::string_view bytes,
                                                           ReadBounds* bounds = nullptr,
                                                           unsigned threads = 1,
                                                           const SheetFilter* sheets = nullptr);
    // As decodeBytes, over bytes read at positions (from a file: only what the decoding asks
    // for is read).
    static std::unique_ptr<SpreadsheetDecoder> decodeArchive(
        std::shared_ptr<const ArchiveBytes> bytes, ReadBounds* bounds = nullptr,
        unsigned threads = 1, const SheetFilter* sheets = nullptr);

    const TableMap& tables() const { return _tables; }
    TableMap& tables() { return _tables; }

    static const tsl::ordered_map<std::string, std::string>& _spreasheetExtensionMap();

    // The most cells a workbook may hold (see ReadBounds).
    static constexpr std::int64_t kMaxCells = ReadBounds::kMaxCells;

  protected:
    // Without bounds, the decoder keeps bounds of its own, those of a small file.
    SpreadsheetDecoder(std::shared_ptr<ZipArchive> archive, ReadBounds* bounds,
                       unsigned threads = 1, const SheetFilter* sheets = nullptr);

    // Whether the read decodes the sheet of that name.
    bool _keepsSheet(std::string_view name) const {
        return _sheetFilter == nullptr || _sheetFilter->keeps(name);
    }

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
    // The sheets decoded; null for all. Valid while the decoder's constructor runs.
    const SheetFilter* _sheetFilter = nullptr;

  private:
    // The decoding of decodeBytes and decodeArchive: `open` makes the archive over the bounds.
    static std::unique_ptr<SpreadsheetDecoder> _decode(
        std::uint64_t size, const std::function<std::shared_ptr<ZipArchive>(ReadBounds*)>& open,
        ReadBounds* bounds, unsigned threads, const SheetFilter* sheets);
    static std::unique_ptr<SpreadsheetDecoder> _newSpreadsheetDecoder(
        std::shared_ptr<ZipArchive> archive, ReadBounds* bounds, unsigned threads,
        const SheetFilter* sheets);
};

// Cell references: "B12" -> [2, 12] (column, row, from 1).
std::vector<std::int64_t> cellCoordsFromCellId(std::string_view cellId);
std::int64_t lettersToNumeric(std::string_view letters);
char32_t _letterOnly(char32_t c);

}  // namespace quarn
