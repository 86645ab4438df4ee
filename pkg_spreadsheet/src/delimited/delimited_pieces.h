#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "../store/sheet_builder.h"
#include "../util/csv.h"

namespace quarn::detail {
class Workers;
}  // namespace quarn::detail

namespace quarn::detail::delimited {

// A stretch of whole lines of the text, walked on its own by one of several threads.
struct Piece {
    std::string_view text;
    bool tabs = false;  // the text holds a tab
};

// The text cut into pieces of at least `bytes` bytes that each end just after a line break (the
// last at the text's end): the lines of all pieces in order are those of the whole text, since
// every piece starts where a line starts.
std::vector<Piece> cutPieces(std::string_view text, std::size_t bytes, const Workers& workers);

// Builds a sheet of the read, counted against `bounds`.
using NewSheet = std::function<SheetBuilder(ReadBounds*)>;

struct Guess;

// Where the rows of a read in pieces go, in the file's order: into one sheet (JoinedSheet), or
// out as text (the stream of delimited_stream).
class PieceJoin {
  public:
    // On a worker, once piece `piece` is guessed into `g`: what the join can do ahead with the
    // guessed rows before it knows whether it takes them.
    virtual void guessed(std::size_t piece, Guess& g) = 0;
    // Appends the ended rows [begin, end) of `from`: those of the guess of piece `piece`, or, with
    // `piece` kWalked, rows that the walk in order made itself.
    virtual void take(SheetBuilder& from, std::size_t begin, std::size_t end,
                      std::size_t piece) = 0;
    static constexpr std::size_t kWalked = static_cast<std::size_t>(-1);
    // Makes the text of piece `piece` readable, on any thread, before its lines are split: a join
    // may read the text of its pieces only as they come.
    virtual void load(std::size_t piece) = 0;
    // After the rows of piece `piece`, of `bytes` bytes of text, were taken. The rows not yet
    // taken (the walk in order holds them) point into no text before piece `textFrom`.
    virtual void pieceTaken(std::size_t piece, std::size_t bytes, std::size_t textFrom) = 0;
    // Whether `take` keeps the storage of the rows it is given (their cells' texts); when it does
    // not, the rows that the walk in order made are dropped once taken.
    virtual bool keepsRows() const = 0;
    // The rows taken so far.
    virtual std::size_t rows() const = 0;
    // The pieces that `workers` keep in flight, guessed and not yet taken.
    virtual std::size_t piecesInFlight(const Workers& workers) const = 0;

  protected:
    ~PieceJoin() = default;
};

// The walk of readPieces, a read in pieces with the rows handed to `join` in the file's order.
// Once every piece is joined, `accepted` tells whether the trial's first row is accepted (and
// there is a row); only then is `finish` called, as the read's last step. With `rewound`, the
// read gives way to the read on one thread as readInPieces does, rewinding those bounds, and
// says whether it read the text; otherwise ReadAlone, and every error, leave it. `counted` starts
// as the read's bounds and ends with the counts of the walk in order, which the caller takes over
// once it has finished with the rows.
bool joinPieces(const CSV& csv, bool trial, const std::vector<Piece>& pieces,
                const NewSheet& newSheet, const ReadBounds& bounds, ReadBounds& counted,
                const Workers& workers, PieceJoin& join, bool& accepted, ReadBounds* rewound,
                const std::function<void()>& finish);

// A trial (`trial`) or a whole parse of the pieces on the workers, with exactly the rows, errors
// and counts of the walk of all lines in order: true with `store` the sheet, or nullopt when the
// trial's first row is not accepted. The pieces are guessed on the workers; the join, in the
// file's order, walks the lines itself from the true state up to where a guess is sure (most
// often the piece's first line) and takes the guessed rows from there. False, with `bounds` as
// they were, when the text is to be read on one thread: at an error, which the walk of all lines
// raises alike, and where the counts pass a bound inside rows taken whole from a guess, since
// which bound a walk in order meets first is not known then.
bool readPieces(const CSV& csv, bool trial, const std::vector<Piece>& pieces,
                const NewSheet& newSheet, ReadBounds& bounds, const Workers& workers,
                std::optional<SheetStore>& store);

}  // namespace quarn::detail::delimited
