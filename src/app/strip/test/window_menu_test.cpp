// The window menu in a window without a display: its pages' entries and enabled states from
// live state, the filter, the keys of each key style, the hit test against the drawn card,
// presses, running entries, and the tag colours of the colour page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "src/app/account/account.h"
#include "src/app/cards/notifications.h"
#include "src/app/input/input.h"
#include "src/app/input/mouse.h"
#include "src/app/people/people.h"
#include "src/app/port/split_state.h"
#include "src/app/settings/bridge.h"
#include "src/app/settings/themes.h"
#include "src/app/strip/palette.h"
#include "src/app/strip/window_menu.h"
#include "src/app/windows/test/windows_fixture.h"
#include "src/app/windows/workspace.h"
#include "test/support/scratch.h"

namespace {

using namespace app;

constexpr int ctrl = glfw_mod_control, shift = glfw_mod_shift, alt = glfw_mod_alt;

int64_t index_of(const std::vector<Menu_Entry>& es, std::string_view label) {
    for (size_t i = 0; i < es.size(); ++i)
        if (es[i].label == label) return (int64_t)i;
    return -1;
}

struct Menu_Window : kivo_test::One_Window {
    Menu_Window() {
        hooks_fill(app.hooks);
        keys_init(app, "");
        settings_bridge_init(app.settings);
    }
    ~Menu_Window() { settings_bridge_end(app.settings); }
    void key(int k, int mods = 0) { key_dispatch(app, *w, k, 0, glfw_press, mods); }
    // A key and the character it types, as the window system sends them.
    void type(std::string_view t) {
        for (char c : t) {
            char up = c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
            key(up);
            char_dispatch(app, *w, (unsigned char)c);
        }
    }
    std::vector<Menu_Entry> entries() { return menu_entries(app, *w); }
    const Menu_Entry* find(std::string_view label) {
        static std::vector<Menu_Entry> kept;
        kept = entries();
        for (const Menu_Entry& e : kept)
            if (e.label == label) return &e;
        return nullptr;
    }
    std::string labels() {
        std::string out;
        for (const Menu_Entry& e : entries()) out += (out.empty() ? "" : "|") + e.label;
        return out;
    }
    std::string selected_label() {
        std::vector<Menu_Entry> es = entries();
        int64_t i = w->ui.menu.selected;
        return i >= 0 && i < (int64_t)es.size() ? es[(size_t)i].label : "-";
    }
    void draw(float width = 1000, float height = 800) {
        render::UI_Batch b;
        render::ui_batch_reset(b, width, height);
        menu_draw(app, *w, b, theme_ui_colours(0), width, height);
        render::ui_batch_free(b);
    }
    Menu_Page page() const { return (Menu_Page)w->ui.menu.page; }
};

TEST(WindowMenu, MainAndViewEntries) {
    Menu_Window f;
    command_run(f.app, *f.w, Command::Menu);
    ASSERT_TRUE(f.w->ui.menu_open);
    // Opened by its key, the keyboard is on the first entry, also when it is dimmed: Enter on
    // the dimmed Copy runs nothing and leaves the menu open, Down goes on to Paste.
    EXPECT_EQ(menu_focus_text(f.app, *f.w), "open\tMain\t0\tAction\tCopy");
    f.key(keymap::key_enter);
    EXPECT_TRUE(f.w->ui.menu_open);
    f.key(keymap::key_down);
    EXPECT_EQ(f.selected_label(), "Paste");
    EXPECT_EQ(f.page(), Menu_Page::Main);
    // One split, no selection, no link: Copy dimmed, nothing to send, the zoom dimmed.
    ASSERT_NE(f.find("Copy"), nullptr);
    EXPECT_FALSE(f.find("Copy")->enabled);
    EXPECT_EQ(f.find("Send to Claude"), nullptr);
    EXPECT_EQ(f.find("Open link"), nullptr);
    EXPECT_FALSE(f.find("Zoom split")->enabled);
    EXPECT_EQ(f.find("Keep going until done"), nullptr);
    EXPECT_EQ(f.find("Shell")->hint, "Default");
    // No way to share here (no relay, nobody signed in) and nothing shared: neither entry.
    EXPECT_EQ(f.find("Share this split with a friend"), nullptr);
    EXPECT_EQ(f.find("Stop sharing or watching"), nullptr);
    EXPECT_EQ(f.find("Select all")->hint, "Ctrl+Shift+A");
    // The listing for the control port: kind, label and whether it can run.
    std::string text = menu_entries_text(f.app, *f.w);
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
              "Action\tCopy\toff\nAction\tPaste\ton\n");
    EXPECT_NE(text.find("Sep\t\toff\nHeading\tSplit\toff\n"), std::string::npos);
    // Two splits: the zoom can run; zoomed, it reads "Unzoom split".
    command_run(f.app, *f.w, Command::Split_Right);
    EXPECT_TRUE(f.find("Zoom split")->enabled);
    command_run(f.app, *f.w, Command::Zoom_Split);
    EXPECT_NE(f.find("Unzoom split"), nullptr);
    // The text size entries at the ends of the range (applied at once: no glide).
    f.app.settings.vars.smooth_scroll = false;
    struct Case {
        float px;
        bool larger, smaller;
        const char* larger_gives; // after choosing "Larger text"
    } cases[] = {{48, false, true, "48"},
                 {8, true, false, "9"},
                 {47.5f, true, true, "48"},
                 {16, true, true, "17"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.px);
        f.app.settings.vars.font_px = c.px;
        menu_open(f.app, *f.w, 10, 10);
        f.w->ui.menu.page = (uint8_t)Menu_Page::View;
        EXPECT_EQ(f.find("Larger text")->enabled, c.larger);
        EXPECT_EQ(f.find("Smaller text")->enabled, c.smaller);
        f.app.settings.vars.font_px = c.px;
        std::vector<Menu_Entry> es = f.entries();
        menu_action_run(f.app, *f.w, 1);
        if (c.larger) {
            char want[8];
            std::snprintf(want, sizeof want, "%.0f", (double)f.app.settings.vars.font_px);
            EXPECT_STREQ(want, c.larger_gives);
            EXPECT_FALSE(f.w->ui.menu_open); // an action closes the menu
        } else {
            EXPECT_TRUE(f.w->ui.menu_open); // a dimmed entry runs nothing
        }
    }
}

TEST(WindowMenu, ThemeAndTabPages) {
    Menu_Window f;
    menu_open(f.app, *f.w, 10, 10);
    // The theme index at 7: the first four, then the current one checked, then the rest.
    f.app.settings.vars.theme = 7;
    f.w->ui.menu.page = (uint8_t)Menu_Page::Theme;
    std::vector<Menu_Entry> es = f.entries();
    ASSERT_EQ(es.size(), 7u);
    EXPECT_EQ(es[0].kind, Entry_Kind::Back);
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(es[(size_t)i].on) << i;
    EXPECT_EQ(es[5].label, theme_entries()[7].name);
    EXPECT_TRUE(es[5].on);
    EXPECT_EQ(es[6].label, "All themes…");
    // Choosing a theme keeps the menu open on its page.
    menu_action_run(f.app, *f.w, 2);
    EXPECT_EQ(f.app.settings.vars.theme, 1u);
    EXPECT_TRUE(f.w->ui.menu_open);

    // A tab's page: one window, one tab.
    command_run(f.app, *f.w, Command::New_Tab);
    command_run(f.app, *f.w, Command::New_Tab);
    ASSERT_EQ(f.w->tabs.size(), 3u);
    menu_open_tab(f.app, *f.w, 0, 30, 5, 40);
    EXPECT_EQ(f.w->ui.menu.at_y, 40); // never over the strip
    EXPECT_EQ(f.labels(), "Tab|New tab|Duplicate|Rename…|Colour|Pin|Move|To a new window|"
                          "To another window|Close|Close tab|Close other tabs|"
                          "Close tabs to the right");
    EXPECT_FALSE(f.find("To another window")->enabled);
    EXPECT_TRUE(f.find("Close other tabs")->enabled);
    // The tab menu's own item says why it is disabled; enabled items carry no note.
    const uikit::Menu tm = tab_menu(f.app, *f.w);
    ASSERT_EQ(tm.groups.size(), 3u);
    ASSERT_EQ(tm.groups[1].items.size(), 2u);
    EXPECT_EQ(tm.groups[1].items[1].note, "Only one window open");
    EXPECT_EQ(tm.groups[1].items[0].note, "");
    // Every other tab pinned (pinned tabs move to the front): nothing else to close.
    Tab *a = f.w->tabs[0], *b = f.w->tabs[1];
    tab_set_pinned(f.app, b, true);
    tab_set_pinned(f.app, f.w->tabs[2], true);
    menu_open_tab(f.app, *f.w, tab_index(*f.w, a), 30, 5, 40);
    EXPECT_FALSE(f.find("Close other tabs")->enabled);
    EXPECT_FALSE(f.find("Close tabs to the right")->enabled);
    EXPECT_EQ(f.find("Pin")->kind, Entry_Kind::Action);
    // A pinned tab offers "Unpin"; the colour page sets the tag and stays open.
    menu_open_tab(f.app, *f.w, tab_index(*f.w, b), 30, 5, 40);
    EXPECT_NE(f.find("Unpin"), nullptr);
    EXPECT_EQ(f.find("Colour")->hint, "None");
    f.w->ui.menu.page = (uint8_t)Menu_Page::Tab_Colour;
    es = f.entries();
    ASSERT_EQ(es.size(), 10u);
    EXPECT_TRUE(es[1].on);
    menu_action_run(f.app, *f.w, 6); // "Teal"
    EXPECT_EQ(b->tag, Tag::Teal);
    EXPECT_TRUE(f.w->ui.menu_open);
    EXPECT_TRUE(f.entries()[6].on);
    // An index that is no tab: an empty page, no tag chosen.
    f.w->ui.menu.page = (uint8_t)Menu_Page::Tab;
    f.w->ui.menu.tab = 9;
    EXPECT_TRUE(f.entries().empty());
    // No other window to move the tab to.
    f.w->ui.menu.page = (uint8_t)Menu_Page::Tab_Windows;
    EXPECT_EQ(f.labels(), "To another window");
}

TEST(WindowMenu, KeysAndFilter) {
    Menu_Window f;
    Window& w = *f.w;
    // Escape walks back page by page, then closes.
    menu_open_tab(f.app, w, 0, 10, 10, 0);
    w.ui.menu.page = (uint8_t)Menu_Page::Tab_Colour;
    f.key(keymap::key_escape);
    EXPECT_EQ(f.page(), Menu_Page::Tab);
    f.key(keymap::key_escape);
    EXPECT_EQ(f.page(), Menu_Page::Main);
    f.key(keymap::key_escape);
    EXPECT_FALSE(w.ui.menu_open);

    // vim keys (the default): "/" filters without landing in the filter.
    command_run(f.app, w, Command::Menu);
    f.key(keymap::key_backspace); // on Main without a filter: nothing
    EXPECT_TRUE(w.ui.menu_open);
    f.type("/zo");
    EXPECT_TRUE(w.ui.menu.filtering);
    EXPECT_EQ(w.ui.menu.filter, "zo");
    EXPECT_EQ(f.labels(), "/zo|Zoom split");
    EXPECT_EQ(f.selected_label(), "Zoom split");
    f.key(keymap::key_backspace);
    f.key(keymap::key_backspace);
    EXPECT_TRUE(w.ui.menu.filtering);
    f.key(keymap::key_backspace);
    EXPECT_FALSE(w.ui.menu.filtering);
    // Letters filter case-blind (the heading shows them as typed); nothing matching leaves the
    // heading alone.
    f.type("/SP");
    std::string shown = f.labels();
    for (const char* want : {"/SP", "Split right", "Split down", "Zoom split", "Close split"})
        EXPECT_NE(shown.find(want), std::string::npos) << want << " in " << shown;
    f.key(keymap::key_escape);
    f.type("/zzz");
    EXPECT_EQ(f.labels(), "/zzz");
    f.key(keymap::key_escape);

    // Moves: J, K, G G, Shift+G, Down wrapping; dimmed entries, separators and headings skipped.
    command_run(f.app, w, Command::Menu);
    struct Step {
        int key, mods;
        const char* selected;
    } vim_steps[] = {
        {'J', 0, "Select all"},         {'K', 0, "Paste"},
        {'K', 0, "Start fresh"}, // past the dimmed Copy, wrapping
        {keymap::key_down, 0, "Paste"}, {'G', shift, "Start fresh"},
        {keymap::key_home, 0, "Paste"}, {keymap::key_end, 0, "Start fresh"},
    };
    w.ui.menu.selected = 1; // Paste
    EXPECT_EQ(f.selected_label(), "Paste");
    for (const Step& s : vim_steps) {
        SCOPED_TRACE(s.selected);
        f.key(s.key, s.mods);
        EXPECT_EQ(f.selected_label(), s.selected);
    }
    f.key('G');
    EXPECT_EQ(f.selected_label(), "Start fresh"); // the first G waits
    f.key('G');
    EXPECT_EQ(f.selected_label(), "Paste");
    // Filtering: J is typed, Ctrl+J moves.
    f.type("/s");
    f.type("j");
    EXPECT_EQ(w.ui.menu.filter, "sj");
    f.key(keymap::key_backspace);
    EXPECT_EQ(f.selected_label(), "Paste"); // the first entry holding an "s"
    f.key('J', ctrl);
    EXPECT_EQ(f.selected_label(), "Select all");
    f.key(keymap::key_escape);
    f.key(keymap::key_escape);
    EXPECT_FALSE(w.ui.menu_open);

    // emacs keys: "/" is nothing, Ctrl+S filters, Ctrl+N and Ctrl+P move, Alt+Shift+, and . ends.
    f.app.settings.vars.key_style = "emacs";
    command_run(f.app, w, Command::Menu);
    f.key(keymap::key_slash);
    EXPECT_FALSE(w.ui.menu.filtering);
    struct Step emacs_steps[] = {{'N', ctrl, "Select all"},
                                 {'P', ctrl, "Paste"},
                                 {keymap::key_period, alt | shift, "Start fresh"},
                                 {keymap::key_comma, alt | shift, "Paste"}};
    w.ui.menu.selected = 1;
    for (const Step& s : emacs_steps) {
        SCOPED_TRACE(s.selected);
        f.key(s.key, s.mods);
        EXPECT_EQ(f.selected_label(), s.selected);
    }
    f.key('J'); // a vim key does nothing here
    EXPECT_EQ(f.selected_label(), "Paste");
    f.key('S', ctrl);
    EXPECT_TRUE(w.ui.menu.filtering);
    f.key(keymap::key_escape);
    // Keypad Enter runs nothing; Enter runs the chosen entry; Enter with none runs nothing.
    w.ui.menu.selected = -1;
    f.key(keymap::key_enter);
    EXPECT_TRUE(w.ui.menu_open);
    w.ui.menu.selected = index_of(f.entries(), "View");
    ASSERT_EQ(f.selected_label(), "View");
    f.key(keymap::key_kp_enter);
    EXPECT_EQ(f.page(), Menu_Page::Main);
    f.key(keymap::key_enter);
    EXPECT_EQ(f.page(), Menu_Page::View);
    EXPECT_EQ(f.selected_label(), "Larger text"); // the first after the way back
    f.key(keymap::key_left);
    EXPECT_EQ(f.page(), Menu_Page::Main);
}

TEST(WindowMenu, FilterKeepsWholeCharacters) {
    Menu_Window f;
    Window& w = *f.w;
    command_run(f.app, w, Command::Menu);
    f.type("/");
    struct Case {
        uint32_t cp;
        int times;
        size_t bytes_after;
    } cases[] = {
        {0xE9, 23, 46},  // two bytes each
        {0x20AC, 1, 46}, // a three-byte character does not fit in the last two: dropped
        {'a', 1, 47},    {0xE9, 1, 47}, // nor a two-byte one in the last one
        {'b', 1, 48},    {'c', 1, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        for (int i = 0; i < c.times; ++i) EXPECT_TRUE(menu_char(w, c.cp));
        EXPECT_EQ(w.ui.menu.filter.size(), c.bytes_after);
    }
    // Controls are not the filter's; a surrogate becomes U+FFFD.
    EXPECT_FALSE(menu_char(w, 0x7));
    w.ui.menu.filter.clear();
    menu_char(w, 0xD800);
    EXPECT_EQ(w.ui.menu.filter, "\xEF\xBF\xBD");
    // Backspace takes a whole character.
    menu_char(w, 0xE9);
    f.key(keymap::key_backspace);
    EXPECT_EQ(w.ui.menu.filter, "\xEF\xBF\xBD");
}

TEST(WindowMenu, CardHitsAndPresses) {
    Menu_Window f;
    Window& w = *f.w;
    // Opened near the bottom right corner, the card keeps an 8 point margin.
    menu_open(f.app, w, 990, 790);
    f.draw();
    const uikit::Box c = w.ui.menu.card;
    EXPECT_EQ(c.x1, 1000 - 8);
    EXPECT_EQ(c.y1, 800 - 8);
    EXPECT_FALSE(w.ui.menu.compact);
    // A small window: compact rows, placed at the 8 point margin.
    menu_open(f.app, w, 2, 2);
    f.draw(1000, 300);
    EXPECT_TRUE(w.ui.menu.compact);
    EXPECT_EQ(w.ui.menu.card.x0, 8);
    EXPECT_EQ(w.ui.menu.card.y0, 8);
    menu_open(f.app, w, 100, 50);
    f.draw();
    // Rows from the card's top: padding 8, Copy 32, Paste 32, Select all 32, separator 16,
    // heading 24, Split right 32.
    const float x = 150, y0 = w.ui.menu.card.y0;
    struct Case {
        float y;
        int64_t entry;
    } cases[] = {{4, -1},   {8, 0},    {39.9f, 0}, {40, 1},     {104, -1},
                 {119, -1}, {120, -1}, {144, 5},   {143.9f, -1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.y);
        EXPECT_EQ(menu_entry_at(f.app, w, x, y0 + k.y), k.entry);
    }
    EXPECT_EQ(menu_entry_at(f.app, w, w.ui.menu.card.x0 - 1, y0 + 50), -1);
    // A press on one entry and a release on another runs nothing.
    w.pointer_x = x, w.pointer_y = y0 + 50; // Paste
    mouse_button(f.app, w, 0, glfw_press, 0);
    w.pointer_y = y0 + 80; // Select all
    mouse_button(f.app, w, 0, glfw_release, 0);
    EXPECT_TRUE(w.ui.menu_open);
    // Press and release on one page entry opens it.
    const int64_t view = index_of(f.entries(), "View");
    float vy = y0 + 8;
    for (int64_t i = 0; i < view; ++i) vy += menu_row_height(f.entries()[(size_t)i].kind, 1, false);
    w.pointer_y = vy + 10;
    mouse_button(f.app, w, 0, glfw_press, 0);
    mouse_button(f.app, w, 0, glfw_release, 0);
    EXPECT_EQ(f.page(), Menu_Page::View);
    // A press on the menu's rim, away from its entries (its right and bottom edges too), leaves
    // it open.
    for (auto [px, py] : {std::pair{w.ui.menu.card.x1, y0}, std::pair{x, w.ui.menu.card.y1},
                          std::pair{w.ui.menu.card.x1, w.ui.menu.card.y1}}) {
        w.pointer_x = px, w.pointer_y = py;
        mouse_button(f.app, w, 0, glfw_press, 0);
        mouse_button(f.app, w, 0, glfw_release, 0);
        EXPECT_TRUE(w.ui.menu_open) << px << "," << py;
    }
    // A press outside closes the menu; its release reaches nothing under it.
    w.pointer_x = 5, w.pointer_y = 700;
    mouse_button(f.app, w, 0, glfw_press, 0);
    EXPECT_FALSE(w.ui.menu_open);
    EXPECT_TRUE(w.ui.menu.release_eaten);
    mouse_button(f.app, w, 0, glfw_release, 0);
    EXPECT_FALSE(w.ui.menu.release_eaten);
}

// The back arrow's stroke is as wide as two points rounded to whole pixels, like every other
// length of the card: 3 px at 125 % and at 150 %, not 2.5.
TEST(WindowMenu, StrokesAreWholePixelsWide) {
    Menu_Window f;
    Window& w = *f.w;
    struct Case {
        float scale, half_width;
    } cases[] = {{1, 1}, {1.25f, 1.5f}, {1.5f, 1.5f}, {1.75f, 2}, {2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        w.ui_scale = c.scale;
        menu_open(f.app, w, 100, 50);
        w.ui.menu.page = (uint8_t)Menu_Page::Theme;
        ASSERT_EQ(f.entries()[0].kind, Entry_Kind::Back);
        render::UI_Batch b;
        render::ui_batch_reset(b, 1000, 800);
        menu_draw(f.app, w, b, theme_ui_colours(0), 1000, 800);
        auto r = [&](float v) { return std::round(v * c.scale); };
        const float xl = w.ui.menu.card.x0 + r(8), top = w.ui.menu.card.y0 + r(8);
        const float ym = top + menu_row_height(Entry_Kind::Back, c.scale, w.ui.menu.compact) / 2;
        const render::Vec2 arrow[] = {
            {xl + r(26), ym - r(5)}, {xl + r(21), ym}, {xl + r(26), ym + r(5)}};
        // Every vertex in the arrow's corner of the row (left of the label) is the stroke's;
        // the farthest lies half the width off its middle line.
        float farthest = 0;
        for (const render::UI_Vertex& v : std::span(b.verts.data, (size_t)b.verts.len)) {
            if (v.pos.x < xl + r(16) || v.pos.x >= xl + r(40) || v.pos.y < top ||
                v.pos.y >= top + r(32))
                continue;
            float d = 1e9f;
            for (int k = 0; k < 2; ++k) {
                render::Vec2 a = arrow[k], e = arrow[k + 1];
                float dx = e.x - a.x, dy = e.y - a.y;
                float t =
                    std::clamp(((v.pos.x - a.x) * dx + (v.pos.y - a.y) * dy) / (dx * dx + dy * dy),
                               0.0f, 1.0f);
                d = std::min(d, std::hypot(v.pos.x - a.x - t * dx, v.pos.y - a.y - t * dy));
            }
            farthest = std::max(farthest, d);
        }
        EXPECT_NEAR(farthest, c.half_width, 0.01f);
        render::ui_batch_free(b);
    }
}

// What typing puts in the palette's query: printable Latin-1 only, each character whole, and
// however many are typed (a long query was cut at 256 bytes).
TEST(WindowMenu, PaletteTyping) {
    struct Case {
        const char* what;
        std::vector<uint32_t> typed;
        std::string query;
    } cases[] = {
        {"letters and a two-byte one", {'a', 0xE9}, "a\xC3\xA9"},
        {"no euro sign, no-break space, soft hyphen or control", {0x20AC, 0xA0, 0xAD, 0x1F}, ""},
        {"the ends of the ranges",
         {0x20, 0x7E, 0xA1, 0xAC, 0xAE, 0xFF},
         " ~\xC2\xA1\xC2\xAC\xC2\xAE\xC3\xBF"},
        {"a long query whole", std::vector<uint32_t>(300, 'x'), std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Menu_Window f;
        Window& w = *f.w;
        command_run(f.app, w, Command::Palette);
        w.ui.palette_selected = 3;
        for (uint32_t cp : c.typed) palette_char(w, cp);
        EXPECT_EQ(w.ui.palette_query, c.query);
        EXPECT_EQ(w.ui.palette_selected, c.query.empty() ? 3 : 0);
    }
}

// A workspace opened from the palette says what came of it on the split that has the focus
// afterwards: the opened tab's split, or the split it was asked from when it could not open.
TEST(WindowMenu, WorkspacesFromThePalette) {
    kivo_test::Temp_Dir dir;
    kivo_test::Env_Scope home("KIVOTERM_HOME", dir.path.c_str());
    Menu_Window f;
    Window& w = *f.w;
    ASSERT_EQ(workspace_save(f.app, w, "three", false), "Saved workspace three");
    ASSERT_TRUE(
        base::write_file_atomic(dir.path + "/config/workspaces/bad.toml", "name = x\n", 0644));
    struct Case {
        const char* name;
        size_t tabs;
        const char* said;
    } cases[] = {
        {"three", 2, "Opened workspace three"},
        {"bad", 2, "That workspace file can't be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        command_run(f.app, w, Command::Palette);
        w.ui.palette_query = std::string("Open workspace: ") + c.name;
        std::vector<Palette_Item> items = palette_items(f.app, w);
        int64_t row = -1;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].kind == Palette_Item_Kind::Workspace && items[i].value == c.name)
                row = (int64_t)i;
        ASSERT_GE(row, 0);
        palette_run(f.app, w, row);
        EXPECT_FALSE(w.ui.palette_open);
        EXPECT_EQ(w.tabs.size(), c.tabs);
        ASSERT_TRUE(w.focused);
        EXPECT_EQ(split_ctl(f.app.ctl.splits, w.focused->id).flash, c.said);
    }
}

// Commands run from the palette, as a person finds them there: each row's effect.
TEST(WindowMenu, CommandsFromThePalette) {
    Menu_Window f;
    Window& w = *f.w;
    auto run = [&](Command c) {
        command_run(f.app, w, Command::Palette);
        w.ui.palette_query = std::string(command_label((int)c));
        std::vector<Palette_Item> items = palette_items(f.app, w);
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].kind == Palette_Item_Kind::Command && items[i].command == (int)c) {
                palette_run(f.app, w, (int64_t)i);
                return true;
            }
        return false;
    };
    // The theme toggles through the first four themes; from a later one back to the first.
    struct Case {
        uint32_t from, to;
    } cases[] = {{0, 1}, {2, 3}, {3, 0}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        f.app.settings.vars.theme = c.from;
        ASSERT_TRUE(run(Command::Toggle_Theme));
        EXPECT_EQ(f.app.settings.vars.theme, c.to);
    }
    // The frame-times card goes on and off.
    ASSERT_TRUE(run(Command::Frame_Times));
    EXPECT_TRUE(f.app.settings.vars.frame_times);
    ASSERT_TRUE(run(Command::Frame_Times));
    EXPECT_FALSE(f.app.settings.vars.frame_times);
    // With one window and one tab: no tab strip to focus, no other window to move the tab to.
    ASSERT_TRUE(run(Command::Focus_Strip));
    EXPECT_FALSE(w.ui.strip_focus);
    ASSERT_TRUE(run(Command::Tab_To_Window));
    EXPECT_FALSE(w.ui.menu_open);
    EXPECT_EQ(w.focused->notice, "");
    // Tabs by number are never offered there; the eighth of three is the last.
    command_run(f.app, w, Command::New_Tab);
    command_run(f.app, w, Command::New_Tab);
    tab_go(f.app, w, 0);
    EXPECT_FALSE(run(Command::Tab_Go_8));
    f.key(keymap::key_escape);
    command_run(f.app, w, Command::Tab_Go_8);
    EXPECT_EQ(tab_index(w, w.current_tab), 2);
    // The window menu opens from the palette too, which closes.
    ASSERT_TRUE(run(Command::Menu));
    EXPECT_TRUE(w.ui.menu_open);
    EXPECT_FALSE(w.ui.palette_open);
    f.key(keymap::key_escape);
    // The jobs list, the notifications and the watch commands only while they have something
    // to do: no job, no notification, no share, no invitation here.
    for (Command c : {Command::Jobs, Command::Notifications, Command::Watch_Share,
                      Command::Watch_Stop, Command::Watch_Accept, Command::Watch_Decline}) {
        SCOPED_TRACE(command_label((int)c));
        EXPECT_FALSE(run(c));
        f.key(keymap::key_escape);
    }
    // Chat and People only with an account or the demo people; then they open their panels.
    {
        kivo_test::Env_Scope test{"KIVO_TEST", "1"};
        kivo_test::Env_Scope fake{"KIVOTERM_PEOPLE_FAKE", nullptr};
        for (Command c : {Command::Chat, Command::People}) {
            EXPECT_FALSE(run(c));
            f.key(keymap::key_escape);
        }
        setenv("KIVOTERM_PEOPLE_FAKE", "1", 1);
        ASSERT_TRUE(run(Command::People));
        EXPECT_TRUE(people_state(f.app).view.open);
        ASSERT_TRUE(run(Command::Chat));
        EXPECT_TRUE(people_state(f.app).chat.open);
    }
}

TEST(WindowMenu, NotificationsOfferedWhileAnyWait) {
    Menu_Window f;
    Window& w = *f.w;
    auto offered = [&] {
        for (const Palette_Item& it : palette_items(f.app, w))
            if (it.kind == Palette_Item_Kind::Command && it.command == (int)Command::Notifications)
                return true;
        return false;
    };
    struct Case {
        const char* what;
        bool client_runs;
        int inbox, listed;
        bool offered;
    };
    const Case cases[] = {
        {"nothing waits", true, 0, 0, false},
        {"the account holds one the list has not taken yet", true, 1, 0, true},
        {"the account's held ones while its client is not running", false, 2, 0, false},
        {"one in the list", false, 0, 1, true},
    };
    Cloud_State& c = cloud_state(f.app);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c.started = k.client_runs;
        c.account.inbox.items.assign(size_t(k.inbox),
                                     kivocloud::Inbox_Item{7, "conv_added", "", 1});
        notif_items(f.app).assign(size_t(k.listed), Notif_Item{8, "device_added", "{}", 1});
        EXPECT_EQ(offered(), k.offered);
    }
    // No client was started to stop.
    c.started = false;
    c.account.inbox.items.clear();
    notif_items(f.app).clear();
}

TEST(WindowMenu, TagColours) {
    for (bool dark : {true, false}) {
        const Theme t = theme_ui_colours(dark ? 0 : 1);
        const Colour base = colour_mix(t.background, t.foreground, dark ? 0.07f : 0.035f);
        std::vector<uint32_t> seen;
        for (int tag = 1; tag < tag_count; ++tag) {
            SCOPED_TRACE(tag_label(tag));
            Colour c = tag_colour(tag, dark, base);
            EXPECT_GE(contrast_ratio(c, base), 2.99f);
            for (uint32_t other : seen) EXPECT_NE(pack(c), other);
            seen.push_back(pack(c));
        }
    }
    EXPECT_STREQ(tag_label(0), "None");
    EXPECT_STREQ(tag_label(8), "Rose");
}

// Moving a tab to another window: a shown panel window is no window to move it to; the others
// are listed focused first, each with its place among the windows; a choice moves the tab at
// the next frame and focuses the window it went to.
TEST(WindowMenu, ToAnotherWindow) {
    static int token;
    static Window panel;
    panel.panel = Panel_Kind::Prefs;
    panel.shown = true;
    panel.handle = &token;
    Menu_Window f;
    f.app.hooks.panel_window = [](App&, Panel_Kind k) -> Window* {
        return k == Panel_Kind::Prefs ? &panel : nullptr;
    };
    command_run(f.app, *f.w, Command::New_Tab);
    menu_open_tab(f.app, *f.w, 1, 30, 5, 40);
    EXPECT_FALSE(f.find("To another window")->enabled) << "a panel is no other window";
    f.w->ui.menu.page = (uint8_t)Menu_Page::Tab_Windows;
    EXPECT_EQ(f.labels(), "To another window");

    Window *two = nullptr, *three = nullptr;
    Win_New n;
    n.folder = "/tmp";
    ASSERT_EQ(win_new(f.app, n, &two), "");
    ASSERT_EQ(win_new(f.app, n, &three), "");
    f.app.wins.focused = three;
    const std::vector<Window*> order = win_order(f.app);
    EXPECT_EQ(order, (std::vector<Window*>{three, f.w, two, &panel}));
    menu_open_tab(f.app, *f.w, 1, 30, 5, 40);
    EXPECT_TRUE(f.find("To another window")->enabled);
    f.w->ui.menu.page = (uint8_t)Menu_Page::Tab_Windows;
    std::vector<Menu_Entry> es = f.entries();
    ASSERT_EQ(es.size(), 3u);
    EXPECT_EQ(es[1].label, "w3");
    EXPECT_EQ(es[1].hint, "3");
    EXPECT_EQ(es[2].label, "w2");
    EXPECT_EQ(es[2].hint, "2");
    // A titled window is listed by its name, not by the items its title bar adds to it.
    two->title = "build  ·  ~/src  ·  main";
    two->current_tab->name = "build";
    EXPECT_EQ(f.entries()[2].label, "build");
    two->current_tab->name.clear();
    EXPECT_EQ(f.entries()[2].label, "KivoTerm") << "a split whose program set no title";
    Tab* moved = f.w->tabs[1];
    menu_action_run(f.app, *f.w, 2);
    EXPECT_FALSE(f.w->ui.menu_open);
    EXPECT_EQ(tab_index(*f.w, moved), 1) << "moved at the next frame";
    tab_moves_run(f.app);
    EXPECT_EQ(moved->window, two);
    EXPECT_EQ(f.app.wins.focused, two);
}

} // namespace
