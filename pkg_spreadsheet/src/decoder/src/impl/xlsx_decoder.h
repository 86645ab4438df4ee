#pragma once

#include <memory>

#include "../spreadsheet_decoder.h"

namespace quarn {

// Decodes an OOXML workbook (.xlsx, .xlsm); all work is done by the constructor.
class XlsxDecoder : public SpreadsheetDecoder {
public:
    explicit XlsxDecoder(std::shared_ptr<ZipArchive> archive);
};

}  // namespace quarn
