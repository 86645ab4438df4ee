#include "xlsx_row_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "../calendar/civil_date.h"
#include "../calendar/short_text.h"
#include "../xml/xml_reader.h"
#include "pkg_core.h"
#include "xlsx_shared_strings.h"

// The rows and cells of a worksheet, and the texts of the numbers their cell formats present as
// dates and times.

namespace quarn {

namespace {

using xml::is;

using xlsx::cellText;
using xlsx::kMaxColumns;
using xlsx::kMaxRows;
using xml::XmlReader;
using Token = XmlReader::Token;

// Serial numbers to calendar texts.
constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kDaysFrom1970To18991230 = -25569;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Milliseconds of a serial day number: exact for integers, rounded half away from zero for reals.
std::int64_t serialMilliseconds(const text::Number& number) {
    if (const auto* i = std::get_if<std::int64_t>(&number)) {
        std::int64_t ms;
        if (__builtin_mul_overflow(*i, kMsPerDay, &ms)) {
            throw FormatError("date or time value out of range: " + std::to_string(*i));
        }
        return ms;
    }
    const double d = std::get<double>(number);
    const double product = d * 24 * 3600 * 1000;
    if (!std::isfinite(product) || std::fabs(product) >= 9.2e18) {
        throw FormatError("date or time value out of range: " + text::formatReal(d));
    }
    return static_cast<std::int64_t>(std::round(product));
}

void appendClock(ShortText& out, std::int64_t msOfDay) {
    out.padded(static_cast<std::uint64_t>(msOfDay / 3600000), 2);
    out.push(':');
    out.padded(static_cast<std::uint64_t>(msOfDay / 60000 % 60), 2);
    out.push(':');
    out.padded(static_cast<std::uint64_t>(msOfDay / 1000 % 60), 2);
}

// A run of one to eighteen digits, the form of nearly every index, row number and integer of a
// sheet, read as text::readPlainInteger reads it.
inline bool readDigits(std::string_view s, std::int64_t& out) {
    if (s.empty() || s.size() > 18) return false;
    std::int64_t v = 0;
    for (const char c : s) {
        const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
        if (d > 9) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

// An integer by the system's rule, taking the common form the short way.
std::optional<std::int64_t> readInteger(std::string_view s) {
    std::int64_t value;
    if (readDigits(s, value) || text::readPlainInteger(s, value)) return value;
    return text::tryParseInteger(s);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::uint64_t load(const char* p, std::size_t n) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    return v;
}

// Copies the `n` (at most 16) bytes at `p` to `out` with loads and stores of fixed size, none
// outside the bytes; whether one of them is a CR.
bool copyShort(const char* p, std::size_t n, char* out) {
    constexpr std::uint64_t high = 0x8080808080808080u;
    if (n >= 8) {
        const std::uint64_t a = load(p, 8);
        const std::uint64_t b = load(p + n - 8, 8);
        std::memcpy(out, &a, 8);
        std::memcpy(out + n - 8, &b, 8);
        return text::wordHoldsCr(a, high) || text::wordHoldsCr(b, high);
    }
    if (n >= 4) {
        const std::uint64_t a = load(p, 4);
        const std::uint64_t b = load(p + n - 4, 4);
        std::memcpy(out, &a, 4);
        std::memcpy(out + n - 4, &b, 4);
        return text::wordHoldsCr(a, high >> 32) || text::wordHoldsCr(b, high >> 32);
    }
    if (n == 0) return false;
    out[0] = p[0];
    out[n / 2] = p[n / 2];
    out[n - 1] = p[n - 1];
    return p[0] == '\r' || p[n / 2] == '\r' || p[n - 1] == '\r';
}

}  // namespace

std::string XlsxDecoder::dateTimeText(const text::Number& number, bool date1904) {
    // The 1904 system counts from 1904-01-01, 1,462 days after the 1900 system's day 0.
    constexpr std::int64_t k1904From1900 = 1462;
    const std::int64_t ms = serialMilliseconds(number);
    const std::int64_t days = floorDiv(ms, kMsPerDay);
    const std::int64_t msOfDay = ms - days * kMsPerDay;
    const CivilDate date =
        civilFromDays(days + kDaysFrom1970To18991230 + (date1904 ? k1904From1900 : 0));
    ShortText out;
    if (date.year >= 0 && date.year <= 9999) {
        out.padded(static_cast<std::uint64_t>(date.year), 4);
    } else {
        // Expanded years as ISO 8601 writes them: a sign and at least six digits.
        out.push(date.year < 0 ? '-' : '+');
        out.padded(static_cast<std::uint64_t>(date.year < 0 ? -date.year : date.year), 6);
    }
    out.push('-');
    out.padded(date.month, 2);
    out.push('-');
    out.padded(date.day, 2);
    out.push('T');
    appendClock(out, msOfDay);
    out.push('.');
    out.padded(static_cast<std::uint64_t>(msOfDay % 1000), 3);
    return out.str();
}

std::string XlsxDecoder::timeText(const text::Number& number) {
    const std::int64_t ms = serialMilliseconds(number);
    ShortText out;
    appendClock(out, ms - floorDiv(ms, kMsPerDay) * kMsPerDay);
    return out.str();
}

std::string XlsxDecoder::elapsedTimeText(const text::Number& number) {
    const std::int64_t ms = serialMilliseconds(number);
    ShortText out;
    if (ms < 0) out.push('-');
    // |ms| fits: serialMilliseconds keeps it well inside the 64-bit range.
    appendClock(out, ms < 0 ? -ms : ms);
    return out.str();
}

void XlsxDecoder::RowReader::parseWorksheet(XmlReader& reader, SpreadsheetTable& table) {
    Token t;
    while ((t = reader.next()) != Token::StartElement && t != Token::End) {
    }
    if (t == Token::End || reader.name() != "worksheet") {
        _fail<StateError>("No element 'worksheet'");
    }
    bool found = false;
    while ((t = reader.next()) != Token::End) {
        if (t != Token::StartElement) continue;
        if (found || reader.depth() != 2 || reader.name() != "sheetData") {
            reader.skipElement();
            continue;
        }
        found = true;
        while (true) {
            t = reader.next();
            if (t == Token::EndElement && reader.depth() == 2) break;
            if (t != Token::StartElement) continue;
            if (reader.depth() == 3 && is(reader.name(), "row")) {
                _parseRow(reader, table);
            } else {
                reader.skipElement();
            }
        }
        _rowRef = {};
    }
    if (!found) _fail<StateError>("No element 'sheetData' in 'worksheet'");
}

void XlsxDecoder::RowReader::_parseRow(XmlReader& reader, SpreadsheetTable& table) {
    const int depth = reader.depth();
    // Copied: the reader's views end with the token, and the row's cells come first.
    std::optional<std::string_view> r;
    for (const auto& a : reader.attributes()) {
        if (is(a.name, "r")) {
            r = _rowRefText.keep(a.value);
            break;
        }
    }
    _rowRef = r.value_or(std::string_view());
    _rowRefDigits = !_rowRef.empty() && _rowRef.size() <= 18 &&
                    std::all_of(_rowRef.begin(), _rowRef.end(), isDigit);
    if (_rowRefDigits && _rowRef.size() >= 4) {
        _rowRefHead = load(_rowRef.data(), 4);
        _rowRefTail = load(_rowRef.data() + _rowRef.size() - 4, 4);
    }
    _cellRef = {};
    _cellColumn = 0;
    const std::int64_t cellsBefore = _records != nullptr ? _bounds->cells() : 0;
    const std::int64_t textBefore = _records != nullptr ? _bounds->textBytes() : 0;

    table.rowHasValue = false;
    while (true) {
        Token t = reader.next();
        if (t == Token::EndElement && reader.depth() == depth) break;
        if (t != Token::StartElement) continue;
        if (reader.depth() == depth + 1 && is(reader.name(), "c")) {
            _parseCell(reader, table);
        } else {
            reader.skipElement();
        }
    }
    _cellRef = {};
    _cellColumn = 0;
    if (!r) _fail<StateError>("row without attribute 'r'");
    const std::int64_t number = _getRowNumber(*r);

    if (_records != nullptr) {
        // A row of a piece: it is placed when the pieces are joined, where the rows before it
        // are known. A row without a value ends a row there, its cells counted and removed.
        const bool filled = table.rowHasValue;
        _records->push_back({.filled = filled,
                             .number = static_cast<std::int32_t>(std::max<std::int64_t>(number, 0)),
                             .removed = filled ? 0 : _bounds->cells() - cellsBefore,
                             .text = _bounds->textBytes() - textBefore});
        if (!filled) table.cells().dropPendingCells();
        table.cells().endRow();
        table.rowHasValue = false;
        return;
    }
    const auto have = static_cast<std::int64_t>(table.cells().rowCount());
    const bool filled = table.rowHasValue;
    // Every row element takes at least one place, and a row with a value may open a gap before it.
    const std::int64_t rowsAdded = filled && number > have + 1 ? number - have : 1;
    if (have + rowsAdded > kMaxRows) {
        _fail<FormatError>("more rows than the " + std::to_string(kMaxRows) +
                           " a worksheet can hold");
    }
    if (filled) {
        // Compared without subtracting: a row number can be as low as the 64-bit range allows.
        if (number > have + 1) table.cells().addEmptyRows(number - 1 - have);
    } else {
        table.cells().dropPendingCells();
    }
    table.cells().endRow();
    _countFilledRow(table);
}

std::int64_t XlsxDecoder::RowReader::_getRowNumber(std::string_view r) const {
    auto number = readInteger(r);
    if (!number) _fail<FormatError>("invalid row number \"" + text::forMessage(r) + "\"");
    if (*number > kMaxRows) {
        _fail<FormatError>("row number " + text::forMessage(r) + " beyond the last row " +
                           std::to_string(kMaxRows));
    }
    return *number;
}

std::int64_t XlsxDecoder::referenceColumn(std::string_view r) {
    // Letters then digits, the form every writer uses, read directly.
    std::size_t i = 0;
    std::int64_t column = 0;
    while (i < r.size() && i < 4) {
        char c = r[i];
        if (c >= 'A' && c <= 'Z') {
            column = column * 26 + (c - 'A' + 1);
        } else if (c >= 'a' && c <= 'z') {
            column = column * 26 + (c - 'a' + 1);
        } else {
            break;
        }
        ++i;
    }
    // The digits are looked at as one word when they fit in one, as they do up to row 99999999.
    const std::size_t rest = r.size() - i;
    bool allDigits = rest != 0;
    if (rest != 0 && rest <= 8) {
        std::uint64_t word = 0x3030303030303030u;  // '0' where the reference has no byte
        std::memcpy(&word, r.data() + i, rest);
        constexpr std::uint64_t high = 0x8080808080808080u;
        // For bytes below 0x80, adding 0x50 sets the high bit from '0' on, adding 0x46 from
        // the byte after '9' on, and neither carries into the next byte.
        allDigits = (word & high) == 0 &&
                    ((word + 0x5050505050505050u) & ~(word + 0x4646464646464646u) & high) == high;
    } else {
        for (std::size_t k = i; k < r.size() && allDigits; ++k) {
            allDigits = r[k] >= '0' && r[k] <= '9';
        }
    }
    const std::size_t digits = allDigits ? rest : 0;
    if (i == 0 || digits == 0 || digits > 18) {
        try {
            return cellCoordsFromCellId(r)[0];
        } catch (const FormatError&) {
            return -1;
        }
    }
    return column;
}

std::int64_t XlsxDecoder::RowReader::_getCellNumber(std::string_view r) const {
    const std::int64_t column = referenceColumn(r);
    if (column < 0) _fail<FormatError>("invalid cell reference \"" + text::forMessage(r) + "\"");
    if (column > kMaxColumns) {
        _fail<FormatError>("cell reference \"" + text::forMessage(r) + "\" beyond the last column");
    }
    return column;
}

std::int64_t XlsxDecoder::RowReader::_columnInRow(std::string_view r) const {
    const std::size_t digits = _rowRef.size();
    if (!_rowRefDigits || r.size() <= digits) return 0;
    const std::size_t letters = r.size() - digits;
    if (letters > 3) return 0;
    std::int64_t column = 0;
    for (std::size_t i = 0; i < letters; ++i) {
        const unsigned letter = static_cast<unsigned>(static_cast<unsigned char>(r[i])) - 'A';
        if (letter > 25) return 0;
        column = column * 26 + letter + 1;
    }
    if (column > kMaxColumns) return 0;
    const char* const p = r.data() + letters;
    if (digits >= 4 && digits <= 8) {
        // Two words of four bytes, overlapping, hold all of them.
        if (load(p, 4) != _rowRefHead || load(p + digits - 4, 4) != _rowRefTail) return 0;
    } else if (digits < 4) {
        if (p[0] != _rowRef[0] || p[digits / 2] != _rowRef[digits / 2] ||
            p[digits - 1] != _rowRef[digits - 1]) {
            return 0;
        }
    } else if (std::string_view(p, digits) != _rowRef) {
        return 0;
    }
    return column;
}

void XlsxDecoder::RowReader::_parseCell(XmlReader& reader, SpreadsheetTable& table) {
    const int depth = reader.depth();
    // The attributes are read at once, since the reader's views end with the token; what is
    // needed after the cell's children is kept: the reference (for messages), the type and the
    // style index, or the style's text when it is no index (for the message, which comes after
    // the children are read).
    std::string_view r;
    bool hasR = false;
    CellType type = CellType::Number;
    bool hasStyle = false;
    bool styleRead = true;
    std::int64_t styleIndex = -1;
    std::string_view styleText;
    for (const auto& a : reader.attributes()) {
        if (a.name.size() != 1) continue;
        const std::string_view value = a.value;
        if (a.name[0] == 'r') {
            r = value;
            hasR = true;
        } else if (a.name[0] == 't') {
            if (is(value, "s")) {
                type = CellType::SharedString;
            } else if (is(value, "b")) {
                type = CellType::Boolean;
            } else if (is(value, "e")) {
                type = CellType::Error;
            } else if (is(value, "str")) {
                type = CellType::FormulaText;
            } else if (is(value, "inlineStr")) {
                type = CellType::Inline;
            } else {
                type = CellType::Number;
            }
        } else if (a.name[0] == 's') {
            hasStyle = true;
            if (value.size() == 1 && value[0] >= '0' && value[0] <= '9') {
                styleIndex = value[0] - '0';
                styleRead = true;
            } else if (auto k = readInteger(value)) {
                styleIndex = *k;
                styleRead = true;
            } else {
                styleText = _cellStyleText.keep(value);
                styleRead = false;
            }
        }
    }
    _cellRef = {};
    _cellColumn = 0;
    if (!hasR) _fail<StateError>("cell without attribute 'r'");
    std::int64_t column = _columnInRow(r);
    if (column != 0) {
        _cellColumn = column;
    } else {
        _cellRef = _cellRefText.keep(r);
        column = _getCellNumber(_cellRef);
    }
    SheetBuilder& cells = table.cells();
    const auto filled = static_cast<std::int64_t>(cells.pendingCells());
    if (filled < column - 1) cells.addEmptyCells(column - 1 - filled);

    bool hasChild = false;
    bool hasV = false;
    bool hasT = false;
    // Where the value's text is: none yet, in _vShort (one short text) or in _vText.
    enum class Held : std::uint8_t { None, Short, Text };
    Held held = Held::None;
    std::size_t shortSize = 0;
    _inlineText.clear();
    // While the value element is open: its depth. Its text is that of its own text nodes, each
    // with CR LF made LF (CDATA and child elements add nothing), while text elements inside it
    // still count as runs of an inline string.
    int vDepth = 0;
    const auto takeText = [&](std::string_view text) {
        if (held == Held::None && text.size() <= kShortValue &&
            !copyShort(text.data(), text.size(), _vShort)) {
            held = Held::Short;
            shortSize = text.size();
            return;
        }
        if (held == Held::None) {
            _vText.clear();
        } else if (held == Held::Short) {
            _vText.assign(_vShort, shortSize);
        }
        held = Held::Text;
        text::appendNormalizedNewLines(_vText, text);
    };
    Token t = reader.next();
    // The common cell, <v>text</v> alone, read token by token as the loop below reads it; at
    // the first token of any other shape, the loop takes over.
    if (t == Token::StartElement && reader.depth() == depth + 1 && is(reader.name(), "v")) {
        hasChild = true;
        hasV = true;
        vDepth = depth + 1;
        t = reader.next();
        if (t == Token::Text) {
            takeText(reader.text());
            t = reader.next();
        }
        if (t == Token::EndElement && reader.depth() == vDepth) {
            vDepth = 0;
            t = reader.next();
        }
    }
    for (;; t = reader.next()) {
        if (t == Token::EndElement && reader.depth() == depth) break;
        hasChild = true;
        if (vDepth != 0) {
            if (t == Token::Text && reader.depth() == vDepth) {
                takeText(reader.text());
            } else if (t == Token::EndElement && reader.depth() == vDepth) {
                vDepth = 0;
            }
        }
        if (t != Token::StartElement) continue;
        std::string_view name = reader.name();
        if (is(name, "v") && !hasV && reader.depth() == depth + 1) {
            hasV = true;
            vDepth = depth + 1;
        } else if (is(name, "rPh")) {
            reader.skipElement();  // phonetic runs are no part of the text
        } else if (is(name, "t")) {
            hasT = true;
            _runReader.read(reader, _inlineText);
        }
    }
    // A cell without any child node (a styled empty cell) adds nothing at all.
    if (!hasChild) return;

    if (!styleRead) {
        _fail<FormatError>("invalid style index \"" + text::forMessage(styleText) + "\"");
    }
    const std::string_view v = held == Held::Short  ? std::string_view(_vShort, shortSize)
                               : held == Held::Text ? std::string_view(_vText)
                                                    : std::string_view();

    auto requireV = [&] {
        if (!hasV) _fail<StateError>("No element 'v'");
    };
    // The value is checked before the style is looked up, so errors come in the same order as
    // they would for a value made first.
    bool present = true;
    switch (type) {
        case CellType::SharedString: {
            requireV();
            std::int64_t index;
            if (!readDigits(v, index) && !text::readPlainInteger(v, index)) {
                auto parsed = text::tryParseInteger(v);
                if (!parsed)
                    _fail<FormatError>("invalid shared string index \"" + text::forMessage(v) +
                                       "\"");
                index = *parsed;
            }
            if (!_book._hasSharedString(index)) {
                _fail<RangeError>("shared string index " + std::to_string(index) + " outside the " +
                                  std::to_string(_book._sharedStrings.size()) + " shared strings");
            }
            // The cell points at the one stored copy of the string.
            if (!_keepsSharedStrings) [[unlikely]] {
                cells.keepArena(_book._sharedStringArena);
                _keepsSharedStrings = true;
            }
            cells.addStoredCell(_book._sharedStrings[static_cast<std::size_t>(index)],
                                _paletteIndex(table, styleIndex));
            break;
        }
        case CellType::Boolean:
            requireV();
            table.addBoolean(is(v, "1"), _paletteIndex(table, styleIndex));
            break;
        case CellType::Error:
            requireV();
            table.addText(v, _paletteIndex(table, styleIndex));
            break;
        case CellType::FormulaText:
            requireV();
            if (v.find("_x") == std::string_view::npos) {
                table.addText(v, _paletteIndex(table, styleIndex));
            } else {
                table.addText(cellText(v), _paletteIndex(table, styleIndex));
            }
            break;
        case CellType::Inline:
            if (!hasT) _fail<StateError>("inline string without element 't'");
            table.addText(_inlineText, _paletteIndex(table, styleIndex));
            break;
        case CellType::Number:
            requireV();
            present = _addNumericCell(table, v, styleIndex, hasStyle);
            break;
    }
    if (present) {
        // As _countFilledColumn counts it.
        table.rowHasValue = true;
        const auto size = static_cast<std::int64_t>(cells.pendingCells());
        if (size > table.maxCols) table.maxCols = size;
    }
}

text::Number XlsxDecoder::RowReader::_number(std::string_view v) const {
    // The plain forms are read directly, each exactly as the general reader reads it: a run of
    // digits within the 64-bit range is an integer, whatever its length, and only a longer one
    // becomes a real.
    std::int64_t i;
    if (readDigits(v, i) || text::readPlainInteger(v, i)) return i;
    double d;
    if (text::readPlainReal(v, d)) return d;
    try {
        return text::parseNumber(v);
    } catch (const FormatError&) {
        _fail<FormatError>("invalid number \"" + text::forMessage(v) + "\"");
    }
}

bool XlsxDecoder::RowReader::_addNumericCell(SpreadsheetTable& table, std::string_view v,
                                             std::int64_t styleIndex, bool hasStyle) {
    NumberKind kind = NumberKind::Number;
    if (hasStyle) {
        if (styleIndex < 0 || styleIndex >= static_cast<std::int64_t>(_book._xfKinds.size())) {
            _fail<RangeError>("style index " + std::to_string(styleIndex) + " outside the " +
                              std::to_string(_book._xfKinds.size()) + " cell formats");
        }
        kind = _book._xfKinds[static_cast<std::size_t>(styleIndex)];
    }
    // A formula saved without its cached result has no value.
    if (v.empty()) {
        table.cells().addEmptyCells(1, _paletteIndex(table, styleIndex));
        return false;
    }
    const auto calendarText = [&](const auto& format) -> std::string {
        const text::Number n = _number(v);
        try {
            return format(n);
        } catch (const FormatError& e) {
            _fail<FormatError>(e.what());
        }
    };
    switch (kind) {
        case NumberKind::Number: {
            // A number written as the table would write it is its own text.
            if (isNormalNumber(v)) {
                table.addText(v, _paletteIndex(table, styleIndex));
                break;
            }
            const text::Number n = _number(v);
            if (const auto* k = std::get_if<std::int64_t>(&n)) {
                table.addInteger(*k, _paletteIndex(table, styleIndex));
            } else {
                table.addReal(std::get<double>(n), _paletteIndex(table, styleIndex));
            }
            break;
        }
        case NumberKind::OneDecimal: {
            double d;
            try {
                d = text::parseReal(v);
            } catch (const FormatError&) {
                _fail<FormatError>("invalid number \"" + text::forMessage(v) + "\"");
            }
            std::string textForm = text::formatReal(d);
            if (textForm.ends_with(".0")) {
                table.addText(std::string_view(textForm).substr(0, textForm.rfind('.')),
                              _paletteIndex(table, styleIndex));
            } else {
                table.addReal(d, _paletteIndex(table, styleIndex));
            }
            break;
        }
        case NumberKind::Text:
            table.addText(v, _paletteIndex(table, styleIndex));
            break;
        case NumberKind::DateTime: {
            std::int64_t days;
            _addDateTime(table, readDigits(v, days) ? text::Number(days) : _number(v), styleIndex);
            break;
        }
        case NumberKind::Time: {
            const std::string time = calendarText(&XlsxDecoder::timeText);
            table.addText(time, _paletteIndex(table, styleIndex));
            break;
        }
        case NumberKind::ElapsedTime: {
            const std::string time = calendarText(&XlsxDecoder::elapsedTimeText);
            table.addText(time, _paletteIndex(table, styleIndex));
            break;
        }
    }
    return true;
}

void XlsxDecoder::RowReader::_addDateTime(SpreadsheetTable& table, const text::Number& number,
                                          std::int64_t styleIndex) {
    // The 1904 system counts from 1904-01-01, 1,462 days after the 1900 system's day 0.
    constexpr std::int64_t k1904From1900 = 1462;
    std::int64_t ms;
    try {
        ms = serialMilliseconds(number);
    } catch (const FormatError& e) {
        _fail<FormatError>(e.what());
    }
    const std::int64_t* whole = std::get_if<std::int64_t>(&number);
    const std::int64_t days = whole != nullptr ? *whole : floorDiv(ms, kMsPerDay);
    const std::int64_t msOfDay = whole != nullptr ? 0 : ms - days * kMsPerDay;
    char text[DateTimeText::kSize];
    if (!_dateTimeText.write(days + kDaysFrom1970To18991230 + (_book._date1904 ? k1904From1900 : 0),
                             msOfDay, text)) {
        // An expanded year, written the general way.
        table.addText(dateTimeText(number, _book._date1904), _paletteIndex(table, styleIndex));
        return;
    }
    table.addText({text, DateTimeText::kSize}, _paletteIndex(table, styleIndex));
}

}  // namespace quarn
