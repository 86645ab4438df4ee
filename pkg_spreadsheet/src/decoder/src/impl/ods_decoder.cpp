#include "ods_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <pugixml.hpp>

#include "../../../parallel/join_room.h"
#include "../../../parallel/read_alone.h"
#include "../archive/part_stream.h"
#include "../calendar/civil_date.h"
#include "../calendar/short_text.h"
#include "../xml/xml_reader.h"
#include "../xml/xml_tree.h"
#include "pkg_core.h"

namespace quarn {

namespace {

const std::string kPart = "content.xml";

// A text:s asking for more spaces than this is refused rather than allowed to fill the memory.
constexpr std::int64_t kMaxSpaces = 1 << 20;

using Reader = xml::XmlReader;
using Token = xml::XmlReader::Token;
using xml::forEachDescendant;

// Whether `s` is the text `literal`. Names and value types are compared so millions of times that
// the comparison must cost a few loads whatever the compiler chooses to inline around it: the
// length first, then a comparison of fixed size, which it turns into loads of its own.
template <std::size_t N>
[[gnu::always_inline]] inline bool is(std::string_view s, const char (&literal)[N]) {
    return s.size() == N - 1 && std::memcmp(s.data(), literal, N - 1) == 0;
}

// An error message naming the part and, in a streamed pass, the line.
std::string located(const Reader* reader, const std::string& message) {
    std::string where;
    if (reader != nullptr) where = " (line " + std::to_string(reader->line()) + ")";
    return kPart + ": " + message + where;
}

// Raises an error of type E naming the part and, in a streamed pass, the line.
template <class E>
[[noreturn]] void raise(const Reader* reader, const std::string& message) {
    throw E(located(reader, message));
}

[[noreturn]] void raiseMissing(const Reader* reader, std::string_view element,
                               std::string_view attribute) {
    raise<StateError>(reader, "<" + std::string(element) + "> has no attribute \"" +
                                  std::string(attribute) + "\"");
}

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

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

    void _noteJoin(std::string_view next) {
        if (!next.empty() && next.front() == '\n' && !_text.empty() && _text.back() == '\r') {
            _pairs.push_back(_text.size() - 1);
        }
    }
};

// The repeat count in `raw`. A text that is no integer gives 0 and its message in `error`: the
// row or cell may turn out to be trailing emptiness, whose count is never read, so the error is
// raised only once the element is kept.
std::int64_t readRepeat(const Reader* reader, std::string_view attribute, std::string_view raw,
                        std::string& error) {
    if (auto n = text::tryParseInteger(raw)) return *n;
    error = located(reader, std::string(attribute) + " " + quoted(raw) + " is not an integer");
    return 0;
}

// The number of spaces that a text:s stands for: "text:c", one by default.
std::size_t spaceCount(const Reader* reader, std::optional<std::string_view> count) {
    std::int64_t n = 1;
    if (count) {
        auto c = text::tryParseInteger(*count);
        if (!c) raise<FormatError>(reader, "text:c " + quoted(*count) + " is not an integer");
        if (*c > kMaxSpaces)
            raise<FormatError>(reader, "text:c " + quoted(*count) + " is too large");
        n = *c;
    }
    return n > 0 ? static_cast<std::size_t>(n) : 0;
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

    void set(std::string_view name, std::string_view v) {
        // Told apart by length first: most attributes of a cell are none of these.
        switch (name.size()) {
            case 12:
                if (is(name, "office:value")) value = v;
                break;
            case 13:
                if (is(name, "table:formula")) formula = v;
                break;
            case 16:
                if (is(name, "table:style-name")) styleName = v;
                break;
            case 17:
                // Then by the letter after "office:", so that one comparison decides.
                switch (name[7]) {
                    case 'v':
                        if (is(name, "office:value-type")) valueType = v;
                        break;
                    case 'd':
                        if (is(name, "office:date-value")) dateValue = v;
                        break;
                    case 't':
                        if (is(name, "office:time-value")) timeValue = v;
                        break;
                    default:
                        break;
                }
                break;
            case 20:
                if (is(name, "office:boolean-value")) booleanValue = v;
                break;
            case 29:
                if (is(name, "table:number-columns-repeated")) repeat = v;
                break;
            default:
                break;
        }
    }

    // Cells of any other value type hold their paragraphs' text.
    bool isText() const {
        if (!valueType) return true;
        const std::string_view t = *valueType;
        if (t.empty()) return true;
        // Told apart by the first letter, so that one comparison decides.
        switch (t[0]) {
            case 'f':
                return !is(t, "float");
            case 'p':
                return !is(t, "percentage");
            case 'c':
                return !is(t, "currency");
            case 'b':
                return !is(t, "boolean");
            case 'd':
                return !is(t, "date");
            case 't':
                return !is(t, "time");
            default:
                return true;
        }
    }
};

// Texts that start and end with ASCII that is no white space need no trimming.
std::string_view trimmed(std::string_view s) {
    auto plain = [](char c) { return c > ' ' && c < 0x7F; };
    return !s.empty() && plain(s.front()) && plain(s.back()) ? s : text::trim(s);
}

CellValue readNumber(const Reader* reader, std::string_view raw, MaybeView formula) {
    const std::string_view t = trimmed(raw);
    CellValue v;
    std::optional<std::int64_t> integer;
    std::int64_t i;
    double d;
    if (text::readPlainInteger(t, i)) {
        integer = i;
        v = i;
    } else if (text::readPlainReal(t, d)) {
        v = d;
    } else {
        try {
            v = text::parseReal(t);
        } catch (const FormatError&) {
            raise<FormatError>(reader, "office:value " + quoted(raw) + " is not a number");
        }
    }
    if (formula && *formula == "of:=TRUE()") {
        return integer ? *integer == 1 : std::get<double>(v) == 1.0;
    }
    return v;
}

unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// The fields of an ISO 8601 date or date-time as written.
struct DateFields {
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0;
    bool utc = false;
    std::int64_t offsetMinutes = 0;
    bool offsetInRange = true;
};

// Matches the text after a year of `yearDigits` digits: "-"? mm "-"? dd, then optionally "T" or
// " ", hh, (":"? mm (":"? ss ([.,] fraction)?)?)?, and optionally " "? and "Z" or an offset
// "+hh", "+hh:mm" or "+hhmm". Fraction digits after the sixth are dropped.
bool matchDate(std::string_view s, std::size_t yearStart, std::size_t yearDigits, DateFields& f) {
    const std::size_t n = s.size();
    std::size_t i = yearStart + yearDigits;
    auto isDigit = [&](std::size_t at) { return at < n && s[at] >= '0' && s[at] <= '9'; };
    auto number = [&](std::size_t at, std::size_t count) {
        std::int64_t v = 0;
        for (std::size_t k = 0; k < count; ++k) v = v * 10 + (s[at + k] - '0');
        return v;
    };
    // Two digits at i, optionally after `sep`.
    auto twoDigits = [&](char sep, std::int64_t& out) {
        std::size_t at = i;
        if (at < n && s[at] == sep) ++at;
        if (!isDigit(at) || !isDigit(at + 1)) return false;
        out = number(at, 2);
        i = at + 2;
        return true;
    };

    f.year = number(yearStart, yearDigits);
    if (!twoDigits('-', f.month) || !twoDigits('-', f.day)) return false;
    if (i == n) return true;
    if (s[i] != 'T' && s[i] != ' ') return false;
    ++i;
    if (!isDigit(i) || !isDigit(i + 1)) return false;
    f.hour = number(i, 2);
    i += 2;
    if (twoDigits(':', f.minute) && twoDigits(':', f.second) && i < n &&
        (s[i] == '.' || s[i] == ',') && isDigit(i + 1)) {
        ++i;
        std::int64_t scale = 100000;
        for (; isDigit(i); ++i, scale /= 10) f.micros += (s[i] - '0') * scale;
    }
    // A space may stand before a zone only.
    if (i + 1 < n && s[i] == ' ' &&
        (s[i + 1] == 'Z' || s[i + 1] == 'z' || s[i + 1] == '+' || s[i + 1] == '-')) {
        ++i;
    }
    if (i < n && (s[i] == 'Z' || s[i] == 'z')) {
        f.utc = true;
        ++i;
    } else if (i < n && (s[i] == '+' || s[i] == '-')) {
        const bool west = s[i++] == '-';
        std::int64_t oh = 0, om = 0;
        if (!isDigit(i) || !isDigit(i + 1)) return false;
        oh = number(i, 2);
        i += 2;
        twoDigits(':', om);
        f.utc = true;
        f.offsetMinutes = (west ? -1 : 1) * (oh * 60 + om);
        f.offsetInRange = oh <= 23 && om <= 59;
    }
    return i == n;
}

// Reads an ISO 8601 date or date-time and writes it back in the system's text form; nullopt
// when the text is no such value. A value without a zone keeps its fields as written; one with
// a zone is moved to UTC.
std::optional<std::string> formatDate(std::string_view s) {
    std::size_t start = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        start = 1;
    }
    std::size_t run = 0;
    while (start + run < s.size() && s[start + run] >= '0' && s[start + run] <= '9') ++run;
    // The year takes as many digits (six to four) as leave a valid rest.
    DateFields f;
    bool matched = false;
    for (std::size_t digits = std::min<std::size_t>(run, 6); digits >= 4 && !matched; --digits) {
        f = DateFields();
        matched = matchDate(s, start, digits, f);
    }
    if (!matched) return std::nullopt;
    if (negative) f.year = -f.year;

    if (f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > daysInMonth(f.year, static_cast<unsigned>(f.month)) || f.minute > 59 ||
        f.second > 59 || f.hour > 24 ||
        (f.hour == 24 && (f.minute != 0 || f.second != 0 || f.micros != 0)) || !f.offsetInRange) {
        return std::nullopt;
    }

    // 24:00 is the start of the next day; a zone moves the value to UTC.
    if (f.hour == 24 || f.offsetMinutes != 0) {
        constexpr std::int64_t kDay = 24 * 60;
        std::int64_t minutes =
            daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) *
                kDay +
            f.hour * 60 + f.minute - f.offsetMinutes;
        const std::int64_t days = minutes >= 0 ? minutes / kDay : -((-minutes + kDay - 1) / kDay);
        minutes -= days * kDay;
        const CivilDate date = civilFromDays(days);
        f.year = date.year;
        f.month = date.month;
        f.day = date.day;
        f.hour = minutes / 60;
        f.minute = minutes % 60;
    }

    ShortText out;
    const std::int64_t absYear = f.year < 0 ? -f.year : f.year;
    if (f.year >= -9999 && f.year <= 9999) {
        if (f.year < 0) out.push('-');
        out.padded(static_cast<std::uint64_t>(absYear), 4);
    } else {
        out.push(f.year < 0 ? '-' : '+');
        out.padded(static_cast<std::uint64_t>(absYear), 6);
    }
    out.push('-');
    out.padded(static_cast<std::uint64_t>(f.month), 2);
    out.push('-');
    out.padded(static_cast<std::uint64_t>(f.day), 2);
    out.push('T');
    out.padded(static_cast<std::uint64_t>(f.hour), 2);
    out.push(':');
    out.padded(static_cast<std::uint64_t>(f.minute), 2);
    out.push(':');
    out.padded(static_cast<std::uint64_t>(f.second), 2);
    out.push('.');
    out.padded(static_cast<std::uint64_t>(f.micros / 1000), 3);
    if (f.micros % 1000 != 0) out.padded(static_cast<std::uint64_t>(f.micros % 1000), 3);
    if (f.utc) out.push('Z');
    return out.str();
}

// True when the text lower-cases to "true"; ASCII text is compared without a copy.
bool isTrue(std::string_view v) {
    const bool ascii = std::all_of(v.begin(), v.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii) return text::toLower(v) == "true";
    if (v.size() != 4) return false;
    static constexpr char kTrue[] = "true";
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = (v[i] >= 'A' && v[i] <= 'Z') ? static_cast<char>(v[i] + 32) : v[i];
        if (c != kTrue[i]) return false;
    }
    return true;
}

// The value of a cell whose value type is not text.
CellValue readTypedValue(const Reader* reader, std::string_view element, const CellAttributes& a) {
    const std::string_view type = *a.valueType;
    if (is(type, "float") || is(type, "percentage") || is(type, "currency")) {
        if (!a.value) raiseMissing(reader, element, "office:value");
        return readNumber(reader, *a.value, a.formula);
    }
    if (is(type, "boolean")) {
        if (!a.booleanValue) raiseMissing(reader, element, "office:boolean-value");
        return isTrue(*a.booleanValue);
    }
    if (is(type, "date")) {
        if (!a.dateValue) raiseMissing(reader, element, "office:date-value");
        if (auto d = formatDate(*a.dateValue)) return std::move(*d);
        raise<FormatError>(reader, "office:date-value " + quoted(*a.dateValue) + " is not a date");
    }
    // "time": "PT10H20M30S" gives "10:20:30".
    if (!a.timeValue) raiseMissing(reader, element, "office:time-value");
    const std::string_view raw = *a.timeValue;
    std::string t;
    try {
        t = StringExtension::getRange(raw, 2, static_cast<long long>(text::utf16Length(raw)) - 1);
    } catch (const RangeError&) {
        raise<RangeError>(reader, "office:time-value " + quoted(raw) + " is too short");
    }
    for (char& c : t) {
        if (c == 'H' || c == 'M' || c == '|') c = ':';
    }
    return t;
}

std::optional<std::string_view> attributeOf(const pugi::xml_node& node, const char* name) {
    const pugi::xml_attribute a = node.attribute(name);
    if (!a) return std::nullopt;
    return std::string_view(a.value());
}

// The automatic style that a streamed pass is inside: where it opened, its name, and the
// background of its first cell properties, if it has any.
struct OpenStyle {
    int depth = 0;
    std::string name;
    bool hasProperties = false;
    std::optional<std::string> background;

    // At a style:style element, which must name itself and its family.
    void begin(const Reader& r, std::string_view element, int at) {
        const auto styleName = r.attribute("style:name");
        if (!styleName) raiseMissing(&r, element, "style:name");
        if (!r.attribute("style:family")) raiseMissing(&r, element, "style:family");
        depth = at;
        name = *styleName;
        hasProperties = false;
        background.reset();
    }
    // At a style:table-cell-properties element: only the first one of a style counts.
    void properties(const Reader& r) {
        if (depth == 0 || hasProperties) return;
        hasProperties = true;
        if (const auto colour = r.attribute("fo:background-color")) background.emplace(*colour);
    }
    std::optional<std::string_view> backgroundColor() const {
        return background ? std::optional<std::string_view>(*background) : std::nullopt;
    }
};

// A read on several threads: the content is cut, as it is inflated, into pieces that the threads
// read apart, each behind the start tags of the elements it lies in. Every piece but the last
// ends with this element, where its pass stops.
constexpr std::string_view kPieceEnd = "_quarn-piece-end";
const std::string kPieceEndTag = "<" + std::string(kPieceEnd) + "/>";
// Content before the first row longer than this is read on one thread.
constexpr std::size_t kMaxHead = std::size_t{1} << 20;
// The most a piece may hold while its end is looked for.
constexpr std::size_t kMaxPieceBytes = std::size_t{64} << 20;
// A piece may hold this many cells (repeats spelled out), so that the pieces in flight cannot
// take much more memory than the read; a piece that needs more is read on one thread.
constexpr std::int64_t kMaxPieceCells = std::int64_t{1} << 22;
// A piece may start this many tables. Each table of a piece costs far more than its few bytes of
// content until the join, and a content of many small tables gains little from threads: it is
// read on one thread, in the memory of a whole read.
constexpr std::size_t kMaxPieceTables = 256;

// The sizes of ScopedCutting: content read in pieces, and the size of a piece. Atomic, so that a
// test may set them while decoders on other threads read them.
std::atomic<std::uint64_t> cutMinContent{std::uint64_t{4} << 20};
std::atomic<std::size_t> cutPieceBytes{std::size_t{1} << 20};
// The contents read in pieces so far, for ScopedCutting.
std::atomic<std::size_t> piecedContents{0};

// Where the first "<" kPieceEnd at or after `from` starts, or npos. Its '_' is rare in a
// content, which is passed over fast.
std::size_t findPieceEnd(const std::string& text, std::size_t from) {
    const std::string_view name = std::string_view(kPieceEndTag).substr(0, kPieceEnd.size() + 1);
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* p = begin + std::min(from + 1, text.size()); p < end;) {
        const auto* q = static_cast<const char*>(std::memchr(p, name[1], end - p));
        if (q == nullptr) return std::string::npos;
        const std::string_view at(q - 1, std::min<std::size_t>(name.size(), end - q + 1));
        if (at == name) return static_cast<std::size_t>(q - 1 - begin);
        p = q + 1;
    }
    return std::string::npos;
}

// A start tag that a reader reads as the element the reader is at.
std::string startTag(const Reader& r) {
    std::string tag = "<" + std::string(r.name());
    for (const auto& a : r.attributes()) {
        tag += ' ';
        tag += a.name;
        tag += "=\"";
        for (const char c : a.value) {
            switch (c) {
                case '&':
                    tag += "&amp;";
                    break;
                case '<':
                    tag += "&lt;";
                    break;
                case '"':
                    tag += "&quot;";
                    break;
                case '\t':
                    tag += "&#9;";
                    break;
                case '\n':
                    tag += "&#10;";
                    break;
                case '\r':
                    tag += "&#13;";
                    break;
                default:
                    tag += c;
            }
        }
        tag += '"';
    }
    tag += '>';
    return tag;
}

// The start tags of the elements open at the end of `head`, a well-formed start of a document.
std::vector<std::string> openTags(std::string head) {
    head += kPieceEndTag;
    Reader r(head, kPart);
    std::vector<std::string> tags;
    for (;;) {
        const Token token = r.next();
        if (token == Token::StartElement) {
            if (r.name() == kPieceEnd) return tags;
            tags.push_back(startTag(r));
        } else if (token == Token::EndElement) {
            tags.pop_back();
        } else if (token == Token::End) {
            detail::readAlone();
        }
    }
}

bool isTagEnd(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

// Cuts the content, as it is inflated, where a row's start tag seems to begin, once a piece
// holds enough rows. The cutter reads no XML: a cut inside a comment, a CDATA section or a
// processing instruction, or anywhere but between the rows of a table, leaves the piece before it
// unfinished or not inside a table, and the passes refuse it.
class ContentCutter {
  public:
    ContentCutter(ByteSource& source, std::size_t pieceBytes)
        : _source(source),
          _pieceBytes(std::max<std::size_t>(pieceBytes, 1)),
          _scratch(new char[kRead]) {}

    // The content before the first row's start tag; false when no row starts within the first
    // `maxBytes` bytes.
    bool head(std::string& out, std::size_t maxBytes) {
        out.clear();
        const std::size_t at = _findRow(out, 0, 0, maxBytes);
        if (at == std::string::npos) return false;
        _pending.assign(out, at, std::string::npos);
        out.resize(at);
        return true;
    }

    // The next piece in `out` (whose room is reused), after `context`; `last`: it runs to the
    // content's end.
    bool next(std::string& out, const std::string& context, bool& last) {
        if (_done) return false;
        out.assign(context);
        const std::size_t textStart = out.size();
        out += _pending;
        _pending.clear();
        const std::size_t at =
            _findRow(out, textStart + 1, textStart + _pieceBytes, std::string::npos);
        last = at == std::string::npos;
        if (last) {
            _done = true;
            return true;
        }
        _pending.assign(out, at, std::string::npos);
        out.resize(at);
        return true;
    }

  private:
    static constexpr std::size_t kRead = std::size_t{1} << 16;
    static constexpr std::string_view kRowStart = "<table:table-row";

    ByteSource& _source;
    std::size_t _pieceBytes;
    // Inflated bytes pass through this small buffer, which stays in the cache, on their way to
    // the piece; those after a cut wait in _pending for the next piece.
    std::unique_ptr<char[]> _scratch;
    std::string _pending;
    bool _ended = false;
    bool _done = false;

    bool _more(std::string& out) {
        if (_ended) return false;
        const std::size_t n = _source.read(_scratch.get(), kRead);
        if (n == 0) {
            _ended = true;
            return false;
        }
        out.append(_scratch.get(), n);
        return true;
    }

    // The first row start tag in `out` at or after `from` and `after` and before `before`,
    // reading more content into `out` as needed; npos when there is none.
    std::size_t _findRow(std::string& out, std::size_t from, std::size_t after,
                         std::size_t before) {
        const std::size_t needle = kRowStart.size();
        from = std::max(from, after);
        for (;;) {
            // Up to where a start tag that begins just before `before` ends, with the byte after.
            const std::size_t reach = before == std::string::npos ? before : before + needle;
            const std::size_t limit = std::min(out.size(), reach);
            if (limit > from && limit - from >= needle) {
                const void* found =
                    memmem(out.data() + from, limit - from, kRowStart.data(), needle);
                if (found != nullptr) {
                    const auto at =
                        static_cast<std::size_t>(static_cast<const char*>(found) - out.data());
                    if (at + needle == out.size() && _more(out)) continue;
                    if (at + needle == out.size() || isTagEnd(out[at + needle])) return at;
                    from = at + 1;
                    continue;
                }
                // A start tag may still begin in its last bytes.
                from = limit - needle + 1;
            }
            if (limit == reach) return std::string::npos;
            // A piece holds whole rows; one row this long, or a text, is read on one thread,
            // rather than gathered whole here first.
            if (out.size() > kMaxPieceBytes) detail::readAlone();
            if (!_more(out)) return std::string::npos;
        }
    }
};

}  // namespace

// A piece of the content read apart (see ContentCutter).
struct OdsDecoder::Piece {
    // Start tags before the piece's own text, of the elements open where it begins; the pass
    // reads over them.
    int contextTags = 0;
    // The last of them opens the table that the piece's first rows belong to.
    bool inTable = false;
    // A table started before the piece.
    bool tableSeen = false;
    // The text ends with the kPieceEnd element: more of the content follows, so the elements of
    // the context up to this depth must stay open.
    bool marked = false;
    int floor = 0;
    // At the kPieceEnd element: the depth there, and whether a table is open.
    bool reachedEnd = false;
    int endDepth = 0;
    bool endInTable = false;
};

// Rows that go straight into the read's tables.
class OdsDecoder::TableRows {
  public:
    explicit TableRows(OdsDecoder& decoder) : _decoder(decoder) {}
    void beginTable(const std::string& name) { _decoder._beginTable(name); }
    void beginRow() { _decoder._beginRow(); }
    void addCell(CellValue&& value, const CellStyle* style, std::int64_t repeat,
                 const std::string& repeatError) {
        _decoder._addCell(std::move(value), style, repeat, repeatError);
    }
    void addText(std::string_view text, const CellStyle* style, std::int64_t repeat,
                 const std::string& repeatError) {
        _decoder._row.addCell(*_decoder._table, text, style, repeat, repeatError);
    }
    void endRow(std::int64_t repeat, const std::string& repeatError) {
        _decoder._endRow(repeat, repeatError);
    }
    void endTable() { _decoder._endTable(); }

  private:
    OdsDecoder& _decoder;
};

// The rows of one piece, read on any thread into tables of its own, and what the join needs to
// build them into the read's tables as a whole read would have: each row's cells are decided
// within the piece, but whether a row is kept, where it lands and what it counts depend on the
// rows before it.
class OdsDecoder::Segment {
  public:
    // `bounds` counts what the piece holds; failing it only means the piece is read again whole.
    explicit Segment(std::unique_ptr<ReadBounds> bounds) : _bounds(std::move(bounds)) {
        // The piece starts among the rows of a table.
        parts.emplace_back(_bounds.get());
    }

    struct Row {
        enum class Kind : std::uint8_t {
            // Rows without a value, `count` of them to be held back (counted as _endRow does).
            Empty,
            // A row without a value whose repeat count is no integer.
            EmptyError,
            // A row with a value, repeated `count` times; its cells are the next row of the
            // part's table unless it is repeated no times.
            Value,
        };
        Kind kind;
        // Whether it counts as filled (see _countFilledRow).
        bool filled = false;
        std::int64_t count = 0;
        // For Kind::Value: the cells it held when it ended, and the text they counted.
        std::int64_t cells = 0;
        std::int64_t text = 0;
    };

    // The rows of one table in the piece.
    struct Part {
        explicit Part(ReadBounds* bounds) : table(std::make_unique<SpreadsheetTable>(bounds)) {}
        // Whether the part starts its table (the first part continues the table open where the
        // piece starts), and the table's name.
        bool begins = false;
        std::string tableName;
        // Whether the part ends its table.
        bool ends = false;
        std::vector<Row> rows;
        std::unique_ptr<SpreadsheetTable> table;
    };
    std::vector<Part> parts;
    Piece piece;

    void beginTable(const std::string& name) {
        if (parts.size() > kMaxPieceTables) detail::readAlone();
        parts.emplace_back(_bounds.get());
        parts.back().begins = true;
        parts.back().tableName = name;
    }
    void beginRow() {
        _row.begin(*parts.back().table);
        _textAtRow = _bounds->textBytes();
    }
    void addCell(CellValue&& value, const CellStyle* style, std::int64_t repeat,
                 const std::string& repeatError) {
        _row.addCell(*parts.back().table, std::move(value), style, repeat, repeatError);
    }
    void addText(std::string_view text, const CellStyle* style, std::int64_t repeat,
                 const std::string& repeatError) {
        _row.addCell(*parts.back().table, text, style, repeat, repeatError);
    }
    void endRow(std::int64_t repeat, const std::string& repeatError) {
        Part& part = parts.back();
        if (!_row.hasValue) {
            if (!repeatError.empty()) {
                part.rows.push_back({Row::Kind::EmptyError});
            } else if (repeat > 0) {
                const std::int64_t n = std::min(repeat, kMaxEntries);
                if (!part.rows.empty() && part.rows.back().kind == Row::Kind::Empty) {
                    part.rows.back().count = std::min(part.rows.back().count + n, kMaxEntries + 1);
                } else {
                    part.rows.push_back({Row::Kind::Empty, false, n});
                }
            }
            return;
        }
        // A whole read raises this error (or one of a row before).
        if (!repeatError.empty()) detail::readAlone();
        SpreadsheetTable& table = *part.table;
        SheetBuilder& cells = table.cells();
        Row row{Row::Kind::Value, table.rowHasValue, repeat};
        row.cells = static_cast<std::int64_t>(cells.pendingCells());
        row.text = _bounds->textBytes() - _textAtRow;
        if (repeat > 0) {
            cells.endRow();
        } else {
            cells.dropPendingCells();
        }
        table.rowHasValue = false;
        part.rows.push_back(row);
    }
    void endTable() { parts.back().ends = true; }

  private:
    std::unique_ptr<ReadBounds> _bounds;
    OpenRow _row;
    std::int64_t _textAtRow = 0;
};

OdsDecoder::ScopedCutting::ScopedCutting(std::uint64_t minContent, std::size_t pieceBytes)
    : _minContent(cutMinContent.load()),
      _pieceBytes(cutPieceBytes.load()),
      _readBefore(piecedContents.load()) {
    cutMinContent.store(minContent);
    cutPieceBytes.store(pieceBytes);
}

std::size_t OdsDecoder::ScopedCutting::contentsReadInPieces() const {
    return piecedContents.load() - _readBefore;
}

OdsDecoder::ScopedCutting::~ScopedCutting() {
    cutMinContent.store(_minContent);
    cutPieceBytes.store(_pieceBytes);
}

OdsDecoder::OdsDecoder(std::shared_ptr<ZipArchive> archive, ReadBounds* bounds, unsigned threads)
    : SpreadsheetDecoder(std::move(archive), bounds, threads) {
    _parseContent();
}

void OdsDecoder::_parseContent() {
    const ReadBounds::Mark start = _bounds->mark();
    std::uint64_t contentSize = 0;
    // Read as it is inflated, so that the content is never held whole.
    auto stream = [&](auto&& pass) {
        auto source = PartStream::open(*_archive, kPart);
        if (!source) throw FormatError(kPart + ": the package has no such entry");
        contentSize = source->size();
        decltype(pass(std::declval<Reader&>())) result{};
        source->parse([&] {
            // No token is longer than the longest text a cell may hold: a longer one is refused
            // while it is read, not after it was gathered whole.
            Reader reader(
                *source, kPart,
                static_cast<std::size_t>(std::min<std::uint64_t>(
                    ZipArchive::largestEntry(), static_cast<std::uint64_t>(_bounds->textLimit()))));
            result = pass(reader);
        });
        return result;
    };
    // A pass that starts over forgets what the one before it built and counted.
    auto restart = [&] {
        _tables.clear();
        _table = nullptr;
        _bounds->rewind(start);
    };
    TableRows rows(*this);

    // A large content is read on several threads when it cuts into pieces; any trouble there,
    // an error of the content included, has it read on one thread, which decides the outcome.
    if (_workers.parallel()) {
        try {
            auto source = PartStream::open(*_archive, kPart);
            if (source && source->size() >= cutMinContent.load() && _parseInPieces(*source)) {
                ++piecedContents;
                return;
            }
        } catch (const QuarnError&) {
        }
        // Also when it was only opened to see its size: the reading below counts it again.
        restart();
    }

    _cellStylesByName.clear();
    Pass pass = stream([&](Reader& r) { return _parseStream(r, false, rows, nullptr); });
    if (pass == Pass::LateStyles) {
        restart();
        _cellStylesByName.clear();
        pass = stream([this](Reader& r) { return _collectStyles(r); })
                   ? stream([&](Reader& r) { return _parseStream(r, true, rows, nullptr); })
                   : Pass::Tree;
    }
    if (pass == Pass::Done) return;

    // The streamed pass has checked the whole document; decode it again from a tree, which costs
    // several times the content's size.
    restart();
    if (contentSize > kMaxTreeContent) {
        throw FormatError(kPart + ": the content holds " + std::to_string(contentSize) +
                          " bytes; a document with tables, rows or styles nested in themselves "
                          "is read whole, which is allowed up to " +
                          std::to_string(kMaxTreeContent) + " bytes");
    }
    std::optional<std::string> bytes = _archive->read(kPart);
    if (!bytes) throw FormatError(kPart + ": the package has no such entry");
    // The quick check first; the thorough one names the offending byte.
    if (!text::isValidUtf8(*bytes)) text::requireUtf8(*bytes, kPart);
    _parseTree(*bytes);
}

bool OdsDecoder::_parseInPieces(PartStream& source) {
    const std::size_t maxToken = static_cast<std::size_t>(std::min<std::uint64_t>(
        ZipArchive::largestEntry(), static_cast<std::uint64_t>(_bounds->textLimit())));
    ContentCutter cutter(source, cutPieceBytes.load());

    // The content before the first row is read here: the styles, the elements the tables lie in
    // and the first table's start.
    std::string head;
    if (!cutter.head(head, kMaxHead)) return false;
    // Its pass, too, must stop at the end.
    if (findPieceEnd(head, 0) != std::string::npos) detail::readAlone();
    std::vector<std::string> context = openTags(head);
    {
        _cellStylesByName.clear();
        Piece piece;
        piece.marked = true;
        head += kPieceEndTag;
        Reader r(head, kPart);
        TableRows rows(*this);
        if (_parseStream(r, false, rows, &piece) != Pass::Done || !piece.reachedEnd ||
            !piece.endInTable || piece.endDepth != static_cast<int>(context.size())) {
            detail::readAlone();
        }
    }
    head = std::string();
    // The pieces start among the rows of a table, behind the start tags of the elements open
    // there. A table's start tag stands for any table's: the passes refuse one that declares
    // namespaces, the only attributes that change how its rows are read.
    if (context.back().find(" xmlns") != std::string::npos) detail::readAlone();
    const int tableDepth = static_cast<int>(context.size());
    context.back() = "<table:table>";
    std::string pieceContext;
    for (const std::string& tag : context) pieceContext += tag;

    struct Item {
        std::string text;
        std::unique_ptr<Segment> segment;
        std::size_t cells = 0;  // in the segment's tables, once read
    };
    // The texts of joined pieces, whose room the next pieces take again.
    std::vector<std::string> spareTexts;
    // Where the piece joined last ended: inside a table at its depth, as the next one starts.
    bool fits = true;
    bool ended = false;
    // The join fills the table being built in order while the workers have the pages of its
    // cells provided ahead. The cells to expect in it are reckoned from the cells joined per byte
    // of the content so far, as if the rest of the content were its own.
    detail::JoinRoom room(nullptr);
    room.attach(_table != nullptr ? &_table->cells() : nullptr);  // begun in the head
    std::size_t bytesJoined = 0;
    std::size_t cellsJoined = 0;
    _workers.pipeline<Item>(
        _workers.piecesInFlight(1, 2),
        [&](Item& item) {
            bool last = false;
            if (!spareTexts.empty()) {
                item.text = std::move(spareTexts.back());
                spareTexts.pop_back();
            }
            if (!cutter.next(item.text, pieceContext, last)) return false;
            // A whole read refuses a token longer than this; no token is longer than its piece.
            if (item.text.size() > maxToken) detail::readAlone();
            if (!last) item.text += kPieceEndTag;
            // The piece counts from what the read holds now, with room for at most
            // kMaxPieceCells cells.
            auto bounds = std::make_unique<ReadBounds>(*_bounds);
            ReadBounds::Mark mark = bounds->mark();
            mark.cells = std::max(mark.cells, bounds->cellLimit() - kMaxPieceCells);
            bounds->rewind(mark);
            item.segment = std::make_unique<Segment>(std::move(bounds));
            Piece& piece = item.segment->piece;
            piece.contextTags = tableDepth;
            piece.inTable = true;
            piece.tableSeen = true;
            piece.marked = !last;
            piece.floor = tableDepth - 1;
            return true;
        },
        [&](Item& item) {
            Segment& segment = *item.segment;
            // The piece must not hold the element its pass stops at.
            if (segment.piece.marked && findPieceEnd(item.text, pieceContext.size()) !=
                                            item.text.size() - kPieceEndTag.size()) {
                detail::readAlone();
            }
            Reader r(item.text, kPart);
            if (_parseStream(r, false, segment, &segment.piece) != Pass::Done) detail::readAlone();
            if (segment.piece.marked && !segment.piece.reachedEnd) detail::readAlone();
            for (const Segment::Part& part : segment.parts) {
                item.cells += part.table->cells().cellCount();
            }
            room.populateAhead(item.cells);
        },
        [&](Item& item) {
            if (ended || !fits) detail::readAlone();
            bytesJoined += item.text.size() - std::min(item.text.size(), pieceContext.size());
            cellsJoined += item.cells;
            const std::uint64_t rest =
                source.size() > bytesJoined ? source.size() - bytesJoined : 0;
            _join(*item.segment, room, detail::claimedCells(cellsJoined, bytesJoined, rest));
            const Piece& piece = item.segment->piece;
            ended = !piece.marked;
            fits = piece.endInTable && piece.endDepth == tableDepth;
            item.segment.reset();
            spareTexts.push_back(std::move(item.text));
        });
    return ended;
}

void OdsDecoder::_join(Segment& segment, detail::JoinRoom& room, std::size_t expected) {
    for (Segment::Part& part : segment.parts) {
        if (part.begins) {
            // A table of the same name is replaced in its place: no page of it is provided then.
            room.attach(nullptr);
            _beginTable(part.tableName);
            room.attach(&_table->cells());
        }
        if (_table == nullptr) detail::readAlone();
        _joinRows(part, room, expected);
        if (part.ends) {
            room.attach(nullptr);
            _endTable();
        }
    }
}

template <class Part>
void OdsDecoder::_joinRows(Part& part, detail::JoinRoom& room, std::size_t expected) {
    if (part.rows.empty()) return;
    SpreadsheetTable& from = *part.table;
    SheetBuilder& in = from.cells();
    // The part's styles enter the palette in the order it met them, as they would have.
    const std::vector<std::uint32_t> styleMap = _table->mapPaletteOf(from);
    SheetBuilder& cells = _table->cells();
    // The cells the rows add, repeated rows included, so that the room never grows while they
    // are added. More than the read may hold: the bounds refuse them, and no room is made.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(_bounds->cellLimit(), 0));
    std::size_t need = cells.cellCount();
    {
        std::size_t row = 0;
        for (const Segment::Row& r : part.rows) {
            if (r.kind != Segment::Row::Kind::Value || r.count <= 0) continue;
            const std::size_t size = in.rowSize(row++);
            const auto count = static_cast<std::size_t>(r.count);
            need = size != 0 && count > (limit - std::min(need, limit)) / size
                       ? limit + 1
                       : need + size * count;
        }
    }
    if (need > limit) {
        room.attach(nullptr);
    } else {
        room.makeRoom(need, cells.cellCount() + expected, limit);
    }
    std::size_t built = 0;
    // As _endRow, with the cells built already; the bounds count what a whole read counts, and
    // reach each of its peaks.
    for (const Segment::Row& row : part.rows) {
        switch (row.kind) {
            case Segment::Row::Kind::Empty:
                _pendingEmptyRows = std::min(_pendingEmptyRows + row.count, kMaxEntries + 1);
                continue;
            case Segment::Row::Kind::EmptyError:
                if (_pendingRowError.empty()) _pendingRowError = "held";
                continue;
            case Segment::Row::Kind::Value:
                break;
        }
        // A whole read raises the held rows' error here.
        if (!_pendingRowError.empty()) detail::readAlone();
        if (row.count <= 0) {
            _bounds->addCells(row.cells);
            _bounds->addText(row.text);
            cells.addEmptyRows(_pendingEmptyRows);
            _pendingEmptyRows = 0;
            _bounds->removeCells(row.cells);
        } else {
            cells.addEmptyRows(_pendingEmptyRows);
            _pendingEmptyRows = 0;
            cells.appendRowOf(in, built, styleMap.data());
            ++built;
            _bounds->addText(row.text);
            cells.endRow();
            cells.repeatLastRow(row.count - 1);
        }
        _table->rowHasValue = row.filled;
        _countFilledRow(*_table);
    }
    _table->maxCols = std::max(_table->maxCols, from.maxCols);
}

bool OdsDecoder::_collectStyles(Reader& r) {
    OpenStyle style;
    _cellStylesByName.clear();
    for (;;) {
        const Token token = r.next();
        if (token == Token::StartElement) {
            const std::string_view name = r.name();
            if (is(name, "style:style")) {
                if (style.depth != 0) {
                    while (r.next() != Token::End) {
                    }
                    return false;
                }
                style.begin(r, name, r.depth());
            } else if (is(name, "style:table-cell-properties")) {
                style.properties(r);
            }
        } else if (token == Token::EndElement) {
            if (r.depth() != style.depth) continue;
            style.depth = 0;
            _putCellStyle(style.name, style.hasProperties, style.backgroundColor());
        } else if (token == Token::End) {
            return true;
        }
    }
}

template <class Rows>
OdsDecoder::Pass OdsDecoder::_parseStream(Reader& r, bool stylesKnown, Rows& rows, Piece* piece) {
    int tableDepth = 0, rowDepth = 0, cellDepth = 0, paragraphDepth = 0;
    bool tableSeen = false;
    if (piece != nullptr) {
        // The context's start tags stand for elements that are open where the piece begins.
        for (int i = 0; i < piece->contextTags; ++i) {
            if (r.next() != Token::StartElement) detail::readAlone();
        }
        if (piece->inTable) tableDepth = piece->contextTags;
        tableSeen = piece->tableSeen;
    }
    std::int64_t rowRepeat = 1;
    std::string rowRepeatError;

    // The cell being read.
    bool cellIsText = false;
    int paragraphs = 0;
    CellValue cellValue;
    const CellStyle* cellStyle = nullptr;
    std::int64_t cellRepeat = 1;
    std::string cellRepeatError;
    ParagraphText text;

    // The style being read.
    OpenStyle style;

    // Neighbouring cells mostly share their style. Kept as copies: the reader's views end with
    // their token.
    std::string lastStyleName;
    const CellStyle* lastStyle = nullptr;

    // The rest of the document is read, so that the next pass meets a well-formed one. A piece
    // is read again whole by the caller.
    auto fallBack = [&r, piece](Pass pass) {
        if (piece != nullptr) return pass;
        while (r.next() != Token::End) {
        }
        return pass;
    };

    for (;;) {
        const Token token = r.next();
        if (token == Token::Text) {
            if (paragraphDepth != 0) text.appendText(r.text());
        } else if (token == Token::StartElement) {
            const std::string_view name = r.name();
            const int depth = r.depth();
            if (piece != nullptr && piece->marked && name == kPieceEnd) {
                piece->reachedEnd = true;
                piece->endDepth = depth - 1;
                piece->endInTable = tableDepth != 0;
                return Pass::Done;
            }
            if (paragraphDepth != 0) {
                if (is(name, "text:s")) {
                    text.appendChars(spaceCount(&r, r.attribute("text:c")), ' ');
                    r.skipElement();
                    continue;
                }
                if (is(name, "text:tab") || is(name, "text:line-break")) {
                    text.appendChars(1, is(name, "text:tab") ? '\t' : '\n');
                    r.skipElement();
                    continue;
                }
                if (text.depth() == ParagraphText::kMaxDepth) {
                    raise<FormatError>(&r, "markup in a paragraph nested deeper than " +
                                               std::to_string(ParagraphText::kMaxDepth) +
                                               " levels");
                }
                text.beginElement();
            }
            if (is(name, "table:table-cell") || is(name, "table:covered-table-cell")) {
                if (rowDepth == 0 || depth != rowDepth + 1) continue;
                cellDepth = depth;
                CellAttributes a;
                for (const auto& attr : r.attributes()) a.set(attr.name, attr.value);
                cellRepeat = 1;
                cellRepeatError.clear();
                if (a.repeat) {
                    cellRepeat =
                        readRepeat(&r, "table:number-columns-repeated", *a.repeat, cellRepeatError);
                }
                cellStyle = CellStyle::defaultStyle();
                if (a.styleName) {
                    if (*a.styleName != lastStyleName || lastStyle == nullptr) {
                        lastStyleName.assign(*a.styleName);
                        lastStyle = _getCellStyle(lastStyleName);
                    }
                    cellStyle = lastStyle;
                }
                cellIsText = a.isText();
                if (cellIsText) {
                    paragraphs = 0;
                    text.clear();
                } else {
                    cellValue = readTypedValue(&r, name, a);
                }
            } else if (is(name, "text:p")) {
                if (cellDepth == 0 || depth != cellDepth + 1 || !cellIsText) continue;
                if (paragraphs++ != 0) text.str() += '\n';
                text.beginParagraph();
                paragraphDepth = depth;
            } else if (is(name, "table:table-row")) {
                if (tableDepth == 0) continue;
                if (rowDepth != 0) return fallBack(Pass::Tree);
                rowDepth = depth;
                const auto repeat = r.attribute("table:number-rows-repeated");
                rowRepeat = 1;
                rowRepeatError.clear();
                if (repeat) {
                    rowRepeat =
                        readRepeat(&r, "table:number-rows-repeated", *repeat, rowRepeatError);
                }
                rows.beginRow();
            } else if (is(name, "table:table")) {
                if (tableDepth != 0) return fallBack(Pass::Tree);
                const auto tableName = r.attribute("table:name");
                if (!tableName) raiseMissing(&r, name, "table:name");
                // The pieces after it read its rows behind a start tag without attributes.
                if (piece != nullptr) {
                    for (const auto& a : r.attributes()) {
                        if (a.name.substr(0, 5) == "xmlns") detail::readAlone();
                    }
                }
                tableDepth = depth;
                tableSeen = true;
                rows.beginTable(std::string(text::trim(*tableName)));
            } else if (is(name, "style:style")) {
                if (stylesKnown) continue;
                if (style.depth != 0) return fallBack(Pass::Tree);
                if (tableSeen) return fallBack(Pass::LateStyles);
                style.begin(r, name, depth);
            } else if (is(name, "style:table-cell-properties")) {
                style.properties(r);
            }
        } else if (token == Token::EndElement) {
            const int depth = r.depth();
            // A piece that more of the content follows must leave its context open.
            if (piece != nullptr && piece->marked && depth <= piece->floor) detail::readAlone();
            if (paragraphDepth != 0) {
                if (depth == paragraphDepth) {
                    paragraphDepth = 0;
                } else {
                    text.endElement();
                }
            } else if (depth == cellDepth) {
                cellDepth = 0;
                if (cellIsText) {
                    if (paragraphs != 0) {
                        rows.addText(text.str(), cellStyle, cellRepeat, cellRepeatError);
                    } else {
                        rows.addCell(CellValue(), cellStyle, cellRepeat, cellRepeatError);
                    }
                } else {
                    rows.addCell(std::move(cellValue), cellStyle, cellRepeat, cellRepeatError);
                }
            } else if (depth == rowDepth) {
                rowDepth = 0;
                rows.endRow(rowRepeat, rowRepeatError);
            } else if (depth == tableDepth) {
                tableDepth = 0;
                rows.endTable();
            } else if (depth == style.depth) {
                style.depth = 0;
                _putCellStyle(style.name, style.hasProperties, style.backgroundColor());
            }
        } else if (token == Token::End) {
            return Pass::Done;
        }
    }
}

void OdsDecoder::_parseTree(std::string& content) {
    pugi::xml_document document;
    const unsigned options = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol;
    const pugi::xml_parse_result result =
        document.load_buffer_inplace(content.data(), content.size(), options, pugi::encoding_utf8);
    if (!result) {
        throw FormatError(kPart + ": " + result.description() + " at offset " +
                          std::to_string(result.offset));
    }
    _parseStyles(document);
    forEachDescendant(document, "table:table", [this](const pugi::xml_node& table) {
        const auto name = attributeOf(table, "table:name");
        if (!name) raiseMissing(nullptr, "table:table", "table:name");
        _parseTable(table, std::string(text::trim(*name)));
        return true;
    });
}

void OdsDecoder::_parseStyles(const pugi::xml_node& document) {
    _cellStylesByName.clear();
    forEachDescendant(document, "style:style", [this](const pugi::xml_node& style) {
        const auto name = attributeOf(style, "style:name");
        if (!name) raiseMissing(nullptr, "style:style", "style:name");
        if (!attributeOf(style, "style:family")) {
            raiseMissing(nullptr, "style:style", "style:family");
        }
        bool hasProperties = false;
        std::optional<std::string_view> background;
        forEachDescendant(style, "style:table-cell-properties",
                          [&](const pugi::xml_node& properties) {
                              hasProperties = true;
                              background = attributeOf(properties, "fo:background-color");
                              return false;
                          });
        _putCellStyle(std::string(*name), hasProperties, background);
        return true;
    });
}

void OdsDecoder::_parseTable(const pugi::xml_node& table, const std::string& name) {
    _beginTable(name);
    forEachDescendant(table, "table:table-row", [this](const pugi::xml_node& row) {
        _parseRow(row);
        return true;
    });
    _endTable();
}

void OdsDecoder::_parseRow(const pugi::xml_node& row) {
    _beginRow();
    for (const pugi::xml_node& cell : row.children()) {
        if (cell.type() != pugi::node_element) continue;
        if (std::strcmp(cell.name(), "table:table-cell") == 0 ||
            std::strcmp(cell.name(), "table:covered-table-cell") == 0) {
            _parseCell(cell);
        }
    }
    const auto repeat = attributeOf(row, "table:number-rows-repeated");
    std::string error;
    const std::int64_t n =
        repeat ? readRepeat(nullptr, "table:number-rows-repeated", *repeat, error) : 1;
    _endRow(n, error);
}

void OdsDecoder::_parseCell(const pugi::xml_node& cell) {
    CellValue value = _readCell(cell);
    const auto repeat = attributeOf(cell, "table:number-columns-repeated");
    std::string error;
    const std::int64_t n =
        repeat ? readRepeat(nullptr, "table:number-columns-repeated", *repeat, error) : 1;
    const auto styleName = attributeOf(cell, "table:style-name");
    _addCell(std::move(value), styleName ? _getCellStyle(*styleName) : CellStyle::defaultStyle(), n,
             error);
}

CellValue OdsDecoder::_readCell(const pugi::xml_node& cell) const {
    CellAttributes a;
    for (const pugi::xml_attribute& attr : cell.attributes()) a.set(attr.name(), attr.value());
    if (!a.isText()) return readTypedValue(nullptr, cell.name(), a);
    CellValue value;
    for (const pugi::xml_node& p : cell.children("text:p")) {
        if (!isPresent(value)) {
            value = _readString(p);
        } else {
            auto& s = std::get<std::string>(value);
            s += '\n';
            s += _readString(p);
        }
    }
    return value;
}

std::string OdsDecoder::_readString(const pugi::xml_node& element, std::size_t depth) const {
    std::string out;
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() == pugi::node_pcdata) {
            text::appendNormalizedNewLines(out, child.value());
        } else if (child.type() == pugi::node_element) {
            const std::string_view name = child.name();
            if (is(name, "text:s")) {
                out.append(spaceCount(nullptr, attributeOf(child, "text:c")), ' ');
            } else if (is(name, "text:tab")) {
                out += '\t';
            } else if (is(name, "text:line-break")) {
                out += '\n';
            } else {
                if (depth == ParagraphText::kMaxDepth) {
                    raise<FormatError>(nullptr, "markup in a paragraph nested deeper than " +
                                                    std::to_string(ParagraphText::kMaxDepth) +
                                                    " levels");
                }
                text::appendNormalizedNewLines(out, _readString(child, depth + 1));
            }
        }
    }
    return out;
}

void OdsDecoder::_beginTable(const std::string& name) {
    _bounds->addEntries("sheets", 1, static_cast<std::int64_t>(name.size()));
    // A name met again replaces the earlier table in its place.
    _tables.insert_or_assign(name, _newTable());
    _table = &_tables[name];
    _tableName = name;
    _pendingEmptyRows = 0;
    _pendingRowError.clear();
}

void OdsDecoder::_beginRow() {
    _row.begin(*_table);
}

void OdsDecoder::OpenRow::begin(SpreadsheetTable& table) {
    table.cells().dropPendingCells();
    table.rowHasValue = false;
    pendingCells.clear();
    pendingCellError.clear();
    hasValue = false;
}

void OdsDecoder::_addCell(CellValue&& value, const CellStyle* style, std::int64_t repeat,
                          const std::string& repeatError) {
    _row.addCell(*_table, std::move(value), style, repeat, repeatError);
}

void OdsDecoder::OpenRow::addCell(SpreadsheetTable& table, CellValue&& value,
                                  const CellStyle* style, std::int64_t repeat,
                                  const std::string& repeatError) {
    _add(
        table, isPresent(value),
        [&value](SpreadsheetTable& t, std::uint32_t index) { t.addValue(std::move(value), index); },
        style, repeat, repeatError);
}

void OdsDecoder::OpenRow::addCell(SpreadsheetTable& table, std::string_view text,
                                  const CellStyle* style, std::int64_t repeat,
                                  const std::string& repeatError) {
    _add(
        table, true, [text](SpreadsheetTable& t, std::uint32_t index) { t.addText(text, index); },
        style, repeat, repeatError);
}

template <class Put>
void OdsDecoder::OpenRow::_add(SpreadsheetTable& table, bool present, const Put& put,
                               const CellStyle* style, std::int64_t repeat,
                               const std::string& repeatError) {
    if (!present) {
        if (!repeatError.empty() && pendingCellError.empty()) pendingCellError = repeatError;
        pendingCells.push_back({repeat, style});
        return;
    }
    // The held cells are kept now, and so are their repeat counts read.
    if (!pendingCellError.empty()) throw FormatError(pendingCellError);
    if (!repeatError.empty()) throw FormatError(repeatError);
    hasValue = true;
    SheetBuilder& cells = table.cells();
    for (const PendingCell& cell : pendingCells) {
        if (cell.repeat > 0) cells.addEmptyCells(cell.repeat, table.styleIndex(cell.style));
    }
    pendingCells.clear();
    if (repeat > 0) {
        // A repeated cell is stored once; its copies share the text.
        put(table, table.styleIndex(style));
        cells.repeatLastCell(repeat - 1);
        _countFilledColumn(table, true);
    } else {
        // A value repeated no times adds no cell, but the cells before it count as filled.
        table.maxCols = std::max(table.maxCols, static_cast<std::int64_t>(cells.pendingCells()));
    }
}

void OdsDecoder::_endRow(std::int64_t repeat, const std::string& repeatError) {
    if (!_row.hasValue) {
        // Held back: appended only if a row with a value follows.
        if (!repeatError.empty()) {
            if (_pendingRowError.empty()) _pendingRowError = repeatError;
        } else if (repeat > 0) {
            _pendingEmptyRows =
                std::min(_pendingEmptyRows + std::min(repeat, kMaxEntries), kMaxEntries + 1);
        }
        return;
    }
    if (!_pendingRowError.empty()) throw FormatError(_pendingRowError);
    if (!repeatError.empty()) throw FormatError(repeatError);
    SheetBuilder& cells = _table->cells();
    // The held empty rows go before the row being built.
    cells.addEmptyRows(_pendingEmptyRows);
    _pendingEmptyRows = 0;
    if (repeat <= 0) {
        // A row repeated no times adds nothing, but its values still count as filled.
        cells.dropPendingCells();
        _countFilledRow(*_table);
        return;
    }
    cells.endRow();
    // A repeated row is stored once per copy, but its copies share the texts.
    cells.repeatLastRow(repeat - 1);
    _countFilledRow(*_table);
}

void OdsDecoder::_endTable() {
    _pendingEmptyRows = 0;
    _pendingRowError.clear();
    _normalizeTable(*_table);
    _table = nullptr;
}

const CellStyle* OdsDecoder::_getCellStyle(std::string_view name) const {
    const auto it = _cellStylesByName.find(std::string(name));
    return it != _cellStylesByName.end() ? it->second : CellStyle::defaultStyle();
}

void OdsDecoder::_putCellStyle(const std::string& name, bool hasCellProperties,
                               std::optional<std::string_view> backgroundColor) {
    if (!hasCellProperties) return;
    _bounds->addEntries("styles", 1, static_cast<std::int64_t>(name.size()));
    const CellStyle* style = CellStyle::defaultStyle();
    if (backgroundColor) {
        std::string color(*backgroundColor);
        if (const auto hash = color.find('#'); hash != std::string::npos) color.erase(hash, 1);
        style = _cellStylePool.intern("FF000000", "FF" + text::toUpper(color));
    }
    _cellStylesByName[name] = style;
}

}  // namespace quarn
