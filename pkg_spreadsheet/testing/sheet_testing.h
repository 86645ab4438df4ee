#pragma once

// Test support: the insides of a sheet that tests look at directly. Not installed.

#include <string>
#include <string_view>

#include "src/parallel/sheet_pieces.h"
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

// While it lives, sheets of a few hundred cells are normalised and written on several threads,
// in pieces of a few cells, so that tests meet every boundary between pieces with small sheets.
class SmallSheetPieces {
  public:
    SmallSheetPieces() : _saved(sheetPieceSizes()) {
        sheetPieceSizes() = {.parallelFromCells = 64,
                             .convertRangeCells = 8,
                             .writePieceBytes = 100,
                             .writeLargeCell = 150,
                             .writeSendBytes = 200};
    }
    ~SmallSheetPieces() { sheetPieceSizes() = _saved; }
    SmallSheetPieces(const SmallSheetPieces&) = delete;
    SmallSheetPieces& operator=(const SmallSheetPieces&) = delete;

  private:
    SheetPieceSizes _saved;
};

}  // namespace quarn::detail
