#include "ods_pieces.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "../../../parallel/join_room.h"
#include "../../../parallel/piece_sizes.h"
#include "../../../parallel/read_alone.h"
#include "../archive/part_stream.h"
#include "../xml/xml_reader.h"
#include "ods_common.h"
#include "ods_content_cutter.h"
#include "ods_rows.h"
#include "pkg_core.h"

namespace quarn {

namespace ods {

std::atomic<std::size_t> piecedContents{0};

}  // namespace ods

using namespace ods;

namespace {

// Content before the first row longer than this is read on one thread.
constexpr std::size_t kMaxHead = std::size_t{1} << 20;
// A piece may hold this many cells (repeats spelled out), so that the pieces in flight cannot
// take much more memory than the read; a piece that needs more is read on one thread.
constexpr std::int64_t kMaxPieceCells = std::int64_t{1} << 22;

}  // namespace

std::size_t OdsDecoder::contentsReadInPieces() {
    return piecedContents.load();
}

bool OdsDecoder::_parseInPieces(PartStream& source) {
    const std::size_t maxToken = static_cast<std::size_t>(std::min<std::uint64_t>(
        ZipArchive::largestEntry(), static_cast<std::uint64_t>(_bounds->textLimit())));
    ContentCutter cutter(source, detail::pieceSizes().odsPieceBytes);

    // The content before the first row is read here: the styles, the elements the tables lie in
    // and the first table's start.
    std::string head;
    if (!cutter.head(head, kMaxHead)) return false;
    // Its pass, too, must stop at the end.
    if (findPieceEnd(head, 0) != std::string::npos) detail::readAlone();
    std::vector<std::string> context = openTags(head);
    {
        _cellStylesByName.clear();
        Piece piece;
        piece.marked = true;
        head += kPieceEndTag;
        Reader r(head, kPart);
        TableRows rows(*this);
        if (_parseStream(r, false, rows, &piece) != Pass::Done || !piece.reachedEnd ||
            !piece.endInTable || piece.endDepth != static_cast<int>(context.size())) {
            detail::readAlone();
        }
    }
    head = std::string();
    // The pieces start among the rows of a table, behind the start tags of the elements open
    // there. A table's start tag stands for any table's: the passes refuse one that declares
    // namespaces, the only attributes that change how its rows are read.
    if (context.back().find(" xmlns") != std::string::npos) detail::readAlone();
    const int tableDepth = static_cast<int>(context.size());
    context.back() = "<table:table>";
    std::string pieceContext;
    for (const std::string& tag : context) pieceContext += tag;

    struct Item {
        std::string text;
        std::unique_ptr<Segment> segment;
        std::size_t cells = 0;  // in the segment's tables, once read
    };
    // The texts of joined pieces, whose room the next pieces take again.
    std::vector<std::string> spareTexts;
    // Where the piece joined last ended: inside a table at its depth, as the next one starts.
    bool fits = true;
    bool ended = false;
    // The join fills the table being built in order while the workers have the pages of its
    // cells provided ahead. The cells to expect in it are reckoned from the cells joined per byte
    // of the content so far, as if the rest of the content were its own.
    detail::JoinRoom room(nullptr);
    room.attach(_table != nullptr ? &_table->cells() : nullptr);  // begun in the head
    std::size_t bytesJoined = 0;
    std::size_t cellsJoined = 0;
    _workers.pipeline<Item>(
        _workers.piecesInFlight(1, 2),
        [&](Item& item) {
            bool last = false;
            if (!spareTexts.empty()) {
                item.text = std::move(spareTexts.back());
                spareTexts.pop_back();
            }
            if (!cutter.next(item.text, pieceContext, last)) return false;
            // A whole read refuses a token longer than this; no token is longer than its piece.
            if (item.text.size() > maxToken) detail::readAlone();
            if (!last) item.text += kPieceEndTag;
            // The piece counts from what the read holds now, with room for at most
            // kMaxPieceCells cells.
            auto bounds = std::make_unique<ReadBounds>(*_bounds);
            ReadBounds::Mark mark = bounds->mark();
            mark.cells = std::max(mark.cells, bounds->cellLimit() - kMaxPieceCells);
            bounds->rewind(mark);
            item.segment = std::make_unique<Segment>(std::move(bounds));
            Piece& piece = item.segment->piece;
            piece.contextTags = tableDepth;
            piece.inTable = true;
            piece.tableSeen = true;
            piece.marked = !last;
            piece.floor = tableDepth - 1;
            return true;
        },
        [&](Item& item) {
            Segment& segment = *item.segment;
            // The piece must not hold the element its pass stops at.
            if (segment.piece.marked && findPieceEnd(item.text, pieceContext.size()) !=
                                            item.text.size() - kPieceEndTag.size()) {
                detail::readAlone();
            }
            Reader r(item.text, kPart);
            if (_parseStream(r, false, segment, &segment.piece) != Pass::Done) detail::readAlone();
            if (segment.piece.marked && !segment.piece.reachedEnd) detail::readAlone();
            for (const Segment::Part& part : segment.parts) {
                item.cells += part.table->cells().cellCount();
            }
            room.populateAhead(item.cells);
        },
        [&](Item& item) {
            if (ended || !fits) detail::readAlone();
            bytesJoined += item.text.size() - std::min(item.text.size(), pieceContext.size());
            cellsJoined += item.cells;
            const std::uint64_t rest =
                source.size() > bytesJoined ? source.size() - bytesJoined : 0;
            _join(*item.segment, room, detail::claimedCells(cellsJoined, bytesJoined, rest));
            const Piece& piece = item.segment->piece;
            ended = !piece.marked;
            fits = piece.endInTable && piece.endDepth == tableDepth;
            item.segment.reset();
            spareTexts.push_back(std::move(item.text));
        });
    return ended;
}

void OdsDecoder::_join(Segment& segment, detail::JoinRoom& room, std::size_t expected) {
    for (Segment::Part& part : segment.parts) {
        if (part.begins) {
            // A table of the same name is replaced in its place: no page of it is provided then.
            room.attach(nullptr);
            _beginTable(part.tableName);
            room.attach(&_table->cells());
        }
        if (_table == nullptr) detail::readAlone();
        _joinRows(part, room, expected);
        if (part.ends) {
            room.attach(nullptr);
            _endTable();
        }
    }
}

template <class Part>
void OdsDecoder::_joinRows(Part& part, detail::JoinRoom& room, std::size_t expected) {
    if (part.rows.empty()) return;
    SpreadsheetTable& from = *part.table;
    SheetBuilder& in = from.cells();
    // The part's styles enter the palette in the order it met them, as they would have.
    const std::vector<std::uint32_t> styleMap = _table->mapPaletteOf(from);
    SheetBuilder& cells = _table->cells();
    // The cells the rows add, repeated rows included, so that the room never grows while they
    // are added. More than the read may hold: the bounds refuse them, and no room is made.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(_bounds->cellLimit(), 0));
    std::size_t need = cells.cellCount();
    {
        std::size_t row = 0;
        for (const Segment::Row& r : part.rows) {
            if (r.kind != Segment::Row::Kind::Value || r.count <= 0) continue;
            const std::size_t size = in.rowSize(row++);
            const auto count = static_cast<std::size_t>(r.count);
            need = size != 0 && count > (limit - std::min(need, limit)) / size
                       ? limit + 1
                       : need + size * count;
        }
    }
    if (need > limit) {
        room.attach(nullptr);
    } else {
        room.makeRoom(need, cells.cellCount() + expected, limit);
    }
    std::size_t built = 0;
    // As _endRow, with the cells built already; the bounds count what a whole read counts, and
    // reach each of its peaks.
    for (const Segment::Row& row : part.rows) {
        switch (row.kind) {
            case Segment::Row::Kind::Empty:
                _pendingEmptyRows = std::min(_pendingEmptyRows + row.count, kMaxEntries + 1);
                continue;
            case Segment::Row::Kind::EmptyError:
                if (_pendingRowError.empty()) _pendingRowError = "held";
                continue;
            case Segment::Row::Kind::Value:
                break;
        }
        // A whole read raises the held rows' error here.
        if (!_pendingRowError.empty()) detail::readAlone();
        if (row.count <= 0) {
            _bounds->addCells(row.cells);
            _bounds->addText(row.text);
            cells.addEmptyRows(_pendingEmptyRows);
            _pendingEmptyRows = 0;
            _bounds->removeCells(row.cells);
        } else {
            cells.addEmptyRows(_pendingEmptyRows);
            _pendingEmptyRows = 0;
            cells.appendRowOf(in, built, styleMap.data());
            ++built;
            _bounds->addText(row.text);
            cells.endRow();
            cells.repeatLastRow(row.count - 1);
        }
        _table->rowHasValue = row.filled;
        _countFilledRow(*_table);
    }
    _table->maxCols = std::max(_table->maxCols, from.maxCols);
}

}  // namespace quarn
