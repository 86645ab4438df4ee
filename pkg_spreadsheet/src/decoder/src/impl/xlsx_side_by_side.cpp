#include <pugixml.hpp>

#include "../../../parallel/piece_sizes.h"
#include "../archive/part_stream.h"
#include "../xml/xml_reader.h"
#include "pkg_core.h"
#include "xlsx_decoder.h"
#include "xlsx_row_reader.h"

// The worksheets of a workbook read side by side, one sheet a piece of work.

namespace quarn {

namespace {

using xml::XmlReader;

// A sheet of the workbook read side by side with the others.
struct SheetOfBook {
    std::size_t index = 0;
    std::string name;
    std::string part;
    // The sheet's worksheet, when it is one to read apart: small enough not to be cut into
    // pieces, and found.
    std::unique_ptr<PartStream> source;
    // Whether its part was opened, and so counted, while the sheets were looked through.
    bool opened = false;
    std::unique_ptr<ReadBounds> bounds;
    std::unique_ptr<SpreadsheetTable> table;
};

}  // namespace

void XlsxDecoder::_parseTablesSideBySide(const std::vector<SheetNode>& sheets) {
    std::size_t next = 0;
    auto produce = [&](SheetOfBook& sheet) {
        if (next == sheets.size()) return false;
        sheet.index = next++;
        if (_getSheetPart(sheets[sheet.index], sheet.name, sheet.part)) {
            sheet.source = PartStream::open(*_archive, sheet.part);
            sheet.opened = sheet.source != nullptr;
            if (sheet.source && sheet.source->size() >= detail::pieceSizes().xlsxFrom)
                sheet.source.reset();
        }
        return true;
    };
    auto work = [&](SheetOfBook& sheet) {
        if (!sheet.source) return;
        // Counted apart with the bounds of a small file, which a sheet of a small part stays
        // within unless it is hostile; one that is not is read again on the calling thread.
        sheet.bounds = std::make_unique<ReadBounds>(_bounds->name(), 0, _bounds->limits());
        sheet.table =
            std::make_unique<SpreadsheetTable>(sheet.bounds.get(), _cellStylePool.owner());
        try {
            sheet.source->parse([&] {
                XmlReader reader(*sheet.source, sheet.part, _maxToken());
                reader.limitHeld(*sheet.bounds);
                RowReader(*this, sheet.part).parseWorksheet(reader, *sheet.table);
            });
            _normalizeTable(*sheet.table);
        } catch (const QuarnError&) {
            sheet.table.reset();
        }
        sheet.source.reset();
    };
    auto keep = [&](SheetOfBook& sheet) {
        if (sheet.table) {
            // The sheet's cells counted as the reading on one thread counts them: at their most
            // while it is read, then as finished; its text.
            const ReadBounds::Mark mark = _bounds->mark();
            try {
                _bounds->addCells(sheet.bounds->peakCells());
                _bounds->removeCells(sheet.bounds->peakCells() - sheet.bounds->cells());
                _bounds->addText(sheet.bounds->textBytes());
                _tables.insert_or_assign(sheet.name, std::move(*sheet.table));
                return;
            } catch (const QuarnError&) {
                _bounds->rewind(mark);
            }
        }
        // Read here, which raises the error the reading on one thread raises. The part was
        // counted when it was opened ahead.
        _parseTable(sheets[sheet.index],
                    sheet.opened ? ZipArchive::Count::already : ZipArchive::Count::once);
    };
    _workers.pipeline<SheetOfBook>(2 * _workers.count() + 1, produce, work, keep);
}

}  // namespace quarn
