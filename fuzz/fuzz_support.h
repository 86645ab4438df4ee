#pragma once

// Shared by the fuzz targets: a workbook read from memory down to the text of every sheet, and
// the fixed, valid packages into which the targets of single XML parts place their input.
//
// The library's own errors (QuarnError and its kinds) are expected outcomes of hostile input.
// Anything else that leaves a target, a crash or a sanitizer report is a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg_spreadsheet.h"
#include "src/decoder/src/impl/ods_decoder.h"
#include "src/decoder/src/impl/xlsx_decoder.h"
#include "src/decoder/src/xml/xml_reader.h"
#include "src/decoder/test/zip_builder.h"
#include "src/reader/workbook_reader.h"
#include "testing/sheet_testing.h"

namespace quarn::fuzz {

inline std::string bytesOf(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The text of every sheet of `bytes` read as the workbook `name` on `threads` threads, or the
// library's error.
inline std::string sheetsText(const std::string& name, const std::string& bytes, unsigned threads) {
    try {
        Spreadsheet book(name, bytes);
        book.setThreads(threads);
        book.readSync();
        std::string text;
        for (const std::string& sheetName : book.getSheets()) {
            text += sheetName + "\n" + book.getSheet(sheetName)->toString();
        }
        return text;
    } catch (const QuarnError& e) {
        return std::string("error: ") + e.what();
    }
}

// Reads `bytes` as the workbook `name` and makes the text of every sheet, as a user of the
// library does: on one thread, and on three with the work cut into the smallest pieces it can
// be cut into. The two must agree; a difference is a finding.
inline void readEverySheet(std::string name, std::string bytes) {
    const std::string one = sheetsText(name, bytes, 1);
    std::string three;
    {
        const detail::ScopedPieceSizes smallest(
            detail::withSmallSheetPieces(detail::withSmallestReadPieces()));
        three = sheetsText(name, bytes, 3);
    }
    if (one != three) {
        std::fprintf(stderr, "one thread:\n%s\nthree threads:\n%s\n", one.c_str(), three.c_str());
        std::abort();
    }
}

// Reads `bytes` on one thread with the XML reader's scan of the common tokens and with its
// general reading alone, through the usual window and through one of a few bytes, which ends
// inside every kind of token. The four must agree, errors included; a difference is a finding.
inline void compareGeneralReading(const std::string& name, const std::string& bytes) {
    for (const std::size_t window : {std::size_t{0}, std::size_t{5}}) {
        std::optional<xml::XmlReader::ScopedDefaultWindow> small;
        if (window != 0) small.emplace(window);
        const std::string scanned = sheetsText(name, bytes, 1);
        std::string general;
        {
            const xml::XmlReader::ScopedGeneralReading alone;
            general = sheetsText(name, bytes, 1);
        }
        if (scanned != general) {
            std::fprintf(stderr, "window %zu, scanned:\n%s\ngeneral reading:\n%s\n", window,
                         scanned.c_str(), general.c_str());
            std::abort();
        }
    }
}

// A text as the normal form's cell rule makes it: line breaks and tabs as markers, then white
// space trimmed at both ends and one leading soft hyphen dropped.
inline std::string normalCellText(std::string_view cell) {
    std::string replaced;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        const char c = cell[i];
        if (c == '\r' && i + 1 < cell.size() && cell[i + 1] == '\n') {
            replaced += "&crlf;";
            ++i;
        } else if (c == '\n') {
            replaced += "&hrt;";
        } else if (c == '\r') {
            replaced += "&srt;";
        } else if (c == '\t') {
            replaced += "&tab;";
        } else {
            replaced += c;
        }
    }
    std::string_view trimmed = text::trim(replaced);
    if (trimmed.starts_with("\xC2\xAD")) trimmed.remove_prefix(2);
    return std::string(trimmed);
}

[[noreturn]] inline void viewsDiffer(const std::string& sheet, const std::string& what) {
    std::fprintf(stderr, "the typed and the normal view of sheet '%s' differ: %s\n", sheet.c_str(),
                 what.c_str());
    std::abort();
}

// Reads an OOXML workbook both ways, as the normal form (one thread) and through the reader
// that loses nothing, and compares where the two must agree: the rows that show something come
// in the same order, each text cell reads as the normal form's cell once its rule is applied,
// and no row is longer than its sheet. An error of either view ends the comparison.
inline void compareXlsxViews(const std::string& name, const std::string& bytes) {
    std::optional<Spreadsheet> normal;
    try {
        normal.emplace(name, bytes);
        normal->setThreads(1);
        normal->readSync();
    } catch (const QuarnError&) {
        return;
    }
    try {
        WorkbookReader book = WorkbookReader::fromBytes(name, bytes);
        std::vector<std::string> names;
        for (const SheetInfo& info : book.sheets()) {
            names.emplace_back(text::trim(info.name));
            if (std::count(names.begin(), names.end(), names.back()) > 1) return;
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (book.sheets()[i].kind != SheetKind::Worksheet) return;
            const std::shared_ptr<Sheet> sheet = normal->getSheet(names[i]);
            std::vector<std::size_t> shown;
            for (std::size_t r = 0; r < sheet->getRowCount(); ++r) {
                for (std::string_view cell : sheet->row(r)) {
                    if (!cell.empty()) {
                        shown.push_back(r);
                        break;
                    }
                }
            }
            const auto width = static_cast<std::size_t>(sheet->getColumnCount());
            std::size_t next = 0;
            book.walkRows(i, [&](const RowValues& row) {
                bool shows = false;
                for (const Value& v : row.cells) {
                    const bool isText = v.kind == ValueKind::Text || v.kind == ValueKind::Error;
                    shows |=
                        v.kind != ValueKind::Empty && (!isText || !normalCellText(v.text).empty());
                }
                if (!shows) return;
                if (row.cells.size() > width) {
                    viewsDiffer(names[i], "row " + std::to_string(row.row) + " has " +
                                              std::to_string(row.cells.size()) +
                                              " cells, the sheet " + std::to_string(width));
                }
                if (next == shown.size()) viewsDiffer(names[i], "more rows that show a value");
                const std::size_t r = shown[next++];
                for (std::size_t c = 0; c < row.cells.size(); ++c) {
                    if (row.cells[c].kind != ValueKind::Text) continue;
                    const std::string expected = normalCellText(row.cells[c].text);
                    if (expected != sheet->cell(r, c)) {
                        viewsDiffer(names[i], "cell " + std::to_string(c) + " of row " +
                                                  std::to_string(row.row) + ": '" + expected +
                                                  "', the normal form '" +
                                                  std::string(sheet->cell(r, c)) + "'");
                    }
                }
            });
            if (next != shown.size()) viewsDiffer(names[i], "fewer rows that show a value");
        }
    } catch (const QuarnError&) {
    }
}

// An OOXML workbook read as readEverySheet reads it, then both ways by compareXlsxViews.
inline void readXlsxBothWays(const std::string& name, const std::string& bytes) {
    readEverySheet(name, bytes);
    compareXlsxViews(name, bytes);
}

using Parts = std::vector<std::pair<std::string, std::string>>;

// The entries of a package, stored uncompressed so that building one costs little.
inline std::string storedPackage(const Parts& parts) {
    testing::ZipBuilder builder;
    for (const auto& [name, bytes] : parts) {
        builder.add(name, bytes, testing::ZipBuilder::Method::Store);
    }
    return builder.build();
}

inline const char* const kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char* const kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A small workbook that uses every part the decoder reads: two sheets, shared strings with runs,
// and styles with number formats, indexed and explicit colours and fills. A target replaces one
// part with its input.
inline Parts xlsxParts() {
    const std::string ns = std::string(" xmlns=\"") + kMainNs + "\" xmlns:r=\"" + kRelNs + "\"";
    const std::string rel = std::string("<Relationship Type=\"") + kRelNs;
    return {
        {"xl/workbook.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook" + ns +
             "><sheets><sheet name=\"Klanten\" sheetId=\"1\" r:id=\"rId1\"/>"
             "<sheet name=\"Adressen\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
             rel + "/worksheet\" Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>" + rel +
             "/worksheet\" Id=\"rId2\" Target=\"/xl/worksheets/sheet2.xml\"/>" + rel +
             "/styles\" Id=\"rId3\" Target=\"styles.xml\"/>" + rel +
             "/sharedStrings\" Id=\"rId4\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/worksheets/sheet1.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet" + ns +
             "><dimension ref=\"A1:F4\"/><sheetData>"
             "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\" t=\"s\"><v>1</v></c>"
             "<c r=\"C1\" t=\"inlineStr\"><is><t>inline</t></is></c></row>"
             "<row r=\"2\"><c r=\"A2\" s=\"2\"><v>44817.5</v></c><c r=\"B2\" "
             "s=\"3\"><v>0.25</v></c>"
             "<c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"D2\" t=\"e\"><v>#DIV/0!</v></c>"
             "<c r=\"E2\" t=\"str\"><f>A1</f><v>f</v></c><c r=\"F2\" s=\"4\"><v>1.5</v></c></row>"
             "<row r=\"4\"><c r=\"A4\" s=\"5\"><v>-12</v></c><c t=\"s\"><v>2</v></c></row>"
             "</sheetData></worksheet>"},
        {"xl/worksheets/sheet2.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet" + ns +
             "><sheetData><row><c><v>1e21</v></c><c s=\"6\"><v>36.5</v></c></row>"
             "<row r=\"3\" spans=\"1:2\"><c r=\"B3\" t=\"s\"><v>3</v></c></row>"
             "</sheetData></worksheet>"},
        {"xl/styles.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<styleSheet xmlns=\"" +
             std::string(kMainNs) +
             "\"><numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/>"
             "<numFmt numFmtId=\"165\" formatCode=\"hh:mm:ss\"/></numFmts>"
             "<fonts count=\"2\"><font><color rgb=\"FF000000\"/></font><font><color "
             "indexed=\"10\"/>"
             "</font></fonts><fills count=\"4\"><fill><patternFill patternType=\"none\"/></fill>"
             "<fill><patternFill patternType=\"gray125\"/></fill><fill><patternFill "
             "patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/><bgColor indexed=\"64\"/>"
             "</patternFill></fill><fill><patternFill patternType=\"solid\"><fgColor "
             "indexed=\"3\"/></patternFill></fill></fills><cellXfs count=\"7\">"
             "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\"/><xf numFmtId=\"49\" fontId=\"1\" "
             "fillId=\"2\" applyFill=\"1\"/><xf numFmtId=\"14\" fontId=\"0\" fillId=\"3\"/>"
             "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\"/><xf numFmtId=\"2\"/>"
             "<xf numFmtId=\"164\" fillId=\"2\"/><xf numFmtId=\"46\"/></cellXfs>"
             "<colors><indexedColors><rgbColor rgb=\"FF000000\"/><rgbColor rgb=\"FFFFFFFF\"/>"
             "<rgbColor rgb=\"FFFF0000\"/><rgbColor rgb=\"FF00FF00\"/></indexedColors></colors>"
             "</styleSheet>"},
        {"xl/sharedStrings.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"" +
             std::string(kMainNs) +
             "\" count=\"4\" uniqueCount=\"4\"><si><t xml:space=\"preserve\"> Key </t></si>"
             "<si><r><rPr><b/></rPr><t>Na</t></r><r><t>me</t></r></si>"
             "<si><t>line&#10;break_x000D_</t><rPh><t>skip</t></rPh></si><si><t/></si></sst>"},
    };
}

// The package of xlsxParts() with the part `name` replaced by `bytes`.
inline std::string xlsxPackageWith(const std::string& name, std::string bytes) {
    Parts parts = xlsxParts();
    for (auto& part : parts) {
        if (part.first == name) part.second = std::move(bytes);
    }
    return storedPackage(parts);
}

// An ODS package around the content part `content`.
inline std::string odsPackageWith(std::string content) {
    return storedPackage({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                          {"content.xml", std::move(content)}});
}

}  // namespace quarn::fuzz
