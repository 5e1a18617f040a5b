// The whole program drawing through the OpenGL back end on Mesa's llvmpipe under Xvfb
// (KA_GL_SOFTWARE=1 lets the software driver through): the renderer's line, the shot of a
// shell's "hi" beside the CPU renderer's shot of the same screen; a lost context going on with
// the CPU renderer with a notice; a driver that crashes the start left out at the next one (the
// crash guard); splits, tabs, a second window opened and closed, resizes. Skips only when Xvfb or
// EGL is missing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"
#include "src/app/program/test/program_run.h"
#include "src/app/program/test/renderer_shots.h"
#include "src/app/program/test/xvfb.h"

namespace {

using kivo_test::expect_like_cpu_shot;
using kivo_test::finish;
using kivo_test::Homes;
using kivo_test::Picture;
using kivo_test::Ran;
using kivo_test::read_png;
using kivo_test::shot_env;
using kivo_test::shot_run;
using kivo_test::start;
namespace fs = std::filesystem;

const char* const sh_only = "shell = /bin/sh\n";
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

int64_t inked(const Picture& p) {
    int64_t n = 0;
    for (int64_t y = 0; y < std::min<int64_t>(p.h, 80); ++y)
        for (int64_t x = 0; x < std::min<int64_t>(p.w, 200); ++x)
            n += p.rgba[(size_t)((y * p.w + x) * 4)] > 128;
    return n;
}

} // namespace

TEST(KivotermOpenGL, ShotMatchesTheCpuRenderer) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!egl_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    std::string gl_shot, cpu_shot;
    Homes gh, ch;
    Ran g = shot_run(x, opengl_env(), hi_typed, gl_shot, gh);
    ASSERT_EQ(g.status, 0) << g.err;
    EXPECT_NE(g.err.find("kivoterm: renderer: OpenGL on llvmpipe"), std::string::npos) << g.err;
    EXPECT_EQ(g.err.find("opengl:"), std::string::npos) << g.err;
    Ran c = shot_run(x, {}, hi_typed, cpu_shot, ch);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.err.find("renderer: Software"), std::string::npos) << c.err;
    expect_like_cpu_shot(gl_shot, cpu_shot, ("no OpenGL shot: " + g.err).c_str(),
                         "the OpenGL shot shows no text");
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
        fs::create_directories(h.home.path + "/config");
        std::ofstream(h.home.path + "/config/kivorc") << sh_only;
        std::vector<std::string> env = shot_env(x);
        for (const std::string& e : opengl_env()) env.push_back(e);
        env.push_back(std::string("KA_GL_API=") + api);
        auto child = start({"--type", hi_typed, "--exit-after", "20000"}, h.env(env), h.home.path);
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
        if (!id.empty()) EXPECT_EQ(std::system(close.c_str()), 0);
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
    Homes h;
    std::vector<std::string> env = opengl_env();
    env.push_back("KIVO_GL_FAIL=lost:5");
    std::string shot;
    Ran r = shot_run(x, env, hi_typed, shot, h);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("opengl: the OpenGL context is lost; drawing with the CPU renderer from "
                         "now on"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("renderer: Software on the processor"), std::string::npos) << r.err;
    Picture p = read_png(shot);
    ASSERT_GT(p.w, 0) << "no shot";
    EXPECT_GT(inked(p), 30) << "the shot shows no text";
}

// A driver that crashes the process while OpenGL starts: the next start leaves OpenGL out, says
// so on the renderer's line and draws with the CPU renderer.
TEST(KivotermOpenGL, StartThatCrashesIsLeftOutNextTime) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!egl_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    Homes h;
    fs::create_directories(h.home.path + "/config");
    std::ofstream(h.home.path + "/config/kivorc") << sh_only;
    std::string vendor = h.home.path + "/crash_egl.json";
    std::ofstream(vendor) << "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \""
                          << KIVO_BIN_DIR "/../tests/libkivo_crash_egl.so"
                          << "\"}}\n";
    std::vector<std::string> env = shot_env(x);
    for (const std::string& e : opengl_env()) env.push_back(e);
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
    Homes h;
    fs::create_directories(h.home.path + "/config");
    std::ofstream(h.home.path + "/config/kivorc") << sh_only;
    std::vector<std::string> env = shot_env(x);
    for (const std::string& e : opengl_env()) env.push_back(e);
    auto child =
        start({"--type", "seq 1 200000{enter}", "--exit-after", "30000"}, h.env(env), h.home.path);
    auto xdotool = [&](const std::string& args) {
        std::string cmd = "DISPLAY=" + x.display + " xdotool " + args + " >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    };
    bool shown = false;
    for (int i = 0; i < 200 && !shown; ++i) {
        shown = xdotool("search --class kivoterm");
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(shown) << finish(child).err;
    auto window_ids = [&] {
        std::string cmd = "DISPLAY=" + x.display + " xdotool search --onlyvisible --class kivoterm";
        std::vector<std::string> ids;
        if (FILE* f = popen(cmd.c_str(), "r")) {
            char line[64];
            while (std::fgets(line, sizeof line, f)) ids.push_back(std::strtok(line, "\n"));
            pclose(f);
        }
        return ids;
    };
    auto windows = [&] { return (int)window_ids().size(); };
    std::vector<std::string> first_ids = window_ids();
    int before = (int)first_ids.size();
    for (const char* keys : {"ctrl+shift+e", "ctrl+shift+o", "ctrl+shift+t", "ctrl+shift+n"})
        xdotool(std::string("search --onlyvisible --class kivoterm key --window %1 ") + keys);
    bool second = false;
    for (int i = 0; i < 200 && !second; ++i) {
        second = windows() > before;
        if (!second) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(second) << "no second window";
    for (const char* size : {"900 600", "640 480", "1100 700", "700 500", "1000 650"})
        xdotool(std::string("search --class kivoterm windowsize --sync %@ ") + size);
    // The second window's only tab closes, and the window with it: its surface goes while the
    // first window goes on drawing.
    for (const std::string& id : window_ids())
        if (std::find(first_ids.begin(), first_ids.end(), id) == first_ids.end())
            xdotool("key --window " + id + " ctrl+shift+w");
    bool closed = false;
    for (int i = 0; i < 200 && second && !closed; ++i) {
        closed = windows() == before;
        if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closed || !second) << "the second window stayed";
    xdotool("search --class kivoterm windowsize --sync %@ 800 560");
    Ran r = finish(child);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("renderer: OpenGL on llvmpipe"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("opengl:"), std::string::npos) << r.err;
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
        fs::create_directories(h.home.path + "/config");
        std::ofstream(h.home.path + "/config/kivorc") << sh_only;
        std::vector<std::string> env = shot_env(x);
        for (const std::string& e : opengl_env()) env.push_back(e);
        env.push_back(std::string("KA_GL_API=") + c.api);
        Ran r = finish(start({"--exit-after", "5000"}, h.env(env), h.home.path));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("renderer: OpenGL on llvmpipe"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.device), std::string::npos) << r.err;
    }
}
