#pragma once

#include <tsl/ordered_map.h>

#include <memory>
#include <string>
#include <vector>

#include "pkg_core.h"
#include "sheet.h"

namespace quarn {

// A workbook: one file and its sheets by name, in the order the read path stored them.
class Spreadsheet {
  public:
    const File file;
    tsl::ordered_map<std::string, std::shared_ptr<Sheet>> sheets;

    // Throws UnsupportedError "Unhandled format '.<ext>'." for an extension outside
    // getSupportedFileExtensions(). The file is not touched.
    explicit Spreadsheet(File file);

    static std::vector<std::string> getSupportedFileExtensions();

    // Reads every sheet of the file by its extension and stores it by name.
    Spreadsheet& readSync();
    // Writes the sheet of that name as tab-separated UTF-8 text beside `target`, under the name
    // <target name without extension>_<sheet name>.tsv; returns the files written.
    std::vector<File> writeSync(const std::string& sheetName, const File& target);
    // The file that writeSync writes for a sheet of that name beside `target`.
    static File getOutputFile(const std::string& sheetName, const File& target);

    // The stored sheet, or a new empty sheet that is not stored.
    std::shared_ptr<Sheet> getSheet(const std::string& name) const;
    std::vector<std::string> getSheets() const;
    // The sheet of the first name, or Sheet::zero() for a workbook without sheets.
    std::shared_ptr<Sheet> getFirstSheet() const;
    bool isEmpty() const;

  private:
    void _parseDelimited(const File& file);
    void _parseWithSpreadsheetDecoder(const File& file);
    void _storeSheet(const std::string& name, std::shared_ptr<Sheet> sheet);
};

}  // namespace quarn
