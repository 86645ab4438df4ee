#pragma once

#include <string>
#include <string_view>

namespace quarn {

// What a file that a read refused may be instead of a workbook it reads, in plain words for a
// person: a password-protected (encrypted) workbook, an .xls or .xlsb workbook, a word-processing
// document or presentation, a web page or an XML spreadsheet saved under a workbook's name. The
// empty text when the bytes look like none of these. Reads only the bytes given (the whole file,
// for a ZIP archive), and never throws.
std::string whatTheFileMayBe(std::string_view bytes);

}  // namespace quarn
