#include "csv.h"

#include "../spreadsheet.h"

namespace quarn {

void Spreadsheet::_parseDelimited(const File& f) {
    throw UnsupportedError(f.path() + ": delimited text cannot be read yet");
}

}  // namespace quarn
