// Keep-going. Covered by src/app/ctl/test/exec_test.cpp and
// src/app/program/test/ctl_window_test.py.
#include "src/app/jobs/keep_going.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/clock.h"
#include "base/text.h"
#include "ctl/audit.h"
#include "ctl/words.h"
#include "proc/proc.h"
#include "regex/regex.h"
#include "src/app/core/app.h"
#include "src/app/jobs/agents.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/status_line.h"
#include "term/session/session.h"

namespace app {

using ctl::Answer;
using ctl::done;
using ctl::failed;
using ctl::Words;

// A done command's run: the thread owns a reference, so a state dropped meanwhile costs nothing.
struct Auto_Check {
    enum Result : int { None, Passed, Failed };
    // Starts true, before the thread exists, so a tick that comes before the thread has run its
    // first line still sees a check under way.
    std::atomic<bool> running{true};
    std::atomic<int> result{None};
};

namespace {

// The person's last input in the focused split holds nudges back this long.
constexpr int64_t person_quiet_ns = 2'000'000'000;

// Null when no pane has that id, so a split can be stopped after its pane has gone.
Pane* pane_of(App& app, int64_t split) {
    for (Pane* p : app.wins.panes)
        if (p->id == split) return p;
    return nullptr;
}

void audit(App& app, const std::string& line) {
    ctl::go_audit(app.ctl.server.hooks.audit_path, "continue", line);
}

// Takes a null pane, or one without a window, and does nothing then; auto_stop relies on this.
void redraw(Pane* p) {
    if (Window* w = p ? window_of(p) : nullptr) w->dirty = true;
}

// Runs the command in the folder with /dev/null for its input and output; Passed on status 0.
void check_run(std::shared_ptr<Auto_Check> check, std::string command, std::string folder) {
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // The folder and the command go to the shell as arguments, never as its text.
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "cd -- \"$1\" 2>/dev/null; exec /bin/sh -c \"$2\"", "sh", folder, command};
    pid_t pid = 0;
    bool ok = null_fd >= 0 && proc::spawn(argv, nullptr, {}, null_fd, null_fd, null_fd, &pid);
    if (null_fd >= 0) ::close(null_fd);
    // If nothing was spawned or the wait fails, no exit status is written, and the run must then
    // count as Failed, not Passed.
    int status = 1;
    // Waits as long as the command runs, which is why this has a thread of its own: the frame
    // never blocks on it. A wait cut short by a signal is tried again.
    if (ok)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    check->result = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Auto_Check::Passed
                                                                        : Auto_Check::Failed;
    // Must come after the result is stored: auto_tick reads the result as soon as it sees this
    // false, and in the other order it could read None and nudge a split that is done.
    check->running = false;
}

// Sends the message as a paste and the return separately, as typed text, so that the return is not
// part of the pasted message. The new time restarts the idle wait in auto_tick.
void nudge(App& app, Pane* p, Auto_State& a, term::Session& s, int64_t now) {
    term::session_paste(s, a.message);
    term::session_text(s, "\r");
    ++a.nudges;
    a.last_nudge_ns = now;
    flash(app, *p,
          base::str_printf("nudged %lld", (long long)a.nudges) +
              (a.rounds > 0 ? base::str_printf(" of %lld", (long long)a.rounds) : std::string()));
    audit(app, base::str_printf("split %lld: nudge %lld", (long long)p->id, (long long)a.nudges));
    redraw(p);
}

// Tries the pattern on each screen line by itself, so a match cannot span two lines. An empty
// screen never matches. `re` must not be null; the caller tests it.
bool done_line_shows(App& app, Pane* p, term::Session& s, const regex::Regex* re) {
    std::string screen = screen_text(s);
    regex::Matcher m;
    regex::matcher_init(m, re);
    bool found = false;
    size_t at = 0;
    while (!found && at < screen.size()) {
        size_t nl = screen.find('\n', at);
        std::string_view line(screen.data() + at,
                              (nl == std::string::npos ? screen.size() : nl) - at);
        // Without this a pattern ending in "$" could miss a line that ends in a carriage return.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        found = regex::is_match(m, line);
        // Past the newline, or to the end after the last line. For "a\nb" the start goes 0, 2, 3
        // and the loop ends at 3, the size.
        at = nl == std::string::npos ? screen.size() : nl + 1;
    }
    regex::matcher_destroy(m);
    return found;
}

Auto_Options options_of_settings(App& app) {
    const Setting_Vars& v = app.settings.vars;
    Auto_Options o;
    o.message = ctl::unescape(v.continue_message);
    o.done = v.continue_done;
    o.idle_s = (double)v.continue_idle;
    o.rounds = v.continue_rounds;
    return o;
}

} // namespace

Answer auto_start(App& app, Pane* p, const Auto_Options& o) {
    Split_Ctl& sc = split_ctl(app.ctl.splits, p->id);
    // The run before is dropped first, without a notice, so a pattern that does not parse leaves
    // the split with no keep-going at all.
    sc.keep_going.reset();
    redraw(p);
    auto a = std::make_unique<Auto_State>();
    a->message = o.message;
    a->done_cmd = o.done_cmd;
    // At least one second: 0.2 becomes 1'000'000'000 ns.
    a->idle_ns = (int64_t)(std::max(o.idle_s, 1.0) * 1e9);
    a->rounds = o.rounds; // 0 or below: no limit
    a->minutes = o.minutes;
    a->started_ns = base::monotonic_ns();
    if (!o.done.empty()) {
        regex::Compiled c = regex::compile(o.done, regex::Regex_Options{});
        if (!c.regex)
            return failed("the done pattern does not parse: " +
                          std::string(regex::fixed_text(c.error)));
        a->done = c.regex;
        a->done_text = o.done;
    }
    // After stop_all_rules this is off, and the next auto_tick would end the new run at once.
    app.ctl.splits.rules_on = true;
    // `a` is empty from here on, so the lines below read the state through `sc`.
    sc.keep_going = std::move(a);
    flash(app, *p, "keeps going until done");
    audit(app, base::str_printf("split %lld: on (%lld rounds, %.0f min)", (long long)p->id,
                                (long long)sc.keep_going->rounds, sc.keep_going->minutes));
    return done(base::str_printf("split %lld keeps going until done", (long long)p->id));
}

// Does nothing when the split is not keeping going. An empty reason stops it with no notice and no
// audit line.
void auto_stop(App& app, int64_t split, std::string_view reason) {
    Split_Ctl* sc = split_ctl_find(app.ctl.splits, split);
    if (!sc || !sc->keep_going) return;
    Pane* p = pane_of(app, split);
    if (!reason.empty() && p) flash(app, *p, "stopped: " + std::string(reason));
    if (!reason.empty())
        audit(app, base::str_printf("split %lld: stopped (%.*s) after %lld nudges",
                                    (long long)split, (int)reason.size(), reason.data(),
                                    (long long)sc->keep_going->nudges));
    // Comes after the audit line, which still reads the nudge count. A check under way goes on
    // with its own reference, and its result is dropped.
    sc->keep_going.reset();
    redraw(p);
}

Answer ctl_continue(App& app, Pane* p, const Words& words) {
    if (words.size() >= 3 && words[2] == "off") {
        Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id);
        if (!sc || !sc->keep_going) return done("it was not keeping going");
        auto_stop(app, p->id, "turned off from the control port");
        return done("off");
    }
    // The settings come first and the words given override them. A number that does not parse
    // leaves the idle time or the rounds as set.
    Auto_Options o = options_of_settings(app);
    if (auto m = ctl::arg_value(words, "--message")) o.message = ctl::unescape(*m);
    if (auto d = ctl::arg_value(words, "--done-when")) o.done = *d;
    o.done_cmd = ctl::arg_value(words, "--done-cmd").value_or("");
    if (auto s = ctl::arg_value(words, "--idle"))
        o.idle_s = ctl::decimal_number(*s).value_or(o.idle_s);
    if (auto r = ctl::arg_value(words, "--rounds"))
        if (auto n = ctl::whole_number(*r)) o.rounds = *n;
    // 0 means no time limit, as auto_tick only tests minutes above 0.
    if (auto m = ctl::arg_value(words, "--minutes"))
        o.minutes = ctl::decimal_number(*m).value_or(0);
    return auto_start(app, p, o);
}

void auto_tick(App& app) {
    Ctl_Splits& all = app.ctl.splits;
    int64_t now = base::monotonic_ns();
    for (Pane* p : app.wins.panes) {
        Split_Ctl* sc = split_ctl_find(all, p->id);
        if (!sc || !sc->keep_going) continue;
        // Refers into the state that auto_stop frees, so every stop below must be followed by
        // `continue`.
        Auto_State& a = *sc->keep_going;
        term::Session* s = p->session.load();
        if (!all.rules_on) {
            auto_stop(app, p->id, "all automation stopped");
            continue;
        }
        if (!s || p->ended.load()) {
            auto_stop(app, p->id, "the split ended");
            continue;
        }
        // With 1.5 minutes it stops once 90 s have passed. Being ahead of the check below, the
        // limit also holds while a done command is still running.
        if (a.minutes > 0 && (double)(now - a.started_ns) / 60e9 >= a.minutes) {
            auto_stop(app, p->id, "the time limit");
            continue;
        }
        if (a.check) {
            if (a.check->running) continue;
            int result = a.check->result;
            a.check.reset();
            if (result == Auto_Check::Passed) {
                auto_stop(app, p->id, "done (the check passed)");
                continue;
            }
            // The round limit was tested before the check began and no nudge was sent since, so it
            // needs no second test.
            nudge(app, p, a, *s, now);
            continue;
        }
        // Both waits must be over. With 30 s idle and a nudge at 100 s, output that ends at 105 s
        // allows the next at 135 s; with no output at all it is 130 s, not the next frame.
        if (output_quiet_for(app, *sc, *p, now) < a.idle_ns || now - a.last_nudge_ns < a.idle_ns)
            continue;
        Window* w = window_of(p);
        if (w && w == app.wins.focused && w->focused == p && w->last_activity != 0 &&
            now - w->last_activity < person_quiet_ns)
            continue;
        // Tested ahead of the round limit, so work finished by the last nudge is reported as done.
        if (a.done && done_line_shows(app, p, *s, a.done)) {
            auto_stop(app, p->id, "done");
            continue;
        }
        // With 3 rounds the stop comes at the quiet spell after the third nudge, which leaves that
        // nudge its time to work.
        if (a.rounds > 0 && a.nudges >= a.rounds) {
            auto_stop(app, p->id, "the round limit");
            continue;
        }
        if (a.done_cmd.empty()) {
            nudge(app, p, a, *s, now);
            continue;
        }
        a.last_nudge_ns = now;
        a.check = std::make_shared<Auto_Check>();
        // The thread gets copies and its own reference to the check, so it never touches the pane
        // or the app, which may be gone before it ends.
        std::thread(check_run, a.check, a.done_cmd, p->folder).detach();
    }
}

void keep_going_toggle(App& app, Pane* p) {
    if (!p) return;
    Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id);
    if (sc && sc->keep_going) {
        auto_stop(app, p->id, "turned off");
        return;
    }
    (void)auto_start(app, p, options_of_settings(app));
}

void stop_all_rules(App& app) {
    Ctl_Splits& all = app.ctl.splits;
    // Stays off until auto_start turns it on again; meanwhile auto_tick ends any run it finds.
    all.rules_on = false;
    // auto_stop empties an entry's state but leaves the entry in the list, so the loop can go on.
    for (auto& sc : all.splits)
        if (sc->keep_going) auto_stop(app, sc->split, "stopped by the key");
    // With no window focused the notice goes to the first one, and with no windows there is none.
    Window* w = app.wins.focused           ? app.wins.focused
                : app.wins.windows.empty() ? nullptr
                                           : app.wins.windows.front();
    if (w && w->focused) flash(app, *w->focused, "All rules and keep going stopped");
}

} // namespace app
