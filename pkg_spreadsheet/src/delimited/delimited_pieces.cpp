#include "delimited_pieces.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "../parallel/pieced_read.h"
#include "../util/csv_walk.h"
#include "delimited_guess.h"
#include "delimited_join.h"
#include "delimited_trial.h"

namespace quarn::detail::delimited {

using namespace csv;

namespace {

// The start of the line after the first line break at or after byte `from` of t (a "\r\n" is one
// break, even when `from` falls between its two bytes), or t's size when no break follows. The
// breaks are looked for a window at a time, so that a text without one kind of break is not
// scanned to its end for it at every cut.
std::size_t nextLineStart(std::string_view t, std::size_t from) {
    constexpr std::size_t kWindow = 4096;
    const std::size_t n = t.size();
    for (std::size_t at = from; at < n; at += kWindow) {
        const std::size_t size = std::min(kWindow, n - at);
        const auto* lf = static_cast<const char*>(std::memchr(t.data() + at, '\n', size));
        const auto* cr = static_cast<const char*>(std::memchr(t.data() + at, '\r', size));
        if (lf == nullptr && cr == nullptr) continue;
        const char* hit = lf == nullptr ? cr : cr == nullptr ? lf : std::min(lf, cr);
        const auto end = static_cast<std::size_t>(hit - t.data());
        return t[end] == '\r' && end + 1 < n && t[end + 1] == '\n' ? end + 2 : end + 1;
    }
    return n;
}

}  // namespace

std::vector<Piece> cutPieces(std::string_view text, std::size_t bytes, const Workers& workers) {
    std::vector<Piece> pieces;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end =
            bytes >= text.size() - start ? text.size() : nextLineStart(text, start + bytes);
        pieces.push_back({text.substr(start, end - start)});
        start = end;
    }
    workers.forEach(pieces.size(), [&](std::size_t i) {
        Piece& piece = pieces[i];
        piece.tabs = std::memchr(piece.text.data(), '\t', piece.text.size()) != nullptr;
    });
    return pieces;
}

bool joinPieces(const CSV& csv, bool trial, const std::vector<Piece>& pieces,
                const NewSheet& newSheet, const ReadBounds& bounds, ReadBounds& counted,
                const Workers& workers, PieceJoin& joined, bool& rowsAccepted, ReadBounds* rewound,
                const std::function<void()>& finish) {
    joined.load(0);
    const bool keepRest = !trial || guessFirstRowAccepted(csv, pieces[0].text);
    std::vector<Guess> guesses(pieces.size());
    SpareCells spare;
    SpareLines spareLines;

    // The counts of the walk in order are `counted`, started from those of the read so far.
    SheetBuilder walked = newSheet(&counted);  // rows that the walk in order made itself
    std::size_t walkedBegin = 0;
    bool accepted = true;
    LineWalk walk(
        marksOf(csv), csv.multiLine, [&](std::size_t n) { return n == 0 || accepted; },
        [&](RowBuilder& b, std::size_t n) {
            if (n == 0 && trial) accepted = acceptsFirstRow(b.size());
            if (n == 0 || accepted) walked.endRow();
        },
        &walked);
    const auto joinWalked = [&] {
        joined.take(walked, walkedBegin, walked.rowCount(), PieceJoin::kWalked);
        walkedBegin = walked.rowCount();
        // Called only where the walk is idle, so no row is being built.
        if (!joined.keepsRows() && walkedBegin != 0) {
            walked.releaseCells();
            walkedBegin = 0;
        }
    };

    // Takes the rows that piece i's guess starts at `line` when they are sure, with the walk in
    // order idle there; returns the line from which the walk goes on.
    const auto takeGuess = [&](std::size_t i, std::size_t line) -> std::optional<std::size_t> {
        Guess& g = guesses[i];
        if (!g.rows) return std::nullopt;
        const auto sure = g.rowLines.begin() + static_cast<std::ptrdiff_t>(g.sureRow);
        const auto it = std::lower_bound(sure, g.rowLines.end(), line);
        if (it == g.rowLines.end() || *it != line) return std::nullopt;
        const auto r = static_cast<std::size_t>(it - g.rowLines.begin());
        // The guess kept its first row as the trial's first row: it must be that row.
        const bool first = walk.rows() == 0;
        if (first != (i == 0 && r == 0)) return std::nullopt;
        bool acceptedAfter = accepted;
        if (first && trial) acceptedAfter = acceptsFirstRow(g.rows->rowSize(0));
        if (acceptedAfter != keepRest) return std::nullopt;

        const std::size_t keptEnd = g.rows->rowCount();
        std::size_t keptBegin = keptEnd;
        RowCount count;
        if (keepRest) {
            keptBegin = g.sureKept + (r - g.sureRow);
            const RowCount before = countRows(*g.rows, g.sureKept, keptBegin);
            count = {g.sureCount.cells - before.cells, g.sureCount.text - before.text};
        } else if (first) {
            keptBegin = 0;
            count = countRows(*g.rows, keptBegin, keptEnd);
        }
        try {
            counted.addCells(count.cells);
            counted.addText(count.text);
        } catch (const FormatError&) {
            readAlone();
        }
        accepted = acceptedAfter;
        joinWalked();
        joined.take(*g.rows, keptBegin, keptEnd, i);
        walk.skipRows(g.rowLines.size() - r, g.tailLine - line);
        return g.tailLine;
    };

    // The join of each piece overlaps the guesses of the next ones. Once a cell can never close,
    // the walk in order only skips the remaining lines to its error, and guesses stop.
    std::atomic<bool> hopeless{false};
    std::size_t next = 0;
    std::size_t textFrom = 0;
    PieceSteps<std::size_t> steps;
    steps.inFlight = joined.piecesInFlight(workers);
    steps.cut = [&](std::size_t& i) {
        i = next;
        return next++ < pieces.size();
    };
    steps.read = [&](std::size_t& i) {
        Guess& g = guesses[i];
        if (hopeless.load(std::memory_order_relaxed)) return;
        joined.load(i);
        splitLinesOf(pieces[i], spareLines, g);
        guessPiece(csv, i == 0, keepRest, bounds, newSheet, hopeless, spare, g);
        if (g.rows) joined.guessed(i, g);
    };
    steps.join = [&](std::size_t& i) {
        // Rows that the walk in order holds point into the text of the pieces they started
        // in; none when it is idle with every row it made taken.
        const auto nothingHeld = [&] { return walk.idle() && walked.rowCount() == walkedBegin; };
        if (nothingHeld()) textFrom = i;
        // A piece that was not guessed is split here.
        joined.load(i);
        splitLinesOf(pieces[i], spareLines, guesses[i]);
        const std::vector<std::string_view>& piece = guesses[i].lines;
        bool taken = false;
        for (std::size_t line = 0; line < piece.size();) {
            if (!taken && walk.idle()) {
                if (const auto from = takeGuess(i, line)) {
                    taken = true;
                    line = *from;
                    continue;
                }
            }
            walk.line(piece[line++]);
        }
        // Its rows are in the sheet now, and its storage kept there; its room goes to a
        // later guess.
        const std::size_t toStart = pieces.size() - next;
        if (guesses[i].rows) spare.give(guesses[i].rows->releaseCells(), toStart);
        spareLines.give(std::move(guesses[i].lines), toStart);
        guesses[i] = Guess();
        if (walk.hopeless()) hopeless = true;
        if (nothingHeld()) textFrom = i + 1;
        joined.pieceTaken(i, pieces[i].text.size(), textFrom);
    };
    steps.end = [&] {
        walk.end();
        joinWalked();
        rowsAccepted = !trial || (joined.rows() != 0 && accepted);
        if (rowsAccepted && finish) finish();
        return true;
    };
    return rewound != nullptr ? readInPieces(*rewound, workers, steps) : runPieces(workers, steps);
}

bool readPieces(const CSV& csv, bool trial, const std::vector<Piece>& pieces,
                const NewSheet& newSheet, ReadBounds& bounds, const Workers& workers,
                std::optional<SheetStore>& store) {
    std::size_t bytesInAll = 0;
    for (const Piece& piece : pieces) bytesInAll += piece.text.size();
    JoinedSheet joined(newSheet, bounds, bytesInAll);
    ReadBounds counted = bounds;
    bool accepted = false;
    return joinPieces(csv, trial, pieces, newSheet, bounds, counted, workers, joined, accepted,
                      &bounds, [&] {
                          store = joined.finish(bounds);
                          bounds.addCells(counted.cells() - bounds.cells());
                          bounds.addText(counted.textBytes() - bounds.textBytes());
                      });
}

}  // namespace quarn::detail::delimited
