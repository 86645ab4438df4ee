#pragma once

// Day numbers and dates of the proleptic Gregorian calendar, valid far beyond the years that
// <chrono> represents: the decoders turn serial day numbers into dates, and dates with a time
// zone into dates in UTC. Day 0 is 1970-01-01; any day count whose magnitude is below 2^62 works.

#include <cstdint>

namespace quarn {

struct CivilDate {
    std::int64_t year;  // astronomical: the year before 1 is 0
    unsigned month;     // 1 to 12
    unsigned day;       // 1 to 31
};

CivilDate civilFromDays(std::int64_t days);

// The day number of a date; month and day must be in range.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);

}  // namespace quarn
