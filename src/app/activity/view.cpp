// The Activity card's rows from the published process table (filter, the session host's
// processes folded into one name, one row per program, the sort), the selection that follows
// its row through rebuilds, the two-press end and the priority steps; the card's opening and
// the frame's tick. Entry points in activity.h; covered by src/app/activity/test/activity_test.cpp.
#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "base/clock.h"
#include "base/utf8.h"
#include "regex/unicode.h"
#include "src/app/activity/activity.h"
#include "src/app/core/app.h"
#include "src/app/settings/change.h"
#include "src/app/settings/desc.h"
#include "touchscroll/slots.h"

namespace app {

namespace {

constexpr std::string_view host_name = "kivoterm-host";
// Four seconds. A press exactly at the limit already counts as expired: act_end_press tests with
// <, while act_warning and activity_tick test with >=.
constexpr int64_t confirm_ns = 4'000'000'000;

int sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

} // namespace

// Lowercases for comparison. ASCII takes the short path; other valid code points go through the
// regex tables, and invalid bytes are copied unchanged so that no input is dropped.
std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = (uint8_t)s[i];
        if (c < 0x80) {
            out += (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : (char)c;
            ++i;
            continue;
        }
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        if (d.valid) base::utf8_append(out, (uint32_t)regex::simple_lower((int32_t)d.cp));
        else out.append(s.substr(i, d.len));
        i += d.len;
    }
    return out;
}

// The result views either the argument or the constant, so the argument's text must outlive it.
// The prefix includes the trailing dash: "kivoterm-host-7" becomes "kivoterm-host", which is
// itself returned unchanged.
std::string_view folded_name(std::string_view name) {
    if (name.size() >= 14 && name.substr(0, 14) == "kivoterm-host-") return host_name;
    return name;
}

// The position found here selects the case in act_row_less, so the order of sort_keys and those
// cases must agree. An unknown key falls back to 0, the CPU order.
int sort_index_of(std::string_view key) {
    for (int i = 0; i < 7; ++i)
        if (sort_keys[i] == key) return i;
    return 0;
}

// A negative s puts a first. CPU, memory, GPU and threads run from high to low, while name, pid
// and nice run from low to high. With CPU 30 against 10, sign(10 - 30) is -1 and the 30 leads.
// Reversing flips only the chosen key; ties still go by name, then pid, upwards, so equal rows
// don't swap places between rebuilds.
bool act_row_less(const Act_Row& a, const Act_Row& b, int sort_index, bool reversed) {
    int s = 0;
    switch (sort_index) {
    case 0: s = sign((double)b.cpu - (double)a.cpu); break;
    case 1:
        // Compared rather than subtracted, because an unsigned difference below zero would wrap to
        // a huge positive value.
        s = (uint64_t)b.mem > (uint64_t)a.mem ? 1 : (uint64_t)b.mem < (uint64_t)a.mem ? -1 : 0;
        break;
    case 2: s = sign((double)b.gpu - (double)a.gpu); break;
    case 3: {
        int c = lower(a.name).compare(lower(b.name));
        s = c < 0 ? -1 : c > 0 ? 1 : 0;
        break;
    }
    case 4: s = a.pid < b.pid ? -1 : a.pid > b.pid ? 1 : 0; break;
    case 5: s = a.threads > b.threads ? -1 : a.threads < b.threads ? 1 : 0; break;
    case 6: s = a.nice < b.nice ? -1 : a.nice > b.nice ? 1 : 0; break;
    default: break;
    }
    if (s != 0) return reversed ? s > 0 : s < 0;
    int c = a.name.compare(b.name);
    if (c != 0) return c < 0;
    return a.pid < b.pid;
}

// Rebuilds only for a new generation of rows or when view_stale is set. A changed filter, grouping
// or sort therefore shows at once only if view_stale is set along with it.
void act_view_fresh(Activity_State& a, const Setting_Vars& v) {
    if (a.rows_generation == a.seen_generation && !a.view_stale) return;
    a.seen_generation = a.rows_generation;
    a.view_stale = false;
    a.view_rows.clear();
    a.grouped = v.activity_group;
    const std::string filter = lower(a.filter);
    std::unordered_map<std::string_view, size_t> index;
    index.reserve(256);
    char pid_text[24];
    for (const sysmon::Proc_Row& p : a.rows) {
        // The filter sees the process's own name before folding, or any run of digits in its pid:
        // "12" keeps pid 3124. A group's sums and count thus cover only the processes that passed.
        if (!filter.empty() && lower(p.name).find(filter) == std::string::npos) {
            std::snprintf(pid_text, sizeof pid_text, "%lld", (long long)p.pid);
            if (std::string_view(pid_text).find(filter) == std::string_view::npos) continue;
        }
        std::string_view name = folded_name(p.name);
        if (a.grouped) {
            auto it = index.find(name);
            if (it != index.end()) {
                Act_Row& r = a.view_rows[it->second];
                r.cpu += p.cpu;
                r.mem += p.mem;
                // Negative values stay out of the sum: a row at -1 that meets 5 becomes 5, not 4.
                // If no process has a positive value, the first one's stands.
                if (p.gpu > 0) r.gpu = std::max(r.gpu, 0.0f) + p.gpu;
                ++r.count;
                r.threads += p.threads;
                // Zero marks a row that merged several processes; a group of one keeps its real
                // pid. The nice value remains that of the first process.
                r.pid = 0;
                continue;
            }
            // Must come before the push_back, while the size is still the new row's position.
            // Positions stay valid when the vector grows, where pointers would not.
            index.emplace(name, a.view_rows.size());
        }
        if (a.view_rows.size() == a.view_rows.capacity())
            a.view_rows.reserve(std::max<size_t>(a.view_rows.capacity() * 2, 8));
        a.view_rows.push_back({name, p.pid, 1, p.threads, p.nice, p.nice_ok, p.cpu, p.mem, p.gpu});
    }
    a.sort_index = sort_index_of(v.activity_sort);
    const int si = a.sort_index;
    const bool rev = a.sort_reversed;
    if (a.view_rows.size() >= 2)
        std::sort(a.view_rows.begin(), a.view_rows.end(),
                  [&](const Act_Row& x, const Act_Row& y) { return act_row_less(x, y, si, rev); });
    // Once the selected row has gone or is filtered out, an armed end must not linger for a later
    // press.
    if (act_selected_index(a) < 0) a.confirm = Act_Confirm::None;
    a.cmdline_pid.exchange(act_selected_pid(a));
}

// Grouped rows match by name alone, since a merged row has no pid. Ungrouped rows need both name
// and pid, so a pid reused by another program doesn't inherit the selection. The index holds only
// until the next rebuild.
int64_t act_selected_index(const Activity_State& a) {
    if (a.selected_name.empty()) return -1;
    for (size_t i = 0; i < a.view_rows.size(); ++i) {
        const Act_Row& r = a.view_rows[i];
        if (r.name == a.selected_name && (a.grouped || r.pid == a.selected_pid)) return (int64_t)i;
    }
    return -1;
}

int64_t act_selected_pid(const Activity_State& a) {
    int64_t i = act_selected_index(a);
    if (i < 0) return 0;
    const Act_Row& r = a.view_rows[(size_t)i];
    if (r.pid != 0) return r.pid;
    // A merged row is represented by the first process in the table with its folded name.
    for (const sysmon::Proc_Row& p : a.rows)
        if (folded_name(p.name) == a.selected_name) return p.pid;
    return 0;
}

// Out-of-range indexes are clamped: among 5 rows, -3 selects row 0 and 9 selects row 4. An empty
// view leaves the selection as it was. Moving the selection disarms a pending end, so a press
// meant for one row cannot confirm another.
void act_select(Activity_State& a, int64_t index) {
    if (a.view_rows.empty()) return;
    index = std::clamp<int64_t>(index, 0, (int64_t)a.view_rows.size() - 1);
    const Act_Row& r = a.view_rows[(size_t)index];
    a.selected_name = std::string(r.name);
    a.selected_pid = r.pid;
    a.confirm = Act_Confirm::None;
    a.cmdline_pid.exchange(act_selected_pid(a));
}

// Each pid travels with its start time, as a pid alone may be reused by a later process.
std::vector<Act_Target> act_targets(const Activity_State& a) {
    std::vector<Act_Target> out;
    if (act_selected_index(a) < 0) return out;
    for (const sysmon::Proc_Row& p : a.rows)
        if (folded_name(p.name) == a.selected_name && (a.grouped || p.pid == a.selected_pid))
            out.push_back({p.pid, p.started});
    return out;
}

// The first press arms and a second of the same kind within the limit queues the operation. End at
// 0 s followed by Force at 1 s only re-arms as Force, which then needs another Force before 5 s.
// The time must come from base::monotonic_raw_ns, against which activity_tick measures confirm_at.
void act_end_press(Activity_State& a, bool force, int64_t now) {
    if (act_selected_index(a) < 0) return;
    Act_Confirm want = force ? Act_Confirm::Force : Act_Confirm::End;
    if (a.confirm == want && now - a.confirm_at < confirm_ns) {
        act_queue(a, force ? Act_Op_Kind::Force : Act_Op_Kind::End, 0, act_targets(a),
                  a.selected_name);
        a.confirm = Act_Confirm::None;
        return;
    }
    a.confirm = want;
    a.confirm_at = now;
}

void act_priority_step(Activity_State& a, int step) {
    int64_t i = act_selected_index(a);
    if (i < 0) return;
    int p = (int)sysmon::priority_of(a.view_rows[(size_t)i].nice) + step;
    // Also keeps the index into priority_nice within the levels; a step past either end queues the
    // end level again.
    p = std::clamp(p, (int)sysmon::Priority::Low, (int)sysmon::Priority::High);
    act_queue(a, Act_Op_Kind::Renice, sysmon::priority_nice[p], act_targets(a), a.selected_name);
}

std::string act_warning(const Activity_State& a, int64_t now) {
    int64_t i = act_selected_index(a);
    if (i < 0 || a.confirm == Act_Confirm::None || now - a.confirm_at >= confirm_ns) return {};
    const Act_Row& r = a.view_rows[(size_t)i];
    const char* verb = a.confirm == Act_Confirm::Force ? "Force end" : "End";
    char buf[512];
    if (r.name.substr(0, host_name.size()) == host_name) {
        std::snprintf(buf, sizeof buf,
                      "%s KivoTerm's session host? Every kept split ends with it. Press again.",
                      verb);
        return buf;
    }
    // Looks for the window's own pid in the table, because a merged row's pid is 0 and could not
    // match it.
    for (const sysmon::Proc_Row& p : a.rows)
        if (p.pid == a.own_pid && p.name == r.name) {
            std::snprintf(buf, sizeof buf, "%s KivoTerm itself, this window? Press again.", verb);
            return buf;
        }
    // Copied because %s needs a terminating null, which a view does not guarantee.
    std::string name(r.name);
    if (r.count == 1)
        std::snprintf(buf, sizeof buf, "%s %s (PID %lld)? Press again.", verb, name.c_str(),
                      (long long)r.pid);
    else
        std::snprintf(buf, sizeof buf, "%s all %lld %s processes? Press again.", verb,
                      (long long)r.count, name.c_str());
    return buf;
}

void act_scroll_top(App& app, Activity_State& a) {
    touchscroll::set_drop(app.wins.scrollers, &a.scroll, 0);
    a.gliding = false;
}

void activity_toggle(App& app) {
    Activity_State& a = activity_state(app);
    bool was = a.open.exchange(!a.open.load());
    if (!was) {
        // The card and the status line's meters read the same samples; switched on as any
        // setting change is (saved, logged, told), so Preferences and kivorc agree.
        if (!app.settings.vars.system_meters)
            (void)setting_change(app.settings, "system_meters", "on", Change_By::Menu);
        activity_start(a);
        std::lock_guard<std::mutex> g(a.lock);
        a.rows_at = 0;
    } else {
        std::lock_guard<std::mutex> g(a.lock);
        a.filter.clear();
        a.confirm = Act_Confirm::None;
        // The generation may not have moved, so without this the reopened card would still show
        // the filtered rows.
        a.view_stale = true;
        act_scroll_top(app, a);
    }
    if (app.wins.focused) app.wins.focused->dirty = true;
    for (Window* w : app.wins.windows) w->dirty = true;
}

void activity_tick(App& app) {
    const Setting_Vars& v = app.settings.vars;
    bool mem_alarm = false;
    for (const Pane* p : app.wins.panes)
        if (p->alarm_kinds >> 6 & 1) mem_alarm = true;
    if (!app.activity.p && !v.split_memory && !v.system_meters && !mem_alarm) return;
    Activity_State& a = activity_state(app);
    a.procs_wanted.store(v.split_memory || mem_alarm);
    if (v.split_memory || v.system_meters || mem_alarm || a.open.load()) activity_start(a);
    bool redraw = false;
    // Reads and clears in one step, so a flag raised after this point is left for the next tick.
    const bool fresh = a.fresh.exchange(false);
    {
        std::lock_guard<std::mutex> g(a.lock);
        // A new sample redraws only what shows it: the card, the memory readout, or meters
        // that would look different (an idle window stays still while the load does).
        if (fresh) {
            std::string look = v.system_meters ? meters_look(a.sample) : std::string();
            redraw = a.open.load() || v.split_memory || look != a.meters_shown;
            a.meters_shown = std::move(look);
        }
        // Expiry needs its own redraw, since the warning would otherwise stay on screen until
        // something else drew the window.
        if (a.confirm != Act_Confirm::None &&
            base::monotonic_raw_ns() - a.confirm_at >= confirm_ns) {
            a.confirm = Act_Confirm::None;
            redraw = true;
        }
    }
    if (redraw)
        for (Window* w : app.wins.windows) w->dirty = true;
}

} // namespace app
