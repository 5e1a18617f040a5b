// The iCalendar reader and writer: content lines unfolded and split into name, parameters and
// value; VEVENT and VTIMEZONE components into records; RRULE values; texts escaped both ways.
// Covered by ical/test/ical_test.cpp.
#include <algorithm>
#include <cstdlib>

#include "ical/ical.h"

namespace ical {

namespace {

// Turns iCalendar text into Event and Zone records and events back into text. ical_read joins
// folded lines, splits each with split_line and walks them with a stack of open components; the
// innermost one decides which half-built record (event, alarm, zone or observance) a property
// fills, and its END files that record into its parent. The small parsers below report bad input
// by their return value or skip it, so one damaged line costs only itself. The writer goes the
// other way: escape_into undoes what unescape does, and put_line folds what the reader unfolds.
struct Line {
    std::string name; // upper case
    std::vector<std::pair<std::string, std::string>> params;
    // Raw text after the colon, still escaped; free-text properties go through unescape, while
    // times, rules and offsets are parsed as they stand.
    std::string value;
};

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale and UTF-8 text passes through intact.
std::string upper(std::string_view s) {
    std::string o(s);
    for (char& c : o)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return o;
}

// Splits "NAME;P=V;Q=\"a;b\":value".
bool split_line(std::string_view l, Line* out) {
    size_t i = 0;
    while (i < l.size() && l[i] != ';' && l[i] != ':') i++;
    if (i == 0 || i >= l.size()) return false;
    out->name = upper(l.substr(0, i));
    out->params.clear();
    while (i < l.size() && l[i] == ';') {
        size_t s = ++i;
        while (i < l.size() && l[i] != '=' && l[i] != ';' && l[i] != ':') i++;
        std::string pname = upper(l.substr(s, i - s));
        std::string pval;
        if (i < l.size() && l[i] == '=') {
            i++;
            for (;;) {
                // Inside quotes ';', ':' and ',' are plain text, so the search runs straight to
                // the closing quote; a quote left open refuses the line.
                if (i < l.size() && l[i] == '"') {
                    size_t e = l.find('"', i + 1);
                    if (e == std::string_view::npos) return false;
                    pval += l.substr(i + 1, e - i - 1);
                    i = e + 1;
                } else {
                    size_t s2 = i;
                    while (i < l.size() && l[i] != ';' && l[i] != ':' && l[i] != ',') i++;
                    pval += l.substr(s2, i - s2);
                }
                // A parameter may list several values; they are kept as one string joined by
                // commas, so "a;b",c in the line becomes a;b,c.
                if (i < l.size() && l[i] == ',') {
                    pval += ',';
                    i++;
                    continue;
                }
                break;
            }
        }
        out->params.emplace_back(std::move(pname), std::move(pval));
    }
    // Also refuses stray text after a closing quote: the parameter loop stops there on a character
    // that is neither ';' nor ':'.
    if (i >= l.size() || l[i] != ':') return false;
    out->value = std::string(l.substr(i + 1));
    return true;
}

// Takes the first match and wants the name in capitals. An absent parameter and an empty one both
// come back as an empty string.
std::string param(const Line& l, std::string_view name) {
    for (const auto& [n, v] : l.params)
        if (n == name) return v;
    return {};
}

std::string unescape(std::string_view v) {
    std::string o;
    o.reserve(v.size());
    for (size_t i = 0; i < v.size(); i++) {
        // A backslash is dropped and the character after it kept, except that \n and \N become a
        // line break. A lone backslash at the very end has nothing to escape and stays.
        if (v[i] == '\\' && i + 1 < v.size()) {
            char c = v[++i];
            o += (c == 'n' || c == 'N') ? '\n' : c;
        } else {
            o += v[i];
        }
    }
    return o;
}

// Reads exactly n digits from position at. The length is checked first, so callers may ask beyond
// the end, and *out is written only on success, which lets them keep a default.
bool digits(std::string_view s, size_t at, size_t n, int* out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

// "20270105", "20270105T093000", "20270105T093000Z".
bool parse_time(std::string_view v, std::string_view value_type, std::string tzid, Ical_Time* t) {
    // Fields are gathered in a local, so a value refused for its digits or ranges leaves *t as it
    // was.
    Ical_Time r;
    if (!digits(v, 0, 4, &r.year) || !digits(v, 4, 2, &r.month) || !digits(v, 6, 2, &r.day))
        return false;
    if (r.month < 1 || r.month > 12 || r.day < 1 || r.day > 31) return false;
    // Eight characters mean a whole day even without VALUE=DATE. The type is compared in capitals,
    // so callers pass it through upper first.
    if (v.size() == 8 || value_type == "DATE") {
        r.kind = Time_Kind::Date;
        *t = r;
        return v.size() == 8;
    }
    if (v.size() < 15 || v[8] != 'T' || !digits(v, 9, 2, &r.hour) || !digits(v, 11, 2, &r.minute) ||
        !digits(v, 13, 2, &r.second))
        return false;
    // Second 60 is let through because a leap second is written that way.
    if (r.hour > 23 || r.minute > 59 || r.second > 60) return false;
    // The Z is tested before the zone, so a time ending in Z is UTC even when the line also
    // carries a TZID. Sixteen characters with another ending fail the length test that follows.
    if (v.size() == 16 && v[15] == 'Z') r.kind = Time_Kind::Utc;
    else if (v.size() != 15) return false;
    else if (!tzid.empty()) {
        r.kind = Time_Kind::Zoned;
        r.tzid = std::move(tzid);
    } else r.kind = Time_Kind::Floating;
    *t = r;
    return true;
}

// "P1DT2H", "-PT15M", "P2W".
bool parse_duration(std::string_view v, int64_t* out) {
    // Adds up number and unit pairs in seconds: "P1DT2H" is 86400 + 7200 = 93600, and "-PT15M" is
    // -900.
    size_t i = 0;
    int sign = 1;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) sign = v[i++] == '-' ? -1 : 1;
    if (i >= v.size() || v[i++] != 'P') return false;
    int64_t total = 0, n = 0;
    bool any = false, in_time = false;
    for (; i < v.size(); i++) {
        char c = v[i];
        if (c >= '0' && c <= '9') {
            n = n * 10 + (c - '0');
            // Bounds each number while it is being read, so a long run of digits cannot overflow
            // n.
            if (n > 100000000) return false;
            any = true;
            continue;
        }
        int64_t unit = 0;
        // H, M and S count only after the T. An M before it would mean months, which have no fixed
        // length, and is refused.
        if (c == 'T') {
            in_time = true;
            continue;
        }
        if (c == 'W') unit = 7 * 86400;
        else if (c == 'D') unit = 86400;
        else if (c == 'H' && in_time) unit = 3600;
        else if (c == 'M' && in_time) unit = 60;
        else if (c == 'S' && in_time) unit = 1;
        else return false;
        total += n * unit;
        n = 0;
    }
    *out = sign * total;
    // Without a single digit, as in "P" or "PT", there is no duration.
    return any;
}

// "+0530" gives 5 * 3600 + 30 * 60 = 19800 and "-0330" gives -12600; seconds are read when two
// more digits follow. Text that is too short gives 0, and a part that is not digits counts as 0.
int parse_offset(std::string_view v) {
    if (v.size() < 5) return 0;
    int sign = v[0] == '-' ? -1 : 1, h = 0, m = 0, s = 0;
    digits(v, 1, 2, &h);
    digits(v, 3, 2, &m);
    if (v.size() >= 7) digits(v, 5, 2, &s);
    return sign * (h * 3600 + m * 60 + s);
}

// Keeps whole numbers from -399 to 399, wide enough for the days of a year counted from either
// end, and skips other parts: "1,,-1,999" gives 1 and -1. At most 400 entries are kept.
std::vector<int> int_list(std::string_view v) {
    std::vector<int> o;
    size_t i = 0;
    while (i < v.size() && o.size() < 400) {
        size_t e = v.find(',', i);
        if (e == std::string_view::npos) e = v.size();
        std::string part(v.substr(i, e - i));
        char* end = nullptr;
        long x = std::strtol(part.c_str(), &end, 10);
        if (!part.empty() && end && *end == 0 && x > -400 && x < 400) o.push_back(int(x));
        i = e + 1;
    }
    return o;
}

// The index is the weekday number used throughout, 0 for Monday; -1 means no such code. Expects
// capitals.
int weekday_code(std::string_view s) {
    static const char* names[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    for (int i = 0; i < 7; i++)
        if (s == names[i]) return i;
    return -1;
}

// Appends, so several EXDATE or RDATE lines of one component add up. The line's TZID and VALUE
// hold for each entry, and an entry parse_time refuses, such as a period with a slash, is skipped.
void time_list(const Line& l, std::vector<Ical_Time>* out) {
    std::string tz = param(l, "TZID"), vt = upper(param(l, "VALUE"));
    std::string_view v = l.value;
    size_t i = 0;
    // The limit counts what earlier lines already put in the list, so splitting the dates over
    // many lines does not get past it.
    while (i < v.size() && out->size() < 10000) {
        size_t e = v.find(',', i);
        if (e == std::string_view::npos) e = v.size();
        Ical_Time t;
        if (parse_time(v.substr(i, e - i), vt, tz, &t)) out->push_back(t);
        i = e + 1;
    }
}

} // namespace

bool rrule_parse(std::string_view value, Rrule* out) {
    Rrule r;
    // Capitals make the comparisons below exact. The views part, k and val point into this string,
    // so it has to outlive the loop and stay unchanged.
    std::string v = upper(value);
    size_t i = 0;
    while (i < v.size()) {
        size_t e = v.find(';', i);
        if (e == std::string::npos) e = v.size();
        std::string_view part = std::string_view(v).substr(i, e - i);
        i = e + 1;
        size_t eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view k = part.substr(0, eq), val = part.substr(eq + 1);
        if (k == "FREQ") {
            static const char* f[] = {"",      "SECONDLY", "MINUTELY", "HOURLY",
                                      "DAILY", "WEEKLY",   "MONTHLY",  "YEARLY"};
            for (int j = 1; j < 8; j++)
                if (val == f[j]) r.freq = Freq(j);
        } else if (k == "INTERVAL") {
            // Zero, a negative number or text that is no number becomes 1, so the interval is at
            // least one step.
            r.interval = std::clamp(std::atoi(std::string(val).c_str()), 1, 10000);
        } else if (k == "COUNT") {
            // A count of 0, or one that is no number, means no count, as in Rrule; larger ones are
            // cut to max_steps.
            r.count = std::clamp<int64_t>(std::atoll(std::string(val).c_str()), 0, max_steps);
        } else if (k == "UNTIL") {
            r.has_until = parse_time(val, "", "", &r.until);
        } else if (k == "BYDAY") {
            size_t j = 0;
            while (j < val.size()) {
                size_t c = val.find(',', j);
                if (c == std::string_view::npos) c = val.size();
                std::string_view d = val.substr(j, c - j);
                j = c + 1;
                if (d.size() < 2) continue;
                // The last two letters are the weekday and whatever stands before them the
                // ordinal: "-1SU" gives ordinal -1 and weekday 6, the last Sunday, while "MO"
                // gives ordinal 0, every Monday.
                int wd = weekday_code(d.substr(d.size() - 2));
                if (wd < 0) continue;
                int ord =
                    d.size() > 2 ? std::atoi(std::string(d.substr(0, d.size() - 2)).c_str()) : 0;
                if (ord < -53 || ord > 53) continue;
                r.by_day.push_back({ord, wd});
            }
        } else if (k == "BYMONTHDAY") r.by_month_day = int_list(val);
        else if (k == "BYMONTH") r.by_month = int_list(val);
        else if (k == "BYYEARDAY") r.by_year_day = int_list(val);
        else if (k == "BYWEEKNO") r.by_week_no = int_list(val);
        else if (k == "BYSETPOS") r.by_set_pos = int_list(val);
        else if (k == "BYHOUR") r.by_hour = int_list(val);
        else if (k == "BYMINUTE") r.by_minute = int_list(val);
        else if (k == "BYSECOND") r.by_second = int_list(val);
        else if (k == "WKST") {
            int w = weekday_code(val);
            if (w >= 0) r.week_start = w;
        }
    }
    // A rule needs a known FREQ. Without one *out is left alone, and ical_read then marks the
    // event or observance as having no rule.
    if (r.freq == Freq::None) return false;
    *out = std::move(r);
    return true;
}

bool ical_read(std::string_view text, Calendar* out, std::string* error) {
    *out = Calendar{};
    // Checked before the text is copied into lines, so the limit also bounds the memory used. *out
    // has been emptied by then, whatever the outcome.
    if (text.size() > max_file_bytes) {
        *error = "the file is too large";
        return false;
    }
    // Unfold: a line break followed by a blank or a tab continues the line.
    std::vector<std::string> lines;
    std::string cur;
    size_t i = 0;
    // The test is <= so that a last line without a line break is handled too; with e at
    // text.size(), i moves past the end and the loop stops.
    while (i <= text.size()) {
        size_t e = text.find('\n', i);
        if (e == std::string_view::npos) e = text.size();
        std::string_view l = text.substr(i, e - i);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        // Only the first blank belongs to the fold, further ones are text: "SUMMARY:Mee" followed
        // by " ting" gives "SUMMARY:Meeting".
        if (!l.empty() && (l[0] == ' ' || l[0] == '\t')) cur += l.substr(1);
        else {
            // A line is stored only when the next one turns out not to continue it, which is why
            // the last one is pushed after the loop.
            if (!cur.empty()) lines.push_back(std::move(cur));
            cur = std::string(l);
        }
        i = e + 1;
    }
    if (!cur.empty()) lines.push_back(std::move(cur));

    bool in_cal = false, seen_cal = false;
    std::vector<std::string> stack;
    Event ev;
    Alarm alarm;
    // Whether the open VALARM has had a usable TRIGGER; an alarm without one is not kept.
    bool alarm_trigger = false;
    Zone zone;
    Observance obs;
    Line l;
    for (const std::string& raw : lines) {
        if (!split_line(raw, &l)) continue;
        if (l.name == "BEGIN") {
            std::string what = upper(l.value);
            // Bounds the nesting: with nine components open, a further BEGIN is ignored.
            if (stack.size() > 8) continue;
            stack.push_back(what);
            if (what == "VCALENDAR") in_cal = seen_cal = true;
            else if (what == "VEVENT") ev = Event{};
            else if (what == "VTIMEZONE") zone = Zone{};
            else if (what == "VALARM") {
                alarm = Alarm{};
                alarm_trigger = false;
            } else if (what == "STANDARD" || what == "DAYLIGHT") {
                obs = Observance{};
                obs.daylight = what == "DAYLIGHT";
            }
            continue;
        }
        if (l.name == "END") {
            std::string what = upper(l.value);
            // An END that does not match the innermost open component is ignored and closes
            // nothing.
            if (stack.empty() || stack.back() != what) continue;
            // Popped before the tests below, so that stack.back() is then the parent: an alarm
            // counts only directly inside a VEVENT, an observance only directly inside a
            // VTIMEZONE.
            stack.pop_back();
            if (what == "VEVENT" && in_cal && out->events.size() < max_events)
                out->events.push_back(std::move(ev));
            else if (what == "VALARM" && !stack.empty() && stack.back() == "VEVENT" &&
                     alarm_trigger && ev.alarms.size() < max_alarms)
                ev.alarms.push_back(std::move(alarm));
            else if (what == "VTIMEZONE" && !zone.tzid.empty())
                out->zones.push_back(std::move(zone));
            else if ((what == "STANDARD" || what == "DAYLIGHT") && !stack.empty() &&
                     stack.back() == "VTIMEZONE")
                zone.observances.push_back(std::move(obs));
            else if (what == "VCALENDAR") in_cal = false;
            continue;
        }
        if (stack.empty()) continue;
        // Choosing by the innermost component keeps equal names apart: DESCRIPTION and DURATION
        // inside a VALARM do not overwrite those of the event around it. Properties of other
        // components match no branch and are dropped.
        const std::string& top = stack.back();
        std::string tz = param(l, "TZID"), vt = upper(param(l, "VALUE"));
        if (top == "VEVENT") {
            if (l.name == "UID") ev.uid = unescape(l.value);
            else if (l.name == "SUMMARY") ev.summary = unescape(l.value);
            else if (l.name == "LOCATION") ev.location = unescape(l.value);
            else if (l.name == "DESCRIPTION") ev.description = unescape(l.value);
            else if (l.name == "DTSTART") parse_time(l.value, vt, tz, &ev.start);
            else if (l.name == "DTEND") ev.has_end = parse_time(l.value, vt, tz, &ev.end);
            else if (l.name == "DURATION") {
                // Goes through a local so that a bad DURATION leaves duration_s at -1, meaning not
                // given.
                int64_t d;
                if (parse_duration(l.value, &d)) ev.duration_s = d;
            } else if (l.name == "RRULE") ev.has_rule = rrule_parse(l.value, &ev.rule);
            else if (l.name == "EXDATE") time_list(l, &ev.exdates);
            else if (l.name == "RDATE") time_list(l, &ev.rdates);
            else if (l.name == "RECURRENCE-ID") ev.recurrence_id_text = l.value;
        } else if (top == "VALARM") {
            if (l.name == "TRIGGER") {
                alarm.related_end = upper(param(l, "RELATED")) == "END";
                alarm.absolute = vt == "DATE-TIME";
                // An absolute trigger must be in UTC, since at is parsed without a zone; a
                // relative one is a signed duration, negative for before.
                alarm_trigger = alarm.absolute ? parse_time(l.value, "", "", &alarm.at) &&
                                                     alarm.at.kind == Time_Kind::Utc
                                               : parse_duration(l.value, &alarm.offset_s);
            } else if (l.name == "ACTION") alarm.action = upper(l.value);
            else if (l.name == "DESCRIPTION") alarm.description = unescape(l.value);
            else if (l.name == "REPEAT") {
                int64_t n = 0;
                for (char c : l.value)
                    if (c >= '0' && c <= '9' && n < 1000) n = n * 10 + (c - '0');
                alarm.repeat = n;
            } else if (l.name == "DURATION") parse_duration(l.value, &alarm.repeat_every_s);
        } else if (top == "VTIMEZONE") {
            if (l.name == "TZID") zone.tzid = l.value;
        } else if (top == "STANDARD" || top == "DAYLIGHT") {
            if (l.name == "TZOFFSETFROM") obs.offset_from = parse_offset(l.value);
            else if (l.name == "TZOFFSETTO") obs.offset_to = parse_offset(l.value);
            else if (l.name == "DTSTART") parse_time(l.value, vt, "", &obs.start);
            else if (l.name == "RRULE") obs.has_rule = rrule_parse(l.value, &obs.rule);
            else if (l.name == "RDATE") time_list(l, &obs.rdates);
        }
    }
    if (!seen_cal) {
        *error = "no VCALENDAR in the file";
        return false;
    }
    return true;
}

namespace {

// "a,b;c" becomes "a\,b\;c" and a line break becomes \n, so text cannot end its content line
// early. Carriage returns are dropped.
void escape_into(std::string& o, std::string_view v) {
    for (char c : v) {
        if (c == '\\' || c == ';' || c == ',') {
            o += '\\';
            o += c;
        } else if (c == '\n') o += "\\n";
        else if (c != '\r') o += c;
    }
}

// Content lines are folded at 75 bytes, never inside a UTF-8 sequence.
void put_line(std::string& o, std::string_view l) {
    size_t at = 0, room = 75;
    // l.size() - at > room guarantees that l[cut] exists. 200 ASCII bytes come out as pieces of
    // 75, 74 and 51; a line of exactly 75 is not folded.
    while (l.size() - at > room) {
        size_t cut = at + room;
        while (cut > at && (uint8_t(l[cut]) & 0xC0) == 0x80) cut--;
        // Moving on by a full piece here is also what lets the loop end, since an empty piece
        // would leave at where it was.
        if (cut == at) cut = at + room; // no character starts there (bytes that are not UTF-8)
        o.append(l.substr(at, cut - at));
        o += "\r\n ";
        at = cut;
        // The blank that opens a continued line counts towards its 75 bytes, leaving 74 for text.
        room = 74;
    }
    o.append(l.substr(at));
    o += "\r\n";
}

} // namespace

// Gives "20270105" for a whole day and "20270105T093000" otherwise, with a Z for UTC. A zone's
// name does not appear in it, so the caller has to write it as TZID.
std::string time_text(const Ical_Time& t) {
    char b[32];
    if (t.kind == Time_Kind::Date) {
        std::snprintf(b, sizeof b, "%04d%02d%02d", t.year, t.month, t.day);
    } else {
        std::snprintf(b, sizeof b, "%04d%02d%02dT%02d%02d%02d%s", t.year, t.month, t.day, t.hour,
                      t.minute, t.second, t.kind == Time_Kind::Utc ? "Z" : "");
    }
    return b;
}

std::string ical_write_event(const Event& e, std::string_view stamp_utc) {
    std::string o;
    // For free text only, since it escapes; times and fixed lines go straight to put_line, because
    // escaping would alter any comma or semicolon in them.
    auto prop = [&](const char* name, std::string_view text) {
        std::string l = name;
        l += ':';
        escape_into(l, text);
        put_line(o, l);
    };
    auto when = [&](const char* name, const Ical_Time& t) {
        std::string l = name;
        if (t.kind == Time_Kind::Date) l += ";VALUE=DATE";
        else if (t.kind == Time_Kind::Zoned) l += ";TZID=" + t.tzid;
        l += ':' + time_text(t);
        put_line(o, l);
    };
    put_line(o, "BEGIN:VEVENT");
    prop("UID", e.uid);
    // The stamp is written as given, so the caller must pass a finished UTC time such as
    // "20270101T000000Z".
    put_line(o, "DTSTAMP:" + std::string(stamp_utc));
    when("DTSTART", e.start);
    if (e.has_end) when("DTEND", e.end);
    prop("SUMMARY", e.summary);
    if (!e.location.empty()) prop("LOCATION", e.location);
    if (!e.description.empty()) prop("DESCRIPTION", e.description);
    for (const Alarm& a : e.alarms) {
        put_line(o, "BEGIN:VALARM");
        put_line(o, "ACTION:" + (a.action.empty() ? std::string("DISPLAY") : a.action));
        // The sign stands before the P, so the number is written without it: an offset of -900
        // becomes "TRIGGER:-PT900S", which parse_duration reads back as -900.
        if (a.absolute) put_line(o, "TRIGGER;VALUE=DATE-TIME:" + time_text(a.at));
        else
            put_line(o, std::string("TRIGGER") + (a.related_end ? ";RELATED=END" : "") + ":" +
                            (a.offset_s < 0 ? "-" : "") + "PT" +
                            std::to_string(a.offset_s < 0 ? -a.offset_s : a.offset_s) + "S");
        prop("DESCRIPTION", a.description.empty() ? e.summary : a.description);
        // REPEAT and DURATION belong together in a VALARM, so either both are written or neither.
        if (a.repeat > 0 && a.repeat_every_s > 0) {
            put_line(o, "REPEAT:" + std::to_string(a.repeat));
            put_line(o, "DURATION:PT" + std::to_string(a.repeat_every_s) + "S");
        }
        put_line(o, "END:VALARM");
    }
    put_line(o, "END:VEVENT");
    return o;
}

std::string ical_write(const std::vector<Event>& events, std::string_view stamp_utc) {
    // These fixed lines are short enough to need no folding and carry their own CRLF, so they
    // bypass put_line.
    std::string o = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//KivoTerm//Calendar//EN\r\n";
    for (const Event& e : events) o += ical_write_event(e, stamp_utc);
    o += "END:VCALENDAR\r\n";
    return o;
}

} // namespace ical
