// iCalendar (RFC 5545) files: the reader (unfolded content lines, parameters, escaped texts)
// into events and time zones, the recurrence expansion of RRULE with EXDATE and RDATE, time
// zones from VTIMEZONE observances, all-day events, and a writer for the events we make.
// Entry points: ical_read, occurrences, zone_offset, local_to_utc, ical_write_event, civil
// helpers. Covered by ical/test/ical_test.cpp (against python3's icalendar + dateutil).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ical {

// A date and time as written: a whole day, a floating local time, UTC, or local in a zone.
enum class Time_Kind : uint8_t { Date = 0, Floating = 1, Utc = 2, Zoned = 3 };

struct Ical_Time {
    Time_Kind kind = Time_Kind::Floating;
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::string tzid; // Zoned only
};

enum class Freq : uint8_t { None = 0, Secondly, Minutely, Hourly, Daily, Weekly, Monthly, Yearly };

struct By_Day {
    int ordinal = 0; // 0: every such weekday of the period; else its n-th (negative from the end)
    int weekday = 0; // 0 Monday .. 6 Sunday
};

struct Rrule {
    Freq freq = Freq::None;
    int interval = 1;
    int64_t count = 0; // 0: none
    bool has_until = false;
    Ical_Time until;
    std::vector<By_Day> by_day;
    std::vector<int> by_month_day, by_month, by_year_day, by_week_no, by_set_pos, by_hour,
        by_minute, by_second;
    int week_start = 0; // Monday
};

// A VALARM of an event: when it goes off (before or after the start, or the end, or at a
// moment), what it does, and how often it goes off again.
struct Alarm {
    bool absolute = false; // TRIGGER;VALUE=DATE-TIME
    Ical_Time at;          // when absolute
    int64_t offset_s = 0;  // from the start, or from the end when related_end
    bool related_end = false;
    std::string action, description;        // ACTION as written in capitals
    int64_t repeat = 0, repeat_every_s = 0; // REPEAT and DURATION
};

// Alarms an event may keep, and how far a relative one may lie from its event.
inline constexpr size_t max_alarms = 16;
inline constexpr int64_t max_alarm_offset_s = 7 * 86400;

struct Event {
    std::string uid, summary, location, description;
    Ical_Time start, end;
    bool has_end = false;
    int64_t duration_s = -1; // DURATION when given (and no DTEND)
    bool has_rule = false;
    Rrule rule;
    std::vector<Ical_Time> exdates, rdates;
    std::string recurrence_id_text; // a changed occurrence of another event (not expanded)
    std::vector<Alarm> alarms;
};

// One observance of a VTIMEZONE: from its onset (local time in offset_from) on, offset_to holds.
struct Observance {
    bool daylight = false;
    int offset_from = 0, offset_to = 0; // seconds east of UTC
    Ical_Time start;
    bool has_rule = false;
    Rrule rule;
    std::vector<Ical_Time> rdates;
};

struct Zone {
    std::string tzid;
    std::vector<Observance> observances;
    // The changes of offset (instant, offset from then on), made from the observances once up
    // to `until` and again when an instant beyond it is asked for.
    mutable std::vector<std::pair<int64_t, int>> changes;
    mutable int64_t until = INT64_MIN;
};

struct Calendar {
    std::vector<Event> events;
    std::vector<Zone> zones;
};

// Limits on hostile files: lines read, events kept, occurrences looked at per event.
inline constexpr size_t max_file_bytes = 16u << 20;
inline constexpr size_t max_events = 100000;
inline constexpr int64_t max_steps = 200000;
// Changes of offset a zone may have (ours have two a year).
inline constexpr size_t max_zone_changes = 20000;

// False when the text holds no VCALENDAR; what it can read of a damaged one is kept.
bool ical_read(std::string_view text, Calendar* out, std::string* error);
bool rrule_parse(std::string_view value, Rrule* out);

// Days since 1970-01-01 of a civil date, and back.
int64_t days_from_civil(int y, int m, int d);
void civil_from_days(int64_t z, int* y, int* m, int* d);
// 0 Monday .. 6 Sunday.
int weekday_of(int64_t days);
// Seconds of a time taken as written (no zone).
int64_t wall_seconds(const Ical_Time& t);
Ical_Time from_wall_seconds(int64_t s, Time_Kind kind, std::string tzid);

// The offset east of UTC in a zone of the calendar at an instant; 0 for an unknown zone.
int zone_offset(const Calendar& cal, std::string_view tzid, int64_t utc);
// A local time of the zone as an instant; a time in a spring-forward gap is read with the
// offset before the change, a repeated one as its first occurrence.
int64_t local_to_utc(const Calendar& cal, std::string_view tzid, int64_t local);
// The instant of a written time; floating and whole-day times count in `floating_offset`.
int64_t time_to_utc(const Calendar& cal, const Ical_Time& t, int floating_offset = 0);

struct Occurrence {
    Ical_Time start; // in the event's own kind and zone
    int64_t start_utc = 0, end_utc = 0;
    bool all_day = false;
};

// The event's occurrences that overlap [from_utc, to_utc), in order, at most `limit`.
std::vector<Occurrence> occurrences(const Calendar& cal, const Event& e, int64_t from_utc,
                                    int64_t to_utc, int floating_offset = 0, size_t limit = 100000);

// The moments an alarm goes off for an occurrence (its repeats after the first), in order; none
// for a relative alarm further than max_alarm_offset_s from its event.
std::vector<int64_t> alarm_times(const Calendar& cal, const Alarm& a, const Occurrence& o,
                                 int floating_offset = 0);

// A VEVENT of the event (CRLF lines folded at 75 bytes, texts escaped).
std::string ical_write_event(const Event& e, std::string_view stamp_utc);
// A whole calendar of the events.
std::string ical_write(const std::vector<Event>& events, std::string_view stamp_utc);
std::string time_text(const Ical_Time& t);

} // namespace ical
