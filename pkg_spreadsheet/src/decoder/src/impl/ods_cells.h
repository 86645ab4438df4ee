#pragma once

// The values of the cells of a content: their text while it is streamed, the attributes that
// decide their value, repeat counts, numbers, booleans, dates and times.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../models/spreadsheet_table.h"
#include "ods_common.h"
#include "pkg_core.h"

namespace quarn::ods {

// The text of a cell's paragraphs while it is streamed. The text of an element inside a
// paragraph has every "\r\n" made "\n" once the element ends. Text nodes arrive normalised, so
// a pair can only form where two pieces meet; those places are remembered, and an element whose
// text has none costs nothing when it ends.
class ParagraphText {
  public:
    // Markup inside a paragraph deeper than this is refused: no document needs it, and it
    // would make the element ends cost time in proportion to depth times length.
    static constexpr std::size_t kMaxDepth = 1000;

    std::string& str() { return _text; }
    std::size_t depth() const { return _starts.size(); }

    void clear() {
        _text.clear();
        _starts.clear();
        _pairs.clear();
    }
    // A paragraph's text is never normalised as a whole, so what it holds stays as it is.
    void beginParagraph() { _pairs.clear(); }

    void appendText(std::string_view s) {
        _noteJoin(s);
        // Most texts of a cell are short and hold no CR: told so here, eight bytes at a time.
        if (s.size() <= 16 && !_hasCr(s)) {
            _text.append(s);
            return;
        }
        text::appendNormalizedNewLines(_text, s);
    }
    void appendChars(std::size_t count, char c) {
        _noteJoin(std::string_view(&c, 1));
        _text.append(count, c);
    }

    void beginElement() { _starts.push_back(_text.size()); }
    void endElement() {
        const std::size_t start = _starts.back();
        _starts.pop_back();
        if (_pairs.empty() || _pairs.back() < start) return;
        while (!_pairs.empty() && _pairs.back() >= start) _pairs.pop_back();
        // One pass, as a replacement of every "\r\n" would do; what it leaves ("\r\r\n"
        // gives "\r\n") is for the enclosing element.
        text::normalizeNewLinesInPlace(_text, start);
        for (std::size_t i = start; i + 1 < _text.size(); ++i) {
            if (_text[i] == '\r' && _text[i + 1] == '\n') _pairs.push_back(i);
        }
    }

  private:
    std::string _text;
    std::vector<std::size_t> _starts;
    std::vector<std::size_t> _pairs;  // positions of "\r\n" that may need normalising, rising

    // Whether a text of up to 16 bytes holds a CR.
    static bool _hasCr(std::string_view s) {
        if (s.size() < 8) {
            for (const char c : s) {
                if (c == '\r') return true;
            }
            return false;
        }
        return _hasCr8(s.data()) || _hasCr8(s.data() + s.size() - 8);
    }
    static bool _hasCr8(const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return text::wordHoldsCr(w);
    }
    void _noteJoin(std::string_view next) {
        if (!next.empty() && next.front() == '\n' && !_text.empty() && _text.back() == '\r') {
            _pairs.push_back(_text.size() - 1);
        }
    }
};

// The repeat count in `raw`. A text that is no integer gives 0 and its message in `error`: the
// row or cell may turn out to be trailing emptiness, whose count is never read, so the error is
// raised only once the element is kept.
std::int64_t readRepeatSlowly(const Reader* reader, std::string_view attribute,
                              std::string_view raw, std::string& error);
// Counts of plain digits, which nearly all are, are read here; the rest as readRepeatSlowly
// reads them, which gives the same for these.
inline std::int64_t readRepeat(const Reader* reader, std::string_view attribute,
                               std::string_view raw, std::string& error) {
    if (!raw.empty() && raw.size() <= 18) {
        std::int64_t n = 0;
        std::size_t i = 0;
        for (; i < raw.size(); ++i) {
            const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(raw[i])) - '0';
            if (d > 9) break;
            n = n * 10 + d;
        }
        if (i == raw.size()) return n;
    }
    return readRepeatSlowly(reader, attribute, raw, error);
}

// The number of spaces that a text:s stands for: "text:c", one by default.
std::size_t spaceCount(const Reader* reader, std::optional<std::string_view> count);

// An element that starts inside a paragraph of a streamed content, at the reader: a space, a tab
// or a line break is appended to `text` and skipped (true); any other element is begun as
// markup around text (false), and refused past ParagraphText::kMaxDepth.
[[noreturn]] void failParagraphDepth(const Reader& r);
[[gnu::always_inline]] inline bool takeParagraphElement(Reader& r, std::string_view name,
                                                        ParagraphText& text) {
    if (is(name, "text:s")) {
        text.appendChars(spaceCount(&r, r.attribute("text:c")), ' ');
        r.skipElement();
        return true;
    }
    if (is(name, "text:tab") || is(name, "text:line-break")) {
        text.appendChars(1, is(name, "text:tab") ? '\t' : '\n');
        r.skipElement();
        return true;
    }
    if (text.depth() == ParagraphText::kMaxDepth) [[unlikely]]
        failParagraphDepth(r);
    text.beginElement();
    return false;
}

// An attribute value that may be absent; a cell clears eight of them, so they are kept cheaper
// to clear than std::optional.
class MaybeView {
  public:
    explicit operator bool() const { return _data != nullptr; }
    std::string_view operator*() const { return {_data, _size}; }
    MaybeView& operator=(std::string_view v) {
        _data = v.data() != nullptr ? v.data() : "";
        _size = v.size();
        return *this;
    }

  private:
    const char* _data = nullptr;
    std::size_t _size;  // read only when _data is set
};

// How a cell's value is read, as its office:value-type tells.
enum class CellKind : std::uint8_t { Text, Number, Boolean, Date, Time };

// The attributes of a cell that decide its value.
struct CellAttributes {
    MaybeView valueType;
    MaybeView value;
    MaybeView booleanValue;
    MaybeView dateValue;
    MaybeView timeValue;
    MaybeView formula;
    MaybeView styleName;
    MaybeView repeat;

    [[gnu::always_inline]] void set(std::string_view name, std::string_view v) {
        // Told apart by length first, in short chains of tests whose outcomes follow the
        // attributes' order, which a processor foresees better than one jump among many (a
        // longer chain is made such a jump). Most attributes of a cell are none of these
        // ("calcext:value-type" of 18 bytes, among them).
        const std::size_t n = name.size();
        if (n == 17) {
            // Then by the letter after "office:", so that one comparison decides.
            if (name[7] == 'v') {
                if (is(name, "office:value-type")) valueType = v;
            } else if (name[7] == 'd') {
                if (is(name, "office:date-value")) dateValue = v;
            } else if (name[7] == 't') {
                if (is(name, "office:time-value")) timeValue = v;
            }
        } else if (n < 17) {
            if (n == 12) {
                if (is(name, "office:value")) value = v;
            } else if (n == 16) {
                if (is(name, "table:style-name")) styleName = v;
            } else if (is(name, "table:formula")) {
                formula = v;
            }
        } else if (n > 18) {
            if (n == 29) {
                if (is(name, "table:number-columns-repeated")) repeat = v;
            } else if (is(name, "office:boolean-value")) {
                booleanValue = v;
            }
        }
    }

    // Told apart by length, as set() does, and then the text; cells of any other value type
    // hold their paragraphs' text.
    [[gnu::always_inline]] CellKind kind() const {
        if (!valueType) return CellKind::Text;
        const std::string_view t = *valueType;
        if (t.size() < 7) {
            if (is(t, "float")) return CellKind::Number;
            if (is(t, "date")) return CellKind::Date;
            if (is(t, "time")) return CellKind::Time;
        } else {
            if (is(t, "boolean")) return CellKind::Boolean;
            if (is(t, "percentage") || is(t, "currency")) return CellKind::Number;
        }
        return CellKind::Text;
    }
    bool isText() const { return kind() == CellKind::Text; }
};

// The fields of an ISO 8601 date or date-time as written.
struct DateFields {
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0;
    // Whether a time of day follows the date.
    bool hasTime = false;
    // A zone was stated ("Z" or an offset), and its offset.
    bool utc = false;
    std::int64_t offsetMinutes = 0;
    bool offsetInRange = true;
};

// The fields of an ISO 8601 date or date-time as office:date-value holds it, checked to be in
// range (24:00 allowed, as the start of the next day); nullopt when the text is no such value.
std::optional<DateFields> readDateFields(std::string_view s);

// The value of a cell whose value type is not text.
CellValue readTypedValue(const Reader* reader, std::string_view element, const CellAttributes& a);

// What readTypedValue gives, as the table keeps it: the text of the value (`out`), or one of the
// two booleans, whose texts the table does not copy.
enum class TypedText : std::uint8_t { Written, True, False };

// The text of a typed value until its cell ends. Nearly all are short (numbers, dates), and are
// copied in place, with none of a string's bookkeeping.
class TypedBuffer {
  public:
    static constexpr std::size_t kShort = 48;
    void assign(std::string_view s) {
        _size = s.size();
        const char* p = s.data();
        // Up to 16 bytes in two overlapping moves, or four, or byte by byte.
        if (_size >= 8 && _size <= 16) {
            std::memcpy(_short, p, 8);
            std::memcpy(_short + _size - 8, p + _size - 8, 8);
        } else if (_size >= 4 && _size < 8) {
            std::memcpy(_short, p, 4);
            std::memcpy(_short + _size - 4, p + _size - 4, 4);
        } else if (_size < 4) {
            for (std::size_t i = 0; i < _size; ++i) _short[i] = p[i];
        } else if (_size <= kShort) {
            std::memcpy(_short, p, _size);
        } else {
            _long.assign(s);
        }
    }
    std::string_view view() const {
        return _size <= kShort ? std::string_view(_short, _size) : std::string_view(_long);
    }

  private:
    std::size_t _size = 0;
    char _short[kShort];
    std::string _long;
};

// The value of a cell of `kind` (not Text) read as readTypedValue reads it, with the same
// errors, and made the text that the table would make of that value. The common forms take a
// short way: a number whose attribute already is that text (see isNormalNumber), a date without
// a time.
TypedText readTypedText(const Reader* reader, std::string_view element, CellKind kind,
                        const CellAttributes& a, TypedBuffer& out);

}  // namespace quarn::ods
