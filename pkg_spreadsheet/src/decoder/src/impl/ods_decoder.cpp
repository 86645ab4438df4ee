#include "ods_decoder.h"

#include "pkg_core.h"

namespace quarn {

OdsDecoder::OdsDecoder(std::shared_ptr<ZipArchive> archive) : SpreadsheetDecoder(std::move(archive)) {
    throw UnsupportedError("OpenDocument spreadsheets cannot be read yet");
}

}  // namespace quarn
