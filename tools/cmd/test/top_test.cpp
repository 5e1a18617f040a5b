// top: rates from two samples of a canned /proc with known deltas, the first screen's summary
// lines, the view (filters, sort tie-break, forest, columns that fit), cells and size texts,
// toprc, the input decoder, the presentation's changed rows, the kill answers and the refusal to
// signal a pid that now belongs to another process; the command line's error rows.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/top/top.h"
#include "tools/cmd/kt/top/top_linux.h"
#include "tools/cmd/test/run_program.h"

namespace {

namespace fs = std::filesystem;
using kt::Top_Fld;

// Opening the stream truncates, so a second call for the same path replaces the file; that is how
// a test moves its counters on between samples. The temporary stream closes at the end of the
// statement, which puts the bytes on disk before the next sample reads them.
void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A stat line: CPU ticks (user, system), start ticks, state, parent, nice; other fields fixed.
std::string stat_line(int pid, const std::string& name, char state, int ppid, int utime, int stime,
                      long start, int nice = 0) {
    // Fields after the name are found by position: user ticks are the 14th, system ticks the 15th
    // and start ticks the 22nd. A constant added or dropped between them would shift what the
    // parser reads.
    return std::to_string(pid) + " (" + name + ") " + state + " " + std::to_string(ppid) +
           " 1 1 0 -1 0 0 0 0 0 " + std::to_string(utime) + " " + std::to_string(stime) +
           " 0 0 20 " + std::to_string(nice) + " 1 0 " + std::to_string(start) +
           " 8192000 100 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 0 0 0\n";
}

// Owns a temporary directory that stands in for /proc. The constructor writes memory and load
// figures that stay fixed; a test must add stat, uptime and its processes before it takes a
// sample.
struct Fake_Proc {
    std::string root;
    Fake_Proc() {
        // mkdtemp writes the chosen name into its argument, so this has to be a writable array.
        char tmpl[] = "/tmp/kt-top-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        root = tmpl;
        put(root + "/meminfo",
            "MemTotal: 8388608 kB\nMemFree: 2097152 kB\nMemAvailable: 4194304 kB\n"
            "Buffers: 524288 kB\nCached: 1048576 kB\nSReclaimable: 0 kB\n"
            "SwapTotal: 1048576 kB\nSwapFree: 786432 kB\n");
        put(root + "/loadavg", "0.50 1.25 2.00 1/100 42\n");
    }
    ~Fake_Proc() { fs::remove_all(root); }
    // Four per-CPU lines are written, and the tests rely on that count: a share of the whole
    // machine is divided by 4 and the upper limit is 400 %. The caller passes per-CPU figures that
    // fit the total.
    void cpu(const std::string& total, const std::string& each) {
        std::string s = "cpu  " + total + "\n";
        for (int i = 0; i < 4; ++i) s += "cpu" + std::to_string(i) + " " + each + "\n";
        put(root + "/stat", s + "intr 0\n");
    }
    // The second statm number is the resident size in pages, 512 here. It differs from the 100
    // pages in the stat line, so a check on memory shows which of the two was used.
    void proc(int pid, const std::string& stat,
              const std::string& statm = "1000 512 128 10 0 200 0\n") {
        put(root + "/" + std::to_string(pid) + "/stat", stat);
        put(root + "/" + std::to_string(pid) + "/statm", statm);
    }
    void gone(int pid) { fs::remove_all(root + "/" + std::to_string(pid)); }
};

// Takes a sample of the fake tree as if taken at `at_us`, then computes.
void sample_at(kt::Top_State& t, int64_t at_us) {
    // The sample starts blank so that no process of the last round remains. What the rates need
    // from the earlier sample is kept elsewhere in the state by top_compute, so the same Top_State
    // must be passed each time.
    t.cur = kt::Top_Sample{};
    ASSERT_TRUE(kt::top_plat_sample_at(t.cur, {}, t.proc_root, "/nonexistent"));
    // The time is overwritten after sampling and before computing, which makes the elapsed time
    // exact and the expected percentages independent of how fast the test runs.
    t.cur.time_us = at_us;
    kt::top_compute(t);
}

// Points into t.cur.procs, so the result is good only until the next sample_at replaces the
// sample. An id that is not in the sample gives nullptr.
kt::Top_Proc* row(kt::Top_State& t, int id) {
    for (kt::Top_Proc& p : t.cur.procs)
        if (p.id == id) return &p;
    return nullptr;
}

// Defaults and a fixed 100 by 30 screen, so neither the user's own settings nor the terminal's
// size can alter the results.
std::unique_ptr<kt::Top_State> fresh_state(const std::string& root) {
    auto t = std::make_unique<kt::Top_State>();
    kt::top_cfg_default(t->cfg);
    t->proc_root = root;
    t->cols = 100;
    t->rows = 30;
    return t;
}

TEST(TopCompute, RatesFromTwoSamples) {
    // Reset here and at the end, so that nothing the platform layer keeps outside Top_State passes
    // from one test to another.
    kt::top_plat_reset();
    // The tick figures below assume 100 ticks a second; with another rate the expected percentages
    // would not hold, so the test stops here.
    ASSERT_EQ(kt::top_plat_hz(), 100);
    Fake_Proc f;
    // First sample: uptime 1000 s. Process 10 started at 500 s with 1 s of CPU: its average
    // over its life is 0.2 %.
    f.cpu("100 0 100 700 100 0 0 0", "25 0 25 175 25 0 0 0");
    put(f.root + "/uptime", "1000.00 0\n");
    f.proc(10, stat_line(10, "busy", 'R', 1, 100, 0, 50000));
    f.proc(11, stat_line(11, "old", 'S', 1, 50, 0, 10000));
    f.proc(13, stat_line(13, "idle", 'S', 1, 0, 0, 20000));
    auto t = fresh_state(f.root);
    sample_at(*t, 10000000);
    EXPECT_NEAR(row(*t, 10)->cpu_pct, 0.2, 0.001);
    // Two seconds later: process 10 used 3 s more (150 % of one CPU, 37.5 % of four); pid 11
    // now belongs to a process started a second ago that used half a second (50 %); 12 is born
    // half a second ago and used half a second (100 %, not 25 %). The iowait counter went down.
    f.cpu("400 0 200 1300 50 0 0 0", "100 0 50 325 10 0 0 0");
    put(f.root + "/uptime", "1002.00 0\n");
    f.proc(10, stat_line(10, "busy", 'R', 1, 300, 100, 50000));
    // The CPU ticks are the same 50 as the old pid 11 had. Matching by pid alone would give a
    // difference of 0 and hide the new process; the changed start time makes it count from its own
    // start at 1001 s.
    f.proc(11, stat_line(11, "reused", 'S', 1, 50, 0, 100100));
    // Started at 1001.5 s and seen at 1002 s: 50 ticks are 0.5 s of CPU in 0.5 s of life. Dividing
    // by the 2 s between samples would give the 25 % ruled out above.
    f.proc(12, stat_line(12, "newborn", 'R', 1, 25, 25, 100150));
    sample_at(*t, 12000000);
    EXPECT_EQ(t->elapsed_us, 2000000);
    EXPECT_NEAR(row(*t, 10)->cpu_pct, 150.0, 0.01);
    EXPECT_NEAR(row(*t, 11)->cpu_pct, 50.0, 0.01);
    EXPECT_NEAR(row(*t, 12)->cpu_pct, 100.0, 0.01);
    EXPECT_EQ(row(*t, 13)->cpu_pct, 0);
    // 512 pages of 4 KiB are 2048 KiB of 8388608, about 0.024 %.
    EXPECT_NEAR(row(*t, 10)->mem_pct, 512.0 * 4 * 100 / 8388608, 0.001);
    // Iowait fell from 100 to 50. The difference is held at 0, since an unsigned subtraction would
    // wrap to a huge number and swamp the other shares.
    EXPECT_EQ(t->cpu_delta.iowait, 0u);
    EXPECT_EQ(t->tasks_total, 4);
    EXPECT_EQ(t->tasks_running, 2);
    EXPECT_EQ(t->tasks_sleeping, 2);

    // The first screen's summary, plain as in batch mode.
    std::vector<std::string> lines = kt::top_summary(*t);
    ASSERT_EQ(lines.size(), 5u);
    // Only part of the line is searched for, because the clock time in it changes from run to run.
    // The uptime of 1002 s is rounded down to 16 minutes.
    EXPECT_NE(lines[0].find(" up 16 min,  0 users,  load average: 0.50, 1.25, 2.00"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1], "Tasks:   4 total,   2 running,   2 sleeping,   0 stopped,   0 zombie");
    // The differences are 300 user, 100 system, 600 idle and 0 iowait ticks, 1000 together, hence
    // 30.0, 10.0 and 60.0.
    EXPECT_EQ(lines[2],
              "%Cpu(s): 30.0 us, 10.0 sy,  0.0 ni, 60.0 id,  0.0 wa,  0.0 hi,  0.0 si,  0.0 st ");
    // Used is total less available, 8192 - 4096. Taking free and buff/cache from the total would
    // give 4608 instead. Buff/cache is 512 + 1024.
    EXPECT_EQ(lines[3],
              "MiB Mem :   8192.0 total,   2048.0 free,   4096.0 used,   1536.0 buff/cache     ");
    EXPECT_EQ(lines[4],
              "MiB Swap:   1024.0 total,    768.0 free,    256.0 used.   4096.0 avail Mem ");

    // Without irix the share of all four CPUs; never above 400.
    t->cfg.irix = false;
    f.proc(10, stat_line(10, "busy", 'R', 1, 700, 100, 50000));
    sample_at(*t, 13000000);
    EXPECT_NEAR(row(*t, 10)->cpu_pct, 100.0, 0.01); // 4 s in 1 s over 4 CPUs
    t->cfg.irix = true;
    // 1800 ticks after 800 make 10 s of CPU in one second, or 1000 %. The result is cut to 100 %
    // for each of the four CPUs, and being a limit it can be compared exactly.
    f.proc(10, stat_line(10, "busy", 'R', 1, 1700, 100, 50000));
    sample_at(*t, 14000000);
    EXPECT_EQ(row(*t, 10)->cpu_pct, 400.0f);
    kt::top_plat_reset();
}

TEST(TopView, FiltersSortTreeAndColumns) {
    kt::top_plat_reset();
    Fake_Proc f;
    f.cpu("1 1 1 1 1 1 1 1", "1 1 1 1 1 1 1 1");
    put(f.root + "/uptime", "100.00 0\n");
    // The parents form 1 > 20 > (21 > 23, 22), while 30 names a parent, 99, that is not in the
    // sample. No process has used CPU time, so they tie on %CPU.
    f.proc(1, stat_line(1, "init", 'S', 0, 0, 0, 0));
    f.proc(20, stat_line(20, "parent", 'S', 1, 0, 0, 100));
    f.proc(21, stat_line(21, "child-a", 'S', 20, 0, 0, 100));
    f.proc(22, stat_line(22, "child-b", 'R', 20, 0, 0, 100));
    f.proc(23, stat_line(23, "grandchild", 'S', 21, 0, 0, 100));
    f.proc(30, stat_line(30, "orphan", 'S', 99, 0, 0, 100));
    auto t = fresh_state(f.root);
    sample_at(*t, 1000000);
    // The view holds indexes into cur.procs, not pids, so it has to be read against the same
    // sample it was selected from.
    auto ids = [&] {
        std::vector<int> out;
        for (int64_t k : t->view) out.push_back(t->cur.procs[size_t(k)].id);
        return out;
    };
    // Equal %CPU: lower ids first, also reversed.
    kt::top_select_view(*t);
    EXPECT_EQ(ids(), (std::vector<int>{1, 20, 21, 22, 23, 30}));
    t->cfg.reverse = true;
    kt::top_select_view(*t);
    EXPECT_EQ(ids(), (std::vector<int>{1, 20, 21, 22, 23, 30}));
    // Names run from A to Z when not reversed: child-a, child-b, grandchild, init, orphan, parent.
    t->cfg.sort = Top_Fld::COMMAND;
    t->cfg.reverse = false;
    kt::top_select_view(*t);
    EXPECT_EQ(ids(), (std::vector<int>{21, 22, 23, 1, 30, 20}));
    // Idle off: the running one only. The user "0" by number, and its negation.
    t->cfg.sort = Top_Fld::PID;
    t->cfg.reverse = true;
    t->cfg.idle = false;
    kt::top_select_view(*t);
    EXPECT_EQ(ids(), (std::vector<int>{22}));
    t->cfg.idle = true;
    // The fake files belong to whoever runs the test, so filtering by that uid keeps the six
    // processes and the negated filter keeps none.
    t->cfg.user = std::to_string(getuid());
    kt::top_select_view(*t);
    EXPECT_EQ(ids().size(), 6u);
    t->cfg.user_not = true;
    kt::top_select_view(*t);
    EXPECT_TRUE(ids().empty());
    t->cfg.user.clear();
    t->cfg.user_not = false;
    // The forest: a parent filtered out makes its child a root; the last child gets "└─" and
    // rows under it two blanks in that ancestor's column.
    t->cfg.tree = true;
    // Unreversed PID order runs from high to low, unlike names. That is why 22 comes before 21
    // below, and why the full forest further on sets reverse to get rising pids.
    t->cfg.reverse = false;
    t->cfg.sort = Top_Fld::PID;
    t->cfg.search = "i"; // init, child-a, child-b, grandchild (not their parent)
    kt::top_select_view(*t);
    // Without 20 in the view, 21 and 22 stand as roots beside 1. Sorting applies among siblings,
    // and 23 stays directly under its parent 21 although its pid is higher.
    EXPECT_EQ(ids(), (std::vector<int>{22, 21, 23, 1}));
    EXPECT_EQ(row(*t, 23)->tree_prefix, "└─");
    EXPECT_EQ(row(*t, 22)->tree_prefix, "");
    t->cfg.search.clear();
    t->cfg.reverse = true;
    kt::top_select_view(*t);
    EXPECT_EQ(ids(), (std::vector<int>{1, 20, 21, 23, 22, 30}));
    EXPECT_EQ(row(*t, 20)->tree_prefix, "└─");
    // Each ancestor below the root adds two columns. 20 is the last child of 1, so its column is
    // blank here; 21 still has 22 after it, so it gets "├─", and the row of 23 below carries "│ "
    // in that place.
    EXPECT_EQ(row(*t, 21)->tree_prefix, "  ├─");
    EXPECT_EQ(row(*t, 23)->tree_prefix, "  │ └─");
    EXPECT_EQ(row(*t, 22)->tree_prefix, "  └─");
    // A process whose parent is not in the sample is a root, just like one whose parent was
    // filtered out.
    EXPECT_EQ(row(*t, 30)->tree_prefix, "");
    // PID, USER, COMMAND on 14 columns: only PID fits.
    t->cfg.order = {Top_Fld::PID, Top_Fld::USER, Top_Fld::COMMAND};
    // A column needs both a place in order and its shown flag, so the flags are cleared first to
    // drop the default columns.
    for (bool& b : t->cfg.shown) b = false;
    for (Top_Fld c : t->cfg.order) t->cfg.shown[int(c)] = true;
    // PID takes 7 columns, a blank 1 and USER 8, so USER needs 16. Another blank and one column
    // for COMMAND make 18.
    t->cols = 14;
    std::vector<Top_Fld> cols;
    kt::top_visible_fields(cols, *t);
    EXPECT_EQ(cols, (std::vector<Top_Fld>{Top_Fld::PID}));
    t->cols = 17; // COMMAND needs one column of its own
    // The vector is reused on purpose: the call must replace what it holds, or PID would be listed
    // twice.
    kt::top_visible_fields(cols, *t);
    EXPECT_EQ(cols, (std::vector<Top_Fld>{Top_Fld::PID, Top_Fld::USER}));
    t->cols = 18;
    kt::top_visible_fields(cols, *t);
    EXPECT_EQ(cols, (std::vector<Top_Fld>{Top_Fld::PID, Top_Fld::USER, Top_Fld::COMMAND}));
    kt::top_plat_reset();
}

TEST(TopScreen, StatusLineUnderTheSummary) {
    kt::top_plat_reset();
    Fake_Proc f;
    f.cpu("1 1 1 1 1 1 1 1", "1 1 1 1 1 1 1 1");
    put(f.root + "/uptime", "100.00 0\n");
    f.proc(5, stat_line(5, "worker", 'S', 1, 0, 0, 100));
    auto t = fresh_state(f.root);
    sample_at(*t, 1000000);
    kt::top_select_view(*t);
    // The rows fix which text wins: a message comes before the selected process, and a selection,
    // even of an ended process, comes before the search.
    struct Row {
        const char* msg;
        int32_t sel;
        const char* search;
        const char* want; // the status line, or its start when it ends in "*"
    } rows[] = {
        {"", 0, "", ""},
        {"", 0, "wor", "Search: wor   (/ to change, Esc clears)"},
        {"", 5, "wor", "  5 worker  0.0%*"}, // no history yet: no sparkline
        // The selected process has ended: the line stays empty, the search is not shown.
        {"", 77, "wor", ""},
        {"Renice PID 5 to 3", 5, "wor", "Renice PID 5 to 3"},
    };
    for (const Row& r : rows) {
        // One state serves all the rows, so the message, selection and search are set anew each
        // time.
        t->msg = r.msg;
        t->sel = r.sel;
        t->cfg.search = r.search;
        // Starts at 0 so that the -1 checked below must have been written by top_main_lines. It
        // means that no cursor is wanted, as no text is being typed.
        int64_t col = 0;
        std::vector<std::string> lines = kt::top_main_lines(*t, col);
        // status_row is used as an index next, so a value outside the screen has to end the test
        // here.
        ASSERT_LT(size_t(t->status_row), lines.size());
        const std::string& got = lines[size_t(t->status_row)];
        std::string want = r.want;
        // The star itself is cut from both lengths, leaving a comparison of the text before it.
        if (!want.empty() && want.back() == '*')
            EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << r.sel;
        else EXPECT_EQ(got, want) << r.sel << " " << r.search;
        EXPECT_EQ(col, -1);
    }
    kt::top_plat_reset();
}

TEST(TopLines, CellsAndTexts) {
    kt::Top_State t;
    t.cols = 80;
    // Scale is the smallest unit allowed and width the room: 5 KiB at scale 1 is shown as "0.0m"
    // although "5" would fit. 123456789 KiB is 120563 MiB, seven characters with its letter, so at
    // width 6 it moves up to "117.7g". The out-of-range scale 6 behaves like plain KiB.
    struct Scale_Row {
        uint64_t kib;
        int64_t width, scale;
        const char* want;
    } scales[] = {
        {123456789, 7, 0, "120563m"},
        {123456789, 6, 0, "117.7g"},
        {5, 6, 1, "0.0m"},
        {999, 6, 0, "999"},
        {5, 6, 6, "5"},
    };
    for (const Scale_Row& r : scales) EXPECT_EQ(kt::top_scale_kib(r.kib, r.width, r.scale), r.want);
    EXPECT_EQ(kt::top_size_text(1023), "1023B");
    EXPECT_EQ(kt::top_size_text(1536), "1.5K");
    EXPECT_EQ(kt::top_size_text(200 * 1024), "200K");
    // Partial minutes are dropped, so 3599 s is 59 min. 7260 s is two hours and one minute.
    EXPECT_EQ(kt::top_uptime_text(86400), "1 day,  0:00");
    EXPECT_EQ(kt::top_uptime_text(3599), "59 min");
    EXPECT_EQ(kt::top_uptime_text(7260), " 2:01");
    // Letters are mapped one by one, so the last sigma of a word becomes σ and not the final form
    // ς. A byte that is not UTF-8 is kept as it is.
    EXPECT_EQ(kt::top_lower("ÄRGER Über ΣΑΣ Привет Ǆ \xff"), "ärger über σασ привет ǆ \xff");
    // Width is counted in terminal columns: these characters take two each, and the combining
    // accent below takes none.
    EXPECT_EQ(kt::top_text_width("日本語"), 6);
    EXPECT_EQ(kt::top_text_width("e\xcc\x81"), 1);

    kt::Top_Line l = kt::tl_make(10);
    kt::tl_put(l, "abcdefghijkl", kt::Top_Style::Plain, t);
    EXPECT_EQ(l.text, "abcdefghij");
    l = kt::tl_make(10);
    // The limit of 10 is in columns, so five double-width characters fill the line and the sixth
    // is left out.
    kt::tl_put(l, "日本語日本語", kt::Top_Style::Plain, t);
    EXPECT_EQ(l.text, "日本語日本");
    // Styled without colour: Us carries nothing, Spark still does.
    t.styled = true;
    l = kt::tl_make(10);
    kt::tl_put(l, "a", kt::Top_Style::Us, t);
    kt::tl_put(l, "b", kt::Top_Style::Spark, t);
    EXPECT_EQ(l.text, "a\033[36mb\033[0m");
    t.styled = false;

    // Bars: 20 cells of 33.3 % user and 33.3 % system, without colour the system part is "#".
    t.cfg.cpu_mode = 1;
    // A third of 20 cells is 6.66, rounded to 7 for user and 7 for system, which leaves 6 blanks.
    // Three label characters, two brackets and the 20 cells make up the width of 25.
    kt::Top_Cpu_Ticks k{333, 0, 333, 334, 0, 0, 0, 0};
    std::string bar = kt::top_cpu_line("%Cpu(s):", k, 25, t);
    EXPECT_EQ(bar, "(s)[|||||||#######      ]");
    t.cfg.cpu_mode = 0;

    kt::Top_Proc p;
    p.id = 42;
    p.user = "verylongname";
    p.state = 'S';
    p.cpu_us = 61500000;
    // Printed raw, these bytes would set the terminal's title and break the row. The row must show
    // them as visible escapes.
    p.command = "evil\033]0;owned\007name\n";
    p.res_kib = 2048;
    std::vector<Top_Fld> cols = {Top_Fld::PID, Top_Fld::USER, Top_Fld::S, Top_Fld::TIMEP,
                                 Top_Fld::COMMAND};
    t.cols = 60;
    // 61.5 s of CPU reads 1:01.50, and the 12-letter user name is cut to 7 letters and a "+" to
    // fit its 8 columns.
    EXPECT_EQ(kt::top_row(p, cols, true, false, t),
              "     42 verylon+ S   1:01.50 evil\\x1b]0;owned\\x07name\\n");
    // 20 h 5 min as minutes would be 1205:00.00, ten characters in a column of nine, so the form
    // changes to 20h05.
    p.cpu_us = (20ull * 3600 + 5 * 60) * 1000000;
    p.command = std::string(80, 'x');
    std::string r = kt::top_row(p, cols, true, false, t);
    // The columns before COMMAND take 29 of 60, leaving 31: 30 letters and the "+" that marks the
    // cut.
    EXPECT_EQ(r, "     42 verylon+ S     20h05 " + std::string(30, 'x') + "+");
    EXPECT_EQ(kt::top_header(cols, t), "    PID USER     S     TIME+ COMMAND");
}

TEST(TopRc, ReadWriteAndRepair) {
    kt::Top_Cfg c;
    kt::top_cfg_default(c);
    // Odd lines must not stop the reading: "bogus" has no value and is passed over, and cpu_mode
    // is brought down to its top value 3. The word "true" does not switch idle on.
    kt::top_rc_apply(c, "# comment\nidle=true\ncpu_mode=7\nsort=%mem\ndelay=1.5\nbogus\nfields=\n");
    EXPECT_FALSE(c.idle);
    EXPECT_EQ(c.cpu_mode, 3);
    EXPECT_EQ(c.sort, Top_Fld::MEM);
    // 1.5, like 0.25 below, is exact in binary, so comparing with equality is sound.
    EXPECT_EQ(c.delay, 1.5);
    kt::Top_Cfg d;
    kt::top_cfg_default(d);
    EXPECT_EQ(c.order, d.order); // no column shown: the defaults come back
    c.shown[int(Top_Fld::PPID)] = true;
    c.tree = true;
    c.delay = 0.25;
    std::string text = kt::top_rc_text(c);
    EXPECT_NE(text.find("\ndelay=0.25\n"), std::string::npos);
    kt::Top_Cfg back;
    kt::top_cfg_default(back);
    kt::top_rc_apply(back, text);
    // Applying the written text to fresh defaults and writing it again must give the same text, so
    // a setting that is written but not read back shows up here.
    EXPECT_EQ(kt::top_rc_text(back), text);
}

TEST(TopInput, DecoderTable) {
    kt::Tool_Ctx cx;
    // x, y, button and press are compared for mouse rows alone; the -1, -1, 3, false elsewhere are
    // fillers. Mouse reports count from 1, so 10;5 becomes 9,4, and a final M is a press, m a
    // release. In the arrow sequences, modifier 5 is Ctrl and 3 is Alt.
    struct Row {
        std::string bytes;
        uint8_t kind;
        kt::Top_Key key;
        int32_t cp;
        bool ctrl, alt;
        int64_t x, y, button;
        bool press;
    } rows[] = {
        {"\033", kt::Ev_Key, kt::Top_Key::Escape, 0, false, false, -1, -1, 3, false},
        {"\033[A", kt::Ev_Key, kt::Top_Key::Up, 0, false, false, -1, -1, 3, false},
        {"\033[1;5C", kt::Ev_Key, kt::Top_Key::Right, 0, true, false, -1, -1, 3, false},
        {"\033[1;3A", kt::Ev_Key, kt::Top_Key::Up, 0, false, true, -1, -1, 3, false},
        {"\033OH", kt::Ev_Key, kt::Top_Key::Home, 0, false, false, -1, -1, 3, false},
        {"\033[3~", kt::Ev_Key, kt::Top_Key::Delete, 0, false, false, -1, -1, 3, false},
        {"\033[5~", kt::Ev_Key, kt::Top_Key::Page_Up, 0, false, false, -1, -1, 3, false},
        {"\033[6~", kt::Ev_Key, kt::Top_Key::Page_Down, 0, false, false, -1, -1, 3, false},
        {"\033[Z", kt::Ev_Key, kt::Top_Key::Tab, 0, false, false, -1, -1, 3, false},
        {"\033[<0;10;5M", kt::Ev_Mouse, kt::Top_Key::None, 0, false, false, 9, 4, 0, true},
        {"\033[<0;10;5m", kt::Ev_Mouse, kt::Top_Key::None, 0, false, false, 9, 4, 0, false},
        {"\033[<64;1;1M", kt::Ev_Mouse, kt::Top_Key::None, 0, false, false, 0, 0, 64, true},
        {"\033[<32;10;5M", kt::Ev_None, kt::Top_Key::None, 0, false, false, -1, -1, 3, false},
        {"\033[", kt::Ev_None, kt::Top_Key::None, 0, false, false, -1, -1, 3, false},
        {"\001", kt::Ev_Key, kt::Top_Key::Char, 'a', true, false, -1, -1, 3, false},
        {"\033x", kt::Ev_Key, kt::Top_Key::Char, 'x', false, true, -1, -1, 3, false},
        {"\r", kt::Ev_Key, kt::Top_Key::Enter, 0, false, false, -1, -1, 3, false},
        {"\177", kt::Ev_Key, kt::Top_Key::Backspace, 0, false, false, -1, -1, 3, false},
        {"\xc3\xa9", kt::Ev_Key, kt::Top_Key::Char, 0xe9, false, false, -1, -1, 3, false},
        {"\xc3", kt::Ev_Key, kt::Top_Key::Char, 0xfffd, false, false, -1, -1, 3, false},
        {"\003", kt::Ev_Quit, kt::Top_Key::None, 0, false, false, -1, -1, 3, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bytes);
        // A new state per row, so bytes left over by one sequence can't change how the next one is
        // read.
        kt::Top_State t;
        std::copy(r.bytes.begin(), r.bytes.end(), t.in_buf);
        t.in_len = int64_t(r.bytes.size());
        kt::Top_Event e = kt::top_decode(cx, t);
        EXPECT_EQ(e.kind, r.kind);
        EXPECT_EQ(e.key, r.key);
        if (r.key == kt::Top_Key::Char) { EXPECT_EQ(e.code_point, r.cp); }
        EXPECT_EQ(e.ctrl, r.ctrl);
        EXPECT_EQ(e.alt, r.alt);
        if (r.kind == kt::Ev_Mouse) {
            EXPECT_EQ(e.x, r.x);
            EXPECT_EQ(e.y, r.y);
            EXPECT_EQ(e.button, r.button);
            EXPECT_EQ(e.press, r.press);
        }
        // The whole sequence must be used up even when it yields no event, as with the unfinished
        // "\033[" or a mouse move. Leftover bytes would be read as typed keys.
        EXPECT_EQ(t.in_len, 0);
    }
    // Two letters in one read: two events.
    kt::Top_State t;
    t.in_buf[0] = 'a';
    t.in_buf[1] = 'b';
    t.in_len = 2;
    // Each call takes one event off the front of the buffer and leaves the rest for the next call,
    // so the order of these two lines matters.
    EXPECT_EQ(kt::top_decode(cx, t).code_point, 'a');
    EXPECT_EQ(kt::top_decode(cx, t).code_point, 'b');
    // A byte that starts a character the next bytes do not continue (a Latin-1 é, then q)
    // is one bad character; the key after it is still read.
    t.in_buf[0] = char(0xe9);
    // 0xe9 opens a three-byte UTF-8 character and q can't continue it, so only the first byte may
    // be dropped.
    t.in_buf[1] = 'q';
    t.in_len = 2;
    EXPECT_EQ(kt::top_decode(cx, t).code_point, 0xfffd);
    EXPECT_EQ(kt::top_decode(cx, t).code_point, 'q');
}

TEST(TopPresent, WritesOnlyChangedRows) {
    kt::Tool_Ctx cx;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    kt::Top_State t;
    t.out_fd = fds[1];
    t.rows = 4;
    // Returns what was written since the last call. Closing the write end first lets read reach
    // the end of the data instead of waiting for more; a new pipe then replaces the old one.
    // Nobody reads while top_present writes, so a frame has to fit in the pipe's buffer.
    auto drain = [&]() -> std::string {
        close(fds[1]);
        std::string s;
        char b[4096];
        ssize_t n;
        while ((n = read(fds[0], b, sizeof b)) > 0) s.append(b, size_t(n));
        close(fds[0]);
        if (pipe(fds) != 0) std::abort();
        t.out_fd = fds[1];
        return s;
    };
    std::string s;
    // Nothing has been drawn before, so the four rows of the screen are written, and the fourth,
    // which has no line, is cleared.
    kt::top_present(cx, t, {"a", "b", "c"}, -1, -1);
    s = drain();
    EXPECT_EQ(
        s,
        "\033[?2026h\033[?25l\033[1;1Ha\033[0m\033[K\033[2;1Hb\033[0m\033[K\033[3;1Hc\033[0m\033[K"
        "\033[4;1H\033[0m\033[K\033[?2026l");
    // An unchanged frame writes no bytes, not even the sequences that open and close an update.
    kt::top_present(cx, t, {"a", "b", "c"}, -1, -1);
    EXPECT_EQ(drain(), "");
    kt::top_present(cx, t, {"a", "B", "c"}, -1, -1);
    EXPECT_EQ(drain(), "\033[?2026h\033[?25l\033[2;1HB\033[0m\033[K\033[?2026l");
    // The text is the same but the cursor is now wanted. Row 1 and column 5 count from 0, the
    // terminal from 1, hence 2;6.
    kt::top_present(cx, t, {"a", "B", "c"}, 1, 5);
    EXPECT_EQ(drain(), "\033[?2026h\033[?25l\033[2;6H\033[?25h\033[?2026l");
    close(fds[0]);
    close(fds[1]);
}

TEST(TopKill, AnswersAndReusedPids) {
    // An empty answer means SIGTERM. Names work in either case, with or without SIG. Numbers are
    // decimal despite leading zeros, so "0015" is 15 and not octal 13, and must lie from 1 to 64;
    // one too long for 64 bits is refused, not wrapped.
    struct Row {
        const char* answer;
        int sig;
    } rows[] = {{"", 15},       {"sigkill", 9},
                {"SIGkill", 9}, {"usr1", 10},
                {"9", 9},       {"64", 64},
                {"65", -1},     {"0", -1},
                {"FOO", -1},    {"1x", -1},
                {"0015", 15},   {"0000000009", 9},
                {"00", -1},     {"99999999999999999999", -1}};
    for (const Row& r : rows) EXPECT_EQ(kt::top_signal_of(r.answer), r.sig) << r.answer;

    // A child shown on the screen; the same pid with another start time (a reused pid) is
    // refused, the one with the right start time is signalled.
    pid_t child = fork();
    if (child == 0) {
        // The child sleeps until a signal ends it, so its way of ending shows whether the signal
        // arrived.
        pause();
        _exit(0);
    }
    kt::Top_State t;
    kt::Top_Proc shown;
    // The child's real stat line supplies its true start time, which is then moved by one tick to
    // look like another process.
    std::string stat = kt_test::read_file("/proc/" + std::to_string(child) + "/stat");
    ASSERT_TRUE(kt::linux_parse_stat(stat, child, shown));
    shown.start_ticks += 1;
    t.cur.procs.push_back(shown);
    EXPECT_EQ(kt::top_send_signal(t, child, SIGTERM), ESRCH);
    int status = 0;
    // 0 from waitpid with WNOHANG means the child exists and has not changed state, so the refused
    // signal was not sent.
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0); // still alive
    t.cur.procs[0].start_ticks -= 1;
    int sent = kt::top_send_signal(t, child, SIGTERM);
    EXPECT_EQ(sent, 0);
    // Without this, a failed send would leave the child asleep and the waitpid below would block
    // for ever.
    if (sent != 0) kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // The child has been reaped by the waitpid above, so its pid no longer names it.
    EXPECT_EQ(kt::top_send_signal(t, child, SIGTERM), ESRCH); // gone

    // A thread's id (the threads view) has no process descriptor: the start time is still
    // compared before the signal goes.
    child = fork();
    if (child == 0) {
        // The second thread gives the child a thread id that differs from its pid. Both threads
        // sleep, so neither ends the process by itself.
        std::thread([] { pause(); }).detach();
        pause();
        _exit(0);
    }
    std::string task = "/proc/" + std::to_string(child) + "/task";
    pid_t tid = 0;
    // The thread may not exist yet when the parent looks, so it tries up to 200 times, 10 ms
    // apart, about two seconds in all.
    for (int tries = 0; tries < 200 && tid == 0; ++tries) {
        for (const auto& e : fs::directory_iterator(task))
            if (std::stoi(e.path().filename().string()) != child)
                tid = std::stoi(e.path().filename().string());
        if (!tid) usleep(10000);
    }
    if (tid == 0 ||
        !kt::linux_parse_stat(kt_test::read_file(task + "/" + std::to_string(tid) + "/stat"), tid,
                              shown)) {
        // FAIL leaves the test, so the child has to be ended and reaped before it.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child's second thread was not seen";
    }
    t.cur.procs = {shown};
    t.cur.procs[0].start_ticks += 1;
    EXPECT_EQ(kt::top_send_signal(t, tid, SIGTERM), ESRCH);
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);
    t.cur.procs[0].start_ticks -= 1;
    sent = kt::top_send_signal(t, tid, SIGTERM);
    EXPECT_EQ(sent, 0);
    if (sent != 0) kill(child, SIGKILL);
    // The signal goes to one thread, but SIGTERM's default action ends the whole process, so the
    // wait on the child's pid sees it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(TopCommand, OptionRows) {
    // The two rows with -u and -p show that the conflict is found in either order. An empty item
    // in a pid list is an error, not skipped. -O prints the field names and ends with status 0
    // before the bad -d after it is judged.
    static const kt_test::Diff_Row rows[] = {
        {{"-b", "-n", "0"}, "", "", "top: bad iterations argument '0'\n", 1},
        {{"-d", "x"}, "", "", "top: -d requires positive argument\n", 1},
        {{"-d", "-1"}, "", "", "top: -d requires positive argument\n", 1},
        {{"-E", "x"}, "", "", "top: bad memory scaling 'x'\n", 1},
        {{"-e", "e"}, "", "", "top: bad memory scaling 'e'\n", 1},
        {{"-o", "cpu"}, "", "", "top: unrecognized field name 'cpu'\n", 1},
        {{"-p", "1,,2"}, "", "", "top: bad pid ''\n", 1},
        {{"-u", "root", "-p", "1"}, "", "", "top: conflicting process selections (U/p/u)\n", 1},
        {{"-p", "1", "-u", "root"}, "", "", "top: conflicting process selections (U/p/u)\n", 1},
        {{"-u", "no-such-user-here"}, "", "", "top: Invalid user\n", 1},
        {{"-w0", "-b"}, "", "", "top: bad width '0'\n", 1},
        {{"-b", "foo"}, "", "", "top: unknown option 'foo'\n", 1},
        {{"-O", "-d", "x"},
         "",
         "PID\nPPID\nUID\nUSER\nPR\nNI\nnTH\nP\n%CPU\nTIME\nTIME+\n%MEM\nVIRT\nRES\nCODE\nDATA\nSHR\nS\n"
         "COMMAND\nioR\nioW\n%GPU\n",
         "",
         0},
    };
    kt_test::check_rows("top", rows, {}, false);
}

TEST(TopCommand, BatchScreens) {
    // The pid in the name keeps test runs at the same time out of each other's toprc.
    std::string home = "/tmp/kt-top-home-" + std::to_string(getpid());
    std::vector<std::string> env = {"HOME=" + home, "XDG_CONFIG_HOME="};
    // Pid 0 stands for top itself, which is why two tasks are counted and a row ending in kivotool
    // is looked for below.
    auto r = kt_test::run_program(
        {kt_test::tool_path(), "top", "-b", "-d", "0", "-n", "2", "-w", "90", "-p", "1,0"}, "",
        env);
    EXPECT_EQ(r.status, 0) << r.err;
    // Two screens of a summary, an empty line, the header and the two rows, one empty line
    // between them.
    size_t first = r.out.find("    PID USER");
    ASSERT_NE(first, std::string::npos) << r.out;
    // The search starts at the first header, so it finds the second screen's summary and not the
    // first.
    size_t second = r.out.find("\n\ntop - ", first);
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tasks:   2 total"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" kivotool\n"), std::string::npos) << r.out;
    // Measures the bytes between line ends against the 90 given with -w.
    for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        EXPECT_LE(nl - at, 90u);
    // -o +user sorts names from Z to A; a toprc read and --fresh skipping it.
    put(home + "/.config/kivotool/toprc", "fields=PID COMMAND\n");
    r = kt_test::run_program({kt_test::tool_path(), "top", "-b", "-d", "0", "-n", "1", "-p", "1"},
                             "", env);
    // The line break right after COMMAND proves that no other column was shown.
    EXPECT_NE(r.out.find("\n    PID COMMAND\n"), std::string::npos) << r.out;
    r = kt_test::run_program(
        {kt_test::tool_path(), "top", "--fresh", "-b", "-d", "0", "-n", "1", "-p", "1"}, "", env);
    // The toprc is still in place, so the return of the USER column comes from --fresh.
    EXPECT_NE(r.out.find("\n    PID USER"), std::string::npos) << r.out;
    fs::remove_all(home);
}

} // namespace
