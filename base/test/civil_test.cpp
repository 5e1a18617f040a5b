// Civil dates against the C library's own calendar, and the dates at the edges of eras.
#include "base/civil.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(Civil, MatchesTheCLibraryOverFourThousandYears) {
    // From 0001-01-01 to 4000-12-31, every 13th day (all months, weekdays and leap rules).
    for (int64_t days = base::days_from_civil(1, 1, 1); days <= base::days_from_civil(4000, 12, 31);
         days += 13) {
        const time_t secs = time_t(days * 86400);
        tm t{};
        ASSERT_NE(gmtime_r(&secs, &t), nullptr);
        const base::Civil_Date c = base::civil_from_days(days);
        ASSERT_EQ(c.year, t.tm_year + 1900LL) << days;
        ASSERT_EQ(c.month, t.tm_mon + 1) << days;
        ASSERT_EQ(c.day, t.tm_mday) << days;
        ASSERT_EQ(base::weekday_of(days), t.tm_wday) << days;
        ASSERT_EQ(base::days_from_civil(c.year, c.month, c.day), days);
    }
}

TEST(Civil, EdgesOfErasAndLeapDays) {
    struct Case {
        int64_t y;
        int m, d;
        int64_t days;
    };
    const Case cases[] = {
        {1970, 1, 1, 0},        {1969, 12, 31, -1},    {2000, 2, 29, 11016}, {2000, 3, 1, 11017},
        {1600, 2, 29, -135081}, {-1, 12, 31, -719529}, {0, 3, 1, -719468},   {2400, 12, 31, 157419},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base::days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        const base::Civil_Date back = base::civil_from_days(c.days);
        EXPECT_EQ(back.year, c.y);
        EXPECT_EQ(back.month, c.m);
        EXPECT_EQ(back.day, c.d);
    }
    // Days past a month's end count on into the next (the iCalendar and awk callers rely on it).
    EXPECT_EQ(base::days_from_civil(2027, 1, 32), base::days_from_civil(2027, 2, 1));
    EXPECT_TRUE(base::leap_year(2000) && base::leap_year(2024) && !base::leap_year(1900));
    EXPECT_EQ(base::floor_div(-1, 7), -1);
    EXPECT_EQ(base::floor_div(-7, 7), -1);
    EXPECT_EQ(base::floor_div(6, 7), 0);
}

} // namespace
