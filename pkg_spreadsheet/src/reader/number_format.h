#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "value.h"

namespace quarn::detail {

// How a number-format code presents a number: as a number (or a text, which for a number is the
// same), or as a calendar value of one of the four kinds.
enum class FormatKind : std::uint8_t { Number, Date, DateTime, Time, Duration };

// A number-format code of a workbook, decided once per code: the kind of each of its sections
// (up to four, separated by ';' outside quotes and brackets) and the conditions ([<0], [>=100])
// that choose between them.
//
// A section is a date or a time when, outside quoted text ("..."), escaped characters (\x, and
// the padding and fill characters after '_' and '*') and bracketed sections, it holds a date or
// time token: y, d, months, e (a year, unless it is the exponent of "E+" or "E-"), g and b (era
// years) for dates; h, minutes, s, AM/PM and A/P for times. 'm' is minutes when it follows an
// hour or precedes a second, months otherwise. [h], [m] and [s] (any number of letters) make an
// elapsed time, a Duration. The word General is no token.
class NumberFormat {
  public:
    NumberFormat() = default;
    static NumberFormat fromCode(std::string_view code);
    // The format of a built-in id: the dates and times of ids 14-22, 27-36, 45-47 and 50-58, a
    // number for every other id. Ids 27-36 and 50-58 are East Asian formats whose codes depend on
    // the locale; they are dates, except 32 and 33 (times of day in every locale) and 55 and 56,
    // which are dates in Japanese and times in Chinese and Korean, and are given as date-times,
    // which loses neither.
    static NumberFormat builtIn(std::int64_t id);
    // The code of a built-in id as the file format defines it, or the empty text for General,
    // for the locale-dependent ids and for ids it does not define.
    static std::string_view builtInCode(std::int64_t id);

    // The kind of the section that presents `value`: by the conditions when the code has some,
    // otherwise the first section for positive numbers (and for all, with one section), the
    // second for negative ones, the third for zero.
    FormatKind kindFor(double value) const {
        if (_uniform) return _sections[0].kind;
        return _chooseKind(value);
    }
    // The kind of the first section.
    FormatKind firstKind() const { return _sections[0].kind; }
    // Whether any section presents a date or time.
    bool anyCalendar() const { return _anyCalendar; }

  private:
    enum class Op : std::uint8_t { None, Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };
    struct Section {
        FormatKind kind = FormatKind::Number;
        bool text = false;  // holds '@': the section of texts
        Op op = Op::None;
        double bound = 0;
    };
    std::array<Section, 4> _sections{};
    std::uint8_t _count = 1;
    bool _uniform = true;
    bool _anyCalendar = false;

    FormatKind _chooseKind(double value) const;
    static Section _readSection(std::string_view code);
};

// The calendar value of serial day number `serial` (days since the workbook's day 0, the
// fraction the time of day) under a format of `kind` (not Number), into `out`'s kind, real and
// milliseconds; false when it lies outside the range of milliseconds a Value holds.
//
// The 1904 system counts from 1904-01-01. The 1900 system counts serials from 61 on, and
// negative ones, from 1899-12-30 (61 is 1900-03-01); serials from 0 to 59 count from 1899-12-31
// (1 is 1900-01-01, as the writers mean them), and serial 60, the 1900-02-29 that the system
// counts though the calendar has none, is given as 1900-02-28 (with its time of day).
bool calendarValue(double serial, FormatKind kind, bool date1904, Value& out);

}  // namespace quarn::detail
