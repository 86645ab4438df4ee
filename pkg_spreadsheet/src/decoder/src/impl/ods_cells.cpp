/*
 * Turns the attribute texts of a cell into its value, either as a CellValue (readTypedValue) or
 * directly as the text the table keeps (readTypedText). Both go through the same readers for
 * numbers, booleans, dates and times, so they accept the same input and raise the same errors. A
 * date passes from readDateFields, which finds its shape and checks its ranges, to formatDate,
 * which moves it to UTC if needed and writes it out. Bad values are raised at once with the
 * reader's place, while a bad repeat count is only noted in a string for the caller.
 */
#include "ods_cells.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "../calendar/civil_date.h"
#include "../calendar/short_text.h"
#include "pkg_core.h"

namespace quarn::ods {

namespace {

// A text:s asking for more spaces than this is refused rather than allowed to fill the memory.
constexpr std::int64_t kMaxSpaces = 1 << 20;

}  // namespace

std::int64_t readRepeatSlowly(const Reader* reader, std::string_view attribute,
                              std::string_view raw, std::string& error) {
    if (auto n = text::tryParseInteger(raw)) return *n;
    error = located(reader, std::string(attribute) + " " + quoted(raw) + " is not an integer");
    return 0;
}

void failParagraphDepth(const Reader& r) {
    raise<FormatError>(&r, "markup in a paragraph nested deeper than " +
                               std::to_string(ParagraphText::kMaxDepth) + " levels");
}

// Without a count the result is 1. Zero and negative counts give no spaces instead of an error,
// while 1048577, one past the limit, is refused.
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

namespace {

// Texts that start and end with ASCII that is no white space need no trimming.
std::string_view trimmed(std::string_view s) {
    // Bytes from 0x80 up fail this test whether char is signed or not, so text that may begin or
    // end with a non-ASCII space still reaches text::trim.
    auto plain = [](char c) { return c > ' ' && c < 0x7F; };
    return !s.empty() && plain(s.front()) && plain(s.back()) ? s : text::trim(s);
}

CellValue readNumber(const Reader* reader, std::string_view raw, MaybeView formula) {
    const std::string_view t = trimmed(raw);
    CellValue v;
    std::optional<std::int64_t> integer;
    std::int64_t i;
    double d;
    // Integers are tried first so that "5" stays an int64 and does not become a double; parseReal
    // takes whatever the two quick readers decline.
    if (text::readPlainInteger(t, i)) {
        integer = i;
        v = i;
    } else if (text::readPlainReal(t, d)) {
        v = d;
    } else {
        try {
            v = text::parseReal(t);
        } catch (const FormatError&) {
            // Raised anew so that the message names the attribute, quotes the untrimmed text and
            // carries the reader's place.
            raise<FormatError>(reader, "office:value " + quoted(raw) + " is not a number");
        }
    }
    // Exactly this formula marks a boolean stored as a number: 1 gives true and any other number
    // false. With `integer` unset, `v` has to hold a double here.
    if (formula && *formula == "of:=TRUE()") {
        return integer ? *integer == 1 : std::get<double>(v) == 1.0;
    }
    return v;
}

// `m` must be 1 to 12, since it indexes the table; both callers test the month first. 1900 gives
// 28 days for February, 2000 gives 29.
unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Matches the text after a year of `yearDigits` digits: "-"? mm "-"? dd, then optionally "T" or
// " ", hh, (":"? mm (":"? ss ([.,] fraction)?)?)?, and optionally " "? and "Z" or an offset
// "+hh", "+hh:mm" or "+hhmm". Fraction digits after the sixth are dropped.
bool matchDate(std::string_view s, std::size_t yearStart, std::size_t yearDigits, DateFields& f) {
    // Only the shape is matched here; readDateFields checks the ranges. `f` must come in fresh,
    // because the fraction is added to `micros`.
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
        // `i` moves only on success. In "T10:3" the minute fails and `i` stays on the colon, so
        // the test for the end of the text rejects the whole.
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
    f.hasTime = true;
    if (!isDigit(i) || !isDigit(i + 1)) return false;
    f.hour = number(i, 2);
    i += 2;
    // Each part is tried only after the one before it was read, so "T10" leaves minute and second
    // at 0.
    if (twoDigits(':', f.minute) && twoDigits(':', f.second) && i < n &&
        (s[i] == '.' || s[i] == ',') && isDigit(i + 1)) {
        ++i;
        std::int64_t scale = 100000;
        // ".25" adds 200000 and 50000. After six digits `scale` has become 0, so further digits
        // are passed over without effect.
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
        // The result is ignored because offset minutes are optional: "+05" leaves `om` at 0.
        twoDigits(':', om);
        f.utc = true;
        f.offsetMinutes = (west ? -1 : 1) * (oh * 60 + om);
        // An offset out of range still counts as a match, so readDateFields refuses the text
        // instead of trying a shorter year.
        f.offsetInRange = oh <= 23 && om <= 59;
    }
    return i == n;
}

}  // namespace

std::optional<DateFields> readDateFields(std::string_view s) {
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
    // "20240105" fails with six digits (no day is left) and with five (one digit is left for the
    // day), then matches as 2024, 01, 05. The first match is final, even if its ranges turn out
    // wrong. Fewer than four leading digits never match.
    for (std::size_t digits = std::min<std::size_t>(run, 6); digits >= 4 && !matched; --digits) {
        // A failed attempt may have filled some fields, which must not leak into the next one.
        f = DateFields();
        matched = matchDate(s, start, digits, f);
    }
    if (!matched) return std::nullopt;
    if (negative) f.year = -f.year;

    // The month is tested before daysInMonth uses it as an index. Second 60 is refused, and hour
    // 24 passes only with nothing after it.
    if (f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > daysInMonth(f.year, static_cast<unsigned>(f.month)) || f.minute > 59 ||
        f.second > 59 || f.hour > 24 ||
        (f.hour == 24 && (f.minute != 0 || f.second != 0 || f.micros != 0)) || !f.offsetInRange) {
        return std::nullopt;
    }
    return f;
}

namespace {

// Reads an ISO 8601 date or date-time and writes it back in the system's text form to `out`;
// false when the text is no such value. A value without a zone keeps its fields as written; one
// with a zone is moved to UTC.
bool formatDate(std::string_view s, ShortText& out) {
    const std::optional<DateFields> read = readDateFields(s);
    if (!read) return false;
    DateFields f = *read;

    // 24:00 is the start of the next day; a zone moves the value to UTC.
    if (f.hour == 24 || f.offsetMinutes != 0) {
        // Whole minutes are enough for the shift, as offsets have no seconds; second and micros
        // stay as read.
        constexpr std::int64_t kDay = 24 * 60;
        std::int64_t minutes =
            daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day)) *
                kDay +
            f.hour * 60 + f.minute - f.offsetMinutes;
        // Rounds down for times before 1970 too: -30 minutes gives day -1, which leaves 1410
        // minutes, or 23:30.
        const std::int64_t days = minutes >= 0 ? minutes / kDay : -((-minutes + kDay - 1) / kDay);
        minutes -= days * kDay;
        const CivilDate date = civilFromDays(days);
        f.year = date.year;
        f.month = date.month;
        f.day = date.day;
        f.hour = minutes / 60;
        f.minute = minutes % 60;
    }

    // Tested after the shift, which can change the year: 9999-12-31T24:00 becomes +010000-01-01.
    // Year -44 is written "-0044".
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
    // Milliseconds are always written, the next three digits only when not all zero: 250000 gives
    // "250", 1234 gives "001234".
    if (f.micros % 1000 != 0) out.padded(static_cast<std::uint64_t>(f.micros % 1000), 3);
    if (f.utc) out.push('Z');
    return true;
}

// True when the text lower-cases to "true"; ASCII text is compared without a copy.
bool isTrue(std::string_view v) {
    // As a producer writes them.
    if (v == "true") return true;
    if (v == "false") return false;
    const bool ascii = std::all_of(v.begin(), v.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii) return text::toLower(v) == "true";
    // Lower-casing ASCII keeps its length, so only four bytes can match. Any other text is false,
    // not an error.
    if (v.size() != 4) return false;
    static constexpr char kTrue[] = "true";
    for (std::size_t i = 0; i < 4; ++i) {
        const char c = (v[i] >= 'A' && v[i] <= 'Z') ? static_cast<char>(v[i] + 32) : v[i];
        if (c != kTrue[i]) return false;
    }
    return true;
}

[[noreturn]] void failDate(const Reader* reader, std::string_view raw) {
    raise<FormatError>(reader, "office:date-value " + quoted(raw) + " is not a date");
}

// "PT10H20M30S" gives "10:20:30".
void readTime(const Reader* reader, std::string_view element, const CellAttributes& a,
              std::string& out) {
    if (!a.timeValue) raiseMissing(reader, element, "office:time-value");
    const std::string_view raw = *a.timeValue;
    try {
        // The range drops "PT" and the last character, whatever unit it is, so "PT5M30S" gives
        // "5:30". The length is made signed before the subtraction, so an empty text gives -1 and
        // not a huge number.
        out = StringExtension::getRange(raw, 2, static_cast<long long>(text::utf16Length(raw)) - 1);
    } catch (const RangeError&) {
        raise<RangeError>(reader, "office:time-value " + quoted(raw) + " is too short");
    }
    for (char& c : out) {
        if (c == 'H' || c == 'M' || c == '|') c = ':';
    }
}

// The text the table makes of a number's value.
TypedText writeValue(const CellValue& v, TypedBuffer& out) {
    if (const bool* b = std::get_if<bool>(&v)) return *b ? TypedText::True : TypedText::False;
    if (const double* d = std::get_if<double>(&v)) {
        out.assign(realText(*d));
    } else {
        // An int64 needs at most 20 characters with its sign, so to_chars cannot run out of room.
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v)).ptr;
        out.assign(std::string_view(buf, static_cast<std::size_t>(end - buf)));
    }
    return TypedText::Written;
}

// A date without a time, "yyyy-mm-dd" of a year of four digits, which formatDate writes as it
// is with a midnight after it. False for any other text, which formatDate then reads.
bool writePlainDate(std::string_view s, TypedBuffer& out) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    unsigned v[8];
    static constexpr std::size_t kAt[] = {0, 1, 2, 3, 5, 6, 8, 9};
    for (std::size_t k = 0; k < 8; ++k) {
        // A byte below '0' wraps to a large unsigned value, so the single test against 9 catches
        // both sides.
        v[k] = static_cast<unsigned>(static_cast<unsigned char>(s[kAt[k]])) - '0';
        if (v[k] > 9) return false;
    }
    const std::int64_t year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
    const unsigned month = v[4] * 10 + v[5];
    const unsigned day = v[6] * 10 + v[7];
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return false;
    static constexpr std::string_view kMidnight = "T00:00:00.000";
    char buf[10 + kMidnight.size()];
    std::memcpy(buf, s.data(), 10);
    std::memcpy(buf + 10, kMidnight.data(), kMidnight.size());
    out.assign(std::string_view(buf, sizeof buf));
    return true;
}

}  // namespace

// The value type must be present. A type that none of the tests below names is read as a time, so
// callers have to keep text cells away.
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
        ShortText d;
        if (formatDate(*a.dateValue, d)) return d.str();
        failDate(reader, *a.dateValue);
    }
    // "time"
    std::string t;
    readTime(reader, element, a, t);
    return t;
}

TypedText readTypedText(const Reader* reader, std::string_view element, CellKind kind,
                        const CellAttributes& a, TypedBuffer& out) {
    switch (kind) {
        case CellKind::Number: {
            if (!a.value) raiseMissing(reader, element, "office:value");
            const std::string_view raw = *a.value;
            // With this formula the value becomes a boolean, so its number text must not be copied
            // as it stands.
            const bool formula = a.formula && *a.formula == "of:=TRUE()";
            if (!formula && isNormalNumber(raw)) {
                out.assign(raw);
                return TypedText::Written;
            }
            return writeValue(readNumber(reader, raw, a.formula), out);
        }
        case CellKind::Boolean:
            if (!a.booleanValue) raiseMissing(reader, element, "office:boolean-value");
            return isTrue(*a.booleanValue) ? TypedText::True : TypedText::False;
        case CellKind::Date: {
            if (!a.dateValue) raiseMissing(reader, element, "office:date-value");
            const std::string_view raw = *a.dateValue;
            if (writePlainDate(raw, out)) return TypedText::Written;
            ShortText d;
            if (!formatDate(raw, d)) failDate(reader, raw);
            out.assign(d.view());
            return TypedText::Written;
        }
        // Serves Time; a Text cell would also land here and fail for want of office:time-value.
        default: {
            std::string t;
            readTime(reader, element, a, t);
            out.assign(t);
            return TypedText::Written;
        }
    }
}

}  // namespace quarn::ods
