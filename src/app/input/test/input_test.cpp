// The road of keys and characters in a window of one split whose session takes what its
// program would read (no program runs): the bytes the program gets and the tabs the window has
// after each sequence of key and character events, with the tmux keys on or off and key lines
// of the settings file; the names of the commands; the mouse reports of a batch of window-system
// events.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "reducemotion/reducemotion.h"
#include "src/app/cards/notifications.h"
#include "src/app/frame/frame.h"
#include "src/app/input/input.h"
#include "src/app/input/mouse.h"
#include "src/app/input/pinch.h"
#include "src/app/input/test/queued_split.h"
#include "src/app/people/people.h"
#include "src/app/prefs/prefs.h"
#include "src/app/prefs/window.h"
#include "src/app/settings/bridge.h"
#include "src/app/windows/test/windows_fixture.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"
#include "test/support/scratch.h"

namespace {

using namespace app;
using kivo_test::ctrl, kivo_test::shift, kivo_test::alt, kivo_test::Event, kivo_test::hex,
    kivo_test::Window_With_Split;

TEST(Input, KeysReachTheSplitOrTheBindings) {
    struct Case {
        const char* what;
        bool tmux;
        const char* settings;
        std::vector<Event> events;
        const char* bytes; // hex
        size_t tabs;
    };
    const Case cases[] = {
        // A key with Ctrl is encoded from the key; the character event that may follow is not
        // typed twice.
        {"ctrl+c without a selection", false, "", {{'C', ctrl}, {0, 0, 'c'}}, "03 ", 1},
        {"shift+a types A once", false, "", {{'A', shift}, {0, 0, 'A'}}, "41 ", 1},
        {"enter", false, "", {{keymap::key_enter, 0}}, "0d ", 1},
        {"alt+x", false, "", {{'X', alt}, {0, 0, 'x'}}, "1b 78 ", 1},
        {"a typed character", false, "", {{0, 0, 0xE9}}, "c3 a9 ", 1},
        {"ctrl+b with the tmux keys off", false, "", {{'B', ctrl}}, "02 ", 1},
        {"ctrl+b ctrl+b", true, "", {{'B', ctrl}, {'B', ctrl}}, "02 ", 1},
        {"ctrl+b c", true, "", {{'B', ctrl}, {'C', 0}, {0, 0, 'c'}}, "", 2},
        {"an unknown key after the prefix is swallowed",
         true,
         "",
         {{'B', ctrl}, {'Q', 0}, {0, 0, 'q'}},
         "",
         1},
        {"the prefix key rebound",
         true,
         "key.tmux_prefix = Ctrl+A\n",
         {{'B', ctrl}, {'A', ctrl}, {'C', 0}, {0, 0, 'c'}},
         "02 ",
         2},
        {"ctrl+shift+t", false, "", {{'T', ctrl | shift}, {0, 0, 'T'}}, "", 2},
        {"ctrl+shift+t taken by copy",
         false,
         "key.copy = Ctrl+Shift+T\n",
         {{'T', ctrl | shift}, {0, 0, 'T'}},
         "",
         1},
        {"new tab without chords", false, "key.new_tab = none\n", {{'T', ctrl | shift}}, "14 ", 1},
        {"right alt alone", false, "", {{keymap::key_right_alt, 0}, {0, 0, '@'}}, "40 ", 1},
        {"left while the strip holds the keys",
         false,
         "",
         {{'T', ctrl | shift},
          {keymap::key_f6, 0},
          {keymap::key_left, 0},
          {keymap::key_enter, 0},
          {keymap::key_f6, 0},
          {'X', 0},
          {0, 0, 'x'}},
         "78 ",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window_With_Split f(c.tmux, c.settings);
        App& a = f.app;
        for (const Event& e : c.events) {
            if (e.key) key_dispatch(a, *f.w, e.key, 0, glfw_press, e.mods);
            else char_dispatch(a, *f.w, e.ch);
        }
        // A new tab's split has no session: the bytes are all the first split's.
        EXPECT_EQ(hex(f.taken()), c.bytes);
        EXPECT_EQ(f.w->tabs.size(), c.tabs);
    }
}

// The keys of a strip that holds the keyboard, with three tabs and the strip's cursor on a tab
// or on one of its buttons (3 is the new-tab button, 4 the tab-list button). "Plain" keys allow
// Shift; a key the strip leaves is not used and goes on to the key bindings.
TEST(Input, StripFocusKeys) {
    using namespace keymap;
    struct Case {
        const char* what;
        int key, mods;
        int64_t from;
        bool used;
        int64_t to;       // the cursor after it; -1: the strip let go of the keys; -2: either
        size_t tabs;      // tabs after it
        int64_t first_at; // where the first tab stands after it
        bool menu;        // the tab's menu opened
    };
    const Case cases[] = {
        {"left stops at the first tab", key_left, 0, 0, true, 0, 3, 0, false},
        {"right reaches the tab-list button", key_right, 0, 3, true, 4, 3, 0, false},
        {"right stops there", key_right, 0, 4, true, 4, 3, 0, false},
        {"shift+left is not the strip's", key_left, shift, 1, false, 1, 3, 0, false},
        {"home", key_home, 0, 2, true, 0, 3, 0, false},
        {"end goes to the last tab", key_end, shift, 4, true, 2, 3, 0, false},
        {"tab from a tab to the new-tab button", key_tab, 0, 1, true, 3, 3, 0, false},
        {"tab on to the tab-list button", key_tab, 0, 3, true, 4, 3, 0, false},
        {"tab out of the strip", key_tab, 0, 4, true, -1, 3, 0, false},
        {"shift+tab from the tab-list button", key_tab, shift, 4, true, 3, 3, 0, false},
        {"shift+tab back a tab", key_tab, shift, 2, true, 1, 3, 0, false},
        {"shift+tab out of the strip", key_tab, shift, 0, true, -1, 3, 0, false},
        {"ctrl+tab is not the strip's", key_tab, ctrl, 1, false, 1, 3, 0, false},
        {"delete closes the tab", key_delete, 0, 0, true, -2, 2, -1, false},
        {"delete on a button is not the strip's", key_delete, 0, 3, false, 3, 3, 0, false},
        {"f2 on a button is not the strip's", key_f2, 0, 4, false, 4, 3, 0, false},
        {"ctrl+shift+right moves the tab, the cursor with it", key_right, ctrl | shift, 0, true, 1,
         3, 1, false},
        {"ctrl+alt+shift+right too", key_right, ctrl | alt | shift, 0, true, 1, 3, 1, false},
        {"ctrl+shift+left on the first tab is not the strip's", key_left, ctrl | shift, 0, false, 0,
         3, 0, false},
        {"the menu key", key_menu, 0, 1, true, 1, 3, 0, true},
        {"shift and the menu key", key_menu, shift, 1, true, 1, 3, 0, true},
        {"shift+f10", key_f10, shift, 1, true, 1, 3, 0, true},
        {"ctrl+shift+f10 is not the strip's", key_f10, ctrl | shift, 1, false, 1, 3, 0, false},
        {"the menu key on a button opens nothing", key_menu, 0, 3, true, 3, 3, 0, false},
        {"escape leaves the strip", key_escape, shift, 1, true, -1, 3, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivo_test::One_Window f;
        App& a = f.app;
        keys_init(a, "");
        tab_make(a, *f.w, "/tmp", "", "", true);
        tab_make(a, *f.w, "/tmp", "", "", true);
        ASSERT_EQ(f.w->tabs.size(), 3u);
        Tab* first = f.w->tabs[0];
        // Where the strip was last laid out: the menu opens under its tab.
        f.w->ui.strip.tabs = {{0, 0, 100, 30}, {100, 0, 200, 30}, {200, 0, 300, 30}};
        f.w->ui.strip_focus = true;
        f.w->ui.strip_cursor = c.from;
        EXPECT_EQ(tab_rename_key(a, *f.w, c.key, c.mods), c.used);
        if (c.to != -2) {
            EXPECT_EQ(f.w->ui.strip_cursor, c.to);
            EXPECT_EQ(f.w->ui.strip_focus, c.to >= 0);
        }
        EXPECT_EQ(f.w->tabs.size(), c.tabs);
        EXPECT_EQ(tab_index(*f.w, first), c.first_at);
        EXPECT_EQ(f.w->ui.menu_open, c.menu);
    }
}

TEST(Input, IdleWatchKeysReachTheProgram) {
    // With nothing to share, stop or answer, Alt+Shift+S, X, Y and N belong to the program: it
    // gets what it gets when the four keys are bound to nothing.
    const std::vector<Event> events = {{'S', alt | shift}, {0, 0, 'S'},        {'X', alt | shift},
                                       {0, 0, 'X'},        {'Y', alt | shift}, {0, 0, 'Y'},
                                       {'N', alt | shift}, {0, 0, 'N'}};
    auto bytes = [&](const char* settings) {
        Window_With_Split f(false, settings);
        for (const Event& e : events) {
            if (e.key) key_dispatch(f.app, *f.w, e.key, 0, glfw_press, e.mods);
            else char_dispatch(f.app, *f.w, e.ch);
        }
        return hex(f.taken());
    };
    const std::string unbound = bytes("key.watch_share = none\nkey.watch_stop = none\n"
                                      "key.watch_accept = none\nkey.watch_decline = none\n");
    EXPECT_NE(unbound, "");
    EXPECT_EQ(bytes(""), unbound);
}

TEST(Input, ReleasedModifiersLeaveTheKeys) {
    Window_With_Split f(false, "");
    App& a = f.app;
    key_dispatch(a, *f.w, 'C', 0, glfw_press, ctrl);
    key_dispatch(a, *f.w, keymap::key_left_control, 0, glfw_release,
                 ctrl); // left Control up, still reported held
    EXPECT_EQ(f.w->mods, 0);
    key_dispatch(a, *f.w, 'C', 0, glfw_release, 0);
    EXPECT_EQ(hex(f.taken()), "03 ");
}

// Pointer events of one batch as the window system hands them out: a motion to (x, y), a left
// press or release, or a typed character.
struct Pointer_Event {
    enum Kind { Motion, Press, Release, Char } kind;
    float x = 0, y = 0;
    uint32_t ch = 0;
};

// The split of Window_With_Split taking any-event reports in SGR form, in cells of 10 x 20.
struct Reporting_Split : Window_With_Split {
    term::Snapshot snap;
    Reporting_Split() : Window_With_Split(false, "") {
        snap.cols = 80, snap.rows = 24;
        view_snap() = &snap;
        app.wins.view.snapshot = [](App&, const Pane&) -> const term::Snapshot* {
            return view_snap();
        };
        app.wins.view.cell_size = [](App&, const Window&, const Pane&, int* w, int* h) {
            *w = 10, *h = 20;
        };
        app.settings.vars.drag_selects = false;
        term::Input_Modes m;
        m.mouse_mode = term::Mouse_Mode::Any;
        m.mouse_encoding = term::Mouse_Encoding::SGR;
        term::input_modes_store(s->input_modes, m);
    }
    static const term::Snapshot*& view_snap() {
        static const term::Snapshot* at = nullptr;
        return at;
    }
    void hand(const Pointer_Event& e) {
        switch (e.kind) {
        case Pointer_Event::Motion: on_cursor(app, w->handle, e.x, e.y); break;
        case Pointer_Event::Press: on_mouse_button(app, w->handle, 0, 1, 0); break;
        case Pointer_Event::Release: on_mouse_button(app, w->handle, 0, 0, 0); break;
        case Pointer_Event::Char: on_char(app, w->handle, e.ch); break;
        }
    }
};

// Handed out in one batch, the mouse reports wait for its end or for the batch's next event of
// another kind, which follows them; a release joins its press's report (one write for a click):
// the program gets the same bytes in the same order as when each event is handed out alone, and
// nothing of a burst of motion or of a click before it ends.
TEST(Input, MouseReportsOfABatchKeepTheirOrder) {
    using E = Pointer_Event;
    struct Case {
        const char* what;
        std::vector<E> events;
        // After each event the program has what it had after that event handed out alone
        // (-1: nothing yet).
        std::vector<int> sent;
    };
    const Case cases[] = {
        {"a burst of motion",
         {{E::Motion, 105, 150}, {E::Motion, 125, 150}, {E::Motion, 145, 170}},
         {-1, -1, -1}},
        {"motion then a click",
         {{E::Motion, 105, 150}, {E::Motion, 125, 150}, {E::Press}, {E::Release}},
         {-1, -1, 1, 1}},
        {"a drag",
         {{E::Motion, 185, 190},
          {E::Press},
          {E::Motion, 205, 190},
          {E::Motion, 225, 190},
          {E::Release}},
         {-1, 0, 0, 0, 0}},
        {"two clicks on two cells",
         {{E::Motion, 105, 150},
          {E::Press},
          {E::Release},
          {E::Motion, 305, 150},
          {E::Press},
          {E::Release}},
         {-1, 0, 0, 0, 3, 3}},
        {"a typed character inside a click",
         {{E::Motion, 105, 150}, {E::Press}, {E::Char, 0, 0, 'x'}, {E::Release}},
         {-1, 0, 2, 2}},
        {"motion then a typed character", {{E::Motion, 105, 150}, {E::Char, 0, 0, 'x'}}, {-1, 1}},
        {"motion within one cell reports once",
         {{E::Motion, 105, 150}, {E::Motion, 107, 152}},
         {-1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.sent.size(), c.events.size());
        // Each event alone: the bytes the program has after each.
        std::vector<std::string> alone;
        {
            Reporting_Split f;
            std::string so_far;
            for (const E& e : c.events) {
                f.hand(e);
                so_far += f.taken();
                alone.push_back(so_far);
            }
        }
        ASSERT_NE(alone.back(), "");
        Reporting_Split f;
        std::string so_far;
        motion_reports_hold(f.app);
        for (size_t i = 0; i < c.events.size(); ++i) {
            f.hand(c.events[i]);
            so_far += f.taken();
            std::string want = c.sent[i] < 0 ? "" : alone[(size_t)c.sent[i]];
            EXPECT_EQ(hex(so_far), hex(want)) << "after event " << i;
        }
        motion_reports_end(f.app);
        so_far += f.taken();
        EXPECT_EQ(hex(so_far), hex(alone.back()));
        // After the batch a motion's report goes at once again, and so does a press's.
        f.hand({E::Motion, 505, 300});
        EXPECT_NE(f.taken(), "");
        f.hand({E::Press});
        EXPECT_NE(f.taken(), "");
        f.hand({E::Release});
    }
}

// A right press goes to the menu, the clipboard or the program by the setting; one the
// program does not take (it takes no mouse, or Shift is held) opens the menu even when the
// setting hands the right button to the program.
TEST(Input, RightPressTheProgramLeavesOpensTheMenu) {
    struct Case {
        const char* what;
        bool to_program; // right_click "program", else "menu"
        bool reporting;  // the program takes the mouse
        int mods;
        bool menu, reported;
    };
    const Case cases[] = {
        {"menu", false, true, 0, true, false},
        {"program, taken", true, true, 0, false, true},
        {"program, with Shift", true, true, shift, true, false},
        {"program that takes no mouse", true, false, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reporting_Split f;
        f.app.settings.vars.right_click_program = c.to_program;
        if (!c.reporting) term::input_modes_store(f.s->input_modes, term::Input_Modes{});
        f.hand({Pointer_Event::Motion, 105, 150});
        (void)f.taken();
        on_mouse_button(f.app, f.w->handle, 1, 1, c.mods);
        on_mouse_button(f.app, f.w->handle, 1, 0, c.mods);
        EXPECT_EQ(f.w->ui.menu_open, c.menu);
        EXPECT_EQ(!f.taken().empty(), c.reported);
    }
}

// Two Apps in one process keep their own records: a batch one of them holds keeps nothing of
// the other's reports, and a rule one of them is given is not the other's.
TEST(Input, TwoAppsKeepTheirOwn) {
    using E = Pointer_Event;
    Reporting_Split a, b;
    motion_reports_hold(a.app);
    a.hand({E::Motion, 505, 300});
    b.hand({E::Motion, 505, 300});
    EXPECT_EQ(a.taken(), "");
    EXPECT_NE(b.taken(), "");
    motion_reports_end(a.app);
    EXPECT_NE(a.taken(), "");
    app::trig_new(app::rules_editor(a.app).list, 1).name = "one";
    EXPECT_EQ(app::rules_editor(a.app).list.rules.size(), 1u);
    EXPECT_TRUE(app::rules_editor(b.app).list.rules.empty());
}

TEST(Input, CommandNames) {
    for (int i = 1; i < command_count; ++i) {
        std::string_view name = command_name(i);
        EXPECT_FALSE(name.empty()) << i;
        EXPECT_EQ((int)command_by_name(name), i) << name;
    }
    EXPECT_EQ(command_by_name("split_right"), Command::Split_Right);
    EXPECT_EQ(command_by_name("black_hole"), Command::Black_Hole);
    EXPECT_EQ(command_by_name("nosuch"), Command::None);
    EXPECT_EQ(command_name(0), "");
    EXPECT_EQ(command_name(command_count), "");
}

// Commands that answer by a flash in the focused split (its status line and a "notice" event),
// none of them opening a split: Claude_Split with no claude on PATH, Stop_Rules, the compare
// with no earlier command (the split has no screen yet) and the session host's restart with no
// host.
TEST(Input, CommandsFlashInTheFocusedSplit) {
    kivo_test::Temp_Dir empty;
    kivo_test::Env_Scope path("PATH", empty.path.c_str());
    struct Case {
        Command command;
        const char* flash;
    };
    const Case cases[] = {
        {Command::Claude_Split, "Claude Code is not installed (no claude on PATH)"},
        {Command::Stop_Rules, "All rules and keep going stopped"},
        {Command::Compare_Commands, "There is no earlier command to compare with"},
        {Command::Restart_Host, "no session host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(command_name((int)c.command));
        kivo_test::One_Window f;
        hooks_fill(f.app.hooks);
        const size_t before = f.app.wins.panes.size();
        command_run(f.app, *f.w, c.command);
        EXPECT_EQ(f.app.wins.panes.size(), before);
        const Split_Ctl* sc = split_ctl_find(f.app.ctl.splits, f.w->focused->id);
        ASSERT_NE(sc, nullptr);
        EXPECT_EQ(sc->flash, c.flash);
        EXPECT_EQ(f.w->focused->notice, "");
    }
}

// Commands with nothing to act on do nothing and say nothing: the notifications list with no
// notification, and the watch invitation's answers with no invitation waiting.
TEST(Input, CommandsWithNothingToActOnStayQuiet) {
    for (Command c : {Command::Notifications, Command::Watch_Accept, Command::Watch_Decline}) {
        SCOPED_TRACE(command_name((int)c));
        kivo_test::One_Window f;
        hooks_fill(f.app.hooks);
        const size_t before = f.app.wins.panes.size();
        command_run(f.app, *f.w, c);
        EXPECT_EQ(f.app.wins.panes.size(), before);
        EXPECT_EQ(f.w->focused->notice, "");
        const Split_Ctl* sc = split_ctl_find(f.app.ctl.splits, f.w->focused->id);
        EXPECT_TRUE(!sc || sc->flash.empty());
        EXPECT_FALSE(notif_state(f.app).open);
    }
}

// Moving a tab into a window of its own waits for the head of the next pass: no window is made
// inside the handling of the key.
TEST(Input, TabToNewWindowIsQueued) {
    kivo_test::One_Window f;
    tab_make(f.app, *f.w, "/tmp", "", "", true);
    Tab* moved = f.w->current_tab;
    command_run(f.app, *f.w, Command::Tab_To_New_Window);
    EXPECT_EQ(f.app.wins.windows.size(), 1u);
    EXPECT_EQ(f.w->tabs.size(), 2u);
    tab_moves_run(f.app);
    ASSERT_EQ(f.app.wins.windows.size(), 2u);
    EXPECT_EQ(f.w->tabs.size(), 1u);
    ASSERT_EQ(f.app.wins.windows.back()->tabs.size(), 1u);
    EXPECT_EQ(f.app.wins.windows.back()->tabs[0], moved);
}

// A scroll by a command shows the scroll bar and leaves no smooth scroll of the old place
// running.
TEST(Input, ScrollCommandsStartTheScrollerAfresh) {
    for (Command c : {Command::Scroll_Page_Up, Command::Scroll_Page_Down, Command::Scroll_Top,
                      Command::Scroll_Bottom}) {
        SCOPED_TRACE(command_name((int)c));
        Window_With_Split f(false, "");
        Pane& p = *f.w->focused;
        p.scroller_started = true;
        command_run(f.app, *f.w, c);
        EXPECT_FALSE(p.scroller_started);
        EXPECT_NE(p.scrolled_ns, 0);
    }
}

// A glide goes on while its split's tab is not shown: the session is asked for the line the
// glide ends on as when the tab is shown (motion reduced: the glide ends at once).
TEST(Input, GlideOfATabNotShownEnds) {
    auto glide_end = [](bool hidden) {
        Window_With_Split f(false, "");
        term::Snapshot snap;
        snap.cols = 80, snap.rows = 24, snap.sb_lines = 500;
        static const term::Snapshot* view;
        view = &snap;
        f.app.wins.view.snapshot = [](App&, const Pane&) -> const term::Snapshot* { return view; };
        f.app.wins.view.cell_size = [](App&, const Window&, const Pane&, int* w, int* h) {
            *w = 10, *h = 20;
        };
        f.app.settings.vars.smooth_scroll = false;
        Pane& p = *f.w->focused;
        glide_start(f.app, *f.w, p, 3000);
        if (hidden) tab_make(f.app, *f.w, "/tmp", "", "", true);
        EXPECT_EQ(p.tab == f.w->current_tab, !hidden);
        splits_scroll_tick(f.app);
        std::lock_guard hold(f.s->view_lock);
        EXPECT_TRUE(f.s->pending_scroll_to_set);
        return f.s->pending_scroll_to;
    };
    const int64_t shown = glide_end(false);
    EXPECT_GT(shown, 0);
    EXPECT_EQ(glide_end(true), shown);
}

// Fingers that pull a split's view past the top of its scroll-back move the text down by the
// rubber band, many lines' worth, not by one line only.
TEST(Input, TouchpadPullPastTheTopShowsTheBand) {
    Window_With_Split f(false, "");
    term::Snapshot snap;
    snap.cols = 80, snap.rows = 24, snap.sb_lines = 100, snap.scroll_offset = 100;
    snap.below.present = true;
    static const term::Snapshot* view;
    view = &snap;
    f.app.wins.view.snapshot = [](App&, const Pane&) -> const term::Snapshot* { return view; };
    f.app.wins.view.cell_size = [](App&, const Window&, const Pane&, int* w, int* h) {
        *w = 10, *h = 20;
    };
    f.app.settings.vars.smooth_scroll = true;
    f.app.settings.vars.status_line = false;
    Pane& p = *f.w->focused;
    p.rect = {0, 0, 800, 480};
    f.w->pointer_x = 400, f.w->pointer_y = 240;
    ASSERT_FALSE(reducemotion::platform_reduced());
    auto event = [&](double dy, uint8_t phase) {
        touchscroll::Scroll_Event e;
        e.precise = true, e.dy = dy, e.phase = phase, e.t = (double)base::monotonic_ns() / 1e9;
        scroll_route(f.app, *f.w, e);
        splits_scroll_tick(f.app);
    };
    event(0, 1);
    for (int i = 0; i < 4; ++i) event(50, 2);
    // 200 px past the end with a band limit of 480 px: a band of about 89.5 px.
    EXPECT_NEAR(pane_scroll_px(p, snap, 20), 89.5, 1);
}

// A scroll that came to rest on a line its session's view has not shown yet stays until the
// view shows it, drawn on its own line meanwhile; a view that went elsewhere, or an ask too old
// to be answered still, ends it at once.
TEST(Input, ResolvedScrollWaitsForALateView) {
    struct Case {
        const char* what;
        int64_t shown;      // the view's offset at the tick
        int64_t asked_ago;  // ms since the resting line was asked
        bool still_started; // after the tick
        float px;           // the part of a line drawn below the view's line
    };
    const Case cases[] = {
        {"shows a line asked before", 9, 20, true, 20},
        {"shows the resting line", 10, 20, false, 0},
        {"moved elsewhere", 30, 20, false, 0},
        {"the ask is long past", 9, 1000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window_With_Split f(false, "");
        static term::Snapshot snap;
        snap = term::Snapshot{};
        snap.cols = 80, snap.rows = 24, snap.sb_lines = 100, snap.scroll_offset = c.shown;
        snap.above.present = snap.below.present = true;
        f.app.wins.view.snapshot = [](App&, const Pane&) -> const term::Snapshot* { return &snap; };
        f.app.wins.view.cell_size = [](App&, const Window&, const Pane&, int* w, int* h) {
            *w = 10, *h = 20;
        };
        f.app.settings.vars.smooth_scroll = true;
        Pane& p = *f.w->focused;
        const int64_t now = base::monotonic_ns();
        for (int64_t line = 8; line <= 10; ++line)
            view_delay_asked(p.view_delay, line, now - c.asked_ago * 1'000'000 - (10 - line));
        p.view_delay.seen = c.shown;
        p.scroller_started = true;
        p.scroller_lines = 10, p.scroller_sb_lines = 100;
        p.scroller.state = touchscroll::State::Rest;
        p.scroller.g.pos = p.scroller.g.target = 200;
        p.scroll_pos = 200;
        splits_scroll_tick(f.app);
        EXPECT_EQ(p.scroller_started, c.still_started);
        EXPECT_EQ(pane_scroll_px(p, snap, 20), c.px);
    }
}

// The wheel over a split: a program that asked for the mouse gets it unless Shift is held,
// which scrolls the view (also without smooth scrolling); the view's own scrolling, and a
// smooth scroll at the live end that cannot move, show the scroll bar; the program's do not.
TEST(Input, WheelReachesTheProgramOrTheView) {
    struct Case {
        const char* what;
        bool smooth, shift, mouse;
        double y; // notches, positive into the scroll-back
        bool reported, view_lines, bar;
    };
    const Case cases[] = {
        {"to the program", false, false, true, 1, true, false, false},
        {"shift: to the view", false, true, true, 1, false, true, true},
        {"no program: to the view", false, false, false, 1, false, true, true},
        {"smooth, at the live end", true, false, false, -1, false, false, true},
        {"smooth, shift over the program", true, true, true, 1, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window_With_Split f(false, "");
        static term::Snapshot snap;
        snap = {};
        snap.cols = 80, snap.rows = 24, snap.sb_lines = 100;
        term::Input_Modes modes;
        if (c.mouse) snap.mouse_mode = modes.mouse_mode = term::Mouse_Mode::Normal;
        term::input_modes_store(f.s->input_modes, modes);
        f.app.wins.view.snapshot = [](App&, const Pane&) -> const term::Snapshot* { return &snap; };
        f.app.wins.view.cell_size = [](App&, const Window&, const Pane&, int* w, int* h) {
            *w = 10, *h = 20;
        };
        f.app.settings.vars.smooth_scroll = c.smooth;
        Pane& p = *f.w->focused;
        p.rect = {0, 0, 800, 480};
        f.w->pointer_x = 400, f.w->pointer_y = 240;
        f.w->mods = c.shift ? term::Mod_Shift : 0;
        wheel_input(f.app, *f.w, (float)c.y);
        EXPECT_EQ(!f.taken().empty(), c.reported);
        {
            std::lock_guard hold(f.s->view_lock);
            EXPECT_EQ(f.s->pending_scroll != 0, c.view_lines);
        }
        EXPECT_EQ(p.scrolled_ns != 0, c.bar);
    }
}

// The wheel over a program that asked for the mouse reports the cell a click at the same
// place reports, also right of a column of time stamps.
TEST(Input, WheelReportsTheCellAClickDoes) {
    // "ESC [ < button ; column ; row M": the column and the row.
    auto cell = [](const std::string& report) {
        const size_t at = report.find(';');
        return at == std::string::npos ? std::string()
                                       : report.substr(at, report.find_first_of("Mm", at) - at);
    };
    for (uint8_t stamps : {0, 2}) {
        SCOPED_TRACE(stamps ? "time stamps shown" : "no time stamps");
        Reporting_Split f;
        f.snap.mouse_mode = term::Mouse_Mode::Any;
        f.app.settings.vars.timestamps = stamps;
        f.w->focused->rect = {0, 0, 800, 480};
        f.hand({Pointer_Event::Motion, 95, 105});
        (void)f.taken();
        wheel_input(f.app, *f.w, 1);
        const std::string wheel = f.taken();
        f.hand({Pointer_Event::Press});
        const std::string click = f.taken();
        f.hand({Pointer_Event::Release});
        ASSERT_NE(cell(click), "");
        EXPECT_EQ(cell(wheel), cell(click)) << wheel << " " << click;
    }
}

// A whole notch asked for as a touchpad's movement moves the split's view under the fingers,
// not on the wheel's spring.
TEST(Input, PreciseWheelFollowsTheFingers) {
    for (bool precise : {false, true}) {
        SCOPED_TRACE(precise ? "precise" : "notch");
        Window_With_Split f(false, "");
        static term::Snapshot snap;
        snap = {};
        snap.cols = 80, snap.rows = 24, snap.sb_lines = 100, snap.scroll_offset = 50;
        f.app.wins.view.snapshot = [](App&, const Pane&) -> const term::Snapshot* { return &snap; };
        f.app.wins.view.cell_size = [](App&, const Window&, const Pane&, int* w, int* h) {
            *w = 10, *h = 20;
        };
        f.app.settings.vars.smooth_scroll = true;
        Pane& p = *f.w->focused;
        p.rect = {0, 0, 800, 480};
        f.w->pointer_x = 400, f.w->pointer_y = 240;
        wheel_input(f.app, *f.w, 1, precise);
        EXPECT_EQ(p.scroller.state,
                  precise ? touchscroll::State::Fingers : touchscroll::State::Wheel);
    }
}

// The panel windows tell the event stream when they are shown (after their first frame) and
// when they go, once each.
TEST(Input, PanelWindowsOpenAndCloseAsEvents) {
    kivo_test::Env_Scope test("KIVO_TEST", "1");
    kivo_test::Env_Scope fake("KIVOTERM_PEOPLE_FAKE", "1");
    struct Case {
        const char* name;
        void (*open)(App&);
        void (*close)(App&);
        void (*frame)(App&);
        void (*draw)(App&);
    };
    const Case cases[] = {
        {"People", people_open, people_close, people_frame, people_draw},
        {"Chat", chat_panel_open, chat_panel_close, people_frame, people_draw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kivo_test::One_Window f;
        hooks_fill(f.app.hooks);
        ctl::Event_Hub& hub = f.app.ctl.hub;
        ctl::Event_Listener* l = ctl::events_listen(hub, 1u << (int)ctl::Event_Kind::Panel, 0);
        auto told = [&] {
            std::string out;
            for (const std::string& line : ctl::events_take(*l, 0).lines) {
                const size_t at = line.find("\"state\":\"");
                out += at == std::string::npos
                           ? "?"
                           : line.substr(at + 9, line.find('"', at + 9) - at - 9);
                out += line.find(std::string("\"panel\":\"") + c.name + "\"") == std::string::npos
                           ? "!"
                           : " ";
            }
            return out;
        };
        c.open(f.app);
        c.frame(f.app);
        EXPECT_EQ(told(), ""); // made, not shown before its first frame
        c.draw(f.app);
        c.frame(f.app);
        c.draw(f.app);
        EXPECT_EQ(told(), "open ");
        c.close(f.app);
        c.frame(f.app);
        c.frame(f.app);
        EXPECT_EQ(told(), "closed ");
        ctl::events_stop(hub, l);
    }
}

// A panel whose window the window system will not make closes at once (the person sees it
// close), rather than staying open with nothing shown.
TEST(Input, PanelWithoutAWindowCloses) {
    kivo_test::Env_Scope test("KIVO_TEST", "1");
    kivo_test::Env_Scope fake("KIVOTERM_PEOPLE_FAKE", "1");
    struct Case {
        const char* name;
        void (*open)(App&);
        bool (*is_open)(App&);
    };
    const Case cases[] = {
        {"Preferences", [](App& a) { prefs_open_page(a, nullptr); },
         [](App& a) { return prefs_state(a).shown; }},
        {"People", people_open, [](App& a) { return people_state(a).view.open; }},
        {"Chat", chat_panel_open, [](App& a) { return people_state(a).chat.open; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kivo_test::One_Window f;
        hooks_fill(f.app.hooks);
        f.app.wins.sys.create = [](int, int, const char*, bool) -> void* { return nullptr; };
        c.open(f.app);
        EXPECT_FALSE(c.is_open(f.app));
    }
}

// Preferences draws its bold text (a rule's name on the AI page) in the bold cut, and the rest
// in the regular one.
TEST(Input, PreferencesBoldTextInTheBoldCut) {
    kivo_test::Env_Scope test("KIVO_TEST", "1");
    kivo_test::One_Window f;
    hooks_fill(f.app.hooks);
    settings_bridge_init(f.app.settings);
    static std::vector<std::string> regular, bold;
    regular.clear(), bold.clear();
    f.app.wins.view.label = [](App&, render::UI_Batch&, float, float, float px, std::string_view t,
                               render::UI_Color) {
        regular.emplace_back(t);
        return px * (float)t.size();
    };
    f.app.wins.view.label_bold = [](App&, render::UI_Batch&, float, float, float px,
                                    std::string_view t, render::UI_Color) {
        bold.emplace_back(t);
        return px * (float)t.size();
    };
    f.app.wins.view.label_width = [](App&, float px, std::string_view t) {
        return px * 0.6f * (float)t.size();
    };
    Rules_Editor& ed = rules_editor(f.app);
    ed.list.loaded = true;
    ed.list.rules.push_back(std::make_unique<Trig>());
    ed.list.rules.back()->id = 1;
    ed.list.rules.back()->name = "Zed";
    const Pref_Page ai = Pref_Page::AI;
    prefs_open_page(f.app, &ai);
    prefs_frame(f.app);
    prefs_draw(f.app);
    auto has = [](const std::vector<std::string>& v, std::string_view t) {
        return std::find(v.begin(), v.end(), t) != v.end();
    };
    EXPECT_TRUE(has(bold, "Zed"));
    EXPECT_FALSE(has(regular, "Zed"));
    EXPECT_TRUE(has(regular, "Triggers"));
    EXPECT_FALSE(has(bold, "Triggers"));
    prefs_close(f.app);
    prefs_frame(f.app);
    settings_bridge_end(f.app.settings);
}

// A pinch's steps scale the size the font glide heads for, unrounded until the gesture ends
// (its end lets the glide settle); with smooth_scroll off small steps add up to whole sizes.
TEST(Input, PinchStepsScaleTheTextSize) {
    struct Case {
        bool smooth;
        float font;
        std::vector<double> steps;
        float target, font_after; // the glide's target (smooth), else font_px
    } cases[] = {
        {true, 16, {0.1}, 17.6f, 16}, {true, 16, {0.1, 0.1}, 19.36f, 16},
        {true, 46, {0.1}, 48, 46},    {true, 16, {-0.1}, 14.4f, 16},
        {false, 16, {0.1}, 0, 18},    {false, 16, {0.02, 0.02, 0.02}, 0, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.smooth << " " << c.font << " " << c.steps.size());
        kivo_test::One_Window o;
        App& a = o.app;
        a.settings.vars.smooth_scroll = c.smooth;
        a.settings.vars.font_px = c.font;
        for (double amount : c.steps)
            touchscroll::sample_push(pinch_queue(a), {amount, touchscroll::Pinch_Changed, 0, 0});
        pinch_tick(a);
        EXPECT_EQ(a.wins.glide.on, c.smooth);
        if (c.smooth) { EXPECT_NEAR(a.wins.glide.target, c.target, 1e-4); }
        EXPECT_EQ(a.settings.vars.font_px, c.font_after);
        EXPECT_FALSE(a.wins.glide.gesture_ended);
        touchscroll::sample_push(pinch_queue(a), {0, touchscroll::Pinch_Ended, 0, 0});
        pinch_tick(a);
        EXPECT_EQ(a.wins.glide.gesture_ended, c.smooth);
    }
}

// A key line naming no key is refused: the action keeps its built-in chord, the person is told,
// and the line is written back as it stood (the settings file loses nothing).
TEST(Input, RefusedKeyLinesStayInTheFile) {
    Key_Maps m = keymaps_read("key.copy = Ctrl+Banana\nkey.paste = F9\n", false);
    EXPECT_EQ(m.keys.current[(size_t)Command::Copy], m.keys.defaults[(size_t)Command::Copy]);
    ASSERT_EQ(m.notes.size(), 1u);
    EXPECT_NE(m.notes[0].find("\"Ctrl+Banana\" is no key; copy keeps its keys"), std::string::npos);
    std::string text = key_lines_text(m, false);
    EXPECT_NE(text.find("key.copy=Ctrl+Banana\n"), std::string::npos) << text;
    EXPECT_NE(text.find("key.paste=F9\n"), std::string::npos) << text;
}

} // namespace
