// The renderer in real windows, through render_window_check under Xvfb (openbox as window
// manager, ImageMagick's import for screenshots) and a headless Weston: the start line with
// Mesa's software Vulkan and OpenGL refused, the crash guard, incremental tiles with their
// damage, XPutImage without MIT-SHM, the captured frame against a screenshot, the presenter's
// bands under a grabbed server, changing frames and a resize against the whole picture drawn
// again, and Wayland shared-memory buffers.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "test/support/run.h"

namespace {

using Ran = kivo_test::Command_Run;

// The command's standard output and error together, and its wait status.
Ran run(const std::string& command) { return kivo_test::run_command("( " + command + " ) 2>&1"); }

bool have(const char* tool) { return run(std::string("command -v ") + tool).status == 0; }

// Bounded: a window toolkit stuck waiting on the X server fails its case in two minutes
// instead of holding the whole test run.
const std::string check = "timeout -k 5 120 " + std::string(KIVO_BIN_DIR) + "/render_window_check";

// The leak checker told about the blocks Mesa's GL driver keeps, for a run that starts OpenGL.
const std::string gl_leaks =
    "LSAN_OPTIONS=suppressions=" KIVO_SOURCE_DIR "/render/gl/test/lsan.supp ";

// Runs a shell script inside a fresh Xvfb with openbox.
Ran in_xvfb(const std::string& script) {
    std::string quoted;
    // Windows are made only once openbox has taken the screen and settled: a window mapped
    // while the window manager is still starting can leave the toolkit waiting forever for it
    // to show. The server keeps running between clients (-noreset), so the probes are harmless.
    std::string wm_ready =
        "openbox >/dev/null 2>&1 &\n"
        "for i in $(seq 100); do\n"
        "  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break\n"
        "  sleep 0.1\n"
        "done\n"
        "sleep 1\n";
    for (char c : wm_ready + script) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return run("xvfb-run -a -s '-screen 0 1024x768x24 -noreset' sh -c '" + quoted + "'");
}

struct Temp {
    std::string path;
    Temp() {
        char t[] = "/tmp/kivo-render-XXXXXX";
        path = mkdtemp(t);
    }
    ~Temp() { std::system(("rm -rf '" + path + "'").c_str()); }
};

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

} // namespace

TEST(Window, StartLineAndCrashGuard) {
    if (!have("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    Temp dir;
    std::string cfg = " --config " + dir.path;
    Ran r = in_xvfb(check + cfg + "; echo status=$?\n" + "printf Vulkan > " + dir.path +
                    "/renderer-starting\n" + "KA_GL_SOFTWARE=1 " + gl_leaks + check + cfg + "\n" +
                    "cat " + dir.path + "/renderer-crashed; ls " + dir.path + "\n" +
                    "KIVOTERM_CPU=1 KIVO_RENDERER=vulkan " + check + cfg + "\n");
    SCOPED_TRACE(r.out);
    EXPECT_TRUE(contains(
        r.out, "kivoterm: renderer: Software on the processor (Vulkan: the Vulkan device is a "
               "software one (the CPU renderer is faster); OpenGL: the OpenGL driver is a "
               "software one (llvmpipe"));
    EXPECT_TRUE(contains(r.out, "); choice Automatic)\nstatus=0"));
    // A start that never finished: folded into renderer-crashed, the marker removed, Vulkan
    // left out; accepting llvmpipe then starts the OpenGL back end.
    EXPECT_TRUE(contains(r.out, "kivoterm: renderer: OpenGL on llvmpipe"));
    EXPECT_TRUE(contains(
        r.out, ") (Vulkan left out after an unfinished start; choice Automatic)\nVulkan\n"));
    EXPECT_FALSE(contains(r.out, "renderer-starting\n"));
    EXPECT_TRUE(contains(
        r.out, "Vulkan left out after an unfinished start; choice Software from the environment)"));
}

TEST(Window, IncrementalTilesAndScreenshots) {
    if (!have("xvfb-run") || !have("import") || !have("compare"))
        GTEST_SKIP() << "xvfb-run or ImageMagick is not installed";
    Temp dir;
    // The choice is not what this test is about: the CPU renderer is asked for at once.
    std::string args = " --config " + dir.path + " --size 256x192 --frames 3";
    Ran r = in_xvfb("export KIVOTERM_CPU=1\n" + check + args + " --capture " + dir.path +
                    "/shm.ppm --shot " + dir.path + "/shm.png\n" + "KA_PRESENT_SHM=0 " + check +
                    args + " --capture " + dir.path + "/put.ppm --shot " + dir.path + "/put.png\n");
    SCOPED_TRACE(r.out);
    // 256 x 192 is 4 x 3 tiles: all dirty first, with one damage rectangle for the whole
    // window; the same frame again draws and presents nothing; a change inside tile (1, 0)
    // presents that tile alone.
    const char* frames = "frame 1: dirty 12 presented 1 damage 0,0,256,192\n"
                         "frame 2: dirty 0 presented 0 damage\n"
                         "frame 3: dirty 1 presented 1 damage 64,0,128,64\n";
    EXPECT_TRUE(contains(r.out, std::string("present: X11 with MIT-SHM, 256 x 192\n") + frames));
    EXPECT_TRUE(contains(r.out, std::string("present: X11 with XPutImage, 256 x 192\n") + frames));
    // What the window shows is what was drawn, pixel for pixel.
    for (const char* name : {"shm", "put"}) {
        SCOPED_TRACE(name);
        Ran cmp = run("compare -metric AE " + dir.path + "/" + name + ".ppm " + dir.path + "/" +
                      name + ".png null:");
        EXPECT_EQ(cmp.out, "0");
    }
}

// The X11 presenter's pictures while another client holds the server, so that nothing put is
// read until it lets go: a band of the other half is taken at once, the band just put (or the
// whole frame) only once the server has read it, so the window shows the first pixels and not
// those drawn over them afterwards; with and without shared memory.
TEST(Window, BandsWaitForTheServer) {
    if (!have("xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
    Ran r =
        in_xvfb("export KIVOTERM_CPU=1\n" + check + " --size 256x192 --band-check; echo shm=$?\n" +
                "KA_PRESENT_SHM=0 " + check + " --size 256x192 --band-check; echo put=$?\n");
    SCOPED_TRACE(r.out);
    const std::string rows = "whole: rows 0-63 0 wrong\n";
    auto bands = [](const std::string& n, const char* first) {
        return n + " bands: first band " + first + ", other band free\n" + n +
               " bands: rows 0-63 0 wrong, rows 64-127 0 wrong, rows 128-191 0 wrong\n";
    };
    // Four bands (two a half) and two (one a half, so the band just put is the one to wait for).
    EXPECT_TRUE(contains(r.out, rows + bands("4", "read") + bands("2", "read") + "shm=0\n"));
    // Without shared memory a put is sent whole: nothing is left to wait for.
    EXPECT_TRUE(contains(r.out, rows + bands("4", "free") + bands("2", "free") + "put=0\n"));
}

// A first frame mostly of background (a border, a panel over two tiles with a small mark on
// one, a small circle), whose tiles of one value and of a few pixels unlike the background are
// shown as fills and the parts that differ: what the window shows is the frame drawn again
// whole and put tile by tile, pixel for pixel, with and without shared memory.
TEST(Window, FilledTilesShowAsDrawn) {
    if (!have("xvfb-run") || !have("import") || !have("compare"))
        GTEST_SKIP() << "xvfb-run or ImageMagick is not installed";
    Temp dir;
    std::string script = "export KIVOTERM_CPU=1\n";
    for (const char* mode : {"1", "0"})
        script += std::string("KA_PRESENT_SHM=") + mode + " " + check + " --config " + dir.path +
                  " --size 256x192 --scene sparse --frames 1 --capture " + dir.path + "/" + mode +
                  ".ppm --shot " + dir.path + "/" + mode + ".png; echo status=$?\n";
    Ran r = in_xvfb(script);
    SCOPED_TRACE(r.out);
    // Of the 12 tiles, the corner with the circle is put whole; the panel's plain tile is a
    // fill, the others a fill and the parts that differ (the corners' two strips).
    EXPECT_TRUE(contains(r.out, "frame 1: dirty 12 presented 1 damage 0,0,256,192\n"
                                "tiles filled: 11\nstatus=0\n"));
    for (const char* mode : {"1", "0"}) {
        SCOPED_TRACE(mode);
        Ran cmp = run("compare -metric AE " + dir.path + "/" + mode + ".ppm " + dir.path + "/" +
                      mode + ".png null:");
        EXPECT_EQ(cmp.out, "0");
    }
}

// Forty frames of moving and changing items, the window resized halfway, and after a pause
// three frames that change one small square: what the window shows after them, presented from
// the tiles each frame changed (band by band, or from the whole picture a stream of such frames
// is drawn into, given back by the calm frames and made again by the frames after them), is
// the last frame's picture drawn again whole.
TEST(Window, ChangingFramesAndAResize) {
    if (!have("xvfb-run") || !have("import") || !have("compare"))
        GTEST_SKIP() << "xvfb-run or ImageMagick is not installed";
    Temp dir;
    std::string script = "export KIVOTERM_CPU=1\n";
    for (const char* mode : {"1", "0"})
        script +=
            std::string("KA_PRESENT_SHM=") + mode + " " + check + " --config " + dir.path +
            " --size 640x480 --scene stress --frames 40 --resize 520x400 --calm-at 26 --capture " +
            dir.path + "/" + mode + ".ppm --shot " + dir.path + "/" + mode +
            ".png; echo status=$?\n";
    Ran r = in_xvfb(script);
    SCOPED_TRACE(r.out);
    EXPECT_FALSE(contains(r.out, "the window kept"));
    EXPECT_TRUE(contains(r.out, "calm frames: whole picture given back\nframe 40"));
    for (const char* mode : {"1", "0"}) {
        SCOPED_TRACE(mode);
        Ran size = run("identify -format %wx%h " + dir.path + "/" + mode + ".png");
        EXPECT_EQ(size.out, "520x400");
        Ran cmp = run("compare -metric AE " + dir.path + "/" + mode + ".ppm " + dir.path + "/" +
                      mode + ".png null:");
        EXPECT_EQ(cmp.out, "0");
    }
}

// The presenter's connection opened ahead of the window system: taken by the presenter of a
// window on that display, closed for one named otherwise (the presenter then opens its own);
// either way the window shows what was drawn.
TEST(Window, ConnectionOpenedAhead) {
    if (!have("xvfb-run") || !have("import") || !have("compare"))
        GTEST_SKIP() << "xvfb-run or ImageMagick is not installed";
    Temp dir;
    struct Case {
        const char* name;
        const char* ahead; // shell words for the display named
    };
    const Case cases[] = {{"same", "\"$DISPLAY\""}, {"other", "\"$DISPLAY.0\""}};
    // Both connections start at once here, so the extension records' race can leak one.
    std::string script = "export KIVOTERM_CPU=1\nexport LSAN_OPTIONS=suppressions=" KIVO_SOURCE_DIR
                         "/render/test/lsan.supp\n";
    for (const Case& c : cases)
        script += check + " --config " + dir.path + " --size 256x192 --frames 3 --ahead " +
                  c.ahead + " --capture " + dir.path + "/" + c.name + ".ppm --shot " + dir.path +
                  "/" + c.name + ".png; echo " + c.name + "=$?\n";
    Ran r = in_xvfb(script);
    SCOPED_TRACE(r.out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(contains(r.out, std::string(c.name) + "=0\n"));
        Ran cmp = run("compare -metric AE " + dir.path + "/" + c.name + ".ppm " + dir.path + "/" +
                      c.name + ".png null:");
        EXPECT_EQ(cmp.out, "0");
    }
    // Both ran with shared memory and presented the whole first frame.
    const std::string first = "present: X11 with MIT-SHM, 256 x 192\n"
                              "frame 1: dirty 12 presented 1 damage 0,0,256,192\n";
    size_t at = r.out.find(first);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(r.out.find(first, at + 1), std::string::npos);
}

TEST(Window, WaylandSharedMemory) {
    if (!have("weston")) GTEST_SKIP() << "weston is not installed";
    Temp dir;
    std::string socket = "kivo-render-test";
    std::string env = "XDG_RUNTIME_DIR=" + dir.path + " WAYLAND_DISPLAY=" + socket;
    Ran r = run(
        "chmod 700 " + dir.path + "; " + env +
        " weston --backend=headless-backend.so --shell=kiosk-shell.so --no-config --idle-time=0 "
        "--socket=" +
        socket + " >" + dir.path + "/weston.log 2>&1 & pid=$!; " + "for i in $(seq 50); do [ -e " +
        dir.path + "/" + socket + " ] && break; sleep 0.1; done; " + env + " KA_DEBUG_FRAMES=1 " +
        check + " --wayland --size 320x200 --frames 60; " +
        "echo status=$?; kill $pid; wait $pid 2>/dev/null");
    SCOPED_TRACE(r.out);
    EXPECT_TRUE(contains(r.out, "present: Wayland with wl_shm, 320 x 200"));
    // Every frame reached the compositor through the three buffers; none was dropped.
    EXPECT_TRUE(contains(r.out, "wayland: 60 frames committed, 0 dropped"));
    EXPECT_TRUE(contains(r.out, "of 3\n"));
    EXPECT_TRUE(contains(r.out, "present (Wayland): 60 frames committed"));
    EXPECT_TRUE(contains(r.out, "status=0"));
}

// The OpenGL back end drawing into an EGL surface on the headless compositor (Mesa's llvmpipe
// shows frames there through wl_shm), desktop OpenGL and ES: every frame drawn and the captured
// last frame showing its bar on its ground.
TEST(Window, WaylandOpenGL) {
    if (!have("weston")) GTEST_SKIP() << "weston is not installed";
    if (run("ls /usr/lib/*/libEGL.so.1").status != 0) GTEST_SKIP() << "no EGL is installed";
    for (const char* api : {"desktop", "es"}) {
        SCOPED_TRACE(api);
        Temp dir;
        std::string socket = "kivo-render-gl-test";
        std::string env = "XDG_RUNTIME_DIR=" + dir.path + " WAYLAND_DISPLAY=" + socket;
        Ran r = run("chmod 700 " + dir.path + "; " + env +
                    " weston --backend=headless-backend.so --shell=kiosk-shell.so --no-config "
                    "--idle-time=0 --socket=" +
                    socket + " >" + dir.path + "/weston.log 2>&1 & pid=$!; " +
                    "for i in $(seq 50); do [ -e " + dir.path + "/" + socket +
                    " ] && break; sleep 0.1; done; " + env + " KA_GL_SOFTWARE=1 KA_GL_API=" + api +
                    " LSAN_OPTIONS=suppressions=" KIVO_SOURCE_DIR "/render/gl/test/lsan.supp " +
                    check + " --wayland --opengl --size 320x200 --frames 30; " +
                    "echo status=$?; kill $pid; wait $pid 2>/dev/null");
        SCOPED_TRACE(r.out);
        EXPECT_TRUE(contains(r.out, std::string("opengl: llvmpipe")));
        EXPECT_EQ(contains(r.out, "(OpenGL ES "), std::string(api) == "es");
        EXPECT_TRUE(contains(r.out, ", 320 x 200\n"));
        EXPECT_TRUE(contains(r.out, "opengl: 30 frames drawn, the capture shows the last frame"));
        EXPECT_FALSE(contains(r.out, "opengl: error"));
        EXPECT_TRUE(contains(r.out, "status=0"));
    }
}

// The OpenGL back end in an X11 window: what the window shows is the frame it drew, right way
// up and pixel for pixel (the captured frame against a screenshot), with desktop OpenGL and ES.
TEST(Window, OpenGLShowsWhatItDrew) {
    if (!have("xvfb-run") || !have("import") || !have("compare"))
        GTEST_SKIP() << "xvfb-run or ImageMagick is not installed";
    if (run("ls /usr/lib/*/libEGL.so.1").status != 0) GTEST_SKIP() << "no EGL is installed";
    Temp dir;
    std::string args = " --opengl --size 256x192 --frames 3";
    std::string script = "export KA_GL_SOFTWARE=1 LSAN_OPTIONS=suppressions=" KIVO_SOURCE_DIR
                         "/render/gl/test/lsan.supp\n";
    for (const char* api : {"desktop", "es"})
        script += std::string("KA_GL_API=") + api + " " + check + args + " --capture " + dir.path +
                  "/" + api + ".ppm --shot " + dir.path + "/" + api + ".png; echo status=$?\n";
    Ran r = in_xvfb(script);
    SCOPED_TRACE(r.out);
    EXPECT_TRUE(contains(r.out, "opengl: llvmpipe"));
    EXPECT_TRUE(contains(r.out, "(OpenGL ES 3."));
    EXPECT_FALSE(contains(r.out, "frame "));
    EXPECT_FALSE(contains(r.out, "opengl: error"));
    EXPECT_FALSE(contains(r.out, "status=1"));
    for (const char* api : {"desktop", "es"}) {
        SCOPED_TRACE(api);
        Ran cmp = run("compare -metric AE " + dir.path + "/" + api + ".ppm " + dir.path + "/" +
                      api + ".png null:");
        EXPECT_EQ(cmp.out, "0");
    }
}
