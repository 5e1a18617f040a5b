// The whole program drawing through the Vulkan back end on Mesa's lavapipe under Xvfb (the
// tests' switch lets the software device through): shots refused (only the CPU renderer's frames
// are taken; render/vk/test/screens_test.cpp compares the back end's read-back frames with the CPU
// renderer's), and a run of pictures, splits, a tab, window resizes during a
// flood of output and the end of the program, with the validation layer reporting no error;
// a driver that crashes the start is left out at the next one (the crash guard); exhausted
// device memory and a lost device going on with the CPU renderer, a lost surface made again.
// Skips only when Xvfb or a Vulkan driver is missing.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "image/image.h"
#include "src/app/program/test/program_run.h"
#include "src/app/program/test/renderer_shots.h"
#include "src/app/program/test/xvfb.h"
#include "test/support/run.h"

namespace {

using kivo_test::finish;
using kivo_test::Homes;
using kivo_test::Ran;
using kivo_test::shot_env;
using kivo_test::shot_run;
using kivo_test::start;
using kivo_test::write_sh_only;
namespace fs = std::filesystem;

bool vulkan_driver() {
    for (const char* dir : {"/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ".json") return true;
    }
    return false;
}

// The variables of a run through Vulkan: the switch, the validation layer, and the leak
// checker told about the blocks Mesa's driver keeps.
std::vector<std::string> automatic_env() {
    return {"KIVO_VULKAN_SOFTWARE=1", "KIVO_VULKAN_VALIDATE=1",
            "LSAN_OPTIONS=suppressions=" KIVO_SOURCE_DIR "/render/vk/test/lsan.supp"};
}
// Vulkan named: it starts at once, whatever an earlier start found.
std::vector<std::string> vulkan_env() {
    std::vector<std::string> env = automatic_env();
    env.push_back("KIVOTERM_RENDERER=vulkan");
    return env;
}

} // namespace

TEST(KivotermVulkan, ShotIsRefused) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!vulkan_driver()) GTEST_SKIP() << "no Vulkan driver (ICD) is installed";
    kivo_test::expect_shot_refused(x, vulkan_env(), "renderer: Vulkan on ");
}

// Chosen automatically, the start tries the back ends of the order in its own process: with
// the tests' switch Vulkan starts first and draws from the first frame (no switch follows);
// without it the software device is refused with its reason, then OpenGL's software driver,
// and the CPU renderer draws. Either way the crash guard's marker is gone once the start is
// over.
TEST(KivotermVulkan, AutomaticChoiceTriesTheOrderAtStart) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!vulkan_driver()) GTEST_SKIP() << "no Vulkan driver (ICD) is installed";
    struct Case {
        const char* name;
        std::vector<std::string> env;
        const char* line;
    } cases[] = {
        {"software device let through", automatic_env(), "kivoterm: renderer: Vulkan on "},
        {"software device refused",
         {"LSAN_OPTIONS=suppressions=" KIVO_SOURCE_DIR "/render/fx/test/lsan.supp"},
         "kivoterm: renderer: Software on the processor (Vulkan: the Vulkan device is a "
         "software one (the CPU renderer is faster); OpenGL: the OpenGL driver is a software "
         "one ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Homes h;
        write_sh_only(h);
        Ran r = kivo_test::finish_after_line(
            start({"--exit-after", "120000"}, h.env(shot_env(x, c.env)), h.home.path),
            "renderer: ");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("choice Automatic"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("renderer switched"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("vulkan: validation"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(h.home.path + "/config/renderer-starting"));
    }
}

// The renderer setting read from the settings file at start decides the first back end (the
// environment names none); the line says where the choice came from; the memory trace marks
// the steps of Vulkan's start, the first frame with every glyph and the 200th frame.
TEST(KivotermVulkan, SettingChoosesTheBackEndAtStart) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!vulkan_driver()) GTEST_SKIP() << "no Vulkan driver (ICD) is installed";
    Homes h;
    write_sh_only(h, "renderer = vulkan\n");
    std::vector<std::string> env = shot_env(x, automatic_env());
    env.push_back("KIVOTERM_MEMTRACE=1");
    // A line every 20 ms until the run is ended, once 200 frames were drawn. The frames are
    // the event waited for: Vulkan on the processor's driver, under the sanitizers, on two
    // busy cores draws a few a second, so the time allowed only catches a run that hangs.
    const std::string typed = "i=0; while :; do echo $i; i=$((i+1)); sleep 0.02; done{enter}";
    Ran r = kivo_test::finish_after_line(
        start({"--type", typed, "--exit-after", "600000"}, h.env(env), h.home.path),
        "memtrace 200 frames", 600000);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("renderer: Vulkan on "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("choice Vulkan from the settings)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("renderer: Software"), std::string::npos) << r.err;
    // The memory trace marks the steps of the start, in order, each label padded to 24.
    size_t at = 0;
    for (const char* label :
         {"vk instance", "vk device", "renderer_init", "swapchain", "frames", "gfx_start",
          "first frame", "first frame no glyph missing", "200 frames"}) {
        SCOPED_TRACE(label);
        char mark[64];
        std::snprintf(mark, sizeof mark, "memtrace %-24s ", label);
        at = r.err.find(mark, at);
        ASSERT_NE(at, std::string::npos) << r.err;
    }
}

// The renderer setting changed while the program runs (the settings file edited by the
// shell in the split): the window moves from Vulkan to OpenGL, to the CPU renderer and back to
// Vulkan, each switch reported, the validation layer quiet, and the last shot, of Vulkan's frame,
// refused.
TEST(KivotermVulkan, SettingMovesTheWindowBetweenBackEnds) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!vulkan_driver()) GTEST_SKIP() << "no Vulkan driver (ICD) is installed";
    Homes h;
    const std::string rc = h.home.path + "/config/kivorc";
    // Each setting once the switch before it is reported: the shell waits for a file that the
    // test makes when it reads the line.
    auto set = [&](const char* name, const char* go) {
        return "printf 'shell = /bin/sh\\nrenderer = " + std::string(name) + "\\n' > " + rc +
               "; while [ ! -e " + h.home.path + "/" + go + " ]; do sleep 0.1; done; ";
    };
    std::vector<std::string> env = automatic_env();
    env.push_back("KA_GL_SOFTWARE=1");
    env.push_back("KIVOTERM_RENDERER=vulkan");
    write_sh_only(h);
    const std::string typed = set("opengl", "gl") + set("software", "cpu") + set("vulkan", "vk") +
                              "clear; printf \"hi\\n\"{enter}";
    kivo_test::Port_Run p = kivo_test::port_run(h, {"--type", typed}, h.env(shot_env(x, env)));
    std::string err;
    for (auto [name, go] : {std::pair{"OpenGL", "gl"}, {"Software", "cpu"}, {"Vulkan", "vk"}}) {
        err += kivo_test::read_line_with(
            p.child.err, std::string("renderer switched to ") + name + " in ", 120000);
        std::ofstream(h.home.path + "/" + go).flush();
    }
    kivo_test::Shot_Ran shot = kivo_test::shot_once_hi(p, h.home.path + "/f.png");
    Ran& r = shot.ran;
    r.err = err + r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    size_t gl = r.err.find("renderer switched to OpenGL in ");
    size_t cpu = r.err.find("renderer switched to Software in ");
    size_t vk = r.err.find("renderer switched to Vulkan in ");
    ASSERT_NE(gl, std::string::npos) << r.err;
    ASSERT_NE(cpu, std::string::npos) << r.err;
    ASSERT_NE(vk, std::string::npos) << r.err;
    EXPECT_LT(gl, cpu);
    EXPECT_LT(cpu, vk);
    for (size_t at : {gl, cpu, vk}) // how long each switch took, start to first frame shown
        std::printf("%s\n", r.err.substr(at, r.err.find('\n', at) - at).c_str());
    EXPECT_EQ(r.err.find("did not start"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("vulkan: validation"), std::string::npos) << r.err;
    kivo_test::expect_port_shot_refused(shot, h.home.path + "/f.png");
}

// The setting moves the window from the CPU renderer to Vulkan while a program prints a line
// every 20 ms: the start runs on a worker, and the old back end draws on meanwhile, frame after
// frame (the events stream has frames between the new device's line, in the middle of its
// start, and the hand-over's renderer line), until Vulkan takes over. The setting's note says
// "Switching…" meanwhile, and then how long the switch took.
TEST(KivotermVulkan, FramesGoOnWhileTheNewBackEndStarts) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!vulkan_driver()) GTEST_SKIP() << "no Vulkan driver (ICD) is installed";
    Homes h;
    const std::string key = "kc_" + std::string(48, '5');
    fs::create_directories(h.home.path + "/config");
    std::ofstream(h.home.path + "/config/ai-keys")
        << "tester\tread\t"
        << kivo_test::command_line("printf %s " + key + " | sha256sum | cut -d' ' -f1") << "\t\n";
    fs::permissions(h.home.path + "/config/ai-keys",
                    fs::perms::owner_read | fs::perms::owner_write);
    const std::string rc = std::string(kivo_test::sh_only) + "ai_control = on\n";
    write_sh_only(h, "ai_control = on\nrenderer = software\n");
    ASSERT_TRUE(kivo_test::ai_control_allowed_before(h));
    std::vector<std::string> env = shot_env(x, automatic_env());
    kivo_test::Child child = start(
        {"--type", "while :; do echo tick; sleep 0.02; done{enter}", "--exit-after", "120000"},
        h.env(env), h.home.path);
    auto ctl = [&](const std::vector<std::string>& words) {
        std::vector<std::string> args = {"ctl", "--key", key};
        args.insert(args.end(), words.begin(), words.end());
        return start(args, h.env(), h.home.path);
    };
    ASSERT_TRUE(kivo_test::wait_for(
        [&] { return finish(ctl({"version"})).out.starts_with("KivoTerm"); }, 60000))
        << "AI control is not on";
    // The frames' events, each with the time it came.
    kivo_test::Child events = ctl({"events", "frame"});
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> frames;
    std::mutex lock;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(events.out, buf, sizeof buf)) > 0) {
            std::lock_guard hold(lock);
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == '\n') frames.push_back(Clock::now());
        }
    });
    // Frames are coming before the switch is asked for.
    ASSERT_TRUE(kivo_test::wait_for(
        [&] {
            std::lock_guard hold(lock);
            return frames.size() >= 10;
        },
        60000));
    // The renderer setting's note, as the settings' list gives it.
    auto note = [&] {
        const std::string list = finish(ctl({"config", "list", "--json"})).out;
        const size_t row = list.find("\"key\":\"renderer\"");
        const size_t at = list.find("\"note\":\"", row);
        if (row == std::string::npos || at == std::string::npos ||
            at > list.find("\"key\":\"", row + 1))
            return std::string();
        return list.substr(at + 8, list.find('"', at + 8) - at - 8);
    };
    std::ofstream(h.home.path + "/config/kivorc") << rc << "renderer = vulkan\n";
    EXPECT_TRUE(kivo_test::wait_for([&] { return note() == "Switching…"; }, 60000)) << note();
    // When the new device's line and the hand-over's renderer line came.
    std::optional<Clock::time_point> device, handed;
    std::string err = kivo_test::read_until_done(child.err, 120000, [&](const std::string& s) {
        if (!device && s.find(", Vulkan 1.") != std::string::npos) device = Clock::now();
        if (!handed && s.find("kivoterm: renderer: Vulkan") != std::string::npos)
            handed = Clock::now();
        const size_t at = s.find("renderer switched to Vulkan in ");
        return at != std::string::npos && s.find('\n', at) != std::string::npos;
    });
    EXPECT_TRUE(note().starts_with("Drawn with Vulkan; switched in ")) << note();
    kill(events.pid, SIGTERM);
    kill(child.pid, SIGTERM);
    Ran r = finish(child);
    reader.join();
    finish(events);
    r.err = err + r.err;
    ASSERT_NE(r.err.find("renderer switched to Vulkan in "), std::string::npos) << r.err;
    // The CPU renderer's start printed no device line: the one seen is the switch's.
    ASSERT_TRUE(device && handed) << r.err;
    ASSERT_LE(*device, *handed) << r.err;
    // Frames drawn while the new back end was starting: the old one drew on meanwhile. (How
    // long a frame took on this machine is no measure of that: a loaded machine can stand any
    // thread still for seconds.)
    size_t during_start = 0;
    for (Clock::time_point t : frames)
        if (t > *device && t < *handed) ++during_start;
    EXPECT_GT(during_start, 0u) << "the window stood still while the new back end started";
}

// A setting naming a back end that cannot start here (OpenGL on llvmpipe without the tests'
// switch): the window stays with Vulkan and the note says why.
TEST(KivotermVulkan, SettingForABackEndThatCannotStartKeepsTheOne) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!vulkan_driver()) GTEST_SKIP() << "no Vulkan driver (ICD) is installed";
    Homes h;
    write_sh_only(h);
    const std::string rc = h.home.path + "/config/kivorc";
    std::vector<std::string> env = shot_env(x, vulkan_env());
    const std::string typed = "printf 'shell = /bin/sh\\nrenderer = opengl\\n' > " + rc + "{enter}";
    Ran r = kivo_test::finish_after_line(
        start({"--type", typed, "--exit-after", "120000"}, h.env(env), h.home.path),
        "Still drawn with Vulkan.");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kivoterm: OpenGL did not start ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("). Still drawn with Vulkan."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("renderer switched"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("vulkan: validation"), std::string::npos) << r.err;
}

// Preferences open while the setting moves the window to OpenGL: the panel's window goes for
// the switch and comes back, and the shot asked of it once OpenGL draws is refused.
TEST(KivotermVulkan, SwitchBringsPreferencesBack) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!vulkan_driver()) GTEST_SKIP() << "no Vulkan driver (ICD) is installed";
    Homes h;
    write_sh_only(h);
    const std::string rc = h.home.path + "/config/kivorc";
    std::vector<std::string> env = shot_env(x, vulkan_env());
    env.push_back("KA_GL_SOFTWARE=1");
    // The shot once the switch is reported: the shell prints its marker when the test has made
    // the file it waits for.
    const std::string go = h.home.path + "/go";
    const std::string typed = "printf 'shell = /bin/sh\\nrenderer = opengl\\n' > " + rc +
                              "; while [ ! -e " + go +
                              " ]; do sleep 0.1; done; printf 'sw-%s\\n' seen{enter}";
    kivo_test::Port_Run p =
        kivo_test::port_run(h, {"--prefs", "Appearance", "--type", typed}, h.env(env), "read,run");
    std::string err =
        kivo_test::read_line_with(p.child.err, "renderer switched to OpenGL in ", 120000);
    std::ofstream(go).flush();
    const std::string png = h.home.path + "/f.png";
    const bool seen = kivo_test::wait_for(
        [&] { return p.screen().find("sw-seen") != std::string::npos; }, 120000);
    // Preferences is open again, and its frame is not taken.
    const bool back =
        seen &&
        kivo_test::wait_for(
            [&] {
                return p.ctl({"panel", "list"}).out.find("prefs\topen") != std::string::npos;
            },
            60000);
    Ran asked = back ? p.ctl({"panel", "shot", "prefs", png}) : Ran{};
    Ran r = p.end();
    r.err = err + r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("renderer switched to OpenGL in "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("vulkan: validation"), std::string::npos) << r.err;
    ASSERT_TRUE(back) << "Preferences did not come back: " << r.err;
    EXPECT_NE((asked.out + asked.err).find(kivo_test::shot_refused), std::string::npos)
        << asked.out << asked.err;
    EXPECT_FALSE(fs::exists(png)) << png;
}

TEST(KivotermVulkan, SplitsTabsAndResizesUnderValidation) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!vulkan_driver()) GTEST_SKIP() << "no Vulkan driver (ICD) is installed";
    Ran r = kivo_test::flood_under_splits_and_resizes(x, vulkan_env(), false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("renderer: Vulkan on "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("vulkan: validation"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("marked lost"), std::string::npos) << r.err;
}

// A driver that crashes the process while Vulkan starts: the next start leaves Vulkan out,
// says so on the renderer's line and draws with the CPU renderer.
TEST(KivotermVulkan, StartThatCrashesIsLeftOutNextTime) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    Homes h;
    write_sh_only(h);
    std::string icd = h.home.path + "/crash_icd.json";
    std::ofstream(icd) << "{\"file_format_version\": \"1.0.0\", \"ICD\": {\"library_path\": \""
                       << KIVO_BIN_DIR "/../tests/libkivo_crash_icd.so"
                       << "\", \"api_version\": \"1.3.0\"}}\n";
    std::vector<std::string> env = {"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh",
                                    "KIVO_VULKAN_SOFTWARE=1"};
    std::vector<std::string> crashing = env;
    crashing.push_back("KIVOTERM_RENDERER=vulkan");
    crashing.push_back("VK_ICD_FILENAMES=" + icd);
    crashing.push_back("VK_DRIVER_FILES=" + icd);
    expect_crashed_start_left_out(h, crashing, env, "Vulkan");
}

// Device memory running out, a lost device, a lost surface and a frame's submission refused,
// met by the fifth window frame (the tests' failure switch): the first two and the last hand
// the windows to the CPU renderer with a notice (the last with the submission's failure line),
// the third makes the surface and swapchain again and Vulkan goes on drawing; the CPU
// renderer's shot shows the shell's text, Vulkan's is refused.
TEST(KivotermVulkan, FailuresAreRecoveredWithoutACrash) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    if (!vulkan_driver()) GTEST_SKIP() << "no Vulkan driver (ICD) is installed";
    const kivo_test::Gpu_Failure cases[] = {
        {"memory:5",
         "vulkan: the device memory ran out; drawing with the CPU renderer from now on"},
        {"lost:5", "vulkan: the device is lost; drawing with the CPU renderer from now on"},
        {"surface:5", nullptr}, // Vulkan keeps drawing
        // The frame's submission refused: its line, its fence signalled all the same, the
        // windows on with the CPU renderer.
        {"submit:5", "vulkan: vkQueueSubmit (frame) failed: ERROR_DEVICE_LOST"},
    };
    kivo_test::expect_failures_recovered(x, vulkan_env(), "KIVO_VULKAN_FAIL", cases,
                                         "vulkan: validation");
}
