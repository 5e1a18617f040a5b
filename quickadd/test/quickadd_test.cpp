// Quick add: a table of typed texts in English, Swedish and German read against Wednesday,
// 6 January 2027.
#include "quickadd/quickadd.h"

#include <gtest/gtest.h>

#include <string>

namespace quickadd {
namespace {

TEST(QuickAdd, Table) {
    struct Case {
        const char* text;
        const char* title;
        int month, day; // 2027 unless the year is given below
        bool timed;
        int hour, minute;
        int64_t minutes;
        int year = 2027;
    } cases[] = {
        {"lunch with Ana tomorrow 1pm", "lunch with Ana", 1, 7, true, 13, 0, 60},
        {"Dentist fri 14:00 1h", "Dentist", 1, 8, true, 14, 0, 60},
        {"standup today 9:30 15m", "standup", 1, 6, true, 9, 30, 15},
        {"Call Bo at 3pm for 30 minutes", "Call Bo", 1, 6, true, 15, 0, 30},
        {"Release party wed", "Release party", 1, 6, false, 0, 0, 0}, // today is Wednesday
        {"Review on Monday 11 am 1.5h", "Review", 1, 11, true, 11, 0, 90},
        {"Dinner jan 5", "Dinner", 1, 5, false, 0, 0, 0, 2028}, // passed this year
        {"Trip 12 march", "Trip", 3, 12, false, 0, 0, 0},
        {"Flight 2027-02-14 06:45 2h30", "Flight", 2, 14, true, 6, 45, 150},
        {"Meet noon", "Meet", 1, 6, true, 12, 0, 60},
        {"Tandläkare fredag kl 14", "Tandläkare", 1, 8, true, 14, 0, 60},
        {"Möte imorgon kl. 9.15 45min", "Möte", 1, 7, true, 9, 15, 45},
        {"Fika i morgon 15:00", "Fika", 1, 7, true, 15, 0, 60},
        {"Middag på lördag 2 timmar", "Middag", 1, 9, false, 0, 0, 120},
        {"Kalas 3 maj", "Kalas", 5, 3, false, 0, 0, 0},
        {"Zahnarzt Freitag um 14 Uhr", "Zahnarzt", 1, 8, true, 14, 0, 60},
        {"Treffen morgen 10:00 30 Minuten", "Treffen", 1, 7, true, 10, 0, 30},
        {"Geburtstag 5. März", "Geburtstag", 3, 5, false, 0, 0, 0},
        {"Konzert am Sonntag 20:00", "Konzert", 1, 10, true, 20, 0, 60},
        {"day after tomorrow plan", "plan", 1, 8, false, 0, 0, 0},
        {"Lunch 9.75", "Lunch 9.75", 1, 6, false, 0, 0, 0}, // a price, not a time
        {"Meet at 25 Main Street", "Meet at 25 Main Street", 1, 6, false, 0, 0, 0},
    };
    Civil today{2027, 1, 6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p;
        ASSERT_TRUE(quick_parse(c.text, today, &p));
        EXPECT_EQ(p.title, c.title);
        EXPECT_EQ(p.day.year, c.year);
        EXPECT_EQ(p.day.month, c.month);
        EXPECT_EQ(p.day.day, c.day);
        EXPECT_EQ(p.timed, c.timed);
        if (c.timed) {
            EXPECT_EQ(p.hour, c.hour);
            EXPECT_EQ(p.minute, c.minute);
        }
        EXPECT_EQ(p.minutes, c.minutes);
    }
    Parsed p;
    EXPECT_FALSE(quick_parse("tomorrow 3pm", today, &p)); // nothing left for a title
    EXPECT_FALSE(quick_parse("   ", today, &p));
}

// Dates in digits, read in the order the person's dates are written (calendar_date_order):
// the same text is another day in another order; a day that has passed this year is next
// year's unless a year is written; "D.M" without its last dot is a time of day; what no
// calendar holds is no date.
TEST(QuickAdd, DatesInDigits) {
    struct Case {
        const char* text;
        Date_Order order;
        int year, month, day; // 0: no date read (today stays)
        const char* title;
    } cases[] = {
        {"Dentist 3/4", Date_Order::Dmy, 2027, 4, 3, "Dentist"},
        {"Dentist 3/4", Date_Order::Mdy, 2027, 3, 4, "Dentist"},
        {"Dentist 4/3", Date_Order::Ymd, 2027, 4, 3, "Dentist"}, // month first without a year
        {"Trip 12.5.", Date_Order::Dmy, 2027, 5, 12, "Trip"},
        {"Trip 12.5.2028", Date_Order::Dmy, 2028, 5, 12, "Trip"},
        {"Trip 12-05-28", Date_Order::Dmy, 2028, 5, 12, "Trip"},
        {"Launch 2027/10/2", Date_Order::Ymd, 2027, 10, 2, "Launch"},
        {"Party 5/1", Date_Order::Dmy, 2028, 1, 5, "Party"},    // the 5th of January has passed
        {"Party 5/1/27", Date_Order::Dmy, 2027, 1, 5, "Party"}, // a year written stays
        {"Call 12.30", Date_Order::Dmy, 0, 0, 0, "Call"},       // a time of day
        {"Call 3/13", Date_Order::Dmy, 0, 0, 0, "Call 3/13"},   // no 13th month
        {"Leap 29/2/28", Date_Order::Dmy, 2028, 2, 29, "Leap"},
    };
    Civil today{2027, 1, 6};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string((int)c.order));
        Parsed p;
        ASSERT_TRUE(quick_parse(c.text, today, &p, -1, c.order));
        EXPECT_EQ(p.title, c.title);
        const Civil want = c.year ? Civil{c.year, c.month, c.day} : today;
        EXPECT_EQ(p.day.year, want.year);
        EXPECT_EQ(p.day.month, want.month);
        EXPECT_EQ(p.day.day, want.day);
    }
    struct Country {
        const char* code;
        Date_Order order;
    } countries[] = {{"US", Date_Order::Mdy},
                     {"SE", Date_Order::Dmy},
                     {"DE", Date_Order::Dmy},
                     {"JP", Date_Order::Ymd},
                     {"", Date_Order::Dmy}};
    for (const Country& c : countries) EXPECT_EQ(date_order_of_country(c.code), c.order) << c.code;
}

// A date that names no day of the calendar, or a time no day has, is taken out of the title
// and said, never rolled over into the next month or booked for the whole day; numbers no
// month has are no date at all; a 29 February without a year is the next leap year's, with
// one it must be a leap year.
TEST(QuickAdd, ImpossibleDates) {
    struct Case {
        const char* text;
        const char* bad; // the words refused; "" when the date is a day
        const char* why;
        int year, month, day; // the day read when it is one
        const char* what = "date";
    } cases[] = {
        {"z on 2027-02-30 at 9:00", "2027-02-30", "February 2027 has 28 days", 0, 0, 0},
        {"v 0000-01-01", "0000-01-01", "the calendar holds the years 1970 to 9999", 0, 0, 0},
        {"v 99999-01-01", "99999-01-01", "the calendar holds the years 1970 to 9999", 0, 0, 0},
        {"v 1969-12-31", "1969-12-31", "the calendar holds the years 1970 to 9999", 0, 0, 0},
        {"v 5/1/1900", "5/1/1900", "the calendar holds the years 1970 to 9999", 0, 0, 0},
        {"b tomorrow at 25:00", "25:00", "there is no hour 25", 0, 0, 0, "time"},
        {"b tomorrow at 24:00", "24:00", "there is no hour 24", 0, 0, 0, "time"},
        {"b tomorrow 9:75", "9:75", "there is no minute 75", 0, 0, 0, "time"},
        {"b 13pm", "13pm", "an hour with am or pm is 1 to 12", 0, 0, 0, "time"},
        {"b 0 am", "0 am", "an hour with am or pm is 1 to 12", 0, 0, 0, "time"},
        {"Zahnarzt um 25 Uhr", "25 Uhr", "there is no hour 25", 0, 0, 0, "time"},
        {"Möte kl 9.75", "9.75", "there is no minute 75", 0, 0, 0, "time"},
        {"b 2027-02-30 25:00", "2027-02-30", "February 2027 has 28 days", 0, 0, 0},
        {"v 2027-13-01", "2027-13-01", "there is no month 13", 0, 0, 0},
        {"v 2027-04-00", "2027-04-00", "there is no day 0 of a month", 0, 0, 0},
        {"w february 29 2027", "february 29 2027", "February 2027 has 28 days", 0, 0, 0},
        {"x 31 february", "31 february", "February 2027 has 28 days", 0, 0, 0},
        {"y april 31", "april 31", "April 2027 has 30 days", 0, 0, 0},
        {"Call 31/2", "31/2", "February 2027 has 28 days", 0, 0, 0},
        {"Leap february 29", "", "", 2028, 2, 29},
        {"Leap february 29 2028", "", "", 2028, 2, 29},
        {"Trip 5 jan 2029", "", "", 2029, 1, 5},
        {"Call 2028-02-29", "", "", 2028, 2, 29},
    };
    Civil today{2027, 1, 6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p;
        ASSERT_TRUE(quick_parse(c.text, today, &p));
        EXPECT_EQ(p.bad_words, c.bad);
        EXPECT_EQ(p.bad_why, c.why);
        EXPECT_EQ(p.bad_what, *c.bad ? c.what : "");
        EXPECT_EQ(p.title.find_first_of("0123456789"), std::string::npos) << p.title;
        if (c.year) {
            EXPECT_EQ(p.day.year, c.year);
            EXPECT_EQ(p.day.month, c.month);
            EXPECT_EQ(p.day.day, c.day);
        }
    }
}

// Read at 16:43 on that Wednesday: today's weekday with a time already gone is next week's;
// one still to come, a day without a time, and "today" stay today.
TEST(QuickAdd, TodaysWeekdayAfterItsHour) {
    struct Case {
        const char* text;
        int now_minutes;
        int day;
    } cases[] = {
        {"team call wed 15:30", 16 * 60 + 43, 13},
        {"team call wednesday 4pm", 16 * 60 + 43, 13},
        {"Fika onsdag kl 15", 16 * 60 + 43, 13},
        {"Zahnarzt Mittwoch um 14 Uhr", 16 * 60 + 43, 13},
        {"team call wed 16:43", 16 * 60 + 43, 6},
        {"team call wed 17:00", 16 * 60 + 43, 6},
        {"Release party wed", 16 * 60 + 43, 6},
        {"standup today 9:30", 16 * 60 + 43, 6},
        {"team call fri 9:00", 16 * 60 + 43, 8},
        {"team call wed 15:30", -1, 6}, // the time of day not known
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p;
        ASSERT_TRUE(quick_parse(c.text, Civil{2027, 1, 6}, &p, c.now_minutes));
        EXPECT_EQ(p.day.month, 1);
        EXPECT_EQ(p.day.day, c.day);
    }
}

} // namespace
} // namespace quickadd
