#pragma once

// The typed reader beside the normal form, for the fuzz targets of .ods and delimited text: every
// sheet is walked through both views, and where they must agree they do, or the target aborts.
// A text (or an error's text) is the normal form's cell once the normal form's cell rule is
// applied to it; the normal form has no row the typed one lacks, and where the typed view holds
// more (the normal form drops the rows and columns at the end that its cell rule leaves empty),
// it holds only texts that the cell rule empties. Either view may refuse what the other reads (the
// typed one refuses rows wider than it hands over, and tables or rows nested in themselves): only
// what both read is compared.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "pkg_spreadsheet.h"
#include "src/reader/workbook_reader.h"

namespace quarn::fuzz {

[[noreturn]] inline void typedFinding(const std::string& what) {
    std::fprintf(stderr, "the typed view differs from the normal form: %s\n", what.c_str());
    std::abort();
}

inline void compareTypedViews(const std::string& name, const std::string& bytes,
                              char delimiter = 0) {
    std::optional<Spreadsheet> normal;
    try {
        normal.emplace(name, bytes, HomeFolders::Ignored);
        normal->setThreads(1).setDelimiter(delimiter).readSync();
    } catch (const QuarnError&) {
        normal.reset();
    }
    const bool delimited = name.ends_with(".csv") || name.ends_with(".tsv");
    ReaderOptions options;
    options.delimiter = delimiter;
    options.numberFormats = true;
    options.formulas = true;
    std::optional<WorkbookReader> typed;
    try {
        typed.emplace(WorkbookReader::fromBytes(name, bytes, options));
    } catch (const QuarnError&) {
        return;
    }
    // A name that several tables share, or that trimming makes equal, is one sheet in the normal
    // form: such sheets are walked, not compared.
    std::map<std::string, int> names;
    for (const SheetInfo& info : typed->sheets()) ++names[std::string(text::trim(info.name))];
    for (std::size_t i = 0; i < typed->sheets().size(); ++i) {
        const std::string sheetName(text::trim(typed->sheets()[i].name));
        std::shared_ptr<Sheet> sheet;
        if (normal && names[sheetName] == 1 && normal->sheets.contains(sheetName)) {
            sheet = normal->getSheet(sheetName);
        }
        std::size_t rows = 0;
        try {
            typed->walkRows(i, [&](const RowValues& row) {
                if (row.row != rows)
                    typedFinding("row " + std::to_string(row.row) + " out of order");
                ++rows;
                if (!sheet) return;
                // The normal form drops the rows and columns at the end that its cell rule
                // leaves empty; the typed view keeps what it holds there.
                for (std::size_t c = 0; c < row.cells.size(); ++c) {
                    const Value& v = row.cells[c];
                    const bool inside = row.row < sheet->getRowCount() &&
                                        static_cast<std::int64_t>(c) < sheet->getColumnCount();
                    if (v.kind == ValueKind::Empty) continue;
                    if (v.kind != ValueKind::Text && v.kind != ValueKind::Error) {
                        if (!inside) {
                            typedFinding("a value at " + std::to_string(row.row) + "," +
                                         std::to_string(c) + " of '" + sheetName +
                                         "' is outside the normal form's sheet");
                        }
                        continue;
                    }
                    const Sheet one({{std::string(v.text)}});
                    const std::string_view expected =
                        inside ? sheet->cell(row.row, c) : std::string_view();
                    const std::string_view got =
                        one.getRowCount() != 0 && one.getColumnCount() != 0 ? one.cell(0, 0) : "";
                    // The typed view makes an enclosed cell's doubled quotes one, where the
                    // normal form keeps them; delimited texts are compared without quotes.
                    const auto unquoted = [](std::string_view t) {
                        std::string out;
                        for (const char ch : t) {
                            if (ch != '"') out += ch;
                        }
                        return out;
                    };
                    if (delimited ? unquoted(got) != unquoted(expected) : got != expected) {
                        typedFinding("cell " + std::to_string(row.row) + "," + std::to_string(c) +
                                     " of '" + sheetName + "'");
                    }
                }
            });
        } catch (const QuarnError&) {
            continue;
        }
        // The normal form may keep empty rows at the end (a sheet of no column has none to
        // drop); a row with a value that the typed view lacks is a finding.
        if (sheet) {
            for (std::size_t r = rows; r < sheet->getRowCount(); ++r) {
                for (std::int64_t c = 0; c < sheet->getColumnCount(); ++c) {
                    if (!sheet->cell(r, static_cast<std::size_t>(c)).empty()) {
                        typedFinding("'" + sheetName + "' has a value in row " + std::to_string(r) +
                                     ", which the typed view lacks");
                    }
                }
            }
        }
    }
}

}  // namespace quarn::fuzz
