// The window's layers in one table, bottom to top, and the walks over it: drawing bottom to
// top; keys, characters, buttons, motion and the wheel top down. Each feature exports its own
// row beside its code (core/layer.h); the tab strip's and the tab list's rows are here, for
// their keys are the input's own tab keys (tab_rename_key, which the key dispatch asks too).
// So is the second table, the focused split's own takers, whose rows hand the features' key,
// character and button procedures their events. Each row of either table says once where it
// stands in the key and the character orders (Place); those orders are built from them.
#include "src/app/input/layers.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "src/app/cards/activity_card.h"
#include "src/app/cards/calendar_card.h"
#include "src/app/cards/confirm.h"
#include "src/app/cards/crash.h"
#include "src/app/cards/frame_times.h"
#include "src/app/cards/note.h"
#include "src/app/cards/notifications.h"
#include "src/app/cards/toasts.h"
#include "src/app/core/app.h"
#include "src/app/effects/effects.h"
#include "src/app/find/find_bar.h"
#include "src/app/history/jump_list.h"
#include "src/app/history/panel_view.h"
#include "src/app/input/input.h"
#include "src/app/input/mouse.h"
#include "src/app/jobs/agents.h"
#include "src/app/jobs/job_card.h"
#include "src/app/links/hints.h"
#include "src/app/media/view.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/platform/platform.h"
#include "src/app/prefs/window.h"
#include "src/app/strip/palette.h"
#include "src/app/strip/report.h"
#include "src/app/strip/strip.h"
#include "src/app/strip/tab_items.h"
#include "src/app/strip/window_menu.h"
#include "src/app/watch/ask.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/scroll_bar.h"

namespace app {

namespace {

// ---- The tab strip and its list ----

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
bool strip_wheel(App&, Window& w, float x, float y, double notches, double) {
    uikit::Tab_Strip& s = w.ui.strip;
    if (s.mode != uikit::Tab_Mode::Scroll || x < s.bounds.x0 || x >= s.bounds.x1 ||
        y < s.bounds.y0 || y >= s.bounds.y1)
        return false;
    s.scroll = std::clamp(s.scroll - (float)notches * 70 * w.ui_scale, 0.0f, s.scroll_max);
    int64_t current = -1;
    for (size_t i = 0; i < w.tabs.size(); ++i)
        if (w.tabs[i] == w.current_tab) current = (int64_t)i;
    s.scrolled_for = current;
    w.dirty = true;
    return true;
}
bool tab_list_char(App&, Window& w, uint32_t cp) {
    (void)uikit::tab_edit_insert(w.ui.list.filter, cp);
    w.dirty = true;
    return true;
}

bool strip_covered(App& app, Window& w);
// Under a card that holds the keyboard the strip takes no press, motion or wheel: they are the
// card's, wherever it is drawn.
bool strip_up(App& app, Window& w) { return !strip_covered(app, w); }
void strip_draw(App& app, Window& w, const Theme& t, float width, float) {
    tab_strip_draw(app, w, t, width, outline_width(app, w), strip_covered(app, w));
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

// While a title is edited every press is the strip's: one beside the editor ends the edit and
// goes no further.
Layer_Box strip_covers(App& app, Window& w) {
    return w.ui.rename_index >= 0 ? window_box(app, w) : layer_box(strip_covers_box(app, w));
}
void strip_elsewhere(App& app, Window& w, int button) { (void)strip_button(app, w, button, true); }

Layer_Box tab_list_covers(App&, Window& w) {
    return w.ui.list.open ? layer_box(w.ui.list.panel) : Layer_Box{};
}
bool tab_list_modal(App&, Window& w) { return w.ui.list.open; }
bool tab_list_motion(App& app, Window& w, float x, float y) {
    (void)strip_motion(app, w, x, y);
    return true;
}

// The tab strip and the tab list: the strip's drawing and presses, and the keys of a tab's
// rename, the strip's keyboard focus and the open list.
constexpr Layer tab_strip_layer = {.name = "tab strip",
                                   .open = strip_up,
                                   .draw = strip_draw,
                                   .key = strip_key,
                                   .character = strip_char,
                                   .pointer = strip_pointer,
                                   .motion = strip_motion,
                                   .wheel = strip_wheel,
                                   .covers = strip_covers,
                                   .pressed_elsewhere = strip_elsewhere};
constexpr Layer tab_list_layer = {.name = "tab list",
                                  .open = tab_list_open,
                                  .draw = tab_list_layer_draw,
                                  .key = strip_key,
                                  .character = tab_list_char,
                                  .pointer = strip_pointer,
                                  .motion = tab_list_motion,
                                  .wheel = tab_list_wheel,
                                  .covers = tab_list_covers,
                                  .modal = tab_list_modal};

// The splits' effects (dimming, working lights) over the cards that lie on the splits, under
// the tab strip; they take nothing.
void effects_layer_draw(App& app, Window& w, const Theme&, float, float) {
    effects_pass(app, w, w.batch);
}
Layer_Box nowhere(App&, Window&) { return {}; }
constexpr Layer effects_layer = {
    .name = "split effects", .draw = effects_layer_draw, .covers = nowhere};

// ---- The focused split's own takers ----

// Key mode takes the keys it moves by; what they type comes as characters, which it takes too.
Take key_mode_layer_key(App& app, Window& w, int key, int mods) {
    return keymode_key(app, w, key, mods) ? Take::Typed : Take::Pass;
}
bool key_mode_layer_char(App& app, Window& w, uint32_t cp) { return key_mode_key(app, w, cp); }
// Ctrl+R at a prompt opens the history panel (an open panel is a layer of the window's).
Take history_layer_key(App& app, Window& w, int key, int mods) {
    return !history_panel_state(app).open && history_panel_key(app, w, key, mods) ? Take::Typed
                                                                                  : Take::Pass;
}
// A film or a sound in the split takes its keys.
Take picture_layer_key(App& app, Window& w, int key, int mods) {
    return media_picture_key(app, w, key, mods) ? Take::Typed : Take::Pass;
}
// What is typed while a film or a sound plays in the split goes nowhere, never to the program
// behind the player.
bool picture_layer_char(App&, Window& w, uint32_t) { return w.focused && w.focused->media; }
bool left_press(int button, int action) { return button == button_left && action == action_press; }
// The status line's bell opens the notifications, its meters the Activity card.
bool bell_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    return left_press(button, action) && !divider_event(app, w, button, action, x, y) &&
           !notif_state(app).open && notif_mouse(app, w, button, true);
}
bool meters_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    return left_press(button, action) && activity_click(app, w, x, y);
}
bool job_card_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    return left_press(button, action) && job_card_press(app, w, x, y);
}
// The find bar with the keyboard comes before the key bindings: what it leaves goes to them.
Take find_layer_key(App& app, Window& w, int key, int mods) {
    return find_key(app, w, key, mods, monotonic_ns()) ? Take::Taken : Take::Pass;
}
bool find_layer_char(App&, Window& w, uint32_t cp) { return find_char(w, cp, monotonic_ns()); }
bool find_layer_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    return action == action_press ? find_pointer_press(app, w, x, y, button, monotonic_ns())
                                  : find_pointer_release(app, w, x, y, button, monotonic_ns());
}
// A press on a split's scroll bar is a press on the split: the split takes the focus and its
// beacon and alarm have been seen, as for a press on its text.
bool scroll_bar_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    if (button != button_left) return false;
    if (action != action_press) return scrollbar_release(app, w);
    if (divider_event(app, w, button, action, x, y)) return false;
    Pane* p = pane_at(app, w, x, y);
    if (!p || !scrollbar_press(app, w, x, y)) return false;
    if (p != w.focused) split_focus(app, p);
    split_quiet(app, p);
    return true;
}
// The status line; a release while text is selected is the selection's.
bool status_line_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    const bool press = action == action_press;
    return (press || !w.mouse.selecting) && !divider_event(app, w, button, action, x, y) &&
           status_row_press(app, w, x, y, button, action);
}
// While the find bar has the keyboard, what nobody took goes nowhere (never to the program).
Take find_keyboard_layer_key(App&, Window& w, int, int) {
    return find_keyboard(w) ? Take::Typed : Take::Pass;
}

constexpr Layer key_mode_layer = {.name = "key mode",
                                  .key = key_mode_layer_key,
                                  .character = key_mode_layer_char,
                                  .covers = window_box};
constexpr Layer history_key_layer = {
    .name = "history key", .key = history_layer_key, .covers = window_box};
constexpr Layer picture_layer = {.name = "picture",
                                 .key = picture_layer_key,
                                 .character = picture_layer_char,
                                 .covers = window_box};
constexpr Layer bell_layer = {.name = "bell", .pointer = bell_pointer, .covers = window_box};
constexpr Layer meters_layer = {.name = "meters", .pointer = meters_pointer, .covers = window_box};
constexpr Layer job_card_layer = {
    .name = "job card", .pointer = job_card_pointer, .covers = window_box};
constexpr Layer find_bar_layer = {.name = "find bar",
                                  .key = find_layer_key,
                                  .character = find_layer_char,
                                  .pointer = find_layer_pointer,
                                  .covers = window_box};
constexpr Layer scroll_bar_layer = {
    .name = "scroll bar", .pointer = scroll_bar_pointer, .covers = window_box};
constexpr Layer status_line_layer = {
    .name = "status line", .pointer = status_line_pointer, .covers = window_box};
constexpr Layer find_keyboard_layer = {
    .name = "find keyboard", .key = find_keyboard_layer_key, .covers = window_box};

// ---- The places of the layers ----

// A layer's row: the order of a table's rows is the order of drawing and of the pointer
// (bottom first: the last is drawn last and asked first), and the row gives its places in the
// orders in which the layers of both tables are asked for a key and for a typed character (1
// asked first, 0 never: a layer with a key procedure and a key place of 0 would be deaf).
// Drawing has its own order: a card drawn under the tab strip still hears its keys first.
// - Keys: the crash card, the hint labels (whatever is not a hint letter goes on), the question
//   cards, the palette, the bug report and the notifications, the cards, a film, key mode, the
//   window menu, the Messages panel, the tab strip, the history panel, the find bar, the jump
//   list, the key bindings, copy and paste, and last the find bar's keyboard.
// - Characters: the bug report's fields, the close question and the share sheet (which drop
//   them), the hint labels, the window menu, the alarm's field, the palette, the cards, a film
//   (which drops it), key mode, the Messages panel, the tab strip's search and name, the
//   history panel's query and the find bar's field.
struct Place {
    const Layer* layer;
    uint8_t key;
    uint8_t character;
};

// Bottom first, each beside the header that exports it: the cards and panels over the splits,
// the splits' effects, the tab strip with its list over them, then the jump list, the history
// panel, the frame times, the window menu, the palette, the arrange note and last the cards that
// ask a question.
constexpr Place window_places[] = {
    // layer, key place, character place
    {&hints_layer, 2, 4},           // links/hints.h
    {&split_questions_layer, 0, 0}, // jobs/agents.h
    {&messages_layer, 15, 12},      // notepanel/notepanel.h
    {&activity_layer, 10, 8},       // cards/activity_card.h
    {&calendar_layer, 11, 9},       // cards/calendar_card.h
    {&toasts_layer, 0, 0},          // cards/toasts.h
    {&notifications_layer, 9, 0},   // cards/notifications.h
    {&report_layer, 8, 1},          // strip/report.h
    {&effects_layer, 0, 0},         // here
    {&tab_strip_layer, 17, 14},     // here
    {&tab_list_layer, 16, 13},      // here
    {&jump_list_layer, 21, 0},      // history/jump_list.h
    {&history_panel_layer, 18, 15}, // history/panel_view.h
    {&frame_times_layer, 0, 0},     // cards/frame_times.h
    {&window_menu_layer, 14, 5},    // strip/window_menu.h
    {&palette_layer, 7, 7},         // strip/palette.h
    {&arrange_note_layer, 0, 0},    // cards/note.h
    {&alarm_prompt_layer, 4, 6},    // cards/confirm.h
    {&close_question_layer, 5, 2},  // cards/confirm.h
    {&share_sheet_layer, 6, 3},     // watch/ask.h
    {&consent_card_layer, 3, 0},    // prefs/window.h
    {&crash_card_layer, 1, 0},      // cards/crash.h
};

// The focused split's own takers, bottom first as the window's layers: key mode is asked first,
// the find bar's keyboard last.
constexpr Place split_places[] = {
    // layer, key place, character place
    {&find_keyboard_layer, 25, 0}, // here
    {&paste_layer, 24, 0},         // input/input.h
    {&copy_layer, 23, 0},          // input/input.h
    {&bindings_layer, 22, 0},      // input/input.h
    {&status_line_layer, 0, 0},    // here
    {&scroll_bar_layer, 0, 0},     // here
    {&find_bar_layer, 20, 16},     // here
    {&job_card_layer, 0, 0},       // here
    {&meters_layer, 0, 0},         // here
    {&bell_layer, 0, 0},           // here
    {&picture_layer, 12, 10},      // here
    {&history_key_layer, 19, 0},   // here
    {&key_mode_layer, 13, 11},     // here
};

template <size_t N>
constexpr std::array<const Layer*, N> layers_of(const Place (&places)[N]) {
    std::array<const Layer*, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = places[i].layer;
    return out;
}

// How many places an order has: its last one.
constexpr size_t places_in(uint8_t Place::*place) {
    size_t n = 0;
    for (const Place& p : window_places) n = std::max<size_t>(n, p.*place);
    for (const Place& p : split_places) n = std::max<size_t>(n, p.*place);
    return n;
}

// An order bottom first, as the walks read it (the last is asked first).
template <size_t N>
constexpr std::array<const Layer*, N> order_of(uint8_t Place::*place) {
    std::array<const Layer*, N> out{};
    for (const Place& p : window_places)
        if (p.*place) out[N - p.*place] = p.layer;
    for (const Place& p : split_places)
        if (p.*place) out[N - p.*place] = p.layer;
    return out;
}

// Whether every place from 1 to the last is given once.
constexpr bool each_place_once(uint8_t Place::*place) {
    const size_t n = places_in(place);
    for (size_t at = 1; at <= n; ++at) {
        size_t given = 0;
        for (const Place& p : window_places) given += p.*place == at;
        for (const Place& p : split_places) given += p.*place == at;
        if (given != 1) return false;
    }
    return true;
}
static_assert(each_place_once(&Place::key), "two layers share a key place, or one is missing");
static_assert(each_place_once(&Place::character),
              "two layers share a character place, or one is missing");

constexpr auto layers = layers_of(window_places);
constexpr auto split_takers = layers_of(split_places);
constexpr auto key_takers = order_of<places_in(&Place::key)>(&Place::key);
constexpr auto char_takers = order_of<places_in(&Place::character)>(&Place::character);

bool is_open(const Layer& l, App& app, Window& w) { return !l.open || l.open(app, w); }

// Whether a card or panel that holds the keyboard is up, over the strip or drawn under it
// (the strip's own list aside): the strip then steps back, with no hover, press or tips.
bool strip_covered(App& app, Window& w) {
    for (const Layer* l : layers) {
        if (l == &tab_strip_layer || l == &tab_list_layer) continue;
        if (!is_open(*l, app, w)) continue;
        if ((l->modal && l->modal(app, w)) || (l->holds_keyboard && l->holds_keyboard(app, w)))
            return true;
    }
    return false;
}
bool is_modal(const Layer& l, App& app, Window& w) { return l.modal && l.modal(app, w); }
bool covers(const Layer& l, App& app, Window& w, float x, float y) {
    return l.covers(app, w).holds(x, y);
}

// The layer that took the press of the button still held, which takes its motion and release.
struct Grab {
    const Layer* layer = nullptr;
    int button = -1;
};
Grab grab_of(const Window& w, std::span<const Layer* const> table) {
    const int64_t i = w.mouse.layer_grab;
    if (i < 0 || i >= (int64_t)table.size()) return {};
    return {table[(size_t)i], w.mouse.layer_grab_button};
}

} // namespace

std::span<const Layer* const> window_layers() { return layers; }

std::span<const Layer* const> split_layers() { return split_takers; }

std::span<const Layer* const> key_layers() { return key_takers; }

std::span<const Layer* const> char_layers() { return char_takers; }

void layers_draw(App& app, Window& w, const Theme& t, float width, float height) {
    for (const Layer* l : window_layers())
        if (l->draw) l->draw(app, w, t, width, height);
}

Take layers_key(App& app, Window& w, int key, int mods, std::span<const Layer* const> all) {
    for (size_t i = all.size(); i-- > 0;) {
        const Layer& l = *all[i];
        if (!l.key || !is_open(l, app, w)) continue;
        if (Take t = l.key(app, w, key, mods); t != Take::Pass) return t;
    }
    return Take::Pass;
}

bool layers_char(App& app, Window& w, uint32_t cp, std::span<const Layer* const> all) {
    for (size_t i = all.size(); i-- > 0;) {
        const Layer& l = *all[i];
        if (l.character && is_open(l, app, w) && l.character(app, w, cp)) return true;
    }
    return false;
}

const Layer* layers_pointer(App& app, Window& w, int button, int action, int mods,
                            std::span<const Layer* const> all) {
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
        return all[i];
    };
    if (press) m.layer_grab = -1, m.layer_grab_button = -1;
    for (size_t i = all.size(); i-- > 0;) {
        const Layer& l = *all[i];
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

const Layer* layers_motion(App& app, Window& w, float x, float y,
                           std::span<const Layer* const> all) {
    const Grab g = grab_of(w, all);
    if (g.layer && g.button >= 0 && g.button < 8 && (w.mouse.buttons & (1 << g.button))) {
        if (g.layer->motion) (void)g.layer->motion(app, w, x, y);
        return g.layer;
    }
    for (size_t i = all.size(); i-- > 0;) {
        const Layer& l = *all[i];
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
                          std::span<const Layer* const> all) {
    const float x = w.pointer_x, y = w.pointer_y;
    for (size_t i = all.size(); i-- > 0;) {
        const Layer& l = *all[i];
        if (!is_open(l, app, w)) continue;
        if (is_modal(l, app, w)) {
            if (l.wheel) (void)l.wheel(app, w, x, y, notches, lines);
            return &l;
        }
        if (l.wheel && covers(l, app, w, x, y) && l.wheel(app, w, x, y, notches, lines)) return &l;
    }
    return nullptr;
}

const Layer* layers_pointer_first(App& app, Window& w, int button, int action, int mods,
                                  std::span<const Layer* const> all) {
    for (size_t i = all.size(); i-- > 0;) {
        const Layer& l = *all[i];
        if (l.pointer && is_open(l, app, w) &&
            l.pointer(app, w, button, action, mods, w.pointer_x, w.pointer_y))
            return &l;
    }
    return nullptr;
}

float outline_width(const App& app, const Window& w) {
    if (app.settings.vars.window_outline == 0) return 0;
    const int64_t bw = app.settings.vars.border_width;
    return std::max(1.0f, bw > 1 ? std::round((float)bw * w.ui_scale) : 1.0f);
}

} // namespace app
