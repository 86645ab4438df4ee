/*
 * Finds which kind of value a number format presents and turns serial day numbers into millisecond
 * counts. A format comes in as a code, which fromCode cuts at semicolons and hands section by
 * section to _readSection, or as an id, which builtIn classes without parsing. _chooseKind picks
 * the section that applies to one value, since a code may present different kinds for different
 * numbers. calendarValue takes such a kind with the serial and fills a Value. The splitter and the
 * section reader must skip quotes, brackets and escapes alike, or a section would end in the wrong
 * place.
 */
#include "number_format.h"

#include <cmath>

#include "pkg_core.h"

// The number-format codes of a workbook, told apart by what they present: a number, a date, a
// time, or both, or an elapsed time; and the serial day numbers under them as calendar values.

namespace quarn::detail {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `code` at `i` starts with `word`, in any case.
bool startsWithWord(std::string_view code, std::size_t i, std::string_view word) {
    // The subtraction is unsigned, so `i` must not lie past the end of `code`. `word` must be
    // given in lower case, as only the code's side is lowered.
    if (code.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (lower(code[i + k]) != word[k]) return false;
    }
    return true;
}

// Whether a bracketed text is an elapsed hour, minute or second: one letter, repeated.
char elapsedUnit(std::string_view inside) {
    if (inside.empty()) return 0;
    const char unit = lower(inside[0]);
    if (unit != 'h' && unit != 'm' && unit != 's') return 0;
    for (char c : inside) {
        // A mixed text such as [hm] or a colour such as [Red] gives 0 and so counts as no time at
        // all.
        if (lower(c) != unit) return 0;
    }
    return unit;
}

constexpr std::int64_t kMsPerDay = 86'400'000;
// Days from 1970-01-01 back to the day 0 of each system.
constexpr std::int64_t k18991230 = -25569;
constexpr std::int64_t k18991231 = -25568;
constexpr std::int64_t k19040101 = -24107;

// Division rounded down, where the built-in one rounds toward zero: -1 over a day's milliseconds
// gives -1, not 0. Moments before day 0 thus fall in the day that contains them.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

// Scans the section once, noting date, time and elapsed tokens, and settles the kind at the end.
// The one ambiguous letter is 'm', a month or minutes, which is decided by its neighbours: an hour
// before it or a second after it makes it minutes.
NumberFormat::Section NumberFormat::_readSection(std::string_view code) {
    Section section;
    bool date = false;
    bool time = false;
    bool elapsed = false;
    // The last token was an hour (so 'm' is minutes); an 'm' waits for the next token to tell.
    bool afterHour = false;
    bool pendingM = false;
    const auto token = [&](char kind) {
        // kind: 'd' a date token, 'h' an hour, 's' a second, 't' another time token.
        if (pendingM) {
            // A waiting 'm' is settled before the new token is recorded. In "mm:ss" the second
            // makes it minutes, so the section is a Time; in "m/d/yy" the day makes it a month.
            if (kind == 's') {
                time = true;
            } else {
                date = true;
            }
            pendingM = false;
        }
        if (kind == 'd') date = true;
        if (kind != 'd') time = true;
        // Separators do not call `token`, so the flag outlasts the colon in "h:mm" and the 'm'
        // still reads as minutes.
        afterHour = kind == 'h';
    };
    std::size_t i = 0;
    while (i < code.size()) {
        const char c = code[i];
        if (c == '"') {
            // Quoted letters are no tokens: the d, y and s of 0" days" would otherwise make a
            // date. A quote left open runs to the end of the code.
            const std::size_t close = code.find('"', i + 1);
            i = close == std::string_view::npos ? code.size() : close + 1;
            continue;
        }
        if (c == '\\' || c == '_' || c == '*') {
            // The character after each of these is a literal, a width or a filler, so it is passed
            // over too. This may put `i` past the end, which the loop's test allows for.
            i += 2;
            continue;
        }
        if (c == '[') {
            const std::size_t close = code.find(']', i + 1);
            const std::string_view inside =
                code.substr(i + 1, (close == std::string_view::npos ? code.size() : close) - i - 1);
            i = close == std::string_view::npos ? code.size() : close + 1;
            if (const char unit = elapsedUnit(inside)) {
                elapsed = true;
                // Minutes in brackets need no neighbour to tell them from a month, so they go in
                // as 't'. An hour goes in as 'h', which makes the mm of "[h]:mm:ss" minutes.
                token(unit == 's' ? 's' : unit == 'h' ? 'h' : 't');
                continue;
            }
            if (!inside.empty() && (inside[0] == '<' || inside[0] == '>' || inside[0] == '=')) {
                std::size_t n = 1;
                const char first = inside[0];
                const char second = inside.size() > 1 ? inside[1] : 0;
                // The two-character operators are tried first; otherwise "<=5" would be taken as
                // Less, with "=5" left to parse as the bound.
                if (first == '<' && second == '=') {
                    section.op = Op::LessEqual, n = 2;
                } else if (first == '<' && second == '>') {
                    section.op = Op::NotEqual, n = 2;
                } else if (first == '>' && second == '=') {
                    section.op = Op::GreaterEqual, n = 2;
                } else if (first == '<') {
                    section.op = Op::Less;
                } else if (first == '>') {
                    section.op = Op::Greater;
                } else {
                    section.op = Op::Equal;
                }
                try {
                    section.bound = text::parseReal(inside.substr(n));
                } catch (const FormatError&) {
                    // A bound that does not parse drops the condition, and the section then counts
                    // as one without any.
                    section.op = Op::None;
                }
            }
            continue;
        }
        if (c == '@') section.text = true;
        const char l = lower(c);
        // Passed over whole, because its 'g' and 'e' would each count as a date token.
        if (l == 'g' && startsWithWord(code, i, "general")) {
            i += 7;
            continue;
        }
        if (l == 'a' && (startsWithWord(code, i, "am/pm") || startsWithWord(code, i, "a/p"))) {
            // Taken as one time token, so that the 'm' in it is not read as a month or minutes.
            token('t');
            i += startsWithWord(code, i, "am/pm") ? 5 : 3;
            continue;
        }
        switch (l) {
            case 'y':
            case 'd':
            case 'g':
            case 'b':
                token('d');
                break;
            case 'e':
                // An 'e' with a sign is an exponent, so "0.00E+00" stays a number. Without a sign
                // it is a date token.
                if (i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
                    i += 2;
                    continue;
                }
                token('d');
                break;
            case 'h':
                token('h');
                break;
            case 's':
                token('s');
                break;
            case 'm': {
                std::size_t run = 1;
                while (i + run < code.size() && lower(code[i + run]) == 'm') ++run;
                if (afterHour) {
                    token('t');
                } else {
                    // Two runs of 'm' with no token between them: the first becomes a month and
                    // the new one waits in its place.
                    if (pendingM) token('d');
                    pendingM = true;
                    afterHour = false;
                }
                i += run;
                continue;
            }
            default:
                break;
        }
        ++i;
    }
    // No token came after the last 'm' to make it minutes, so it is a month: "mmm" alone is a
    // Date.
    if (pendingM) date = true;
    // Elapsed is tested first because its bracket has also set `time`, and "[h]:mm:ss" would
    // otherwise end as a Time.
    if (elapsed) {
        section.kind = FormatKind::Duration;
    } else if (date && time) {
        section.kind = FormatKind::DateTime;
    } else if (date) {
        section.kind = FormatKind::Date;
    } else if (time) {
        section.kind = FormatKind::Time;
    }
    return section;
}

NumberFormat NumberFormat::fromCode(std::string_view code) {
    NumberFormat format;
    format._count = 0;
    std::size_t start = 0;
    std::size_t i = 0;
    const auto endSection = [&](std::size_t end) {
        // Sections beyond the room in `_sections` are dropped, while the scan goes on to the end
        // of the code.
        if (format._count < format._sections.size()) {
            format._sections[format._count++] = _readSection(code.substr(start, end - start));
        }
        start = end + 1;
    };
    while (i < code.size()) {
        const char c = code[i];
        // A semicolon in quotes, in brackets or after an escape does not separate sections, so
        // these runs are jumped over here as well.
        if (c == '"') {
            const std::size_t close = code.find('"', i + 1);
            i = close == std::string_view::npos ? code.size() : close + 1;
        } else if (c == '[') {
            const std::size_t close = code.find(']', i + 1);
            i = close == std::string_view::npos ? code.size() : close + 1;
        } else if (c == '\\' || c == '_' || c == '*') {
            i += 2;
        } else if (c == ';') {
            endSection(i);
            ++i;
        } else {
            ++i;
        }
    }
    // The last section has no semicolon after it. The position is capped because an escape at the
    // very end moves `i` one past the code.
    endSection(std::min(i, code.size()));
    bool conditions = false;
    for (std::size_t k = 0; k < format._count; ++k) {
        const Section& s = format._sections[k];
        if (s.op != Op::None) conditions = true;
        if (s.kind != FormatKind::Number) format._anyCalendar = true;
    }
    // Uniform means that no section has a condition and all are of one kind, so the value cannot
    // change the answer.
    format._uniform = !conditions;
    for (std::size_t k = 1; k < format._count && format._uniform; ++k) {
        if (format._sections[k].kind != format._sections[0].kind) format._uniform = false;
    }
    return format;
}

// Without conditions the sign of the value picks the section; with any condition, the first
// section that holds does. At least one section must be present, as the last one is read by index.
FormatKind NumberFormat::_chooseKind(double value) const {
    bool conditions = false;
    for (std::size_t k = 0; k < _count; ++k) conditions |= _sections[k].op != Op::None;
    if (!conditions) {
        // The section of texts, when it is the last one, presents no number.
        std::size_t numeric = _count;
        if (numeric > 1 && _sections[numeric - 1].text) --numeric;
        if (numeric >= 3) numeric = 3;
        // With two numeric sections zero shares the first; with three it has the third. For "0;@"
        // the text section is set aside, leaving one that serves every number.
        if (numeric == 1 || (value > 0) || (numeric == 2 && value == 0)) {
            return _sections[0].kind;
        }
        if (value < 0 || numeric == 2) return _sections[1].kind;
        return _sections[2].kind;
    }
    for (std::size_t k = 0; k < _count; ++k) {
        const Section& s = _sections[k];
        bool holds = true;
        switch (s.op) {
            case Op::None:
                // A section without a condition takes whatever reaches it, unless it is for texts.
                // In "[<1]h:mm;d" the value 0.5 is a Time, and 2 falls through to the second
                // section, a Date.
                holds = !s.text;
                break;
            case Op::Less:
                holds = value < s.bound;
                break;
            case Op::LessEqual:
                holds = value <= s.bound;
                break;
            case Op::Greater:
                holds = value > s.bound;
                break;
            case Op::GreaterEqual:
                holds = value >= s.bound;
                break;
            case Op::Equal:
                holds = value == s.bound;
                break;
            case Op::NotEqual:
                holds = value != s.bound;
                break;
        }
        if (holds) return s.kind;
    }
    // No section held, so the last one decides.
    return _sections[_count - 1].kind;
}

// Gives the format a single section's kind directly from the id. It covers ids such as 27 and 50,
// for which builtInCode has no text, so the kind cannot be had from the code there.
NumberFormat NumberFormat::builtIn(std::int64_t id) {
    NumberFormat format;
    FormatKind kind = FormatKind::Number;
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
        (id >= 50 && id <= 54) || id == 57 || id == 58) {
        kind = FormatKind::Date;
    } else if (id == 22 || id == 55 || id == 56) {
        kind = FormatKind::DateTime;
    } else if ((id >= 18 && id <= 21) || id == 32 || id == 33 || id == 45 || id == 47) {
        kind = FormatKind::Time;
    } else if (id == 46) {
        kind = FormatKind::Duration;
    }
    format._sections[0].kind = kind;
    format._anyCalendar = kind != FormatKind::Number;
    return format;
}

std::string_view NumberFormat::builtInCode(std::int64_t id) {
    switch (id) {
        case 1:
            return "0";
        case 2:
            return "0.00";
        case 3:
            return "#,##0";
        case 4:
            return "#,##0.00";
        case 9:
            return "0%";
        case 10:
            return "0.00%";
        case 11:
            return "0.00E+00";
        case 12:
            return "# ?/?";
        case 13:
            // Written in pieces because two question marks followed by a slash form a trigraph for
            // a backslash before C++17. The pieces join into one literal.
            return "# ?"
                   "?/?"
                   "?";
        case 14:
            return "mm-dd-yy";
        case 15:
            return "d-mmm-yy";
        case 16:
            return "d-mmm";
        case 17:
            return "mmm-yy";
        case 18:
            return "h:mm AM/PM";
        case 19:
            return "h:mm:ss AM/PM";
        case 20:
            return "h:mm";
        case 21:
            return "h:mm:ss";
        case 22:
            return "m/d/yy h:mm";
        case 37:
            return "#,##0 ;(#,##0)";
        case 38:
            return "#,##0 ;[Red](#,##0)";
        case 39:
            return "#,##0.00;(#,##0.00)";
        case 40:
            return "#,##0.00;[Red](#,##0.00)";
        case 45:
            return "mm:ss";
        case 46:
            return "[h]:mm:ss";
        case 47:
            return "mmss.0";
        case 48:
            return "##0.0E+0";
        case 49:
            return "@";
        default:
            return {};
    }
}

bool calendarValue(double serial, FormatKind kind, bool date1904, Value& out) {
    const double product = serial * static_cast<double>(kMsPerDay);
    // Checked before the cast, since converting a double outside the range of int64 is undefined.
    // The limit lies far enough below the largest int64 that adding the epoch later cannot
    // overflow either.
    if (!std::isfinite(product) || std::fabs(product) >= 9.2e18) return false;
    // Rounding to whole milliseconds comes before the split into day and time, so both parts come
    // from the same number and a serial a hair under midnight does not fall into the day before.
    const auto ms = static_cast<std::int64_t>(std::round(product));
    out.real = serial;
    switch (kind) {
        case FormatKind::Number:
            return false;
        case FormatKind::Duration:
            out.kind = ValueKind::Duration;
            out.milliseconds = ms;
            return true;
        case FormatKind::Time:
            out.kind = ValueKind::Time;
            // Keeps the part within the day, from 0 up to a day less one millisecond: 1.75 and
            // -0.25 both give 64,800,000, which is 18:00.
            out.milliseconds = ms - floorDiv(ms, kMsPerDay) * kMsPerDay;
            return true;
        case FormatKind::Date:
        case FormatKind::DateTime:
            break;
    }
    const std::int64_t day = floorDiv(ms, kMsPerDay);
    std::int64_t epoch = k18991230;
    if (date1904) {
        epoch = k19040101;
    } else if (day >= 0 && day <= 59) {
        epoch = k18991231;
    } else if (day == 60) {
        // Day 60 is that missing date and lands on 28 February, as day 59 does; day 61 is 1 March.
        epoch = k18991231 - 1;
    }
    const std::int64_t unixMs = ms + epoch * kMsPerDay;
    if (kind == FormatKind::Date) {
        out.kind = ValueKind::Date;
        // Drops the time of day, rounding down so that dates before 1970 keep their own day.
        out.milliseconds = floorDiv(unixMs, kMsPerDay) * kMsPerDay;
    } else {
        out.kind = ValueKind::DateTime;
        out.milliseconds = unixMs;
    }
    return true;
}

}  // namespace quarn::detail
