// The rules at work (see triggers.h): trig_tick, once a frame, walks the splits, matching only
// the rows new on the screen since the last scan (the hashes of the rows then are kept) and
// leaving aside what a split echoed of a rule's own typing, so a rule cannot fire on its own
// text. Covered by src/app/ctl/test/trigger_test.cpp and src/app/program/test/ctl_window_test.py.
#include "src/app/jobs/triggers.h"

#include <algorithm>

#include "base/clock.h"
#include "base/file.h"
#include "base/text.h"
#include "ctl/answer.h"
#include "ctl/audit.h"
#include "proc/proc.h"
#include "src/app/cards/notice_post.h"
#include "src/app/core/app.h"
#include "src/app/jobs/agents.h"
#include "src/app/jobs/coach.h"
#include "src/app/jobs/jobs.h"
#include "src/app/prefs/prefs.h"
#include "src/app/settings/change.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/status_line.h"
#include "term/session/session.h"

namespace app {

namespace {

constexpr int64_t sec = 1'000'000'000;
constexpr int64_t hour_ns = 3600 * sec;
// The extra nanosecond makes the `<` tests on this and the next interval demand strictly more than
// 60 s and 1 s: a gap of exactly 60 s still counts as too soon.
constexpr int64_t held_note_every_ns = 60 * sec + 1;
constexpr int64_t ask_look_every_ns = sec + 1;

// FNV-1a over the row's bytes.
uint64_t row_hash(std::string_view row) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : row) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// Makes two spellings of a folder comparable: "/src/app/" and "\src\app" both become "/src/app".
// The root "/" becomes the empty string, which trig_covers then treats as a prefix of every
// absolute path.
std::string fold_path(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

// "/src/app/" gives "app"; a path without a slash is returned whole, and "/" gives an empty
// string.
std::string last_part(std::string_view folder) {
    std::string f = fold_path(folder);
    size_t slash = f.rfind('/');
    return slash == std::string::npos ? f : f.substr(slash + 1);
}

// Returns a view into the caller's text, so that text must outlive the result. A carriage return
// is dropped at the end only.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The kinds tried against rows of the screen. Event and Context rules are fired from elsewhere and
// must not reach trig_matches through the row scan.
bool line_rule(const Trig& r) {
    return r.kind == Trig_Kind::Word || r.kind == Trig_Kind::Sentence ||
           r.kind == Trig_Kind::Pattern;
}

bool paused(App& app) { return app.settings.vars.triggers_paused; }

// The person's last input to any window; 0 before any.
int64_t last_input(App& app) {
    int64_t t = 0;
    for (Window* w : app.wins.windows) t = std::max(t, w->last_activity);
    return t;
}

// The rule's text, with the screen line quoted after it when the rule asks for that: as data,
// its control codes made blanks, at most 500 code points.
std::string fire_text(const Trig& r, std::string_view value) {
    std::string text = r.text;
    // A Run rule falls out here with its own text alone, so what the screen shows cannot become
    // part of a shell command.
    if (!r.quote || value.empty() || (r.act != Trig_Act::Type && r.act != Trig_Act::Ask))
        return text;
    text += trig_quote_note;
    size_t points = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        unsigned char c = (unsigned char)value[i];
        // Bytes of the form 10xxxxxx continue a code point and are not counted. The loop therefore
        // stops at the first byte of the 501st code point, and no character is cut in half.
        if ((c & 0xC0) != 0x80 && ++points > 500) break;
        // A newline or an escape byte in the row would act as a key press once typed, so each
        // control byte becomes one blank.
        text += (c < 32 || c == 127) ? ' ' : (char)c;
    }
    return text;
}

// Types a rule's text into the split, remembering it so that its echo fires nothing.
void remember_sent(App& app, Pane& p, Split_Ctl& sc, const std::string& text,
                   std::string_view rule) {
    term::Session* s = p.session.load();
    if (!s) return;
    Trig_Split& ts = sc.trig;
    // A ring: once all slots are used, the oldest text is overwritten, and a late echo of it is no
    // longer recognised by trig_is_echo.
    ts.sent[ts.sent_next] = text;
    ts.sent_next = (ts.sent_next + 1) % std::size(ts.sent);
    term::session_paste(*s, text);
    term::session_text(*s, "\r");
    // Starts the gap that release_waiting keeps between typed texts. Text typed at once counts
    // here too, not only text that had waited.
    ts.typed_ns = base::monotonic_ns();
    flash(app, p, "Trigger: " + std::string(rule));
}

std::string_view act_word(Trig_Act a) {
    switch (a) {
    case Trig_Act::Type: return "type";
    case Trig_Act::Ask: return "ask";
    case Trig_Act::Run: return "run";
    case Trig_Act::Notify: return "notify";
    }
    return "";
}

// An agent's split is scanned even without any line rule, because trig_rows_act also looks in its
// rows for the coach's compact markers. Other splits need at least one enabled line rule that does
// not listen, as trig_covers refuses the rest for them. Folders are not considered yet.
bool scan_wanted(const Trig_List& list, bool runs_agent) {
    if (runs_agent) return true;
    for (const auto& r : list.rules)
        if (r->on && !r->listen && line_rule(*r)) return true;
    return false;
}

// The line scan of one split: each new row tried against the line rules in order, the first
// that fires ending the search for that row.
void scan_split(App& app, Pane& p, Split_Ctl& sc) {
    term::Session* s = p.session.load();
    if (!s) return;
    Trig_List& list = rules_editor(app).list;
    bool agent = sc.agent != termagent::Agent::None;
    if (!scan_wanted(list, agent)) return;
    std::string screen = screen_text(*s);
    uint64_t stamp = row_hash(screen);
    // The hash of the whole screen spares an unchanged screen the split into rows. The primed test
    // lets the first scan through whatever the stored stamp holds.
    if (sc.trig.primed && stamp == sc.trig.generation) return;
    sc.trig.generation = stamp;
    // trig_scan_rows runs first and updates the remembered rows even if trig_rows_act then returns
    // early. Rows that appeared during a pause and are still on the screen afterwards are thus old
    // and fire nothing.
    trig_rows_act(app, p, sc, trig_scan_rows(sc.trig, screen));
}

// The every timers of the rules that cover an agent's split.
void every_split(App& app, Pane& p, Split_Ctl& sc, int64_t now) {
    Trig_List& list = rules_editor(app).list;
    for (size_t i = 0; i < list.rules.size(); ++i) {
        Trig& r = *list.rules[i];
        // The events are a bit set, with the enum's value as the bit number, so one rule can
        // listen for several events.
        if (r.kind != Trig_Kind::Event || !(r.events & (1 << (int)Trig_Event::Every))) continue;
        if (!trig_covers(r, true, p.folder)) continue;
        auto it = sc.trig.every_started.find(r.id);
        if (it == sc.trig.every_started.end()) {
            // The first sight of a rule in this split only starts its clock. A rule of 5 minutes
            // fires once more than 300 s have gone by, not when the split or the rule first
            // appears.
            sc.trig.every_started[r.id] = now;
        } else if (r.every * 60 * sec < now - it->second) {
            // The clock restarts before the attempt and whatever its result: a firing held back by
            // the limits waits another full period instead of being retried each frame.
            it->second = now;
            (void)trig_fire(app, r, p, "every few minutes", "", false);
        }
    }
}

// Whether the person and the split are quiet enough for a rule to type into it: no input for
// the coach's quiet seconds, nothing printed for 2 s, the agent idle and no alarm ringing.
bool split_quiet(App& app, Pane& p, Split_Ctl& sc, int64_t now) {
    if (p.fx.busy || p.alarm_run.ringing) return false;
    const int64_t input = last_input(app);
    // Zero means no input so far. Without that test, a monotonic clock that is still small would
    // look like recent input.
    if (input != 0 && now - input < app.ctl.splits.coach.quiet_seconds * sec) return false;
    return output_quiet_for(app, sc, p, now) >= trig_quiet_print_ns;
}

// The context rules of an agent's split: each fires once the context is as full as it says,
// while the split is quiet (its gap keeps it from firing again soon).
void context_split(App& app, Pane& p, Split_Ctl& sc, int64_t now) {
    const int64_t percent = coach_percent(app.ctl.splits.coach, sc.coach);
    for (auto& r : rules_editor(app).list.rules) {
        // The threshold is inclusive: a rule set to 80 is passed over at 79 and considered at 80.
        if (r->kind != Trig_Kind::Context || percent < r->context) continue;
        if (!trig_covers(*r, true, p.folder) || !split_quiet(app, p, sc, now)) continue;
        (void)trig_fire(app, *r, p, base::str_printf("at %lld %%", (long long)percent), "", false);
    }
}

// The oldest waiting text is typed once the split, the person and the rules are quiet.
void release_waiting(App& app, Pane& p, Split_Ctl& sc, int64_t now) {
    Trig_Split& ts = sc.trig;
    if (ts.waiting.empty() || !split_quiet(app, p, sc, now)) return;
    // Only one text leaves per call, and typing it renews typed_ns, so several waiting texts go
    // out one by one with more than gap_seconds between them. Zero means nothing has been typed
    // yet.
    if (ts.typed_ns != 0 && now - ts.typed_ns <= app.ctl.splits.coach.gap_seconds * sec) return;
    Trig_Waiting next = std::move(ts.waiting.front());
    ts.waiting.pop_front();
    remember_sent(app, p, sc, next.text, next.rule);
}

} // namespace

// Handles each fresh row in two steps: the compact markers first, on an agent's split, then the
// line rules in list order. The order of the list is therefore their priority.
void trig_rows_act(App& app, Pane& p, Split_Ctl& sc, const std::vector<std::string>& rows) {
    const bool agent = sc.agent != termagent::Agent::None;
    // An agent's screen is read once the coach has looked at it, while the coach works.
    if (agent && !sc.coach.looked && coach_works(app)) return;
    if (paused(app)) return;
    const Trig_List& list = rules_editor(app).list;
    for (const std::string& row : rows) {
        if (agent)
            for (const std::string& m : app.ctl.splits.coach.compacted)
                if (row.find(m) != std::string::npos) {
                    trig_fire_event(app, p, Trig_Event::Compact, "after a compact");
                    // One event per row, even if the row contains several markers.
                    break;
                }
        std::string_view t = trim(row);
        // The echo test comes after the compact markers, so it silences line rules only.
        if (trig_is_echo(sc.trig, t)) continue;
        for (size_t i = 0; i < list.rules.size(); ++i) {
            Trig& r = *list.rules[i];
            if (!line_rule(r) || !trig_covers(r, agent, p.folder) || !trig_matches(r, row))
                continue;
            std::string reason = "matched " + ctl::quoted(t.substr(0, 60));
            // Only a rule that fired ends the search. One held back by its gap, its hourly limit
            // or an equal waiting text returns false, and the next matching rule gets its turn.
            if (trig_fire(app, r, p, reason, t, false)) break;
        }
    }
}

// Unlike the row scan, every covering rule for the event is tried, not just the first. Coverage is
// asked as for an agent's split, so callers must pass only such splits. The empty value means
// nothing from the screen is quoted.
void trig_fire_event(App& app, Pane& p, Trig_Event e, std::string_view reason) {
    for (auto& r : rules_editor(app).list.rules)
        if (r->kind == Trig_Kind::Event && (r->events & (1 << (int)e)) &&
            trig_covers(*r, true, p.folder))
            (void)trig_fire(app, *r, p, reason, "", false);
}

// Turns two states into events by comparing them with the last call: working going from true to
// false is Finished, asking going from false to true is Question. A question that stays on the
// screen therefore fires once.
void trig_agent_events(App& app, Pane& p, Split_Ctl& sc, bool working,
                       const std::function<bool()>& asking, int64_t now) {
    Trig_Split& ts = sc.trig;
    if (ts.was_working && !working)
        trig_fire_event(app, p, Trig_Event::Finished, "when the agent finished");
    ts.was_working = working;
    // Only the question test is spaced out; the finish test above runs on every call, so a short
    // stretch of work is not missed. With a look at 0 s, a call at 0.5 s returns here without
    // calling asking.
    if (ts.asked_ns != 0 && now - ts.asked_ns < ask_look_every_ns) return;
    ts.asked_ns = now;
    const bool now_asking = asking();
    if (now_asking && !ts.was_asking)
        trig_fire_event(app, p, Trig_Event::Question, "when the agent asked");
    ts.was_asking = now_asking;
}

bool trig_covers(const Trig& r, bool runs_agent, std::string_view folder) {
    if (!r.on) return false;
    // Without an agent only line rules that do not listen apply; event and context rules need one.
    if (!runs_agent && (r.listen || !line_rule(r))) return false;
    if (r.folder.empty()) return true;
    std::string mine = fold_path(folder), theirs = fold_path(r.folder);
    // The character after the shared prefix must be a slash: a rule for "/src/app" covers
    // "/src/app/jobs" but not "/src/apple".
    return mine == theirs ||
           (mine.starts_with(theirs) && mine.size() > theirs.size() && mine[theirs.size()] == '/');
}

bool trig_is_echo(const Trig_Split& ts, std::string_view t) {
    // Very short rows would be found inside almost any sent text, so below 8 bytes a row is not
    // taken for an echo.
    if (t.size() < 8) return false;
    size_t space = t.find(' ');
    for (const std::string& sent : ts.sent) {
        // An unused slot has to be skipped: the empty string is found in every row, and each row
        // would pass for an echo.
        if (sent.empty()) continue;
        // Three forms of echo: the row is a piece of the sent text, as when it wraps; the row
        // holds the text's first 40 bytes with something around them; or the row is such a piece
        // after a first word, such as a prompt. For "> run the tests" the third form looks up "run
        // the tests", and that rest must have at least 8 bytes.
        if (sent.find(t) != std::string::npos) return true;
        if (t.find(std::string_view(sent).substr(0, 40)) != std::string_view::npos) return true;
        if (space != std::string_view::npos && space + 8 < t.size() &&
            sent.find(t.substr(space + 1)) != std::string::npos)
            return true;
    }
    return false;
}

// Returns the rows whose hash was not on the screen at the last scan. With A and B remembered, a
// screen of B and C returns C and remembers B and C. A row that left the screen is forgotten and
// counts as new when it comes back.
std::vector<std::string> trig_scan_rows(Trig_Split& ts, std::string_view screen) {
    std::vector<uint64_t> seen;
    std::vector<std::string> fresh;
    size_t at = 0;
    while (at < screen.size()) {
        size_t end = screen.find('\n', at);
        if (end == std::string_view::npos) end = screen.size();
        std::string_view row = screen.substr(at, end - at);
        at = end + 1;
        if (trim(row).empty()) continue;
        uint64_t h = row_hash(row);
        seen.push_back(h);
        // The first scan only fills the memory, so text that was already there fires nothing. The
        // comparison is with the previous scan, so a new row shown twice is returned twice.
        if (ts.primed && std::find(ts.seen.begin(), ts.seen.end(), h) == ts.seen.end())
            fresh.emplace_back(row);
    }
    ts.seen = std::move(seen);
    ts.primed = true;
    return fresh;
}

// A null split is allowed: the entry then has no place and no window is redrawn. When the log is
// full the oldest entry goes first.
void trig_log(Rules_Editor& ed, const Trig& rule, const Pane* p, std::string_view reason,
              std::string_view outcome, bool held) {
    if (ed.log.size() >= trig_log_max) ed.log.erase(ed.log.begin());
    Trig_Out o;
    // A non-zero now_wall_ns stands in for the clock.
    o.at = ed.now_wall_ns ? ed.now_wall_ns : base::wall_ns();
    o.rule = rule.name;
    o.reason = reason;
    o.where_ = p ? last_part(p->folder) : std::string();
    o.outcome = outcome;
    o.held = held;
    ed.log.push_back(std::move(o));
    if (Window* w = p ? window_of(p) : nullptr) w->dirty = true;
}

// The one way through which rules act. It checks the gap and hourly limit, counts the firing, then
// either puts a question to the person or acts, and logs the outcome. Firing by hand skips the
// limits, the question and the wait for quiet. True means the firing was taken up, even if the
// action itself failed.
bool trig_fire(App& app, Trig& r, Pane& p, std::string_view reason, std::string_view value,
               bool by_hand) {
    Rules_Editor& ed = rules_editor(app);
    Split_Ctl& sc = split_ctl(app.ctl.splits, p.id);
    // Gap and hourly limit are kept per rule and split, while held, held_at and fired sit on the
    // rule and are shared by all its splits.
    Trig_Rate& rate = sc.trig.rates[r.id];
    const int64_t now = base::monotonic_ns();
    if (!by_hand) {
        if (rate.count > 0 && now - rate.last < r.gap * sec) return false;
        int64_t within = 0;
        // Only the filled slots of the ring are read. With a limit of 3 and firings 10, 20 and 70
        // minutes ago, two lie within the hour and the rule may fire.
        for (int64_t i = 0; i < std::min<int64_t>(rate.count, 60); ++i)
            if (now - rate.times[i] < hour_ns) ++within;
        if (within >= r.per_hour) {
            // A rule at its limit can match again and again; the log gets its note at most about
            // once a minute.
            if (r.held && now - r.held_at < held_note_every_ns) return false;
            r.held_at = now;
            r.held = true;
            trig_log(ed, r, &p, reason,
                     base::str_printf("Held back: limit of %lld an hour", (long long)r.per_hour),
                     true);
            return false;
        }
    }
    std::string text = fire_text(r, value);
    // The same text already waiting makes this one redundant. The check stands before the
    // counting, so a duplicate uses up none of the hourly limit.
    for (const Trig_Waiting& w : sc.trig.waiting)
        if (w.text == text) return false;
    // The 61st firing has count 60 and lands in slot 0, replacing the oldest time.
    rate.times[rate.count % 60] = now;
    ++rate.count;
    rate.last = now;
    ++r.fired;
    r.fired_at = base::wall_ns();
    r.held = false;
    trig_changed(ed.list, now);
    const std::string sender = "Trigger: " + r.name;
    // The permission is looked up under the sender's name, which contains the rule's name. Notify
    // is exempt as it types, sends and runs nothing. The firing is already counted, so the limits
    // also bound how often the person is asked.
    if (r.ask && !by_hand && r.act != Trig_Act::Notify &&
        !send_allowed(send_allowed_file(app), sender)) {
        auto ask = std::make_unique<Send_Ask>();
        ask->who = sender;
        ask->text = text;
        ask->enter = true;
        ask->agent = sc.agent;
        ask->split = p.id;
        if (r.act == Trig_Act::Type) {
            ask->to_split = true;
        } else if (r.act == Trig_Act::Ask) {
            ask->folder = p.folder;
            ask->action = r.name;
            ask->agent = r.agent;
            // The place is stored one higher, so that a place numbered 0 still gives a non-zero
            // flag.
            ask->job_flag = (uint8_t)(1 + (uint8_t)r.where);
        } else {
            ask->command = text;
        }
        Ctl_Splits& all = app.ctl.splits;
        // A split shows one question at a time; further ones join a bounded queue shared by all
        // splits.
        if (sc.ask && all.waiting.size() >= send_waiting_max) {
            trig_log(ed, r, &p, reason, "Too many questions waiting", true);
            return false;
        }
        if (sc.ask) all.waiting.push_back(std::move(ask));
        else sc.ask = std::move(ask);
        if (Window* w = window_of(&p)) w->dirty = true;
        trig_log(ed, r, &p, reason, "Asked you", false);
        return true;
    }
    std::string outcome;
    bool held = false;
    switch (r.act) {
    case Trig_Act::Type:
        if (by_hand || !r.wait) {
            remember_sent(app, p, sc, text, r.name);
            outcome = "Typed in";
        } else {
            if (sc.trig.waiting.size() >= trig_waiting_max) return true;
            sc.trig.waiting.push_back({text, r.name});
            outcome = "Waiting for the agent";
        }
        break;
    case Trig_Act::Ask: {
        ctl::Answer a = trig_job_send(app, r.name, r.agent, r.where, p, text);
        if (a.ok) {
            outcome = base::str_printf("Asked %s", std::string(agent_display(r.agent)).c_str());
        } else {
            // A failed send is marked as held in the log, but the function still returns true, so
            // no later rule is tried for the same row.
            outcome = "Could not ask";
            held = true;
        }
        break;
    }
    case Trig_Act::Run:
        trig_run(p, r.text);
        flash(app, p, sender);
        outcome = "Ran it";
        break;
    case Trig_Act::Notify:
        flash(app, p, r.text);
        notice_post(app, p, notify::Rule, r.name, r.text);
        outcome = "Told you";
        break;
    }
    trig_log(ed, r, &p, reason, outcome, held);
    // The audit entry names the split, the rule and the kind of action, not the text that was
    // sent.
    ctl::go_audit(app.ctl.server.hooks.audit_path, "trigger",
                  base::str_printf("split %lld: %s (%s)", (long long)p.id, r.name.c_str(),
                                   std::string(act_word(r.act)).c_str()));
    if (Window* w = window_of(&p)) w->dirty = true;
    return true;
}

ctl::Answer trig_job_send(App& app, std::string_view rule, termagent::Agent agent, Trig_Where where,
                          Pane& p, const std::string& text) {
    Job_Identity who{std::string(rule), "", "KivoTerm"};
    // For Trig_Where::Jobs the rule's own split is handed over as the target; otherwise job_send
    // gets null and has the agent and the folder to choose by.
    Pane* own = where == Trig_Where::Jobs ? &p : nullptr;
    return job_send(app, who, agent, own, text, "", true, p.folder, false);
}

// The outer shell sees the folder as $1 and the command as $2, and only the inner shell parses the
// command. The "--" keeps a folder starting with a dash from being read as an option. If cd fails,
// its message is dropped and the command still runs, in the folder the shell started in.
void trig_run(const Pane& p, const std::string& command) {
    // Only the command the rule's owner wrote runs: the screen line never reaches it, and the
    // folder goes to the shell as an argument, never as part of its text.
    std::vector<std::string> argv = {
        "/bin/sh", "-c",     "cd -- \"$1\" 2>/dev/null; exec /bin/sh -c \"$2\"",
        "sh",      p.folder, command};
    (void)proc::spawn_detached(argv);
}

void trig_rules_load(App& app) {
    Trig_List& list = rules_editor(app).list;
    if (list.loaded) return;
    // A change made in the last 300 ms before the program ends is saved at its end, and a save
    // still under way is let finish, or the program's end would cut its change off.
    app.sub.features.rules_save_end = [](App& a) {
        std::string d =
            a.settings.host.config_dir ? a.settings.host.config_dir(a.settings) : std::string();
        (void)trig_save_tick(rules_editor(a).list, d, base::monotonic_ns(), true);
        trig_saves_settle();
    };
    // Must come before the coach's values are copied into the built-ins below.
    coach_config_tick(app);
    const Coach_Config& c = app.ctl.splits.coach;
    Trig_Builtins b;
    b.reminder = c.reminder, b.compact = c.compact;
    b.after_compact = c.after_compact, b.after_commit = c.after_commit;
    b.when_rules_change = c.when_rules_change;
    b.every_minutes = c.every_minutes;
    for (const Coach_Watch& w : c.watch) b.watch.emplace_back(w.pattern, w.reply);
    const std::string settings = settings_file_path(app.settings);
    // Without a settings path the read is aimed at a file that does not exist, so it fails and
    // both keys stay unset. When a key is repeated, its last line wins.
    auto text = base::read_file(settings.empty() ? "/nonexistent/kivorc" : settings, 1 << 20);
    if (text)
        for (const settings::Kept_Line& l : ini_read(text.value())) {
            if (l.key == "coach_remind") b.remind_key = l.value;
            if (l.key == "coach_compact") b.compact_key = l.value;
        }
    std::string dir =
        app.settings.host.config_dir ? app.settings.host.config_dir(app.settings) : std::string();
    trig_load(list, dir, base::monotonic_ns(), b);
}

void trig_tick(App& app) {
    Trig_List& list = rules_editor(app).list;
    std::string dir =
        app.settings.host.config_dir ? app.settings.host.config_dir(app.settings) : std::string();
    // Loading comes before saving, and saving before the return on an empty list, so that removing
    // the last rule is still written out.
    if (!list.loaded) trig_rules_load(app);
    (void)trig_save_tick(list, dir, base::monotonic_ns());
    if (list.rules.empty()) return;
    const int64_t now = base::monotonic_ns();
    for (Window* w : app.wins.windows)
        for (Pane* p : app.wins.panes) {
            // Each split is handled under its own window only, hence once per frame; one without a
            // window is passed over.
            if (window_of(p) != w || p->ended.load()) continue;
            Split_Ctl& sc = split_ctl(app.ctl.splits, p->id);
            // Scanning goes on during a pause to keep the remembered rows current; trig_rows_act
            // then stops before any rule.
            scan_split(app, *p, sc);
            if (paused(app)) {
                // Texts queued before the pause are dropped, so that none is typed unexpectedly
                // when the rules resume.
                sc.trig.waiting.clear();
                continue;
            }
            if (sc.agent != termagent::Agent::None) {
                trig_agent_events(
                    app, *p, sc, p->fx.busy, [&] { return pane_asking(*p); }, now);
                every_split(app, *p, sc, now);
                context_split(app, *p, sc, now);
            }
            // Runs last and for splits without an agent too: a text queued earlier in this same
            // pass can go out at once if everything is quiet.
            release_waiting(app, *p, sc, now);
        }
}

} // namespace app
