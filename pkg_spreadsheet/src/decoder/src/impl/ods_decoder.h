#pragma once

#include <memory>

#include "../spreadsheet_decoder.h"

namespace quarn {

// Decodes an OpenDocument spreadsheet (.ods) from its "content.xml"; all work is done by the
// constructor.
class OdsDecoder : public SpreadsheetDecoder {
public:
    explicit OdsDecoder(std::shared_ptr<ZipArchive> archive);
};

}  // namespace quarn
