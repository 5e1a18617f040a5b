// What the strip shows of a tab: labels, subtitles and titles; the marks in their order with
// their pulse; the tip's lines; the strip tips' wait and dismissal; and a hidden tab's failed
// command kept until the tab is selected; the title editor at its caret; where the strip
// stands inside the window's outline.
#include <gtest/gtest.h>

#include "keymap/keymap.h"
#include "reducemotion/reducemotion.h"
#include "render/soft/renderer.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/themes.h"
#include "src/app/strip/strip.h"
#include "src/app/strip/strip_paint.h"
#include "src/app/strip/tab_items.h"
#include "src/app/strip/window_menu.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

using namespace app;
using Mark = uikit::Tab_Mark;

TEST(TabItems, LabelsAndTitles) {
    struct Case {
        const char* what;
        std::string name;
        Split_Look rep;
        const char* label;
        const char* subtitle;
        const char* title;
    } cases[] = {
        {"kivosh in a folder",
         "",
         {true, "/home/u/src", "kivosh"},
         "kivosh",
         " \xC2\xB7 src",
         "kivosh \xC2\xB7 src"},
        {"an agent shows its folder",
         "",
         {true, "/home/u/proj", "claude", "", true},
         "proj",
         "",
         "proj"},
        {"no folder", "", {true, "", "htop"}, "htop", "", "htop"},
        {"no program yet", "", {true, "", ""}, "shell", "", "shell"},
        {"no split", "", {}, "tab", "", "tab"},
        {"named, same title", "build", {true, "/a", "make", "build"}, "build", "", "build"},
        {"named, a program's title",
         "build",
         {true, "/a", "vim", "vim notes.txt"},
         "build",
         " \xC2\xB7 vim notes.txt",
         "build"},
        {"a title ending in .EXE",
         "build",
         {true, "/a", "wine", "C:\\SETUP.EXE"},
         "build",
         "",
         "build"},
        {"a name of two lines", "a\n\tb ", {true, "/a", "sh"}, "a b", "", "a b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tab_Label l = tab_label_of(c.name, c.rep);
        EXPECT_EQ(l.label, c.label);
        EXPECT_EQ(l.subtitle, c.subtitle);
        EXPECT_EQ(l.title, c.title);
    }
    EXPECT_EQ(split_count_words(0), "0 splits");
    EXPECT_EQ(split_count_words(1), "1 split");
    EXPECT_EQ(split_count_words(3), "3 splits");
    Split_Look rep{true, "/home/u/src", "claude", "", true, "Claude Code"};
    EXPECT_EQ(tab_tip_text(tab_label_of("", rep), rep, 2, Mark::Agent),
              "src\n/home/u/src\n2 splits\nClaude Code\nAn agent is working in this tab.");
    Split_Look plain{true, "", "sh"};
    EXPECT_EQ(tab_tip_text(tab_label_of("", plain), plain, 1, Mark::None), "sh\n1 split");
}

// What the tab list finds a tab by: its label, program, full folder, colour name and agent.
TEST(TabItems, SearchText) {
    struct Case {
        const char* what;
        std::string name;
        Split_Look rep;
        const char* colour;
        const char* agent;
        const char* text;
    } cases[] = {
        {"a shell in a folder, coloured",
         "",
         {true, "/home/u/src", "kivosh"},
         "Leaf",
         "",
         "kivosh kivosh /home/u/src Leaf"},
        {"a named tab, its program unknown yet",
         "Caf\xC3\xA9 noir",
         {true, "/root", ""},
         "",
         "",
         "Caf\xC3\xA9 noir shell /root "},
        {"no split: no program", "", {}, "", "", "tab   "},
        {"an agent",
         "",
         {true, "/home/u/proj", "claude", "", true},
         "",
         "Claude Code \xC2\xB7 opus",
         "proj claude /home/u/proj  Claude Code \xC2\xB7 opus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tab_search_text(tab_label_of(c.name, c.rep), c.rep, c.colour, c.agent), c.text);
    }
}

// A tab's item in a window: its search text, second line and badge, and the colour the
// menu's colour page previews on it.
TEST(TabItems, ItemOfATab) {
    kivo_test::One_Window o;
    Tab* t = o.w->tabs[0];
    t->tag = Tag::Green;
    uikit::Tab_Item item;
    tab_item_fill(o.app, *o.w, t, item, nullptr);
    EXPECT_NE(item.label.find("Leaf"), std::string::npos) << item.label;
    EXPECT_NE(item.detail.find("1 split"), std::string::npos) << item.detail;
    EXPECT_TRUE(item.badge.empty());
    EXPECT_EQ(item.tag, (uint8_t)Tag::Green);
    o.w->ui.menu_open = true;
    o.w->ui.menu.page = (uint8_t)Menu_Page::Tab_Colour;
    o.w->ui.menu.tab = 0;
    o.w->ui.menu.hover = 2; // the back row, then None, Cherry, ...
    tab_item_fill(o.app, *o.w, t, item, nullptr);
    EXPECT_EQ(item.tag, (uint8_t)Tag::Red);
    o.w->ui.menu.hover = -1;
    o.w->ui.menu.selected = 1;
    tab_item_fill(o.app, *o.w, t, item, nullptr);
    EXPECT_EQ(item.tag, (uint8_t)Tag::None);
    o.w->ui.menu.selected = 0; // the back row previews nothing
    tab_item_fill(o.app, *o.w, t, item, nullptr);
    EXPECT_EQ(item.tag, (uint8_t)Tag::Green);
}

TEST(TabItems, Marks) {
    const Split_Mark_In quiet{}, working{false, 0, true, false, true, 3.0};
    const Split_Mark_In ended{false, 0, true, true, true, 3.0};
    const Split_Mark_In alarm{true, 0.6};
    struct Case {
        const char* what;
        std::vector<Split_Mark_In> splits;
        Mark stored;
        bool current, gpu, reduced;
        Mark mark;
        float pulse;
        bool animating;
    } cases[] = {
        {"a hidden tab's failure",
         {quiet},
         Mark::Done_Failed,
         false,
         false,
         false,
         Mark::Done_Failed,
         0,
         false},
        {"the current tab shows none",
         {quiet},
         Mark::Done_Ok,
         true,
         false,
         false,
         Mark::None,
         0,
         false},
        {"a working agent",
         {quiet, working},
         Mark::Done_Ok,
         false,
         false,
         false,
         Mark::Agent,
         0.5f,
         true},
        {"an agent whose program ended",
         {ended},
         Mark::None,
         false,
         false,
         false,
         Mark::None,
         0,
         false},
        {"the agent still under reduced motion",
         {working},
         Mark::None,
         false,
         false,
         true,
         Mark::Agent,
         0.5f,
         false},
        {"an alarm outranks an agent",
         {working, alarm},
         Mark::None,
         false,
         true,
         false,
         Mark::Alarm,
         0.25f,
         true},
        {"the alarm does not pulse on the CPU renderer",
         {alarm},
         Mark::None,
         false,
         false,
         false,
         Mark::Alarm,
         1,
         false},
        {"nor under reduced motion", {alarm}, Mark::None, true, true, true, Mark::Alarm, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mark_Out m = tab_mark_of(c.splits, c.stored, c.current, c.gpu, c.reduced);
        EXPECT_EQ(m.mark, c.mark);
        EXPECT_NEAR(m.pulse, c.pulse, 1e-4);
        EXPECT_EQ(m.animating, c.animating);
    }
}

TEST(TabItems, TipWaitsAndAPressDismisses) {
    Strip_Tip st;
    struct Step {
        uint64_t key;
        double now;
        bool pressed, hidden, shows;
    } steps[] = {
        {7, 10.0, false, false, false}, {7, 10.59, false, false, false},
        {7, 10.6, false, false, true},  {7, 10.7, false, true, false},  // a drag or a menu
        {7, 10.8, true, false, false},  {7, 12.0, false, false, false}, // dismissed
        {8, 12.1, false, false, false}, {8, 12.7, false, false, true},
        {7, 12.8, false, false, false}, {7, 13.4, false, false, true}, // came back: anew
        {0, 14.0, false, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.now);
        EXPECT_EQ(strip_tip_step(st, s.key, s.now, s.pressed, s.hidden), s.shows);
    }
}

TEST(TabItems, HiddenFailureUntilSelected) {
    kivo_test::One_Window o;
    Tab* first = o.w->tabs[0];
    tab_make(o.app, *o.w, "/tmp", "", "", true);
    first->mark = app::Tab_Mark::Done_Failed;
    uikit::Tab_Item item;
    std::string tip;
    tab_item_fill(o.app, *o.w, first, item, &tip);
    EXPECT_EQ(item.mark, Mark::Done_Failed);
    EXPECT_NE(tip.find("A command failed here while this tab was hidden."), std::string::npos);
    tab_select(o.app, first);
    tab_item_fill(o.app, *o.w, first, item, nullptr);
    EXPECT_EQ(item.mark, Mark::None);
}

// A ringing alarm's mark pulses under a GPU renderer and stands still under the CPU one.
TEST(TabItems, AlarmPulsesOnlyOnAGpu) {
    static render::Renderer gpu_drawn;
    gpu_drawn.backend = renderchoice::Backend::Vulkan;
    struct Case {
        render::Renderer* (*renderer)(App&);
        bool animating;
    };
    const Case cases[] = {
        {nullptr, false},
        {[](App&) { return &gpu_drawn; }, !reducemotion::platform_reduced()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.animating);
        kivo_test::One_Window o;
        o.app.wins.gfx.renderer = c.renderer;
        Tab* t = o.w->tabs[0];
        Pane* p = o.w->focused;
        p->alarm_run.ringing = true;
        p->alarm_run.ring_ns = monotonic_ns();
        uikit::Tab_Item item;
        EXPECT_EQ(tab_item_fill(o.app, *o.w, t, item, nullptr), c.animating);
        EXPECT_EQ(item.mark, Mark::Alarm);
        if (!c.animating) { EXPECT_EQ(item.pulse, 1.0f); }
    }
}

// Working agents' marks pulse together, whenever their tabs were made.
TEST(TabItems, AgentMarksPulseInStep) {
    kivo_test::One_Window o;
    tab_make(o.app, *o.w, "/tmp", "", "", true);
    const int64_t now = monotonic_ns();
    o.app.st.start_ns = now - 1'000'000'000;
    o.w->tabs[0]->created_at = now - 600'000'000; // half a pulse apart
    float pulses[2] = {};
    for (size_t i = 0; i < 2; ++i) {
        Tab* t = o.w->tabs[i];
        Split_Ctl& sc = split_ctl(o.app.ctl.splits, panes_of(o.app, t).front()->id);
        sc.agent = termagent::Agent::Claude;
        sc.output_moved_ns = now;
        uikit::Tab_Item item;
        tab_item_fill(o.app, *o.w, t, item, nullptr);
        EXPECT_EQ(item.mark, Mark::Agent);
        pulses[i] = item.pulse;
    }
    EXPECT_NEAR(pulses[0], pulses[1], 0.05f);
}

// The title editor opens on the title the tab shows and edits at its caret, a character (not
// a byte) at a time.
TEST(TabItems, TitleEditorCaret) {
    using namespace keymap;
    constexpr int type_a = -'a', type_e = -0xE9; // a typed character, not a key
    struct Case {
        const char* what;
        const char* name;
        std::vector<int> keys;
        const char* text;
        const char* shown;
    } cases[] = {
        {"opens on the name, caret at the end", "build", {}, "build", "build|"},
        {"typing replaces the whole", "build", {type_a}, "a", "a|"},
        {"Left keeps the text, caret at the start",
         "build",
         {key_left, type_a},
         "abuild",
         "a|build"},
        {"Right then Backspace", "build", {key_right, key_backspace}, "buil", "buil|"},
        {"Home, Right, Delete", "build", {key_home, key_right, key_delete}, "bild", "b|ild"},
        {"End then insert",
         "build",
         {key_left, key_end, type_e},
         "build\xC3\xA9",
         "build\xC3\xA9|"},
        {"a two-byte character is one step",
         "caf\xC3\xA9",
         {key_right, key_left, key_backspace},
         "ca\xC3\xA9",
         "ca|\xC3\xA9"},
        {"Delete on the whole empties it", "build", {key_delete}, "", "|"},
        {"Delete at the end does nothing", "ab", {key_end, key_delete}, "ab", "ab|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivo_test::One_Window o;
        o.w->tabs[0]->name = c.name;
        tab_rename_begin(o.app, *o.w, 0);
        for (int k : c.keys)
            if (k < 0) tab_rename_insert(*o.w, (uint32_t)-k);
            else EXPECT_TRUE(tab_rename_edit_key(*o.w, k));
        const uikit::Tab_Edit& e = o.w->ui.rename;
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(e.text.substr(0, (size_t)e.cursor) + "|" + e.text.substr((size_t)e.cursor),
                  c.shown);
    }
    // An unnamed tab's editor holds the title its split gives it, not nothing.
    kivo_test::One_Window o;
    const std::string title = tab_title(o.app, *o.w, o.w->tabs[0]);
    ASSERT_FALSE(title.empty());
    tab_rename_begin(o.app, *o.w, 0);
    EXPECT_EQ(o.w->ui.rename.text, title);
    EXPECT_TRUE(o.w->ui.rename.all);
    EXPECT_FALSE(tab_rename_edit_key(*o.w, key_tab));
}

// The strip stands inside the window's outline on all three sides, as the splits do: its first
// tab starts 8 px in from the outline's inner edge and its right end meets the other side's;
// a window at a screen edge has no top line and sides a pixel thinner. So does the floating
// title editor.
TEST(TabStrip, StandsInsideTheOutline) {
    struct Case {
        const char* what;
        float outline;
        bool edge;
        float side, top;
    } cases[] = {
        {"no outline", 0, false, 0, 0},
        {"a one-pixel outline", 1, false, 1, 1},
        {"a thicker outline", 3, false, 3, 3},
        {"at a screen edge", 3, true, 2, 0},
        {"at a screen edge, one pixel", 1, true, 0, 0},
    };
    constexpr float width = 900, height = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivo_test::One_Window o;
        ASSERT_NE(tab_make(o.app, *o.w, "/tmp", "two", "", false), nullptr);
        o.w->edge = c.edge;
        render::ui_batch_reset(o.w->batch, (int)width, (int)height);
        tab_strip_draw(o.app, *o.w, theme_ui_colours_kept(o.app.settings.vars.theme), width,
                       c.outline);
        const uikit::Tab_Strip& s = o.w->ui.strip;
        EXPECT_EQ(s.bounds.x0, c.side);
        EXPECT_EQ(s.bounds.x1, width - c.side);
        EXPECT_EQ(s.bounds.y0, c.top);
        ASSERT_EQ(s.tabs.size(), 2u);
        EXPECT_EQ(s.tabs[0].x0, c.side + 8);
        // With one tab the strip is hidden and a title being edited floats at the top left,
        // inside the same outline.
        kivo_test::One_Window one;
        one.w->edge = c.edge;
        render::ui_batch_reset(one.w->batch, (int)width, (int)height);
        tab_rename_begin(one.app, *one.w, 0);
        tab_strip_draw(one.app, *one.w, theme_ui_colours_kept(one.app.settings.vars.theme), width,
                       c.outline);
        EXPECT_EQ(one.w->ui.rename_box.x0, c.side + 12);
        EXPECT_EQ(one.w->ui.rename_box.y0, c.top + 8);
    }
}

// Under a card or menu the strip steps back: the current tab's close cross at 45 % of its
// alpha, as every text and icon of the strip, not dimmed a second time.
TEST(TabStrip, DimmedCrossAtTheStripsAlpha) {
    constexpr float width = 900, height = 600;
    auto cross_alpha = [&](bool covered) {
        kivo_test::One_Window o;
        EXPECT_NE(tab_make(o.app, *o.w, "/tmp", "two", "", true), nullptr);
        o.w->pointer_x = o.w->pointer_y = -100; // nothing hovered
        render::ui_batch_reset(o.w->batch, (int)width, (int)height);
        tab_strip_draw(o.app, *o.w, theme_ui_colours_kept(o.app.settings.vars.theme), width, 1,
                       covered);
        const uikit::Tab_Strip& s = o.w->ui.strip;
        const uikit::Box c = uikit::tab_close_rect(s, current_tab_index(*o.w));
        EXPECT_FALSE(c.empty());
        int most = 0;
        for (const render::UI_Vertex& v : o.w->batch.verts)
            if (v.pos.x > c.x0 && v.pos.x < c.x1 && v.pos.y > c.y0 && v.pos.y < c.y1)
                most = std::max(most, (int)v.color.a);
        return most;
    };
    const int plain = cross_alpha(false), dimmed = cross_alpha(true);
    ASSERT_GT(plain, 200);
    EXPECT_NEAR(dimmed, plain * 0.45, 3);
}

} // namespace
