#include "pkg_core.h"
#include "workbook_source.h"

// Formats whose lossless reading is not built yet.
namespace quarn::detail {

std::unique_ptr<WorkbookSource> openXlsxSource(std::shared_ptr<const std::string>,
                                               const std::string& name, const ReaderOptions&) {
    throw UnsupportedError(name + ": not read by the lossless reader yet");
}

}  // namespace quarn::detail
