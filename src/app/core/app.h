// The program's records: the App, which holds everything the window program runs (what
// start-up decided, the command line, the parts' procedures, the hooks through which features
// reach the parts built on them, the settings, the control port, the windows and the features'
// own records), and the records of its windows, tabs and splits with each window's interaction
// state and the context that holds them with the window system, the renderer and the split
// views as the windows use them (GLFW, the CPU renderer and the view in the program; stand-ins
// in tests). Procedures: windows/manage.h (windows, tabs, splits), windows/session_file.h (the
// saved session), input/input.h (keys, characters, commands), frame/frame.h (the frame,
// drawing, callbacks, scripted runs); the few here are in app.cpp.
// Covered by src/app/windows/test/windows_test.cpp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "keymap/keymap.h"
#include "render/ui/ui_draw.h"
#include "src/app/core/bench_run.h"
#include "src/app/core/command_line.h"
#include "src/app/core/find_state.h"
#include "src/app/core/frame_clock.h"
#include "src/app/core/glide_state.h"
#include "src/app/core/subsystems.h"
#include "src/app/port/port.h"
#include "src/app/settings/config_watch.h"
#include "src/app/settings/desc.h"
#include "src/app/settings/key_bindings.h"
#include "src/arrange/layout.h"
#include "term/host/link.h"
#include "term/linemark.h"
#include "touchscroll/slots.h"
#include "touchscroll/touchscroll.h"
#include "touchscroll/trace.h"
#include "uikit/tabs.h"

namespace render {
struct Renderer;
}
namespace uikit {
struct Toast_Stack;
}
namespace term {
struct Session;
struct Snapshot;
} // namespace term

namespace app {

struct App;
struct Window;
struct Tab;
struct Pane;
struct Trig;
struct Media_View;   // src/app/media/view.h
struct Status_Facts; // src/app/windows/status_line.h

enum class Panel_Kind : uint8_t { None, Prefs, Question, Chat, People };

// A tab's colour; its name in the saved session is the lower-case word.
enum class Tag : uint8_t { None, Red, Orange, Yellow, Green, Teal, Blue, Purple, Pink };
inline constexpr int tag_count = 9;

enum class Scrollbar_State : uint8_t { Normal = 0, Hover = 1, Dragging = 2 };

enum class Tab_Mark : uint8_t { None, Done_Ok, Done_Failed, Agent, Alarm };

// A monitor's name and work area, in the window system's coordinates.
struct Monitor {
    std::string name;
    int x = 0, y = 0, w = 0, h = 0;
    int refresh = 0; // Hz; 0 unknown
};

// The window system as the windows use it.
struct Win_Sys {
    // A hidden window; null when it could not be made.
    void* (*create)(int w, int h, const char* title, bool focus_on_show) = nullptr;
    void (*destroy)(void* handle) = nullptr;
    void (*show)(void* handle) = nullptr;
    void (*hide)(void* handle) = nullptr;
    void (*focus)(void* handle) = nullptr;
    // Asks the window manager to draw the person's eye to the window (without focusing it).
    void (*attention)(void* handle) = nullptr;
    // The window's X11 window; 0 off X11.
    unsigned long (*x11_id)(void* handle) = nullptr;
    void (*set_title)(void* handle, const char* title) = nullptr;
    // The window's icon: w x h pixels of red, green, blue and alpha bytes.
    void (*icon)(void* handle, int w, int h, const uint8_t* rgba) = nullptr;
    // Asks the decorations the window manager draws for the theme's dark or light variant.
    void (*theme_variant)(void* handle, bool dark) = nullptr;
    // What the window system shows of the window before a frame is drawn (0xRRGGBB).
    void (*background)(void* handle, uint32_t rgb) = nullptr;
    void (*framebuffer_size)(void* handle, int* w, int* h) = nullptr;
    void (*pos)(void* handle, int* x, int* y) = nullptr;
    void (*set_pos)(void* handle, int x, int y) = nullptr;
    void (*size)(void* handle, int* w, int* h) = nullptr;
    void (*set_size)(void* handle, int w, int h) = nullptr;
    void (*size_limits)(void* handle, int min_w, int min_h) = nullptr;
    bool (*maximized)(void* handle) = nullptr;
    void (*maximize)(void* handle) = nullptr;
    void (*restore)(void* handle) = nullptr; // from maximised back to the window's own size
    bool (*iconified)(void* handle) = nullptr;
    // Nobody can see the window: iconified, or not viewable (unmapped, as window managers do
    // with the windows of another workspace).
    bool (*unseen)(void* handle) = nullptr;
    // Shown but wholly covered by the windows stacked above it (a compositor may show it again
    // without an exposure, so a caller that stops drawing asks again now and then).
    bool (*covered)(void* handle) = nullptr;
    float (*content_scale)(void* handle) = nullptr;
    bool (*should_close)(void* handle) = nullptr;
    void (*clear_should_close)(void* handle) = nullptr;
    // Whether the window system spoke of windows it no longer has since the last call (another
    // program destroyed one of ours), and whether this window is one of them.
    bool (*windows_lost)() = nullptr;
    bool (*destroyed)(void* handle) = nullptr;
    void (*frame_extents)(void* handle, int* l, int* t, int* r, int* b) = nullptr;
    // The given windows from the top of the window system's stack down (those it stacks).
    std::vector<void*> (*stacked)(const std::vector<void*>& handles) = nullptr;
    // on: the window fills the monitor holding its centre (the first when none holds it), at
    // that monitor's video mode; off: back to a window at x, y of w x h.
    void (*full_screen)(void* handle, bool on, int x, int y, int w, int h) = nullptr;
    bool (*is_full_screen)(void* handle) = nullptr; // put in full screen by full_screen
    // The monitor the window is on; false when none.
    bool (*monitor_of)(void* handle, Monitor* out) = nullptr;
    std::vector<Monitor> (*monitors)() = nullptr;
    void (*callbacks_set)(void* handle, App* app) = nullptr;
    // The text the keyboard layout prints on the key; empty when none.
    std::string (*key_name)(int key, int scancode) = nullptr;
    std::string (*clip_get)() = nullptr;
    void (*clip_set)(const std::string& text) = nullptr;
    double (*time)() = nullptr; // seconds of the window system's clock
    // Whether the pointer's first button is held now, asked of the server; true when unknown.
    bool (*primary_held)() = nullptr;
    // A panel window belongs to its owner: transient for it, kept out of the taskbar and the
    // pager (X11 only).
    void (*panel_hints)(void* panel, void* owner) = nullptr;
    // Whether the window system holds the panel window as the owner's (X11's transient-for).
    bool (*transient_of)(void* panel, void* owner) = nullptr;
    // Whether the window manager draws the window's title bar and border.
    void (*decorated)(void* handle, bool on) = nullptr;
    // The pointer on the screen (the root window's coordinates); false when unknown.
    bool (*pointer_screen)(int* x, int* y) = nullptr;
    // The pointer's shape over the window: 0 the default arrow, 1 the hand of clickable things.
    void (*cursor)(void* handle, int shape) = nullptr;
    // Sends the window wheel notches through the window system, as a mouse would (1 up, -1
    // down), for the scroll self-test; false when they could not be sent.
    bool (*wheel_send)(void* handle, const int* notches, int count) = nullptr;
    // Moves the window to a place or makes it almost transparent and lets the mouse through it
    // (test runs that must not be seen).
    void (*unseen_set)(void* handle) = nullptr;
};

// The renderer as the windows use it: a target per window and frames handed over per pass.
struct Gfx_Api {
    // Makes the window's target; the error text, empty on success.
    std::string (*target_new)(App&, Window&) = nullptr;
    // True once the target is freed (the renderer finished every frame that used it).
    bool (*target_free_poll)(App&, Window&) = nullptr;
    // The renderer cannot take a frame now (its drawing thread still works).
    bool (*busy)(App&) = nullptr;
    // Hands the window's batch over as a frame of w x h pixels; false when it was not drawn.
    bool (*frame)(App&, Window&, int w, int h) = nullptr;
    void (*pass_end)(App&) = nullptr;
    // The window system lost what the window showed: the next frame shows everything again.
    void (*lost)(App&, Window&) = nullptr;
    // Marks dirty every window whose last frame the renderer took but could not draw.
    void (*frames_lost)(App&) = nullptr;
    // Frames handed over so far, and how many of them are presented.
    int64_t (*handed)(App&) = nullptr;
    int64_t (*presented)(App&) = nullptr;
    // The presents a back end that times them has counted (Vulkan; -1 for the others), and
    // the gaps between them from a count on, in milliseconds, oldest first.
    int64_t (*present_count)(App&) = nullptr;
    std::vector<double> (*present_gaps)(App&, int64_t since) = nullptr;
    // The renderer's own record (its plan, for the frame-times card); null before it starts.
    render::Renderer* (*renderer)(App&) = nullptr;
    // Asks for the window's next frame as a PNG file: the answer text and whether it was taken.
    std::pair<std::string, bool> (*shot)(App&, Window&, const std::string& file) = nullptr;
    // The time between presents the GPU back end paces its frames by (0: no pacing); false on
    // the CPU renderer, which presents as frames come.
    bool (*present_interval)(App&, int64_t ns) = nullptr;
    // What the drawing keeps for the next frames (glyph masks, their tables), in bytes, and
    // letting it go while no frame is being drawn; the next frames make what they need again.
    int64_t (*kept_bytes)(App&) = nullptr;
    void (*idle_trim)(App&) = nullptr;
};

// The terminal views of the splits: their cell size and their drawing into the window.
struct View_Api {
    void (*cell_size)(App&, const Window&, const Pane&, int* w, int* h) = nullptr;
    // The current theme's terminal colours as a session takes them: the 256 palette entries,
    // then foreground, background and cursor (0xRRGGBB).
    void (*terminal_colours)(App&, uint32_t out[term::palette_size]) = nullptr;
    // The cell size of the terminal font at a text size in window pixels (the text-size glide).
    void (*cell_size_at)(App&, float px, int* w, int* h) = nullptr;
    // Draws the splits of the current window's current tab; true while one animates.
    bool (*draw)(App&, Window&, render::UI_Batch&) = nullptr;
    // Interface text at a baseline; the advance.
    float (*label)(App&, render::UI_Batch&, float x, float baseline, float px,
                   std::string_view text, render::UI_Color colour) = nullptr;
    // The same in the bold cut (the regular one when the family has none).
    float (*label_bold)(App&, render::UI_Batch&, float x, float baseline, float px,
                        std::string_view text, render::UI_Color colour) = nullptr;
    // The width of interface text.
    float (*label_width)(App&, float px, std::string_view text) = nullptr;
    // The same in the bold cut (the regular one when the family has none).
    float (*label_width_bold)(App&, float px, std::string_view text) = nullptr;
    // Interface text written by other people (names, messages): directional controls show as
    // chips and the text reads left to right unless it is right-to-left itself.
    float (*label_name)(App&, render::UI_Batch&, float x, float baseline, float px,
                        std::string_view text, render::UI_Color colour) = nullptr;
    // A paragraph's lines for a width in the interface face (render::wrap_lines).
    std::vector<std::string_view> (*wrap)(App&, std::string_view text, float px,
                                          float width) = nullptr;
    // Whether glyphs or fonts came since the windows were last drawn (taking it clears it).
    bool (*news)(App&, bool take) = nullptr;
    // Whether the colour emoji font is ready: interface text draws emoji in colour.
    bool (*emoji_ready)(App&) = nullptr;
    // Hands the glyphs and emoji placed since the last frame to the renderer's pages: a window
    // drawn with none of the splits' views (a panel's) does so before its frame.
    void (*glyphs_upload)(App&) = nullptr;
    // The split's view as last drawn; null before its first drawing.
    const term::Snapshot* (*snapshot)(App&, const Pane&) = nullptr;
    // The split's screen brought up to date from its session now, shown or not (the view's own
    // copy, which its next drawing starts from); null without a session or before the views.
    const term::Snapshot* (*screen)(App&, Pane&) = nullptr;
    // Told every text the status line draws, once drawn: its place rounded to whole pixels,
    // size, advance and colour (null: nobody listens).
    void (*text_hook)(App&, std::string_view text, float x, float y, float px, float advance,
                      render::UI_Color colour) = nullptr;
};

struct Tab {
    int64_t id = 0;
    std::string name;
    Tag tag = Tag::None;
    bool pinned = false;
    Window* window = nullptr;
    // Stale while the tab is its window's current tab: the window's working copies hold them.
    arrange::Layout_Node* root = nullptr;
    Pane* focused = nullptr;
    Pane* zoomed = nullptr;
    Tab_Mark mark = Tab_Mark::None;
    int64_t created_at = 0;
    // Listeners were told the tab closes before its splits went (the last one says it no more).
    bool closed_told = false;
};

// How late a split's view follows the offsets the smooth scroller asks of its session (a view
// in the session host answers after a round trip): the last offsets asked with their times.
struct View_Delay {
    static constexpr int asked_kept = 8;
    int64_t asked[asked_kept] = {}, asked_ns[asked_kept] = {};
    int64_t asked_count = 0;
    int64_t seen = -1;  // the view's offset last seen
    float estimate = 0; // seconds, 0 to 0.15
    // The scroll's speed in lines a second: smoothed, and over the last samples (time, lines).
    static constexpr int samples_kept = 16;
    double sample_t[samples_kept] = {}, sample_lines[samples_kept] = {};
    int64_t sample_count = 0;
    double smoothed = 0;
};

// Interface geometry kept between frames and stroked again only when its key changes.
struct Kept_Geometry {
    uint64_t key = 0;
    bool valid = false;
    render::UI_Batch batch;
    Kept_Geometry() = default;
    ~Kept_Geometry() { render::ui_batch_free(batch); }
    Kept_Geometry(const Kept_Geometry&) = delete;
    Kept_Geometry& operator=(const Kept_Geometry&) = delete;
};

// A split's working light, dimming and tint fade (effects/effects.h keeps them; all zero when
// the split is made), with what the control port and the agents tell about its work.
struct Split_Fx {
    bool busy = false;
    int64_t busy_since = 0, busy_candidate = 0; // monotonic ns
    bool status_seen = false;                   // an agent's working line at the last scan
    uint64_t scan_gen = 0;
    int64_t scan_ns = 0;
    bool hook_latch = false; // its agent reported its work state
    bool lit = false;
    float light = 0, dim = 0;
    double clock = 0;      // seconds
    int64_t last_pass = 0; // ns
    // Told by others: the agent's work state (1, 3 and 4 are working) and when it began, a
    // "play" deadline, the beacon and the attention flag.
    bool agent_split = false; // opened for an AI agent
    uint8_t agent_state = 0;
    int64_t agent_since = 0, play_until = 0;
    bool beacon = false, attention = false;
    int64_t beacon_since = 0;
    std::string beacon_why;
    // The fade-in of new error and warning bands.
    bool tint_primed = false, tint_fading = false;
    int64_t tint_last_line = 0, tint_first_line = 0, tint_fade_ns = 0;
};

// The memory the programs of a split hold, summed over its process tree once per published
// process table (windows/splitmem.cpp), with its last 30 values, oldest first.
struct Split_Mem {
    int64_t generation = 0;
    int64_t bytes = 0, programs = 0;
    uint64_t history[30] = {};
    int64_t samples = 0;
    bool fed = false; // a test feed wrote the history
};

// The command-block commands' work over several frames: an output to copy once its selection
// arrives, and the comparison of two outputs (stage 1: the earlier one is being selected, 2: the
// later one).
struct Block_Ops {
    bool copy_pending = false;
    int stage = 0;
    int64_t earlier = -1, later = -1; // block indices
    int64_t started_ns = 0;
    std::string earlier_text;
};

// Moving through a split's screen and scroll-back with the keyboard: the cursor (absolute line
// and column), the visual selection and where it began, a count and a two-key command being
// typed, the marks a to z, and the copy the next frame makes.
enum class Key_Visual : uint8_t { None = 0, Char = 1, Line = 2, Block = 3 };
struct Key_Mode {
    bool on = false;
    int64_t line = 0, col = 0;
    Key_Visual visual = Key_Visual::None;
    int64_t anchor_line = 0, anchor_col = 0;
    int64_t count = 0;
    uint32_t pending = 0;
    int64_t mark_line[26] = {}, mark_col[26] = {};
    bool mark_set[26] = {};
    bool follow_view = false;
    bool copy_request = false;
    int64_t copy_asked_ns = 0;
    // Where the last scroll of a key put the view (top line and lines scrolled back), while the
    // drawn view still shows the place it left (placed_from_*): the next frame draws it.
    bool placed = false;
    int64_t placed_top = 0, placed_back = 0, placed_from_top = 0, placed_from_back = 0;
};

// The calendar's rows as the status line reads them (time order, day headings among them; wall
// seconds), under `lock`, the calendar card's open flag and the button and chip as last drawn.
struct Calendar_Row {
    int64_t start = 0, end = 0;
    std::string title;
    bool heading = false;
};
struct Calendar_Chip {
    std::mutex lock;
    std::vector<Calendar_Row> rows;
    bool open = false;
    float button[4] = {}, chip[4] = {};
};

struct Pane {
    int64_t id = 0;
    std::atomic<term::Session*> session{nullptr};
    Tab* tab = nullptr;
    arrange::Rect rect; // the text area's box; empty when not shown
    std::string folder, program_name;
    std::string name;          // given by a workspace; empty for none
    std::string command;       // run with /bin/sh -c instead of a shell
    bool runs_command = false; // started with a command (that, or -e PROG), not a shell
    bool close_when_done = false;
    bool stay_open = false;       // still shown once its program ended (piped text)
    std::vector<std::string> env; // extra NAME=value entries
    std::atomic<bool> starting{false}, ended{false};
    std::string failure; // why the start failed; written before `starting` clears
    int64_t exit_code = -1;
    std::string exit_message; // a crash message that keeps the split open
    bool keep_running = false;
    // Its session was asked to be kept for a restart of this program (cleared when the
    // restart is refused); its keep value before that.
    bool restart_kept = false, keep_before = false;
    Kept_Geometry status_icons; // the status row's three buttons
    std::atomic<bool> shell_fell_back{false};
    // Its start took back a session the session host had kept (set by the start's thread,
    // taken by the frame, which marks the split kept running).
    std::atomic<bool> reattached{false};
    int64_t host_number = 0; // the session host's number of a kept session
    bool host_lost = false;  // its session ended with the session host (Enter starts anew)
    std::thread starter;
    bool first_split = false; // started by the start-up worker
    // Carried through the saved session for the features that own them.
    uint8_t alarm_kinds = 0;
    int64_t alarm_number = 0;
    std::string alarm_text;
    std::string media_resume;
    bool media_gone_close = false; // its own media is gone: it closes once it has a session
    // The alarm at work (cards/alarms.h): ringing, and what the frame last saw of the screen.
    struct Alarm_Run {
        bool ringing = false;
        uint8_t ringing_kind = 0, kinds_seen = 0;
        int64_t ring_ns = 0, set_ns = 0, snooze_until_ns = 0, last_output_ns = 0;
        int64_t bells_seen = -1, next_line = 0;
        bool scanning = false;
        uint64_t generation_seen = 0;
        // The quiet and exit watches told once (the quiet one again after new output).
        bool quiet_told = false, exit_told = false;
    } alarm_run;
    // Smooth scrolling of the view: position in pixels of scroll-back (lines x cell height).
    touchscroll::Scroller scroller;
    bool scroller_started = false;
    int64_t scroller_lines = 0;    // the view's line offset it last applied
    int64_t scroller_sb_lines = 0; // the scroll-back's line count then
    int scroller_cell_h = 16;
    double scroll_pos = 0; // the scroller's shown position in pixels of scroll-back
    View_Delay view_delay;
    // The find bar; none while it is closed.
    std::unique_ptr<Find_State> find;
    // The scroll bar: the last scroll (0 none), the pointer near it, and its press.
    int64_t scrolled_ns = 0;
    bool near_bar = false;
    int64_t bar_seen_offset = -1; // the view's line offset the bar last saw
    bool bar_in_view = false;     // the view drew the bar in this frame's pass
    // The terminal rows its view drew afresh and took from its row cache in its latest frame.
    int64_t rows_built = 0, rows_kept = 0;
    Scrollbar_State bar_state = Scrollbar_State::Normal;
    float bar_grab = 0; // where in the thumb a drag holds it, in pixels from its top
    std::string notice; // a short line over the split until the next key or press
    // A masked secret line shown for a moment: its absolute line (-1 none) and when.
    int64_t secret_shown_line = -1;
    Split_Mem mem;
    // Where the status line's left text ended and its right-hand group began, as last drawn.
    float status_left_end = 0, status_meters_at = 0;
    float status_working = 0; // 1 when the working words were drawn
    std::string status_working_text;
    float notif_rect[4] = {};     // the notification count on the line; zeros when none
    float lamp_rect[4] = {};      // the beacon lamp as last drawn
    float watch_rects[2][4] = {}; // the watch bar's two buttons as last drawn; zeros: none
    bool notes_lit = false, notes_badge = false; // the notepad button as the line last read it
    // Programs' requests to set the clipboard that wait for the person (the newest text waits;
    // clip_asks counts the requests since the person last answered), and the question's button
    // chosen by the keys (1 Allow, 2 Always, 3 Deny; 0 none).
    std::string pending_clipboard;
    int64_t clip_asks = 0;
    uint8_t prompt_choice = 0;
    int64_t secret_shown_ns = 0;
    Glide_Split glide; // while the text size glides
    Split_Fx fx;
    Block_Ops blocks;            // output copies and comparisons under way
    Media_View* media = nullptr; // a film or a sound shown in place of the terminal
    Key_Mode keys;               // key mode (input/keymode.cpp)
};

// The window menu's state: its page, where it was opened and drawn, the entries under the
// pointer, pressed and chosen by the keys, the link and tab it acts on, and its filter.
struct Menu_State {
    uint8_t page = 0; // a Menu_Page
    float at_x = 0, at_y = 0;
    uikit::Box card;
    bool compact = false;
    int64_t hover = -1, pressed = -1, selected = -1;
    std::string link;
    bool link_found = false; // the link came from the link finder, at this split and cell
    int64_t link_split = 0, link_col = 0, link_row = 0;
    int64_t tab = 0;
    bool filtering = false;
    std::string filter;
    int64_t g_pressed_ns = 0;   // the first G of a pair
    bool release_eaten = false; // the press that closed it was the menu's: so is its release
};

// A window's interaction state: the tab strip's keyboard use and the close confirmation.
struct Ui_Block {
    bool strip_focus = false;
    int64_t strip_cursor = -1; // -1: none; tabs, then the new-tab and tab-list buttons
    int64_t rename_index = -1;
    uikit::Tab_Edit rename; // the title being edited: its text, caret and whole selection
    uikit::Box rename_box;  // where the editor was last drawn, in the tab or floating
    uikit::Tab_List list;   // the tab list under the strip, filtered by what is typed
    // The command palette: its query, the chosen row, the scroll and where it was drawn.
    bool palette_open = false;
    std::string palette_query;
    int64_t palette_selected = 0, palette_first_row = 0, palette_page_rows = 1;
    uikit::Box palette_panel;
    std::vector<uikit::Box> palette_rows;
    int64_t palette_rects_base = 0, palette_pressed = -1;
    bool menu_open = false; // the window menu is shown
    Menu_State menu;
    uikit::Tab_Strip strip;        // where the strip was last laid out, its drag and double presses
    bool pressed_in_strip = false; // a press began on the strip and its release is the strip's
    int64_t strip_drawn_ns = 0;
    // How far the strip is shown (0 hidden to 1, sliding in from above the window's top) and the
    // value the splits are laid out for, which follows it once it arrives; the time of its last
    // step (monotonic ns; 0: not started, the setting's value stands for both).
    float strip_shown = 0, strip_laid = 0;
    int64_t strip_stepped_ns = 0;
    // The close confirmation: of a tab (its id), of one split of it (its id) or of the window.
    bool confirm_open = false, confirm_window = false, confirm_yes_focused = false;
    int64_t confirm_tab = 0, confirm_split = 0;
    uikit::Box confirm_card, confirm_buttons[2]; // as last drawn: "Close", "Cancel"
    // The alarm prompt: the text a split's alarm waits for, typed in a one-line field.
    bool alarm_open = false;
    int64_t alarm_split = 0;
    std::string alarm_typed;
    uikit::Box alarm_card;
};

// A window's pointer state: the click record, a selection drag, a press held back from a
// program that takes the mouse, and a divider drag.
struct Mouse_State {
    int clicks = 0; // 1 to 3
    int64_t press_ns = 0;
    int64_t press_col = -1, press_row = -1;
    const Pane* press_pane = nullptr;
    bool selecting = false;
    bool repeat_taken = false;
    bool held = false; // a left press held back from the program
    int64_t held_col = 0, held_row = 0;
    uint8_t held_mods = 0;
    bool drag_became_selection = false;
    arrange::Layout_Node* divider = nullptr; // being dragged
    int64_t status_hover = 0; // the status-line control under the pointer (status_row_hover)
    int64_t divider_press_ns = 0;
    int buttons = 0;                          // bits of the buttons down, for motion reports
    int64_t report_col = -1, report_row = -1; // the cell of the last motion report
    bool copy_pending = false;                // a smart pick waits for its release to be copied
    double line_rest = 0;                     // the part of a line not yet scrolled
    touchscroll::Scroll_Event wheel_event;    // the scroll event the layers are offered
    double zoom_rest = 0;                     // notches of Control+wheel not yet applied
    // The layer (its place in the window's layers) that took the press of this button, which
    // takes the motion while the button is held and its release; -1: none.
    int64_t layer_grab = -1;
    int layer_grab_button = -1;
    // A window without a title bar moved (or sized, by the right button) by the pointer: the
    // button that began it, the pointer on the screen and the window's place and size then.
    struct Window_Drag {
        bool on = false, moved = false, resize = false;
        int button = -1;
        int pointer_x = 0, pointer_y = 0;
        int x = 0, y = 0, w = 0, h = 0;
    } window_drag;
};

// What the frame-times card shows of a window's frames and keys: the newest in slot
// (count - 1) mod the size.
struct Frame_Record {
    static constexpr int64_t frames_kept = 64, keys_kept = 32;
    float build_ms[frames_kept] = {}, gap_ms[frames_kept] = {};
    int64_t count = 0;
    float key_ms[keys_kept] = {};
    int64_t key_count = 0;
    int64_t key_pending_ns = 0; // a key pressed whose frame is not shown yet
    int64_t key_serial = 0;     // the renderer's count of the frame that answers it (0: none yet)
    int64_t last_start_ns = 0;  // when the last frame's drawing began
    float card[4] = {};         // where the card was last drawn: left, top, right, bottom
    // The terminal rows of every split's latest frame, in all windows: drawn afresh and kept.
    int64_t rows_built = 0, rows_kept = 0;
    int64_t rows_stand_in = 0; // this window's rows showing stand-ins for glyphs still being made
};

struct Win_Target;

struct Window {
    int64_t id = 0;
    void* handle = nullptr;
    Win_Target* target = nullptr;
    Panel_Kind panel = Panel_Kind::None;
    float content_scale = 1, ui_scale = 1;
    bool dirty = false, state_dirty = false, redraw_again = false, held_back = false;
    bool close_now = false, background = false, shown = false, first_show = true;
    bool has_focus = false;
    // Its last drawing asked for glyphs or emoji that were not made yet: it is drawn again when
    // the glyph workers bring news. text_missing gathers it for a terminal window while it is
    // drawn: interface text and split rows that lack glyphs, fonts or emoji still to come.
    bool text_waiting = false, text_missing = false;
    int64_t created_at = 0, focused_at = 0, tab_switched_at = 0, shown_at = 0, last_activity = 0;
    // The cursor's blink counts from here: a key typed, a split focused, a tab shown (0: from
    // the showing).
    int64_t blink_start = 0;
    // The jump list's answer times: from an ask to its first answer and to its latest one (ms).
    float jump_first_answer_ms = 0, jump_later_answer_ms = 0;
    std::vector<Tab*> tabs;
    Tab* current_tab = nullptr;
    // Working copies of the current tab's tree, focused and zoomed split.
    arrange::Layout_Node* root = nullptr;
    Pane* focused = nullptr;
    Pane* zoomed = nullptr;
    // The normal geometry, for the saved session.
    int normal_x = 0, normal_y = 0, normal_w = 0, normal_h = 0;
    bool geometry_known = false, maximized = false;
    std::string monitor_name;
    int work_x = 0, work_y = 0;
    uint8_t mods = 0; // program modifier bits of the last key event
    float pointer_x = 0, pointer_y = 0;
    uint8_t pointer_mods = 0; // window-system modifier bits of the last button event
    int cursor_shape = 0;     // the pointer's shape as last set on the window (Win_Sys::cursor)
    Mouse_State mouse;
    std::string title; // as last set on the window
    int64_t title_applied_ns = 0;
    int64_t frames = 0; // frames drawn
    Frame_Record timing;
    bool edge = false; // side insets one pixel smaller, no outline at the top
    // The focused split's cursor blinks (set by drawing), and the blink phase last drawn.
    bool cursor_blinking = false, blink_drawn_on = true;
    render::UI_Batch batch;
    Ui_Block ui;
    Glide_Window glide; // while the text size glides
};

// What the saved session gave for one tab and one window.
struct Saved_Tab {
    std::string name;
    uint8_t tag = 0;
    bool pinned = false;
    std::string layout;
    std::vector<std::string> splits, alarms, media;
    // The splits' numbers (0: none saved): a split keeps its number for its session's life.
    std::vector<int64_t> ids;
    int64_t focus = 0, zoom = -1;
};

struct Saved_Win {
    int64_t x = 0, y = 0, w = 0, h = 0;
    bool maximized = false, position_known = false;
    std::string monitor;
    int64_t mx = 0, my = 0;
    bool monitor_known = false;
    std::vector<Saved_Tab> tabs;
    int64_t tab_active = 0;
    bool tabs_said = false; // "tabs" was read (0 after a session whose last tab was closed)
};

struct Saved_Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool valid = false;
};

// One entry of the shells list: its name and program.
struct Shell_Entry {
    std::string name, program;
    std::vector<std::string> args;
};

// The shells' versions, found by a thread of their own after the list is made; entries are
// only added. Shared, so the thread may outlive the windows.
struct Shell_Versions {
    mutable std::mutex lock;
    std::vector<std::pair<std::string, std::string>> by_name; // name, version
};
// The version found for a shell of the list; empty while unknown.
std::string shell_version_of(const Shell_Versions& v, std::string_view name);

// Whole files written on short-lived threads, newest text per path winning.
struct State_Writes {
    std::atomic<int64_t> generation{0};
    std::atomic<int64_t> pending{0};
    std::mutex lock; // every write and the written generations
    std::vector<std::pair<std::string, int64_t>> written;
    // Failures, reported by the main thread (taken under the lock); the first is also shown in
    // the window, once a run: what failed ("could not save PATH: WHY") and the sentence that
    // says what is saved again when.
    std::vector<std::pair<std::string, std::string>> failures;
    bool shown = false; // main thread
};

// A window the program placed itself (windows/placement.cpp): where it was meant to stand, the
// decoration offset found so far, whether it has been seen shown and until when it is watched.
struct Placement {
    void* handle = nullptr; // none: a free entry
    int x = 0, y = 0, off_x = 0, off_y = 0;
    bool seen = false;
    int64_t deadline_ns = 0;
};
struct Placements {
    Placement entries[8];
    int off_x = 0, off_y = 0; // the decoration offset the first shift showed
    bool offset_known = false;
};

// The scripted steps of a test run and their done flags.
struct Scripted {
    std::string typed; // escapes replaced
    bool typed_done = false, keys_done = false, history_done = false;
    bool shot_asked = false;
    bool wheel_done = false; // the scripted wheel step before a shot
    bool keep_done = false, scroll_done = false, glide_done = false, opened_done = false,
         menu_done = false;
    bool pressing = false; // the --keys are being pressed (meant for the program, not a card)
    // The scroll self-test: its notches sent (when, 0: not yet), how many came back, how many
    // of them as they were sent.
    int64_t selftest_sent_ns = 0;
    int selftest_seen = 0, selftest_right = 0;
};

// A screenshot of the current window's next frame that lacks no glyph, written as PNG.
struct Shot {
    bool wanted = false, in_flight = false;
    Window* window = nullptr;
    // From here on (monotonic) a frame with glyphs still being made waits shot_glyphs_wait_ns at
    // most; any_frame: the first frame as it comes, stand-ins and all.
    int64_t asked_ns = 0;
    bool any_frame = false;
    std::string file;
    std::vector<uint8_t> pixels; // BGRA, top row first
    int w = 0, h = 0;
    int64_t serial = 0; // the renderer's batch that carries the capture
    bool done = false, failed = false;
    // The writer thread's outcome while it runs: 0 writing, 1 written, 2 failed.
    std::shared_ptr<std::atomic<int>> writing;
};

// What arranging a window's tabs as splits can put back: the tabs as they were with their
// layouts and focused splits, the joints the arranging added, and the program's splits then.
struct Arrange_Undo {
    Window* window = nullptr; // none: nothing to put back
    int64_t at_ns = 0;
    Tab* merged = nullptr; // the tab that holds them all; the others are kept here
    std::vector<Tab*> tabs;
    std::vector<arrange::Layout_Node*> roots, joints;
    std::vector<Pane*> focused, zoomed, panes;
};

// The arrange note's record: its text and button, when it was shown and where it was drawn.
struct Arrange_Note {
    bool shown = false;
    std::string text, action; // action: the button's label, empty for none
    // What the button does: 1 puts arranged windows back, 2 undoes arranging tabs, 3 arranges
    // the tabs as splits.
    int kind = 0;
    int64_t shown_at = 0;
    float card[4] = {}, button[4] = {};
};
inline constexpr int64_t note_life_ns = 5'000'000'000, note_life_button_ns = 10'000'000'000;

// The windows rest, drawing nothing, while the displays are off or the session is locked: the
// flags, when the rest began (0: not resting), how many rests there were and how many frames
// were held back by them.
struct Display_Rest {
    bool displays_off = false, locked = false;
    int64_t since_ns = 0, rests = 0, held = 0;
};

// A tab carried off its window's strip: the window that follows the pointer (the tab's own
// window when it was alone there, else a new one holding it), where it came from, the window
// whose strip it is over with the place it would take, and the last pointer position.
struct Tear_State {
    bool on = false;
    bool held = false; // driven by the control port only: the pointer and keys leave it alone
    Window* carried = nullptr;
    Window* origin = nullptr;
    Tab* tab = nullptr;
    int64_t index = 0; // the tab's place in the origin window
    bool alone = false;
    int start_x = 0, start_y = 0;  // an alone window's position when the carry began
    double grab_x = 0, grab_y = 0; // the pointer from the carried window's corner
    Window* target = nullptr;
    int64_t slot = 0;
    float slot_x = 0; // the insertion mark in the target's framebuffer pixels
    bool hidden = false;
    double screen_x = 0, screen_y = 0;
    // The windows front to back as the window system stacked them when the carry began (or
    // was last moved by the control port): a window hides the strips of those behind it.
    std::vector<Window*> stack;
    // The carried window is still to be made, at the head of the next pass (an input handler
    // never makes a window), this size and under the pointer where the tab was grabbed.
    bool window_wanted = false;
    int window_w = 0, window_h = 0;
};

// A tab to move into another window (none: a new one) at a place (-1: after its current tab),
// carried out at the head of the next pass.
struct Tab_Move {
    Tab* tab = nullptr;
    Window* target = nullptr;
    int64_t slot = -1;
};

// The record the global key's thread shares with the frame: the key (an X11 key symbol and
// modifier mask) written before it starts, its stop flag, whether its grabs are in place, the
// count it raises once ready (waited on), and the flag a press sets (taken by the frame).
struct Hot_Key {
    uint64_t keysym = 0;
    uint32_t mask = 0;
    std::atomic<uint8_t> stop{0}, grabbed{0}, pressed{0};
    std::atomic<int32_t> ready{0};
};

// The quick terminal: a window dropped down from the top of the screen and hidden again by a
// global key (quick_key) or `ctl quick toggle`; the key text last applied and why it could not
// be taken, and the hot key's thread.
struct Quick_State {
    std::string applied, why;
    Window* window = nullptr;
    bool hidden = false;
    std::unique_ptr<Hot_Key> key;
    std::thread thread;
};

struct Wins {
    Win_Sys sys;
    Gfx_Api gfx;
    View_Api view;
    Calendar_Chip calendar;     // the status line's calendar button and what comes next
    void* gfx_state = nullptr;  // the renderer's own record
    void* view_state = nullptr; // the views' own record
    // The terminal font family the start-up worker loaded, until the views take it.
    std::atomic<void*> view_fonts{nullptr};

    std::vector<Window*> windows; // in the order they were opened
    std::vector<Window*> dying;   // closed, waiting for their targets to be freed
    Window* focused = nullptr;    // the window with the keyboard focus
    // The window whose question cards the question panel's own window shows: that window
    // draws none of them itself (frame/question_panel.cpp).
    const Window* question_elsewhere = nullptr;
    bool display_gone = false; // the display was lost: its windows keep what was last known
    std::vector<Pane*> panes;  // every split of every window, in the order they were made
    // The words new splits' output lines are marked by (none: no marks); effects/ sets them.
    std::shared_ptr<const term::Mark_Words> mark_words;
    int64_t window_counter = 0, tab_counter = 0, split_counter = 0;

    // The command the next split made by split_focused runs instead of the shell (`run`).
    std::string pending_command;
    // The environment entries the next split made takes (a workspace's first split).
    std::vector<std::string> pending_env;
    // The project workspace last refused until it is opened again (its path, a tab and its
    // fingerprint) and when.
    std::string ws_trust_pending;
    int64_t ws_trust_pending_ns = 0;

    bool new_window_request = false;
    Window* new_window_asker = nullptr;
    // The focused window's monitor was looked at (cleared by focus changes and moves), and the
    // monitor last seen there (its name).
    bool monitor_check_done = false;
    std::string monitor_seen;
    bool callback_frame = false; // a callback runs the frame
    // A press went to a program, or was held back for it, this pass: its release is looked for
    // before the rest of the pass (a tap or a quick click brings both at once).
    bool release_due = false;
    bool start_sessions = true; // tests that lay out without programs clear it
    bool windows_shown_at_start = false;

    // The saved session as read at start.
    std::string saved_folder;
    std::vector<Saved_Win> saved;
    int64_t front = 0;
    Saved_Rect panels[5];

    State_Writes writes;
    Arrange_Undo arrange_undo;
    Tear_State tear;
    std::vector<Tab_Move> tab_moves;
    Quick_State quick;
    Arrange_Note note; // shown after arranging (cards/note.cpp draws it)
    bool held = false;
    std::string held_text;
    int64_t hold_deadline = 0;

    // Keys.
    keymap::Keymap keys, tmux;
    std::vector<std::pair<std::string, std::string>> keys_refused; // kept as written
    bool right_alt_held = false;
    bool suppress_char = false;
    int64_t prefix_ns = 0; // when the tmux prefix was pressed; 0: none

    std::vector<Shell_Entry> shells;
    std::shared_ptr<Shell_Versions> shell_versions = std::make_shared<Shell_Versions>();
    // A shell chosen by the person opens a window in this folder at this time (0: none); the
    // splits' programs were last looked at for a shell that exec'd another at shell_names_ns.
    int64_t shell_window_ns = 0, shell_names_ns = 0;
    std::string shell_window_folder;
    std::string tools_dir;           // where kivosh and kivotool lie beside the program
    bool pictures_sandboxed = false; // kivotool there decodes pictures in its sandbox

    Scripted script;
    Placements placements;
    Shot shot;
    std::string private_clipboard; // the clipboard of test runs: the desktop's is never touched

    Bench_Run bench;
    int64_t first_frame_ns = 0; // when a window was first drawn; 0: not yet
    // What the drawing keeps for its next frames (bytes), and since when it has kept that much:
    // it is let go idle_trim_ns after it last changed.
    int64_t kept_bytes = 0, kept_since_ns = 0;
    bool whole_frame_marked = false; // the memory trace's first frame with no glyph missing
    double last_fraction_time = -1;  // seconds: the last scroll offset that was not whole
    // The scroll trace (KIVOTERM_SCROLL_TRACE, or the "scroll_trace" file's first line).
    bool trace_decided = false;
    touchscroll::Recorder trace;
    // The panels' scrollers that move, keyed by the panels' offsets (core/panel_scroll.h).
    touchscroll::Scroller_Set scrollers;
    // The time the animations of the frame read, and the refresh rate it paces by
    // (core/frame_clock.h).
    Frame_Clock clock;
    Refresh_Cache refresh;
    Font_Glide glide; // the text size gliding to a new value, for every window
    Display_Rest rest;
};

// Window-system buttons and actions.
inline constexpr int button_left = 0, button_right = 1, button_middle = 2;
inline constexpr int action_release = 0, action_press = 1;
// Two presses at most this far apart count as one double click (ns).
inline constexpr int64_t double_click_ns = 400'000'000;

// Sizes of the layout, after the settings (scale 1).
inline constexpr int tab_strip_height = 40;
inline constexpr int status_line_height = 24;

// The session host's moves asked by this program: one at a time.
struct Host_Moves {
    std::atomic<bool> asking{false};
    std::atomic<bool> stop{false}; // the program is ending: waits end early
    std::mutex lock;
    std::string last;   // the last request's outcome
    std::string notice; // a refusal of the automatic move, for the window once
    // A split's start asked for the session host and ran outside it (the host did not start),
    // and whether the window was told so (once a run).
    std::atomic<bool> host_failed{false};
    bool host_failed_told = false;
    std::thread automatic, asked;
    // The sessions the program before a restart asked the session host to keep for this
    // one, released as their splits attach; the monotonic time the list was read.
    std::vector<uint32_t> unkeep;
    int64_t unkeep_read_at = 0;
};

// What start-up decides and the features read.
struct Start_State {
    bool fresh_start = false;    // the saved session is neither read nor written, this run only
    bool quit_requested = false; // main thread only: the loop ends after this pass
    std::atomic<uint8_t> sigterm_seen{0};
    // The session host's mode: SIGINT and SIGHUP end it in order, as SIGTERM does; the signal
    // it was sent (0: none yet).
    std::atomic<uint8_t> host_mode{0};
    std::atomic<int> stop_signal{0};
    // A client sub-command runs: no loop takes a SIGTERM, so it ends the process at once.
    std::atomic<uint8_t> sub_command{0};
    std::string start_folder; // the first split's folder; empty: the default
    Start_Agent agent;
    Start_Tab tab;
    Command_Id startup_command = Command_Id::None;
    std::string from_file, workspace_name;
    bool overlay = false;
    bool pipe_watch = false;
    bool stderr_kept = true;
    std::string host_socket_override; // the session host's path in a development or test run
    int64_t start_ns = 0;
    std::atomic<int> run_failed{0}; // the exit status when the -e program could not start
};

// The window system as the loop uses it: GLFW in the program, a stand-in in tests.
struct Window_System {
    bool (*init)() = nullptr;
    void (*wait)(double seconds) = nullptr;
    void (*poll)() = nullptr;
    // Looks for the window system's next events without sleeping until one comes or until_ns
    // (monotonic) passes, and hands out what came.
    void (*look)(int64_t until_ns) = nullptr;
    void (*post_empty)() = nullptr; // safe from any thread
    void (*terminate)() = nullptr;
    bool (*shift_held)() = nullptr; // at start, on X11
    // After init: when the connection to the display is lost, ending(user) is called once on
    // the main thread to keep what must be kept; then the process ends with status 1 and a
    // line on standard error (nothing can go on without the display).
    void (*display_lost_set)(void (*ending)(void* user), void* user) = nullptr;
};

// A feature's own record held by the App while its type stays the feature's: made at the
// feature's first use (held_get, where the type is complete), freed with the App through the
// procedure given then.
template <class T>
struct Held {
    T* p = nullptr;
    void (*free)(T*) = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (p) free(p);
    }
};
template <class T>
T& held_get(Held<T>& h) {
    if (!h.p) {
        h.p = new T();
        h.free = [](T* t) { delete t; };
    }
    return *h.p;
}

// The records of features that the App holds for them (each feature's own file defines it).
struct Prefs_Panel;
struct History_View;
struct Jump_List;
struct Notif_State;
struct Job_List;
struct Hints_State;
struct Report_Card;
struct Strip_Tip;
struct Cloud_State;
struct Effects_State;
struct Activity_State;
struct Media_State;
struct Arrange_State;
struct Notes_Panel;
struct Calendar_State;
struct Watch_State;
struct People_State;
struct Scene_State;
struct Pinch_State;
struct Repo_Asks;
struct Question_Panel;
struct Link_Shared;
struct Rules_Editor;
struct Held_Reports;
struct History_Shared;
struct Watchdog;

// What the features reach of the parts that are built on them: carrying out a command as its
// key would and handing a press or a motion to the pointer's road (the input), the height of
// the job card over the splits (the jobs), whether the history recorder runs (the history).
// The program fills them at start (input/input.h: hooks_fill); left empty, as tests that do not
// need them leave them, each does nothing (and answers 0 or false).
struct Hooks {
    void (*command_run)(App&, Window&, Command) = nullptr;
    void (*mouse_button)(App&, Window&, int button, int action, int mods) = nullptr;
    void (*mouse_motion)(App&, Window&, float x, float y) = nullptr;
    float (*job_card_height)(App&, Window&) = nullptr;
    // The width a side panel at the right takes from the splits (the Messages and Notes panel).
    float (*panel_reserve)(App&, Window&) = nullptr;
    // A split's shell moved to another folder of this computer (for folder jumping).
    void (*folder_visit)(App&, std::string_view folder) = nullptr;
    // Ends the media a split shows, as the split goes.
    void (*media_close)(App&, Pane&) = nullptr;
    // A press at a point of the window offered to the toasts; true when one took it.
    bool (*toast_click)(App&, Window&, float x, float y) = nullptr;
    // A person's avatar disc (initials on a colour of the name) centred at a point.
    void (*avatar_draw)(App&, render::UI_Batch&, std::string_view name, bool square, float x,
                        float y, float radius) = nullptr;
    // The split that runs a job, searched from the end of the job list; 0 when none.
    int64_t (*job_split)(App&, std::string_view job_id) = nullptr;
    // Fires a rule by hand in the split (the rules editor's "Fire it now").
    void (*rule_fire)(App&, Trig&, Pane&) = nullptr;
    // Reads the rules the first time, with what the agent coach adds to the built-in ones.
    void (*rules_load)(App&) = nullptr;
    // Ends the split's share or watch before its session goes (the watch worker feeds it).
    void (*watch_close)(App&, Pane&) = nullptr;
    // Hands the job cards to the state writer (jobs/jobs.cpp; nothing before they were read).
    void (*jobs_save)(App&) = nullptr;
    // Whether the split shows a friend's terminal (the saved session keeps no such split).
    bool (*split_watching)(App&, const Pane&) = nullptr;
    // Adds what the features above the windows know of a split to its status line's facts.
    void (*status_facts)(App&, Pane&, Status_Facts&) = nullptr;
    // A left press on the split's watch-bar button 1 (stop, cancel, close or watch) or 2
    // (decline).
    void (*watch_bar_press)(App&, Pane&, int button) = nullptr;
    // The control command `panel` on the question panel (frame/question_panel.cpp): its line
    // of the list, and the verbs that act on its window; the answer and whether it is a success.
    std::pair<std::string, bool> (*question_panel_ctl)(
        App&, const std::vector<std::string>& words) = nullptr;
    // A panel's window while it is open (Preferences, the question panel, the chat, the people
    // panel; null otherwise), and a key or a typed character given to a window as the window
    // system gives it (frame/callbacks.cpp): `chord --panel` presses keys in a panel's window.
    Window* (*panel_window)(App&, Panel_Kind) = nullptr;
    void (*window_key)(App&, Window&, int key, int action, int mods) = nullptr;
    void (*window_char)(App&, Window&, uint32_t code_point) = nullptr;
    // Whether the window's pointer input is held back for its question shown in the question
    // panel (with press, the panel is given the keyboard).
    bool (*question_holds)(App&, void* handle, bool press) = nullptr;
    // A window closed: the panels it owned are given to another (none when none is left).
    void (*panels_owner_gone)(App&, const Window& gone, Window* to) = nullptr;
    // The beacon fired on a split with the reason (a notice's title), and the step after the
    // person's input: the focused split's beacon stopped without a word and its alarm quieted.
    void (*beacon_fire)(App&, Pane*, std::string_view why) = nullptr;
    void (*input_seen)(App&, Window&) = nullptr;
    // A split's beacon stopped and its alarm quieted (a press on the beacon's lamp).
    void (*split_quiet)(App&, Pane*) = nullptr;
    // How long the effects' passes of the last frames took ("no frames yet" before the first).
    std::string (*effects_cost)(App&) = nullptr;
    // The terminal's terminfo entry source, offered to ssh computers that lack it.
    const char* terminfo_entry = nullptr;
};

struct App {
    Start_State st;
    Command_Line cl;
    Subsystems sub;
    Hooks hooks;
    Window_System ws;
    Settings_Ctx settings;
    Ctl_Port ctl;
    Config_Watch watch;
    bool watch_started = false;
    int64_t settings_loaded_mtime_ns = 0; // of the settings file read at start
    Wins wins;                            // the windows, tabs and splits
    std::string exe_path;                 // the program's own file, resolved at start
    term::Host_Links links;               // the link to the session host
    std::thread host_warm;                // finds or starts the host at start
    std::thread startup;                  // the start-up worker
    std::thread fonts_ahead; // the terminal font family, read beside the window's start
    Host_Moves moves;        // the session host moved to this build
    int64_t passes = 0;      // passes of the main loop so far
    // The test hang: once, S seconds of sleep on the main thread (KIVOTERM_HANG_TEST).
    double hang_test_s = 0;
    int64_t hang_test_ref_ns = 0;
    bool hang_test_done = false;
    // The features' own records (last, so they go before the rest of the App).
    Held<Prefs_Panel> prefs_panel;   // prefs/window.cpp
    Held<History_View> history_view; // history/panel_view.cpp
    Held<Jump_List> jump_list;       // history/jump_list.cpp
    Held<Notif_State> notif;         // cards/notifications.cpp
    Held<Watch_State> watch_state;   // watch/watch.cpp
    Held<Job_List> jobs;             // jobs/jobs.cpp
    Held<uikit::Toast_Stack> toasts; // cards/toasts.cpp
    Held<Effects_State> effects;     // effects/effects.cpp
    Held<Hints_State> hints;         // links/hints.cpp
    Held<Report_Card> report;        // strip/report.cpp
    Held<Strip_Tip> strip_tip;       // strip/tab_items.cpp
    Held<Cloud_State> cloud;         // account/account.cpp
    Held<Activity_State> activity;   // activity/activity.cpp
    Held<Media_State> media;         // media/view.cpp
    Held<Notes_Panel> notepanel;     // notepanel/panel.cpp
    Held<Calendar_State> calendar;   // cards/calendar_card.cpp
    Held<People_State> people;       // people/people.cpp
    Held<Scene_State> scenes;        // scenes/scenes.cpp
    Held<Arrange_State> arrange;     // windows/arrange.cpp
    Held<Pinch_State> pinch;         // input/pinch.cpp
    Held<Repo_Asks> repo_asks;       // prompt/repo.cpp
    Held<Rules_Editor> rules;        // prefs/rules.cpp
    Held<Held_Reports> held_reports; // input/mouse.cpp
    Held<Watchdog> watchdog;         // watchdog/watchdog.cpp
    // The history recorder (history/recorder.cpp), made once by whichever thread is first.
    Held<History_Shared> history_rec;
    std::once_flag history_made;
    Held<Question_Panel> question; // frame/question_panel.cpp
    // The opened links' answers, shared with the workers that open them (links/links.cpp).
    std::shared_ptr<Link_Shared> link_answers;
};

// Wakes a main loop blocked in its wait; safe from any thread, a no-op before the window
// system is up (app.cpp).
void main_wake();
// The window system's wake that main_wake calls (null: none, as before it is up or once it is
// down); the wake is the process's one window system's, so it stays out of the App.
void main_wake_set(void (*wake)());
// A wheel offset, for the splits and for Preferences (app.cpp): a fraction makes it precise; a
// whole one within 0.3 s after a fraction stays so.
bool scroll_precise(double y, double now, double* last_fraction_time);
// Exchanges the byte with 1 and answers the old value.
uint8_t flag_raise(std::atomic<uint8_t>* flag);

} // namespace app
