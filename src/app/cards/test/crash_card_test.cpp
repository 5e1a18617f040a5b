// The crash card's width for the window's and its wrapping of the report: words greedily at
// spaces, a line feed kept, an over-wide word cut between characters and never lost; and the
// wheel over a card taller than the window moving it round(48 s) a notch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "render/ui/ui_draw.h"
#include "src/app/cards/crash.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

using app::crash_card_width;
using app::crash_wrap_text;

TEST(CrashCard, Width) {
    const struct {
        float window, scale, card;
    } cases[] = {
        {150, 1, 150}, {200, 1, 200},  {250, 1, 200},   {264, 1, 200},   {300, 1, 236},
        {784, 1, 720}, {1200, 1, 720}, {1200, 2, 1072}, {2000, 2, 1440},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crash_card_width(c.window, c.scale), c.card) << c.window << " " << c.scale;
}

TEST(CrashCard, Wrapping) {
    // Ten pixels a byte.
    auto measure = [](void*, std::string_view t) { return 10.0f * (float)t.size(); };
    const struct {
        const char* text;
        float width;
        std::vector<std::string> lines;
    } cases[] = {
        {"a bb ccc", 80, {"a bb ccc"}},
        {"a bb ccc", 50, {"a bb", "ccc"}},
        {"  lead  spaces", 60, {"lead", "spaces"}},
        {"one\n\ntwo", 100, {"one", "", "two"}},
        {"/a/very/long/path/name", 60, {"/a/ver", "y/long", "/path/", "name"}},
        {"x \xC3\xA9\xC3\xA9\xC3\xA9", 40, {"x", "\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
        {"tiny", 5, {"t", "i", "n", "y"}}, // one character a line at the least
        {"", 50, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(crash_wrap_text(measure, nullptr, c.text, c.width), c.lines);
    }
}

// Where each text of the card was drawn in the last frame (its baseline).
std::map<std::string, float> drawn_at;

std::map<std::string, float> card_drawn(app::App& app, app::Window& w, float width, float height) {
    drawn_at.clear();
    render::ui_batch_reset(w.batch, width, height);
    app::crash_card_draw(app, w, width, height);
    return drawn_at;
}

// A report left by a crash, offered at start: the card comes up (nobody answers it here) and a
// notch of the wheel moves everything on it 48 px, through the physics (which jumps with smooth
// scrolling off); it stops at the end of the report; another window's wheel is not its.
TEST(CrashCard, TheWheelMovesTheCard) {
    char t[] = "/tmp/kivo-crash-card-XXXXXX";
    const std::string home = mkdtemp(t);
    const char* kept_home = std::getenv("KIVOTERM_HOME");
    const std::string kept = kept_home ? kept_home : "";
    setenv("KIVOTERM_HOME", home.c_str(), 1);
    setenv("KIVO_TEST", "1", 1);
    unsetenv("KIVOTERM_CRASH_AUTO");
    ASSERT_EQ(std::system(("mkdir -p '" + home + "/state/crashes'").c_str()), 0);
    ASSERT_TRUE(base::write_file_atomic(home + "/state/crashes/crash-20261219-000000-1.raw",
                                        "crashreport-raw 1\nproduct: KivoTerm\nversion: 1.0.1\n"
                                        "program: kivoterm\nkind: crash\ncode: signal 11\n",
                                        0600));
    kivo_test::One_Window f;
    app::App& app = f.app;
    app.settings.vars.smooth_scroll = false;
    app.wins.view.label = [](app::App&, render::UI_Batch&, float, float y, float px,
                             std::string_view text, render::UI_Color) {
        drawn_at[std::string(text)] = y;
        return 7 * px / 12 * (float)text.size();
    };
    app.wins.view.label_width = [](app::App&, float px, std::string_view text) {
        return 7 * px / 12 * (float)text.size();
    };
    app::crash_offer_start(app);
    for (int i = 0; i < 1000 && !app::crash_card_up(); ++i) {
        app::crash_card_tick(app);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(app::crash_card_up());
    // A window too low for the card: it scrolls.
    const float W = 1000, H = 300;
    const std::map<std::string, float> before = card_drawn(app, *f.w, W, H);
    ASSERT_FALSE(before.empty());
    auto shifts = [&](const std::map<std::string, float>& after) {
        std::vector<float> out;
        for (const auto& [text, y] : after)
            if (auto it = before.find(text); it != before.end()) out.push_back(it->second - y);
        return out;
    };
    ASSERT_TRUE(app::crash_card_scroll(app, *f.w, -1));
    const std::vector<float> moved = shifts(card_drawn(app, *f.w, W, H));
    ASSERT_FALSE(moved.empty());
    for (float d : moved) EXPECT_FLOAT_EQ(d, 48);
    // Far down it stops where the report ends: more notches move it no further.
    ASSERT_TRUE(app::crash_card_scroll(app, *f.w, -1000));
    const std::map<std::string, float> end = card_drawn(app, *f.w, W, H);
    ASSERT_TRUE(app::crash_card_scroll(app, *f.w, -1));
    EXPECT_EQ(card_drawn(app, *f.w, W, H), end);
    // Back up to the top.
    ASSERT_TRUE(app::crash_card_scroll(app, *f.w, 1000));
    EXPECT_EQ(card_drawn(app, *f.w, W, H), before);
    // The card is the focused window's only.
    app::Window other;
    EXPECT_FALSE(app::crash_card_scroll(app, other, -1));
    std::string rm = "rm -rf '" + home + "'";
    (void)std::system(rm.c_str());
    if (kept_home) setenv("KIVOTERM_HOME", kept.c_str(), 1);
    else unsetenv("KIVOTERM_HOME");
}

} // namespace
