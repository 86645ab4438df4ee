#include "formula_shift.h"

#include <cstddef>

#include "../decoder/src/impl/xlsx_row_reader.h"

namespace quarn::detail {

namespace {

using xlsx::kMaxColumns;
using xlsx::kMaxRows;

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// A character that continues a name, a number or a reference.
bool continuesName(char c) {
    return isLetter(c) || isDigit(c) || c == '_' || c == '.' || c == '\\' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// One part of a reference: a column (letters) or a row (digits), with its $.
struct Part {
    bool absolute = false;
    std::int64_t value = 0;  // from 1
    std::size_t end = 0;
};

bool readColumn(std::string_view s, std::size_t i, Part& p) {
    p.absolute = i < s.size() && s[i] == '$';
    if (p.absolute) ++i;
    std::size_t letters = 0;
    p.value = 0;
    while (i < s.size() && isLetter(s[i]) && letters < 4) {
        const char c = static_cast<char>(s[i] & ~0x20);
        p.value = p.value * 26 + (c - 'A' + 1);
        ++i;
        ++letters;
    }
    p.end = i;
    return letters >= 1 && letters <= 3 && p.value <= kMaxColumns;
}

bool readRow(std::string_view s, std::size_t i, Part& p) {
    p.absolute = i < s.size() && s[i] == '$';
    if (p.absolute) ++i;
    std::size_t digits = 0;
    p.value = 0;
    while (i < s.size() && isDigit(s[i]) && digits < 8) {
        p.value = p.value * 10 + (s[i] - '0');
        ++i;
        ++digits;
    }
    p.end = i;
    return digits >= 1 && digits <= 7 && p.value >= 1 && p.value <= kMaxRows;
}

// Whether a reference may end at `i`: no name goes on, and no call or sheet name follows.
bool endsReference(std::string_view s, std::size_t i) {
    return i >= s.size() || (!continuesName(s[i]) && s[i] != '(' && s[i] != '!' && s[i] != '$');
}

void appendColumn(std::string& out, std::int64_t column) {
    char letters[4];
    int n = 0;
    while (column > 0) {
        letters[n++] = static_cast<char>('A' + (column - 1) % 26);
        column = (column - 1) / 26;
    }
    while (n > 0) out += letters[--n];
}

// Moves a part; false when it leaves the sheet.
bool move(Part& p, std::int64_t by, std::int64_t most) {
    if (p.absolute) return true;
    p.value += by;
    return p.value >= 1 && p.value <= most;
}

void appendPart(std::string& out, const Part& p, bool column) {
    if (p.absolute) out += '$';
    if (column) {
        appendColumn(out, p.value);
    } else {
        out += std::to_string(p.value);
    }
}

// A range of two parts of one kind (columns A:C, rows 1:3), each moved by `by`: #REF! when
// either leaves the sheet.
void appendRange(std::string& out, Part first, Part last, std::int64_t by, std::int64_t most,
                 bool column) {
    if (move(first, by, most) && move(last, by, most)) {
        appendPart(out, first, column);
        out += ':';
        appendPart(out, last, column);
    } else {
        out += "#REF!";
    }
}

// Copies a quoted run (a text in "…" or a sheet name in '…', the quote doubled inside) from `i`;
// returns the position after it.
std::size_t copyQuoted(std::string_view s, std::size_t i, std::string& out) {
    const char quote = s[i];
    out += s[i++];
    while (i < s.size()) {
        out += s[i];
        if (s[i++] == quote) {
            if (i < s.size() && s[i] == quote) {
                out += s[i++];
                continue;
            }
            break;
        }
    }
    return i;
}

// Copies a bracketed run (a table's column, an other workbook's number), nested brackets
// included.
std::size_t copyBracketed(std::string_view s, std::size_t i, std::string& out) {
    int depth = 0;
    while (i < s.size()) {
        const char c = s[i++];
        out += c;
        if (c == '\'' && i < s.size()) {
            // An escaped character inside a table's column name.
            out += s[i++];
        } else if (c == '[') {
            ++depth;
        } else if (c == ']' && --depth == 0) {
            break;
        }
    }
    return i;
}

}  // namespace

std::string shiftFormula(std::string_view s, std::int64_t rows, std::int64_t columns) {
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"' || c == '\'') {
            i = copyQuoted(s, i, out);
            continue;
        }
        if (c == '[') {
            i = copyBracketed(s, i, out);
            continue;
        }
        if (!continuesName(c) && c != '$') {
            out += c;
            ++i;
            continue;
        }
        // A token starts here: a cell (A1), columns (A:C), rows (1:3), or a name or number.
        Part column, row, column2, row2;
        if (readColumn(s, i, column)) {
            if (readRow(s, column.end, row) && endsReference(s, row.end)) {
                const bool kept = move(column, columns, kMaxColumns) && move(row, rows, kMaxRows);
                if (kept) {
                    appendPart(out, column, true);
                    appendPart(out, row, false);
                } else {
                    out += "#REF!";
                }
                i = row.end;
                continue;
            }
            if (column.end < s.size() && s[column.end] == ':' &&
                readColumn(s, column.end + 1, column2) && endsReference(s, column2.end)) {
                appendRange(out, column, column2, columns, kMaxColumns, true);
                i = column2.end;
                continue;
            }
        } else if (readRow(s, i, row) && row.end < s.size() && s[row.end] == ':' &&
                   readRow(s, row.end + 1, row2) && endsReference(s, row2.end)) {
            appendRange(out, row, row2, rows, kMaxRows, false);
            i = row2.end;
            continue;
        }
        // Any other token is copied whole, so that no reference is seen inside a name
        // (LOG10, Sheet1) or a number (1E5).
        const std::size_t start = i;
        if (s[i] == '$') ++i;
        while (i < s.size() && continuesName(s[i])) {
            // The sign of a number's exponent belongs to it.
            if ((s[i] == 'E' || s[i] == 'e') && isDigit(s[start]) && i + 1 < s.size() &&
                (s[i + 1] == '+' || s[i + 1] == '-')) {
                i += 2;
                continue;
            }
            ++i;
        }
        out.append(s.substr(start, i - start));
    }
    return out;
}

}  // namespace quarn::detail
