// What the window tests of the GPU back ends share: a PNG read back as RGBA, the plain settings
// and variables of a run under Xvfb, one run that types into a fresh home's shell and takes a
// shot, the refusal of a shot of a GPU back end's frame, the failures the tests'
// switch makes (a table per back end), the flood of output under splits, tabs and resizes, and
// the start a crashing driver spoils.
// Used by src/app/program/test/kivoterm_vulkan_test.cpp and
// src/app/program/test/kivoterm_opengl_test.cpp.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"
#include "src/app/program/test/program_run.h"
#include "src/app/program/test/xvfb.h"
#include "test/support/run.h"

namespace kivo_test {

struct Picture {
    int64_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

// The picture of a PNG file; empty when it cannot be read.
inline Picture read_png(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    Picture p;
    image::Image_Result d = image::decode(bytes, base::Allocator{});
    if (!d) return p;
    p.w = d->width, p.h = d->height;
    p.rgba.assign(d->pixels.data, d->pixels.data + d->width * d->height * 4);
    image::decoded_image_free(*d);
    return p;
}

// The count of bright pixels in the picture's top-left 200 x 80 (text on the dark theme).
inline int64_t inked(const Picture& p) {
    int64_t n = 0;
    for (int64_t y = 0; y < std::min<int64_t>(p.h, 80); ++y)
        for (int64_t x = 0; x < std::min<int64_t>(p.w, 200); ++x)
            n += p.rgba[(size_t)((y * p.w + x) * 4)] > 128;
    return n;
}

// The plain shell, and no load meters: their figures move between the pictures compared.
inline constexpr const char* sh_only = "shell = /bin/sh\nsystem_meters = off\n";

// The home's settings file: sh_only, then `more`.
inline void write_sh_only(const Homes& h, const std::string& more = "") {
    std::filesystem::create_directories(h.home.path + "/config");
    std::ofstream(h.home.path + "/config/kivorc") << sh_only << more;
}

// A run's variables: the display, the test switch and a plain sh with a plain prompt.
inline std::vector<std::string> shot_env(const Xvfb& x) {
    return {"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh", "PS1=$ ", "ENV="};
}
// shot_env's variables, then `extra`.
inline std::vector<std::string> shot_env(const Xvfb& x, const std::vector<std::string>& extra) {
    std::vector<std::string> env = shot_env(x);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// What a run that shot its screen gave: how it ended, and the control port's answer to the
// shot (empty when the screen never showed what was waited for).
struct Shot_Ran {
    Ran ran;
    std::string answer;
};

// Once the run's screen shows "hi" with the prompt under it, the window's next frame drawn
// whole is asked for as `shot`; then the run ends.
inline Shot_Ran shot_once_hi(Port_Run& p, const std::string& shot) {
    Shot_Ran s;
    if (wait_for([&] { return p.screen().find("hi\n$") != std::string::npos; }, 120000))
        s.answer = p.shot_answer(shot);
    s.ran = p.end();
    if (s.answer.empty()) s.ran.err += "\nthe screen never showed hi";
    return s;
}

// The run of the program in a fresh home whose splits start sh, with `extra` variables,
// `typed` into the split (ending with clear; printf "hi\n") and a shot of it in `shot`, asked
// through the control port once the screen shows the line and the prompt under it.
inline Shot_Ran shot_run(const Xvfb& x, const std::vector<std::string>& extra,
                         const std::string& typed, std::string& shot, Homes& h) {
    write_sh_only(h);
    shot = h.home.path + "/f.png";
    Port_Run p = port_run(h, {"--type", typed}, h.env(shot_env(x, extra)));
    return shot_once_hi(p, shot);
}

// shot_run for a run whose back end changes while it runs: the shell prints "hi" (and the shot
// is asked) once standard error has shown a whole line with `line` (within two minutes).
inline Shot_Ran shot_run_after_line(const Xvfb& x, const std::vector<std::string>& extra,
                                    const std::string& line, std::string& shot, Homes& h) {
    write_sh_only(h);
    shot = h.home.path + "/f.png";
    const std::string go = h.home.path + "/go";
    Port_Run p = port_run(
        h,
        {"--type", "while [ ! -e " + go + " ]; do sleep 0.1; done; clear; printf \"hi\\n\"{enter}"},
        h.env(shot_env(x, extra)));
    std::string err = read_line_with(p.child.err, line, 120000);
    std::ofstream(go).flush();
    Shot_Ran s = shot_once_hi(p, shot);
    s.ran.err = err + s.ran.err;
    return s;
}

// What a shot of a GPU back end's frame is refused with: only the CPU renderer's frames are in
// memory.
inline constexpr const char* shot_refused =
    "shot needs the CPU renderer: KIVOTERM_RENDERER=software";

// A shot asked through the control port under a GPU back end: refused, and no file.
inline void expect_port_shot_refused(const Shot_Ran& s, const std::string& png) {
    EXPECT_NE(s.answer.find(shot_refused), std::string::npos) << s.answer << s.ran.err;
    EXPECT_FALSE(std::filesystem::exists(png)) << png;
}

// A command-line shot under a GPU back end: the run ends with the option named, and no file.
inline void expect_shot_option_refused(const Ran& r, const std::string& png) {
    EXPECT_NE(r.err.find(std::string("kivoterm: --") + shot_refused), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(png)) << png;
}

// Shots asked of a GPU back end (its variables in `env`, its renderer's `line`): the control
// port's is refused at once and the program goes on answering; the command line's ends the run
// with the option named. Neither writes a file.
inline void expect_shot_refused(const Xvfb& x, const std::vector<std::string>& env,
                                const char* line) {
    const bool rows[] = {true, false}; // through the control port, from the command line
    for (bool port : rows) {
        SCOPED_TRACE(port ? "the control port" : "the command line");
        Homes h;
        write_sh_only(h, "ai_control = on\n");
        const std::string png = h.home.path + "/f.png";
        if (!port) {
            Ran r = finish(start({"--shot", "f.png", "--exit-after", "120000"},
                                 h.env(shot_env(x, env)), h.home.path));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
            expect_shot_option_refused(r, png);
            continue;
        }
        const std::string key = "kc_" + std::string(48, '5');
        std::ofstream(h.home.path + "/config/ai-keys")
            << "tester\tread\t" << command_line("printf %s " + key + " | sha256sum | cut -d' ' -f1")
            << "\t\n";
        std::filesystem::permissions(h.home.path + "/config/ai-keys",
                                     std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
        ASSERT_TRUE(ai_control_allowed_before(h));
        Child c = start({"--exit-after", "120000"}, h.env(shot_env(x, env)), h.home.path);
        auto ctl = [&](const std::vector<std::string>& words) {
            std::vector<std::string> args = {"ctl", "--key", key};
            args.insert(args.end(), words.begin(), words.end());
            return finish(start(args, h.env(), h.home.path));
        };
        std::string err = read_line_with(c.err, line, 120000);
        const bool on =
            err.find(line) != std::string::npos &&
            wait_for([&] { return ctl({"version"}).out.starts_with("KivoTerm"); }, 60000);
        Ran answer = on ? ctl({"shot", png}) : Ran{};
        const bool still = on && ctl({"version"}).out.starts_with("KivoTerm");
        kill(c.pid, SIGTERM);
        Ran r = finish(c);
        r.err = err + r.err;
        ASSERT_TRUE(on) << r.err;
        EXPECT_NE(answer.status, 0) << answer.out;
        EXPECT_NE((answer.out + answer.err).find(shot_refused), std::string::npos)
            << answer.out << answer.err;
        EXPECT_TRUE(still) << "the refusal stopped the program: " << r.err;
        EXPECT_FALSE(std::filesystem::exists(png)) << png;
    }
}

// A failure the tests' switch makes by the fifth window frame, and the notice on standard
// error that hands the windows to the CPU renderer (null: the back end goes on drawing).
struct Gpu_Failure {
    const char* fail;
    const char* notice;
};

// Each failure in a run of the shell's "hi" (through the back end's variables `env`, the
// failure in `switch_var`): the run ends well, the notice and the CPU renderer's line show or
// no hand-over does, `fault` (when given) never shows, and the CPU renderer's shot shows the
// text (the GPU back end's is refused).
inline void expect_failures_recovered(const Xvfb& x, const std::vector<std::string>& env,
                                      const std::string& switch_var,
                                      std::span<const Gpu_Failure> cases, const char* fault) {
    for (const Gpu_Failure& c : cases) {
        SCOPED_TRACE(c.fail);
        Homes h;
        std::vector<std::string> run = env;
        run.push_back(switch_var + "=" + c.fail);
        std::string shot;
        // A hand-over is waited for (its notice) before the text that is shot is printed.
        Shot_Ran s = c.notice ? shot_run_after_line(x, run, c.notice, shot, h)
                              : shot_run(x, run, "clear; printf \"hi\\n\"{enter}", shot, h);
        const Ran& r = s.ran;
        ASSERT_EQ(r.status, 0) << r.err;
        if (c.notice) {
            EXPECT_NE(r.err.find(c.notice), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("renderer: Software on the processor"), std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(r.err.find("CPU renderer from now on"), std::string::npos) << r.err;
        }
        if (fault) { EXPECT_EQ(r.err.find(fault), std::string::npos) << r.err; }
        // The back end that goes on drawing is a GPU one: its frame is not taken.
        if (!c.notice) {
            expect_port_shot_refused(s, shot);
            continue;
        }
        Picture p = read_png(shot);
        ASSERT_GT(p.w, 0) << "no shot";
        EXPECT_GT(inked(p), 30) << "the shot shows no text";
    }
}

// Output flooding in while splits and a tab open (and with `second_window` a second window,
// closed again) and the windows are resized: the run, for the caller to read its end.
inline Ran flood_under_splits_and_resizes(const Xvfb& x, const std::vector<std::string>& env,
                                          bool second_window) {
    Homes h;
    write_sh_only(h);
    auto child = start({"--type", "seq 1 200000{enter}", "--exit-after", "120000"},
                       h.env(shot_env(x, env)), h.home.path);
    auto xdotool = [&](const std::string& args) {
        std::string cmd = "DISPLAY=" + x.display + " xdotool " + args + " >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    };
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
    auto until = [](int tries, int ms, auto&& ok) {
        bool done = ok();
        for (int i = 1; i < tries && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            done = ok();
        }
        return done;
    };
    const bool shown = until(200, 100, [&] { return xdotool("search --class kivoterm"); });
    EXPECT_TRUE(shown) << "no window shown";
    if (!shown) return finish(child);
    const std::vector<std::string> first_ids = window_ids();
    const size_t before = first_ids.size();
    // With a second window to come the keys go to the first shown window only, else to every
    // window of the class.
    const std::string to = second_window ? "search --onlyvisible --class kivoterm key --window %1 "
                                         : "search --class kivoterm key --window %@ ";
    for (const char* keys : {"ctrl+shift+e", "ctrl+shift+o", "ctrl+shift+t"}) xdotool(to + keys);
    bool second = false;
    if (second_window) {
        xdotool(to + "ctrl+shift+n");
        second = until(200, 50, [&] { return window_ids().size() > before; });
        EXPECT_TRUE(second) << "no second window";
    }
    for (const char* size : {"900 600", "640 480", "1100 700", "700 500", "1000 650"})
        xdotool(std::string("search --class kivoterm windowsize --sync %@ ") + size);
    if (second_window) {
        if (second) {
            // The second window's only tab closes, and the window with it: its surface goes
            // while the first window goes on drawing.
            for (const std::string& id : window_ids())
                if (std::find(first_ids.begin(), first_ids.end(), id) == first_ids.end())
                    xdotool("key --window " + id + " ctrl+shift+w");
            EXPECT_TRUE(until(200, 50, [&] { return window_ids().size() == before; }))
                << "the second window stayed";
        }
        xdotool("search --class kivoterm windowsize --sync %@ 800 560");
    }
    // Ended once the steps are done (the late exit only bounds a run that hangs).
    kill(child.pid, SIGTERM);
    return finish(child);
}

// A start whose driver crashes the process (with `crashing`) leaves `backend` ("OpenGL",
// "Vulkan") marked as starting; the next start (with `next`) leaves that back end out, says so on
// the renderer's line, draws with the CPU renderer and records the crash.
inline void expect_crashed_start_left_out(const Homes& h, const std::vector<std::string>& crashing,
                                          const std::vector<std::string>& next,
                                          const std::string& backend) {
    Ran first = finish(start({"--exit-after", "120000"}, h.env(crashing), h.home.path));
    ASSERT_NE(first.status, 0) << "the driver did not crash the start: " << first.err;
    EXPECT_EQ(file_text(h.home.path + "/config/renderer-starting"), backend);
    Ran second = finish_after_line(start({"--exit-after", "120000"}, h.env(next), h.home.path),
                                   "renderer: ");
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("renderer: Software on the processor"), std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find(backend + " left out after an unfinished start"), std::string::npos)
        << second.err;
    EXPECT_EQ(file_text(h.home.path + "/config/renderer-crashed"), backend + "\n");
}

} // namespace kivo_test
