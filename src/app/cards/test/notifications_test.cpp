// The cards over a window without a display, text measured at 7 px a byte: the notifications
// list (row heights, "Dismiss all" only with two or more, dismissing, presses outside and on
// its buttons, the chosen row's shadow and the edge fades, the count on the status line as its
// bell, the bell tip's wait, placement above a low bell, the chosen row glided into view, the
// control command), the close confirmation's layout, focus and presses, the alarm prompt's
// field, the job card's labels, buttons, title and origin line, and the floating cards'
// outline colour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "base/clock.h"
#include "keymap/keymap.h"
#include "render/vk/vk.h"
#include "src/app/cards/confirm.h"
#include "src/app/cards/frame_times.h"
#include "src/app/cards/note.h"
#include "src/app/cards/notifications.h"
#include "src/app/effects/effects.h"
#include "src/app/history/jump_list.h"
#include "src/app/input/input.h"
#include "src/app/input/mouse.h"
#include "src/app/jobs/job_card.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/themes.h"
#include "src/app/strip/palette.h"
#include "src/app/strip/window_menu.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/status_line.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

using namespace app;

struct Cards : kivo_test::One_Window {
    Cards() {
        hooks_fill(app.hooks);
        setenv("KIVO_TEST", "1", 1);
        setenv("KIVOTERM_HOME", "/nonexistent-kivo-home", 0);
        app.wins.view.label_width = [](App&, float, std::string_view t) {
            return 7.0f * (float)t.size();
        };
        notif_items(app).clear();
        notif_state(app) = Notif_State{};
        job_list(app) = Job_List{};
    }
    ~Cards() {
        notif_items(app).clear();
        notif_state(app) = Notif_State{};
        job_list(app) = Job_List{};
    }
    ctl::Answer ctl(std::initializer_list<std::string> words) {
        return ctl_notifications(app, *w, ctl::Words(words));
    }
    void draw() {
        render::ui_batch_reset(w->batch, (float)kivo_test::fb_w, (float)kivo_test::fb_h);
        notif_draw(app, *w, (float)kivo_test::fb_w, (float)kivo_test::fb_h);
    }
    int hits(Notif_Hit_Kind k) {
        int n = 0;
        for (const Notif_Hit& h : notif_state(app).hits) n += h.kind == k;
        return n;
    }
    void click_at(float x, float y, bool press = true, bool release = true) {
        w->pointer_x = x, w->pointer_y = y;
        if (press) mouse_button(app, *w, button_left, action_press, 0);
        if (release) mouse_button(app, *w, button_left, action_release, 0);
    }
    uikit::Box hit_box(Notif_Hit_Kind k, int64_t index) {
        for (const Notif_Hit& h : notif_state(app).hits)
            if (h.kind == k && h.index == index) return h.box;
        ADD_FAILURE() << "no hit region";
        return {};
    }
};

TEST(NotifList, RowHeightsAndButtons) {
    Cards c;
    uikit::Painter p = card_painter(c.app, *c.w);
    struct Case {
        const char* data;
        float height; // at scale 1
        size_t lines;
    } cases[] = {
        {"{}", 84, 0}, // 24 + 18 + 10 + 32
        {"{\"body\":\"short\"}", 102, 1},
        // 28 words of 4 bytes at 7 px a byte wrap in the 388 px text column, 11 to a line.
        {"{\"body\":\"word word word word word word word word word word word word word word "
         "word word word word word word word word word word word word word word\"}",
         84 + 3 * 18, 3},
        {"not json {\"body\":\"x\"}", 84, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.data);
        std::vector<Notif_Item> items = {{1, "conv_added", k.data, 0}};
        std::vector<Notif_Row> rows = notif_rows(p, items, 420);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].height, k.height);
        EXPECT_EQ(rows[0].lines.size(), k.lines);
    }
    EXPECT_EQ(notif_action_label("contact_request"), "Accept");
    EXPECT_EQ(notif_action_label("recovery_code"), "Review");
    EXPECT_EQ(notif_action_label("someone_waved"), "");
    EXPECT_EQ(notif_texts({1, "someone_waved", "{}", 0}).title, "someone_waved");

    // One item: its own buttons, no "Dismiss all"; a second brings it.
    ASSERT_TRUE(c.ctl({"notifications", "seed", "conv_added"}).ok);
    ASSERT_TRUE(c.ctl({"notifications", "open"}).ok);
    c.draw();
    EXPECT_EQ(c.hits(Notif_Hit_Kind::Dismiss_All), 0);
    EXPECT_EQ(c.hits(Notif_Hit_Kind::Action), 1);
    EXPECT_EQ(c.hits(Notif_Hit_Kind::Dismiss), 1);
    ASSERT_TRUE(c.ctl({"notifications", "seed", "someone_waved"}).ok);
    c.draw();
    EXPECT_EQ(c.hits(Notif_Hit_Kind::Dismiss_All), 1);
    EXPECT_EQ(c.hits(Notif_Hit_Kind::Action), 1); // the unknown kind has no action
    EXPECT_EQ(c.hits(Notif_Hit_Kind::Dismiss), 2);
    // The buttons are written in the bold cut, 9 px a byte here: each is its text and 24 wide.
    c.app.wins.view.label_width_bold = [](App&, float, std::string_view t) {
        return 9.0f * (float)t.size();
    };
    c.draw();
    const uikit::Box all = c.hit_box(Notif_Hit_Kind::Dismiss_All, -1),
                     one = c.hit_box(Notif_Hit_Kind::Dismiss, 1);
    EXPECT_EQ(all.x1 - all.x0, 9 * 11 + 24);
    EXPECT_EQ(one.x1 - one.x0, 9 * 7 + 24);
}

TEST(NotifList, DismissingAndPresses) {
    Cards c;
    for (const char* k : {"conv_added", "device_added", "key_granted"})
        ASSERT_TRUE(c.ctl({"notifications", "seed", k}).ok);
    ASSERT_TRUE(c.ctl({"notifications", "open"}).ok);
    c.draw();
    // The key style's steps: j and k in vim's (the default), every key taken.
    struct Step {
        int key, mods;
        int64_t chosen;
    } steps[] = {{'J', 0, 1},
                 {'J', 0, 2},
                 {'J', 0, 2},
                 {'K', 0, 1},
                 {keymap::key_home, 0, 0},
                 {'G', glfw_mod_shift, 2},
                 {keymap::key_up, 0, 1},
                 {'Q', 0, 1}};
    for (const Step& s : steps) {
        EXPECT_TRUE(notif_key(c.app, *c.w, s.key, s.mods));
        EXPECT_EQ(notif_state(c.app).chosen, s.chosen) << s.key;
    }
    // The chosen last row goes: the choice moves up by one.
    notif_key(c.app, *c.w, keymap::key_end, 0);
    EXPECT_EQ(notif_state(c.app).chosen, 2);
    notif_key(c.app, *c.w, keymap::key_delete, 0);
    EXPECT_EQ(notif_state(c.app).chosen, 1);
    EXPECT_TRUE(notif_state(c.app).open);
    c.draw();

    // A press on a button and its release elsewhere does nothing.
    uikit::Box d = c.hit_box(Notif_Hit_Kind::Dismiss, 0);
    c.click_at((d.x0 + d.x1) / 2, (d.y0 + d.y1) / 2, true, false);
    c.click_at(1, 1, false, true);
    EXPECT_EQ(notif_items(c.app).size(), 2u);
    // Press and release on it dismisses that item.
    c.draw();
    d = c.hit_box(Notif_Hit_Kind::Dismiss, 0);
    c.click_at((d.x0 + d.x1) / 2, (d.y0 + d.y1) / 2);
    EXPECT_EQ(notif_items(c.app).size(), 1u);
    EXPECT_EQ(notif_items(c.app)[0].kind, "device_added");

    // A press outside closes the list, and its release is taken too.
    c.draw();
    uikit::Box card = notif_state(c.app).card;
    c.w->pointer_x = card.x1 + 20, c.w->pointer_y = card.y1 + 20;
    EXPECT_TRUE(notif_mouse(c.app, *c.w, button_left, true));
    EXPECT_FALSE(notif_state(c.app).open);
    EXPECT_TRUE(notif_mouse(c.app, *c.w, button_left, false));
    EXPECT_FALSE(notif_mouse(c.app, *c.w, button_left, false)); // only that one release

    // Dismissing the last item closes the list.
    ASSERT_TRUE(c.ctl({"notifications", "open"}).ok);
    c.draw();
    d = c.hit_box(Notif_Hit_Kind::Dismiss, 0);
    c.click_at((d.x0 + d.x1) / 2, (d.y0 + d.y1) / 2);
    EXPECT_TRUE(notif_items(c.app).empty());
    EXPECT_FALSE(notif_state(c.app).open);
    EXPECT_FALSE(notif_key(c.app, *c.w, keymap::key_escape, 0)); // closed: keys go on
}

// A key that chooses a row out of sight glides the list to the nearest offset that shows it,
// from where it was: the frame of the key has not jumped there.
TEST(NotifList, ChosenRowGlidesIntoView) {
    Cards c;
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(c.ctl({"notifications", "seed", i % 2 ? "conv_added" : "device_added"}).ok);
    ASSERT_TRUE(c.ctl({"notifications", "open"}).ok);
    c.draw();
    Notif_State& st = notif_state(c.app);
    ASSERT_GT(st.scroll_max, 0) << "the list scrolls";
    // Frames until the glide is over (it asks for none after it), at most 5 s of them.
    auto settle = [&] {
        const int64_t end = base::monotonic_ns() + 5 * base::ns_per_s;
        do {
            c.w->redraw_again = false;
            c.draw();
        } while (c.w->redraw_again && base::monotonic_ns() < end);
    };
    struct Step {
        int key;
        float to; // the offset it glides to
    } steps[] = {
        // The last row's bottom at the list's bottom; the 4 px below the rows stay out of view.
        {keymap::key_end, st.scroll_max - 4},
        {keymap::key_home, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.key);
        const float from = st.scroll;
        EXPECT_TRUE(notif_key(c.app, *c.w, s.key, 0));
        c.w->redraw_again = false;
        c.draw();
        EXPECT_EQ(st.scroll, from) << "the key's frame starts the glide where the list was";
        EXPECT_TRUE(c.w->redraw_again);
        settle();
        EXPECT_EQ(st.scroll, s.to);
    }
}

// The chosen row stands on its selection shadow; rows beyond an edge of the list are faded
// under bands of the card's colour, strongest at the edge, only at the edges that hide rows.
TEST(NotifList, ChosenRowShadowAndEdgeFades) {
    Cards c;
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(c.ctl({"notifications", "seed", "conv_added"}).ok);
    ASSERT_TRUE(c.ctl({"notifications", "open"}).ok);
    auto verts = [&](uint8_t shadow) {
        c.app.settings.vars.mark_shadow = shadow;
        c.draw();
        return c.w->batch.verts.len;
    };
    EXPECT_GT(verts(2), verts(0)) << "no shadow under the chosen row";

    const Theme& t = theme_ui_colours_kept(c.app.settings.vars.theme);
    const Colour face = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    const render::UI_Rgba8 f = render::ui_pack_color({face.r, face.g, face.b, 1});
    struct Bands {
        float y0 = 1e9f, y1 = -1e9f;
        std::set<int> alphas;
    };
    // The card's colour seen through: the fade bands.
    auto bands = [&] {
        Bands out;
        const render::UI_Batch& b = c.w->batch;
        for (int64_t i = 0; i < b.verts.len; ++i) {
            const render::UI_Vertex& v = b.verts[i];
            if (v.color.r != f.r || v.color.g != f.g || v.color.b != f.b || v.color.a == 0 ||
                v.color.a == 255)
                continue;
            out.y0 = std::min(out.y0, v.pos.y), out.y1 = std::max(out.y1, v.pos.y);
            out.alphas.insert(v.color.a);
        }
        return out;
    };
    Notif_State& st = notif_state(c.app);
    c.draw();
    ASSERT_GT(st.scroll_max, 0);
    const float top = st.card.y0 + 44, bottom = st.card.y1 - 2;
    struct Case {
        float scroll;
        float y0, y1; // the bands' extent
    } cases[] = {
        {0, bottom - 20, bottom},
        {st.scroll_max, top, top + 20},
        {st.scroll_max / 2, top, bottom},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.scroll);
        st.scroll = k.scroll;
        c.draw();
        const Bands b = bands();
        EXPECT_EQ(b.y0, k.y0);
        EXPECT_EQ(b.y1, k.y1);
        ASSERT_EQ(b.alphas.size(), 20u);
        EXPECT_NEAR(*b.alphas.rbegin(), 0.92 * 255, 1);
        EXPECT_NEAR(*b.alphas.begin(), 0.92 * 255 / 20, 1);
    }
}

// The floating cards' outline is the theme's line colour, in a light theme too (where it lies
// further from the text than in a dark one): the arrange note, the frame-times card, the window
// menu, the command palette and the jump list.
TEST(CardOutlines, InTheThemesLineColour) {
    Cards c;
    int64_t light = -1;
    for (size_t i = 0; i < theme_entries().size() && light < 0; ++i)
        if (!theme_entries()[i].dark) light = (int64_t)i;
    ASSERT_GE(light, 0);
    c.app.settings.vars.theme = light;
    const Theme t = theme_ui_colours(light);
    const render::UI_Rgba8 line = render::ui_pack_color({t.faint.r, t.faint.g, t.faint.b, 1});
    c.app.settings.vars.frame_times = true;
    struct Case {
        const char* card;
        std::function<void(render::UI_Batch&)> draw;
    } cases[] = {
        {"arrange note",
         [&](render::UI_Batch&) {
             arrange_note_show(c.app, "Tabs arranged.", "Undo");
             arrange_note_draw(c.app, *c.w, (float)kivo_test::fb_w, (float)kivo_test::fb_h);
         }},
        {"frame times",
         [&](render::UI_Batch& b) { frame_times_draw(c.app, *c.w, b, t, (float)kivo_test::fb_w); }},
        {"window menu",
         [&](render::UI_Batch& b) {
             menu_open(c.app, *c.w, 100, 100);
             menu_draw(c.app, *c.w, b, t, (float)kivo_test::fb_w, (float)kivo_test::fb_h);
         }},
        {"palette",
         [&](render::UI_Batch& b) {
             palette_open(c.app, *c.w);
             palette_draw(c.app, *c.w, b, t, (float)kivo_test::fb_w, (float)kivo_test::fb_h);
         }},
        {"jump list",
         [&](render::UI_Batch& b) {
             Jump_Card j;
             j.x0 = 40, j.y0 = 60, j.x1 = 400, j.y1 = 60 + 16 + 2 * 28;
             j.rows = {"~/work/proj-a", "~/old/proj-b"};
             jump_card_paint(c.app, b, t, j);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.card);
        render::UI_Batch& b = c.w->batch;
        render::ui_batch_reset(b, (float)kivo_test::fb_w, (float)kivo_test::fb_h);
        k.draw(b);
        bool outlined = false;
        for (int64_t i = 0; i < b.verts.len; ++i) {
            const render::UI_Rgba8 v = b.verts[i].color;
            outlined |= v.r == line.r && v.g == line.g && v.b == line.b && v.a == 255;
        }
        EXPECT_TRUE(outlined);
    }
}

// The count on the status line is the list's bell: the list shows while the pointer rests on
// it, a press opens the list hanging from it, the count is then in the accent, and a second
// press closes it.
TEST(NotifList, CountOnTheStatusLine) {
    Cards c;
    static render::UI_Color count_colour;
    c.app.wins.view.text_hook = [](App&, std::string_view t, float, float, float, float,
                                   render::UI_Color col) {
        if (t == "2 notifications") count_colour = col;
    };
    c.app.settings.vars.status_line = true;
    const Theme& t = theme_ui_colours(0);
    auto line = [&] {
        count_colour = {};
        render::ui_batch_reset(c.w->batch, (float)kivo_test::fb_w, (float)kivo_test::fb_h);
        status_lines_draw(c.app, *c.w, c.w->batch, t);
    };
    line();
    EXPECT_EQ(c.w->focused->notif_rect[2], 0); // none waiting: no count
    for (const char* k : {"conv_added", "device_added"})
        ASSERT_TRUE(c.ctl({"notifications", "seed", k}).ok);
    line();
    const float* r = c.w->focused->notif_rect;
    ASSERT_LT(r[0], r[2]);
    const uikit::Box count{r[0], r[1], r[2], r[3]};
    EXPECT_EQ(notif_bell_rect(c.app, *c.w->focused, 1).x0, count.x0);
    const render::UI_Color idle = count_colour;
    // The pointer coming to rest on the count: the line is drawn again with the count lit, and
    // 0.6 s later its tip shows (the list waits for a press).
    static double now_s = 1.0;
    c.app.wins.sys.time = [] { return now_s; };
    const float cx = (count.x0 + count.x1) / 2, cy = (count.y0 + count.y1) / 2;
    c.w->dirty = false;
    mouse_motion(c.app, *c.w, cx, cy);
    EXPECT_TRUE(c.w->dirty);
    line();
    EXPECT_FLOAT_EQ(count_colour.g, t.accent.g);
    c.draw();
    EXPECT_EQ(notif_state(c.app).card.x1, 0);
    now_s = 1.7;
    c.draw();
    EXPECT_TRUE(notif_state(c.app).hint);
    EXPECT_EQ(notif_state(c.app).card.x1, 0);
    EXPECT_FALSE(notif_state(c.app).open);
    EXPECT_EQ(c.hits(Notif_Hit_Kind::Dismiss), 0);
    c.w->pointer_x = 1, c.w->pointer_y = 1;
    c.click_at(cx, cy);
    ASSERT_TRUE(notif_state(c.app).open);
    EXPECT_EQ(notif_state(c.app).anchor.x0, count.x0);
    EXPECT_EQ(notif_state(c.app).anchor.y1, count.y1);
    c.w->pointer_x = 1, c.w->pointer_y = 1; // away from the count: lit by the open list
    line();
    EXPECT_FLOAT_EQ(count_colour.r, t.accent.r);
    EXPECT_FLOAT_EQ(count_colour.g, t.accent.g);
    EXPECT_NE(count_colour.g, idle.g);
    c.draw();
    c.click_at(cx, cy);
    EXPECT_FALSE(notif_state(c.app).open);
}

TEST(NotifList, ControlCommand) {
    Cards c;
    struct Step {
        std::vector<std::string> words;
        bool ok;
        const char* answer; // "" not checked
    } steps[] = {
        {{"notifications", "open"}, false, "none waiting"},
        {{"notifications"}, true, ""},
        {{"notifications", "seed"}, false, ""},
        {{"notifications", "seed", "contact_request", "{\"title\":\"Ana\",\"body\":\"hi\"}"},
         true,
         "ok"},
        {{"notifications", "seed", "conv_added"}, true, "ok"},
        {{"notifications", "list"},
         true,
         "0\tcontact_request\tAna\thi\tAccept\n1\tconv_added\tNew conversation\t\tOpen\n"},
        {{"notifications", "dismiss", "x1"}, false, "no such notification"},
        {{"notifications", "dismiss", "7"}, false, "no such notification"},
        {{"notifications", "act"}, false, "no such notification"},
        {{"notifications", "open"}, true, "ok"},
        {{"notifications", "state"},
         true,
         "open true\ncount 2\nchosen 0\nscrolls false\noffset 0\nhint false"},
        {{"notifications", "dismiss", ""}, true, "ok"}, // an empty word is item 0
        {{"notifications", "list"}, true, "0\tconv_added\tNew conversation\t\tOpen\n"},
        {{"notifications", "point", "nowhere"}, false, ""},
        {{"notifications", "dismiss-all"}, true, "ok"},
        {{"notifications", "state"},
         true,
         "open false\ncount 0\nchosen 0\nscrolls false\noffset 0\nhint false"},
        {{"notifications", "frobnicate"}, false, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.words.back());
        c.draw();
        ctl::Answer a = ctl_notifications(c.app, *c.w, s.words);
        EXPECT_EQ(a.ok, s.ok) << a.text;
        if (*s.answer) { EXPECT_EQ(a.text, s.answer); }
    }
    // Seeding belongs to test homes only.
    unsetenv("KIVO_TEST");
    EXPECT_FALSE(c.ctl({"notifications", "seed", "conv_added"}).ok);
    setenv("KIVO_TEST", "1", 1);
}

// Resting on the bell shows one line, "Show your notifications", in a box of its text width
// plus 8 px each side and 32 px high beside the bell; the list itself stays closed.
TEST(NotifList, TheTipIsOneLineBesideTheBell) {
    Cards c;
    ASSERT_TRUE(c.ctl({"notifications", "seed", "conv_added"}).ok);
    static double clock_s = 0;
    struct Text {
        std::string text;
        float x, baseline;
    };
    static std::vector<Text> drawn;
    c.app.wins.sys.time = [] { return clock_s; };
    c.app.wins.view.label = [](App&, render::UI_Batch&, float x, float y, float, std::string_view t,
                               render::UI_Color) {
        drawn.push_back({std::string(t), x, y});
        return 7.0f * (float)t.size();
    };
    Pane& p = *c.w->focused;
    p.notif_rect[0] = 900, p.notif_rect[1] = 700, p.notif_rect[2] = 940, p.notif_rect[3] = 724;
    c.w->pointer_x = 910, c.w->pointer_y = 710;
    for (double at : {1.0, 1.7}) {
        clock_s = at;
        drawn.clear();
        c.draw();
    }
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].text, "Show your notifications");
    EXPECT_FALSE(notif_state(c.app).open);
    EXPECT_TRUE(notif_state(c.app).hits.empty()) << "a tip takes no presses";
    // The text starts 8 px into its box and its baseline sits 0.36 of the type size below the
    // box's middle: the box, 7 px a byte wide plus 16 and 32 high, stands clear of the bell
    // inside the split.
    const uikit::Box box{drawn[0].x - 8, drawn[0].baseline - std::round(0.36f * 12) - 16,
                         drawn[0].x - 8 + 7 * 23 + 16,
                         drawn[0].baseline - std::round(0.36f * 12) + 16};
    EXPECT_FALSE(box.overlaps({900, 700, 940, 724}));
    EXPECT_TRUE(box.x0 >= p.rect.x0 && box.x1 <= p.rect.x1 && box.y0 >= 0 && box.y1 <= 800)
        << box.x0 << "," << box.y0 << " " << box.x1 << "," << box.y1;
    c.app.wins.view.label = nullptr;
}

TEST(NotifList, TipWaitsAndPlacement) {
    Notif_State st;
    uint64_t bell = notif_bell_key({10, 20, 30, 40});
    EXPECT_NE(bell, 0u);
    struct Step {
        uint64_t bell;
        double now;
        bool left;
        bool shows;
    } steps[] = {
        {bell, 1.0, false, false}, {bell, 1.59, false, false}, {bell, 1.6, false, true},
        {bell, 2.0, true, false},  // a press shuts it
        {bell, 5.0, false, false}, // and it stays shut while the pointer stays
        {0, 5.1, false, false},    {bell, 5.2, false, false},  {bell, 5.8, false, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.now);
        EXPECT_EQ(notif_tip_step(st, s.bell, s.now, s.left, false), s.shows);
    }
    EXPECT_FALSE(notif_tip_step(st, bell, 9.0, false, true)); // not over the window menu

    // A bell near the bottom of a short window: the list opens upward when there is more room.
    struct Place {
        uikit::Box anchor;
        float wanted, H;
        float y0, y1;
    } places[] = {
        {{100, 50, 120, 70}, 200, 600, 76, 276},    // below
        {{100, 500, 120, 520}, 200, 600, 294, 494}, // above: it fits there
        {{100, 300, 120, 320}, 400, 600, 8, 294},   // neither: the roomier side, above
        {{100, 200, 120, 220}, 500, 600, 226, 592}, // neither: below has more room
    };
    for (const Place& p : places) {
        uikit::Box b = notif_place(p.anchor, p.wanted, 420, 1000, p.H, 1);
        EXPECT_EQ(b.y0, p.y0);
        EXPECT_EQ(b.y1, p.y1);
        EXPECT_EQ(b.x0, 100);
    }
    EXPECT_EQ(notif_place({900, 10, 920, 20}, 100, 420, 1000, 600, 1).x0, 1000 - 8 - 420);
    EXPECT_EQ(notif_width(300, 1), 268);
}

TEST(CloseConfirm, LayoutFocusAndPresses) {
    struct Case {
        float message_w, scale;
        float w, h;
    } cases[] = {{50, 1, 232, 104}, {400, 1, 432, 104}, {50, 2, 464, 208}};
    for (const Case& k : cases) {
        Confirm_Layout l = close_confirm_layout(k.message_w, 1000, 700, k.scale);
        EXPECT_EQ(l.card.x1 - l.card.x0, k.w);
        EXPECT_EQ(l.card.y1 - l.card.y0, k.h);
        EXPECT_EQ(l.card.x0, std::round((1000 - k.w) / 2));
        EXPECT_EQ(l.card.y0, std::round((700 - k.h) / 3));
        EXPECT_EQ(l.buttons[1].x1, l.card.x1 - 16 * k.scale);
        EXPECT_EQ(l.buttons[0].x1, l.buttons[1].x0 - 8 * k.scale);
        EXPECT_EQ(l.buttons[0].y1, l.card.y1 - 16 * k.scale);
    }

    Cards c;
    Tab* second = tab_make(c.app, *c.w, "/tmp", "", "", true);
    ASSERT_EQ(c.w->tabs.size(), 2u);
    auto ask = [&] {
        c.w->ui.confirm_open = true;
        c.w->ui.confirm_window = false;
        c.w->ui.confirm_tab = second->id;
        c.w->ui.confirm_yes_focused = false;
        render::ui_batch_reset(c.w->batch, 1002, 800);
        close_confirm_draw(c.app, *c.w, 1002, 800);
    };
    // Every key is the card's from the moment it stands: Escape cancels, Tab and the arrows
    // move the focus, Enter, keypad Enter and Space answer with the focused button, any other
    // key (a letter, with Ctrl too) does nothing.
    struct Keys {
        std::vector<std::pair<int, int>> keys; // key, mods
        bool open, yes_focused;
        size_t tabs;
    } key_cases[] = {
        {{{'Y', 0}, {'W', glfw_mod_control}}, true, false, 2},
        {{{keymap::key_escape, 0}}, false, false, 2},
        {{{keymap::key_enter, 0}}, false, false, 2}, // on Cancel
        {{{keymap::key_tab, 0}}, true, true, 2},
        {{{keymap::key_left, 0}, {keymap::key_right, 0}}, true, false, 2},
        {{{keymap::key_right, 0}, {keymap::key_space, 0}}, false, true, 1},
    };
    for (const Keys& k : key_cases) {
        ask();
        for (auto [key, mods] : k.keys) key_dispatch(c.app, *c.w, key, 0, 1, mods);
        EXPECT_EQ(c.w->ui.confirm_open, k.open) << k.keys[0].first;
        if (k.open) { EXPECT_EQ(c.w->ui.confirm_yes_focused, k.yes_focused) << k.keys[0].first; }
        EXPECT_EQ(c.w->tabs.size(), k.tabs) << k.keys[0].first;
    }
    second = tab_make(c.app, *c.w, "/tmp", "", "", true);
    ASSERT_EQ(c.w->tabs.size(), 2u);
    ask();
    char_dispatch(c.app, *c.w, 'y');
    EXPECT_TRUE(c.w->ui.confirm_open);
    key_dispatch(c.app, *c.w, keymap::key_tab, 0, 1, 0);
    key_dispatch(c.app, *c.w, keymap::key_kp_enter, 0, 1, 0);
    EXPECT_FALSE(c.w->ui.confirm_open);
    EXPECT_EQ(c.w->tabs.size(), 1u);
    second = tab_make(c.app, *c.w, "/tmp", "", "", true);
    ASSERT_EQ(c.w->tabs.size(), 2u);
    ask();
    EXPECT_EQ(c.w->ui.confirm_card.x1 - c.w->ui.confirm_card.x0,
              7 * 40 + 32); // the tab's message, 40 bytes
    // Presses: "Cancel" and anywhere beside the card keep the tab; one on the card between or
    // beside its buttons does nothing; "Close" closes the tab.
    const uikit::Box card = c.w->ui.confirm_card, cancel = c.w->ui.confirm_buttons[1],
                     close = c.w->ui.confirm_buttons[0];
    struct Press {
        const char* what;
        float x, y;
        bool open;
        size_t tabs;
    } presses[] = {
        {"on Cancel", cancel.x0 + 2, cancel.y0 + 2, false, 2},
        {"left of Close", close.x0 - 4, close.y0 + 2, true, 2},
        {"on the message", card.x0 + 20, card.y0 + 20, true, 2},
        {"below the card", card.x0 + 20, card.y1 + 10, false, 2},
        {"left of the card", card.x0 - 1, card.y0 + 20, false, 2},
        {"on Close", close.x0 + 2, close.y0 + 2, false, 1},
    };
    for (const Press& k : presses) {
        if (!c.w->ui.confirm_open) ask();
        c.click_at(k.x, k.y);
        EXPECT_EQ(c.w->ui.confirm_open, k.open) << k.what;
        EXPECT_EQ(c.w->tabs.size(), k.tabs) << k.what;
    }
    // A card about a tab that went away vanishes at the next drawing.
    c.w->ui.confirm_open = true;
    c.w->ui.confirm_tab = 999;
    close_confirm_draw(c.app, *c.w, 1002, 800);
    EXPECT_FALSE(c.w->ui.confirm_open);
}

TEST(AlarmPrompt, FieldKeys) {
    EXPECT_EQ(alarm_card_box(1000, 800, 1).x1 - alarm_card_box(1000, 800, 1).x0, 420);
    EXPECT_EQ(alarm_card_box(1000, 800, 1).y0, 72);
    EXPECT_EQ(alarm_card_box(1000, 400, 1).y0, 48); // 0.12 of a short window
    EXPECT_EQ(alarm_card_box(300, 800, 1).x1 - alarm_card_box(300, 800, 1).x0, 268);
    Cards c;
    alarm_prompt_open(c.app, *c.w);
    ASSERT_TRUE(c.w->ui.alarm_open);
    for (uint32_t cp : {U'b', U'u', U'i', U'l', U'd', U'\u00e9', U'\x07'})
        char_dispatch(c.app, *c.w, cp);
    EXPECT_EQ(c.w->ui.alarm_typed, "build\xC3\xA9"); // the bell character is not text
    key_dispatch(c.app, *c.w, keymap::key_backspace, 0, 1, 0);
    EXPECT_EQ(c.w->ui.alarm_typed, "build"); // the whole two-byte character goes
    key_dispatch(c.app, *c.w, keymap::key_enter, 0, 1, 0);
    EXPECT_FALSE(c.w->ui.alarm_open);
    EXPECT_EQ(c.w->focused->alarm_text, "build");
    EXPECT_EQ(c.w->focused->alarm_kinds & 2, 2);
    EXPECT_EQ(c.w->focused->notice, ""); // the alarm is set: nothing to say
    // Escape leaves the split's text as it was.
    alarm_prompt_open(c.app, *c.w);
    EXPECT_EQ(c.w->ui.alarm_typed, "build");
    char_dispatch(c.app, *c.w, U'x');
    key_dispatch(c.app, *c.w, keymap::key_escape, 0, 1, 0);
    EXPECT_EQ(c.w->focused->alarm_text, "build");
}

// The frame-times card's effects line gives the effects' pass times as the control port's
// `fx cost` does, and its swapchain line the swapchains made again since the start.
TEST(FrameTimesCard, EffectsAndSwapchainLines) {
    Cards c;
    c.app.settings.vars.frame_times = true;
    static std::vector<std::string> drawn;
    c.app.wins.view.label = [](App&, render::UI_Batch&, float, float, float, std::string_view t,
                               render::UI_Color) {
        drawn.push_back(std::string(t));
        return 7.0f * (float)t.size();
    };
    const Theme t = theme_ui_colours(0);
    auto lines = [&] {
        drawn.clear();
        render::ui_batch_reset(c.w->batch, (float)kivo_test::fb_w, (float)kivo_test::fb_h);
        frame_times_draw(c.app, *c.w, c.w->batch, t, (float)kivo_test::fb_w);
        return drawn;
    };
    const int64_t rebuilt = render::vk::gpu_counts.swapchain_rebuilds.load();
    std::vector<std::string> before = lines();
    ASSERT_EQ(before.size(), 9u);
    EXPECT_EQ(before[3], "Effects no frames yet");
    Fx_Timing& timing = held_get(c.app.effects).timing;
    effects_timing_note(timing, 2.0f);
    effects_timing_note(timing, 4.0f);
    render::vk::gpu_counts.swapchain_rebuilds += 2;
    std::vector<std::string> after = lines();
    render::vk::gpu_counts.swapchain_rebuilds -= 2;
    ASSERT_EQ(after.size(), 9u);
    EXPECT_EQ(after[3], "Effects avg 3.000 ms, max 4.000 ms over 2 frames");
    EXPECT_EQ(after[4], "Swapchains made since the start: " + std::to_string(rebuilt + 2));
    c.app.wins.view.label = nullptr;
}

TEST(JobCard, LabelsButtonsAndLines) {
    const int64_t now = 1'000'000'000'000;
    struct Case {
        Job_State state;
        int64_t secs;
        bool asked;
        const char* pill;
        std::vector<std::string> buttons; // right to left
    } cases[] = {
        {Job_State::Working, 187, false, "Working \xC2\xB7 3:07", {"Stop", "Show message"}},
        {Job_State::Starting, 5, false, "Starting \xC2\xB7 0:05", {"Stop", "Show message"}},
        {Job_State::Needs_You, 99, false, "Needs you", {"Stop", "Show message"}},
        {Job_State::Done, 99, false, "Done", {"Close", "Show message"}},
        {Job_State::Gone, 99, false, "Closed", {"Close", "Show message"}},
        {Job_State::Working, 99, true, "Stop this job?", {"Keep going", "Stop it"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pill);
        Job j;
        j.state = k.state;
        j.started_ns = now - k.secs * 1'000'000'000;
        j.stop_asked = k.asked;
        EXPECT_EQ(job_pill_label(j, now), k.pill);
        std::vector<std::string> got;
        for (const Job_Button& b : job_buttons(j)) got.emplace_back(b.label);
        EXPECT_EQ(got, k.buttons);
    }

    Cards c;
    uikit::Painter p = card_painter(c.app, *c.w);
    EXPECT_EQ(job_title_fit(p, "Refactor the parser", 16, 70), "Refactor t");
    EXPECT_EQ(job_title_fit(p, "abc", 16, 5), "");
    Job j;
    j.from = "chat";
    j.agent = "claude";
    j.folder = "/home/u/src/kivo";
    EXPECT_EQ(job_from_line(p, j, 12.5f, 1000),
              "From chat \xC2\xB7 /home/u/src/kivo \xC2\xB7 claude");
    // 7 px a byte: 210 px hold 30 bytes, the folder's tail behind the ellipsis.
    EXPECT_EQ(job_from_line(p, j, 12.5f, 210),
              "From chat \xC2\xB7 \xE2\x80\xA6kivo \xC2\xB7 claude");

    // The newer of two jobs of the tab is shown; a job of another tab shows nothing.
    EXPECT_EQ(job_card_of(c.app, *c.w), nullptr);
    ASSERT_TRUE(ctl_jobs(c.app, {"jobs", "seed", "older"}).ok);
    ASSERT_TRUE(ctl_jobs(c.app, {"jobs", "seed", "newer", "187"}).ok);
    ASSERT_NE(job_card_of(c.app, *c.w), nullptr);
    EXPECT_EQ(job_card_of(c.app, *c.w)->title, "newer");
    EXPECT_EQ(job_card_height(c.app, *c.w), 76);
    // Its buttons are written in the bold cut, 9 px a byte here: "Stop" and "Show message".
    c.app.wins.view.label_width_bold = [](App&, float, std::string_view t) {
        return 9.0f * (float)t.size();
    };
    static std::vector<std::pair<float, std::string>> bold_drawn;
    c.app.wins.view.label_bold = [](App&, render::UI_Batch&, float x, float, float,
                                    std::string_view t, render::UI_Color) {
        bold_drawn.emplace_back(x, std::string(t));
        return 9.0f * (float)t.size();
    };
    render::ui_batch_reset(c.w->batch, 1002, 800);
    job_card_draw(c.app, *c.w, 1002);
    ASSERT_EQ(job_hits(c.app).size(), 2u);
    EXPECT_EQ(job_hits(c.app)[0].box.x1 - job_hits(c.app)[0].box.x0, 9 * 4 + 24);
    EXPECT_EQ(job_hits(c.app)[1].box.x1 - job_hits(c.app)[1].box.x0, 9 * 12 + 24);
    // The state pill ends at the leftmost button's left edge and is its label's width and 38
    // wide; the label starts 27 inside it.
    const float pill_x1 = job_hits(c.app)[1].box.x0;
    const std::string pill_label = "Working \xC2\xB7 3:07";
    float label_x = -1;
    for (const auto& [x, t] : bold_drawn)
        if (t == pill_label) label_x = x;
    EXPECT_EQ(label_x, pill_x1 - (9.0f * (float)pill_label.size() + 38) + 27);
    c.app.wins.view.label_bold = nullptr;
    EXPECT_FALSE(ctl_jobs(c.app, {"jobs", "seed", "x", "1", "dreaming"}).ok);
    Tab* job_tab = c.w->current_tab;
    tab_make(c.app, *c.w, "/tmp", "", "", true);
    EXPECT_EQ(job_card_of(c.app, *c.w), nullptr);
    render::ui_batch_reset(c.w->batch, 1002, 800);
    job_card_draw(c.app, *c.w, 1002);
    EXPECT_TRUE(job_hits(c.app).empty());
    // Carried into another window, the job's tab shows no card there; back in the Jobs window
    // it shows it again.
    Window* other = nullptr;
    Win_New made;
    made.folder = "/tmp";
    ASSERT_EQ(win_new(c.app, made, &other), "");
    ASSERT_TRUE(tab_move_window(c.app, job_tab, *other, -1));
    ASSERT_EQ(other->current_tab, job_tab);
    EXPECT_EQ(job_card_of(c.app, *other), nullptr);
    EXPECT_EQ(job_card_height(c.app, *other), 0);
    ASSERT_TRUE(tab_move_window(c.app, job_tab, *c.w, -1));
    ASSERT_NE(job_card_of(c.app, *c.w), nullptr);
    EXPECT_EQ(job_card_of(c.app, *c.w)->title, "newer");
}

TEST(JobCard, PressesStopAndClose) {
    Cards c;
    ASSERT_TRUE(ctl_jobs(c.app, {"jobs", "seed", "build", "10"}).ok);
    layout_apply(c.app, *c.w);
    EXPECT_GE(c.w->focused->rect.y0, 76); // the splits stand below the card
    auto press = [&](Job_Action a) {
        render::ui_batch_reset(c.w->batch, 1002, 800);
        job_card_draw(c.app, *c.w, 1002);
        for (const Job_Hit& h : job_hits(c.app))
            if (h.action == a) {
                c.click_at(h.box.x0 + 1, h.box.y0 + 1);
                return true;
            }
        return false;
    };
    Job& j = job_list(c.app).jobs.back();
    ASSERT_TRUE(press(Job_Action::Stop));
    EXPECT_TRUE(j.stop_asked);
    ASSERT_TRUE(press(Job_Action::Keep_Going));
    EXPECT_FALSE(j.stop_asked);
    EXPECT_EQ(j.state, Job_State::Working);
    ASSERT_TRUE(press(Job_Action::Stop));
    ASSERT_TRUE(press(Job_Action::Stop)); // "Stop it"
    EXPECT_EQ(j.state, Job_State::Stopped);
    ASSERT_TRUE(press(Job_Action::Message));
    EXPECT_TRUE(j.show_message);
    EXPECT_GT(job_card_height(c.app, *c.w), 76 + 28);
    // The message wraps inside its box, 56 px narrower than the card (7 px a byte): 137 bytes
    // (959 px) take two lines of the 1002 px card, 135 bytes (945 px) one.
    j.message = std::string(60, 'a') + " " + std::string(76, 'b');
    EXPECT_EQ(job_card_height(c.app, *c.w), 76 + 28 + 2 * 19);
    j.message = std::string(60, 'a') + " " + std::string(74, 'b');
    EXPECT_EQ(job_card_height(c.app, *c.w), 76 + 28 + 19);
}

} // namespace
