// Recurrence and time zones: civil dates, the expansion of a recurrence rule period by period
// (the days of a period masked by the BY rules, then times, then BYSETPOS, COUNT and UNTIL),
// a zone's offset from its observances, and an event's occurrences in a window.
// Covered by ical/test/ical_test.cpp.
#include <algorithm>
#include <functional>

#include "ical/ical.h"

#include "base/civil.h"

namespace ical {

int64_t days_from_civil(int y, int m, int d) { return base::days_from_civil(y, m, d); }

void civil_from_days(int64_t z, int* y, int* m, int* d) {
    const base::Civil_Date c = base::civil_from_days(z);
    *y = int(c.year), *m = c.month, *d = c.day;
}

int weekday_of(int64_t days) { return (base::weekday_of(days) + 6) % 7; } // Monday 0

namespace {

int days_in_month(int y, int m) {
    static const int n[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : n[m - 1];
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool has(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// The n-th (from 1, or from the end when negative) weekday wd among the days [lo, hi].
bool nth_weekday(int64_t day, int64_t lo, int64_t hi, const By_Day& b) {
    if (weekday_of(day) != b.weekday) return false;
    if (b.ordinal == 0) return true;
    if (b.ordinal > 0) return (day - lo) / 7 + 1 == b.ordinal;
    return -((hi - day) / 7 + 1) == b.ordinal;
}

struct Expand {
    const Rrule& r;
    int64_t start_wall; // DTSTART as written, in seconds
    int64_t stop_wall;  // nothing after this is wanted
    std::function<bool(int64_t wall)> past_until;
    size_t limit;
};

// The wall times of a rule's occurrences from DTSTART on, in order.
std::vector<int64_t> expand_wall(const Expand& x) {
    const Rrule& r = x.r;
    std::vector<int64_t> out;
    int64_t sd = floor_div(x.start_wall, 86400), st = x.start_wall - sd * 86400;
    int sy, sm, sdd;
    civil_from_days(sd, &sy, &sm, &sdd);
    std::vector<int> hours = r.by_hour, minutes = r.by_minute, seconds = r.by_second;
    if (hours.empty()) hours.push_back(int(st / 3600));
    if (minutes.empty()) minutes.push_back(int(st / 60 % 60));
    if (seconds.empty()) seconds.push_back(int(st % 60));
    auto tidy = [](std::vector<int>& v, int hi) {
        v.erase(std::remove_if(v.begin(), v.end(), [hi](int x) { return x < 0 || x > hi; }),
                v.end());
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    };
    tidy(hours, 23);
    tidy(minutes, 59);
    tidy(seconds, 60);
    // At most a time a minute in a day: more is only a hostile file's way to fill memory.
    while (hours.size() * minutes.size() * seconds.size() > 1440) {
        if (seconds.size() > 1) seconds.pop_back();
        else minutes.pop_back();
    }
    if (hours.empty() || minutes.empty() || seconds.empty()) return out;
    bool day_rules = !r.by_day.empty() || !r.by_month_day.empty() || !r.by_year_day.empty();
    // As dateutil does, DTSTART counts only when the rule gives it.
    int64_t count = 0;
    for (int64_t step = 0; step < max_steps; step++) {
        // The period's days [lo, hi] and the frame for BYDAY ordinals.
        int64_t lo = 0, hi = 0;
        if (r.freq == Freq::Yearly) {
            int y = sy + int(step * r.interval);
            lo = days_from_civil(y, 1, 1);
            hi = days_from_civil(y, 12, 31);
        } else if (r.freq == Freq::Monthly) {
            int64_t mi = (sm - 1) + step * r.interval;
            int y = sy + int(floor_div(mi, 12)), m = int(mi - floor_div(mi, 12) * 12) + 1;
            lo = days_from_civil(y, m, 1);
            hi = lo + days_in_month(y, m) - 1;
        } else if (r.freq == Freq::Weekly) {
            int64_t w0 = sd - ((weekday_of(sd) - r.week_start + 7) % 7);
            lo = w0 + step * 7 * r.interval;
            hi = lo + 6;
        } else if (r.freq == Freq::Daily) {
            lo = hi = sd + step * r.interval;
        } else {
            return out; // finer rules are not expanded
        }
        if (lo * 86400 > x.stop_wall) break;
        std::vector<int64_t> period;
        for (int64_t day = lo; day <= hi; day++) {
            int y, m, d;
            civil_from_days(day, &y, &m, &d);
            int dim = days_in_month(y, m);
            if (!r.by_month.empty() && !has(r.by_month, m)) {
                day += dim - d; // on to the next month
                continue;
            }
            int64_t month_lo = day - (d - 1), month_hi = month_lo + dim - 1;
            int64_t year_lo = days_from_civil(y, 1, 1), year_hi = days_from_civil(y, 12, 31);
            if (!r.by_year_day.empty()) {
                int yd = int(day - year_lo) + 1, back = -int(year_hi - day) - 1;
                if (!has(r.by_year_day, yd) && !has(r.by_year_day, back)) continue;
            }
            if (!r.by_month_day.empty() && !has(r.by_month_day, d) &&
                !has(r.by_month_day, d - dim - 1))
                continue;
            if (!r.by_day.empty()) {
                bool in_year = r.freq == Freq::Yearly && r.by_month.empty();
                bool in_month = r.freq == Freq::Monthly || (r.freq == Freq::Yearly && !in_year);
                bool any = false;
                for (const By_Day& b : r.by_day) {
                    if (in_year) any |= nth_weekday(day, year_lo, year_hi, b);
                    else if (in_month) any |= nth_weekday(day, month_lo, month_hi, b);
                    else any |= weekday_of(day) == b.weekday;
                    if (any) break;
                }
                if (!any) continue;
            }
            if (!day_rules) {
                // What DTSTART gives when the rule names no days.
                if (r.freq == Freq::Yearly && r.by_month.empty() && (m != sm || d != sdd)) continue;
                if ((r.freq == Freq::Yearly || r.freq == Freq::Monthly) && d != sdd) continue;
                if (r.freq == Freq::Weekly && weekday_of(day) != weekday_of(sd)) continue;
            }
            for (int h : hours)
                for (int mi : minutes)
                    for (int s : seconds) period.push_back(day * 86400 + h * 3600 + mi * 60 + s);
        }
        if (!r.by_set_pos.empty()) {
            std::vector<int64_t> kept;
            int64_t n = int64_t(period.size());
            for (int p : r.by_set_pos) {
                int64_t i = p > 0 ? p - 1 : n + p;
                if (p != 0 && i >= 0 && i < n) kept.push_back(period[size_t(i)]);
            }
            std::sort(kept.begin(), kept.end());
            kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
            period = std::move(kept);
        }
        for (int64_t w : period) {
            if (w < x.start_wall) continue;
            if (x.past_until && x.past_until(w)) return out;
            if (w > x.stop_wall) return out;
            out.push_back(w);
            count++;
            if ((r.count && count >= r.count) || out.size() >= x.limit) return out;
        }
    }
    return out;
}

const Zone* zone_find(const Calendar& cal, std::string_view tzid) {
    for (const Zone& z : cal.zones)
        if (z.tzid == tzid) return &z;
    return nullptr;
}

} // namespace

int64_t wall_seconds(const Ical_Time& t) {
    return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
           t.second;
}

Ical_Time from_wall_seconds(int64_t s, Time_Kind kind, std::string tzid) {
    Ical_Time t;
    int64_t d = floor_div(s, 86400), r = s - d * 86400;
    civil_from_days(d, &t.year, &t.month, &t.day);
    t.kind = kind;
    if (kind != Time_Kind::Date) {
        t.hour = int(r / 3600);
        t.minute = int(r / 60 % 60);
        t.second = int(r % 60);
    }
    t.tzid = std::move(tzid);
    return t;
}

namespace {

// The zone's changes of offset up to `stop`, in order.
void zone_changes(const Zone& z, int64_t stop) {
    z.changes.clear();
    for (const Observance& o : z.observances) {
        auto add = [&](int64_t wall) {
            if (z.changes.size() < max_zone_changes)
                z.changes.push_back({wall - o.offset_from, o.offset_to});
        };
        const int64_t start = wall_seconds(o.start);
        if (o.has_rule) {
            Expand x{o.rule, start, stop + o.offset_from, nullptr, max_zone_changes};
            if (o.rule.has_until) {
                const int64_t u = wall_seconds(o.rule.until);
                const bool is_utc = o.rule.until.kind == Time_Kind::Utc;
                const int from = o.offset_from;
                x.past_until = [u, is_utc, from](int64_t w) { return (is_utc ? w - from : w) > u; };
            }
            for (int64_t w : expand_wall(x)) add(w);
        } else {
            add(start);
        }
        for (const Ical_Time& rd : o.rdates) add(wall_seconds(rd));
    }
    std::stable_sort(z.changes.begin(), z.changes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    z.until = stop;
}

} // namespace

int zone_offset(const Calendar& cal, std::string_view tzid, int64_t utc) {
    const Zone* z = zone_find(cal, tzid);
    if (!z || z->observances.empty()) return 0;
    // Made for ten years past the instant asked for, so a calendar's window asks once.
    if (utc > z->until) zone_changes(*z, utc + 10 * 366 * 86400);
    auto it = std::upper_bound(z->changes.begin(), z->changes.end(), utc,
                               [](int64_t v, const auto& c) { return v < c.first; });
    if (it != z->changes.begin()) return std::prev(it)->second;
    // Before every change: the offset the earliest observance starts from.
    const Observance* first = &z->observances[0];
    for (const Observance& o : z->observances)
        if (wall_seconds(o.start) - o.offset_from < wall_seconds(first->start) - first->offset_from)
            first = &o;
    return first->offset_from;
}

int64_t local_to_utc(const Calendar& cal, std::string_view tzid, int64_t local) {
    // Changes of offset lie more than a day apart: the offsets a day either side are the only
    // candidates. Both fit in an overlap (the earlier instant is taken); neither in a gap (the
    // offset before the change is taken).
    int before = zone_offset(cal, tzid, local - 86400),
        after = zone_offset(cal, tzid, local + 86400);
    int64_t best = INT64_MAX;
    for (int o : {before, after})
        if (zone_offset(cal, tzid, local - o) == o) best = std::min(best, local - o);
    return best == INT64_MAX ? local - before : best;
}

int64_t time_to_utc(const Calendar& cal, const Ical_Time& t, int floating_offset) {
    int64_t w = wall_seconds(t);
    switch (t.kind) {
    case Time_Kind::Utc: return w;
    case Time_Kind::Zoned:
        if (zone_find(cal, t.tzid)) return local_to_utc(cal, t.tzid, w);
        return w - floating_offset; // an unknown zone counts as local time
    default: return w - floating_offset;
    }
}

std::vector<Occurrence> occurrences(const Calendar& cal, const Event& e, int64_t from_utc,
                                    int64_t to_utc, int floating_offset, size_t limit) {
    std::vector<Occurrence> out;
    if (!e.recurrence_id_text.empty()) return out;
    bool all_day = e.start.kind == Time_Kind::Date;
    int64_t start_wall = wall_seconds(e.start);
    auto to_utc_of = [&](int64_t wall) {
        Ical_Time t = from_wall_seconds(wall, e.start.kind, e.start.tzid);
        return time_to_utc(cal, t, floating_offset);
    };
    int64_t length = 0;
    if (e.has_end) length = std::max<int64_t>(0, wall_seconds(e.end) - start_wall);
    else if (e.duration_s >= 0) length = e.duration_s;
    else if (all_day) length = 86400;
    if (e.has_end && e.end.kind != e.start.kind) // different zones: measure instants
        length =
            std::max<int64_t>(0, time_to_utc(cal, e.end, floating_offset) - to_utc_of(start_wall));
    std::vector<int64_t> walls;
    if (e.has_rule) {
        // A margin of two days covers every zone offset between wall times and instants.
        Expand x{e.rule, start_wall, to_utc + 2 * 86400 + 14 * 3600, nullptr, limit * 4 + 1000};
        if (e.rule.has_until) {
            const Ical_Time u = e.rule.until;
            x.past_until = [&, u](int64_t w) {
                if (u.kind == Time_Kind::Date || all_day)
                    return w / 86400 > wall_seconds(u) / 86400;
                if (u.kind == Time_Kind::Utc) return to_utc_of(w) > wall_seconds(u);
                return w > wall_seconds(u);
            };
        }
        walls = expand_wall(x);
    } else {
        walls.push_back(start_wall);
    }
    for (const Ical_Time& rd : e.rdates) {
        int64_t w = wall_seconds(rd);
        if (rd.kind == Time_Kind::Utc && e.start.kind == Time_Kind::Zoned)
            w += zone_offset(cal, e.start.tzid, w);
        walls.push_back(w);
    }
    std::sort(walls.begin(), walls.end());
    walls.erase(std::unique(walls.begin(), walls.end()), walls.end());
    struct Excluded {
        bool by_date;
        int64_t value; // a day number, or an instant
    };
    std::vector<Excluded> ex;
    for (const Ical_Time& x : e.exdates) {
        if (all_day || x.kind == Time_Kind::Date)
            ex.push_back({true, floor_div(wall_seconds(x), 86400)});
        else ex.push_back({false, time_to_utc(cal, x, floating_offset)});
    }
    for (int64_t w : walls) {
        int64_t u = to_utc_of(w);
        bool excluded = false;
        for (const Excluded& v : ex)
            excluded |= v.by_date ? floor_div(w, 86400) == v.value : u == v.value;
        if (excluded) continue;
        int64_t end = all_day ? to_utc_of(w + length) : u + length;
        if (end <= from_utc && !(length == 0 && u == from_utc)) continue;
        if (u >= to_utc) continue;
        out.push_back({from_wall_seconds(w, e.start.kind, e.start.tzid), u, end, all_day});
        if (out.size() >= limit) break;
    }
    return out;
}

} // namespace ical
