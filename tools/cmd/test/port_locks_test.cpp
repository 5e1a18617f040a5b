// port, locks and the process records they share: socket-table lines, address texts, JSON
// strings, start-time texts and system processes over canned /proc trees; then live runs: a
// python3 listener against ss, flock and POSIX locks against lslocks, the option and error rows,
// and the kill offer.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test/support/scratch.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/proc/locks_linux.h"
#include "tools/cmd/kt/proc/port_linux.h"
#include "tools/cmd/kt/proc/procinfo.h"
#include "tools/cmd/test/run_program.h"

namespace {

namespace fs = std::filesystem;
using kt_test::run_program;
using kt_test::tool_path;

// Creates missing parent folders first and replaces an existing file. The stream is a temporary,
// so the file is closed and its bytes are readable by other processes once the call returns.
void put(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

using kivo_test::Temp_Dir;

// A program started in the background whose first output line is read; ended when it goes.
struct Background {
    // Any value of 0 or below means there is nothing to end. It stays -1 when fork fails, and a
    // test that has reaped the child itself sets it back to -1.
    pid_t pid = -1;
    std::string first_line;
    // Blocks until the child has written a line or closed its output, so a program that prints
    // after binding or locking is ready when this returns. A child that fails early leaves the
    // line empty. The default folder "/" keeps the child from counting as a user of the test's
    // folder, and argv[0] must be a path because execv does not search PATH.
    explicit Background(const std::vector<std::string>& argv, const std::string& dir = "/") {
        int p[2];
        if (pipe(p) != 0) std::abort();
        pid = fork();
        if (pid == 0) {
            dup2(p[1], 1);
            // Both pipe ends are closed after the copy to descriptor 1, so the new program
            // inherits only its standard output from the pipe.
            close(p[0]);
            close(p[1]);
            // A failed child leaves by _exit, or it would go on running the test program as a
            // second copy.
            if (chdir(dir.c_str()) != 0) _exit(127);
            std::vector<char*> a;
            for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
            a.push_back(nullptr);
            execv(a[0], a.data());
            _exit(127);
        }
        // The parent must give up its write end, or the read below would never see the end of
        // input from a child that exits without a newline.
        close(p[1]);
        char c;
        while (read(p[0], &c, 1) == 1 && c != '\n') first_line += c;
        // From here on the child has no reader, so programs started this way must print nothing
        // after their first line.
        close(p[0]);
    }
    ~Background() {
        if (pid <= 0) return;
        // SIGKILL cannot be ignored, so the wait that follows ends, and it leaves no zombie
        // behind.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// A sleep that says when it runs (the shell execs it, so the pid is the sleep's).
const std::vector<std::string> sleeper = {"/bin/sh", "-c", "echo ok; exec sleep 60"};

// ---- Socket tables ---------------------------------------------------------------------------

TEST(PortTables, Lines) {
    // parse_net drops the first line of a table, so each row below is put behind this heading.
    const std::string head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                             "retrnsmt   uid  timeout inode\n";
    struct Row {
        const char* protocol;
        const char* line;
        const char* local; // endpoint text; nullptr: the line is skipped
        const char* remote = nullptr;
        const char* state = nullptr;
        bool listening = false;
        uint64_t inode = 0;
    };
    // An address is hex in 32-bit words with their bytes reversed: 0100007F gives 7F 00 00 01, or
    // 127.0.0.1. The port is plain hex, 0277 being 631. States are matched as upper-case text, so
    // "0a" is unknown and shows "?". The inode takes the leading digits, "9z" giving 9. A UDP
    // socket in state 07 shows "-" and counts as listening.
    const Row rows[] = {
        {"tcp", "0: 0100007F:0277 00000000:0000 0A 0:0 00:0 0 0 0 12345 1 x", "127.0.0.1:631",
         "0.0.0.0:0", "LISTEN", true, 12345},
        {"tcp",
         "1: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 "
         "0A 0:0 00:0 0 0 0 77",
         "[::1]:22", "[::]:0", "LISTEN", true, 77},
        {"tcp", "2: 0100007F:C822 0100007F:1F90 01 0:0 00:0 0 0 0 9z", "127.0.0.1:51234",
         "127.0.0.1:8080", "ESTABLISHED", false, 9},
        {"tcp", "3: 0100007F:C822 0100007F:1F90 0C 0:0 00:0 0 0 0 5", "127.0.0.1:51234",
         "127.0.0.1:8080", "?", false, 5},
        {"tcp", "4: 0100007F:C822 0100007F:1F90 0a 0:0 00:0 0 0 0 5", "127.0.0.1:51234",
         "127.0.0.1:8080", "?", false, 5},
        {"tcp", "5: 0100007F:C822 0100007F:1F90 06 0:0 00:0 0 0 0 0", "127.0.0.1:51234",
         "127.0.0.1:8080", "TIME_WAIT", false, 0},
        {"udp", "6: 0100007F:0035 00000000:0000 07 0:0 00:0 0 0 0 8", "127.0.0.1:53", "0.0.0.0:0",
         "-", true, 8},
        {"udp", "7: 0100007F:0035 0100007F:0036 01 0:0 00:0 0 0 0 8", "127.0.0.1:53",
         "127.0.0.1:54", "ESTABLISHED", false, 8},
        {"tcp", "8: 0000000000000000FFFF0000010200C0:9C40 00000000:0000 0A 0:0 00:0 0 0 0 3",
         "[::ffff:192.0.2.1]:40000", "[::]:0", "LISTEN", true, 3}, // the local field's family
        {"tcp", "9: 0100007F:0277 00000000:0000 0A 0:0 00:0 0 0 0", nullptr},    // 9 fields
        {"tcp", "10: 0100007:0277 00000000:0000 0A 0:0 00:0 0 0 0 1", nullptr},  // 7 digits
        {"tcp", "11: 0100007F:02G7 00000000:0000 0A 0:0 00:0 0 0 0 1", nullptr}, // bad port
        {"tcp", "12: 0100007F 00000000:0000 0A 0:0 00:0 0 0 0 1", nullptr},      // no colon
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        std::vector<kt::Net_Socket> got;
        kt::parse_net(got, head + r.line + "\n", r.protocol);
        if (!r.local) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        // Stops the test here when the line was refused, since got[0] would not exist.
        ASSERT_EQ(got.size(), 1u);
        const kt::Net_Socket& s = got[0];
        EXPECT_EQ(kt::endpoint_text(s.local_addr, s.ipv6, s.local_port), r.local);
        // Both ends are printed with one ipv6 flag, which is why row 8, whose remote field has
        // only 8 digits, expects "[::]:0".
        EXPECT_EQ(kt::endpoint_text(s.remote_addr, s.ipv6, s.remote_port), r.remote);
        EXPECT_EQ(s.state, r.state);
        EXPECT_EQ(s.listening, r.listening);
        EXPECT_EQ(s.inode, r.inode);
        EXPECT_EQ(s.protocol, r.protocol);
    }
    std::vector<kt::Net_Socket> none;
    kt::parse_net(none, "0: 0100007F:0277 00000000:0000 0A 0:0 00:0 0 0 0 1\n", "tcp");
    EXPECT_TRUE(none.empty()); // the first line is the heading, whatever it says
}

TEST(PortTables, AddressTexts) {
    struct Row {
        std::vector<int> bytes;
        const char* text;
    };
    // One run of zero groups becomes "::". For the groups 1 0 0 2 0 0 0 3 the run of three wins
    // over the run of two, giving "1:0:0:2::3". Dotted digits appear only after ffff: with 00ff in
    // that place the last four bytes 192 0 2 1 stay hex, as c000:201.
    const Row rows[] = {
        {{}, "::"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fe80::1"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 8, 8, 0, 0x20, 0x0c, 0x41, 0x7a},
         "2001:db8::8:800:200c:417a"},
        {{0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3}, "1:0:0:2::3"},      // longer run wins
        {{0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 4}, "1::2:0:0:3:4"},    // first of equals
        {{0, 1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}, "1:0:2:3:4:5:6:7"}, // one zero group
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}, "::ffff:192.0.2.1"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 192, 0, 2, 1}, "::ff:c000:201"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Zero-filled, so a row may leave out its bytes, and the empty one is the all-zero
        // address.
        uint8_t a[16] = {};
        for (size_t i = 0; i < r.bytes.size(); i++) a[i] = uint8_t(r.bytes[i]);
        EXPECT_EQ(kt::ip_text(a, true), r.text);
    }
    // An IPv4 address takes the first four bytes of the same 16-byte array, and its text gets no
    // brackets.
    const uint8_t v4[16] = {10, 0, 0, 255};
    EXPECT_EQ(kt::endpoint_text(v4, false, 65535), "10.0.0.255:65535");
}

// ---- Process records ------------------------------------------------------------------------

std::string stat_line(int pid, const std::string& name, int ppid) {
    // The name stands in parentheses, followed by the state and the parent's pid. The 500 is field
    // 22, the start time in clock ticks, and being non-zero it gives each process with a stat file
    // a start time.
    return std::to_string(pid) + " (" + name + ") S " + std::to_string(ppid) +
           " 10 10 0 10 0 0 0 0 0 1 1 0 0 20 0 1 0 500 8192000 100 0 0 0 0 0 0 0 0 0 0 0 0 0 17 "
           "0 0 0\n";
}

TEST(ProcInfo, CannedRecords) {
    Temp_Dir d;
    const std::string& root = d.path;
    put(root + "/stat", "cpu  1 1 1 1 1 1 1 1\ncpu0 1 1 1 1 1 1 1 1\n");
    put(root + "/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\n");
    put(root + "/uptime", "1000.50 3000.00\n");
    put(root + "/loadavg", "0 0 0 1/1 1\n");
    struct Proc {
        int pid;
        const char* name; // nullptr: no stat file (gone from the sample)
        int ppid;
        const char* exe; // link target; nullptr: none
        const char* program;
        const char* reason;
    };
    // Pid 30 is a kernel thread through its parent, 2. "systemd" counts as a system program but
    // "systemd-logind" does not, so a shared beginning is not enough. Without a stat file the name
    // comes from the exe link, "/usr/bin/foo (deleted)" giving "foo", and without either it is
    // "?".
    const Proc procs[] = {
        {1, "init", 0, nullptr, "init", "the system's first process"},
        {2, "kthreadd", 0, nullptr, "kthreadd", "a kernel thread"},
        {30, "kworker/0:1", 2, nullptr, "kworker/0:1", "a kernel thread"},
        {40, "Explorer.EXE", 1, nullptr, "Explorer.EXE", "a system program"},
        {41, "systemd", 1, "/usr/lib/systemd/systemd", "systemd", "a system program"},
        {42, "systemd-logind", 1, nullptr, "systemd-logind", ""},
        {50, nullptr, 0, "/usr/bin/foo (deleted)", "foo", ""},
        {51, nullptr, 0, nullptr, "?", ""},
        {60, "me", 1, nullptr, "me", "this program"},
    };
    for (const Proc& p : procs) {
        std::string base = root + "/" + std::to_string(p.pid);
        fs::create_directories(base);
        if (p.name) put(base + "/stat", stat_line(p.pid, p.name, p.ppid));
        // The target need not exist, because it is the text of the link that is wanted.
        if (p.exe) fs::create_symlink(p.exe, base + "/exe");
    }
    fs::create_symlink("/tmp", root + "/41/cwd");
    fs::create_directories(root + "/self");
    std::vector<int32_t> pids = kt::proc_pids_at(root);
    // Folders are listed in no fixed order, so a sorted copy is compared, while the records are
    // built from the list as it came.
    std::vector<int32_t> sorted = pids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int32_t>{1, 2, 30, 40, 41, 42, 50, 51, 60})); // not "self"

    // The last argument is the pid taken as the caller's own, which is why process 60 is "this
    // program".
    kt::Proc_Table t = kt::proc_infos_at(pids, root, 60);
    for (const Proc& p : procs) {
        SCOPED_TRACE(p.pid);
        const kt::Proc_Info& r = t.at(p.pid);
        EXPECT_EQ(r.program, p.program);
        EXPECT_EQ(r.reason, p.reason);
        EXPECT_EQ(r.system, *p.reason != 0);
        // The start time comes from the stat file, so a process without one has 0, meaning
        // unknown.
        EXPECT_EQ(r.started == 0, p.name == nullptr);
    }
    EXPECT_EQ(t.at(50).exe, "/usr/bin/foo");
    EXPECT_EQ(t.at(41).folder, "/tmp");
    // The folder of process 50 exists and has an owner, yet without a stat file no user is given.
    EXPECT_TRUE(t.at(50).user.empty());
    // An empty list of pids asks for nothing; it does not stand for all processes.
    EXPECT_TRUE(kt::proc_infos_at({}, root, 60).empty());
}

TEST(ProcInfo, JsonAndTimes) {
    kt::Tool_Ctx cx;
    std::string b;
    kt::Proc_Info p;
    p.pid = 7;
    p.program = "a\"b";
    // Writes the members without the braces around them, so a caller can place them inside an
    // object of its own, as the port command does under "process". The quote in the name must come
    // out escaped.
    kt::proc_info_json(b, p);
    EXPECT_EQ(b, "\"pid\":7,\"program\":\"a\\\"b\",\"user\":\"\",\"exe\":\"\",\"folder\":\"\","
                 "\"started_unix\":0,\"started\":\"\",\"system\":false");
    // In JSON the time is always UTC, with a T and a Z, while started_text below follows the local
    // zone. A start of 0 gives an empty text here and "-" there.
    p.started = 1700000000;
    p.system = true;
    b.clear();
    kt::proc_info_json(b, p);
    EXPECT_NE(b.find("\"started_unix\":1700000000,\"started\":\"2023-11-14T22:13:20Z\","
                     "\"system\":true"),
              std::string::npos);

    EXPECT_EQ(kt::started_text(cx, 0), "-");
    const char* old = getenv("TZ");
    // Copied because setenv may invalidate the text getenv pointed to. Afterwards the old pointer
    // is only tested for null, to tell an unset variable from an empty one.
    std::string saved = old ? old : "";
    struct Zone {
        const char* tz;
        const char* text;
    };
    // The sign in a POSIX zone counts westward, so "UTC-2" is two hours ahead and turns 22:13:20
    // into 00:13:20 of the next day, while "UTC+5" is five hours behind.
    const Zone zones[] = {{"UTC-2", "2023-11-15 00:13:20"},
                          {"UTC", "2023-11-14 22:13:20"},
                          {"UTC+5", "2023-11-14 17:13:20"}};
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.tz);
        // One context serves all three zones, so a zone remembered from the first call would fail
        // the later rows.
        setenv("TZ", z.tz, 1);
        EXPECT_EQ(kt::started_text(cx, 1700000000), z.text);
    }
    // The environment belongs to the whole process, so later tests must find TZ as it was,
    // including not set at all.
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
}

TEST(ProcInfo, SharedSocketBelongsToFirstListed) {
    Temp_Dir d;
    const std::string& root = d.path;
    // The only table in this tree: the absent ones must simply add no rows.
    put(root + "/net/tcp", "head\n0: 0100007F:0277 00000000:0000 0A 0:0 00:0 0 0 0 4242\n"
                           "1: 0100007F:0278 00000000:0000 06 0:0 00:0 0 0 0 0\n");
    for (int pid : {11, 12, 13}) {
        fs::create_directories(root + "/" + std::to_string(pid) + "/fd");
        // Processes 11 and 12 share socket 4242. Process 13 holds a pipe with the same number,
        // which must not be taken for the socket.
        fs::create_symlink(pid == 13 ? "pipe:[4242]" : "socket:[4242]",
                           root + "/" + std::to_string(pid) + "/fd/3");
    }
    // Which of 11 and 12 is listed first depends on the file system, so the expected holder is
    // worked out from the same listing.
    int first = 0;
    for (int32_t pid : kt::proc_pids_at(root))
        if (pid != 13 && first == 0) first = pid;
    std::vector<kt::Net_Socket> rows = kt::port_plat_sockets_at(root);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].pid, first);
    EXPECT_EQ(rows[1].pid, 0); // TIME_WAIT: inode 0 has no holder
}

TEST(Locks, PathWithin) {
    struct Row {
        const char* p;
        const char* b;
        bool within;
    };
    // The base must end at a separator, so "/ab" is not in "/a", while "/a" is within itself. A
    // backslash counts as a separator too, and an empty base contains everything.
    const Row rows[] = {
        {"/a/b", "/a", true},  {"/a", "/a", true},    {"/ab", "/a", false}, {"/a/b", "/", true},
        {"/a\\b", "/a", true}, {"/a", "/a/b", false}, {"/x", "", true},     {"", "", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.p) + " in " + r.b);
        EXPECT_EQ(kt::path_within(r.p, r.b), r.within);
    }
    // A hit is the same only if process, kind and path all agree: the repeated "open" of 5 is
    // merged, while its "mapped" and the "open" of 6 are kept, leaving 3.
    std::vector<kt::Lock_Hit> hits;
    kt::add_hit(hits, 5, "open", "/f");
    kt::add_hit(hits, 5, "open", "/f");
    kt::add_hit(hits, 5, "mapped", "/f");
    kt::add_hit(hits, 6, "open", "/f");
    EXPECT_EQ(hits.size(), 3u);
}

// ---- Live runs ------------------------------------------------------------------------------

// The "pid=N" and program of an ss line's users field, as "N prog".
std::string ss_owner(const std::string& text) {
    // A field such as (("python3",pid=123,fd=3)) gives "123 python3". Only the first holder is
    // taken, and a line without one gives an empty text that matches no expected owner.
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\\(\\(\"([^\"]+)\",pid=([0-9]+)"))) return "";
    return m[2].str() + " " + m[1].str();
}

TEST(Port, ListenersAgainstSs) {
    // Binding to port 0 lets the system choose free ports, so parallel tests do not collide. The
    // two numbers are printed after both sockets are bound and the TCP one listens, so reading
    // them means both can be found.
    const char* script =
        "import socket,time\n"
        "t=socket.socket(); t.bind(('127.0.0.1',0)); t.listen()\n"
        "u=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); u.bind(('127.0.0.1',0))\n"
        "print(t.getsockname()[1], u.getsockname()[1], flush=True)\n"
        "time.sleep(60)\n";
    Temp_Dir d;
    // Started in the temporary folder so that the folder column has a known value to check.
    Background py({"/usr/bin/python3", "-c", script}, d.path);
    ASSERT_FALSE(py.first_line.empty());
    std::string tcp_port = py.first_line.substr(0, py.first_line.find(' '));
    std::string udp_port = py.first_line.substr(py.first_line.find(' ') + 1);
    std::string want = std::to_string(py.pid) + " python3";

    auto ss =
        run_program({"ss", "-ltnpH", "sport = :" + tcp_port}, "", {}, {}, 1 << 20, "/usr/bin/ss");
    EXPECT_EQ(ss_owner(ss.out), want) << ss.out;
    auto ssu =
        run_program({"ss", "-lunpH", "sport = :" + udp_port}, "", {}, {}, 1 << 20, "/usr/bin/ss");
    EXPECT_EQ(ss_owner(ssu.out), want) << ssu.out;

    struct Row {
        std::vector<std::string> args;
        std::string proto, local, remote, state;
    };
    const Row rows[] = {
        // Listeners only: connections of other tests may use the port number too (a socket
        // matches when either of its ends uses it), as TIME_WAIT leftovers of an earlier owner.
        {{"-t", "-l", tcp_port}, "tcp", "127.0.0.1:" + tcp_port, "*:*", "LISTEN"},
        {{"-u", "-l", udp_port}, "udp", "127.0.0.1:" + udp_port, "*:*", "-"},
        {{"-4", "-H", "-u", udp_port + "-" + udp_port}, "udp", "127.0.0.1:" + udp_port, "*:*", "-"},
    };
    for (const Row& r : rows) {
        std::vector<std::string> argv = {"port"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        SCOPED_TRACE(argv.back());
        auto got = run_program(argv, "", {}, {}, 1 << 20, tool_path());
        EXPECT_EQ(got.status, 0) << got.err;
        std::vector<std::string> lines;
        std::istringstream in(got.out);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        // The row that begins with "-4" is the one that also passes -H, which drops the heading.
        // Its range from a port to itself must select that one port.
        bool header = r.args[0] != "-4";
        ASSERT_EQ(lines.size(), header ? 2u : 1u) << got.out;
        if (header) { EXPECT_EQ(lines[0].substr(0, 5), "PROTO"); }
        std::istringstream cells(lines.back());
        // The start time is printed as a date and a time with a blank between, so it takes two
        // reads before the folder. The date has ten characters, as in 2023-11-14.
        std::string proto, local, remote, state, pid, program, day, time, folder;
        cells >> proto >> local >> remote >> state >> pid >> program >> day >> time >> folder;
        EXPECT_EQ(proto, r.proto);
        EXPECT_EQ(local, r.local);
        EXPECT_EQ(remote, r.remote);
        EXPECT_EQ(state, r.state);
        EXPECT_EQ(pid + " " + program, want);
        // The system reports a process's folder with links resolved, so the expected path is
        // resolved too.
        EXPECT_EQ(folder, fs::canonical(d.path).string());
        EXPECT_EQ(day.size(), 10u);
    }

    auto json = run_program({"port", "--json", "-t", tcp_port}, "", {}, {}, 1 << 20, tool_path());
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(
        json.out.find(
            "[{\"protocol\":\"tcp\",\"local_address\":\"127.0.0.1\",\"local_port\":" + tcp_port +
            ",\"remote_address\":\"0.0.0.0\",\"remote_port\":0,\"state\":\"LISTEN\","
            "\"listening\":true,\"process\":{\"pid\":" +
            std::to_string(py.pid) + ",\"program\":\"python3\""),
        0u)
        << json.out;
}

TEST(Port, OptionAndErrorRows) {
    struct Row {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    // Status 2 is a bad argument and 1 means nothing was found. "-4" with "-6" leaves no socket to
    // match: the table prints nothing at all, but JSON still prints an empty array, so its reader
    // gets a valid document. Of --version and --help, the first one given decides.
    const Row rows[] = {
        {{"80-"}, "", "port: invalid port: '80-'\n", 2},
        {{"90-80"}, "", "port: invalid port: '90-80'\n", 2},
        {{"x"}, "", "port: invalid port: 'x'\n", 2},
        {{"70000"}, "", "port: invalid port: '70000'\n", 2},
        {{"-4", "-6"}, "", "", 1},
        {{"--json", "-4", "-6"}, "[]\n", "", 1},
        {{"--version", "--help"},
         "port (KivoTerm) 1.0.1\nhttps://kivoterm.org/\nBuilt with untagged\n",
         "",
         0},
    };
    for (const Row& r : rows) {
        std::vector<std::string> argv = {"port"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        SCOPED_TRACE(argv[1]);
        auto got = run_program(argv, "", {}, {}, 1 << 20, tool_path());
        EXPECT_EQ(got.out, r.out);
        EXPECT_EQ(got.err, r.err);
        EXPECT_EQ(got.status, r.status);
    }
    auto help = run_program({"port", "--help", "--version"}, "", {}, {}, 1 << 20, tool_path());
    EXPECT_EQ(help.out.substr(0, 39), "Usage: port [OPTION]... [PORT[-PORT]]..");
    // 8_0 reads as port 80: accepted (status 0 or 1 by whether anything uses it).
    auto under = run_program({"port", "8_0"}, "", {}, {}, 1 << 20, tool_path());
    EXPECT_TRUE(under.status == 0 || under.status == 1) << under.err;
    EXPECT_EQ(under.err, "");
}

// The "lock" holders lslocks lists for a path, as sorted pids, each once (lslocks may list a
// POSIX lock twice: from /proc/locks and from the holder's descriptor).
std::vector<std::string> lslocks_pids(const std::string& path) {
    // Each line is read as two words, a pid and a path, so the path asked for must hold no blanks.
    auto r = run_program({"lslocks", "--noheadings", "--raw", "-o", "PID,PATH"}, "", {}, {},
                         1 << 20, "/usr/bin/lslocks");
    std::vector<std::string> pids;
    std::istringstream in(r.out);
    for (std::string pid, p; in >> pid >> p;)
        if (p == path) pids.push_back(pid);
    // Sorting brings equal pids together, which std::unique needs. The order is that of text, with
    // "1000" before "999", so the expected list has to be sorted as strings too.
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

TEST(Locks, LiveHolders) {
    Temp_Dir d;
    // Resolved, because lslocks and the tool report real paths and a temporary folder may be
    // reached through a link.
    std::string dir = fs::canonical(d.path).string();
    std::string file = dir + "/held.txt";
    put(file, "x");
    fs::create_directories(dir + "/sub");
    const char* flock_py = "import fcntl,sys,time\nf=open(sys.argv[1],'r+')\n"
                           "fcntl.flock(f,fcntl.LOCK_EX)\nprint('ok',flush=True)\ntime.sleep(60)\n";
    const char* posix_py = "import fcntl,sys,time\nf=open(sys.argv[1],'r+')\n"
                           "fcntl.lockf(f,fcntl.LOCK_EX)\nprint('ok',flush=True)\ntime.sleep(60)\n";
    // On a local Linux file system flock and POSIX locks ignore each other, so both exclusive
    // locks are granted at once. If they did conflict, the second program would never print and
    // its constructor would wait for good.
    Background a({"/usr/bin/python3", "-c", flock_py, file});
    Background b({"/usr/bin/python3", "-c", posix_py, file});
    Background in_dir(sleeper, dir + "/sub");
    ASSERT_EQ(a.first_line, "ok");
    ASSERT_EQ(b.first_line, "ok");
    std::vector<std::string> want = {std::to_string(a.pid), std::to_string(b.pid)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(lslocks_pids(file), want);

    auto got = run_program({"locks", "held.txt"}, "", {}, dir, 1 << 20, tool_path());
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out.substr(0, got.out.find('\n')), "held.txt is held by 2 processes:");
    for (pid_t pid : {a.pid, b.pid}) {
        // Both facts about a process share one row, "open; lock". The "/" after them is its
        // working folder, the default that Background gives.
        std::regex row("\n" + std::to_string(pid) + " +python3 .*  open; lock  /\n");
        EXPECT_TRUE(std::regex_search(got.out, row)) << got.out;
    }

    // A lock whose taker is gone (flock(1) ran as a child) is held through the descriptor the
    // shell passed on: the holder is the process with it open, never the taker's old number.
    put(dir + "/passed.txt", "x");
    // The flock command locks the open file it shares with the shell through descriptor 9, so the
    // lock outlives it. "ok" comes after flock has returned, and exec keeps both the descriptor
    // and the pid.
    Background passed({"/bin/sh", "-c", "exec 9<passed.txt; flock 9; echo ok; exec sleep 60"}, dir);
    ASSERT_EQ(passed.first_line, "ok");
    auto p = run_program({"locks", "passed.txt"}, "", {}, dir, 1 << 20, tool_path());
    EXPECT_EQ(p.status, 0);
    EXPECT_TRUE(std::regex_search(p.out, std::regex("^passed.txt is held by 1 process:\nPID .*\n" +
                                                    std::to_string(passed.pid) +
                                                    " +sleep .*  open  +" + dir + "\n$")))
        << p.out;

    // A folder: the sleeping process works in it; the locked file is open inside it.
    auto folder = run_program({"locks", "."}, "", {}, dir, 1 << 20, tool_path());
    EXPECT_EQ(folder.status, 0);
    // The four are the two python3 holders of held.txt, the sleep with passed.txt open, and the
    // one working in sub. The three items counted further down are the direct entries held.txt,
    // passed.txt and sub.
    EXPECT_NE(folder.out.find(". is held by 4 processes:\n"), std::string::npos) << folder.out;
    EXPECT_TRUE(std::regex_search(folder.out, std::regex("\n" + std::to_string(in_dir.pid) +
                                                         " +sleep .*  working folder: sub  ")))
        << folder.out;
    EXPECT_NE(folder.out.find("  open: held.txt  "), std::string::npos);
    EXPECT_NE(
        folder.out.find(".: holds 3 items, so it can only be removed with its contents (rm -r)\n"),
        std::string::npos);

    struct Row {
        std::vector<std::string> args;
        std::string out; // what the output starts with
        std::string err;
        int status;
    };
    // Status 0 means at least one path is in use, 1 that none is, and 2 an error, which wins even
    // when other paths were answered: "nope" fails, but "sub/x" still gets its JSON record. A path
    // given twice is answered twice.
    const Row rows[] = {
        {{"sub/none"}, "", "locks: cannot access 'sub/none': No such file or directory\n", 2},
        {{"sub"}, "sub is held by 1 process:\nPID ", "", 0},
        {{}, "", "locks: missing operand\nTry 'locks --help' for more information.\n", 2},
        {{"--json", "nope", "sub/x"},
         "[{\"path\":\"sub/x\",\"absolute\":\"" + dir +
             "/sub/x\",\"directory\":false,\"in_use\":false,"
             "\"holders\":[],\"uninspected\":0,\"notes\":[]}]\n",
         "locks: cannot access 'nope': No such file or directory\n",
         2},
        {{"sub/x", "sub/x"}, "sub/x: not in use\nsub/x: not in use\n", "", 1},
    };
    // The rows that name sub/x need it to exist. It lies inside sub, so it does not change the
    // item count of the outer folder.
    put(dir + "/sub/x", "");
    for (const Row& r : rows) {
        std::vector<std::string> argv = {"locks"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        // One row has no arguments, so argv may hold nothing but the command name.
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "none");
        auto run = run_program(argv, "", {}, dir, 1 << 20, tool_path());
        // Only the beginning is compared, so a row can leave out pids and start times, which
        // differ from run to run.
        EXPECT_EQ(run.out.substr(0, r.out.size()), r.out);
        EXPECT_EQ(run.err, r.err);
        EXPECT_EQ(run.status, r.status);
    }
}

TEST(Locks, KillOffer) {
    Temp_Dir d;
    std::string dir = fs::canonical(d.path).string();
    // The only holder of the folder, through its working folder. The tool itself also runs in that
    // folder, yet the message below counts 1 process, so it leaves itself out.
    Background s1(sleeper, dir);
    // The "y" waiting on standard input must not count as consent, because the input is no
    // terminal: the list is shown, nothing is ended and the status is 2.
    auto refused = run_program({"locks", "--kill", "."}, "y\n", {}, dir, 1 << 20, tool_path());
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("These would be ended:\n  " + std::to_string(s1.pid)),
              std::string::npos);
    EXPECT_NE(
        refused.err.find("locks: not a terminal: say --yes to end 1 process without asking\n"),
        std::string::npos)
        << refused.err;
    EXPECT_EQ(kill(s1.pid, 0), 0); // still there

    // Reaped as soon as it ends, so the offer sees it gone rather than a zombie of this test.
    int st = 0;
    std::thread reaper([&] { waitpid(s1.pid, &st, 0); });
    auto ended = run_program({"locks", "--kill", "--yes", "."}, "", {}, dir, 1 << 20, tool_path());
    // The thread writes st, so it has to be joined before the status is looked at.
    reaper.join();
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_NE(ended.err.find("ended " + std::to_string(s1.pid) + " sleep\n"), std::string::npos)
        << ended.err;
    // SIGTERM shows that the process was asked to end, not killed outright.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
    // The child is already reaped and its number may be given to another process, so the
    // destructor must not signal it.
    s1.pid = -1;

    // The two options together match no socket, so even with --yes there is nothing to end and the
    // status is 1.
    auto nothing =
        run_program({"port", "--kill", "--yes", "-4", "-6"}, "", {}, {}, 1 << 20, tool_path());
    EXPECT_EQ(nothing.status, 1);
}

// A process may name itself with control bytes (an escape sequence that colours the screen or
// sets the title): the table and the kill offer write them as "?", the JSON escapes them.
TEST(Locks, NamesWithControlBytes) {
    Temp_Dir d;
    std::string dir = fs::canonical(d.path).string();
    put(dir + "/held.txt", "x");
    // Writing to comm renames the process. The name is 7 bytes, ESC ] 0 ; t BEL x, within the 15
    // that Linux keeps. The doubled backslashes leave the escapes for Python to read. The file is
    // only opened, not locked, which is enough to make this a holder.
    const char* named_py = "import sys,time\nopen('/proc/self/comm','w').write('\\x1b]0;t\\x07x')\n"
                           "f=open(sys.argv[1])\nprint('ok',flush=True)\ntime.sleep(60)\n";
    Background named({"/usr/bin/python3", "-c", named_py, dir + "/held.txt"});
    ASSERT_EQ(named.first_line, "ok");
    auto table = run_program({"locks", "held.txt"}, "", {}, dir, 1 << 20, tool_path());
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << table.out;
    // Each control byte turns into one "?", so the two of them give "?]0;t?x" and the length of
    // the name stays the same.
    EXPECT_NE(table.out.find("\n" + std::to_string(named.pid) + "  ?]0;t?x  "), std::string::npos)
        << table.out;
    auto json = run_program({"locks", "--json", "held.txt"}, "", {}, dir, 1 << 20, tool_path());
    EXPECT_NE(json.out.find("\"program\":\"\\u001b]0;t\\u0007x\""), std::string::npos) << json.out;
    // With neither --yes nor a terminal the offer is printed and then refused, so the list can be
    // checked while the process lives on.
    auto offer = run_program({"locks", "--kill", "held.txt"}, "", {}, dir, 1 << 20, tool_path());
    EXPECT_EQ(offer.status, 2);
    EXPECT_EQ(offer.err.find('\x1b'), std::string::npos) << offer.err;
    char listed[64];
    // Rebuilds the row as the offer lays it out: pid padded to 7, two blanks, name padded to 24.
    // Padding is counted on the cleaned name, so the columns stay in line.
    std::snprintf(listed, sizeof listed, "\n  %-7d  %-24s ", int(named.pid), "?]0;t?x");
    EXPECT_NE(offer.err.find(listed), std::string::npos) << offer.err;
}

} // namespace
