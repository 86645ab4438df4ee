/*
 * Guesses from a file's bytes what it is when it is not a workbook of a supported kind, and words
 * the answer as a message for the user. The leading signature picks the path: compound documents
 * are searched for stream names, ZIP packages for telling entries, and anything else is examined
 * as text. An empty result means that nothing was recognised.
 */
#include "workbook_kind.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "../decoder/src/archive/zip_archive.h"

namespace quarn {

namespace {

// The name as a compound document's directory writes it: UTF-16, little-endian.
std::string utf16(std::string_view ascii) {
    std::string out;
    for (const char c : ascii) {
        // A zero high byte is right for ASCII only: "Bo" becomes the bytes 42 00 6F 00.
        out += c;
        out += '\0';
    }
    return out;
}

// Only the text is folded to lower case, so start must already be in lower case or it never
// matches.
bool startsWithNoCase(std::string_view text, std::string_view start) {
    if (text.size() < start.size()) return false;
    for (std::size_t i = 0; i < start.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != start[i]) return false;
    }
    return true;
}

// Searches the raw bytes for the names instead of parsing the directory. The encryption name is
// tried first, so it decides when several occur. Case counts, so "Book" is not found inside
// "Workbook" and both need a search.
std::string compoundDocument(std::string_view bytes) {
    if (bytes.find(utf16("EncryptedPackage")) != std::string_view::npos) {
        return "the file is a password-protected (encrypted) workbook; open it with its password "
               "and save it without one";
    }
    if (bytes.find(utf16("Workbook")) != std::string_view::npos ||
        bytes.find(utf16("Book")) != std::string_view::npos) {
        return "the file is an .xls workbook of the older binary format; save it as .xlsx";
    }
    return "the file is a document of an older binary Office format, not a workbook";
}

// The first telling entry decides the message. A package with none of them, or one whose reading
// throws, gives the empty text.
std::string zipPackage(std::string_view bytes) {
    try {
        const ZipArchive archive(bytes);
        if (archive.contains("xl/workbook.bin")) {
            return "the file is a binary workbook (.xlsb), which is not read; save it as .xlsx";
        }
        if (archive.contains("word/document.xml")) {
            return "the file is a word-processing document, not a workbook";
        }
        if (archive.contains("ppt/presentation.xml")) {
            return "the file is a presentation, not a workbook";
        }
        // An OpenDocument file whose parts are encrypted names their encryption in its manifest.
        const std::optional<std::string> manifest =
            archive.read("META-INF/manifest.xml", std::uint64_t{8} << 20);
        if (manifest && manifest->find("encryption-data") != std::string::npos) {
            return "the file is a password-protected (encrypted) workbook; open it with its "
                   "password and save it without one";
        }
        const std::optional<std::string> mimetype = archive.read("mimetype", 4096);
        // A substring is enough, so the type of a text template, which continues with "-template",
        // matches too.
        if (mimetype && mimetype->find("opendocument.text") != std::string::npos) {
            return "the file is a word-processing document, not a workbook";
        }
    } catch (const std::exception&) {
        // A damaged archive says so in the read's own error.
    }
    return {};
}

}  // namespace

std::string whatTheFileMayBe(std::string_view bytes) {
    static constexpr std::string_view kCompound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    if (bytes.starts_with(kCompound)) return compoundDocument(bytes);
    if (bytes.starts_with("PK\x03\x04")) return zipPackage(bytes);
    // Text: after a byte-order mark and white space.
    std::string_view text = bytes.substr(0, 4096);
    // The mark has to go before the white space, since its bytes would stop the loop below.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    // An XML declaration alone does not tell a web page, so "<html" must also occur within the
    // first 4096 bytes, in lower case.
    if (startsWithNoCase(text, "<html") || startsWithNoCase(text, "<!doctype html") ||
        (startsWithNoCase(text, "<?xml") && text.find("<html") != std::string_view::npos)) {
        return "the file is a web page (HTML) saved under a workbook's name; open it in a "
               "spreadsheet program and save it as .xlsx";
    }
    // The namespace may stand after a long prolog, so this looks through the first 65,536 bytes of
    // the file, not just the shorter text; substr stops at the end of a smaller file.
    if (startsWithNoCase(text, "<?xml") &&
        bytes.substr(0, 1 << 16).find("urn:schemas-microsoft-com:office:spreadsheet") !=
            std::string_view::npos) {
        return "the file is an XML spreadsheet of an older format; save it as .xlsx";
    }
    return {};
}

}  // namespace quarn
