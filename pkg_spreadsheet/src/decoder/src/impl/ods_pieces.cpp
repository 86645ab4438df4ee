#include "ods_pieces.h"

#include <algorithm>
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
#include "ods_common.h"
#include "ods_content_cutter.h"
#include "ods_rows.h"
#include "pkg_core.h"

namespace quarn {

using namespace ods;

namespace {

// The contents read in pieces so far.
std::atomic<std::size_t> piecedContents{0};
// Content before the first row longer than this is read on one thread.
constexpr std::size_t kMaxHead = std::size_t{1} << 20;
// A piece may hold this many cells (repeats spelled out), so that the pieces in flight cannot
// take much more memory than the read; a piece that needs more is read on one thread.
constexpr std::int64_t kMaxPieceCells = std::int64_t{1} << 22;
// The least block of the arenas the pieces fill: large enough for huge pages, whose fresh memory
// costs a small part of that of as many small pages.
constexpr std::size_t kArenaBlock = std::size_t{16} << 20;

// The content's bytes as they are inflated, unchecked: the pieces check their own bytes, on the
// threads that read them, and any that are not UTF-8 have the content read again on one thread,
// which names the first bad one.
class UncheckedBytes final : public ByteSource {
  public:
    explicit UncheckedBytes(const std::unique_ptr<PartStream>& part) : _part(part) {}
    std::size_t read(char* out, std::size_t size) override {
        return _part->readUnchecked(out, size);
    }

  private:
    const std::unique_ptr<PartStream>& _part;
};

}  // namespace

std::size_t OdsDecoder::contentsReadInPieces() {
    return piecedContents.load();
}

bool OdsDecoder::_readInPieces(bool stylesKnown, bool* kept) {
    std::unique_ptr<PartStream> source;
    UncheckedBytes bytes(source);
    ContentCutter cutter(bytes, detail::pieceSizes().odsPieceBytes);
    const std::size_t maxToken = static_cast<std::size_t>(std::min<std::uint64_t>(
        ZipArchive::largestEntry(), static_cast<std::uint64_t>(_bounds->textLimit())));
    // The pieces start among the rows of a table, behind the start tags of the elements open
    // there, which the content before the first row tells.
    int tableDepth = 0;
    std::string pieceContext;
    struct Item {
        std::string text;
        std::unique_ptr<Segment> segment;
        std::size_t cells = 0;  // in the segment's tables, once read
    };
    // The texts of joined pieces, whose room the next pieces take again.
    detail::Spares<std::string> spareTexts;
    // A piece fills an arena that no other piece is filling and gives it back when it is read:
    // about as many arenas as threads, not one part-empty arena per piece. The tables keep every
    // arena their cells point into, so that the join copies no text.
    detail::Spares<std::shared_ptr<detail::TextArena>> arenas;
    // The room of the cells of joined pieces, which the join has copied.
    detail::Spares<detail::CellArray> spareCells;
    // Where the piece joined last ended: inside a table at its depth, as the next one starts.
    bool fits = true;
    bool ended = false;
    // The join fills the table being built in order while the workers have the pages of its
    // cells provided ahead. The cells to expect in it are reckoned from the cells joined per byte
    // of the content so far, as if the rest of the content were its own.
    detail::RowJoin rows(*_bounds, detail::RowJoin::Texts::Kept);
    std::size_t bytesJoined = 0;
    std::size_t cellsJoined = 0;
    Unfinished endedTables;
    // Four pieces per thread in flight (16 at most) from three threads on: the join takes them
    // in order, so a thread that the system stops for a few milliseconds while it reads the piece
    // the join waits for leaves the others only the rest of the window to read. On four
    // processors of a busy machine, one piece per thread left the others waiting for work
    // 40-90 ms of a 300 ms read, four 10-35 ms; the window holds about 5 MiB more than one. Two
    // threads keep four pieces in all: with eight, the pieces joined were no longer in the
    // processor's cache, and the read took 3% more time.
    const std::size_t inFlight =
        _workers.count() > 2 ? _workers.piecesInFlight(4) : _workers.piecesInFlight(1, 2);
    detail::PieceSteps<Item> steps;
    steps.inFlight = inFlight;
    // The content before the first row is read first: the styles, the elements the tables lie
    // in and the first table's start, which the join fills on.
    steps.begin = [&] {
        // A pass with every style known reads the content again.
        source = PartStream::open(
            *_archive, kPart, stylesKnown ? ZipArchive::Count::already : ZipArchive::Count::once);
        if (!source || source->size() < detail::pieceSizes().odsFrom) return false;
        ++_contentReads;
        std::string text;
        if (!cutter.head(text, kMaxHead)) return false;
        // Its bytes are checked here, as each piece checks its own.
        PartStream::refuseUtf16(text, kPart);
        if (!text::isValidUtf8(text)) detail::readAlone();
        // Its pass, too, must stop at the end.
        if (findPieceEnd(text, 0) != std::string::npos) detail::readAlone();
        std::vector<std::string> context = openTags(text);
        if (!stylesKnown) _cellStylesByName.clear();
        Piece piece;
        piece.marked = true;
        text += kPieceEndTag;
        Reader r(text, kPart);
        TableRows headRows(*this);
        if (_parseStream(r, stylesKnown, headRows, &piece) != Pass::Done || !piece.reachedEnd ||
            !piece.endInTable || piece.endDepth != static_cast<int>(context.size())) {
            detail::readAlone();
        }
        // A table's start tag stands for any table's: the passes refuse one that declares
        // namespaces, the only attributes that change how its rows are read.
        if (context.back().find(" xmlns") != std::string::npos) detail::readAlone();
        tableDepth = static_cast<int>(context.size());
        context.back() = "<table:table>";
        for (const std::string& tag : context) pieceContext += tag;
        rows.attach(_table);
        return true;
    };
    steps.cut = [&](Item& item) {
        bool last = false;
        item.text = spareTexts.take();
        if (!cutter.next(item.text, pieceContext, last)) return false;
        // A whole read refuses a token longer than this; no token is longer than its piece.
        if (item.text.size() > maxToken) detail::readAlone();
        if (!last) item.text += kPieceEndTag;
        // The piece counts from what the read holds now, with room for at most kMaxPieceCells
        // cells.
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
    };
    steps.read = [&](Item& item) {
        Segment& segment = *item.segment;
        const std::size_t textEnd =
            item.text.size() - (segment.piece.marked ? kPieceEndTag.size() : 0);
        if (!text::isValidUtf8(std::string_view(item.text).substr(pieceContext.size(),
                                                                  textEnd - pieceContext.size()))) {
            detail::readAlone();
        }
        // The piece must not hold the element its pass stops at.
        if (segment.piece.marked && findPieceEnd(item.text, pieceContext.size()) != textEnd) {
            detail::readAlone();
        }
        std::shared_ptr<detail::TextArena> arena = arenas.take();
        if (!arena) arena = std::make_shared<detail::TextArena>(kArenaBlock);
        segment.begin(arena, spareCells.take());
        Reader r(item.text, kPart);
        if (_parseStream(r, stylesKnown, segment, &segment.piece) != Pass::Done) {
            detail::readAlone();
        }
        arenas.give(std::move(arena));
        if (segment.piece.marked && !segment.piece.reachedEnd) detail::readAlone();
        for (const Segment::Part& part : segment.parts) {
            item.cells += part.table->cells().cellCount();
        }
        rows.populateAhead(item.cells);
    };
    steps.join = [&](Item& item) {
        if (ended || !fits) detail::readAlone();
        bytesJoined += item.text.size() - std::min(item.text.size(), pieceContext.size());
        cellsJoined += item.cells;
        const std::uint64_t rest = source->size() > bytesJoined ? source->size() - bytesJoined : 0;
        _join(*item.segment, rows, detail::claimedCells(cellsJoined, bytesJoined, rest),
              endedTables);
        const Piece& piece = item.segment->piece;
        ended = !piece.marked;
        fits = piece.endInTable && piece.endDepth == tableDepth;
        for (Segment::Part& part : item.segment->parts) {
            spareCells.give(part.table->cells().releaseCells(), inFlight);
        }
        item.segment.reset();
        spareTexts.give(std::move(item.text));
    };
    steps.end = [&] {
        if (!ended) return false;
        for (SpreadsheetTable* table : endedTables.tables) _normalizeTable(*table);
        if (kept != nullptr) *kept = _settleLateStyles();
        // Counted once the cells need not be read again.
        if (kept == nullptr || *kept) ++piecedContents;
        return true;
    };
    return detail::readInPieces(*_bounds, _workers, steps);
}

void OdsDecoder::_join(Segment& segment, detail::RowJoin& rows, std::size_t expected,
                       Unfinished& ended) {
    for (Segment::Part& part : segment.parts) {
        if (part.begins) {
            // A table of the same name is replaced in its place: no page of it is provided then.
            // The one replaced waits for its finish apart.
            rows.attach(nullptr);
            if (auto it = _tables.find(part.tableName); it != _tables.end()) {
                for (SpreadsheetTable*& table : ended.tables) {
                    if (table == &it.value()) {
                        table = &ended.replaced.emplace_back(std::move(it.value()));
                    }
                }
            }
            _beginTable(part.tableName);
            rows.attach(_table);
        }
        if (_table == nullptr) detail::readAlone();
        rows.join(*part.table, part.rows, _table->cells().cellCount() + expected);
        if (part.ends) {
            // Finished once all pieces are read: its cells point into arenas that pieces still
            // being read fill.
            rows.attach(nullptr);
            ended.tables.push_back(_table);
            _table = nullptr;
        }
    }
    for (const LateStyle& style : segment.lateStyles) _joinLateStyle(style);
    _named.merge(segment.named());
}

}  // namespace quarn
