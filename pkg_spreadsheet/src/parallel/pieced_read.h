#pragma once

#include <cstddef>
#include <functional>

#include "../store/read_bounds.h"
#include "read_alone.h"
#include "workers.h"

namespace quarn::detail {

// What a format supplies to read a part in pieces: the part is cut into pieces on the calling
// thread, the pieces are read on the budget's threads, and the calling thread joins them in
// order (see Workers::pipeline). Each step may raise ReadAlone, or any of the library's errors,
// to have the part read on one thread.
template <class Piece>
struct PieceSteps {
    // The pieces made and not yet joined, at most.
    std::size_t inFlight = 2;
    // Before the first piece, on the calling thread (what precedes the pieces): false when the
    // part is not read in pieces after all. None: nothing precedes them.
    std::function<bool()> begin;
    // Makes the next piece, on the calling thread; false when there is none.
    std::function<bool(Piece&)> cut;
    // Reads a piece, on any thread.
    std::function<void(Piece&)> read;
    // Joins a piece read, on the calling thread, in the order the pieces were cut.
    std::function<void(Piece&)> join;
    // After the last piece joined: false when the part was not read. None: it was.
    std::function<bool()> end;
};

// Runs the steps of a read in pieces, and says whether they read the part. Their errors, and
// ReadAlone, leave it to the caller.
template <class Piece>
bool runPieces(const Workers& workers, const PieceSteps<Piece>& steps) {
    if (steps.begin && !steps.begin()) return false;
    workers.pipeline<Piece>(steps.inFlight, steps.cut, steps.read, steps.join);
    return !steps.end || steps.end();
}

// Reads a part in pieces (runPieces) and says whether it read it. When it did not, because a step
// said so or raised ReadAlone or any other of the library's errors, every budget of the read goes
// back to where it was before (the bytes inflated from the archive among them), so that the
// reading on one thread that follows counts as if it came first and decides the outcome and every
// message. This is the one place where a read in pieces gives way to it.
template <class Piece>
bool readInPieces(ReadBounds& bounds, const Workers& workers, const PieceSteps<Piece>& steps) {
    const ReadBounds::Mark mark = bounds.mark();
    try {
        if (runPieces(workers, steps)) return true;
    } catch (const QuarnError&) {
    }
    bounds.rewind(mark);
    return false;
}

}  // namespace quarn::detail
