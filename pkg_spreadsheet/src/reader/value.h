#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// What a cell holds, as its workbook wrote it.
enum class ValueKind : std::uint8_t {
    Empty,
    Text,     // characters as written: not trimmed, line breaks and tabs kept
    Integer,  // a number without fraction that a 64-bit integer holds
    Real,     // any other number
    Boolean,
    Error,     // a formula's error, such as "#N/A" or "#DIV/0!", as its text
    Date,      // a calendar day
    DateTime,  // a calendar day and a time of day
    Time,      // a time of day
    Duration,  // elapsed time, which may be negative or longer than a day
};

// One cell's value. Its texts point into the reader's buffers and stay valid only during the call
// that hands the value over; owned() copies them.
struct Value {
    ValueKind kind = ValueKind::Empty;
    // Text and Error: the characters.
    std::string_view text;
    // Integer.
    std::int64_t integer = 0;
    // Real; also the number behind a Date, DateTime, Time or Duration of a workbook that stores
    // them as serial numbers (days since the workbook's day 0).
    double real = 0;
    // Boolean.
    bool boolean = false;
    // Date and DateTime: milliseconds since 1970-01-01T00:00:00 of the proleptic Gregorian
    // calendar, in the workbook's own time (no zone unless zoneMinutes says one); a Date is a
    // whole day. Time: milliseconds since midnight. Duration: milliseconds.
    std::int64_t milliseconds = 0;
    // A DateTime or Time whose file stated a zone (.ods): its offset from UTC in minutes.
    std::optional<std::int16_t> zoneMinutes;
    // The cell's number-format code when the reader was asked for them (empty for none or the
    // general format), and its formula text when asked for them (empty for none), as written.
    std::string_view numberFormat;
    std::string_view formula;
};

// A Value whose texts it owns.
struct OwnedValue {
    ValueKind kind = ValueKind::Empty;
    std::string text;
    std::int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    std::int64_t milliseconds = 0;
    std::optional<std::int16_t> zoneMinutes;
    std::string numberFormat;
    std::string formula;

    OwnedValue() = default;
    explicit OwnedValue(const Value& v)
        : kind(v.kind),
          text(v.text),
          integer(v.integer),
          real(v.real),
          boolean(v.boolean),
          milliseconds(v.milliseconds),
          zoneMinutes(v.zoneMinutes),
          numberFormat(v.numberFormat),
          formula(v.formula) {}
    // A view of it, valid while it lives.
    Value view() const {
        return {kind,         text,        integer,      real,   boolean,
                milliseconds, zoneMinutes, numberFormat, formula};
    }
};

// The ISO 8601 text of a Date ("2022-09-13"), DateTime ("2022-09-13T07:12:00", milliseconds only
// when not zero: "2022-09-13T07:12:00.250", a zone as "+01:00" or "Z" when one was stated), Time
// ("07:12:00") or Duration ("36:00:00", "-00:30:00": hours, minutes and seconds, milliseconds only
// when not zero). Years outside 0000-9999 are written with a sign and at least six digits. The
// empty text for any other kind.
std::string isoText(const Value& value);

}  // namespace quarn
