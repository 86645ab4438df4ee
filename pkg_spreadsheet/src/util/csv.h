#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

using CsvRow = std::vector<std::string>;

// One delimited-text configuration and its line parser.
class CSV {
public:
    const std::string fieldSeparator;
    const std::string textDelimiter;
    const bool multiLine;

    CSV(std::string fieldSeparator, std::string textDelimiter, bool multiLine);

    static const CSV& comma();      // ","  '"'  multi-line
    static const CSV& semicolon();  // ";"  '"'
    static const CSV& tab();        // "\t" ESC

    // Splits one text into cells; nullopt when the text ends inside an enclosed cell.
    // Throws FormatError "Invalid row!" for a text that cannot be a row.
    std::optional<CsvRow> parseIncompleteRow(std::string_view text) const;

    // Walks the lines (none holding a line break) and hands each row to `sink` as soon as it is
    // complete; errors are raised during the walk.
    void parseLines(const std::vector<std::string_view>& lines,
                    const std::function<void(CsvRow&&)>& sink) const;
    // All rows of parseLines, collected.
    std::vector<CsvRow> parseLines(const std::vector<std::string_view>& lines) const;
};

}  // namespace quarn
