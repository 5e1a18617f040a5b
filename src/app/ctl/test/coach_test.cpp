// The agent coach: its file's settings, a look at a fake agent's transcript (context use,
// compactions counted only in what was added, the million-token marker, the repository's
// commit), the events the rules get from a second look, and `coach SPLIT`.
#include "src/app/jobs/coach.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/file.h"

#include <gtest/gtest.h>

#include "src/app/ctl/exec.h"
#include "src/app/ctl/trigger_verb.h"
#include "src/app/input/input.h"
#include "src/app/jobs/triggers.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/prefs/prefs.h"
#include "src/app/windows/test/windows_fixture.h"
#include "src/textedit/textedit.h"
#include "test/support/scratch.h"

namespace {

void write(const std::string& path, const std::string& text, bool append = false) {
    std::ofstream f(path, append ? std::ios::app : std::ios::trunc);
    f << text;
}

std::string usage_line(int64_t input, int64_t read, int64_t made) {
    return "{\"type\":\"assistant\",\"message\":{\"usage\":{\"input_tokens\":" +
           std::to_string(input) + ",\"cache_read_input_tokens\":" + std::to_string(read) +
           ",\"cache_creation_input_tokens\":" + std::to_string(made) + "}}}\n";
}

TEST(Coach, Settings) {
    const struct {
        std::string text;
        std::vector<std::string> busy, compacted;
        int64_t gap, quiet;
    } cases[] = {
        {std::string(app::coach_default_file),
         {"esc to interrupt", "esc to cancel"},
         {"Conversation compacted", "Compacted (ctrl+o"},
         30,
         8},
        {"[markers]\nbusy = Thinking | WORKING now |\n[reminders]\ngap_seconds=0\nquiet_seconds = "
         "x\n",
         {"thinking", "working now"},
         {},
         1,
         8},
        {"# nothing\n[other]\nbusy = x\n[reminders]\ngap_seconds = 99999\nquiet_seconds = 700\n",
         {"esc to interrupt", "esc to cancel"},
         {},
         3600,
         600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        app::Coach_Config cfg;
        app::coach_parse(cfg, c.text);
        EXPECT_EQ(cfg.busy, c.busy);
        EXPECT_EQ(cfg.compacted, c.compacted);
        EXPECT_EQ(cfg.gap_seconds, c.gap);
        EXPECT_EQ(cfg.quiet_seconds, c.quiet);
    }
    app::Coach_Config cfg;
    app::coach_parse(cfg, "[compact]\ntext = one\\ntwo\n[reminders]\nafter_commit = yes\n"
                          "after_compact = 1\n");
    EXPECT_EQ(cfg.compact, "one\ntwo");
    EXPECT_TRUE(cfg.after_commit);
    EXPECT_FALSE(cfg.after_compact);

    // The watch section: a pattern and its reply split at " = " (a pattern may hold "="); one
    // that does not compile, or a line without the separator, is left out.
    app::coach_parse(cfg, "[watch]\nerr\\d+ = fix it\\nnow\n(bad = x\na=b\nx==y = two = three\n"
                          "[markers]\nbusy = b\n");
    ASSERT_EQ(cfg.watch.size(), 2u);
    EXPECT_EQ(cfg.watch[0].pattern, "err\\d+");
    EXPECT_EQ(cfg.watch[0].reply, "fix it\nnow");
    EXPECT_EQ(cfg.watch[1].pattern, "x==y");
    EXPECT_EQ(cfg.watch[1].reply, "two = three");
    app::coach_parse(cfg, "");
    EXPECT_TRUE(cfg.watch.empty());
}

TEST(Coach, LooksAndEvents) {
    kivo_test::Temp_Dir home;
    const std::string folder = home.path + "/work/proj";
    std::string projects = home.path + "/.claude/projects/";
    for (char ch : folder) projects += std::isalnum((unsigned char)ch) ? ch : '-';
    ASSERT_EQ(std::system(("mkdir -p '" + projects + "' '" + folder + "/.git/refs/heads'").c_str()),
              0);
    write(folder + "/.git/HEAD", "ref: refs/heads/main\n");
    write(folder + "/.git/refs/heads/main", std::string(40, 'a') + "\n");
    const std::string transcript = projects + "/s1.jsonl";
    write(transcript, "{\"subtype\":\"compact_boundary\"}\n" + usage_line(100000, 40000, 10000));

    kivo_test::One_Window o;
    app::Rules_Editor& ed = app::rules_editor(o.app);
    ed.list.rules.clear();
    ed.list.loaded = true;
    ed.log.clear();
    ctl::Answer added =
        app::ctl_trigger(o.app, *o.w,
                         {"trigger", "add", "--name", "remind", "--kind", "event", "--events",
                          "compact,commit", "--act", "notify", "--text", "reread", "--gap", "5"});
    ASSERT_TRUE(added.ok) << added.text;
    app::Pane& p = *o.w->focused;
    p.folder = folder;
    app::Split_Ctl& sc = app::split_ctl(o.app.ctl.splits, p.id);
    sc.agent = termagent::Agent::Claude;

    auto look = [&] {
        app::Coach_Look l;
        l.home = home.path;
        l.folder = folder;
        l.transcript = sc.coach.transcript;
        l.size = sc.coach.transcript.empty() ? -1 : sc.coach.transcript_size;
        app::coach_look(l);
        app::coach_apply(o.app, sc, l);
    };
    // The first look counts no compaction: the transcript is new to it.
    look();
    EXPECT_EQ(sc.coach.tokens, 150000);
    EXPECT_EQ(sc.coach.window, 200000);
    EXPECT_EQ(app::coach_percent(o.app.ctl.splits.coach, sc.coach), 75);
    EXPECT_EQ(sc.coach.compacts, 0);
    EXPECT_EQ(sc.coach.head, std::string(40, 'a'));
    EXPECT_TRUE(ed.log.empty());

    // Two compactions and a commit later: one fire (the rule's gap holds the second event back).
    write(transcript,
          "{\"subtype\":\"compact_boundary\"}\n{\"subtype\":\"compact_boundary\"}\n" +
              usage_line(190000, 15000, 0) + "model [1m]\n",
          true);
    write(folder + "/.git/refs/heads/main", std::string(40, 'b') + "\n");
    look();
    EXPECT_EQ(sc.coach.compacts, 2);
    EXPECT_EQ(sc.coach.tokens, 205000);
    EXPECT_EQ(sc.coach.window, 1000000);
    EXPECT_EQ(sc.coach.head, std::string(40, 'b'));
    ASSERT_EQ(ed.log.size(), 1u);
    EXPECT_EQ(ed.log[0].reason, "after a compact");
    EXPECT_EQ(ed.log[0].outcome, "Told you");

    // Another transcript file fires nothing at its first look; of its usage members only the
    // number counts.
    write(projects + "/s2.jsonl",
          "{\"subtype\":\"compact_boundary\"}\n{\"message\":{\"usage\":{\"input_tokens\":10,"
          "\"cache_read_input_tokens\":\"many\",\"cache_creation_input_tokens\":null}}}\n");
    struct timespec later[2] = {{0, UTIME_NOW}, {4102444800, 0}};
    ::utimensat(AT_FDCWD, (projects + "/s2.jsonl").c_str(), later, 0);
    look();
    EXPECT_EQ(sc.coach.transcript, projects + "/s2.jsonl");
    EXPECT_EQ(sc.coach.compacts, 2);
    EXPECT_EQ(ed.log.size(), 1u);

    ctl::Words words = {"coach", std::to_string(p.id)};
    ctl::Answer a = app::ctl_coach(o.app, words);
    EXPECT_EQ(a.text, "on true\nctx 10\npercent 0\nwindow 200000\ncompacts 2\nhead " +
                          std::string(40, 'b') + "\nqueued 0\nsaid \nsession " + projects +
                          "/s2.jsonl\npatterns 0\nbusy esc to interrupt | esc to cancel");
    EXPECT_EQ(app::ctl_coach(o.app, {"coach", "99"}).text, "no such split");
    EXPECT_EQ(app::ctl_coach(o.app, {"coach"}).text, "coach SPLIT | coach file");
}

// An agent that stops working fires the Finished rules, and a screen that begins to ask the
// person fires the Question rules, looked at no more than once a second.
TEST(Coach, FinishedAndQuestion) {
    kivo_test::One_Window o;
    app::Rules_Editor& ed = app::rules_editor(o.app);
    ed.list.rules.clear();
    ed.list.loaded = true;
    ed.log.clear();
    for (const char* event : {"finished", "question"}) {
        ctl::Answer added =
            app::ctl_trigger(o.app, *o.w,
                             {"trigger", "add", "--name", event, "--kind", "event", "--events",
                              event, "--act", "notify", "--text", "look", "--gap", "5"});
        ASSERT_TRUE(added.ok) << added.text;
    }
    app::Pane& p = *o.w->focused;
    app::Split_Ctl& sc = app::split_ctl(o.app.ctl.splits, p.id);
    sc.agent = termagent::Agent::Claude;
    const int64_t s = 1'000'000'000;
    const struct {
        bool working, asking;
        int64_t at;
        const char* fired; // the reason of a new log entry, or null
    } steps[] = {
        {false, false, 1 * s, nullptr},
        {true, false, 2 * s, nullptr},
        {false, false, 2 * s + 1, "when the agent finished"},
        {false, true, 2 * s + 2, nullptr}, // looked at less than a second ago
        {false, true, 3 * s + 2, "when the agent asked"},
        {false, true, 5 * s, nullptr}, // still the same question
        {false, false, 7 * s, nullptr},
        {false, true, 9 * s, "when the agent asked"},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.at);
        size_t before = ed.log.size();
        sc.trig.rates.clear(); // each step comes after the rules' gap
        app::trig_agent_events(
            o.app, p, sc, st.working, [&] { return st.asking; }, st.at);
        if (!st.fired) {
            EXPECT_EQ(ed.log.size(), before);
            continue;
        }
        ASSERT_EQ(ed.log.size(), before + 1);
        EXPECT_EQ(ed.log.back().reason, st.fired);
    }
}

// The frame's looks run on threads of their own, one at a time per split and at most every
// 3 s; their findings reach the split at a later frame.
TEST(Coach, LooksOnTheirOwnThreads) {
    kivo_test::Temp_Dir home;
    const std::string folder = home.path + "/proj";
    std::string projects = home.path + "/.claude/projects/";
    for (char ch : folder) projects += std::isalnum((unsigned char)ch) ? ch : '-';
    ASSERT_EQ(std::system(("mkdir -p '" + projects + "' '" + folder + "'").c_str()), 0);
    write(projects + "/s.jsonl", usage_line(100000, 20000, 0));
    const char* was = std::getenv("HOME");
    const std::string old_home = was ? was : "";
    setenv("HOME", home.path.c_str(), 1);
    kivo_test::One_Window o;
    app::Pane& p = *o.w->focused;
    p.folder = folder;
    app::Split_Ctl& sc = app::split_ctl(o.app.ctl.splits, p.id);
    sc.agent = termagent::Agent::Claude;
    app::coach_tick(o.app);
    EXPECT_TRUE(sc.coach.looking);
    const int64_t started = sc.coach.last_look_ns;
    for (int i = 0; i < 500 && sc.coach.looking; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        app::coach_tick(o.app);
    }
    EXPECT_FALSE(sc.coach.looking);
    EXPECT_EQ(sc.coach.tokens, 120000);
    EXPECT_EQ(sc.coach.transcript, projects + "/s.jsonl");
    app::coach_tick(o.app); // within 3 s of the last look: none
    EXPECT_FALSE(sc.coach.looking);
    EXPECT_EQ(sc.coach.last_look_ns, started);
    if (was) setenv("HOME", old_home.c_str(), 1);
    else unsetenv("HOME");
}

// Editing the coach's file: the command writes the file when it is missing and opens it in
// the window's notepad, as `notes open PATH` opens any file.
TEST(Coach, EditTheFile) {
    static kivo_test::Temp_Dir config;
    kivo_test::One_Window o;
    o.app.settings.host.config_dir = [](app::Settings_Ctx&) { return config.path; };
    const std::string path = config.path + "/agent-coach.ini";
    app::command_run(o.app, *o.w, app::Command::Coach_Edit);
    EXPECT_EQ(base::read_file(path, 4096).value_or(""), app::coach_default_file);
    app::Notes_Panel& np = app::notepanel_state(o.app);
    ASSERT_GE(np.pad.open, 0);
    EXPECT_EQ(np.pad.list[size_t(np.pad.open)].path, path);
    EXPECT_EQ(textedit::contents(np.pad.buf), app::coach_default_file);
    EXPECT_NE(app::panel_win(o.app, *o.w).mode, 0);
    EXPECT_FALSE(np.msgs.tab_messages);
    EXPECT_EQ(o.w->focused->notice, "");

    const struct {
        ctl::Words words;
        bool ok;
        std::string answer;
    } cases[] = {
        {{"notes", "open"}, false, "notes [list|show N|cat [N]|new N|add N TEXT|find TEXT|"},
        {{"notes", "fly"}, false, "notes [list|show N|cat [N]|new N|add N TEXT|find TEXT|"},
        {{"notes", "drawer", "wide"}, false, "notes [list|"},
        {{"notes", "open", config.path + "/missing"}, false, "That file could not be read"},
        {{"notes", "open", path}, true, "ok"},
        // The notepad's state: shown, the notes, the open one, its size, saved, no error.
        {{"notes", "state"},
         true,
         "shown true\nnotes " + std::to_string(np.pad.list.size()) + "\nopen " +
             np.pad.list[size_t(np.pad.open)].title + "\nbytes " +
             std::to_string(app::coach_default_file.size()) + "\nsaved true\nerror "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.back());
        ctl::Answer a = app::ctl_notes(o.app, c.words);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_TRUE(a.text.starts_with(c.answer)) << a.text;
    }
    EXPECT_EQ(app::ctl_notes(o.app, {"notes"}).text,
              app::ctl_notes(o.app, {"notes", "state"}).text);
}

} // namespace
