// The calendar: the week's rows from the folder's files (recurring, all-day and zoned events,
// headings per day), quick add into our own file and removal from it, and the calendar
// thread's jobs, read against Wednesday 6 January 2027, 10:00 UTC.
#include "src/app/calendar/calendar.h"

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/file.h"

namespace app {
namespace {

const int64_t wed_10 = 1799229600; // 2027-01-06 10:00 UTC

struct Folder {
    std::string path;
    Folder() {
        setenv("TZ", "UTC", 1);
        tzset();
        char t[] = "/tmp/kivo-cal-XXXXXX";
        path = mkdtemp(t);
    }
    ~Folder() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
    void put(const std::string& name, std::string_view text) {
        ASSERT_TRUE(base::write_file_atomic(path + "/" + name, text, 0644));
    }
};

std::string dump(const std::vector<Cal_Row>& rows) {
    std::string s;
    for (const Cal_Row& r : rows)
        s += r.heading.empty()
                 ? "  " + r.time + " " + r.title + (r.right.empty() ? "" : " @" + r.right) +
                       (r.ours ? " (ours)" : "") + "\n"
                 : r.heading + "\n";
    return s;
}

TEST(Calendar, WeekRows) {
    Folder f;
    f.put("team.ics",
          "BEGIN:VCALENDAR\r\n"
          "BEGIN:VEVENT\r\nUID:s1\r\nSUMMARY:Standup\r\nLOCATION:Room 2\r\n"
          "DTSTART:20270104T093000Z\r\nDURATION:PT15M\r\n"
          "RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR\r\nEXDATE:20270108T093000Z\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:h1\r\nSUMMARY:Holiday\r\nDTSTART;VALUE=DATE:20270107\r\n"
          "DTEND;VALUE=DATE:20270109\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:old\r\nSUMMARY:Past\r\nDTSTART:20270105T090000Z\r\n"
          "END:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:far\r\nSUMMARY:Too far\r\nDTSTART:20270120T090000Z\r\n"
          "END:VEVENT\r\nEND:VCALENDAR\r\n");
    f.put("broken.ics", "not a calendar");
    std::string error;
    std::vector<Cal_Row> rows = cal_week_rows(f.path, wed_10, &error);
    // Seven days from today: Wednesday 13 January is the eighth. A holiday of two days shows
    // on each.
    EXPECT_EQ(dump(rows), "Tomorrow\n"
                          "  All day Holiday\n"
                          "Friday 8 January\n"
                          "  All day Holiday\n"
                          "Monday 11 January\n"
                          "  09:30 Standup @Room 2\n");
    EXPECT_NE(error.find("broken.ics"), std::string::npos);
}

// Alarms from VALARMs (before the start, after the end, at a moment, repeated, of a recurring
// event), the default at the start for a timed event of our own file (not for a whole day, nor
// for other files' events without a VALARM), e-mail alarms left out, each within its span.
TEST(Calendar, AlarmsGoOffInTheirSpan) {
    Folder f;
    f.put("team.ics",
          "BEGIN:VCALENDAR\r\n"
          "BEGIN:VEVENT\r\nUID:s1\r\nSUMMARY:Standup\r\nLOCATION:Room 2\r\n"
          "DTSTART:20270104T093000Z\r\nDURATION:PT15M\r\nRRULE:FREQ=DAILY\r\n"
          "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT10M\r\nDESCRIPTION:Standup\r\n"
          "END:VALARM\r\n"
          "BEGIN:VALARM\r\nACTION:EMAIL\r\nTRIGGER:-PT1H\r\nEND:VALARM\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:r1\r\nSUMMARY:Review\r\nDTSTART:20270106T110000Z\r\n"
          "DTEND:20270106T120000Z\r\n"
          "BEGIN:VALARM\r\nTRIGGER;RELATED=END:PT5M\r\nREPEAT:1\r\nDURATION:PT5M\r\n"
          "DESCRIPTION:Write it up\r\nEND:VALARM\r\n"
          "BEGIN:VALARM\r\nTRIGGER;VALUE=DATE-TIME:20270106T103000Z\r\nEND:VALARM\r\n"
          "END:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:q1\r\nSUMMARY:Quiet\r\nDTSTART:20270106T103000Z\r\n"
          "END:VEVENT\r\nEND:VCALENDAR\r\n");
    f.put(cal_own_file, "BEGIN:VCALENDAR\r\n"
                        "BEGIN:VEVENT\r\nUID:d1\r\nSUMMARY:Dentist\r\n"
                        "DTSTART:20270106T140000\r\nEND:VEVENT\r\n"
                        "BEGIN:VEVENT\r\nUID:h1\r\nSUMMARY:Holiday\r\n"
                        "DTSTART;VALUE=DATE:20270106\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    auto dump = [](const std::vector<Cal_Alarm>& v) {
        std::string s;
        for (const Cal_Alarm& a : v)
            s += std::to_string((a.fire_utc - wed_10) / 60) + " " + a.title + " | " + a.body + "\n";
        return s;
    };
    struct Case {
        int64_t from_min, to_min;
        const char* want; // minutes after Wednesday 10:00
    } cases[] = {
        {0, 60 * 24,
         "30 Review | 11:00\n"
         "125 Review | 11:00\nWrite it up\n"
         "130 Review | 11:00\nWrite it up\n"
         "240 Dentist | 14:00\n"
         "1400 Standup | 09:30 \u00b7 Room 2\n"},
        {30, 240,
         "125 Review | 11:00\nWrite it up\n130 Review | 11:00\nWrite it up\n"
         "240 Dentist | 14:00\n"},
        {-60 * 24, -60 * 23, ""},
        {-60 * 24 - 60, -60 * 23, "-1480 Standup | 09:30 \u00b7 Room 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from_min);
        EXPECT_EQ(dump(cal_alarms(f.path, wed_10 + c.from_min * 60, wed_10 + c.to_min * 60)),
                  c.want);
    }
}

// The alarms the thread listed go off once each as the clock passes them; nothing from before
// the first look goes off, nor one older than the late limit.
TEST(Calendar, AlarmsDueOnceByTheClock) {
    Calendar_State c;
    auto alarm = [](const char* key, int64_t at) {
        Cal_Alarm a;
        a.key = key;
        a.title = key;
        a.fire_utc = at;
        return a;
    };
    c.alarms = {alarm("before", wed_10 - 10), alarm("a", wed_10 + 5), alarm("b", wed_10 + 5),
                alarm("c", wed_10 + 60), alarm("late", wed_10 + 100)};
    auto keys = [&](int64_t now) {
        std::string s;
        for (const Cal_Alarm& a : cal_alarms_due(c, now)) s += a.key + " ";
        return s;
    };
    struct Step {
        int64_t now;
        const char* due;
    } steps[] = {{wed_10, ""},
                 {wed_10 + 4, ""},
                 {wed_10 + 5, "a b "},
                 {wed_10 + 5, ""},
                 {wed_10 + 59, ""},
                 {wed_10 + 61, "c "},
                 {wed_10 + 30, ""}, // the clock went back: nothing twice
                 {wed_10 + 100 + cal_alarm_late_s, ""}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.now - wed_10);
        EXPECT_EQ(keys(s.now), s.due);
    }
}

TEST(Calendar, AddAndRemoveInOurOwnFile) {
    Folder f;
    std::string message;
    ASSERT_TRUE(cal_add(f.path, "lunch with Ana tomorrow 1pm", wed_10, &message)) << message;
    EXPECT_EQ(message, "Added lunch with Ana, 2027-01-07 13:00");
    ASSERT_TRUE(cal_add(f.path, "Release party today", wed_10, &message));
    EXPECT_FALSE(cal_add(f.path, "tomorrow 3pm", wed_10, &message));
    std::vector<Cal_Row> rows = cal_week_rows(f.path, wed_10);
    EXPECT_EQ(dump(rows), "Today\n"
                          "  All day Release party (ours)\n"
                          "Tomorrow\n"
                          "  13:00 lunch with Ana (ours)\n");
    ASSERT_TRUE(cal_remove(f.path, rows[1].uid, &message));
    EXPECT_EQ(message, "Removed Release party");
    EXPECT_FALSE(cal_remove(f.path, "nobody@else", &message));
    EXPECT_EQ(cal_week_rows(f.path, wed_10).size(), 2u);
    // Wednesday's hour already gone at 10:00: the next Wednesday.
    ASSERT_TRUE(cal_add(f.path, "standup wed 9:00", wed_10, &message));
    EXPECT_EQ(message, "Added standup, 2027-01-13 09:00");
    struct stat st;
    ASSERT_EQ(stat((f.path + "/" + cal_own_file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Dates typed in digits follow calendar_date_order: its value, or for "auto" the country of
// KIVOTERM_COUNTRY or the locale; the sub-command reads the value from kivorc.
TEST(Calendar, DateOrderOfTheSetting) {
    struct Case {
        const char* setting;
        const char* country; // KIVOTERM_COUNTRY; null: unset
        const char* lang;
        quickadd::Date_Order order;
    } cases[] = {
        {"mdy", "SE", "sv_SE.UTF-8", quickadd::Date_Order::Mdy},
        {"ymd", nullptr, "C", quickadd::Date_Order::Ymd},
        {"dmy", "US", "en_US.UTF-8", quickadd::Date_Order::Dmy},
        {"auto", "US", "sv_SE.UTF-8", quickadd::Date_Order::Mdy},
        {"auto", nullptr, "en_US.UTF-8", quickadd::Date_Order::Mdy},
        {"auto", nullptr, "ja_JP.UTF-8", quickadd::Date_Order::Ymd},
        {"", nullptr, "de_DE.UTF-8", quickadd::Date_Order::Dmy},
        {"auto", nullptr, "C", quickadd::Date_Order::Dmy},
    };
    unsetenv("LC_ALL");
    unsetenv("LC_TIME");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.lang);
        if (c.country) setenv("KIVOTERM_COUNTRY", c.country, 1);
        else unsetenv("KIVOTERM_COUNTRY");
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(cal_date_order(c.setting), c.order);
    }
    unsetenv("KIVOTERM_COUNTRY");
    Folder f;
    std::string message;
    ASSERT_TRUE(cal_add(f.path, "Dentist 3/4 14:00", wed_10, &message, quickadd::Date_Order::Mdy));
    EXPECT_EQ(message, "Added Dentist, 2027-03-04 14:00");
    ASSERT_TRUE(cal_add(f.path, "Dentist 3/4 14:00", wed_10, &message, quickadd::Date_Order::Dmy));
    EXPECT_EQ(message, "Added Dentist, 2027-04-03 14:00");
    // The sub-command's value, from the settings file (a later line wins).
    setenv("KIVOTERM_HOME", f.path.c_str(), 1);
    EXPECT_EQ(cal_date_order_in_file(), "auto");
    f.put("config/kivorc", "calendar_date_order = dmy\n# calendar_date_order = ymd\n"
                           "calendar_date_order=mdy\r\n");
    EXPECT_EQ(cal_date_order_in_file(), "mdy");
    unsetenv("KIVOTERM_HOME");
}

TEST(Calendar, ThreadRunsJobsAndPublishesRows) {
    Folder f;
    Calendar_State c;
    cal_start(c, f.path, nullptr);
    cal_ask(c, 0, "Dentist in 2027-12-01 14:00"); // beyond the week: written, not shown
    cal_ask(c, 0, "Call Bo tomorrow 15:00");
    for (int i = 0; i < 200; i++) {
        {
            std::lock_guard<std::mutex> l(c.lock);
            if (c.status.rfind("Added Call Bo", 0) == 0) break;
        }
        struct timespec ts = {0, 20 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    std::lock_guard<std::mutex> l(c.lock);
    EXPECT_EQ(c.status.rfind("Added Call Bo", 0), 0u) << c.status;
    EXPECT_EQ(c.fresh.load(), 1);
}

} // namespace
} // namespace app
