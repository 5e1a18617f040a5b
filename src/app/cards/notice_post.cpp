// Notices and the desktop. Covered by src/app/cards/test/notice_test.cpp and
// src/app/program/test/notice_desktop_test.py.
#include "src/app/cards/notice_post.h"

#include <cstdlib>
#include <thread>
#include <unordered_map>

#include "base/clock.h"
#include "base/json.h"
#include "base/text.h"
#include "src/app/cards/alarms.h"
#include "src/app/cards/notifications.h"
#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"
#include "term/blocks.h"

namespace app {

namespace {

struct Notices {
    notify::Notifier notifier;
    // Lives as long as the program: the desktop threads hold it while their notices are up.
    notify::Deliver_State deliver;
    notify::Quiet_State quiet;
    std::atomic<uint64_t> told{0};
    std::atomic<bool> busy{false}; // a delivery thread is handing a notice to the desktop
    uint64_t refused = 0;          // nothing counts a notice refused yet
    int64_t last_split = 0;
    std::unordered_map<int64_t, int64_t> started_ns; // by split: its running command's start
};

Notices& state() {
    static Notices* n = [] {
        auto* s = new Notices;
        s->notifier = notify::make_notifier(notify::terminal_kinds(), "KivoTerm");
        s->deliver.wake = [](void*) { main_wake(); };
        return s;
    }();
    return *n;
}

// The switches follow the settings as they are when a notice comes.
void switches_apply(App& app, notify::Notifier& n) {
    const Setting_Vars& v = app.settings.vars;
    n.on = v.notify_all;
    const bool kinds[] = {v.notify_commands, v.notify_agents, v.notify_rules, v.notify_alarms,
                          v.notify_account};
    for (size_t k = 0; k < n.kind_on.size() && k < std::size(kinds); ++k) n.kind_on[k] = kinds[k];
}

int64_t wall_secs() { return base::wall_ns() / 1'000'000'000; }

// A click on a notice: its split's tab shown and the split focused, its window (or, for a
// notice of no split, the window last used) brought forward, restored when iconified; a notice
// of no split opens the notifications list there.
void click_take(App& app, Notices& n) {
    if (!n.deliver.clicked.exchange(false)) return;
    {
        std::lock_guard<std::mutex> held(n.deliver.lock);
        n.deliver.payload_len = 0;
    }
    const int64_t split = n.last_split;
    Pane* p = split ? pane_by_id(app, split) : nullptr;
    if (p) split_focus(app, p);
    Window* w = p ? window_of(p) : app.wins.focused;
    if (!w) return;
    const Win_Sys& sys = app.wins.sys;
    if (w->handle && sys.iconified && sys.restore && sys.iconified(w->handle))
        sys.restore(w->handle);
    if (w->handle && sys.show) sys.show(w->handle);
    win_focus(app, w);
    if (split == 0) (void)notif_open(app, *w, {});
    w->dirty = true;
}

} // namespace

void notices_settings_changed(App& app) { switches_apply(app, notifier()); }

notify::Notifier& notifier() { return state().notifier; }

notify::Deliver_State& notice_deliverer() { return state().deliver; }

uint64_t notices_told() { return state().told.load(); }

void notice_tell(App&, std::string_view title, std::string_view body, int64_t split) {
    Notices& n = state();
    n.last_split = split;
    // A test run tells nothing to the desktop unless it asks for it.
    if (test_run() && !env_set("KIVOTERM_NOTIFY_REAL")) {
        n.told.fetch_add(1);
        return;
    }
    // One delivery at a time: a notice told while another is being handed over is dropped.
    if (n.busy.exchange(true)) return;
    try {
        std::thread([&n, name = n.notifier.program, t = std::string(title), b = std::string(body)] {
            Thread_Start started("notice");
            if (notify::deliver_show(n.deliver, name, t, b)) n.told.fetch_add(1);
            n.busy.store(false);
        }).detach();
    } catch (...) {
        n.busy.store(false); // no thread to be had: the notice is dropped
    }
}

void notice_post(App& app, Pane& p, notify::Kind kind, std::string_view title,
                 std::string_view body) {
    Notices& n = state();
    switches_apply(app, n.notifier);
    // A notice of a kind that is on fires the split's beacon, seen or not.
    const size_t k = size_t(kind);
    if (n.notifier.on && k < n.notifier.kind_on.size() && n.notifier.kind_on[k] &&
        app.hooks.beacon_fire)
        app.hooks.beacon_fire(app, &p, title);
    Window* w = window_of(&p);
    if (w && w->has_focus && p.tab == w->current_tab) return; // the person sees it
    notify::Notice notice;
    notice.kind = kind;
    notice.title = title;
    notice.body = body;
    notice.split = std::to_string(p.id);
    bool quiet = notify::quiet_ask(n.quiet, base::wall_ns());
    if (notify::post(n.notifier, std::move(notice), wall_secs(), quiet) ==
        notify::Post_Result::Shown)
        notice_tell(app, title, body, p.id);
}

namespace {

// A notice that belongs to no split, through the notifier's policy for its kind.
void notice_post_unsplit(App& app, notify::Kind kind, std::string_view title, std::string_view body,
                         std::string_view thread = {}) {
    Notices& n = state();
    switches_apply(app, n.notifier);
    notify::Notice notice;
    notice.kind = kind;
    notice.title = title;
    notice.body = body;
    notice.thread = thread;
    bool quiet = notify::quiet_ask(n.quiet, base::wall_ns());
    if (notify::post(n.notifier, std::move(notice), wall_secs(), quiet) ==
        notify::Post_Result::Shown)
        notice_tell(app, title, body, 0);
}

} // namespace

void notice_post_alarm(App& app, std::string_view title, std::string_view body) {
    notice_post_unsplit(app, notify::Alarm, title, body);
}

void notice_post_quiet(App& app, std::string_view title, std::string_view body,
                       std::string_view thread) {
    for (Window* w : app.wins.windows)
        if (w->has_focus) return;
    notice_post_unsplit(app, notify::Account, title, body, thread);
}

void command_notices(App& app, Pane& p, const std::vector<term::Cmd_Event>& events) {
    Notices& n = state();
    for (const term::Cmd_Event& ev : events) {
        if (!ev.finished) {
            n.started_ns[p.id] = ev.time_ns > 0 ? ev.time_ns : base::wall_ns();
            continue;
        }
        alarm_done(app, p);
        auto it = n.started_ns.find(p.id);
        if (it == n.started_ns.end()) continue;
        int64_t ended = ev.time_ns > 0 ? ev.time_ns : base::wall_ns();
        int64_t secs = (ended - it->second) / 1'000'000'000;
        n.started_ns.erase(it);
        bool failed = ev.exit_code != 0 && ev.exit_code != -1;
        const Setting_Vars& v = app.settings.vars;
        if (v.notify_commands && secs >= v.notify_long_secs) {
            std::string title =
                failed ? base::str_printf("A command failed, status %lld", (long long)ev.exit_code)
                       : std::string("A command finished");
            notice_post(
                app, p, notify::Command, title,
                base::str_printf("Split %lld, after %lld s", (long long)p.id, (long long)secs));
        }
        Window* w = window_of(&p);
        if (w && p.tab != w->current_tab) {
            p.tab->mark = failed ? Tab_Mark::Done_Failed : Tab_Mark::Done_Ok;
            w->dirty = true;
        }
    }
}

void notices_tick(App& app) {
    Notices& n = state();
    switches_apply(app, n.notifier);
    // The desktop is asked (a program run) only while something waits to be shown: an idle
    // window starts nothing.
    bool quiet = notify::waiting(n.notifier) ? notify::quiet_ask(n.quiet, base::wall_ns())
                                             : n.quiet.quiet.load();
    for (notify::Due& d : notify::take_due(n.notifier, wall_secs(), quiet)) {
        std::string body = d.count < 2
                               ? d.notice.body
                               : base::str_printf("%lld like this; the last: %s",
                                                  (long long)d.count, d.notice.body.c_str());
        notice_tell(app, d.notice.title, body, std::strtoll(d.notice.split.c_str(), nullptr, 10));
    }
    click_take(app, n);
}

ctl::Answer ctl_notices(App&, const ctl::Words& words) {
    Notices& n = state();
    const notify::Notifier& nf = n.notifier;
    bool json = words.size() >= 2 && words[1] == "--json";
    // Nothing marks a kept notice read yet: every kept one is unread.
    size_t unread = nf.history.size();
    unsigned long long told = n.told.load(), refused = n.refused;
    if (!json) {
        std::string out =
            base::str_printf("told %llu, refused %llu, unread %zu\n", told, refused, unread);
        for (const notify::Notice& x : nf.history)
            out += nf.kinds[x.kind].name + "\t" + x.split + "\t" + x.title + "\t" + x.body + "\n";
        return ctl::done(out);
    }
    std::string out = base::str_printf(
        "{\"told\":%llu,\"refused\":%llu,\"unread\":%zu,\"notices\":[", told, refused, unread);
    bool first = true;
    for (const notify::Notice& x : nf.history) {
        if (!first) out += ",";
        first = false;
        out += "{\"kind\":\"" + nf.kinds[x.kind].name +
               "\",\"split\":" + base::json_quote(x.split) +
               ",\"title\":" + base::json_quote(x.title) + ",\"body\":" + base::json_quote(x.body) +
               base::str_printf(",\"at\":%lld}", (long long)x.time);
    }
    return ctl::done(out + "]}");
}

} // namespace app
