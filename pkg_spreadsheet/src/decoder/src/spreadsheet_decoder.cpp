#include "spreadsheet_decoder.h"

#include "../../spreadsheet.h"

namespace quarn {

void Spreadsheet::_parseWithSpreadsheetDecoder(const File& f) {
    throw UnsupportedError(f.path() + ": workbooks cannot be read yet");
}

}  // namespace quarn
