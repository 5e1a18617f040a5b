// `activity`: opens and closes the Activity card, tells the machine's load and the card's state
// as plain text, lists the sampled processes (text or JSON), sets the card's filter and asks
// the sampler to end or renice one pid (it checks the pid's start time before the signal).
// Entry point ctl_activity (exec.h); covered by src/app/program/test/activity_ctl_test.py.
#include <algorithm>
#include <cstdio>

#include "base/json.h"
#include "ctl/answer.h"
#include "ctl/words.h"
#include "src/app/activity/activity.h"
#include "src/app/cards/activity_card.h"
#include "src/app/core/app.h"
#include "src/app/ctl/exec.h"
#include "src/app/settings/desc.h"

namespace app {

namespace {

const char* tf(bool b) { return b ? "true" : "false"; }

std::string opt_value(const Words& w, std::string_view name) {
    for (size_t i = 0; i + 1 < w.size(); ++i)
        if (w[i] == name) return w[i + 1];
    return {};
}

bool has_flag(const Words& w, std::string_view name) {
    return std::find(w.begin(), w.end(), name) != w.end();
}

// The state text (lock held).
std::string state_text(App& app, Activity_State& a) {
    const Setting_Vars& v = app.settings.vars;
    act_view_fresh(a, v);
    const sysmon::Sample& s = a.sample;
    std::string out;
    char buf[512];
    std::snprintf(buf, sizeof buf, "open %s\nsampled %s\ncpu %.1f\nmem %llu %llu\ngpu %.1f\n",
                  tf(a.open.load()), tf(a.sampled), (double)s.cpu, (unsigned long long)s.mem_used,
                  (unsigned long long)s.mem_total, (double)s.gpu);
    out += buf;
    std::snprintf(buf, sizeof buf, "io %.0f %.0f %.1f %s\n", s.disk_read, s.disk_write,
                  (double)s.disk_busy, rate_text(s.disk_read, s.disk_write).c_str());
    out += buf;
    out += "meters ";
    if (!v.system_meters) out += "off";
    else
        for (int i = 0; i < (v.meters_io ? 4 : 3); ++i) {
            if (i) out += ' ';
            out += meter_words[i];
        }
    out += '\n';
    std::snprintf(
        buf, sizeof buf, "cores %lld\nswap %llu %llu\nuptime %llu\nnet %.0f %.0f\ndisk %.0f %.0f\n",
        (long long)s.core_count, (unsigned long long)s.swap_used, (unsigned long long)s.swap_total,
        (unsigned long long)s.uptime, s.net_rx, s.net_tx, s.disk_read, s.disk_write);
    out += buf;
    int64_t sel = act_selected_index(a);
    std::string sel_name = sel >= 0 ? std::string(a.view_rows[(size_t)sel].name) : "";
    int64_t sel_pid = sel >= 0 ? a.view_rows[(size_t)sel].pid : 0;
    out += "sort " + std::string(sort_keys[sort_index_of(v.activity_sort)]) + "\n";
    out += std::string("group ") + tf(v.activity_group) + "\n";
    out += "filter " + a.filter + "\n";
    out += "rows " + std::to_string(a.view_rows.size()) + "\n";
    out += "selected " + sel_name + " " + std::to_string(sel_pid) + "\n";
    out += "confirm " + std::string(confirm_names[(int)a.confirm]) + "\n";
    out += "last " + a.message + "\n";
    for (size_t i = 0; i < a.view_rows.size() && i < 12; ++i) {
        const Act_Row& r = a.view_rows[i];
        std::snprintf(buf, sizeof buf, "\t%lld\t%lld\t%.1f\t%lld\n", (long long)r.pid,
                      (long long)r.count, (double)r.cpu, (long long)r.mem);
        out += "row\t" + std::string(r.name) + buf;
    }
    return out;
}

ctl::Answer list_text(Activity_State& a, const Words& w) {
    a.forced_samples.exchange(3);
    std::lock_guard<std::mutex> g(a.lock);
    if (a.rows_generation == 0) return ctl::done("looking: ask again in a moment");
    const std::string filter = lower(opt_value(w, "--filter"));
    std::vector<const sysmon::Proc_Row*> rows;
    for (const sysmon::Proc_Row& r : a.rows)
        if (filter.empty() || lower(r.name).find(filter) != std::string::npos) rows.push_back(&r);
    const std::string sort = opt_value(w, "--sort");
    auto by = [&](const sysmon::Proc_Row* x, const sysmon::Proc_Row* y) {
        if (sort == "memory") return x->mem > y->mem;
        if (sort == "pid") return x->pid < y->pid;
        if (sort == "name") return x->name < y->name;
        if (sort == "gpu") return x->gpu > y->gpu;
        return x->cpu > y->cpu;
    };
    std::sort(rows.begin(), rows.end(), by);
    std::string out;
    char buf[256];
    if (has_flag(w, "--json")) {
        out += '[';
        for (size_t i = 0; i < rows.size(); ++i) {
            const sysmon::Proc_Row& r = *rows[i];
            if (i) out += ',';
            std::snprintf(buf, sizeof buf, "{\"pid\":%lld,\"name\":", (long long)r.pid);
            out += buf;
            out += base::json_quote(r.name);
            std::snprintf(buf, sizeof buf,
                          ",\"cpu\":%.2f,\"mem\":%lld,\"gpu\":%.1f,\"ppid\":%lld,\"threads\":%lld,"
                          "\"nice\":%lld,\"nice_ok\":%s,\"started\":%lld}",
                          (double)r.cpu, (long long)r.mem, (double)r.gpu, (long long)r.ppid,
                          (long long)r.threads, (long long)r.nice, tf(r.nice_ok),
                          (long long)r.started);
            out += buf;
        }
        out += ']';
        return ctl::done(out);
    }
    for (const sysmon::Proc_Row* r : rows) {
        std::snprintf(buf, sizeof buf, "%lld\t", (long long)r->pid);
        out += buf + r->name;
        std::snprintf(buf, sizeof buf, "\t%.1f\t%lld\t%.1f\t%lld\t%lld\n", (double)r->cpu,
                      (long long)r->mem, (double)r->gpu, (long long)r->threads, (long long)r->nice);
        out += buf;
    }
    return ctl::done(out);
}

ctl::Answer end_or_renice(Activity_State& a, const Words& w) {
    const std::string& sub = w[1];
    if (w.size() < 3) return ctl::failed("activity end PID [--force] | activity renice PID NICE");
    std::optional<int64_t> pid = ctl::whole_number(w[2]);
    if (!pid || *pid < 1) return ctl::failed("not a PID");
    int64_t nice = 0;
    if (sub == "renice") {
        if (w.size() < 4) return ctl::failed("activity renice PID NICE (-20 to 19)");
        std::optional<int64_t> n = ctl::whole_number(w[3]);
        if (!n || *n < -20 || *n > 19) return ctl::failed("NICE is -20 to 19");
        nice = *n;
    }
    std::lock_guard<std::mutex> g(a.lock);
    // The start time the action is checked against: the table's; a pid the table does not
    // hold (0) is acted on without the check.
    Act_Target t{*pid, 0};
    for (const sysmon::Proc_Row& r : a.rows)
        if (r.pid == *pid) {
            t.started = r.started;
            break;
        }
    Act_Op_Kind kind = sub == "renice"          ? Act_Op_Kind::Renice
                       : has_flag(w, "--force") ? Act_Op_Kind::Force
                                                : Act_Op_Kind::End;
    act_queue(a, kind, nice, {t}, "PID " + std::to_string(*pid));
    return ctl::done("asked: " + sub + " " + std::to_string(*pid) +
                     " (ctl activity shows how it went)");
}

} // namespace

ctl::Answer ctl_activity(App& app, const Words& w) {
    Activity_State& a = activity_state(app);
    const std::string sub = w.size() > 1 ? w[1] : "";
    Window* win = app.wins.focused           ? app.wins.focused
                  : app.wins.windows.empty() ? nullptr
                                             : app.wins.windows.front();
    if (sub == "--open") {
        if (!a.open.load()) activity_toggle(app);
    } else if (sub == "click") {
        if (w.size() < 4) return ctl::failed("activity click X Y");
        std::optional<double> x = ctl::decimal_number(w[2]), y = ctl::decimal_number(w[3]);
        if (!x || !y) return ctl::failed("activity click X Y");
        if (win) activity_click(app, *win, (float)*x, (float)*y);
        return ctl::done("ok");
    } else if (sub == "geometry") {
        return ctl::done(win ? activity_geometry(app, *win) : std::string());
    } else if (sub == "--close" && a.open.load()) activity_toggle(app);
    else if (sub == "filter") {
        {
            std::lock_guard<std::mutex> g(a.lock);
            a.filter = w.size() > 2 ? w[2] : "";
            a.view_stale = true;
            act_scroll_top(app, a);
        }
        for (Window* win : app.wins.windows) win->dirty = true;
    } else if (sub == "list") return list_text(a, w);
    else if (sub == "end" || sub == "renice") return end_or_renice(a, w);
    std::lock_guard<std::mutex> g(a.lock);
    return ctl::done(state_text(app, a));
}

} // namespace app
