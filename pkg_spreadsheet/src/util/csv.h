#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg_core.h"

namespace quarn {

class SheetStore;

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
    // "incomplete or invalid last row" when the lines end inside an enclosed cell.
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

// The text of delimited bytes: the bytes themselves when they are well-formed UTF-8 (a UTF-8
// byte-order mark at the very start dropped); otherwise their conversion, kept in `converted`:
// UTF-16 with a byte-order mark, or else each byte read as one Latin-1 character. The result
// points into `bytes` or into `converted`.
std::string_view delimitedText(std::string_view bytes, std::string& converted);

// The text of a delimited file: its bytes as UTF-8 when they are well-formed UTF-8, otherwise each
// byte read as one Latin-1 character. A UTF-8 byte-order mark at the very start is dropped.
// Throws FileSystemError naming the path and the reason when the file cannot be read.
std::string readDelimitedText(const File& file);

// The lines of a text, split at "\n", "\r\n" or a lone "\r"; a break at the very end adds no empty
// line, and an empty text has no line. The views point into `text`.
std::vector<std::string_view> splitLines(std::string_view text);

namespace detail {

// The sheet of a delimited file named `name` (for messages) whose content is `bytes`: a .tsv
// file (`tsv`) is split at tabs; otherwise the separator is found by trial (comma, semicolon,
// then tab). A large text is read on up to `threads` threads (0: one per core) in pieces of
// whole lines, with the same sheet and the same errors as on one. `pieceBytes` 0 sizes the pieces
// by the text and the threads (a text of a few MiB stays on one thread); another value cuts the
// text into pieces of that many bytes, to be followed by the rest of their last line.
SheetStore readDelimitedSheet(std::string name, std::shared_ptr<const std::string> bytes, bool tsv,
                              unsigned threads, std::size_t pieceBytes = 0);

// The piece size that reads with `pieceBytes` 0 take instead of choosing one (0: they choose), so
// that tests can have every read, even of a small file, cut as often as it can be.
void setDelimitedPieceBytesForTesting(std::size_t bytes);

}  // namespace detail

}  // namespace quarn
