#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "workbook_reader.h"

namespace quarn {
class ArchiveBytes;
}

namespace quarn::detail {

// One format's side of a WorkbookReader: the workbook's bytes, its sheets as listed when it was
// opened, and the walk of one sheet's rows.
class WorkbookSource {
  public:
    virtual ~WorkbookSource() = default;
    virtual const std::vector<SheetInfo>& sheets() const = 0;
    // Walks the rows of the worksheet at `position` (checked by the caller to be a worksheet
    // within the list) as WorkbookReader::walkRows describes.
    virtual void walkRows(std::size_t position,
                          const std::function<void(const RowValues&)>& onRow) = 0;
};

// The sources of each format, over the workbook's `bytes` (an archive's held in memory or read
// at positions from its file, a delimited file's whole); `name` names the workbook in messages.
// Each lists the sheets at once, decoding no cell.
std::unique_ptr<WorkbookSource> openXlsxSource(std::shared_ptr<const ArchiveBytes> bytes,
                                               const std::string& name,
                                               const ReaderOptions& options);
std::unique_ptr<WorkbookSource> openOdsSource(std::shared_ptr<const ArchiveBytes> bytes,
                                              const std::string& name,
                                              const ReaderOptions& options);
// `tsv`: split at tabs; otherwise the options' delimiter, or the trial of separators.
std::unique_ptr<WorkbookSource> openDelimitedSource(std::shared_ptr<const std::string> bytes,
                                                    const std::string& name, bool tsv,
                                                    const ReaderOptions& options);

}  // namespace quarn::detail
