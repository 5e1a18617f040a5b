// The window's layers in one table, bottom to top, and the three walks over it: drawing bottom
// to top, keys and characters and button events top down. A layer's entries are thin: each
// calls the feature that owns the layer.
#include "src/app/input/layers.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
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
#include "src/app/windows/session_file.h"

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
    if (consent_open(app, w)) consent_card_draw(app, w, width, height);
}

Take consent_key(App& app, Window& w, int key, int mods) {
    if (!confirm_settled(app.settings)) return Take::Pass;
    Consent_Card& card = app.settings.consent;
    switch (answer_key(key, mods)) {
    case Answer_Key::None: return Take::Pass;
    case Answer_Key::Refuse: (void)confirm_answer(app.settings, false, Answer_Via::Key); break;
    case Answer_Key::Answer:
        (void)confirm_answer(app.settings, card.focus_yes, Answer_Via::Key);
        break;
    case Answer_Key::Move: card.focus_yes = !card.focus_yes; break;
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

// Bottom first.
constexpr Layer layers[] = {
    {"history panel", history_open, history_draw, history_key, history_char, history_pointer,
     nullptr},
    {"split questions", nullptr, questions_draw, nullptr, nullptr, questions_pointer, nullptr},
    {"hints", nullptr, hints_layer_draw, hints_layer_key, hints_char, nullptr, nullptr},
    {"toasts", nullptr, toasts_draw, nullptr, nullptr, toasts_pointer, nullptr},
    {"arrange note", nullptr, note_draw, nullptr, nullptr, note_pointer, nullptr},
    {"tab strip", nullptr, strip_draw, strip_key, strip_char, strip_pointer, nullptr},
    {"jump list", nullptr, jump_list_layer_draw, jump_list_layer_key, nullptr, nullptr, nullptr},
    {"tab list", tab_list_open, tab_list_layer_draw, strip_key, tab_list_char, nullptr, nullptr},
    {"frame times", nullptr, frame_times_layer_draw, nullptr, nullptr, nullptr, nullptr},
    {"messages", nullptr, messages_layer_draw, messages_layer_key, messages_layer_char,
     messages_pointer, nullptr},
    {"activity", nullptr, activity_layer_draw, activity_layer_key, activity_layer_char,
     activity_pointer, nullptr},
    {"calendar", nullptr, calendar_layer_draw, calendar_layer_key, calendar_layer_char,
     calendar_pointer, nullptr},
    {"menu", menu_open, menu_layer_draw, menu_layer_key, menu_layer_char, menu_pointer, nullptr},
    {"palette", palette_open, palette_layer_draw, palette_layer_key, palette_layer_char,
     palette_pointer, nullptr},
    {"share sheet", share_open, share_draw, share_key, nullptr, share_pointer, nullptr},
    {"report", nullptr, report_layer_draw, report_layer_key, report_layer_char, report_pointer,
     nullptr},
    {"notifications", nullptr, notifications_draw, notifications_key, nullptr,
     notifications_pointer, nullptr},
    {"alarm prompt", alarm_open, alarm_draw, alarm_key, alarm_char, alarm_pointer, nullptr},
    {"close question", close_question_open, close_question_draw, close_question_key, nullptr,
     close_question_pointer, nullptr},
    {"consent card", consent_open, consent_draw, consent_key, nullptr, consent_pointer, nullptr},
    {"crash card", nullptr, crash_draw, crash_key, nullptr, crash_pointer, nullptr},
};

bool is_open(const Layer& l, App& app, Window& w) { return !l.open || l.open(app, w); }

bool covers(const Layer& l, App& app, Window& w, float x, float y) {
    if (!l.covers) return true;
    Layer_Box b = l.covers(app, w);
    return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1;
}

} // namespace

std::span<const Layer> window_layers() { return layers; }

void layers_draw(App& app, Window& w, const Theme& t, float width, float height) {
    for (const Layer& l : window_layers())
        if (l.draw) l.draw(app, w, t, width, height);
}

Take layers_key(App& app, Window& w, int key, int mods) {
    std::span<const Layer> all = window_layers();
    for (size_t i = all.size(); i-- > 0;) {
        const Layer& l = all[i];
        if (!l.key || !is_open(l, app, w)) continue;
        if (Take t = l.key(app, w, key, mods); t != Take::Pass) return t;
    }
    return Take::Pass;
}

bool layers_char(App& app, Window& w, uint32_t cp) {
    std::span<const Layer> all = window_layers();
    for (size_t i = all.size(); i-- > 0;) {
        const Layer& l = all[i];
        if (l.character && is_open(l, app, w) && l.character(app, w, cp)) return true;
    }
    return false;
}

bool layers_pointer(App& app, Window& w, int button, int action, int mods) {
    const float x = w.pointer_x, y = w.pointer_y;
    std::span<const Layer> all = window_layers();
    for (size_t i = all.size(); i-- > 0;) {
        const Layer& l = all[i];
        if (l.pointer && is_open(l, app, w) && covers(l, app, w, x, y) &&
            l.pointer(app, w, button, action, mods, x, y))
            return true;
    }
    return false;
}

float outline_width(const App& app, const Window& w) {
    const int64_t bw = app.settings.vars.border_width;
    return std::max(1.0f, bw > 1 ? std::round((float)bw * w.ui_scale) : 1.0f);
}

} // namespace app
