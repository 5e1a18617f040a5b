// The tab strip's kit layer, which knows nothing of windows or programs: its layout from one
// record per tab (natural and minimum widths, fit, squeeze or scroll, the width cap found by
// bisection and eased by a spring, scrolling the current tab into view, the buttons), the hit
// test, swapping neighbours while a tab is dragged, and what a press or a pointer motion means
// (a Tab_Event the window carries out). Entry points: tabs_layout, tabs_glide_step, tabs_hit,
// tab_close_rect, tabs_swap, tabs_press, tabs_motion, tabs_release, tabs_one_line; and the tab
// list, the panel under the strip that filters the tabs by what is typed (tab_fold,
// tab_list_refresh, tab_list_place, tab_list_row_at, tab_list_move in tab_list.cpp); the
// one-line editor the title editor and the list's filter share (tab_edit_insert, tab_edit_key,
// tab_edit_prev, tab_edit_next in tab_list.cpp). Covered by uikit/test/tabs_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uikit/paint.h"

namespace uikit {

enum class Tab_Mark : uint8_t { None = 0, Done_Ok = 1, Done_Failed = 2, Agent = 3, Alarm = 4 };

// One tab as the strip shows it, built by the window each frame.
struct Tab_Item {
    int64_t key = 0;
    std::string title, subtitle;
    std::string label; // what the tab list searches: title, folder, program, colour, agent
    uint8_t tag = 0;   // colour tag, 0 none
    bool pinned = false;
    Tab_Mark mark = Tab_Mark::None;
    float pulse = 0;    // the mark's animation phase, 0 to 1
    std::string badge;  // the agent working in the tab, drawn in a pill after the title
    std::string tip;    // lines split at "\n"
    std::string detail; // the tab list row's second line: folder and number of splits
    uint8_t text_option = 0;
};

enum class Tab_Event_Kind : uint8_t {
    None = 0,
    Open,
    Close,
    Rename_Begin,
    Rename_Done,
    Move,
    Menu,
    New,
    List_Toggle,
    Tear_Start,
    Empty_Double,
    Leave,
};

struct Tab_Event {
    Tab_Event_Kind kind = Tab_Event_Kind::None;
    int64_t index = 0; // Open, Close, Rename_*, Menu, Tear_Start; Move: from
    int64_t to = 0;    // Move
    Vec2 at{};         // Menu: the window point
};

enum class Tab_Hit_Kind : uint8_t { Outside = 0, Empty, Body, Close, New, List, Left, Right };
struct Tab_Hit {
    Tab_Hit_Kind kind = Tab_Hit_Kind::Outside;
    int64_t index = 0;
};

enum class Tab_Mode : uint8_t { Fit = 0, Squeeze = 1, Scroll = 2 };

// The strip's state, one per window.
struct Tab_Strip {
    // The width cap's spring.
    double cap = 0, cap_velocity = 0, cap_target = 0;
    bool cap_ready = false;
    bool hold = false; // after a close by mouse: tabs keep their width under the pointer
    float held_cap = 0, cap_scale = 0;
    Box bounds;
    std::vector<Box> tabs, homes; // with slide offsets and the drag applied; without
    std::vector<float> natural, min, widths, offsets;
    Box viewport; // scroll mode only
    Box new_rect, list_rect, left_rect, right_rect;
    float scroll = 0, scroll_max = 0;
    int64_t scrolled_for = -2;
    Tab_Mode mode = Tab_Mode::Fit;
    int64_t squeezed = 0;
    bool can_left = false, can_right = false;
    float content_width = 0;
    float scale = 1;
    Vec2 pointer{};
    bool pointer_in = false, pointer_down = false;
    bool current_cut = false; // the current tab's title did not fit when last drawn
    // Dragging a tab.
    bool drag_armed = false, drag_moved = false;
    int64_t drag_index = -1;
    Vec2 press{};
    float grab = 0, drag_x = 0;
    // Double presses.
    double last_click_time = -1;
    int64_t last_click_target = -1; // a tab, -2 the empty strip
};

// Width of text at a size in the interface face, regular or bold.
using Text_Measure = float (*)(void* user, std::string_view text, float size, bool bold);

// Lays the strip out in `bounds` (the whole strip, already slid in): widths, mode, scroll,
// rectangles. `current` is the current tab's index (-1 none).
void tabs_layout(Tab_Strip& s, const std::vector<Tab_Item>& items, int64_t current,
                 const Box& bounds, float scale, Text_Measure measure, void* user);
// Moves the width cap toward its target and decays slide offsets; true while either moves.
bool tabs_glide_step(Tab_Strip& s, double dt);
Tab_Hit tabs_hit(const Tab_Strip& s, Vec2 p);
// A tab's close button; empty for a bad index.
Box tab_close_rect(const Tab_Strip& s, int64_t index);
// Exchanges neighbours i and i + 1 during a drag; the tab jumped over slides back from where
// it was drawn.
void tabs_swap(Tab_Strip& s, int64_t i, bool moving_left);

// A press (buttons: 0 left, 1 right, 2 middle) at the strip's pointer at time `now` seconds,
// with the pointer already recorded. The event; `taken` false when the press was outside.
Tab_Event tabs_press(Tab_Strip& s, int button, double now, int64_t current, bool* taken);
// Pointer motion with the tabs' pinned flags: drag steps, a tear, or nothing.
Tab_Event tabs_motion(Tab_Strip& s, Vec2 p, const std::vector<Tab_Item>& items);
// The button went up: the drag ends and the dragged tab takes its place.
void tabs_release(Tab_Strip& s);

// A tab name as one line: control characters and runs of white space become one space, and
// the ends are trimmed ("a\n\tb " is "a b"); at most 256 bytes, cut at a character boundary.
std::string tabs_one_line(std::string_view text);

// ---- the one-line editor (tab_list.cpp) ----

// A title being edited, or the tab list's filter: UTF-8 text, the caret (a byte index on a
// character boundary) and whether the whole text is selected.
struct Tab_Edit {
    std::string text;
    int64_t cursor = 0;
    bool all = false;
};

// The editor's keys do not depend on the key style.
enum class Tab_Key_Style : uint8_t { Plain = 0, Vim = 1, Emacs = 2 };

// The modifier bits of an editing key beside its key code (low 32 bits).
inline constexpr int64_t tab_key_command = int64_t(1) << 32; // Control or Super
inline constexpr int64_t tab_key_shift = int64_t(1) << 40;
inline constexpr int64_t tab_key_alt = int64_t(1) << 48;

// Types one character at the caret (the whole text goes first when it is selected); false for
// control characters. A value that is no Unicode scalar is typed as U+FFFD.
bool tab_edit_insert(Tab_Edit& e, uint32_t cp);
// Backspace, Delete, Left, Right, Home and End (GLFW key codes) without Control, Super or Alt;
// false for any other key.
bool tab_edit_key(Tab_Edit& e, int64_t key);
// The start of the character before `index` (0 at the start), and the end of the character at
// `index` (at most the length).
int64_t tab_edit_prev(std::string_view text, int64_t index);
int64_t tab_edit_next(std::string_view text, int64_t index);

// ---- the tab list (tab_list.cpp) ----

struct Tab_List {
    bool open = false;
    Tab_Edit filter;
    std::vector<int64_t> matches; // tabs whose text holds every word of the filter, in order
    std::string last_filter;      // the filter `matches` was made for
    int64_t last_count = -1;      // and the number of tabs; -1 makes it again
    int64_t row = 0;              // the chosen row, into matches
    float scroll = 0, row_height = 0;
    Box panel, field, rows; // where it was last placed
    bool bring_row = false; // the chosen row is scrolled into view at the next placing
};

// Lower case with the accents of Latin letters taken off ("Café Ünïcode" is "cafe unicode").
std::string tab_fold(std::string_view text);
// The matches for the filter and the tabs (searched in each label, or in the title and
// subtitle of a tab without one); only when either
// changed unless forced. A changed filter chooses the first row, or the current tab's row
// when the filter is empty, and scrolls it into view.
void tab_list_refresh(Tab_List& l, const std::vector<Tab_Item>& items, int64_t current, bool force);
// The panel's place in a window of width × height under a strip ending at strip_bottom, by
// the strip's list button (`anchor`, empty when it has none).
void tab_list_place(Tab_List& l, const Box& anchor, float width, float height, float strip_bottom,
                    float scale);
// The row under a point, -1 when none.
int64_t tab_list_row_at(const Tab_List& l, Vec2 p);
// Chooses a row and scrolls it into view, in the rows the window last had room for (at most
// 12), and again once the rows are placed; the wheel's scroll in between is left alone.
void tab_list_move(Tab_List& l, int64_t to);

} // namespace uikit
