// Dates of the proleptic Gregorian calendar as days since 1970-01-01 (negative before), without
// the C library's locks or time zones: every date reader and printer converts through these.
// Covered by base/test/civil_test.cpp (against the C library's gmtime_r over 4,000 years).
#pragma once

#include <cstdint>

namespace base {

struct Civil_Date {
    int64_t year;
    int month; // 1-12
    int day;   // 1-31
};

// a / b rounded towards minus infinity (b > 0).
constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b < 0); }

constexpr bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1970-01-01 to year y, month m (1-12), day d. Days past the month's end count on.
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr Civil_Date civil_from_days(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2), month, int(doy - (153 * mp + 2) / 5 + 1)};
}

// Day of the week, 0 for Sunday to 6 for Saturday (1970-01-01 was a Thursday).
constexpr int weekday_of(int64_t days) { return int(days + 4 - floor_div(days + 4, 7) * 7); }

} // namespace base
