// The window program under Xvfb with openbox as window manager, driven as a person would drive
// it (xdotool keys into the focused window) or by its scripted-run options: the key road into a
// raw-tty hex logger in the first split, splits and tabs seen in "session.ini", a window resize
// reaching the split's program (stty size), the session written again unchanged after SIGTERM
// and a restart, a hand-written session rewritten checked, scripted runs ending by themselves
// with a PNG of the window, the theme reaching the splits, the tab strip and the title bar,
// an idle window that draws nothing, typed commands recorded in the terminal's history, a split
// that outlives its window being killed, a restart keeping the splits, the session host moving
// to a new build, and a window whose session host died.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <utility>

#include "base/file.h"
#include "history/jump.h"
#include "history/outindex.h"
#include "history/output.h"
#include "history/store.h"
#include "src/app/test/program_run.h"
#include "src/app/test/xvfb.h"

namespace {

using kivo_test::Child;
using kivo_test::finish;
using kivo_test::Homes;
using kivo_test::Ran;
using kivo_test::start;
using kivo_test::wait_end;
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

// The command's standard output; empty when it fails.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Waits up to ms for the predicate (by the clock: the predicate may take time itself).
template <class F>
bool wait_for(F&& ok, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

std::string file_text(const std::string& path) {
    return base::read_file(path, 1 << 20).value_or("");
}

// The value of a "key=value" line of the text; empty when there is none.
std::string value_of(const std::string& text, const std::string& key) {
    size_t at = text.starts_with(key + "=") ? 0 : text.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    if (at > 0) ++at;
    size_t end = text.find('\n', at);
    return text.substr(at + key.size() + 1, end - at - key.size() - 1);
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
            if (run(std::string("command -v ") + tool).empty())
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
        // The server answers and the window manager runs before a program is started.
        if (!wait_for([&] { return !xdotool("getdisplaygeometry").empty(); }, 10000))
            why_not = "the display does not answer";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~Desktop() {
        if (wm > 0) {
            if (wm > 0) kill(wm, SIGTERM);
            waitpid(wm, nullptr, 0);
        }
    }
    std::string xdotool(const std::string& args) const {
        return run("DISPLAY=" + x.display + " xdotool " + args + " 2>/dev/null");
    }
    // The program's window, once it is shown; empty when none is.
    std::string window_id() const {
        std::string id;
        wait_for(
            [&] {
                id = xdotool("search --onlyvisible --name '^KivoTerm$'");
                return !id.empty();
            },
            20000);
        return id.substr(0, id.find('\n'));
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
    void begin(const Desktop& d, const Words& args, const std::string& kivorc = {},
               const std::string& file = kivo_test::program) {
        if (!kivorc.empty()) {
            fs::create_directories(h.home.path + "/config");
            ASSERT_TRUE(base::write_file_atomic(h.home.path + "/config/kivorc", kivorc, 0644));
        }
        child = start(args, h.env({"DISPLAY=" + d.x.display, "KIVO_TEST=1", "SHELL=/bin/bash"}),
                      h.home.path, nullptr, file);
        running = true;
    }
    // Waits until the first split's session has its number in the session host.
    bool hosted(int ms = 30000) const {
        return wait_for(
            [&] {
                std::string v = value_of(file_text(session), "win.0.tab.0.split.0");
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
        return wait_for([&] { return value_of(file_text(session), key) == value; }, ms);
    }
    // Types a command line into the focused split through the window system.
    void type(const Desktop& d, const std::string& id, const std::string& line) const {
        d.xdotool("windowactivate --sync " + id);
        d.xdotool("type --delay 30 '" + line + "'");
        d.xdotool("key Return");
    }
};

TEST(KivotermWindow, KeyRoad) {
    Desktop d;
    if (!d.why_not.empty()) GTEST_SKIP() << d.why_not;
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
        p.type(d, id, "/usr/bin/python3 log.py keys.log");
        ASSERT_TRUE(wait_for([&] { return file_text(log) == "ready\n"; }, 15000))
            << "the logger did not start";
        int tabs = 1;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            bool taken_by_copy = rebound && std::string(c.keys) == "ctrl+shift+t";
            size_t before = file_text(log).size();
            int added = taken_by_copy ? 0 : c.tabs_added;
            // The first tab again: its split has the logger.
            d.keys(id, c.keys);
            if (added) {
                tabs += added;
                EXPECT_TRUE(p.saved("win.0.tabs", std::to_string(tabs)));
                d.keys(id, "ctrl+1");
            } else {
                // A marker key after the keys: its byte shows that all before it arrived.
                d.keys(id, "z");
                wait_for([&] { return file_text(log).ends_with("7a "); }, 5000);
            }
            std::string got = file_text(log).substr(before);
            if (!added && got.ends_with("7a ")) got.resize(got.size() - 3);
            EXPECT_EQ(got, c.bytes);
        }
        EXPECT_EQ(value_of(file_text(p.session), "win.0.tabs"), std::to_string(tabs));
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

TEST(KivotermWindow, SplitsResizeAndSessionFile) {
    Desktop d;
    if (!d.why_not.empty()) GTEST_SKIP() << d.why_not;
    Homes h;
    Program p(h);
    p.begin(d, {});
    std::string id = d.window_id();
    ASSERT_FALSE(id.empty()) << "no window shown: " << p.end().err;
    ASSERT_TRUE(p.saved("win.0.tab.0.layout", "L"));
    d.keys(id, "ctrl+shift+e");
    ASSERT_TRUE(p.saved("win.0.tab.0.layout", "R0.500(L,L)"));
    d.keys(id, "ctrl+shift+o");
    ASSERT_TRUE(p.saved("win.0.tab.0.layout", "R0.500(L,D0.500(L,L))"));
    d.keys(id, "alt+shift+Left");
    ASSERT_TRUE(p.saved("win.0.tab.0.layout", "R0.467(L,D0.500(L,L))")) << file_text(p.session);
    // The focused split's program sees its size, and the new one after a resize.
    p.type(d, id, "stty size > one.txt");
    ASSERT_TRUE(wait_for([&] { return !file_text(h.home.path + "/one.txt").empty(); }, 10000));
    d.xdotool("windowsize --sync " + id + " 1200 800");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    p.type(d, id, "stty size > two.txt");
    ASSERT_TRUE(wait_for([&] { return !file_text(h.home.path + "/two.txt").empty(); }, 10000));
    int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    ASSERT_EQ(std::sscanf(file_text(h.home.path + "/one.txt").c_str(), "%d %d", &r1, &c1), 2);
    ASSERT_EQ(std::sscanf(file_text(h.home.path + "/two.txt").c_str(), "%d %d", &r2, &c2), 2);
    EXPECT_GT(r2, r1);
    EXPECT_GT(c2, c1);
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
    std::string first_text = file_text(p.session);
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
    std::string second_text = file_text(again.session);
    Ran r2b = again.end();
    EXPECT_EQ(r2b.status, 0) << r2b.err;
    EXPECT_EQ(without_folders(second_text), without_folders(first_text));
}

TEST(KivotermWindow, HandWrittenSessionIsRewrittenChecked) {
    Desktop d;
    if (!d.why_not.empty()) GTEST_SKIP() << d.why_not;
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
    ASSERT_TRUE(p.saved("win.0.tab.0.tag", "none")) << file_text(p.session) << p.end().err;
    std::string text = file_text(p.session);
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

TEST(KivotermWindow, ScriptedRuns) {
    Desktop d;
    if (!d.why_not.empty()) GTEST_SKIP() << d.why_not;
    struct Case {
        const char* what;
        Words args;
        const char* out_file; // in the home folder after the run
        const char* out_text;
        bool shot;
    };
    const Case cases[] = {
        // cat takes the bytes through the terminal's line discipline: Ctrl+V makes the tab
        // that follows it plain text, Enter ends the line.
        {"typed text with escapes, a shot",
         {"--type", "a{ctrl-v}{tab}b{left}{enter}", "--shot-at", "8000", "--shot", "f.png",
          "--exit-after", "30000", "-e", "/bin/sh", "-c", "cat > typed.txt"},
         "typed.txt",
         "a\tb\x1b[D\n",
         true},
        {"keys pressed after the text",
         {"--type", "one{enter}", "--keys", "tab,nosuch,enter", "--exit-after", "15000", "-e",
          "/bin/sh", "-c", "cat > keys.txt"},
         "keys.txt",
         "one\n\t\n",
         false},
        {"a shot at a chosen time ends the run",
         {"--shot-at", "1000", "--shot", "g.png", "--exit-after", "60000"},
         nullptr,
         nullptr,
         true},
        {"a shot that is no PNG is refused",
         {"--shot-at", "1", "--shot", "f.jpg", "--exit-after", "12000"},
         nullptr,
         nullptr,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Homes h;
        auto t0 = std::chrono::steady_clock::now();
        Ran r = finish(start(c.args,
                             h.env({"DISPLAY=" + d.x.display, "KIVO_TEST=1", "SHELL=/bin/bash"}),
                             h.home.path));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(50));
        if (c.out_file) EXPECT_EQ(file_text(h.home.path + "/" + c.out_file), c.out_text);
        for (const std::string& a : c.args) {
            if (!a.ends_with(".png")) continue;
            std::string png = file_text(h.home.path + "/" + a);
            EXPECT_EQ(png_size(png), std::make_pair(960, 600)) << a;
            EXPECT_EQ(run("identify -format %m " + h.home.path + "/" + a), "PNG");
        }
        if (c.args[3] == "f.jpg")
            EXPECT_NE(r.err.find("kivoterm: shot writes a .png file"), std::string::npos) << r.err;
    }
}

// The colour of one pixel of the window, "#RRGGBB" (empty when the grab fails).
std::string pixel_of(const Desktop& d, const std::string& id, int x, int y) {
    std::string out =
        run("DISPLAY=" + d.x.display + " import -silent -window " + id + " -crop 1x1+" +
            std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
    size_t at = out.find(" #"); // after the header line, itself opened by "#"
    return at == std::string::npos ? std::string() : out.substr(at + 1, 7);
}

// The variant of the window's title bar, as the window manager reads it ("light", "dark"; empty
// when the property is not set).
std::string title_variant(const Desktop& d, const std::string& id) {
    std::string out =
        run("DISPLAY=" + d.x.display + " xprop -id " + id + " _GTK_THEME_VARIANT 2>/dev/null");
    size_t q = out.find('"');
    return q == std::string::npos ? std::string() : out.substr(q + 1, out.find('"', q + 1) - q - 1);
}

// The theme of the settings file colours the splits, the tab strip and the title bar from the
// start, and a new theme reaches all of them when the file changes under the running program.
TEST(KivotermWindow, ThemeReachesOpenSplits) {
    Desktop d;
    if (!d.why_not.empty()) GTEST_SKIP() << d.why_not;
    if (run("command -v xprop").empty()) GTEST_SKIP() << "xprop is not installed";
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
    std::string id = d.window_id();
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
        {"current tab", 150, 12, "#D4E1E2", "#304049"},
    };
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        if (dark)
            ASSERT_TRUE(
                base::write_file_atomic(h.home.path + "/config/kivorc", "theme = dark\n", 0644));
        for (const Sample& c : samples) {
            SCOPED_TRACE(c.what);
            std::string want = dark ? c.dark : c.light;
            EXPECT_TRUE(wait_for([&] { return pixel_of(d, id, c.x, c.y) == want; }, 30000))
                << pixel_of(d, id, c.x, c.y);
        }
        std::string variant = dark ? "dark" : "light";
        EXPECT_TRUE(wait_for([&] { return title_variant(d, id) == variant; }, 10000))
            << title_variant(d, id);
    }
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// Wake-ups of the renderer's drawing threads, counted from /proc: they keep the program's own
// name, and each frame wakes them. The main thread, the splits' session threads and the named
// helper threads wait on clocks of their own.
long drawing_thread_wakeups(pid_t pid) {
    long sum = 0;
    std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(task.c_str()), closedir);
    if (!dir) return -1;
    while (dirent* e = readdir(dir.get())) {
        if (e->d_name[0] == '.' || std::to_string(pid) == e->d_name) continue;
        if (file_text(task + "/" + e->d_name + "/comm") != "kivoterm\n") continue;
        std::string status = file_text(task + "/" + e->d_name + "/status");
        size_t at = status.find("\nvoluntary_ctxt_switches:");
        if (at != std::string::npos) sum += std::atol(status.c_str() + at + 25);
    }
    return sum;
}

TEST(KivotermWindow, IdleWindowDrawsNothing) {
    Desktop d;
    if (!d.why_not.empty()) GTEST_SKIP() << d.why_not;
    Homes h;
    Program p(h);
    // A steady cursor: a blinking one is drawn again at every edge of its phase.
    p.begin(d, {}, "blink_ms = 0\n");
    ASSERT_FALSE(d.window_id().empty());
    ASSERT_TRUE(p.saved("win.0.tab.0.layout", "L"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    long before = drawing_thread_wakeups(p.child.pid);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    long idle = drawing_thread_wakeups(p.child.pid) - before;
    // One key typed: its echo is drawn, which wakes the drawing threads.
    std::string id = d.window_id();
    d.keys(id, "x");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long after_key = drawing_thread_wakeups(p.child.pid) - before - idle;
    std::printf("drawing threads' wake-ups: %ld over 5 s idle, %ld for one typed key\n", idle,
                after_key);
    EXPECT_LE(idle, 2);
    EXPECT_GT(after_key, idle);
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// The last split's program ends: the program saves the session and ends by itself; a save
// that cannot be written is said on standard error.
TEST(KivotermWindow, LastSplitClosedSavesFirst) {
    Desktop d;
    if (!d.why_not.empty()) GTEST_SKIP() << d.why_not;
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "a folder to write in" : "the temporary file cannot be made");
        Homes h;
        Program p(h);
        p.begin(d, {});
        std::string id = d.window_id();
        ASSERT_FALSE(id.empty()) << "no window shown: " << p.end().err;
        ASSERT_TRUE(p.saved("win.0.tab.0.layout", "L"));
        d.keys(id, "ctrl+shift+t");
        ASSERT_TRUE(p.saved("win.0.tabs", "2"));
        fs::remove(p.session);
        if (!writable) fs::create_directory(p.session + ".tmp");
        p.type(d, id, "exit");
        d.keys(id, "ctrl+1");
        p.type(d, id, "exit");
        int status = wait_end(p.child.pid, 30000);
        ASSERT_NE(status, -1) << "it did not end when its last split closed";
        p.running = false;
        Ran r = finish(p.child);
        EXPECT_EQ(status, 0);
        if (writable) {
            EXPECT_EQ(value_of(file_text(p.session), "windows"), "1") << r.err;
        } else {
            EXPECT_NE(r.err.find("kivoterm: could not save " + p.session), std::string::npos)
                << r.err;
        }
    }
}

// Commands typed into a split are recorded by the terminal in "history.log" with their folder,
// exit status and duration, from this family's shell (told so, it keeps no file of its own) and
// from bash with the command marks in its prompt; a command typed with a leading space is not
// recorded at all.
TEST(KivotermWindow, TerminalRecordsEveryCommand) {
    Desktop d;
    if (!d.why_not.empty()) GTEST_SKIP() << d.why_not;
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
        if (!sh.bashrc.empty())
            ASSERT_TRUE(base::write_file_atomic(h.home.path + "/.bashrc", sh.bashrc, 0644));
        Program p(h);
        p.begin(d, {}, sh.kivorc);
        std::string id = d.window_id();
        ASSERT_FALSE(id.empty()) << "no window shown: " << p.end().err;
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
        p.type(d, id, " echo left-out > ../secret");
        p.type(d, id, "touch ../last");
        ASSERT_TRUE(wait_for([&] { return fs::exists(h.home.path + "/last"); }, 10000));
        EXPECT_TRUE(fs::exists(h.home.path + "/secret"));
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the last end reaches the window
        Ran r = p.end();
        if (std::string(sh.name) == "kivosh")
            EXPECT_FALSE(fs::exists(h.home.path + "/data/kivosh_history")) << r.err;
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
            EXPECT_GE(run.duration, w.min_duration) << w.command;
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

// The window program is killed outright; started again, it finds its split in the session
// host: the editor that ran there still runs and shows the same screen, and what is typed
// after reaches it once, after what was typed before.
TEST(KivotermWindow, SplitsSurviveTheWindowBeingKilled) {
    Desktop d;
    if (!d.why_not.empty()) GTEST_SKIP() << d.why_not;
    if (run("command -v vim").empty()) GTEST_SKIP() << "vim is not installed";
    Homes h;
    std::string note = h.home.path + "/note.txt";
    std::string before_shot = h.home.path + "/before.png", after_shot = h.home.path + "/after.png";
    {
        Program p(h);
        p.begin(d, {}, "blink_ms = 0\n");
        std::string id = d.window_id();
        ASSERT_FALSE(id.empty()) << "no window shown: " << p.end().err;
        ASSERT_TRUE(p.hosted()) << "the split's session has no number in the session host";
        p.type(d, id, "vim -u NONE -N note.txt");
        std::this_thread::sleep_for(std::chrono::seconds(2)); // vim draws its screen
        d.xdotool("windowactivate --sync " + id);
        d.xdotool("type --delay 30 ione");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        run("DISPLAY=" + d.x.display + " import -silent -window " + id + " " + before_shot);
        kill(p.child.pid, SIGKILL);
        finish(p.child);
        p.running = false;
    }
    EXPECT_FALSE(fs::exists(note)); // vim has written nothing yet
    Program again(h);
    again.begin(d, {}, "blink_ms = 0\n");
    std::string id = d.window_id();
    ASSERT_FALSE(id.empty()) << "no window shown: " << again.end().err;
    std::this_thread::sleep_for(std::chrono::seconds(3)); // attached, the screen drawn
    run("DISPLAY=" + d.x.display + " import -silent -window " + id + " " + after_shot);
    std::string differ =
        run("compare -metric AE -fuzz 10% " + before_shot + " " + after_shot + " null: 2>&1");
    EXPECT_LT(std::atoi(differ.c_str()), 960 * 600 / 50) << "pixels that differ: " << differ;
    d.xdotool("windowactivate --sync " + id);
    d.xdotool("type --delay 30 two");
    d.xdotool("key Escape");
    d.xdotool("type --delay 30 :wq");
    d.xdotool("key Return");
    EXPECT_TRUE(wait_for([&] { return file_text(note) == "onetwo\n"; }, 15000))
        << "note: " << file_text(note);
    again.end();
}

// The shell's process id, written by the split's shell into a file of the home (typed again
// while the split may still be waiting for its session).
std::string shell_pid(const Program& p, const Desktop& d, const std::string& id,
                      const std::string& file) {
    std::string path = p.h.home.path + "/" + file;
    wait_for(
        [&] {
            p.type(d, id, "echo $$ > " + file);
            return wait_for([&] { return file_text(path).ends_with("\n"); }, 3000);
        },
        30000);
    return file_text(path);
}

// The session host of a home: its process id, 0 when none runs.
int host_of(const std::string& home) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmd = file_text(e.path().string() + "/cmdline");
        std::string env = file_text(e.path().string() + "/environ");
        if (cmd.find(std::string("--host") + '\0') != std::string::npos &&
            env.find("KIVOTERM_HOME=" + home + '\0') != std::string::npos)
            return std::stoi(name);
    }
    return 0;
}

// "Restart KivoTerm, every split kept running": the program starts itself again and quits;
// the new one shows the same split, whose shell is the same process.
TEST(KivotermWindow, RestartKeepsSplits) {
    Desktop d;
    if (!d.why_not.empty()) GTEST_SKIP() << d.why_not;
    Homes h;
    Program p(h);
    p.begin(d, {}, "key.restart_keeping = Ctrl+Shift+F11\n");
    std::string id = d.window_id();
    ASSERT_FALSE(id.empty()) << "no window shown: " << p.end().err;
    ASSERT_TRUE(p.hosted());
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
            again = d.xdotool("search --onlyvisible --name '^KivoTerm$'");
            return !again.empty();
        },
        30000));
    again = again.substr(0, again.find('\n'));
    EXPECT_EQ(shell_pid(p, d, again, "pid2.txt"), before);
}

// The session host moves to a new build: a window of the new program file in the same folder
// asks it at start, and the host, the same process, runs the new program with every split;
// asked to start over, it does again.
TEST(KivotermWindow, HostMovesToTheNewBuild) {
    Desktop d;
    if (!d.why_not.empty()) GTEST_SKIP() << d.why_not;
    Homes h;
    kivo_test::Temp_Dir bin;
    std::string old_file = bin.path + "/kivoterm", new_file = bin.path + "/kivoterm2";
    for (const std::string& to : {old_file, new_file})
        ASSERT_TRUE(fs::copy_file(kivo_test::program, to));
    fs::permissions(old_file, fs::perms::owner_all);
    fs::permissions(new_file, fs::perms::owner_all);
    std::string before, host;
    {
        Program p(h);
        p.begin(d, {}, "host_update = auto\nkey.restart_host = Ctrl+Shift+F10\n", old_file);
        std::string id = d.window_id();
        ASSERT_FALSE(id.empty()) << "no window shown: " << p.end().err;
        ASSERT_TRUE(p.hosted());
        before = shell_pid(p, d, id, "pid1.txt");
        ASSERT_FALSE(before.empty());
        host = std::to_string(host_of(h.home.path));
        ASSERT_NE(host, "0");
        EXPECT_EQ(fs::read_symlink("/proc/" + host + "/exe"), old_file);
        p.end(); // the split stays in the session host
    }
    Program p(h);
    p.begin(d, {}, {}, new_file);
    std::string id = d.window_id();
    ASSERT_FALSE(id.empty()) << "no window shown: " << p.end().err;
    EXPECT_TRUE(
        wait_for([&] { return fs::read_symlink("/proc/" + host + "/exe") == new_file; }, 30000))
        << "the session host still runs " << fs::read_symlink("/proc/" + host + "/exe");
    EXPECT_EQ(shell_pid(p, d, id, "pid2.txt"), before);
    // Started over on the same build, asked through the command.
    int64_t pid_before = host_of(h.home.path);
    d.keys(id, "ctrl+shift+F10");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(host_of(h.home.path), pid_before);
    EXPECT_EQ(shell_pid(p, d, id, "pid3.txt"), before);
    Ran r = p.end();
    EXPECT_EQ(r.err.find("couldn't move"), std::string::npos) << r.err;
}

// The session host dies under a running window: the window stays, its split says why and
// keeps no host number; Enter gives the split a new shell in a new session host.
TEST(KivotermWindow, HostGoneLeavesTheWindowWithANotice) {
    Desktop d;
    if (!d.why_not.empty()) GTEST_SKIP() << d.why_not;
    Homes h;
    Program p(h);
    p.begin(d, {});
    std::string id = d.window_id();
    ASSERT_FALSE(id.empty()) << "no window shown: " << p.end().err;
    ASSERT_TRUE(p.hosted());
    std::string before = shell_pid(p, d, id, "pid1.txt");
    ASSERT_FALSE(before.empty());
    int host = host_of(h.home.path);
    ASSERT_NE(host, 0);
    kill(host, SIGKILL);
    // The window waits for a host to come back, then lets the split go with its notice.
    EXPECT_TRUE(wait_for(
        [&] { return value_of(file_text(p.session), "win.0.tab.0.split.0").ends_with("|0"); },
        30000))
        << file_text(p.session);
    std::string stat = file_text("/proc/" + std::to_string(p.child.pid) + "/stat");
    ASSERT_NE(stat.find(") S "), std::string::npos)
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
