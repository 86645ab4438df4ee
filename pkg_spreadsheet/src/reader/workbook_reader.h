#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../read_limits.h"
#include "value.h"

namespace quarn {

// What a sheet of a workbook is.
enum class SheetKind : std::uint8_t { Worksheet, ChartSheet, Other };
enum class SheetVisibility : std::uint8_t { Visible, Hidden, VeryHidden };

struct SheetInfo {
    std::string name;
    SheetKind kind = SheetKind::Worksheet;
    SheetVisibility visibility = SheetVisibility::Visible;
};

struct ReaderOptions {
    // Give each cell's number-format code, and its formula text.
    bool numberFormats = false;
    bool formulas = false;
    // For .csv: the separator (',', ';', '\t' or any one character), read with the double quote
    // and rows spanning lines, without the trial of separators; 0 tries them as the normal form
    // does. A .tsv is split at tabs.
    char delimiter = 0;
    // What the host tightens (docs/limits.md).
    ReadLimits limits;
};

// One row handed over by a walk: its number (0 for the first row of the sheet) and its cells
// from the first column up to its last value (none for a row without values). The values are
// valid during the call only.
struct RowValues {
    std::size_t row = 0;
    std::span<const Value> cells;
};

namespace detail {
class WorkbookSource;
}

// A reader that loses nothing, beside the normal form of Spreadsheet and Sheet: it lists a
// workbook's sheets with their kind and visibility without decoding any cell, reads one sheet
// at a time (that sheet only, with the tables it needs), and hands each cell over as the value
// its file wrote: texts as written, numbers, booleans, errors, and dates and times wherever a
// date or time format (or an .ods date or time value) says so.
//
//     WorkbookReader book = WorkbookReader::open("book.xlsx");
//     for (std::size_t i = 0; i < book.sheets().size(); ++i) {
//         if (book.sheets()[i].kind != SheetKind::Worksheet) continue;
//         book.walkRows(i, [](const RowValues& row) { ... });
//     }
//
// It reads .xlsx, .xlsm, .ods, .csv and .tsv (delimited text gives texts, as written), chosen by
// the extension of the name. It needs no home folder and creates nothing on disk. Every bound of
// docs/limits.md holds; only the library's errors (QuarnError) leave it, and they name the
// workbook. Different readers may be used on different threads at once; one reader is used by
// one thread at a time.
class WorkbookReader {
  public:
    // Reads the file's bytes and its list of sheets.
    static WorkbookReader open(const std::string& path, const ReaderOptions& options = {});
    // A workbook held in memory; `name` stands in for the file's name, for its extension and
    // in messages.
    static WorkbookReader fromBytes(std::string name, std::string bytes,
                                    const ReaderOptions& options = {});
    WorkbookReader(WorkbookReader&&) noexcept;
    WorkbookReader& operator=(WorkbookReader&&) noexcept;
    ~WorkbookReader();

    // The sheets in the workbook's order, chart sheets and others included.
    const std::vector<SheetInfo>& sheets() const;
    // The position of the sheet of that name, or npos.
    std::size_t find(std::string_view name) const;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Walks the rows of the sheet at `position` in order, from the first to the last that holds
    // a value, calling `onRow` for each (rows without values between them too, with no cells).
    // Holds one piece of the sheet at a time, so memory does not grow with its rows. A sheet that
    // is no worksheet raises StateError naming it; `position` past the end raises ArgumentError.
    void walkRows(std::size_t position, const std::function<void(const RowValues&)>& onRow);
    // The rows of the sheet at `position`, as walkRows hands them over, owned.
    std::vector<std::vector<OwnedValue>> readSheet(std::size_t position);

  private:
    explicit WorkbookReader(std::unique_ptr<detail::WorkbookSource> source);
    std::unique_ptr<detail::WorkbookSource> _source;
};

}  // namespace quarn
