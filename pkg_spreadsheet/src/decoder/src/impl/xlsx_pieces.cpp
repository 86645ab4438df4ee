#include <atomic>
#include <cstdint>

#include "../../../parallel/join_room.h"
#include "../../../parallel/piece_sizes.h"
#include "../../../parallel/pieced_read.h"
#include "../../../parallel/read_alone.h"
#include "../../../parallel/row_join.h"
#include "../../../parallel/spares.h"
#include "../archive/part_stream.h"
#include "../xml/xml_reader.h"
#include "pkg_core.h"
#include "xlsx_cut.h"
#include "xlsx_decoder.h"
#include "xlsx_row_reader.h"

// The rows of a large worksheet are read in pieces: the calling thread inflates the part and cuts
// the text at the starts of row elements, the pieces are read on any thread into tables of their
// own, and the calling thread joins them in order. Each piece is read as a document of its own:
// the worksheet's text up to and including the sheetData start tag, the piece's rows, and the
// end tags of sheetData and worksheet. When every piece reads without an error, each cut lay
// between two tokens inside sheetData (a cut inside a comment, a CDATA section, a tag or a row
// leaves the piece before it unfinished or unbalanced, which is an error), so the pieces hold
// exactly the tokens the whole part holds and their rows are those of the reading on one thread.
// The rest of the part after the rows is read the same way, behind the same start.

namespace quarn {

struct XlsxDecoder::Chunk {
    // The piece as a document; emptied once read.
    std::string doc;
    // The bytes of the part it holds.
    std::size_t bytes = 0;
    // The rest of the part after the rows, read for its errors only.
    bool last = false;
    std::unique_ptr<ReadBounds> bounds;
    std::unique_ptr<SpreadsheetTable> table;
    std::vector<detail::RowRecord> rows;
};

namespace {

using xlsx::kMaxRows;
using xml::XmlReader;

std::atomic<std::size_t> gSheetsInPieces{0};

// The text before the rows that every piece repeats; a longer one is read on one thread.
constexpr std::size_t kMaxPrologue = std::size_t{64} << 10;
// A row longer than this, or a rest of the part after the rows longer than this, is read on
// one thread: a piece holds whole rows, and the pieces in flight must stay small.
constexpr std::size_t kMaxPiece = std::size_t{64} << 20;
constexpr std::string_view kRowsEnd = "</sheetData></worksheet>";

}  // namespace

std::size_t XlsxDecoder::sheetsReadInPieces() {
    return gSheetsInPieces.load();
}

bool XlsxDecoder::_readWorksheetInPieces(PartStream& source, const std::string& part,
                                         SpreadsheetTable& table) {
    xlsx::PartCutter cutter(source, "<row", kRowsEnd, detail::pieceSizes().xlsxPieceBytes,
                            kMaxPiece);
    const std::string& prologue = cutter.prologue();
    std::size_t bodyStart = 0;
    detail::PieceSteps<Chunk> steps;
    // A few pieces per thread in flight: enough to keep every thread busy while the calling
    // thread inflates and joins, and while a thread that the system stopped holds the piece the
    // join waits for (on four processors of a busy machine, two per thread left the others
    // waiting for work 20-40 ms of a 270 ms read, four 0-12 ms), few enough that memory stays
    // that of a few pieces (8 MiB more than two per thread).
    steps.inFlight = _workers.piecesInFlight(4);
    steps.begin = [&] {
        // The text up to the end of the sheetData start tag.
        if (!cutter.begin("<sheetData", kMaxPrologue)) return false;
        bodyStart = prologue.size();
        // The start must be the worksheet's own sheetData, where the rows begin.
        std::string doc = prologue;
        doc += kRowsEnd;
        ReadBounds bounds(_bounds->name(), 0, _bounds->limits());
        SpreadsheetTable empty(&bounds);
        XmlReader reader(doc, part);
        RowReader(*this, part).parseWorksheet(reader, empty);
        return true;
    };
    steps.cut = [&](Chunk& chunk) { return cutter.next(chunk.doc, chunk.bytes, chunk.last); };
    // The join fills the sheet's cells in order while the workers have its pages provided ahead;
    // the cells to expect are reckoned from those per byte of the part so far.
    detail::RowJoin rowJoin(*_bounds, detail::RowJoin::Texts::Kept, kMaxRows);
    rowJoin.attach(&table);
    std::size_t bytesJoined = 0;
    // A piece fills an arena that no other piece is filling and gives it back when it is read:
    // about as many arenas as pieces in flight, not one part-empty arena per piece. The sheet
    // keeps every arena its cells point into.
    detail::Spares<std::shared_ptr<TextArena>> arenas;
    // Reads a piece's document into `table`; with `rows`, its rows are recorded there for the
    // join, otherwise it is read for its errors only.
    auto readPiece = [&](std::string& doc, ReadBounds& bounds, SpreadsheetTable& into,
                         std::vector<detail::RowRecord>* rows) {
        std::shared_ptr<TextArena> arena = arenas.take();
        if (!arena) arena = std::make_shared<TextArena>();
        into.cells().useArena(arena);
        RowReader reader(*this, part);
        if (rows != nullptr) reader.recordRows(rows, &bounds);
        XmlReader xml(doc, part);
        xml.limitHeld(bounds);
        reader.parseWorksheet(xml, into);
        arenas.give(std::move(arena));
    };
    steps.read = [&](Chunk& chunk) {
        // The part is inflated without its UTF-8 check, which is done here, on the piece's
        // thread; bad bytes send the part to the reading on one thread, which names them. A
        // piece no longer than a token may be holds no token that that reading refuses as too
        // long; a longer one (under a tight bound of text) is left to it.
        if (!text::isValidUtf8(chunk.doc) || chunk.doc.size() > _maxToken()) detail::readAlone();
        // The end of the rows is their end tag's first mention, which only the last piece may
        // hold: one in any other piece sends the part to the reading on one thread. One inside
        // a comment leaves the rows before it unfinished, which their reading finds.
        const std::string_view body = std::string_view(chunk.doc).substr(bodyStart, chunk.bytes);
        const char* end = xlsx::rowsEnd(body);
        if ((end != nullptr) != chunk.last) detail::readAlone();
        // The rest of the part after the rows, read behind the same start.
        std::string rest;
        if (chunk.last) {
            const auto rowsBytes = static_cast<std::size_t>(end - body.data());
            rest = prologue;
            rest.append(body.substr(rowsBytes));
            chunk.doc.resize(bodyStart + rowsBytes);
            chunk.doc += kRowsEnd;
        }
        chunk.bounds = std::make_unique<ReadBounds>(_bounds->name(), 0, _bounds->limits());
        chunk.table =
            std::make_unique<SpreadsheetTable>(chunk.bounds.get(), _cellStylePool.owner());
        readPiece(chunk.doc, *chunk.bounds, *chunk.table, &chunk.rows);
        if (chunk.last) {
            // For its errors only.
            ReadBounds bounds(_bounds->name(), 0, _bounds->limits());
            SpreadsheetTable restTable(&bounds, _cellStylePool.owner());
            readPiece(rest, bounds, restTable, nullptr);
        }
        chunk.doc = std::string();
        rowJoin.populateAhead(chunk.table->cells().cellCount());
    };
    steps.join = [&](Chunk& chunk) {
        bytesJoined += chunk.bytes;
        const std::size_t cells = table.cells().cellCount() + chunk.table->cells().cellCount();
        rowJoin.join(*chunk.table, chunk.rows,
                     detail::claimedCells(cells, bytesJoined, source.size()));
        chunk.table.reset();
        chunk.bounds.reset();
        chunk.rows = {};
    };
    if (!detail::readInPieces(*_bounds, _workers, steps)) return false;
    ++gSheetsInPieces;
    return true;
}

}  // namespace quarn
