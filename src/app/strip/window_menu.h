// The window menu: a card of entries opened at a point (Shift+F10 or the Menu key at the
// cursor, a right click on a split, a right click on a tab for that tab's page), with pages
// that replace its content in place, a type-to-filter line and the keys of the key style.
// Entries are built afresh from live state at every use, so what is drawn is what runs.
// Entry points: menu_entries, menu_open, menu_entry_at, menu_row_height, menu_action_run,
// menu_key, menu_char, menu_move, menu_entries_text, menu_focus_text, menu_click, menu_draw,
// tag_colour.
// Covered by src/app/strip/test/window_menu_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/ui/ui_draw.h"
#include "src/app/settings/themes.h"
#include "uikit/menu.h"

namespace app {

struct Layer;
struct App;
struct Window;
struct Pane;

enum class Menu_Page : uint8_t {
    Main = 0,
    View = 1,
    Tab_Window = 2,
    Theme = 3,
    Shell = 4,
    Alarm = 5,
    Alarm_Quiet = 6,
    Alarm_Snooze = 7,
    Tab = 8,
    Tab_Colour = 9,
    Tab_Windows = 10,
};

enum class Entry_Kind : uint8_t {
    Action = 0,
    Page = 1,
    Choice = 2,
    Back = 3,
    Sep = 4,
    Heading = 5
};

enum class Menu_Action : int64_t {
    Report = 0,
    Watch_Share = 1,
    Watch_Stop = 2,
    Restart_Keeping = 3,
    Send_To_Agent = 4,
    Claude_Split = 5,
    Keep_Going = 6,
    Copy = 7,
    Paste = 8,
    Select_All = 9,
    Larger = 10,
    Smaller = 11,
    Frame_Times = 12,
    Start_Fresh = 13,
    Split_Right = 14,
    Split_Down = 15,
    Close_Split = 16,
    Zoom_Split = 17,
    Keep_Running = 18,
    Tmux_Keys = 19,
    Right_Alt = 20,
    AI_Control = 21,
    Our_Commands = 22,
    Preferences = 23,
    Palette = 24,
    Open_Link = 25,
    Copy_Link = 26,
    Alarm_Match = 27,
    Alarm_Stop = 28,
    Find = 29,
    Tab_New = 30,
    Tab_Duplicate = 31,
    Tab_Rename = 32,
    Tab_Pin = 33,
    Tab_Close = 34,
    Tab_Close_Others = 35,
    Tab_Close_Right = 36,
    Split_To_Tab = 37,
    Arrange_Windows = 38,
    Win_New = 39,
    Tab_To_New_Window = 40,
};

struct Menu_Entry {
    Entry_Kind kind = Entry_Kind::Action;
    std::string label, hint;
    bool enabled = true, on = false;
    Menu_Page page = Menu_Page::Main; // of a Page entry
    int64_t action = 0;               // an Action's Menu_Action, a Choice's value
    bool has_swatch = false;
    Colour swatch;
    bool toggle = false; // shows its `on` as a switch
};

// The filter holds this many bytes of UTF-8, whole characters only.
inline constexpr size_t menu_filter_max = 48;

// The entries of the window's page, filtered while filtering.
std::vector<Menu_Entry> menu_entries(App& app, Window& w);
// The menu of the tab the window menu was opened on (empty when that is no tab): its items,
// with a note on each that is disabled for a reason the person may not see.
uikit::Menu tab_menu(App& app, Window& w);
// Opens on Main at a window point, taking the link under it.
void menu_open(App& app, Window& w, float x, float y);
// Opens at the focused split's cursor (at the pointer without a focused split), the keyboard
// on the first entry (ringed also when it is dimmed, and then Enter runs nothing).
void menu_open_at_cursor(App& app, Window& w);
// Opens on the page that moves the current tab to another window, its first entry chosen:
// below the tab in the strip when the strip shows, else at the cursor. Nothing with one window.
void menu_open_tab_windows(App& app, Window& w);
// Opens on a tab's page, below the tab strip.
void menu_open_tab(App& app, Window& w, int64_t tab, float x, float y, float strip_bottom);
// The entry under a window point, against the card as last drawn; -1 for none.
int64_t menu_entry_at(App& app, Window& w, float x, float y);
float menu_row_height(Entry_Kind kind, float scale, bool compact);
void menu_action_run(App& app, Window& w, int64_t index);
void menu_key(App& app, Window& w, int key, int mods);
// A typed character: true when the menu took it.
bool menu_char(Window& w, uint32_t cp);
void menu_move(Window& w, const std::vector<Menu_Entry>& entries, int direction);
// One line per entry: kind, label and "on" or "off" for enabled, tab separated; "closed".
std::string menu_entries_text(App& app, Window& w);
// `ctl menu --focus`: "closed", or "open", the page, the keyboard's entry, its kind and label
// ("-1", "-" and nothing when the keyboard is on none).
std::string menu_focus_text(App& app, Window& w);
// A press (true) or release at the window's pointer; every one is the menu's while it is open.
void menu_click(App& app, Window& w, bool press);
void menu_pointer_move(App& app, Window& w);
void menu_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t, float width, float height);
// A colour tag's colour (tags 1 to 8), fixed to contrast 3 against the background.
Colour tag_colour(int tag, bool dark, Colour background);
// "None", "Cherry", ... for tags 0 to 8.
const char* tag_label(int tag);

// The link at a window point of split p: an OSC 8 target, else what the link finder reads
// in the row (then `found`, with its cell).
struct Menu_Link {
    std::string text;
    bool found = false;
    int64_t col = 0, row = 0;
};
Menu_Link menu_link_at(App& app, Window& w, Pane& p, float x, float y);
// The lower right corner of the split's cursor cell; false without a view.
bool cursor_point(App& app, Window& w, const Pane& p, float* x, float* y);

// The window menu: its row among the window's layers (src/app/input/layers.cpp orders them).
extern const Layer window_menu_layer;

} // namespace app
