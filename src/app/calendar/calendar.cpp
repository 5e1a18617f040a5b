// The calendar's files, rows, jobs, thread and sub-command (calendar.h).
// Covered by src/app/calendar/test/calendar_test.cpp.
#include "src/app/calendar/calendar.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <memory>

#include "base/clock.h"
#include "base/file.h"
#include "ical/ical.h"
#include "kivocloud/crypto.h"
#include "quickadd/quickadd.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"

namespace app {

namespace {

constexpr size_t cal_file_max = ical::max_file_bytes;

int local_offset(int64_t t) {
    time_t tt = time_t(t);
    struct tm m;
    if (!localtime_r(&tt, &m)) return 0;
    return int(m.tm_gmtoff);
}

struct tm local_tm(int64_t t) {
    time_t tt = time_t(t);
    struct tm m = {};
    if (!localtime_r(&tt, &m)) gmtime_r(&tt, &m);
    return m;
}

// The local midnight that begins the day of t.
int64_t day_start(int64_t t) {
    struct tm m = local_tm(t);
    return t - (m.tm_hour * 3600 + m.tm_min * 60 + m.tm_sec);
}

std::string heading_of(int64_t day, int64_t today) {
    static const char* days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
    static const char* months[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
    if (day == today) return "Today";
    struct tm m = local_tm(day + 12 * 3600);
    if (day_start(today + 36 * 3600) == day) return "Tomorrow";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %d %s", days[m.tm_wday % 7], m.tm_mday,
                  months[m.tm_mon % 12]);
    return buf;
}

std::vector<std::string> ics_files(const std::string& folder) {
    std::vector<std::string> v;
    DIR* d = opendir(folder.c_str());
    if (!d) return v;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".ics") == 0) v.push_back(n);
    }
    closedir(d);
    std::sort(v.begin(), v.end());
    return v;
}

// Every ".ics" file of the folder that reads, by name; the last one that did not, to error.
template <class Fn>
void each_calendar(const std::string& folder, std::string* error, Fn fn) {
    for (const std::string& name : ics_files(folder)) {
        auto text = base::read_file(folder + "/" + name, cal_file_max);
        if (!text) continue;
        ical::Calendar cal;
        std::string err;
        if (!ical::ical_read(*text, &cal, &err)) {
            if (error) *error = name + ": " + err;
            continue;
        }
        fn(name, cal);
    }
}

std::string random_uid() {
    uint8_t b[12];
    if (!kivocloud::random_bytes(b, sizeof b)) {
        int64_t t = base::wall_ns();
        for (int i = 0; i < 12; i++) b[i] = uint8_t(t >> (i * 5));
    }
    std::string s;
    static const char* hex = "0123456789abcdef";
    for (uint8_t x : b) s += hex[x >> 4], s += hex[x & 15];
    return s + "@kivoterm";
}

std::string stamp_now() {
    return ical::time_text(
        ical::from_wall_seconds(base::wall_ns() / base::ns_per_s, ical::Time_Kind::Utc, ""));
}

bool read_own(const std::string& folder, ical::Calendar* cal) {
    auto text = base::read_file(folder + "/" + cal_own_file, cal_file_max);
    if (!text) {
        *cal = {};
        return true; // none yet
    }
    std::string err;
    return ical::ical_read(*text, cal, &err);
}

// The caller holds own_lock(folder): a change is read, made and written in one turn, so two
// programs adding at once both keep their event.
bool write_own(const std::string& folder, const std::vector<ical::Event>& events) {
    base::Atomic_Write how;
    how.lock = false;
    return bool(base::write_file_atomic(folder + "/" + cal_own_file,
                                        ical::ical_write(events, stamp_now()), how));
}

// The writers' lock of the own file, taken before it is read for a change.
std::unique_ptr<base::File_Lock> own_lock(const std::string& folder, std::string* message) {
    make_folders(folder);
    auto lock = std::make_unique<base::File_Lock>(folder + "/" + cal_own_file);
    if (lock->fd < 0) {
        *message = std::string("The calendar file ") + cal_own_file + " could not be locked (" +
                   std::strerror(lock->error) + ")";
        return nullptr;
    }
    return lock;
}

} // namespace

std::string cal_folder() {
    std::string d = app_dir_parts(App_Dir_Kind::Data);
    return d.empty() ? d : d + "/calendar";
}

std::vector<Cal_Row> cal_week_rows(const std::string& folder, int64_t now, std::string* error) {
    const int64_t today = day_start(now);
    const int64_t end = day_start(today + int64_t(cal_days) * 86400 + 12 * 3600);
    struct Found {
        int64_t start, end;
        bool all_day;
        Cal_Row row;
    };
    std::vector<Found> found;
    each_calendar(folder, error, [&](const std::string& name, const ical::Calendar& cal) {
        for (const ical::Event& e : cal.events)
            for (const ical::Occurrence& o :
                 ical::occurrences(cal, e, now, end, local_offset(now), 500)) {
                Cal_Row r;
                r.title = e.summary.empty() ? "(no title)" : e.summary;
                r.right = e.location;
                r.uid = e.uid;
                r.ours = name == cal_own_file;
                int64_t s = o.start_utc;
                if (o.all_day) {
                    // A whole day counts in local time, from its first day shown on.
                    s = ical::wall_seconds(o.start) - local_offset(o.start_utc);
                    r.time = "All day";
                } else {
                    struct tm m = local_tm(s);
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "%02d:%02d", m.tm_hour, m.tm_min);
                    r.time = buf;
                }
                r.start_utc = s;
                if (!o.all_day) {
                    r.end_utc = o.end_utc;
                    found.push_back({std::max(s, today), o.end_utc, false, std::move(r)});
                    continue;
                }
                // A whole-day event of several days shows on each of them.
                const int64_t days =
                    std::max<int64_t>(1, (o.end_utc - o.start_utc + 43200) / 86400);
                for (int64_t k = 0; k < days && k < 366; k++) {
                    const int64_t d = day_start(s + k * 86400 + 12 * 3600);
                    if (d + 86400 <= now || d >= end) continue;
                    r.end_utc = d + 86400;
                    found.push_back({std::max(d, today), d + 86400, true, r});
                }
            }
    });
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.all_day && !b.all_day;
    });
    std::vector<Cal_Row> rows;
    int64_t shown_day = -1;
    for (Found& f : found) {
        int64_t d = day_start(f.start);
        if (d >= end) continue;
        if (d != shown_day) {
            Cal_Row h;
            h.heading = heading_of(d, today);
            rows.push_back(h);
            shown_day = d;
        }
        rows.push_back(std::move(f.row));
    }
    return rows;
}

std::vector<Cal_Alarm> cal_alarms(const std::string& folder, int64_t from, int64_t to) {
    std::vector<Cal_Alarm> out;
    each_calendar(folder, nullptr, [&](const std::string& name, const ical::Calendar& cal) {
        const bool own = name == cal_own_file;
        for (const ical::Event& e : cal.events) {
            std::vector<ical::Alarm> alarms;
            for (const ical::Alarm& a : e.alarms)
                if (a.action != "EMAIL") alarms.push_back(a);
            if (e.alarms.empty() && own && e.start.kind != ical::Time_Kind::Date) {
                ical::Alarm d;
                d.offset_s = cal_default_alarm_s;
                alarms.push_back(d);
            }
            if (alarms.empty()) continue;
            // An occurrence whose alarm can fall in the span starts within the alarms' lead and
            // lag of it (a day more for the length of the event and the repeats).
            int64_t reach = 86400;
            for (const ical::Alarm& a : alarms)
                if (!a.absolute)
                    reach =
                        std::max(reach, std::abs(a.offset_s) + a.repeat * a.repeat_every_s + 86400);
            reach = std::min<int64_t>(reach, 3 * ical::max_alarm_offset_s);
            auto add = [&](const ical::Occurrence& o, const ical::Alarm& a, int64_t t) {
                Cal_Alarm x;
                x.fire_utc = t;
                x.key = e.uid + "@" + std::to_string(a.absolute ? 0 : o.start_utc) + "@" +
                        std::to_string(t);
                x.title = e.summary.empty() ? "(no title)" : e.summary;
                if (o.all_day) {
                    x.body = "All day";
                } else if (o.start_utc != 0) { // an alarm at a moment may come before none
                    struct tm m = local_tm(o.start_utc);
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "%02d:%02d", m.tm_hour, m.tm_min);
                    x.body = buf;
                }
                if (!e.location.empty()) x.body += " \u00b7 " + e.location;
                if (!a.description.empty() && a.description != e.summary)
                    x.body += "\n" + a.description;
                out.push_back(std::move(x));
            };
            for (const ical::Occurrence& o :
                 ical::occurrences(cal, e, from - reach, to + reach, local_offset(from), 2000))
                for (const ical::Alarm& a : alarms)
                    if (!a.absolute)
                        for (int64_t t : ical::alarm_times(cal, a, o, local_offset(o.start_utc)))
                            if (t > from && t <= to) add(o, a, t);
            // An alarm at a moment goes off once, told with the occurrence it comes before.
            for (const ical::Alarm& a : alarms) {
                if (!a.absolute) continue;
                ical::Occurrence none;
                const std::vector<int64_t> ts = ical::alarm_times(cal, a, none);
                for (int64_t t : ts) {
                    if (t <= from || t > to) continue;
                    std::vector<ical::Occurrence> next =
                        ical::occurrences(cal, e, t, t + 366 * 86400, local_offset(t), 1);
                    add(next.empty() ? none : next[0], a, t);
                }
            }
        }
    });
    std::stable_sort(out.begin(), out.end(), [](const Cal_Alarm& a, const Cal_Alarm& b) {
        return a.fire_utc < b.fire_utc;
    });
    return out;
}

std::vector<Cal_Alarm> cal_alarms_due(Calendar_State& c, int64_t now) {
    std::vector<Cal_Alarm> due;
    std::lock_guard<std::mutex> l(c.lock);
    if (c.alarms_done_utc == 0) c.alarms_done_utc = now;
    if (now <= c.alarms_done_utc) return due;
    for (const Cal_Alarm& a : c.alarms)
        if (a.fire_utc > c.alarms_done_utc && a.fire_utc <= now &&
            a.fire_utc > now - cal_alarm_late_s)
            due.push_back(a);
    c.alarms_done_utc = now;
    return due;
}

quickadd::Date_Order cal_date_order(std::string_view setting) {
    if (setting == "dmy") return quickadd::Date_Order::Dmy;
    if (setting == "mdy") return quickadd::Date_Order::Mdy;
    if (setting == "ymd") return quickadd::Date_Order::Ymd;
    std::string country = env_text("KIVOTERM_COUNTRY");
    // A locale is "ll_CC" with an encoding or modifier after it.
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        if (!country.empty()) break;
        const std::string locale = env_text(name);
        const size_t at = locale.find('_');
        if (at != std::string::npos && locale.size() >= at + 3) country = locale.substr(at + 1, 2);
    }
    for (char& c : country) c = (char)std::toupper((unsigned char)c);
    return quickadd::date_order_of_country(country);
}

std::string cal_date_order_in_file() {
    const std::string dir = app_dir_parts(App_Dir_Kind::Config);
    std::string file;
    if (!dir.empty())
        if (auto text = base::read_file(dir + "/kivorc", 1 << 20)) file = std::move(*text);
    std::string value = "auto";
    std::string_view rest = file;
    auto trim = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
            v.remove_suffix(1);
        return v;
    };
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos && trim(line.substr(0, eq)) == "calendar_date_order")
            value = std::string(trim(line.substr(eq + 1))); // a later line wins
    }
    return value;
}

bool cal_add(const std::string& folder, std::string_view text, int64_t now, std::string* message,
             quickadd::Date_Order order) {
    struct tm t = local_tm(now);
    quickadd::Parsed p;
    const bool titled = quickadd::quick_parse(text, {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday}, &p,
                                              t.tm_hour * 60 + t.tm_min, order);
    if (!p.bad_words.empty()) {
        *message = "\"" + p.bad_words + "\" is not a " + p.bad_what + " (" + p.bad_why +
                   "): nothing was added";
        return false;
    }
    if (!titled) {
        *message = "Say what it is, e.g. \"Dentist fri 14:00 1h\"";
        return false;
    }
    auto lock = own_lock(folder, message);
    if (!lock) return false;
    ical::Calendar cal;
    if (!read_own(folder, &cal)) {
        *message = std::string("The calendar file ") + cal_own_file + " could not be read";
        return false;
    }
    ical::Event e;
    e.uid = random_uid();
    e.summary = p.title;
    const int64_t day = ical::days_from_civil(p.day.year, p.day.month, p.day.day);
    if (p.timed) {
        const int64_t s = day * 86400 + p.hour * 3600 + p.minute * 60;
        e.start = ical::from_wall_seconds(s, ical::Time_Kind::Floating, "");
        e.end = ical::from_wall_seconds(s + p.minutes * 60, ical::Time_Kind::Floating, "");
    } else {
        const int64_t days = std::max<int64_t>(1, (p.minutes + 1439) / 1440);
        e.start = ical::from_wall_seconds(day * 86400, ical::Time_Kind::Date, "");
        e.end = ical::from_wall_seconds((day + days) * 86400, ical::Time_Kind::Date, "");
    }
    e.has_end = true;
    cal.events.push_back(e);
    if (!write_own(folder, cal.events)) {
        *message = "The calendar file could not be written";
        return false;
    }
    char buf[64];
    if (p.timed)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", p.day.year, p.day.month,
                      p.day.day, p.hour, p.minute);
    else std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.day.year, p.day.month, p.day.day);
    *message = "Added " + p.title + ", " + buf;
    return true;
}

bool cal_remove(const std::string& folder, std::string_view uid, std::string* message) {
    auto lock = own_lock(folder, message);
    if (!lock) return false;
    ical::Calendar cal;
    if (!read_own(folder, &cal)) {
        *message = "The calendar file could not be read";
        return false;
    }
    auto it = std::find_if(cal.events.begin(), cal.events.end(),
                           [&](const ical::Event& e) { return e.uid == uid; });
    if (it == cal.events.end()) {
        *message = "That event is not in KivoTerm's own calendar file";
        return false;
    }
    std::string title = it->summary;
    cal.events.erase(it);
    if (!write_own(folder, cal.events)) {
        *message = "The calendar file could not be written";
        return false;
    }
    *message = "Removed " + title;
    return true;
}

Calendar_State::~Calendar_State() {
    {
        std::lock_guard<std::mutex> l(lock);
        stopping = true;
        wake.notify_all();
    }
    if (worker.joinable()) worker.join();
}

namespace {

void cal_worker(Calendar_State* c) {
    std::unique_lock<std::mutex> l(c->lock);
    bool first = true;
    while (!c->stopping) {
        if (!first && c->jobs.empty()) c->wake.wait_for(l, std::chrono::seconds(30));
        first = false;
        if (c->stopping) break;
        std::deque<std::pair<int, std::string>> jobs;
        jobs.swap(c->jobs);
        l.unlock();
        std::string message;
        for (auto& [kind, text] : jobs) {
            if (kind == 0)
                cal_add(c->folder, text, base::wall_ns() / base::ns_per_s, &message,
                        c->date_order.load());
            else if (kind == 1) cal_remove(c->folder, text, &message);
        }
        const int64_t now = base::wall_ns() / base::ns_per_s;
        std::vector<Cal_Row> rows = cal_week_rows(c->folder, now);
        std::vector<Cal_Alarm> alarms =
            cal_alarms(c->folder, now - cal_alarm_late_s, now + cal_alarm_ahead_s);
        l.lock();
        c->rows = std::move(rows);
        c->alarms = std::move(alarms);
        if (!message.empty()) {
            c->status = message;
            c->status_ns = base::monotonic_raw_ns();
        }
        c->fresh.store(1);
        if (c->wake_main) c->wake_main();
    }
}

} // namespace

void cal_start(Calendar_State& c, std::string folder, void (*wake_main)()) {
    std::lock_guard<std::mutex> l(c.lock);
    if (c.worker.joinable()) return;
    c.folder = std::move(folder);
    c.wake_main = wake_main;
    c.worker = std::thread(cal_worker, &c);
}

void cal_ask(Calendar_State& c, int kind, std::string text) {
    std::lock_guard<std::mutex> l(c.lock);
    c.jobs.emplace_back(kind, std::move(text));
    c.wake.notify_all();
}

int cal_main(const std::vector<std::string>& args) {
    std::string folder = cal_folder();
    if (folder.empty()) {
        std::fprintf(stderr, "kivoterm: there is no folder for the calendar\n");
        return 1;
    }
    const int64_t now = base::wall_ns() / base::ns_per_s;
    if (!args.empty() && args[0] == "add") {
        std::string text;
        for (size_t i = 1; i < args.size(); i++) text += (i > 1 ? " " : "") + args[i];
        std::string message;
        bool ok = cal_add(folder, text, now, &message, cal_date_order(cal_date_order_in_file()));
        std::fprintf(ok ? stdout : stderr, "%s%s\n", ok ? "" : "kivoterm: ", message.c_str());
        return ok ? 0 : 1;
    }
    if (!args.empty()) {
        std::fprintf(stderr, "kivoterm: usage: kivoterm cal [add WORDS...]\n");
        return 1;
    }
    std::string error;
    std::vector<Cal_Row> rows = cal_week_rows(folder, now, &error);
    if (!error.empty()) std::fprintf(stderr, "kivoterm: %s\n", error.c_str());
    if (rows.empty()) std::printf("Nothing coming in the next week\n");
    for (const Cal_Row& r : rows) {
        if (!r.heading.empty()) std::printf("%s\n", r.heading.c_str());
        else
            std::printf("  %-7s  %s%s%s\n", r.time.c_str(), r.title.c_str(),
                        r.right.empty() ? "" : "  \u00b7 ", r.right.c_str());
    }
    return 0;
}

} // namespace app
