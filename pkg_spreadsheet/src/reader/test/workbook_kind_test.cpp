/*
 * Checks the hint that whatTheFileMayBe gives for bytes that are not a readable workbook. Each
 * case builds a small file in memory, as a compound document, a zip package or plain text, and
 * pairs it with a phrase the hint must contain, or with an empty string where no hint is due.
 */
#include <gtest/gtest.h>

#include <string>

#include "../../decoder/test/zip_builder.h"
#include "pkg_spreadsheet.h"

namespace quarn {
namespace {

using testing::ZipBuilder;

// Puts a zero byte after each character, which is little-endian UTF-16 for ASCII input only: "Wo"
// becomes 57 00 6F 00.
std::string utf16(const std::string& ascii) {
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A compound document: its signature, and a directory entry of that name.
std::string compound(const std::string& stream) {
    // Eight signature bytes and 504 zeros fill the 512-byte header, so the name starts at offset
    // 512, right after it.
    return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0') +
           utf16(stream);
}

// The files a person saves under a workbook's name, and what the refusal should add.
TEST(WhatTheFileMayBe, NamesWhatAWorkbookReadCannotTell) {
    const struct {
        const char* what;
        std::string bytes;
        const char* says;  // a part of the text; empty when nothing is to be said
    } cases[] = {
        {"an encrypted workbook", compound("EncryptedPackage"), "password-protected"},
        {"an .xls workbook", compound("Workbook"), "an .xls workbook"},
        {"another compound document", compound("WordDocument"), "older binary Office format"},
        {"a binary workbook", ZipBuilder().add("xl/workbook.bin", "x").build(), ".xlsb"},
        {"a text document", ZipBuilder().add("word/document.xml", "<w/>").build(),
         "word-processing"},
        {"an encrypted .ods",
         ZipBuilder()
             .add("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
             .add("META-INF/manifest.xml",
                  "<manifest:manifest><manifest:file-entry manifest:full-path=\"content.xml\">"
                  "<manifest:encryption-data/></manifest:file-entry></manifest:manifest>")
             .build(),
         "password-protected"},
        {"a web page", "\xEF\xBB\xBF  <!DOCTYPE html><html><table></table></html>", "web page"},
        {"a web page in capitals", "<HTML><BODY>", "web page"},
        {"an XML spreadsheet",
         "<?xml version=\"1.0\"?><Workbook "
         "xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"/>",
         "XML spreadsheet"},
        {"a workbook that is just damaged",
         ZipBuilder().add("xl/workbook.xml", "<workbook/>").build(), ""},
        {"text", "a,b\n", ""},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        const std::string said = whatTheFileMayBe(c.bytes);
        // An empty phrase is found in every string, so a search would pass whatever was said.
        // These cases compare the whole result with the empty string instead.
        if (std::string(c.says).empty()) {
            EXPECT_EQ(said, "") << c.what;
        } else {
            EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
        }
    }
}

}  // namespace
}  // namespace quarn
