/*
 * Turns the bytes of a workbook into a decoder whose tables are already filled. Both public entry
 * points hand a way of opening the archive to one shared routine, which settles the bounds, picks
 * the ODS or XLSX decoder from the archive's entries and drops what only the decoding needed. The
 * counting helpers track, while rows are built, the smallest rectangle from the first cell that
 * holds every value, and normalizing cuts the table to it. The free functions at the end turn a
 * cell reference into column and row numbers.
 */
#include "spreadsheet_decoder.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "archive/archive_bytes.h"
#include "impl/ods_decoder.h"
#include "impl/xlsx_decoder.h"
#include "pkg_core.h"

namespace quarn {

const tsl::ordered_map<std::string, std::string>& SpreadsheetDecoder::_spreasheetExtensionMap() {
    static const tsl::ordered_map<std::string, std::string> map{
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    };
    return map;
}

SpreadsheetDecoder::SpreadsheetDecoder(std::shared_ptr<ZipArchive> archive, ReadBounds* bounds,
                                       unsigned threads, const SheetFilter* sheets)
    : _archive(std::move(archive)), _bounds(bounds), _workers(threads), _sheetFilter(sheets) {
    // Tables keep this pointer, so it must be set before a derived constructor makes any.
    if (_bounds == nullptr) {
        _ownBounds = std::make_unique<ReadBounds>("", 0);
        _bounds = _ownBounds.get();
    }
}

std::unique_ptr<SpreadsheetDecoder> SpreadsheetDecoder::decodeBytes(std::string_view bytes,
                                                                    ReadBounds* bounds,
                                                                    unsigned threads,
                                                                    const SheetFilter* sheets) {
    return _decode(
        bytes.size(), [&](ReadBounds* b) { return std::make_shared<ZipArchive>(bytes, b); }, bounds,
        threads, sheets);
}

std::unique_ptr<SpreadsheetDecoder> SpreadsheetDecoder::decodeArchive(
    std::shared_ptr<const ArchiveBytes> bytes, ReadBounds* bounds, unsigned threads,
    const SheetFilter* sheets) {
    return _decode(
        bytes->size(),
        [&](ReadBounds* b) { return std::make_shared<ZipArchive>(std::move(bytes), b); }, bounds,
        threads, sheets);
}

std::unique_ptr<SpreadsheetDecoder> SpreadsheetDecoder::_decode(
    std::uint64_t size, const std::function<std::shared_ptr<ZipArchive>(ReadBounds*)>& open,
    ReadBounds* bounds, unsigned threads, const SheetFilter* sheets) {
    // Held until the return, so it spans both the opening of the archive and the decoding, which
    // the decoder's constructor does.
    const detail::ThreadBudget::Scope budget(threads);
    std::unique_ptr<ReadBounds> own;
    if (bounds == nullptr) {
        own = std::make_unique<ReadBounds>("", static_cast<std::size_t>(size));
        bounds = own.get();
    }
    auto decoder = _newSpreadsheetDecoder(open(bounds), bounds, threads, sheets);
    if (own) {
        // Moving the unique_ptr leaves the ReadBounds at its address, so tables made during the
        // decoding still point at a live object. If decoding throws, the local owner frees it.
        decoder->_ownBounds = std::move(own);
        decoder->_bounds = decoder->_ownBounds.get();
    }
    // The tables are complete: the archive and the bytes under it are no longer needed.
    decoder->_archive.reset();
    // The filter belongs to the caller and need only outlive this call, so no pointer to it may
    // stay behind.
    decoder->_sheetFilter = nullptr;
    return decoder;
}

std::unique_ptr<SpreadsheetDecoder> SpreadsheetDecoder::_newSpreadsheetDecoder(
    std::shared_ptr<ZipArchive> archive, ReadBounds* bounds, unsigned threads,
    const SheetFilter* sheets) {
    // A mimetype entry decides alone: with any value but the ODS one the throw below is reached,
    // even if xl/workbook.xml exists.
    if (auto mimetype = archive->read("mimetype")) {
        text::requireUtf8(*mimetype, "mimetype");
        if (*mimetype == _spreasheetExtensionMap().at("ods")) {
            return std::make_unique<OdsDecoder>(std::move(archive), bounds, threads, sheets);
        }
    } else if (archive->contains("xl/workbook.xml")) {
        return std::make_unique<XlsxDecoder>(std::move(archive), bounds, threads, sheets);
    }
    throw UnsupportedError("Spreadsheet format unsupported");
}

void SpreadsheetDecoder::_countFilledColumn(SpreadsheetTable& table, bool present) {
    if (!present) return;
    table.rowHasValue = true;
    // The cell must already be appended: a value after two empty cells gives 3. Absent values
    // return above, so trailing empty cells never widen the table.
    const auto size = static_cast<std::int64_t>(table.cells().pendingCells());
    if (size > table.maxCols) table.maxCols = size;
}

void SpreadsheetDecoder::_countFilledRow(SpreadsheetTable& table) {
    const auto size = static_cast<std::int64_t>(table.cells().rowCount());
    // Empty rows raise nothing themselves, but a later filled row counts them: values in rows 1
    // and 4 only give 4.
    if (table.rowHasValue && size > table.maxRows) table.maxRows = size;
    table.rowHasValue = false;
}

void SpreadsheetDecoder::_normalizeTable(SpreadsheetTable& table) {
    // Without any value both counts are still 0 and the store is finished as 0 by 0.
    table.finish(static_cast<std::size_t>(table.maxRows), static_cast<std::size_t>(table.maxCols));
}

// Folds to upper case, 'b' (98) to 'B' (66); 0 marks anything that is not an ASCII letter.
char32_t _letterOnly(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c;
    if (c >= U'a' && c <= U'z') return c - 32;
    return 0;
}

std::int64_t lettersToNumeric(std::string_view letters) {
    // Wraps on absurdly long texts instead of overflowing: no real reference gets near that.
    std::uint64_t result = 0;
    std::size_t i = 0;
    while (i < letters.size()) {
        char32_t c = text::nextCodePoint(letters, i);
        std::uint64_t digit = 1;
        if (c >= U'A' && c <= U'Z') digit = c - U'A' + 1;
        if (c >= U'a' && c <= U'z') digit = c - U'a' + 1;
        // Base 26 with digits 1 to 26 and no zero: "AB" is 1 * 26 + 2 = 28. Empty text gives 0,
        // and a non-letter counts as 1.
        result = result * 26 + digit;
        // A character beyond the basic plane is two code units, each counting as one.
        if (c > 0xFFFF) result = result * 26 + 1;
    }
    return static_cast<std::int64_t>(result);
}

// Expects the letters first: they are gathered from the whole text, but the row is cut off by
// their count alone. "B12" has one letter, so the row is read from "12".
std::vector<std::int64_t> cellCoordsFromCellId(std::string_view cellId) {
    std::string letters;
    std::size_t i = 0;
    while (i < cellId.size()) {
        char32_t c = _letterOnly(text::nextCodePoint(cellId, i));
        if (c != 0) letters.push_back(static_cast<char>(c));
    }
    // The row text drops as many code units from the front as there were letters.
    std::size_t offset = text::utf16ToByteOffset(cellId, letters.size());
    std::int64_t row = offset != std::string_view::npos
                           ? text::parseInteger(cellId.substr(offset))
                           : text::parseInteger(text::utf16Substr(cellId, letters.size(),
                                                                  text::utf16Length(cellId)));
    return {lettersToNumeric(letters), row};
}

}  // namespace quarn
