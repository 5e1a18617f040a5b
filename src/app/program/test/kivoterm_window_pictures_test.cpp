// The window program under Xvfb with openbox: what it draws. Scripted runs ending by themselves
// with a PNG of the window, the first frame before the first split starts, the frames the
// server shows against the program's own shots, an idle window that draws nothing, the cell
// sizes a program asks for, and the scroll bar against its golden picture.
#include "src/app/program/test/kivoterm_window.h"

#include <dirent.h>
#include <map>
#include <memory>
#include <regex>
#include <set>

namespace {

using namespace kivo_window;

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

TEST_F(KivotermWindow, ScriptedRuns) {
    struct Case {
        const char* what;
        Words args;
        const char* out_file; // in the home folder after the run
        const char* out_text;
        bool shot; // a command-line shot, which ends the run
        // Once the screen shows this, the window's picture is asked through the control port
        // (as "f.png") and the run ended.
        const char* shown = nullptr;
    };
    const Case cases[] = {
        // cat takes the bytes through the terminal's line discipline: Ctrl+V makes the tab
        // that follows it plain text, Enter ends the line, Ctrl+D the input; the shot once the
        // line is in the file.
        {"typed text with escapes, a shot",
         {"--type", "a{ctrl-v}{tab}b{left}{enter}{ctrl-d}", "--exit-after", "120000", "-e",
          "/bin/sh", "-c", "cat > typed.txt; printf 'cat-%s\\n' done; exec cat"},
         "typed.txt",
         "a\tb\x1b[D\n",
         false,
         "cat-done"},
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
        const Words env = h.env({"DISPLAY=" + d.x.display, "KIVO_TEST=1", "SHELL=/bin/bash"});
        std::vector<std::string> pngs;
        for (const std::string& a : c.args)
            if (a.ends_with(".png")) pngs.push_back(a);
        Child child;
        if (c.shown) {
            kivo_test::Port_Run p = kivo_test::port_run(h, c.args, env);
            EXPECT_TRUE(p.shot_once_shown(c.shown, h.home.path + "/f.png"));
            child = p.child;
            kill(child.pid, SIGTERM);
            pngs.push_back("f.png");
        } else {
            child = start(c.args, env, h.home.path);
        }
        if (!c.shot && !c.shown && c.out_file) {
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
        for (const std::string& a : pngs) {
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

// The start-up worker's chores run beside the renderer's start, and the first split's program
// starts off the main thread: the window is drawn, handed to the display and shown, and the
// shell starts in the split. The memory trace marks the start-up's own points, each once, and
// no others.
TEST_F(KivotermWindow, FirstFrameAndTheFirstSplitsStart) {
    Homes h;
    Program p(h);
    // Splits inside the window: the shell (kivosh, beside the program) is its child.
    p.more_env = {"KIVOTERM_MEMTRACE=1", "KIVOTERM_TEST_NO_HOST=1"};
    p.begin(d, {"--fresh"});
    std::string err = kivo_test::read_until(p.child.err, "memtrace first frame", 60000);
    ASSERT_NE(err.find("memtrace first frame"), std::string::npos) << err;
    EXPECT_FALSE(d.window_id().empty()) << "the window is not shown";
    EXPECT_TRUE(wait_for([&] { return children_named(p.child.pid, "kivosh") == 1; }, 30000))
        << kivo_test::command_output("ps -o pid,ppid,comm --ppid " + std::to_string(p.child.pid));
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
    err += r.err;
    const std::set<std::string> points = {
        "glfw",      "window",      "gfx_start",   "view_init",
        "shell",     "vk instance", "vk device",   "renderer_init",
        "swapchain", "frames",      "first frame", "first frame no glyph missing",
        "200 frames"};
    std::map<std::string, int> seen;
    const std::regex line(R"(memtrace (.+?) +[0-9.]+ ms  rss +[0-9.]+ MB  virtual +[0-9.]+ MB)");
    for (std::sregex_iterator m(err.begin(), err.end(), line), end; m != end; ++m) {
        const std::string label = (*m)[1];
        EXPECT_TRUE(points.count(label)) << "a mark of its own: " << label;
        ++seen[label];
    }
    for (const char* label : {"glfw", "window", "gfx_start", "view_init", "shell", "first frame"})
        EXPECT_EQ(seen[label], 1) << label << "\n" << err;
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
    // A steady cursor, no load meters (their figures move), and AI control on (allowed before,
    // so no card is up) for the program's own shot, asked at the end through the control port
    // with a key of the read scope.
    const std::string key = "kc_" + std::string(48, '3');
    ASSERT_TRUE(read_key_give(h, key));
    ASSERT_TRUE(kivo_test::ai_control_allowed_before(h));
    auto ctl = [&](const Words& words) {
        Words args = {"ctl", "--key", key};
        args.insert(args.end(), words.begin(), words.end());
        return finish(start(args, h.env(), h.home.path)).out;
    };
    p.begin(d, {}, "blink_ms = 0\nsystem_meters = off\nai_control = on\n");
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
        // Asked again while the shot before is still being written.
        std::string asked;
        wait_for(
            [&] {
                const Ran r =
                    finish(start({"ctl", "--key", key, "shot", whole}, h.env(), h.home.path));
                asked = r.out;
                return r.err.find("a shot is being taken") == std::string::npos;
            },
            30000);
        EXPECT_EQ(asked, "the next frame goes to the file\n");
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

} // namespace
