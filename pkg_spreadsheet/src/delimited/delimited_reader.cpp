#include "delimited_reader.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "../parallel/piece_sizes.h"
#include "../parallel/workers.h"
#include "../store/sheet_builder.h"
#include "../util/csv.h"
#include "delimited_pieces.h"
#include "delimited_text.h"
#include "delimited_trial.h"

namespace quarn {

namespace detail {

using namespace delimited;

namespace {

// A text from this size on is read on several threads, in pieces of kPieceBytes: small enough
// that the cells a guess makes of a piece are still in the processor's cache when the join copies
// them into the sheet, and that the arrays handed on from guess to guess stay there too (measured
// on the 100 MB benchmark file: 512 KiB pieces beat 256 KiB and 1 MiB ones, and a tenth of a
// thread's share, as before, by a fifth); large enough that a piece's start-up and its join are
// small beside its walk.
constexpr std::size_t kParallelBytes = std::size_t{4} << 20;
constexpr std::size_t kPieceBytes = std::size_t{512} << 10;

}  // namespace

SheetStore readDelimitedSheet(std::string name, std::shared_ptr<const std::string> bytes, bool tsv,
                              unsigned threads, std::size_t pieceBytes, const ReadLimits& limits,
                              char delimiter) {
    // A large text is checked, cut into pieces of whole lines, split and walked on several
    // threads; the result is the same as that of one walk over all lines.
    const Workers workers(threads);
    if (pieceBytes == 0) pieceBytes = pieceSizes().delimitedPieceBytes;
    if (pieceBytes == 0 && bytes->size() >= kParallelBytes) {
        pieceBytes = kPieceBytes;
    }
    std::string converted;
    std::string_view content = delimitedText(*bytes, converted, workers, pieceBytes);
    // Most cells are a stretch of the text as it stands: the sheet keeps the text and its cells
    // point into it, instead of copying every cell. Only a cell that the reading changes (one
    // that spans lines) gets a text of its own.
    std::shared_ptr<const std::string> kept = std::move(bytes);
    if (!converted.empty() && content.data() == converted.data()) {
        kept = std::make_shared<const std::string>(std::move(converted));
        content = *kept;
    }
    const auto text = std::make_shared<const TextArena>(std::move(kept));
    ReadBounds bounds(std::move(name), content.size(), limits);

    // The lines of the text, in one list or one per piece: split up front when the text is read
    // on one thread, and only when it comes to that when it is read in pieces.
    std::vector<std::vector<std::string_view>> lines;
    std::vector<Piece> pieces;
    bool parallel = false;
    // The text is split at every line break ("\r\n", "\n" and "\r"), so a cell that stands in it
    // holds none; only a cell put together from several lines does, and the builder that makes
    // one marks its sheet. What is left to tell is whether a cell may hold a tab.
    bool mayHoldBreaks = false;
    if (workers.parallel() && pieceBytes != 0) {
        pieces = cutPieces(content, pieceBytes, workers);
        parallel = pieces.size() > 1;
        for (const Piece& piece : pieces) mayHoldBreaks = mayHoldBreaks || piece.tabs;
    }
    if (!parallel) {
        lines.push_back(splitLines(content));
        mayHoldBreaks = std::memchr(content.data(), '\t', content.size()) != nullptr;
    }
    const NewSheet newSheet = [&](ReadBounds* counts) {
        SheetBuilder rows(counts);
        rows.keepArena(text);
        rows.setMayHoldBreaks(mayHoldBreaks);
        return rows;
    };

    // The sheet read with one configuration: nullopt when it is a trial whose first row is not
    // accepted, and the next separator is tried.
    const auto read = [&](const CSV& csv, bool trial) -> std::optional<SheetStore> {
        const ReadBounds::Mark start = bounds.mark();
        if (parallel) {
            std::optional<SheetStore> store;
            if (readPieces(csv, trial, pieces, newSheet, bounds, workers, store)) return store;
            if (lines.empty()) {
                for (const Piece& piece : pieces) lines.push_back(splitLines(piece.text));
            }
        }
        SheetBuilder rows = newSheet(&bounds);
        if (!trial) {
            parseAll(csv, lines, rows);
            return rows.finish();
        }
        parseTrial(csv, lines, rows);
        if (!tryAnotherSeparator(rows)) return rows.finish();
        bounds.rewind(start);
        return std::nullopt;
    };
    if (tsv) return *read(CSV::tab(), false);
    if (delimiter != 0) {
        std::optional<CSV> chosen;
        try {
            chosen.emplace(std::string(1, delimiter), "\"", true);
        } catch (const ArgumentError& e) {
            throw ArgumentError(bounds.name() + ": " + e.what());
        }
        return *read(*chosen, false);
    }
    for (const CSV* csv : {&CSV::comma(), &CSV::semicolon()}) {
        if (std::optional<SheetStore> store = read(*csv, true)) return std::move(*store);
    }
    return *read(CSV::tab(), false);
}

}  // namespace detail

}  // namespace quarn
