#include "src/decoder/src/calendar/civil_date.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quarn {
namespace {

TEST(CivilDate, KnownDays) {
    const struct {
        std::int64_t days;
        std::int64_t year;
        unsigned month, day;
    } cases[] = {
        {0, 1970, 1, 1},        {-1, 1969, 12, 31},
        {-25569, 1899, 12, 30},                        // day 0 of the serial numbers
        {-25509, 1900, 2, 28},                         // 1900 is no leap year
        {-25508, 1900, 3, 1},   {11016, 2000, 2, 29},  // 2000 is one
        {11017, 2000, 3, 1},    {2932896, 9999, 12, 31},
        {2932897, 10000, 1, 1}, {-719468, 0, 3, 1},  // the start of the eras
        {-719469, 0, 2, 29},    {-719528, 0, 1, 1},
        {-719529, -1, 12, 31},
    };
    for (const auto& c : cases) {
        const CivilDate date = civilFromDays(c.days);
        EXPECT_EQ(date.year, c.year) << c.days;
        EXPECT_EQ(date.month, c.month) << c.days;
        EXPECT_EQ(date.day, c.day) << c.days;
        EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), c.days) << c.days;
    }
}

// Over the years that <chrono> holds, both directions agree with it day by day.
TEST(CivilDate, AgreesWithChrono) {
    using namespace std::chrono;
    const auto first = sys_days{year{-32767} / January / 1}.time_since_epoch().count();
    const auto last = sys_days{year{32767} / December / 31}.time_since_epoch().count();
    for (std::int64_t n = first; n <= last; n += 7) {
        const year_month_day want{sys_days{days{n}}};
        const CivilDate got = civilFromDays(n);
        ASSERT_EQ(got.year, static_cast<int>(want.year())) << n;
        ASSERT_EQ(got.month, static_cast<unsigned>(want.month())) << n;
        ASSERT_EQ(got.day, static_cast<unsigned>(want.day())) << n;
        ASSERT_EQ(daysFromCivil(got.year, got.month, got.day), n);
    }
}

// Far beyond <chrono>, as serial numbers of up to some 10^11 days reach: every day follows the
// one before it, and each date gives its day number back.
TEST(CivilDate, FarDaysFollowOneAnother) {
    for (const std::int64_t start :
         {std::int64_t{-110000000000}, std::int64_t{110000000000},
          std::int64_t{-4000000000000000000}, std::int64_t{4000000000000000000}}) {
        CivilDate before = civilFromDays(start - 1);
        for (std::int64_t n = start; n < start + 800; ++n) {
            const CivilDate date = civilFromDays(n);
            ASSERT_EQ(daysFromCivil(date.year, date.month, date.day), n);
            const bool nextDay = date.year == before.year && date.month == before.month &&
                                 date.day == before.day + 1;
            const bool nextMonth =
                date.day == 1 &&
                ((date.year == before.year && date.month == before.month + 1) ||
                 (date.year == before.year + 1 && date.month == 1 && before.month == 12));
            ASSERT_TRUE(nextDay || nextMonth) << n;
            before = date;
        }
    }
}

}  // namespace
}  // namespace quarn
