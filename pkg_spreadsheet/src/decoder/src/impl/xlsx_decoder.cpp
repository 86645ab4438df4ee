#include "xlsx_decoder.h"

#include "pkg_core.h"

namespace quarn {

XlsxDecoder::XlsxDecoder(std::shared_ptr<ZipArchive> archive)
    : SpreadsheetDecoder(std::move(archive)) {
    throw UnsupportedError("OOXML workbooks cannot be read yet");
}

}  // namespace quarn
