// Jobs handed to agents: ids and the 64-job list, the state step with its announcements, the
// question test on a screen, the `jobs` listing and "jobs.json" read back (bad files give
// nothing).
#include "src/app/jobs/jobs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/file.h"

#include "src/app/cards/toasts.h"
#include "src/app/ctl/exec.h"
#include "src/app/windows/session_file.h"
#include "src/app/windows/test/windows_fixture.h"
#include "test/support/scratch.h"

namespace {

using app::Job;
using app::Job_Facts;
using app::Job_List;
using app::Job_State;

constexpr int64_t s = 1'000'000'000;

TEST(Jobs, IdsAndTheListLimit) {
    Job_List list;
    app::job_add(list, {"", "Review", "tool"}, 3, "Codex", "/src", "hi", nullptr, 0);
    app::job_add(list, {"mail-7", "Reply", "mail"}, 4, "Claude Code", "/", "x", nullptr, 0);
    app::job_add(list, {"", "Again", "tool"}, 5, "Codex", "/src", "y", nullptr, 0);
    ASSERT_EQ(list.jobs.size(), 3u);
    EXPECT_EQ(list.jobs[0].id, "job-1");
    EXPECT_EQ(list.jobs[1].id, "mail-7");
    EXPECT_EQ(list.jobs[2].id, "job-3");
    // 64 unfinished jobs: a 65th makes the list grow; with one done, that one leaves first.
    Job_List full;
    for (int i = 0; i < 64; ++i) app::job_add(full, {}, i, "", "", "", nullptr, 0);
    app::job_add(full, {}, 64, "", "", "", nullptr, 0);
    EXPECT_EQ(full.jobs.size(), 65u);
    full.jobs.resize(64);
    full.jobs[10].state = Job_State::Done;
    std::string gone = full.jobs[10].id;
    app::job_add(full, {}, 65, "", "", "", nullptr, 0);
    EXPECT_EQ(full.jobs.size(), 64u);
    for (const Job& j : full.jobs) EXPECT_NE(j.id, gone);
}

TEST(Jobs, StateSteps) {
    const struct {
        const char* what;
        Job_State from;
        Job_Facts facts;
        bool look;
        Job_State to;
        std::string said;
    } cases[] = {
        {"split gone", Job_State::Working, {false}, false, Job_State::Gone, ""},
        {"text still held", Job_State::Starting, {true, true, true}, true, Job_State::Starting, ""},
        {"agent at work", Job_State::Starting, {true, false, true}, false, Job_State::Working, ""},
        {"a question",
         Job_State::Working,
         {true, false, false, true},
         true,
         Job_State::Needs_You,
         "Codex has a question for you."},
        {"a question not looked at yet",
         Job_State::Working,
         {true, false, false, true},
         false,
         Job_State::Working,
         ""},
        {"quiet 3 s",
         Job_State::Working,
         {true, false, false, false, 3 * s + 1},
         true,
         Job_State::Done,
         "Finished in 75 min 3 s."},
        {"quiet 2 s",
         Job_State::Working,
         {true, false, false, false, 2 * s},
         true,
         Job_State::Working,
         ""},
        {"stopped stays", Job_State::Stopped, {true, false, true}, true, Job_State::Stopped, ""},
        {"done resumes", Job_State::Done, {true, false, true}, true, Job_State::Working, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Job j;
        j.agent = "Codex";
        j.state = c.from;
        j.started_ns = 0;
        std::string said;
        bool changed = app::job_step(j, c.facts, c.look, 4503 * s, &said);
        EXPECT_EQ(j.state, c.to);
        EXPECT_EQ(changed, c.from != c.to);
        EXPECT_EQ(said, c.said);
    }
    // A state already announced is not announced again.
    Job j;
    j.state = Job_State::Working;
    j.announced = Job_State::Done;
    std::string said;
    app::job_step(j, {true, false, false, false, 4 * s}, true, 59 * s, &said);
    EXPECT_EQ(j.state, Job_State::Done);
    EXPECT_EQ(said, "");
    EXPECT_EQ(app::job_finished_text(59 * s), "Finished in 59 s.");
    // Looks at the screen come at most every 500 ms.
    Job k;
    EXPECT_TRUE(app::job_look_due(k, 10 * s));
    EXPECT_FALSE(app::job_look_due(k, 10 * s + s / 4));
    EXPECT_TRUE(app::job_look_due(k, 10 * s + s / 2));
}

TEST(Jobs, QuestionsOnTheScreen) {
    std::string old_question = "Do you want to go on?\n";
    for (int i = 0; i < 12; ++i) old_question += "line\n";
    const struct {
        std::string screen;
        bool asks;
    } cases[] = {
        {"working...\n", false},           {"Apply this edit? (Y/n)\r\n", true},
        {"DO YOU WANT TO run it\n", true}, {"Would you like to proceed?", true},
        {"overwrite [y/N]\n", true},       {old_question, false}, // above the last 12 lines
    };
    for (const auto& c : cases) EXPECT_EQ(app::screen_asks(c.screen), c.asks) << c.screen;
}

TEST(Jobs, ListingAndSavedFile) {
    Job_List list;
    Job& j = app::job_add(list, {"j1", "Re\"view", "tool"}, 3, "Codex", "/src", "hi", nullptr, 0);
    j.state = Job_State::Needs_You;
    EXPECT_EQ(app::jobs_text(list, 5 * s), "j1\tNeeds_You\tRe\"view\ttool\t/src\t3\tsplit\n");
    EXPECT_EQ(app::jobs_json(list, 5 * s),
              "[{\"id\":\"j1\",\"title\":\"Re\\\"view\",\"from\":\"tool\",\"folder\":\"/src\","
              "\"agent\":\"Codex\",\"state\":\"Needs_You\",\"split\":3,\"own_window\":false,"
              "\"seconds\":5}]");
    std::vector<app::Job_Saved> saved = {
        {"j1", "Re\"view", "tool", "/src", "one\nline two \u00e9", "Codex", 12, true, 1, 40},
        {"j2", "", "", "", "", "", 13, false, 0, 0},
    };
    std::string text = app::jobs_saved_json(saved);
    EXPECT_EQ(text.find(' '), text.find(" two")); // compact: the only blank is the message's
    std::vector<app::Job_Saved> back = app::jobs_saved_parse(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].title, "Re\"view");
    EXPECT_EQ(back[0].message, "one\nline two \u00e9");
    EXPECT_EQ(back[0].host, 12);
    EXPECT_TRUE(back[0].own);
    EXPECT_EQ(back[0].state, 1);
    EXPECT_EQ(back[0].age_s, 40);
    EXPECT_EQ(back[1].host, 13);
    EXPECT_FALSE(back[1].own);
    for (std::string_view bad : {"", "[", "{}", "[{\"id\":1}]", "[{\"id\":\"a\"}",
                                 "[{\"x\":\"a\"}]", "[{\"own\":maybe}]", "[]x"})
        EXPECT_TRUE(app::jobs_saved_parse(bad).empty()) << bad;
    EXPECT_TRUE(app::jobs_saved_parse("[]").empty());
}

// Where the saved jobs are read from under a home of its own: the data folder ("state"), else
// once the history's folder ("data") where earlier builds wrote them, moved over on reading.
TEST(Jobs, SavedFileFolders) {
    const std::string one = app::jobs_saved_json({{"j1", "t", "", "", "", "", 7, false, 0, 1}});
    const std::string two = app::jobs_saved_json({{"j2", "t", "", "", "", "", 8, false, 0, 1}});
    struct Case {
        const char* what;
        std::string state, data; // the files' texts; empty: no file
        const char* id;          // the job read; empty: none
        bool data_left;          // the history folder's file is still there afterwards
    } cases[] = {
        {"none", "", "", "", false},
        {"only the data folder's", one, "", "j1", false},
        {"only the earlier place", "", two, "j2", false},
        {"both: the data folder's wins", one, two, "j1", true},
    };
    char tmpl[] = "/tmp/jobs-home-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string home = tmpl;
    const char* had = std::getenv("KIVOTERM_HOME");
    const std::string kept = had ? had : "";
    setenv("KIVOTERM_HOME", home.c_str(), 1);
    const std::string state = home + "/state/jobs.json", data = home + "/data/jobs.json";
    EXPECT_EQ(app::jobs_file(), state);
    for (const Case& c : cases) {
        std::filesystem::remove_all(home + "/state");
        std::filesystem::remove_all(home + "/data");
        std::filesystem::create_directories(home + "/state");
        std::filesystem::create_directories(home + "/data");
        if (!c.state.empty()) { ASSERT_TRUE(base::write_file_atomic(state, c.state, 0600)); }
        if (!c.data.empty()) { ASSERT_TRUE(base::write_file_atomic(data, c.data, 0600)); }
        std::vector<app::Job_Saved> got = app::jobs_saved_load();
        EXPECT_EQ(got.empty() ? std::string() : got[0].id, c.id) << c.what;
        EXPECT_EQ(std::filesystem::exists(data), c.data_left) << c.what;
        // Read once: the next start finds the same jobs in the data folder.
        if (*c.id) {
            got = app::jobs_saved_load();
            EXPECT_EQ(got.empty() ? std::string() : got[0].id, c.id) << c.what;
        }
    }
    if (had) setenv("KIVOTERM_HOME", kept.c_str(), 1);
    else unsetenv("KIVOTERM_HOME");
    std::filesystem::remove_all(home);
}

// A jobs file that cannot be written (a folder with something in it stands in its place) is
// said once in the window, as the jobs' file and not the session's.
TEST(Jobs, SaveFailureNamesTheJobs) {
    kivo_test::Temp_Dir home;
    kivo_test::Env_Scope env("KIVOTERM_HOME", home.path.c_str());
    std::filesystem::create_directories(home.path + "/state/jobs.json/kept");
    kivo_test::One_Window o;
    app::job_list(o.app).loaded = true;
    app::jobs_save(o.app);
    while (o.app.wins.writes.pending.load() != 0) std::this_thread::yield();
    app::writes_report(o.app);
    const std::string& note = o.app.wins.note.text;
    EXPECT_TRUE(o.app.wins.note.shown);
    EXPECT_TRUE(note.starts_with("KivoTerm could not save " + home.path + "/state/jobs.json: "))
        << note;
    EXPECT_TRUE(note.ends_with(". The jobs handed to agents are saved again at their next change."))
        << note;
    app::jobs_end(o.app);
}

// A split whose beacon is lit asks the person, whatever its screen shows: its job needs you.
TEST(Jobs, LitBeaconNeedsYou) {
    kivo_test::One_Window o;
    app::jobs_end(o.app);
    app::Pane* p = o.w->focused;
    EXPECT_FALSE(app::pane_asking(*p));
    p->fx.beacon = true;
    EXPECT_TRUE(app::pane_asking(*p));
    app::job_add(app::job_list(o.app), {"j1", "Review", "tool"}, p->id, "Codex", "/tmp", "hi",
                 nullptr, 0);
    app::job_list(o.app).loaded = true;
    app::jobs_tick(o.app);
    EXPECT_EQ(app::job_list(o.app).jobs[0].state, Job_State::Needs_You);
    app::jobs_end(o.app);
}

// A job brought back from the last run has made no notice in this one: its split's next
// question is announced, also when the job was saved waiting for the person.
TEST(Jobs, RestoredJobAnnouncesItsNextQuestion) {
    kivo_test::One_Window o;
    app::jobs_end(o.app);
    app::Pane* p = o.w->focused;
    p->host_number = 7;
    Job_List& list = app::job_list(o.app);
    list.loaded = true;
    list.first_frame_ns = base::monotonic_ns();
    list.restore.push_back({"j1", "Review", "tool", "/tmp", "hi", "Codex", 7, false,
                            int64_t(Job_State::Needs_You), 5});
    p->fx.busy = true; // the agent works on after the restart
    app::jobs_tick(o.app);
    ASSERT_EQ(list.jobs.size(), 1u);
    EXPECT_EQ(list.jobs[0].state, Job_State::Working);
    p->fx.busy = false;
    p->fx.beacon = true; // and asks again
    list.jobs[0].asked_at_ns = 0;
    app::jobs_tick(o.app);
    EXPECT_EQ(list.jobs[0].state, Job_State::Needs_You);
    bool told = false;
    for (const uikit::Toast& t : app::toasts(o.app).toasts)
        told = told || (t.key == "job:j1" && t.body == "Codex has a question for you.");
    EXPECT_TRUE(told);
    app::jobs_end(o.app);
}

// A job for any agent goes to a split that runs one in its folder, named or not: here that
// split's program is not running, so the send fails as it would there, and no split of its own
// is opened.
TEST(Jobs, AnyAgentTakesTheFoldersAgentSplit) {
    kivo_test::One_Window o;
    app::jobs_end(o.app);
    app::Pane* p = o.w->focused;
    p->folder = "/src/app";
    app::split_ctl(o.app.ctl.splits, p->id).agent = termagent::Agent::Codex;
    const struct {
        termagent::Agent agent;
        std::string folder;
    } cases[] = {{termagent::Agent::None, "/src/app"},
                 {termagent::Agent::None, "/src/app/"},
                 {termagent::Agent::Codex, "/src/app"},
                 {termagent::Agent::None, ""}};
    for (const auto& c : cases) {
        ctl::Answer a = app::job_send(o.app, {"", "Review", "tool"}, c.agent, nullptr, "hi", "",
                                      false, c.folder, false);
        EXPECT_FALSE(a.ok) << c.folder;
        EXPECT_EQ(a.text, "the split is not running") << c.folder;
    }
    EXPECT_TRUE(app::job_list(o.app).jobs.empty());
    app::jobs_end(o.app);
}

// Through the port: a job sent to a split that is not running fails as the send does; the
// list and the command's forms.
TEST(Jobs, PortCommand) {
    kivo_test::One_Window o;
    app::jobs_end(o.app);
    app::Pane* p = o.w->focused;
    ctl::Answer a = app::job_send(o.app, {"", "Review", "tool"}, termagent::Agent::None, p, "hi",
                                  "", false, "", false);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "the split is not running");
    auto run = [&](ctl::Words words) {
        ctl::Ctl_Request r;
        r.caller = "test";
        r.words = std::move(words);
        return app::ctl_do(o.app, *o.w, r);
    };
    EXPECT_EQ(run({"jobs"}).text, "");
    EXPECT_EQ(run({"jobs", "state"}).text, "window false\njobs 0");
    app::job_add(app::job_list(o.app), {"j9", "Review", "tool"}, p->id, "Codex", "/tmp", "hi",
                 nullptr, 0);
    EXPECT_EQ(run({"jobs", "list"}).text,
              "j9\tStarting\tReview\ttool\t/tmp\t" + std::to_string(p->id) + "\tsplit");
    EXPECT_EQ(run({"jobs", "stop", "nope"}).text, "no job \"nope\"");
    EXPECT_EQ(run({"jobs", "stop", "j9"}).text, "ok");
    EXPECT_EQ(app::job_list(o.app).jobs[0].state, Job_State::Stopped);
    EXPECT_EQ(run({"jobs", "stop", "j9"}).text, "it has ended");
    EXPECT_EQ(run({"jobs", "press", "j9", "message"}).text,
              "jobs list [--json] | show ID | stop ID | press ID message|stop|keep|close | state");
    EXPECT_EQ(run({"jobs", "fly"}).ok, false);
    {
        // Outside a test home the word that seeds a card for the tests is unknown like any other.
        kivo_test::Env_Scope no_test("KIVO_TEST", nullptr);
        EXPECT_EQ(run({"jobs", "seed", "x"}).text,
                  "jobs list [--json] | show ID | stop ID | press ID message|stop|keep|close | "
                  "state");
    }
    EXPECT_EQ(run({"jobs", "--json"}).ok, false); // the JSON list is "jobs list --json"
    EXPECT_EQ(run({"jobs", "show", "j9"}).text, "ok");
    app::jobs_end(o.app);
}

} // namespace
