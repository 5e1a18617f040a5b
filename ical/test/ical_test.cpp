// The iCalendar reader and recurrence expansion: every event of zones.ics over two years gives
// the same occurrences as python3's icalendar with dateutil's rrule (occurrences.py); content
// lines, escapes and damaged files; the zone offsets around the changes of clocks; the writer
// read back.
#include "ical/ical.h"

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "base/file.h"
#include "test/support/run.h"

namespace ical {
namespace {

const std::string dir = KIVO_SOURCE_DIR "/ical/test/";

std::string read(const std::string& name) {
    auto r = base::read_file(dir + name, 1 << 22);
    EXPECT_TRUE(r) << name;
    return r ? *r : std::string();
}

std::string utc_text(int64_t s) {
    Ical_Time t = from_wall_seconds(s, Time_Kind::Utc, "");
    return time_text(t);
}

std::vector<std::string> ours(const Calendar& cal, int64_t from, int64_t to) {
    std::vector<std::string> lines;
    for (const Event& e : cal.events)
        for (const Occurrence& o : occurrences(cal, e, from - 400 * 86400, to)) {
            if (o.all_day) {
                int64_t d = wall_seconds(o.start);
                if (d < from || d >= to) continue;
                lines.push_back(e.uid + " " + time_text(o.start));
            } else {
                if (o.start_utc < from || o.start_utc >= to) continue;
                lines.push_back(e.uid + " " + utc_text(o.start_utc));
            }
        }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> v;
    size_t i = 0;
    while (i < s.size()) {
        size_t e = s.find('\n', i);
        if (e == std::string::npos) e = s.size();
        if (e > i) v.push_back(s.substr(i, e - i));
        i = e + 1;
    }
    return v;
}

TEST(Ical, OccurrencesMatchIcalendarAndDateutilOverTwoYears) {
    Calendar cal;
    std::string err;
    ASSERT_TRUE(ical_read(read("zones.ics"), &cal, &err)) << err;
    ASSERT_EQ(cal.zones.size(), 2u);
    int64_t from = days_from_civil(2027, 1, 1) * 86400, to = days_from_civil(2029, 1, 1) * 86400;
    std::string ref = kivo_test::command_output("/usr/bin/python3 " + dir + "occurrences.py " +
                                                dir + "zones.ics 20270101 20290101");
    std::vector<std::string> want = split_lines(ref), got = ours(cal, from, to);
    ASSERT_GT(want.size(), 500u) << "the reference gave too little: " << ref.substr(0, 400);
    // Every event takes part.
    for (const Event& e : cal.events) {
        bool seen = false;
        for (const std::string& l : want) seen |= l.rfind(e.uid + " ", 0) == 0;
        EXPECT_TRUE(seen) << e.uid;
    }
    std::vector<std::string> missing, extra;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                        std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(),
                        std::back_inserter(extra));
    for (size_t i = 0; i < missing.size() && i < 20; i++) ADD_FAILURE() << "missing " << missing[i];
    for (size_t i = 0; i < extra.size() && i < 20; i++) ADD_FAILURE() << "extra " << extra[i];
}

TEST(Ical, ZoneOffsetsAroundTheChanges) {
    Calendar cal;
    std::string err;
    ASSERT_TRUE(ical_read(read("zones.ics"), &cal, &err));
    struct Case {
        const char* tz;
        int y, mo, d, h, mi;   // local
        int64_t utc_h, utc_mi; // the instant's UTC hour and minute on the same or previous day
        int offset;            // at that instant
    } cases[] = {
        {"Europe/Stockholm", 2027, 1, 15, 12, 0, 11, 0, 3600},
        {"Europe/Stockholm", 2027, 7, 15, 12, 0, 10, 0, 7200},
        {"Europe/Stockholm", 2027, 3, 28, 2, 30, 1, 30, 7200},  // in the gap: read with +1, so it
                                                                // is 03:30 summer time
        {"Europe/Stockholm", 2027, 10, 31, 2, 30, 0, 30, 7200}, // repeated: the first one
        {"America/New_York", 2027, 3, 14, 3, 0, 7, 0, -14400},
        {"America/New_York", 2027, 11, 7, 1, 30, 5, 30, -14400},
        {"Nowhere/Unknown", 2027, 1, 1, 9, 0, 9, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.mo) + "/" + std::to_string(c.d));
        int64_t local = days_from_civil(c.y, c.mo, c.d) * 86400 + c.h * 3600 + c.mi * 60;
        int64_t u = local_to_utc(cal, c.tz, local);
        EXPECT_EQ(((u % 86400) + 86400) % 86400, c.utc_h * 3600 + c.utc_mi * 60);
        EXPECT_EQ(zone_offset(cal, c.tz, u), c.offset);
    }
}

TEST(Ical, ContentLinesEscapesAndDamage) {
    const char* text = "BEGIN:VCALENDAR\r\n"
                       "BEGIN:VEVENT\r\n"
                       "UID:a\r\n"
                       "SUMMARY:Line one\\nline two\\, with \\; marks and a long folded\r\n"
                       "  tail\r\n"
                       "DESCRIPTION;LANGUAGE=\"en;x\":quoted param\r\n"
                       "DTSTART:20270105T093000\r\n"
                       "DTEND:bogus\r\n"
                       "RRULE:FREQ=NEVER\r\n"
                       "END:VEVENT\r\n"
                       "BEGIN:VEVENT\r\n"
                       "UID:cut off\r\n"
                       "END:VCALENDAR\r\n";
    Calendar cal;
    std::string err;
    ASSERT_TRUE(ical_read(text, &cal, &err));
    ASSERT_EQ(cal.events.size(), 1u); // the unfinished event is not kept
    const Event& e = cal.events[0];
    EXPECT_EQ(e.summary, "Line one\nline two, with ; marks and a long folded tail");
    EXPECT_EQ(e.description, "quoted param");
    EXPECT_EQ(e.start.kind, Time_Kind::Floating);
    EXPECT_FALSE(e.has_end);
    EXPECT_FALSE(e.has_rule);
    EXPECT_EQ(occurrences(cal, e, 0, int64_t(1) << 40).size(), 1u);
    EXPECT_FALSE(ical_read("BEGIN:VEVENT\nEND:VEVENT\n", &cal, &err));
    EXPECT_FALSE(ical_read("", &cal, &err));
    // A rule that would run forever stops at the window.
    ASSERT_TRUE(ical_read("BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:x\nDTSTART:20270101T000000Z\n"
                          "RRULE:FREQ=DAILY\nEND:VEVENT\nEND:VCALENDAR\n",
                          &cal, &err));
    int64_t jan = days_from_civil(2027, 1, 1) * 86400;
    EXPECT_EQ(occurrences(cal, cal.events[0], jan, jan + 10 * 86400).size(), 10u);
}

TEST(Ical, WriterReadsBack) {
    Event e;
    e.uid = "q1@kivoterm";
    e.summary = std::string("Lunch, with Ana; and a very long text that has to be folded over ") +
                "several lines of the file \xc3\xa5\xc3\xa4\xc3\xb6";
    e.start = {Time_Kind::Floating, 2027, 1, 7, 13, 0, 0, ""};
    e.end = {Time_Kind::Floating, 2027, 1, 7, 14, 0, 0, ""};
    e.has_end = true;
    std::string text = ical_write({e}, "20270106T100000Z");
    for (const std::string& l : split_lines(text)) EXPECT_LE(l.size(), 76u); // 75 and the CR
    // A text of bytes that start no character is still folded, and ends.
    Event odd = e;
    odd.summary = std::string(400, char(0x80));
    EXPECT_LT(ical_write({odd}, "20270106T100000Z").size(), 1000u);
    Calendar cal;
    std::string err;
    ASSERT_TRUE(ical_read(text, &cal, &err));
    ASSERT_EQ(cal.events.size(), 1u);
    EXPECT_EQ(cal.events[0].summary, e.summary);
    EXPECT_EQ(time_text(cal.events[0].end), "20270107T140000");
}

// VALARMs of an event: triggers before and after the start, after the end, at a moment, with
// repeats; one without a trigger, one nested outside an event and one too far from its event
// give nothing; each kept alarm reads back from the writer the same.
TEST(Ical, AlarmsAndWhenTheyGoOff) {
    const std::string text =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nSUMMARY:Dentist\r\n"
        "DTSTART:20270107T130000Z\r\nDTEND:20270107T140000Z\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nDESCRIPTION:Soon\r\n"
        "END:VALARM\r\n"
        "BEGIN:VALARM\r\nACTION:audio\r\nTRIGGER;RELATED=END:PT5M\r\nREPEAT:2\r\n"
        "DURATION:PT10M\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nTRIGGER;VALUE=DATE-TIME:20270106T090000Z\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nEND:VALARM\r\n"
        "BEGIN:VALARM\r\nTRIGGER:-P8D\r\nEND:VALARM\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VALARM\r\nTRIGGER:PT1M\r\nEND:VALARM\r\nEND:VCALENDAR\r\n";
    auto times = [](const Calendar& cal) {
        std::string out;
        const Event& e = cal.events[0];
        for (const Occurrence& o : occurrences(cal, e, 0, INT64_MAX / 4))
            for (const Alarm& a : e.alarms) {
                out += a.action + ":";
                for (int64_t t : alarm_times(cal, a, o)) out += " " + utc_text(t);
                out += "\n";
            }
        return out;
    };
    const std::string want = "DISPLAY: 20270107T124500Z\n"
                             "AUDIO: 20270107T140500Z 20270107T141500Z 20270107T142500Z\n"
                             ": 20270106T090000Z\n"
                             ":\n";
    Calendar cal;
    std::string err;
    ASSERT_TRUE(ical_read(text, &cal, &err));
    ASSERT_EQ(cal.events.size(), 1u);
    ASSERT_EQ(cal.events[0].alarms.size(), 4u); // the one without a trigger is dropped
    EXPECT_EQ(cal.events[0].alarms[0].description, "Soon");
    EXPECT_EQ(times(cal), want);
    Calendar again;
    ASSERT_TRUE(ical_read(ical_write(cal.events, "20270106T100000Z"), &again, &err));
    ASSERT_EQ(again.events.size(), 1u);
    std::string back = times(again);
    // Written back, an alarm without an action is a DISPLAY one.
    EXPECT_EQ(back, "DISPLAY: 20270107T124500Z\n"
                    "AUDIO: 20270107T140500Z 20270107T141500Z 20270107T142500Z\n"
                    "DISPLAY: 20270106T090000Z\n"
                    "DISPLAY:\n");
}

} // namespace
} // namespace ical
