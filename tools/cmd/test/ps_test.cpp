// ps and the process sampler. The sampler over canned /proc trees (names with blanks,
// parentheses and newlines, a zombie, a kernel thread, a process gone between listing and
// reading, per-thread records, system files); ps's error and option rows; and live rows against
// procps ps for a renamed sleep under nice and for a user with a long name.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tools/cmd/kt/top/top_linux.h"
#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

namespace fs = std::filesystem;
using kt_test::Diff_Row;

void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A stat line with the given name, state, ppid and start ticks; other fields fixed.
std::string stat_line(int pid, const std::string& name, char state, int ppid, int threads = 1,
                      int nice = 0) {
    return std::to_string(pid) + " (" + name + ") " + state + " " + std::to_string(ppid) +
           " 10 10 34816 10 4194304 0 0 0 0 250 150 0 0 20 " + std::to_string(nice) + " " +
           std::to_string(threads) +
           " 0 500 8192000 100 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 3 0 0\n";
}

struct Canned_Proc {
    std::string root;
    Canned_Proc() {
        char tmpl[] = "/tmp/kt-proc-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        root = tmpl;
        put(root + "/stat",
            "cpu  10 1 5 100 2 0 1 0 7 7\ncpu0 5 1 2 50 1 0 0 0\ncpu1 5 0 3 50 1 0 1 0\n"
            "intr 1 2 3\nctxt 99\ncpu9 1 1 1 1 1 1 1 1\nbtime 1700000000\nprocesses 5\n");
        put(root + "/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 10 kB\nCached: 20 kB\n"
                               "SReclaimable: 5 kB\nSwapTotal: 50 kB\nSwapFree: 60 kB\n");
        put(root + "/uptime", "1000.50 3000.00\n");
        put(root + "/loadavg", "0.25 1.50 2.75 1/100 42\n");
        put(root + "/net/dev",
            "Inter-|   Receive\n face |bytes\n    lo: 500 0 0 0 0 0 0 0 600 0 0 0 0 0 0 0\n"
            "  eth0:1000 0 0 0 0 0 0 0 2000 0 0 0 0 0 0 0\n");
        put(root + "/1/stat", stat_line(1, "init", 'S', 0));
        put(root + "/1/statm", "100 20 10 5 0 8 0\n");
        put(root + "/42/stat", stat_line(42, "a) (b c", 'S', 1));
        put(root + "/42/statm", "100 3 1 1 0 2 0\n");
        put(root + "/43/stat", stat_line(43, "x\ny", 'R', 1));
        put(root + "/43/statm", "100 3 1 1 0 2 0\n");
        put(root + "/50/stat", stat_line(50, "defunct", 'Z', 42)); // zombie: no statm
        put(root + "/2/stat", stat_line(2, "kthreadd", 'S', 0));
        put(root + "/2/statm", "0 0 0 0 0 0 0\n");
        fs::create_directories(root + "/77"); // listed, gone before its stat was read
        put(root + "/90/stat", stat_line(90, "worker", 'S', 1, 3));
        put(root + "/90/statm", "100 4 1 1 0 2 0\n");
        for (int tid : {90, 91, 92})
            put(root + "/90/task/" + std::to_string(tid) + "/stat",
                stat_line(tid, "worker", 'S', 1, 3));
        put(root + "/self/stat", stat_line(5, "self", 'S', 1));
        put(root + "/0123/stat", stat_line(123, "lead0", 'S', 1));
    }
    ~Canned_Proc() { fs::remove_all(root); }
};

// The words of a text joined by single blanks, lines by "\n".
std::string words(const std::string& text) {
    std::string out, line, w;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        std::istringstream ws(line);
        std::string joined;
        while (ws >> w) joined += (joined.empty() ? "" : " ") + w;
        out += joined + "\n";
    }
    return out;
}

const kt::Top_Proc* find(const kt::Top_Sample& s, int id) {
    for (const kt::Top_Proc& p : s.procs)
        if (p.id == id) return &p;
    return nullptr;
}

TEST(Sampler, CannedProcTree) {
    Canned_Proc c;
    kt::top_plat_reset();
    kt::Top_Sample s;
    ASSERT_TRUE(kt::top_plat_sample_at(s, {}, c.root, "/nonexistent"));
    EXPECT_EQ(s.cpu.user, 10u);
    EXPECT_EQ(s.cpu.steal, 0u);
    ASSERT_EQ(s.cpus.size(), 2u); // the scan ends at "ctxt": cpu9 after it is not read
    EXPECT_EQ(s.ncpu, 2);
    EXPECT_EQ(s.mem_avail, 135); // no MemAvailable: free + buffers + cached + reclaimable
    EXPECT_EQ(s.mem_used, 865);
    EXPECT_EQ(s.swap_used, 0); // more free than total does not go negative
    EXPECT_DOUBLE_EQ(s.uptime, 1000.5);
    EXPECT_DOUBLE_EQ(s.load15, 2.75);
    EXPECT_EQ(s.net_rx, 1000u); // loopback left out; "eth0:1000" glued still read
    EXPECT_EQ(s.net_tx, 2000u);
    EXPECT_TRUE(s.net_known);
    EXPECT_EQ(s.users, 0);

    int64_t page = kt::top_plat_page_kib();
    struct Row {
        int id;
        const char* command;
        char state;
        int ppid;
        uint64_t res_pages;
    };
    const Row rows[] = {
        {1, "init", 'S', 0, 20},     {42, "a) (b c", 'S', 1, 3}, {43, "x\ny", 'R', 1, 3},
        {50, "defunct", 'Z', 42, 0}, {2, "kthreadd", 'S', 0, 0}, {90, "worker", 'S', 1, 4},
    };
    EXPECT_EQ(s.procs.size(), std::size(rows)); // 77 (gone), "self" and "0123" are not listed
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        const kt::Top_Proc* p = find(s, r.id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->command, r.command);
        EXPECT_EQ(p->state, r.state);
        EXPECT_EQ(p->ppid, r.ppid);
        EXPECT_EQ(p->tgid, r.id);
        EXPECT_EQ(p->res_kib, r.res_pages * uint64_t(page));
        EXPECT_EQ(p->cpu_us, 4000000u); // (250 + 150) ticks at 100 per second
        EXPECT_EQ(p->start_ticks, 500u);
        EXPECT_EQ(p->age_us, 1000500000 - 5000000);
        EXPECT_EQ(p->virt_kib, 8000u);
        EXPECT_EQ(p->tty_nr, 34816);
        EXPECT_EQ(p->processor, 3);
        EXPECT_EQ(p->priority, 20);
    }
    EXPECT_EQ(find(s, 50)->res_kib, 0u);
    EXPECT_EQ(kt::top_plat_cmdline(*find(s, 2), c.root), "[kthreadd]");
}

TEST(Sampler, PerThreadRecords) {
    Canned_Proc c;
    kt::Top_Sample s;
    kt::Top_Sample_Opts o;
    o.per_thread = true;
    ASSERT_TRUE(kt::top_plat_sample_at(s, o, c.root, "/nonexistent"));
    std::vector<int> ids;
    for (const kt::Top_Proc& p : s.procs) {
        EXPECT_EQ(p.tgid, 90); // only 90 has a task folder
        EXPECT_EQ(p.res_kib, 4u * uint64_t(kt::top_plat_page_kib()));
        ids.push_back(p.id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{90, 91, 92}));
}

TEST(Sampler, StatLines) {
    struct Case {
        const char* line;
        bool ok;
        const char* command;
    };
    const Case cases[] = {
        {"7 (a) b) S 1 2 3", true, "a) b"},
        {"7 (()) R 1", true, "()"},
        {"7 (no close S 1", false, ""},
        {"7 )x( S 1", false, ""},
        {"7 (name)", false, ""}, // no state after the name
        {"", false, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        kt::Top_Proc p;
        p.user = "left over";
        EXPECT_EQ(kt::linux_parse_stat(k.line, 7, p), k.ok);
        EXPECT_EQ(p.command, k.command);
        if (!k.ok) { EXPECT_EQ(p.user, ""); }
    }
}

TEST(Sampler, MissingStatFile) {
    kt::Top_Sample s;
    EXPECT_FALSE(kt::top_plat_sample_at(s, {}, "/nonexistent-proc", "/nonexistent"));
    EXPECT_TRUE(s.procs.empty());
    EXPECT_NE(s.time_us, 0);
}

TEST(Sampler, UserKnown) {
    EXPECT_FALSE(kt::top_plat_user_known(""));
    EXPECT_TRUE(kt::top_plat_user_known("123456789"));
    EXPECT_TRUE(kt::top_plat_user_known("0x1_0"));
    EXPECT_TRUE(kt::top_plat_user_known("root"));
    EXPECT_FALSE(kt::top_plat_user_known("no-such-user-kt"));
}

// Over the canned tree. A process's start is the present moment less its age, whatever boot
// second the kernel keeps (the tree's is in 2023; its process 1 is 995.5 s old at 100 ticks a
// second).
TEST(Ps, CannedTree) {
    Canned_Proc c;
    const std::vector<std::string> env = {"KIVOTOOL_TOP_PROC=" + c.root, "TZ=UTC0"};
    double age_s = 1000.5 - 500.0 / double(sysconf(_SC_CLK_TCK));
    auto text_at = [&](time_t t) {
        char buf[64];
        tm u{};
        gmtime_r(&t, &u);
        strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &u);
        return std::string(buf);
    };
    double before = double(time(nullptr));
    auto r = kt_test::run_program({"ps", "-o", "lstart=", "-p", "1"}, "", env, {}, 1 << 20,
                                  kt_test::tool_path());
    double after = double(time(nullptr)) + 1;
    ASSERT_EQ(r.status, 0) << r.err;
    std::string got = r.out.substr(r.out.find_first_not_of(' '));
    bool seen = false;
    for (double t = before - age_s - 1; t <= after - age_s; t += 1)
        seen = seen || got == text_at(time_t(t)) + "\n";
    EXPECT_TRUE(seen) << got;

    // A name's control characters are shown as "?", so they cannot act on the terminal.
    for (const char* key : {"comm=", "ucmd="}) {
        auto n = kt_test::run_program({"ps", "-o", key, "-p", "43"}, "", env, {}, 1 << 20,
                                      kt_test::tool_path());
        EXPECT_EQ(n.out, "x?y\n") << key;
    }

    // Command names and keywords are compared without regard to letter case beyond ASCII too.
    put(c.root + "/60/stat", stat_line(60, "\xc3\x89T\xc3\x89.EXE", 'S', 1));
    put(c.root + "/60/statm", "100 3 1 1 0 2 0\n");
    for (const char* name : {"\xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\x89.EXE"}) {
        auto n = kt_test::run_program({"ps", "-o", "pid=", "-C", name}, "", env, {}, 1 << 20,
                                      kt_test::tool_path());
        EXPECT_EQ(n.out, "     60\n") << name;
    }
    auto k = kt_test::run_program({"ps", "-o",
                                   "P\xc4\xb0"
                                   "D",
                                   "-p", "60"},
                                  "", env, {}, 1 << 20, kt_test::tool_path());
    EXPECT_EQ(k.out, "    PID\n     60\n") << k.err;
}

// Errors, headers and column lists. Not run against procps: its messages carry a usage text, it
// refuses "-p abc" and ",,", and its process ids are narrower; the live tests below compare values.
TEST(Ps, Rows) {
    const Diff_Row rows[] = {
        {{"0"}, "", "", "ps: unsupported option (BSD syntax)\n", 1},
        {{"-"}, "", "", "ps: unsupported option (BSD syntax)\n", 1},
        {{"-aV"}, "", "", "ps: invalid option -- 'V'\n", 1},
        {{"--"}, "", "", "ps: unrecognized option '--'\n", 1},
        {{"--nosuch=3"}, "", "", "ps: unrecognized option '--nosuch'\n", 1},
        {{"-p"}, "", "", "ps: option requires an argument -- 'p'\n", 1},
        {{"--pid"}, "", "", "ps: option '--pid' requires an argument\n", 1, true},
        {{"-o", "nosuch"},
         "",
         "",
         "ps: error: unknown user-defined format specifier \"nosuch\"\n",
         1},
        {{"-o", "pid,x=Y"}, "", "", "ps: error: unknown user-defined format specifier \"x\"\n", 1},
        {{"-Q", "--help"}, "", "", "ps: invalid option -- 'Q'\n", 1},
        {{"-o", "pid=", "-p", "1"}, "", "      1\n", "", 0},
        {{"-o", "pid", "--sort=nosuch", "-p", "1"}, "", "    PID\n      1\n", "", 0},
        {{"-o", ",,", "-p", "1"}, "", "\n", "", 0},
        {{"-p", "abc", "-o", "pid"}, "", "    PID\n", "", 0},
        {{"-o", "PID,Comm", "-p", "abc"}, "", "    PID COMMAND\n", "", 0},
        {{"-o", "pid=Process,comm=Name", "-p", "abc"}, "", "Process Name\n", "", 0},
        {{"-o", "tty,TTY,tty=,tty=TTY", "-p", "abc"},
         "",
         "TT       TT                TTY\n",
         "",
         0,
         true},
        {{"-o", "pcpu,vsize", "-p", "abc"}, "", "%CPU    VSZ\n", "", 0},
        {{"-lf", "-p", "abc"},
         "",
         "F S UID          PID    PPID  C PRI  NI ADDR SZ WCHAN  STIME TTY          TIME CMD\n",
         "",
         0,
         true},
        // "-s" with no session list after it: the signal format and the BSD personality.
        {{"-s", "-p", "abc"},
         "",
         "  UID     PID          PENDING          BLOCKED          IGNORED           CAUGHT STAT TTY        TIME COMMAND\n",
         "",
         0},
        {{"-p", "abc", "h"}, "", "", "", 0},
        {{"-h", "-p", "abc"}, "", "", "", 0},
        {{"--width=12", "-o", "pid,comm", "-p", "abc"}, "", "    PID COMM\n", "", 0},
        {{"-p", "1", "-p", "abc,", "-o", "pid="}, "", "      1\n", "", 0},
        {{"-p", "abc", "-lF"},
         "",
         "F S UID          PID    PPID  C PRI  NI ADDR SZ WCHAN    RSS PSR STIME TTY          TIME CMD\n",
         "",
         0},
        {{"--forest=yes", "-o", "pid=", "-p", "1"}, "", "      1\n", "", 0},
        {{"-N", "-p", "1", "-o", "pid=", "-e"}, "", "", "", 0},
        {{"-p", "1", "-o", "pid=", "--no-headers", "--headers"}, "", "      1\n", "", 0},
        {{"--version"},
         "",
         "ps (KivoTerm) 1.0.1\nhttps://kivoterm.org/\nBuilt with untagged\n",
         "",
         0},
        {{"-c", "-p", "abc"}, "", "    PID CLS PRI TTY          TIME CMD\n", "", 0},
        {{"-T", "-p", "abc"}, "", "    PID    SPID TTY          TIME CMD\n", "", 0},
        {{"-jf", "-p", "abc"},
         "",
         "UID          PID    PPID    PGID     SID  C STIME TTY          TIME CMD\n",
         "",
         0},
    };
    kt_test::check_rows("ps", rows);
}

// Where procps answers otherwise (each row names its answer): selecting no process is no
// error (procps: status 1); a keyword takes no width ("pid:12" is unknown; procps sets the
// width); start is "START", five wide (procps: "STARTED" over HH:MM:SS).
TEST(Ps, UnlikeProcps) {
    const std::string unknown = "ps: error: unknown user-defined format specifier ";
    const Diff_Row rows[] = {
        {{"-p", "999999"}, "", "    PID TTY          TIME CMD\n", "", 0},
        {{"-p", "999999", "-o", "pid,tty,time,cmd"}, "", "    PID TT           TIME CMD\n", "", 0},
        {{"--pid", "999999", "-o", "pid="}, "", "", "", 0},
        {{"-o", "start,pid", "-p", "999999"}, "", "START     PID\n", "", 0},
        {{"u", "-p", "999999"},
         "",
         "USER         PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND\n",
         "",
         0},
        {{"-o", "pid:12,comm", "-p", "1"}, "", "", unknown + "\"pid:12\"\n", 1},
        {{"-o", "pid:10=X,user", "-p", "1"}, "", "", unknown + "\"pid:10\"\n", 1},
        {{"-o", "pid=X:10", "-p", "999999"}, "", "   X:10\n", "", 0},
        // Fault counts are not read: min_flt stands for majflt, which is always 0, and procps's
        // own minflt is no keyword here.
        {{"-o", "min_flt=,maj_flt=,majflt=", "-p", "1"}, "", "     0      0      0\n", "", 0},
        {{"-o", "minflt", "-p", "1"}, "", "", unknown + "\"minflt\"\n", 1},
    };
    kt_test::check_rows("ps", rows);
}

// A copy of sleep with a name holding ") (", run under nice; ps's columns for it against procps.
TEST(Ps, LiveRenamedSleep) {
    char tmpl[] = "/tmp/kt-ps-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl, prog = dir + "/x) (y";
    fs::copy_file("/usr/bin/sleep", prog);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl("/usr/bin/nice", "nice", "-n5", prog.c_str(), "300", (char*)nullptr);
        _exit(127);
    }
    // Wait until the exec has renamed the process.
    std::string comm_path = "/proc/" + std::to_string(pid) + "/comm";
    for (int i = 0; i < 500; ++i) {
        std::ifstream f(comm_path);
        std::string name;
        std::getline(f, name);
        if (name == "x) (y") break;
        usleep(10000);
    }
    std::string p = std::to_string(pid);
    char want[64];
    snprintf(want, sizeof want, "%7d x) (y\n", pid);
    auto ours = kt_test::run_program({"ps", "-o", "pid=,comm=", "-p", p}, "", {}, {}, 1 << 20,
                                     kt_test::tool_path());
    EXPECT_EQ(ours.out, want);
    ours = kt_test::run_program({"ps", "-o", "stat=", "-p", p}, "", {}, {}, 1 << 20,
                                kt_test::tool_path());
    EXPECT_EQ(ours.out, "SN\n");
    // Values compared without their padding (our id columns are wider).
    for (const char* col :
         {"pid", "ppid", "pgid", "sid",   "tty", "stat", "ni", "nlwp", "comm", "uid",  "rss",
          "vsz", "user", "time", "etime", "s",   "pri",  "f",  "c",    "cls",  "sched"}) {
        SCOPED_TRACE(col);
        std::string list = col;
        if (size_t comma = list.find(','); comma != std::string::npos) list.insert(comma, "=");
        std::vector<std::string> args = {"ps", "-o", list + "=", "-p", p};
        // Elapsed and processor times move while the two programs run: ours must equal
        // procps' reading from just before or just after it.
        auto before = kt_test::run_program(args, "", {}, {}, 1 << 20, "/usr/bin/ps");
        auto a = kt_test::run_program(args, "", {}, {}, 1 << 20, kt_test::tool_path());
        auto b = kt_test::run_program(args, "", {}, {}, 1 << 20, "/usr/bin/ps");
        std::string want_text = words(b.out);
        if (words(a.out) == words(before.out)) want_text = words(before.out);
        EXPECT_EQ(words(a.out), want_text);
        EXPECT_EQ(a.status, 0);
    }
    // Unlike procps: the start ("lstart") is the present moment less the age, which may be a
    // second off the kernel's boot second plus the start; start is the short form, as stime; the
    // wait channel is its first six bytes, at the end of the line too.
    auto start = kt_test::run_program({"ps", "-o", "start=,stime=", "-p", p}, "", {}, {}, 1 << 20,
                                      kt_test::tool_path());
    std::string first = start.out.substr(0, start.out.find(' '));
    EXPECT_EQ(start.out, first + " " + first + "\n");
    EXPECT_TRUE(first.size() == 5 || first.size() == 4) << first;
    std::string wchan;
    std::getline(std::ifstream("/proc/" + p + "/wchan"), wchan);
    wchan.erase(0, std::min(wchan.find_first_not_of('_'), wchan.size()));
    wchan = wchan.substr(0, 6);
    for (const char* list : {"wchan=", "wchan=,pid="}) {
        auto w = kt_test::run_program({"ps", "-o", list, "-p", p}, "", {}, {}, 1 << 20,
                                      kt_test::tool_path());
        EXPECT_EQ(w.out.substr(0, w.out.find_first_of(" \n")), wchan.empty() ? "-" : wchan);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
}

// A process of a user whose name has 9 or more characters: the name is its first 7 and "+" in
// every column place, at the end of the line too (procps shows it whole there). Needs root and
// such a user (systemd's accounts on Debian).
TEST(Ps, LongUserNames) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    const passwd* pw = nullptr;
    setpwent();
    while (const passwd* e = getpwent())
        if (std::strlen(e->pw_name) > 8 && e->pw_uid != 0) {
            pw = e;
            break;
        }
    if (!pw) {
        endpwent();
        GTEST_SKIP() << "no user with a long name";
    }
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    std::string pw_name = pw->pw_name;
    endpwent();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
        execl("/bin/sleep", "sleep", "300", (char*)nullptr);
        _exit(127);
    }
    std::string p = std::to_string(pid);
    // Wait until the process runs as the user.
    for (int i = 0; i < 500; ++i) {
        struct stat st;
        if (stat(("/proc/" + p).c_str(), &st) == 0 && st.st_uid == uid) break;
        usleep(10000);
    }
    const std::string name = std::string(pw_name).substr(0, 7) + "+";
    const group* gr = getgrgid(gid);
    std::string gname = gr ? gr->gr_name : std::to_string(gid);
    if (gname.size() >= 9) gname = gname.substr(0, 7) + "+";
    const std::pair<const char*, std::string> lists[] = {
        {"user=", name},
        {"user=,pid=", name + " " + p},
        {"pid=,user=", p + " " + name},
        {"pid=,ruser=", p + " " + name},
        {"pid=,group=", p + " " + gname},
    };
    for (const auto& [list, want] : lists) {
        SCOPED_TRACE(list);
        auto got = kt_test::run_program({"ps", "-o", list, "-p", p}, "", {}, {}, 1 << 20,
                                        kt_test::tool_path());
        EXPECT_EQ(words(got.out), words(want));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Whether our row shows what procps's does, where procps shows a name's non-printable
// character as "?" or, outside a UTF-8 locale, as "." (ours is "?" in either).
bool same_row(const std::string& ours, const std::string& theirs) {
    if (ours.size() != theirs.size()) return false;
    for (size_t i = 0; i < ours.size(); ++i)
        if (ours[i] != theirs[i] && !(ours[i] == '?' && theirs[i] == '.')) return false;
    return true;
}

// Every process's pid, parent, terminal and name against procps. Processes come and go between
// the runs on a busy machine, so rows are compared where procps gave the same row before and
// after ours: such a process lived through our run, so nearly all of them (a pid freed and
// taken again by a like process aside) must be among ours, however many others came and went.
// Other tests running at the same time start processes with control characters in their names.
TEST(Ps, LiveWholeMachineAgainstProcps) {
    std::vector<std::string> args = {"ps", "-e", "-o", "pid=,ppid=,tty=,comm="};
    const std::vector<std::string> env = {"LC_ALL=C.UTF-8"};
    auto b = kt_test::run_program(args, "", env, {}, 1 << 20, "/usr/bin/ps");
    auto a = kt_test::run_program(args, "", env, {}, 1 << 20, kt_test::tool_path());
    auto b2 = kt_test::run_program(args, "", env, {}, 1 << 20, "/usr/bin/ps");
    auto by_pid = [](const std::string& text) {
        std::map<std::string, std::string> rows;
        std::istringstream in(words(text));
        std::string line;
        while (std::getline(in, line)) {
            // A kernel worker's name tells its current work queue ("-queue", or "+queue" while
            // it runs one), which changes by the moment.
            size_t worker = line.find(" kworker/");
            if (worker != std::string::npos)
                line = line.substr(0, line.find_first_of("-+", worker));
            rows[line.substr(0, line.find(' '))] = line;
        }
        return rows;
    };
    // Rows procps gave alike before and after our run held still meanwhile.
    auto ours = by_pid(a.out), theirs = by_pid(b.out), after = by_pid(b2.out);
    size_t still = 0, shared = 0;
    for (const auto& [pid, line] : theirs) {
        auto again = after.find(pid);
        if (again == after.end() || again->second != line) continue;
        ++still;
        auto it = ours.find(pid);
        if (it == ours.end()) continue;
        ++shared;
        EXPECT_TRUE(same_row(it->second, line)) << it->second << "\n" << line;
    }
    EXPECT_GE(shared * 100, still * 99)
        << still - shared << " of " << still << " processes that lived through our run are missing";
    EXPECT_GT(shared, 1u);
}

// Two hosted runs at once on threads of one process (as the shell runs them): each keeps its own
// sampler state and output. Also run under ThreadSanitizer in the threads build.
TEST(Ps, TwoHostedRunsAtOnce) {
    kt_test::Hosted_Result r[2];
    std::thread t0([&] { r[0] = kt_test::run_hosted("ps", {"-e", "-o", "pid,comm", "-p", "1"}); });
    std::thread t1([&] { r[1] = kt_test::run_hosted("ps", {"-o", "pid=", "-p", "1"}); });
    t0.join();
    t1.join();
    EXPECT_EQ(r[0].status, 0);
    EXPECT_TRUE(r[0].out.starts_with("    PID COMMAND\n      1 ")) << r[0].out;
    EXPECT_GT(std::count(r[0].out.begin(), r[0].out.end(), '\n'), 2);
    EXPECT_EQ(r[1].out, "      1\n");
    EXPECT_EQ(r[1].status, 0);
}

} // namespace
