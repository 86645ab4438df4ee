#pragma once

// Test support: small OOXML workbook packages assembled from XML strings, and a compact text form
// of decoded tables to compare against.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pkg_spreadsheet.h"
#include "src/decoder/src/impl/xlsx_decoder.h"
#include "zip_builder.h"

namespace quarn::testing {

inline const std::string kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const std::string kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

struct XlsxSheet {
    std::string name;
    std::string sheetData;  // the content of <sheetData>: rows
};

struct XlsxPackage {
    std::vector<XlsxSheet> sheets;
    std::optional<std::string> styles;         // the whole styles part
    std::optional<std::string> sharedStrings;  // the whole shared-strings part
    std::string workbookProperties;            // elements of the workbook before its sheets

    // A worksheet whose sheetData holds `rows`.
    static std::string worksheet(const std::string& rows) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
               "xmlns=\"" +
               kMainNs + "\" xmlns:r=\"" + kRelNs + "\"><sheetData>" + rows +
               "</sheetData></worksheet>";
    }
    static std::string sst(const std::string& items) {
        return "<sst xmlns=\"" + kMainNs + "\">" + items + "</sst>";
    }

    std::string relationships() const {
        std::string rels =
            "<Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            rels += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + kRelNs +
                    "/worksheet\" Target=\"worksheets/sheet" + std::to_string(i + 1) + ".xml\"/>";
        }
        if (styles) {
            rels +=
                "<Relationship Id=\"rIdS\" Type=\"" + kRelNs + "/styles\" Target=\"styles.xml\"/>";
        }
        if (sharedStrings) {
            rels += "<Relationship Id=\"rIdT\" Type=\"" + kRelNs +
                    "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        }
        return rels + "</Relationships>";
    }

    std::string workbook() const {
        std::string wb = "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs + "\">" +
                         workbookProperties + "<sheets>";
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            wb += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + std::to_string(i + 1) +
                  "\" r:id=\"rId" + std::to_string(i + 1) + "\"/>";
        }
        return wb + "</sheets></workbook>";
    }

    // The parts by entry name, to be changed by a test before building.
    std::vector<std::pair<std::string, std::string>> parts() const {
        std::vector<std::pair<std::string, std::string>> p;
        p.emplace_back("xl/workbook.xml", workbook());
        p.emplace_back("xl/_rels/workbook.xml.rels", relationships());
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            p.emplace_back("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                           worksheet(sheets[i].sheetData));
        }
        if (styles) p.emplace_back("xl/styles.xml", *styles);
        if (sharedStrings) p.emplace_back("xl/sharedStrings.xml", *sharedStrings);
        return p;
    }

    static std::string zip(const std::vector<std::pair<std::string, std::string>>& parts) {
        ZipBuilder b;
        for (const auto& [name, bytes] : parts) b.add(name, bytes);
        return b.build();
    }

    std::string build() const { return zip(parts()); }
};

// Decodes package bytes with the OOXML decoder directly; `bytes` is kept alive with the archive.
struct DecodedXlsx {
    std::string bytes;
    std::unique_ptr<XlsxDecoder> decoder;

    explicit DecodedXlsx(std::string packageBytes) : bytes(std::move(packageBytes)) {
        decoder = std::make_unique<XlsxDecoder>(std::make_shared<ZipArchive>(bytes));
    }
    const SpreadsheetTable& table(const std::string& name) const {
        return decoder->tables().at(name);
    }
};

// One line per row, cells joined by "|": each cell's text, "-" for an empty one.
inline std::string dumpValues(const SpreadsheetTable& t) {
    std::string out;
    for (const auto& row : t.texts()) {
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (j > 0) out += "|";
            out += row[j].empty() ? "-" : row[j];
        }
        out += "\n";
    }
    return out;
}

// Background colours by row, "-" for an absent entry.
inline std::string dumpBackgrounds(const SpreadsheetTable& t) {
    std::string out;
    for (const auto& row : t.styles()) {
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (j > 0) out += "|";
            out += row[j] == nullptr ? "-" : row[j]->background();
        }
        out += "\n";
    }
    return out;
}

}  // namespace quarn::testing
