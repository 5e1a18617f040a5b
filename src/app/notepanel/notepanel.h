// The Messages and Notes panel inside a window: its rectangle (a side panel at the right or a
// wide one over the window), its per-frame upkeep of the message list, its drawing (frame,
// tab strip with the unread badge, header buttons, the Messages tab's reader, empty state,
// notice card, list and undo line) and its keys and presses. The message list itself is
// src/app/messages. Files: panel.cpp (state, rectangle, tick, keys, presses), draw.cpp
// (drawing). Entry points: notepanel_state, notes_panel_rect, notes_open, notepanel_tick,
// notepad_shown, notepad_badge, messages_draw, messages_key, messages_char, note_card_click.
// Covered by src/app/notepanel/test/notepanel_test.cpp and
// src/app/program/test/messages_window_test.py (the panel under Xvfb).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "markdown/markdown.h"
#include "render/ui/ui_draw.h"
#include "src/app/messages/list.h"
#include "src/app/notepanel/notepad.h"
#include "uikit/glides.h"

namespace app {

struct Layer;
struct App;
struct Window;
struct Theme;

struct Np_Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool holds(float x, float y) const { return x0 <= x && x < x1 && y0 <= y && y < y1; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

struct Row_Hit {
    Np_Box box;
    int64_t index = -1; // -1: a day header
};

// What a window's panel shows.
struct Panel_Win {
    uint8_t mode = 0; // 0 none, 1 side panel, 2 wide panel
    bool focus = false;
    bool wide_last = false; // shown wide the last time
    bool smooth = true;     // moves glide (smooth_scroll on, and no less motion asked)
    bool text_drag = false; // a press in the notes editor's text moves the caret with the pointer
};

// A message row as last laid out: its wrapped title and preview for a text width and size. Laying
// out 10,000 rows afresh every frame would take the frame's whole time; only the rows whose
// message, width or day changed are redone. One string holds the title the lines were made of,
// then the title's lines and the preview's, each ended by a line feed (no line holds one), so a
// row costs one allocation.
struct Row_Cache {
    int64_t file_time = 0;
    bool read = false;
    float width = 0, size = 0;
    std::string text;
    size_t title_len = 0, title_lines = 0;
    float height = 0;
    std::string_view title_text() const { return std::string_view(text).substr(0, title_len); }
    // The line that starts at *at in text (the first at title_len), moving *at past it.
    std::string_view line(size_t* at) const {
        const size_t s = *at, e = text.find('\n', s);
        *at = e + 1;
        return std::string_view(text).substr(s, e - s);
    }
};

// One laid-out row of the list: a day header (index -1) or a message with its lines.
struct List_Row {
    int64_t index = -1;
    std::string day;
    const Row_Cache* cache = nullptr; // a message row's lines
    float height = 0;
};

// A note's box in the sidebar or among the chips.
struct Note_Box {
    Np_Box box;
    int64_t index = -1;
};

// Where a drawn Markdown block begins (its first baseline cursor) and its source line.
struct Block_Top {
    float y = 0;
    int64_t line = 0;
};

struct Notes_Panel {
    Messages msgs;
    Notepad pad;
    std::vector<Note_Box> note_boxes;
    // The open note's headings in the wide panel's sidebar as last drawn (index into heads).
    std::vector<Note_Box> head_boxes;
    // The open message's links as last drawn.
    struct Link_Box {
        Np_Box box;
        std::string url;
    };
    std::vector<Link_Box> links;
    // How far the open message can scroll and how tall its view is, as last drawn.
    float reader_extent = 0, reader_view = 0;
    // How far a touchpad's pull past an end shifts the list and the open message (their
    // scrollers' bands, whole pixels), set before each drawing.
    float list_band = 0, reader_band = 0;
    // The list's, the reader's and the notes' offsets while they glide.
    uikit::Glide_Set glides;
    bool ready = false;
    std::unordered_map<int64_t, Panel_Win> wins; // by window id
    // What the last drawing left for the presses and keys.
    Np_Box tabs[2]; // Notes, Messages
    Np_Box sidebar, undo_button;
    Np_Box list_view; // the list's viewport
    float content_height = 0;
    std::vector<Row_Hit> hits;
    std::unordered_map<std::string, Row_Cache> rows;
    // The list's layout as last made, and what it was made for: while none of it changes, a
    // frame only draws the rows in view.
    std::vector<List_Row> layout;
    float layout_height = 0;
    uint64_t layout_version = ~0ull;
    std::string layout_find;
    float layout_width = 0, layout_size = 0;
    int64_t layout_day_lo = 1, layout_day_hi = 0; // the local day of the labels
    // The status line's notepad badge: notes changed while no window showed the panel (what the
    // notes list looked like when last seen), and whether a message is unread (for `version`).
    bool notes_badge = false;
    std::string notes_seen;
    int64_t notes_list_ns = 0; // the notes list's reading that `notes_seen` holds; 0: none yet
    bool any_unread = false;
    uint64_t unread_version = ~0ull;
};

Notes_Panel& notepanel_state(App& app);
Panel_Win& panel_win(App& app, const Window& w);

// Colours of the panel from the theme, by the roles the drawing names.
struct Panel_Colours {
    render::UI_Color background, foreground, accent, caret, selection, line;
    render::UI_Color names[6]; // theme slots 9 to 14
    bool dark = true;
    render::UI_Color panel, border, text, dim; // derived
};
Panel_Colours panel_colours(const Theme& t);

// Text at a baseline in the interface face (bold when asked and there is one); the advance.
struct Np_Painter {
    render::UI_Batch* b = nullptr;
    float scale = 1;
    std::function<float(float x, float baseline, float px, std::string_view text,
                        render::UI_Color c, bool bold)>
        text;
    std::function<float(float px, std::string_view text, bool bold)> width;
    float px(float n) const;
};

// The panel's rectangle in window pixels; empty without a panel.
Np_Box notes_panel_rect(App& app, Window& w);
float notes_panel_width(float framebuffer_width, float scale);
// The header's two button squares (A: wide or side panel, B: close) for the content area.
void list_hit_row(float x0, float y0, float x1, float scale, Np_Box* a, Np_Box* b);
// How far the splits give way to a side panel at the right.
float notes_panel_reserve(App& app, Window& w);

// Shows or hides the panel of the window.
void notes_open(App& app, Window& w);
// Shows the window's panel on its Notes tab with the file open (a file outside the notes
// folder as plain text); the reason when the file cannot be read, else empty.
std::string notes_open_file_in(App& app, Window& w, const std::string& path);
// Once per frame: the list and fetch schedule; marks the window when something changed.
void notepanel_tick(App& app);
// The status line's notepad button: lit while the window shows the panel; its badge while
// notes changed unseen or a message is unread.
bool notepad_shown(App& app, const Window& w);
bool notepad_badge(App& app);

// Drawing, with the painter the window's faces give.
void messages_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t);
void messages_draw_with(Notes_Panel& np, const Panel_Win& pw, const Np_Painter& p,
                        const Panel_Colours& c, Np_Box rect, float pointer_x, float pointer_y,
                        bool kivomail, uint8_t shadow_level, int64_t now_wall_ns,
                        int64_t now_raw_ns, bool* again);
// The list alone (as the Messages tab draws it under its header).
void list_draw(Notes_Panel& np, const Np_Painter& p, const Panel_Colours& c, Np_Box r,
               float pointer_x, float pointer_y, bool kivomail, uint8_t shadow_level,
               int64_t now_wall_ns);

// Markdown blocks drawn from the baseline cursor y between l and right, under the batch's clip;
// links go to np.links (the one under the pointer to hovered_link), each block's top to tops
// when given. Stops past bottom unless whole (then only what shows is drawn). Gives where the
// blocks end.
float md_body_draw(Notes_Panel& np, const Np_Painter& p, const Panel_Colours& c,
                   const std::vector<markdown::Block>& blocks, float l, float right, float y,
                   float bottom, float pointer_x, float pointer_y, int64_t* hovered_link,
                   std::vector<Block_Top>* tops, bool whole);

// The Notes tab below the header (notes_draw.cpp): cx is the content's left edge, then the
// tab strip's right end and header button A's left edge.
void notes_tab_draw(Notes_Panel& np, const Panel_Win& pw, const Np_Painter& p,
                    const Panel_Colours& c, Np_Box rect, float cx, float tabs_right,
                    float button_a_left, int64_t now_raw, bool* again);

// Keys (window-system key codes) and typed characters while the panel has the keyboard.
bool messages_key(App& app, Window& w, int key, int mods);
bool messages_char(App& app, Window& w, uint32_t cp);
// A press of the left button (with Shift, `extend`: a press in the notes editor's text grows the
// selection); true when the panel took it.
bool note_card_click(App& app, Window& w, float x, float y, bool extend = false);
// The left button's release: ends a text drag of the notes editor; true when it ended one, or
// when the release is inside the panel and no selection drag of a split is under way.
bool note_card_release(App& app, Window& w, float x, float y);
// The pointer moved while the button is held: a text drag of the notes editor takes the caret
// there, the anchor staying. True while a text drag is under way.
bool note_card_drag(App& app, Window& w, float x, float y);
// A scroll event over the panel (`lines` of the split's lines, up positive): the message list
// or the open message through the panels' scroll physics, 40 px a wheel notch; the notes by
// their glide. True when taken.
bool messages_scroll(App& app, Window& w, float x, float y, const touchscroll::Scroll_Event& e,
                     double lines);

// The Messages and Notes panel: its row among the window's layers (src/app/input/layers.cpp orders
// them).
extern const Layer messages_layer;

} // namespace app
