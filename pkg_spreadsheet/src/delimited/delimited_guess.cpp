/*
 * Walks the lines of one piece of a delimited text ahead of the join, supposing that a row starts
 * at the piece's first line. splitLinesOf must fill the guess's lines before guessPiece walks
 * them; the join then takes rows only from a line where its own walk is idle too.
 * guessFirstRowAccepted tells beforehand which rows a trial would keep.
 */
#include "delimited_guess.h"

#include "../util/csv_walk.h"
#include "delimited_text.h"
#include "delimited_trial.h"

namespace quarn::detail::delimited {

using namespace csv;

namespace {

// The lines of a piece into `lines`, whose room is used again: a piece's lines are split where
// they are walked, into room that earlier pieces gave up, rather than into fresh memory for the
// lines of the whole text at once.
void splitPieceLines(std::string_view text, std::vector<std::string_view>& lines) {
    lines.clear();
    appendLines(text, lines);
}

}  // namespace

void splitLinesOf(const Piece& piece, SpareLines& spare, Guess& g) {
    if (g.split) return;
    g.lines = spare.take();
    splitPieceLines(piece.text, g.lines);
    g.split = true;
}

void guessPiece(const CSV& csv, bool firstPiece, bool keepRest, const ReadBounds& limits,
                const NewSheet& newSheet, const std::atomic<bool>& stop, SpareCells& spare,
                Guess& g) {
    // Returning before `g.rows` is made leaves it null, by which the join knows that there is no
    // guess.
    if (stop.load(std::memory_order_relaxed)) return;
    const std::vector<std::string_view>& lines = g.lines;
    g.bounds = std::make_unique<ReadBounds>(limits);
    // Counts start at zero, so the limits apply to this piece alone; the join adds the rows it
    // takes to the counts of the whole read.
    g.bounds->rewind({0, 0, 0, 0, 0, 0});
    g.rows = std::make_unique<SheetBuilder>(newSheet(g.bounds.get()));
    g.rows->reuseCells(spare.take());
    SheetBuilder& out = *g.rows;
    std::size_t rowStart = 0;
    RowCount count;
    LineWalk walk(
        marksOf(csv), csv.multiLine,
        [&](std::size_t) { return (firstPiece && g.rowLines.empty()) || keepRest; },
        [&](RowBuilder& b, std::size_t) {
            g.rowLines.push_back(rowStart);
            if (!b.keep) return;
            out.endRow();
            const RowCount row = countRows(out, out.rowCount() - 1, out.rowCount());
            count.cells += row.cells;
            count.text += row.text;
        },
        &out);
    std::size_t i = 0;
    while (i < lines.size()) {
        try {
            for (; i < lines.size(); ++i) {
                if (walk.idle()) rowStart = i;
                walk.line(lines[i]);
                if (i % 4096 == 0 && stop.load(std::memory_order_relaxed)) {
                    // A half-walked piece must not be joined, so its rows are dropped.
                    g.rows.reset();
                    return;
                }
            }
        } catch (...) {
            walk.restart();
            g.sureRow = g.rowLines.size();
            g.sureKept = out.rowCount();
            count = RowCount();
            ++i;
        }
    }
    g.sureCount = count;
    g.tailLine = walk.idle() ? lines.size() : rowStart;
}

bool guessFirstRowAccepted(const CSV& csv, std::string_view piece) {
    const std::vector<std::string_view> lines = splitLines(piece);
    bool accepted = true;
    LineWalk walk(
        marksOf(csv), csv.multiLine, [](std::size_t n) { return n == 0; },
        [&](RowBuilder& b, std::size_t) { accepted = acceptsFirstRow(b.size()); });
    try {
        for (std::size_t i = 0; i < lines.size() && walk.rows() == 0; ++i) walk.line(lines[i]);
    } catch (const FormatError&) {
    }
    return accepted;
}

}  // namespace quarn::detail::delimited
