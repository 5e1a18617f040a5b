// The Messages and Notes panel's state, rectangle and upkeep, and its keys, typing, presses
// and wheel (notepanel.h). Covered by src/app/notepanel/test/notepanel_test.cpp and
// src/app/program/test/messages_window_test.py.
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/clock.h"
#include "base/utf8.h"
#include "keymap/keymap.h"
#include "reducemotion/reducemotion.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/core/panel_scroll.h"
#include "src/app/messages/msg_file.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/notepanel/te_ops.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"

namespace app {

namespace {

// The painter's two functions hold the app and the batch by reference, so it must not outlive the
// drawing call it is made for. Without a label function nothing is drawn, and both functions
// answer the same estimate, 0.6 of the size per byte: 5 bytes at 10 px give 30. Measured and drawn
// widths therefore still agree.
Np_Painter painter_of(App& app, Window& w, render::UI_Batch& b) {
    Np_Painter p;
    p.b = &b;
    p.scale = w.ui_scale;
    p.text = [&app, &b](float x, float base, float px, std::string_view t, render::UI_Color c,
                        bool bold) -> float {
        auto& v = app.wins.view;
        // Bold text falls back to the regular label when no bold one is set. The width function
        // makes the same choice, so a text is measured in the face it is drawn in.
        auto f = bold && v.label_bold ? v.label_bold : v.label;
        return f ? f(app, b, std::round(x), std::round(base), px, t, c)
                 : 0.6f * px * float(t.size());
    };
    p.width = [&app](float px, std::string_view t, bool bold) -> float {
        auto& v = app.wins.view;
        auto f = bold && v.label_width_bold ? v.label_width_bold : v.label_width;
        return f ? f(app, px, t) : 0.6f * px * float(t.size());
    };
    return p;
}

// The rows the keys move over: the shown messages, in list order.
std::vector<int64_t> shown_rows(const Messages& m) {
    // Holds indices into m.list rather than positions on the screen, so they compare directly with
    // m.cursor and m.open_index.
    std::vector<int64_t> v;
    for (size_t i = 0; i < m.list.size(); i++)
        if (msg_matches(m, m.list[i])) v.push_back(int64_t(i));
    return v;
}

// Seconds on the monotonic clock. Each glide here is started and stepped with this one clock; a
// start taken from another would put the glide at a wrong point of its run.
double now_s() { return double(base::monotonic_ns()) / 1e9; }

// Moves jump to their end with smooth scrolling off, or when the desktop asks for less motion.
bool motion_reduced(const App& app) {
    return !app.settings.vars.smooth_scroll || reducemotion::platform_reduced();
}

// The list's largest offset, as the last drawing found it.
float list_extent(const Notes_Panel& np, float s) {
    // The scaled 8 px leave a gap below the last row. With a content of 1000, a view of 400 and a
    // scale of 1.25 the extent is 1000 - 400 + 10 = 610; a list shorter than its view gives 0.
    return std::max(np.content_height - (np.list_view.y1 - np.list_view.y0) + std::round(8 * s),
                    0.0f);
}

// Glides the offset to the target over 160 ms (at once when motion is reduced).
void glide_to(App& app, Notes_Panel& np, float* key, float extent, float target) {
    // The flag belongs to the whole set of glides, so it is set again before each start and
    // follows a change of the setting at once.
    np.glides.instant = motion_reduced(app);
    uikit::Glide_Slot* slot = uikit::set_slot(np.glides, key, extent);
    // The inner max keeps the clamp's upper bound from falling below its lower one, which
    // std::clamp does not allow.
    uikit::glide_ease(*slot, std::clamp(target, 0.0f, std::max(extent, 0.0f)), now_s());
}

// Brings the cursor's row into the list's view (the rows the last drawing laid out).
void cursor_into_view(App& app, Notes_Panel& np, float s) {
    Messages& m = np.msgs;
    for (const Row_Hit& h : np.hits) {
        if (h.index != m.cursor) continue;
        const float view_h = np.list_view.y1 - np.list_view.y0;
        // The row's box is in window pixels as drawn, so adding the offset turns it into a place
        // in the content. With the view at 100 to 500, an offset of 200 and a row at 480 to 540,
        // top is 580 and the row ends at 640, past 600, so the target becomes 240. A row already
        // in view leaves the offset alone.
        const float top = h.box.y0 - np.list_view.y0 + m.list_scroll;
        float target = m.list_scroll;
        if (top < m.list_scroll) target = top;
        else if (top + (h.box.y1 - h.box.y0) > m.list_scroll + view_h)
            target = top + (h.box.y1 - h.box.y0) - view_h;
        if (target != m.list_scroll) glide_to(app, np, &m.list_scroll, list_extent(np, s), target);
        return;
    }
}

void redraw(Window& w) { w.dirty = true; }

} // namespace

Notes_Panel& notepanel_state(App& app) {
    Notes_Panel& np = held_get(app.notepanel);
    // The first call sets the panel up, whoever makes it. Functions that merely ask about the
    // panel test app.notepanel.p before they come here, so that a question does not start the
    // set-up.
    if (!np.ready) {
        np.ready = true;
        messages_init(np.msgs, messages_folder(), main_wake);
        np.pad.folder = notes_folder();
    }
    return np;
}

// What differs between windows: the mode (0 shut, 1 a column at the right, 2 the full width), the
// keyboard focus and the text drag. The messages and the notepad are one set shared by all
// windows, so a caret or a tab changed in one shows in the others.
Panel_Win& panel_win(App& app, const Window& w) { return notepanel_state(app).wins[w.id]; }

// Gives an empty box while the panel is shut or another panel has the window. Drawing, presses and
// the wheel all start from this box, so an empty one switches them off together.
Np_Box notes_panel_rect(App& app, Window& w) {
    if (!app.notepanel.p || w.panel != Panel_Kind::None) return {};
    const Panel_Win& pw = panel_win(app, w);
    if (pw.mode == 0) return {};
    int fw = 0, fh = 0;
    if (w.handle && app.wins.sys.framebuffer_size)
        app.wins.sys.framebuffer_size(w.handle, &fw, &fh);
    const Setting_Vars& v = app.settings.vars;
    const float s = w.ui_scale;
    float b = 0;
    if (v.window_outline != 0)
        b = v.border_width < 2 ? 1 : std::max(std::round(float(v.border_width) * s), 1.0f);
    // An edge window starts at the very top and gives up one pixel less at its other sides. A
    // border width of 3 at scale 1.5 rounds to 5: the sides are then 5 and the top 5, or 4 and 0
    // for an edge window.
    const float side = w.edge ? std::max(b - 1, 0.0f) : b, top = w.edge ? 0 : b;
    // The strip's height is rounded before and after its visibility is applied, so the panel's top
    // stays on whole pixels while the strip is partly shown.
    const float bar = std::round(std::round(tab_strip_height * s) * strip_visibility(app, w));
    if (pw.mode == 2) return {side, top + bar, float(fw) - side, float(fh) - side};
    const float width = notes_panel_width(float(fw), s);
    return {float(fw) - side - width, top + bar, float(fw) - side, float(fh) - side};
}

float notes_panel_reserve(App& app, Window& w) {
    if (!app.notepanel.p) return 0;
    const Panel_Win& pw = panel_win(app, w);
    // The column alone takes width from the rest of the window; the wide panel lies over it and
    // reserves nothing.
    if (pw.mode != 1) return 0;
    const Np_Box r = notes_panel_rect(app, w);
    return r.x1 - r.x0;
}

// Opens a shut panel and shuts an open one. The mode it had is kept in wide_last, so a panel shut
// while wide opens wide again. Shutting saves the note at once instead of leaving it to a later
// tick.
void notes_open(App& app, Window& w) {
    Panel_Win& pw = panel_win(app, w);
    Notepad& pad = notepanel_state(app).pad;
    if (pw.mode != 0) {
        pw.wide_last = pw.mode == 2;
        pw.mode = 0;
        pw.focus = false;
        notes_save_now(pad);
    } else {
        pw.mode = pw.wide_last ? 2 : 1;
        pw.focus = true;
        // The first note is opened when the pad has none; a note or file that is already open
        // stays as it is.
        if (pad.open < 0) {
            notes_list(pad);
            if (!pad.list.empty()) notes_open_file(pad, 0);
        }
        // A panel that opens shows the latest list at once.
        Messages& m = notepanel_state(app).msgs;
        m.last_list_ns = 0;
    }
    layout_refresh(app, w);
    redraw(w);
}

std::string notes_open_file_in(App& app, Window& w, const std::string& path) {
    Notes_Panel& np = notepanel_state(app);
    // The file is opened before the panel: notes_open finds a pad that already has a file and does
    // not put the first note in its place. A failure returns the pad's error text and leaves the
    // tab and the panel as they were; an empty string means success.
    if (!notes_open_path(np.pad, path)) return np.pad.error;
    np.msgs.tab_messages = false;
    if (panel_win(app, w).mode == 0) notes_open(app, w);
    redraw(w);
    return {};
}

void notepanel_tick(App& app) {
    Notes_Panel& np = notepanel_state(app);
    Window* w = app.wins.focused;
    Msgs_Tick_In in;
    in.kivomail = app.settings.vars.messages_kivomail;
    // The days kept stay between 1 and 365 whatever the settings say: 0 becomes 1 and 1000 becomes
    // 365.
    in.keep_deleted = std::clamp<int64_t>(app.settings.vars.messages_keep_deleted, 1, 365);
    // This asks about the focused window alone, while the notes badge below goes out when any
    // window shows the panel.
    in.panel_shown = w && panel_win(app, *w).mode != 0;
    in.now_ns = base::monotonic_raw_ns();
    // Taken from the stored values before the ticks run. Calling notepad_badge here could recount
    // the unread messages and hide the change that the comparison further down looks for.
    const bool badge_was = np.notes_badge || np.any_unread;
    messages_tick(np.msgs, in);
    notes_tick_pad(np.pad, in.now_ns);
    // Notes changed while no window shows them light the notepad's badge until one does.
    bool shown = false;
    for (Window* x : app.wins.windows)
        if (x && panel_win(app, *x).mode != 0) shown = true;
    if (shown) {
        // What is typed and saved here meanwhile is seen: the list after it is the one to
        // compare with.
        np.notes_badge = false;
        // Zero means there is no list to compare with. After the panel is shut, the next pass
        // stores the current list without lighting the badge, and only a later list that differs
        // from it does.
        np.notes_list_ns = 0;
    } else if (np.pad.last_list_ns != np.notes_list_ns) {
        std::string seen;
        // Paths and sizes together stand for the state of the folder: an added, removed, renamed
        // or resized note makes a different string.
        for (const Note_Entry& e : np.pad.list)
            seen += e.path + '\n' + std::to_string(e.size) + '\n';
        if (np.notes_list_ns != 0 && seen != np.notes_seen) np.notes_badge = true;
        np.notes_list_ns = np.pad.last_list_ns;
        np.notes_seen = std::move(seen);
    }
    // Every window is redrawn, with or without a panel, because the badge is there to be seen
    // while the panel is shut.
    if (notepad_badge(app) != badge_was)
        for (Window* x : app.wins.windows)
            if (x) redraw(*x);
    if (np.msgs.dirty) {
        // The flag is cleared once for all windows, so the loop has to reach each one that shows
        // the panel in this same pass.
        np.msgs.dirty = false;
        for (Window* x : app.wins.windows)
            if (x && panel_win(app, *x).mode != 0) redraw(*x);
    }
}

bool notepad_shown(App& app, const Window& w) {
    return app.notepanel.p && panel_win(app, w).mode != 0;
}

bool notepad_badge(App& app) {
    if (!app.notepanel.p) return false;
    Notes_Panel& np = *app.notepanel.p;
    // The unread messages are counted again only when the version of the list has moved, which
    // keeps the call cheap enough for every tick. A change to a message's read state shows here
    // once the version changes with it.
    if (np.unread_version != np.msgs.version) {
        np.unread_version = np.msgs.version;
        np.any_unread = std::any_of(np.msgs.list.begin(), np.msgs.list.end(),
                                    [](const Msg& m) { return !m.read; });
    }
    return np.notes_badge || np.any_unread;
}

void messages_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t) {
    if (!app.notepanel.p) return;
    Notes_Panel& np = *app.notepanel.p;
    const Np_Box r = notes_panel_rect(app, w);
    if (r.empty()) return;
    // The glides are stepped before anything is laid out, so this frame uses the new offsets.
    // Either the glides or the drawing can ask for another frame through the same flag.
    bool again = uikit::glides_tick(np.glides, now_s());
    panel_win(app, w).smooth = !motion_reduced(app);
    np.list_band = std::round(panel_band(app, &np.msgs.list_scroll));
    np.reader_band = std::round(panel_band(app, &np.msgs.reader.scroll));
    messages_draw_with(np, panel_win(app, w), painter_of(app, w, b), panel_colours(t), r,
                       w.pointer_x, w.pointer_y, app.settings.vars.messages_kivomail,
                       app.settings.vars.mark_shadow, base::wall_ns(), base::monotonic_raw_ns(),
                       &again);
    if (again) w.redraw_again = true;
}

// True means the key is used up; false lets it go on to others. Keys with Alt, Super or Control
// and Shift together are passed on even while the panel has the focus. On the messages tab so are
// Control keys other than Ctrl+Tab and Ctrl+Z.
bool messages_key(App& app, Window& w, int key, int mods) {
    if (!app.notepanel.p) return false;
    Notes_Panel& np = *app.notepanel.p;
    Panel_Win& pw = panel_win(app, w);
    if (pw.mode == 0 || !pw.focus) return false;
    const bool ctrl = mods & glfw_mod_control, shift = mods & glfw_mod_shift;
    if ((mods & glfw_mod_super) || (ctrl && shift) || (mods & glfw_mod_alt)) return false;
    Messages& m = np.msgs;
    const int64_t now = base::monotonic_raw_ns();
    redraw(w);
    // Each press takes back one thing, the innermost first: the search, then the open message,
    // then the focus. With a search active over an open message it takes three presses to leave
    // the panel.
    if (key == keymap::key_escape) {
        if (!m.tab_messages && np.pad.find_active) {
            np.pad.find_active = false;
        } else if (m.tab_messages && m.find_active) {
            m.find_active = false;
            m.find_text.clear();
        } else if (m.tab_messages && m.open_index >= 0) {
            messages_close(m);
        } else {
            pw.focus = false;
        }
        return true;
    }
    if (key == keymap::key_tab && ctrl) {
        m.tab_messages = !m.tab_messages;
        return true;
    }
    if (!m.tab_messages) {
        Notepad& n = np.pad;
        // While the search field is open it keeps every key that gets this far, so Delete or an
        // arrow cannot change the note behind it. Escape and Ctrl+Tab are handled above and still
        // work.
        if (n.find_active) {
            if (key == keymap::key_enter) {
                std::vector<int64_t> found = notes_find(n, n.query);
                if (!found.empty() && notes_open_file(n, found[0])) {
                    // The first line that holds the words flashes.
                    const std::string t = textedit::contents(n.buf);
                    std::string low = t, q = n.query;
                    // Lower-casing byte by byte keeps the length, so a place found in the copy is
                    // the same offset in the note. The cast to uint8_t matters because
                    // std::tolower must not be given a negative value. A note that matched without
                    // holding the exact words gets no flash and no caret move.
                    for (char& ch : low) ch = char(std::tolower(uint8_t(ch)));
                    for (char& ch : q) ch = char(std::tolower(uint8_t(ch)));
                    size_t at = q.empty() ? std::string::npos : low.find(q);
                    if (at != std::string::npos) {
                        n.caret = n.anchor = int64_t(at);
                        n.flash_first = n.flash_last = te_line_of(n.buf, n.caret);
                        n.flash_ns = now;
                    }
                }
                n.find_active = false;
            } else if (key == keymap::key_backspace && !n.query.empty()) {
                // Removes one whole character: first the UTF-8 continuation bytes, then the byte
                // that leads them. For å (C3 A5) the loop drops A5 and the next line C3.
                while (!n.query.empty() && (uint8_t(n.query.back()) & 0xC0) == 0x80)
                    n.query.pop_back();
                if (!n.query.empty()) n.query.pop_back();
            }
            return true;
        }
        if (ctrl && key == 'F') {
            n.find_active = true;
            n.query.clear();
            n.find_status = "Enter opens the best match";
            return true;
        }
        notes_key_edit(n, key, mods, now);
        return true;
    }
    if (ctrl && key == 'Z') {
        messages_undo(m);
        return true;
    }
    if (ctrl) return false;
    std::vector<int64_t> rows = shown_rows(m);
    auto at = std::find(rows.begin(), rows.end(), m.cursor);
    // The cursor's place among the shown rows, or -1 when the search hides its message or none is
    // chosen. With rows 2, 5, 9 and the cursor on 5, pos is 1 and Down moves the cursor to 9. From
    // -1, Down goes to the first row.
    int64_t pos = at == rows.end() ? -1 : int64_t(at - rows.begin());
    auto move_to = [&](int64_t p) {
        if (rows.empty()) return;
        // Moves past either end stop at the last or first row. The empty check above must come
        // first, since the clamp's upper bound would be -1 without rows.
        p = std::clamp<int64_t>(p, 0, int64_t(rows.size()) - 1);
        m.cursor = rows[size_t(p)];
        cursor_into_view(app, np, w.ui_scale);
    };
    switch (key) {
    case keymap::key_down: move_to(pos + 1); return true;
    case keymap::key_up: move_to(pos < 0 ? 0 : pos - 1); return true;
    case keymap::key_home: move_to(0); return true;
    case keymap::key_end: move_to(int64_t(rows.size()) - 1); return true;
    case keymap::key_page_down: move_to(pos + 8); return true;
    case keymap::key_page_up: move_to(pos - 8); return true;
    case keymap::key_enter:
        // Asking for pos >= 0 keeps Enter, and Delete below, from acting on a message the search
        // has hidden.
        if (m.open_index < 0 && pos >= 0) messages_open(m, m.cursor);
        return true;
    case keymap::key_delete:
        // The open message goes before the cursor's, which may be another one, since the arrow
        // keys still move the cursor while a message is open.
        if (m.open_index >= 0) messages_delete(m, m.open_index, now);
        else if (pos >= 0) messages_delete(m, m.cursor, now);
        return true;
    case keymap::key_backspace:
        if (m.find_active && !m.find_text.empty()) {
            while (!m.find_text.empty() && (uint8_t(m.find_text.back()) & 0xC0) == 0x80)
                m.find_text.pop_back();
            if (!m.find_text.empty()) m.find_text.pop_back();
        } else if (m.open_index >= 0) {
            messages_close(m);
        }
        return true;
    default: return true; // the panel has the keyboard; what it types comes as characters
    }
}

bool messages_char(App& app, Window& w, uint32_t cp) {
    if (!app.notepanel.p) return false;
    Notes_Panel& np = *app.notepanel.p;
    Panel_Win& pw = panel_win(app, w);
    if (pw.mode == 0 || !pw.focus) return false;
    Messages& m = np.msgs;
    redraw(w);
    // Control characters are used up without effect, so they neither reach the text nor go on to
    // others.
    if (cp < 32) return true;
    if (!m.tab_messages) {
        Notepad& n = np.pad;
        if (n.find_active) {
            // The limit is tested before the character is added, so the query can end a few bytes
            // over 256 but never in the middle of a character.
            if (n.query.size() < 256) base::utf8_append(n.query, cp);
            const size_t found = notes_find(n, n.query).size();
            n.find_status = std::to_string(found) + (found == 1 ? " note matches" : " notes match");
        } else {
            std::string t;
            base::utf8_append(t, cp);
            notes_insert(n, t, base::monotonic_raw_ns());
        }
        return true;
    }
    if (m.find_active) {
        if (m.find_text.size() < 256) base::utf8_append(m.find_text, cp);
        // A changed search changes which rows are shown, so the list starts again from the top.
        m.list_scroll = 0;
    } else if (cp == '/') {
        // The slash opens the search and is not part of its text. Letters act as commands only
        // while no search is active, so u can be typed in a search.
        m.find_active = true;
    } else if (cp == 'u' && m.cursor >= 0 && m.cursor < int64_t(m.list.size())) {
        msg_set_read(m, m.cursor, !m.list[size_t(m.cursor)].read);
    }
    return true;
}

namespace {

// The caret's place under a point of the notes editor, by the rows and cells last drawn; -1
// for a note without rows.
int64_t caret_at_point(const Notepad& n, float x, float y) {
    const std::vector<Note_Row> rows = notes_rows(n, n.columns);
    if (rows.empty() || n.line_height <= 0 || n.cell_width <= 0) return -1;
    const float* ta = n.text_area;
    // Points above or below the text fall on the first or last row, so a drag can leave the text
    // area. With 20 px lines and an offset of 20, a point 30 px below the top lies at 50 / 20 =
    // 2.5, in row 2. A negative offset counts as 0.
    const int64_t row = std::clamp<int64_t>(
        int64_t(std::floor((y - ta[1] + std::max(n.scroll, 0.0f)) / n.line_height)), 0,
        int64_t(rows.size()) - 1);
    const Note_Row& r = rows[size_t(row)];
    // Rounds to the nearest gap between cells: at 8 px a cell, 11 px gives column 1 and 13 px
    // column 2.
    const int64_t col = std::max<int64_t>(0, int64_t(std::lround((x - ta[0]) / n.cell_width)));
    const std::string t = textedit::contents(n.buf);
    int64_t at = r.start;
    // Columns count characters while offsets count bytes, so each step skips the continuation
    // bytes. In a row holding xyåz from offset 12, column 3 is offset 16, just before z. A column
    // past the row's end stops at the end.
    for (int64_t k = 0; k < col && at < r.end; k++) {
        at++;
        while (at < r.end && (uint8_t(t[size_t(at)]) & 0xC0) == 0x80) at++;
    }
    return at;
}

// A heading of the sidebar: the caret and the anchor at the start of its line, and the editor
// glided so that line is at the top, as far as the note's length allows.
void heading_go(App& app, Notes_Panel& np, const Note_Head& h) {
    Notepad& n = np.pad;
    const std::vector<Note_Row> rows = notes_rows(n, n.columns);
    for (size_t i = 0; i < rows.size(); ++i) {
        // A wrapped line has several rows; the first one that matches is its start. Its index
        // times the line height is the target, which glide_to cuts to the extent: row 40 at 20 px
        // asks for 800, but a content of 1000 in a view of 400 stops at 600.
        if (rows[i].line != h.line) continue;
        n.caret = n.anchor = rows[i].start;
        n.last_caret = n.caret; // the glide below places the line, not the caret's own rule
        const float view = n.text_area[3] - n.text_area[1];
        const float extent = std::max(n.content_height - view, 0.0f);
        glide_to(app, np, &n.scroll, extent, float(i) * n.line_height);
        return;
    }
}

} // namespace

// True means the press belongs to the panel. A press outside only takes the focus away and returns
// false, so that what lies there still gets it.
bool note_card_click(App& app, Window& w, float x, float y, bool extend) {
    if (!app.notepanel.p) return false;
    Notes_Panel& np = *app.notepanel.p;
    Panel_Win& pw = panel_win(app, w);
    const Np_Box r = notes_panel_rect(app, w);
    if (r.empty()) return false;
    if (!r.holds(x, y)) {
        if (pw.focus) {
            pw.focus = false;
            redraw(w);
        }
        return false;
    }
    Messages& m = np.msgs;
    redraw(w);
    pw.text_drag = false; // a press in the text begins the next one
    // The two buttons sit in the part right of the sidebar, so their boxes are worked out from the
    // sidebar's edge when there is one. They are tested before the tabs and the content.
    const float cx = np.sidebar.empty() ? r.x0 : np.sidebar.x1;
    Np_Box a, b;
    list_hit_row(cx, r.y0, r.x1, w.ui_scale, &a, &b);
    if (a.holds(x, y)) {
        pw.mode = pw.mode == 1 ? 2 : 1;
        pw.focus = true;
        layout_refresh(app, w);
        return true;
    }
    if (b.holds(x, y)) {
        // The same steps as the closing half of notes_open: the mode is remembered, the focus
        // dropped and the note saved.
        pw.wide_last = pw.mode == 2;
        pw.mode = 0;
        pw.focus = false;
        notes_save_now(np.pad);
        layout_refresh(app, w);
        return true;
    }
    pw.focus = true;
    if (np.tabs[0].holds(x, y) || np.tabs[1].holds(x, y)) {
        m.tab_messages = np.tabs[1].holds(x, y);
        return true;
    }
    if (!m.tab_messages) {
        Notepad& n = np.pad;
        for (const Note_Box& nb : np.note_boxes)
            if (nb.box.holds(x, y)) {
                notes_open_file(n, nb.index);
                return true;
            }
        for (const Note_Box& hb : np.head_boxes)
            if (hb.box.holds(x, y) && hb.index < int64_t(n.heads.size())) {
                heading_go(app, np, n.heads[size_t(hb.index)]);
                return true;
            }
        const float s = w.ui_scale;
        const float* ta = n.text_area;
        // The margin around the text, 14 px at the sides and 10 above and below before scaling,
        // counts as text, so a press just beside a line still places the caret.
        const bool in_text = x >= ta[0] - std::round(14 * s) && x < ta[2] + std::round(14 * s) &&
                             y >= ta[1] - std::round(10 * s) && y < ta[3] + std::round(10 * s);
        if (in_text) {
            const int64_t at = caret_at_point(n, x, y);
            if (at < 0) return true;
            n.caret = at;
            // With Shift the anchor stays and the selection runs from it to the pressed place.
            if (!extend) n.anchor = at;
            pw.text_drag = true;
        }
        return true;
    }
    if (np.undo_button.holds(x, y)) {
        messages_undo(m);
        return true;
    }
    if (m.open_index >= 0) {
        // A link of the message opens through the program's opener (web and mail addresses,
        // and local files that are safe to open).
        for (const Notes_Panel::Link_Box& l : np.links)
            if (l.box.holds(x, y)) {
                open_link(l.url);
                break;
            }
        return true;
    }
    if (!np.list_view.holds(x, y)) return true;
    // The last hit that holds the pointer decides; a second press on the cursor's row opens it.
    for (auto h = np.hits.rbegin(); h != np.hits.rend(); ++h) {
        // Hits without a message have a negative index and are passed over, so the search goes on
        // to a row beneath them.
        if (!h->box.holds(x, y) || h->index < 0) continue;
        if (h->index == m.cursor) messages_open(m, h->index);
        else m.cursor = h->index;
        break;
    }
    return true;
}

bool note_card_release(App& app, Window& w, float x, float y) {
    if (!app.notepanel.p) return false;
    Panel_Win& pw = panel_win(app, w);
    // A release that ends a text drag is taken wherever the pointer is. Any other is taken only
    // over the panel, and not while the window is selecting, so that a selection begun outside can
    // end.
    if (std::exchange(pw.text_drag, false)) return true;
    const Np_Box r = notes_panel_rect(app, w);
    return !r.empty() && r.holds(x, y) && !w.mouse.selecting;
}

bool note_card_drag(App& app, Window& w, float x, float y) {
    if (!app.notepanel.p) return false;
    Panel_Win& pw = panel_win(app, w);
    if (!pw.text_drag) return false;
    Notepad& n = app.notepanel.p->pad;
    // Only the caret follows the pointer; the anchor stays where the press put it, and that forms
    // the selection. The motion is used up even when the caret has not moved.
    if (const int64_t at = caret_at_point(n, x, y); at >= 0 && at != n.caret) {
        n.caret = at;
        redraw(w);
    }
    return true;
}

bool messages_scroll(App& app, Window& w, float x, float y, const touchscroll::Scroll_Event& e,
                     double lines) {
    if (!app.notepanel.p) return false;
    Notes_Panel& np = *app.notepanel.p;
    const Np_Box r = notes_panel_rect(app, w);
    if (r.empty() || !r.holds(x, y)) return false;
    Messages& m = np.msgs;
    if (m.tab_messages) {
        const float line = std::round(40 * w.ui_scale);
        if (m.open_index >= 0)
            panel_scroll(app, w, &m.reader.scroll, e, line, np.reader_extent, np.reader_view);
        else
            panel_scroll(app, w, &m.list_scroll, e, line, list_extent(np, w.ui_scale),
                         np.list_view.y1 - np.list_view.y0);
        return true;
    }
    // A positive count of lines moves the offset back towards the top: two lines at scale 1.25
    // make a step of 120, passed on as -120.
    const float step = float(lines) * std::round(48 * w.ui_scale);
    np.glides.instant = motion_reduced(app);
    uikit::glide_notch(*uikit::set_slot(np.glides, &np.pad.scroll, 1e7f), -step, now_s());
    redraw(w);
    return true;
}

namespace {

// The Messages and Notes panel, and its note cards.
void messages_layer_draw(App& app, Window& w, const Theme& t, float, float) {
    messages_draw(app, w, w.batch, t);
}
Take messages_layer_key(App& app, Window& w, int key, int mods) {
    if (!messages_key(app, w, key, mods)) return Take::Pass;
    // The character of this key press must still come through, since messages_key uses up keys
    // whose text only messages_char handles.
    app.wins.suppress_char = false;
    return Take::Typed;
}
bool messages_layer_char(App& app, Window& w, uint32_t cp) { return messages_char(app, w, cp); }
bool messages_layer_pointer(App& app, Window& w, int button, int action, int mods, float x,
                            float y) {
    if (button != button_left) return false;
    if (action == action_press) return note_card_click(app, w, x, y, mods & glfw_mod_shift);
    return note_card_release(app, w, x, y);
}
bool messages_layer_motion(App& app, Window& w, float x, float y) {
    return note_card_drag(app, w, x, y);
}
// With Control held the wheel sizes the text, over the panel too.
bool messages_layer_wheel(App& app, Window& w, float x, float y, double, double lines) {
    // Passed on before the panel is asked, so it holds wherever the pointer is.
    if (w.mods & term::Mod_Ctrl) return false;
    return messages_scroll(app, w, x, y, w.mouse.wheel_event, lines);
}
Layer_Box messages_layer_covers(App& app, Window& w) {
    const Np_Box r = notes_panel_rect(app, w);
    return {r.x0, r.y0, r.x1, r.y1};
}
// The wide panel with the keyboard stands over the whole window.
bool messages_layer_holds(App& app, Window& w) {
    if (!app.notepanel.p) return false;
    const Panel_Win& pw = panel_win(app, w);
    return pw.mode == 2 && pw.focus;
}
// A press outside the panel takes the keyboard from it.
void messages_layer_elsewhere(App& app, Window& w, int button) {
    // The answer is dropped because the press already belongs to something else; only the loss of
    // focus is wanted.
    if (button == button_left) (void)note_card_click(app, w, w.pointer_x, w.pointer_y);
}

} // namespace

// Designated initialisers must follow the order in which Layer declares its fields, so a new hook
// goes in at its own place.
constexpr Layer messages_layer = {.name = "messages",
                                  .draw = messages_layer_draw,
                                  .key = messages_layer_key,
                                  .character = messages_layer_char,
                                  .pointer = messages_layer_pointer,
                                  .motion = messages_layer_motion,
                                  .wheel = messages_layer_wheel,
                                  .covers = messages_layer_covers,
                                  .pressed_elsewhere = messages_layer_elsewhere,
                                  .holds_keyboard = messages_layer_holds};

} // namespace app
