// The close confirmation and the alarm prompt. Covered by
// src/app/cards/test/notifications_test.cpp.
#include "src/app/cards/confirm.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/utf8.h"
#include "keymap/keymap.h"
#include "src/app/cards/note.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/session_file.h"

namespace app {

namespace {

// Asks before closing something that still runs programs, and takes the text that a split's alarm
// waits for. Both cards keep their state in the window's Ui_Block: an open flag, the ids of what
// they concern, and the boxes last drawn. Drawing writes those boxes and later presses are tested
// against them, so a card must have been drawn before the pointer can hit it. The two Layer tables
// at the end connect the drawing, key, character and pointer functions to the window's layers.
render::UI_Color uic(Colour c) { return {c.r, c.g, c.b, c.a}; }

float rnd(float v) { return std::round(v); }

// The right and bottom edges are outside, so boxes that share an edge never both claim a point,
// and a box of no size holds none.
bool inside(const uikit::Box& b, float x, float y) {
    return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1;
}

constexpr char tab_text[] = "This tab has programs running. Close it?";
constexpr char split_text[] = "This split has programs running. Close it?";
constexpr char window_text[] = "This window has programs running. Close it?";
constexpr char placeholder[] = "Text to watch for";
// The most an alarm's text holds: one line a person types.
constexpr size_t alarm_text_max = 256;

// What the card's answer does: the tab or the window closes when `close`.
void confirm_answer(App& app, Window& w, bool close) {
    // The question is taken down whatever the answer. A window question outranks a split question,
    // and that outranks a tab question, the same order in which close_confirm_draw picks its
    // message.
    Ui_Block& ui = w.ui;
    ui.confirm_open = false;
    w.dirty = true;
    if (!close) return;
    if (ui.confirm_window) {
        session_hold(app, w, true);
        return;
    }
    if (ui.confirm_split) {
        // The id is taken and zeroed in one step, before the close. The split is looked up again
        // because it may have gone, or moved to another window, while the question stood; then
        // nothing closes.
        Pane* p = pane_by_id(app, std::exchange(ui.confirm_split, 0));
        if (p && p->tab && p->tab->window == &w) split_close(app, p);
        return;
    }
    // Looked up by id, so a tab that is already gone matches nothing. The return directly after
    // the close matters: w.tabs must not be walked further once a tab has been closed.
    for (Tab* t : w.tabs)
        if (t->id == ui.confirm_tab) {
            tab_close_now(app, t);
            return;
        }
}

} // namespace

// For scale 1, a 300 pixel message and a 1000 x 700 window: the card is 332 x 104 at (334, 199),
// "Cancel" spans x 554 to 650, "Close" 450 to 546, and both span y 255 to 287. The buttons are
// placed from the right edge, so a longer message widens the card to their left.
Confirm_Layout close_confirm_layout(float message_w, float W, float H, float scale) {
    auto r = [&](float v) { return rnd(v * scale); };
    const float p = r(16), bw = r(96), bh = r(32), gap = r(8);
    Confirm_Layout l;
    float cw = std::max(rnd(message_w) + 2 * p, 2 * bw + gap + 2 * p);
    float ch = p + r(24) + r(16) + bh + p;
    l.card.x0 = rnd((W - cw) / 2);
    l.card.y0 = rnd((H - ch) / 3);
    l.card.x1 = l.card.x0 + cw;
    l.card.y1 = l.card.y0 + ch;
    float by1 = l.card.y1 - p, by0 = by1 - bh;
    float cancel_x1 = l.card.x1 - p;
    l.buttons[1] = {cancel_x1 - bw, by0, cancel_x1, by1};
    l.buttons[0] = {cancel_x1 - bw - gap - bw, by0, cancel_x1 - bw - gap, by1};
    return l;
}

void close_confirm_draw(App& app, Window& w, float W, float H) {
    Ui_Block& ui = w.ui;
    if (!ui.confirm_open) return;
    if (app.wins.question_elsewhere == &w) return; // the question panel shows it
    // A question about a tab that has gone takes itself down. Split questions pass this check too,
    // so confirm_tab has to name a tab of this window for them as well; only a window question
    // skips it.
    if (!ui.confirm_window && std::none_of(w.tabs.begin(), w.tabs.end(),
                                           [&](const Tab* t) { return t->id == ui.confirm_tab; })) {
        ui.confirm_open = false;
        return;
    }
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    uikit::Painter p = card_painter(app, w);
    render::UI_Batch& b = w.batch;
    const float s = w.ui_scale, px = 14 * s;
    // Checked again at each draw, because the split can end by itself or leave this window while
    // the question is up.
    if (ui.confirm_split && !ui.confirm_window) {
        const Pane* asked = pane_by_id(app, ui.confirm_split);
        if (!asked || !asked->tab || asked->tab->window != &w) { // closed meanwhile
            ui.confirm_open = false;
            ui.confirm_split = 0;
            return;
        }
    }
    std::string_view message = ui.confirm_window       ? window_text
                               : ui.confirm_split != 0 ? split_text
                                                       : tab_text;
    render::ui_rect(b, 0, 0, W, H, {0, 0, 0, 0.35f});
    Confirm_Layout l = close_confirm_layout(uikit::paint_measure(p, message, px), W, H, s);
    // Kept for close_confirm_press, which has no layout of its own and tests the card as it was
    // last drawn.
    ui.confirm_card = l.card;
    ui.confirm_buttons[0] = l.buttons[0];
    ui.confirm_buttons[1] = l.buttons[1];
    uikit::panel_shadow(b, p.colours, s, l.card.x0, l.card.y0, l.card.x1, l.card.y1);
    Colour face = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    const float pad = rnd(16 * s);
    uikit::paint_text_at(p, message, l.card.x0 + pad, l.card.y0 + pad + rnd(16 * s), px,
                         uic(contrast_fix_2(colour_mix(t.foreground, face, 0.06f), face, 8)));
    // Index 0 is "Close" and 1 is "Cancel", in the labels, in the boxes and in
    // close_confirm_press, which takes index 0 as yes.
    const int focus = ui.confirm_yes_focused ? 0 : 1;
    const std::string_view labels[2] = {"Close", "Cancel"};
    for (int i = 0; i < 2; ++i) {
        const uikit::Box& r = l.buttons[i];
        bool hover = inside(r, w.pointer_x, w.pointer_y);
        Colour fill = colour_mix(face, t.foreground, hover ? 0.12f : 0.07f);
        // The focused button is an accent shape with the fill laid over it 3 units further in, so
        // the ring takes no room outside the button. The inner radius shrinks by the same amount,
        // from 6 to 3 at scale 1, to keep the ring even at the corners.
        float rad = rnd(6 * s), in = i == focus ? rnd(3 * s) : 0;
        if (i == focus) render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, rad, uic(t.accent));
        render::ui_round_rect(b, r.x0 + in, r.y0 + in, r.x1 - in, r.y1 - in, rad - in, uic(fill));
        float lw = uikit::paint_measure(p, labels[i], px);
        uikit::paint_text_at(p, labels[i], rnd((r.x0 + r.x1 - lw) / 2),
                             rnd((r.y0 + r.y1) / 2 + 0.35f * px), px,
                             uic(contrast_fix_2(colour_mix(t.foreground, fill, 0.06f), fill, 8)));
    }
}

bool close_confirm_press(App& app, Window& w, float x, float y) {
    Ui_Block& ui = w.ui;
    // Button 0 is "Close", so i == 0 is the answer to carry out.
    for (int i = 0; i < 2; ++i)
        if (inside(ui.confirm_buttons[i], x, y)) {
            confirm_answer(app, w, i == 0);
            return true;
        }
    // A press beside the card answers as "Cancel" does; one on the card between its buttons
    // does nothing.
    if (!inside(ui.confirm_card, x, y)) confirm_answer(app, w, false);
    return true;
}

// At scale 1 a 1000 x 500 window gives a card from (290, 60) to (710, 132): 12% of the height is
// 60, less than the usual 72. A window 400 wide narrows the card to 368, which leaves 16 on each
// side.
uikit::Box alarm_card_box(float W, float H, float scale) {
    float cw = std::min(rnd(420 * scale), W - rnd(32 * scale));
    float x0 = rnd((W - cw) / 2), y0 = rnd(std::min(72 * scale, 0.12f * H));
    return {x0, y0, x0 + cw, y0 + rnd(72 * scale)};
}

void alarm_prompt_open(App& app, Window& w) {
    (void)app;
    // With no focused split there is nothing to watch, and the prompt stays closed.
    if (!w.focused) return;
    Ui_Block& ui = w.ui;
    ui.alarm_open = true;
    // The split is remembered by id and not by pointer, since it may close while the prompt is up.
    // The field starts with its present text, so Enter without typing keeps that text.
    ui.alarm_split = w.focused->id;
    ui.alarm_typed = w.focused->alarm_text;
    w.dirty = true;
}

bool alarm_prompt_key(App& app, Window& w, int key, int mods) {
    Ui_Block& ui = w.ui;
    if (!ui.alarm_open) return false;
    w.dirty = true;
    if (key == keymap::key_escape) {
        ui.alarm_open = false;
    } else if (key == keymap::key_backspace) {
        // Removes one whole UTF-8 character: first the trailing bytes of the form 10xxxxxx, then
        // the byte that leads them. For the bytes C3 A9 the loop takes A9 and the line after it
        // takes C3. On an empty text both do nothing.
        std::string& t = ui.alarm_typed;
        while (!t.empty() && ((unsigned char)t.back() & 0xC0) == 0x80) t.pop_back();
        if (!t.empty()) t.pop_back();
    } else if (key == keymap::key_enter || key == keymap::key_kp_enter) {
        ui.alarm_open = false;
        // All the app's splits are searched, so one that moved to another window still gets its
        // text. If it has closed, the typed text is dropped.
        for (Pane* p : app.wins.panes)
            if (p->id == ui.alarm_split) {
                // Kept with the split and its saved session; the alarm watches its output
                // for the text from here on. An empty text disarms the match.
                p->alarm_text = alarm_clean(ui.alarm_typed);
                // Bit 1 of alarm_kinds stands for the text match; the other kinds keep their bits.
                if (p->alarm_text.empty()) p->alarm_kinds &= (uint8_t) ~(1 << 1);
                else p->alarm_kinds |= 1 << 1;
                // With no kind of alarm left, a snooze has nothing to hold back and is cleared.
                if (!p->alarm_kinds) p->alarm_run.snooze_until_ns = 0;
                w.state_dirty = true;
            }
    }
    (void)mods;
    return true;
}

bool alarm_prompt_char(Window& w, uint32_t cp) {
    Ui_Block& ui = w.ui;
    if (!ui.alarm_open) return false;
    // Control characters are left out: those below 0x20, 0x7F, and 0x80 to 0x9F. They are still
    // taken from the layers below, as the function returns true.
    if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)) {
        std::string one;
        base::utf8_append(one, cp);
        // The limit counts bytes, and a character goes in whole or not at all. At 255 bytes a
        // plain letter still fits while a two-byte character is refused, so the text never ends in
        // half a character.
        if (ui.alarm_typed.size() + one.size() <= alarm_text_max) ui.alarm_typed += one;
    }
    w.dirty = true;
    return true;
}

void alarm_match_draw(App& app, Window& w, float W, float H) {
    Ui_Block& ui = w.ui;
    if (!ui.alarm_open) return;
    if (app.wins.question_elsewhere == &w) return; // the question panel shows it
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    uikit::Painter p = card_painter(app, w);
    render::UI_Batch& b = w.batch;
    const float s = w.ui_scale, px = 14 * s;
    uikit::Box c = alarm_card_box(W, H, s);
    // Kept for alarm_layer_pointer, which tells a press inside from one outside by it.
    ui.alarm_card = c;
    uikit::panel_shadow(b, p.colours, s, c.x0, c.y0, c.x1, c.y1);
    Colour face = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    const float in16 = rnd(16 * s), in2 = rnd(2 * s);
    uikit::Box f{c.x0 + in16, c.y0 + in16, c.x1 - in16, c.y0 + rnd(56 * s)};
    // The border is a full accent shape with the field's fill laid over it, inset by 2 at scale 1;
    // the radii 8 and 6 differ by that same inset.
    render::ui_round_rect(b, f.x0, f.y0, f.x1, f.y1, rnd(8 * s), uic(t.accent));
    Colour fill = colour_mix(face, t.foreground, t.dark ? 0.09f : 0.06f);
    render::ui_round_rect(b, f.x0 + in2, f.y0 + in2, f.x1 - in2, f.y1 - in2, rnd(6 * s), uic(fill));
    float x = f.x0 + in16, base = rnd((f.y0 + f.y1) / 2 + 0.36f * px);
    // The caret's place. It stays at the start of the field before the placeholder, and moves on
    // by the painted width once there is text.
    float end = x;
    if (ui.alarm_typed.empty())
        uikit::paint_text_at(p, placeholder, x, base, px,
                             uic(contrast_fix(colour_mix(t.foreground, fill, 0.42f), fill, 5)));
    else
        end += uikit::paint_text_at(
            p, ui.alarm_typed, x, base, px,
            uic(contrast_fix_2(colour_mix(t.foreground, fill, 0.06f), fill, 8)));
    // The caret blinks with the window's cursor; the frame draws again at each edge of its phase
    // while the window has the keyboard.
    if (w.has_focus) w.cursor_blinking = true;
    if (!w.blink_drawn_on) return;
    float k = rnd(10 * s);
    render::ui_rect(b, end, f.y0 + k, end + 1.5f * s, f.y1 - k, uic(t.accent));
}

namespace {

// The alarm prompt takes what is typed; a press outside it closes it, and it takes every
// button event while it is up.
bool alarm_layer_open(App&, Window& w) { return w.ui.alarm_open; }
void alarm_layer_draw(App& app, Window& w, const Theme&, float width, float height) {
    alarm_match_draw(app, w, width, height);
}
// Escape and Enter close the prompt, which then answers Taken; while it stays up after a key it
// answers Typed.
Take alarm_layer_key(App& app, Window& w, int key, int mods) {
    if (!alarm_prompt_key(app, w, key, mods)) return Take::Pass;
    return w.ui.alarm_open ? Take::Typed : Take::Taken;
}
bool alarm_layer_char(App&, Window& w, uint32_t cp) { return alarm_prompt_char(w, cp); }
// A press outside drops what was typed, because Enter alone stores it. That press is taken too and
// does not reach what lies under it.
bool alarm_layer_pointer(App&, Window& w, int, int action, int, float x, float y) {
    const uikit::Box& c = w.ui.alarm_card;
    if (action == action_press && !(x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1))
        w.ui.alarm_open = false;
    w.dirty = true;
    return true;
}
// alarm_card keeps its last place after the prompt closes, so the open flag decides whether it
// covers anything.
Layer_Box alarm_layer_covers(App&, Window& w) {
    return w.ui.alarm_open ? layer_box(w.ui.alarm_card) : Layer_Box{};
}

bool close_question_open(App&, Window& w) { return w.ui.confirm_open; }
void close_question_draw(App& app, Window& w, const Theme&, float width, float height) {
    close_confirm_draw(app, w, width, height);
}
// The close question has every key while it stands: Escape cancels, Tab and the arrows move
// between its buttons, Enter and Space answer with the focused one; any other key does nothing.
Take close_question_key(App& app, Window& w, int key, int) {
    Ui_Block& ui = w.ui;
    if (key == keymap::key_escape) {
        ui.confirm_open = false;
    } else if (key == keymap::key_tab || key == keymap::key_left || key == keymap::key_right) {
        // With two buttons, one flip serves Tab and both arrows.
        ui.confirm_yes_focused = !ui.confirm_yes_focused;
    } else if (key == keymap::key_enter || key == keymap::key_kp_enter ||
               key == keymap::key_space) {
        confirm_answer(app, w, ui.confirm_yes_focused);
    } else {
        return Take::Taken;
    }
    w.dirty = true;
    return Take::Taken;
}
// What is typed while it stands goes nowhere.
bool close_question_char(App&, Window& w, uint32_t) { return w.ui.confirm_open; }
// The close question takes every button event while it is up.
bool close_question_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    if (is_left_press(button, action)) close_confirm_press(app, w, x, y);
    return true;
}
Layer_Box close_question_covers(App&, Window& w) {
    return w.ui.confirm_open ? layer_box(w.ui.confirm_card) : Layer_Box{};
}

} // namespace

// A constexpr object at namespace scope has internal linkage by default; the extern declaration in
// confirm.h is what lets other files name this one. Open and modal share one test, so the prompt
// is modal for exactly as long as it is up.
constexpr Layer alarm_prompt_layer = {.name = "alarm prompt",
                                      .open = alarm_layer_open,
                                      .draw = alarm_layer_draw,
                                      .key = alarm_layer_key,
                                      .character = alarm_layer_char,
                                      .pointer = alarm_layer_pointer,
                                      .motion = hover_redraw,
                                      .covers = alarm_layer_covers,
                                      .modal = alarm_layer_open};

constexpr Layer close_question_layer = {.name = "close question",
                                        .open = close_question_open,
                                        .draw = close_question_draw,
                                        .key = close_question_key,
                                        .character = close_question_char,
                                        .pointer = close_question_pointer,
                                        .motion = hover_redraw,
                                        .covers = close_question_covers,
                                        .modal = close_question_open};

} // namespace app
