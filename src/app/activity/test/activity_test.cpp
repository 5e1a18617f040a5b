// The Activity card's rows (filter, folding, grouping, sort, selection), the two-press end and
// its warnings, the priority steps, the outcome sentences, the actions carried out on real
// `sleep` children (the start-time check, another user's process, a priority raise refused),
// what one publication changes, and the meters' texts and colours.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "src/app/activity/activity.h"
#include "src/app/settings/desc.h"

// Checks the feature mostly without its sampler thread: tables are put straight into an
// Activity_State, the view functions rebuild the rows, and the tests read back rows, selection,
// queued actions and messages. Times are passed in as numbers, so the confirmation window is
// tested without waiting. The action tests call activity_ops_run directly on real child processes,
// and one helper forks to try the same without root. The publication and meter tests need only
// hand-made samples.
extern char** environ;

namespace {

using app::Act_Confirm;
using app::Act_Op_Kind;
using app::Activity_State;
using app::Setting_Vars;

// The start time is always 1000 + pid, so a test can tell that it travelled along with the pid:
// pid 5 must arrive in an action's target as 1005.
sysmon::Proc_Row proc(int64_t pid, std::string name, float cpu = 0, int64_t mem = 0, float gpu = -1,
                      int64_t nice = 0, int64_t threads = 1) {
    sysmon::Proc_Row r;
    r.pid = pid;
    r.name = std::move(name);
    r.cpu = cpu;
    r.mem = mem;
    r.gpu = gpu;
    r.nice = nice;
    r.nice_ok = true;
    r.threads = threads;
    r.started = 1000 + pid;
    return r;
}

// Stands in for the sampler. The generation has to move with the rows, as that is how
// act_view_fresh notices a new table. No lock is taken because no second thread runs here.
void publish(Activity_State& a, std::vector<sysmon::Proc_Row> rows) {
    a.rows = std::move(rows);
    ++a.rows_generation;
}

// Writes each row as name, "*" when it has no pid of its own, and count: three folded host
// processes read "kivoterm-host*3", a single zsh reads "zsh1".
std::vector<std::string> names(const Activity_State& a) {
    std::vector<std::string> out;
    for (const auto& r : a.view_rows)
        out.push_back(std::string(r.name) + (r.pid ? "" : "*") + std::to_string(r.count));
    return out;
}

TEST(ActivityRows, FilterFoldGroupSort) {
    struct Case {
        const char* what;
        std::string filter, sort;
        bool group, reversed;
        std::vector<std::string> want; // name, "*" for a folded row, count
    };
    // The three host processes have cpu 2 each, so folded they sum to 6 and land between
    // kivoterm-hostX at 9 and zsh at 5. Bash, a12b and bash tie at 1, which leaves the order to
    // the name.
    const std::vector<sysmon::Proc_Row> table = {
        proc(3121, "zsh", 5),
        proc(10, "a12b", 1),
        proc(11, "kivoterm-host-1", 2),
        proc(12, "kivoterm-host-22", 2),
        proc(13, "kivoterm-host", 2),
        proc(14, "kivoterm-hostX", 9), // 14 bytes, no hyphen: not the host
        proc(15, "Bash", 1),
        proc(16, "bash", 1),
        proc(17, "\u00e9t\u00c9", 0.5f),
    };
    // The filter "12" finds zsh by its pid 3121, a12b by its name, and the host whose pid is 12,
    // in cpu order 5, 2, 1. The filter "host-" finds only the two names with the hyphen although
    // both rows show the folded name, so matching looks at the full name.
    const Case cases[] = {
        {"filter by name and by pid", "12", "", false, false, {"zsh1", "kivoterm-host1", "a12b1"}},
        {"capitals find lower case", "BASH", "name", false, false, {"Bash1", "bash1"}},
        {"beyond ASCII", "\u00c9T\u00c9", "", false, false, {"\u00e9t\u00c91"}},
        {"grouped host", "host", "", true, false, {"kivoterm-hostX1", "kivoterm-host*3"}},
        {"ungrouped host", "host-", "pid", false, false, {"kivoterm-host1", "kivoterm-host1"}},
        {"unknown sort is cpu",
         "",
         "bogus",
         true,
         false,
         {"kivoterm-hostX1", "kivoterm-host*3", "zsh1", "Bash1", "a12b1", "bash1",
          "\u00e9t\u00c91"}},
        {"reversed cpu keeps name order in ties",
         "",
         "",
         true,
         true,
         {"\u00e9t\u00c91", "Bash1", "a12b1", "bash1", "zsh1", "kivoterm-host*3",
          "kivoterm-hostX1"}},
        {"name ignores case",
         "",
         "name",
         false,
         false,
         {"a12b1", "Bash1", "bash1", "kivoterm-host1", "kivoterm-host1", "kivoterm-host1",
          "kivoterm-hostX1", "zsh1", "\u00e9t\u00c91"}},
    };
    for (const Case& c : cases) {
        // Each case gets its own state, so no rows or sort order carry over from the one before.
        Activity_State a;
        Setting_Vars v;
        v.activity_group = c.group;
        v.activity_sort = c.sort;
        a.filter = c.filter;
        a.sort_reversed = c.reversed;
        publish(a, table);
        app::act_view_fresh(a, v);
        EXPECT_EQ(names(a), c.want) << c.what;
    }
}

TEST(ActivityRows, GroupedSums) {
    Activity_State a;
    Setting_Vars v;
    // Counts on the default settings grouping rows and sorting by cpu, which puts w with 1 + 2 + 3
    // = 6 ahead of n with 0.
    publish(a, {proc(1, "w", 1, 100, -1, 0, 2), proc(2, "w", 2, 50, 3, 0, 3),
                proc(3, "w", 3, 25, 5, 0, 1), proc(4, "n", 0, 0, -1), proc(5, "n", 0, 0, -1)});
    app::act_view_fresh(a, v);
    ASSERT_EQ(a.view_rows.size(), 2u);
    const app::Act_Row& w = a.view_rows[0];
    EXPECT_EQ(w.name, "w");
    EXPECT_FLOAT_EQ(w.cpu, 6);
    EXPECT_EQ(w.mem, 175);
    EXPECT_FLOAT_EQ(w.gpu, 8); // negative first member: 0 + 3 + 5
    EXPECT_EQ(w.threads, 6);
    EXPECT_EQ(w.count, 3);
    EXPECT_EQ(w.pid, 0);
    EXPECT_FLOAT_EQ(a.view_rows[1].gpu, -1); // nobody reported a share
}

TEST(ActivityRows, SelectionFollowsItsRow) {
    Activity_State a;
    Setting_Vars v;
    v.activity_group = false;
    app::act_select(a, 3); // an empty table: nothing happens
    EXPECT_EQ(app::act_selected_index(a), -1);
    std::vector<sysmon::Proc_Row> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(proc(100 + i, "p" + std::to_string(i), (float)i));
    publish(a, ten);
    app::act_view_fresh(a, v);
    // An index past the end selects the last row. With cpu falling from 9 to 0 that is p0, pid
    // 100, and its pid is also handed to the sampler as the command line to fetch.
    app::act_select(a, 1000);
    EXPECT_EQ(a.selected_name, "p0"); // the last row: lowest cpu
    EXPECT_EQ(a.cmdline_pid.load(), 100);
    // A new sample re-sorts: the selection moves with its row.
    ten[0].cpu = 50;
    publish(a, ten);
    app::act_view_fresh(a, v);
    // With cpu 50 p0 moves from the last row to the first; the selection is kept by process, not
    // by index.
    EXPECT_EQ(app::act_selected_index(a), 0);
    // The selected process ends: no row, the armed end is dropped, nothing watched.
    app::act_end_press(a, false, 1);
    EXPECT_EQ(a.confirm, Act_Confirm::End);
    // Removes p0, the selected process. The armed end has to go with it, or the next press could
    // confirm an end for something the user was never asked about. The watched pid returns to 0,
    // on which the sampler clears the command line.
    ten.erase(ten.begin());
    publish(a, ten);
    app::act_view_fresh(a, v);
    EXPECT_EQ(app::act_selected_index(a), -1);
    EXPECT_EQ(a.confirm, Act_Confirm::None);
    EXPECT_EQ(a.cmdline_pid.load(), 0);
}

TEST(ActivityEnd, PressesAndWarnings) {
    // One second in nanoseconds, the unit of the press times.
    const int64_t s = 1'000'000'000;
    Activity_State a;
    // Matches the last process in the table below, which is what brings up the warning about
    // ending this very program.
    a.own_pid = 77;
    Setting_Vars v;
    publish(a, {proc(5, "vim", 9), proc(6, "cc", 3), proc(7, "cc", 2), proc(8, "cc", 1),
                proc(9, "kivoterm-host-3", 0.5f), proc(77, "kivoterm", 0.1f)});
    app::act_view_fresh(a, v);
    struct Case {
        std::string row;
        const char* first;
    };
    const Case cases[] = {
        {"vim", "End vim (PID 5)? Press again."},
        {"cc", "End all 3 cc processes? Press again."},
        {"kivoterm-host",
         "End KivoTerm's session host? Every kept split ends with it. Press again."},
        {"kivoterm", "End KivoTerm itself, this window? Press again."},
    };
    for (const Case& c : cases) {
        // Rows are looked up by name because their index depends on the sort. Each case presses at
        // the same moment, 10 s, so choosing another row must disarm the earlier question;
        // otherwise this press would count as the confirming one.
        for (size_t i = 0; i < a.view_rows.size(); ++i)
            if (a.view_rows[i].name == c.row) app::act_select(a, (int64_t)i);
        app::act_end_press(a, false, 10 * s);
        EXPECT_EQ(app::act_warning(a, 10 * s), c.first);
        // Exactly 4 s after the press the question is already gone. act_warning takes a const
        // state, so it works the lapse out from the time it is given.
        EXPECT_EQ(app::act_warning(a, 14 * s), ""); // lapsed
    }
    // vim again: a second press within 4 s queues; after 5 s it only re-arms; Force re-arms.
    app::act_select(a, 0);
    // The press at 25 s comes 5 s after the first and only arms again. The one at 26 s is within
    // the window but of the other kind, so it arms Force. The last comes one nanosecond short of 4
    // s later and queues.
    app::act_end_press(a, false, 20 * s);
    app::act_end_press(a, false, 25 * s);
    EXPECT_TRUE(a.ops.empty());
    app::act_end_press(a, true, 26 * s);
    EXPECT_EQ(app::act_warning(a, 26 * s), "Force end vim (PID 5)? Press again.");
    EXPECT_TRUE(a.ops.empty());
    app::act_end_press(a, true, 26 * s + 3'999'999'999);
    ASSERT_EQ(a.ops.size(), 1u);
    EXPECT_EQ(a.ops[0].kind, Act_Op_Kind::Force);
    EXPECT_EQ(a.ops[0].label, "vim");
    ASSERT_EQ(a.ops[0].targets.size(), 1u);
    EXPECT_EQ(a.ops[0].targets[0].pid, 5);
    EXPECT_EQ(a.ops[0].targets[0].started, 1005);
    EXPECT_EQ(a.message, app::working_text);
    EXPECT_TRUE(a.ops_pending.load());
    // Queueing disarms, so a further press starts again with the question.
    EXPECT_EQ(a.confirm, Act_Confirm::None);
    // The grouped row's targets are all its processes, in table order.
    app::act_select(a, 1);
    EXPECT_EQ(a.selected_name, "cc");
    // The folded row has no pid of its own, so the targets are gathered from the published table,
    // here pids 6, 7 and 8.
    auto t = app::act_targets(a);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].pid, 6);
    EXPECT_EQ(t[2].pid, 8);
}

TEST(ActivityEnd, PrioritySteps) {
    struct Case {
        int64_t nice;
        int step;
        int64_t want;
    };
    // A step of +1 raises the priority, which means a lower nice value: 5 goes to 0. A step down
    // from 0 gives 10, and 19 stays at 19 but is still queued. A value of -12, already beyond -10,
    // comes to -10 even though the step was up.
    const Case cases[] = {{5, +1, 0}, {19, -1, 19}, {-12, +1, -10}, {0, -1, 10}, {-5, -1, 0}};
    for (const Case& c : cases) {
        Activity_State a;
        Setting_Vars v;
        publish(a, {proc(40, "x", 0, 0, -1, c.nice)});
        app::act_view_fresh(a, v);
        app::act_priority_step(a, c.step); // nothing selected: nothing queued
        EXPECT_TRUE(a.ops.empty());
        app::act_select(a, 0);
        app::act_priority_step(a, c.step);
        ASSERT_EQ(a.ops.size(), 1u);
        EXPECT_EQ(a.ops[0].kind, Act_Op_Kind::Renice);
        EXPECT_EQ(a.ops[0].nice, c.want) << c.nice << " " << c.step;
    }
}

TEST(ActivityEnd, OutcomeSentences) {
    struct Case {
        Act_Op_Kind kind;
        int64_t nice;
        size_t targets;
        int ok, denied, gone, failed;
        const char* want;
    };
    // Rows with several counts check which one is reported: 2 done and 1 denied reads as not
    // allowed, and gone is named before failed.
    const Case cases[] = {
        {Act_Op_Kind::End, 0, 1, 1, 0, 0, 0, "Asked sleep to end"},
        {Act_Op_Kind::Force, 0, 1, 1, 0, 0, 0, "Ended sleep"},
        {Act_Op_Kind::Renice, 10, 1, 1, 0, 0, 0, "sleep: priority Below normal"},
        {Act_Op_Kind::Renice, -5, 1, 0, 1, 0, 0,
         "sleep: not allowed. Raising a priority needs root, and another user's processes are "
         "theirs"},
        {Act_Op_Kind::End, 0, 3, 2, 1, 0, 0,
         "3 sleep processes: not allowed. It belongs to the system or to another user"},
        {Act_Op_Kind::Force, 0, 2, 0, 1, 1, 1,
         "2 sleep processes: not allowed. It belongs to the system or to another user"},
        {Act_Op_Kind::End, 0, 2, 1, 0, 1, 1, "2 sleep processes has already ended"},
        {Act_Op_Kind::End, 0, 1, 0, 0, 0, 1, "sleep: that did not work"},
    };
    for (const Case& c : cases) {
        app::Act_Op op;
        op.kind = c.kind;
        op.nice = c.nice;
        // Default targets are enough, since act_outcome looks only at how many there are.
        op.targets.resize(c.targets);
        op.label = "sleep";
        EXPECT_EQ(app::act_outcome(op, c.ok, c.denied, c.gone, c.failed), c.want);
    }
}

// A `sleep 300` child once it runs as sleep, and its start time.
struct Sleeper {
    pid_t pid = 0;
    int64_t started = 0;
    Sleeper() {
        char* argv[] = {(char*)"sleep", (char*)"300", nullptr};
        EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
        // Polls for up to 200 × 5 ms, one second, until the name shows. If it never does, started
        // stays 0, which in a target means that the start time is not checked, so the test asserts
        // a value above 0 before using it.
        for (int i = 0; i < 200; ++i) {
            std::string stat = sysmon::read_small("/proc/" + std::to_string(pid) + "/stat");
            if (stat.find("(sleep)") != std::string::npos) {
                started = sysmon::stat_started(stat);
                break;
            }
            usleep(5000);
        }
    }
    ~Sleeper() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Whether it still runs (it may have been ended without being reaped).
    bool alive() const {
        // An ended child that nobody has waited for keeps its entry in /proc, with state Z right
        // after the closing parenthesis of the name, so the entry being there does not prove that
        // it runs.
        std::string stat = sysmon::read_small("/proc/" + std::to_string(pid) + "/stat");
        return !stat.empty() && stat.find(") Z") == std::string::npos;
    }
    void reap() { waitpid(pid, nullptr, 0); }
};

// Runs a single action on the calling thread, so the message can be read as soon as the call
// returns.
std::string run_one(Activity_State& a, Act_Op_Kind kind, int64_t nice, app::Act_Target t) {
    std::vector<app::Act_Op> ops(1);
    ops[0].kind = kind;
    ops[0].nice = nice;
    ops[0].targets = {t};
    ops[0].label = "sleep";
    app::activity_ops_run(a, ops);
    return a.message;
}

// As run_one in a child process that gave up root for nobody (uid 65534).
std::string run_as_nobody(Act_Op_Kind kind, int64_t nice, app::Act_Target t) {
    // Root is given up in a forked child because the test process could not get it back
    // afterwards. The message returns through the pipe.
    int fds[2];
    if (pipe(fds) != 0) return "pipe";
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The group goes first: once the user id has changed, the process no longer has the right
        // to change its group. A failure here sends nothing, so the caller's comparison fails on
        // an empty text.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        Activity_State a;
        std::string m = run_one(a, kind, nice, t);
        (void)!write(fds[1], m.data(), m.size());
        // Ends without running the exit handlers and static destructors copied from the parent
        // test process.
        _exit(0);
    }
    // While the parent holds its own write end open, the read loop would never see the end of the
    // data.
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return out;
}

TEST(ActivityActions, OnSleepChildren) {
    Activity_State a;
    {
        Sleeper s;
        ASSERT_GT(s.started, 0);
        // One tick later than its start: another process's pid, never signalled.
        EXPECT_EQ(run_one(a, Act_Op_Kind::Force, 0, {s.pid, s.started + 1}),
                  "sleep has already ended");
        EXPECT_TRUE(s.alive());
        EXPECT_EQ(run_one(a, Act_Op_Kind::Renice, 10, {s.pid, s.started}),
                  "sleep: priority Below normal");
        EXPECT_EQ(run_one(a, Act_Op_Kind::End, 0, {s.pid, s.started}), "Asked sleep to end");
        int status = 0;
        // Besides giving the signal that ended it, the wait removes the child from /proc.
        // Unreaped, it would still be found there with the same start time, and the next call
        // would not report it as gone.
        waitpid(s.pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        EXPECT_EQ(run_one(a, Act_Op_Kind::End, 0, {s.pid, s.started}), "sleep has already ended");
    }
    if (geteuid() != 0) GTEST_SKIP() << "the other-user rows need root to become nobody";
    // A new child, as the first one has been ended. It runs as root, so both the signal and the
    // priority change from nobody are refused.
    Sleeper s;
    EXPECT_EQ(run_as_nobody(Act_Op_Kind::End, 0, {s.pid, s.started}),
              "sleep: not allowed. It belongs to the system or to another user");
    EXPECT_EQ(run_as_nobody(Act_Op_Kind::Renice, -5, {s.pid, s.started}),
              "sleep: not allowed. Raising a priority needs root, and another user's processes "
              "are theirs");
    EXPECT_TRUE(s.alive());
}

TEST(ActivityPublish, RingsAndTables) {
    Activity_State a;
    sysmon::Sample s;
    s.cpu = 40;
    s.mem_used = 50;
    s.mem_total = 200;
    s.procs = {proc(1, "init")};
    // The newest value sits at index 29, and memory is stored as a percentage: 50 of 200 gives 25.
    app::activity_publish(a, std::move(s), true);
    EXPECT_EQ(a.rows_generation, 1);
    EXPECT_EQ(a.ring_count, 1);
    EXPECT_FLOAT_EQ(a.cpu_ring[29], 40);
    EXPECT_FLOAT_EQ(a.mem_ring[29], 25);
    EXPECT_FLOAT_EQ(a.gpu_ring[29], -1);
    EXPECT_TRUE(a.fresh.load());
    // A light sample keeps the table; the rings move on and stop growing at 30.
    for (int i = 0; i < 40; ++i) {
        sysmon::Sample l;
        l.cpu = (float)i;
        app::activity_publish(a, std::move(l), false);
    }
    EXPECT_EQ(a.rows_generation, 1);
    ASSERT_EQ(a.rows.size(), 1u);
    EXPECT_EQ(a.ring_count, 30);
    // The loop publishes cpu 0 to 39 after the first sample's 40. The ring keeps the last 30 of
    // these, so it runs from 10 to 39.
    EXPECT_FLOAT_EQ(a.cpu_ring[0], 10);
    EXPECT_FLOAT_EQ(a.cpu_ring[29], 39);
    EXPECT_FLOAT_EQ(a.mem_ring[29], 0); // a total of 0 divides by 1
}

TEST(ActivityMeters, Texts) {
    struct Rate {
        double read, write;
        const char* want;
    };
    // The pairs sit on either side of a change of unit or format. 10485759 is one byte short of 10
    // MiB and still gets a decimal, which rounds to 10.0, while 10485760 is written without one.
    // The last row reaches 1 GiB only as the sum of both rates.
    const Rate rates[] = {
        {-1, 5, "\u2013"},        {5, -1, "\u2013"},
        {10485759, 0, "10.0M/s"}, {10485760, 0, "10M/s"},
        {1048575, 0, "1024K/s"},  {1048576, 0, "1.0M/s"},
        {0, 0, "0K/s"},           {1 << 29, 1 << 29, "1.0G/s"},
    };
    for (const Rate& r : rates) EXPECT_EQ(app::rate_text(r.read, r.write), r.want);
    struct Size {
        uint64_t bytes;
        const char* want;
    };
    // The unit is chosen from the exact byte count before rounding, so one byte below 1 MiB reads
    // 1024 KB and not 1 MB.
    const Size sizes[] = {{0, "0 KB"},
                          {1048575, "1024 KB"},
                          {1048576, "1 MB"},
                          {1073741823, "1024 MB"},
                          {1073741824, "1.0 GB"}};
    for (const Size& z : sizes) EXPECT_EQ(app::bytes_text(z.bytes), z.want) << z.bytes;
    struct Level {
        float v;
        int want;
    };
    // Each limit belongs to the higher level. A load of 0 is a known value and gets green; only a
    // negative one has no colour.
    const Level levels[] = {{59.9f, 1}, {60, 2}, {84.9f, 2}, {85, 3}, {-1, 0}, {0, 1}};
    for (const Level& l : levels) EXPECT_EQ(app::load_level(l.v), l.want) << l.v;
    // The GPU and disk rates are left at their defaults, which count as unknown and come out as
    // dashes.
    sysmon::Sample s;
    s.cpu = 12.4f;
    s.mem_used = 3;
    s.mem_total = 4;
    app::Meter_Texts m = app::meter_texts(s);
    EXPECT_EQ(m.text[0], "12%");
    EXPECT_EQ(m.text[1], "75%");
    EXPECT_EQ(m.text[2], "\u2013"); // no GPU figure
    EXPECT_EQ(m.text[3], "\u2013");
    EXPECT_LT(m.value[2], 0);
}

// A new sample redraws the status line when its meters would look different: a change of
// colour or of a bar counts although the texts stay the same.
TEST(ActivityMeters, LookOfASample) {
    // Memory is held at 1 of 4, so differences can come only from cpu, the disks' busy share or
    // the read rate.
    auto sample = [](float cpu, float busy, double read) {
        sysmon::Sample s;
        s.cpu = cpu;
        s.mem_used = 1, s.mem_total = 4;
        s.disk_read = read, s.disk_write = 0;
        s.disk_busy = busy;
        return s;
    };
    struct Case {
        const char* what;
        sysmon::Sample a, b;
        bool same;
    };
    // In the amber to red case 84.6 and 85.2 both read "85%" with the same bar length, yet the
    // colour is taken from the unrounded value, 2 against 3. In the first case 30.2 and 30.4 round
    // alike and stay in one colour, so nothing needs drawing again.
    const Case cases[] = {
        {"nothing that shows changed", sample(30.2f, 20.1f, 1e6), sample(30.4f, 20.3f, 1e6), true},
        {"the disks busier at the same rate", sample(30, 20, 1e6), sample(30, 90, 1e6), false},
        {"CPU amber to red under the same text", sample(84.6f, 20, 1e6), sample(85.2f, 20, 1e6),
         false},
        {"another rate", sample(30, 20, 1e6), sample(30, 20, 4e6), false},
        {"the bar a per cent longer", sample(30, 20, 1e6), sample(30, 21, 1e6), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::meters_look(c.a) == app::meters_look(c.b), c.same) << c.what;
}

} // namespace
