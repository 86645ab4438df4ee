#pragma once

// Which sheets of a workbook a conversion writes, and how --list shows them.

#include <cstddef>
#include <string>
#include <vector>

#include "pkg_spreadsheet.h"

namespace quarn::sheet2tsv {

// One --sheet NAME or --sheet-index N, in the order given.
struct SheetPick {
    bool byPosition = false;
    std::string name;
    std::size_t position = 0;  // from 1, in the workbook's order, chart sheets counted
};

struct SheetChoice {
    std::vector<std::size_t> chosen;   // positions from 0, in the order to write, each once
    std::vector<std::size_t> skipped;  // sheets that hold no cells, passed over without a pick
};

// The sheets the picks name, or without picks every worksheet in the workbook's order (the
// others skipped). A name the workbook lacks or a position past its end raises ArgumentError
// listing the workbook's sheets; a picked sheet that is no worksheet raises StateError.
SheetChoice chooseSheets(const std::vector<SheetInfo>& sheets, const std::vector<SheetPick>& picks);

// "worksheet", "chartsheet", "other"; "visible", "hidden", "veryhidden".
const char* kindText(SheetKind kind);
const char* visibilityText(SheetVisibility visibility);

// The lines of --list: each name, or with `withKind` "<name>\t<kind>\t<visibility>".
std::string sheetList(const std::vector<SheetInfo>& sheets, bool withKind);

// The line that says a sheet was passed over: "skipped sheet 'Chart1', a chart sheet".
std::string skippedText(const SheetInfo& sheet);

// A sheet name as a message shows it: on one line, in quotes.
std::string quotedName(const std::string& name);

}  // namespace quarn::sheet2tsv
