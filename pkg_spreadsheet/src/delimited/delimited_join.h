#pragma once

#include <cstddef>

#include "../parallel/row_join.h"
#include "../parallel/workers.h"
#include "../store/read_bounds.h"
#include "../store/sheet_builder.h"
#include "delimited_guess.h"
#include "delimited_pieces.h"

namespace quarn::detail::delimited {

// The sheet of a read on several threads, its rows placed through the row join in the file's
// order; rows keep their own lengths, which the finished sheet pads where it is read. Its cells
// are counted apart from the read's bounds (with the same limits), since the join counts cells
// before the walk has met every error: a count past the limit has the text read on one thread.
class JoinedSheet final : public PieceJoin {
  public:
    // `bytes`: the bytes of the whole text, from which the cells to expect are reckoned.
    JoinedSheet(const NewSheet& newSheet, const ReadBounds& bounds, std::size_t bytes);
    JoinedSheet(const JoinedSheet&) = delete;
    JoinedSheet& operator=(const JoinedSheet&) = delete;

    // Appends the ended rows [begin, end) of `from`, whose storage the sheet then keeps.
    void take(SheetBuilder& from, std::size_t begin, std::size_t end, std::size_t) override {
        _join.take(from, begin, end, _expected);
    }
    // Has the pages of the guess's cells provided ahead of the join.
    void guessed(std::size_t, Guess& g) override { _join.populateAhead(g.rows->cellCount()); }
    // The whole text is read before the pieces are cut.
    void load(std::size_t) override {}
    // After the rows of `bytes` more bytes of text were taken: the cells so far, per byte, for
    // the bytes in all (and a little more) are the cells to expect. The room grows to that at
    // once, so that workers can have its pages provided ahead of the join.
    void pieceTaken(std::size_t, std::size_t bytes, std::size_t) override;
    bool keepsRows() const override { return true; }
    // Pieces of 512 KiB: twice as many as of the common size of 1 MiB.
    std::size_t piecesInFlight(const Workers& workers) const override {
        return workers.piecesInFlight(2, 0, 2 * Workers::kMostInFlight);
    }
    std::size_t rows() const override { return _sheet.rowCount(); }

    // The finished sheet, counted against `bounds` as finishing a sheet counts it; raises the
    // bound's error when its cells are too many.
    SheetStore finish(ReadBounds& bounds);

  private:
    ReadBounds _counts;
    SheetBuilder _sheet;
    RowJoin _join;
    std::size_t _bytesInAll;
    std::size_t _bytesTaken = 0;
    std::size_t _expected = 0;
    bool _rowsReserved = false;
};

}  // namespace quarn::detail::delimited
