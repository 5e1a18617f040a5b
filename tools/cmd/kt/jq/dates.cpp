// jq's dates: gmtime, localtime and mktime between seconds and broken-down times, the
// strftime-style formatter (strftime, strflocaltime) and the parser behind strptime. UTC
// arithmetic and both formats are our own; the C library serves only the local time zone.
// Covered by tools/cmd/test/jq_test.cpp.
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

#include "tools/cmd/kt/jq/eval.h"

#include "base/civil.h"

namespace kt::jq {

namespace {

// Months count from 0, weekdays from Sunday as 0 and days of the year from 0; the year is written
// in full except while parsing. Several places fill this by position, so the order of the members
// must stay as it is.
struct Tm {
    int64_t sec = 0, min = 0, hour = 0, mday = 0, mon = 0, year = 0, wday = 0, yday = 0;
};

// Outside this, seconds are refused: far beyond any calendar in use.
constexpr double Max_Seconds = 1e17;

// The C library's local-time state is shared by the process.
std::mutex g_time_lock;

// Indexed by Tm's wday. The formatter and the parser both take the first three letters as the
// short form.
const char* const Weekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};
const char* const Months[] = {"January",   "February", "March",    "April",
                              "May",       "June",     "July",     "August",
                              "September", "October",  "November", "December"};
// Days before the first of each month in a common year; yday_of adds the leap day.
const int Month_Start[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

using base::days_from_civil;
using base::floor_div;
using base::leap_year;
int64_t year_len(int64_t y) { return leap_year(y) ? 366 : 365; }

// The month must be 0 to 11, as it indexes the table. The leap day counts from March on: 1 March
// 2024 gives 59 + 1 + 1 - 1 = 60, and 1 March 2023 gives 59.
int64_t yday_of(int64_t y, int64_t mon, int64_t mday) {
    return Month_Start[mon] + (mon >= 2 && leap_year(y)) + mday - 1;
}

// The floor division keeps the time of day from going negative before 1970: -1 second is day -1
// with 86399 left over, which is 23:59:59 on 31 December 1969.
bool tm_of_secs(int64_t secs, Tm* t) {
    int64_t days = floor_div(secs, 86400), rest = secs - days * 86400;
    t->hour = rest / 3600;
    t->min = rest / 60 % 60;
    t->sec = rest % 60;
    const base::Civil_Date c = base::civil_from_days(days);
    t->mday = c.day;
    t->mon = c.month - 1;
    t->year = c.year;
    t->wday = base::weekday_of(days);
    t->yday = yday_of(t->year, t->mon, t->mday);
    // Max_Seconds alone lets through years past three billion, so the year is also held to what
    // the int tm_year of the C library can carry.
    return t->year - 1900 >= INT32_MIN && t->year - 1900 <= INT32_MAX;
}

// Takes g_time_lock, which is not recursive, so a caller must have released it first. The zone may
// be null when its name is not wanted.
bool local_of(int64_t secs, Tm* t, std::string* zone) {
    std::lock_guard<std::mutex> g(g_time_lock);
    time_t s = time_t(secs);
    struct tm r;
    if (!localtime_r(&s, &r)) return false;
    *t = Tm{r.tm_sec,  r.tm_min, r.tm_hour, r.tm_mday, r.tm_mon, int64_t(r.tm_year) + 1900,
            r.tm_wday, r.tm_yday};
    if (zone) {
        char buf[64];
        // The count is 0 when there is no name to write or it does not fit, which leaves the zone
        // empty; strftime_of then falls back to UTC.
        size_t n = strftime(buf, sizeof buf, "%Z", &r);
        zone->assign(buf, n);
    }
    return true;
}

// Converting a double outside the int64_t range is undefined, so NaN and anything beyond 9e18,
// just under 2^63, read as 0. Other values lose their fraction toward zero.
int64_t field(const Jv& v) {
    if (std::isnan(v.num) || std::fabs(v.num) > 9e18) return 0;
    return int64_t(v.num);
}

// Lays the fields out in jq's order, from the year down to the seconds and then the two derived
// days. The seconds come separately so that a caller can keep their fraction.
Jv broken_down(const Tm& t, double sec) {
    return jv_arr({jv_num(double(t.year)), jv_num(double(t.mon)), jv_num(double(t.mday)),
                   jv_num(double(t.hour)), jv_num(double(t.min)), jv_num(sec),
                   jv_num(double(t.wday)), jv_num(double(t.yday))});
}

// Items after the eighth are allowed, because strptime_of may append the unread input as a ninth.
bool datetime_array(const Jv& v) {
    if (v.kind != Kind::Array || v.arr->items.size() < 8) return false;
    for (size_t i = 0; i < 8; i++)
        if (v.arr->items[i].kind != Kind::Number) return false;
    return true;
}

bool to_broken_down(Tool_Ctx& cx, const Jv& in, bool local, Jv* r) {
    const char* name = local ? "localtime" : "gmtime";
    if (in.kind != Kind::Number)
        return jq_raise(cx, std::string(name) + "() requires numeric inputs");
    const char* bad = "error converting number of seconds since epoch to datetime";
    if (!std::isfinite(in.num) || std::fabs(in.num) > Max_Seconds) return jq_raise(cx, bad);
    // Rounding down keeps the fraction added back below from being negative: -1.5 becomes second
    // -2 plus 0.5, shown as 58.5 seconds.
    double f = std::floor(in.num);
    Tm t;
    if (!(local ? local_of(int64_t(f), &t, nullptr) : tm_of_secs(int64_t(f), &t)))
        return jq_raise(cx, bad);
    *r = broken_down(t, double(t.sec) + (in.num - f));
    return true;
}

// Seconds of calendar fields read as UTC; months carry into years, the rest adds linearly.
int64_t utc_seconds(const Tm& t) {
    // Year 2023 with month 14 makes 24290 months, which splits into year 2024 and month 2, March.
    // The floor division lets negative months borrow from the year before.
    int64_t m = t.year * 12 + t.mon;
    int64_t year = floor_div(m, 12), mon = m - year * 12;
    // Days are counted from the first of the month, so a day past its end runs on into the next
    // month, and day 0 is the last day of the month before.
    return (days_from_civil(year, mon + 1, 1) + t.mday - 1) * 86400 + t.hour * 3600 + t.min * 60 +
           t.sec;
}

bool mktime_of(Tool_Ctx& cx, const Jv& in, Jv* r) {
    if (in.kind != Kind::Array) return jq_raise(cx, "mktime requires array inputs");
    if (!datetime_array(in)) return jq_raise(cx, "mktime requires parsed datetime inputs");
    const auto& a = in.arr->items;
    // The weekday and day of the year are set to 0 because utc_seconds does not look at them; the
    // date alone decides the result.
    Tm t{field(a[5]), field(a[4]), field(a[3]), field(a[2]), field(a[1]), field(a[0]), 0, 0};
    int64_t s = utc_seconds(t);
    // As with the C library's mktime, -1 stands for failure, so the second before the epoch raises
    // as well.
    if (s == -1) return jq_raise(cx, "invalid gmtime representation");
    *r = jv_num(double(s));
    return true;
}

// ---- The formatter ---------------------------------------------------------------------------

struct Fmt {
    // Composite directives call format_tm again with the same Fmt, so their text lands here in
    // sequence.
    std::string out;
    Tm t;
    std::string zone;
    // Read by %s alone; strftime_of fills it before formatting starts.
    int64_t epoch = 0;
};

// A width of -1, meaning none was given, or one no larger than the text adds no padding.
void put_padded(std::string& out, const std::string& text, int64_t width, char pad) {
    for (int64_t i = int64_t(text.size()); i < width; i++) out += pad;
    out += text;
}

// pad_flag: the last of '-', '_', '0' given, or 0.
void put_num(Fmt& f, int64_t v, int64_t def_width, char def_pad, char pad_flag, int64_t width) {
    int64_t w = width >= 0 ? width : def_width;
    // Negating as unsigned gives the right magnitude even for the smallest int64_t, whose positive
    // counterpart does not fit.
    std::string digits = std::to_string(v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v));
    // A pad of 0 means no padding at all, which is what the '-' flag asks for, even when a width
    // was given.
    char pad = pad_flag == '-' ? 0 : pad_flag == '_' ? ' ' : pad_flag == '0' ? '0' : def_pad;
    if (!pad) {
        if (v < 0) f.out += '-';
        f.out += digits;
    } else if (v < 0 && pad == '0') {
        // Zeros go between the sign and the digits, blanks before the sign: -5 in width 3 is "-05"
        // or " -5".
        f.out += '-';
        put_padded(f.out, digits, w - 1, '0');
    } else {
        put_padded(f.out, (v < 0 ? "-" : "") + digits, w, pad);
    }
}

void format_tm(Fmt& f, std::string_view fmt);

// Finds the Thursday of the date's Monday-based week, since the year holding that Thursday owns
// the ISO week. The return value is the week number and the year goes to the pointer, which is set
// on every path.
int64_t iso_week(const Tm& t, int64_t* year) {
    // For Friday 1 January 2021 this is 0 - 4 + 3 = -1, a Thursday in 2020, so the week is (-1 +
    // 366) / 7 + 1 = 53 of 2020.
    int64_t d = t.yday - (t.wday + 6) % 7 + 3;
    if (d < 0) {
        *year = t.year - 1;
        return (d + year_len(t.year - 1)) / 7 + 1;
    }
    // Tuesday 31 December 2024 has day of the year 365, so its Thursday is 365 - 1 + 3 = 367; with
    // 366 days in the year that is week 1 of 2025.
    if (d >= year_len(t.year)) {
        *year = t.year + 1;
        return (d - year_len(t.year)) / 7 + 1;
    }
    *year = t.year;
    return d / 7 + 1;
}

void format_tm(Fmt& f, std::string_view fmt) {
    const Tm& t = f.t;
    for (size_t i = 0; i < fmt.size(); i++) {
        if (fmt[i] != '%') {
            f.out += fmt[i];
            continue;
        }
        // Remembers the '%' so that an unfinished or unknown directive can be copied to the output
        // as it was written.
        size_t start = i++;
        char pad_flag = 0;
        bool upper = false, swap = false;
        for (; i < fmt.size() && strchr("-_0^#", fmt[i]); i++) {
            if (fmt[i] == '^') upper = true;
            else if (fmt[i] == '#') swap = true;
            else pad_flag = fmt[i];
        }
        int64_t width = -1;
        // The cap is applied at each digit, so a long run of digits can neither overflow the width
        // nor ask for more than 1000 characters of padding.
        for (; i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9'; i++)
            width = std::min<int64_t>((width < 0 ? 0 : width) * 10 + (fmt[i] - '0'), 1000);
        if (i < fmt.size() && (fmt[i] == 'E' || fmt[i] == 'O')) i++;
        if (i >= fmt.size()) {
            f.out += fmt.substr(start);
            return;
        }
        auto num = [&](int64_t v, int64_t w, char pad) { put_num(f, v, w, pad, pad_flag, width); };
        // kind: 1 a name (capitals with ^ or #), 2 the zone (^ capitals, # small), 3 %p
        auto text = [&](std::string s, int kind) {
            for (char& c : s) {
                if ((kind == 1 && (upper || swap)) || (kind == 2 && upper))
                    c = char(toupper(static_cast<unsigned char>(c)));
                else if ((kind == 2 || kind == 3) && swap)
                    c = char(tolower(static_cast<unsigned char>(c)));
            }
            // Text is padded on the left, with blanks unless '0' was the last padding flag; unlike
            // in put_num, '-' does not cancel a width here.
            put_padded(f.out, s, width, pad_flag == '0' ? '0' : ' ');
        };
        // The index may come straight from a caller's array, so one outside the table prints "?"
        // instead of reading past it.
        auto name = [&](const char* const* names, int64_t n, int64_t v, bool abbr) {
            std::string s = v >= 0 && v < n ? names[v] : "?";
            text(abbr && s != "?" ? s.substr(0, 3) : s, 1);
        };
        // Midnight and noon both show as 12: hour 0 gives 12, hour 13 gives 1.
        int64_t h12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
        int64_t iso_year;
        switch (fmt[i]) {
        case '%': f.out += '%'; break;
        case 'a': name(Weekdays, 7, t.wday, true); break;
        case 'A': name(Weekdays, 7, t.wday, false); break;
        case 'b':
        case 'h': name(Months, 12, t.mon, true); break;
        case 'B': name(Months, 12, t.mon, false); break;
        // The nested call parses flags afresh, so flags and width given to a composite directive
        // do not reach its parts.
        case 'c': format_tm(f, "%a %b %e %H:%M:%S %Y"); break;
        case 'C': num(floor_div(t.year, 100), 2, '0'); break;
        case 'd': num(t.mday, 2, '0'); break;
        case 'D':
        case 'x': format_tm(f, "%m/%d/%y"); break;
        case 'e': num(t.mday, 2, ' '); break;
        case 'F': format_tm(f, "%Y-%m-%d"); break;
        case 'G':
            iso_week(t, &iso_year);
            num(iso_year, 1, '0');
            break;
        case 'g':
            iso_week(t, &iso_year);
            // The remainder of a negative year is negative in C++; adding 100 and reducing again
            // keeps two digits from 0 to 99, so -1 gives 99.
            num((iso_year % 100 + 100) % 100, 2, '0');
            break;
        case 'H': num(t.hour, 2, '0'); break;
        case 'I': num(h12, 2, '0'); break;
        case 'j': num(t.yday + 1, 3, '0'); break;
        case 'k': num(t.hour, 2, ' '); break;
        case 'l': num(h12, 2, ' '); break;
        case 'm': num(t.mon + 1, 2, '0'); break;
        case 'M': num(t.min, 2, '0'); break;
        case 'n': f.out += '\n'; break;
        case 'p': text(t.hour < 12 ? "AM" : "PM", 3); break;
        case 'P':
            put_padded(f.out, t.hour < 12 ? "am" : "pm", width, pad_flag == '0' ? '0' : ' ');
            break;
        case 'r': format_tm(f, "%I:%M:%S %p"); break;
        case 'R': format_tm(f, "%H:%M"); break;
        case 's': num(f.epoch, 1, '0'); break;
        case 'S': num(t.sec, 2, '0'); break;
        case 't': f.out += '\t'; break;
        case 'T':
        case 'X': format_tm(f, "%H:%M:%S"); break;
        case 'u': num(t.wday == 0 ? 7 : t.wday, 1, '0'); break;
        // Counts the Sundays up to and including this day, so days before the first Sunday are
        // week 0. Monday 1 January 2024 gives (0 + 7 - 1) / 7 = 0, while %W, which counts Mondays,
        // gives 1.
        case 'U': num((t.yday + 7 - t.wday) / 7, 2, '0'); break;
        case 'V': num(iso_week(t, &iso_year), 2, '0'); break;
        case 'w': num(t.wday, 1, '0'); break;
        case 'W': num((t.yday + 7 - (t.wday + 6) % 7) / 7, 2, '0'); break;
        case 'y': num((t.year % 100 + 100) % 100, 2, '0'); break;
        case 'Y': num(t.year, 1, '0'); break;
        case 'z': f.out += "+0000"; break;
        case 'Z': text(f.zone, 2); break;
        default: f.out += fmt.substr(start, i - start + 1);
        }
    }
}

bool strftime_of(Tool_Ctx& cx, const Jv& in, const Jv& format, bool local, Jv* r) {
    const char* name = local ? "strflocaltime/1" : "strftime/1";
    Tm t;
    if (in.kind == Kind::Number) {
        const char* bad = "error converting number of seconds since epoch to datetime";
        if (!std::isfinite(in.num) || std::fabs(in.num) > Max_Seconds) return jq_raise(cx, bad);
        // Drops the fraction toward zero, so -1.5 formats as second -1, where to_broken_down takes
        // second -2.
        int64_t s = int64_t(std::trunc(in.num));
        if (!(local ? local_of(s, &t, nullptr) : tm_of_secs(s, &t))) return jq_raise(cx, bad);
    } else if (datetime_array(in)) {
        const auto& a = in.arr->items;
        // The weekday and day of the year are taken from the array as given, not worked out again
        // from the date.
        t = Tm{field(a[5]), field(a[4]), field(a[3]), field(a[2]),
               field(a[1]), field(a[0]), field(a[6]), field(a[7])};
    } else {
        return jq_raise(cx, std::string(name) + " requires parsed datetime inputs");
    }
    if (format.kind != Kind::String)
        return jq_raise(cx, std::string(name) + " requires a string format");
    Fmt f;
    f.t = t;
    {
        // The fields read as local time give the epoch seconds of %s.
        std::lock_guard<std::mutex> g(g_time_lock);
        // mktime normalises the struct it is handed, so it works on a copy and the fields to be
        // printed stay as given.
        struct tm c {};
        c.tm_sec = int(t.sec);
        c.tm_min = int(t.min);
        c.tm_hour = int(t.hour);
        c.tm_mday = int(t.mday);
        c.tm_mon = int(t.mon);
        c.tm_year = int(t.year - 1900);
        c.tm_isdst = 0;
        time_t e = mktime(&c);
        f.epoch = e == time_t(-1) ? utc_seconds(t) : int64_t(e);
    }
    // Only the zone name in force at that moment is wanted here. The block above has to end first,
    // as local_of takes the same lock.
    Tm ignored;
    if (!local_of(f.epoch, &ignored, &f.zone) || f.zone.empty()) f.zone = "UTC";
    format_tm(f, *format.text);
    // An empty result counts as a failure, so an empty format raises too.
    if (f.out.empty()) return jq_raise(cx, std::string(name) + ": unknown system failure");
    *r = jv_str(std::move(f.out));
    return true;
}

// ---- The parser ------------------------------------------------------------------------------

struct Parse {
    // A view into the caller's string, which must outlive the parse; pos moves forward through it.
    std::string_view in;
    size_t pos = 0;
    // The year in here counts from 1900 until strptime_of turns it back into a full year.
    Tm t;
    // need_days is set by directives that name part of a date; without it the weekday and day of
    // the year are not derived from the date.
    bool hour12 = false, is_pm = false, year_in_century = false, need_days = false;
    // A century of -1 means %C was not seen; 0 is a valid century.
    int64_t century = -1, week_no = 0;
    bool got_wday = false, got_yday = false, got_mon = false, got_mday = false;
    bool got_sun_week = false, got_mon_week = false;
};

// The range covers tab, newline, vertical tab, form feed and carriage return, whatever the locale.
bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void skip_space(Parse& p) {
    while (p.pos < p.in.size() && space(p.in[p.pos])) p.pos++;
}

// Skips leading blanks, then reads at most the given number of digits, stopping early once another
// digit must exceed hi. With hi 23, "30" reads as 3 and leaves the 0, while "24" is read whole and
// refused. The target is written only on success, but the position may have moved on failure.
bool parse_num(Parse& p, int64_t lo, int64_t hi, int digits, int64_t* v) {
    while (p.pos < p.in.size() && p.in[p.pos] == ' ') p.pos++;
    if (p.pos >= p.in.size() || !isdigit(static_cast<unsigned char>(p.in[p.pos]))) return false;
    int64_t x = 0;
    for (int n = 0; n < digits && p.pos < p.in.size() &&
                    isdigit(static_cast<unsigned char>(p.in[p.pos])) && (n == 0 || x * 10 <= hi);
         n++)
        x = x * 10 + (p.in[p.pos++] - '0');
    if (x < lo || x > hi) return false;
    *v = x;
    return true;
}

bool parse_name(Parse& p, const char* const* names, int count, int64_t* v) {
    for (int i = 0; i < count; i++) {
        size_t len = strlen(names[i]);
        // The full name is tried before its first three letters; the other way round, "Monday"
        // would match as "Mon" and leave "day" unread.
        for (size_t n : {len, size_t(3)}) {
            if (p.pos + n > p.in.size()) continue;
            if (strncasecmp(p.in.data() + p.pos, names[i], n) == 0) {
                p.pos += n;
                *v = i;
                return true;
            }
        }
    }
    return false;
}

// strptime's reading of the input against fmt, written here because the C library's strptime
// reads the names of the process's locale and leaves fields it did not see in states that
// differ between libraries, where jq's results must not. Blanks in the format skip any blanks,
// other characters must match, and each directive reads its field with its bounds (flags and
// the E and O modifiers are passed over); the composite directives (%c, %D, %F, %r, %R, %T)
// read through this same function. What a directive saw is recorded beside the value (got_mday,
// got_yday, is_pm, the century ...), as the fields are only put together once the whole input
// is read: a 12-hour hour needs its AM or PM, a two-digit year its century, and the day of the
// week and of the year are worked out from the date when the input did not give them. False as
// soon as the input does not match.
bool parse_fields(Parse& p, std::string_view fmt) {
    Tm& t = p.t;
    for (size_t i = 0; i < fmt.size(); i++) {
        char c = fmt[i];
        if (space(c)) {
            skip_space(p);
            continue;
        }
        if (c != '%') {
            if (p.pos >= p.in.size() || p.in[p.pos] != c) return false;
            p.pos++;
            continue;
        }
        i++;
        while (i < fmt.size() &&
               (strchr("#-0^_", fmt[i]) || isdigit(static_cast<unsigned char>(fmt[i]))))
            i++;
        if (i < fmt.size() && (fmt[i] == 'E' || fmt[i] == 'O')) i++;
        // A format that ends inside a directive never matches, whereas format_tm copies such an
        // ending out.
        if (i >= fmt.size()) return false;
        int64_t v = 0;
        switch (fmt[i]) {
        case '%':
            if (p.pos >= p.in.size() || p.in[p.pos] != '%') return false;
            p.pos++;
            break;
        case 'a':
        case 'A':
            if (!parse_name(p, Weekdays, 7, &t.wday)) return false;
            p.got_wday = true;
            break;
        case 'b':
        case 'B':
        case 'h':
            if (!parse_name(p, Months, 12, &t.mon)) return false;
            p.got_mon = p.need_days = true;
            break;
        case 'c':
            if (!parse_fields(p, "%a %b %e %H:%M:%S %Y")) return false;
            p.need_days = true;
            break;
        case 'C':
            if (!parse_num(p, 0, 99, 2, &p.century)) return false;
            p.need_days = true;
            break;
        case 'd':
        case 'e':
            if (!parse_num(p, 1, 31, 2, &t.mday)) return false;
            p.got_mday = p.need_days = true;
            break;
        case 'D':
        case 'x':
            if (!parse_fields(p, "%m/%d/%y")) return false;
            p.need_days = true;
            break;
        case 'F':
            if (!parse_fields(p, "%Y-%m-%d")) return false;
            p.need_days = true;
            break;
        case 'G':
            // The ISO year, like %g and %V below, must be well formed but its value is not kept.
            if (!parse_num(p, 0, INT64_MAX / 10, 18, &v)) return false;
            break;
        case 'g':
        case 'V':
            if (!parse_num(p, 0, fmt[i] == 'g' ? 99 : 53, 2, &v)) return false;
            break;
        case 'H':
        case 'k':
            if (!parse_num(p, 0, 23, 2, &t.hour)) return false;
            p.hour12 = false;
            break;
        case 'I':
        case 'l':
            if (!parse_num(p, 1, 12, 2, &v)) return false;
            // 12 becomes 0 so that adding 12 for PM works for every hour: 12 AM is 0, 12 PM is 12
            // and 1 PM is 13.
            t.hour = v % 12;
            p.hour12 = true;
            break;
        case 'j':
            if (!parse_num(p, 1, 366, 3, &v)) return false;
            t.yday = v - 1;
            p.got_yday = true;
            break;
        case 'm':
            if (!parse_num(p, 1, 12, 2, &v)) return false;
            t.mon = v - 1;
            p.got_mon = p.need_days = true;
            break;
        case 'M':
            if (!parse_num(p, 0, 59, 2, &t.min)) return false;
            break;
        case 'n':
        case 't': skip_space(p); break;
        case 'p':
        case 'P':
            if (p.pos + 2 > p.in.size()) return false;
            // The hour is left alone here, since %p may come before %I; strptime_of adds the 12
            // hours at the end.
            if (strncasecmp(p.in.data() + p.pos, "AM", 2) == 0) p.is_pm = false;
            else if (strncasecmp(p.in.data() + p.pos, "PM", 2) == 0) p.is_pm = true;
            else return false;
            p.pos += 2;
            break;
        case 'r':
            if (!parse_fields(p, "%I:%M:%S %p")) return false;
            break;
        case 'R':
            if (!parse_fields(p, "%H:%M")) return false;
            break;
        case 's': {
            if (!parse_num(p, 0, INT64_MAX / 10, 18, &v)) return false;
            Tm l;
            if (!local_of(v, &l, nullptr)) return false;
            // Replaces every field read so far, weekday and day of the year included, with the
            // local time of that second.
            t = l;
            t.year -= 1900; // the parse keeps years since 1900
            break;
        }
        case 'S':
            // Up to 61, the range C has allowed for leap seconds.
            if (!parse_num(p, 0, 61, 2, &t.sec)) return false;
            break;
        case 'T':
        case 'X':
            if (!parse_fields(p, "%H:%M:%S")) return false;
            break;
        case 'u':
            if (!parse_num(p, 1, 7, 1, &v)) return false;
            // Sunday is 7 in this directive and 0 in Tm.
            t.wday = v % 7;
            p.got_wday = true;
            break;
        case 'U':
        case 'W':
            if (!parse_num(p, 0, 53, 2, &p.week_no)) return false;
            (fmt[i] == 'U' ? p.got_sun_week : p.got_mon_week) = true;
            break;
        case 'w':
            if (!parse_num(p, 0, 6, 1, &t.wday)) return false;
            p.got_wday = true;
            break;
        case 'y':
            if (!parse_num(p, 0, 99, 2, &v)) return false;
            // Two-digit years from 69 are 1969 to 1999 and those below are 2000 to 2068: 24 is
            // stored as 124, which is 2024.
            t.year = v >= 69 ? v : v + 100;
            p.year_in_century = p.need_days = true;
            break;
        case 'Y':
            if (!parse_num(p, 0, 9999, 4, &v)) return false;
            t.year = v - 1900;
            p.year_in_century = false;
            p.need_days = true;
            break;
        case 'z': {
            // Accepts Z, or a sign with hh, hhmm or hh:mm. The offset is checked for form and
            // passed over; it does not shift the time fields.
            skip_space(p);
            if (p.pos >= p.in.size()) return false;
            char s = p.in[p.pos];
            if (s == 'Z') {
                p.pos++;
                break;
            }
            if (s != '+' && s != '-') return false;
            p.pos++;
            auto two = [&] {
                if (p.pos + 2 > p.in.size() || !isdigit(static_cast<unsigned char>(p.in[p.pos])) ||
                    !isdigit(static_cast<unsigned char>(p.in[p.pos + 1])))
                    return false;
                p.pos += 2;
                return true;
            };
            if (!two()) return false;
            // The colon is taken only when a digit follows, so one that belongs to the rest of the
            // format is still there to match.
            if (p.pos + 1 < p.in.size() && p.in[p.pos] == ':' &&
                isdigit(static_cast<unsigned char>(p.in[p.pos + 1])))
                p.pos++;
            if (p.pos < p.in.size() && isdigit(static_cast<unsigned char>(p.in[p.pos])) && !two())
                return false;
            break;
        }
        case 'Z':
            // Takes whatever runs up to the next blank, even nothing, and does not look it up as a
            // zone.
            skip_space(p);
            while (p.pos < p.in.size() && !space(p.in[p.pos])) p.pos++;
            break;
        default: return false;
        }
    }
    return true;
}

// Month and day of month of a day of the year, those not given.
void from_yday(Parse& p, int64_t year) {
    Tm& t = p.t;
    if (t.yday < 0) {
        if (!p.got_mon) t.mon = -1;
        if (!p.got_mday) t.mday = t.yday + 1;
        return;
    }
    // Walks back from December to the last month starting on or before the day. Day 60 of 2024 is
    // the start of March and gives 1 March; in 2023 March starts at 59, so it gives 2 March.
    int64_t m = 11;
    while (m > 0 && yday_of(year, m, 1) > t.yday) m--;
    if (!p.got_mon) t.mon = m;
    if (!p.got_mday) t.mday = t.yday - yday_of(year, m, 1) + 1;
    // Marking both as known stops the week-number step in strptime_of from resetting them.
    p.got_mon = p.got_mday = true;
}

int64_t weekday(int64_t year, int64_t mon, int64_t mday) {
    int64_t d = days_from_civil(year, mon + 1, 1) + mday - 1;
    // Day 0, 1 January 1970, was a Thursday, hence the 4; the second reduction keeps dates before
    // it from 0 to 6.
    return ((d + 4) % 7 + 7) % 7;
}

bool strptime_of(Tool_Ctx& cx, const Jv& in, const Jv& format, Jv* r) {
    if (in.kind != Kind::String || format.kind != Kind::String)
        return jq_raise(cx, "strptime/1 requires string inputs and arguments");
    Parse p;
    p.in = *in.text;
    // Neither this nor the 367 below is a real value. Both stay in the result when the format
    // names no date, as with "%H:%M".
    p.t.wday = 8;
    p.t.yday = 367;
    auto no_match = [&] {
        return jq_raise(cx,
                        "date \"" + *in.text + "\" does not match format \"" + *format.text + "\"");
    };
    if (!parse_fields(p, *format.text)) return no_match();
    // Unread input is accepted only if it starts with a blank.
    if (p.pos < p.in.size() && !space(p.in[p.pos])) return no_match();
    Tm& t = p.t;
    if (p.hour12 && p.is_pm) t.hour += 12;
    // With %C and %y, 20 and 24 give 2000 + 24 - 1900 = 124; %C without a two-digit year gives the
    // first year of the century.
    if (p.century >= 0) t.year = p.century * 100 + (p.year_in_century ? t.year % 100 : 0) - 1900;
    int64_t year = t.year + 1900;
    if (p.need_days && !p.got_wday) {
        // The weekday needs a month and day, so they are first filled from the day of the year:
        // "2024 061" read with "%Y %j" becomes 1 March, then Friday. A weekday found in the input
        // is kept unchecked.
        if (p.got_yday && !(p.got_mon && p.got_mday)) from_yday(p, year);
        t.wday = weekday(year, t.mon, t.mday);
    }
    if (p.need_days && !p.got_yday && (p.got_mon || t.mon < 12) && t.mon >= 0)
        t.yday = yday_of(year, t.mon, t.mday);
    // A week number fixes a date only together with a weekday, so without one it has no effect.
    if (p.got_wday && (p.got_sun_week || p.got_mon_week)) {
        int64_t off = p.got_mon_week ? 1 : 0;
        // The weekday of 1 January places the first week. For 2024 it is 1, so Sunday of %U week 1
        // is 6 + 0 + 0 = day 6, 7 January; for Monday of %W week 1 the sum is 0, 1 January.
        int64_t j = weekday(year, 0, 1);
        if (!p.got_yday)
            t.yday = ((7 - (j - off)) % 7 + 7) % 7 + (p.week_no - 1) * 7 + (t.wday - off + 7) % 7;
        if (!p.got_mday) t.mday = 1;
        if (!p.got_mon) t.mon = 0;
        from_yday(p, year);
    }
    Jv out =
        broken_down(Tm{t.sec, t.min, t.hour, t.mday, t.mon, year, t.wday, t.yday}, double(t.sec));
    if (p.pos < p.in.size()) {
        std::vector<Jv> items = out.arr->items;
        // The rest keeps its leading blank and becomes the ninth item.
        items.push_back(jv_str(std::string(p.in.substr(p.pos))));
        out = jv_arr(std::move(items));
    }
    *r = out;
    return true;
}

} // namespace

// Picks the function by name and arity, with any key not listed going to strptime_of. The keys
// that take a format read args[0], so the caller must supply it. The result is written only on
// success.
bool jq_date_value(Tool_Ctx& cx, const std::string& key, const Jv& input,
                   const std::vector<Jv>& args, Jv* r) {
    if (key == "gmtime/0") return to_broken_down(cx, input, false, r);
    if (key == "localtime/0") return to_broken_down(cx, input, true, r);
    if (key == "mktime/0") return mktime_of(cx, input, r);
    if (key == "strftime/1") return strftime_of(cx, input, args[0], false, r);
    if (key == "strflocaltime/1") return strftime_of(cx, input, args[0], true, r);
    return strptime_of(cx, input, args[0], r);
}

} // namespace kt::jq
