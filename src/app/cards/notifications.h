// The notifications list: a popover hanging from a split's bell, the count of notifications
// on its status line (or from the focused split), that lists the waiting notifications with an
// action and a "Dismiss" button each and, with two or more, "Dismiss all"; the list shown for a
// split while the pointer rests on its count; the keys and presses the list takes; and the
// `notifications` control command. The items are the account's notifications (its poll keeps
// them following the inbox) and the ones a test home seeds (`notifications seed KIND [DATA]`).
// Entry points: notif_state,
// notif_action_label, notif_texts, notif_rows, notif_place, notif_tip_step, notif_open, notif_act,
// notif_drop, notif_drop_all, notif_key, notif_mouse, notif_draw, ctl_notifications. Covered by
// src/app/cards/test/notifications_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ctl/answer.h"
#include "uikit/glides.h"
#include "uikit/paint.h"

namespace app {

struct Layer;
struct App;
struct Window;
struct Pane;

struct Notif_Item {
    int64_t id = 0;
    std::string kind, data; // data: a JSON object
    int64_t created = 0;
};

enum class Notif_Hit_Kind : uint8_t { Panel = 0, Action = 1, Dismiss = 2, Dismiss_All = 3 };

struct Notif_Hit {
    uikit::Box box;
    Notif_Hit_Kind kind = Notif_Hit_Kind::Panel;
    int64_t index = -1;
};

struct Notif_State {
    bool open = false;
    int64_t window = 0; // the id of the window whose overlay shows it
    uikit::Box anchor;  // empty: hangs from the window's focused split
    uikit::Box card;    // as last drawn
    int64_t chosen = 0;
    bool keys_used = false;
    float scroll = 0, scroll_max = 0;
    uikit::Glide_Set glides; // the wheel's glide of `scroll`
    bool hint = false;
    uint64_t hover_key = 0, hint_shut = 0;
    double hover_since = 0;
    std::vector<Notif_Hit> hits;
    bool pressed = false;
    Notif_Hit_Kind pressed_kind = Notif_Hit_Kind::Panel;
    int64_t pressed_index = -1;
    bool swallow_release = false;
    std::vector<Notif_Item> test;
};

Notif_State& notif_state(App& app);

// "Open", "Accept", "Message" or "Review" for the kinds that have an action; empty otherwise.
std::string_view notif_action_label(std::string_view kind);
// The title (the kind when there is none) and the body of an item.
struct Notif_Texts {
    std::string title, body;
};
Notif_Texts notif_texts(const Notif_Item& item);

// One item as the list lays it out: its texts, the body in lines at the text column, its
// action label and its height in pixels.
struct Notif_Row {
    Notif_Texts texts;
    std::vector<std::string> lines;
    std::string_view action;
    float height = 0;
};
std::vector<Notif_Row> notif_rows(uikit::Painter& p, const std::vector<Notif_Item>& items,
                                  float width);
// The list's rectangle for `wanted` pixels of height hanging from the anchor in a window of
// W x H: below it when that fits, above when that fits or has more room, else below.
uikit::Box notif_place(const uikit::Box& anchor, float wanted, float width, float W, float H,
                       float scale);
// The width of the list in a window `W` wide.
float notif_width(float W, float scale);

// The wait before the list shows for a bell under the pointer: given that bell (0: none, or
// the list is open), the time and whether the left button is down, whether it shows now.
bool notif_tip_step(Notif_State& st, uint64_t bell, double now, bool left_down, bool menu_open);
// The key of a bell rectangle (never 0).
uint64_t notif_bell_key(const uikit::Box& bell);
// The count of notifications on a split's status line (its bell), as last drawn; empty
// without one.
uikit::Box notif_bell_rect(const App& app, const Pane& p, float scale);

std::vector<Notif_Item>& notif_items(App& app);
// Opens the list over the window when items wait; false when none do.
bool notif_open(App& app, Window& w, const uikit::Box& anchor);
void notif_close(App& app);
void notif_act(App& app, int64_t index);
void notif_drop(App& app, int64_t index);
void notif_drop_all(App& app);
// A key while the list is open (every key is then the list's); false when it is closed.
bool notif_key(App& app, Window& w, int key, int mods);
// Wheel notches (up positive) at the pointer while the list is open: inside its panel the list
// glides round(48 s) a notch; outside it the notches go nowhere. False when it is closed.
bool notif_wheel(App& app, Window& w, double notches);
// A press or release of `button`; true when the list took it.
bool notif_mouse(App& app, Window& w, int button, bool press);
// The list and the tip, inside the window's overlay.
void notif_draw(App& app, Window& w, float width, float height);
// True while the tip waits to show (frames must keep coming).
bool notif_waiting(const App& app);
ctl::Answer ctl_notifications(App& app, Window& w, const ctl::Words& words);

// The notifications list: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer notifications_layer;

} // namespace app
