// Tearing a tab out of the strip without a display: a drag more than 40 px above the strip
// carries the tab in a new window of its own (and 40 px keeps it), the only tab of a window
// carries its window; the carried tab dropped over another window's strip lands at the place
// under the pointer, a cancel puts it back; and the control port's `tab tear` steps.
#include <gtest/gtest.h>

#include "ctl/server.h"
#include "src/app/ctl/window_verbs.h"
#include "src/app/frame/frame.h"
#include "src/app/input/mouse.h"
#include "src/app/strip/strip.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

using namespace app;

struct Strip : kivo_test::One_Window {
    void draw() { overlay_draw(app, *w, (float)kivo_test::fb_w, (float)kivo_test::fb_h); }
    // A left press on tab `i` and a motion to `dy` pixels from the strip's top.
    void drag(size_t i, float dy) {
        draw();
        const uikit::Tab_Strip& s = w->ui.strip;
        ASSERT_LT(i, s.tabs.size());
        float x = (s.tabs[i].x0 + s.tabs[i].x1) / 2, y = (s.bounds.y0 + s.bounds.y1) / 2;
        w->pointer_x = x, w->pointer_y = y;
        ASSERT_TRUE(strip_button(app, *w, 0, true));
        strip_motion(app, *w, x + 2, s.bounds.y0 + dy / 2);
        strip_motion(app, *w, x + 2, s.bounds.y0 + dy);
        mouse_button(app, *w, button_left, action_release, 0);
        tab_moves_run(app);
    }
    // This window with three tabs and a second one with two, both drawn and shown, the second
    // focused: the window a tab is carried over.
    Window* two_windows() {
        tab_make(app, *w, "/tmp", "", "", true);
        tab_make(app, *w, "/tmp", "", "", true);
        Win_New n;
        n.folder = "/tmp";
        Window* other = nullptr;
        EXPECT_EQ(win_new(app, n, &other), "");
        if (!other) return nullptr;
        tab_make(app, *other, "/tmp", "", "", true);
        for (Window* x : {w, other}) {
            overlay_draw(app, *x, (float)kivo_test::fb_w, (float)kivo_test::fb_h);
            x->shown = true;
            x->target = reinterpret_cast<Win_Target*>(x); // any target: it is only looked for
        }
        app.wins.focused = other;
        return other;
    }
};

// The two windows with their first frames behind them.
struct Two_Strips : Strip {
    Window* other = nullptr;
    Two_Strips() {
        other = two_windows();
        for (Window* x : {w, other})
            if (x) x->first_show = false;
    }
    ~Two_Strips() {
        for (Window* x : app.wins.windows) x->target = nullptr;
        for (Window* x : app.wins.dying) x->target = nullptr;
    }
    // The middle of the second window's strip, 2 pixels into its first tab's right end.
    void over_other() {
        const uikit::Tab_Strip& s = other->ui.strip;
        tear_targets(app, s.tabs[0].x1 - 2, (s.bounds.y0 + s.bounds.y1) / 2);
    }
};

TEST(TabTear, DragAboveTheStrip) {
    struct Case {
        int tabs;
        float dy; // from the strip's top
        size_t windows, left;
    } cases[] = {
        {3, -40, 1, 3}, // still a drag
        {3, -41, 2, 2}, // torn out
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dy);
        Strip st;
        for (int i = 1; i < c.tabs; ++i) tab_make(st.app, *st.w, "/tmp", "", "", true);
        // Only the current tab drags (a first press selects): the last one made.
        Tab* dragged = st.w->tabs.back();
        st.drag(st.w->tabs.size() - 1, c.dy);
        EXPECT_EQ(st.app.wins.windows.size(), c.windows);
        EXPECT_EQ(st.w->tabs.size(), c.left);
        if (c.windows == 2) {
            Window* made = st.app.wins.windows.back();
            ASSERT_EQ(made->tabs.size(), 1u);
            EXPECT_EQ(made->tabs[0], dragged);
            EXPECT_EQ(st.app.wins.focused, made);
            EXPECT_FALSE(st.w->ui.pressed_in_strip);
        }
    }
}

TEST(TabTear, OnlyTabCarriesItsWindow) {
    Strip st;
    // The strip of a window with one tab shows once there is another window.
    st.draw();
    EXPECT_FALSE(tab_tear_begin(st.app, *st.w, 0, 100, 100, 10, true));
    Win_New n;
    n.folder = "/tmp";
    Window* other = nullptr;
    ASSERT_EQ(win_new(st.app, n, &other), "");
    st.draw();
    ASSERT_TRUE(tab_tear_begin(st.app, *st.w, 0, 100, 100, 10, true));
    EXPECT_EQ(st.app.wins.windows.size(), 2u);
    EXPECT_TRUE(st.app.wins.tear.alone);
    EXPECT_EQ(st.app.wins.tear.carried, st.w);
    tab_tear_end(st.app, true);
    tab_moves_run(st.app);
    EXPECT_FALSE(st.app.wins.tear.on);
    EXPECT_EQ(st.w->tabs.size(), 1u);
}

// Two windows side by side in the fake desktop (both at 0, 0: the front one, focused, is the
// one under the pointer): a tab of the first dropped between the second's two tabs.
TEST(TabTear, DropIntoAnotherWindowsStrip) {
    Strip st;
    App& a = st.app;
    Window* other = st.two_windows();
    ASSERT_NE(other, nullptr);
    Tab* carried = st.w->tabs[1];
    ASSERT_TRUE(tab_tear_begin(a, *st.w, 1, 500, 500, 50, true));
    EXPECT_EQ(a.wins.windows.size(), 2u) << "its window is made at the head of the next pass";
    tab_moves_run(a);
    ASSERT_EQ(a.wins.windows.size(), 3u);
    // Off every strip: no target; then between the second window's tabs.
    tear_targets(a, 500, 500);
    EXPECT_EQ(a.wins.tear.target, nullptr);
    EXPECT_FALSE(a.wins.tear.hidden);
    const uikit::Tab_Strip& s = other->ui.strip;
    ASSERT_EQ(s.tabs.size(), 2u);
    tear_targets(a, s.tabs[0].x1 - 2, (s.bounds.y0 + s.bounds.y1) / 2);
    EXPECT_EQ(a.wins.tear.target, other);
    EXPECT_EQ(a.wins.tear.slot, 1);
    EXPECT_TRUE(a.wins.tear.hidden);
    // Within 20 pixels below the strip it still counts; further down it does not.
    tear_targets(a, s.tabs[0].x1 - 2, s.bounds.y1 + 19);
    EXPECT_EQ(a.wins.tear.target, other);
    tear_targets(a, s.tabs[0].x1 - 2, s.bounds.y1 + 21);
    EXPECT_EQ(a.wins.tear.target, nullptr);
    tear_targets(a, s.tabs[0].x1 - 2, (s.bounds.y0 + s.bounds.y1) / 2);
    EXPECT_EQ(tab_tear_state(a, false), "carried in w3 from w1, over w2 at 2 (hidden)");
    a.wins.focused = a.wins.tear.carried;
    tab_tear_end(a, false);
    tab_moves_run(a);
    EXPECT_EQ(a.wins.focused, other) << "the window the tab went into";
    ASSERT_EQ(other->tabs.size(), 3u);
    EXPECT_EQ(other->tabs[1], carried);
    EXPECT_EQ(other->current_tab, carried);
    EXPECT_EQ(st.w->tabs.size(), 2u);
    EXPECT_EQ(tab_tear_state(a, false), "no tab is carried");
    other->target = st.w->target = nullptr;
}

// Over two windows whose strips lie in the same place, the one the window system stacks in
// front takes the tab, whichever window the program last focused.
TEST(TabTear, TheWindowInFrontHidesTheStripBehindIt) {
    static int tokens[8];
    static int made = 0;
    static void* front = nullptr;
    made = 0;
    Strip st;
    App& a = st.app;
    a.wins.sys.create = [](int, int, const char*, bool) -> void* { return &tokens[made++ % 8]; };
    a.wins.sys.size = [](void*, int* w, int* h) { *w = kivo_test::fb_w, *h = kivo_test::fb_h; };
    a.wins.sys.stacked = [](const std::vector<void*>& handles) {
        std::vector<void*> out{front};
        for (void* h : handles)
            if (h != front) out.push_back(h);
        return out;
    };
    Window* other = st.two_windows();
    ASSERT_NE(other, nullptr);
    front = st.w->handle;
    ASSERT_TRUE(tab_tear_begin(a, *st.w, 1, 500, 500, 50, true));
    const uikit::Tab_Strip& s = other->ui.strip;
    const double x = s.tabs[0].x1 - 2, y = (s.bounds.y0 + s.bounds.y1) / 2;
    tear_targets(a, x, y);
    EXPECT_EQ(a.wins.tear.target, st.w);
    front = other->handle;
    a.wins.tear.stack = platform_front_to_back(a);
    tear_targets(a, x, y);
    EXPECT_EQ(a.wins.tear.target, other);
    tab_tear_end(a, true);
    tab_moves_run(a);
    other->target = st.w->target = nullptr;
}

TEST(TabTear, ControlPort) {
    Strip st;
    tab_make(st.app, *st.w, "/tmp", "", "", true);
    st.draw();
    auto ask = [&](ctl::Words words) {
        ctl::Ctl_Request r;
        r.words = std::move(words);
        return ctl_tab(st.app, *st.w, r);
    };
    struct Row {
        ctl::Words words;
        bool ok;
        const char* text; // the answer's start
    };
    const Row rows[] = {
        {{"tab", "tear", "drop"}, false, "no tab is carried (tab tear begin)"},
        {{"tab", "tear", "to", "1", "2"}, false, "no tab is carried (tab tear begin)"},
        {{"tab", "tear", "begin", "t99"}, false, "no tab t99 (tab list shows them)"},
        {{"tab", "tear"}, false, "tab tear begin [TAB] [--unheld] | to X Y |"},
        {{"tab", "tear", "state"}, true, "no tab is carried"},
        {{"tab", "tear", "state", "--json"}, true, "{\"on\":false,"},
        {{"tab", "tear", "begin"}, true, "carried in w2 from w1, over "},
        {{"tab", "tear", "begin"}, false, "a tab is carried already (tab tear drop or cancel)"},
        {{"tab", "tear", "to", "x", "2"}, false, "tab tear begin [TAB]"},
        {{"tab", "tear", "over", "w9"}, false, "No window named w9."},
        {{"tab", "tear", "over", "w1", "--slot", "0"}, false, "over WINDOW --slot N (from 1)"},
        {{"tab", "tear", "cancel"}, true, "w"},
    };
    Tab* t = st.w->current_tab;
    for (const Row& r : rows) {
        ctl::Answer a = ask(r.words);
        EXPECT_EQ(a.ok, r.ok) << r.words.back() << ": " << a.text;
        EXPECT_EQ(a.text.rfind(r.text, 0), 0u) << r.words.back() << ": " << a.text;
    }
    // The cancel put the tab back at its place.
    ASSERT_EQ(st.w->tabs.size(), 2u);
    EXPECT_EQ(st.w->tabs[1], t);
}

// The first window's second tab carried (held by the port) over the second's strip, its window
// hidden.
struct Carried_Over : Two_Strips {
    Window* carried = nullptr;
    Carried_Over() {
        EXPECT_TRUE(tab_tear_begin(app, *w, 1, 500, 500, 50, true));
        tab_moves_run(app);
        carried = app.wins.tear.carried;
        over_other();
        EXPECT_EQ(app.wins.tear.target, other);
        EXPECT_TRUE(app.wins.tear.hidden);
    }
};

// A carry that ends before its window was made: a drop over a strip moves the tab there, a drop
// elsewhere gives it a window of its own, a cancel leaves it where it was.
TEST(TabTear, EndedBeforeItsWindowCame) {
    struct Case {
        const char* what;
        bool over, cancel;
        size_t windows, left, other_tabs;
    } cases[] = {
        {"dropped over the other strip", true, false, 2, 2, 3},
        {"dropped elsewhere", false, false, 3, 2, 2},
        {"cancelled", true, true, 2, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Two_Strips st;
        App& a = st.app;
        Window* other = st.other;
        Tab* tab = st.w->tabs[1];
        ASSERT_TRUE(tab_tear_begin(a, *st.w, 1, 500, 500, 50, true));
        if (c.over) st.over_other();
        tab_tear_end(a, c.cancel);
        tab_moves_run(a);
        EXPECT_EQ(a.wins.windows.size(), c.windows);
        EXPECT_EQ(st.w->tabs.size(), c.left);
        EXPECT_EQ(other->tabs.size(), c.other_tabs);
        EXPECT_EQ(tab_index(*st.w, tab) >= 0, c.cancel);
        EXPECT_EQ(tab_tear_state(a, false), "no tab is carried");
    }
}

// A window that closes while a tab is carried out in it, or over its strip, ends the carry: the
// state no longer names a window that is gone, and the carried tab stays where it is.
TEST(TabTear, ClosingAWindowEndsTheCarry) {
    for (bool carried_closes : {true, false}) {
        SCOPED_TRACE(carried_closes);
        Carried_Over c;
        Window* carried = c.carried;
        Window* gone = carried_closes ? carried : c.other;
        gone->close_now = true;
        win_close_now(c.app);
        EXPECT_EQ(tab_tear_state(c.app, false), "no tab is carried");
        tab_moves_run(c.app);
        EXPECT_EQ(c.w->tabs.size(), 2u);
        if (!carried_closes) { EXPECT_EQ(carried->tabs.size(), 1u); }
    }
}

// The window of a carried tab that hides over a strip before its first frame stays hidden when
// that frame is drawn; the cancel shows it again.
namespace shows {
int count = 0;
}

TEST(TabTear, HiddenCarryStaysHiddenAtItsFirstFrame) {
    Carried_Over c;
    c.app.st.fresh_start = true; // no session file written behind the test
    shows::count = 0;
    c.app.wins.sys.show = [](void*) { ++shows::count; };
    ASSERT_TRUE(c.carried->first_show);
    c.carried->target = reinterpret_cast<Win_Target*>(c.carried);
    c.carried->dirty = true;
    frame(c.app);
    EXPECT_FALSE(c.carried->first_show) << "drawn";
    EXPECT_EQ(shows::count, 0);
    tab_tear_end(c.app, true);
    EXPECT_EQ(shows::count, 1);
}

// The window a carried tab gets is opened in the background, under the pointer where the tab
// was grabbed, at its window's size (its normal size, at least 960 x 600, while that window is
// maximized or in full screen); its first frame shows it without taking the focus.
namespace opened {
bool focus_on_show = true;
int x = 0, y = 0, w = 0, h = 0, focuses = 0;
bool maximized = false, full = false;
} // namespace opened

TEST(TabTear, CarriedWindowOpensInTheBackgroundUnderThePointer) {
    struct Case {
        bool maximized, full; // the window is 700 x 500, its normal size 800 x 500
        int want_w, want_h;
    } cases[] = {{false, false, 700, 500}, {true, false, 960, 600}, {false, true, 960, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maximized << c.full);
        Two_Strips st;
        App& a = st.app;
        Win_Sys& sys = a.wins.sys;
        opened::maximized = c.maximized;
        opened::full = c.full;
        opened::focuses = 0;
        sys.create = [](int w, int h, const char*, bool focus_on_show) -> void* {
            opened::w = w, opened::h = h, opened::focus_on_show = focus_on_show;
            return &kivo_test::handle_token;
        };
        // Where the window was first put (the carry moves it on from there).
        sys.set_pos = [](void*, int x, int y) {
            if (opened::x == -1) opened::x = x, opened::y = y;
        };
        sys.size = [](void*, int* w, int* h) { *w = 700, *h = 500; };
        sys.maximized = [](void*) { return opened::maximized; };
        sys.is_full_screen = [](void*) { return opened::full; };
        sys.focus = [](void*) { ++opened::focuses; };
        st.w->geometry_known = true;
        st.w->normal_w = 800, st.w->normal_h = 500;
        Window* focused = a.wins.focused;
        ASSERT_TRUE(tab_tear_begin(a, *st.w, 1, 500.7, 400.2, 50, true));
        const double gx = a.wins.tear.grab_x, gy = a.wins.tear.grab_y;
        opened::x = opened::y = -1;
        tab_moves_run(a);
        Window* carried = a.wins.tear.carried;
        ASSERT_NE(carried, nullptr);
        EXPECT_TRUE(carried->background);
        EXPECT_FALSE(opened::focus_on_show);
        EXPECT_EQ(opened::w, c.want_w);
        EXPECT_EQ(opened::h, c.want_h);
        EXPECT_EQ(opened::x, (int)(500.7 - gx));
        EXPECT_EQ(opened::y, (int)(400.2 - gy));

        a.st.fresh_start = true; // no session file written behind the test
        carried->target = reinterpret_cast<Win_Target*>(carried);
        carried->dirty = true;
        frame(a);
        EXPECT_FALSE(carried->first_show) << "drawn";
        EXPECT_EQ(opened::focuses, 0);
        EXPECT_EQ(a.wins.focused, focused);
        tab_tear_end(a, true);
        tab_moves_run(a);
        EXPECT_EQ(st.w->tabs.size(), 3u);
    }
}

// A tab moved out of a window that it leaves without tabs: the window closes on the next frame,
// except in a benchmark run, which keeps its windows.
TEST(TabTear, EmptiedWindowClosesOutsideABenchmark) {
    for (Bench_Kind kind : {Bench_Kind::None, Bench_Kind::Latency}) {
        SCOPED_TRACE((int)kind);
        Two_Strips st;
        App& a = st.app;
        a.cl.bench.kind = kind;
        Window* other = st.other;
        while (other->tabs.size() > 1) tab_move_window(a, other->tabs.back(), *st.w, -1);
        tab_to_window_soon(a, other->tabs[0], st.w);
        tab_moves_run(a);
        EXPECT_TRUE(other->tabs.empty());
        EXPECT_EQ(a.wins.focused, st.w);
        win_close_now(a);
        const bool stays = kind != Bench_Kind::None;
        EXPECT_EQ(a.wins.windows.size(), stays ? 2u : 1u);
        EXPECT_FALSE(a.st.quit_requested);
        // The window kept without tabs still draws.
        if (stays) overlay_draw(a, *other, (float)kivo_test::fb_w, (float)kivo_test::fb_h);
    }
}

// A queued move into the tab's own window puts it at the place in its strip, the place counted
// with the tab taken out first, and pinned tabs kept in front.
TEST(TabTear, QueuedMoveWithinItsOwnWindow) {
    struct Case {
        char tab;
        int64_t slot;
        const char* order;
    } cases[] = {
        {'b', -1, "PabcD"}, // its own place
        {'b', 0, "PbacD"},  // not before the pinned one
        {'b', 4, "PacbD"},  // before D, counted with b taken out
        {'P', 3, "PabcD"},  // the pinned one stays in front
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        Strip st;
        App& a = st.app;
        for (int i = 0; i < 4; ++i) tab_make(a, *st.w, "/tmp", "", "", true);
        const std::string names = "PabcD";
        for (size_t i = 0; i < names.size(); ++i)
            tab_set_name(a, st.w->tabs[i], names.substr(i, 1));
        tab_set_pinned(a, st.w->tabs[0], true);
        a.wins.tab_moves.push_back({st.w->tabs[names.find(c.tab)], st.w, c.slot});
        tab_moves_run(a);
        std::string order;
        for (Tab* t : st.w->tabs) order += t->name;
        EXPECT_EQ(order, c.order);
    }
}

// What changes the set of windows or their tabs is drawn again by every window and every shown
// panel window.
TEST(TabTear, PanelsRedrawWhenWindowsChange) {
    static int token;
    static Window panel;
    panel.panel = Panel_Kind::Chat;
    panel.shown = true;
    panel.handle = &token;
    struct Case {
        const char* what;
        void (*change)(Two_Strips&);
    } cases[] = {
        {"a window opens",
         [](Two_Strips& st) {
             Window* made = nullptr;
             Win_New n;
             n.folder = "/tmp";
             EXPECT_EQ(win_new(st.app, n, &made), "");
         }},
        {"a tab moves into another window",
         [](Two_Strips& st) {
             EXPECT_TRUE(tab_move_window(st.app, st.w->tabs[0], *st.other, -1));
         }},
        {"a window closes",
         [](Two_Strips& st) {
             st.other->close_now = true;
             win_close_now(st.app);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Two_Strips st;
        st.app.hooks.panel_window = [](App&, Panel_Kind k) -> Window* {
            return k == Panel_Kind::Chat ? &panel : nullptr;
        };
        panel.dirty = false;
        c.change(st);
        EXPECT_TRUE(panel.dirty);
    }
}

} // namespace
