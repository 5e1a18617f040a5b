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

} // namespace

TEST(KivotermOpenGL, ShotMatchesTheCpuRenderer) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!egl_present()) GTEST_SKIP() << "no EGL (libEGL.so.1) is installed";
    kivo_test::expect_shot_like_cpu_renderer(
        x, opengl_env(), "OpenGL", "kivoterm: renderer: OpenGL on llvmpipe", "opengl:", true);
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
        if (!id.empty()) { EXPECT_EQ(std::system(close.c_str()), 0); }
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
