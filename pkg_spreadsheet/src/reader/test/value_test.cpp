/*
 * Checks the ISO 8601 text that isoText makes of a Value, and that kinds which are no date or time
 * give an empty text. A small helper builds each Value from a kind, a count of milliseconds and an
 * optional zone. Dates and date-times count from 1970-01-01 on the Gregorian calendar carried back
 * before its start, times count from midnight, and durations are signed lengths.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "pkg_spreadsheet.h"

namespace {

using quarn::Value;
using quarn::ValueKind;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kHour = 3'600'000;

// Leaves the other fields of Value as they start. No zone is not the same as zone 0: the first
// writes no suffix, the second writes Z.
Value value(ValueKind kind, std::int64_t ms, std::optional<std::int16_t> zone = std::nullopt) {
    Value v;
    v.kind = kind;
    v.milliseconds = ms;
    v.zoneMinutes = zone;
    return v;
}

// The days of a few calendar days since 1970-01-01.
constexpr std::int64_t k20220913 = 19248;
// 1900 is no leap year, so March 1 comes 59 days after January 1: -25567 + 59 = -25508.
constexpr std::int64_t k19000301 = -25508;
constexpr std::int64_t k00010101 = -719162;
constexpr std::int64_t k99991231 = 2932896;

TEST(IsoText, WritesEachKindOfDateAndTime) {
    // The milliseconds are the clock time already in its zone, so one hour with zone 60 reads
    // 01:00:00+01:00 and is not shifted. Counts before 1970 round down to the day: -1 is the last
    // millisecond of 1969-12-31. A duration keeps its sign in front and lets its hours run past
    // 24.
    const struct {
        const char* what;
        Value value;
        const char* text;
    } cases[] = {
        {"a date", value(ValueKind::Date, k20220913 * kDay), "2022-09-13"},
        {"the day before 1970", value(ValueKind::Date, -kDay), "1969-12-31"},
        {"a date in March 1900", value(ValueKind::Date, k19000301 * kDay), "1900-03-01"},
        {"the first day of year 1", value(ValueKind::Date, k00010101 * kDay), "0001-01-01"},
        {"the last four-digit day", value(ValueKind::Date, k99991231 * kDay), "9999-12-31"},
        {"a year past 9999", value(ValueKind::Date, (k99991231 + 1) * kDay), "+010000-01-01"},
        {"year 0, a leap year", value(ValueKind::Date, (k00010101 - 366) * kDay), "0000-01-01"},
        {"a year before 0", value(ValueKind::Date, (k00010101 - 366 - 365) * kDay),
         "-000001-01-01"},
        {"a date and time", value(ValueKind::DateTime, k20220913 * kDay + 7 * kHour + 12 * 60'000),
         "2022-09-13T07:12:00"},
        {"midnight keeps its seconds", value(ValueKind::DateTime, k20220913 * kDay),
         "2022-09-13T00:00:00"},
        {"milliseconds", value(ValueKind::DateTime, k20220913 * kDay + 250),
         "2022-09-13T00:00:00.250"},
        {"one millisecond", value(ValueKind::DateTime, k20220913 * kDay + 1),
         "2022-09-13T00:00:00.001"},
        {"a time before 1970", value(ValueKind::DateTime, -1), "1969-12-31T23:59:59.999"},
        {"a zone east", value(ValueKind::DateTime, k20220913 * kDay + kHour, 60),
         "2022-09-13T01:00:00+01:00"},
        {"a zone west, in part hours", value(ValueKind::DateTime, k20220913 * kDay, -330),
         "2022-09-13T00:00:00-05:30"},
        {"UTC", value(ValueKind::DateTime, k20220913 * kDay, 0), "2022-09-13T00:00:00Z"},
        {"a time", value(ValueKind::Time, 7 * kHour + 12 * 60'000), "07:12:00"},
        {"a time with milliseconds", value(ValueKind::Time, 10 * kHour + 20 * 60'000 + 30'500),
         "10:20:30.500"},
        {"midnight", value(ValueKind::Time, 0), "00:00:00"},
        {"a time with a zone", value(ValueKind::Time, 10 * kHour, 120), "10:00:00+02:00"},
        {"a duration over a day", value(ValueKind::Duration, 36 * kHour), "36:00:00"},
        {"a negative duration", value(ValueKind::Duration, -30 * 60'000), "-00:30:00"},
        {"a negative duration's milliseconds", value(ValueKind::Duration, -1500), "-00:00:01.500"},
        {"a duration of many hours", value(ValueKind::Duration, 12345 * kHour + 1),
         "12345:00:00.001"},
        {"no duration", value(ValueKind::Duration, 0), "00:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quarn::isoText(c.value), c.text) << c.what;
    }
}

TEST(IsoText, IsEmptyForValuesThatAreNoDateOrTime) {
    for (const ValueKind kind : {ValueKind::Empty, ValueKind::Text, ValueKind::Integer,
                                 ValueKind::Real, ValueKind::Boolean, ValueKind::Error}) {
        // The milliseconds, the text and the real all hold what could pass for a date, so an empty
        // result shows that the kind alone decides.
        Value v = value(kind, k20220913 * kDay);
        v.text = "2022-09-13";
        // The same day as a serial of the 1900 date system: 44817 - 25569 = 19248.
        v.real = 44817;
        EXPECT_EQ(quarn::isoText(v), "") << static_cast<int>(kind);
    }
}

}  // namespace
