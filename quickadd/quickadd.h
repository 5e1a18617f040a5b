// Quick add: an event typed in words ("lunch with Ana tomorrow 1pm", "Dentist fri 14:00 1h",
// "Zahnarzt Freitag um 14 Uhr", "Tandläkare fredag kl 14") becomes a title, a day, an optional
// time of day and a length, in English, Swedish and German. Entry points: quick_parse.
// Covered by quickadd/test/quickadd_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quickadd {

struct Civil {
    int year = 1970, month = 1, day = 1;
};

struct Parsed {
    std::string title;
    Civil day;
    bool timed = false; // false: an all-day event
    int hour = 0, minute = 0;
    int64_t minutes = 0; // the length; 0 for an all-day event without one
    // Words that have the shape of a date or a time but name no day of the calendar or no time
    // of a day ("2027-02-30", "31 february", "0000-01-01", "25:00"), as typed, what they look
    // like ("date" or "time") and why ("February 2027 has 28 days", "there is no hour 25"):
    // such an event is refused, not moved to another day or booked for the whole day.
    std::string bad_words, bad_what, bad_why;
};

// The years the calendar holds: iCalendar writes four digits, and the days are counted from
// 1970 on.
inline constexpr int first_year = 1970, last_year = 9999;

// The order of the parts of a date written in digits ("3/4", "3.4.2027", "2027/4/3"): day
// first, month first, or year first.
enum class Date_Order : uint8_t { Dmy, Mdy, Ymd };
// The order people of a country write (an ISO 3166 code such as "US"; day first when unknown).
Date_Order date_order_of_country(std::string_view country);

// `today` is the local date the words are read against, and `now_minutes` the time of day
// then (minutes since midnight, -1 when not known): a weekday that is today with a time
// already gone is next week's. Dates in digits are read in `order`. False when no title is
// left.
bool quick_parse(std::string_view text, Civil today, Parsed* out, int now_minutes = -1,
                 Date_Order order = Date_Order::Dmy);

} // namespace quickadd
