// Quick add (quickadd.h): the words are read left to right; each word or pair of words that
// names a day, a date, a time of day or a length is taken out, fillers around them go with
// them, and what is left is the title. Covered by quickadd/test/quickadd_test.cpp.
#include "quickadd/quickadd.h"

#include <cstdlib>
#include <vector>

#include "ical/ical.h"

namespace quickadd {

namespace {

// Lower-cases ASCII and the letters å, ä, ö, ü of the three languages.
std::string lower(std::string_view s) {
    std::string o(s);
    for (size_t i = 0; i < o.size(); i++) {
        char& c = o[i];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        else if (uint8_t(c) == 0xC3 && i + 1 < o.size()) {
            uint8_t n = uint8_t(o[i + 1]);
            if (n == 0x85 || n == 0x84 || n == 0x96 || n == 0x9C) o[i + 1] = char(n + 0x20);
            i++;
        }
    }
    return o;
}

struct Name {
    const char* word;
    int value;
};

// Weekdays, 0 Monday .. 6 Sunday.
const Name weekdays[] = {
    {"monday", 0},    {"mon", 0},       {"tuesday", 1},  {"tue", 1},        {"tues", 1},
    {"wednesday", 2}, {"wed", 2},       {"thursday", 3}, {"thu", 3},        {"thurs", 3},
    {"friday", 4},    {"fri", 4},       {"saturday", 5}, {"sat", 5},        {"sunday", 6},
    {"sun", 6},       {"måndag", 0},    {"mån", 0},      {"tisdag", 1},     {"tis", 1},
    {"onsdag", 2},    {"ons", 2},       {"torsdag", 3},  {"tors", 3},       {"fredag", 4},
    {"fre", 4},       {"lördag", 5},    {"lör", 5},      {"söndag", 6},     {"sön", 6},
    {"montag", 0},    {"dienstag", 1},  {"mittwoch", 2}, {"donnerstag", 3}, {"freitag", 4},
    {"samstag", 5},   {"sonnabend", 5}, {"sonntag", 6},
};

const Name months[] = {
    {"january", 1},  {"jan", 1},       {"januari", 1},   {"januar", 1},    {"jänner", 1},
    {"february", 2}, {"feb", 2},       {"februari", 2},  {"februar", 2},   {"march", 3},
    {"mar", 3},      {"mars", 3},      {"märz", 3},      {"april", 4},     {"apr", 4},
    {"may", 5},      {"maj", 5},       {"mai", 5},       {"june", 6},      {"jun", 6},
    {"juni", 6},     {"july", 7},      {"jul", 7},       {"juli", 7},      {"august", 8},
    {"aug", 8},      {"augusti", 8},   {"september", 9}, {"sep", 9},       {"sept", 9},
    {"october", 10}, {"oct", 10},      {"oktober", 10},  {"okt", 10},      {"november", 11},
    {"nov", 11},     {"december", 12}, {"dec", 12},      {"dezember", 12}, {"dez", 12},
};

// Day words: days from today.
const Name relative_days[] = {
    {"today", 0},  {"idag", 0},  {"heute", 0},      {"tomorrow", 1},   {"imorgon", 1},
    {"morgen", 1}, {"imorn", 1}, {"übermorgen", 2}, {"övermorgon", 2},
};

// Words that only introduce what follows: "at 3pm", "kl 14", "um 14", "on fri", "på fredag".
const char* fillers[] = {"at",      "on",   "kl",   "kl.", "klockan", "um",    "am",
                         "på",      "next", "this", "for", "i",       "nästa", "nächsten",
                         "nächste", "den",  "der",  "the", "in"};

int lookup(const Name* t, size_t n, std::string_view w) {
    for (size_t i = 0; i < n; i++)
        if (w == t[i].word) return t[i].value;
    return -1;
}
template <size_t N>
int lookup(const Name (&t)[N], std::string_view w) {
    return lookup(t, N, w);
}

bool is_filler(std::string_view w) {
    for (const char* f : fillers)
        if (w == f) return true;
    return false;
}

bool all_digits(std::string_view s) {
    if (s.empty() || s.size() > 4) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int num(std::string_view s) { return std::atoi(std::string(s).c_str()); }

const char* const month_names[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// Empty when y-m-d is a day of the calendar; else why it is none ("February 2027 has 28
// days"), said to the person instead of booking the day the numbers roll over to.
std::string no_such_day(int y, int m, int d) {
    if (y < first_year || y > last_year)
        return "the calendar holds the years " + std::to_string(first_year) + " to " +
               std::to_string(last_year);
    if (m < 1 || m > 12) return "there is no month " + std::to_string(m);
    const int64_t first = ical::days_from_civil(y, m, 1);
    const int64_t next =
        m == 12 ? ical::days_from_civil(y + 1, 1, 1) : ical::days_from_civil(y, m + 1, 1);
    const int64_t days = next - first;
    if (d >= 1 && d <= days) return "";
    if (d < 1) return "there is no day " + std::to_string(d) + " of a month";
    return std::string(month_names[m - 1]) + " " + std::to_string(y) + " has " +
           std::to_string(days) + " days";
}

// A year written after a date in words ("february 29 2028", "5 jan 2028").
bool is_year(std::string_view w) { return w.size() == 4 && all_digits(w) && num(w) >= first_year; }

// "2027-02-14": a year of four digits or more, a month and a day of two (a year too long for
// the calendar reads as one past its last).
bool iso_date(std::string_view w, int* y, int* m, int* d) {
    const size_t n = w.size();
    if (n < 10 || w[n - 3] != '-' || w[n - 6] != '-') return false;
    const std::string_view year = w.substr(0, n - 6);
    for (char c : year)
        if (c < '0' || c > '9') return false;
    if (!all_digits(w.substr(n - 5, 2)) || !all_digits(w.substr(n - 2, 2))) return false;
    *y = year.size() > 4 ? last_year + 1 : num(year);
    *m = num(w.substr(n - 5, 2));
    *d = num(w.substr(n - 2, 2));
    return true;
}

// "14:00", "9.30", "1pm", "1:30pm", "11am", "noon", "14" (bare_hour_ok: after at/kl/um, or
// before "uhr"). A word that is surely meant as a time (a colon, am or pm, or said_time: after
// kl/um or before "uhr") but names none sets `why` ("there is no hour 25").
bool read_time(std::string_view w, bool bare_hour_ok, bool said_time, int* h, int* m,
               std::string* why) {
    if (w == "noon" || w == "midday") {
        *h = 12;
        *m = 0;
        return true;
    }
    int suffix = 0; // 1 am, 2 pm
    if (w.size() > 2 && (w.substr(w.size() - 2) == "am" || w.substr(w.size() - 2) == "pm")) {
        suffix = w.substr(w.size() - 2) == "am" ? 1 : 2;
        w.remove_suffix(2);
    }
    size_t sep = w.find_first_of(":.");
    std::string_view hh = w.substr(0, sep),
                     mm = sep == std::string_view::npos ? "" : w.substr(sep + 1);
    if (!all_digits(hh) || hh.size() > 2) return false;
    if (sep != std::string_view::npos && (mm.size() != 2 || !all_digits(mm))) return false;
    if (sep == std::string_view::npos && !suffix && !bare_hour_ok) return false;
    int H = num(hh), M = mm.empty() ? 0 : num(mm);
    std::string bad;
    if (suffix && (H < 1 || H > 12)) bad = "an hour with am or pm is 1 to 12";
    else if (!suffix && H > 23) bad = "there is no hour " + std::to_string(H);
    else if (M > 59) bad = "there is no minute " + std::to_string(M);
    if (!bad.empty()) {
        if (suffix || said_time || (sep != std::string_view::npos && w[sep] == ':'))
            *why = std::move(bad);
        return false;
    }
    if (suffix) H = H % 12 + (suffix == 2 ? 12 : 0);
    *h = H;
    *m = M;
    return true;
}

// "1h", "30m", "45min", "1h30", "1.5h", "2h30m".
bool read_length(std::string_view w, int64_t* minutes) {
    size_t h = w.find('h');
    double total = 0;
    if (h != std::string_view::npos && h > 0) {
        std::string hs(w.substr(0, h));
        char* end = nullptr;
        double v = std::strtod(hs.c_str(), &end);
        if (!end || *end || v <= 0 || v > 240) return false;
        total = v * 60;
        w = w.substr(h + 1);
        if (w.empty()) {
            *minutes = int64_t(total + 0.5);
            return true;
        }
    }
    if (w.size() > 3 && w.substr(w.size() - 3) == "min") w.remove_suffix(3);
    else if (!w.empty() && w.back() == 'm') w.remove_suffix(1);
    else if (h == std::string_view::npos) return false;
    if (!all_digits(w)) return false;
    total += num(w);
    if (total <= 0) return false;
    *minutes = int64_t(total + 0.5);
    return true;
}

int64_t unit_minutes(std::string_view w) {
    static const Name units[] = {{"hour", 60},   {"hours", 60},  {"hr", 60},     {"hrs", 60},
                                 {"timme", 60},  {"timmar", 60}, {"stunde", 60}, {"stunden", 60},
                                 {"minute", 1},  {"minutes", 1}, {"mins", 1},    {"minut", 1},
                                 {"minuter", 1}, {"minuten", 1}, {"min", 1}};
    int v = lookup(units, w);
    return v < 0 ? 0 : v;
}

// A date in digits: "D/M", "D/M/Y" (2-digit years in this century), "D.M." and "D.M.Y", and
// with three parts also "-" between them, the parts in the order given; a "D.M" without its
// last dot is a time of day. The day, and whether a year was written; a date of that shape
// that names no day sets `why` and answers false.
bool read_digit_date(std::string_view w, Date_Order order, Civil today, int64_t* day,
                     bool* year_given, std::string* why) {
    char sep = 0;
    for (char c : w)
        if (c == '/' || c == '.' || c == '-') sep = sep ? sep : c;
    if (!sep) return false;
    const bool dot_end = sep == '.' && w.size() > 1 && w.back() == '.';
    if (dot_end) w.remove_suffix(1);
    std::vector<std::string_view> parts;
    for (size_t at = 0;;) {
        size_t next = w.find(sep, at);
        parts.push_back(w.substr(at, next == std::string_view::npos ? next : next - at));
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) return false;
    for (std::string_view p : parts)
        if (!all_digits(p)) return false;
    if (parts.size() == 2 && ((sep == '.' && !dot_end) || sep == '-')) return false;
    int y = today.year, m, d;
    if (order == Date_Order::Ymd && parts.size() == 3) {
        y = num(parts[0]), m = num(parts[1]), d = num(parts[2]);
    } else {
        const bool month_first = order != Date_Order::Dmy;
        m = num(parts[month_first ? 0 : 1]), d = num(parts[month_first ? 1 : 0]);
        if (parts.size() == 3) y = num(parts[2]) + (parts[2].size() <= 2 ? 2000 : 0);
    }
    // Numbers out of any month's range are not read as a date ("scored 10/20").
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    *why = no_such_day(y, m, d);
    if (!why->empty()) return false; // the 31st of a shorter month, a year the calendar lacks
    *day = ical::days_from_civil(y, m, d);
    *year_given = parts.size() == 3;
    return true;
}

} // namespace

Date_Order date_order_of_country(std::string_view country) {
    static constexpr std::string_view month_first[] = {"US", "PH", "FM", "MH", "PW", "GU",
                                                       "AS", "MP", "PR", "VI", "UM", "BZ"};
    static constexpr std::string_view year_first[] = {"CN", "JP", "KR", "KP", "TW",
                                                      "HU", "LT", "MN", "IR", "BT"};
    for (std::string_view c : month_first)
        if (c == country) return Date_Order::Mdy;
    for (std::string_view c : year_first)
        if (c == country) return Date_Order::Ymd;
    return Date_Order::Dmy;
}

// One pass over the words, each taken by the first reading that fits it: a day (a relative word,
// a weekday, an ISO date, a date in digits in the country's order, a month's name with its day),
// a time (with "at", "um", "kl" or am/pm), a length; a filler word just before what is taken
// ("on", "at") goes with it. What nobody took is the title, in the order typed. A date that names
// no day of the calendar, or a time of no day, is refused with the words and the reason, never
// moved to another day or booked for the whole day; a day without a year is this year's, or next
// year's once it has passed (a 29 February the next leap year's), and a weekday that is today
// with its hour gone is next week's.
bool quick_parse(std::string_view text, Civil today, Parsed* out, int now_minutes,
                 Date_Order order) {
    *out = Parsed{};
    std::vector<std::string> words, low;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
        size_t s = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') i++;
        if (i > s) words.emplace_back(text.substr(s, i - s));
    }
    for (const std::string& w : words) {
        std::string l = lower(w);
        while (!l.empty() && (l.back() == ',')) l.pop_back();
        low.push_back(l);
    }
    size_t n = words.size();
    std::vector<bool> used(n, false);
    int64_t base = ical::days_from_civil(today.year, today.month, today.day);
    int64_t day = base;
    bool have_day = false;
    bool weekday_today = false;           // a weekday word that named today
    auto take = [&](size_t a, size_t b) { // [a, b) are taken, with a filler just before
        for (size_t k = a; k < b; k++) used[k] = true;
        if (a > 0 && !used[a - 1] && is_filler(low[a - 1])) used[a - 1] = true;
    };
    // A day named with a month's name: in `year`, or without one this year's, or next year's
    // when it has passed (the next year that has it, for a 29 February).
    auto named_day = [&](int month, int dd, int year, std::string* why) {
        if (year) {
            *why = no_such_day(year, month, dd);
            if (!why->empty()) return false;
            day = ical::days_from_civil(year, month, dd);
            return true;
        }
        for (int y = today.year; y <= today.year + 8; y++) {
            *why = no_such_day(y, month, dd);
            if (!why->empty()) {
                // Only a 29 February waits for its year; any other is never a day.
                if (month == 2 && dd == 29) continue;
                return false;
            }
            day = ical::days_from_civil(y, month, dd);
            if (day >= base) return true;
        }
        return false;
    };
    for (size_t k = 0; k < n; k++) {
        if (used[k]) continue;
        const std::string& w = low[k];
        std::string next = k + 1 < n ? low[k + 1] : "";
        int v;
        int h, m;
        int64_t len, digits_day = 0;
        bool year_given = false;
        std::string why;
        // The words name a date that is no day, or a time of no day: nothing is booked. The
        // first such words are said.
        auto refuse = [&](size_t words_taken, const char* what) {
            if (out->bad_words.empty()) {
                for (size_t j = k; j < k + words_taken; j++)
                    out->bad_words += (j > k ? " " : "") + words[j];
                out->bad_what = what;
                out->bad_why = why;
            }
            take(k, k + words_taken);
        };
        const std::string before = k > 0 && !used[k - 1] ? low[k - 1] : "";
        const bool said_time = next == "uhr" || before == "kl" || before == "kl." ||
                               before == "klockan" || before == "um";
        int y, mo, d;
        if ((v = lookup(relative_days, w)) >= 0 && !have_day) {
            day = base + v;
            have_day = true;
            take(k, k + 1);
        } else if (w == "i" && (next == "morgon" || next == "övermorgon") && !have_day) {
            day = base + (next == "morgon" ? 1 : 2);
            have_day = true;
            take(k, k + 2);
        } else if (w == "day" && next == "after" && k + 2 < n && low[k + 2] == "tomorrow") {
            day = base + 2;
            have_day = true;
            take(k, k + 3);
        } else if ((v = lookup(weekdays, w)) >= 0 && !have_day) {
            int wd = ical::weekday_of(base);
            day = base + (v - wd + 7) % 7;
            weekday_today = day == base;
            have_day = true;
            take(k, k + 1);
        } else if (!have_day && iso_date(w, &y, &mo, &d)) {
            have_day = true;
            if (!(why = no_such_day(y, mo, d)).empty()) {
                refuse(1, "date");
                continue;
            }
            day = ical::days_from_civil(y, mo, d);
            take(k, k + 1);
        } else if (!have_day && (read_digit_date(w, order, today, &digits_day, &year_given, &why) ||
                                 !why.empty())) {
            have_day = true;
            if (!why.empty()) {
                refuse(1, "date");
                continue;
            }
            // This year's, or next year's when it has passed, unless a year was written.
            if (!year_given && digits_day < base) {
                Civil c;
                ical::civil_from_days(digits_day, &c.year, &c.month, &c.day);
                int64_t next_year = ical::days_from_civil(c.year + 1, c.month, c.day);
                Civil back;
                ical::civil_from_days(next_year, &back.year, &back.month, &back.day);
                if (back.day == c.day) digits_day = next_year; // not a 29 February
            }
            day = digits_day;
            take(k, k + 1);
        } else if (!have_day && (v = lookup(months, w)) >= 0 && all_digits(next) &&
                   next.size() <= 2 && num(next) >= 1 && num(next) <= 31) {
            // "jan 5" (with a year after it or not).
            have_day = true;
            const size_t taken = k + 2 < n && is_year(low[k + 2]) ? 3 : 2;
            if (!named_day(v, num(next), taken == 3 ? num(low[k + 2]) : 0, &why)) {
                refuse(taken, "date");
                continue;
            }
            take(k, k + taken);
        } else if (!have_day && !w.empty() && w.size() <= 3 &&
                   all_digits(w.back() == '.' ? w.substr(0, w.size() - 1) : std::string_view(w)) &&
                   (v = lookup(months, next)) >= 0) {
            // "5 jan", "5. Januar", "5 maj" (with a year after it or not).
            if (num(w) < 1 || num(w) > 31) continue;
            have_day = true;
            const size_t taken = k + 2 < n && is_year(low[k + 2]) ? 3 : 2;
            if (!named_day(v, num(w), taken == 3 ? num(low[k + 2]) : 0, &why)) {
                refuse(taken, "date");
                continue;
            }
            take(k, k + taken);
        } else if (!out->timed &&
                   (read_time(w, said_time || before == "at", said_time, &h, &m, &why) ||
                    !why.empty())) {
            out->timed = true;
            if (!why.empty()) {
                refuse(next == "uhr" ? 2 : 1, "time");
                continue;
            }
            out->hour = h;
            out->minute = m;
            take(k, next == "uhr" ? k + 2 : k + 1);
        } else if (!out->timed && all_digits(w) && (next == "am" || next == "pm") &&
                   (read_time(w + next, false, false, &h, &m, &why) || !why.empty())) {
            out->timed = true;
            if (!why.empty()) {
                refuse(2, "time");
                continue;
            }
            out->hour = h;
            out->minute = m;
            take(k, k + 2);
        } else if (out->minutes == 0 && read_length(w, &len)) {
            out->minutes = len;
            take(k, k + 1);
        } else if (out->minutes == 0 && all_digits(w) && unit_minutes(next) > 0) {
            out->minutes = int64_t(num(w)) * unit_minutes(next);
            take(k, k + 2);
        }
    }
    for (size_t k = 0; k < n; k++) {
        if (used[k]) continue;
        if (!out->title.empty()) out->title += ' ';
        out->title += words[k];
    }
    if (out->timed && out->minutes == 0) out->minutes = 60;
    // "friday 15:30" typed on a Friday after 15:30 means the coming Friday.
    if (weekday_today && out->timed && now_minutes >= 0 &&
        out->hour * 60 + out->minute < now_minutes)
        day += 7;
    ical::civil_from_days(day, &out->day.year, &out->day.month, &out->day.day);
    return !out->title.empty();
}

} // namespace quickadd
