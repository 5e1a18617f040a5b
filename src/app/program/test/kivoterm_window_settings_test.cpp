// The window program under Xvfb with openbox: its settings. The theme reaching the open
// splits, the tab strip and the title bar, each start's first frame in the theme's colours, and
// Preferences in its own window: searching and changing settings, its pages, the command
// palette's way in, the consent card, its golden pictures and its walk.
#include "src/app/program/test/kivoterm_window.h"

namespace {

using namespace kivo_window;

// The colour of one pixel of the window, "#RRGGBB" (empty when the grab fails).
std::string pixel_of(const Desktop& d, const std::string& id, int x, int y) {
    std::string out = kivo_test::command_output(
        "DISPLAY=" + d.x.display + " import -silent -window " + id + " -crop 1x1+" +
        std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
    size_t at = out.find(" #"); // after the header line, itself opened by "#"
    return at == std::string::npos ? std::string() : out.substr(at + 1, 7);
}

// The variant of the window's title bar, as the window manager reads it ("light", "dark"; empty
// when the property is not set).
std::string title_variant(const Desktop& d, const std::string& id) {
    std::string out = kivo_test::command_output("DISPLAY=" + d.x.display + " xprop -id " + id +
                                                " _GTK_THEME_VARIANT 2>/dev/null");
    size_t q = out.find('"');
    return q == std::string::npos ? std::string() : out.substr(q + 1, out.find('"', q + 1) - q - 1);
}

// What tesseract reads in part of a picture ("WxH+X+Y"), grey, inverted for its dark-on-light
// habit and enlarged; psm 7 reads one line, 6 a block.
std::string ocr(const std::string& png, const std::string& crop, int psm) {
    std::string big = png + ".ocr.png";
    kivo_test::command_output("convert '" + png + "' -crop " + crop +
                              " +repage -colorspace Gray -negate -resize 300% '" + big +
                              "' 2>/dev/null");
    return kivo_test::command_output("tesseract '" + big + "' - --psm " + std::to_string(psm) +
                                     " 2>/dev/null");
}

// A shot against its golden picture, allowing a few pixels of text smoothing;
// KIVO_WRITE_GOLDEN=1 makes the shot the golden one
// (src/app/program/test/golden/regenerate-prefs.sh).
void golden_check(const std::string& shot, const std::string& golden) {
    const char* write = std::getenv("KIVO_WRITE_GOLDEN");
    if (write && std::string(write) == "1")
        fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
    std::string differ = kivo_test::command_output("compare -metric AE -fuzz 6% '" + shot + "' '" +
                                                   golden + "' null: 2>&1");
    long n = differ.empty() ? -1 : std::atol(differ.c_str());
    if (n != 0) {
        std::string kept = (fs::temp_directory_path() / fs::path(golden).filename()).string();
        std::error_code ec;
        fs::copy_file(shot, kept, fs::copy_options::overwrite_existing, ec);
        std::printf("the shot differs from %s in %s pixels: it is kept as %s\n", golden.c_str(),
                    differ.c_str(), kept.c_str());
    }
    EXPECT_GE(n, 0) << differ;
    EXPECT_LE(n, 200) << golden;
}

// The theme of the settings file colours the splits, the tab strip and the title bar from the
// start, and a new theme reaches all of them when the file changes under the running program.
TEST_F(KivotermWindow, ThemeReachesOpenSplits) {
    if (kivo_test::command_output("command -v xprop").empty())
        GTEST_SKIP() << "xprop is not installed";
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
    // The tab's name is the window's title.
    std::string id = d.window_id("^first( · .*)?$");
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
        {"current tab", 50, 12, "#D4E1E2", "#304049"},
    };
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        if (dark) {
            ASSERT_TRUE(
                base::write_file_atomic(h.home.path + "/config/kivorc", "theme = dark\n", 0644));
        }
        for (const Sample& c : samples) {
            SCOPED_TRACE(c.what);
            std::string want = dark ? c.dark : c.light;
            EXPECT_TRUE(wait_for([&] { return pixel_of(d, id, c.x, c.y) == want; }, 30000))
                << pixel_of(d, id, c.x, c.y);
        }
        std::string variant = dark ? "dark" : "light";
        EXPECT_TRUE(wait_for([&] { return title_variant(d, id) == variant; }, 30000))
            << title_variant(d, id);
    }
    Ran r = p.end();
    EXPECT_EQ(r.status, 0) << r.err;
}

// Each start's first frame drawn from the split's screen is in the theme's colours: a hosted
// split's first screen may reach the window before its session has the theme's colours, and
// before it the window's copy of the screen holds none (zeros, a black ground's colour); neither
// is drawn in the terminal's own light ground (250, 249, 245). Each start on a home of its own,
// glyph store included, as a person's first start is (its first frames come before the host's
// first screen).
TEST_F(KivotermWindow, FirstScreenFrameInTheThemesColours) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("start " + std::to_string(run + 1));
        Homes h;
        const std::string shot = h.home.path + "/first.png";
        Ran r =
            finish(start({"--shot-at", "0", "--shot", shot, "--exit-after", "120000"},
                         h.env({"DISPLAY=" + d.x.display, "KIVO_TEST=1", "KIVOTERM_SHOT_FIRST=1",
                                "KL_MSDF_DIR=" + h.home.path + "/store"}),
                         h.home.path));
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(fs::exists(shot)) << "no shot: " << r.err;
        // No pixel as light as that ground (the dark theme's text is darker), and the middle
        // of the split in the theme's black ground.
        EXPECT_EQ(kivo_test::command_line("convert '" + shot +
                                          "' -threshold 95% -format '%[fx:round(mean*w*h)]' info:"),
                  "0");
        EXPECT_EQ(
            kivo_test::command_line("convert '" + shot + "' -format '%[pixel:p{480,300}]' info:"),
            "srgba(0,0,0,1)");
    }
}

// Preferences in its own window: Ctrl+, opens it, typing searches, Shift+Tab and Right change
// the setting found (kivorc and settings.log), a page entry shows its page, Escape twice
// closes, a page's row in the command palette opens it at that page; the consent card raised by
// the config command is answered by a click.
TEST_F(KivotermWindow, PreferencesWindow) {
    if (kivo_test::command_output("command -v tesseract").empty() ||
        kivo_test::command_output("command -v convert").empty())
        GTEST_SKIP() << "tesseract or ImageMagick is not installed";
    Homes h;
    Program p(h);
    p.begin(d, {});
    std::string id = d.window_id();
    ASSERT_FALSE(id.empty());
    d.keys(id, "ctrl+comma");
    std::string pid = d.window_id("^KivoTerm Preferences$");
    ASSERT_FALSE(pid.empty());
    std::string png = h.home.path + "/prefs.png";
    auto shot = [&] {
        return kivo_test::command_output("DISPLAY=" + d.x.display + " import -window " + pid +
                                         " '" + png + "'");
    };
    // The list of pages at 660 px leaves no room for the hint; a taller window shows it.
    EXPECT_TRUE(wait_for(
        [&] {
            shot();
            return ocr(png, "184x32+16+56", 7).find("Search settings") != std::string::npos;
        },
        20000));
    EXPECT_NE(ocr(png, "200x540+0+100", 6).find("Mouse and selection"), std::string::npos);
    // 780 px high: the page list takes its full pitch and leaves room for the hint.
    d.xdotool("windowsize --sync " + pid + " 860 780");
    EXPECT_TRUE(wait_for(
        [&] {
            shot();
            int tall = png_size(kivo_test::file_text(png)).second;
            return ocr(png, "200x48+0+" + std::to_string(tall - 48), 6).find("Esc closes") !=
                   std::string::npos;
        },
        20000));
    d.xdotool("windowsize --sync " + pid + " 860 660");

    // Typing searches; Shift+Tab goes round to the one switch found, Right turns it on.
    d.xdotool("windowactivate --sync " + pid);
    d.xdotool("type --delay 60 'hide secr'");
    d.keys(pid, "shift+Tab Right");
    std::string kivorc = h.home.path + "/config/kivorc", log = h.home.path + "/config/settings.log";
    EXPECT_TRUE(wait_for(
        [&] { return kivo_test::file_text(kivorc).find("hide_secrets = on") != std::string::npos; },
        20000))
        << kivo_test::file_text(kivorc);
    EXPECT_TRUE(wait_for(
        [&] {
            return kivo_test::file_text(log).find("hide_secrets: off -> on (by Preferences)") !=
                   std::string::npos;
        },
        20000))
        << kivo_test::file_text(log);

    // A click on a page entry shows that page: entries are 33 px apart below y 104.
    d.xdotool("mousemove --window " + pid + " 60 " + std::to_string(104 + 33 * 1 + 15));
    d.xdotool("click 1");
    EXPECT_TRUE(wait_for(
        [&] {
            shot();
            return ocr(png, "400x40+230+14", 7).find("Text") != std::string::npos;
        },
        20000));

    d.keys(pid, "Escape Escape");
    EXPECT_TRUE(wait_for(
        [&] { return d.xdotool("search --onlyvisible --name '^KivoTerm Preferences$'").empty(); },
        20000));

    // The palette of the terminal window opens Preferences again, at the page of the row picked.
    d.xdotool("windowactivate --sync " + id);
    d.keys(id, "ctrl+shift+p");
    d.xdotool("type --delay 30 'pref scroll-b'");
    d.xdotool("key Return");
    pid = d.window_id("^KivoTerm Preferences$");
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(wait_for(
        [&] {
            shot();
            return ocr(png, "400x40+230+14", 7).find("Scroll-back") != std::string::npos;
        },
        20000));
    d.keys(pid, "Escape");
    EXPECT_TRUE(wait_for(
        [&] { return d.xdotool("search --onlyvisible --name '^KivoTerm Preferences$'").empty(); },
        20000));

    // The consent card, answered by clicks: "Don't allow", then "Allow".
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow);
        // The config command's yes writes the file; the window asks on its card.
        Child c = start({"config", "set", "share_mask", "off"},
                        h.env({"DISPLAY=" + d.x.display, "KIVO_TEST=1"}), h.home.path, "yes\n");
        // The card stands in the question panel's window beside the terminal window. Its
        // buttons stand on its bottom right, the card's left edge and its last line of text
        // ("Only you can allow this, here.") being where tesseract reads them.
        std::string card = h.home.path + "/card.png", panel;
        std::pair<int, int> only{-1, -1};
        EXPECT_TRUE(wait_for(
            [&] {
                std::istringstream ids(d.xdotool("search --onlyvisible --name '^KivoTerm$'"));
                while (ids >> panel) {
                    kivo_test::command_output("DISPLAY=" + d.x.display + " import -window " +
                                              panel + " '" + card + "'");
                    if ((only = word_at(card, "Only")).first >= 0) return true;
                }
                return false;
            },
            20000));
        int width = png_size(kivo_test::file_text(card)).first;
        int left = only.first - 24, right = left + std::min(460, width - 32);
        int x = allow ? right - 24 - 20 : right - 24 - 150, y = only.second + 44;
        // Past the card's guard against a click meant for what was there before it.
        std::this_thread::sleep_for(std::chrono::milliseconds(card_settle_ms));
        d.xdotool("mousemove --window " + panel + " " + std::to_string(x) + " " +
                  std::to_string(y));
        d.xdotool("click 1");
        std::string want = allow ? "share_mask: on -> off (by Preferences)"
                                 : "share_mask:  -> off (the control port, A change to the "
                                   "settings file, refused by the person)";
        EXPECT_TRUE(wait_for(
            [&] { return kivo_test::file_text(log).find(want) != std::string::npos; }, 20000))
            << kivo_test::file_text(log);
        finish(c);
    }
}

// Golden pictures of Preferences driven through the control port: a page, a search and an open
// dropdown list; then the walk over every page, at the interface sizes 100 % and 150 %, with the
// scroll check finding nothing cut.
TEST_F(KivotermWindow, PreferencesShotsAndWalk) {
    d.xdotool("mousemove 1279 799"); // no hover in the pictures
    struct Case {
        const char* name;
        Words open;        // the port's words that open Preferences
        const char* typed; // typed into its focused field then, if anything
        const char* keys;  // pressed in its window then, if anything
    } cases[] = {
        {"prefs_appearance", {"panel", "open", "prefs", "Appearance"}, nullptr, nullptr},
        {"prefs_search", {"panel", "open", "prefs", "--search", "line"}, nullptr, nullptr},
        {"prefs_dropdown", {"panel", "open", "prefs"}, "key style", "Up Return"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Homes h;
        kivo_test::Port_Run p = kivo_test::port_run(
            h, {"--exit-after", "120000"},
            h.env({"DISPLAY=" + d.x.display, "KIVO_TEST=1", "SHELL=/bin/sh"}), "read,type,run");
        auto said = [&](const Words& words) {
            kivo_test::Ran r = p.ctl(words);
            return r.out + r.err;
        };
        // Preferences open, laid out with every glyph drawn, and idle: no frame came between
        // two looks.
        auto settled = [&] {
            std::string line = said({"panel", "list"}), again;
            line = line.substr(0, line.find('\n'));
            if (!line.starts_with("prefs\topen\t") ||
                line.find("\ttext=whole\t") == std::string::npos)
                return false;
            again = said({"panel", "list"});
            return again.substr(0, again.find('\n')) == line;
        };
        ASSERT_TRUE(wait_for([&] { return said(c.open) == "ok\n"; }, 60000)) << said(c.open);
        ASSERT_TRUE(wait_for(settled, 60000)) << said({"panel", "list"});
        if (c.typed) {
            EXPECT_EQ(said({"panel", "type", "prefs", c.typed}), "ok\n");
            EXPECT_TRUE(wait_for(settled, 60000)) << said({"panel", "list"});
        }
        if (c.keys) {
            std::string id = d.window_id("^KivoTerm Preferences$");
            ASSERT_FALSE(id.empty());
            d.keys(id, c.keys);
            EXPECT_TRUE(wait_for(
                [&] {
                    return !said({"panel", "dropdown", "prefs"}).starts_with("closed");
                },
                60000));
            EXPECT_TRUE(wait_for(settled, 60000)) << said({"panel", "list"});
        }
        std::string png = h.home.path + "/f.png";
        EXPECT_EQ(p.shot_answer(png, 60000, {"panel", "shot", "prefs"}),
                  "the next frame goes to the file");
        kivo_test::Ran r = p.end();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(png_size(kivo_test::file_text(png)), std::make_pair(860, 660));
        golden_check(png, std::string("test/golden/") + c.name + ".png");
    }
    // The walk ends the run after the last page; at the interface size the settings give.
    struct Walk {
        const char* size;
        const char* other; // a size the walk must not reach
    };
    for (const Walk& walk : {Walk{"100", "150"}, Walk{"150", "100"}}) {
        const char* size = walk.size;
        SCOPED_TRACE(size);
        Homes h;
        fs::create_directories(h.home.path + "/config");
        ASSERT_TRUE(base::write_file_atomic(h.home.path + "/config/kivorc",
                                            std::string("ui_size = ") + size + "\n", 0644));
        std::string check = h.home.path + "/scroll-check";
        Ran r = finish(start({"--prefs-walk", "--exit-after", "120000"},
                             h.env({"DISPLAY=" + d.x.display, "KIVO_TEST=1", "SHELL=/bin/sh",
                                    "KIVOTERM_SCROLL_CHECK=" + check}),
                             h.home.path));
        EXPECT_EQ(r.status, 0) << r.err;
        std::string lines = kivo_test::file_text(check);
        EXPECT_EQ(lines.find("FAIL"), std::string::npos) << lines;
        const std::string at = std::string(" at ") + size + "%";
        EXPECT_EQ(lines.find(std::string(" at ") + walk.other + "%"), std::string::npos) << lines;
        static const char* names[] = {"Appearance", "Text",        "Splits",        "Effects",
                                      "Shells",     "Keyboard",    "Mouse",         "Scrollback",
                                      "Sessions",   "Commands",    "History",       "AI",
                                      "Privacy",    "Performance", "Notifications", "Account"};
        for (const char* name : names) {
            std::string want = std::string("ok   prefs ") + name + ", scrolled 0" + at;
            EXPECT_NE(lines.find(want), std::string::npos) << want;
        }
    }
}

} // namespace
