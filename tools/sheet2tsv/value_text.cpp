/*
 * Turns spreadsheet values into JSON or CSV text and assembles them into lines, numbered so that a
 * line's position matches its row index. The append functions add to the end of a caller's string
 * and never clear it, which lets RowWriter build its output in one shared buffer. Its write method
 * fills gaps between rows, appends the values through appendJson or appendCsv, and passes the
 * buffer to the sink whenever it reaches kPiece. Rows must arrive in ascending order, and finish
 * must be called after the last one, or the text still in the buffer never reaches the sink.
 */
#include "value_text.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace quarn::sheet2tsv {

namespace {

void appendInteger(std::string& out, std::int64_t n) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error code needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    out.append(buffer, result.ptr);
}

// The cell's last value: cells after it are empty and not written.
std::size_t valueCount(const RowValues& row) {
    // Only trailing empties are dropped: for 1, Empty, 3, Empty the result is 3, so the inner gap
    // keeps its column. A row of nothing but empties gives 0.
    std::size_t n = row.cells.size();
    while (n > 0 && row.cells[n - 1].kind == ValueKind::Empty) --n;
    return n;
}

bool isDateOrTime(ValueKind kind) {
    return kind == ValueKind::Date || kind == ValueKind::DateTime || kind == ValueKind::Time ||
           kind == ValueKind::Duration;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '"';
    std::size_t plain = 0;  // the start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters without this cast.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
                break;
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

void appendJson(std::string& out, const Value& value) {
    switch (value.kind) {
        case ValueKind::Empty:
            out += "null";
            break;
        case ValueKind::Text:
        case ValueKind::Error:
            appendJsonString(out, value.text);
            break;
        case ValueKind::Integer:
            appendInteger(out, value.integer);
            break;
        case ValueKind::Real:
            // JSON has no number for an infinity or NaN: they are the strings the normal form
            // writes.
            if (std::isfinite(value.real)) {
                out += text::formatReal(value.real);
            } else {
                appendJsonString(out, text::formatReal(value.real));
            }
            break;
        case ValueKind::Boolean:
            out += value.boolean ? "true" : "false";
            break;
        case ValueKind::Date:
        case ValueKind::DateTime:
        case ValueKind::Time:
        case ValueKind::Duration:
            // ISO texts hold no character that JSON escapes.
            out += '"';
            out += isoText(value);
            out += '"';
            break;
    }
}

void appendCsvField(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    std::size_t plain = 0;
    for (std::size_t quote = text.find('"'); quote != std::string_view::npos;
         quote = text.find('"', quote + 1)) {
        // The run includes the quote itself, and the line after adds its double: a"b is copied as
        // a" then " then b.
        out.append(text.data() + plain, quote + 1 - plain);
        out += '"';
        plain = quote + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

void appendCsv(std::string& out, const Value& value) {
    switch (value.kind) {
        // Nothing is appended, but RowWriter still puts the comma before the next value, so later
        // columns stay in place.
        case ValueKind::Empty:
            break;
        case ValueKind::Text:
        case ValueKind::Error:
            appendCsvField(out, value.text);
            break;
        case ValueKind::Integer:
            appendInteger(out, value.integer);
            break;
        case ValueKind::Real:
            out += text::formatReal(value.real);
            break;
        case ValueKind::Boolean:
            out += value.boolean ? "true" : "false";
            break;
        default:
            if (isDateOrTime(value.kind)) out += isoText(value);
            break;
    }
}

RowWriter::RowWriter(RowForm form, Sink sink) : _form(form), _sink(std::move(sink)) {
    // The buffer is below kPiece before a value is appended, so the spare quarter lets the value
    // that crosses the limit fit without a reallocation, unless it is very long.
    _buffer.reserve(kPiece + kPiece / 4);
}

void RowWriter::write(const RowValues& row) {
    const std::size_t values = valueCount(row);
    if (values == 0) return;  // written only if a row with values follows
    const char* const empty = _form == RowForm::JsonLines ? "[]\n" : "\n";
    // Skipped rows were not counted, so they are made up here: with _lines at 2 and row.row at 5,
    // three empty lines stand for rows 2 to 4. Checking the size inside the loop keeps a huge gap
    // from growing the buffer.
    for (; _lines < row.row; ++_lines) {
        _buffer += empty;
        _flushIfFull();
    }
    if (_form == RowForm::JsonLines) {
        _buffer += '[';
        for (std::size_t i = 0; i < values; ++i) {
            if (i != 0) _buffer += ',';
            appendJson(_buffer, row.cells[i]);
            // A piece can therefore end in the middle of a line, though not inside a value; the
            // sink must join pieces as they come.
            _flushIfFull();
        }
        _buffer += "]\n";
    } else {
        for (std::size_t i = 0; i < values; ++i) {
            if (i != 0) _buffer += ',';
            appendCsv(_buffer, row.cells[i]);
            _flushIfFull();
        }
        _buffer += '\n';
    }
    ++_lines;
    _flushIfFull();
}

void RowWriter::finish() {
    // The check spares the sink an empty piece, also when finish is called twice.
    if (!_buffer.empty()) _sink(_buffer);
    _buffer.clear();
}

void RowWriter::_flushIfFull() {
    if (_buffer.size() < kPiece) return;
    // The view points into _buffer, which is cleared next, so the sink must use or copy the text
    // before it returns.
    _sink(_buffer);
    _buffer.clear();
}

}  // namespace quarn::sheet2tsv
