// The window's layers in one table, bottom to top, with the rectangle each is drawn in, and
// the walks over it: drawing bottom to top; keys, characters, buttons, motion and the wheel
// top down. A layer's entries are thin: each calls the feature that owns the layer.
#include "src/app/input/layers.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "src/app/activity/activity.h"
#include "src/app/calendar/calendar.h"
#include "src/app/cards/activity_card.h"
#include "src/app/cards/calendar_card.h"
#include "src/app/cards/confirm.h"
#include "src/app/cards/crash.h"
#include "src/app/cards/frame_times.h"
#include "src/app/cards/note.h"
#include "src/app/cards/notifications.h"
#include "src/app/cards/toasts.h"
#include "src/app/core/app.h"
#include "src/app/history/jump_list.h"
#include "src/app/history/panel_view.h"
#include "src/app/input/input.h"
#include "src/app/input/mouse.h"
#include "src/app/jobs/agents.h"
#include "src/app/jobs/ssh.h"
#include "src/app/links/hints.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/platform/platform.h"
#include "src/app/prefs/window.h"
#include "src/app/settings/change.h"
#include "src/app/settings/themes.h"
#include "src/app/strip/palette.h"
#include "src/app/strip/report.h"
#include "src/app/strip/strip.h"
#include "src/app/strip/tab_items.h"
#include "src/app/strip/window_menu.h"
#include "src/app/watch/ask.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/session_file.h"
#include "uikit/toasts.h"

namespace app {

namespace {

bool left_press(int button, int action) { return button == button_left && action == action_press; }

// ---- The questions: the close question and the consent card ----

// A card that asks a question takes only deliberate answers: Escape, Enter on the focused
// button, Tab and the arrows to move between its buttons. What was typed as text (letters, a
// Space) and every key of its first half second on screen (typed before the card was there to
// see) go on as typed: none answers the card and none is lost.
constexpr int64_t question_settle_ns = 500'000'000;

enum class Answer_Key : uint8_t { None, Refuse, Answer, Move };
Answer_Key answer_key(int key, int mods) {
    if (mods & (glfw_mod_control | glfw_mod_super | glfw_mod_alt)) return Answer_Key::None;
    if (key == keymap::key_escape) return Answer_Key::Refuse;
    if (key == keymap::key_enter || key == keymap::key_kp_enter) return Answer_Key::Answer;
    if (key == keymap::key_tab || key == keymap::key_left || key == keymap::key_right)
        return Answer_Key::Move;
    return Answer_Key::None;
}

// The consent card shows in the focused window.
bool consent_open(App& app, Window& w) {
    return confirm_shown(app.settings) && &w == app.wins.focused;
}

void consent_draw(App& app, Window& w, const Theme&, float width, float height) {
    // The question panel's window shows it for this window.
    if (consent_open(app, w) && app.wins.question_elsewhere != &w)
        consent_card_draw(app, w, width, height);
}

Take consent_key(App& app, Window& w, int key, int mods) {
    Consent_Card& card = app.settings.consent;
    const Answer_Key k = answer_key(key, mods);
    const bool taken = k == Answer_Key::Move   ? confirm_settled(app.settings)
                       : k == Answer_Key::None ? false
                                               : confirm_takes_enter(app.settings);
    if (!taken) {
        // The person is typing on in the split: the card waits for them to turn to it.
        confirm_typed_past(app.settings);
        return Take::Pass;
    }
    switch (k) {
    case Answer_Key::None: break;
    case Answer_Key::Refuse: (void)confirm_answer(app.settings, false, Answer_Via::Key); break;
    case Answer_Key::Answer:
        (void)confirm_answer(app.settings, card.focus_yes, Answer_Via::Key);
        break;
    case Answer_Key::Move:
        card.attended = true;
        card.focus_yes = !card.focus_yes;
        break;
    }
    w.dirty = true;
    return Take::Taken;
}

bool consent_pointer(App& app, Window& w, int button, int action, int, float, float) {
    return consent_card_button(app, w, button, action);
}

bool close_question_open(App&, Window& w) { return w.ui.confirm_open; }

void close_question_draw(App& app, Window& w, const Theme&, float width, float height) {
    close_confirm_draw(app, w, width, height);
}

Take close_question_key(App& app, Window& w, int key, int mods) {
    Ui_Block& ui = w.ui;
    if (ui.confirm_drawn_ns == 0 || monotonic_ns() - ui.confirm_drawn_ns < question_settle_ns)
        return Take::Pass;
    Answer_Key k = answer_key(key, mods);
    if (k == Answer_Key::None) return Take::Pass;
    if (k == Answer_Key::Refuse) {
        ui.confirm_open = false;
    } else if (k == Answer_Key::Move) {
        ui.confirm_yes_focused = !ui.confirm_yes_focused;
    } else {
        ui.confirm_open = false;
        if (ui.confirm_yes_focused) {
            if (ui.confirm_window) {
                session_hold(app, w, true);
            } else {
                for (Tab* t : w.tabs)
                    if (t->id == ui.confirm_tab) {
                        tab_close_now(app, t);
                        break;
                    }
            }
        }
    }
    w.dirty = true;
    return Take::Taken;
}

// The close question takes every button event while it is up.
bool close_question_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    if (left_press(button, action)) close_confirm_press(app, w, x, y);
    return true;
}

// ---- The cards ----

void crash_draw(App& app, Window& w, const Theme&, float width, float height) {
    crash_card_draw(app, w, width, height);
}
Take crash_key(App& app, Window& w, int key, int) {
    return crash_card_key(app, w, key) ? Take::Taken : Take::Pass;
}
bool crash_pointer(App& app, Window& w, int button, int action, int, float, float) {
    return crash_card_press(app, w, button, action);
}

// The alarm prompt takes what is typed; a press outside it closes it, and it takes every
// button event while it is up.
bool alarm_open(App&, Window& w) { return w.ui.alarm_open; }
void alarm_draw(App& app, Window& w, const Theme&, float width, float height) {
    alarm_match_draw(app, w, width, height);
}
Take alarm_key(App& app, Window& w, int key, int mods) {
    if (!alarm_prompt_key(app, w, key, mods)) return Take::Pass;
    return w.ui.alarm_open ? Take::Typed : Take::Taken;
}
bool alarm_char(App&, Window& w, uint32_t cp) { return alarm_prompt_char(w, cp); }
bool alarm_pointer(App&, Window& w, int, int action, int, float x, float y) {
    const uikit::Box& c = w.ui.alarm_card;
    if (action == action_press && !(x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1))
        w.ui.alarm_open = false;
    w.dirty = true;
    return true;
}

void notifications_draw(App& app, Window& w, const Theme&, float width, float height) {
    notif_draw(app, w, width, height);
}
Take notifications_key(App& app, Window& w, int key, int mods) {
    if (!notif_key(app, w, key, mods)) return Take::Pass;
    return w.ui.alarm_open ? Take::Typed : Take::Taken; // a key that opened the alarm prompt
}
bool notifications_wheel(App& app, Window& w, float, float, double notches, double) {
    return notif_wheel(app, w, notches);
}
bool notifications_pointer(App& app, Window& w, int button, int action, int, float, float) {
    return notif_mouse(app, w, button, action == action_press);
}

void report_layer_draw(App& app, Window& w, const Theme&, float width, float height) {
    report_draw(app, w, width, height);
}
Take report_layer_key(App& app, Window& w, int key, int mods) {
    return report_key(app, w, key, mods) ? Take::Typed : Take::Pass;
}
bool report_layer_char(App& app, Window& w, uint32_t cp) { return report_char(app, w, cp); }
bool report_pointer(App& app, Window& w, int button, int action, int, float, float) {
    return report_click(app, w, button, action);
}

// The share sheet, while open in this window, takes every key and button event.
bool share_open(App& app, Window& w) {
    return watch_ask_of(app).open && watch_ask_of(app).window == &w;
}
void share_draw(App& app, Window& w, const Theme&, float width, float height) {
    watch_ask_draw(app, w, width, height);
}
Take share_key(App& app, Window& w, int key, int mods) {
    return watch_ask_key(app, w, key, mods) ? Take::Taken : Take::Pass;
}
bool share_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    if (left_press(button, action)) watch_ask_press(app, w, x, y);
    return true;
}
bool share_wheel(App& app, Window& w, float, float, double notches, double) {
    return watch_ask_wheel(app, w, notches);
}

// The palette and the menu take every key, character and button event while open.
bool palette_open(App&, Window& w) { return w.ui.palette_open; }
void palette_layer_draw(App& app, Window& w, const Theme& t, float width, float height) {
    palette_draw(app, w, w.batch, t, width, height);
}
Take palette_layer_key(App& app, Window& w, int key, int mods) {
    palette_key(app, w, key, mods);
    return Take::Typed;
}
bool palette_layer_char(App&, Window& w, uint32_t cp) {
    palette_char(w, cp);
    return true;
}
bool palette_pointer(App& app, Window& w, int, int action, int, float, float) {
    palette_click(app, w, action == action_press);
    return true;
}
// A notch up highlights the row above, a notch down the row below (the drawing keeps it in
// the list and in view).
bool palette_wheel(App&, Window& w, float, float, double notches, double) {
    if (notches != 0)
        w.ui.palette_selected =
            std::max<int64_t>(w.ui.palette_selected - (notches > 0 ? 1 : -1), 0);
    w.dirty = true;
    return true;
}

bool menu_open(App&, Window& w) { return w.ui.menu_open; }
void menu_layer_draw(App& app, Window& w, const Theme& t, float width, float height) {
    menu_draw(app, w, w.batch, t, width, height);
}
Take menu_layer_key(App& app, Window& w, int key, int mods) {
    menu_key(app, w, key, mods);
    return Take::Typed;
}
bool menu_layer_char(App&, Window& w, uint32_t cp) {
    menu_char(w, cp);
    return true;
}
bool menu_pointer(App& app, Window& w, int, int action, int, float, float) {
    menu_click(app, w, action == action_press);
    return true;
}

// The Activity card and the calendar, while open, take every key but the window's own chords
// and every press; what they type arrives as characters.
void calendar_layer_draw(App& app, Window& w, const Theme& t, float width, float height) {
    calendar_draw(app, w, w.batch, t, width, height);
}
Take calendar_layer_key(App& app, Window& w, int key, int mods) {
    return calendar_key(app, w, key, mods) ? Take::Typed : Take::Pass;
}
bool calendar_layer_char(App& app, Window& w, uint32_t cp) { return calendar_char(app, w, cp); }
bool calendar_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    return left_press(button, action) && calendar_click(app, w, x, y);
}

void activity_layer_draw(App& app, Window& w, const Theme& t, float width, float height) {
    activity_draw(app, w, w.batch, t, width, height);
}
Take activity_layer_key(App& app, Window& w, int key, int mods) {
    return activity_key(app, w, key, mods) ? Take::Typed : Take::Pass;
}
bool activity_layer_char(App& app, Window& w, uint32_t cp) { return activity_char(app, w, cp); }
bool activity_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    return left_press(button, action) && activity_click(app, w, x, y);
}

// The Messages and Notes panel, and its note cards.
void messages_layer_draw(App& app, Window& w, const Theme& t, float, float) {
    messages_draw(app, w, w.batch, t);
}
Take messages_layer_key(App& app, Window& w, int key, int mods) {
    if (!messages_key(app, w, key, mods)) return Take::Pass;
    app.wins.suppress_char = false;
    return Take::Typed;
}
bool messages_layer_char(App& app, Window& w, uint32_t cp) { return messages_char(app, w, cp); }
bool messages_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    return left_press(button, action) && note_card_click(app, w, x, y);
}

void frame_times_layer_draw(App& app, Window& w, const Theme& t, float width, float) {
    frame_times_draw(app, w, w.batch, t, width);
}

// ---- The tab strip, its list and the jump list ----

Take strip_key(App& app, Window& w, int key, int mods) {
    return tab_rename_key(app, w, key, mods) ? Take::Typed : Take::Pass;
}

bool tab_list_open(App&, Window& w) { return w.ui.list.open; }
void tab_list_layer_draw(App& app, Window& w, const Theme& t, float width, float height) {
    tab_list_draw(app, w, t, width, height);
}
// The open tab list takes the wheel wherever the pointer is and scrolls a row a notch when it
// is over the list; over a strip whose tabs overflow, the strip scrolls 70 px a notch and keeps
// the current tab where it was remembered (the layout does not bring it back into view).
bool tab_list_wheel(App&, Window& w, float x, float y, double notches, double) {
    uikit::Tab_List& l = w.ui.list;
    if (x >= l.rows.x0 && x < l.rows.x1 && y >= l.rows.y0 && y < l.rows.y1) {
        const float rows_h = l.rows.y1 - l.rows.y0;
        const float most = std::max(0.0f, (float)l.matches.size() * l.row_height - rows_h);
        l.scroll = std::clamp(l.scroll - (float)notches * l.row_height, 0.0f, most);
        w.dirty = true;
    }
    return true;
}
bool strip_wheel(App&, Window& w, float, float, double notches, double) {
    uikit::Tab_Strip& s = w.ui.strip;
    if (s.mode != uikit::Tab_Mode::Scroll) return false;
    s.scroll = std::clamp(s.scroll - (float)notches * 70 * w.ui_scale, 0.0f, s.scroll_max);
    int64_t current = -1;
    for (size_t i = 0; i < w.tabs.size(); ++i)
        if (w.tabs[i] == w.current_tab) current = (int64_t)i;
    s.scrolled_for = current;
    w.dirty = true;
    return true;
}
bool tab_list_char(App&, Window& w, uint32_t cp) {
    base::utf8_append(w.ui.list.filter, cp);
    w.dirty = true;
    return true;
}

void jump_list_layer_draw(App& app, Window& w, const Theme& t, float, float) {
    jump_list_draw(app, w, w.batch, t);
}
Take jump_list_layer_key(App& app, Window& w, int key, int mods) {
    return jump_list_key(app, w, key, mods) ? Take::Typed : Take::Pass;
}

void strip_draw(App& app, Window& w, const Theme& t, float width, float) {
    tab_strip_draw(app, w, t, width, w.edge ? 0 : outline_width(app, w));
}
// While a tab is renamed, what is typed goes into its name; while the strip holds the
// keyboard, nothing typed reaches the split.
bool strip_char(App&, Window& w, uint32_t cp) {
    if (w.ui.rename_index >= 0) {
        tab_rename_insert(w, cp);
        return true;
    }
    return w.ui.strip_focus;
}
bool strip_pointer(App& app, Window& w, int button, int action, int, float, float) {
    return strip_button(app, w, button, action == action_press);
}

// ---- Over the splits ----

void note_draw(App& app, Window& w, const Theme&, float width, float height) {
    if (&w == app.wins.focused || !app.wins.focused) arrange_note_draw(app, w, width, height);
}
bool note_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    return left_press(button, action) && arrange_note_press(app, w, x, y);
}

void toasts_draw(App& app, Window& w, const Theme&, float width, float height) {
    toasts_overlay(app, w, width, height);
}
bool toasts_pointer(App& app, Window& w, int, int action, int, float x, float y) {
    return action == action_press && app.hooks.toast_click && app.hooks.toast_click(app, w, x, y);
}

// A question to the person shown in a split (a sent command's, an ssh split's) takes a press
// on its buttons; the ssh question band's releases go no further either.
void questions_draw(App& app, Window& w, const Theme&, float, float) {
    send_asks_draw(app, w);
    ssh_asks_draw(app, w);
}
bool questions_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    // A program's clipboard question comes first; other buttons and releases over its buttons
    // go no further.
    Pane* clip = nullptr;
    if (int answer = clip_ask_button_at(app, w, x, y, &clip)) {
        if (left_press(button, action)) clip_answer(app, *clip, answer);
        return true;
    }
    int64_t asked = 0;
    if (left_press(button, action))
        if (int answer = send_ask_button_at(app, w, x, y, &asked)) {
            send_answer(app, asked, answer);
            return true;
        }
    if (button != button_left) return false;
    int answer = ssh_answer_at(app, w, x, y, &asked);
    if (!answer) return false;
    if (action == action_press)
        if (Pane* p = pane_by_id(app, asked)) ssh_answer(app, *p, answer);
    return true;
}

void hints_layer_draw(App& app, Window& w, const Theme&, float, float) { hints_draw(app, w); }
Take hints_layer_key(App& app, Window&, int key, int mods) {
    switch (hints_key(app, key, mods)) {
    case Hints_Key::Not_Taken: return Take::Pass;
    case Hints_Key::Taken: return Take::Taken;
    case Hints_Key::Char_Follows: return Take::Typed;
    }
    return Take::Pass;
}
bool hints_char(App& app, Window& w, uint32_t cp) {
    return w.focused && hints_letter(app, cp, cp >= 'A' && cp <= 'Z', false);
}

// The history panel, while open, takes every key (Ctrl+R at a prompt opens it: keys.cpp).
bool history_open(App& app, Window&) { return history_panel_state(app).open; }
void history_draw(App& app, Window& w, const Theme& t, float, float) {
    history_panel_draw(app, w, w.batch, t);
}
Take history_key(App& app, Window& w, int key, int mods) {
    return history_panel_key(app, w, key, mods) ? Take::Typed : Take::Pass;
}
bool history_char(App& app, Window& w, uint32_t cp) {
    return w.focused && history_panel_char(app, w, cp);
}
bool history_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    return history_panel_click(app, w, button, action == action_press, x, y);
}
bool history_motion(App& app, Window& w, float x, float y) {
    history_panel_move(app, w, x, y);
    return true;
}
bool history_wheel(App& app, Window& w, float x, float y, double, double) {
    return history_panel_wheel(app, w, x, y, w.mouse.wheel_event);
}

// ---- Where each layer is drawn ----

Layer_Box box_of(const uikit::Box& b) { return {b.x0, b.y0, b.x1, b.y1}; }
Layer_Box box_of(const float b[4]) { return {b[0], b[1], b[2], b[3]}; }
Layer_Box box_unite(const Layer_Box& a, const Layer_Box& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The whole window: the cards that shade everything under them.
Layer_Box whole_window(App& app, Window& w) {
    int fw = 0, fh = 0;
    if (w.handle && app.wins.sys.framebuffer_size)
        app.wins.sys.framebuffer_size(w.handle, &fw, &fh);
    return {0, 0, (float)fw, (float)fh};
}

// The splits of the window's current tab.
Layer_Box splits_box(App& app, Window& w) {
    Layer_Box out;
    for (Pane* p : app.wins.panes)
        if (p->tab == w.current_tab)
            out = box_unite(out, {p->rect.x0, p->rect.y0, p->rect.x1, p->rect.y1});
    return out;
}

Layer_Box history_covers(App& app, Window& w) {
    float b[4];
    history_panel_rect(app, w, b);
    return box_of(b);
}
bool history_modal(App& app, Window& w) { return !history_covers(app, w).empty(); }

Layer_Box questions_covers(App& app, Window& w) { return splits_box(app, w); }
Layer_Box hints_covers(App& app, Window& w) {
    return hints_state(app).open ? splits_box(app, w) : Layer_Box{};
}

Layer_Box toasts_covers(App& app, Window&) {
    Layer_Box out;
    for (const uikit::Toast_Hit_Rect& h : toasts(app).hits)
        out = box_unite(out, {h.x0, h.y0, h.x1, h.y1});
    return out;
}

Layer_Box note_covers(App& app, Window& w) {
    const Arrange_Note& note = app.wins.note;
    return note.shown && (&w == app.wins.focused || !app.wins.focused) ? box_of(note.card)
                                                                       : Layer_Box{};
}

Layer_Box strip_covers(App&, Window& w) { return box_of(w.ui.strip.bounds); }
void strip_elsewhere(App& app, Window& w, int button) { (void)strip_button(app, w, button, true); }

Layer_Box jump_list_covers(App& app, Window& w) {
    float b[4];
    jump_list_rect(app, w, b);
    return box_of(b);
}

Layer_Box tab_list_covers(App&, Window& w) {
    return w.ui.list.open ? box_of(w.ui.list.panel) : Layer_Box{};
}
bool tab_list_modal(App&, Window& w) { return w.ui.list.open; }
bool tab_list_motion(App& app, Window& w, float x, float y) {
    (void)strip_motion(app, w, x, y);
    return true;
}

Layer_Box frame_times_covers(App& app, Window& w) {
    return app.settings.vars.frame_times ? box_of(w.timing.card) : Layer_Box{};
}

Layer_Box messages_covers(App& app, Window& w) {
    const Np_Box r = notes_panel_rect(app, w);
    return {r.x0, r.y0, r.x1, r.y1};
}
// A press outside the panel takes the keyboard from it.
void messages_elsewhere(App& app, Window& w, int button) {
    if (button == button_left) (void)note_card_click(app, w, w.pointer_x, w.pointer_y);
}
bool messages_wheel(App& app, Window& w, float x, float y, double, double lines) {
    return messages_scroll(app, w, x, y, w.mouse.wheel_event, lines);
}

bool activity_up(App& app) { return app.activity.p && app.activity.p->open.load(); }
Layer_Box activity_covers(App& app, Window& w) {
    if (!activity_up(app)) return {};
    const Act_Box c = act_layout_now(app, w).card;
    return {c.x0, c.y0, c.x1, c.y1};
}
bool activity_modal(App& app, Window&) { return activity_up(app); }
bool activity_layer_wheel(App& app, Window& w, float, float, double, double) {
    return activity_wheel(app, w, w.mouse.wheel_event);
}

bool calendar_up(App& app) { return app.calendar.p && app.calendar.p->open.load(); }
Layer_Box calendar_covers(App& app, Window& w) {
    if (!calendar_up(app)) return {};
    Calendar_State& c = *app.calendar.p;
    bool field = false;
    {
        std::lock_guard<std::mutex> g(c.lock);
        field = c.field_open;
    }
    const Layer_Box all = whole_window(app, w);
    const Act_Box b = calendar_card_rect(all.x1, all.y1, w.ui_scale, field).card;
    return {b.x0, b.y0, b.x1, b.y1};
}
bool calendar_modal(App& app, Window&) { return calendar_up(app); }

Layer_Box menu_covers(App&, Window& w) {
    return w.ui.menu_open ? box_of(w.ui.menu.card) : Layer_Box{};
}
bool menu_motion(App& app, Window& w, float, float) {
    menu_pointer_move(app, w);
    return true;
}

Layer_Box palette_covers(App&, Window& w) {
    return w.ui.palette_open ? box_of(w.ui.palette_panel) : Layer_Box{};
}

Layer_Box share_covers(App& app, Window& w) {
    return share_open(app, w) ? whole_window(app, w) : Layer_Box{};
}

bool report_up(App& app, Window& w) { return report_open_in(app, w); }
Layer_Box report_covers(App& app, Window& w) {
    if (!report_open_in(app, w)) return {};
    float b[4];
    report_card_rect(app, b);
    return box_of(b);
}

bool notifications_up(App& app, Window& w) {
    const Notif_State& st = notif_state(app);
    return st.open && (st.window == 0 || st.window == w.id);
}
Layer_Box notifications_covers(App& app, Window& w) {
    return notifications_up(app, w) ? box_of(notif_state(app).card) : Layer_Box{};
}

// What a card shows under the pointer follows it.
bool hover_redraw(App&, Window& w, float, float) {
    w.dirty = true;
    return true;
}

Layer_Box alarm_covers(App&, Window& w) {
    return w.ui.alarm_open ? box_of(w.ui.alarm_card) : Layer_Box{};
}
Layer_Box close_question_covers(App&, Window& w) {
    return w.ui.confirm_open ? box_of(w.ui.confirm_card) : Layer_Box{};
}
Layer_Box consent_covers(App& app, Window& w) {
    return consent_open(app, w) ? whole_window(app, w) : Layer_Box{};
}

bool crash_open(App& app, Window& w) { return crash_card_up() && &w == app.wins.focused; }
Layer_Box crash_covers(App& app, Window& w) {
    return crash_open(app, w) ? whole_window(app, w) : Layer_Box{};
}
bool crash_wheel(App& app, Window& w, float, float, double notches, double) {
    return crash_card_scroll(app, w, notches);
}

// Bottom first.
constexpr Layer layers[] = {
    {.name = "history panel",
     .open = history_open,
     .draw = history_draw,
     .key = history_key,
     .character = history_char,
     .pointer = history_pointer,
     .motion = history_motion,
     .wheel = history_wheel,
     .covers = history_covers,
     .modal = history_modal},
    {.name = "split questions",
     .draw = questions_draw,
     .pointer = questions_pointer,
     .covers = questions_covers},
    {.name = "hints",
     .draw = hints_layer_draw,
     .key = hints_layer_key,
     .character = hints_char,
     .covers = hints_covers},
    {.name = "toasts", .draw = toasts_draw, .pointer = toasts_pointer, .covers = toasts_covers},
    {.name = "arrange note", .draw = note_draw, .pointer = note_pointer, .covers = note_covers},
    {.name = "tab strip",
     .draw = strip_draw,
     .key = strip_key,
     .character = strip_char,
     .pointer = strip_pointer,
     .motion = strip_motion,
     .wheel = strip_wheel,
     .covers = strip_covers,
     .pressed_elsewhere = strip_elsewhere},
    {.name = "jump list",
     .draw = jump_list_layer_draw,
     .key = jump_list_layer_key,
     .covers = jump_list_covers},
    {.name = "tab list",
     .open = tab_list_open,
     .draw = tab_list_layer_draw,
     .key = strip_key,
     .character = tab_list_char,
     .pointer = strip_pointer,
     .motion = tab_list_motion,
     .wheel = tab_list_wheel,
     .covers = tab_list_covers,
     .modal = tab_list_modal},
    {.name = "frame times", .draw = frame_times_layer_draw, .covers = frame_times_covers},
    {.name = "messages",
     .draw = messages_layer_draw,
     .key = messages_layer_key,
     .character = messages_layer_char,
     .pointer = messages_pointer,
     .wheel = messages_wheel,
     .covers = messages_covers,
     .pressed_elsewhere = messages_elsewhere},
    {.name = "activity",
     .draw = activity_layer_draw,
     .key = activity_layer_key,
     .character = activity_layer_char,
     .pointer = activity_pointer,
     .motion = hover_redraw,
     .wheel = activity_layer_wheel,
     .covers = activity_covers,
     .modal = activity_modal},
    {.name = "calendar",
     .draw = calendar_layer_draw,
     .key = calendar_layer_key,
     .character = calendar_layer_char,
     .pointer = calendar_pointer,
     .motion = hover_redraw,
     .covers = calendar_covers,
     .modal = calendar_modal},
    {.name = "menu",
     .open = menu_open,
     .draw = menu_layer_draw,
     .key = menu_layer_key,
     .character = menu_layer_char,
     .pointer = menu_pointer,
     .motion = menu_motion,
     .covers = menu_covers,
     .modal = menu_open},
    {.name = "palette",
     .open = palette_open,
     .draw = palette_layer_draw,
     .key = palette_layer_key,
     .character = palette_layer_char,
     .pointer = palette_pointer,
     .motion = hover_redraw,
     .wheel = palette_wheel,
     .covers = palette_covers,
     .modal = palette_open},
    {.name = "share sheet",
     .open = share_open,
     .draw = share_draw,
     .key = share_key,
     .pointer = share_pointer,
     .wheel = share_wheel,
     .covers = share_covers,
     .modal = share_open},
    {.name = "report",
     .draw = report_layer_draw,
     .key = report_layer_key,
     .character = report_layer_char,
     .pointer = report_pointer,
     .motion = hover_redraw,
     .covers = report_covers,
     .modal = report_up},
    {.name = "notifications",
     .draw = notifications_draw,
     .key = notifications_key,
     .pointer = notifications_pointer,
     .motion = hover_redraw,
     .wheel = notifications_wheel,
     .covers = notifications_covers,
     .modal = notifications_up},
    {.name = "alarm prompt",
     .open = alarm_open,
     .draw = alarm_draw,
     .key = alarm_key,
     .character = alarm_char,
     .pointer = alarm_pointer,
     .motion = hover_redraw,
     .covers = alarm_covers,
     .modal = alarm_open},
    {.name = "close question",
     .open = close_question_open,
     .draw = close_question_draw,
     .key = close_question_key,
     .pointer = close_question_pointer,
     .motion = hover_redraw,
     .covers = close_question_covers,
     .modal = close_question_open},
    {.name = "consent card",
     .open = consent_open,
     .draw = consent_draw,
     .key = consent_key,
     .pointer = consent_pointer,
     .motion = hover_redraw,
     .covers = consent_covers,
     .modal = consent_open},
    {.name = "crash card",
     .draw = crash_draw,
     .key = crash_key,
     .pointer = crash_pointer,
     .motion = hover_redraw,
     .wheel = crash_wheel,
     .covers = crash_covers,
     .modal = crash_open},
};

bool is_open(const Layer& l, App& app, Window& w) { return !l.open || l.open(app, w); }
bool is_modal(const Layer& l, App& app, Window& w) { return l.modal && l.modal(app, w); }
bool covers(const Layer& l, App& app, Window& w, float x, float y) {
    return l.covers(app, w).holds(x, y);
}

// The layer that took the press of the button still held, which takes its motion and release.
struct Grab {
    const Layer* layer = nullptr;
    int button = -1;
};
Grab grab_of(const Window& w, std::span<const Layer> table) {
    const int64_t i = w.mouse.layer_grab;
    if (i < 0 || i >= (int64_t)table.size()) return {};
    return {&table[(size_t)i], w.mouse.layer_grab_button};
}

} // namespace

std::span<const Layer> window_layers() { return layers; }

void layers_draw(App& app, Window& w, const Theme& t, float width, float height) {
    for (const Layer& l : window_layers())
        if (l.draw) l.draw(app, w, t, width, height);
}

Take layers_key(App& app, Window& w, int key, int mods, std::span<const Layer> all) {
    for (size_t i = all.size(); i-- > 0;) {
        const Layer& l = all[i];
        if (!l.key || !is_open(l, app, w)) continue;
        if (Take t = l.key(app, w, key, mods); t != Take::Pass) return t;
    }
    return Take::Pass;
}

bool layers_char(App& app, Window& w, uint32_t cp, std::span<const Layer> all) {
    for (size_t i = all.size(); i-- > 0;) {
        const Layer& l = all[i];
        if (l.character && is_open(l, app, w) && l.character(app, w, cp)) return true;
    }
    return false;
}

const Layer* layers_pointer(App& app, Window& w, int button, int action, int mods,
                            std::span<const Layer> all) {
    const float x = w.pointer_x, y = w.pointer_y;
    const bool press = action == action_press;
    Mouse_State& m = w.mouse;
    if (!press) {
        const Grab g = grab_of(w, all);
        if (g.layer && g.button == button) {
            m.layer_grab = -1;
            m.layer_grab_button = -1;
            if (g.layer->pointer) (void)g.layer->pointer(app, w, button, action, mods, x, y);
            return g.layer;
        }
    }
    auto taken = [&](size_t i) {
        if (press) m.layer_grab = (int64_t)i, m.layer_grab_button = button;
        return &all[i];
    };
    if (press) m.layer_grab = -1, m.layer_grab_button = -1;
    for (size_t i = all.size(); i-- > 0;) {
        const Layer& l = all[i];
        if (!is_open(l, app, w)) continue;
        if (is_modal(l, app, w)) {
            if (l.pointer) (void)l.pointer(app, w, button, action, mods, x, y);
            return taken(i);
        }
        if (!l.pointer) continue;
        if (!covers(l, app, w, x, y)) {
            if (press && l.pressed_elsewhere) l.pressed_elsewhere(app, w, button);
            continue;
        }
        if (l.pointer(app, w, button, action, mods, x, y)) return taken(i);
    }
    return nullptr;
}

const Layer* layers_motion(App& app, Window& w, float x, float y, std::span<const Layer> all) {
    const Grab g = grab_of(w, all);
    if (g.layer && g.button >= 0 && g.button < 8 && (w.mouse.buttons & (1 << g.button))) {
        if (g.layer->motion) (void)g.layer->motion(app, w, x, y);
        return g.layer;
    }
    for (size_t i = all.size(); i-- > 0;) {
        const Layer& l = all[i];
        if (!is_open(l, app, w)) continue;
        if (is_modal(l, app, w)) {
            if (l.motion) (void)l.motion(app, w, x, y);
            return &l;
        }
        if (l.motion && l.motion(app, w, x, y) && covers(l, app, w, x, y)) return &l;
    }
    return nullptr;
}

const Layer* layers_wheel(App& app, Window& w, double notches, double lines,
                          std::span<const Layer> all) {
    const float x = w.pointer_x, y = w.pointer_y;
    for (size_t i = all.size(); i-- > 0;) {
        const Layer& l = all[i];
        if (!is_open(l, app, w)) continue;
        if (is_modal(l, app, w)) {
            if (l.wheel) (void)l.wheel(app, w, x, y, notches, lines);
            return &l;
        }
        if (l.wheel && covers(l, app, w, x, y) && l.wheel(app, w, x, y, notches, lines)) return &l;
    }
    return nullptr;
}

float outline_width(const App& app, const Window& w) {
    const int64_t bw = app.settings.vars.border_width;
    return std::max(1.0f, bw > 1 ? std::round((float)bw * w.ui_scale) : 1.0f);
}

} // namespace app
