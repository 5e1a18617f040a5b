// Mouse buttons, motion and the wheel in a window: a press or release goes to the window's
// layers top down, then to the splits' own takers (the find and scroll bars, the status line:
// both tables are layers.h's), the divider under the pointer, else to the split under it, where it
// focuses the split and then opens a link, reports to a program that takes the mouse (a plain left
// click held back until release, so a drag can still select), or starts, extends and widens the
// selection. Motion goes to the layers too, then continues a divider drag or a selection and sends
// motion reports. Entry points: mouse_button, mouse_motion and the hit tests. Covered by
// src/app/input/test/mouse_test.cpp and src/app/program/test/kivoterm_window_input_test.cpp.
#include "src/app/input/mouse.h"
#include "src/app/cards/activity_card.h"
#include "src/app/cards/calendar_card.h"
#include "src/app/cards/confirm.h"
#include "src/app/cards/crash.h"
#include "src/app/cards/notifications.h"
#include "src/app/jobs/job_card.h"
#include "src/app/media/view.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/prefs/window.h"
#include "src/app/settings/change.h"
#include "src/app/windows/pointer_text.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "src/app/cards/note.h"
#include "src/app/core/app.h"
#include "src/app/effects/effects.h"
#include "src/app/find/find_bar.h"
#include "src/app/history/panel_view.h"
#include "src/app/history/recorder.h"
#include "src/app/input/input.h"
#include "src/app/input/layers.h"
#include "src/app/jobs/agents.h"
#include "src/app/jobs/ssh.h"
#include "src/app/links/links.h"
#include "src/app/platform/platform.h"
#include "src/app/strip/palette.h"
#include "src/app/strip/report.h"
#include "src/app/strip/strip.h"
#include "src/app/strip/window_menu.h"
#include "src/app/watch/ask.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/scroll_bar.h"
#include "src/app/windows/stamps.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

// The mouse reports the App keeps during a batch of window-system events (main thread): for
// one session, which never goes away while they are kept, since every other event sends them
// first.
struct Held_Reports {
    bool holding = false;
    term::Session* session = nullptr;
    std::string bytes;
    // The last button report kept was a press of this button in this window (motion reports
    // may follow it): its release goes where the press went and joins it.
    const Window* press_window = nullptr;
    int press_button = -1;
};

namespace {

Held_Reports& held_reports(App& app) { return held_get(app.held_reports); }

// Reports the program takes, or false, as term::session_mouse would send them; kept during a
// batch when the session is this process's own.
bool kept_report(App& app, term::Session& s, const term::Mouse_Event& ev) {
    Held_Reports& h = held_reports(app);
    if (!h.holding || s.remote_ops) return term::session_mouse(s, ev);
    if (h.session != &s) {
        motion_reports_send(app);
        h.session = &s;
    }
    return term::encode_mouse(term::input_modes_load(s.input_modes), ev, h.bytes);
}

float rnd(float v) { return std::round(v); }

term::Mouse_Button report_button(int button) {
    return button == button_middle  ? term::Mouse_Button::Middle
           : button == button_right ? term::Mouse_Button::Right
                                    : term::Mouse_Button::Left;
}

void select_op(term::Session& s, uint8_t kind, int64_t line, int64_t col,
               term::Select_Mode mode = term::Select_Mode::Cell) {
    term::Select_Op op;
    op.kind = kind;
    op.row = line;
    op.col = col;
    op.mode = mode;
    term::session_select(s, op);
}

// The clipboard's text, into the find field or the focused split.
void paste(App& app, Window& w) {
    std::string text = clip_get(app);
    if (find_paste(w, text, monotonic_ns())) return;
    if (term::Session* s = w.focused ? w.focused->session.load() : nullptr)
        if (!text.empty()) term::session_paste(*s, text);
}

bool mouse_taken(const term::Session& s) {
    return s.input_modes.mouse_mode.load() != (uint8_t)term::Mouse_Mode::Off;
}

// A left press with Control on a hyperlinked cell, or on a link the link finder sees in the
// cell's line: the link opens. True when one did.
bool link_press(App& app, Pane& p, term::Session& s, const Cell_Place& c) {
    if (!c.hit.inside || !c.snap) return false;
    int64_t i = c.hit.row * c.snap->cols + c.hit.column;
    if (i < 0 || i >= c.snap->cells.len) return false;
    if (uint16_t id = c.snap->cells[i].link) {
        std::string address = term::session_link(s, id);
        if (address.empty()) return false;
        open_link(address);
        return true;
    }
    std::optional<Link_Hit> h = link_at(*c.snap, c.hit.column, c.hit.row);
    if (!h) return false;
    link_open(app, &p, h->link, false);
    return true;
}

// A left press on a masked secret line shows it for a moment. True when it did.
bool secret_reveal_click(App& app, Pane& p, const Cell_Place& c) {
    if (!app.settings.vars.hide_secrets || !c.hit.inside || !c.snap) return false;
    int64_t line = secret_line_at(*c.snap, patterns_of(app.settings.vars.hist_patterns), c.hit.row);
    if (line < 0) return false;
    p.secret_shown_line = line;
    p.secret_shown_ns = monotonic_ns();
    return true;
}

// Whether the click a program was sent has a selection to clear. A clear with nothing to clear
// still wakes the session, and the frame drawn for it took the processor from the program
// answering the click (in the window's own sessions one such frame followed every click). Here
// a change to the selection may still wait for the session's next view. In the session host
// only what its last frame showed counts, since input beside another request waits for the
// host's worker.
bool click_clears_selection(term::Session& s) {
    if (!s.remote_ops) {
        std::lock_guard<std::mutex> hold(s.view_lock);
        if (s.pending_count > 0) return true;
    }
    return term::session_selection_active(s);
}

// Step 22 of a press: whether a left event goes to a program that takes the mouse. May end
// the event (held back, or delivered whole); `done` says so.
bool left_to_program(App& app, Window& w, term::Session& s, const Cell_Place& c, const Pane* p,
                     bool press, int mods, bool* done) {
    Mouse_State& m = w.mouse;
    const Setting_Vars& v = app.settings.vars;
    *done = false;
    if (press) {
        if (mods & glfw_mod_shift) {
            m.held = m.drag_became_selection = false;
            return false;
        }
        int64_t now = monotonic_ns();
        bool repeat = m.press_ns != 0 && now - m.press_ns < double_click_ns &&
                      m.press_col == c.hit.column && m.press_row == c.hit.row && m.press_pane == p;
        bool counts =
            repeat && (v.multi_click_select == 1 || (v.multi_click_select == 0 && !c.alt_screen));
        if (counts) {
            m.repeat_taken = true;
            return false;
        }
        m.clicks = 1;
        m.press_ns = now;
        m.press_col = c.hit.column, m.press_row = c.hit.row, m.press_pane = p;
        m.repeat_taken = false;
        if (v.drag_selects) {
            m.held = true;
            m.held_col = c.hit.column, m.held_row = c.hit.row;
            m.held_mods = program_mods(mods);
            app.wins.release_due = true; // looked for before the rest of the pass
            *done = true;
        }
        return true;
    }
    if (m.held) {
        // A click that never became a drag reaches the program whole, press and release in one
        // write. The selection, if there is one, is cleared after it.
        m.held = false;
        const term::Mouse_Event click[2] = {{term::Mouse_Button::Left, term::Mouse_Action::Press,
                                             m.held_col, m.held_row, m.held_mods},
                                            {term::Mouse_Button::Left, term::Mouse_Action::Release,
                                             c.hit.column, c.hit.row, program_mods(mods)}};
        term::session_mouse_events(s, click);
        if (click_clears_selection(s)) select_op(s, term::Select_Op::Clear, 0, 0);
        *done = true;
        return false;
    }
    if (m.drag_became_selection) {
        m.drag_became_selection = false;
        return false;
    }
    if (m.repeat_taken) {
        m.repeat_taken = false;
        if (!m.selecting) *done = true;
        return false;
    }
    return true;
}

void left_press_text(App& app, Window& w, term::Session& s, const Cell_Place& c, const Pane* p,
                     int mods) {
    Mouse_State& m = w.mouse;
    int64_t now = monotonic_ns();
    bool repeat = m.press_ns != 0 && now - m.press_ns < double_click_ns &&
                  m.press_col == c.hit.column && m.press_row == c.hit.row && m.press_pane == p;
    m.clicks = repeat ? m.clicks % 3 + 1 : 1;
    m.press_ns = now;
    m.press_col = c.hit.column, m.press_row = c.hit.row, m.press_pane = p;
    bool alt = mods & glfw_mod_alt;
    term::Select_Mode unit = alt             ? term::Select_Mode::Block
                             : m.clicks == 2 ? term::Select_Mode::Word
                             : m.clicks == 3 ? term::Select_Mode::Line
                                             : term::Select_Mode::Cell;
    int64_t line = c.top_line + c.hit.row;
    if (m.clicks == 2 && !alt && c.snap) {
        Smart_Hit h =
            smart_pick(snapshot_row_cells(*c.snap, c.hit.row), c.hit.column, smart_country());
        if (h.found && h.first >= 0) {
            select_op(s, term::Select_Op::Clear, 0, 0);
            select_op(s, term::Select_Op::Start, line, h.first);
            select_op(s, term::Select_Op::Extend, line, h.last);
            m.selecting = false;
            if (app.settings.vars.copy_on_select) m.copy_pending = true;
            return;
        }
    }
    // A single click clears the selection first; with Shift held it starts the new one at once.
    if (m.clicks == 1 && !(mods & glfw_mod_shift)) select_op(s, term::Select_Op::Clear, 0, 0);
    select_op(s, term::Select_Op::Start, line, c.hit.column, unit);
    m.selecting = true;
}

} // namespace

uint8_t program_mods(int mods) {
    uint8_t out = 0;
    if (mods & glfw_mod_shift) out |= term::Mod_Shift;
    if (mods & glfw_mod_alt) out |= term::Mod_Alt;
    if (mods & glfw_mod_control) out |= term::Mod_Ctrl;
    if (mods & glfw_mod_super) out |= term::Mod_Super;
    return out;
}

Pane* pane_at(App& app, Window& w, float x, float y) {
    for (Pane* p : app.wins.panes) {
        if (p->tab != w.current_tab) continue;
        const arrange::Rect& r = p->rect;
        if (r.x0 <= x && x < r.x1 && r.y0 <= y && y < r.y1) return p;
    }
    return nullptr;
}

arrange::Layout_Node* divider_at(arrange::Layout_Node* node, float x, float y, float gap,
                                 float tolerance) {
    while (node && node->kind != arrange::Split::None && node->first) {
        const arrange::Rect& r = node->rect;
        const arrange::Rect& f = node->first->rect;
        arrange::Rect band = node->kind == arrange::Split::Right
                                 ? arrange::Rect{f.x1, r.y0, f.x1 + gap, r.y1}
                                 : arrange::Rect{r.x0, f.y1, r.x1, f.y1 + gap};
        float t = tolerance;
        if (band.x0 - t <= x && x < band.x1 + t && band.y0 - t <= y && y < band.y1 + t) return node;
        if (arrange::Layout_Node* hit = divider_at(node->first, x, y, gap, tolerance)) return hit;
        node = node->second;
    }
    return nullptr;
}

arrange::Layout_Node* divider_under(App& app, Window& w, float x, float y) {
    if (w.zoomed || !w.root) return nullptr;
    return divider_at(w.root, x, y, split_gap(app, w), rnd(3 * w.ui_scale));
}

namespace {

// Lights the grip of `lit` alone among the dividers of the tree; true when one changed.
bool divider_lit(arrange::Layout_Node* node, const arrange::Layout_Node* lit) {
    if (!node || node->kind == arrange::Split::None) return false;
    bool changed = node->hovered != (node == lit);
    node->hovered = node == lit;
    changed = divider_lit(node->first, lit) || changed;
    return divider_lit(node->second, lit) || changed;
}

} // namespace

void divider_hover(App& app, Window& w, float x, float y, bool covered) {
    const arrange::Layout_Node* under = covered ? nullptr : divider_under(app, w, x, y);
    if (divider_lit(w.root, under)) w.dirty = true;
}

bool divider_event(App& app, Window& w, int button, int action, float x, float y) {
    if (button != button_left) return false;
    if (action != action_press) return w.mouse.divider != nullptr;
    return divider_under(app, w, x, y) != nullptr;
}

void mouse_button(App& app, Window& w, int button, int action, int mods) {
    Mouse_State& m = w.mouse;
    const Setting_Vars& v = app.settings.vars;
    bool press = action == action_press;
    float x = w.pointer_x, y = w.pointer_y;
    if (!press) app.wins.release_due = false;
    if (button >= 0 && button < 8) {
        if (press) m.buttons |= 1 << button;
        else m.buttons &= ~(1 << button);
    }
    // A tab carried by the pointer is let go with the first button (a release the window
    // library makes up as a window loses the focus, the button still held, is not one).
    if (app.wins.tear.on && !app.wins.tear.held) {
        if (!press && button == button_left &&
            !(app.wins.sys.primary_held && app.wins.sys.primary_held()))
            tab_tear_end(app, false);
        return;
    }
    // Without a title bar the pointer moves and sizes the window (windows/window_drag.cpp); a
    // middle click that moved nothing pastes.
    if (Drag_Took d = window_drag_button(app, w, button, press, mods); d != Drag_Took::No) {
        if (!press) (void)strip_button(app, w, button, false);
        if (d == Drag_Took::Paste) paste(app, w);
        return;
    }
    // The press that closed the menu was the menu's: so is its release.
    if (!press && std::exchange(w.ui.menu.release_eaten, false)) return;
    if (press) notices_clear(app, w);
    // The layers over the splits, top down; then the splits' own takers (the status line's
    // bell and meters, the job card, the find and scroll bars, the status line).
    if (layers_pointer(app, w, button, action, mods)) return;
    if (layers_pointer_first(app, w, button, action, mods)) return;
    // Dividers: a drag moves one, a double press sets it to the middle.
    if (button == button_left && press) {
        if (arrange::Layout_Node* node = divider_under(app, w, x, y)) {
            int64_t now = monotonic_ns();
            if (m.divider_press_ns != 0 && now - m.divider_press_ns < double_click_ns) {
                node->ratio = 0.5f;
                layout_refresh(app, w);
                w.state_dirty = true;
                m.divider = nullptr;
            } else {
                m.divider = node;
            }
            m.divider_press_ns = now;
            w.dirty = true;
            return;
        }
    }
    if (button == button_left && !press && m.divider) {
        m.divider = nullptr;
        w.dirty = w.state_dirty = true;
        return;
    }
    // Any button's release ends a drag on a media bar.
    if (!press && media_drag_end(app)) return;
    Pane* p = button == button_left && !press && m.selecting ? w.focused : pane_at(app, w, x, y);
    if (!p) return;
    // A press or release that only reaches the program changes nothing on the screen: no frame
    // is drawn for it, so the release that follows a press is not kept waiting behind one.
    const bool was_dirty = w.dirty;
    w.dirty = true;
    const bool focus_moves = press && p != w.focused;
    if (focus_moves) split_focus(app, p);
    // A press on a split is the person turning to it: its beacon and alarm have been seen.
    if (press) split_quiet(app, p);
    // A film or a sound takes the left presses on its split, and the left releases over its
    // text area that end no drag.
    if (button == button_left && press && media_click(app, *p, x, y, monotonic_ns())) return;
    if (button == button_left && !press && !m.selecting && p->media &&
        media_area(app, *p, w).holds(x, y))
        return;
    auto unseen = [&] { w.dirty = was_dirty || focus_moves; };
    term::Session* s = p->session.load();
    if (!s) return;
    Cell_Place c = cell_at(app, w, *p, x, y);
    if (!c.known || button > button_middle) return;
    if (button == button_right && !v.right_click_program) {
        if (press && v.right_click_paste) paste(app, w);
        else if (press) menu_open(app, w, x, y);
        return;
    }
    if (button == button_middle && !v.middle_click_program) {
        if (press) paste(app, w);
        return;
    }
    if (button == button_left && press && (mods & glfw_mod_control) && link_press(app, *p, *s, c))
        return;
    if (button == button_left && press && secret_reveal_click(app, *p, c)) return;
    bool to_program = true;
    if (button == button_left && mouse_taken(*s)) {
        bool done = false;
        to_program = left_to_program(app, w, *s, c, p, press, mods, &done);
        if (done) return unseen();
    }
    if (to_program) {
        term::Mouse_Event ev{report_button(button),
                             press ? term::Mouse_Action::Press : term::Mouse_Action::Release,
                             c.hit.column, c.hit.row, program_mods(mods)};
        if (kept_report(app, *s, ev)) {
            m.report_col = c.hit.column, m.report_row = c.hit.row;
            if (press) app.wins.release_due = true;
            Held_Reports& h = held_reports(app);
            bool kept = press && h.session == s && !h.bytes.empty();
            h.press_window = kept ? &w : nullptr;
            h.press_button = kept ? button : -1;
            return unseen();
        }
    }
    if (!press) {
        if (button != button_left) return;
        bool was_selecting = m.selecting;
        m.selecting = false;
        if (m.clicks == 1 && !(mods & glfw_mod_shift) && c.hit.column == m.press_col &&
            c.hit.row == m.press_row && !m.drag_became_selection) {
            select_op(*s, term::Select_Op::Clear, 0, 0);
        } else if (v.copy_on_select && (was_selecting || m.copy_pending)) {
            copy_selection(app, w);
        }
        m.copy_pending = false;
        return;
    }
    if (button == button_middle) {
        paste(app, w);
        return;
    }
    // A right press the program did not take (one with Shift, or a program that takes no
    // mouse) opens the menu, as the setting's other choice would.
    if (button == button_right) {
        if (v.right_click_paste) paste(app, w);
        else menu_open(app, w, x, y);
        return;
    }
    left_press_text(app, w, *s, c, p, mods);
}

void mouse_motion(App& app, Window& w, float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    w.pointer_x = x;
    w.pointer_y = y;
    // A tab carried by the pointer follows it, in screen pixels.
    if (app.wins.tear.on && !app.wins.tear.held) {
        Win_Sys& sys = app.wins.sys;
        int wx = 0, wy = 0;
        if (w.handle && sys.pos) sys.pos(w.handle, &wx, &wy);
        const double ratio = window_pixel_ratio(app, w);
        tear_targets(app, wx + x / ratio, wy + y / ratio);
        return;
    }
    if (window_drag_motion(app, w)) return;
    // The layers over the splits, top down; a divider they cover is not under the pointer.
    if (layers_motion(app, w, x, y)) {
        divider_hover(app, w, x, y, true);
        return;
    }
    divider_hover(app, w, x, y, false);
    // The job card's buttons and the bells follow the pointer.
    if (!notif_items(app).empty() || job_card_of(app, w)) w.dirty = true;
    // The status lines' hover grounds, the watch bar's buttons and the notification count
    // follow the pointer.
    if (int64_t h = status_row_hover(app, w, x, y); h != w.mouse.status_hover) {
        w.mouse.status_hover = h;
        w.dirty = true;
    }
    find_pointer_move(app, w, x, y);
    if (scrollbar_pointer_move(app, w, x, y)) return;
    if (media_pointer_move(app, w, x, y)) return;
    Mouse_State& m = w.mouse;
    if (arrange::Layout_Node* node = m.divider) {
        const arrange::Rect& r = node->rect;
        float gap = split_gap(app, w);
        bool across = node->kind == arrange::Split::Right;
        float room = (across ? r.x1 - r.x0 : r.y1 - r.y0) - gap;
        if (room > 0) {
            float at = (across ? x - r.x0 : y - r.y0) - gap / 2;
            node->ratio = std::clamp(at / room, arrange::ratio_grow_min, arrange::ratio_grow_max);
            layout_refresh(app, w);
            w.dirty = w.state_dirty = true;
        }
        return;
    }
    Pane* f = w.focused;
    term::Session* s = f ? f->session.load() : nullptr;
    if (!s) return;
    if (m.held || m.selecting) {
        Cell_Place c = cell_at(app, w, *f, x, y);
        if (!c.known) return;
        if (m.held && (c.hit.column != m.held_col || c.hit.row != m.held_row)) {
            // The held press became a drag: it selects instead of reaching the program.
            m.held = false;
            m.drag_became_selection = true;
            select_op(*s, term::Select_Op::Clear, 0, 0);
            select_op(*s, term::Select_Op::Start, c.top_line + m.held_row, m.held_col);
            m.selecting = true;
        }
        if (m.selecting) {
            select_op(*s, term::Select_Op::Extend, c.top_line + c.hit.row, c.hit.column);
            w.dirty = true;
            return;
        }
    }
    if (!mouse_taken(*s)) return;
    Pane* p = pane_at(app, w, x, y);
    if (p != f && !m.buttons) return;
    Cell_Place c = cell_at(app, w, *f, x, y);
    // Motion is reported when the pointer is on another cell than the last report (of any
    // kind) named, as xterm does.
    if (!c.known || (c.hit.column == m.report_col && c.hit.row == m.report_row)) return;
    term::Mouse_Button held = (m.buttons & 1)   ? term::Mouse_Button::Left
                              : (m.buttons & 4) ? term::Mouse_Button::Middle
                              : (m.buttons & 2) ? term::Mouse_Button::Right
                                                : term::Mouse_Button::None;
    term::Mouse_Event ev{held, term::Mouse_Action::Motion, c.hit.column, c.hit.row,
                         program_mods(w.pointer_mods)};
    if (kept_report(app, *s, ev)) m.report_col = c.hit.column, m.report_row = c.hit.row;
}

void motion_reports_hold(App& app) { held_reports(app).holding = true; }

void motion_reports_send(App& app) {
    Held_Reports& h = held_reports(app);
    if (h.session && !h.bytes.empty()) term::write_bytes(*h.session, h.bytes);
    h.bytes.clear();
    h.session = nullptr;
    h.press_window = nullptr;
    h.press_button = -1;
}

void reports_send_before_button(App& app, const Window* w, int button, int action) {
    Held_Reports& h = held_reports(app);
    if (w && action == action_release && h.press_window == w && h.press_button == button) {
        h.press_window = nullptr;
        h.press_button = -1;
        return;
    }
    motion_reports_send(app);
}

void motion_reports_end(App& app) {
    motion_reports_send(app);
    held_reports(app).holding = false;
}

} // namespace app
