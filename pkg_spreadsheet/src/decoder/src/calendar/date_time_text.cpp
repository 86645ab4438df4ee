/*
 * Writes a date-time text into the caller's buffer, working out the calendar date only when the
 * day differs from the one stored, then copying the stored ten bytes and adding the clock time.
 */
#include "date_time_text.h"

#include <cstring>

#include "civil_date.h"

namespace quarn {

namespace {

// Two decimal digits of 0 to 99.
void two(char* out, unsigned value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

bool DateTimeText::write(std::int64_t days, std::int64_t msOfDay, char* out) {
    if (!_hasDay || days != _day) {
        const CivilDate date = civilFromDays(days);
        // Leaving before `_date` and `_day` change keeps the stored day and its text in agreement.
        if (date.year < 0 || date.year > 9999) return false;
        const auto year = static_cast<unsigned>(date.year);
        two(_date, year / 100);
        two(_date + 2, year % 100);
        _date[4] = '-';
        two(_date + 5, date.month);
        _date[7] = '-';
        two(_date + 8, date.day);
        _day = days;
        _hasDay = true;
    }
    std::memcpy(out, _date, sizeof _date);
    if (msOfDay == 0) {
        std::memcpy(out + 10, "T00:00:00.000", 13);
        return true;
    }
    // The value fits 32 bits: 45296789 gives 12, 34 and 56, then 789 for the fraction.
    const auto ms = static_cast<unsigned>(msOfDay);
    out[10] = 'T';
    two(out + 11, ms / 3600000);
    out[13] = ':';
    two(out + 14, ms / 60000 % 60);
    out[16] = ':';
    two(out + 17, ms / 1000 % 60);
    out[19] = '.';
    const unsigned millis = ms % 1000;
    out[20] = static_cast<char>('0' + millis / 100);
    two(out + 21, millis % 100);
    return true;
}

}  // namespace quarn
