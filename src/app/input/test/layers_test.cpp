// The layers of a window: for each pair of the window's own layers open at once, a press of the
// left button goes to the one drawn on top and Escape to the one asked first for keys, and the
// other stays as it was; a
// press beside a layer that does not hold the pointer reaches the split below; the focused
// split's own takers after them, each taking what the ones before it left, and the window's
// layers before all of them; the walks' rules for the pointer over a table of two layers that
// record what they are given; every layer that takes keys or characters in the orders that ask
// for them; and the wheel over each card, list and strip moving it by its own amount.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/activity/activity.h"
#include "src/app/calendar/calendar.h"
#include "src/app/cards/activity_card.h"
#include "src/app/cards/calendar_card.h"
#include "src/app/cards/notifications.h"
#include "src/app/find/find_bar.h"
#include "src/app/frame/frame.h"
#include "src/app/input/input.h"
#include "src/app/input/layers.h"
#include "src/app/input/mouse.h"
#include "src/app/input/test/queued_split.h"
#include "src/app/media/view.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/platform/platform.h"
#include "src/app/port/split_state.h"
#include "src/app/strip/tab_items.h"
#include "src/app/watch/ask.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/font_glide.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/scroll_bar.h"
#include "src/app/windows/status_prompt.h"
#include "src/app/windows/test/windows_fixture.h"
#include "term/host/snapshot.h"
#include "test/support/scratch.h"

namespace {

using namespace app;

struct Openable {
    const char* name; // as the table names it
    void (*open)(App&, Window&);
    bool (*is_open)(App&, Window&);
    bool escape_closes; // Escape closes it when it is on top
    bool click_closes;  // and so does a press outside it; both are then its
    bool takes_clicks;  // a press outside it is its own, or not (it goes below)
};

const Openable openable[] = {
    {"menu", [](App&, Window& w) { w.ui.menu_open = true; },
     [](App&, Window& w) { return w.ui.menu_open; }, true, true, true},
    {"palette", [](App&, Window& w) { w.ui.palette_open = true; },
     [](App&, Window& w) { return w.ui.palette_open; }, true, true, true},
    {"share sheet",
     [](App& app, Window& w) {
         watch_ask_of(app).open = true;
         watch_ask_of(app).window = &w;
     },
     [](App& app, Window&) { return watch_ask_of(app).open; }, false, false, true},
    {"notifications", [](App& app, Window&) { notif_state(app).open = true; },
     [](App& app, Window&) { return notif_state(app).open; }, true, false, false},
    {"alarm prompt", [](App&, Window& w) { w.ui.alarm_open = true; },
     [](App&, Window& w) { return w.ui.alarm_open; }, true, true, true},
    {"close question",
     [](App&, Window& w) {
         w.ui.confirm_open = true;
         w.ui.confirm_window = true;
     },
     [](App&, Window& w) { return w.ui.confirm_open; }, true, false, true},
};

int64_t index_of(const char* name, std::span<const Layer* const> all = window_layers()) {
    for (size_t i = 0; i < all.size(); ++i)
        if (std::string(all[i]->name) == name) return (int64_t)i;
    return -1;
}

void close_all(App& app, Window& w) {
    w.ui.menu_open = w.ui.palette_open = w.ui.alarm_open = w.ui.confirm_open = false;
    watch_ask_of(app).open = false;
    watch_ask_of(app).window = nullptr;
    notif_state(app).open = false;
}

TEST(Layers, TheTopOneTakesTheKeyAndTheClick) {
    for (const Openable& o : openable) {
        ASSERT_GE(index_of(o.name), 0) << o.name;
        ASSERT_GE(index_of(o.name, key_layers()), 0) << o.name;
    }
    for (const Openable& a : openable)
        for (const Openable& b : openable) {
            if (index_of(a.name) >= index_of(b.name)) continue;
            const Openable &below = a, &above = b;
            const std::string what = std::string(above.name) + " over " + below.name;
            kivo_test::One_Window f;
            Window& w = *f.w;
            // Motion and the wheel beside every card go to the one on top.
            close_all(f.app, w);
            below.open(f.app, w);
            above.open(f.app, w);
            w.pointer_x = w.pointer_y = 3;
            const Layer* moved = layers_motion(f.app, w, 3, 3);
            EXPECT_STREQ(moved ? moved->name : "none", above.name) << what << " (motion)";
            const Layer* wheeled = layers_wheel(f.app, w, 1, 3);
            EXPECT_STREQ(wheeled ? wheeled->name : "none", above.name) << what << " (wheel)";
            for (bool click : {false, true}) {
                // A click goes to the one drawn on top, Escape to the one asked first.
                const bool key_first =
                    index_of(above.name, key_layers()) > index_of(below.name, key_layers());
                const Openable& taker = click || key_first ? above : below;
                const Openable& other = &taker == &above ? below : above;
                if (click && !above.takes_clicks) continue;
                close_all(f.app, w);
                below.open(f.app, w);
                above.open(f.app, w);
                if (click) {
                    w.pointer_x = w.pointer_y = 3; // outside every card
                    mouse_button(f.app, w, button_left, action_press, 0);
                    mouse_button(f.app, w, button_left, action_release, 0);
                } else {
                    key_dispatch(f.app, w, keymap::key_escape, 0, glfw_press, 0);
                    char_dispatch(f.app, w, 0x1B);
                }
                const char* how = click ? " (click)" : " (Escape)";
                EXPECT_TRUE(other.is_open(f.app, w)) << what << how;
                if (click ? taker.click_closes : taker.escape_closes) {
                    EXPECT_FALSE(taker.is_open(f.app, w)) << what << how;
                }
            }
            close_all(f.app, w);
        }
}

// The Messages and Notes panel opened in the window (no job notes fetched): where it stands.
Np_Box messages_panel_open(kivo_test::One_Window& f) {
    f.app.settings.vars.messages_kivomail = false;
    notes_open(f.app, *f.w);
    return notes_panel_rect(f.app, *f.w);
}

// The tab list, which takes every press, over the Messages panel, which takes only what falls on
// it: a press on the panel or beside it is the list's, which closes, and the panel keeps the
// keyboard.
TEST(Layers, AnOpenTabListTakesThePressOverTheMessagesPanel) {
    kivo_test::Temp_Dir home;
    kivo_test::Env_Scope scope("KIVOTERM_HOME", home.path.c_str());
    struct Case {
        const char* what;
        bool on_panel;
        const char* taker;
        bool list_open, panel_focused;
    };
    const Case cases[] = {
        {"on the panel", true, "tab list", false, true},
        {"beside the panel", false, "tab list", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivo_test::One_Window f;
        Window& w = *f.w;
        const Np_Box r = messages_panel_open(f);
        ASSERT_FALSE(r.empty());
        ASSERT_TRUE(panel_win(f.app, w).focus);
        w.ui.list.open = true;
        w.ui.list.panel = {100, 100, 300, 300};
        w.pointer_x = c.on_panel ? (r.x0 + r.x1) / 2 : r.x0 - 50;
        w.pointer_y = (r.y0 + r.y1) / 2;
        const Layer* took = layers_pointer(f.app, w, button_left, action_press, 0);
        EXPECT_EQ(layers_pointer(f.app, w, button_left, action_release, 0), took);
        EXPECT_STREQ(took ? took->name : "none", c.taker);
        EXPECT_EQ(w.ui.list.open, c.list_open);
        EXPECT_EQ(panel_win(f.app, w).focus, c.panel_focused);
    }
}

// Over the Messages and Notes panel the wheel scrolls the panel; with Control held it sizes the
// text, as it does over a split.
TEST(Layers, ControlAndTheWheelSizeTheTextOverTheMessagesPanel) {
    kivo_test::Temp_Dir home;
    kivo_test::Env_Scope scope("KIVOTERM_HOME", home.path.c_str());
    struct Case {
        const char* what;
        uint8_t mods;
        bool sized;
    } cases[] = {
        {"plain", 0, false},
        {"with Control", term::Mod_Ctrl, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivo_test::One_Window f;
        Window& w = *f.w;
        const Np_Box r = messages_panel_open(f);
        ASSERT_FALSE(r.empty());
        w.pointer_x = (r.x0 + r.x1) / 2, w.pointer_y = (r.y0 + r.y1) / 2;
        w.mods = c.mods;
        const float before = text_size_now(f.app);
        wheel_input(f.app, w, 1);
        EXPECT_EQ(text_size_now(f.app) != before, c.sized);
    }
}

// A press beside the arrange note reaches the split under it; one on the note is the note's
// (on its button it acts); while a card that takes every press is up, neither reaches the split.
TEST(Layers, APressBesideALayerReachesTheSplitBelow) {
    struct Case {
        const char* what;
        bool close_question; // up over everything
        float x, y;
        bool note_untouched, focus_moves; // the note's press shows "Nothing to put back."
    };
    const Case cases[] = {
        {"beside the note", false, 100, 400, true, true},
        {"on the note's button", false, 150, 40, false, false},
        {"on the note beside its button", false, 60, 40, true, false},
        {"beside the note under the close question", true, 100, 400, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivo_test::One_Window f;
        Window& w = *f.w;
        split_focused(f.app, w, arrange::Split::Right);
        Pane* right = w.focused;
        ASSERT_TRUE(right && right->rect.x0 > 300);
        Arrange_Note& note = f.app.wins.note;
        note.shown = true;
        note.text = "Windows arranged.";
        note.action = "Put back";
        const float card[4] = {20, 20, 240, 60}, button[4] = {140, 28, 230, 52};
        std::copy(card, card + 4, note.card);
        std::copy(button, button + 4, note.button);
        if (c.close_question) {
            w.ui.confirm_open = w.ui.confirm_window = true;
            w.ui.confirm_card = {400, 300, 600, 400};
        }
        w.pointer_x = c.x, w.pointer_y = c.y;
        mouse_button(f.app, w, button_left, action_press, 0);
        mouse_button(f.app, w, button_left, action_release, 0);
        EXPECT_EQ(note.text == "Windows arranged.", c.note_untouched);
        EXPECT_EQ(w.focused != right, c.focus_moves);
    }
}

// A press beside a tab whose title is being edited ends the edit, keeping the text typed, and
// goes no further: the split under it keeps the focus and opens no menu, and the program in it
// hears no click.
TEST(Layers, APressBesideATitleBeingEditedOnlyEndsTheEdit) {
    struct Case {
        const char* what;
        int button;
    };
    const Case cases[] = {{"the left button", button_left}, {"the right button", button_right}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivo_test::One_Window f;
        Window& w = *f.w;
        split_focused(f.app, w, arrange::Split::Right);
        Pane* right = w.focused;
        ASSERT_TRUE(right && right->rect.x0 > 300);
        tab_rename_begin(f.app, w, 0);
        tab_rename_insert(w, 'x');
        w.pointer_x = 100, w.pointer_y = 400;
        mouse_button(f.app, w, c.button, action_press, 0);
        mouse_button(f.app, w, c.button, action_release, 0);
        EXPECT_EQ(w.ui.rename_index, -1);
        EXPECT_EQ(w.tabs[0]->name, "x");
        EXPECT_EQ(w.focused, right);
        EXPECT_FALSE(w.ui.menu_open);
    }
}

// A split's own controls: a left press on a question's button answers it (also with the status
// line off), another button or a release over the button goes no further (the right button would
// open the window menu in the split), and so for the keep-running button; the beacon's lamp hears
// the left button only. The release that ends a selection drag over one of them ends the drag.
TEST(Layers, TheSplitsControlsTakeTheirPresses) {
    enum Control { Clipboard_Deny, Agent_Deny, Keep, Lamp };
    struct Case {
        const char* what;
        Control control;
        int button, action;
        bool acted, menu;
        bool selecting = false; // a selection drag is under way
    };
    const Case cases[] = {
        {"clipboard question, left press", Clipboard_Deny, button_left, action_press, true, false},
        {"clipboard question, right press", Clipboard_Deny, button_right, action_press, false,
         false},
        {"clipboard question, left release", Clipboard_Deny, button_left, action_release, false,
         false},
        {"agent's question, left press", Agent_Deny, button_left, action_press, true, false},
        {"agent's question, right press", Agent_Deny, button_right, action_press, false, false},
        {"agent's question, left release", Agent_Deny, button_left, action_release, false, false},
        {"keep running, right press", Keep, button_right, action_press, false, false},
        {"lamp, left press", Lamp, button_left, action_press, true, false},
        {"lamp, left release", Lamp, button_left, action_release, false, false},
        {"lamp, right press", Lamp, button_right, action_press, false, true},
        {"clipboard question, release ending a selection", Clipboard_Deny, button_left,
         action_release, false, false, true},
        {"agent's question, release ending a selection", Agent_Deny, button_left, action_release,
         false, false, true},
        {"keep running, release ending a selection", Keep, button_left, action_release, false,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivo_test::Window_With_Split f(false, "");
        // The split as drawn: 80 x 24 cells of 10 x 20 pixels.
        static term::Snapshot drawn;
        drawn.cols = 80, drawn.rows = 24;
        f.app.wins.view.snapshot = [](App&, const Pane&) -> const term::Snapshot* {
            return &drawn;
        };
        f.app.wins.view.cell_size = [](App&, const Window&, const Pane&, int* cw, int* ch) {
            *cw = 10, *ch = 20;
        };
        Window& w = *f.w;
        layout_apply(f.app, w);
        Pane& p = *w.focused;
        ASSERT_FALSE(p.rect.empty());
        const bool sound = f.app.settings.vars.beacon_sound;
        Split_Ctl& sc = split_ctl(f.app.ctl.splits, p.id);
        if (c.control == Clipboard_Deny) p.clip_asks = 1;
        if (c.control == Agent_Deny) sc.ask = std::make_unique<Send_Ask>();
        Find_Box at;
        if (c.control == Clipboard_Deny || c.control == Agent_Deny) {
            // Without the status line its buttons, which lie under a question's, are gone; the
            // question's buttons stay.
            f.app.settings.vars.status_line = false;
            const Prompt_Buttons b = prompt_buttons(f.app, p, w.ui_scale);
            at = {b.box[2][0], b.box[2][1], b.box[2][2], b.box[2][3]};
        } else {
            at = status_button_rect(c.control == Keep ? Status_Button::Keep : Status_Button::Lamp,
                                    p.rect, w.ui_scale, f.app.settings.vars.padding, true);
        }
        // The lamp's place as its drawing leaves it.
        if (c.control == Lamp)
            p.lamp_rect[0] = at.x0, p.lamp_rect[1] = at.y0, p.lamp_rect[2] = at.x1,
            p.lamp_rect[3] = at.y1;
        w.pointer_x = (at.x0 + at.x1) / 2, w.pointer_y = (at.y0 + at.y1) / 2;
        w.mouse.selecting = c.selecting;
        mouse_button(f.app, w, c.button, c.action, 0);
        EXPECT_FALSE(w.mouse.selecting);
        const bool acted = c.control == Clipboard_Deny ? p.clip_asks == 0
                           : c.control == Agent_Deny   ? sc.ask == nullptr
                           : c.control == Lamp         ? f.app.settings.vars.beacon_sound != sound
                                                       : p.keep_running;
        EXPECT_EQ(acted, c.acted);
        EXPECT_EQ(w.ui.menu_open, c.menu);
    }
}

// The dividers are asked before a split's own controls: a left press on a divider's band moves
// the divider also where the band reaches over a split's scroll bar or its keep-running button,
// and the release that ends a divider's drag over such a button ends the drag. A press on the
// scroll bar of a split that does not have the focus is a press on that split: it takes the focus
// and its beacon stops.
TEST(Layers, TheDividersComeBeforeASplitsControls) {
    enum Place { Bar, Bar_Under_Band, Keep_Under_Band, Release_On_Keep };
    struct Case {
        const char* what;
        arrange::Split split;
        Place place;
        bool divider_dragged, bar_dragged, first_focused;
    };
    const Case cases[] = {
        {"the other split's scroll bar", arrange::Split::Right, Bar, false, true, true},
        {"the band over the scroll bar", arrange::Split::Right, Bar_Under_Band, true, false, false},
        {"the band over the keep-running button", arrange::Split::Down, Keep_Under_Band, true,
         false, false},
        {"a divider's drag released on the keep-running button", arrange::Split::Down,
         Release_On_Keep, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivo_test::Window_With_Split f(false, "");
        // The splits as drawn: 80 x 24 cells of 10 x 20 pixels, 500 lines of scroll-back.
        static term::Snapshot drawn;
        drawn.cols = 80, drawn.rows = 24, drawn.sb_lines = 500;
        f.app.wins.view.snapshot = [](App&, const Pane&) -> const term::Snapshot* {
            return &drawn;
        };
        f.app.wins.view.cell_size = [](App&, const Window&, const Pane&, int* cw, int* ch) {
            *cw = 10, *ch = 20;
        };
        f.app.settings.vars.scrollbar = 2; // always shown
        Window& w = *f.w;
        Pane* first = w.focused;
        split_focused(f.app, w, c.split);
        Pane* second = w.focused;
        ASSERT_NE(first, second);
        first->fx.beacon = true;
        const arrange::Rect band_edge = w.root->first->rect; // the band starts at its far edge
        const Find_Box keep = status_button_rect(Status_Button::Keep, first->rect, w.ui_scale,
                                                 f.app.settings.vars.padding, true);
        const Scrollbar_Box bar = scrollbar_box(first->rect.x1, first->rect.y0, first->rect.y1 - 24,
                                                20, drawn.rows, drawn.sb_lines, 0);
        float x = 0, y = 0;
        switch (c.place) {
        case Bar: x = (bar.track.x0 + bar.track.x1) / 2, y = first->rect.y0 + 100; break;
        case Bar_Under_Band: x = band_edge.x1 - 1, y = first->rect.y0 + 100; break;
        case Keep_Under_Band:
        case Release_On_Keep: x = (keep.x0 + keep.x1) / 2, y = band_edge.y1 - 1; break;
        }
        // Each point lies on the control it is about.
        if (c.place == Bar || c.place == Bar_Under_Band)
            ASSERT_TRUE(x >= bar.track.x0 && x < first->rect.x1 && y < bar.track.y1);
        else ASSERT_TRUE(keep.holds(x, y));
        if (c.place == Release_On_Keep) {
            // The drag begins in the band between the two splits, clear of every control.
            w.pointer_x = (band_edge.x0 + band_edge.x1) / 2, w.pointer_y = band_edge.y1 + 2;
            mouse_button(f.app, w, button_left, action_press, 0);
            ASSERT_NE(w.mouse.divider, nullptr);
            w.pointer_x = x, w.pointer_y = y;
            mouse_button(f.app, w, button_left, action_release, 0);
        } else {
            w.pointer_x = x, w.pointer_y = y;
            mouse_button(f.app, w, button_left, action_press, 0);
        }
        EXPECT_EQ(w.mouse.divider != nullptr, c.divider_dragged);
        EXPECT_EQ(first->bar_state == Scrollbar_State::Dragging, c.bar_dragged);
        EXPECT_EQ(w.focused == first, c.first_focused);
        EXPECT_EQ(!first->fx.beacon, c.first_focused);
    }
}

// The focused split's own takers, a second table after the window's layers: through the key
// and character dispatch, what each takes of what those before it left, what reaches the
// program, and the state of the one that took it.
TEST(Layers, TheSplitsTakersInTheirOrder) {
    using kivo_test::ctrl, kivo_test::shift, kivo_test::Event;
    enum Up : unsigned {
        None = 0,
        Key_Mode = 1,
        Find = 2,
        Palette = 4,
        Clipboard = 8,
        Menu = 16,
        Film = 32,
        Asking = 64,    // the close question stands
        Watching = 128, // the share sheet stands in this window
        Elsewhere = 256 // the share sheet stands in another window
    };
    struct Case {
        const char* what;
        unsigned up; // what is up before the events
        const char* settings;
        std::vector<Event> events;
        const char* bytes; // what the program got, in hex
        const char* state; // of the takers after them
    };
    const Case cases[] = {
        {"key mode takes the arrows", Key_Mode, "", {{keymap::key_up, 0}}, "", "key mode, tabs 1"},
        {"and its letters", Key_Mode, "", {{0, 0, 'k'}}, "", "key mode, tabs 1"},
        {"key mode before the bindings",
         Key_Mode,
         "key.new_tab = Up\n",
         {{keymap::key_up, 0}},
         "",
         "key mode, tabs 1"},
        {"the binding without key mode",
         None,
         "key.new_tab = Up\n",
         {{keymap::key_up, 0}},
         "",
         "tabs 2"},
        // Escape closes the palette; key mode, which Escape would leave, stays.
        {"a window's layer before key mode",
         Key_Mode | Palette,
         "",
         {{keymap::key_escape, 0}},
         "",
         "key mode, tabs 1"},
        // Key mode is asked before the window menu: Escape leaves key mode, the menu stays.
        {"key mode before the window menu",
         Key_Mode | Menu,
         "",
         {{keymap::key_escape, 0}},
         "",
         "menu, tabs 1"},
        {"a film in the split drops what is typed", Film, "", {{0, 0, 'x'}}, "", "tabs 1"},
        {"the find bar takes what is typed",
         Find,
         "",
         {{'X', 0}, {0, 0, 'x'}},
         "",
         "find x, tabs 1"},
        {"the find bar before the bindings",
         Find,
         "key.new_tab = Escape\n",
         {{keymap::key_escape, 0}},
         "",
         "tabs 1"},
        {"the binding without the find bar",
         None,
         "key.new_tab = Escape\n",
         {{keymap::key_escape, 0}},
         "",
         "tabs 2"},
        {"a bound key the find bar leaves runs its command",
         Find,
         "",
         {{'T', ctrl | shift}},
         "",
         "find , tabs 2"},
        {"what the find bar and the bindings leave goes nowhere",
         Find,
         "",
         {{keymap::key_f1 + 4, 0}},
         "",
         "find , tabs 1"},
        {"without the find bar, the program's",
         None,
         "",
         {{keymap::key_f1 + 4, 0}},
         "1b 5b 31 35 7e ",
         "tabs 1"},
        {"a bound key before the program",
         None,
         "",
         {{'T', ctrl | shift}, {0, 0, 'T'}},
         "",
         "tabs 2"},
        {"the bindings before paste",
         Clipboard,
         "key.new_tab = Ctrl+V\n",
         {{'V', ctrl}, {0, 0, 'v'}},
         "",
         "tabs 2"},
        {"Ctrl+V pastes the clipboard's text",
         Clipboard,
         "",
         {{'V', ctrl}, {0, 0, 'v'}},
         "70 61 73 74 65 64 ",
         "tabs 1"},
        {"into the find field while the bar has the keyboard",
         Find | Clipboard,
         "",
         {{'V', ctrl}, {0, 0, 'v'}},
         "",
         "find pasted, tabs 1"},
        {"Ctrl+V with nothing to paste is the program's",
         None,
         "",
         {{'V', ctrl}, {0, 0, 'v'}},
         "16 ",
         "tabs 1"},
        {"the close question keeps a letter, Ctrl+V and what is typed",
         Asking | Clipboard,
         "",
         {{'X', 0}, {0, 0, 'x'}, {'V', ctrl}, {0, 0, 'v'}, {0, 0, 'y'}},
         "",
         "asking, tabs 1"},
        {"the share sheet keeps a letter, Ctrl+V and what is typed",
         Watching | Clipboard,
         "",
         {{'X', 0}, {0, 0, 'x'}, {'V', ctrl}, {0, 0, 'v'}, {0, 0, 'y'}},
         "",
         "sharing, tabs 1"},
        {"another window's share sheet leaves what is typed here to the program",
         Elsewhere,
         "",
         {{0, 0, 'y'}},
         "79 ",
         "sharing, tabs 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivo_test::Window_With_Split f(false, c.settings);
        App& a = f.app;
        Window& w = *f.w;
        Pane& p = *w.focused;
        a.settings.vars.ctrl_v_paste = true;
        if (c.up & Key_Mode) key_mode_enter(a, w, p);
        if (c.up & Find) find_open(a, w, p);
        if (c.up & Palette) w.ui.palette_open = true;
        if (c.up & Menu) w.ui.menu_open = true;
        if (c.up & Asking) w.ui.confirm_open = w.ui.confirm_window = true;
        Window other;
        Watch_Ask& sheet = watch_ask_of(a);
        sheet.open = c.up & (Watching | Elsewhere);
        sheet.window = c.up & Watching ? &w : &other;
        Media_View film;
        if (c.up & Film) p.media = &film;
        // The desktop's clipboard, as the window system would hold it.
        static std::string board;
        board.clear();
        a.wins.sys.clip_get = [] { return board; };
        a.wins.sys.clip_set = [](const std::string& text) { board = text; };
        if (c.up & Clipboard) clip_set(a, "pasted");
        for (const Event& e : c.events) {
            if (e.key) key_dispatch(a, w, e.key, 0, glfw_press, e.mods);
            else char_dispatch(a, w, e.ch);
        }
        p.media = nullptr;
        const bool sharing = sheet.open;
        sheet = {};
        EXPECT_EQ(kivo_test::hex(f.taken()), c.bytes);
        std::string state;
        if (w.ui.confirm_open) state += "asking, ";
        if (sharing) state += "sharing, ";
        if (p.keys.on) state += "key mode, ";
        if (w.ui.menu_open) state += "menu, ";
        if (p.find) state += "find " + p.find->text + ", ";
        EXPECT_EQ(state + "tabs " + std::to_string(w.tabs.size()), c.state);
        if (c.up & Palette) { EXPECT_FALSE(w.ui.palette_open); }
    }
    // Every taker has a name of its own, in both tables.
    std::vector<std::string> names;
    for (std::span<const Layer* const> table : {window_layers(), split_layers()})
        for (const Layer* l : table) names.push_back(l->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

// A layer with a key procedure that is not in the key order never hears a key, and one with a
// character procedure outside the character order never gets what is typed; a layer in an
// order without the procedure would hold a place for nothing.
TEST(Layers, EveryTakerHasItsPlaceInTheKeyAndCharacterOrders) {
    auto holds = [](std::span<const Layer* const> order, const Layer* l) {
        return std::find(order.begin(), order.end(), l) != order.end();
    };
    for (std::span<const Layer* const> table : {window_layers(), split_layers()})
        for (const Layer* l : table) {
            SCOPED_TRACE(l->name);
            EXPECT_EQ(holds(key_layers(), l), l->key != nullptr);
            EXPECT_EQ(holds(char_layers(), l), l->character != nullptr);
        }
}

// Two layers that record what reaches them and take all of it: "below" covers (0, 0)-(100,
// 100), "above" (50, 50)-(150, 150).
struct Fake {
    Layer_Box box;
    bool modal = false;
};
Fake fakes[2];
std::vector<std::string> seen;

template <int N>
void note_seen(std::string_view what) {
    seen.push_back(std::string(N ? "above " : "below ") + std::string(what));
}
template <int N>
Take fake_key(App&, Window&, int, int) {
    note_seen<N>("key");
    return Take::Taken;
}
template <int N>
bool fake_pointer(App&, Window&, int, int action, int, float, float) {
    note_seen<N>(action == action_press ? "press" : "release");
    return true;
}
template <int N>
bool fake_motion(App&, Window&, float, float) {
    note_seen<N>("motion");
    return true;
}
template <int N>
bool fake_wheel(App&, Window&, float, float, double, double) {
    note_seen<N>("wheel");
    return true;
}
template <int N>
Layer_Box fake_covers(App&, Window&) {
    return fakes[N].box;
}
template <int N>
bool fake_modal(App&, Window&) {
    return fakes[N].modal;
}
template <int N>
void fake_elsewhere(App&, Window&, int) {
    note_seen<N>("elsewhere");
}
template <int N>
constexpr Layer fake_layer() {
    return {.name = N ? "above" : "below",
            .key = fake_key<N>,
            .pointer = fake_pointer<N>,
            .motion = fake_motion<N>,
            .wheel = fake_wheel<N>,
            .covers = fake_covers<N>,
            .modal = fake_modal<N>,
            .pressed_elsewhere = fake_elsewhere<N>};
}
constexpr Layer fake_rows[] = {fake_layer<0>(), fake_layer<1>()};
constexpr const Layer* fake_table[] = {&fake_rows[0], &fake_rows[1]};

TEST(Layers, ThePointerGoesToTheTopOneWhereItIsDrawn) {
    enum Event { Key, Click, Motion, Wheel };
    struct Case {
        const char* what;
        bool modal; // above
        float x, y;
        Event event;
        std::vector<std::string> want; // what reached the layers, in order
        bool taken = true;
    };
    const Case cases[] = {
        {"over both", false, 75, 75, Key, {"above key"}},
        {"over both", false, 75, 75, Click, {"above press", "above release"}},
        {"over both", false, 75, 75, Motion, {"above motion"}},
        {"over both", false, 75, 75, Wheel, {"above wheel"}},
        // Keys do not follow the pointer; the pointer's events beside the top layer go below.
        {"over below", false, 25, 25, Key, {"above key"}},
        {"over below", false, 25, 25, Click, {"above elsewhere", "below press", "below release"}},
        {"over below", false, 25, 25, Motion, {"above motion", "below motion"}},
        {"over below", false, 25, 25, Wheel, {"below wheel"}},
        {"over neither", false, 300, 300, Click, {"above elsewhere", "below elsewhere"}, false},
        {"over neither", false, 300, 300, Motion, {"above motion", "below motion"}, false},
        {"over neither", false, 300, 300, Wheel, {}, false},
        // A modal layer takes everything, wherever it falls.
        {"modal, over below", true, 25, 25, Click, {"above press", "above release"}},
        {"modal, over below", true, 25, 25, Motion, {"above motion"}},
        {"modal, over below", true, 25, 25, Wheel, {"above wheel"}},
        {"modal, over neither", true, 300, 300, Click, {"above press", "above release"}},
    };
    kivo_test::One_Window f;
    Window& w = *f.w;
    fakes[0].box = {0, 0, 100, 100};
    fakes[1].box = {50, 50, 150, 150};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " event " + std::to_string(c.event));
        fakes[1].modal = c.modal;
        seen.clear();
        w.pointer_x = c.x, w.pointer_y = c.y;
        bool taken = false;
        switch (c.event) {
        case Key:
            taken = layers_key(f.app, w, keymap::key_escape, 0, fake_table) != Take::Pass;
            break;
        case Click:
            taken = layers_pointer(f.app, w, button_left, action_press, 0, fake_table);
            EXPECT_EQ(!!layers_pointer(f.app, w, button_left, action_release, 0, fake_table),
                      taken);
            break;
        case Motion: taken = layers_motion(f.app, w, c.x, c.y, fake_table); break;
        case Wheel: taken = layers_wheel(f.app, w, 1, 3, fake_table); break;
        }
        EXPECT_EQ(seen, c.want);
        EXPECT_EQ(taken, c.taken);
    }

    // The layer that took a press takes the motion while the button is held, and the release,
    // wherever they fall; then the pointer's events go by where they fall again.
    fakes[1].modal = false;
    seen.clear();
    w.pointer_x = w.pointer_y = 120;
    EXPECT_EQ(layers_pointer(f.app, w, button_left, action_press, 0, fake_table), &fake_rows[1]);
    w.mouse.buttons = 1;
    w.pointer_x = w.pointer_y = 25;
    EXPECT_EQ(layers_motion(f.app, w, 25, 25, fake_table), &fake_rows[1]);
    EXPECT_EQ(layers_pointer(f.app, w, button_left, action_release, 0, fake_table), &fake_rows[1]);
    w.mouse.buttons = 0;
    EXPECT_EQ(layers_pointer(f.app, w, button_right, action_release, 0, fake_table), &fake_rows[0]);
    const std::vector<std::string> want = {"above press", "above motion", "above release",
                                           "below release"};
    EXPECT_EQ(seen, want);

    // The walk of the split's takers: the top one that takes a press or a release takes it,
    // wherever the pointer is, and nothing is held for it.
    seen.clear();
    w.pointer_x = w.pointer_y = 300;
    EXPECT_EQ(layers_pointer_first(f.app, w, button_left, action_press, 0, fake_table),
              &fake_rows[1]);
    EXPECT_EQ(w.mouse.layer_grab, -1);
    EXPECT_EQ(layers_pointer_first(f.app, w, button_left, action_release, 0, fake_table),
              &fake_rows[1]);
    EXPECT_EQ(seen, (std::vector<std::string>{"above press", "above release"}));
}

// One notch of the wheel at a point of the window over each card, list and strip that takes it:
// what it moves, by the amount of its own whatever `wheel_lines` says (moves jump to their end
// with smooth scrolling off).
TEST(Layers, TheWheelMovesEachOverlayByItsAmount) {
    struct Case {
        const char* what;
        void (*open)(App&, Window&);
        float x, y;    // the pointer
        float notches; // up positive
        float (*read)(App&, Window&);
        float want;
        // Where the pointer goes instead of (x, y), from what `open` laid out.
        void (*where)(App&, Window&, float* x, float* y) = nullptr;
    };
    auto cal_open = [](App& app, Window&) {
        Calendar_State& c = calendar_state(app);
        c.open.store(true);
        std::lock_guard<std::mutex> g(c.lock);
        c.rows.assign(40, Cal_Row{"event", "", "", "", "", false, 0, 0});
        c.scroll = 0;
    };
    auto cal_read = [](App& app, Window&) { return calendar_state(app).scroll; };
    auto notif_open_at = [](App& app, Window& w) {
        Notif_State& st = notif_state(app);
        st.open = true;
        st.window = w.id;
        st.card = {100, 100, 500, 500};
        st.scroll = 0;
        st.scroll_max = 1000;
    };
    auto notif_read = [](App& app, Window&) {
        // The glide runs to its end on the clock.
        Notif_State& st = notif_state(app);
        for (int i = 0; i < 200 && !st.glides.slots.empty(); ++i) {
            usleep(5000);
            uikit::glides_tick(st.glides, (double)monotonic_ns() / 1e9);
        }
        return st.scroll;
    };
    auto list_open = [](App&, Window& w) {
        uikit::Tab_List& l = w.ui.list;
        l.open = true;
        l.matches.assign(20, 0);
        l.row_height = 30;
        l.rows = {100, 100, 400, 400};
        l.scroll = 0;
    };
    auto strip_over = [](App&, Window& w) {
        uikit::Tab_Strip& s = w.ui.strip;
        s.mode = uikit::Tab_Mode::Scroll;
        s.bounds = {0, 0, 1002, 40};
        s.scroll = 100;
        s.scroll_max = 900;
    };
    auto share_open_list = [](App& app, Window& w) {
        Watch_Ask& a = watch_ask_of(app);
        a.open = true;
        a.window = &w;
        a.friends.assign(10, "friend");
        a.open_list = With;
        a.visible = 3;
        a.scroll = a.highlight = 0;
    };
    auto activity_open = [](App& app, Window&) {
        Activity_State& a = activity_state(app);
        a.open.store(true);
        std::lock_guard<std::mutex> g(a.lock);
        a.view_rows.assign(60, Act_Row{});
        a.view_stale = false;
        a.scroll = 0;
    };
    auto activity_read = [](App& app, Window&) { return activity_state(app).scroll; };
    auto activity_table = [](App& app, Window& w, float* x, float* y) {
        const Act_Layout l = act_layout_now(app, w);
        *x = (l.body.x0 + l.body.x1) / 2, *y = (l.body.y0 + l.body.y1) / 2;
    };
    auto activity_title = [](App& app, Window& w, float* x, float* y) {
        const Act_Layout l = act_layout_now(app, w);
        *x = (l.card.x0 + l.card.x1) / 2, *y = l.card.y0 + 4;
    };
    const Case cases[] = {
        {"calendar: three rows a notch", cal_open, 501, 300, -1, cal_read, 3 * 36},
        {"calendar: up at the top stays", cal_open, 501, 300, 1, cal_read, 0},
        {"palette: the row below", [](App&, Window& w) { w.ui.palette_open = true; }, 3, 3, -1,
         [](App&, Window& w) { return (float)w.ui.palette_selected; }, 1},
        {"palette: not above the first",
         [](App&, Window& w) { w.ui.palette_open = true, w.ui.palette_selected = 0; }, 3, 3, 1,
         [](App&, Window& w) { return (float)w.ui.palette_selected; }, 0},
        {"notifications: 48 px a notch", notif_open_at, 300, 300, -1, notif_read, 48},
        {"notifications: outside the panel, nothing", notif_open_at, 600, 600, -1, notif_read, 0},
        {"tab list: a row a notch", list_open, 200, 200, -1,
         [](App&, Window& w) { return w.ui.list.scroll; }, 30},
        {"tab list: the pointer beside it", list_open, 600, 600, -1,
         [](App&, Window& w) { return w.ui.list.scroll; }, 0},
        {"overflowing strip: 70 px a notch", strip_over, 300, 20, 1,
         [](App&, Window& w) { return w.ui.strip.scroll; }, 30},
        {"share sheet: the first shown row", share_open_list, 3, 3, -1,
         [](App& app, Window&) { return (float)watch_ask_of(app).scroll; }, 1},
        {"activity card: three rows a notch", activity_open, 0, 0, -1, activity_read, 3 * 30,
         activity_table},
        {"activity card: over its title, nothing", activity_open, 0, 0, -1, activity_read, 0,
         activity_title},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kivo_test::One_Window f;
        Window& w = *f.w;
        f.app.settings.vars.smooth_scroll = false;
        f.app.settings.vars.wheel_lines = 5;
        c.open(f.app, w);
        w.pointer_x = c.x, w.pointer_y = c.y;
        if (c.where) c.where(f.app, w, &w.pointer_x, &w.pointer_y);
        wheel_input(f.app, w, c.notches);
        EXPECT_FLOAT_EQ(c.read(f.app, w), c.want);
        calendar_state(f.app).open.store(false);
        activity_state(f.app).open.store(false);
        notif_state(f.app).open = false;
        watch_ask_of(f.app).open = false;
    }
}

} // namespace
