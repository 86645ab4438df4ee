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

// An integer by the system's rule, taking the common form the short way.
std::optional<std::int64_t> readInteger(std::string_view s) {
    std::int64_t value;
    if (text::readPlainInteger(s, value)) return value;
    return text::tryParseInteger(s);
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
    std::optional<std::string_view> r = reader.attribute("r");
    if (r) r = _rowRefText.keep(*r);
    _rowRef = r.value_or(std::string_view());
    _cellRef = {};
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

void XlsxDecoder::RowReader::_parseCell(XmlReader& reader, SpreadsheetTable& table) {
    const int depth = reader.depth();
    // The attributes are copied: the reader's views end with the token, and they are used
    // after the cell's children are read.
    std::optional<std::string_view> r, type, s;
    for (const auto& a : reader.attributes()) {
        if (a.name.size() != 1) continue;
        if (a.name[0] == 'r') {
            r = _cellRefText.keep(a.value);
        } else if (a.name[0] == 't') {
            type = _cellTypeText.keep(a.value);
        } else if (a.name[0] == 's') {
            s = _cellStyleText.keep(a.value);
        }
    }
    _cellRef = r.value_or(std::string_view());
    if (!r) _fail<StateError>("cell without attribute 'r'");
    const std::int64_t column = _getCellNumber(*r);
    const auto filled = static_cast<std::int64_t>(table.cells().pendingCells());
    if (filled < column - 1) table.cells().addEmptyCells(column - 1 - filled);

    bool hasChild = false;
    bool hasV = false;
    bool hasT = false;
    _vText.clear();
    std::string inlineText;
    // While the value element is open: its depth. Its text is that of its own text nodes, each
    // with CR LF made LF (CDATA and child elements add nothing), while text elements inside it
    // still count as runs of an inline string.
    int vDepth = 0;
    while (true) {
        Token t = reader.next();
        if (t == Token::EndElement && reader.depth() == depth) break;
        hasChild = true;
        if (vDepth != 0) {
            if (t == Token::Text && reader.depth() == vDepth) {
                text::appendNormalizedNewLines(_vText, reader.text());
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
            _runReader.read(reader, inlineText);
        }
    }
    // A cell without any child node (a styled empty cell) adds nothing at all.
    if (!hasChild) return;

    std::int64_t styleIndex = -1;
    if (s) {
        auto k = readInteger(*s);
        if (!k) _fail<FormatError>("invalid style index \"" + text::forMessage(*s) + "\"");
        styleIndex = *k;
    }

    auto requireV = [&] {
        if (!hasV) _fail<StateError>("No element 'v'");
    };
    // The value is checked before the style is looked up, so errors come in the same order as
    // they would for a value made first.
    const std::string_view t = type.value_or(std::string_view());
    const CellStyle* cellStyle = nullptr;
    if (styleIndex < 0) {
        cellStyle = CellStyle::defaultStyle();
    } else if (styleIndex < static_cast<std::int64_t>(_book._cellStyles.size())) {
        cellStyle = _book._cellStyles[static_cast<std::size_t>(styleIndex)];
    }
    // A style the styles part does not define stays an absent entry (nullptr), so later styles
    // stay on their cells.
    bool present = true;
    if (is(t, "s")) {
        requireV();
        std::int64_t index;
        if (!text::readPlainInteger(_vText, index)) {
            auto parsed = text::tryParseInteger(_vText);
            if (!parsed)
                _fail<FormatError>("invalid shared string index \"" + text::forMessage(_vText) +
                                   "\"");
            index = *parsed;
        }
        if (!_book._hasSharedString(index)) {
            _fail<RangeError>("shared string index " + std::to_string(index) + " outside the " +
                              std::to_string(_book._sharedStrings.size()) + " shared strings");
        }
        // The cell points at the one stored copy of the string.
        if (!_keepsSharedStrings) {
            table.cells().keepArena(_book._sharedStringArena);
            _keepsSharedStrings = true;
        }
        table.addStoredText(_book._sharedStrings[static_cast<std::size_t>(index)],
                            table.styleIndex(cellStyle));
    } else if (is(t, "b")) {
        requireV();
        table.addBoolean(is(_vText, "1"), table.styleIndex(cellStyle));
    } else if (is(t, "e")) {
        requireV();
        table.addText(_vText, table.styleIndex(cellStyle));
    } else if (is(t, "str")) {
        requireV();
        if (_vText.find("_x") == std::string::npos) {
            table.addText(_vText, table.styleIndex(cellStyle));
        } else {
            table.addText(cellText(_vText), table.styleIndex(cellStyle));
        }
    } else if (is(t, "inlineStr")) {
        if (!hasT) _fail<StateError>("inline string without element 't'");
        table.addText(inlineText, table.styleIndex(cellStyle));
    } else {
        requireV();
        CellValue value = _parseNumericCell(styleIndex, s.has_value());
        present = isPresent(value);
        table.addValue(std::move(value), table.styleIndex(cellStyle));
    }
    _countFilledColumn(table, present);
}

CellValue XlsxDecoder::RowReader::_parseNumericCell(std::int64_t styleIndex, bool hasStyle) {
    NumberKind kind = NumberKind::Number;
    if (hasStyle) {
        if (styleIndex < 0 || styleIndex >= static_cast<std::int64_t>(_book._xfKinds.size())) {
            _fail<RangeError>("style index " + std::to_string(styleIndex) + " outside the " +
                              std::to_string(_book._xfKinds.size()) + " cell formats");
        }
        kind = _book._xfKinds[static_cast<std::size_t>(styleIndex)];
    }
    // A formula saved without its cached result has no value.
    if (_vText.empty()) return CellValue();

    auto number = [&]() -> text::Number {
        // The plain forms are read directly, each exactly as the general reader reads it: a run
        // of digits within the 64-bit range is an integer, whatever its length, and only a
        // longer one becomes a real.
        std::int64_t i;
        if (text::readPlainInteger(_vText, i)) return i;
        double d;
        if (text::readPlainReal(_vText, d)) return d;
        try {
            return text::parseNumber(_vText);
        } catch (const FormatError&) {
            _fail<FormatError>("invalid number \"" + text::forMessage(_vText) + "\"");
        }
    };
    auto calendar = [&](const auto& format) -> CellValue {
        text::Number n = number();
        try {
            return format(n);
        } catch (const FormatError& e) {
            _fail<FormatError>(e.what());
        }
    };
    switch (kind) {
        case NumberKind::Number: {
            text::Number n = number();
            if (const auto* i = std::get_if<std::int64_t>(&n)) return *i;
            return std::get<double>(n);
        }
        case NumberKind::OneDecimal: {
            double d;
            try {
                d = text::parseReal(_vText);
            } catch (const FormatError&) {
                _fail<FormatError>("invalid number \"" + text::forMessage(_vText) + "\"");
            }
            std::string textForm = text::formatReal(d);
            if (textForm.ends_with(".0")) return textForm.substr(0, textForm.rfind('.'));
            return d;
        }
        case NumberKind::Text:
            return _vText;
        case NumberKind::DateTime:
            return calendar([this](const text::Number& n) {
                return XlsxDecoder::dateTimeText(n, _book._date1904);
            });
        case NumberKind::Time:
            return calendar(&XlsxDecoder::timeText);
        case NumberKind::ElapsedTime:
            return calendar(&XlsxDecoder::elapsedTimeText);
    }
    return CellValue();
}

}  // namespace quarn
