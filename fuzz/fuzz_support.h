#pragma once

// Shared by the fuzz targets: a workbook read from memory down to the text of every sheet, and
// the fixed, valid packages into which the targets of single XML parts place their input.
//
// The library's own errors (QuarnError and its kinds) are expected outcomes of hostile input.
// Anything else that leaves a target, a crash or a sanitizer report is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "pkg_spreadsheet.h"
#include "src/decoder/src/impl/ods_decoder.h"
#include "src/decoder/src/impl/xlsx_decoder.h"
#include "src/decoder/test/zip_builder.h"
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
