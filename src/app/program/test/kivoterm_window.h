// The desktop, the program and the drives of the window program's end-to-end tests, shared by
// kivoterm_window_{input,splits,settings,pictures}_test.cpp: a display with openbox managing it
// (Desktop), the program started in homes of its own (Program), a drive's steps, each waiting
// for the session.ini line that shows it done (Step, KivotermWindow::drive), and the shots and
// the shell's answers several drives read. Each test has a desktop of its own (the
// KivotermWindow fixture), skipped with the reason when it cannot run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/file.h"
#include "src/app/program/test/program_run.h"
#include "src/app/program/test/xvfb.h"
#include "test/support/run.h"

namespace kivo_window {

using kivo_test::Child;
using kivo_test::finish;
using kivo_test::Homes;
using kivo_test::Ran;
using kivo_test::start;
using kivo_test::wait_end;
using kivo_test::wait_for;
using kivo_test::Words;
namespace fs = std::filesystem;

// The value of a "key=value" line of the text; empty when there is none.
inline std::string value_of(const std::string& text, const std::string& key) {
    size_t at = text.starts_with(key + "=") ? 0 : text.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    if (at > 0) ++at;
    size_t end = text.find('\n', at);
    return text.substr(at + key.size() + 1, end - at - key.size() - 1);
}

// Every wait of the window tests waits for its event (wait_for, a shot that shows what is wanted, a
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
inline bool never_within(F&& happened, int ms) {
    return !wait_for(std::forward<F>(happened), ms);
}

inline void past_double_click() {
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
inline std::string keys(const std::string& names) {
    return "key --clearmodifiers --delay 120 " + names;
}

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

// PNG width and height from its header; 0 when the bytes are no PNG.
inline std::pair<int, int> png_size(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        return (int)((unsigned char)bytes[at] << 24 | (unsigned char)bytes[at + 1] << 16 |
                     (unsigned char)bytes[at + 2] << 8 | (unsigned char)bytes[at + 3]);
    };
    return {be32(16), be32(20)};
}

// A key of the read scope for the control port of the home's program.
inline bool read_key_give(const Homes& h, const std::string& key) {
    fs::create_directories(h.home.path + "/config");
    return (bool)base::write_file_atomic(
        h.home.path + "/config/ai-keys",
        "tester\tread\t" +
            kivo_test::command_line("printf %s " + key + " | sha256sum | cut -d' ' -f1") + "\t\n",
        0600);
}

// The window's picture into png (ImageMagick's import).
inline void window_shot(const Desktop& d, const std::string& id, const std::string& png) {
    kivo_test::command_output("DISPLAY=" + d.x.display + " import -silent -window " + id + " " +
                              png);
}

// The pixels of two pictures that differ by more than a tenth of a channel's range.
inline int pixels_differ(const std::string& a, const std::string& b) {
    return std::atoi(
        kivo_test::command_output("compare -metric AE -fuzz 10% " + a + " " + b + " null: 2>&1")
            .c_str());
}

// Shots of the window into png until `ok` holds of one that agrees with the shot gap_ms before
// it (fewer than agree_under pixels differ), for up to 30 s; whether one did. A screen that
// fades, or follows the shell's reports, is read once it has stopped changing: gap_ms is the
// time in which it must not change.
template <class F>
inline bool settled_shot(const Desktop& d, const std::string& id, const std::string& png, F&& ok,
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

// The shell's process id, written by the split's shell into a file of the home (typed again
// while the split may still be waiting for its session).
inline std::string shell_pid(const Program& p, const Desktop& d, const std::string& id,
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

// The left edge and the middle height of the word in the picture, from tesseract's word boxes;
// (-1, -1) when it is not read.
inline std::pair<int, int> word_at(const std::string& png, const std::string& word) {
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

} // namespace kivo_window
