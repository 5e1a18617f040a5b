// Windows, tabs and splits without a display or programs: a window system that only reports a
// framebuffer size, and splits laid out without sessions. The split tree after a table of
// split, close, grow, focus, swap and zoom steps (its layout text and the focused leaf); a
// window resize laying every split out again; tabs made, stepped, pinned, duplicated and
// closed, carried between windows and arranged as splits; the --type escapes and the text a drop
// pastes.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ctl/events.h"
#include "src/app/cards/note.h"
#include "src/app/core/app.h"
#include "src/app/frame/frame.h"
#include "src/app/input/input.h"
#include "src/app/input/mouse.h"
#include "src/app/platform/platform.h"
#include "src/app/port/split_state.h"
#include "src/app/settings/change.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/status_prompt.h"
#include "src/app/windows/test/windows_fixture.h"
#include "term/session/session.h"
#include "test/support/scratch.h"

namespace {

using namespace app;
using kivo_test::fb_h;
using kivo_test::fb_w;
using Fixture = kivo_test::One_Window;

TEST(Windows, SplitTreeSteps) {
    struct Step {
        const char* op;
        const char* layout; // after the step
        int focus;          // leaf index of the focused split after it
        int zoomed = -2;    // leaf index of the zoomed split (-1 none); -2 not looked at
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"split right then down",
         {{"split-right", "R0.500(L,L)", 1}, {"split-down", "R0.500(L,D0.500(L,L))", 2}}},
        {"grow the right column and shrink it back",
         {{"split-right", "R0.500(L,L)", 1},
          {"grow-left", "R0.468(L,L)", 1},
          {"grow-right", "R0.500(L,L)", 1},
          {"grow-up", "R0.500(L,L)", 1}}},
        {"focus moves by direction and wraps by order",
         {{"split-right", "R0.500(L,L)", 1},
          {"split-down", "R0.500(L,D0.500(L,L))", 2},
          {"focus-left", "R0.500(L,D0.500(L,L))", 0},
          {"focus-left", "R0.500(L,D0.500(L,L))", 0},
          {"focus-right", "R0.500(L,D0.500(L,L))", 1},
          {"focus-down", "R0.500(L,D0.500(L,L))", 2},
          {"focus-next", "R0.500(L,D0.500(L,L))", 0},
          {"focus-previous", "R0.500(L,D0.500(L,L))", 2}}},
        {"closing a split gives its place to its sibling",
         {{"split-right", "R0.500(L,L)", 1},
          {"split-down", "R0.500(L,D0.500(L,L))", 2},
          {"close", "R0.500(L,L)", 1},
          {"close", "L", 0}}},
        {"swapping moves the focused split along the leaves",
         {{"split-down", "D0.500(L,L)", 1}, {"swap-next", "D0.500(L,L)", 0}}},
        {"zoom shows the focused split alone and keeps the tree",
         {{"split-right", "R0.500(L,L)", 1},
          {"zoom", "R0.500(L,L)", 1, 1},
          {"focus-left", "R0.500(L,L)", 1, 1},
          {"zoom", "R0.500(L,L)", 1, -1}}},
        // The split shown zoomed is always the one that has the keyboard.
        {"focusing the next split while zoomed zooms it",
         {{"split-right", "R0.500(L,L)", 1},
          {"split-down", "R0.500(L,D0.500(L,L))", 2},
          {"zoom", "R0.500(L,D0.500(L,L))", 2, 2},
          {"focus-next", "R0.500(L,D0.500(L,L))", 0, 0},
          {"focus-previous", "R0.500(L,D0.500(L,L))", 2, 2},
          {"zoom", "R0.500(L,D0.500(L,L))", 2, -1}}},
        // A node 1000 pixels wide moves by 0.032 a press and stops at 0.9.
        {"growing against the band stops at its edge",
         {{"split-right", "R0.500(L,L)", 1},
          {"grow-right", "R0.532(L,L)", 1},
          {"grow-right", "R0.564(L,L)", 1},
          {"grow-right", "R0.596(L,L)", 1},
          {"grow-right", "R0.628(L,L)", 1},
          {"grow-right", "R0.660(L,L)", 1},
          {"grow-right", "R0.692(L,L)", 1},
          {"grow-right", "R0.724(L,L)", 1},
          {"grow-right", "R0.756(L,L)", 1},
          {"grow-right", "R0.788(L,L)", 1},
          {"grow-right", "R0.820(L,L)", 1},
          {"grow-right", "R0.852(L,L)", 1},
          {"grow-right", "R0.884(L,L)", 1},
          {"grow-right", "R0.900(L,L)", 1},
          {"grow-right", "R0.900(L,L)", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        App& a = f.app;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.op);
            std::string op = s.op;
            if (op == "split-right") command_run(a, *f.w, Command::Split_Right);
            else if (op == "split-down") command_run(a, *f.w, Command::Split_Down);
            else if (op == "close") command_run(a, *f.w, Command::Close_Split);
            else if (op == "grow-left") command_run(a, *f.w, Command::Grow_Left);
            else if (op == "grow-right") command_run(a, *f.w, Command::Grow_Right);
            else if (op == "grow-up") command_run(a, *f.w, Command::Grow_Up);
            else if (op == "focus-left") command_run(a, *f.w, Command::Focus_Left);
            else if (op == "focus-right") command_run(a, *f.w, Command::Focus_Right);
            else if (op == "focus-down") command_run(a, *f.w, Command::Focus_Down);
            else if (op == "focus-next") command_run(a, *f.w, Command::Focus_Next);
            else if (op == "focus-previous") command_run(a, *f.w, Command::Focus_Previous);
            else if (op == "swap-next") command_run(a, *f.w, Command::Swap_Next);
            else if (op == "zoom") command_run(a, *f.w, Command::Zoom_Split);
            else FAIL() << "no step " << op;
            EXPECT_EQ(current_layout_text(*f.w), s.layout);
            EXPECT_EQ(f.focused_leaf(), s.focus);
            if (s.zoomed != -2) { EXPECT_EQ(f.leaf_of(f.w->zoomed), s.zoomed); }
        }
    }
}

// A press held back for a split's program (a drag may yet make it a selection) belongs to that
// split: focusing another one forgets it, focusing the same one keeps it.
TEST(Windows, FocusMoveForgetsAHeldPress) {
    struct Case {
        Command move;
        bool kept;
    };
    for (const Case& c : {Case{Command::Focus_Left, false}, Case{Command::Focus_Right, true}}) {
        SCOPED_TRACE((int)c.move);
        Fixture f;
        command_run(f.app, *f.w, Command::Split_Right);
        f.w->mouse.held = f.w->mouse.drag_became_selection = true;
        command_run(f.app, *f.w, c.move);
        EXPECT_EQ(f.w->mouse.held, c.kept);
        EXPECT_EQ(f.w->mouse.drag_became_selection, c.kept);
    }
}

// Focusing a split of a tab in the background shows that tab (told once, as "shown") with the
// split focused, and shown when the tab is zoomed; focusing it again changes nothing.
TEST(Windows, FocusOnAHiddenTabsSplitShowsTheTab) {
    struct Case {
        const char* what;
        bool tabs_own; // the split is the hidden tab's focused one
        bool zoomed;
    };
    const Case cases[] = {
        {"the tab's focused split", true, false},
        {"its other split", false, false},
        {"its other split, another one zoomed", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        App& a = f.app;
        Window& w = *f.w;
        command_run(a, w, Command::New_Tab);
        command_run(a, w, Command::Split_Right);
        if (c.zoomed) command_run(a, w, Command::Zoom_Split);
        Tab* hidden = w.current_tab;
        Pane* p = c.tabs_own ? w.focused : panes_of(a, hidden).front();
        tab_go(a, w, 0);
        ASSERT_NE(w.current_tab, hidden);
        ctl::Event_Listener* l = ctl::events_listen(a.ctl.hub, 1u << (int)ctl::Event_Kind::Tab, 0);
        w.mouse.held = true;
        split_focus(a, p);
        EXPECT_EQ(w.current_tab, hidden);
        EXPECT_EQ(w.focused, p);
        EXPECT_EQ(w.zoomed, c.zoomed ? p : nullptr);
        EXPECT_FALSE(w.mouse.held);
        EXPECT_FALSE(p->rect.empty());
        std::vector<std::string> told = ctl::events_take(*l, 0).lines;
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("\"state\":\"shown\""), std::string::npos) << told[0];
        w.dirty = w.state_dirty = false;
        split_focus(a, p);
        EXPECT_FALSE(w.dirty || w.state_dirty);
        EXPECT_TRUE(ctl::events_take(*l, 0).lines.empty());
        ctl::events_stop(a.ctl.hub, l);
    }
}

// Every split's rectangle lies inside the window below the strip, none overlaps another, and a
// resize lays them all out again.
TEST(Windows, ResizeLaysEverySplitOutAgain) {
    Fixture f;
    App& a = f.app;
    command_run(a, *f.w, Command::Split_Right);
    command_run(a, *f.w, Command::Split_Down);
    command_run(a, *f.w, Command::Focus_Left);
    command_run(a, *f.w, Command::Split_Down);
    std::vector<Pane*> list = panes_of(a, f.w->current_tab);
    ASSERT_EQ(list.size(), 4u);
    for (int size : {1000, 1920, 640}) {
        SCOPED_TRACE(size);
        fb_w = size, fb_h = size * 3 / 4;
        layout_refresh(a, *f.w);
        float area = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const arrange::Rect& r = list[i]->rect;
            EXPECT_GE(r.x0, 1);
            EXPECT_GE(r.y0, 1);
            EXPECT_LE(r.x1, (float)fb_w - 1);
            EXPECT_LE(r.y1, (float)fb_h - 1);
            area += (r.x1 - r.x0) * (r.y1 - r.y0);
            for (size_t k = i + 1; k < list.size(); ++k) {
                const arrange::Rect& o = list[k]->rect;
                bool apart = r.x1 <= o.x0 || o.x1 <= r.x0 || r.y1 <= o.y0 || o.y1 <= r.y0;
                EXPECT_TRUE(apart) << i << " and " << k;
            }
            Grid_Size g = split_grid_size(a, *list[i]);
            EXPECT_GE(g.columns, (int64_t)(size / 2 / 12));
        }
        // Only the gaps and the outline are not given to a split.
        EXPECT_GT(area, 0.95f * (float)fb_w * (float)fb_h);
    }
}

// Two splits side by side at scale 1 under the outline settings, with cells of 10 x 20: where
// the first begins, the gap between them (8, or twice the split outline or ring and 4 more),
// and the grid the outlines, the status line and a scroll bar shown always leave.
TEST(Windows, OutlinesRingAndBarsShapeTheSplits) {
    enum Grid { Same, More, Fewer };
    struct Case {
        const char* what;
        uint8_t window_outline, split_outline;
        bool ring;
        int64_t border;
        bool status_line;
        uint8_t scrollbar;
        float x0, gap;
        Grid rows, columns; // beside the defaults'
    };
    const Case cases[] = {
        {"the defaults", 1, 0, false, 1, true, 1, 1, 8, Same, Same},
        {"no window outline", 0, 0, false, 1, true, 1, 0, 8, Same, More},
        {"a split outline of a pixel", 1, 1, false, 1, true, 1, 2, 8, Same, Same},
        {"a split outline of four", 1, 2, false, 4, true, 1, 8, 12, Fewer, Same},
        {"the stronger focus ring", 1, 0, true, 1, true, 1, 4, 10, Same, Same},
        {"no status line", 1, 0, false, 1, false, 1, 1, 8, More, Same},
        {"a scroll bar always", 1, 0, false, 1, true, 2, 1, 8, Same, Fewer},
    };
    Grid_Size base{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        App& a = f.app;
        fb_w = 1000, fb_h = 750;
        a.wins.view.cell_size = [](App&, const Window&, const Pane&, int* w, int* h) {
            *w = 10, *h = 20;
        };
        Setting_Vars& v = a.settings.vars;
        v.window_outline = c.window_outline, v.split_outline = c.split_outline;
        v.split_focus_ring = c.ring, v.border_width = c.border;
        v.status_line = c.status_line, v.scrollbar = c.scrollbar;
        command_run(a, *f.w, Command::Split_Right);
        layout_refresh(a, *f.w);
        std::vector<Pane*> list = panes_of(a, f.w->current_tab);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0]->rect.x0, c.x0);
        EXPECT_EQ(list[1]->rect.x0 - list[0]->rect.x1, c.gap);
        const Grid_Size g = split_grid_size(a, *list[0]);
        if (&c == &cases[0]) base = g;
        auto beside = [](int64_t n, int64_t was) {
            return n == was ? Same : n > was ? More : Fewer;
        };
        EXPECT_EQ(beside(g.rows, base.rows), c.rows);
        EXPECT_EQ(beside(g.columns, base.columns), c.columns);
    }
}

TEST(Windows, Tabs) {
    Fixture f;
    App& a = f.app;
    Window& w = *f.w;
    auto names = [&] {
        std::string out;
        for (Tab* t : w.tabs) out += (t == w.current_tab ? "*" : "") + t->name + " ";
        return out;
    };
    tab_set_name(a, w.current_tab, "one");
    command_run(a, *f.w, Command::New_Tab);
    tab_set_name(a, w.current_tab, "two\nlines\t here");
    command_run(a, *f.w, Command::New_Tab);
    tab_set_name(a, w.current_tab, "three");
    EXPECT_EQ(names(), "one two lines here *three ");
    // Pinned tabs go first; a new tab never lands among them.
    tab_set_pinned(a, w.tabs[2], true);
    EXPECT_EQ(names(), "*three one two lines here ");
    command_run(a, *f.w, Command::New_Tab);
    EXPECT_EQ(names(), "three * one two lines here ");
    command_run(a, *f.w, Command::Close_Tab);
    EXPECT_EQ(w.tabs.size(), 3u);
    // Stepping wraps around.
    tab_go(a, *f.w, 0);
    command_run(a, *f.w, Command::Prev_Tab);
    EXPECT_EQ(w.current_tab, w.tabs[2]);
    command_run(a, *f.w, Command::Next_Tab);
    EXPECT_EQ(w.current_tab, w.tabs[0]);
    // A duplicate has the whole layout and the tag.
    tab_go(a, *f.w, 1);
    command_run(a, *f.w, Command::Split_Right);
    w.current_tab->tag = Tag::Teal;
    Tab* copy = tab_duplicate(a, w.current_tab);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(w.current_tab, copy);
    EXPECT_EQ(current_layout_text(*f.w), "R0.500(L,L)");
    EXPECT_EQ(copy->tag, Tag::Teal);
    // The split moves into a tab of its own.
    command_run(a, *f.w, Command::Split_To_Tab);
    EXPECT_EQ(current_layout_text(*f.w), "L");
    EXPECT_EQ(w.tabs.size(), 5u);
    EXPECT_EQ(tab_by_ref(a, *f.w, "three"), w.tabs[0]);
    EXPECT_EQ(tab_by_ref(a, *f.w, "2"), w.tabs[1]);
    EXPECT_EQ(tab_by_ref(a, *f.w, "t" + std::to_string(w.tabs[0]->id)), w.tabs[0]);
    EXPECT_EQ(tab_by_ref(a, *f.w, "nosuch"), nullptr);
    // Closing every split of the last tab of the only window ends the program.
    while (w.tabs.size() > 1) tab_close_now(a, w.tabs.back());
    EXPECT_FALSE(a.st.quit_requested);
    command_run(a, *f.w, Command::Close_Split);
    EXPECT_TRUE(a.st.quit_requested);
}

// What a listener hears when a tab goes: the tab's close before its splits', once, whether the
// tab is closed whole or its last split is.
TEST(Windows, TabClosedToldFirstAndOnce) {
    Fixture f;
    App& a = f.app;
    Window& w = *f.w;
    ctl::Event_Listener* l = ctl::events_listen(
        a.ctl.hub, 1u << (int)ctl::Event_Kind::Tab | 1u << (int)ctl::Event_Kind::Split, 0);
    auto states = [&] {
        std::string out;
        for (const std::string& line : ctl::events_take(*l, 0).lines) {
            const bool tab = line.find("\"kind\":\"tab\"") != std::string::npos;
            const size_t at = line.find("\"state\":\"");
            if (at == std::string::npos) continue;
            const size_t from = at + 9, to = line.find('"', from);
            out += (tab ? "tab " : "split ") + line.substr(from, to - from) + "; ";
        }
        return out;
    };
    struct Case {
        const char* what;
        bool whole;
        const char* want;
    };
    const Case cases[] = {
        // The tab beside it is shown in its place.
        {"closed whole", true, "tab closed; split closed; split closed; tab shown; "},
        {"its last split closed", false, "split closed; tab closed; tab shown; "},
    };
    for (const Case& c : cases) {
        command_run(a, w, Command::New_Tab);
        if (c.whole) command_run(a, w, Command::Split_Right);
        states();
        if (c.whole) tab_close_now(a, w.current_tab);
        else command_run(a, w, Command::Close_Split);
        EXPECT_EQ(states(), std::string(c.want)) << c.what;
        EXPECT_EQ(w.tabs.size(), 1u) << c.what;
    }
    ctl::events_stop(a.ctl.hub, l);
}

TEST(Windows, TabsBetweenWindows) {
    Fixture f;
    App& a = f.app;
    Window& one = *f.w;
    auto names = [&](const Window& w) {
        std::string out;
        for (Tab* t : w.tabs) out += (t == w.current_tab ? "*" : "") + t->name + " ";
        return out;
    };
    tab_set_name(a, one.current_tab, "a");
    for (const char* n : {"b", "c"}) {
        command_run(a, one, Command::New_Tab);
        tab_set_name(a, one.current_tab, n);
    }
    Win_New args;
    args.folder = "/tmp";
    Window* two = nullptr;
    ASSERT_EQ(win_new(a, args, &two), "");
    tab_set_name(a, two->current_tab, "x");
    tab_set_pinned(a, two->current_tab, true);

    // The shown tab leaves for its neighbour; an unpinned one lands after the pinned group.
    Tab* c = one.tabs[2];
    ASSERT_TRUE(tab_move_window(a, c, *two, 0));
    EXPECT_EQ(names(one), "a *b ");
    EXPECT_EQ(names(*two), "x *c ");
    EXPECT_EQ(window_of(panes_of(a, c).front()), two);
    EXPECT_FALSE(panes_of(a, c).front()->rect.empty());
    // Without a place it goes right after the target's shown tab.
    Tab* b = one.tabs[1];
    tab_select(a, one.tabs[0]);
    ASSERT_TRUE(tab_move_window(a, b, *two, -1));
    EXPECT_EQ(names(one), "*a ");
    EXPECT_EQ(names(*two), "x c *b ");
    EXPECT_FALSE(tab_move_window(a, b, *two, 0));

    // A window's only tab already has a window of its own; another tab gets a new one.
    Window* own = nullptr;
    EXPECT_EQ(tab_to_new_window(a, one.tabs[0], &own), "");
    EXPECT_EQ(own, &one);
    Window* three = nullptr;
    EXPECT_EQ(tab_to_new_window(a, c, &three), "");
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(names(*three), "*c ");
    EXPECT_EQ(names(*two), "x *b ");

    // The last tab taken closes the window it left on the next frame.
    ASSERT_TRUE(tab_move_window(a, c, one, -1));
    EXPECT_TRUE(three->close_now);
    win_close_now(a);
    EXPECT_EQ(a.wins.windows.size(), 2u);
    EXPECT_FALSE(a.st.quit_requested);
}

TEST(Windows, TabsArrangedAsSplits) {
    struct Case {
        const char* what;
        std::vector<int> splits; // of each tab
        const char* layout;
        int zoomed = -1; // the tab whose split is zoomed before arranging
    };
    const Case cases[] = {
        {"two tabs side by side", {1, 1}, "R0.500(L,L)"},
        {"three: two columns, the third below, the first tab zoomed",
         {2, 1, 1},
         "D0.500(R0.500(R0.500(L,L),L),L)",
         0},
        {"five: three columns over two rows",
         {1, 1, 1, 1, 1},
         "D0.500(R0.333(L,R0.500(L,L)),R0.500(L,L))"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fixture f;
        App& a = f.app;
        Window& w = *f.w;
        std::vector<std::string> before;
        for (size_t i = 0; i < k.splits.size(); ++i) {
            if (i > 0) command_run(a, w, Command::New_Tab);
            for (int s = 1; s < k.splits[i]; ++s) command_run(a, w, Command::Split_Right);
            if ((int)i == k.zoomed) command_run(a, w, Command::Zoom_Split);
            before.push_back(current_layout_text(w));
        }
        Tab* shown = w.current_tab;
        ASSERT_TRUE(arrange_tabs_as_splits(a, w));
        EXPECT_EQ(w.tabs.size(), 1u);
        EXPECT_EQ(w.current_tab, shown);
        EXPECT_EQ(current_layout_text(w), k.layout);
        for (Pane* p : a.wins.panes) {
            EXPECT_EQ(p->tab, shown);
            EXPECT_FALSE(p->rect.empty());
        }
        ASSERT_TRUE(arrange_tabs_undo(a));
        ASSERT_EQ(w.tabs.size(), k.splits.size());
        EXPECT_EQ(w.current_tab, shown);
        for (size_t i = 0; i < w.tabs.size(); ++i) {
            tab_select(a, w.tabs[i]);
            EXPECT_EQ(current_layout_text(w), before[i]);
            EXPECT_EQ(panes_of(a, w.tabs[i]).size(), (size_t)k.splits[i]);
            EXPECT_EQ(w.zoomed != nullptr, (int)i == k.zoomed) << i;
        }
        EXPECT_FALSE(arrange_tabs_undo(a));
    }
    Fixture f;
    App& a = f.app;
    Window& w = *f.w;
    EXPECT_FALSE(arrange_tabs_as_splits(a, w));
    EXPECT_EQ(a.wins.note.text, "This window has only one tab, so there is nothing to arrange.");
    EXPECT_EQ(a.wins.note.action, "");
    command_run(a, w, Command::New_Tab);
    command_run(a, w, Command::New_Tab);
    // With a split gone since, or too late: nothing to put back.
    ASSERT_TRUE(arrange_tabs_as_splits(a, w));
    EXPECT_EQ(a.wins.note.text, "Arranged 3 tabs as splits.");
    EXPECT_EQ(a.wins.note.action, "Undo");
    command_run(a, w, Command::Close_Split);
    EXPECT_FALSE(arrange_tabs_undo(a));
    EXPECT_EQ(w.tabs.size(), 1u);
    EXPECT_EQ(current_layout_text(w), "R0.500(L,L)");
    command_run(a, w, Command::New_Tab);
    ASSERT_TRUE(arrange_tabs_as_splits(a, w));
    a.wins.arrange_undo.at_ns -= arrange_undo_ns + 1;
    EXPECT_FALSE(arrange_tabs_undo(a));
    EXPECT_EQ(w.tabs.size(), 1u);

    // The note wakes the loop when it goes and the window is drawn without it then; it is not
    // drawn every frame of its life.
    arrange_note_show(a, "Nothing to put back.", "");
    const int64_t end = arrange_note_end_ns(a);
    EXPECT_EQ(end, a.wins.note.shown_at + note_life_ns);
    w.dirty = false;
    arrange_note_tick(a, end - 1);
    EXPECT_TRUE(a.wins.note.shown);
    EXPECT_FALSE(w.dirty);
    arrange_note_tick(a, end);
    EXPECT_FALSE(a.wins.note.shown);
    EXPECT_TRUE(w.dirty);
    EXPECT_EQ(arrange_note_end_ns(a), 0);
}

TEST(Windows, ArrangeNoteLines) {
    // Every character 8 px wide at size 14.
    uikit::Painter p;
    p.measure = [](void*, std::string_view t, float) { return 8.0f * (float)t.size(); };
    const struct {
        const char* text;
        float room;
        std::vector<std::string> lines;
    } cases[] = {
        {"Arranged 3 tabs as splits.", 400, {"Arranged 3 tabs as splits."}},
        {"Arranged 3 tabs as splits.", 100, {"Arranged 3", "tabs as", "splits."}},
        {"  Unbreakablewordhere  x ", 40, {"Unbreakablewordhere", "x"}},
        {"", 100, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(arrange_note_lines(p, c.text, c.room), c.lines);
    }
}

TEST(Windows, TypeEscapes) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"echo hi{enter}", "echo hi\r"},
        {"a{tab}b{esc}", "a\tb\x1b"},
        {"{up}{down}{right}{left}", "\x1b[A\x1b[B\x1b[C\x1b[D"},
        {"{ctrl-c}{ctrl-a}{ctrl-z}", "\x03\x01\x1a"},
        {"{enter{enter}}", "{enter\r}"},
        {"{ENTER}{ctrl-}{nope}", "{ENTER}{ctrl-}{nope}"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(type_escapes(c.in), c.out) << c.in;
}

// The palette's text at 2 s: trimmed, one space for a value with nothing to search for, none
// without the option.
TEST(Windows, ScriptedPaletteText) {
    struct Case {
        bool given;
        const char* value;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {false, "", std::nullopt}, {true, "", " "},
        {true, "  ", " "},         {true, "-", " "},
        {true, " - ", " "},        {true, "  seq  ", "seq"},
        {true, "a b", "a b"},      {false, "seq", std::nullopt},
    };
    for (const Case& c : cases) {
        Test_Options t;
        t.palette_set = c.given;
        t.palette = c.value;
        EXPECT_EQ(scripted_palette_text(t), c.text) << c.given << " [" << c.value << "]";
    }
}

// The title bars the window manager draws follow the theme only while the frame setting asks
// for the theme's colours.
TEST(Windows, TitleBarVariant) {
    static std::vector<bool> seen;
    kivo_test::One_Window o;
    o.app.wins.sys.theme_variant = [](void*, bool dark) { seen.push_back(dark); };
    struct Case {
        const char* theme;
        app::Window_Frame frame;
        bool dark;
    };
    const Case cases[] = {
        {"voidlight", app::Window_Frame::Themed, true},
        {"light", app::Window_Frame::Themed, false},
        {"high-contrast-light", app::Window_Frame::Themed, false},
        {"dark", app::Window_Frame::System, false},
        {"dark", app::Window_Frame::None, false},
        {"nord", app::Window_Frame::Themed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        o.app.settings.vars.theme = (uint32_t)app::theme_find(c.theme);
        o.app.settings.vars.window_frame = c.frame;
        seen.clear();
        app::windows_frame_apply(o.app);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], c.dark);
    }
    // A standing panel window given with them takes the same variant and keeps its frame under
    // "none"; one without a window is passed over.
    static std::vector<bool> framed;
    o.app.wins.sys.decorated = [](void*, bool on) { framed.push_back(on); };
    app::Window panel, gone;
    int handle = 0;
    panel.handle = &handle;
    panel.panel = app::Panel_Kind::Prefs;
    gone.panel = app::Panel_Kind::People;
    o.app.settings.vars.theme = (uint32_t)app::theme_find("nord");
    o.app.settings.vars.window_frame = app::Window_Frame::None;
    seen.clear();
    app::Window* const panels[] = {&panel, &gone, nullptr};
    app::windows_frame_apply(o.app, panels);
    EXPECT_EQ(seen, (std::vector<bool>{false, false}));
    EXPECT_EQ(framed, (std::vector<bool>{false, true}));
}

// Whether a shell has handed its terminal to a job, from its "/proc/<pid>/stat" line.
TEST(Windows, ForegroundJobFromStat) {
    struct Case {
        const char* stat;
        bool other;
    };
    const Case cases[] = {
        {"812 (bash) S 800 812 812 34816 812 4194560 0 0", false}, // the shell at its prompt
        {"812 (bash) S 800 812 812 34816 930 4194560 0 0", true},  // sleep in the foreground
        {"812 (my (odd) name) S 800 812 812 34816 930 0", true},   // parentheses in the name
        {"812 (bash) S 800 812 812 0 -1 4194560", false},          // no terminal
        {"812 (bash) S 800 812", false},                           // cut short
        {"no fields at all", false},
    };
    for (const Case& c : cases) EXPECT_EQ(app::stat_foreground_other(c.stat), c.other) << c.stat;
}

} // namespace

// The cursor blink phase counts whole periods from the window's showing: on, off, on...
TEST(Windows, BlinkPhase) {
    app::Window w;
    constexpr int64_t ms = 1'000'000;
    w.shown_at = 1000 * ms;
    struct Case {
        int64_t blink_ms, now;
        bool on;
    } cases[] = {
        {500, 1000 * ms, true},  {500, 1499 * ms, true}, {500, 1500 * ms, false},
        {500, 1999 * ms, false}, {500, 2000 * ms, true}, {500, 900 * ms, true}, // before showing
        {0, 1700 * ms, true},                                                   // steady
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::blink_phase_on(w, c.blink_ms, c.now), c.on) << c.blink_ms << " " << c.now;
    // A key typed at 1700 ms: the cursor shows at once, and the periods count from the key.
    w.blink_start = 1700 * ms;
    const Case typed[] = {{500, 1700 * ms, true},
                          {500, 2199 * ms, true},
                          {500, 2200 * ms, false},
                          {500, 2700 * ms, true}};
    for (const Case& c : typed)
        EXPECT_EQ(app::blink_phase_on(w, c.blink_ms, c.now), c.on) << "typed " << c.now;
    w.shown_at = 0; // not shown yet
    EXPECT_TRUE(app::blink_phase_on(w, 500, 1700 * ms));
}

// The upkeep (the title here) runs in the same pass as the drawing of news, also while news
// keeps coming.
TEST(Windows, UpkeepRunsBesideNews) {
    kivo_test::One_Window f;
    f.app.st.fresh_start = true; // no session file written behind the test
    app::Window& w = *f.w;
    w.title_applied_ns = 0; // due
    w.dirty = true;
    app::frame(f.app);
    EXPECT_NE(w.title_applied_ns, 0);
}

// At the end a window whose target still has frames on their way (a back end drawing on its own
// thread) is freed once they are done, not left behind when the first look finds it busy.
namespace {
int busy_looks = 0;
}

TEST(Windows, FreeingAllWaitsForTheLastFrames) {
    Fixture f;
    busy_looks = 0;
    f.app.wins.gfx.target_free_poll = [](App&, Window&) { return ++busy_looks > 3; };
    windows_free_all(f.app);
    EXPECT_TRUE(f.app.wins.dying.empty());
    EXPECT_TRUE(f.app.wins.windows.empty());
    EXPECT_EQ(busy_looks, 4);
}

// Placed windows taken back where they were meant to stand: the window manager's shift within
// the frame's borders (the fake window stands where it was put, plus the frame's shift).
namespace {
struct Placed_Sys {
    int x = 0, y = 0;             // where the window stands
    int shift_x = 0, shift_y = 0; // the frame's shift of every move
    int l = 0, t = 0;             // the borders reported
    bool maximized = false;
    int moves = 0;
} placed;
} // namespace

TEST(Windows, PlacedWindowsAreMovedBackByTheFramesShift) {
    struct Case {
        const char* what;
        int shift_x, shift_y, l, t;
        bool maximized;
        int want_x, want_y; // where the window stands after the watch
    };
    static const Case cases[] = {
        {"a frame of 4 and 30 shifts it: moved back", 4, 30, 4, 30, false, 300, 200},
        {"no borders reported: up to 17 and 65", 10, 60, 0, 0, false, 300, 200},
        {"a shift past the borders is not the frame's", 40, 90, 4, 30, false, 340, 290},
        {"a maximized window is left alone", 4, 30, 4, 30, true, 304, 230},
        {"where it was meant to be: nothing moves", 0, 0, 4, 30, false, 300, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        placed = Placed_Sys{};
        placed.shift_x = c.shift_x, placed.shift_y = c.shift_y;
        placed.l = c.l, placed.t = c.t, placed.maximized = c.maximized;
        Win_Sys& s = f.app.wins.sys;
        s.set_pos = [](void*, int x, int y) {
            placed.x = x + placed.shift_x, placed.y = y + placed.shift_y;
            ++placed.moves;
        };
        s.pos = [](void*, int* x, int* y) { *x = placed.x, *y = placed.y; };
        s.frame_extents = [](void*, int* l, int* t, int* r, int* b) {
            *l = placed.l, *t = placed.t, *r = placed.l, *b = placed.l;
        };
        s.maximized = [](void*) { return placed.maximized; };
        f.w->shown = true;
        s.set_pos(f.w->handle, 300, 200);
        placement_note(f.app, f.w->handle, 300, 200);
        for (int pass = 0; pass < 4; ++pass) placement_tick(f.app);
        EXPECT_EQ(placed.x, c.want_x);
        EXPECT_EQ(placed.y, c.want_y);
        if (c.shift_x == 0 && c.shift_y == 0) { EXPECT_EQ(placed.moves, 1); }
    }
    // The offset one window showed is used for the next one at once.
    Fixture f;
    placed = Placed_Sys{};
    placed.shift_x = 4, placed.shift_y = 30, placed.l = 4, placed.t = 30;
    Win_Sys& s = f.app.wins.sys;
    s.set_pos = [](void*, int x, int y) {
        placed.x = x + placed.shift_x, placed.y = y + placed.shift_y;
        ++placed.moves;
    };
    s.pos = [](void*, int* x, int* y) { *x = placed.x, *y = placed.y; };
    s.frame_extents = [](void*, int* l, int* t, int* r, int* b) {
        *l = placed.l, *t = placed.t, *r = *b = 0;
    };
    f.w->shown = true;
    placement_note(f.app, f.w->handle, 100, 100);
    s.set_pos(f.w->handle, 100, 100);
    placement_tick(f.app);
    ASSERT_EQ(placed.x, 100);
    placement_note(f.app, f.w->handle, 500, 400);
    EXPECT_EQ(placed.x, 500);
    EXPECT_EQ(placed.y, 400);
}

// Eight windows are watched at once: a window noted again keeps its entry, a ninth while all
// eight are taken by others is not watched at all.
TEST(Windows, PlacementsHoldEightWindows) {
    Fixture f;
    Placements& pl = f.app.wins.placements;
    char handles[9] = {};
    for (int i = 0; i < 8; ++i) placement_note(f.app, &handles[i], 10 * i, 0);
    placement_note(f.app, &handles[3], 70, 70);
    placement_note(f.app, &handles[8], 80, 0);
    std::vector<void*> held;
    for (const Placement& e : pl.entries) held.push_back(e.handle);
    EXPECT_EQ(std::count(held.begin(), held.end(), &handles[3]), 1);
    EXPECT_EQ(std::count(held.begin(), held.end(), &handles[8]), 0);
    EXPECT_EQ(std::count(held.begin(), held.end(), &handles[0]), 1);
    // A window placed again after an earlier entry went keeps its own entry, with the new
    // place: a second entry would go on pulling it back to where it was first put.
    pl.entries[0] = Placement{};
    placement_note(f.app, &handles[5], 55, 66);
    held.clear();
    for (const Placement& e : pl.entries) held.push_back(e.handle);
    EXPECT_EQ(std::count(held.begin(), held.end(), &handles[5]), 1);
    EXPECT_EQ(pl.entries[0].handle, nullptr);
    EXPECT_EQ(pl.entries[5].x, 55);
    EXPECT_EQ(pl.entries[5].y, 66);
}

// A program's request to set the clipboard (OSC 52) by the program_clipboard setting: "allow"
// sets it, "deny" drops it, "ask" keeps the newest text for the split's question, whose
// buttons answer it: Allow sets it this time, Always sets it and the setting to "allow", Deny
// the setting to "deny".
TEST(Windows, ProgramsClipboardByTheSetting) {
    kivo_test::Temp_Dir dir;
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", dir.path.c_str());
    Fixture f;
    App& a = f.app;
    hooks_fill(a.hooks);
    settings_load(a.settings, "", Load_Consent::As_Written);
    Pane& p = *f.w->focused;
    term::Session_Config bare;
    bare.bare = true;
    p.session.store(term::session_start(bare).session);
    ASSERT_NE(p.session.load(), nullptr);
    auto osc52 = [&](const char* base64) {
        term::parse(*p.session.load(), std::string("\033]52;c;") + base64 + "\a");
        clipboard_from(a, p);
    };
    struct Row {
        const char* policy;
        const char* base64; // of the text the program sends
        const char *clipboard, *waiting;
    };
    const Row rows[] = {
        {"allow", "WlpDTElQ", "ZZCLIP", ""},     // ZZCLIP
        {"deny", "b3RoZXI=", "ZZCLIP", ""},      // other: dropped
        {"ask", "Zmlyc3Q=", "ZZCLIP", "first"},  // first: waits
        {"ask", "c2Vjb25k", "ZZCLIP", "second"}, // second: replaces the first
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.policy) + " " + r.base64);
        ASSERT_TRUE(
            setting_change(a.settings, "program_clipboard", r.policy, Change_By::Preferences).ok);
        osc52(r.base64);
        EXPECT_EQ(clip_get(a), r.clipboard);
        EXPECT_EQ(p.pending_clipboard, r.waiting);
        EXPECT_EQ(p.clip_asks > 0, *r.waiting != 0);
    }
    // The question's buttons, pressed where the status line draws them.
    struct Answer {
        int button; // 1 Allow, 2 Always, 3 Deny
        const char* base64;
        const char *clipboard, *policy;
    };
    const Answer answers[] = {
        {1, "b25jZQ==", "once", "ask"},
        {2, "YWx3YXlz", "always", "allow"},
        {3, "bmV2ZXI=", "always", "deny"},
    };
    for (const Answer& r : answers) {
        SCOPED_TRACE(r.button);
        ASSERT_TRUE(
            setting_change(a.settings, "program_clipboard", "ask", Change_By::Preferences).ok);
        osc52(r.base64);
        ASSERT_GT(p.clip_asks, 0);
        const Prompt_Buttons buttons = prompt_buttons(a, p, f.w->ui_scale);
        const float* b = buttons.box[r.button - 1];
        f.w->pointer_x = (b[0] + b[2]) / 2, f.w->pointer_y = (b[1] + b[3]) / 2;
        mouse_button(a, *f.w, button_left, action_press, 0);
        mouse_button(a, *f.w, button_left, action_release, 0);
        EXPECT_EQ(p.clip_asks, 0);
        EXPECT_EQ(p.pending_clipboard, "");
        EXPECT_EQ(clip_get(a), r.clipboard);
        static constexpr const char* policies[] = {"ask", "allow", "deny"};
        EXPECT_STREQ(policies[a.settings.vars.program_clipboard % 3], r.policy);
    }
    if (term::Session* own = p.session.exchange(nullptr)) term::session_close(own, true);
}

// A window without a title bar moves with a middle drag or an Alt+left one and takes its size
// from an Alt+right one, by how far the pointer went on the screen; a middle click that moved
// nothing asks for a paste; with a frame, or without Alt, the presses are not the drag's.
namespace {
struct Fake_Screen {
    static inline int pointer_x = 0, pointer_y = 0, x = 100, y = 50, w = 800, h = 600;
};
// A new window gets the program's icon, a picture of four channels, except on Wayland.
namespace icon {
int w = 0, h = 0, alpha_corner = -1, alpha_middle = -1;
} // namespace icon

TEST(Windows, NewWindowGetsTheIcon) {
    struct Case {
        const char* platform;
        bool given;
    } cases[] = {{"x11", true}, {"wayland", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        ::setenv("KIVOTERM_PLATFORM", c.platform, 1);
        kivo_test::One_Window f;
        icon::w = icon::h = 0;
        f.app.wins.sys.icon = [](void*, int w, int h, const uint8_t* rgba) {
            icon::w = w, icon::h = h;
            icon::alpha_corner = rgba[3];
            icon::alpha_middle = rgba[(size_t)(h / 2 * w + w / 2) * 4 + 3];
        };
        Window* made = nullptr;
        Win_New n;
        n.folder = "/tmp";
        EXPECT_EQ(win_new(f.app, n, &made), "");
        ::unsetenv("KIVOTERM_PLATFORM");
        EXPECT_EQ(icon::w > 0 && icon::h > 0, c.given);
        if (!c.given) continue;
        // Round corners left clear around an opaque square.
        EXPECT_EQ(icon::alpha_corner, 0);
        EXPECT_EQ(icon::alpha_middle, 255);
    }
}

} // namespace

TEST(Windows, WindowDragWithoutAFrame) {
    using S = Fake_Screen;
    struct Case {
        const char* what;
        bool frameless;
        int button, mods;
        Drag_Took press;
        int dx, dy; // the pointer's move before the release (0, 0: none)
        int x, y, w, h;
        Drag_Took release;
        // How far the pointer had gone already when the press was handled (a loaded program
        // reads its press after the motion behind it).
        int ahead_dx = 0, ahead_dy = 0;
    };
    const int alt = 4;
    const Case cases[] = {
        {"middle drag moves", true, button_middle, 0, Drag_Took::Yes, 30, -20, 130, 30, 800, 600,
         Drag_Took::Yes},
        {"a middle click pastes", true, button_middle, 0, Drag_Took::Yes, 0, 0, 100, 50, 800, 600,
         Drag_Took::Paste},
        {"Alt+left moves", true, button_left, alt, Drag_Took::Yes, -40, 10, 60, 60, 800, 600,
         Drag_Took::Yes},
        {"a press read late moves by the whole drag", true, button_left, alt, Drag_Took::Yes, 60,
         40, 160, 90, 800, 600, Drag_Took::Yes, 20, 10},
        {"Alt+right sizes", true, button_right, alt, Drag_Took::Yes, 50, 25, 100, 50, 850, 625,
         Drag_Took::Yes},
        {"no smaller than 200 x 120", true, button_right, alt, Drag_Took::Yes, -900, -900, 100, 50,
         200, 120, Drag_Took::Yes},
        {"a plain left press is the split's", true, button_left, 0, Drag_Took::No, 30, 30, 100, 50,
         800, 600, Drag_Took::No},
        {"with a title bar the window manager moves it", false, button_middle, 0, Drag_Took::No, 30,
         30, 100, 50, 800, 600, Drag_Took::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        Win_Sys& sys = f.app.wins.sys;
        S::pointer_x = 500, S::pointer_y = 400, S::x = 100, S::y = 50, S::w = 800, S::h = 600;
        sys.pointer_screen = [](int* x, int* y) {
            return *x = S::pointer_x, *y = S::pointer_y, true;
        };
        sys.pos = [](void*, int* x, int* y) { *x = S::x, *y = S::y; };
        sys.set_pos = [](void*, int x, int y) { S::x = x, S::y = y; };
        sys.size = [](void*, int* w, int* h) { *w = S::w, *h = S::h; };
        sys.framebuffer_size = [](void*, int* w, int* h) { *w = S::w, *h = S::h; };
        sys.set_size = [](void*, int w, int h) { S::w = w, S::h = h; };
        f.app.settings.vars.window_frame = c.frameless ? Window_Frame::None : Window_Frame::Themed;
        // The press in the window, where the screen's pointer was then.
        f.w->pointer_x = (float)(S::pointer_x - S::x),
        f.w->pointer_y = (float)(S::pointer_y - S::y);
        S::pointer_x += c.ahead_dx, S::pointer_y += c.ahead_dy;
        EXPECT_EQ(window_drag_button(f.app, *f.w, c.button, true, c.mods), c.press);
        S::pointer_x += c.dx - c.ahead_dx, S::pointer_y += c.dy - c.ahead_dy;
        EXPECT_EQ(window_drag_motion(f.app, *f.w), c.press != Drag_Took::No);
        EXPECT_EQ(window_drag_button(f.app, *f.w, c.button, false, 0), c.release);
        EXPECT_EQ(window_drag_motion(f.app, *f.w), false) << "the drag ended";
        EXPECT_EQ(std::vector<int>({S::x, S::y, S::w, S::h}),
                  std::vector<int>({c.x, c.y, c.w, c.h}));
    }
}

// The tab strip by the tab_strip setting: "automatic" with two tabs or two windows, "always",
// "never"; on a setting's change it slides (1 - e^(-22 dt) of the way a frame, arriving within
// 0.01). The splits make room for a strip coming in at once (a new tab's split is not resized
// under its first prompt) and take the room of one going out once it has gone.
TEST(Windows, TabStripBySetting) {
    struct Case {
        uint8_t setting; // automatic, always, never
        int tabs;
        float wanted;
    };
    const Case cases[] = {{0, 1, 0}, {0, 2, 1}, {1, 1, 1}, {1, 2, 1}, {2, 1, 0}, {2, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + " " + std::to_string(c.tabs));
        Fixture f;
        f.app.settings.vars.tab_strip = c.setting;
        if (c.tabs == 2) command_run(f.app, *f.w, Command::New_Tab);
        EXPECT_EQ(strip_wanted(f.app, *f.w), c.wanted);
    }
    Fixture f;
    Window& w = *f.w;
    const int64_t t0 = 1'000'000'000, step = 50'000'000;
    strip_step(f.app, w, t0); // the first frame: what the setting wants at once
    EXPECT_EQ(strip_fraction(f.app, w), 0);
    const float top = w.focused->rect.y0;
    command_run(f.app, w, Command::Focus_Strip);
    EXPECT_FALSE(w.ui.strip_focus) << "no strip shown";
    f.app.settings.vars.tab_strip = 1;
    strip_step(f.app, w, t0 + step);
    EXPECT_NEAR(strip_fraction(f.app, w), 1 - std::exp(-22 * 0.05), 1e-5);
    EXPECT_EQ(strip_visibility(f.app, w), 1) << "its room is made at once";
    EXPECT_EQ(w.focused->rect.y0, top + tab_strip_height);
    int frames = 1;
    while (strip_fraction(f.app, w) < 1 && frames < 50) strip_step(f.app, w, t0 + step * ++frames);
    EXPECT_EQ(frames, 5); // 0.99 of the way after four frames of 50 ms, snapped at the fifth
    command_run(f.app, w, Command::Focus_Strip);
    EXPECT_TRUE(w.ui.strip_focus);
    EXPECT_EQ(w.ui.strip_cursor, 0);
    command_run(f.app, w, Command::Focus_Strip);
    EXPECT_FALSE(w.ui.strip_focus);
    EXPECT_EQ(w.ui.strip_cursor, -1);
    // Going out: the room is kept until the strip has gone.
    f.app.settings.vars.tab_strip = 2;
    strip_step(f.app, w, t0 + step * ++frames);
    EXPECT_GT(strip_fraction(f.app, w), 0);
    EXPECT_EQ(strip_visibility(f.app, w), 1);
    command_run(f.app, w, Command::Focus_Strip);
    EXPECT_FALSE(w.ui.strip_focus) << "a strip going out takes no keys";
    EXPECT_EQ(w.focused->rect.y0, top + tab_strip_height);
    for (int i = 0; i < 5; ++i) strip_step(f.app, w, t0 + step * ++frames);
    EXPECT_EQ(strip_fraction(f.app, w), 0);
    EXPECT_EQ(strip_visibility(f.app, w), 0);
    EXPECT_EQ(w.focused->rect.y0, top);
    // A second tab (automatic): the new split is laid out below the strip from its start.
    f.app.settings.vars.tab_strip = 0;
    command_run(f.app, w, Command::New_Tab);
    EXPECT_EQ(w.focused->rect.y0, top + tab_strip_height);
}

// A split whose program cannot be run says why and stays, rather than starting a session whose
// program ends at once (closing the split, and a window of one split, without a word); a chosen
// shell that cannot be run gives way to the default shell.
TEST(Windows, SplitsWhoseProgramCannotRun) {
    struct Case {
        const char* what;
        std::string shell;            // the shell setting
        std::vector<std::string> run; // -e PROGRAM ARGS (empty: none)
        const char* failure;          // nullptr: the split runs
        const char* name;             // the program's name once it runs
    };
    const Case cases[] = {
        {"a chosen shell not on PATH", "fish", {}, nullptr, "kivosh"},
        {"a chosen shell that is a folder", "dirsh", {}, nullptr, "kivosh"},
        {"-e a program not on PATH",
         "",
         {"kivo-nowhere-at-all", "-x"},
         "This split could not start: kivo-nowhere-at-all: not found in any folder of PATH",
         nullptr},
        {"-e a folder",
         "",
         {"/tmp"},
         "This split could not start: /tmp: a folder, not a program",
         nullptr},
        {"-e a program that runs", "", {"/bin/cat"}, nullptr, "cat"},
    };
    for (const Case& c : cases) {
        Fixture f;
        App& a = f.app;
        a.wins.start_sessions = true;
        a.settings.vars.sessions_host = false;
        a.wins.shells = {
            {"kivosh", "/bin/sh", {}}, {"fish", "kivo-nowhere-fish", {}}, {"dirsh", "/tmp", {}}};
        a.settings.vars.shell = c.shell;
        a.cl.run_set = !c.run.empty();
        a.cl.run = c.run;
        Pane& p = *f.w->focused;
        pane_start(a, &p, "/tmp", 0);
        if (p.starter.joinable()) p.starter.join();
        term::Session* s = p.session.exchange(nullptr);
        if (c.failure) {
            EXPECT_EQ(s, nullptr) << c.what;
            EXPECT_TRUE(p.ended.load()) << c.what;
            EXPECT_EQ(p.failure, c.failure) << c.what;
        } else {
            EXPECT_NE(s, nullptr) << c.what << ": " << p.failure;
            EXPECT_FALSE(p.ended.load()) << c.what;
            EXPECT_EQ(p.program_name, c.name) << c.what;
            EXPECT_EQ(p.shell_fell_back.load(), !c.shell.empty()) << c.what;
        }
        EXPECT_FALSE(p.starting.load()) << c.what;
        if (s) term::session_close(s, true);
    }
}

// The divider under the pointer has its grip lit, and only that one: the pointer's moves over
// the two dividers of R(L, D(L, L)), into a split, and over a divider while a split is zoomed.
TEST(Windows, DividerUnderThePointerIsLit) {
    Fixture f;
    App& a = f.app;
    Window& w = *f.w;
    command_run(a, w, Command::Split_Right);
    command_run(a, w, Command::Split_Down);
    arrange::Layout_Node* across = w.root;
    arrange::Layout_Node* down = w.root->second;
    ASSERT_EQ(across->kind, arrange::Split::Right);
    ASSERT_EQ(down->kind, arrange::Split::Down);
    const arrange::Rect left = across->first->rect, top = down->first->rect;
    struct Step {
        const char* what;
        float x, y;
        bool across_lit, down_lit;
    };
    const Step steps[] = {
        {"the divider between left and right", left.x1 + 4, 300, true, false},
        {"the same divider further down", left.x1 + 4, 500, true, false},
        {"the divider between top and bottom", (top.x0 + top.x1) / 2, top.y1 + 4, false, true},
        {"inside the left split", (left.x0 + left.x1) / 2, 300, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const bool was_across = across->hovered, was_down = down->hovered;
        w.dirty = false;
        mouse_motion(a, w, s.x, s.y);
        EXPECT_EQ(across->hovered, s.across_lit);
        EXPECT_EQ(down->hovered, s.down_lit);
        if (was_across != s.across_lit || was_down != s.down_lit) {
            EXPECT_TRUE(w.dirty) << "a grip lit or put out is drawn again";
        }
    }
    mouse_motion(a, w, left.x1 + 4, 300);
    ASSERT_TRUE(across->hovered);
    command_run(a, w, Command::Zoom_Split);
    mouse_motion(a, w, left.x1 + 4, 301);
    EXPECT_FALSE(across->hovered) << "no divider is shown while a split is zoomed";
}

// A split is busy, and closing its tab asks first, while an AI agent or keep-going works in it,
// also when nothing else tells: here a shell resting at its prompt, as a split whose program is
// the agent itself (`exec claude`) looks, with no command marked and no job handed the terminal.
TEST(Windows, AgentOrKeepGoingMakesASplitBusy) {
    struct Case {
        const char* what;
        termagent::Agent agent;
        bool keep_going, busy;
    };
    const Case cases[] = {
        {"a shell at its prompt", termagent::Agent::None, false, false},
        {"an agent found in it", termagent::Agent::Claude, false, true},
        {"keep-going on for it", termagent::Agent::None, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        App& a = f.app;
        a.wins.start_sessions = true;
        a.settings.vars.sessions_host = false;
        a.wins.shells = {{"kivosh", "/bin/sh", {}}};
        command_run(a, *f.w, Command::New_Tab); // the window keeps a tab when one closes
        Pane& p = *f.w->focused;
        if (p.starter.joinable()) p.starter.join();
        ASSERT_NE(p.session.load(), nullptr) << p.failure;
        Split_Ctl& sc = split_ctl(a.ctl.splits, p.id);
        sc.agent = c.agent;
        if (c.keep_going) sc.keep_going = std::make_unique<Auto_State>();
        Tab* tab = f.w->current_tab;
        EXPECT_EQ(tab_busy(a, tab), c.busy);
        tab_close(a, tab, false);
        EXPECT_EQ(f.w->ui.confirm_open, c.busy) << "the close question";
        EXPECT_EQ(tab_index(*f.w, tab) >= 0, c.busy) << "the tab stays while asked";
        if (c.busy) tab_close(a, tab, true);
        for (Pane* q : a.wins.panes)
            if (term::Session* s = q->session.exchange(nullptr)) term::session_close(s, true);
    }
}
