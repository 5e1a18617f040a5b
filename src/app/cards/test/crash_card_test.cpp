// The crash card's width for the window's and its wrapping of the report: words greedily at
// spaces, a line feed kept, an over-wide word cut between characters and never lost; and the
// wheel and the keys over a card taller than the window moving it (round(48 s) a notch or an
// arrow), and its buttons answered from the keyboard.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "keymap/keymap.h"
#include "render/ui/ui_draw.h"
#include "src/app/cards/crash.h"
#include "src/app/cards/test/crash_home.h"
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

// The card's texts too faint for their fills are raised toward the far end (white on a dark
// card, black on a light one) to the first twentieth of the way that reaches the contrast: the
// text on the face to 8, the report's dim text in its box to 5.
TEST(CrashCard, InksRaisedInTwentieths) {
    struct Case {
        const char* name;
        bool dark;
        app::Colour background, foreground;
    };
    const Case cases[] = {
        {"dark, faint text", true, {0.12f, 0.12f, 0.12f, 1}, {0.55f, 0.55f, 0.55f, 1}},
        {"light, faint text", false, {0.96f, 0.96f, 0.94f, 1}, {0.45f, 0.42f, 0.40f, 1}},
    };
    auto check = [](const char* what, app::Colour start, app::Colour got, app::Colour fill,
                    float ratio) {
        SCOPED_TRACE(what);
        const float target = app::luminance(fill) > 0.18f ? 0 : 1;
        ASSERT_GT(std::fabs(target - start.g), 0.05f);
        const float steps = (got.g - start.g) / (target - start.g) * 20;
        EXPECT_NEAR(steps, std::round(steps), 1e-3f);
        EXPECT_GE(steps, 1); // these starts are all too faint
        EXPECT_GE(app::contrast_ratio(got, fill), ratio - 1e-3f);
        const app::Colour before =
            app::colour_mix(start, {target, target, target, start.a}, (std::round(steps) - 1) / 20);
        EXPECT_LT(app::contrast_ratio(before, fill), ratio);
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        app::Theme t;
        t.dark = k.dark;
        t.background = k.background;
        t.foreground = k.foreground;
        const app::Crash_Inks inks = app::crash_card_inks(t);
        check("text", app::colour_mix(t.foreground, inks.face, 0.06f), inks.ink, inks.face, 8);
        check("report",
              app::colour_mix(app::colour_mix(t.foreground, inks.box_fill, 0.42f), inks.box_fill,
                              0.06f),
              inks.box_dim, inks.box_fill, 5);
    }
}

// Where each text of the card was drawn in the last frame (its baseline, and its left edge).
std::map<std::string, float> drawn_at, drawn_x;

std::map<std::string, float> card_drawn(app::App& app, app::Window& w, float width, float height) {
    drawn_at.clear();
    render::ui_batch_reset(w.batch, width, height);
    app::crash_card_draw(app, w, width, height);
    return drawn_at;
}

// A home with a report left by a crash, and the card brought up for it (nobody answers it
// here).
struct Crashed {
    kivo_test::Crash_Home home; // before the window, which reads it
    kivo_test::One_Window f;
    Crashed() {
        app::App& app = f.app;
        app.settings.vars.smooth_scroll = false;
        app.wins.view.label = [](app::App&, render::UI_Batch&, float x, float y, float px,
                                 std::string_view text, render::UI_Color) {
            drawn_at[std::string(text)] = y;
            drawn_x[std::string(text)] = x;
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
    }
};

// How far everything drawn in `after` moved up from `before`.
std::vector<float> shifts(const std::map<std::string, float>& before,
                          const std::map<std::string, float>& after) {
    std::vector<float> out;
    for (const auto& [text, y] : after)
        if (auto it = before.find(text); it != before.end()) out.push_back(it->second - y);
    return out;
}

// The card comes up for the report and a notch of the wheel moves everything on it 48 px,
// through the physics (which jumps with smooth scrolling off); it stops at the end of the
// report; another window's wheel is not its. The keys then: the arrows by 48 px, a page by nine
// tenths of what shows, Home and End to the ends; a press held from beside the buttons does not
// shade a button as pressed; Tab and the arrows move the ring between the buttons, and Enter on
// "Not now" closes the card, which is logged once.
TEST(CrashCard, TheWheelAndTheKeysMoveTheCard) {
    Crashed c;
    app::App& app = c.f.app;
    app::Window& w = *c.f.w;
    ASSERT_TRUE(app::crash_card_up());
    // A window too low for the card: it scrolls.
    const float W = 1000, H = 300;
    const std::map<std::string, float> before = card_drawn(app, w, W, H);
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(app::crash_card_scroll(app, w, -1));
    const std::vector<float> moved = shifts(before, card_drawn(app, w, W, H));
    ASSERT_FALSE(moved.empty());
    for (float d : moved) EXPECT_FLOAT_EQ(d, 48);
    // Far down it stops where the report ends: more notches move it no further.
    ASSERT_TRUE(app::crash_card_scroll(app, w, -1000));
    const std::map<std::string, float> end = card_drawn(app, w, W, H);
    ASSERT_TRUE(app::crash_card_scroll(app, w, -1));
    EXPECT_EQ(card_drawn(app, w, W, H), end);
    // Back up to the top.
    ASSERT_TRUE(app::crash_card_scroll(app, w, 1000));
    EXPECT_EQ(card_drawn(app, w, W, H), before);
    // The card is the focused window's only.
    app::Window other;
    EXPECT_FALSE(app::crash_card_scroll(app, other, -1));
    EXPECT_FALSE(app::crash_card_key(app, other, keymap::key_down));

    // What shows of the report: the page keys move by nine tenths of it.
    float box[4];
    app::crash_card_box(box);
    const std::map<std::string, float> top = card_drawn(app, w, W, H);
    const float bottom = shifts(top, end).at(0), shown = box[3] - box[1];
    struct Step {
        int key;
        const char* what;
        float lo, hi; // how far everything stands moved up from the top after it
    };
    const Step steps[] = {
        {keymap::key_down, "down", 48, 48},
        {keymap::key_end, "end", bottom, bottom},
        {keymap::key_up, "up", bottom - 48, bottom - 48},
        {keymap::key_home, "home", 0, 0},
        {keymap::key_page_down, "page", 49, shown},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        ASSERT_TRUE(app::crash_card_key(app, w, st.key));
        const std::vector<float> d = shifts(top, card_drawn(app, w, W, H));
        ASSERT_FALSE(d.empty());
        EXPECT_GE(d[0], st.lo);
        EXPECT_LE(d[0], st.hi);
    }
    // A button takes its pressed shade only from a left press that began on it: a press held
    // down from the card's body and moved over "Not now" shades it as the pointer alone does.
    {
        const float tall = 700; // the whole card in view
        card_drawn(app, w, W, tall);
        ASSERT_EQ(drawn_x.count("Not now"), 1u);
        const float nx = drawn_x["Not now"] + 2, ny = drawn_at["Not now"] - 5;
        float card[4];
        app::crash_card_box(card);
        auto colours = [&] {
            render::ui_batch_reset(w.batch, W, tall);
            app::crash_card_draw(app, w, W, tall);
            std::vector<uint32_t> out;
            for (int64_t i = 0; i < w.batch.verts.len; ++i) {
                const render::UI_Rgba8 k = w.batch.verts[i].color;
                out.push_back(uint32_t(k.r) << 24 | uint32_t(k.g) << 16 | uint32_t(k.b) << 8 | k.a);
            }
            return out;
        };
        w.pointer_x = card[0] + 6, w.pointer_y = card[1] + 6; // inside the card's padding
        w.mouse.buttons = 1;
        ASSERT_TRUE(app::crash_card_press(app, w, app::button_left, app::action_press));
        ASSERT_TRUE(app::crash_card_up());
        w.pointer_x = nx, w.pointer_y = ny;
        const std::vector<uint32_t> held = colours();
        w.mouse.buttons = 0;
        EXPECT_EQ(held, colours());
        ASSERT_TRUE(app::crash_card_press(app, w, app::button_left, app::action_release));
        w.pointer_x = w.pointer_y = 0;
    }
    // Tab to "Send the report", Right to "Not now", Enter there: the card goes, and the session
    // log says once that the report was declined.
    ASSERT_TRUE(app::crash_card_key(app, w, keymap::key_tab));
    ASSERT_TRUE(app::crash_card_key(app, w, keymap::key_right));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(app::crash_card_key(app, w, keymap::key_enter));
    app::crash_card_tick(app);
    app::crash_card_tick(app);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(app::crash_card_up());
    EXPECT_EQ(log, "kivoterm: crash card: declined\n");
}

} // namespace
