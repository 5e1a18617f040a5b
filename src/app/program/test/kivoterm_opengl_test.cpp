// The whole program drawing through the OpenGL back end on Mesa's llvmpipe under Xvfb
// (KA_GL_SOFTWARE=1 lets the software driver through): the renderer's line, shots refused (only
// the CPU renderer's frames are taken; render/gl/test compares the back end's read-back frames
// with the CPU renderer's); a lost context going on with
// the CPU renderer with a notice, also with the question panel's window open; a driver that crashes
// the start left out at the next one (the crash guard); splits, tabs, a second window opened and
// closed, resizes. The window tests' core cases on a second display, a headless Weston, through the
// window library's Wayland build: the CPU renderer's frames through wl_shm, OpenGL through EGL and
// Vulkan, each showing the shell's line, the compositor's picture and the CPU renderer's shot
// alike, the GPU back ends' shots refused; and the CPU renderer's line in the session log of how
// its frames reach an X11 window. Skips only when Xvfb,
// EGL, Weston or the Wayland build of the window library is missing.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "image/image.h"
#include "src/app/program/test/program_run.h"
#include "src/app/program/test/renderer_shots.h"
#include "src/app/program/test/xvfb.h"

namespace {

using kivo_test::finish;
using kivo_test::Homes;
using kivo_test::inked;
using kivo_test::Ran;
using kivo_test::read_png;
using kivo_test::shot_env;
using kivo_test::start;
using kivo_test::write_sh_only;

const char* const hi_typed = "clear; printf \"hi\\n\"{enter}";

bool egl_present() {
    void* lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    return lib != nullptr;
}

// A run through OpenGL: the switches, and the leak checker told about Mesa's blocks.
std::vector<std::string> opengl_env() {
    return {"KA_GL_SOFTWARE=1", "KIVOTERM_RENDERER=opengl",
            "LSAN_OPTIONS=suppressions=" KIVO_SOURCE_DIR "/render/gl/test/lsan.supp"};
}

std::string first_word(const std::string& text) {
    size_t at = text.find_first_not_of(" \t\n");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find_first_of(" \t\n", at) - at);
}

// A headless Weston with its CPU renderer and its screenshots, on a socket of its own, and no
// panel: the desktop shell's client starts after the compositor's socket is there, and a window
// mapped before its panel was up (a busy machine) was placed where the panel, drawn over
// windows, then hid its top rows, so no place of the picture showed the whole window.
struct Weston {
    kivo_test::Temp_Dir run;
    const std::string socket = "kivo-weston";
    pid_t pid = -1;
    std::string why_not; // empty when it runs
    Weston() {
        for (const char* tool : {"weston", "weston-screenshooter"})
            if (kivo_test::command_output(std::string("command -v ") + tool).empty())
                why_not = std::string(tool) + " is not installed";
        // Where scripts/deps unpacks the library's Wayland build (render/glfw/CMakeLists.txt).
        if (!std::filesystem::exists("/usr/local/lib/kivoterm/glfw-wayland/libglfw.so.3"))
            why_not = "the window library's Wayland build is not installed (scripts/deps)";
        if (!why_not.empty()) return;
        chmod(run.path.c_str(), 0700);
        const std::string config = run.path + "/weston.ini";
        std::ofstream(config) << "[shell]\npanel-position=none\n";
        pid = fork();
        if (pid == 0) {
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            setenv("XDG_RUNTIME_DIR", run.path.c_str(), 1);
            unsetenv("DISPLAY");
            execlp("weston", "weston", "--backend=headless-backend.so", "--use-pixman",
                   ("--config=" + config).c_str(), "--idle-time=0", "--debug",
                   ("--socket=" + socket).c_str(), (char*)nullptr);
            _exit(127);
        }
        if (!kivo_test::wait_for([&] { return std::filesystem::exists(run.path + "/" + socket); },
                                 20000))
            why_not = "Weston did not start";
    }
    ~Weston() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    std::vector<std::string> env() const {
        return {"XDG_RUNTIME_DIR=" + run.path, "WAYLAND_DISPLAY=" + socket};
    }
    // The output's picture, as the compositor shows it.
    bool screenshot(const std::string& png) const {
        kivo_test::Temp_Dir at;
        kivo_test::command_output("cd '" + at.path + "' && XDG_RUNTIME_DIR='" + run.path +
                                  "' WAYLAND_DISPLAY=" + socket + " weston-screenshooter && mv " +
                                  "wayland-screenshot-*.png '" + png + "'");
        return std::filesystem::exists(png);
    }
};

// How many pixels of the program's shot differ from the compositor's picture where the window
// shows it (found by its content), or "no window" when no place shows it.
std::string window_difference(const std::string& screen, const std::string& shot) {
    const char* script = R"(import sys
from PIL import Image
s = Image.open(sys.argv[1]).convert("RGB"); w = Image.open(sys.argv[2]).convert("RGB")
sp, wp = s.load(), w.load()
W, H = w.size
# Probes where the shot is unlike its ground (text, lines), spread over it.
ground = wp[W // 2, H // 2]
probe = [(i, j) for j in range(0, H, 3) for i in range(0, W, 3) if wp[i, j] != ground]
probe = probe[::max(1, len(probe) // 200)]
best = None
for y in range(0, s.size[1] - H + 1):
    for x in range(0, s.size[0] - W + 1):
        if probe and all(sp[x + a, y + b] == wp[a, b] for a, b in probe):
            best = (x, y)
            break
    if best: break
if not best:
    print("no window"); sys.exit()
x, y = best
print(sum(1 for j in range(H) for i in range(W) if sp[x + i, y + j] != wp[i, j]))
)";
    return kivo_test::command_line("/usr/bin/python3 -c '" + std::string(script) + "' '" + screen +
                                   "' '" + shot + "'");
}

} // namespace

TEST(KivotermOpenGL, ShotIsRefused) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!egl_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    kivo_test::expect_shot_refused(x, opengl_env(), "kivoterm: renderer: OpenGL on llvmpipe");
}

// What the window itself shows, read back from the X server rather than the program's own
// capture: the shell's text, in both APIs, for as long as the window is looked at. Closing the
// window's only tab then ends the program.
TEST(KivotermOpenGL, WindowShowsItsFrames) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!egl_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    if (std::system("command -v import >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's import is not installed";
    for (const char* api : {"", "es"}) {
        SCOPED_TRACE(*api ? api : "desktop");
        Homes h;
        write_sh_only(h);
        std::vector<std::string> env = shot_env(x, opengl_env());
        env.push_back(std::string("KA_GL_API=") + api);
        auto child = start({"--type", hi_typed, "--exit-after", "120000"}, h.env(env), h.home.path);
        std::string shot = h.home.path + "/window.png";
        // Text in ten grabs in a row: once the shell is idle nothing is drawn any more, and
        // what stays in the window is what the last swap showed.
        int streak = 0;
        std::string id;
        for (int i = 0; i < 300 && streak < 10; ++i) {
            id.clear();
            std::string find = "DISPLAY=" + x.display + " xdotool search --class kivoterm";
            if (FILE* f = popen(find.c_str(), "r")) {
                char line[64];
                if (std::fgets(line, sizeof line, f)) id = std::strtok(line, "\n");
                pclose(f);
            }
            std::string grab =
                "DISPLAY=" + x.display + " import -window " + id + " " + shot + " >/dev/null 2>&1";
            bool ink = !id.empty() && std::system(grab.c_str()) == 0 && inked(read_png(shot)) > 30;
            streak = ink ? streak + 1 : 0;
            if (streak < 10) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_GE(streak, 10) << "the window does not keep showing the text";
        std::string close = "DISPLAY=" + x.display + " xdotool key --window " + id +
                            " ctrl+shift+w >/dev/null 2>&1";
        // The program can end, and its window go, before xdotool sends the keys' release: its
        // end is what tells.
        if (!id.empty()) (void)std::system(close.c_str());
        Ran r = finish(child);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("renderer: OpenGL on llvmpipe"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("opengl:"), std::string::npos) << r.err;
    }
}

// A context lost at the fifth window frame (the tests' failure switch): the windows go on with
// the CPU renderer, with a notice, and the shot shows the shell's text.
TEST(KivotermOpenGL, LostContextGoesOnWithTheCpuRenderer) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!egl_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    const kivo_test::Gpu_Failure cases[] = {
        {"lost:5", "opengl: the OpenGL context is lost; drawing with the CPU renderer from now on"},
    };
    kivo_test::expect_failures_recovered(x, opengl_env(), "KIVO_GL_FAIL", cases, nullptr);
}

// A context lost while a close question stands in the question panel's window: that window goes
// on with the CPU renderer too (its shot is drawn), as the terminal window does.
TEST(KivotermOpenGL, LostContextWithTheQuestionPanelOpen) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!egl_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    Homes h;
    write_sh_only(h, "blink_ms = 0\nai_control = on\n");
    ASSERT_TRUE(kivo_test::ai_control_allowed_before(h));
    const std::string key = kivo_test::control_key(h, "read,type,run");
    std::vector<std::string> env = shot_env(x, opengl_env());
    // Lost at the first frame once a second window (the question panel's) draws.
    env.push_back("KIVO_GL_FAIL=lost:windows:2");
    kivo_test::Child child = start({"--exit-after", "180000"}, h.env(env), h.home.path);
    auto ctl = [&](const std::vector<std::string>& words) {
        std::vector<std::string> args = {"ctl", "--key", key};
        args.insert(args.end(), words.begin(), words.end());
        return finish(start(args, h.env(shot_env(x)), h.home.path)).out;
    };
    auto question_open = [&] {
        const std::string list = ctl({"panel", "list"});
        return list.starts_with("question\topen") ||
               list.find("\nquestion\topen") != std::string::npos;
    };
    // A tab whose split runs a program: closing it asks.
    const bool on =
        kivo_test::wait_for([&] { return ctl({"version"}).starts_with("KivoTerm"); }, 60000);
    const std::string tab = on ? first_word(ctl({"tab", "new", "--title", "Q"})) : "";
    auto last_split = [&] {
        std::string splits = ctl({"splits"}), last;
        for (size_t at = 0; at < splits.size();) {
            size_t end = std::min(splits.find('\n', at), splits.size());
            std::string w = first_word(splits.substr(at, end - at));
            if (w.ends_with('*')) w.pop_back(); // the focused split
            if (!w.empty()) last = w;
            at = end + 1;
        }
        return last;
    };
    const std::string split = tab.empty() ? "" : last_split();
    const bool asked =
        !split.empty() &&
        kivo_test::wait_for(
            [&] {
                return ctl({"screen", split}).find('$') != std::string::npos;
            },
            60000) &&
        // A program of its own holds the terminal for the whole loop: a loop the shell ran
        // itself would leave the shell in front between its commands, and a close then finds
        // the tab idle.
        !ctl({"type", split, "sh -c 'while :; do date +loop-%s; sleep 0.05; done'\\n"}).empty() &&
        // Closed before the shell runs the loop, the tab is idle and goes without
        // a question: the loop's output shows it runs.
        kivo_test::wait_for(
            [&] {
                return ctl({"screen", split}).find("loop-1") != std::string::npos;
            },
            60000) &&
        ctl({"tab", "close", tab}).starts_with("asked") &&
        kivo_test::wait_for(question_open, 30000);
    std::string err =
        asked ? kivo_test::read_line_with(child.err, "CPU renderer from now on", 120000) : "";
    const std::string shot = h.home.path + "/q.png";
    const bool handed = err.find("CPU renderer from now on") != std::string::npos;
    const bool open_after = handed && question_open();
    if (open_after) ctl({"panel", "shot", "question", shot});
    const bool shot_made =
        open_after && kivo_test::wait_for([&] { return read_png(shot).w > 0; }, 60000);
    kill(child.pid, SIGTERM);
    Ran r = finish(child);
    r.err = err + r.err;
    ASSERT_TRUE(asked) << "no close question: " << r.err;
    ASSERT_TRUE(handed) << r.err;
    ASSERT_TRUE(open_after) << "the question went with the context";
    ASSERT_TRUE(shot_made) << r.err;
    EXPECT_GT(inked(read_png(shot)), 30) << "the question panel is not drawn";
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
}

// A driver that crashes the process while OpenGL starts: the next start leaves OpenGL out, says
// so on the renderer's line and draws with the CPU renderer.
TEST(KivotermOpenGL, StartThatCrashesIsLeftOutNextTime) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!egl_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    Homes h;
    write_sh_only(h);
    std::string vendor = h.home.path + "/crash_egl.json";
    std::ofstream(vendor) << "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \""
                          << KIVO_BIN_DIR "/../tests/libkivo_crash_egl.so"
                          << "\"}}\n";
    std::vector<std::string> env = shot_env(x, opengl_env());
    std::vector<std::string> crashing = env;
    crashing.push_back("__EGL_VENDOR_LIBRARY_FILENAMES=" + vendor);
    // Chosen automatically the next time (a choice named in the environment is kept even after
    // a crash).
    std::vector<std::string> automatic;
    for (const std::string& e : env)
        if (!e.starts_with("KIVOTERM_RENDERER=")) automatic.push_back(e);
    expect_crashed_start_left_out(h, crashing, automatic, "OpenGL");
}

// Splits, a tab, a second window (a surface of its own), resizes and the second window closed
// while output floods in: the program keeps drawing with OpenGL to the end and ends cleanly.
TEST(KivotermOpenGL, SplitsTabsWindowsAndResizes) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!egl_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    Ran r = kivo_test::flood_under_splits_and_resizes(x, opengl_env(), true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("renderer: OpenGL on llvmpipe"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("opengl:"), std::string::npos) << r.err;
}

// The CPU renderer's window says in the session log how its frames reach the screen and at
// what size: through MIT-SHM on the local X server, with XPutImage when KA_PRESENT_SHM is "0".
TEST(KivotermCpuRenderer, PresentModeLine) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    struct Case {
        const char* env;
        const char* line;
    };
    const Case cases[] = {{"KA_PRESENT_SHM=1", "kivoterm: present: X11 with MIT-SHM, "},
                          {"KA_PRESENT_SHM=0", "kivoterm: present: X11 with XPutImage, "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        Homes h;
        write_sh_only(h);
        Ran r = kivo_test::finish_after_line(
            start({"--exit-after", "120000"}, h.env(shot_env(x, {c.env})), h.home.path),
            "present: ");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("renderer: Software on the processor"), std::string::npos) << r.err;
        const size_t at = r.err.find(c.line);
        ASSERT_NE(at, std::string::npos) << r.err;
        // The window's framebuffer size follows: "W x H".
        int w = 0, hh = 0;
        EXPECT_EQ(std::sscanf(r.err.c_str() + at + std::strlen(c.line), "%d x %d", &w, &hh), 2)
            << r.err;
        EXPECT_GT(w, 0);
        EXPECT_GT(hh, 0);
    }
}

// KA_GL_API=es asks for OpenGL ES first; anything else desktop OpenGL.
TEST(KivotermOpenGL, ApiPreference) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!egl_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    struct Case {
        const char* api;
        const char* device; // how the renderer's line ends the device name
    };
    const Case cases[] = {{"es", "(OpenGL ES 3."}, {"ES", "(OpenGL 4."}, {"", "(OpenGL 4."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api);
        Homes h;
        write_sh_only(h);
        std::vector<std::string> env = shot_env(x, opengl_env());
        env.push_back(std::string("KA_GL_API=") + c.api);
        Ran r = kivo_test::finish_after_line(
            start({"--exit-after", "120000"}, h.env(env), h.home.path), "renderer: ");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("renderer: OpenGL on llvmpipe"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.device), std::string::npos) << r.err;
    }
}

// The window tests' core cases under Weston, the window library's Wayland build opened for
// it: each back end starts on the Wayland display (the CPU renderer presenting through wl_shm,
// OpenGL through EGL, Vulkan through its Wayland surface), the shell's line shows, and what the
// compositor shows of the CPU renderer's window is the program's own shot of it, pixel for pixel;
// a shot asked of a GPU back end is refused. (Keys, pointer, window places and X properties
// are the X server's: those cases have no counterpart here.)
TEST(KivotermOpenGL, WaylandDisplay) {
    Weston wl;
    if (!wl.why_not.empty()) GTEST_SKIP() << wl.why_not;
    if (!egl_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    struct Case {
        const char* name;
        std::vector<std::string> env;
        const char* line;
    };
    const Case cases[] = {
        {"CPU renderer", {}, "kivoterm: renderer: Software on the processor"},
        {"OpenGL", opengl_env(), "kivoterm: renderer: OpenGL on llvmpipe"},
        {"Vulkan",
         {"KIVO_VULKAN_SOFTWARE=1", "KIVOTERM_RENDERER=vulkan",
          "LSAN_OPTIONS=suppressions=" KIVO_SOURCE_DIR "/render/vk/test/lsan.supp"},
         "kivoterm: renderer: Vulkan on llvmpipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Homes h;
        write_sh_only(h, "blink_ms = 0\nai_control = on\n");
        ASSERT_TRUE(kivo_test::ai_control_allowed_before(h));
        const std::string key = kivo_test::control_key(h, "read");
        std::vector<std::string> env = wl.env();
        env.insert(env.end(), {"KIVO_TEST=1", "SHELL=/bin/sh", "PS1=$ ", "ENV="});
        env.insert(env.end(), c.env.begin(), c.env.end());
        kivo_test::Child child =
            start({"--type", hi_typed, "--exit-after", "120000"}, h.env(env), h.home.path);
        auto ctl = [&](const std::vector<std::string>& words) {
            std::vector<std::string> args = {"ctl", "--key", key};
            args.insert(args.end(), words.begin(), words.end());
            return finish(start(args, h.env(wl.env()), h.home.path));
        };
        const bool on = kivo_test::wait_for(
            [&] { return ctl({"version"}).out.starts_with("KivoTerm"); }, 60000);
        // The split shows the shell's line before the pictures are looked at.
        const bool shown =
            on && kivo_test::wait_for(
                      [&] {
                          return ctl({"screen", "1"}).out.find("hi\n") != std::string::npos;
                      },
                      60000);
        // What the compositor shows, once two pictures in a row are the same.
        const std::string a = h.home.path + "/a.png", b = h.home.path + "/b.png";
        bool settled = shown && kivo_test::wait_for(
                                    [&] {
                                        if (!wl.screenshot(b)) return false;
                                        bool same = std::filesystem::exists(a) &&
                                                    kivo_test::command_output(
                                                        "compare -metric AE '" + a + "' '" + b +
                                                        "' null: 2>&1") == "0";
                                        std::filesystem::rename(b, a);
                                        return same;
                                    },
                                    60000);
        const std::string shot = h.home.path + "/" + std::string(c.name).substr(0, 3) + ".png";
        const bool cpu = c.env.empty();
        const Ran asked = settled ? ctl({"shot", shot}) : Ran{};
        const bool shot_made =
            settled && cpu && kivo_test::wait_for([&] { return read_png(shot).w > 0; }, 60000);
        // The compositor shows the frame the shot is of: on a busy machine a software GPU's
        // frame can reach it a while after the program drew it.
        std::string difference = "no shot";
        const bool matched = shot_made && kivo_test::wait_for(
                                              [&] {
                                                  if (!wl.screenshot(b)) return false;
                                                  difference = window_difference(b, shot);
                                                  return difference == "0";
                                              },
                                              60000);
        kill(child.pid, SIGTERM);
        Ran r = finish(child);
        ASSERT_TRUE(on) << "AI control is not on: " << r.err;
        ASSERT_TRUE(shown) << "the shell's line is not shown";
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("the window system would not start"), std::string::npos) << r.err;
        ASSERT_TRUE(settled) << "the compositor's picture did not settle";
        if (!cpu) {
            EXPECT_NE(asked.err.find(kivo_test::shot_refused), std::string::npos) << asked.err;
            EXPECT_FALSE(std::filesystem::exists(shot));
            continue;
        }
        ASSERT_TRUE(shot_made) << r.err;
        EXPECT_TRUE(matched) << difference;
    }
}
