// The terminal view in the whole program under Xvfb with the CPU renderer: text typed into the
// first split (a POSIX shell with a fixed prompt) and the window's PNG compared with golden
// pictures: the shell's "hi" above its prompt within a stated tolerance, the screen of a small
// script drawing a box-drawing table (line art only) pixel for pixel, and a first screen of
// several scripts and styles (test/first_screen.sh), masked secret lines and the find bar's
// matches; the cursor in each shape, the marks of commands a shell reported and their time
// stamps; and every setting
// that changes drawing, changed in kivorc while the program runs, drawn as a fresh start with
// the new value draws; a dead key and a letter typed on the display reaching the split as one
// letter, whatever stands in the compose table's cache folder; the first frame showing the
// prompt against a settled shot, on warm starts and a fresh home. test/golden/regenerate-view.sh
// rewrites the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "base/file.h"
#include "base/text.h"
#include "image/image.h"
#include "src/app/program/test/program_run.h"
#include "src/app/program/test/xvfb.h"
#include "test/support/run.h"

namespace {

using kivo_test::finish;
using kivo_test::Homes;
using kivo_test::Ran;
using kivo_test::start;
using kivo_test::Words;
namespace fs = std::filesystem;

struct Compared {
    bool read = false;
    int worst = 0;      // largest channel difference
    int64_t differ = 0; // pixels that differ by more than the allowance
    int64_t pixels = 0;
};

// Compares the rows of pixels above `rows` (all when 0) of two pictures; pixels whose channels
// differ by at most `allowed` count as the same. With `ground_only`, only the pixels where
// `other` shows its ground (the colour just inside its edge line) are compared.
Compared pictures_compare(const std::string& shot, const std::string& other, int64_t rows,
                          int allowed = 0, bool ground_only = false) {
    auto bytes_of = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    };
    Compared c;
    std::vector<uint8_t> a_bytes = bytes_of(shot), b_bytes = bytes_of(other);
    image::Image_Result a = image::decode(a_bytes, base::Allocator{});
    image::Image_Result b = image::decode(b_bytes, base::Allocator{});
    if (a && b && a->width == b->width && a->height == b->height) {
        c.read = true;
        c.pixels = a->width * (rows > 0 ? std::min<int64_t>(rows, a->height) : a->height);
        const uint8_t* ground = b->pixels.data + (2 * b->width + 2) * 4;
        for (int64_t i = 0; i < c.pixels; ++i) {
            if (ground_only && !std::equal(ground, ground + 4, b->pixels.data + i * 4)) continue;
            int d = 0;
            for (int k = 0; k < 4; ++k)
                d = std::max(d, std::abs(int(a->pixels[i * 4 + k]) - int(b->pixels[i * 4 + k])));
            c.worst = std::max(c.worst, d);
            c.differ += d > allowed;
        }
    }
    if (a) image::decoded_image_free(*a);
    if (b) image::decoded_image_free(*b);
    return c;
}

// The splits run the system's POSIX shell: this family's shell, when built beside the program,
// would otherwise be chosen, and it draws its own prompt and marks.
// The plain shell, and no load meters: their figures move between the pictures compared.
const char* const sh_only = "shell = /bin/sh\nsystem_meters = off\n";

// The pointer moved to the screen's far corner, off every window: without a window manager the
// window under the pointer has the keyboard and draws its cursor focused.
void pointer_away(const std::string& display) {
    std::string cmd = "DISPLAY=" + display + " xdotool mousemove 1279 799 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) std::printf("xdotool could not move the pointer\n");
}

// A shot against its golden picture; KIVO_WRITE_GOLDEN=1 makes the shot the golden one first.
// The pixel rows of a PNG file above the window's status line (which names the test's own
// random folder); 0 when the file cannot be read.
int64_t rows_above_status_line(const std::string& png) {
    std::string head = kivo_test::file_text(png).substr(0, 24);
    if (head.size() < 24) return 0;
    int64_t h = 0;
    for (int i = 20; i < 24; ++i) h = h * 256 + (unsigned char)head[(size_t)i];
    constexpr int64_t status_band = 40;
    return h > status_band ? h - status_band : h;
}

Compared compare(const std::string& shot, const std::string& golden, int64_t rows) {
    const char* write = std::getenv("KIVO_WRITE_GOLDEN");
    if (write && std::string(write) == "1")
        fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
    const int64_t above = rows_above_status_line(golden);
    if (above > 0 && (rows == 0 || rows > above)) rows = above;
    Compared c = pictures_compare(shot, golden, rows);
    if (c.worst > 0) { // kept for a look when the test fails
        std::string kept = (fs::temp_directory_path() / fs::path(golden).filename()).string();
        std::error_code ec;
        fs::copy_file(shot, kept, fs::copy_options::overwrite_existing, ec);
        std::printf("the shot differs from %s: it is kept as %s\n", golden.c_str(), kept.c_str());
    }
    return c;
}

TEST(KivotermView, ShotsAgainstGoldenPictures) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    pointer_away(x.display);
    std::string table = fs::absolute("../../../term/draw/test/box_table.py").string();
    std::string screen = fs::absolute("test/first_screen.sh").string();
    struct Case {
        const char* name;
        std::string typed;
        int tolerance; // largest channel difference allowed
        double share;  // of the pixels that may differ at all
        int64_t rows;  // pixel rows compared from the top; 0: all
        const char* settings = "";
        // The shot is taken once the split shows this (the output, never in the typed line,
        // then the prompt back) and the frame has settled.
        const char* when = "\n$\n";
    };
    // `clear` first, so the echo of the typed line never shows whatever the shell's timing.
    // Text may differ by a step of a channel where glyphs land in other places of the glyph
    // pages; the line art above the prompt (ten rows of 19 pixels under the padding) may not.
    const Case cases[] = {
        {"view_hi", "clear; printf \"hi\\n\"{enter}", 32, 0.002, 0},
        {"view_box", "clear; /usr/bin/python3 " + table + " lines; echo{enter}", 0, 0, 8 + 10 * 19},
        // Every letter drawn, whatever the order the glyphs come in; the CJK face found for
        // Han and kana; the bold and italic cuts; the mark over its base.
        {"view_letters", "clear; sh " + screen + "{enter}", 32, 0.004, 0},
        // A line of Latin, Hebrew and digits in the bidi order (the Hebrew word reversed, the
        // number after it left to right), and with secrets hidden the lines holding a token
        // (the command and its output) masked by dots.
        {"view_rtl_secret",
         "clear; printf 'abc \\327\\251\\327\\234\\327\\225\\327\\235 123 (x)\\n'; "
         "echo ghp_abcdefghijklmnopqrstuvwxyz0123{enter}",
         32, 0.002, 0, "hide_secrets = on\n"},
        // A password given on a line, a private key's block (its middle line holds no key
        // word) and an assignment of a token masked; the plain lines between them are not.
        {"view_secret_password",
         "clear; printf 'login ok\\npassword=hunter2hunter2\\n"
         "-----BEGIN OPENSSH PRIVATE KEY-----\\nb3BlbnNzaC1rZXktdjEAAAAABG5v\\n"
         "-----END OPENSSH PRIVATE KEY-----\\nbuild done\\n'{enter}",
         32, 0.002, 0, "hide_secrets = on\n"},
        // Find-match spans: every match of the find bar's text highlighted, the current one
        // (with its shadow) apart. The word is spelt with an escape in the typed line and
        // put together in the shell, so the echoed command holds no match of its own.
        {"view_find",
         "clear; w=need; printf 'n\\145edle one\\nhay\\ntwo n\\145edles, n\\145edle\\n'; " +
             kivo_test::program + " find ${w}le >/dev/null{enter}",
         32, 0.002, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Homes h;
        fs::create_directories(h.home.path + "/config");
        ASSERT_TRUE(base::write_file_atomic(h.home.path + "/config/kivorc",
                                            std::string(sh_only) + c.settings, 0600));
        kivo_test::Port_Run p = kivo_test::port_run(
            h, {"--type", c.typed},
            h.env({"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh", "PS1=$ ", "ENV="}));
        const bool shot = p.shot_once_shown(c.when, h.home.path + "/f.png");
        Ran r = p.end();
        ASSERT_TRUE(shot) << "no shot once the screen showed the text: " << r.err;
        ASSERT_EQ(r.status, 0) << r.err;
        Compared k =
            compare(h.home.path + "/f.png", std::string("test/golden/") + c.name + ".png", c.rows);
        ASSERT_TRUE(k.read) << "the shot or test/golden/" << c.name << ".png cannot be read";
        EXPECT_LE(k.worst, c.tolerance);
        EXPECT_LE(double(k.differ), c.share * double(k.pixels));
    }
}

// Whether the inside of a picture (inside the window's edge line, above `rows`) is all of one
// colour: a split drawn as starting, its ground only while its screen takes the theme's colours.
bool one_colour(const std::string& png, int64_t rows) {
    std::ifstream in(png, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    image::Image_Result a = image::decode(bytes, base::Allocator{});
    if (!a) return false;
    constexpr int64_t edge = 2;
    const uint8_t* p = a->pixels.data;
    const uint8_t* ground = p + (edge * a->width + edge) * 4;
    bool one = true;
    for (int64_t y = edge; y < std::min<int64_t>(rows, a->height) && one; ++y)
        for (int64_t x = edge; x < a->width - edge && one; ++x)
            one = std::equal(ground, ground + 4, p + (y * a->width + x) * 4);
    image::decoded_image_free(*a);
    return one;
}

// Each start's first frame that shows the prompt, compared with a settled shot of a warm home:
// `fresh` starts on homes of their own (nothing in their glyph stores), then `warm_runs` on the
// warm one. The `keys` (xdotool's names) are pressed in the window once its first shell runs, and
// the prompt is looked for in the split they leave focused (that first shell prompts otherwise).
// Every run has the same HOME and folder, which the strip's titles name. The drawing never waits
// for glyphs, so letters not made yet may be missing from that frame (the glyph news draws them,
// glyphs_window_test.py); everything the settled frame shows as ground must be ground in it as
// well, in the theme's colour: no split drawn in other colours or as starting, nothing drawn where
// nothing belongs (a stand-in's edges differ by less than half the range). With `reduced_motion`
// the desktop asks for reduced motion (a strip then shows at once).
void first_frames_whole(const kivo_test::Xvfb& x, const std::string& keys, int fresh, int warm_runs,
                        const std::string& kept, bool reduced_motion = false) {
    Homes warm;
    if (reduced_motion) {
        fs::create_directories(warm.home.path + "/.config");
        ASSERT_TRUE(base::write_file_atomic(warm.home.path + "/.config/kdeglobals",
                                            "[KDE]\nAnimationDurationFactor=0\n", 0600));
    }
    auto run = [&](Homes& h, const std::string& shot, bool first) {
        const std::string first_shell = h.home.path + "/first-shell";
        const std::string env_file = h.home.path + "/shell-env";
        if (!keys.empty() &&
            !base::write_file_atomic(env_file, "mkdir " + first_shell + " && PS1='$ '\n", 0600))
            return Ran{.status = -1, .err = "no " + env_file};
        std::vector<std::string> env = {"DISPLAY=" + x.display,
                                        "KIVO_TEST=1",
                                        "SHELL=/bin/sh",
                                        "PS1=user@vm:~# ",
                                        "ENV=" + (keys.empty() ? "" : env_file),
                                        "KL_MSDF_DIR=" + h.home.path + "/store",
                                        "HOME=" + warm.home.path};
        // The first frame that draws the prompt is the program's own shot (asked at once, taken
        // of the first frame whose split shows the text); the settled one is asked through the
        // control port once the screen shows the prompt.
        const std::string png = h.home.path + "/" + shot;
        kivo_test::Port_Run port;
        if (first) {
            env.push_back("KIVOTERM_SHOT_FIRST=user@vm:~#");
            port.child = start({"--shot-at", "0", "--shot", png, "--exit-after", "120000"},
                               h.env(env), warm.home.path);
        } else {
            port = kivo_test::port_run(h, {"--exit-after", "120000"}, h.env(env));
        }
        const bool pressed =
            keys.empty() ||
            (kivo_test::wait_for([&] { return fs::exists(first_shell); }, 60000) &&
             !kivo_test::window_focus(x.display).empty() &&
             std::system(("DISPLAY=" + x.display + " xdotool key --clearmodifiers " + keys +
                          " >/dev/null 2>&1")
                             .c_str()) == 0);
        const bool shot_taken =
            first ? pressed : pressed && port.shot_once_shown("user@vm:~#", png);
        if (!first || !pressed) kill(port.child.pid, SIGTERM);
        Ran r = finish(port.child);
        if (!pressed) r.status = -1, r.err += "\nthe keys were not pressed in the window";
        else if (!shot_taken) r.status = -1, r.err += "\nno shot once the prompt showed";
        return r;
    };
    auto home = [](Homes& h) {
        fs::create_directories(h.home.path + "/config");
        return base::write_file_atomic(h.home.path + "/config/kivorc", sh_only, 0600);
    };
    constexpr int stroke = 128;
    ASSERT_TRUE(home(warm));
    Ran settled = run(warm, "settled.png", false); // fills the glyph store
    ASSERT_EQ(settled.status, 0) << settled.err;
    const std::string reference = warm.home.path + "/settled.png";
    const int64_t rows = rows_above_status_line(reference);
    const fs::path kept_first = fs::temp_directory_path() / (kept + ".png");
    for (int i = 0; i < fresh + warm_runs; ++i) {
        const bool own_home = i < fresh;
        SCOPED_TRACE((own_home ? "fresh home " : "warm ") + std::to_string(i + 1));
        Homes own;
        Homes& h = own_home ? own : warm;
        if (own_home) { ASSERT_TRUE(home(own)); }
        Ran r = run(h, "first.png", true);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string first = h.home.path + "/first.png";
        Compared c = pictures_compare(first, reference, rows, stroke, true);
        ASSERT_TRUE(c.read);
        if (c.differ > 8) {
            std::error_code ec;
            fs::copy_file(first, kept_first, fs::copy_options::overwrite_existing, ec);
            fs::copy_file(reference, fs::temp_directory_path() / (kept + "_settled.png"),
                          fs::copy_options::overwrite_existing, ec);
        }
        EXPECT_FALSE(c.differ > 0 && one_colour(first, rows))
            << "the first frame showed the split as starting, without its prompt";
        EXPECT_LE(c.differ, 8) << "the first frame's ground is not the settled one's (kept as "
                               << kept_first.string() << ")";
    }
}

// The first frame that shows the prompt is in the theme's colours, though a hosted split's
// first screen may reach the window before the session has them, and draws nothing where the
// settled frame has ground (its glyphs not yet made may be missing: the drawing never waits
// for them). Ten fresh homes, as the race between the shell's first output and the theme's
// colours went wrong about one start in five.
TEST(KivotermView, FirstFrameShowsThePromptInTheThemesColours) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    pointer_away(x.display);
    first_frames_whole(x, "", 10, 3, "first_frame");
}

// A new tab's first frame with its prompt is in the theme's colours too: its split starts in the
// session host as the first one did, and the strip's labels get their first paint. Under reduced
// motion the strip that the second tab brings is in its place at once, rather than sliding in over
// these first frames.
TEST(KivotermView, NewTabFirstFrameShowsThePrompt) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    pointer_away(x.display);
    first_frames_whole(x, "ctrl+shift+t", 2, 2, "new_tab_first_frame", true);
}

// The glyph store: a fresh folder gets one file per face of the family, named with the settings
// hash, and the common glyphs are in them once the program has run a while.
TEST(KivotermView, GlyphStoreFilesAreWritten) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    Homes h;
    std::string store = h.home.path + "/store";
    kivo_test::Child child = start(
        {"--exit-after", "120000"},
        h.env({"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh", "KL_MSDF_DIR=" + store}),
        h.home.path);
    int files = 0;
    int64_t bytes = 0;
    auto count = [&](bool names_checked) {
        files = 0, bytes = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(store, ec)) {
            std::string name = e.path().filename().string();
            if (names_checked) {
                EXPECT_TRUE(name.size() == 16 + 1 + 8 + 5 && name.ends_with(".msdf")) << name;
            }
            ++files;
            bytes += int64_t(e.file_size(ec));
        }
        return files >= 1 && bytes > (1 << 20); // thousands of glyphs, not a handful
    };
    // The program ends once the store holds them.
    EXPECT_TRUE(kivo_test::wait_for([&] { return count(false); }, 90000))
        << files << " files, " << bytes << " bytes";
    kill(child.pid, SIGTERM);
    Ran r = finish(child);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(count(true)) << files << " files, " << bytes << " bytes";
}

// Each setting that changes drawing, changed in kivorc while the program runs, gives the same
// picture as a fresh start with the new value. The shell that drew the text puts the new file
// in place and waits for the program's settings log to show the change before it gives the
// prompt back; the shot is of the screen with that prompt.
TEST(KivotermView, SettingsChangedWhileRunningDrawAsAFreshStart) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    pointer_away(x.display);
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"line_height = 1\n", "line_height = 2\n"},
        {"font_px = 16\n", "font_px = 22\n"},
        {"ui_size = 100\n", "ui_size = 125\n"},
        {"padding = 8\n", "padding = 24\n"},
        {"theme = voidlight\n", "theme = solarized-dark\n"},
        {"bold_bright = on\n", "bold_bright = off\n"},
        {"cursor = program\n", "cursor = underline\n"},
        {"border_width = 1\n", "border_width = 4\n"},
        {"window_outline = subtle\n", "window_outline = clear\n"},
    };
    // A steady cursor, so both pictures catch it the same.
    const std::string common = std::string("blink_ms = 0\n") + sh_only;
    const std::string text = "clear; printf \"hi \\033[1;31mbold\\033[0m\\n\"";
    struct Run {
        Homes h;
        kivo_test::Port_Run port;
        bool shot = false;
        Ran ran;
    };
    // Up to three cases at a time (six programs), fewer on a machine of few cores.
    const size_t at_once = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 3);
    for (size_t first = 0; first < std::size(cases); first += at_once) {
        size_t end = std::min(first + at_once, std::size(cases));
        std::vector<std::unique_ptr<Run>> changed, fresh;
        for (size_t i = first; i < end; ++i) {
            for (auto* list : {&changed, &fresh}) {
                auto run = std::make_unique<Run>();
                const std::string config = run->h.home.path + "/config";
                fs::create_directories(config);
                std::string rc = common + (list == &changed ? cases[i].before : cases[i].after);
                ASSERT_TRUE(base::write_file_atomic(config + "/kivorc", rc, 0600));
                std::string typed = text;
                if (list == &changed) {
                    const std::string key =
                        std::string(cases[i].after)
                            .substr(0, std::string_view(cases[i].after).find(" = "));
                    ASSERT_TRUE(base::write_file_atomic(config + "/kivorc.next",
                                                        common + cases[i].after, 0600));
                    const std::string count =
                        "$(grep -c ' " + key + ": ' " + config + "/settings.log 2>/dev/null)";
                    // Copied, then moved into place: the watcher tells the files apart by their
                    // times, and the one written just before the start could bear the loaded one's.
                    typed += "; n=" + count + "; cp " + config + "/kivorc.next " + config +
                             "/kivorc.new && mv " + config + "/kivorc.new " + config +
                             "/kivorc; until [ \"" + count +
                             "\" -gt \"${n:-0}\" ] 2>/dev/null; do sleep 0.1; done";
                }
                run->port = kivo_test::port_run(run->h, {"--type", typed + "{enter}"},
                                                run->h.env({"DISPLAY=" + x.display, "KIVO_TEST=1",
                                                            "SHELL=/bin/sh", "PS1=$ ", "ENV="}));
                list->push_back(std::move(run));
            }
        }
        for (auto* list : {&changed, &fresh})
            for (auto& run : *list) {
                run->shot = run->port.shot_once_shown("\n$", run->h.home.path + "/f.png");
                run->ran = run->port.end();
            }
        for (size_t i = first; i < end; ++i) {
            SCOPED_TRACE(std::string(cases[i].before) + " -> " + cases[i].after);
            const Run& c = *changed[i - first];
            const Run& f = *fresh[i - first];
            ASSERT_TRUE(c.shot && f.shot)
                << "no shot once the prompt was back: " << c.ran.err << f.ran.err;
            ASSERT_EQ(c.ran.status, 0) << c.ran.err;
            ASSERT_EQ(f.ran.status, 0) << f.ran.err;
            Compared k = pictures_compare(c.h.home.path + "/f.png", f.h.home.path + "/f.png",
                                          rows_above_status_line(f.h.home.path + "/f.png"));
            ASSERT_TRUE(k.read) << "a shot cannot be read";
            if (k.worst > 32) // both kept for a look
                for (const Run* run : {&c, &f}) {
                    std::string kept =
                        (fs::temp_directory_path() / ("kivoterm-setting-" + std::to_string(i) +
                                                      (run == &c ? "-changed.png" : "-fresh.png")))
                            .string();
                    std::error_code ec;
                    fs::copy_file(run->h.home.path + "/f.png", kept,
                                  fs::copy_options::overwrite_existing, ec);
                    std::printf("kept %s\n", kept.c_str());
                }
            // Glyphs may land in other places of the glyph pages: a step of a channel here
            // and there.
            EXPECT_LE(k.worst, 32);
            EXPECT_LE(double(k.differ), 0.002 * double(k.pixels));
        }
    }
}

} // namespace

// What the view draws besides the cells, in the window: the cursor in each shape the `cursor`
// setting names, steady, and the marks of three commands a shell reported (one that succeeded,
// one that failed with its status, one still running), also with the time-stamp column.
// Compared with golden pictures like the text above.
TEST(KivotermView, CursorShapesAndCommandMarks) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    // One command's marks: prompt (A), typed command (B), output (C), end (D) with a status.
    auto command = [](const char* typed, const char* end) {
        return std::string("\\033]133;A\\033\\\\$ \\033]133;B\\033\\\\") + typed +
               "\\r\\n\\033]133;C\\033\\\\" + end;
    };
    const std::string printed = command("true", "\\033]133;D;0\\033\\\\") +
                                command("false", "\\033]133;D;2\\033\\\\") + command("sleep", "") +
                                "\\r\\n";
    const std::string marks = "clear; printf '" + printed + "'{enter}";
    struct Case {
        const char* name;
        const char* settings;
        std::string typed;
        bool at_noon = false; // the commands printed by at_noon.sh
        // What the split shows once the typed line has run (never in the typed line itself).
        const char* when = "$\n";
    };
    const Case cases[] = {
        {"view_cursor_block", "cursor = block\n", "clear{enter}"},
        {"view_cursor_bar", "cursor = bar\n", "clear{enter}"},
        {"view_cursor_underline", "cursor = underline\n", "clear{enter}"},
        {"view_cursor_hollow", "cursor = hollow\n", "clear{enter}"},
        {"view_marks", "command_marks = on\n", marks, false, "$ sleep\n\n$\n"},
        {"view_marks_stamps", "command_marks = on\ntimestamps = always\n",
         "clear; sh at_noon.sh{enter}", true, "$ sleep\n"},
    };
    bool late = false;
    // The noon second is chosen before the window starts; a start slower than its margin (a
    // loaded machine) is told by the script ("late"), and the case runs again with a longer one.
    auto run_case = [&](const Case& c, int64_t margin) {
        Homes h;
        fs::create_directories(h.home.path + "/config");
        ASSERT_TRUE(base::write_file_atomic(h.home.path + "/config/kivorc",
                                            std::string("blink_ms = 0\n") + sh_only + c.settings,
                                            0600));
        // The commands printed at a chosen second, in a time zone that makes that second noon:
        // each prompt line's stamp is its command's start in the command's colour. The last
        // command never ends, so no prompt comes later with a stamp of its own.
        // The first prompt is "> ": the typed line waits until the window has the keyboard
        // (the cursor's focused shape), then sets the "$ " of the pictures and runs; the shot
        // follows its output.
        Words env = {"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh", "PS1=> ", "ENV="};
        const std::string focused_file = h.home.path + "/focused";
        const std::string typed =
            "while [ ! -e " + focused_file + " ]; do sleep 0.1; done; PS1='$ '; " + c.typed;
        if (c.at_noon) {
            const int64_t at = std::time(nullptr) + margin;
            const int64_t west = (at % 86400) - 12 * 3600; // UTC minus local time at `at`
            const int64_t a = west < 0 ? -west : west;
            env.push_back(base::str_printf("TZ=KVT%c%02lld:%02lld:%02lld", west < 0 ? '-' : '+',
                                           (long long)(a / 3600), (long long)(a / 60 % 60),
                                           (long long)(a % 60)));
            const std::string script = "[ \"$(date +%s)\" -lt " + std::to_string(at) +
                                       " ] || : > late\nwhile [ \"$(date +%s)\" -lt " +
                                       std::to_string(at) + " ]; do sleep 0.05; done\nprintf '" +
                                       printed + "'\nexec sleep 100\n";
            ASSERT_TRUE(base::write_file_atomic(h.home.path + "/at_noon.sh", script, 0600));
        }
        kivo_test::Port_Run p = kivo_test::port_run(h, {"--type", typed}, h.env(env));
        // The window is given the keyboard, so the cursor shows its focused shape.
        bool focused = !kivo_test::window_focus(x.display).empty();
        if (focused) { ASSERT_TRUE(base::write_file_atomic(focused_file, "", 0600)); }
        const bool shot = focused && p.shot_once_shown(c.when, h.home.path + "/f.png");
        Ran r = p.end();
        ASSERT_TRUE(focused) << "xdotool could not focus the window";
        ASSERT_TRUE(shot) << "no shot once the screen showed the text: " << r.err;
        ASSERT_EQ(r.status, 0) << r.err;
        if (fs::exists(h.home.path + "/late")) {
            late = true;
            return;
        }
        Compared k =
            compare(h.home.path + "/f.png", std::string("test/golden/") + c.name + ".png", 0);
        ASSERT_TRUE(k.read) << "the shot or test/golden/" << c.name << ".png cannot be read";
        EXPECT_LE(k.worst, 32);
        EXPECT_LE(double(k.differ), 0.002 * double(k.pixels));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int64_t margin : {15, 40, 80}) {
            late = false;
            run_case(c, margin);
            if (!late || !c.at_noon) break;
        }
        EXPECT_FALSE(late) << "the shell ran the script after its noon second every time";
    }
}

// The blink phase: a blinking cursor in the focused split shows in the phase's on half and is
// left out in its off half. The window is captured from the display again and again over four
// periods; each capture is one of two pictures: the steady block cursor's golden one, or the
// same screen without the cursor (its own golden picture; with KIVO_WRITE_GOLDEN=1 the first
// capture that is not the other).
TEST(KivotermView, BlinkingCursorShowsInItsOnPhaseOnly) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    Homes h;
    fs::create_directories(h.home.path + "/config");
    ASSERT_TRUE(base::write_file_atomic(h.home.path + "/config/kivorc",
                                        std::string("blink_ms = 2000\ncursor = block\n") + sh_only,
                                        0600));
    // The typed line leaves a file once the screen is cleared: the shell's first prompt looks
    // like the cleared one, and the line being typed after it is neither phase.
    const std::string typed = h.home.path + "/typed";
    kivo_test::Child child =
        start({"--type", "clear; : > " + typed + "{enter}", "--exit-after", "90000"},
              h.env({"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh", "PS1=$ ", "ENV="}),
              h.home.path);
    const std::string id = kivo_test::window_focus(x.display);
    const std::string on = "test/golden/view_cursor_block.png",
                      off = "test/golden/view_cursor_blink_off.png";
    const std::string got = h.home.path + "/got.png";
    auto capture = [&] {
        std::string cmd = "DISPLAY=" + x.display + " import -silent -window " + id + " " + got;
        return std::system(cmd.c_str()) == 0;
    };
    auto same = [&](const std::string& golden) {
        Compared k = pictures_compare(got, golden, rows_above_status_line(golden));
        return k.read && k.worst <= 32 && double(k.differ) <= 0.002 * double(k.pixels);
    };
    // First the shell's cleared screen with the cursor shown (a slow start takes seconds).
    for (int i = 0; i < 600 && !fs::exists(typed); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool shown = false;
    for (int i = 0; i < 300 && !id.empty() && !shown; ++i) {
        shown = capture() && same(on);
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const char* write = std::getenv("KIVO_WRITE_GOLDEN");
    const bool writing = write && std::string(write) == "1";
    int ons = 0, offs = 0, others = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (shown && std::chrono::steady_clock::now() < end) {
        if (!capture()) continue;
        if (same(on)) ++ons;
        else if (writing && offs == 0 && others == 0) {
            fs::copy_file(got, off, fs::copy_options::overwrite_existing);
            ++offs;
        } else if (same(off)) ++offs;
        else {
            ++others;
            std::error_code ec; // kept for a look
            fs::copy_file(got, fs::temp_directory_path() / "view_cursor_blink_other.png",
                          fs::copy_options::overwrite_existing, ec);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    kill(child.pid, SIGTERM);
    Ran r = finish(child);
    ASSERT_FALSE(id.empty()) << "xdotool could not focus the window";
    ASSERT_TRUE(shown) << "the window never showed the golden picture of the block cursor";
    EXPECT_GE(ons, 1);
    EXPECT_GE(offs, 1);
    EXPECT_EQ(others, 0) << "a capture was neither phase: kept in the temporary folder";
    EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGTERM) << r.status << r.err;
}

// A dead key and a letter typed on the display reach the split's program as the one composed
// letter, through X's input method, whose compose table the program has X keep in a cache
// folder of its own; the split's program sees XCOMPOSECACHE only as the user set it. The first
// runs share a home: the table a run leaves (X keeps none for root) serves the next, and the
// letter must still come once that table is broken or the folder is one others may write.
// The user's own value is given in a home of its own, whose session host starts with it.
TEST(KivotermView, DeadKeyComposesWhateverTheCache) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    // The international US layout: its apostrophe key is a dead acute.
    if (std::system(("setxkbmap -display " + x.display + " us intl >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "setxkbmap could not set a layout with dead keys";
    enum class Before { Nothing, Break_Tables, Open_Folder };
    struct Case {
        const char* name;
        Before before;
        const char* user_cache; // the user's XCOMPOSECACHE; nullptr: not set
        bool new_home = false;
    };
    const Case cases[] = {
        {"first start", Before::Nothing, nullptr, true},
        {"the table kept", Before::Nothing, nullptr},
        {"a broken table", Before::Break_Tables, nullptr},
        {"a folder others may write", Before::Open_Folder, nullptr},
        {"the user's own folder", Before::Nothing, "/nonexistent/compose-cache", true},
    };
    const std::string xdo = "DISPLAY=" + x.display + " xdotool ";
    auto wait_for = [](const std::string& path) {
        for (int i = 0; i < 600 && !fs::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fs::exists(path);
    };
    std::unique_ptr<Homes> home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.new_home) {
            home.reset();
            home = std::make_unique<Homes>();
            fs::create_directories(home->home.path + "/config");
            ASSERT_TRUE(base::write_file_atomic(home->home.path + "/config/kivorc", sh_only, 0600));
        }
        const Homes& h = *home;
        const std::string folder = h.home.path + "/cache/compose";
        const std::string env_file = h.home.path + "/env.txt", got_file = h.home.path + "/got.txt";
        const std::string script = "printf '%s' \"${XCOMPOSECACHE-unset}\" > '" + env_file +
                                   "'; IFS= read -r line; printf '%s' \"$line\" > '" + got_file +
                                   "'; exec sleep 100";
        std::error_code ec;
        fs::remove(env_file, ec);
        fs::remove(got_file, ec);
        if (c.before == Before::Break_Tables) {
            for (const auto& e : fs::directory_iterator(folder, ec))
                ASSERT_TRUE(base::write_file_atomic(e.path().string(), "not a table", 0600));
        }
        if (c.before == Before::Open_Folder) fs::permissions(folder, fs::perms::all, ec);
        Words env = {"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh", "LANG=C.UTF-8"};
        if (c.user_cache) env.push_back(std::string("XCOMPOSECACHE=") + c.user_cache);
        kivo_test::Child child =
            start({"--fresh", "--exit-after", "60000", "-e", "sh", "-c", script}, h.env(env),
                  h.home.path);
        bool focused = !kivo_test::window_focus(x.display).empty();
        // Keys typed only once the split's program reads: earlier ones could go to a terminal
        // that echoes them before the program has set anything up.
        bool started = wait_for(env_file);
        if (focused && started) {
            EXPECT_EQ(std::system((xdo + "key dead_acute e Return >/dev/null 2>&1").c_str()), 0);
        }
        bool got = started && wait_for(got_file);
        kill(child.pid, SIGTERM);
        Ran r = finish(child);
        ASSERT_TRUE(focused) << "xdotool could not focus the window";
        ASSERT_TRUE(started) << r.err;
        ASSERT_TRUE(got) << r.err;
        EXPECT_EQ(base::read_file(got_file, 64).value_or(""), "\xc3\xa9"); // é
        EXPECT_EQ(base::read_file(env_file, 256).value_or(""),
                  c.user_cache ? c.user_cache : "unset");
    }
}
