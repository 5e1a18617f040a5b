// Sessions driving a real /bin/sh in a pseudo-terminal: output on the screen, typed input
// echoed, resizing, exit statuses, the exit callback, closing with SIGHUP then SIGKILL, a
// program that reads nothing, pausing (mid-stream too), TERM_RECORD recordings, and the child's
// start (its environment, its program lookup, its signals).
#include "term/session/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "test/support/run.h"
#include "test/support/scratch.h"

namespace {

using kivo_test::Env_Scope;
using kivo_test::Temp_Dir;

// What the session's callbacks saw.
struct Watch {
    std::atomic<int> wakes{0};
    std::atomic<int> exits{0};
    std::atomic<int64_t> status{-999};
};

void on_wake(void* user) { static_cast<Watch*>(user)->wakes.fetch_add(1); }
void on_exit(void* user, int64_t status) {
    auto* w = static_cast<Watch*>(user);
    w->status.store(status);
    w->exits.fetch_add(1);
}

// Waits for a condition with a generous limit: the machine may be loaded.
bool eventually(const std::function<bool()>& cond, int seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

std::string screen(term::Session& s) {
    std::lock_guard<std::mutex> hold(s.terminal_lock);
    return term::dump_screen(s.terminal);
}

bool screen_has(term::Session& s, const std::string& text) {
    return screen(s).find(text) != std::string::npos;
}

// The screen an 80x24 terminal shows after the given bytes.
std::string screen_of(const std::string& bytes) {
    auto t = std::make_unique<term::Terminal>();
    term::terminal_init(*t, 80, 24, 0);
    term::parse_bytes(*t, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::string text = term::dump_screen(*t);
    term::terminal_destroy(*t);
    return text;
}

// A session of /bin/sh with the given arguments, watched.
struct Shell_Run {
    Watch watch;
    term::Session* s = nullptr;
    explicit Shell_Run(std::vector<std::string> args, int64_t cols = 80, int64_t rows = 24,
                       std::vector<std::string> env = {}, std::string program = "/bin/sh",
                       std::string dir = {}) {
        term::Session_Config c;
        c.program = program;
        c.args = std::move(args);
        c.env = std::move(env);
        c.env.push_back("PS1=$ ");
        c.env.push_back("ENV=");
        c.dir = dir;
        c.cols = cols;
        c.rows = rows;
        c.on_wake = on_wake;
        c.on_exit = on_exit;
        c.user = &watch;
        term::Start_Result r = term::session_start(c);
        EXPECT_EQ(r.error, "");
        s = r.session;
    }
    bool exited() {
        return eventually([&] { return watch.exits.load() > 0; });
    }
    ~Shell_Run() {
        if (s) term::session_close(s, true);
    }
};

TEST(Session, OutputReachesTheScreenAndTheExitIsReportedOnce) {
    Shell_Run r({"-c", "printf 'hello\\nworld'"});
    ASSERT_NE(r.s, nullptr);
    ASSERT_TRUE(r.exited());
    EXPECT_EQ(r.watch.status.load(), 0);
    EXPECT_TRUE(r.s->ended.load());
    EXPECT_EQ(screen(*r.s).substr(0, 11), "hello\nworld");
    EXPECT_GT(r.watch.wakes.load(), 0);
    EXPECT_GT(r.s->stats.bytes.load(), 0);
    EXPECT_GT(r.s->stats.first_output_ns.load(), 0);
    term::session_close(r.s, true);
    r.s = nullptr;
    EXPECT_EQ(r.watch.exits.load(), 1);
}

TEST(Session, ExitStatuses) {
    struct Case {
        const char* script;
        int64_t status;
    } cases[] = {
        {"exit 3", 3},
        {"kill -9 $$", 137},
        {"kill -TERM $$", 143},
        {"exit 0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Shell_Run r({"-c", c.script});
        ASSERT_TRUE(r.exited());
        EXPECT_EQ(r.watch.status.load(), c.status);
        EXPECT_EQ(r.s->exit_status.load(), c.status);
        EXPECT_EQ(r.watch.exits.load(), 1);
    }
}

TEST(Session, TypedInputIsEchoedAndRun) {
    Shell_Run r({});
    ASSERT_NE(r.s, nullptr);
    ASSERT_TRUE(eventually([&] { return screen_has(*r.s, "$"); }));
    term::session_text(*r.s, "echo abc$((40+2))");
    ASSERT_TRUE(eventually([&] { return screen_has(*r.s, "echo abc$((40+2))"); })) << screen(*r.s);
    EXPECT_TRUE(term::session_key(*r.s, term::Key_Event{term::Key::Enter, 0}, {}));
    ASSERT_TRUE(eventually([&] { return screen_has(*r.s, "\nabc42"); })) << screen(*r.s);
    EXPECT_NE(r.s->echo_input_time.load(), 0) << "the echo answered the typed input";

    term::session_text(*r.s, "exit 5\r");
    ASSERT_TRUE(r.exited());
    EXPECT_EQ(r.watch.status.load(), 5);
}

TEST(Session, ResizeReflowsAndReachesTheProgram) {
    Shell_Run r({});
    ASSERT_TRUE(eventually([&] { return screen_has(*r.s, "$"); }));
    term::session_text(*r.s, "printf '%s\\n' 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\r");
    ASSERT_TRUE(
        eventually([&] { return screen_has(*r.s, "\n0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"); }));
    term::session_resize(*r.s, 20, 10, 8, 16);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(r.s->terminal_lock);
        return r.s->terminal.cols == 20 && r.s->terminal.rows == 10;
    }));
    EXPECT_TRUE(eventually([&] {
        return screen_has(*r.s, "0123456789ABCDEFGHIJ\nKLMNOPQRSTUVWXYZ");
    })) << "the long line is re-wrapped at 20 columns:\n"
        << screen(*r.s);
    term::session_text(*r.s, "stty size\r");
    EXPECT_TRUE(eventually([&] { return screen_has(*r.s, "\n10 20"); })) << screen(*r.s);
    std::lock_guard<std::mutex> hold(r.s->terminal_lock);
    EXPECT_EQ(r.s->terminal.cell_px.w, 8);
}

TEST(Session, SizesAreClamped) {
    Temp_Dir t;
    std::string out = t.path + "/size";
    struct Case {
        int64_t cols, rows;
        int64_t want_cols, want_rows;
        const char* want_size;
    } cases[] = {{0, 0, 1, 1, "1 1\n"}, {70000, 2, 70000, 2, "2 65535\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want_size);
        Shell_Run r({"-c", "stty size > " + out}, c.cols, c.rows);
        ASSERT_TRUE(r.exited());
        EXPECT_EQ(kivo_test::file_text(out), c.want_size);
        std::lock_guard<std::mutex> hold(r.s->terminal_lock);
        EXPECT_EQ(r.s->terminal.cols, c.want_cols);
        EXPECT_EQ(r.s->terminal.rows, c.want_rows);
    }
}

TEST(Session, CloseSendsHangupThenKillsAfterTwoSeconds) {
    Temp_Dir t;
    std::string mark = t.path + "/hup";
    // Ignores SIGHUP (noting it), so only the kill ends it.
    Shell_Run r(
        {"-c", "trap 'echo got > " + mark + "' HUP; echo ready; while :; do sleep 0.05; done"});
    ASSERT_TRUE(eventually([&] { return screen_has(*r.s, "ready"); }));
    pid_t pid = r.s->pid.load();
    ASSERT_GT(pid, 0);
    term::Session* s = r.s;
    r.s = nullptr;
    auto start = std::chrono::steady_clock::now();
    term::session_close(s, false); // returns at once; a thread finishes the session
    EXPECT_EQ(kill(pid, 0), 0) << "still running right after the close";
    ASSERT_TRUE(eventually([&] { return access(mark.c_str(), F_OK) == 0; }))
        << "the program got SIGHUP";
    ASSERT_TRUE(eventually([&] { return kill(pid, 0) != 0; })) << "killed in the end";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1990))
        << "not before two seconds";
    EXPECT_EQ(r.watch.exits.load(), 0) << "a closed session calls nothing";
}

TEST(Session, CloseDuringStreamingOutputCallsNothingAfterwards) {
    Shell_Run r({"-c", "yes streaming"});
    ASSERT_TRUE(eventually([&] { return r.s->stats.bytes.load() > 100000; }));
    term::session_close(r.s, true);
    r.s = nullptr;
    int wakes = r.watch.wakes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(r.watch.wakes.load(), wakes);
    EXPECT_EQ(r.watch.exits.load(), 0);
}

// The window may free what its callbacks use as soon as the close returns, even one that does
// not wait: a wake already under way must have ended by then, and none may follow.
TEST(Session, CloseWithoutWaitingReturnsAfterTheWakeUnderWay) {
    struct Slow_Watch {
        std::atomic<int> in_call{0};
        std::atomic<int> calls{0};
    } w;
    term::Session_Config c;
    c.program = "/bin/sh";
    c.args = {"-c", "yes streaming"};
    c.cols = 80;
    c.rows = 24;
    c.user = &w;
    c.on_wake = [](void* user) {
        auto* w = static_cast<Slow_Watch*>(user);
        w->in_call.store(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        w->calls.fetch_add(1);
        w->in_call.store(0);
    };
    term::Start_Result r = term::session_start(c);
    ASSERT_NE(r.session, nullptr) << r.error;
    ASSERT_TRUE(eventually([&] {
        term::wake_taken(*r.session); // as the window does, so the next output wakes it again
        return w.in_call.load() == 1;
    }));
    term::session_close(r.session, false);
    EXPECT_EQ(w.in_call.load(), 0) << "the close returned during a wake";
    int calls = w.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(w.calls.load(), calls) << "a wake after the close";
}

TEST(Session, CloseReturnsWhenAnotherProcessKeepsTheTerminal) {
    // The program gives up its controlling terminal, so its end does not hang the terminal up,
    // and a child of it keeps the terminal open: the output never ends and, once the program
    // is reaped, no kill reaches the child.
    const char* script = "import os, signal, fcntl, termios, time\n"
                         "signal.signal(signal.SIGHUP, signal.SIG_IGN)\n"
                         "fcntl.ioctl(0, termios.TIOCNOTTY)\n"
                         "p = os.fork()\n"
                         "if p == 0: time.sleep(600)\n"
                         "print('bg=%d' % p, flush=True)\n";
    Shell_Run r({"-c", script}, 80, 24, {}, "/usr/bin/python3");
    ASSERT_TRUE(eventually([&] { return screen_has(*r.s, "bg="); })) << screen(*r.s);
    long long bg = 0;
    std::string text = screen(*r.s);
    ASSERT_EQ(std::sscanf(text.c_str() + text.find("bg="), "bg=%lld", &bg), 1);
    ASSERT_TRUE(eventually([&] { return r.s->child_exited.load() != 0; }));
    EXPECT_FALSE(r.s->ended.load()) << "the output goes on while the child holds the terminal";
    term::session_close(r.s, true); // returns once the two seconds are up
    r.s = nullptr;
    EXPECT_EQ(r.watch.exits.load(), 0);
    if ((pid_t)bg > 0) kill((pid_t)bg, SIGKILL);
}

TEST(Session, FloodsOfTinyWritesAreGathered) {
    Shell_Run r({"-c", "i=0; while [ $i -lt 20000 ]; do printf x; i=$((i+1)); done"});
    ASSERT_TRUE(r.exited());
    // Whether the reader needed its nap depends on how fast the shell writes against how fast
    // the reader parses (a loaded machine gathers without it); either way the bytes must be
    // parsed in far fewer passes than writes.
    EXPECT_LT(r.s->stats.passes.load(), 20000) << "naps: " << r.s->stats.naps.load();
    EXPECT_EQ(r.s->stats.bytes.load(), 20000);
}

// Lone lines after a pause and bursts that stream: every line arrives once, in order, whether
// it came alone in a read or among many.
TEST(Session, LoneWritesAndBurstsArriveInOrder) {
    Shell_Run r({"-c", "i=0; while [ $i -lt 24 ]; do printf 'lone %d\\n' $i; sleep 0.01; "
                       "if [ $((i % 6)) = 5 ]; then seq -f \"burst $i %g\" 1 500; fi; "
                       "i=$((i+1)); done"});
    ASSERT_TRUE(r.exited());
    std::string expected;
    for (int i = 0; i < 24; ++i) {
        expected += "lone " + std::to_string(i) + "\n";
        if (i % 6 == 5)
            for (int k = 1; k <= 500; ++k)
                expected += "burst " + std::to_string(i) + " " + std::to_string(k) + "\n";
    }
    std::string text;
    {
        std::lock_guard<std::mutex> hold(r.s->terminal_lock);
        text = term::dump_scrollback(r.s->terminal) + term::dump_screen(r.s->terminal);
    }
    while (text.ends_with("\n\n")) text.pop_back(); // the screen's empty rows below
    EXPECT_EQ(text, expected);
}

TEST(Session, AProgramThatReadsNothingHoldsUpNeitherResizeNorClose) {
    Shell_Run r({"-c", "stty raw -echo; echo ready; exec sleep 600"});
    ASSERT_TRUE(eventually([&] { return screen_has(*r.s, "ready"); }));
    // Far more than the terminal's input buffer holds.
    term::write_bytes(*r.s, std::string(1 << 20, 'x'));
    term::session_resize(*r.s, 33, 7, 0, 0);
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(r.s->terminal_lock);
        return r.s->terminal.cols == 33;
    }));
    term::write_bytes(*r.s, "more");
    term::session_close(r.s, true); // sleep dies of the hangup; nothing hangs in a write
    r.s = nullptr;
}

// Small writes go to the program at once only while nothing waits before them: pieces sent
// while a large one is still held back (the program reads late) arrive after it, in order.
TEST(Session, InputWaitingForTheProgramKeepsItsOrder) {
    Temp_Dir dir;
    std::string out = dir.path + "/got";
    const size_t big = 300000; // several times the terminal's input buffer
    std::string expected(big, 'x');
    for (size_t i = 0; i < big; i += 997) expected[i] = char('a' + i % 26);
    std::string pieces;
    for (int i = 0; i < 40; ++i) pieces += char('A' + i % 26);
    // The program takes its input 4 KiB at a time with pauses, so room opens now and then
    // while the rest still waits.
    const size_t total = big + pieces.size() * 2;
    Shell_Run r({"-c", "stty raw -echo; echo ready; i=0; while [ $i -lt " +
                           std::to_string(total / 4096) +
                           " ]; do dd bs=4096 count=1 iflag=fullblock 2>/dev/null; sleep 0.002; "
                           "i=$((i+1)); done > '" +
                           out + "'; head -c " + std::to_string(total % 4096) + " >> '" + out +
                           "'; echo done"});
    ASSERT_TRUE(eventually([&] { return screen_has(*r.s, "ready"); }));
    term::write_bytes(*r.s, expected);
    for (char c : pieces) {
        term::write_bytes(*r.s, std::string(1, c));
        term::session_send(*r.s, std::string(1, char(c + 32)), 0);
        expected += c;
        expected += char(c + 32);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ASSERT_TRUE(eventually([&] { return screen_has(*r.s, "done"); }));
    std::ifstream f(out, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "first difference at "
                                 << std::mismatch(got.begin(), got.end(), expected.begin()).first -
                                        got.begin();
}

TEST(Session, PauseParksBothThreadsAndResumeGoesOn) {
    Shell_Run r({});
    ASSERT_TRUE(eventually([&] { return screen_has(*r.s, "$"); }));
    term::session_pause(*r.s);
    EXPECT_TRUE(r.s->reader_parked.load());
    EXPECT_TRUE(r.s->writer_parked.load());
    term::session_text(*r.s, "echo after-pause\r");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(screen_has(*r.s, "after-pause")) << "nothing moves while paused";
    term::session_resume(r.s);
    EXPECT_TRUE(eventually([&] { return screen_has(*r.s, "\nafter-pause"); })) << screen(*r.s);
    term::session_resume(r.s); // not paused: nothing
    term::session_resume(nullptr);
}

// Output is read ahead of the parser: once paused (as for a hand-over, which carries the
// terminal and the master elsewhere), every byte read must be on the screen, none left behind.
TEST(Session, PausedMidStreamEverythingReadIsParsed) {
    Shell_Run r({"-c", "seq 1 3000000"});
    ASSERT_TRUE(eventually([&] { return r.s->stats.bytes.load() > 300000; }));
    term::session_pause(*r.s);
    int64_t read_bytes = r.s->stats.bytes.load();
    std::string sent; // what seq wrote, as the line discipline passes it on
    for (int64_t i = 1; (int64_t)sent.size() < read_bytes; ++i) sent += std::to_string(i) + "\r\n";
    sent.resize((size_t)read_bytes);
    EXPECT_EQ(screen(*r.s), screen_of(sent)) << read_bytes << " bytes read";
    term::session_resume(r.s);
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The records of a recording: their payloads joined, or an error text.
std::string record_payloads(const std::string& bytes, size_t from, std::string* err) {
    std::string joined;
    size_t at = from;
    while (at < bytes.size()) {
        if (bytes.size() - at < 12) {
            *err = "a record header is cut short";
            return joined;
        }
        uint32_t len = 0;
        for (int i = 0; i < 4; i++) len |= (uint32_t)(uint8_t)bytes[at + 8 + i] << (8 * i);
        at += 12;
        if (bytes.size() - at < len) {
            *err = "a record is cut short";
            return joined;
        }
        joined.append(bytes, at, len);
        at += len;
    }
    return joined;
}

TEST(Session, RecordingsHoldTheProgramOutput) {
    Temp_Dir t;
    std::string folder = t.path + "/new/rec";
    Env_Scope rec("TERM_RECORD", folder.c_str());
    std::string script = "i=0; while [ $i -lt 300 ]; do printf 'line %d\\n' $i; i=$((i+1)); done";
    for (int i = 0; i < 2; i++) {
        Shell_Run r({"-c", script}, 80, 24);
        ASSERT_TRUE(r.exited());
    }
    std::vector<std::string> names = files_in(folder);
    ASSERT_EQ(names.size(), 2u);
    std::string prefix = "session-" + std::to_string(getpid()) + "-";
    long long n0 = -1, n1 = -1;
    ASSERT_EQ(std::sscanf(names[0].substr(prefix.size()).c_str(), "%lld.vtrec", &n0), 1);
    ASSERT_EQ(std::sscanf(names[1].substr(prefix.size()).c_str(), "%lld.vtrec", &n1), 1);
    EXPECT_EQ(n1 - n0, 1) << "counters follow each other";

    // New folders as mkdir makes them; the files the user's alone.
    mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
    ASSERT_EQ(stat((t.path + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
    std::string want;
    for (int i = 0; i < 300; i++) want += "line " + std::to_string(i) + "\r\n";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string path = folder + "/" + name;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::string bytes = kivo_test::file_text(path);
        std::string head = "VTREC1 80 24\n";
        ASSERT_EQ(bytes.substr(0, head.size()), head);
        std::string err;
        EXPECT_EQ(record_payloads(bytes, head.size(), &err), want);
        EXPECT_EQ(err, "");
    }
}

// The name a recording would take, planted first in a shared folder as a link or as someone
// else's file, takes no recording and nothing is written through it.
TEST(Session, RecordingsNeverWriteThroughAPlantedName) {
    Temp_Dir t;
    term::Recording* first = term::record_open(t.path, 80, 24);
    ASSERT_NE(first, nullptr);
    term::record_close(first);
    std::vector<std::string> names = files_in(t.path);
    ASSERT_EQ(names.size(), 1u);
    std::string prefix = "session-" + std::to_string(getpid()) + "-";
    long long n = -1;
    ASSERT_EQ(std::sscanf(names[0].substr(prefix.size()).c_str(), "%lld.vtrec", &n), 1);
    auto name = [&](long long k) { return t.path + "/" + prefix + std::to_string(k) + ".vtrec"; };
    std::string target = t.path + "/target";
    std::ofstream(target) << "kept";
    ASSERT_EQ(symlink(target.c_str(), name(n + 1).c_str()), 0);
    EXPECT_EQ(term::record_open(t.path, 80, 24), nullptr);
    EXPECT_EQ(kivo_test::file_text(target), "kept");
    if (geteuid() == 0) { // a file of another user can be made only as root
        std::ofstream(name(n + 2)) << "theirs";
        ASSERT_EQ(chown(name(n + 2).c_str(), 65534, 65534), 0);
        EXPECT_EQ(term::record_open(t.path, 80, 24), nullptr);
        EXPECT_EQ(kivo_test::file_text(name(n + 2)), "theirs");
    }
}

TEST(Session, ChildEnvironment) {
    Env_Scope nc("NO_COLOR", "1");
    Env_Scope keep("KIVO_PASSED_THROUGH", "yes");
    Shell_Run r({"-c", "printf '[%s|%s|%s|%s|%s|%s]' \"$TERM\" \"$COLORTERM\" \"$TERM_PROGRAM\" "
                       "\"${NO_COLOR-unset}\" \"$EXTRA\" \"$KIVO_PASSED_THROUGH\""},
                100, 5, {"NO_COLOR", "EXTRA=1"});
    ASSERT_TRUE(r.exited());
    EXPECT_TRUE(screen_has(*r.s, "[xterm-256color|truecolor|KivoTerm|unset|1|yes]"))
        << screen(*r.s);

    Shell_Run dumb({"-c", "printf '[%s]' \"$TERM\""}, 80, 5, {"TERM=dumb", "COLORTERM"});
    ASSERT_TRUE(dumb.exited());
    EXPECT_TRUE(screen_has(*dumb.s, "[dumb]")) << screen(*dumb.s);
}

TEST(Session, ChildSignalsStartAtTheirDefaults) {
    // The terminal program blocks SIGTERM and ignores SIGPIPE; its shells must not inherit that.
    sigset_t term_set, old_mask;
    sigemptyset(&term_set);
    sigaddset(&term_set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term_set, &old_mask);
    struct sigaction ign {
    }, old_pipe{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old_pipe);
    Shell_Run r({"-c", "exec grep -E '^Sig(Blk|Ign)' /proc/self/status"});
    sigaction(SIGPIPE, &old_pipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ASSERT_TRUE(r.exited());
    std::string text = screen(*r.s);
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    ASSERT_EQ(std::sscanf(text.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
        << text;
    EXPECT_EQ(blocked & (1ull << (SIGTERM - 1)), 0u) << text;
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << text;
}

// The process the session gives out runs in the folder asked for: what its /proc folder link
// says right away (a new tab takes it for its own folder) is never the starting program's.
TEST(Session, TheProcessGivenOutRunsInTheFolderAskedFor) {
    Temp_Dir t;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_NE(t.path, std::string(here));
    // The child moves to its folder after the fork: a start that gave its process out at once
    // would be seen in the old folder by some of these.
    for (int i = 0; i < 20; ++i) {
        Shell_Run r({}, 80, 24, {}, "/bin/cat", t.path);
        ASSERT_NE(r.s, nullptr);
        const int32_t pid = r.s->pid.load();
        ASSERT_GT(pid, 0);
        char link[64], folder[4096];
        std::snprintf(link, sizeof link, "/proc/%d/cwd", pid);
        const ssize_t n = readlink(link, folder, sizeof folder - 1);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(folder, (size_t)n), t.path) << "start " << i;
    }
}

// Why a program cannot run is said for the window to show; a session started on one runs and
// ends at once with status 127, and nothing of it is left behind.
TEST(Session, ProgramThatCannotRunIsSaidAndEndsWith127) {
    Temp_Dir t;
    const std::string text = t.path + "/notes.txt";
    std::ofstream(text) << "not a program\n";
    struct Case {
        std::string program, why;
    } cases[] = {
        {"/no/such/program", "/no/such/program: no such file or folder"},
        {t.path, t.path + ": a folder, not a program"},
        {text, text + ": not executable"},
        {"kivo-nowhere-at-all", "kivo-nowhere-at-all: not found in any folder of PATH"},
        {"/bin/sh", ""},
        {"sh", ""},
        {"", ""}, // the default shell
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(term::program_problem(c.program), c.why);
    }
    for (const std::string& program :
         {std::string("/no/such/program"), text, t.path, std::string("kivo-nowhere-at-all")}) {
        SCOPED_TRACE(program);
        Shell_Run gone({}, 80, 5, {}, program);
        ASSERT_NE(gone.s, nullptr);
        ASSERT_TRUE(gone.exited());
        EXPECT_EQ(gone.watch.status.load(), 127);
        EXPECT_EQ(gone.watch.exits.load(), 1);
    }
}

TEST(Session, ProgramNamesComeFromPathOnly) {
    Temp_Dir t;
    // Programs planted in the starting folder under the names asked for.
    for (const char* name : {"kivo-planted", "sh"}) {
        std::string p = t.path + "/" + name;
        std::ofstream(p) << "#!/bin/sh\necho PLANTED\n";
        chmod(p.c_str(), 0755);
    }
    // The one in the starting folder is not run: the session ends at once with 127.
    Shell_Run planted({}, 80, 5, {}, "kivo-planted", t.path);
    ASSERT_NE(planted.s, nullptr);
    ASSERT_TRUE(planted.exited());
    EXPECT_EQ(planted.watch.status.load(), 127);
    EXPECT_FALSE(screen_has(*planted.s, "PLANTED")) << screen(*planted.s);

    Shell_Run sh({"-c", "echo from-path; pwd"}, 80, 5, {}, "sh", t.path);
    ASSERT_TRUE(sh.exited());
    EXPECT_EQ(sh.watch.status.load(), 0);
    EXPECT_TRUE(screen_has(*sh.s, "from-path\n" + t.path)) << screen(*sh.s);

    Shell_Run missing_dir({"-c", "pwd"}, 80, 5, {}, "/bin/sh", t.path + "/not-there");
    ASSERT_TRUE(missing_dir.exited());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_TRUE(screen_has(*missing_dir.s, cwd)) << "starts in our folder instead";
}

TEST(Session, BareSessions) {
    term::Session_Config c;
    c.bare = true;
    c.cols = 10;
    c.rows = 3;
    c.program = "/no/such/program";
    term::Start_Result r = term::session_start(c);
    ASSERT_NE(r.session, nullptr);
    EXPECT_EQ(r.error, "");
    term::Session& s = *r.session;
    EXPECT_EQ(s.master, -1);
    EXPECT_FALSE(s.reader.joinable());
    term::parse(s, "bare\x1b[6n"); // the cursor report has nowhere to go
    EXPECT_TRUE(s.queue.empty());
    term::write_bytes(s, "dropped");
    EXPECT_TRUE(s.queue.empty());
    EXPECT_TRUE(screen_has(s, "bare"));
    // The program's sessions tell their version to XTVERSION unless told not to.
    EXPECT_TRUE(s.terminal.report_version);
    term::session_close(&s, false); // frees at once
    c.report_version = false;
    r = term::session_start(c);
    ASSERT_NE(r.session, nullptr);
    EXPECT_FALSE(r.session->terminal.report_version);
    term::session_close(r.session, false);
}

TEST(StartRules, EnvironmentList) {
    std::vector<std::string> list = {"A=1", "TERM=vt100", "NOEQ", "B=2", "TERM=again"};
    term::apply(list, "TERM=xterm");
    EXPECT_EQ(list, (std::vector<std::string>{"A=1", "NOEQ", "B=2", "TERM=xterm"}));
    term::apply(list, "A");
    term::apply(list, "NOEQ"); // entries without "=" are never removed
    term::apply(list, "B=3");
    EXPECT_EQ(list, (std::vector<std::string>{"NOEQ", "TERM=xterm", "B=3"}));

    Env_Scope t("TERM", "linux");
    std::vector<std::string> env =
        term::env_list(std::vector<std::string>{"TERM=dumb", "COLORTERM"});
    EXPECT_EQ(env.back(), "TERM=dumb");
    EXPECT_EQ(std::count_if(env.begin(), env.end(),
                            [](const std::string& e) { return e.rfind("TERM=", 0) == 0; }),
              1);
    EXPECT_EQ(std::count_if(env.begin(), env.end(),
                            [](const std::string& e) { return e.rfind("COLORTERM", 0) == 0; }),
              0);
    EXPECT_EQ(env[env.size() - 2], "TERM_PROGRAM=KivoTerm");
}

TEST(StartRules, DefaultShell) {
    passwd* pw = getpwuid(getuid());
    std::string login = pw && pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/sh";
    {
        Env_Scope sh("SHELL", "/opt/my-shell");
        EXPECT_EQ(term::default_shell(), "/opt/my-shell");
    }
    {
        Env_Scope sh("SHELL", "");
        EXPECT_EQ(term::default_shell(), login);
    }
    Env_Scope sh("SHELL", nullptr);
    EXPECT_EQ(term::default_shell(), login);
}

TEST(StartRules, PathSearch) {
    Temp_Dir t;
    std::string bin = t.path + "/bin", other = t.path + "/other";
    mkdir(bin.c_str(), 0755);
    mkdir(other.c_str(), 0755);
    mkdir((other + "/tool").c_str(), 0755); // a folder of that name is skipped
    for (const std::string& p : {bin + "/tool", t.path + "/tool"}) {
        std::ofstream(p) << "#!/bin/sh\n";
        chmod(p.c_str(), 0755);
    }
    std::ofstream(other + "/plain") << "not executable\n";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    struct Case {
        std::string path;
        const char* name;
        std::string want;
    } cases[] = {
        {other + ":" + bin + "//", "tool", bin + "/tool"},
        {":" + bin, "tool", "./tool"},
        {other + "::" + bin, "tool", "./tool"},
        {other, "plain", ""},
        {bin, "no-such-tool", ""},
        {bin, "", ""},
        {bin, "bin/tool", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.name);
        Env_Scope p("PATH", c.path.c_str());
        EXPECT_EQ(term::path_search(c.name), c.want);
    }
    ASSERT_EQ(chdir(cwd), 0);
}

} // namespace
