// The `trigger` command's answers and the rules at work without a display: numbering, adding
// with refused values, moving, the list and show texts, firing by hand and within the limits,
// the rule log, which splits a rule covers, new rows and echoes, and a Run rule's command.
#include "src/app/ctl/trigger_verb.h"

#include <chrono>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/file.h"
#include "src/app/ctl/exec.h"
#include "src/app/jobs/agents.h"
#include "src/app/jobs/triggers.h"
#include "src/app/prefs/prefs.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/test/windows_fixture.h"
#include "test/support/scratch.h"

namespace {

using ctl::Words;

// A window with an empty rule list and log (the App's own).
struct Rules_Window : kivo_test::One_Window {
    Rules_Window() {
        app::Rules_Editor& ed = app::rules_editor(app);
        ed.list.rules.clear();
        ed.list.loaded = true;
        ed.log.clear();
        ed.open_id = ed.delete_armed = 0;
    }
    ctl::Answer run(Words words) { return app::ctl_trigger(app, *w, words); }
    app::Trig& rule(size_t n) { return *app::rules_editor(app).list.rules[n - 1]; }
};

TEST(Ctl_Trigger, Answers) {
    Rules_Window o;
    const std::string usage = "trigger [list] [--json] | open N | show N | add --FIELD VALUE... "
                              "| set N FIELD VALUE | remove N | move N TO | duplicate N | on N | "
                              "off N | fire N [SPLIT] | test N TEXT | pause | resume | state | "
                              "log [--json] | clear-log";
    const struct {
        Words words;
        bool ok;
        std::string answer;
    } cases[] = {
        {{"trigger"}, true, ""},
        {{"trigger", "show", "1"}, false, "no such trigger"},
        {{"trigger", "add", "--name", "a", "--match", "err"}, true, "1"},
        {{"trigger", "add", "--name", "b", "--kind", "pattern", "--match", "(x"},
         false,
         "match: Not a valid pattern"},
        {{"trigger", "add", "name", "b"}, false, usage},
        {{"trigger", "add", "--name", "b", "--per-hour", "7", "--kind", "sentence", "--match",
          "Build Failed", "--act"},
         true,
         "2"},
        {{"trigger", "add", "--name", "c", "--kind", "event", "--events", "every"}, true, "3"},
        {{"trigger", "set", "2", "per-hour", "5"}, false, "per-hour: no such field"},
        {{"trigger", "set", "2", "gap"}, false, usage},
        {{"trigger", "set", "2", "gap", "9"}, true, "ok"},
        {{"trigger", "list"},
         true,
         "1\ton\ta\terr\ttype\t0\n2\ton\tb\tBuild Failed\ttype\t0\n3\ton\tc\tevery\ttype\t0\n"},
        {{"trigger", "--json"}, false, usage},
        {{"trigger", "show", "0"}, false, "no such trigger"},
        {{"trigger", "show", "x"}, false, "no such trigger"},
        {{"trigger", "test", "1", "an", "error"}, true, "no match"},
        {{"trigger", "test", "1", "[err]", "here"}, true, "fires"},
        {{"trigger", "test", "2", "BUILD FAILED"}, true, "fires"},
        {{"trigger", "test", "3", "every"}, true, "no match"},
        {{"trigger", "test", "3"}, false, usage},
        {{"trigger", "off", "1"}, true, "ok"},
        {{"trigger", "fly"}, false, usage},
        {{"trigger", "state"},
         true,
         "paused false\ncount 3\nlog 0\nopen 0\narmed 0\nfield_scroll 0"},
        {{"trigger", "fire", "1", "99"}, false, "no such split"},
        {{"trigger", "clear-log"}, true, "ok"},
        {{"trigger", "log", "--json"}, true, "[]"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& word : c.words) shown += word + " ";
        SCOPED_TRACE(shown);
        ctl::Answer a = o.run(c.words);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.text, c.answer);
    }
    EXPECT_EQ(o.rule(2).per_hour, 7);
    EXPECT_EQ(o.rule(2).gap, 9);
    ctl::Answer show = o.run({"trigger", "show", "1"});
    EXPECT_TRUE(show.text.starts_with("name\ta\non\toff\nkind\tword\nmatch\terr\n")) << show.text;
    EXPECT_TRUE(show.text.ends_with("wait\ton\nask\toff\nfired\t0\nheld\tfalse\n")) << show.text;
}

TEST(Ctl_Trigger, MoveAndDuplicate) {
    Rules_Window o;
    for (const char* name : {"one", "two", "three"})
        ASSERT_TRUE(o.run({"trigger", "add", "--name", name, "--match", "x"}).ok);
    auto names = [&] {
        std::string out;
        for (const auto& r : app::rules_editor(o.app).list.rules) out += r->name + ",";
        return out;
    };
    const struct {
        Words words;
        std::string after;
    } cases[] = {
        {{"trigger", "move", "3", "1"}, "three,one,two,"},
        {{"trigger", "move", "1", "99"}, "one,two,three,"},
        {{"trigger", "move", "2", "top"}, "two,one,three,"},
        {{"trigger", "duplicate", "1"}, "two,two (copy),one,three,"},
        {{"trigger", "remove", "2"}, "two,one,three,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words[1] + " " + c.words[2]);
        EXPECT_EQ(o.run(c.words).text, "ok");
        EXPECT_EQ(names(), c.after);
    }
    EXPECT_FALSE(o.run({"trigger", "move", "1"}).ok);
}

// A rule fired by ordinary means waits its gap, then is held at its hourly limit, which is
// logged at most once a minute; by hand it fires regardless.
TEST(Ctl_Trigger, LimitsAndLog) {
    Rules_Window o;
    ASSERT_TRUE(o.run({"trigger", "add", "--name", "tell", "--match", "x", "--act", "notify",
                       "--text", "look", "--per-hour", "1", "--gap", "5"})
                    .ok);
    app::Trig& r = o.rule(1);
    app::Pane& p = *o.w->focused;
    app::Trig_Rate& rate = app::split_ctl(o.app.ctl.splits, p.id).trig.rates[r.id];
    EXPECT_TRUE(app::trig_fire(o.app, r, p, "matched \"x\"", "x", false));
    EXPECT_FALSE(app::trig_fire(o.app, r, p, "matched \"x\"", "x", false)); // within the gap
    rate.last -= 10'000'000'000;
    rate.times[0] -= 10'000'000'000;
    EXPECT_FALSE(app::trig_fire(o.app, r, p, "matched \"x\"", "x", false)); // held
    EXPECT_TRUE(r.held);
    EXPECT_FALSE(app::trig_fire(o.app, r, p, "matched \"x\"", "x", false)); // not logged again
    EXPECT_EQ(o.run({"trigger", "fire", "1"}).text, "ok");
    EXPECT_EQ(r.fired, 2);
    EXPECT_FALSE(r.held);
    EXPECT_EQ(o.run({"trigger", "log"}).text,
              "tell\tmatched \"x\"\ttmp\tTold you\n"
              "tell\tmatched \"x\"\ttmp\tHeld back: limit of 1 an hour\n"
              "tell\tfired by hand\ttmp\tTold you\n");
    ctl::Answer json = o.run({"trigger", "log", "--json"});
    EXPECT_NE(json.text.find("\"outcome\":\"Held back: limit of 1 an hour\",\"held\":true}"),
              std::string::npos)
        << json.text;
    // A removed rule's fire records leave the split.
    EXPECT_EQ(o.run({"trigger", "remove", "1"}).text, "ok");
    EXPECT_TRUE(app::split_ctl(o.app.ctl.splits, p.id).trig.rates.empty());
    o.w->focused = nullptr;
    ASSERT_TRUE(o.run({"trigger", "add", "--name", "t", "--match", "x"}).ok);
    EXPECT_EQ(o.run({"trigger", "fire", "1"}).text, "no such split");
}

// A rule deleted in the Preferences rules editor, by its button or by the Delete key, takes its
// fire records and every timer out of the splits, as a removal by the command does.
TEST(Ctl_Trigger, EditorDeleteForgetsTheRulesRecords) {
    enum class Way { Button, Key };
    for (Way way : {Way::Button, Way::Key}) {
        SCOPED_TRACE(way == Way::Button ? "button" : "key");
        Rules_Window o;
        ASSERT_TRUE(o.run({"trigger", "add", "--name", "keep", "--match", "x"}).ok);
        ASSERT_TRUE(o.run({"trigger", "add", "--name", "gone", "--match", "x", "--act", "notify",
                           "--text", "look"})
                        .ok);
        app::Pane& p = *o.w->focused;
        app::Trig_Split& records = app::split_ctl(o.app.ctl.splits, p.id).trig;
        const int64_t keep = o.rule(1).id, gone = o.rule(2).id;
        ASSERT_TRUE(app::trig_fire(o.app, o.rule(1), p, "matched \"x\"", "x", false));
        ASSERT_TRUE(app::trig_fire(o.app, o.rule(2), p, "matched \"x\"", "x", false));
        records.every_started[keep] = records.every_started[gone] = 1;

        app::Rules_Editor& ed = app::rules_editor(o.app);
        app::Prefs_State st;
        app::Prefs_Env env;
        env.s = &o.app.settings;
        env.rules = &ed;
        render::UI_Batch batch;
        app::Prefs_Ctx ctx{st, env, &batch, app::control_colours(app::theme_ui_colours(0))};
        ed.open_id = gone;
        for (int press = 0; press < 2; ++press) {
            if (way == Way::Button) {
                app::Pref_Hit del;
                del.kind = app::Pref_Hit_Kind::Trigger;
                del.key = "delete";
                ASSERT_TRUE(app::trig_hit_act(ctx, del, 1));
            } else {
                st.focus = {app::Pref_Hit_Kind::Trigger, "row", 1};
                ASSERT_TRUE(app::trig_key(ctx, 261, 0, 1)); // Delete
            }
        }
        render::ui_batch_free(batch);
        ASSERT_EQ(ed.list.rules.size(), 1u);
        EXPECT_EQ(records.rates.count(gone), 0u);
        EXPECT_EQ(records.every_started.count(gone), 0u);
        EXPECT_EQ(records.rates.count(keep), 1u);
        EXPECT_EQ(records.every_started.count(keep), 1u);
    }
}

TEST(Trig_Rules, Covers) {
    app::Trig r;
    const struct {
        bool listen_agents;
        app::Trig_Kind kind;
        std::string rule_folder;
        bool agent;
        std::string folder;
        bool covers;
    } cases[] = {
        {true, app::Trig_Kind::Word, "", true, "/w", true},
        {true, app::Trig_Kind::Word, "", false, "/w", false},
        {false, app::Trig_Kind::Word, "", false, "/w", true},
        {false, app::Trig_Kind::Event, "", false, "/w", false},
        {false, app::Trig_Kind::Word, "/w/", false, "/w", true},
        {false, app::Trig_Kind::Word, "/w", false, "/w/sub", true},
        {false, app::Trig_Kind::Word, "/w", false, "/work", false},
        {false, app::Trig_Kind::Word, "\\w", false, "/w", true},
        {false, app::Trig_Kind::Word, "/W", false, "/w", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule_folder + " " + c.folder);
        r.listen = c.listen_agents;
        r.kind = c.kind;
        r.folder = c.rule_folder;
        EXPECT_EQ(app::trig_covers(r, c.agent, c.folder), c.covers);
    }
    r.folder.clear();
    r.on = false;
    EXPECT_FALSE(app::trig_covers(r, true, "/w"));
}

TEST(Trig_Rules, NewRowsAndEchoes) {
    app::Trig_Split ts;
    EXPECT_TRUE(app::trig_scan_rows(ts, "$ make\nerror: one\n").empty()); // primes only
    EXPECT_EQ(app::trig_scan_rows(ts, "$ make\nerror: one\n\n   \nerror: two\n"),
              std::vector<std::string>{"error: two"});
    EXPECT_TRUE(app::trig_scan_rows(ts, "error: two\n").empty());

    ts.sent[0] = "Please go on with the task you were given and report when done";
    const struct {
        std::string row;
        bool echo;
    } cases[] = {
        {"go on", false},                                           // short rows never count
        {"with the task you were", true},                           // part of the text
        {"Please go on with the task you were given and re", true}, // its first 40 bytes
        {"$ go on with the task", true},                            // after a prompt sign
        {"$ nothing like it here", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(app::trig_is_echo(ts, c.row), c.echo);
    }
}

// A Run rule runs the command its owner wrote, in the split's folder; the screen line that
// matched is never part of it, however it looks.
TEST(Trig_Rules, RunRunsOnlyTheOwnersCommand) {
    Rules_Window o;
    kivo_test::Temp_Dir dir;
    o.w->focused->folder = dir.path;
    ASSERT_TRUE(o.run({"trigger", "add", "--name", "r", "--match", "x", "--act", "run", "--text",
                       "echo ran > out.txt", "--quote", "on"})
                    .ok);
    const std::string line = "x $(touch pwned) `touch pwned2`; touch pwned3";
    EXPECT_TRUE(app::trig_fire(o.app, o.rule(1), *o.w->focused, "matched", line, false));
    std::string out;
    for (int i = 0; i < 200 && out.empty(); ++i) {
        if (auto got = base::read_file(dir.path + "/out.txt", 100)) out = got.value();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(out, "ran\n");
    for (const char* f : {"/pwned", "/pwned2", "/pwned3"})
        EXPECT_NE(::access((dir.path + f).c_str(), F_OK), 0) << f;
}

// A rule that asks first asks the person in its split (a second question waits, the 33rd is
// dropped), and acts only on the answer; by hand, and a rule that only tells, act at once.
TEST(Trig_Rules, RulesThatAskFirst) {
    Rules_Window o;
    kivo_test::Temp_Dir dir;
    app::Pane& p = *o.w->focused;
    p.folder = dir.path;
    for (const char* act : {"type", "run", "notify"})
        ASSERT_TRUE(o.run({"trigger", "add", "--name", std::string("r-") + act, "--match", "x",
                           "--act", act, "--text", std::string("touch ") + act, "--ask", "on",
                           "--gap", "5", "--per-hour", "60"})
                        .ok);
    app::Split_Ctl& sc = app::split_ctl(o.app.ctl.splits, p.id);
    EXPECT_TRUE(app::trig_fire(o.app, o.rule(1), p, "matched", "x", false));
    ASSERT_TRUE(sc.ask);
    EXPECT_EQ(sc.ask->who, "Trigger: r-type");
    EXPECT_EQ(sc.ask->text, "touch type");
    EXPECT_TRUE(sc.ask->to_split && sc.ask->enter && sc.ask->command.empty());
    EXPECT_TRUE(app::trig_fire(o.app, o.rule(2), p, "matched", "x", false));
    ASSERT_EQ(o.app.ctl.splits.waiting.size(), 1u);
    const app::Send_Ask& run = *o.app.ctl.splits.waiting.front();
    EXPECT_EQ(run.command, "touch run");
    EXPECT_EQ(app::agent_ask_text(run), "Trigger: r-run wants to run a command: touch run");
    // Telling the person asks nothing; neither does a fire by hand.
    EXPECT_TRUE(app::trig_fire(o.app, o.rule(3), p, "matched", "x", false));
    EXPECT_TRUE(app::trig_fire(o.app, o.rule(2), p, "fired by hand", "", true));
    EXPECT_EQ(o.app.ctl.splits.waiting.size(), 1u);
    while (o.app.ctl.splits.waiting.size() < app::send_waiting_max)
        o.app.ctl.splits.waiting.push_back(std::make_unique<app::Send_Ask>());
    sc.trig.rates[o.rule(2).id].last -= 10'000'000'000; // past its gap
    EXPECT_FALSE(app::trig_fire(o.app, o.rule(2), p, "matched", "x", false));
    EXPECT_EQ(o.app.ctl.splits.waiting.size(), app::send_waiting_max);
    const std::string at = "\tmatched\t" + dir.path.substr(dir.path.rfind('/') + 1) + "\t";
    EXPECT_EQ(o.run({"trigger", "log"}).text,
              "r-type" + at + "Asked you\nr-run" + at + "Asked you\nr-notify" + at +
                  "Told you\nr-run\tfired by hand\t" + at.substr(9) + "Ran it\nr-run" + at +
                  "Too many questions waiting\n");
    // The rule's name, the sender, shows on the split's status line and as a notice.
    const app::Split_Ctl& after = *app::split_ctl_find(o.app.ctl.splits, p.id);
    EXPECT_EQ(after.flash, "Trigger: r-run");
    o.app.ctl.splits.waiting.clear();
    // Allowed, the asked Run rule runs its owner's command in the split's folder.
    app::send_answer(o.app, p.id, 1); // the Type question: no session to type into
    EXPECT_FALSE(sc.ask);
    auto ask = std::make_unique<app::Send_Ask>();
    ask->who = "Trigger: r-run";
    ask->command = "touch asked-and-run";
    ask->split = p.id;
    sc.ask = std::move(ask);
    app::send_answer(o.app, p.id, 1);
    bool made = false;
    for (int i = 0; i < 200 && !made; ++i) {
        made = ::access((dir.path + "/asked-and-run").c_str(), F_OK) == 0;
        if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(made);
}

// New rows of an agent's split: a compaction marker (as written, case counting) fires the
// Compact rules, a matching row the line rule; while the coach works, only after its first
// look. Other splits' rows are read at once.
TEST(Trig_Rules, RowsOfAnAgentsSplit) {
    Rules_Window o;
    ASSERT_TRUE(o.run({"trigger", "add", "--name", "remind", "--kind", "event", "--events",
                       "compact", "--act", "notify", "--text", "reread", "--gap", "5"})
                    .ok);
    ASSERT_TRUE(o.run({"trigger", "add", "--name", "err", "--kind", "pattern", "--match", "^error:",
                       "--listen", "any", "--act", "notify", "--text", "look", "--gap", "5"})
                    .ok);
    o.app.ctl.splits.coach.compacted = {"Conversation compacted"};
    app::Pane& p = *o.w->focused;
    app::Split_Ctl& sc = app::split_ctl(o.app.ctl.splits, p.id);
    const struct {
        const char* what;
        bool agent, looked, coach, event_rule;
        std::vector<std::string> rows, reasons;
    } cases[] = {
        {"before the coach looked", true, false, true, true, {"error: x"}, {}},
        {"after it looked",
         true,
         true,
         true,
         true,
         {"\u273b Conversation compacted (ctrl+o)", "error: x"},
         {"after a compact", "matched \"error: x\""}},
        {"a marker in other letters", true, true, true, true, {"conversation compacted"}, {}},
        {"the coach not at work",
         true,
         false,
         false,
         false,
         {"error: y"},
         {"matched \"error: y\""}},
        {"no agent",
         false,
         false,
         true,
         true,
         {"Conversation compacted", "error: z"},
         {"matched \"error: z\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app::rules_editor(o.app).log.clear();
        sc.trig.rates.clear();
        sc.agent = c.agent ? termagent::Agent::Claude : termagent::Agent::None;
        sc.coach.looked = c.looked;
        o.app.settings.vars.coach = c.coach;
        o.rule(1).on = c.event_rule;
        app::trig_rows_act(o.app, p, sc, c.rows);
        std::vector<std::string> reasons;
        for (const auto& e : app::rules_editor(o.app).log) reasons.push_back(e.reason);
        EXPECT_EQ(reasons, c.reasons);
    }
    o.app.settings.vars.coach = true;
}

// A context rule fires once the agent's context is as full as it says, and only while the
// split is quiet: the agent idle, no alarm ringing, no input from the person for the coach's
// quiet seconds and nothing printed for 2 s; its gap keeps it from firing again at once.
TEST(Trig_Rules, ContextRuleFiresWhenFullAndQuiet) {
    Rules_Window o;
    ASSERT_TRUE(o.run({"trigger", "add", "--name", "full", "--kind", "context", "--context", "75",
                       "--act", "notify", "--text", "compact now", "--gap", "5"})
                    .ok);
    app::Pane& p = *o.w->focused;
    app::Split_Ctl& sc = app::split_ctl(o.app.ctl.splits, p.id);
    sc.agent = termagent::Agent::Claude;
    const int64_t sec = 1'000'000'000;
    const struct {
        const char* what;
        int64_t tokens, window, coach_window;
        bool busy, ringing;
        int64_t input_ago, printed_ago; // seconds; 0: never
        std::string reason;             // empty: nothing fires
    } cases[] = {
        {"at the level", 150000, 200000, 0, false, false, 0, 0, "at 75 %"},
        {"below it", 148000, 200000, 0, false, false, 0, 0, ""},
        {"over it, capped", 990000, 200000, 0, false, false, 0, 0, "at 100 %"},
        {"the coach's own window", 150000, 200000, 1000000, false, false, 0, 0, ""},
        {"the agent works", 190000, 200000, 0, true, false, 0, 0, ""},
        {"an alarm rings", 190000, 200000, 0, false, true, 0, 0, ""},
        {"the person typed lately", 190000, 200000, 0, false, false, 3, 0, ""},
        {"the person typed a while ago", 190000, 200000, 0, false, false, 9, 0, "at 95 %"},
        {"the split printed lately", 190000, 200000, 0, false, false, 0, 1, ""},
        {"no tokens", 0, 0, 0, false, false, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        app::rules_editor(o.app).log.clear();
        sc.trig.rates.clear();
        sc.coach.tokens = c.tokens, sc.coach.window = c.window;
        o.app.ctl.splits.coach.window_tokens = c.coach_window;
        p.fx.busy = c.busy;
        p.alarm_run.ringing = c.ringing;
        const int64_t now = base::monotonic_ns();
        o.w->last_activity = c.input_ago ? now - c.input_ago * sec : 0;
        sc.output_moved_ns = c.printed_ago ? now - c.printed_ago * sec : 0;
        app::trig_tick(o.app);
        const auto& log = app::rules_editor(o.app).log;
        if (c.reason.empty()) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].reason, c.reason);
        EXPECT_EQ(log[0].outcome, "Told you");
        app::trig_tick(o.app); // within its gap
        EXPECT_EQ(log.size(), 1u);
    }
    // A split without an agent has no context to watch.
    sc.agent = termagent::Agent::None;
    sc.trig.rates.clear();
    sc.coach.tokens = 190000, sc.coach.window = 200000;
    p.fx.busy = p.alarm_run.ringing = false;
    o.w->last_activity = 0;
    app::trig_tick(o.app);
    EXPECT_TRUE(app::rules_editor(o.app).log.empty());
}

// The coach's file and the settings file shape a first start's rules: its watch entries are
// the pattern rules, and coach_compact sets the compact request's level.
TEST(Trig_Rules, FirstStartRulesFromTheCoachsFile) {
    static kivo_test::Temp_Dir config;
    ASSERT_TRUE(base::write_file_atomic(config.path + "/agent-coach.ini",
                                        "[watch]\nrm -rf = Don't remove whole trees.\n"
                                        "[reminders]\ntext = Read CLAUDE.md again.\n"
                                        "after_commit = no\n",
                                        0644));
    ASSERT_TRUE(base::write_file_atomic(config.path + "/kivorc", "coach_compact = 60\n", 0600));
    Rules_Window o;
    o.app.settings.host.config_dir = [](app::Settings_Ctx&) { return config.path; };
    app::Trig_List& list = app::rules_editor(o.app).list;
    list.loaded = false;
    app::trig_rules_load(o.app);
    ASSERT_EQ(list.rules.size(), 3u);
    EXPECT_EQ(list.rules[0]->text, "Read CLAUDE.md again.");
    EXPECT_EQ(app::trig_get(*list.rules[0], "events"), "compact,rules");
    EXPECT_EQ(list.rules[1]->context, 60);
    EXPECT_EQ(list.rules[2]->name, "rm -rf");
    EXPECT_EQ(list.rules[2]->text, "Don't remove whole trees.");
    // The rule acts on a screen line of an agent's split like any other.
    EXPECT_TRUE(app::trig_matches(*list.rules[2], "$ rm -rf build"));
    list.rules.clear();
}

} // namespace
