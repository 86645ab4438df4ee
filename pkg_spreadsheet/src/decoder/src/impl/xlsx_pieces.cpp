#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "../../../parallel/join_room.h"
#include "../../../parallel/piece_sizes.h"
#include "../../../parallel/read_alone.h"
#include "../../../parallel/row_join.h"
#include "../../../parallel/spares.h"
#include "../archive/part_stream.h"
#include "../xml/xml_reader.h"
#include "pkg_core.h"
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

bool endsName(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

// The first "<name" in `text` from `from` on that is followed by the end of a name; npos when
// there is none, or when the text ends before telling.
std::size_t findStartTag(std::string_view text, std::string_view open, std::size_t from) {
    while (from < text.size()) {
        const void* hit = memmem(text.data() + from, text.size() - from, open.data(), open.size());
        if (hit == nullptr) return std::string_view::npos;
        const auto i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (i + open.size() >= text.size()) return std::string_view::npos;
        if (endsName(text[i + open.size()])) return i;
        from = i + 1;
    }
    return std::string_view::npos;
}

// The last "<row" in `text` at or after `from` (and after its first byte) that starts a row
// element; npos when none. Only the bytes from `from` on are looked at.
std::size_t lastRowStart(std::string_view text, std::size_t from) {
    const std::size_t lowest = std::max<std::size_t>(from, 1);
    if (text.size() <= lowest) return std::string_view::npos;
    const std::string_view window = text.substr(lowest);
    std::size_t end = window.size();
    while (end > 0) {
        const std::size_t i = window.rfind("<row", end - 1);
        if (i == std::string_view::npos) return std::string_view::npos;
        const std::size_t at = lowest + i;
        if (at + 4 < text.size() && endsName(text[at + 4])) return at;
        if (i == 0) return std::string_view::npos;
        end = i;
    }
    return std::string_view::npos;
}

}  // namespace

std::size_t XlsxDecoder::sheetsReadInPieces() {
    return gSheetsInPieces.load();
}

bool XlsxDecoder::_parseWorksheetInChunks(PartStream& source, const std::string& part,
                                          SpreadsheetTable& table) {
    const std::size_t pieceBytes = std::max<std::size_t>(detail::pieceSizes().xlsxPieceBytes, 1);
    // The text being inflated: the document of the next piece, whose start is the text before
    // the rows once that is known. The part is inflated straight into it, so the bulk of the
    // text is never copied.
    std::string next;
    bool sourceEnded = false;
    // Reads at least `more` bytes more into `next`, unless the part ends first.
    auto fill = [&](std::size_t more) {
        const std::size_t want = next.size() + std::max<std::size_t>(more, 64 << 10);
        while (!sourceEnded && next.size() < want) {
            const std::size_t at = next.size();
            next.resize(std::max(want, at + (16 << 10)));
            const std::size_t got = source.readUnchecked(next.data() + at, next.size() - at);
            next.resize(at + got);
            if (got == 0) sourceEnded = true;
        }
    };

    // The text up to the end of the sheetData start tag.
    std::size_t tag = std::string_view::npos;
    while ((tag = findStartTag(next, "<sheetData", 0)) == std::string_view::npos) {
        if (sourceEnded || next.size() > kMaxPrologue) return false;
        fill(4096);
    }
    std::size_t tagEnd = tag + 10;
    char quote = 0;
    for (;; ++tagEnd) {
        if (tagEnd == next.size()) {
            if (sourceEnded || next.size() > kMaxPrologue) return false;
            fill(4096);
            continue;
        }
        const char c = next[tagEnd];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    if (next[tagEnd - 1] == '/' || tagEnd + 1 > kMaxPrologue) return false;
    const std::string prologue = next.substr(0, tagEnd + 1);
    const std::size_t bodyStart = prologue.size();
    // The start must be the worksheet's own sheetData, where the rows begin.
    {
        std::string doc = prologue;
        doc += kRowsEnd;
        ReadBounds bounds(_bounds->name(), 0, _bounds->limits());
        SpreadsheetTable empty(&bounds);
        XmlReader reader(doc, part);
        RowReader(*this, part).parseWorksheet(reader, empty);
    }

    bool done = false;
    // What has been looked at of the rows in `next` (after bodyStart): the bytes searched, and
    // the last row start found in them after the first byte. The search goes backwards from the
    // end of what was inflated, so it mostly stops within the piece's last row; a byte is never
    // searched twice, so a long row or text costs no more than its length.
    std::size_t scanned = 0;
    std::size_t lastRow = std::string_view::npos;
    // The documents of pieces read give their memory back for the next pieces: a fresh buffer
    // for each piece would have the calling thread clear its pages while it inflates.
    detail::Spares<std::string> docs;
    auto produce = [&](Chunk& chunk) {
        if (done) return false;
        std::size_t cut;
        for (;;) {
            const std::string_view body = std::string_view(next).substr(bodyStart);
            if (sourceEnded) {
                // The last piece holds the rest of the part, the end of the rows among it,
                // which its reading looks for.
                cut = body.size();
                chunk.last = true;
                done = true;
                break;
            }
            if (body.size() >= pieceBytes) {
                const std::size_t row = lastRowStart(body, scanned > 4 ? scanned - 4 : 0);
                if (row != std::string_view::npos) lastRow = row;
                scanned = body.size();
                if (lastRow != std::string_view::npos) {
                    cut = lastRow;
                    break;
                }
            }
            if (body.size() > kMaxPiece) detail::readAlone();
            fill(pieceBytes - std::min(pieceBytes, body.size()));
        }
        scanned = 0;
        lastRow = std::string_view::npos;
        chunk.doc = std::move(next);
        if (done) {
            chunk.bytes = cut;
            return true;
        }
        next = docs.take();
        next.reserve(bodyStart + pieceBytes + (256 << 10));
        next = prologue;
        next.append(chunk.doc, bodyStart + cut);
        chunk.doc.resize(bodyStart + cut);
        chunk.bytes = cut;
        chunk.doc += kRowsEnd;
        return true;
    };
    // The join fills the sheet's cells in order while the workers have its pages provided ahead;
    // the cells to expect are reckoned from those per byte of the part so far.
    // A few pieces per thread in flight: enough to keep every thread busy while the calling
    // thread inflates and joins, few enough that memory stays that of a few pieces.
    const std::size_t inFlight = _workers.piecesInFlight(2, 1);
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
    auto work = [&](Chunk& chunk) {
        // The part is inflated without its UTF-8 check, which is done here, on the piece's
        // thread; bad bytes send the part to the reading on one thread, which names them.
        if (!text::isValidUtf8(chunk.doc)) detail::readAlone();
        // The end of the rows is their end tag's first mention, which only the last piece may
        // hold: one in any other piece sends the part to the reading on one thread. One inside
        // a comment leaves the rows before it unfinished, which their reading finds.
        const std::string_view body = std::string_view(chunk.doc).substr(bodyStart, chunk.bytes);
        const void* end = memmem(body.data(), body.size(), "</sheetData", 11);
        if ((end != nullptr) != chunk.last) detail::readAlone();
        // The rest of the part after the rows, read behind the same start.
        std::string rest;
        if (chunk.last) {
            const auto rowsBytes =
                static_cast<std::size_t>(static_cast<const char*>(end) - body.data());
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
        // A document that a long row widened far past a piece's size is let go.
        chunk.doc.clear();
        if (chunk.doc.capacity() <= 2 * (bodyStart + pieceBytes) + (256 << 10))
            docs.give(std::move(chunk.doc), inFlight);
        chunk.doc = std::string();
        rowJoin.populateAhead(chunk.table->cells().cellCount());
    };
    auto join = [&](Chunk& chunk) {
        bytesJoined += chunk.bytes;
        const std::size_t cells = table.cells().cellCount() + chunk.table->cells().cellCount();
        rowJoin.join(*chunk.table, chunk.rows,
                     detail::claimedCells(cells, bytesJoined, source.size()));
        chunk.table.reset();
        chunk.bounds.reset();
        chunk.rows = {};
    };
    _workers.pipeline<Chunk>(inFlight, produce, work, join);
    ++gSheetsInPieces;
    return true;
}

}  // namespace quarn
