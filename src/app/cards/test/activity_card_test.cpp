// The Activity card's layout for window sizes with and without the status line's meters, its
// words (uptime, a filter's tail), and its keys, typing and presses on a window of the test
// fixture with a canned process table.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "keymap/keymap.h"
#include "src/app/activity/activity.h"
#include "src/app/cards/activity_card.h"
#include "src/app/input/input.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/desc.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/test/windows_fixture.h"
#include "touchscroll/slots.h"

namespace {

using namespace app;

float seven(float, std::string_view t) { return 7.0f * (float)t.size(); }

TEST(ActivityCard, Layout) {
    struct Case {
        float w, h, scale;
        bool meters;
        int64_t columns;
        bool graphs;
        Act_Box card;
    };
    const float none[4] = {0, 0, 0, 0}, met[4] = {800, 760, 990, 782};
    const Case cases[] = {
        {700, 800, 1, false, 5, true, {16, 112, 684, 752}},
        {1000, 800, 1, false, 7, true, {44, 112, 984, 752}},
        {1000, 800, 1, true, 7, true, {50, 112, 990, 752}},  // right edge on the meters'
        {1000, 420, 1, false, 7, false, {44, 24, 984, 372}}, // too few rows: no graphs
        {2000, 1600, 2, false, 7, true, {88, 224, 1968, 1504}},
    };
    for (const Case& c : cases) {
        Act_Layout l = act_layout(c.meters ? met : none, c.w, c.h, c.scale, seven);
        EXPECT_EQ(l.column_count, c.columns) << c.w;
        EXPECT_EQ(l.graphs.y1 > l.graphs.y0, c.graphs) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(l.card.x0, c.card.x0) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(l.card.y0, c.card.y0) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(l.card.x1, c.card.x1) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(l.card.y1, c.card.y1) << c.w << "x" << c.h;
        EXPECT_EQ(l.row_h, 30 * c.scale);
        EXPECT_GE(l.page_rows, 1);
        // The priority buttons run Low to High from left to right, inside the footer.
        for (int k = 1; k < 5; ++k) EXPECT_LT(l.prio_buttons[k - 1].x1, l.prio_buttons[k].x0);
        EXPECT_FLOAT_EQ(l.prio_buttons[4].x1, l.footer.x1);
        EXPECT_GT(l.force_button.x0, l.end_button.x1);
    }
    // Without the graphs the filter moves up under the title.
    Act_Layout low = act_layout(none, 1000, 420, 1, seven);
    EXPECT_FLOAT_EQ(low.filter.y0, low.card.y0 + 16 + 28 + 12);
}

TEST(ActivityCard, Words) {
    EXPECT_EQ(uptime_words(90061), "up 1 d 1 h");
    EXPECT_EQ(uptime_words(3720), "up 1 h 2 min");
    EXPECT_EQ(uptime_words(59), "up 0 min");
    EXPECT_EQ(fit_tail("abcdef", 12, 42, seven), "abcdef");
    EXPECT_EQ(fit_tail("abcdefgh", 12, 42, seven), "\u2026fgh"); // "…" measures 3 bytes
    EXPECT_EQ(fit_tail("abcdef", 12, 5, seven), "\u2026");
    EXPECT_EQ(fit_tail("h\u00e9llo world", 12, 42, seven), "\u2026rld");
}

struct Card : kivo_test::One_Window {
    Activity_State* a = nullptr;
    Card() {
        hooks_fill(app.hooks);
        setenv("KIVO_TEST", "1", 1);
        setenv("KIVOTERM_HOME", "/nonexistent-kivo-home", 0);
        app.wins.view.label_width = [](App&, float, std::string_view t) {
            return 7.0f * (float)t.size();
        };
        a = &activity_state(app);
        a->open = true; // open without a sampler: the table is the test's
        std::vector<sysmon::Proc_Row> rows;
        const char* names[] = {"vim", "bash", "cc", "cc", "zsh"};
        for (int i = 0; i < 5; ++i) {
            sysmon::Proc_Row r;
            r.pid = 100 + i;
            r.name = names[i];
            r.cpu = (float)(10 - i);
            r.started = 1;
            rows.push_back(r);
        }
        a->rows = rows;
        a->rows_generation = 1;
        a->rows_at = 1;
    }
    // A table of 60 processes, p0 to p59, more than the card shows at once.
    void sixty_rows() {
        std::vector<sysmon::Proc_Row> rows;
        for (int i = 0; i < 60; ++i) {
            sysmon::Proc_Row r;
            r.pid = 1000 + i;
            r.name = "p" + std::to_string(i);
            r.cpu = (float)(100 - i);
            r.started = 1;
            rows.push_back(r);
        }
        a->rows = rows;
        a->rows_generation = 2;
    }
    // One drawing of the card at 1000 x 800 (a glide moves on as the card is drawn).
    void draw() {
        render::UI_Batch b;
        render::ui_batch_reset(b, 2000, 2000);
        activity_draw(app, *w, b, theme_ui_colours(0), 1000, 800);
        render::ui_batch_free(b);
    }
    bool key(int k, int mods = 0) { return activity_key(app, *w, k, mods); }
    int64_t sel() {
        std::lock_guard<std::mutex> g(a->lock);
        return act_selected_index(*a);
    }
    Act_Layout layout() { return act_layout_now(app, *w); }
    static float mid_x(const Act_Box& b) { return (b.x0 + b.x1) / 2; }
    static float mid_y(const Act_Box& b) { return (b.y0 + b.y1) / 2; }
};

TEST(ActivityCard, Keys) {
    Card c;
    EXPECT_TRUE(c.key(keymap::key_down));
    EXPECT_EQ(c.sel(), 0);
    EXPECT_TRUE(c.key(keymap::key_up)); // the first row stays
    EXPECT_EQ(c.sel(), 0);
    c.key(keymap::key_end);
    EXPECT_EQ(c.sel(), 3); // cc (grouped: 15), vim, bash, zsh
    c.key(keymap::key_down);
    EXPECT_EQ(c.sel(), 3);
    c.key(keymap::key_home);
    EXPECT_EQ(c.sel(), 0);
    EXPECT_EQ(c.a->selected_name, "cc");
    // Not taken: the window's own chords.
    EXPECT_FALSE(c.key('C', glfw_mod_control | glfw_mod_shift));
    EXPECT_FALSE(c.key(keymap::key_down, glfw_mod_super));
    // Ctrl+C: the selected row's pids on the clipboard.
    c.key('C', glfw_mod_control);
    EXPECT_EQ(clip_get(c.app), "102 103");
    // Delete arms; Escape cancels it; then clears the filter; then closes.
    activity_char(c.app, *c.w, 'c');
    c.key(keymap::key_delete);
    EXPECT_EQ(c.a->confirm, Act_Confirm::End);
    c.key(keymap::key_escape);
    EXPECT_EQ(c.a->confirm, Act_Confirm::None);
    EXPECT_EQ(c.a->filter, "c");
    c.key(keymap::key_escape);
    EXPECT_EQ(c.a->filter, "");
    EXPECT_TRUE(c.a->open.load());
    c.key(keymap::key_escape);
    EXPECT_FALSE(c.a->open.load());
    EXPECT_FALSE(c.key(keymap::key_down)); // closed: not taken
    EXPECT_FALSE(activity_char(c.app, *c.w, 'x'));
}

TEST(ActivityCard, GlidesIntoViewAndWithTheWheel) {
    Card c;
    c.app.settings.vars.smooth_scroll = false; // each glide lands at its next step
    c.sixty_rows();
    const Act_Layout l = c.layout();
    c.draw();
    const float view = l.body.y1 - l.body.y0, largest = 60 * l.row_h - view;
    ASSERT_GT(largest, 0);
    c.key(keymap::key_end);
    EXPECT_EQ(c.sel(), 59);
    EXPECT_FLOAT_EQ(c.a->scroll, 0); // not yet: the glide moves it as the card is drawn
    c.draw();
    EXPECT_FLOAT_EQ(c.a->scroll, largest);
    // A notch of the wheel over the rows (through the scroll physics, which jumps with smooth
    // scrolling off): three rows back; the edge holds it.
    auto wheel = [&](float x, float y, double notches) {
        c.w->pointer_x = x, c.w->pointer_y = y;
        touchscroll::Scroll_Event e;
        e.dy = notches * 16 * (double)c.app.settings.vars.wheel_lines; // 16 px lines: no split
        e.t = (double)monotonic_ns() / 1e9;
        return activity_wheel(c.app, *c.w, e);
    };
    EXPECT_TRUE(wheel(Card::mid_x(l.body), Card::mid_y(l.body), 1));
    c.draw();
    EXPECT_FLOAT_EQ(c.a->scroll, largest - 3 * l.row_h);
    EXPECT_TRUE(wheel(Card::mid_x(l.body), Card::mid_y(l.body), -100));
    c.draw();
    EXPECT_FLOAT_EQ(c.a->scroll, largest);
    // A key's glide takes over from the wheel.
    c.key(keymap::key_home);
    c.draw();
    EXPECT_FLOAT_EQ(c.a->scroll, 0);
    EXPECT_TRUE(wheel(Card::mid_x(l.body), Card::mid_y(l.body), -2));
    c.draw();
    EXPECT_FLOAT_EQ(c.a->scroll, 6 * l.row_h);
    // Over the title the card takes the wheel and nothing moves; outside it, it is not taken.
    EXPECT_TRUE(wheel(Card::mid_x(l.card), l.card.y0 + 4, 5));
    c.draw();
    EXPECT_FLOAT_EQ(c.a->scroll, 6 * l.row_h);
    EXPECT_FALSE(wheel(l.card.x0 - 10, l.card.y0 - 10, 1));
}

// A desktop that asks for less motion (KDE's animation factor at 0) turns the glide to a chosen
// row into a jump even with smooth scrolling on. The desktop is asked once per process, so the
// case runs in a fresh copy of this program with a config folder of its own.
TEST(ActivityCard, GlideJumpsWhenTheDesktopAsksForLessMotion) {
    if (getenv("KIVO_CARD_LESS_MOTION")) {
        Card c;
        c.app.settings.vars.smooth_scroll = true;
        c.sixty_rows();
        const Act_Layout l = c.layout();
        c.draw();
        c.key(keymap::key_end);
        c.draw();
        EXPECT_FLOAT_EQ(c.a->scroll, 60 * l.row_h - (l.body.y1 - l.body.y0));
        return;
    }
    char folder[] = "/tmp/kivo-card-motion-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string globals = std::string(folder) + "/kdeglobals";
    FILE* f = std::fopen(globals.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("[KDE]\nAnimationDurationFactor=0\n", f);
    std::fclose(f);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("XDG_CONFIG_HOME", folder, 1);
        setenv("KIVO_CARD_LESS_MOTION", "1", 1);
        execl("/proc/self/exe", "activity_card_test",
              "--gtest_filter=ActivityCard.GlideJumpsWhenTheDesktopAsksForLessMotion", nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::remove(globals.c_str());
    rmdir(folder);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the glide did not land at once";
}

// A new filter, grouping switched and closing the card put the table back at its top, and
// neither a glide under way nor the wheel's scroller moves it again.
TEST(ActivityCard, TableBackAtTheTop) {
    const struct {
        const char* what;
        void (*act)(Card&);
    } acts[] = {
        {"a typed character", [](Card& c) { activity_char(c.app, *c.w, 'p'); }},
        {"Backspace", [](Card& c) { c.key(keymap::key_backspace); }},
        {"the group switch",
         [](Card& c) {
             const Act_Layout l = c.layout();
             activity_click(c.app, *c.w, Card::mid_x(l.group), Card::mid_y(l.group));
         }},
        {"closing",
         [](Card& c) {
             c.a->filter.clear(); // Escape closes once there is no filter to clear
             c.key(keymap::key_escape);
         }},
    };
    for (bool wheel : {false, true})
        for (const auto& row : acts) {
            SCOPED_TRACE(std::string(row.what) + (wheel ? " after the wheel" : " in a glide"));
            Card c;
            c.app.settings.vars.smooth_scroll = true;
            c.sixty_rows();
            c.a->filter = "p";
            const Act_Layout l = c.layout();
            c.draw();
            if (wheel) {
                c.w->pointer_x = Card::mid_x(l.body), c.w->pointer_y = Card::mid_y(l.body);
                touchscroll::Scroll_Event e;
                e.dy = -3 * 16 * (double)c.app.settings.vars.wheel_lines;
                e.t = (double)monotonic_ns() / 1e9;
                ASSERT_TRUE(activity_wheel(c.app, *c.w, e));
            } else {
                c.key(keymap::key_end);
            }
            c.draw();
            row.act(c);
            c.draw();
            EXPECT_FLOAT_EQ(c.a->scroll, 0);
            EXPECT_FALSE(c.a->gliding);
            for (const touchscroll::Scroller_Slot& slot : c.app.wins.scrollers.slots)
                EXPECT_NE(slot.key, &c.a->scroll) << "the wheel's scroller is let go";
        }
}

TEST(ActivityCard, TypingAndSorting) {
    Card c;
    activity_char(c.app, *c.w, 'h');
    activity_char(c.app, *c.w, 0xE9); // é, two bytes
    EXPECT_EQ(c.a->filter, "h\xc3\xa9");
    c.key(keymap::key_backspace);
    EXPECT_EQ(c.a->filter, "h");
    activity_char(c.app, *c.w, 0xD800); // a surrogate becomes U+FFFD
    EXPECT_EQ(c.a->filter, "h\xef\xbf\xbd");
    c.key(keymap::key_escape);
    c.app.settings.vars.activity_sort = "bogus";
    c.key(keymap::key_f6);
    EXPECT_EQ(c.app.settings.vars.activity_sort, "memory");
    for (int i = 0; i < 7; ++i) c.key(keymap::key_f6);
    EXPECT_EQ(c.app.settings.vars.activity_sort, "memory");
    // An empty table: Page Down selects nothing.
    activity_char(c.app, *c.w, 'q');
    c.key(keymap::key_page_down);
    EXPECT_EQ(c.sel(), -1);
}

TEST(ActivityCard, Presses) {
    Card c;
    c.app.settings.vars.activity_sort = "cpu";
    Act_Layout l = c.layout();
    const Act_Column* cpu = nullptr;
    const Act_Column* name = nullptr;
    for (int64_t i = 0; i < l.column_count; ++i) {
        if (l.columns[i].key == 0) cpu = &l.columns[i];
        if (l.columns[i].key == 3) name = &l.columns[i];
    }
    ASSERT_TRUE(cpu && name);
    const float hy = Card::mid_y(l.header);
    EXPECT_TRUE(activity_click(c.app, *c.w, cpu->x - 20, hy)); // the current column: reversed
    EXPECT_TRUE(c.a->sort_reversed);
    activity_click(c.app, *c.w, name->x + 20, hy); // another: its own direction
    EXPECT_EQ(c.app.settings.vars.activity_sort, "name");
    EXPECT_FALSE(c.a->sort_reversed);
    // A priority button with nothing selected does nothing; a row press selects.
    activity_click(c.app, *c.w, Card::mid_x(l.prio_buttons[4]), Card::mid_y(l.prio_buttons[4]));
    EXPECT_TRUE(c.a->ops.empty());
    activity_click(c.app, *c.w, Card::mid_x(l.body), l.body.y0 + l.row_h * 1.5f);
    EXPECT_EQ(c.a->selected_name, "cc"); // bash, cc, vim, zsh by name
    activity_click(c.app, *c.w, Card::mid_x(l.prio_buttons[4]), Card::mid_y(l.prio_buttons[4]));
    ASSERT_EQ(c.a->ops.size(), 1u);
    EXPECT_EQ(c.a->ops[0].nice, -10);
    EXPECT_EQ(c.a->ops[0].targets.size(), 2u);
    // End twice queues; the group switch folds no more.
    activity_click(c.app, *c.w, Card::mid_x(l.end_button), Card::mid_y(l.end_button));
    activity_click(c.app, *c.w, Card::mid_x(l.end_button), Card::mid_y(l.end_button));
    ASSERT_EQ(c.a->ops.size(), 2u);
    EXPECT_EQ(c.a->ops[1].kind, Act_Op_Kind::End);
    const bool grouped = c.app.settings.vars.activity_group;
    activity_click(c.app, *c.w, Card::mid_x(l.group), Card::mid_y(l.group));
    EXPECT_NE(c.app.settings.vars.activity_group, grouped);
    // Between the buttons: taken, nothing done. Outside the card: it closes.
    EXPECT_TRUE(activity_click(c.app, *c.w, l.end_button.x1 + 2, Card::mid_y(l.end_button)));
    EXPECT_EQ(c.a->ops.size(), 2u);
    EXPECT_TRUE(activity_click(c.app, *c.w, 2, 2));
    EXPECT_FALSE(c.a->open.load());
    EXPECT_FALSE(activity_click(c.app, *c.w, 2, 2));
}

// What the card draws for a selected row: its ground from the interface colour table's
// selection tint (slot 5), as the status line's lit buttons, and a name too long for its column
// cut a whole code point at a time, so a letter after a two-byte one goes alone.
std::vector<std::string> card_texts;

TEST(ActivityCard, SelectedRowAsDrawn) {
    Card c;
    c.app.settings.vars.activity_group = false;
    c.app.wins.view.label = [](App&, render::UI_Batch&, float, float, float, std::string_view t,
                               render::UI_Color) {
        card_texts.emplace_back(t);
        return 7.0f * (float)t.size();
    };
    const Act_Layout l = act_layout(c.a->meters_rect, 1000, 800, 1, seven);
    const float name_w = l.columns[l.column_count - 1].x - 64 - l.columns[0].x - 8;
    const size_t fits = (size_t)(name_w / 7); // bytes, at 7 px each
    // "x"s, then "aé" pairs: the longest prefix that fits ends on an "é".
    std::string name(fits % 3, 'x');
    while (name.size() <= fits + 6) name += "a\xc3\xa9";
    sysmon::Proc_Row r;
    r.pid = 7, r.name = name, r.cpu = 99, r.started = 1;
    c.a->rows.insert(c.a->rows.begin(), r);
    c.a->rows_generation = 2;
    {
        std::lock_guard<std::mutex> g(c.a->lock);
        act_view_fresh(*c.a, c.app.settings.vars);
        act_select(*c.a, 0);
    }
    const Theme t = theme_ui_colours(0);
    card_texts.clear();
    render::UI_Batch b;
    render::ui_batch_reset(b, 2000, 2000);
    activity_draw(c.app, *c.w, b, t, 1000, 800);
    const std::string cut = name.substr(0, fits);
    EXPECT_TRUE(std::find(card_texts.begin(), card_texts.end(), cut) != card_texts.end()) << cut;
    const Colour card = colour_mix(t.background, t.foreground, 0.05f);
    const Colour f = colour_mix(t.tint, card, 0.25f);
    const render::UI_Rgba8 want = render::ui_pack_color({f.r, f.g, f.b, f.a});
    bool found = false;
    for (int64_t i = 0; i < b.verts.len; ++i) {
        const render::UI_Vertex& v = b.verts[i];
        const bool in_row = v.pos.x >= l.body.x0 && v.pos.x <= l.body.x1 && v.pos.y >= l.body.y0 &&
                            v.pos.y <= l.body.y0 + l.row_h;
        if (in_row && v.color.r == want.r && v.color.g == want.g && v.color.b == want.b)
            found = true;
    }
    EXPECT_TRUE(found);
    render::ui_batch_free(b);
}

// Scrolled to the end, the top row stands partly above the body: its name is still drawn,
// and everything the rows draw is cut at the body's edges, the batch's own clip kept after.
TEST(ActivityCard, RowsCutAtTheBodysEdges) {
    Card c;
    c.app.settings.vars.smooth_scroll = false;
    c.sixty_rows();
    c.app.wins.view.label = [](App&, render::UI_Batch&, float, float, float, std::string_view t,
                               render::UI_Color) {
        card_texts.emplace_back(t);
        return 7.0f * (float)t.size();
    };
    const Act_Layout l = act_layout(c.a->meters_rect, 1000, 800, 1, seven); // as drawn
    c.draw();
    c.key(keymap::key_end);
    c.draw();
    const float view = l.body.y1 - l.body.y0;
    ASSERT_GT(std::fmod(60 * l.row_h - view, l.row_h), 0) << "the top row must stand partly out";
    const int64_t top = (int64_t)std::floor((60 * l.row_h - view) / l.row_h);
    card_texts.clear();
    render::UI_Batch b;
    render::ui_batch_reset(b, 2000, 2000);
    const float clip[4] = {b.clip[0], b.clip[1], b.clip[2], b.clip[3]};
    activity_draw(c.app, *c.w, b, theme_ui_colours(0), 1000, 800);
    for (const std::string& name : {"p" + std::to_string(top), std::string("p59")})
        EXPECT_TRUE(std::find(card_texts.begin(), card_texts.end(), name) != card_texts.end())
            << name;
    bool cut = false;
    for (int64_t i = 0; i < b.cmds.len; ++i) {
        const float* k = b.cmds[i].clip;
        cut = cut ||
              (k[0] == l.body.x0 && k[1] == l.body.y0 && k[2] == l.body.x1 && k[3] == l.body.y1);
    }
    EXPECT_TRUE(cut) << "the rows' fills are cut at the body";
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(b.clip[i], clip[i]);
    render::ui_batch_free(b);
}

TEST(ActivityCard, TheCommandOpensAndCloses) {
    kivo_test::One_Window o;
    hooks_fill(o.app.hooks);
    o.app.hooks.command_run(o.app, *o.w, Command::Activity);
    EXPECT_TRUE(activity_state(o.app).open.load());
    EXPECT_TRUE(o.app.settings.vars.system_meters);
    o.app.hooks.command_run(o.app, *o.w, Command::Activity);
    EXPECT_FALSE(activity_state(o.app).open.load());
}

} // namespace
