#pragma once

// Test support: the insides of a sheet that tests look at directly. Not installed.

#include <string>
#include <string_view>

#include "src/parallel/piece_sizes.h"
#include "src/sheet.h"

namespace quarn::detail {

struct SheetTesting {
    // The cell rule on one text: line breaks and tabs become markers, then the text is trimmed.
    static std::string convertSpecialCharactersOnCell(std::string_view cell) {
        return Sheet::_doConvertSpecialCharactersOnCell(cell);
    }
    // The first invariant the sheet's store breaks, or the empty text.
    static std::string storeFault(const Sheet& sheet) { return detail::storeFault(sheet._store); }
};

// `sizes` with sheets of a few hundred cells normalised and written on several threads, in pieces
// of a few cells, so that tests meet every boundary between pieces with small sheets.
inline PieceSizes withSmallSheetPieces(PieceSizes sizes = pieceSizes()) {
    sizes.parallelFromCells = 64;
    sizes.convertRangeCells = 8;
    sizes.writePieceBytes = 100;
    sizes.writeLargeCell = 150;
    sizes.writeSendBytes = 200;
    return sizes;
}

// `sizes` with every part and text cut as often as it can be: every read of several threads,
// even of a small file, meets the boundaries between pieces.
inline PieceSizes withSmallestReadPieces(PieceSizes sizes = pieceSizes()) {
    sizes.xlsxFrom = 0;
    sizes.xlsxPieceBytes = 1;
    sizes.odsFrom = 0;
    sizes.odsPieceBytes = 1;
    sizes.delimitedPieceBytes = 1;
    return sizes;
}

// While it lives, sheets are normalised and written in small pieces (withSmallSheetPieces).
class SmallSheetPieces {
  public:
    SmallSheetPieces() : _scope(withSmallSheetPieces()) {}

  private:
    ScopedPieceSizes _scope;
};

}  // namespace quarn::detail
