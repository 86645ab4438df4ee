#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg_core.h"

namespace quarn {

using CsvRow = std::vector<std::string>;

// One delimited-text configuration and its line parser.
//
// A row is split by four rules tried in this order at the front of the remaining text:
//   separator      S                              -> an empty cell
//   plain cell     ([^DS]+)(?:S|$)                -> the run, the separator goes with it
//   enclosed cell  D((?:D{2}|[^D])*)D(?:S|$)      -> the text between the delimiters as written
//   delimiter      D                              -> the row is not complete (none)
// and anything else is "Invalid row!". "$" matches at the end of the text and just before a line
// terminator (\n, \r, U+2028, U+2029). Each rule is a hand-written scanner with exactly the
// matching behaviour of its pattern, backtracking included.
class CSV {
  public:
    const std::string fieldSeparator;
    const std::string textDelimiter;
    const bool multiLine;

    // The separator and the delimiter are one ASCII character each, taken literally, different
    // from each other and from the line breaks; anything else throws ArgumentError.
    CSV(std::string fieldSeparator, std::string textDelimiter, bool multiLine);

    static const CSV& comma();      // ","  '"'  multi-line
    static const CSV& semicolon();  // ";"  '"'
    static const CSV& tab();        // "\t" ESC

    // Splits one text into cells; nullopt when the text ends inside an enclosed cell.
    // Throws FormatError "Invalid row!" for a text that cannot be a row.
    std::optional<CsvRow> parseIncompleteRow(std::string_view text) const;

    // Walks the lines (none holding a line break) and hands each row to `sink` as soon as it is
    // complete; errors are raised during the walk: FormatError "Invalid row!", and
    // "incomplete or invalid last row, starting at line N" when the lines end inside an enclosed
    // cell of the row that starts at line N (from 1).
    //
    // In multi-line mode a row whose enclosed cell stays open takes in the following lines, each
    // joined with "\r\n", until the cell closes. The result is that of joining the lines and
    // parsing the joined text from its start after every added line, but the work is linear in
    // the length of the lines: the joined text before the open cell never changes its cells, so
    // the walk goes on from where the open cell's scan stopped.
    void parseLines(const std::vector<std::string_view>& lines,
                    const std::function<void(CsvRow&&)>& sink) const;
    // All rows of parseLines, collected.
    std::vector<CsvRow> parseLines(const std::vector<std::string_view>& lines) const;

    // Walks the lines as parseLines does, raising the same errors, and keeps only the first
    // row (nullopt when there is none). Builds no other cell.
    std::optional<CsvRow> checkLines(const std::vector<std::string_view>& lines) const;
};

}  // namespace quarn
