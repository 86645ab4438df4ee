#include "import_job.h"

#include <string>
#include <unordered_set>

#include "pkg_spreadsheet.h"

namespace quarn {
namespace {

using KeySet = std::unordered_set<std::string>;

// The first cell of a row. Normalisation leaves a row without cells only in a sheet where no row
// has a cell; reading one there is an index error, reported with the workbook it came from.
std::string_view firstCell(const RowView& row, const Spreadsheet& workbook) {
    if (row.empty()) {
        throw RangeError("A row of the first sheet of '" + workbook.file.path() +
                         "' has no cell to read a key from.");
    }
    return row.front();
}

// The upper-cased first cells of every row below the header of the customer list's first sheet.
KeySet collectCustomerKeys(const Spreadsheet& customers) {
    const auto sheet = customers.getFirstSheet();
    KeySet keys;
    for (std::size_t i = 1; i < sheet->getRowCount(); ++i) {
        keys.insert(text::toUpper(firstCell(sheet->row(i), customers)));
    }
    return keys;
}

// Reads a workbook; an error that does not already name the file is reported with its path, so
// that the console tells which of the two inputs is at fault.
void readWorkbook(Spreadsheet& workbook) {
    try {
        workbook.readSync();
    } catch (const std::exception& e) {
        const std::string& path = workbook.file.path();
        const std::string message = e.what();
        if (message.find(path) != std::string::npos) throw;
        throw QuarnError(path + ": " + message);
    }
}

}  // namespace

void runImportJob(const Directory& dataDirectory, std::ostream& out) {
    out << "Start" << std::endl;

    Spreadsheet customers(FileExtension::withParent(File(kCustomerWorkbookName), dataDirectory));
    Spreadsheet deliveries(FileExtension::withParent(File(kDeliveryWorkbookName), dataDirectory));
    readWorkbook(customers);
    readWorkbook(deliveries);

    const KeySet keys = collectCustomerKeys(customers);
    deliveries.getFirstSheet()->doRemoveRowsWhere([&](const RowView& row) {
        return !keys.contains(text::toUpper(firstCell(row, deliveries)));
    });

    const std::vector<std::string> sheetNames = deliveries.getSheets();
    if (sheetNames.empty()) {
        throw StateError("The delivery-address workbook '" + deliveries.file.path() +
                         "' holds no sheet to write.");
    }
    const File target = FileExtension::withParent(File(kImportTargetName), dataDirectory.parent());
    deliveries.writeSync(sheetNames.front(), target);

    out << "Ready..." << std::endl;
}

}  // namespace quarn
