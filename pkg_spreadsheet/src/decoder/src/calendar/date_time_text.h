#pragma once

// The text of a date-time, "YYYY-MM-DDTHH:MM:SS.mmm", written straight into a cell's room: a
// sheet holds dates in millions of cells, and neighbouring cells mostly fall on one day, whose
// date is then written from the last one instead of being worked out again.

#include <cstddef>
#include <cstdint>

namespace quarn {

class DateTimeText {
  public:
    static constexpr std::size_t kSize = 23;

    // Writes the kSize bytes of day `days` (day 0 is 1970-01-01) at `msOfDay` milliseconds
    // (0 to 86,399,999) into `out`; false, with nothing written, when the year lies outside 0 to
    // 9999, whose texts take another form.
    bool write(std::int64_t days, std::int64_t msOfDay, char* out);

  private:
    // The date of the day written last ("YYYY-MM-DD"), when _hasDay.
    std::int64_t _day = 0;
    bool _hasDay = false;
    char _date[10] = {};
};

}  // namespace quarn
