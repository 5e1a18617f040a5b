// Watch rules of the control port. Covered by src/app/ctl/test/exec_test.cpp and
// src/app/program/test/ctl_window_test.py.
#include "src/app/jobs/watch_rules.h"

#include <algorithm>

#include "base/clock.h"
#include "base/text.h"
#include "ctl/audit.h"
#include "ctl/words.h"
#include "proc/proc.h"
#include "regex/regex.h"
#include "src/app/cards/notice_post.h"
#include "src/app/core/app.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/status_line.h"
#include "term/session/session.h"

namespace app {

using ctl::Answer;
using ctl::done;
using ctl::failed;
using ctl::Words;

Ctl_Rule::Ctl_Rule(Ctl_Rule&& o) noexcept { *this = std::move(o); }

Ctl_Rule& Ctl_Rule::operator=(Ctl_Rule&& o) noexcept {
    if (this == &o) return *this;
    regex::destroy(pattern);
    when = std::move(o.when);
    pattern = o.pattern;
    o.pattern = nullptr;
    answer = std::move(o.answer);
    enter = o.enter;
    times = o.times;
    fired = o.fired;
    last_line = std::move(o.last_line);
    run = std::move(o.run);
    notify = std::move(o.notify);
    return *this;
}

Answer ctl_rules_switch(Ctl_Splits& all, const Words& words) {
    if (words.size() >= 2) all.rules_on = words[1] != "off";
    return done(std::string("rules ") + (all.rules_on ? "on" : "off"));
}

Answer ctl_rule_add(Ctl_Splits& all, int64_t split, const Words& words) {
    constexpr char usage[] = "rule-add <split> (--when REGEX | --word TEXT | --preset proceed) "
                             "(--answer TEXT [--enter] | --run COMMAND | --notify TEXT) "
                             "[--times N]";
    std::optional<std::string> when = ctl::arg_value(words, "--when");
    if (auto word = ctl::arg_value(words, "--word")) when = ctl::regex_quote(*word);
    if (auto preset = ctl::arg_value(words, "--preset")) {
        if (*preset != "proceed") return failed("the only preset is proceed");
        when = std::string(proceed_pattern);
    }
    auto answer = ctl::arg_value(words, "--answer");
    auto run = ctl::arg_value(words, "--run");
    auto notify = ctl::arg_value(words, "--notify");
    if (!when || (!answer && !run && !notify)) return failed(usage);
    regex::Compiled c = regex::compile(*when, regex::Regex_Options{});
    if (!c.regex)
        return failed("the pattern does not parse: " + std::string(regex::fixed_text(c.error)));
    Ctl_Rule rule;
    rule.when = *when;
    rule.pattern = c.regex;
    rule.answer = answer ? ctl::unescape(*answer) : std::string();
    rule.enter = ctl::args_has(words, "--enter");
    if (auto t = ctl::arg_value(words, "--times")) rule.times = ctl::whole_number(*t).value_or(0);
    rule.run = run.value_or("");
    rule.notify = notify.value_or("");
    Split_Ctl& sc = split_ctl(all, split);
    sc.rules.push_back(std::move(rule));
    return done(
        base::str_printf("rule %zu added to split %lld", sc.rules.size(), (long long)split));
}

Answer ctl_rule_list(Ctl_Splits& all, int64_t split) {
    Split_Ctl* sc = split_ctl_find(all, split);
    if (!sc || sc->rules.empty()) return done("no rules\n");
    std::string out;
    for (size_t i = 0; i < sc->rules.size(); ++i) {
        const Ctl_Rule& r = sc->rules[i];
        out += base::str_printf("%zu\twhen %s\tanswer %s%s\tfired %lld", i + 1,
                                ctl::quoted(r.when).c_str(), ctl::quoted(r.answer).c_str(),
                                r.enter ? " +enter" : "", (long long)r.fired);
        if (r.times >= 1) out += base::str_printf(" of %lld", (long long)r.times);
        out += '\n';
    }
    return done(out);
}

Answer ctl_rule_remove(Ctl_Splits& all, int64_t split, const Words& words) {
    Split_Ctl* sc = split_ctl_find(all, split);
    std::optional<int64_t> n = words.size() >= 3 ? ctl::whole_number(words[2]) : std::nullopt;
    if (!n || *n < 1 || !sc || (size_t)*n > sc->rules.size())
        return failed("rule-remove <split> <number> (rule-list numbers them)");
    sc->rules.erase(sc->rules.begin() + (*n - 1));
    return done("removed");
}

std::vector<Rule_Fired> rules_check(std::vector<Ctl_Rule>& rules, std::string_view screen) {
    std::vector<std::string_view> lines;
    size_t at = 0;
    while (at < screen.size()) {
        size_t nl = screen.find('\n', at);
        std::string_view line =
            screen.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    if (lines.size() > rules_lines) lines.erase(lines.begin(), lines.end() - rules_lines);
    std::vector<Rule_Fired> out;
    for (size_t i = 0; i < rules.size(); ++i) {
        Ctl_Rule& r = rules[i];
        if (r.times != 0 && r.fired >= r.times) continue;
        regex::Matcher m;
        regex::matcher_init(m, r.pattern);
        const std::string_view* hit = nullptr;
        for (const std::string_view& line : lines)
            if (regex::is_match(m, line)) {
                hit = &line;
                break;
            }
        regex::matcher_destroy(m);
        if (!hit) {
            r.last_line.clear();
            continue;
        }
        // The line it acted on, also once the program echoed the answer after it, is done.
        if (!r.last_line.empty() && hit->starts_with(r.last_line)) continue;
        r.last_line = std::string(*hit);
        ++r.fired;
        Rule_Act act = !r.run.empty()      ? Rule_Act::Run
                       : !r.notify.empty() ? Rule_Act::Notify
                                           : Rule_Act::Answer;
        out.push_back({i, act, r.last_line});
    }
    return out;
}

namespace {

// The person's eye drawn to the window the split is in.
void attention(App& app, const Pane& p) {
    Window* w = window_of(&p);
    if (w && w->handle && app.wins.sys.attention) app.wins.sys.attention(w->handle);
}

} // namespace

void rules_tick(App& app) {
    Ctl_Splits& all = app.ctl.splits;
    if (!all.rules_on) return;
    int64_t now = base::monotonic_ns(), typed = 0;
    for (Window* w : app.wins.windows) typed = std::max(typed, w->last_activity);
    if (typed != 0 && now - typed < rules_quiet_ns) return;
    const std::string& audit = app.ctl.server.hooks.audit_path;
    for (auto& sc : all.splits) {
        if (sc->rules.empty()) continue;
        Pane* p = split_by_word(app, std::to_string(sc->split));
        term::Session* s = p ? p->session.load() : nullptr;
        if (!s) continue;
        std::string screen = screen_text(*s);
        for (const Rule_Fired& f : rules_check(sc->rules, screen)) {
            const Ctl_Rule& r = sc->rules[f.rule];
            std::string when = ctl::quoted(r.when);
            long long n = (long long)sc->split;
            if (f.act == Rule_Act::Run) {
                // The folder and the command go to the shell as arguments, never as its text.
                std::vector<std::string> argv = {
                    "/bin/sh", "-c",      "cd -- \"$1\" 2>/dev/null; exec /bin/sh -c \"$2\"",
                    "sh",      p->folder, r.run};
                (void)proc::spawn_detached(argv);
                flash(app, *p, "ran " + r.run);
                ctl::go_audit(audit, "rule",
                              base::str_printf("split %lld ran a command on %s", n, when.c_str()));
            } else if (f.act == Rule_Act::Notify) {
                flash(app, *p, r.notify);
                attention(app, *p);
                notice_post(app, *p, notify::Rule, "A rule matched", r.notify);
                ctl::go_audit(audit, "rule",
                              base::str_printf("split %lld noticed %s", n, when.c_str()));
            } else {
                term::session_text(*s, r.answer);
                if (r.enter) term::session_text(*s, "\r");
                flash(app, *p, "answered " + when);
                ctl::go_audit(audit, "rule",
                              base::str_printf("split %lld answered %s", n, when.c_str()));
            }
        }
    }
}

} // namespace app
