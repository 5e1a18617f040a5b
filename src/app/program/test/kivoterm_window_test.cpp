// The window program under Xvfb with openbox as window manager, driven as a person would drive
// it (xdotool keys into the focused window) or by its scripted-run options: the key road into a
// raw-tty hex logger in the first split, splits and tabs seen in "session.ini", a window resize
// reaching the split's program (stty size), the session written again unchanged after SIGTERM
// and a restart, a hand-written session rewritten checked, scripted runs ending by themselves
// with a PNG of the window, the theme reaching the splits, the tab strip and the title bar,
// an idle window that draws nothing, keys answered late or not at all, typed commands
// recorded in the terminal's history, the
// history panel picking a command, a split
// that outlives its window being killed, a restart keeping the splits, the session host moving
// to a new build, a window whose session host died, and the mouse: reports to a program byte
// for byte as xterm sends them, selection, copy and paste, the wheel, the title and traces; and
// Preferences in its own window, its golden pictures, its walk and the consent card; the crash
// report's page answered by hand. Each test has a desktop of its own (the KivotermWindow
// fixture); the drives of keys and clicks are tables of steps, each waiting for the session.ini
// line that shows it done.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/file.h"
#include "history/jump.h"
#include "history/outindex.h"
#include "history/output.h"
#include "history/store.h"
#include "src/app/program/test/program_run.h"
#include "src/app/program/test/xvfb.h"
#include "test/support/report_server.h"
#include "test/support/run.h"

namespace {

using kivo_test::Child;
using kivo_test::finish;
using kivo_test::Homes;
using kivo_test::Ran;
using kivo_test::start;
using kivo_test::wait_end;
using kivo_test::wait_for;
using kivo_test::Words;
namespace fs = std::filesystem;

// Reads each byte the program gets from its raw terminal and appends it as two hex digits and a
// blank to the file, at once.
constexpr const char* hex_logger = R"(import os, sys, termios, tty
out = open(sys.argv[1], "a", buffering=1)
tty.setraw(0)
out.write("ready\n")
while True:
    b = os.read(0, 1)
    if not b:
        break
    out.write(b.hex() + " ")
    out.flush()
)";

// The value of a "key=value" line of the text; empty when there is none.
std::string value_of(const std::string& text, const std::string& key) {
    size_t at = text.starts_with(key + "=") ? 0 : text.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    if (at > 0) ++at;
    size_t end = text.find('\n', at);
    return text.substr(at + key.size() + 1, end - at - key.size() - 1);
}

// Every wait of this file waits for its event (wait_for, a shot that shows what is wanted, a
// file, a line) and ends as soon as it comes. Only the times in which something must NOT
// happen are fixed, each named for what it proves:
//
// The program's double-click time is 400 ms: a click that must be one of its own comes this
// long after the one before.
constexpr int double_click_apart_ms = 450;
// A question card (closing a busy tab, the consent card) takes no key or click in the half
// second after it is first drawn: its answer comes this long after it shows.
constexpr int card_settle_ms = 700;
// A key or click that must change nothing (a busy tab closed without asking, a command run by
// Tab, a link handed on, the title set again): watched this long for the change, many frames
// on a loaded machine.
constexpr int unchanged_ms = 1500;
// A program's bytes that must not follow the ones expected: watched this long after them.
constexpr int trailing_bytes_ms = 150;

// The wait that proves an absence: true when `happened` stays false for the whole `ms`
// (false as soon as it holds).
template <class F>
bool never_within(F&& happened, int ms) {
    return !wait_for(std::forward<F>(happened), ms);
}

void past_double_click() {
    std::this_thread::sleep_for(std::chrono::milliseconds(double_click_apart_ms));
}

// A display with openbox managing it (without its own key bindings, which would take keys such
// as Alt+Shift+Left); xdotool and ImageMagick speak to it.
struct Desktop {
    kivo_test::Xvfb x;
    kivo_test::Temp_Dir config;
    pid_t wm = -1;
    std::string why_not; // empty when the desktop runs
    Desktop() {
        if (x.display.empty()) {
            why_not = "Xvfb did not start";
            return;
        }
        for (const char* tool : {"openbox", "xdotool", "identify", "python3"})
            if (kivo_test::command_output(std::string("command -v ") + tool).empty())
                why_not = std::string(tool) + " is not installed";
        if (!why_not.empty()) return;
        std::string rc = config.path + "/rc.xml";
        if (!base::write_file_atomic(rc,
                                     "<?xml version=\"1.0\"?>\n<openbox_config "
                                     "xmlns=\"http://openbox.org/3.4/rc\"><keyboard/><mouse/>"
                                     "</openbox_config>\n",
                                     0644)) {
            why_not = "no openbox configuration";
            return;
        }
        wm = fork();
        if (wm == 0) {
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            setenv("DISPLAY", x.display.c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", "--config-file", rc.c_str(),
                   (char*)nullptr);
            _exit(127);
        }
        // The server answers and the window manager runs before a program is started: openbox
        // says how many desktops it keeps once it manages the screen.
        if (!wait_for([&] { return !xdotool("getdisplaygeometry").empty(); }, 10000))
            why_not = "the display does not answer";
        else if (!wait_for([&] { return std::atoi(xdotool("get_num_desktops").c_str()) > 0; },
                           10000))
            why_not = "the window manager does not manage the display";
    }
    ~Desktop() {
        if (wm > 0) {
            if (wm > 0) kill(wm, SIGTERM);
            waitpid(wm, nullptr, 0);
        }
    }
    // A command line run with this display; its standard output.
    std::string run_here(const std::string& command) const {
        return kivo_test::command_output("DISPLAY=" + x.display + "; export DISPLAY; " + command);
    }
    std::string xdotool(const std::string& args) const {
        return kivo_test::command_output("DISPLAY=" + x.display + " xdotool " + args +
                                         " 2>/dev/null");
    }
    // The program's window, once it is shown with the title; empty when none is.
    static constexpr const char* terminal_title = "^KivoTerm( · .*)?$";
    std::string window_id(const std::string& title = terminal_title) const {
        std::string id;
        wait_for(
            [&] {
                // The question panel's window is titled as a terminal window is, but stands as
                // a transient window of its owner: a terminal window is one that is not.
                std::istringstream ids(xdotool("search --onlyvisible --name '" + title + "'"));
                while (ids >> id)
                    if (title != terminal_title ||
                        kivo_test::command_output("DISPLAY=" + x.display + " xprop -id " + id +
                                                  " WM_TRANSIENT_FOR")
                                .find("not found") != std::string::npos)
                        return true;
                id.clear();
                return false;
            },
            // A first start probes the Vulkan and OpenGL drivers, which on a loaded machine
            // can take most of 20 s by itself.
            60000);
        return id;
    }
    void keys(const std::string& id, const std::string& keys) const {
        xdotool("windowactivate --sync " + id);
        xdotool("key --clearmodifiers --delay 120 " + keys);
    }
};

// A window program run in the given homes; stopped with SIGTERM when the record goes.
struct Program {
    const Homes& h;
    std::string session;
    Child child;
    bool running = false;
    explicit Program(const Homes& homes)
        : h(homes), session(homes.home.path + "/state/session.ini") {}
    // Test runs keep a clipboard of their own; without it the program uses the desktop's.
    bool private_clipboard = true;
    Words more_env; // further NAME=value entries for the program
    void begin(const Desktop& d, const Words& args, const std::string& kivorc = {},
               const std::string& file = kivo_test::program) {
        if (!kivorc.empty()) {
            fs::create_directories(h.home.path + "/config");
            ASSERT_TRUE(base::write_file_atomic(h.home.path + "/config/kivorc", kivorc, 0644));
        }
        std::string test = private_clipboard ? "KIVO_TEST=1" : "KIVO_TEST=";
        Words env = {"DISPLAY=" + d.x.display, test, "SHELL=/bin/bash"};
        env.insert(env.end(), more_env.begin(), more_env.end());
        child = start(args, h.env(env), h.home.path, nullptr, file);
        running = true;
    }
    // Waits until the first split's session has its number in the session host.
    bool hosted(int ms = 30000) const {
        return wait_for(
            [&] {
                std::string v = value_of(kivo_test::file_text(session), "win.0.tab.0.split.0");
                return !v.empty() && !v.ends_with("|0");
            },
            ms);
    }
    Ran end() {
        running = false;
        if (child.pid > 0) kill(child.pid, SIGTERM);
        return finish(child);
    }
    ~Program() {
        if (running) end();
    }
    // Waits until session.ini has the key with the value.
    bool saved(const std::string& key, const std::string& value, int ms = 30000) const {
        return wait_for([&] { return value_of(kivo_test::file_text(session), key) == value; }, ms);
    }
    // Types a command line into the focused split through the window system.
    void type(const Desktop& d, const std::string& id, const std::string& line) const {
        d.xdotool("windowactivate --sync " + id);
        d.xdotool("type --delay 30 '" + line + "'");
        d.xdotool("key Return");
    }
};

// A step of a drive: what a person does in the program's window (xdotool commands, run with
// the window active) and the session.ini line that shows it was done, waited for. A step whose
// first click must not be the second of a double click comes a double-click time after the one
// before.
struct Step {
    const char* what;
    std::vector<std::string> input;
    std::string key, value; // an empty value: no such line
    bool own_click = false;
};

// The keys pressed, as Desktop::keys presses them.
std::string keys(const std::string& names) { return "key --clearmodifiers --delay 120 " + names; }

// Every test runs on a desktop of its own (Xvfb and openbox), skipped with the reason when it
// cannot run.
class KivotermWindow : public testing::Test {
protected:
    Desktop d;
    void SetUp() override {
        if (!d.why_not.empty()) GTEST_SKIP() << d.why_not;
    }
    // The program started (Program::begin) and its window, found by its title, shown: its id,
    // or why not with what the program said.
    testing::AssertionResult shown(Program& p, std::string& id, const Words& args = {},
                                   const std::string& kivorc = {},
                                   const std::string& file = kivo_test::program,
                                   const std::string& title = Desktop::terminal_title) {
        p.begin(d, args, kivorc, file);
        id = d.window_id(title);
        if (id.empty()) return testing::AssertionFailure() << "no window shown: " << p.end().err;
        return testing::AssertionSuccess();
    }
    // Each step in turn, each waiting for its line; whether all were done (it stops at the
    // first that was not, which it names).
    testing::AssertionResult drive(const Program& p, const std::string& id,
                                   std::span<const Step> steps) {
        for (const Step& s : steps) {
            if (s.own_click) past_double_click();
            d.xdotool("windowactivate --sync " + id);
            for (const std::string& command : s.input) d.xdotool(command);
            if (!p.saved(s.key, s.value))
                return testing::AssertionFailure()
                       << s.what << ": no " << s.key << "=" << s.value << " in\n"
                       << kivo_test::file_text(p.session);
        }
        return testing::AssertionSuccess();
    }
};

TEST_F(KivotermWindow, KeyRoad) {
    struct Case {
        const char* what;
        const char* keys; // xdotool key names
        const char* bytes;
        int tabs_added;
    };
    const Case cases[] = {
        {"ctrl+c with no selection", "ctrl+c", "03 ", 0}, {"shift+a", "shift+a", "41 ", 0},
        {"ctrl+b ctrl+b", "ctrl+b ctrl+b", "02 ", 0},     {"ctrl+b c", "ctrl+b c", "", 1},
        {"ctrl+shift+t", "ctrl+shift+t", "", 1},
    };
    for (const char* kivorc : {"tmux_keys = on\n", "tmux_keys = on\nkey.copy = Ctrl+Shift+T\n"}) {
        bool rebound = std::string(kivorc).find("key.copy") != std::string::npos;
        SCOPED_TRACE(kivorc);
        Homes h;
        Program p(h);
        p.begin(d, {}, kivorc);
        std::string log = p.h.home.path + "/keys.log";
        ASSERT_TRUE(base::write_file_atomic(p.h.home.path + "/log.py", hex_logger, 0644));
        std::string id = d.window_id();
        ASSERT_FALSE(id.empty()) << "no window shown: " << p.end().err;
        ASSERT_TRUE(p.saved("win.0.tabs", "1"));
        // Typed once the split's shell runs in the session host.
        ASSERT_TRUE(p.hosted()) << kivo_test::file_text(p.session);
        p.type(d, id, "/usr/bin/python3 log.py keys.log");
        ASSERT_TRUE(wait_for([&] { return kivo_test::file_text(log) == "ready\n"; }, 30000))
            << "the logger did not start";
        int tabs = 1;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            bool taken_by_copy = rebound && std::string(c.keys) == "ctrl+shift+t";
            size_t before = kivo_test::file_text(log).size();
            int added = taken_by_copy ? 0 : c.tabs_added;
            // The first tab again: its split has the logger.
            d.keys(id, c.keys);
            if (added) {
                tabs += added;
                EXPECT_TRUE(p.saved("win.0.tabs", std::to_string(tabs)));
                d.keys(id, "ctrl+1");
                // The next keys go to the logger's tab only once it shows again.
                EXPECT_TRUE(p.saved("win.0.tab.active", "0"));
            } else {
                // A marker key after the keys: its byte shows that all before it arrived.
                d.keys(id, "z");
                wait_for([&] { return kivo_test::file_text(log).ends_with("7a "); }, 30000);
            }
            std::string got = kivo_test::file_text(log).substr(before);
            if (!added && got.ends_with("7a ")) got.resize(got.size() - 3);
            EXPECT_EQ(got, c.bytes);
        }
        EXPECT_EQ(value_of(kivo_test::file_text(p.session), "win.0.tabs"), std::to_string(tabs));
        Ran r = p.end();
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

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

// PNG width and height from its header; 0 when the bytes are no PNG.
std::pair<int, int> png_size(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        return (int)((unsigned char)bytes[at] << 24 | (unsigned char)bytes[at + 1] << 16 |
                     (unsigned char)bytes[at + 2] << 8 | (unsigned char)bytes[at + 3]);
    };
    return {be32(16), be32(20)};
}

TEST_F(KivotermWindow, ScriptedRuns) {
    struct Case {
        const char* what;
        Words args;
        const char* out_file; // in the home folder after the run
        const char* out_text;
        bool shot;
    };
    const Case cases[] = {
        // cat takes the bytes through the terminal's line discipline: Ctrl+V makes the tab
        // that follows it plain text, Enter ends the line, Ctrl+D the input; the shot once the
        // line is in the file.
        {"typed text with escapes, a shot",
         {"--type", "a{ctrl-v}{tab}b{left}{enter}{ctrl-d}", "--shot-when", "cat-done", "--shot",
          "f.png", "--exit-after", "120000", "-e", "/bin/sh", "-c",
          "cat > typed.txt; printf 'cat-%s\\n' done; exec cat"},
         "typed.txt",
         "a\tb\x1b[D\n",
         true},
        // The run ends once the file holds the keys (below).
        {"keys pressed after the text",
         {"--type", "one{enter}", "--keys", "tab,nosuch,enter", "--exit-after", "120000", "-e",
          "/bin/sh", "-c", "cat > keys.txt"},
         "keys.txt",
         "one\n\t\n",
         false},
        {"a shot at a chosen time ends the run",
         {"--shot-at", "1000", "--shot", "g.png", "--exit-after", "120000"},
         nullptr,
         nullptr,
         true},
        {"a shot that is no PNG is refused",
         {"--shot-at", "1", "--shot", "f.jpg", "--exit-after", "120000"},
         nullptr,
         nullptr,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Homes h;
        auto t0 = std::chrono::steady_clock::now();
        Child child =
            start(c.args, h.env({"DISPLAY=" + d.x.display, "KIVO_TEST=1", "SHELL=/bin/bash"}),
                  h.home.path);
        if (!c.shot && c.out_file) {
            const std::string file = h.home.path + "/" + c.out_file;
            EXPECT_TRUE(wait_for([&] { return kivo_test::file_text(file) == c.out_text; }, 90000));
            kill(child.pid, SIGTERM);
        }
        Ran r = finish(child);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(100));
        if (c.out_file) {
            EXPECT_EQ(kivo_test::file_text(h.home.path + "/" + c.out_file), c.out_text);
        }
        for (const std::string& a : c.args) {
            if (!a.ends_with(".png")) continue;
            std::string png = kivo_test::file_text(h.home.path + "/" + a);
            EXPECT_EQ(png_size(png), std::make_pair(960, 600)) << a;
            EXPECT_EQ(kivo_test::command_output("identify -format %m " + h.home.path + "/" + a),
                      "PNG");
        }
        if (c.args[3] == "f.jpg") {
            EXPECT_NE(r.err.find("kivoterm: shot writes a .png file"), std::string::npos) << r.err;
        }
    }
}

// The colour of one pixel of the window, "#RRGGBB" (empty when the grab fails).
std::string pixel_of(const Desktop& d, const std::string& id, int x, int y) {
    std::string out = kivo_test::command_output(
        "DISPLAY=" + d.x.display + " import -silent -window " + id + " -crop 1x1+" +
        std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
    size_t at = out.find(" #"); // after the header line, itself opened by "#"
    return at == std::string::npos ? std::string() : out.substr(at + 1, 7);
}

// The variant of the window's title bar, as the window manager reads it ("light", "dark"; empty
// when the property is not set).
std::string title_variant(const Desktop& d, const std::string& id) {
    std::string out = kivo_test::command_output("DISPLAY=" + d.x.display + " xprop -id " + id +
                                                " _GTK_THEME_VARIANT 2>/dev/null");
    size_t q = out.find('"');
    return q == std::string::npos ? std::string() : out.substr(q + 1, out.find('"', q + 1) - q - 1);
}

// The theme of the settings file colours the splits, the tab strip and the title bar from the
// start, and a new theme reaches all of them when the file changes under the running program.
TEST_F(KivotermWindow, ThemeReachesOpenSplits) {
    if (kivo_test::command_output("command -v xprop").empty())
        GTEST_SKIP() << "xprop is not installed";
    Homes h;
    Program p(h);
    // Two tabs: the strip shows.
    std::string dir = h.home.path;
    fs::create_directories(dir + "/state");
    ASSERT_TRUE(base::write_file_atomic(dir + "/state/session.ini",
                                        "windows=1\nwin.key=0\nwin.0.w=960\nwin.0.h=600\n"
                                        "win.0.tabs=2\nwin.0.tab.active=0\n"
                                        "win.0.tab.0.name=first\nwin.0.tab.0.layout=L\n"
                                        "win.0.tab.0.split.0=" +
                                            dir +
                                            "|0\n"
                                            "win.0.tab.1.name=second\nwin.0.tab.1.layout=L\n"
                                            "win.0.tab.1.split.0=" +
                                            dir + "|0\n",
                                        0600));
    p.begin(d, {}, "theme = light\n");
    ASSERT_TRUE(p.saved("win.0.tabs", "2"));
    // The tab's name is the window's title.
    std::string id = d.window_id("^first( · .*)?$");
    ASSERT_FALSE(id.empty());
    struct Sample {
        const char* what;
        int x, y;
        const char* light; // the theme's colours worked out by hand
        const char* dark;
    };
    const Sample samples[] = {
        // Far from the prompt: the split's background.
        {"split", 900, 500, "#FAF9F5", "#24282D"},
        // Right of the tabs: the strip, the background 3.5 % (light) or 7 % (dark) towards the
        // text colour.
        {"strip", 700, 20, "#F2F1ED", "#32363A"},
        // Above the current tab's title: the accent at 16 % over the background.
        {"current tab", 50, 12, "#D4E1E2", "#304049"},
    };
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        if (dark) {
            ASSERT_TRUE(
                base::write_file_atomic(h.home.path + "/config/kivorc", "theme = dark\n", 0644));
        }
        for (const Sample& c : samples) {
            SCOPED_TRACE(c.what);
            std::string want = dark ? c.dark : c.light;
            EXPECT_TRUE(wait_for([&] { return pixel_of(d, id, c.x, c.y) == want; }, 30000))
                << pixel_of(d, id, c.x, c.y);
        }
        std::string variant = dark ? "dark" : "light";
        EXPECT_TRUE(wait_for([&] { return title_variant(d, id) == variant; }, 30000))
            << title_variant(d, id);
    }
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// Wake-ups of the renderer's drawing threads, counted from /proc: the one that presents the
// frames is named "present", the others keep the program's own name, and each frame wakes them. The
// main thread, the splits' session threads and the named helper threads wait on clocks of their
// own.
long drawing_thread_wakeups(pid_t pid) {
    long sum = 0;
    std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(task.c_str()), closedir);
    if (!dir) return -1;
    while (dirent* e = readdir(dir.get())) {
        if (e->d_name[0] == '.' || std::to_string(pid) == e->d_name) continue;
        const std::string name = kivo_test::file_text(task + "/" + e->d_name + "/comm");
        if (name != "kivoterm\n" && name != "present\n") continue;
        std::string status = kivo_test::file_text(task + "/" + e->d_name + "/status");
        size_t at = status.find("\nvoluntary_ctxt_switches:");
        if (at != std::string::npos) sum += std::atol(status.c_str() + at + 25);
    }
    return sum;
}

// Children of a process whose program has that name.
int children_named(pid_t parent, const std::string& name) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string stat = kivo_test::file_text(e.path().string() + "/stat");
        size_t close = stat.rfind(") ");
        if (close == std::string::npos || stat.find(" (" + name + ") ") == std::string::npos)
            continue;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%*c %ld", &ppid) == 1 && ppid == parent) ++n;
    }
    return n;
}

// The start-up worker's chores run beside the renderer's start, and the first split's program
// starts off the main thread: with that start held by the test (until a file exists), the
// window is drawn, handed to the display and shown while the split has no shell; let go, the
// shell starts in it.
TEST_F(KivotermWindow, FirstFrameBeforeTheFirstSplitStarts) {
    Homes h;
    kivo_test::Temp_Dir t;
    const std::string go = t.path + "/go";
    Program p(h);
    // Splits inside the window: the shell (kivosh, beside the program) is its child.
    p.more_env = {"KIVOTERM_TEST_FIRST_SPLIT_WAIT=" + go, "KIVOTERM_MEMTRACE=1",
                  "KIVOTERM_TEST_NO_HOST=1"};
    p.begin(d, {"--fresh"});
    std::string err = kivo_test::read_until(p.child.err, "memtrace first frame", 60000);
    ASSERT_NE(err.find("memtrace first frame"), std::string::npos) << err;
    EXPECT_NE(err.find("memtrace startup worker"), std::string::npos) << err;
    EXPECT_EQ(err.find("memtrace first split"), std::string::npos) << err;
    EXPECT_FALSE(d.window_id().empty()) << "the window is not shown";
    EXPECT_EQ(children_named(p.child.pid, "kivosh"), 0);
    ASSERT_TRUE(base::write_file_atomic(go, "", 0644));
    err += kivo_test::read_until(p.child.err, "memtrace first split", 60000);
    EXPECT_NE(err.find("memtrace first split"), std::string::npos) << err;
    EXPECT_TRUE(wait_for([&] { return children_named(p.child.pid, "kivosh") == 1; }, 30000))
        << kivo_test::command_output("ps -o pid,ppid,comm --ppid " + std::to_string(p.child.pid));
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// Each start's first frame drawn from the split's screen is in the theme's colours: a hosted
// split's first screen may reach the window before its session has the theme's colours, and
// before it the window's copy of the screen holds none (zeros, a black ground's colour); neither
// is drawn in the terminal's own light ground (250, 249, 245). Each start on a home of its own,
// glyph store included, as a person's first start is (its first frames come before the host's
// first screen).
TEST_F(KivotermWindow, FirstScreenFrameInTheThemesColours) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("start " + std::to_string(run + 1));
        Homes h;
        const std::string shot = h.home.path + "/first.png";
        Ran r =
            finish(start({"--shot-at", "0", "--shot", shot, "--exit-after", "120000"},
                         h.env({"DISPLAY=" + d.x.display, "KIVO_TEST=1", "KIVOTERM_SHOT_FIRST=1",
                                "KL_MSDF_DIR=" + h.home.path + "/store"}),
                         h.home.path));
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(fs::exists(shot)) << "no shot: " << r.err;
        // No pixel as light as that ground (the dark theme's text is darker), and the middle
        // of the split in the theme's black ground.
        EXPECT_EQ(kivo_test::command_line("convert '" + shot +
                                          "' -threshold 95% -format '%[fx:round(mean*w*h)]' info:"),
                  "0");
        EXPECT_EQ(
            kivo_test::command_line("convert '" + shot + "' -format '%[pixel:p{480,300}]' info:"),
            "srgba(0,0,0,1)");
    }
}

// A key of the read scope for the control port of the home's program.
bool read_key_give(const Homes& h, const std::string& key) {
    fs::create_directories(h.home.path + "/config");
    return (bool)base::write_file_atomic(
        h.home.path + "/config/ai-keys",
        "tester\tread\t" +
            kivo_test::command_line("printf %s " + key + " | sha256sum | cut -d' ' -f1") + "\t\n",
        0600);
}

// What the server shows of the window, put together band by band from the tiles each frame
// changed, against the program's own shot of the same screen drawn whole: after lines typed,
// an idle pause and a line typed after it, a resize, and the window hidden and shown again
// (whose expose draws it whole) with a line typed after that; with three splits and then two
// tabs, after the text size is changed and set back.
TEST_F(KivotermWindow, PresentedFramesShowTheWholePicture) {
    if (kivo_test::command_output("command -v import").empty() ||
        kivo_test::command_output("command -v compare").empty())
        GTEST_SKIP() << "ImageMagick is not installed";
    Homes h;
    Program p(h);
    // A steady cursor, no load meters (their figures move), and AI control on (its card
    // answered by the scripted keys) for the program's own shot, asked at the end through the
    // control port with a key of the read scope.
    const std::string key = "kc_" + std::string(48, '3');
    ASSERT_TRUE(read_key_give(h, key));
    auto ctl = [&](const Words& words) {
        Words args = {"ctl", "--key", key};
        args.insert(args.end(), words.begin(), words.end());
        return finish(start(args, h.env(), h.home.path)).out;
    };
    p.begin(d, {"--keys", "tab,enter"}, "blink_ms = 0\nsystem_meters = off\nai_control = on\n");
    const std::string id = d.window_id();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(p.hosted());
    ASSERT_TRUE(wait_for([&] { return ctl({"version"}).starts_with("KivoTerm"); }, 60000))
        << "AI control is not on";
    const std::string a = h.home.path + "/a.png", b = h.home.path + "/b.png";
    auto shoot = [&](const std::string& png) {
        kivo_test::command_output("DISPLAY=" + d.x.display + " import -window " + id + " '" + png +
                                  "'");
    };
    auto differ = [&](const std::string& x, const std::string& y) {
        return kivo_test::command_output("compare -metric AE '" + x + "' '" + y + "' null: 2>&1");
    };
    // Until two screenshots in a row are the same.
    auto settled = [&] {
        shoot(a);
        return wait_for(
            [&] {
                shoot(b);
                bool same = differ(a, b) == "0";
                fs::rename(b, a);
                return same;
            },
            30000);
    };
    p.type(d, id, "echo one");
    p.type(d, id, "echo two");
    ASSERT_TRUE(settled());
    // Idle past the CPU renderer's calm (1 s), after which its presenter gives the whole
    // picture back: the next frame draws without it.
    constexpr int past_calm_ms = 2000;
    std::this_thread::sleep_for(std::chrono::milliseconds(past_calm_ms));
    p.type(d, id, "echo after the pause");
    d.xdotool("windowsize --sync " + id + " 700 460");
    ASSERT_TRUE(settled());
    d.xdotool("windowminimize --sync " + id);
    d.xdotool("windowactivate --sync " + id);
    p.type(d, id, "echo shown again");
    ASSERT_TRUE(settled());
    // A line typed, partly erased and the cursor moved back along it: each frame changes one
    // row and takes the others from where they were drawn.
    d.xdotool("type --delay 30 'echo typed then erased'");
    d.xdotool("key --delay 30 BackSpace BackSpace BackSpace Left Left Left");
    ASSERT_TRUE(settled());
    // The settled screen against the program's own shot of it, drawn whole.
    int shots = 0;
    auto screen_is_the_shot = [&] {
        const std::string whole = h.home.path + "/whole" + std::to_string(++shots) + ".png";
        shoot(a);
        EXPECT_EQ(ctl({"shot", whole}), "the next frame goes to the file\n");
        EXPECT_TRUE(wait_for(
            [&] { return png_size(kivo_test::file_text(whole)) == std::make_pair(700, 460); },
            60000));
        return differ(a, whole);
    };
    EXPECT_EQ(screen_is_the_shot(), "0");
    // Three splits, then a second tab (its strip shown), each time the text size changed and
    // set back: the window keeps what was drawn in the tiles the change left as they were (the
    // window's background, set again with the theme's, is not painted over it).
    struct Layout {
        const char* name;
        std::vector<const char*> keys;
    };
    for (const Layout& l : {Layout{"three splits", {"ctrl+shift+e", "ctrl+shift+e"}},
                            Layout{"two tabs", {"ctrl+shift+t"}}}) {
        SCOPED_TRACE(l.name);
        for (const char* key : l.keys) d.keys(id, key);
        ASSERT_TRUE(settled());
        for (const char* key : {"ctrl+equal", "ctrl+0"}) {
            SCOPED_TRACE(key);
            d.keys(id, key);
            ASSERT_TRUE(settled());
            EXPECT_EQ(screen_is_the_shot(), "0");
        }
    }
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(KivotermWindow, IdleWindowDrawsNothing) {
    Homes h;
    Program p(h);
    // A steady cursor: a blinking one is drawn again at every edge of its phase; no load
    // meters, whose figures are drawn again as the machine's load moves.
    p.begin(d, {}, "blink_ms = 0\nsystem_meters = off\n");
    ASSERT_FALSE(d.window_id().empty());
    ASSERT_TRUE(p.saved("win.0.tab.0.layout", "L"));
    // The start's drawing is over once the threads have not woken for two seconds (a loaded
    // machine draws the first frames late); then five idle seconds are counted.
    long before = drawing_thread_wakeups(p.child.pid);
    auto still_since = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for(
        [&] {
            long now = drawing_thread_wakeups(p.child.pid);
            if (now != before) before = now, still_since = std::chrono::steady_clock::now();
            return std::chrono::steady_clock::now() - still_since > std::chrono::seconds(2);
        },
        90000))
        << "the drawing threads never came to rest";
    // The idle time watched: nothing may wake the drawing threads (more than twice) in it.
    constexpr int idle_watched_ms = 5000;
    before = drawing_thread_wakeups(p.child.pid);
    never_within([&] { return drawing_thread_wakeups(p.child.pid) - before > 2; }, idle_watched_ms);
    long idle = drawing_thread_wakeups(p.child.pid) - before;
    // One key typed: its echo is drawn, which wakes the drawing threads.
    std::string id = d.window_id();
    d.keys(id, "x");
    long after_key = 0;
    wait_for(
        [&] {
            after_key = drawing_thread_wakeups(p.child.pid) - before - idle;
            return after_key > idle;
        },
        60000);
    std::printf("drawing threads' wake-ups: %ld over 5 s idle, %ld for one typed key\n", idle,
                after_key);
    EXPECT_LE(idle, 2);
    EXPECT_GT(after_key, idle);
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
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
// from bash with the command marks in its prompt and from dash, whose commands start at the
// echo of Enter; a command typed with a leading space is not recorded at all.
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
        // dash with the terminal's own integration: its prompt marks all but the start, which
        // the echo of the typed Enter gives; it runs in the session host.
        {"dash", "shell = /usr/bin/dash\nhist_capture = on\n", ""},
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
        // The record the terminal writes once the command's end has reached the window.
        auto recorded = [&](const std::string& command) {
            history::History now;
            bool ended = history::history_open(now, h.home.path + "/data/history.log") &&
                         history::unique_of(now.index, command) != history::no_row;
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
        struct stat st;
        ASSERT_EQ(stat((h.home.path + "/data/history.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        history::history_close(log);
    }
}

// The window's picture into png (ImageMagick's import).
void window_shot(const Desktop& d, const std::string& id, const std::string& png) {
    kivo_test::command_output("DISPLAY=" + d.x.display + " import -silent -window " + id + " " +
                              png);
}

// The pixels of two pictures that differ by more than a tenth of a channel's range.
int pixels_differ(const std::string& a, const std::string& b) {
    return std::atoi(
        kivo_test::command_output("compare -metric AE -fuzz 10% " + a + " " + b + " null: 2>&1")
            .c_str());
}

// Shots of the window into png until `ok` holds of one that agrees with the shot gap_ms before
// it (fewer than agree_under pixels differ), for up to 30 s; whether one did. A screen that
// fades, or follows the shell's reports, is read once it has stopped changing: gap_ms is the
// time in which it must not change.
template <class F>
bool settled_shot(const Desktop& d, const std::string& id, const std::string& png, F&& ok,
                  int gap_ms = 0, int agree_under = 100) {
    const std::string last = png + ".last.png";
    fs::remove(last);
    return wait_for(
        [&] {
            if (fs::exists(last)) std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
            window_shot(d, id, png);
            bool same = fs::exists(last) && pixels_differ(last, png) < agree_under;
            std::error_code e;
            fs::copy_file(png, last, fs::copy_options::overwrite_existing, e);
            return same && ok(png);
        },
        30000);
}

// The history panel over a split: Ctrl+R with text typed at the prompt opens it with that text
// as the query and draws rows over the split (kept as history_panel.png in the temporary folder);
// Enter clears the prompt and runs the chosen command, Tab types it without running it, Escape
// closes the panel. Then the jump list: "j" and a word typed at the prompt show the ranked folders
// of jump.db under the line (the shot is kept as jump_list.png in the temporary folder); Escape
// closes it until the line changes; Up picks the last folder and Down the first, and Enter replaces
// the line with a jump there.
TEST_F(KivotermWindow, HistoryPanelAndJumpList) {
    Homes h;
    std::string best = h.home.path + "/work/proj-a", other = h.home.path + "/old/proj-b";
    fs::create_directories(best);
    fs::create_directories(other);
    fs::create_directories(h.home.path + "/data");
    std::string now = std::to_string(time(nullptr));
    ASSERT_TRUE(base::write_file_atomic(h.home.path + "/data/jump.db",
                                        "kivoterm-jump 1\n9.000\t" + now + "\t" + best +
                                            "\n2.000\t" + now + "\t" + other + "\n",
                                        0644));
    Program p(h);
    // No load meters: their figures move between the pictures compared.
    std::string id;
    ASSERT_TRUE(
        shown(p, id, {}, "shell = " KIVO_BIN_DIR "/kivosh\nblink_ms = 0\nsystem_meters = off\n"));
    std::string ran = h.home.path + "/ran";
    auto lines = [&] {
        std::string t = kivo_test::file_text(ran);
        return std::count(t.begin(), t.end(), '\n');
    };
    ASSERT_TRUE(wait_for(
        [&] {
            p.type(d, id, "echo alpha-first >> " + ran);
            return wait_for([&] { return lines() > 0; }, 3000);
        },
        30000));
    ASSERT_EQ(lines(), 1) << kivo_test::file_text(ran);
    p.type(d, id, "echo beta-second >> " + ran);
    ASSERT_TRUE(wait_for([&] { return lines() == 2; }, 30000)) << kivo_test::file_text(ran);
    // The runs reach the history.
    ASSERT_TRUE(wait_for(
        [&] {
            history::History now;
            bool both =
                history::history_open(now, h.home.path + "/data/history.log") &&
                history::unique_of(now.index, "echo beta-second >> " + ran) != history::no_row;
            history::history_close(now);
            return both;
        },
        30000));
    auto shot = [&](const std::string& name) {
        std::string file = h.home.path + "/" + name + ".png";
        window_shot(d, id, file);
        return file;
    };
    auto differ = pixels_differ;
    // A shot once the window shows what `ok` asks of it (within 30 s); the last one taken.
    auto shot_until = [&](const std::string& name, auto&& ok) {
        std::string file;
        wait_for(
            [&] {
                file = shot(name);
                return ok(file);
            },
            30000);
        return file;
    };
    // The same, once the screen has stopped changing (gap_ms between the shots compared): the
    // jump list follows the typed line as the shell reports it, and fades in and out, in few
    // frames on a loaded machine.
    auto settled_until = [&](const std::string& name, auto&& ok, int gap_ms = 0) {
        std::string file = h.home.path + "/" + name + ".png";
        settled_shot(d, id, file, ok, gap_ms);
        return file;
    };
    // Typed text before the cursor becomes the query; Enter runs the one row that matches it.
    d.xdotool("windowactivate --sync " + id);
    const std::string prompt = settled_until(
        "prompt", [](auto&) { return true; }, 300);
    d.xdotool("type --delay 30 'echo alph'");
    // The typed line on the screen, which has come to rest.
    std::string before = settled_until(
        "before", [&](auto& f) { return differ(prompt, f) > 50; }, 300);
    d.keys(id, "ctrl+r");
    std::string open = shot_until("open", [&](auto& f) { return differ(before, f) > 2000; });
    EXPECT_GT(differ(before, open), 2000) << "the panel is not drawn";
    std::error_code kept;
    fs::copy_file(open, fs::temp_directory_path() / "history_panel.png",
                  fs::copy_options::overwrite_existing, kept);
    d.keys(id, "Return");
    ASSERT_TRUE(wait_for([&] { return lines() == 3; }, 30000)) << kivo_test::file_text(ran);
    EXPECT_EQ(kivo_test::file_text(ran), "alpha-first\nbeta-second\nalpha-first\n");
    // A query typed into the panel; Tab leaves the command at the prompt, Return runs it there.
    // First the prompt back after the run, the screen at rest.
    const std::string ran_shot = settled_until(
        "ran", [](auto&) { return true; }, 300);
    d.keys(id, "ctrl+r");
    d.xdotool("type --delay 30 beta");
    const std::string queried = settled_until(
        "queried", [&](auto& f) { return differ(ran_shot, f) > 2000; }, 300);
    d.keys(id, "Tab");
    // The panel gone, the command at the prompt and not run.
    settled_until(
        "tabbed", [&](auto& f) { return differ(queried, f) > 2000; }, 300);
    EXPECT_TRUE(never_within([&] { return lines() != 3; }, unchanged_ms)) << "Tab ran the command";
    d.keys(id, "Return");
    ASSERT_TRUE(wait_for([&] { return lines() == 4; }, 30000)) << kivo_test::file_text(ran);
    EXPECT_EQ(kivo_test::file_text(ran), "alpha-first\nbeta-second\nalpha-first\nbeta-second\n");
    // Escape closes the panel and leaves the prompt as it was (the prompt back after the run).
    std::string idle = settled_until(
        "idle", [](auto&) { return true; }, 300);
    d.keys(id, "ctrl+r");
    std::string again = shot_until("again", [&](auto& f) { return differ(idle, f) > 2000; });
    EXPECT_GT(differ(idle, again), 2000) << "the panel is not drawn";
    d.keys(id, "Escape");
    std::string closed = shot_until("closed", [&](auto& f) { return differ(idle, f) < 200; });
    EXPECT_LT(differ(idle, closed), 200) << "the panel stayed";
    // The jump list, with a j that notes where it was asked to go.
    std::string jumped = h.home.path + "/jumped";
    p.type(d, id, "j() { echo \"$*\" > " + jumped + "; }");
    idle = settled_until(
        "idle2", [](auto&) { return true; }, 300);
    d.xdotool("type --delay 30 'j proj'");
    std::string list = settled_until("list", [&](auto& f) { return differ(idle, f) > 300; });
    EXPECT_GT(differ(idle, list), 300) << "the jump list is not drawn";
    fs::copy_file(list, fs::temp_directory_path() / "jump_list.png",
                  fs::copy_options::overwrite_existing, kept);
    // Escape closes it and it stays closed; one more character asks again.
    d.keys(id, "Escape");
    // Gone, and still gone 700 ms later.
    std::string dismissed = settled_until(
        "dismissed", [&](auto& f) { return differ(list, f) > 300; }, 700);
    EXPECT_GT(differ(list, dismissed), 300) << "Escape left the jump list, or it came back";
    d.xdotool("type --delay 30 ' '");
    std::string asked = settled_until("asked", [&](auto& f) { return differ(dismissed, f) > 300; });
    EXPECT_GT(differ(dismissed, asked), 300) << "the changed line did not ask again";
    // Up from no choice picks the last folder; Enter jumps there.
    d.keys(id, "Up Return");
    ASSERT_TRUE(wait_for([&] { return fs::exists(jumped); }, 30000));
    EXPECT_EQ(kivo_test::file_text(jumped), other + "\n");
    fs::remove(jumped);
    // The prompt back after the jump, then the list of the line typed again.
    std::string back = settled_until(
        "back", [](auto&) { return true; }, 300);
    d.xdotool("type --delay 30 'j proj'");
    settled_until("listed", [&](auto& f) { return differ(back, f) > 300; });
    d.keys(id, "Down Return");
    ASSERT_TRUE(wait_for([&] { return fs::exists(jumped); }, 30000));
    EXPECT_EQ(kivo_test::file_text(jumped), best + "\n");
    p.end();
}

// The cell and text-area sizes in pixels a program asks for (CSI 16 t and CSI 14 t, as picture
// tools do) are the window's own from the split's start. Former fault: both answered 0.
TEST_F(KivotermWindow, CellSizeReports) {
    Homes h;
    Program p(h);
    std::string out = h.home.path + "/sizes";
    constexpr const char* ask = R"(import os, sys, tty
tty.setraw(0)
got = b""
os.write(1, b"\033[16t\033[14t\033[18t")
while got.count(b"t") < 3:
    got += os.read(0, 64)
open(sys.argv[1], "w").write(got.decode())
)";
    ASSERT_TRUE(base::write_file_atomic(h.home.path + "/ask.py", ask, 0644));
    p.begin(d, {"-e", "/usr/bin/python3", h.home.path + "/ask.py", out});
    ASSERT_TRUE(wait_for([&] { return !kivo_test::file_text(out).empty(); }, 30000)) << p.end().err;
    std::string text = kivo_test::file_text(out);
    int ch = 0, cw = 0, th = 0, tw = 0, rows = 0, cols = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "\033[6;%d;%dt\033[4;%d;%dt\033[8;%d;%dt", &ch, &cw, &th,
                          &tw, &rows, &cols),
              6)
        << text;
    EXPECT_GT(cw, 4);
    EXPECT_GT(ch, cw);
    EXPECT_EQ(th, ch * rows);
    EXPECT_EQ(tw, cw * cols);
}

// The processor time the process has used, in clock ticks (user and system, every thread).
long cpu_ticks(pid_t pid) {
    std::string stat = kivo_test::file_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(") ");
    long user = 0, sys = 0;
    if (close == std::string::npos ||
        std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld",
                    &user, &sys) != 2)
        return -1;
    return user + sys;
}

// After a key the window's loop looks for its answer a short while without sleeping (the
// split's output read by the loop, without the session host): answers that come well after
// that still reach the terminal, each read, parsed and answered in turn, and keys a program
// answers nothing cost the window no more than that short look each.
TEST_F(KivotermWindow, KeysAnsweredLateAndNotAtAll) {
    Homes h;
    Program p(h);
    p.more_env = {"KIVOTERM_TEST_NO_HOST=1"};
    const std::string log = h.home.path + "/answers";
    constexpr const char* late = R"(import os, sys, time, tty
tty.setraw(0)
log = open(sys.argv[1], "w")
log.write("ready\n")
log.flush()
while True:
    for c in os.read(0, 256):
        if c == ord("l"):
            time.sleep(0.005)
            os.write(1, b"late\033[6n")
        elif c == ord("R"):
            log.write("R")
            log.flush()
)";
    ASSERT_TRUE(base::write_file_atomic(h.home.path + "/late.py", late, 0644));
    std::string id;
    ASSERT_TRUE(
        shown(p, id, {"-e", "/usr/bin/python3", h.home.path + "/late.py", log}, "blink_ms = 0\n"));
    ASSERT_TRUE(wait_for([&] { return kivo_test::file_text(log) == "ready\n"; }, 30000))
        << p.end().err;
    const int n = 30;
    std::string keys;
    for (int i = 0; i < n; ++i) keys += "l ";
    d.keys(id, keys);
    EXPECT_TRUE(wait_for(
        [&] { return kivo_test::file_text(log) == "ready\n" + std::string(n, 'R'); }, 30000))
        << kivo_test::file_text(log);
    // Keys 120 ms apart: a look that went on past its bound would take most of each gap.
    keys.clear();
    for (int i = 0; i < n; ++i) keys += "q ";
    long before = cpu_ticks(p.child.pid);
    d.keys(id, keys);
    long used = cpu_ticks(p.child.pid) - before;
    long per_s = sysconf(_SC_CLK_TCK);
    std::printf("processor time for %d keys answered by nothing: %.0f ms\n", n,
                1000.0 * (double)used / (double)per_s);
    EXPECT_GE(before, 0);
    EXPECT_LT(used, per_s * n * 8 / 1000) << "more than 8 ms a key";
    EXPECT_EQ(kivo_test::file_text(log), "ready\n" + std::string(n, 'R'))
        << "nothing answered the q keys";
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// The shell's process id, written by the split's shell into a file of the home (typed again
// while the split may still be waiting for its session).
std::string shell_pid(const Program& p, const Desktop& d, const std::string& id,
                      const std::string& file) {
    std::string path = p.h.home.path + "/" + file;
    wait_for(
        [&] {
            p.type(d, id, "echo $$ > " + file);
            return wait_for([&] { return kivo_test::file_text(path).ends_with("\n"); }, 3000);
        },
        30000);
    return kivo_test::file_text(path);
}

// Whether the shell of that process waits for its next line: asleep, and the terminal's
// foreground process group its own (a command it runs would have the terminal).
bool reads_at_prompt(pid_t pid) {
    std::string stat = kivo_test::file_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0;
    return std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld %ld %ld", &state, &ppid, &pgrp,
                       &session, &tty, &tpgid) == 6 &&
           state == 'S' && tpgid == pgrp;
}

// Closing a tab whose program runs a job asks first (the card's Close is focused; Enter takes
// it); a tab at its shell's prompt closes at once. Former fault: a busy tab closed at once.
TEST_F(KivotermWindow, BusyTabCloseAsksFirst) {
    Homes h;
    Program p(h);
    // A steady cursor and no load meters, so the screen comes to rest between the steps.
    std::string id;
    ASSERT_TRUE(shown(p, id, {}, "blink_ms = 0\nsystem_meters = off\n"));
    d.keys(id, "ctrl+shift+t");
    ASSERT_TRUE(p.saved("win.0.tabs", "2")) << kivo_test::file_text(p.session);
    std::string ran = h.home.path + "/started";
    // Typed again until it runs: a line typed before the new shell reads lands in part. It has
    // no quotes, so a part cannot leave the shell waiting for a closing one.
    ASSERT_TRUE(wait_for(
        [&] {
            p.type(d, id, "touch $HOME/started; sleep 100");
            return wait_for([&] { return fs::exists(ran); }, 3000);
        },
        60000));
    auto tabs_now = [&] { return value_of(kivo_test::file_text(p.session), "win.0.tabs"); };
    const std::string calm = h.home.path + "/calm.png", card = h.home.path + "/card.png",
                      gone = h.home.path + "/gone.png";
    ASSERT_TRUE(settled_shot(
        d, id, calm, [](auto&) { return true; }, 300));
    // The card is a few hundred pixels of the window.
    auto card_shown = [&](const std::string& f) { return pixels_differ(calm, f) > 1000; };
    d.keys(id, "ctrl+shift+w");
    ASSERT_TRUE(settled_shot(d, id, card, card_shown, 300)) << "no card, and " << tabs_now();
    EXPECT_TRUE(never_within([&] { return tabs_now() != "2"; }, unchanged_ms))
        << "closed without asking";
    // The card opens on Cancel: an Enter typed a moment too late closes nothing; Tab reaches
    // Close.
    std::this_thread::sleep_for(std::chrono::milliseconds(card_settle_ms));
    d.keys(id, "Return");
    EXPECT_TRUE(settled_shot(
        d, id, gone, [&](auto& f) { return pixels_differ(calm, f) < 200; }, 300))
        << "Enter left the card";
    EXPECT_TRUE(never_within([&] { return tabs_now() != "2"; }, unchanged_ms))
        << "Enter closed the busy tab";
    d.keys(id, "ctrl+shift+w");
    ASSERT_TRUE(settled_shot(d, id, card, card_shown, 300)) << "no card the second time";
    std::this_thread::sleep_for(std::chrono::milliseconds(card_settle_ms));
    d.keys(id, "Tab");
    d.keys(id, "Return");
    EXPECT_TRUE(p.saved("win.0.tabs", "1")) << kivo_test::file_text(p.session);
    // At its prompt the shell is not busy: another new tab closes at once. The new shell
    // says its process; it is at its prompt once it reads the terminal as its foreground
    // process and the window has drawn that prompt (its marks come with it).
    d.keys(id, "ctrl+shift+t");
    ASSERT_TRUE(p.saved("win.0.tabs", "2"));
    const std::string shell = shell_pid(p, d, id, "second.txt");
    ASSERT_FALSE(shell.empty());
    EXPECT_TRUE(wait_for([&] { return reads_at_prompt(std::stoi(shell)); }, 30000));
    ASSERT_TRUE(settled_shot(
        d, id, calm, [](auto&) { return true; }, 300));
    d.keys(id, "ctrl+shift+w");
    EXPECT_TRUE(p.saved("win.0.tabs", "1", 10000));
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

// "Restart KivoTerm, every split kept running": the program starts itself again and quits;
// the new one shows the same split, whose shell is the same process, and keeps it running
// (asked through the control port, with a key of the read scope).
TEST_F(KivotermWindow, RestartKeepsSplits) {
    Homes h;
    Program p(h);
    const std::string key = "kc_" + std::string(48, '5');
    ASSERT_TRUE(read_key_give(h, key));
    auto splits = [&] {
        return finish(start({"ctl", "--key", key, "splits"}, h.env(), h.home.path)).out;
    };
    std::string id;
    ASSERT_TRUE(shown(p, id, {"--keys", "tab,enter"},
                      "key.restart_keeping = Ctrl+Shift+F11\nai_control = on\n"));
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

} // namespace

// The program's side of the mouse: a raw-tty logger that asks for its cell size, then takes
// its mouse mode (or a line of text to show) from a command file, acknowledges each in its log
// and logs every byte it gets as hex.
constexpr const char* mouse_logger = R"(import os, sys, time, tty, select, threading
log = open(sys.argv[1], "a", buffering=1)
command_file = sys.argv[2]
tty.setraw(0)
os.write(1, b"\033[?25l\033[H\033[2J\033[16t")
got = b""
while not got.endswith(b"t"):
    got += os.read(0, 1)
log.write("cell " + got[2:-1].decode() + "\n")
last = ""
while True:
    r, _, _ = select.select([0], [], [], 0.05)
    if r:
        b = os.read(0, 4096)
        if not b:
            break
        log.write(" ".join("%02x" % c for c in b) + " ")
        log.flush()
        continue
    try:
        command = open(command_file).read()
    except OSError:
        continue
    if command == last or not command.endswith("\n"):
        continue
    last = command
    word, _, arg = command.split("\n")[0].strip().partition(" ")
    if word == "mode":
        os.write(1, b"\033[?9;1000;1002;1003;1006;1015l")
        if arg:
            os.write(1, b"\033[?" + arg.encode() + b"h")
    elif word == "text":
        row, _, text = arg.partition(" ")
        os.write(1, b"\033[" + row.encode() + b";1H" + text.encode())
    elif word == "link":
        row, _, address = arg.partition(" ")
        os.write(1, b"\033[" + row.encode() + b";1H\033]8;;" + address.encode() +
                 b"\033\\here\033]8;;\033\\")
    elif word == "title":
        os.write(1, b"\033]2;" + arg.encode() + b"\007")
    elif word == "lines":
        os.write(1, b"\033[2J\033[H" + b"".join(b"line %d\r\n" % i for i in range(1, int(arg) + 1)))
    elif word == "flood":
        def flood(seconds):
            end, n = time.time() + seconds, 0
            while time.time() < end:
                n += 1
                os.write(1, b"\033[32mflood\033[m line %d of output beside the input\r\n" % n)
                time.sleep(0.001)
        threading.Thread(target=flood, args=(float(arg),), daemon=True).start()
    elif word == "size":
        cols, rows = os.get_terminal_size(0)
        log.write("\ncolumns %d rows %d" % (cols, rows))
    log.write("\n" + command.replace("\n", " ").strip() + " done\n")
)";

std::string hex_of(std::string_view bytes) {
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x ", c);
        out += two;
    }
    return out;
}

// Reports as xterm sends them: the legacy form (X10, normal, button and any-event modes), SGR
// and urxvt. Column and row are zero-based.
std::string report_legacy(int code, int col, int row) {
    return hex_of(std::string("\033[M") + char(32 + code) + char(33 + col) + char(33 + row));
}
std::string report_sgr(int code, int col, int row, bool press) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "\033[<%d;%d;%d%c", code, col + 1, row + 1, press ? 'M' : 'm');
    return hex_of(buf);
}
std::string report_urxvt(int code, int col, int row) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "\033[%d;%d;%dM", code + 32, col + 1, row + 1);
    return hex_of(buf);
}

// A program in a window that runs the mouse logger: its commands and what it got for
// xdotool actions, and the cell under a point found by clicking it in SGR mode.
struct Logged {
    const Desktop& d;
    std::string id, log, commands;
    int serial = 0;
    int cell_w = 0, cell_h = 0;
    int x = 200, y = 120, col = -1, row = -1;
    // Waits for the logger's cell size; false when it never came.
    bool ready() {
        if (!wait_for([&] { return kivo_test::file_text(log).find("cell ") != std::string::npos; },
                      20000))
            return false;
        return std::sscanf(kivo_test::file_text(log).c_str(), "cell 6;%d;%d", &cell_h, &cell_w) ==
               2;
    }
    bool command(const std::string& c) {
        // Numbered, so that each is new to the logger and its answer cannot be an old one.
        std::string ack = " " + std::to_string(++serial) + " done\n";
        if (!base::write_file_atomic(commands, c + "\n" + std::to_string(serial) + "\n", 0644))
            return false;
        return wait_for([&] { return kivo_test::file_text(log).ends_with(ack); }, 30000);
    }
    // `ms` bounds the wait for the expected end: long for bytes that must come, short for an
    // end that must not.
    std::string got_for(const std::string& actions, const std::string& expect_end, int ms = 30000) {
        size_t before = kivo_test::file_text(log).size();
        d.xdotool("windowactivate --sync " + id);
        d.xdotool(actions);
        // Nothing expected: the actions only need to have been taken.
        if (!expect_end.empty())
            wait_for([&] { return kivo_test::file_text(log).substr(before).ends_with(expect_end); },
                     ms);
        // Bytes that follow the expected ones, which must not come, are caught with them.
        const size_t got = kivo_test::file_text(log).size();
        never_within([&] { return kivo_test::file_text(log).size() != got; }, trailing_bytes_ms);
        return kivo_test::file_text(log).substr(before);
    }
    std::string move_to(int px, int py) const {
        return "mousemove --window " + id + " " + std::to_string(px) + " " + std::to_string(py) +
               " ";
    }
    bool find_cell() {
        if (!command("mode 1000;1006")) return false;
        // The program has asked for reports, but a hosted split's window learns the mode with
        // the next frame from the session host: on a loaded machine the first click can still
        // be the window's own (a click that selects nothing), so it is tried again.
        bool found = false;
        for (int attempt = 0; attempt < 3 && !found; ++attempt) {
            std::string hex = got_for(move_to(x, y) + "click 1", "6d ");
            std::string bytes;
            for (size_t i = 0; i + 2 <= hex.size(); i += 3)
                bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
            found = std::sscanf(bytes.c_str(), "\033[<0;%d;%dM", &col, &row) == 2;
        }
        if (!found) return false;
        --col, --row;
        // So the next click is a click of its own.
        past_double_click();
        return true;
    }
};

// The mouse logger's record for kivoterm started in these homes.
Logged mouse_logged(const Desktop& d, const Homes& h) {
    return {d, "", h.home.path + "/mouse.log", h.home.path + "/commands"};
}

// kivoterm started with the mouse logger as its split's program under these settings, its
// window shown and the logger's cell size read; or why not.
testing::AssertionResult logger_started(const Desktop& d, const Homes& h, Program& p, Logged& k,
                                        const std::string& kivorc = {}) {
    if (!base::write_file_atomic(h.home.path + "/mlog.py", mouse_logger, 0644))
        return testing::AssertionFailure() << "the logger could not be written";
    p.begin(d, {"-e", "/usr/bin/python3", h.home.path + "/mlog.py", k.log, k.commands}, kivorc);
    k.id = d.window_id();
    if (k.id.empty()) return testing::AssertionFailure() << "no window shown: " << p.end().err;
    if (!k.ready()) return testing::AssertionFailure() << p.end().err;
    return testing::AssertionSuccess();
}

struct Mouse_Row {
    const char* mode;
    std::string actions, want;
};

// The rows for the cell under (x, y) of the program: the actions and the bytes xterm sends.
std::vector<Mouse_Row> mouse_rows(const Logged& l) {
    int col = l.col, row = l.row;
    std::string at = l.move_to(l.x, l.y), one_right = l.move_to(l.x + l.cell_w, l.y),
                two_right = l.move_to(l.x + 2 * l.cell_w, l.y);
    return {
        {"1000;1006", at + "click 1",
         report_sgr(0, col, row, true) + report_sgr(0, col, row, false)},
        {"1000;1006", at + "click 2",
         report_sgr(1, col, row, true) + report_sgr(1, col, row, false)},
        {"1000;1006", at + "click 3",
         report_sgr(2, col, row, true) + report_sgr(2, col, row, false)},
        {"1000;1006", at + "click 4 click 5",
         report_sgr(64, col, row, true) + report_sgr(65, col, row, true)},
        {"1000", at + "click 1", report_legacy(0, col, row) + report_legacy(3, col, row)},
        {"1000", at + "click 4", report_legacy(64, col, row)},
        {"9", at + "click 1", report_legacy(0, col, row)},
        {"1000;1015", at + "click 1", report_urxvt(0, col, row) + report_urxvt(3, col, row)},
        {"1002;1006", at + "mousedown 1 " + two_right + "mouseup 1",
         report_sgr(0, col, row, true) + report_sgr(32, col + 2, row, true) +
             report_sgr(0, col + 2, row, false)},
        // Motion is reported on a cell other than the last report's (the drag's release).
        {"1003;1006", one_right + "sleep 0.2 " + two_right,
         report_sgr(35, col + 1, row, true) + report_sgr(35, col + 2, row, true)},
        {"1000;1006", at + "keydown shift click 1 keyup shift", ""},
    };
}

// Settings that hand every button, a plain click and each wheel notch to the program, as
// xterm does.
constexpr const char* every_button_to_the_program =
    "right_click = program\nmiddle_click = program\ndrag_selects = off\n"
    "multi_click_select = never\nwheel_lines = 1\n";

// Runs the rows in the logged program; what it got for each.
std::vector<std::string> mouse_rows_run(Logged& l) {
    std::vector<std::string> got;
    for (const Mouse_Row& r : mouse_rows(l)) {
        // From a known place, then the mode; clicks a double-click time apart.
        l.d.xdotool(l.move_to(l.x, l.y));
        past_double_click();
        if (!l.command(std::string("mode ") + r.mode)) {
            got.push_back("(the logger did not take the mode)");
            continue;
        }
        // A row that wants nothing waits for an end that never comes: what it proves is that
        // no report comes in that time.
        got.push_back(r.want.empty() ? l.got_for(r.actions, "xx", unchanged_ms)
                                     : l.got_for(r.actions, r.want));
    }
    return got;
}

// Mouse reports byte for byte as xterm sends them for the same pointer actions under the same
// display, with the settings that hand every button to the program (a shift click reaches no
// program in either); then, in kivoterm, a double click selects a word, Ctrl+Shift+C copies it
// and Ctrl+Shift+V pastes it back (the private clipboard of test runs), and Ctrl+C with a
// selection copies it and sends nothing, without one it sends 0x03.
TEST_F(KivotermWindow, MouseReportsAndSelection) {
    Homes h;
    Program p(h);
    Logged k = mouse_logged(d, h);
    ASSERT_TRUE(logger_started(d, h, p, k, every_button_to_the_program));
    ASSERT_TRUE(k.find_cell()) << kivo_test::file_text(k.log);
    std::vector<Mouse_Row> rows = mouse_rows(k);
    std::vector<std::string> got = mouse_rows_run(k);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(got[i], rows[i].want)
            << "kivoterm, mode " << rows[i].mode << ": " << rows[i].actions;

    // The same rows in xterm, the reference for the bytes.
    if (kivo_test::command_output("command -v xterm").empty()) {
        ADD_FAILURE() << "xterm is not installed: the rows were not compared with it";
    } else {
        Logged x{d, "", h.home.path + "/xterm.log", h.home.path + "/xterm-commands"};
        std::string script = h.home.path + "/mlog.py";
        pid_t xterm = fork();
        if (xterm == 0) {
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            setenv("DISPLAY", d.x.display.c_str(), 1);
            // Window operations allowed, so it answers the logger's question for its cell size.
            execlp("xterm", "xterm", "-xrm", "XTerm*allowWindowOps: true", "-geometry",
                   "80x24+300+200", "-title", "xterm-peer", "-e", "/usr/bin/python3",
                   script.c_str(), x.log.c_str(), x.commands.c_str(), (char*)nullptr);
            _exit(127);
        }
        x.id = d.window_id("^xterm-peer$");
        if (x.id.empty() || !x.ready() || !x.find_cell()) {
            ADD_FAILURE() << "xterm did not run the logger: " << kivo_test::file_text(x.log);
        } else {
            std::vector<Mouse_Row> xrows = mouse_rows(x);
            std::vector<std::string> xgot = mouse_rows_run(x);
            for (size_t i = 0; i < xrows.size(); ++i)
                EXPECT_EQ(xgot[i], xrows[i].want)
                    << "xterm, mode " << xrows[i].mode << ": " << xrows[i].actions;
        }
        if (xterm > 0) {
            kill(xterm, SIGTERM);
            waitpid(xterm, nullptr, 0);
        }
    }

    // Selection and copy, with no mode: the word under the pointer.
    ASSERT_TRUE(k.command("mode"));
    ASSERT_TRUE(k.command("text " + std::to_string(k.row + 1) + " alpha beta gamma"));
    std::string on_beta = k.move_to(k.x + int((7.5 - k.col) * k.cell_w), k.y);
    std::string text =
        k.got_for(on_beta + "click --repeat 2 --delay 80 1 key ctrl+shift+c key ctrl+shift+v",
                  hex_of("beta"));
    EXPECT_EQ(text, hex_of("beta"));
    std::string on_gamma = k.move_to(k.x + int((13.5 - k.col) * k.cell_w), k.y);
    text = k.got_for(on_gamma + "click --repeat 2 --delay 80 1 key ctrl+c key ctrl+shift+v",
                     hex_of("gamma"));
    EXPECT_EQ(text, hex_of("gamma"));
    text = k.got_for("key ctrl+c", "03 ");
    EXPECT_EQ(text, "03 ");
    // The desktop's clipboard saw none of it.
    EXPECT_EQ(d.run_here("xclip -o -selection clipboard 2>/dev/null"), "");
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// Keys, clicks, the wheel and releases while the split's program floods the window with output:
// the loop then draws pass after pass, waking for the output more often than for the window
// system, and each event must still be handed out in the pass it comes in, not once the output
// stops (the flood lasts longer than a row may take).
TEST_F(KivotermWindow, InputWhileTheSplitFloods) {
    Homes h;
    Program p(h);
    Logged k = mouse_logged(d, h);
    ASSERT_TRUE(logger_started(d, h, p, k, every_button_to_the_program));
    ASSERT_TRUE(k.find_cell()) << kivo_test::file_text(k.log);
    ASSERT_TRUE(k.command("mode 1000;1006"));
    ASSERT_TRUE(k.command("flood 60"));
    int col = k.col, row = k.row;
    std::string at = k.move_to(k.x, k.y);
    struct Row {
        const char* what;
        std::string actions, want;
    };
    const Row rows[] = {
        {"keys", "key a key b key c", hex_of("abc")},
        {"a click, press and release", at + "click 1",
         report_sgr(0, col, row, true) + report_sgr(0, col, row, false)},
        {"the right button", at + "click 3",
         report_sgr(2, col, row, true) + report_sgr(2, col, row, false)},
        {"the wheel", at + "click 4 click 5",
         report_sgr(64, col, row, true) + report_sgr(65, col, row, true)},
        {"a held press, then keys, then its release", at + "mousedown 1 key x mouseup 1",
         report_sgr(0, col, row, true) + hex_of("x") + report_sgr(0, col, row, false)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        past_double_click();
        EXPECT_EQ(k.got_for(r.actions, r.want), r.want);
    }
    Ran end = p.end();
    EXPECT_EQ(end.status, 0) << end.err;
}

// Copy and paste through the desktop's clipboard, with xclip and xsel as the other programs:
// a selected word is what xclip reads from PRIMARY, a copied one from CLIPBOARD; text xclip
// puts on CLIPBOARD is pasted by Ctrl+Shift+V and what xsel puts on PRIMARY by the middle
// button, as xterm does, in brackets when the program asked for bracketed paste.
TEST_F(KivotermWindow, DesktopClipboard) {
    for (const char* tool : {"xclip", "xsel"})
        if (kivo_test::command_output(std::string("command -v ") + tool).empty())
            GTEST_SKIP() << tool << " is not installed";
    Homes h;
    Program p(h);
    p.private_clipboard = false;
    Logged k = mouse_logged(d, h);
    ASSERT_TRUE(logger_started(d, h, p, k));
    ASSERT_TRUE(k.find_cell()) << kivo_test::file_text(k.log);
    ASSERT_TRUE(k.command("mode 2004"));
    ASSERT_TRUE(k.command("text " + std::to_string(k.row + 1) + " alpha beta gamma"));
    std::string on_beta = k.move_to(k.x + int((7.5 - k.col) * k.cell_w), k.y);
    k.got_for(on_beta + "click --repeat 2 --delay 80 1", "");
    EXPECT_TRUE(
        wait_for([&] { return d.run_here("xclip -o -selection primary") == "beta"; }, 30000))
        << d.run_here("xclip -o -selection primary");
    k.got_for("key ctrl+shift+c", "");
    EXPECT_TRUE(
        wait_for([&] { return d.run_here("xclip -o -selection clipboard") == "beta"; }, 30000))
        << d.run_here("xclip -o -selection clipboard");
    std::string on_gamma = k.move_to(k.x + int((13.5 - k.col) * k.cell_w), k.y);
    k.got_for(on_gamma + "click --repeat 2 --delay 80 1 key ctrl+c", "");
    EXPECT_TRUE(
        wait_for([&] { return d.run_here("xclip -o -selection clipboard") == "gamma"; }, 30000));
    // Both stay behind to serve their selections, with no output of ours held open.
    d.run_here("printf 'from xclip' | xclip -i -selection clipboard >/dev/null 2>&1");
    d.run_here("printf 'from xsel' | xsel -p -i >/dev/null 2>&1");
    std::string pasted = hex_of("\033[200~from xclip\033[201~");
    EXPECT_EQ(k.got_for("key ctrl+shift+v", pasted), pasted);
    past_double_click();
    std::string primary = hex_of("\033[200~from xsel\033[201~");
    EXPECT_EQ(k.got_for(k.move_to(k.x, k.y) + "click 2", primary), primary);
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// Control+click on a hyperlink hands its address to xdg-open (a recording stand-in first on
// the search path), a program's file that is not safe to open is not handed on; the text size
// keys write the new size to kivorc and the split's program gets the columns that fit.
TEST_F(KivotermWindow, LinksAndTextSize) {
    Homes h;
    Program p(h);
    std::string bin = h.home.path + "/bin", opened = h.home.path + "/opened";
    fs::create_directories(bin);
    ASSERT_TRUE(base::write_file_atomic(bin + "/xdg-open",
                                        "#!/bin/sh\necho \"$@\" >> '" + opened + "'\n", 0755));
    p.more_env = {"PATH=" + bin + ":/usr/bin:/bin"};
    Logged k = mouse_logged(d, h);
    ASSERT_TRUE(logger_started(d, h, p, k, "font_px = 16\n"));
    ASSERT_TRUE(k.find_cell()) << kivo_test::file_text(k.log);
    ASSERT_TRUE(k.command("mode"));
    // The first cell of the row: the link's text starts there.
    std::string on_link = k.move_to(k.x - k.col * k.cell_w + k.cell_w / 2, k.y);
    struct Case {
        std::string address;
        bool opened;
    };
    const Case cases[] = {
        {"https://kivo.example/a?b=1", true},
        {"file:///tmp/x%2Esh", false},
        {"file:///tmp/x.sh#a", false},
        {"ftp://kivo.example/a", false},
        {"file://localhost" + h.home.path + "/mlog.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_TRUE(k.command("link " + std::to_string(k.row + 1) + " " + c.address));
        past_double_click();
        size_t before = kivo_test::file_text(opened).size();
        k.got_for(on_link + "keydown ctrl click 1 keyup ctrl", "");
        if (c.opened) {
            EXPECT_TRUE(
                wait_for([&] { return kivo_test::file_text(opened).size() > before; }, 30000));
            EXPECT_EQ(kivo_test::file_text(opened).substr(before), c.address + "\n");
        } else {
            EXPECT_TRUE(never_within([&] { return kivo_test::file_text(opened).size() != before; },
                                     unchanged_ms))
                << kivo_test::file_text(opened).substr(before);
        }
    }
    // Text size: the setting as kivorc keeps it, and the columns the program is given.
    std::string kivorc = h.home.path + "/config/kivorc";
    auto font_px = [&] {
        std::string text = kivo_test::file_text(kivorc);
        size_t at = text.find("font_px");
        if (at == std::string::npos) return std::string();
        size_t eq = text.find('=', at), nl = text.find('\n', at);
        std::string v = text.substr(eq + 1, nl - eq - 1);
        v.erase(0, v.find_first_not_of(' '));
        return v;
    };
    auto columns = [&] {
        k.command("size");
        std::string text = kivo_test::file_text(k.log);
        size_t at = text.rfind("columns ");
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 8);
    };
    int at_16 = columns();
    k.got_for("key ctrl+equal ctrl+equal", "");
    EXPECT_TRUE(wait_for([&] { return font_px() == "18"; }, 30000)) << kivo_test::file_text(kivorc);
    EXPECT_TRUE(wait_for([&] { return columns() < at_16; }, 30000));
    k.got_for("key ctrl+0", "");
    EXPECT_TRUE(wait_for([&] { return font_px() == "16"; }, 30000)) << kivo_test::file_text(kivorc);
    EXPECT_TRUE(wait_for([&] { return columns() == at_16; }, 30000));
    for (int i = 0; i < 9; ++i) k.got_for("key ctrl+minus", "");
    EXPECT_TRUE(wait_for([&] { return font_px() == "8"; }, 30000)) << kivo_test::file_text(kivorc);
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// The divider between two splits: a double click sets it to the middle, a drag moves it; both
// reach session.ini.
TEST_F(KivotermWindow, DividerClicks) {
    Homes h;
    Program p(h);
    std::string id;
    ASSERT_TRUE(shown(p, id, {}));
    const Step two_splits[] = {
        {"the first split", {}, "win.0.tab.0.layout", "L"},
        {"divided and the divider moved left twice",
         {keys("ctrl+shift+e alt+shift+Left alt+shift+Left")},
         "win.0.tab.0.layout",
         "R0.433(L,L)"},
    };
    ASSERT_TRUE(drive(p, id, two_splits));
    int width = 0, height = 0;
    std::string geometry = d.xdotool("getwindowgeometry " + id);
    size_t at = geometry.find("Geometry: ");
    ASSERT_NE(at, std::string::npos) << geometry;
    ASSERT_EQ(std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height), 2);
    // The gap of 8 pixels after the first split's share of the width less the gap.
    auto divider_x = [&](float ratio) { return int(ratio * float(width - 8) + 4); };
    auto on_divider = [&](float ratio) {
        return "mousemove --window " + id + " " + std::to_string(divider_x(ratio)) + " " +
               std::to_string(height / 2);
    };
    const Step clicks[] = {
        {"a double click sets it to the middle",
         {on_divider(0.433f) + " click --repeat 2 --delay 80 1"},
         "win.0.tab.0.layout",
         "R0.500(L,L)"},
        {"a drag moves it",
         {on_divider(0.5f) + " mousedown 1 " + on_divider(0.7f) + " mouseup 1"},
         "win.0.tab.0.layout",
         "R0.700(L,L)",
         true},
    };
    EXPECT_TRUE(drive(p, id, clicks));
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// The tab strip at scale 1 (tabs 90 px wide from x 8, 2 px apart, the new-tab button 8 px after
// the last): its new-tab button makes a tab, a middle click closes one, a double click renames
// one in place, dragging the current tab past its neighbour's middle reorders them, and the tab
// list filtered by a typed word opens the one tab left, and the command palette runs the top row
// for the letters typed; each read back from session.ini.
TEST_F(KivotermWindow, TabStripClicks) {
    Homes h;
    Program p(h);
    // Two tabs with short names, so that both take the narrowest width whatever the face.
    const std::string dir = h.home.path;
    fs::create_directories(dir + "/state");
    ASSERT_TRUE(base::write_file_atomic(
        dir + "/state/session.ini",
        "windows=1\nwin.key=0\nwin.0.w=960\nwin.0.h=600\nwin.0.tabs=2\nwin.0.tab.active=1\n"
        "win.0.tab.0.name=a\nwin.0.tab.0.layout=L\nwin.0.tab.0.split.0=" +
            dir + "|0\nwin.0.tab.1.name=b\nwin.0.tab.1.layout=L\nwin.0.tab.1.split.0=" + dir +
            "|0\n",
        0600));
    std::string id;
    ASSERT_TRUE(shown(p, id, {}, "sessions_host = off\n", kivo_test::program, "^b( · .*)?$"));
    // At x on the strip (its middle height), then what the button does.
    auto on_strip = [&](int x, const std::string& what) {
        return "mousemove --window " + id + " " + std::to_string(x) + " 21 " + what;
    };
    const int new_tab_button = 8 + 2 * 92 + 14, third_tab = 8 + 2 * 92 + 30, first_tab = 8 + 30;
    const Step steps[] = {
        {"started on the second tab", {}, "win.0.tab.1.name", "b"},
        {"the new-tab button makes a tab",
         {on_strip(new_tab_button, "click 1")},
         "win.0.tab.2.layout",
         "L"},
        {"a middle click closes it", {on_strip(third_tab, "click 2")}, "win.0.tab.2.layout", ""},
        {"a double click renames a tab in place",
         {on_strip(first_tab, "click --repeat 2 --delay 80 1"), "type --delay 30 docs",
          "key Return"},
         "win.0.tab.0.name",
         "docs",
         true},
        {"dragging it past its neighbour's middle puts it after",
         {on_strip(first_tab, "mousedown 1 mousemove --window " + id +
                                  " 130 21 mousemove --window " + id + " 170 21 mouseup 1")},
         "win.0.tab.1.name",
         "docs",
         true},
        {"and the neighbour first", {}, "win.0.tab.0.name", "b"},
        // A filter leaves one row of the tab list; Enter opens its tab.
        {"the tab list opens the tab its filter leaves",
         {keys("alt+shift+a"), "type --delay 30 b", "key Return"},
         "win.0.tab.active",
         "0"},
        {"the command palette runs the top row for the letters typed",
         {keys("ctrl+shift+p"), "type --delay 30 'new tab'", "key Return"},
         "win.0.tabs",
         "3"},
        {"a double click on the empty strip of a window with a title bar makes a tab",
         {on_strip(700, "click --repeat 2 --delay 80 1")},
         "win.0.tabs",
         "4",
         true},
        // "/pin" leaves one entry of the tab's menu.
        {"a right click on a tab opens its menu, and Enter pins it",
         {on_strip(first_tab, "click 3"), "type --delay 30 /pin", "key Return"},
         "win.0.tab.0.pinned",
         "yes",
         true},
    };
    EXPECT_TRUE(drive(p, id, steps));
    // The window menu from the keys: "/spl" leaves the split entries, Enter splits right.
    d.keys(id, "shift+F10");
    d.xdotool("type --delay 30 /spl");
    d.xdotool("key Return");
    EXPECT_TRUE(wait_for(
        [&] { return kivo_test::file_text(p.session).find(".split.1=") != std::string::npos; },
        30000))
        << kivo_test::file_text(p.session);
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// With the default settings, in a program that takes the mouse: a plain click reaches it as
// press and release once released; a quick second press on the same cell of the main screen
// selects the word instead of reporting; a drag selects; a notch of the wheel gives as many
// reports as `wheel_lines`.
TEST_F(KivotermWindow, MouseDefaults) {
    Homes h;
    Program p(h);
    Logged k = mouse_logged(d, h);
    ASSERT_TRUE(logger_started(d, h, p, k));
    ASSERT_TRUE(k.find_cell()) << kivo_test::file_text(k.log);
    int col = k.col, row = k.row;
    ASSERT_TRUE(k.command("text " + std::to_string(row + 1) + " alpha beta gamma"));
    ASSERT_TRUE(k.command("mode 1000;1006"));
    std::string on_beta = k.move_to(k.x + int((7.5 - col) * k.cell_w), k.y);
    std::string click = k.got_for(k.move_to(k.x, k.y) + "click 1", "6d ");
    EXPECT_EQ(click, report_sgr(0, col, row, true) + report_sgr(0, col, row, false));
    past_double_click();
    // The first click of the pair is reported whole; the second press selects "beta", which
    // copied and pasted reaches the program as text.
    std::string got = k.got_for(on_beta + "click --repeat 2 --delay 80 1 key ctrl+shift+c "
                                          "key ctrl+shift+v",
                                hex_of("beta"));
    EXPECT_TRUE(got.starts_with("1b 5b 3c 30 3b")) << got;
    EXPECT_TRUE(got.ends_with("6d " + hex_of("beta"))) << got;
    size_t reports = 0;
    for (size_t at = got.find("1b 5b 3c"); at != std::string::npos;
         at = got.find("1b 5b 3c", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << got;
    past_double_click();
    // A drag from "alpha" to "beta" selects; nothing is reported.
    std::string from = k.move_to(k.x - col * k.cell_w + k.cell_w / 2, k.y);
    std::string to = k.move_to(k.x + int((8.5 - col) * k.cell_w), k.y);
    got = k.got_for(from + "mousedown 1 " + to + "mouseup 1 key ctrl+shift+c key ctrl+shift+v",
                    hex_of("alpha bet"));
    EXPECT_EQ(got, hex_of("alpha bet"));
    // One notch: three reports.
    got = k.got_for(k.move_to(k.x, k.y) + "click 5", report_sgr(65, col, row, true));
    EXPECT_EQ(got, report_sgr(65, col, row, true) + report_sgr(65, col, row, true) +
                       report_sgr(65, col, row, true));
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// A plain click, held back and then sent to the program whole, clears the selection there was
// in the window's own sessions: Ctrl+C after it is the program's 0x03 (with a selection left it
// would copy instead and send nothing).
TEST_F(KivotermWindow, HeldClickClearsTheSelection) {
    Homes h;
    Program p(h);
    Logged k = mouse_logged(d, h);
    ASSERT_TRUE(logger_started(d, h, p, k, "sessions_host = off\n"));
    ASSERT_TRUE(k.find_cell()) << kivo_test::file_text(k.log);
    int col = k.col, row = k.row;
    ASSERT_TRUE(k.command("text " + std::to_string(row + 1) + " alpha beta gamma"));
    ASSERT_TRUE(k.command("mode 1000;1006"));
    std::string from = k.move_to(k.x - col * k.cell_w + k.cell_w / 2, k.y);
    std::string to = k.move_to(k.x + int((8.5 - col) * k.cell_w), k.y);
    std::string got =
        k.got_for(from + "mousedown 1 " + to + "mouseup 1 key ctrl+shift+c key ctrl+shift+v",
                  hex_of("alpha bet"));
    ASSERT_EQ(got, hex_of("alpha bet"));
    // So the click is not the second of a double click.
    past_double_click();
    got = k.got_for(k.move_to(k.x, k.y) + "click 1", "6d ");
    EXPECT_EQ(got, report_sgr(0, col, row, true) + report_sgr(0, col, row, false));
    EXPECT_EQ(k.got_for("key ctrl+c", "03 "), "03 ");
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// The window's title: the program's title (OSC 2) followed by the title bar's items, the tab's
// name in its place once the tab has one, and the window system told only of changes (counted
// with xprop -spy).
TEST_F(KivotermWindow, WindowTitle) {
    if (kivo_test::command_output("command -v xprop").empty())
        GTEST_SKIP() << "xprop is not installed";
    Homes h;
    Program p(h);
    Logged k = mouse_logged(d, h);
    ASSERT_TRUE(logger_started(d, h, p, k));
    auto name = [&] {
        std::string n = d.xdotool("getwindowname " + k.id);
        return n.substr(0, n.find('\n'));
    };
    // No title from the program: the name, then the program and the folder.
    std::string folder = h.home.path.substr(h.home.path.rfind('/') + 1);
    EXPECT_TRUE(wait_for([&] { return name() == "KivoTerm · python3 · " + folder; }, 30000))
        << name();
    ASSERT_TRUE(k.command("title notes for today"));
    EXPECT_TRUE(wait_for([&] { return name() == "notes for today · python3 · " + folder; }, 30000))
        << name();
    // While nothing changes, the title is not set again; one change is one new value. xprop
    // says the name it finds first, then a line for each time the name is set (it ends with
    // the display, or its time limit, after the test).
    std::string spy = h.home.path + "/spy";
    std::string command = "DISPLAY=" + d.x.display + " timeout 60 xprop -spy -id " + k.id +
                          " WM_NAME > " + spy + " 2>/dev/null &";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto seen_lines = [&] {
        std::string seen = kivo_test::file_text(spy);
        return std::count(seen.begin(), seen.end(), '\n');
    };
    ASSERT_TRUE(wait_for([&] { return seen_lines() >= 1; }, 30000)) << "xprop says nothing";
    EXPECT_TRUE(never_within([&] { return seen_lines() > 1; }, unchanged_ms))
        << "set again unchanged: " << kivo_test::file_text(spy);
    ASSERT_TRUE(k.command("title changed once"));
    EXPECT_TRUE(wait_for(
        [&] { return kivo_test::file_text(spy).find("changed once") != std::string::npos; }, 30000))
        << kivo_test::file_text(spy);
    EXPECT_TRUE(never_within([&] { return seen_lines() > 2; }, unchanged_ms))
        << "set more than once: " << kivo_test::file_text(spy);
    EXPECT_EQ(seen_lines(), 2) << kivo_test::file_text(spy);
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// The wheel over the scroll-back of a program that printed 500 numbered lines: four notches up
// put the top row 12 lines back (wheel_lines 3) and one down leaves it 9 back, with smooth
// scrolling on and off, each read back exactly by double-clicking the top row and pasting the
// copy; Control and two notches leave a text size two pixels larger.
TEST_F(KivotermWindow, WheelScrollsTheView) {
    for (const char* smooth : {"on", "off"}) {
        SCOPED_TRACE(std::string("smooth_scroll = ") + smooth);
        Homes h;
        Program p(h);
        Logged k = mouse_logged(d, h);
        // No load meters, whose figures would keep the screen from coming to rest.
        ASSERT_TRUE(logger_started(d, h, p, k,
                                   std::string("font_px = 16\nwheel_lines = 3\nsystem_meters = "
                                               "off\nsmooth_scroll = ") +
                                       smooth + "\n"));
        ASSERT_TRUE(k.find_cell()) << kivo_test::file_text(k.log);
        // No mouse reports, and pastes in brackets: a paste's end shows when it has all come.
        ASSERT_TRUE(k.command("mode 2004"));
        ASSERT_TRUE(k.command("lines 500"));
        // The top row's number: a double click takes the word under it ("line N" gives N).
        int top_y = k.y - k.row * k.cell_h;
        std::string on_number = k.move_to(k.x - k.col * k.cell_w + 6 * k.cell_w, top_y);
        const std::string paste_start = hex_of("\033[200~"), paste_end = hex_of("\033[201~");
        auto top_number = [&] {
            // The view at rest first: a glide still moving would put another row under the
            // pointer.
            settled_shot(
                d, k.id, h.home.path + "/view.png", [](auto&) { return true; }, 300);
            std::string got = k.got_for(on_number + "click --repeat 2 --delay 80 1 key "
                                                    "ctrl+shift+c key ctrl+shift+v",
                                        paste_end);
            size_t from = got.find(paste_start), to = got.rfind(paste_end);
            std::string text;
            if (from != std::string::npos && to != std::string::npos && to > from)
                for (size_t i = from + paste_start.size(); i + 2 <= to; i += 3)
                    text += char(std::stoi(got.substr(i, 2), nullptr, 16));
            // Back to the live screen (the paste asked for it; a split in the session host may
            // only get there with the program's next output).
            k.got_for("key shift+End", "");
            past_double_click();
            return std::atoi(text.c_str());
        };
        int live = top_number();
        ASSERT_GT(live, 400);
        k.got_for(k.move_to(k.x, k.y) + "click --repeat 4 --delay 40 4", "");
        EXPECT_EQ(top_number(), live - 12);
        k.got_for(k.move_to(k.x, k.y) + "click --repeat 4 --delay 40 4 sleep 0.5 click 5", "");
        EXPECT_EQ(top_number(), live - 9);
        k.got_for("key shift+End", "");
        EXPECT_EQ(top_number(), live);
        k.got_for(k.move_to(k.x, k.y) + "keydown ctrl click --repeat 2 --delay 60 4 keyup ctrl",
                  "");
        EXPECT_TRUE(wait_for(
            [&] {
                return kivo_test::file_text(h.home.path + "/config/kivorc").find("font_px = 18") !=
                       std::string::npos;
            },
            5000))
            << kivo_test::file_text(h.home.path + "/config/kivorc");
        Ran r = p.end();
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// The scroll bar shown always, over a split scrolled a third back into 90 lines of scroll-back
// with error and warning lines, against test/golden/scrollbar_always.png (the thumb's place and
// length, the ticks); test/golden/regenerate-scrollbar.sh writes the picture again.
TEST_F(KivotermWindow, ScrollBarGolden) {
    if (kivo_test::command_output("command -v compare").empty())
        GTEST_SKIP() << "ImageMagick is not installed";
    Homes h;
    Program p(h);
    const std::string go = h.home.path + "/go", done = h.home.path + "/done",
                      size = h.home.path + "/size";
    // The lines are printed once the window has its size: as many as the rows and 90 more, so
    // 90 lines go to the scroll-back; every 17th names an error, every 17th from 5 a warning.
    // While it waits the script says the size of its terminal.
    const std::string script =
        "while [ ! -e " + go + " ]; do stty size > " + size + ".new; mv " + size + ".new " + size +
        "; sleep 0.1; done; r=$(stty size | cut -d' ' -f1); "
        "n=$((r + 89)); i=1; while [ $i -le $n ]; do case $((i % 17)) in "
        "0) echo \"line $i: error: the step failed\";; "
        "5) echo \"line $i: warning: check the input\";; *) echo \"line $i\";; esac; "
        "i=$((i + 1)); done; printf 'line end'; : > " +
        done + "; sleep 600";
    p.begin(d, {"-e", "/bin/sh", "-c", script},
            "scrollbar = always\nsmooth_scroll = off\nwheel_lines = 3\nblink_ms = 0\n"
            "font_px = 16\nsystem_meters = off\n");
    std::string id = d.window_id();
    ASSERT_FALSE(id.empty()) << "no window shown: " << p.end().err;
    // Placed at its size and laid out: the window as large as it asked, and its split's
    // program given a terminal of rows.
    ASSERT_TRUE(wait_for(
        [&] {
            return d.xdotool("getwindowgeometry " + id).find("Geometry: 960x600") !=
                       std::string::npos &&
                   std::atoi(kivo_test::file_text(size).c_str()) > 0;
        },
        30000))
        << d.xdotool("getwindowgeometry " + id) << kivo_test::file_text(size);
    ASSERT_TRUE(base::write_file_atomic(go, "", 0644));
    ASSERT_TRUE(wait_for([&] { return fs::exists(done); }, 30000));
    // Every line drawn: the screen at rest.
    ASSERT_TRUE(settled_shot(
        d, id, h.home.path + "/printed.png", [](auto&) { return true; }, 300));
    // Ten notches of three lines: 30 of the 90 lines back.
    d.xdotool("windowactivate --sync " + id);
    d.xdotool("mousemove --window " + id + " 300 200");
    d.xdotool("click --repeat 10 --delay 60 4");
    d.xdotool("mousemove --window " + id + " 300 250");
    const std::string shot = h.home.path + "/bar.png", golden = "test/golden/scrollbar_always.png";
    auto take = [&] {
        kivo_test::command_output("DISPLAY=" + d.x.display + " import -silent -window " + id + " " +
                                  shot);
        return fs::exists(shot);
    };
    const char* write = std::getenv("KIVO_WRITE_GOLDEN");
    if (write && std::string(write) == "1") {
        // The scrolled view at rest (the bar shows a moment after the wheel).
        ASSERT_TRUE(settled_shot(
            d, id, shot, [](auto&) { return true; }, 1000));
        fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
    }
    // Glyphs may land a step of a channel apart (under the fuzz); a tick is 24 pixels. The
    // status line under the split is left out: it names the test's own (random) folder.
    std::string differ;
    EXPECT_TRUE(wait_for(
        [&] {
            if (!take()) return false;
            differ = kivo_test::command_output("compare -metric AE -fuzz 10% '" + shot +
                                               "[960x572+0+0]' '" + golden +
                                               "[960x572+0+0]' null: 2>&1");
            return !differ.empty() && std::isdigit((unsigned char)differ[0]) &&
                   std::atof(differ.c_str()) < 40;
        },
        20000))
        << "pixels that differ: " << differ << " (the shot is " << shot << ")";
    if (HasFailure())
        fs::copy_file(shot, fs::temp_directory_path() / "scrollbar_always.png",
                      fs::copy_options::overwrite_existing);
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// The scroll trace: one notch down writes the header and the event line (three lines of
// cells), frame lines follow, the file is written with mode 0600 about a second after the
// last event, and a second run appends its own header.
TEST_F(KivotermWindow, ScrollTrace) {
    Homes h;
    std::string trace = h.home.path + "/trace";
    for (int run_number = 1; run_number <= 2; ++run_number) {
        SCOPED_TRACE(run_number);
        Program p(h);
        p.more_env = {"KIVOTERM_SCROLL_TRACE=" + trace};
        Logged k = mouse_logged(d, h);
        ASSERT_TRUE(logger_started(d, h, p, k, "wheel_lines = 3\n"));
        k.got_for(k.move_to(200, 120) + "click 5", "");
        ASSERT_TRUE(wait_for([&] { return !kivo_test::file_text(trace).empty(); }, 30000));
        Ran r = p.end();
        EXPECT_EQ(r.status, 0) << r.err;
        std::string text = kivo_test::file_text(trace);
        char event[64];
        std::snprintf(event, sizeof event, "E 0.0000 0.000 -%d.000 0 0 0\n", 3 * k.cell_h);
        std::string header = "# touchscroll trace 1: E t dx dy precise phase momentum | F t "
                             "shown state\n";
        size_t headers = 0;
        for (size_t at = text.find(header); at != std::string::npos; at = text.find(header, at + 1))
            ++headers;
        EXPECT_EQ(headers, (size_t)run_number) << text;
        EXPECT_NE(text.rfind(header + event), std::string::npos) << text;
        EXPECT_NE(text.find("\nF "), std::string::npos) << text;
        struct stat st;
        ASSERT_EQ(stat(trace.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

namespace {

// What tesseract reads in part of a picture ("WxH+X+Y"), grey, inverted for its dark-on-light
// habit and enlarged; psm 7 reads one line, 6 a block.
std::string ocr(const std::string& png, const std::string& crop, int psm) {
    std::string big = png + ".ocr.png";
    kivo_test::command_output("convert '" + png + "' -crop " + crop +
                              " +repage -colorspace Gray -negate -resize 300% '" + big +
                              "' 2>/dev/null");
    return kivo_test::command_output("tesseract '" + big + "' - --psm " + std::to_string(psm) +
                                     " 2>/dev/null");
}

// The left edge and the middle height of the word in the picture, from tesseract's word boxes;
// (-1, -1) when it is not read.
std::pair<int, int> word_at(const std::string& png, const std::string& word) {
    std::string big = png + ".ocr.png";
    kivo_test::command_output("convert '" + png + "' -colorspace Gray -negate -resize 300% '" +
                              big + "' 2>/dev/null");
    std::string tsv =
        kivo_test::command_output("tesseract '" + big + "' - --psm 11 tsv 2>/dev/null");
    for (size_t at = 0; at < tsv.size();) {
        size_t end = tsv.find('\n', at);
        std::string line = tsv.substr(at, end - at);
        at = end == std::string::npos ? tsv.size() : end + 1;
        std::vector<std::string> f;
        for (size_t i = 0, j; i <= line.size(); i = j + 1) {
            j = line.find('\t', i);
            if (j == std::string::npos) j = line.size();
            f.push_back(line.substr(i, j - i));
        }
        if (f.size() == 12 && f[11] == word)
            return {std::stoi(f[6]) / 3, (std::stoi(f[7]) + std::stoi(f[9]) / 2) / 3};
    }
    return {-1, -1};
}

// A shot against its golden picture, allowing a few pixels of text smoothing;
// KIVO_WRITE_GOLDEN=1 makes the shot the golden one
// (src/app/program/test/golden/regenerate-prefs.sh).
void golden_check(const std::string& shot, const std::string& golden) {
    const char* write = std::getenv("KIVO_WRITE_GOLDEN");
    if (write && std::string(write) == "1")
        fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
    std::string differ = kivo_test::command_output("compare -metric AE -fuzz 6% '" + shot + "' '" +
                                                   golden + "' null: 2>&1");
    long n = differ.empty() ? -1 : std::atol(differ.c_str());
    if (n != 0) {
        std::string kept = (fs::temp_directory_path() / fs::path(golden).filename()).string();
        std::error_code ec;
        fs::copy_file(shot, kept, fs::copy_options::overwrite_existing, ec);
        std::printf("the shot differs from %s in %s pixels: it is kept as %s\n", golden.c_str(),
                    differ.c_str(), kept.c_str());
    }
    EXPECT_GE(n, 0) << differ;
    EXPECT_LE(n, 200) << golden;
}

} // namespace

// Preferences in its own window: Ctrl+, opens it, typing searches, Shift+Tab and Right change
// the setting found (kivorc and settings.log), a page entry shows its page, Escape twice
// closes, a page's row in the command palette opens it at that page; the consent card raised by
// the config command is answered by a click.
TEST_F(KivotermWindow, PreferencesWindow) {
    if (kivo_test::command_output("command -v tesseract").empty() ||
        kivo_test::command_output("command -v convert").empty())
        GTEST_SKIP() << "tesseract or ImageMagick is not installed";
    Homes h;
    Program p(h);
    p.begin(d, {});
    std::string id = d.window_id();
    ASSERT_FALSE(id.empty());
    d.keys(id, "ctrl+comma");
    std::string pid = d.window_id("^KivoTerm Preferences$");
    ASSERT_FALSE(pid.empty());
    std::string png = h.home.path + "/prefs.png";
    auto shot = [&] {
        return kivo_test::command_output("DISPLAY=" + d.x.display + " import -window " + pid +
                                         " '" + png + "'");
    };
    // The list of pages at 660 px leaves no room for the hint; a taller window shows it.
    EXPECT_TRUE(wait_for(
        [&] {
            shot();
            return ocr(png, "184x32+16+56", 7).find("Search settings") != std::string::npos;
        },
        20000));
    EXPECT_NE(ocr(png, "200x540+0+100", 6).find("Mouse and selection"), std::string::npos);
    // 780 px high: the page list takes its full pitch and leaves room for the hint.
    d.xdotool("windowsize --sync " + pid + " 860 780");
    EXPECT_TRUE(wait_for(
        [&] {
            shot();
            int tall = png_size(kivo_test::file_text(png)).second;
            return ocr(png, "200x48+0+" + std::to_string(tall - 48), 6).find("Esc closes") !=
                   std::string::npos;
        },
        20000));
    d.xdotool("windowsize --sync " + pid + " 860 660");

    // Typing searches; Shift+Tab goes round to the one switch found, Right turns it on.
    d.xdotool("windowactivate --sync " + pid);
    d.xdotool("type --delay 60 'hide secr'");
    d.keys(pid, "shift+Tab Right");
    std::string kivorc = h.home.path + "/config/kivorc", log = h.home.path + "/config/settings.log";
    EXPECT_TRUE(wait_for(
        [&] { return kivo_test::file_text(kivorc).find("hide_secrets = on") != std::string::npos; },
        20000))
        << kivo_test::file_text(kivorc);
    EXPECT_TRUE(wait_for(
        [&] {
            return kivo_test::file_text(log).find("hide_secrets: off -> on (by Preferences)") !=
                   std::string::npos;
        },
        20000))
        << kivo_test::file_text(log);

    // A click on a page entry shows that page: entries are 33 px apart below y 104.
    d.xdotool("mousemove --window " + pid + " 60 " + std::to_string(104 + 33 * 1 + 15));
    d.xdotool("click 1");
    EXPECT_TRUE(wait_for(
        [&] {
            shot();
            return ocr(png, "400x40+230+14", 7).find("Text") != std::string::npos;
        },
        20000));

    d.keys(pid, "Escape Escape");
    EXPECT_TRUE(wait_for(
        [&] { return d.xdotool("search --onlyvisible --name '^KivoTerm Preferences$'").empty(); },
        20000));

    // The palette of the terminal window opens Preferences again, at the page of the row picked.
    d.xdotool("windowactivate --sync " + id);
    d.keys(id, "ctrl+shift+p");
    d.xdotool("type --delay 30 'pref scroll-b'");
    d.xdotool("key Return");
    pid = d.window_id("^KivoTerm Preferences$");
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(wait_for(
        [&] {
            shot();
            return ocr(png, "400x40+230+14", 7).find("Scroll-back") != std::string::npos;
        },
        20000));
    d.keys(pid, "Escape");
    EXPECT_TRUE(wait_for(
        [&] { return d.xdotool("search --onlyvisible --name '^KivoTerm Preferences$'").empty(); },
        20000));

    // The consent card, answered by clicks: "Don't allow", then "Allow".
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow);
        // The config command's yes writes the file; the window asks on its card.
        Child c = start({"config", "set", "share_mask", "off"},
                        h.env({"DISPLAY=" + d.x.display, "KIVO_TEST=1"}), h.home.path, "yes\n");
        // The card stands in the question panel's window beside the terminal window. Its
        // buttons stand on its bottom right, the card's left edge and its last line of text
        // ("Only you can allow this, here.") being where tesseract reads them.
        std::string card = h.home.path + "/card.png", panel;
        std::pair<int, int> only{-1, -1};
        EXPECT_TRUE(wait_for(
            [&] {
                std::istringstream ids(d.xdotool("search --onlyvisible --name '^KivoTerm$'"));
                while (ids >> panel) {
                    kivo_test::command_output("DISPLAY=" + d.x.display + " import -window " +
                                              panel + " '" + card + "'");
                    if ((only = word_at(card, "Only")).first >= 0) return true;
                }
                return false;
            },
            20000));
        int width = png_size(kivo_test::file_text(card)).first;
        int left = only.first - 24, right = left + std::min(460, width - 32);
        int x = allow ? right - 24 - 20 : right - 24 - 150, y = only.second + 44;
        // Past the card's guard against a click meant for what was there before it.
        std::this_thread::sleep_for(std::chrono::milliseconds(card_settle_ms));
        d.xdotool("mousemove --window " + panel + " " + std::to_string(x) + " " +
                  std::to_string(y));
        d.xdotool("click 1");
        std::string want = allow ? "share_mask: on -> off (by Preferences)"
                                 : "share_mask:  -> off (the control port, A change to the "
                                   "settings file, refused by the person)";
        EXPECT_TRUE(wait_for(
            [&] { return kivo_test::file_text(log).find(want) != std::string::npos; }, 20000))
            << kivo_test::file_text(log);
        finish(c);
    }
}

// Golden pictures of Preferences from scripted runs: a page, a search and an open dropdown list;
// then the walk over every page at 100 % and 150 % with the scroll check finding nothing cut.
TEST_F(KivotermWindow, PreferencesShotsAndWalk) {
    d.xdotool("mousemove 1279 799"); // no hover in the pictures
    struct Case {
        const char* name;
        Words args;
    } cases[] = {
        {"prefs_appearance", {"--prefs", "Appearance"}},
        {"prefs_search", {"--prefs", "search:line"}},
        {"prefs_dropdown", {"--prefs", "search:key style", "--keys", "up,enter"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Homes h;
        Words args = c.args;
        // The shot once Preferences is shown, the keys pressed and nothing is left to draw.
        args.insert(args.end(), {"--shot", "f.png", "--exit-after", "120000"});
        Ran r = finish(start(
            args, h.env({"DISPLAY=" + d.x.display, "KIVO_TEST=1", "SHELL=/bin/sh"}), h.home.path));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(png_size(kivo_test::file_text(h.home.path + "/f.png")), std::make_pair(860, 660));
        golden_check(h.home.path + "/f.png", std::string("test/golden/") + c.name + ".png");
    }
    Homes h;
    std::string check = h.home.path + "/scroll-check";
    Ran r = finish(start({"--prefs-walk", "--exit-after", "120000"},
                         h.env({"DISPLAY=" + d.x.display, "KIVO_TEST=1", "SHELL=/bin/sh",
                                "KIVOTERM_SCROLL_CHECK=" + check}),
                         h.home.path));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string lines = kivo_test::file_text(check);
    EXPECT_EQ(lines.find("FAIL"), std::string::npos) << lines;
    for (int i = 0; i < 16; ++i)
        for (const char* at : {" at 100%", " at 150%"}) {
            static const char* names[] = {
                "Appearance", "Text",        "Splits",        "Effects",  "Shells",  "Keyboard",
                "Mouse",      "Scrollback",  "Sessions",      "Commands", "History", "AI",
                "Privacy",    "Performance", "Notifications", "Account"};
            std::string want = std::string("ok   prefs ") + names[i] + ", scrolled 0" + at;
            EXPECT_NE(lines.find(want), std::string::npos) << want;
        }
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
