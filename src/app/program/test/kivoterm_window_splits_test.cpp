// The window program under Xvfb with openbox: its splits and the session file. Splits and tabs
// seen in "session.ini", a window resize reaching the split's program (stty size), the session
// written again unchanged after SIGTERM and a restart, a hand-written session rewritten checked,
// the last split closed saving first, typed commands recorded in the terminal's history, a
// large session file started lazily, a split that outlives its window being killed, a restart
// keeping the splits, the session host moving to a new build, a window whose session host died,
// and the crash report's page answered by hand.
#include "src/app/program/test/kivoterm_window.h"

#include <dirent.h>
#include <set>

#include "history/jump.h"
#include "history/outindex.h"
#include "history/output.h"
#include "history/store.h"
#include "test/support/report_server.h"

namespace {

using namespace kivo_window;

// The inode of the file: a write through a rename gives the name a new one.
// Which file a path names and when it was written: a rewrite through a new file and a rename
// changes it even when the file system hands the new file the inode just freed (a restart may
// write the session twice in quick succession).
std::pair<ino_t, int64_t> file_stamp(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {0, 0};
    return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The text without the lines a restart may change: the working folders and the place the
// window manager gives the window.
std::string without_folders(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (line.starts_with("cwd=") || line.starts_with("win.0.x=") ||
            line.starts_with("win.0.y=") || line.starts_with("win.0.mx=") ||
            line.starts_with("win.0.my="))
            continue;
        if (line.find(".split.") != std::string::npos)
            line = line.substr(0, line.find('=') + 1) + line.substr(line.rfind('|'));
        out += line + "\n";
    }
    return out;
}

// The session host of a home: its process id, 0 when none runs.
int host_of(const std::string& home) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmd = kivo_test::file_text(e.path().string() + "/cmdline");
        std::string env = kivo_test::file_text(e.path().string() + "/environ");
        if (cmd.find(std::string("--host") + '\0') != std::string::npos &&
            env.find("KIVOTERM_HOME=" + home + '\0') != std::string::npos)
            return std::stoi(name);
    }
    return 0;
}

// Where a process's stack lies, from its memory map: a program started again in the same
// process (exec) gets a stack of its own, placed anew; empty while it cannot be read.
std::string stack_of(const std::string& pid) {
    std::string maps = kivo_test::file_text("/proc/" + pid + "/maps");
    size_t at = maps.find("[stack]");
    if (at == std::string::npos) return {};
    size_t line = maps.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    return maps.substr(line, maps.find('-', line) - line);
}

// The program file a process runs; empty while it cannot be read (the process is gone or is
// between two programs).
std::string exe_of(const std::string& pid) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/" + pid + "/exe", ec);
    return ec ? std::string() : exe.string();
}

// The session host's private copy of a program file in a home's cache folder, named for the
// file's size and modification time.
std::string host_copy_of(const std::string& home, const std::string& file) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return {};
    char name[128];
    std::snprintf(name, sizeof name, "kivoterm-host-1.0.1-%lld-%llx", (long long)st.st_size,
                  (unsigned long long)st.st_mtim.tv_sec * 1000000000ull +
                      (unsigned long long)st.st_mtim.tv_nsec);
    return home + "/cache/" + name;
}

TEST_F(KivotermWindow, SplitsResizeAndSessionFile) {
    Homes h;
    Program p(h);
    std::string id;
    ASSERT_TRUE(shown(p, id, {}));
    const Step splits[] = {
        {"the first split", {}, "win.0.tab.0.layout", "L"},
        {"divided right", {keys("ctrl+shift+e")}, "win.0.tab.0.layout", "R0.500(L,L)"},
        {"the new one divided down",
         {keys("ctrl+shift+o")},
         "win.0.tab.0.layout",
         "R0.500(L,D0.500(L,L))"},
        {"the divider moved left",
         {keys("alt+shift+Left")},
         "win.0.tab.0.layout",
         "R0.467(L,D0.500(L,L))"},
    };
    ASSERT_TRUE(drive(p, id, splits));
    // The focused split's program sees its size, and the new one after a resize.
    p.type(d, id, "stty size > one.txt");
    ASSERT_TRUE(
        wait_for([&] { return !kivo_test::file_text(h.home.path + "/one.txt").empty(); }, 30000));
    // A size that fits the 1280x800 screen with the window manager's title bar: a taller one
    // is fitted to the screen when the restart places it, sooner or later than its first save.
    d.xdotool("windowsize --sync " + id + " 1200 700");
    // Asked again until the program sees a new size: the window system, the window and the
    // session host pass it on in turn.
    const std::string one = h.home.path + "/one.txt", two = h.home.path + "/two.txt";
    ASSERT_TRUE(wait_for(
        [&] {
            fs::remove(two);
            p.type(d, id, "stty size > two.txt");
            return wait_for([&] { return !kivo_test::file_text(two).empty(); }, 30000) &&
                   kivo_test::file_text(two) != kivo_test::file_text(one);
        },
        60000))
        << kivo_test::file_text(two);
    int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    ASSERT_EQ(
        std::sscanf(kivo_test::file_text(h.home.path + "/one.txt").c_str(), "%d %d", &r1, &c1), 2);
    ASSERT_EQ(
        std::sscanf(kivo_test::file_text(h.home.path + "/two.txt").c_str(), "%d %d", &r2, &c2), 2);
    EXPECT_GT(r2, r1);
    EXPECT_GT(c2, c1);
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
    std::string first_text = kivo_test::file_text(p.session);
    EXPECT_EQ(value_of(first_text, "windows"), "1");
    EXPECT_EQ(value_of(first_text, "win.0.w"), "1200");
    EXPECT_EQ(value_of(first_text, "win.0.tab.0.layout"), "R0.467(L,D0.500(L,L))");
    EXPECT_EQ(value_of(first_text, "win.0.tab.0.focus"), "2");
    // Each split's folder and its session's number in the session host, which keeps it.
    std::set<std::string> numbers;
    for (int k = 0; k < 3; ++k) {
        std::string split = value_of(first_text, "win.0.tab.0.split." + std::to_string(k));
        ASSERT_TRUE(split.starts_with(h.home.path + "|")) << split;
        std::string number = split.substr(h.home.path.size() + 1);
        EXPECT_NE(number, "0");
        numbers.insert(number);
    }
    EXPECT_EQ(numbers.size(), 3u);
    EXPECT_EQ(value_of(first_text, "win.0.tab.0.split.3"), "");

    // A restart writes the same session once at start-up.
    const auto old = file_stamp(p.session);
    Program again(h);
    again.begin(d, {});
    // (A loaded machine may take long to start a second program under the sanitizers.)
    ASSERT_TRUE(wait_for([&] { return file_stamp(again.session) != old; }, 60000));
    std::string second_text = kivo_test::file_text(again.session);
    Ran r2b = again.end();
    EXPECT_EQ(r2b.status, 0) << r2b.err;
    EXPECT_EQ(without_folders(second_text), without_folders(first_text));
}

TEST_F(KivotermWindow, HandWrittenSessionIsRewrittenChecked) {
    Homes h;
    Program p(h);
    std::string dir = h.home.path;
    fs::create_directories(dir + "/state");
    const std::string file = "cwd=" + dir +
                             "\nwindows=1\nwin.key=0\n"
                             "win.0.w=900\nwin.0.h=500\nwin.0.maximized=Yes\nwin.0.tabs=1\n"
                             "win.0.tab.0.name=build\nwin.0.tab.0.tag=Red\n"
                             "win.0.tab.0.layout=D0.990(L,L)\n"
                             "win.0.tab.0.split.0=" +
                             dir + "|0\nwin.0.tab.0.split.1=" + dir +
                             "|0\n"
                             "win.0.tab.0.alarm.1=6;30;build done\n"
                             "win.0.tab.0.focus=1\n";
    ASSERT_TRUE(base::write_file_atomic(dir + "/state/session.ini", file, 0600));
    p.begin(d, {});
    ASSERT_TRUE(p.saved("win.0.tab.0.tag", "none"))
        << kivo_test::file_text(p.session) << p.end().err;
    std::string text = kivo_test::file_text(p.session);
    EXPECT_EQ(value_of(text, "win.0.maximized"), "no");
    EXPECT_EQ(value_of(text, "win.0.tab.0.layout"), "D0.950(L,L)");
    EXPECT_EQ(value_of(text, "win.0.tab.0.alarm.1"), "6;30;build done");
    EXPECT_EQ(value_of(text, "win.0.tab.0.name"), "build");
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(p.session + ".tmp"));

    // A corrupt file: a fresh layout and a notice, no crash.
    ASSERT_TRUE(base::write_file_atomic(p.session, "windows=1\nwin.0.tabs=\x01\x02\n", 0600));
    Program q(h);
    q.begin(d, {});
    EXPECT_TRUE(q.saved("win.0.tab.0.layout", "L"));
    Ran rq = q.end();
    EXPECT_EQ(rq.status, 0);
    EXPECT_NE(rq.err.find("kivoterm: session.ini: no window could be read from it"),
              std::string::npos)
        << rq.err;
}

// The last split's program ends: the program saves the session and ends by itself; a save
// that cannot be written is said on standard error.
TEST_F(KivotermWindow, LastSplitClosedSavesFirst) {
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "a folder to write in" : "a folder stands where the file goes");
        Homes h;
        Program p(h);
        std::string id;
        ASSERT_TRUE(shown(p, id, {}));
        const Step two_tabs[] = {
            {"the first split", {}, "win.0.tab.0.layout", "L"},
            {"a second tab", {keys("ctrl+shift+t")}, "win.0.tabs", "2"},
        };
        ASSERT_TRUE(drive(p, id, two_tabs));
        fs::remove(p.session);
        // Each save writes a temporary file of its own name; a folder in the file's place makes
        // the rename over it fail.
        if (!writable) fs::create_directory(p.session);
        p.type(d, id, "exit");
        d.keys(id, "ctrl+1");
        p.type(d, id, "exit");
        int status = wait_end(p.child.pid, 30000);
        ASSERT_NE(status, -1) << "it did not end when its last split closed";
        p.running = false;
        Ran r = finish(p.child);
        EXPECT_EQ(status, 0);
        if (writable) {
            EXPECT_EQ(value_of(kivo_test::file_text(p.session), "windows"), "1") << r.err;
        } else {
            EXPECT_NE(r.err.find("kivoterm: could not save " + p.session), std::string::npos)
                << r.err;
        }
    }
}

// Commands typed into a split are recorded by the terminal in "history.log" with their folder,
// exit status and duration, from this family's shell (told so, it keeps no file of its own),
// and from bash with the command marks in its prompt; a command typed with a leading space is
// not recorded at all; a folder that another computer reports (bash's HOSTNAME changed) is no
// folder to jump to.
TEST_F(KivotermWindow, TerminalRecordsEveryCommand) {
    // bash marks its prompt, its command's start and end and its folder as shell integration
    // would.
    const std::string bash_marks =
        "PS1='\\[\\e]133;A\\a\\]$ \\[\\e]133;B\\a\\]'\n"
        "PS0='\\e]133;C\\a'\n"
        "PROMPT_COMMAND='printf \"\\e]133;D;%s\\a\\e]7;file://%s%s\\a\" $? \"$HOSTNAME\" "
        "\"$PWD\"'\n";
    struct Shell {
        const char* name;
        std::string kivorc, bashrc;
    } shells[] = {
        // The shell by its file, so the split never falls back to another while names are
        // looked up; kivosh runs in the session host, bash in this process.
        {"kivosh", "shell = " KIVO_BIN_DIR "/kivosh\nhist_capture = on\n", ""},
        {"bash", "sessions_host = off\nshell = /bin/bash\nhist_capture = on\n", bash_marks},
    };
    for (const Shell& sh : shells) {
        SCOPED_TRACE(sh.name);
        Homes h;
        if (!sh.bashrc.empty()) {
            ASSERT_TRUE(base::write_file_atomic(h.home.path + "/.bashrc", sh.bashrc, 0644));
        }
        Program p(h);
        std::string id;
        ASSERT_TRUE(shown(p, id, {}, sh.kivorc));
        fs::create_directories(h.home.path + "/proj");
        std::string ran = h.home.path + "/typed";
        // The shell may still be starting: type until the command has run.
        ASSERT_TRUE(wait_for(
            [&] {
                p.type(d, id, "cd proj && echo history-marker > ../typed");
                return wait_for([&] { return fs::exists(ran); }, 3000);
            },
            30000));
        p.type(d, id, "echo zebra-$((6*7))");
        p.type(d, id, "sleep 0.3; (exit 3)");
        // The command's run in the log with its end: the run is written when the command
        // starts and completed once its end has reached the window, so a row that still says
        // running is not enough.
        auto recorded = [&](const std::string& command) {
            history::History now;
            bool ended = false;
            if (history::history_open(now, h.home.path + "/data/history.log")) {
                uint32_t u = history::unique_of(now.index, command);
                ended = u != history::no_row &&
                        history::run_row(now.index, now.index.uniques[u].last_row).status !=
                            history::status_running;
            }
            history::history_close(now);
            return ended;
        };
        // Typed while the sleep runs, the next line's first letters would be echoed before the
        // prompt that follows it, and the rest taken for the command: wait for its record,
        // which comes once that prompt has.
        ASSERT_TRUE(wait_for([&] { return recorded("sleep 0.3; (exit 3)"); }, 20000));
        p.type(d, id, " echo left-out > ../secret");
        p.type(d, id, "touch ../last");
        ASSERT_TRUE(wait_for([&] { return fs::exists(h.home.path + "/last"); }, 30000));
        EXPECT_TRUE(fs::exists(h.home.path + "/secret"));
        EXPECT_TRUE(wait_for([&] { return recorded("touch ../last"); }, 20000));
        if (std::string(sh.name) == "bash") {
            // A folder that another computer reports is no folder to jump to here.
            p.type(d, id, "HOSTNAME=elsewhere.example; cd /tmp");
            p.type(d, id, "echo remote-step");
            EXPECT_TRUE(wait_for([&] { return recorded("echo remote-step"); }, 20000));
        }
        Ran r = p.end();
        if (std::string(sh.name) == "kivosh") {
            EXPECT_FALSE(fs::exists(h.home.path + "/data/kivosh_history")) << r.err;
        }
        history::History log;
        ASSERT_TRUE(history::history_open(log, h.home.path + "/data/history.log")) << r.err;
        struct Want {
            std::string command, folder;
            int32_t status;
            int64_t min_duration;
        } wants[] = {
            {"sleep 0.3; (exit 3)", h.home.path + "/proj", 3, 300000000},
            {"touch ../last", h.home.path + "/proj", 0, 0},
        };
        std::string seen;
        for (uint32_t row = 0; row < log.index.rows.size(); row++)
            seen += std::string(history::run_row(log.index, row).command) + "\n";
        for (const Want& w : wants) {
            uint32_t u = history::unique_of(log.index, w.command);
            ASSERT_NE(u, history::no_row) << w.command << " is not recorded; recorded:\n" << seen;
            history::Run_Record run = history::run_row(log.index, log.index.uniques[u].last_row);
            EXPECT_EQ(run.folder, w.folder) << w.command;
            EXPECT_EQ(run.status, w.status) << w.command;
            // The terminal times a command from the moment it reads the shell's start mark, which
            // on a loaded machine can come a little after the command began.
            EXPECT_GE(run.duration, w.min_duration - 50'000'000) << w.command;
            EXPECT_GT(run.start, 0) << w.command;
            EXPECT_NE(run.split, 0u) << w.command;
        }
        EXPECT_EQ(seen.find("left-out"), std::string::npos) << seen;
        // The output was captured and is found by a full-text search.
        history::Out_Store out;
        ASSERT_TRUE(history::output_open(out, h.home.path + "/data"));
        content::Index* reader = nullptr;
        std::vector<outindex::Out_Hit> hits;
        EXPECT_EQ(outindex::search(reader, out, "zebra", 5, hits), "");
        ASSERT_EQ(hits.size(), 1u) << seen;
        EXPECT_EQ(history::run_command(log.index, hits[0].run_id), "echo zebra-$((6*7))");
        EXPECT_NE(hits[0].snippet.find("zebra-42"), std::string::npos) << hits[0].snippet;
        outindex::reader_close(reader);
        history::output_close(out);
        // The folder the shell went to is remembered for folder jumping.
        jump::Jump_DB jumps = jump::load(h.home.path + "/data");
        EXPECT_TRUE(
            std::any_of(jumps.entries.begin(), jumps.entries.end(),
                        [&](const jump::Jump_Entry& e) { return e.path == h.home.path + "/proj"; }))
            << jumps.entries.size();
        EXPECT_TRUE(std::none_of(jumps.entries.begin(), jumps.entries.end(),
                                 [](const jump::Jump_Entry& e) { return e.path == "/tmp"; }));
        struct stat st;
        ASSERT_EQ(stat((h.home.path + "/data/history.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        history::history_close(log);
    }
}

// A session file of 16 windows of 64 tabs restores at most 64 tabs in all, starts only the
// splits of the tabs shown, and the program still obeys --exit-after and SIGTERM. Former
// fault: about 700 shells and 2,400 threads, and 45 to 105 s to end after SIGTERM.
TEST_F(KivotermWindow, LargeSessionFileStartsLazily) {
    Homes h;
    Program p(h);
    std::string text = "windows=16\n";
    for (int w = 0; w < 16; ++w) {
        std::string W = "win." + std::to_string(w) + ".";
        text += W + "w=400\n" + W + "h=300\n" + W + "tabs=64\n";
        for (int t = 0; t < 64; ++t)
            text += W + "tab." + std::to_string(t) + ".layout=L\n" + W + "tab." +
                    std::to_string(t) + ".split.0=" + h.home.path + "|0\n";
    }
    fs::create_directories(h.home.path + "/state");
    ASSERT_TRUE(base::write_file_atomic(p.session, text, 0600));
    p.begin(d, {});
    ASSERT_FALSE(d.window_id().empty()) << p.end().err;
    // The start is over once the session is written again.
    EXPECT_TRUE(p.saved("windows", "1", 20000)) << "the first window alone has tabs left";
    EXPECT_EQ(value_of(kivo_test::file_text(p.session), "win.0.tabs"), "64");
    // One shown tab, one shell: a handful of threads, not thousands, and no more coming (the
    // shells of the tabs not shown would start within this time if they started at all).
    constexpr int lazy_watched_ms = 2000;
    int64_t threads = 0;
    EXPECT_TRUE(never_within(
        [&] {
            threads = 0;
            std::error_code e;
            for ([[maybe_unused]] const auto& t :
                 fs::directory_iterator("/proc/" + std::to_string(p.child.pid) + "/task", e))
                ++threads;
            return threads >= 200;
        },
        lazy_watched_ms))
        << threads << " threads";
    auto t0 = std::chrono::steady_clock::now();
    kill(p.child.pid, SIGTERM);
    int status = wait_end(p.child.pid, 30000);
    p.running = false;
    finish(p.child);
    EXPECT_EQ(status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// The window program is killed outright; started again, it finds its split in the session
// host: the editor that ran there still runs and shows the same screen, and what is typed
// after reaches it once, after what was typed before.
TEST_F(KivotermWindow, SplitsSurviveTheWindowBeingKilled) {
    if (kivo_test::command_output("command -v vim").empty()) GTEST_SKIP() << "vim is not installed";
    Homes h;
    std::string note = h.home.path + "/note.txt";
    std::string before_shot = h.home.path + "/before.png", after_shot = h.home.path + "/after.png";
    {
        Program p(h);
        std::string id;
        ASSERT_TRUE(shown(p, id, {}, "blink_ms = 0\n"));
        ASSERT_TRUE(p.hosted()) << "the split's session has no number in the session host";
        const std::string shell_shot = h.home.path + "/shell.png", vim = h.home.path + "/vim.png";
        ASSERT_TRUE(settled_shot(
            d, id, shell_shot, [](auto&) { return true; }, 300));
        p.type(d, id, "vim -u NONE -N note.txt");
        // vim's screen drawn (its column of tildes), and at rest.
        ASSERT_TRUE(settled_shot(
            d, id, vim, [&](auto& f) { return pixels_differ(shell_shot, f) > 300; }, 300));
        d.xdotool("windowactivate --sync " + id);
        d.xdotool("type --delay 30 ione");
        // The screen once two shots in a row agree.
        ASSERT_TRUE(settled_shot(
            d, id, before_shot, [](auto&) { return true; }, 0, 1));
        kill(p.child.pid, SIGKILL);
        finish(p.child);
        p.running = false;
    }
    EXPECT_FALSE(fs::exists(note)); // vim has written nothing yet
    Program again(h);
    std::string id;
    ASSERT_TRUE(shown(again, id, {}, "blink_ms = 0\n"));
    // Attached, the screen drawn.
    int differing = 0;
    EXPECT_TRUE(wait_for(
        [&] {
            window_shot(d, id, after_shot);
            differing = pixels_differ(before_shot, after_shot);
            return differing < 960 * 600 / 50;
        },
        30000))
        << "pixels that differ: " << differing;
    d.xdotool("windowactivate --sync " + id);
    d.xdotool("type --delay 30 two");
    d.xdotool("key Escape");
    d.xdotool("type --delay 30 :wq");
    d.xdotool("key Return");
    EXPECT_TRUE(wait_for([&] { return kivo_test::file_text(note) == "onetwo\n"; }, 30000))
        << "note: " << kivo_test::file_text(note);
    again.end();
}

// "Restart KivoTerm, every split kept running": the program starts itself again and quits;
// the new one shows the same split, whose shell is the same process, and keeps it running
// (asked through the control port, with a key of the read scope).
TEST_F(KivotermWindow, RestartKeepsSplits) {
    Homes h;
    Program p(h);
    const std::string key = "kc_" + std::string(48, '5');
    ASSERT_TRUE(read_key_give(h, key));
    ASSERT_TRUE(kivo_test::ai_control_allowed_before(h));
    auto splits = [&] {
        return finish(start({"ctl", "--key", key, "splits"}, h.env(), h.home.path)).out;
    };
    std::string id;
    ASSERT_TRUE(shown(p, id, {}, "key.restart_keeping = Ctrl+Shift+F11\nai_control = on\n"));
    ASSERT_TRUE(p.hosted());
    ASSERT_TRUE(wait_for([&] { return splits().find(", in host") != std::string::npos; }, 60000))
        << "AI control is not on";
    EXPECT_EQ(splits().find(", kept"), std::string::npos) << splits();
    std::string before = shell_pid(p, d, id, "pid1.txt");
    ASSERT_FALSE(before.empty());
    d.keys(id, "ctrl+shift+F11");
    int status = wait_end(p.child.pid, 30000);
    p.running = false;
    Ran r = finish(p.child);
    ASSERT_EQ(status, 0) << "the old program did not quit: " << r.err;
    EXPECT_NE(r.err.find("kivoterm: restarting: 1 split kept running"), std::string::npos) << r.err;
    // The new program: not a child of this test, known by its window.
    std::string again;
    ASSERT_TRUE(wait_for(
        [&] {
            again = d.xdotool("search --onlyvisible --name '^KivoTerm( · .*)?$'");
            return !again.empty();
        },
        30000));
    again = again.substr(0, again.find('\n'));
    EXPECT_EQ(shell_pid(p, d, again, "pid2.txt"), before);
    // The split the new program took back from the session host stays kept when its window
    // goes, as one kept by the person would.
    EXPECT_TRUE(
        wait_for([&] { return splits().find(", in host, kept") != std::string::npos; }, 30000))
        << splits();
    // The new program read the old one's list of kept sessions and deleted it; once it holds
    // the split, the session is kept as any split this program starts: ending the new program
    // leaves the shell running for the next start, as ending the old one would have.
    EXPECT_TRUE(wait_for([&] { return !fs::exists(h.home.path + "/state/restart-unkeep"); }, 5000));
    std::string pid = d.xdotool("getwindowpid " + again);
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(::kill(std::stoi(pid), SIGTERM), 0);
    EXPECT_TRUE(wait_for([&] { return ::kill(std::stoi(pid), 0) != 0; }, 30000));
    // A shell ended with its window would be gone within this time.
    constexpr int outlives_ms = 500;
    EXPECT_TRUE(never_within([&] { return ::kill(std::stoi(before), 0) != 0; }, outlives_ms))
        << "the shell ended with the new program";
}

// The session host moves to a new build: a window of the new program file in the same folder
// asks it at start, and the host, the same process, runs the new build (from its private copy)
// with every split; asked to start over, it does again.
TEST_F(KivotermWindow, HostMovesToTheNewBuild) {
    Homes h;
    kivo_test::Temp_Dir bin;
    std::string old_file = bin.path + "/kivoterm", new_file = bin.path + "/kivoterm2";
    for (const std::string& to : {old_file, new_file})
        ASSERT_TRUE(fs::copy_file(kivo_test::program, to));
    fs::permissions(old_file, fs::perms::owner_all);
    fs::permissions(new_file, fs::perms::owner_all);
    // The new build is a later file (copies made in the same instant would name one build).
    fs::last_write_time(new_file, fs::last_write_time(old_file) + std::chrono::seconds(1));
    const std::string old_copy = host_copy_of(h.home.path, old_file);
    const std::string new_copy = host_copy_of(h.home.path, new_file);
    ASSERT_NE(old_copy, new_copy);
    std::string before, host;
    {
        Program p(h);
        std::string id;
        ASSERT_TRUE(
            shown(p, id, {}, "host_update = auto\nkey.restart_host = Ctrl+Shift+F10\n", old_file));
        ASSERT_TRUE(p.hosted());
        before = shell_pid(p, d, id, "pid1.txt");
        ASSERT_FALSE(before.empty());
        host = std::to_string(host_of(h.home.path));
        ASSERT_NE(host, "0");
        EXPECT_EQ(exe_of(host), old_copy);
        p.end(); // the split stays in the session host
    }
    Program p(h);
    std::string id;
    ASSERT_TRUE(shown(p, id, {}, {}, new_file));
    EXPECT_TRUE(wait_for([&] { return exe_of(host) == new_copy; }, 30000))
        << "the session host still runs " << exe_of(host);
    EXPECT_EQ(shell_pid(p, d, id, "pid2.txt"), before);
    // Started over on the same build, asked through the command: the same process runs the
    // program again, which places its stack anew.
    int64_t pid_before = host_of(h.home.path);
    const std::string stack_before = stack_of(host);
    d.keys(id, "ctrl+shift+F10");
    EXPECT_TRUE(wait_for(
        [&] {
            std::string now = stack_of(host);
            return !now.empty() && now != stack_before;
        },
        30000))
        << "the session host did not start over";
    EXPECT_EQ(host_of(h.home.path), pid_before);
    EXPECT_EQ(shell_pid(p, d, id, "pid3.txt"), before);
    Ran r = p.end();
    EXPECT_EQ(r.err.find("couldn't move"), std::string::npos) << r.err;
}

// The session host dies under a running window: the window stays, its split says why and
// keeps no host number; Enter gives the split a new shell in a new session host.
TEST_F(KivotermWindow, HostGoneLeavesTheWindowWithANotice) {
    Homes h;
    Program p(h);
    std::string id;
    ASSERT_TRUE(shown(p, id, {}));
    ASSERT_TRUE(p.hosted());
    std::string before = shell_pid(p, d, id, "pid1.txt");
    ASSERT_FALSE(before.empty());
    int host = host_of(h.home.path);
    ASSERT_NE(host, 0);
    kill(host, SIGKILL);
    // The window waits for a host to come back, then lets the split go with its notice.
    EXPECT_TRUE(wait_for(
        [&] {
            return value_of(kivo_test::file_text(p.session), "win.0.tab.0.split.0").ends_with("|0");
        },
        30000))
        << kivo_test::file_text(p.session);
    // Alive, whether asleep or running at that moment: not a zombie, not gone.
    std::string stat = kivo_test::file_text("/proc/" + std::to_string(p.child.pid) + "/stat");
    size_t paren = stat.rfind(") ");
    char state = paren == std::string::npos ? 'X' : stat[paren + 2];
    ASSERT_TRUE(state != 'Z' && state != 'X')
        << "the window program ended with its host: " << stat << "\n"
        << p.end().err;
    d.keys(id, "Return");
    std::string after = shell_pid(p, d, id, "pid2.txt");
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, before);
    EXPECT_TRUE(p.hosted());
    int new_host = host_of(h.home.path);
    EXPECT_NE(new_host, 0);
    EXPECT_NE(new_host, host);
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// The crash report's page answered by hand: Escape ("Not now") closes it and sends nothing;
// after a later crash, a click on "Send the report" sends it and the page says so, then goes.
TEST_F(KivotermWindow, CrashPageAnsweredByHand) {
    if (kivo_test::command_output("command -v tesseract").empty())
        GTEST_SKIP() << "tesseract is not installed";
    Homes h;
    const std::string crashes = h.home.path + "/state/crashes";
    kivo_test::Report_Server server(h.run.path, "{\"ticket\":\"t1\",\"bits\":8}");
    ASSERT_FALSE(server.address.empty());
    const std::string png = h.home.path + "/page.png";
    auto read_word = [&](const std::string& id, const std::string& word) {
        kivo_test::command_output("DISPLAY=" + d.x.display + " import -window " + id + " '" + png +
                                  "'");
        return word_at(png, word);
    };
    // The page is shown in the question panel's window, beside the terminal window: the shown
    // window whose picture has "Send", and where (nothing once it has gone; a window is read
    // only while it stands, as import waits for a click on a window that is gone).
    auto page = [&](std::string* id) {
        std::istringstream ids(d.xdotool("search --onlyvisible --name '^KivoTerm$'"));
        while (ids >> *id)
            if (std::pair<int, int> at = read_word(*id, "Send"); at.first >= 0) return at;
        return std::pair<int, int>{-1, -1};
    };
    auto markers = [&](const char* suffix) {
        int n = 0;
        for (const auto& e : fs::directory_iterator(crashes))
            n += e.path().filename().string().ends_with(suffix);
        return n;
    };
    for (bool send : {false, true}) {
        SCOPED_TRACE(send ? "send" : "not now");
        Ran crashed =
            finish(start({"--crash-test", send ? "abort" : "null"}, h.env(), h.home.path));
        ASSERT_EQ(crashed.status, send ? 134 : 139);
        Program p(h);
        p.more_env = {"KIVOTERM_CRASH_API=" + server.address};
        p.begin(d, {});
        ASSERT_FALSE(d.window_id().empty());
        std::string id, other;
        std::pair<int, int> at{-1, -1};
        ASSERT_TRUE(wait_for([&] { return (at = page(&id)).first >= 0; }, 30000));
        if (!send) {
            d.keys(id, "Escape");
            EXPECT_TRUE(wait_for([&] { return page(&other).first < 0; }, 20000));
        } else {
            d.xdotool("mousemove --window " + id + " " + std::to_string(at.first + 12) + " " +
                      std::to_string(at.second));
            d.xdotool("click 1");
            EXPECT_TRUE(wait_for([&] { return markers(".sent") == 1; }, 30000))
                << server.requests();
            // The page goes by itself a moment after the send.
            EXPECT_TRUE(wait_for([&] { return page(&other).first < 0; }, 20000));
        }
        p.end();
        EXPECT_EQ(markers(".asked"), send ? 2 : 1);
        EXPECT_EQ(markers(".send"), send ? 1 : 0);
        const std::string req = server.requests();
        EXPECT_EQ(req.find("GET /ticket") != std::string::npos, send) << req;
        EXPECT_EQ(req.find("POST /") != std::string::npos, send) << req;
    }
}

} // namespace
