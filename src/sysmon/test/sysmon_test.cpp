// The sampler over a canned /proc and /sys tree written by the test (counters moved between two
// samples, a fixed clock, a pid taken over by a newer process), the stat-line parsing and the
// start-time check, the command line of a real child, and the stat files held between passes
// under the real /proc as children end and start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "src/sysmon/sysmon.h"
#include "test/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// A canned tree in a scratch folder.
struct Tree {
    kivo_test::Temp_Dir scratch;
    fs::path root = scratch.path;
    void put(const std::string& rel, const std::string& text) {
        fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    void dir(const std::string& rel) { fs::create_directories(root / rel); }
    std::string proc() const { return (root / "proc").string(); }
    std::string sys() const { return (root / "sys").string(); }
};

// A stat line: name, state, ppid, user and system ticks, nice, threads, start, rss pages.
std::string stat_line(int pid, const std::string& name, char state, int ppid, int ut, int st,
                      int nice, int threads, long start, long rss) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "%d (%s) %c %d %d %d 0 -1 4194560 100 0 0 0 %d %d 0 0 20 %d %d 0 %ld 1000 %ld "
                  "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n",
                  pid, name.c_str(), state, ppid, pid, pid, ut, st, nice, threads, start, rss);
    return buf;
}

int64_t fake_now = 0;
int64_t fake_clock() { return fake_now; }

TEST(Sysmon, StatLines) {
    struct Case {
        std::string text;
        bool ok;
        const char* name;
        char state;
        int64_t ppid, threads, nice, started, mem;
        uint64_t ticks;
    };
    const Case cases[] = {
        {stat_line(7, "bash", 'S', 1, 30, 12, 0, 1, 5000, 10), true, "bash", 'S', 1, 1, 0, 5000,
         40960, 42},
        // A name holding blanks and a ")" is taken up to the last ")".
        {stat_line(8, "a) (b c", 'R', 7, 1, 1, -5, 3, 77, 1), true, "a) (b c", 'R', 7, 3, -5, 77,
         4096, 2},
        // A kernel thread: parent 2, no resident pages.
        {stat_line(9, "kworker/0:1-events", 'I', 2, 0, 5, 0, 1, 3, 0), true, "kworker/0:1-events",
         'I', 2, 1, 0, 3, 0, 5},
        {stat_line(10, "defunct", 'Z', 7, 4, 4, 19, 1, 9, 0), true, "defunct", 'Z', 7, 1, 19, 9, 0,
         8},
        {"11 (short) S 1 2 3 4 5\n", false, "", '?', 0, 0, 0, 0, 0, 0},
        {"12 no parentheses S 1 2 3\n", false, "", '?', 0, 0, 0, 0, 0, 0},
        {"13 )backwards( S " + std::string(60, '1'), false, "", '?', 0, 0, 0, 0, 0, 0},
        {"", false, "", '?', 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        sysmon::Proc_Row r;
        uint64_t ticks = 0;
        ASSERT_EQ(sysmon::parse_stat(c.text, 42, 4096, r, ticks), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(r.pid, 42);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.state, c.state) << c.text;
        EXPECT_EQ(r.ppid, c.ppid) << c.text;
        EXPECT_EQ(r.threads, c.threads) << c.text;
        EXPECT_EQ(r.nice, c.nice) << c.text;
        EXPECT_TRUE(r.nice_ok);
        EXPECT_EQ(r.started, c.started) << c.text;
        EXPECT_EQ(r.mem, c.mem) << c.text;
        EXPECT_EQ(ticks, c.ticks) << c.text;
        EXPECT_EQ(r.gpu, -1);
    }
}

TEST(Sysmon, StartedOf) {
    Tree t;
    t.put("proc/50/stat", stat_line(50, "odd ) name", 'S', 1, 0, 0, 0, 1, 123456, 1));
    t.put("proc/51/stat", "51 (cut) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n");
    t.put("proc/52/stat", "52 no closing S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21");
    struct Case {
        int64_t pid, started;
        bool want;
    };
    const Case cases[] = {
        {50, 123456, true}, {50, 123457, false}, // another start time: a reused pid
        {50, 0, true},      {999, 0, true},      // 0 checks nothing, not even existence
        {999, 5, false},    {51, 18, false},     // gone; too few fields after the name
        {52, 19, false},                         // no ")"
    };
    for (const Case& c : cases)
        EXPECT_EQ(sysmon::started_of(c.pid, c.started, t.proc()), c.want)
            << c.pid << " " << c.started;
    EXPECT_EQ(sysmon::start_time_of(50, t.proc()), 123456);
    EXPECT_EQ(sysmon::start_time_of(999, t.proc()), -1);
    EXPECT_EQ(sysmon::start_time_of(52, t.proc()), -1);
    // The live process: our own start time passes, one tick later does not.
    std::string self = sysmon::read_small("/proc/self/stat");
    int64_t mine = sysmon::stat_started(self);
    ASSERT_GT(mine, 0);
    EXPECT_TRUE(sysmon::started_of(getpid(), mine));
    EXPECT_FALSE(sysmon::started_of(getpid(), mine + 1));
}

TEST(Sysmon, MeminfoKeys) {
    const std::string text = "MemTotal:       16000 kB\nMemFree:  100 kB\nMemAvailable: 4000 kB\n"
                             "SwapTotal: 0 kB\nXMemTotal: 7 kB\nBroken: x kB\n";
    struct Case {
        const char* key;
        uint64_t want;
    };
    const Case cases[] = {{"MemTotal:", 16000 * 1024ull},
                          {"MemAvailable:", 4000 * 1024ull},
                          {"SwapTotal:", 0},
                          {"SwapFree:", 0},
                          {"Broken:", 0},
                          {"Total:", 0}};
    for (const Case& c : cases) EXPECT_EQ(sysmon::kb(text, c.key), c.want) << c.key;
}

TEST(Sysmon, CommandLines) {
    Tree t;
    std::string big(4096, 'x');
    big[100] = '\0';
    t.put("proc/60/cmdline", big + std::string(3, '\0'));
    t.put("proc/61/cmdline", std::string("sleep\0"
                                         "1000\0",
                                         11));
    t.dir("proc/62"); // a kernel thread has an empty command line
    t.put("proc/62/cmdline", "");
    std::string want = big;
    want[100] = ' ';
    EXPECT_EQ(sysmon::process_path(60, t.proc()), want);
    EXPECT_EQ(sysmon::process_path(61, t.proc()), "sleep 1000");
    EXPECT_EQ(sysmon::process_path(62, t.proc()), "");
    EXPECT_EQ(sysmon::process_path(63, t.proc()), "");
    EXPECT_EQ(sysmon::read_small((t.root / "nothing").string()), "");
}

// Two full samples 2 s apart over a canned tree, with every counter moved in between.
TEST(Sysmon, SamplesOverACannedTree) {
    Tree t;
    t.put("proc/stat", "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 50 0 50 350 50\n"
                       "cpu1 50 0 50 350 50\nintr 1 2 3\n");
    t.put("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 250 kB\nSwapTotal: 100 kB\n"
                          "SwapFree: 40 kB\n");
    t.put("proc/uptime", "12345.67 999.0\n");
    t.put("proc/diskstats", "   7 0 loop0 9 0 900 0 9 0 900 0 0 50 0\n"
                            "   1 0 ram0 9 0 900 0 9 0 900 0 0 50 0\n"
                            "   8 0 sda 1 0 1000 0 1 0 2000 0 0 100 0\n"
                            "   8 1 sda1 1 0 1000 0 1 0 2000 0 0 100 0\n"
                            "   8 16 sdb 1 0 0 0 1 0 0 0 0 100 0\n"
                            "   8 32 sdc short\n");
    for (const char* d : {"sda", "sdb", "loop0", "ram0"}) t.dir(std::string("sys/block/") + d);
    t.put("proc/net/dev", "Inter-|   Receive\n face |bytes\n"
                          "    lo: 5000 0 0 0 0 0 0 0 5000 0 0 0 0 0 0 0\n"
                          "  eth0: 1000 0 0 0 0 0 0 0 2000 0 0 0 0 0 0 0\n");
    t.put("sys/class/drm/card1/device/gpu_busy_percent", " 37\n");
    t.put("proc/100/stat", stat_line(100, "busy", 'R', 1, 1000, 0, 0, 2, 500, 25));
    t.put("proc/101/stat", stat_line(101, "zombie", 'Z', 100, 3, 0, 0, 1, 600, 0));
    t.put("proc/2/stat", stat_line(2, "kthreadd", 'S', 0, 0, 0, 0, 1, 1, 0));
    t.dir("proc/102"); // listed, but gone before its stat file was read
    t.dir("proc/self-not-a-pid");
    t.put("proc/103/stat", "103 (broken S 1\n");

    sysmon::Sampler s;
    s.proc_root = t.proc();
    s.sys_root = t.sys();
    s.clock = fake_clock;
    fake_now = 10'000'000'000;
    sysmon::Sample a = sysmon::sample(s, true);
    EXPECT_EQ(a.cpu, 0);
    EXPECT_EQ(a.disk_read, -1);
    EXPECT_EQ(a.disk_busy, -1);
    EXPECT_EQ(a.net_rx, -1);
    EXPECT_EQ(a.gpu, 37);
    EXPECT_EQ(a.mem_total, 1000 * 1024u);
    EXPECT_EQ(a.mem_used, 750 * 1024u);
    EXPECT_EQ(a.swap_used, 60 * 1024u);
    EXPECT_EQ(a.uptime, 12345u);
    EXPECT_EQ(a.core_count, 2);
    ASSERT_EQ(a.procs.size(), 3u);
    for (const auto& r : a.procs) EXPECT_EQ(r.cpu, 0) << r.name;

    // 2 s later: the whole machine half busy, cpu1 fully busy, sda 80 % busy and 1 MB/s of
    // reads, sdb 30 %, eth0 500 B/s in, "busy" one CPU's worth of ticks (200 at 100 Hz).
    t.put("proc/stat", "cpu  300 0 300 900 100 0 0 0 0 0\ncpu0 50 0 50 550 50\n"
                       "cpu1 250 0 250 350 50\n");
    t.put("proc/diskstats", "   8 0 sda 1 0 5096 0 1 0 2000 0 0 1700 0\n"
                            "   8 16 sdb 1 0 0 0 1 0 0 0 0 700 0\n");
    t.put("proc/net/dev", "  eth0: 2000 0 0 0 0 0 0 0 2000 0 0 0 0 0 0 0\n"
                          "    lo: 9000 0 0 0 0 0 0 0 9000 0 0 0 0 0 0 0\n");
    t.put("proc/100/stat", stat_line(100, "busy", 'R', 1, 1200, 0, 0, 2, 500, 25));
    fs::remove_all(t.root / "proc/101");
    // pid 104 is new: no earlier count, so no share yet; pid 2 now belongs to a newer process
    // (another start time), whose ticks are not set against the old one's.
    t.put("proc/104/stat", stat_line(104, "new", 'S', 1, 50, 0, 5, 1, 700, 2));
    t.put("proc/2/stat", stat_line(2, "reused", 'S', 1, 500, 0, 0, 1, 900, 0));
    fake_now += 2'000'000'000;
    sysmon::Sample b = sysmon::sample(s, true);
    EXPECT_FLOAT_EQ(b.cpu, 100.0f * 400 / 600);
    EXPECT_FLOAT_EQ(b.cores[0], 0);
    EXPECT_FLOAT_EQ(b.cores[1], 100);
    EXPECT_DOUBLE_EQ(b.disk_read, 4096.0 * 512 / 2);
    EXPECT_DOUBLE_EQ(b.disk_write, 0);
    EXPECT_FLOAT_EQ(b.disk_busy, 80);
    EXPECT_DOUBLE_EQ(b.net_rx, 500);
    EXPECT_DOUBLE_EQ(b.net_tx, 0);
    int seen = 0;
    for (const auto& r : b.procs) {
        if (r.pid == 100) {
            EXPECT_FLOAT_EQ(r.cpu, 100.0f / (float)s.cpu_count);
            ++seen;
        }
        if (r.pid == 104 || r.pid == 2) {
            EXPECT_EQ(r.cpu, 0) << r.name;
            ++seen;
        }
        EXPECT_NE(r.pid, 101);
    }
    EXPECT_EQ(seen, 3);

    // A busy share over 100 (a counter that ran ahead of the clock) is shown as 100; a counter
    // that went back counts 0, never negative.
    t.put("proc/diskstats", "   8 0 sda 1 0 0 0 1 0 0 0 0 9000 0\n");
    fake_now += 2'000'000'000;
    sysmon::Sample c = sysmon::sample(s, false);
    EXPECT_FLOAT_EQ(c.disk_busy, 100);
    EXPECT_DOUBLE_EQ(c.disk_read, 0);
    // Light samples leave out the full sample's parts.
    EXPECT_EQ(c.core_count, 0);
    EXPECT_EQ(c.net_rx, -1);
    EXPECT_TRUE(c.procs.empty());
    sysmon::sampler_destroy(s);
}

// Under the kernel's /proc the stat files are held between passes: a child that ended and
// was reaped drops out and lets its file go, a zombie still reads, a new child is read afresh.
TEST(Sysmon, HeldStatFilesFollowTheProcesses) {
    auto child = [] {
        pid_t pid = fork();
        if (pid == 0) {
            pause();
            _exit(0);
        }
        return pid;
    };
    auto row_of = [](const sysmon::Sample& x, pid_t pid) -> const sysmon::Proc_Row* {
        for (const sysmon::Proc_Row& r : x.procs)
            if (r.pid == pid) return &r;
        return nullptr;
    };
    sysmon::Sampler s;
    pid_t a = child();
    ASSERT_GT(a, 0);
    sysmon::Sample first = sysmon::sample(s, true);
    ASSERT_TRUE(row_of(first, a));
    const int64_t held = s.fds_held;
    EXPECT_EQ(held > 0, s.procfs && s.fd_budget > 0);
    // Ended but not waited for: a zombie, read through its held file.
    kill(a, SIGKILL);
    char state = '?';
    for (int i = 0; i < 200 && state != 'Z'; ++i) {
        const sysmon::Sample x = sysmon::sample(s, true);
        const sysmon::Proc_Row* z = row_of(x, a);
        ASSERT_TRUE(z);
        state = z->state;
        usleep(5000);
    }
    EXPECT_EQ(state, 'Z');
    waitpid(a, nullptr, 0);
    pid_t b = child();
    ASSERT_GT(b, 0);
    usleep(20000);
    sysmon::Sample after = sysmon::sample(s, true);
    EXPECT_FALSE(row_of(after, a));
    const sysmon::Proc_Row* r = row_of(after, b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ppid, getpid());
    EXPECT_EQ(r->started, sysmon::start_time_of(b));
    kill(b, SIGKILL);
    waitpid(b, nullptr, 0);
    // Every held file goes with the sampler's end.
    sysmon::sampler_destroy(s);
    EXPECT_EQ(s.fds_held, 0);
}

TEST(Sysmon, NoGpuAndNoDisks) {
    Tree t;
    t.put("proc/stat", "cpu  1 2 3 4 5\n");
    t.dir("sys/class/drm/card0/device");
    sysmon::Sampler s;
    s.proc_root = t.proc();
    s.sys_root = t.sys();
    sysmon::Sample a = sysmon::sample(s, false);
    // The GPU file is looked for once: one made later is not found.
    t.put("sys/class/drm/card0/device/gpu_busy_percent", "50\n");
    sysmon::Sample b = sysmon::sample(s, false);
    EXPECT_EQ(a.gpu, -1);
    EXPECT_EQ(b.gpu, -1);
    EXPECT_EQ(b.disk_read, -1);
    EXPECT_EQ(b.mem_total, 0u);
}

TEST(Sysmon, Priorities) {
    struct Case {
        int64_t nice;
        sysmon::Priority p;
    };
    const Case cases[] = {{19, sysmon::Priority::Low},   {15, sysmon::Priority::Low},
                          {14, sysmon::Priority::Below}, {1, sysmon::Priority::Below},
                          {0, sysmon::Priority::Normal}, {-1, sysmon::Priority::Above},
                          {-9, sysmon::Priority::Above}, {-10, sysmon::Priority::High},
                          {-20, sysmon::Priority::High}};
    for (const Case& c : cases) EXPECT_EQ(sysmon::priority_of(c.nice), c.p) << c.nice;
}

} // namespace
