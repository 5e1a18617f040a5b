// Key and character dispatch: every event goes to exactly one taker, and to the focused split's
// program only when none takes it: the window's layers top down, then the split's own takers
// (key mode, the find bar, the key bindings, copy and paste: both tables are layers.h's). Also
// the tab strip's keys while it holds the keyboard, and the key bindings, copy and paste
// themselves. Takers whose features are not part of this build take nothing.
// Covered by src/app/input/test/input_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp.
#include <algorithm>

#include "base/utf8.h"
#include "src/app/cards/activity_card.h"
#include "src/app/cards/calendar_card.h"
#include "src/app/cards/confirm.h"
#include "src/app/cards/crash.h"
#include "src/app/cards/frame_times.h"
#include "src/app/cards/notifications.h"
#include "src/app/core/app.h"
#include "src/app/effects/effects.h"
#include "src/app/find/find_bar.h"
#include "src/app/history/jump_list.h"
#include "src/app/history/panel_view.h"
#include "src/app/input/input.h"
#include "src/app/input/layers.h"
#include "src/app/input/mouse.h"
#include "src/app/links/hints.h"
#include "src/app/media/view.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/change.h"
#include "src/app/strip/palette.h"
#include "src/app/strip/report.h"
#include "src/app/strip/strip.h"
#include "src/app/strip/tab_items.h"
#include "src/app/strip/window_menu.h"
#include "src/app/watch/ask.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/scroll_bar.h"
#include "src/app/windows/session_file.h"
#include "term/session/session.h"

namespace app {

namespace {

// The tmux prefix waits this long for its key.
constexpr int64_t prefix_window_ns = 1'499'999'999;
constexpr uint8_t altgr_bit_value = 1; // term's altgr flag: the program sees AltGr

bool is_modifier_key(int key) {
    return key >= keymap::key_left_shift && key <= keymap::key_right_super;
}

term::Key key_id(int key) {
    switch (key) {
    case keymap::key_escape: return term::Key::Escape;
    case keymap::key_enter: return term::Key::Enter;
    case keymap::key_tab: return term::Key::Tab;
    case keymap::key_backspace: return term::Key::Backspace;
    case keymap::key_insert: return term::Key::Insert;
    case keymap::key_delete: return term::Key::Delete;
    case keymap::key_right: return term::Key::Right;
    case keymap::key_left: return term::Key::Left;
    case keymap::key_down: return term::Key::Down;
    case keymap::key_up: return term::Key::Up;
    case keymap::key_page_up: return term::Key::Page_Up;
    case keymap::key_page_down: return term::Key::Page_Down;
    case keymap::key_home: return term::Key::Home;
    case keymap::key_end: return term::Key::End;
    case keymap::key_kp_enter: return term::Key::KP_Enter;
    default:
        if (key >= keymap::key_f1 && key <= keymap::key_f20)
            return (term::Key)((int)term::Key::F1 + key - keymap::key_f1);
        return term::Key::None;
    }
}

uint8_t program_bits(int key, int action, int mods) {
    uint8_t bits = 0;
    if (mods & glfw_mod_shift) bits |= term::Mod_Shift;
    if (mods & glfw_mod_alt) bits |= term::Mod_Alt;
    if (mods & glfw_mod_control) bits |= term::Mod_Ctrl;
    if (mods & glfw_mod_super) bits |= term::Mod_Super;
    if (action == glfw_press) {
        // X reports the state before the event: a modifier's own press lacks its bit.
        if (key == keymap::key_left_shift || key == keymap::key_right_shift)
            bits |= term::Mod_Shift;
        if (key == keymap::key_left_control || key == keymap::key_right_control)
            bits |= term::Mod_Ctrl;
        if (key == keymap::key_left_alt || key == keymap::key_right_alt) bits |= term::Mod_Alt;
        if (key == keymap::key_left_super || key == keymap::key_right_super)
            bits |= term::Mod_Super;
    }
    if (action == glfw_release) {
        // The window system may still report the modifier whose key goes up.
        if (key == keymap::key_left_shift || key == keymap::key_right_shift)
            bits &= (uint8_t)~term::Mod_Shift;
        if (key == keymap::key_left_control || key == keymap::key_right_control)
            bits &= (uint8_t)~term::Mod_Ctrl;
        if (key == keymap::key_left_alt || key == keymap::key_right_alt)
            bits &= (uint8_t)~term::Mod_Alt;
        if (key == keymap::key_left_super || key == keymap::key_right_super)
            bits &= (uint8_t)~term::Mod_Super;
    }
    return bits;
}

keymap::Chord chord_of(int key, int mods) {
    return {key, (mods & (glfw_mod_control | glfw_mod_super)) != 0, (mods & glfw_mod_shift) != 0,
            (mods & glfw_mod_alt) != 0};
}

// A key for the one-line editors: its code with the modifiers in the editor's bits.
int64_t edit_key_of(int key, int mods) {
    int64_t k = (int64_t)(uint32_t)key;
    if (mods & (glfw_mod_control | glfw_mod_super)) k |= uikit::tab_key_command;
    if (mods & glfw_mod_shift) k |= uikit::tab_key_shift;
    if (mods & glfw_mod_alt) k |= uikit::tab_key_alt;
    return k;
}

bool strip_holds_keys(const Ui_Block& ui) {
    return ui.rename_index >= 0 || ui.list.open || ui.strip_focus;
}

term::Session* focused_session(Window& w) {
    return w.focused ? w.focused->session.load() : nullptr;
}

// The split's after-input step.
void after_input(Window& w) { w.last_activity = w.blink_start = monotonic_ns(); }

void to_split(App& app, Window& w, int key, int scancode, int mods) {
    Wins& ws = app.wins;
    if (strip_holds_keys(w.ui) || !w.focused) return;
    term::Session* s = w.focused->session.load();
    Pane* p = w.focused;
    if (p->host_lost && !p->starting.load() &&
        (key == keymap::key_enter || key == keymap::key_kp_enter)) {
        // A split left without its session (the session host went away) starts afresh; the
        // screen it kept to be read goes.
        p->host_lost = false;
        p->ended.store(false);
        p->failure.clear();
        if (p->find) find_close(app, *p);
        if (term::Session* left = p->session.exchange(nullptr)) term::session_close(left, false);
        pane_start(app, p, p->folder, 0);
        w.dirty = true;
        return;
    }
    if (!s) return;
    uint8_t bits = w.mods;
    term::Key id = key_id(key);
    bool sent;
    bool is_char = false;
    if (id != term::Key::None) {
        sent = term::session_key(*s, {id, 0}, {bits, 0});
    } else {
        if (!(bits & (term::Mod_Alt | term::Mod_Ctrl))) return;
        std::string name = key == keymap::key_space ? std::string(" ")
                           : ws.sys.key_name        ? ws.sys.key_name(key, scancode)
                                                    : std::string();
        if (name.empty()) return;
        base::Utf8_Decoded d = base::utf8_decode(name, 0);
        bool altgr = ws.right_alt_held && app.settings.vars.right_alt_altgr;
        sent = term::session_key(*s, {term::Key::Char, (int32_t)d.cp},
                                 {bits, altgr ? altgr_bit_value : (uint8_t)0});
        is_char = true;
    }
    (void)mods;
    if (!sent) return;
    ws.suppress_char = is_char;
    after_input(w);
}

bool key_bindings_run(App& app, Window& w, int key, int mods) {
    Wins& ws = app.wins;
    if (is_modifier_key(key)) return false;
    keymap::Chord chord = chord_of(key, mods);
    int found[4];
    if (ws.prefix_ns != 0) {
        int64_t since = monotonic_ns() - ws.prefix_ns;
        ws.prefix_ns = 0;
        if (since <= prefix_window_ns) {
            if (keymap::actions_of_chord(ws.tmux, chord, found) > 0) {
                command_run(app, w, (Command)found[0]);
            } else if (chord == key_binding_first(app.wins.keys, Command::Tmux_Prefix)) {
                if (term::Session* s = focused_session(w))
                    term::session_key(*s, {term::Key::Char, 'b'}, {term::Mod_Ctrl, 0});
            }
            return true; // an unknown key after the prefix is swallowed
        }
    }
    if (keymap::actions_of_chord(ws.keys, chord, found) == 0) return false;
    Command c = (Command)found[0];
    // The watch commands' keys go on to the split while there is nothing for them to do.
    const bool watch_key = c == Command::Watch_Share || c == Command::Watch_Stop ||
                           c == Command::Watch_Accept || c == Command::Watch_Decline;
    if (watch_key && !command_can_run(app, w, c)) return false;
    command_run(app, w, c);
    return true;
}

bool key_paste(App& app, Window& w, int key, int mods) {
    if (key != 'V' || (mods & 0xF) != glfw_mod_control || !app.settings.vars.ctrl_v_paste)
        return false;
    std::string text = clip_get(app);
    if (find_paste(w, text, monotonic_ns())) return true;
    if (text.empty()) return false;
    if (term::Session* s = focused_session(w)) term::session_paste(*s, text);
    return true;
}

bool key_copy_selection(App& app, Window& w, int key, int mods) {
    if (key != 'C' || (mods & 0xF) != glfw_mod_control || !app.settings.vars.ctrl_c_copy)
        return false;
    term::Session* s = focused_session(w);
    // The selection as it stands after the clicks still queued: with none, Ctrl+C is the
    // program's. With one, it is copied and cleared, and the program gets no Ctrl+C.
    if (!s || !copy_selection(app, w)) return false;
    term::session_select(*s, term::Select_Op{term::Select_Op::Clear});
    return true;
}

// The focused split's takers of keys after its find bar (layers.cpp places them): the key
// bindings, Ctrl+C copying a selection and Ctrl+V pasting the clipboard's text.
Take bindings_layer_key(App& app, Window& w, int key, int mods) {
    return key_bindings_run(app, w, key, mods) ? Take::Taken : Take::Pass;
}
Take copy_layer_key(App& app, Window& w, int key, int mods) {
    return key_copy_selection(app, w, key, mods) ? Take::Taken : Take::Pass;
}
Take paste_layer_key(App& app, Window& w, int key, int mods) {
    return key_paste(app, w, key, mods) ? Take::Taken : Take::Pass;
}

} // namespace

constexpr Layer bindings_layer = {
    .name = "key bindings", .key = bindings_layer_key, .covers = window_box};
constexpr Layer copy_layer = {.name = "copy", .key = copy_layer_key, .covers = window_box};
constexpr Layer paste_layer = {.name = "paste", .key = paste_layer_key, .covers = window_box};

bool tab_rename_key(App& app, Window& window, int key, int mods) {
    Ui_Block& ui = window.ui;
    Window* w = &window;
    if (!strip_holds_keys(ui)) return false;
    bool command = mods & (glfw_mod_control | glfw_mod_super);
    bool alt = mods & glfw_mod_alt, shift = mods & glfw_mod_shift;
    bool plain = !command && !alt;
    int64_t n = (int64_t)w->tabs.size();
    auto tab_at = [&](int64_t i) { return i >= 0 && i < n ? w->tabs[(size_t)i] : nullptr; };
    bool used = false;
    if (ui.rename_index >= 0) {
        used = true;
        if (key == keymap::key_escape || key == keymap::key_enter || key == keymap::key_kp_enter) {
            Tab* t = tab_at(ui.rename_index);
            std::string text = ui.rename.text;
            ui.rename_index = -1;
            if (key != keymap::key_escape && t) tab_rename_commit(app, *w, t, text);
        } else {
            // Taken whether or not it edits: nothing reaches the split while a title is edited.
            (void)tab_rename_edit_key(*w, edit_key_of(key, mods));
        }
    } else if (ui.list.open) {
        uikit::Tab_List& l = ui.list;
        int64_t rows = (int64_t)l.matches.size();
        int64_t visible = std::min<int64_t>(rows, 12);
        used = true;
        if (chord_of(key, mods) == key_binding_first(app.wins.keys, Command::Tab_List) ||
            key == keymap::key_escape) {
            l.open = false;
        } else if (key == keymap::key_enter || key == keymap::key_kp_enter) {
            l.open = false;
            if (l.row >= 0 && l.row < rows) tab_select(app, tab_at(l.matches[(size_t)l.row]));
        } else if (rows > 0 && (key == keymap::key_down || key == keymap::key_up) && !command) {
            uikit::tab_list_move(l, key == keymap::key_down ? (l.row + 1) % rows
                                                            : (l.row + rows - 1) % rows);
        } else if (rows > 0 && key == keymap::key_tab) {
            uikit::tab_list_move(l, shift ? (l.row + rows - 1) % rows : (l.row + 1) % rows);
        } else if (rows > 0 && (key == keymap::key_page_up || key == keymap::key_page_down)) {
            int64_t step = key == keymap::key_page_down ? visible : -visible;
            uikit::tab_list_move(l, std::clamp<int64_t>(l.row + step, 0, rows - 1));
        } else {
            used = uikit::tab_edit_key(l.filter, edit_key_of(key, mods));
        }
    } else {
        int64_t& pos = ui.strip_cursor;
        auto leave = [&] {
            ui.strip_focus = false;
            pos = -1;
        };
        if (chord_of(key, mods) == key_binding_first(app.wins.keys, Command::Focus_Strip)) {
            leave();
            used = true;
        } else if (key == keymap::key_escape && plain) {
            leave();
            used = true;
        } else if ((key == keymap::key_left || key == keymap::key_right) && plain && !shift) {
            pos = std::clamp<int64_t>(pos + (key == keymap::key_left ? -1 : 1), 0, n + 1);
            used = true;
        } else if (key == keymap::key_home && plain) {
            pos = 0, used = true;
        } else if (key == keymap::key_end && plain) {
            pos = std::max<int64_t>(n - 1, 0), used = true;
        } else if (key == keymap::key_tab && plain && !shift) {
            if (pos == n + 1) leave();
            else pos = pos < n ? n : n + 1;
            used = true;
        } else if (key == keymap::key_tab && plain && shift) {
            if (pos > 0) pos = std::min(pos - 1, n);
            else leave();
            used = true;
        } else if (((key == keymap::key_enter && plain) || (key == keymap::key_space && plain))) {
            if (Tab* t = tab_at(pos)) tab_select(app, t);
            else if (pos == n) tab_make(app, *w, {}, {}, {}, true);
            else if (pos == n + 1) tab_list_toggle(app, *w);
            used = true;
        } else if (key == keymap::key_delete && plain && tab_at(pos)) {
            tab_close(app, tab_at(pos), false);
            used = true;
        } else if (key == keymap::key_f2 && plain && tab_at(pos)) {
            tab_rename_begin(app, *w, pos);
            used = true;
        } else if ((key == keymap::key_right || key == keymap::key_left) && command && shift &&
                   tab_at(pos)) {
            int64_t to = pos + (key == keymap::key_right ? 1 : -1);
            if (to >= 0 && to < n) {
                tab_reorder(app, *w, pos, to);
                pos = to;
                used = true;
            }
        } else if ((key == keymap::key_menu && plain) ||
                   (key == keymap::key_f10 && shift && plain)) {
            // The tab's menu opens under the tab, a little in from its left edge.
            const uikit::Tab_Strip& st = ui.strip;
            if (tab_at(pos) && pos < (int64_t)st.tabs.size())
                menu_open_tab(app, *w, pos, st.tabs[(size_t)pos].x0 + 8 * w->ui_scale,
                              st.tabs[(size_t)pos].y1, st.bounds.y1);
            used = true;
        }
    }
    if (used) w->dirty = true;
    return used;
}

void key_dispatch(App& app, Window& w, int key, int scancode, int action, int mods) {
    Wins& ws = app.wins;
    if (key == keymap::key_right_alt) ws.right_alt_held = action != glfw_release;
    w.mods = program_bits(key, action, mods);
    if (action == glfw_release) return;
    // Modifiers alone draw nothing: they would wait for some later frame.
    if (key < keymap::key_left_shift || key > keymap::key_right_super)
        frame_record_key(w.timing, monotonic_ns());
    ws.suppress_char = false;
    // While the pointer carries a tab, Escape puts it back and other keys do nothing.
    if (ws.tear.on && !ws.tear.held) {
        if (key == keymap::key_escape) tab_tear_end(app, true);
        ws.suppress_char = true;
        return;
    }
    notices_clear(app, w);
    // The person is at the keyboard: the focused split's beacon and alarm have been seen.
    if (!is_modifier_key(key)) split_input_seen(app, w);
    // The layers over the splits and the focused split's own takers (key mode, the find bar,
    // the key bindings, copy and paste ...), in the order keys are asked for.
    if (Take t = layers_key(app, w, key, mods, key_layers()); t != Take::Pass) {
        if (t == Take::Taken) ws.suppress_char = true;
        return;
    }
    to_split(app, w, key, scancode, mods);
}

void char_dispatch(App& app, Window& w, uint32_t cp) {
    Wins& ws = app.wins;
    // The bug report's fields take what is typed first, even after a key another taker used.
    if (report_char(app, w, cp)) return;
    if (ws.suppress_char) {
        ws.suppress_char = false;
        return;
    }
    split_input_seen(app, w);
    if (layers_char(app, w, cp, char_layers()) || !w.focused) return;
    term::Session* s = w.focused->session.load();
    if (!s) return;
    std::string text;
    base::utf8_append(text, cp);
    term::session_text(*s, text);
    after_input(w);
}

} // namespace app
