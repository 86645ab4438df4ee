/*
 * Checks a delimited-text configuration and turns texts into rows of strings. The splitting is
 * done by the scanners of csv_walk.h: one text goes straight through parseRow, while lists of
 * lines go through walkLines, which calls back with each finished row. The calls on lines differ
 * only in which rows they build and where those go.
 */
#include "csv.h"

#include <optional>
#include <string>
#include <utility>

#include "csv_walk.h"

namespace quarn {

using namespace detail::csv;

namespace {

// Hands a finished list row to `sink`.
template <class Sink>
auto listRows(Sink&& sink) {
    return [sink = std::forward<Sink>(sink)](RowBuilder& b, std::size_t) mutable {
        sink(std::move(b.row));
        // The walk appends the next row's cells to this same row, so it must be empty again even
        // when the sink left it unmoved.
        b.row = CsvRow();
    };
}

// One ASCII character that is not a line break.
char requireMark(const std::string& s, const char* what) {
    if (s.size() != 1 || static_cast<unsigned char>(s[0]) >= 0x80 || s[0] == '\n' || s[0] == '\r') {
        throw ArgumentError(std::string("CSV ") + what +
                            " must be one ASCII character, not a line break");
    }
    return s[0];
}

}  // namespace

CSV::CSV(std::string fieldSeparator_, std::string textDelimiter_, bool multiLine_)
    : fieldSeparator(std::move(fieldSeparator_)),
      textDelimiter(std::move(textDelimiter_)),
      multiLine(multiLine_) {
    const char sep = requireMark(fieldSeparator, "field separator");
    const char delim = requireMark(textDelimiter, "text delimiter");
    if (sep == delim) throw ArgumentError("CSV field separator and text delimiter must differ");
}

const CSV& CSV::comma() {
    static const CSV csv(",", "\"", true);
    return csv;
}

const CSV& CSV::semicolon() {
    static const CSV csv(";", "\"", false);
    return csv;
}

const CSV& CSV::tab() {
    static const CSV csv("\t", "\x1B", false);
    return csv;
}

std::optional<CsvRow> CSV::parseIncompleteRow(std::string_view text) const {
    RowBuilder b;
    bool never = false;
    // With comma(), a,"b stops at position 2, so the finished cell a is dropped too; an empty text
    // gives a row without cells.
    if (parseRow(text, marksOf(*this), b, never) != npos) return std::nullopt;
    return std::move(b.row);
}

void CSV::parseLines(const std::vector<std::string_view>& lines,
                     const std::function<void(CsvRow&&)>& sink) const {
    walkLines(
        lines, marksOf(*this), multiLine, [](std::size_t) { return true; },
        listRows([&](CsvRow&& row) { sink(std::move(row)); }));
}

std::vector<CsvRow> CSV::parseLines(const std::vector<std::string_view>& lines) const {
    std::vector<CsvRow> rows;
    // A row takes at least one line, so this never has to grow.
    rows.reserve(lines.size());
    walkLines(
        lines, marksOf(*this), multiLine, [](std::size_t) { return true; },
        listRows([&](CsvRow&& row) { rows.push_back(std::move(row)); }));
    return rows;
}

std::optional<CsvRow> CSV::checkLines(const std::vector<std::string_view>& lines) const {
    std::optional<CsvRow> first;
    walkLines(
        lines, marksOf(*this), multiLine, [](std::size_t n) { return n == 0; },
        listRows([&](CsvRow&& row) {
            // Later rows arrive without cells and must not replace the first, which may itself be
            // empty.
            if (!first) first = std::move(row);
        }));
    return first;
}

}  // namespace quarn
