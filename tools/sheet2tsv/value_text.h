#pragma once

// The texts of lossless values in the converter's JSON Lines and CSV forms, and the writer that
// turns a walk of rows into lines of either form.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "pkg_spreadsheet.h"

namespace quarn::sheet2tsv {

enum class RowForm { JsonLines, Csv };

// A JSON string: `"` and `\` escaped, control characters as \b \f \n \r \t or \u00XX, every other
// byte (UTF-8 included) as it is.
void appendJsonString(std::string& out, std::string_view text);
// A value as JSON: null for an empty cell, texts and errors as strings, integers and finite reals
// as numbers (reals in their shortest form that reads back), a real that is not finite as the
// string "Infinity", "-Infinity" or "NaN", booleans as true and false, dates and times as their
// ISO 8601 strings.
void appendJson(std::string& out, const Value& value);

// A CSV field: quoted, with its quotes doubled, when it holds a comma, a quote, a CR or an LF.
void appendCsvField(std::string& out, std::string_view text);
// A value as a CSV field: as JSON writes it, but texts, errors and dates unquoted unless the
// field must be quoted, and an empty cell as an empty field.
void appendCsv(std::string& out, const Value& value);

// Writes the rows of a walk in one of the forms, one line per row ended by a line feed: the rows
// without values before a row that holds one are written too (JSON "[]", CSV an empty line),
// those after the last are not, and each row ends at its last value. The text is handed to
// `sink` in pieces of about a MiB, so a sheet of any size takes no more than that.
class RowWriter {
  public:
    using Sink = std::function<void(std::string_view)>;
    RowWriter(RowForm form, Sink sink);

    void write(const RowValues& row);
    // Hands over what is left; the rows are complete once it returns.
    void finish();

  private:
    static constexpr std::size_t kPiece = std::size_t{1} << 20;

    void _flushIfFull();

    RowForm _form;
    Sink _sink;
    std::string _buffer;
    std::size_t _lines = 0;  // the lines written: rows 0 to _lines - 1
};

}  // namespace quarn::sheet2tsv
