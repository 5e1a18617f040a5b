// The question panel's window: which terminal window's question it holds, its making, size and
// place, its drawing (the owner's cards drawn into the panel's own batch), its input handed to
// the owner, and its side of the control command `panel`. Covered by
// src/app/program/test/windows_window_test.py.
#include "src/app/frame/question_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "keymap/keymap.h"
#include "panelwin/panelwin.h"
#include "src/app/cards/confirm.h"
#include "src/app/cards/crash.h"
#include "src/app/core/window_kind.h"
#include "src/app/frame/frame.h"
#include "src/app/input/input.h"
#include "src/app/input/mouse.h"
#include "src/app/platform/platform.h"
#include "src/app/prefs/window.h"
#include "src/app/settings/change.h"
#include "src/app/settings/themes.h"
#include "src/app/watch/ask.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/manage.h"

namespace app {

struct Question_Panel {
    Window* win = nullptr;   // the window of this showing; a fresh record for each
    Window* owner = nullptr; // the terminal window whose question it holds
    bool failed = false;     // its window could not be made: the owner shows its own cards
    bool placed = false;     // sized to the card it holds
    int placed_for = 0;      // which card that was (held_card)
    int place_tries = 0;
    int64_t held_since = 0;       // the window's frames when it took the card it holds
    int asked_w = 0, asked_h = 0; // the size last asked of the window system, 0 when none
    int from_w = 0, from_h = 0;   // the window's size when it was asked
    int fresh = 0;                // frames still to draw once its window is viewable
    std::string drawn_state;      // what the cards showed at the last drawing
};

namespace {

// The kind's size in logical pixels, and its smallest.
constexpr int panel_w = 560, panel_h = 300, panel_min_w = 200, panel_min_h = 100;
// The room around the card, in logical pixels.
constexpr float card_margin = 64;
// A card whose size depends on the window's gets this many tries to settle; each waits for the
// window manager's answer to the size asked (the window's size changing), however long it takes.
constexpr int place_tries_max = 4;
// Frames drawn again once the window is viewable: one presented while the window system was
// still mapping it may never reach the screen.
constexpr int fresh_frames = 3;

Question_Panel& panel(App& app) { return held_get(app.question); }

bool listed(App& app, const Window* w) {
    const auto& ws = app.wins.windows;
    return w && std::find(ws.begin(), ws.end(), w) != ws.end();
}

bool screenshots_or_test(App& app) { return app.wins.shot.wanted || test_home_set(); }

// The crash report's page or the consent card: the focused window's questions (Preferences
// shows the consent card itself while it has the keyboard).
bool focused_question(App& app) {
    const Window* prefs = prefs_window(app);
    return crash_card_up() || (confirm_shown(app.settings) && !(prefs && prefs->has_focus));
}

// The window that needs the panel: the focused window while the crash report's page or the
// consent card is up, else the first window with a close question, an alarm text field or the
// share sheet open.
Window* needing(App& app) {
    Wins& ws = app.wins;
    if (focused_question(app) && ws.focused && !ws.focused->close_now &&
        ws.focused->panel == Panel_Kind::None)
        return ws.focused;
    const Watch_Ask& a = watch_ask_of(app);
    for (Window* w : ws.windows) {
        if (w->close_now) continue;
        if (w->ui.confirm_open || w->ui.alarm_open || (a.open && a.window == w)) return w;
    }
    return nullptr;
}

void monitors_areas(App& app, std::vector<panelwin::Rect>& areas) {
    if (app.wins.sys.monitors)
        for (const Monitor& m : app.wins.sys.monitors()) areas.push_back({m.x, m.y, m.w, m.h});
}

// Where a window of the size goes: over the owner, inside the monitors' work areas.
panelwin::Rect place_for(App& app, const Window& owner, int want_w, int want_h, float scale) {
    Win_Sys& sys = app.wins.sys;
    panelwin::Rect main;
    if (owner.handle && sys.pos && sys.size) {
        sys.pos(owner.handle, &main.x, &main.y);
        sys.size(owner.handle, &main.width, &main.height);
    }
    std::vector<panelwin::Rect> areas;
    monitors_areas(app, areas);
    // Each question is placed over its window afresh.
    return panelwin::screens(main, want_w, want_h, (int)(panel_min_w * scale),
                             (int)(panel_min_h * scale), {}, areas);
}

void release(App& app, Question_Panel& q) {
    Wins& ws = app.wins;
    ws.question_elsewhere = nullptr;
    Window* w = q.win;
    if (!w) return;
    const bool was_shown = w->shown;
    if (w->handle && ws.sys.hide) ws.sys.hide(w->handle);
    ws.dying.push_back(w);
    q.win = nullptr;
    if (was_shown) {
        panel_event(app, Panel_Kind::Question, "closed");
        // The keys go back to the window that asked.
        if (!screenshots_or_test(app) && listed(app, q.owner) && q.owner->handle && ws.sys.focus)
            ws.sys.focus(q.owner->handle);
    }
    if (listed(app, q.owner)) q.owner->dirty = true;
}

void owner_hint(App& app, Question_Panel& q) {
    if (q.win && listed(app, q.owner)) (void)panel_own(app, *q.win, q.owner);
}

void size_for_card(App& app, Window& owner, float scale, int* want_w, int* want_h);
int held_card(App& app, const Window& owner);

bool make(App& app, Question_Panel& q, Window& owner) {
    Wins& ws = app.wins;
    if (!ws.sys.create) return false;
    const float scale = ui_scale_for(app, std::max(1.0f, owner.content_scale));
    int want_w = (int)(panel_w * scale), want_h = (int)(panel_h * scale);
    size_for_card(app, owner, scale, &want_w, &want_h);
    auto* w = new Window;
    w->panel = Panel_Kind::Question;
    w->id = -2;
    w->content_scale = owner.content_scale, w->ui_scale = owner.ui_scale;
    w->handle = ws.sys.create(want_w, want_h, "KivoTerm", !screenshots_or_test(app));
    if (!w->handle) {
        delete w;
        q.failed = true;
        return false;
    }
    if (ws.gfx.target_new) {
        std::string why = ws.gfx.target_new(app, *w);
        if (!why.empty()) {
            std::fprintf(stderr, "kivoterm: %s\n", why.c_str());
            ws.sys.destroy(w->handle);
            delete w;
            q.failed = true;
            return false;
        }
    }
    panelwin::Rect at = place_for(app, owner, want_w, want_h, scale);
    if (ws.sys.set_pos) ws.sys.set_pos(w->handle, at.x, at.y);
    if (ws.sys.set_size && (at.width != want_w || at.height != want_h))
        ws.sys.set_size(w->handle, at.width, at.height);
    float cs = ws.sys.content_scale ? ws.sys.content_scale(w->handle) : 1.0f;
    w->content_scale = cs > 1 ? cs : 1;
    double forced;
    if (parse_fraction(env_text("KIVOTERM_SCALE"), &forced) && forced >= 1 && forced <= 4)
        w->content_scale = (float)forced;
    w->ui_scale = ui_scale_for(app, w->content_scale);
    w->created_at = monotonic_ns();
    w->first_show = true; // shown once its first frame is drawn at the card's size
    w->dirty = true;
    window_icon_set(app, w->handle);
    if (ws.sys.callbacks_set) ws.sys.callbacks_set(w->handle, &app);
    if (ws.sys.theme_variant)
        ws.sys.theme_variant(w->handle, theme_ui_colours_kept(app.settings.vars.theme).dark);
    q.win = w;
    q.owner = &owner;
    q.placed = false;
    q.place_tries = 0;
    q.held_since = 0;
    q.asked_w = q.asked_h = 0;
    q.fresh = 0;
    q.placed_for = held_card(app, owner);
    owner_hint(app, q);
    return true;
}

// What the close question and the alarm field show, to draw them again when it changes: their
// window may redraw on every frame for its own reasons (a busy split's light).
std::string cards_state(App& app, const Window& o) {
    const Ui_Block& ui = o.ui;
    std::string st = base::str_printf(
        "%d%d%d%lld/%lld|%d|", ui.confirm_open, ui.confirm_yes_focused, ui.confirm_window,
        (long long)ui.confirm_tab, (long long)ui.confirm_split, ui.alarm_open);
    const Settings_Ctx& set = app.settings;
    st += base::str_printf("%d%d|", confirm_shown(set), set.consent.focus_yes);
    return st + crash_card_look() + "|" + ui.alarm_typed;
}

// The card the panel holds as it was last drawn into the panel, in its framebuffer pixels;
// false for the cards that fill the window they are drawn in.
// Which card the panel holds for its owner, in anchor_of's order: 1 the crash report's page, 2
// the consent card, 3 the alarm field, 4 the close question, 5 the share sheet; 0 none.
int held_card(App& app, const Window& owner) {
    const Watch_Ask& a = watch_ask_of(app);
    return crash_card_up()                ? 1
           : focused_question(app)        ? 2
           : owner.ui.alarm_open          ? 3
           : owner.ui.confirm_open        ? 4
           : a.open && a.window == &owner ? 5
                                          : 0;
}

bool anchor_of(App& app, const Window& owner, uikit::Box* out) {
    const Ui_Block& ui = owner.ui;
    float crash[4];
    crash_card_box(crash);
    if (crash_card_up()) *out = {crash[0], crash[1], crash[2], crash[3]};
    else if (focused_question(app)) return false; // the consent card keeps the kind's size
    else if (ui.alarm_open) *out = ui.alarm_card;
    else if (ui.confirm_open) *out = ui.confirm_card;
    else if (const Watch_Ask& a = watch_ask_of(app); a.open && a.window == &owner) *out = a.card;
    else return false;
    return out->x1 > out->x0 && out->y1 > out->y0;
}

// The owner's cards, drawn by their own code into the batch at the scale and pointer given:
// what they store for presses is then where that batch shows them.
void cards_draw(App& app, Window& o, render::UI_Batch& b, float scale, float px, float py, float W,
                float H) {
    Wins& ws = app.wins;
    std::swap(o.batch, b);
    const float was_scale = o.ui_scale, was_x = o.pointer_x, was_y = o.pointer_y;
    o.ui_scale = scale, o.pointer_x = px, o.pointer_y = py;
    const Window* elsewhere = ws.question_elsewhere;
    ws.question_elsewhere = nullptr;
    // The crash report's page and the consent card come first: nothing else is drawn with them.
    if (crash_card_up()) {
        crash_card_draw(app, o, W, H);
    } else if (focused_question(app)) {
        consent_card_draw(app, o, W, H);
    } else {
        alarm_match_draw(app, o, W, H);
        close_confirm_draw(app, o, W, H);
        watch_ask_draw(app, o, W, H);
    }
    ws.question_elsewhere = elsewhere;
    o.ui_scale = was_scale, o.pointer_x = was_x, o.pointer_y = was_y;
    std::swap(o.batch, b);
}

// The window's size for the card it will hold (the card laid out once in a scratch batch at
// the kind's size), so that the window is made at its size: a card that fills its window
// keeps the kind's size.
void size_for_card(App& app, Window& owner, float scale, int* want_w, int* want_h) {
    // Laid out as the window that asks would show it (a card that grows with its window takes
    // the room it would have there).
    int ow = 0, oh = 0;
    if (owner.handle && app.wins.sys.framebuffer_size)
        app.wins.sys.framebuffer_size(owner.handle, &ow, &oh);
    // The crash report is read whole: its page takes the screen's height when the window that
    // asks is lower than its report (the panel is then kept inside the screen by its placing).
    if (crash_card_up()) {
        int ww = 0, wh = 0;
        if (owner.handle && app.wins.sys.size) app.wins.sys.size(owner.handle, &ww, &wh);
        const float ratio = wh > 0 && oh > 0 ? (float)oh / (float)wh : 1.0f; // pixels a point
        std::vector<panelwin::Rect> areas;
        monitors_areas(app, areas);
        for (const panelwin::Rect& a : areas) oh = std::max(oh, (int)(a.height * ratio));
    }
    const float W = (float)std::max(*want_w, ow), H = (float)std::max(*want_h, oh);
    render::UI_Batch scratch;
    render::ui_batch_reset(scratch, W, H);
    cards_draw(app, owner, scratch, scale, -1, -1, W, H);
    render::ui_batch_free(scratch);
    uikit::Box card;
    if (!anchor_of(app, owner, &card)) return;
    const float m = card_margin * scale;
    *want_w = std::max((int)(panel_min_w * scale), (int)(card.x1 - card.x0 + m + 0.5f));
    *want_h = std::max((int)(panel_min_h * scale), (int)(card.y1 - card.y0 + m + 0.5f));
}

// Sizes the window to the card with a margin round it, centred over the owner again.
void place(App& app, Question_Panel& q) {
    Window& w = *q.win;
    Win_Sys& sys = app.wins.sys;
    uikit::Box card;
    // The card is laid out by its first drawing in the window: until then its place is
    // nothing or where another window or card left it (a pass that drew nothing, its renderer
    // busy, comes between the card's coming up and its drawing).
    if (w.frames <= q.held_since) return;
    if (!anchor_of(app, *q.owner, &card) || !sys.size || !sys.framebuffer_size ||
        q.place_tries >= place_tries_max) {
        q.placed = true;
        return;
    }
    int ww = 0, wh = 0, fw = 0, fh = 0;
    sys.size(w.handle, &ww, &wh);
    sys.framebuffer_size(w.handle, &fw, &fh);
    if (q.asked_w && ww == q.from_w && wh == q.from_h && (ww != q.asked_w || wh != q.asked_h))
        return; // the size asked is on its way
    const float ratio = ww >= 2 && fw > 0 ? (float)fw / (float)ww : 1.0f;
    const float m = card_margin * w.ui_scale;
    float card_w = card.x1 - card.x0 + m, card_h = card.y1 - card.y0 + m;
    if (crash_card_up()) {
        // The report's page scrolls inside whatever height it is drawn at: its size comes from
        // the page laid out for the screen, not from the window it stands in now.
        int fw_want = fw, fh_want = fh;
        size_for_card(app, *q.owner, w.ui_scale, &fw_want, &fh_want);
        card_w = (float)fw_want, card_h = (float)fh_want;
    }
    int want_w = (int)(card_w / ratio + 0.5f);
    int want_h = (int)(card_h / ratio + 0.5f);
    if (std::abs(want_w - ww) <= 1 && std::abs(want_h - wh) <= 1) {
        q.placed = true;
        w.dirty = true;
        return;
    }
    ++q.place_tries;
    panelwin::Rect at = place_for(app, *q.owner, want_w, want_h, w.ui_scale);
    q.asked_w = at.width, q.asked_h = at.height, q.from_w = ww, q.from_h = wh;
    if (sys.set_size) sys.set_size(w.handle, at.width, at.height);
    if (sys.set_pos) sys.set_pos(w.handle, at.x, at.y);
    w.dirty = true;
}

// The panel's close button withdraws the question as its Escape would.
void refuse(App& app, Window& owner) {
    if (owner.ui.alarm_open) owner.ui.alarm_open = false;
    else if (owner.ui.confirm_open) owner.ui.confirm_open = false;
    else key_dispatch(app, owner, keymap::key_escape, 0, 1, 0);
    owner.dirty = true;
}

std::string list_line(App& app) {
    Question_Panel& q = panel(app);
    Window* w = q.win;
    if (!w || !w->handle) return "question\tclosed\n";
    return panel_list_line(app, "question", *w, listed(app, q.owner) ? q.owner : app.wins.focused,
                           w->shown && !w->first_show, "Appearance");
}

bool number_word(const std::string& word, float* out) {
    double v;
    if (!parse_fraction(word, &v) || !std::isfinite(v)) return false;
    *out = (float)v;
    return true;
}

// `panel list` (its line), `panel close question`, `panel shot question FILE` and `panel click
// question X Y [--owner]`.
std::pair<std::string, bool> ctl_question(App& app, const std::vector<std::string>& words) {
    Question_Panel& q = panel(app);
    const std::string verb = words.size() > 1 ? words[1] : "list";
    if (verb == "list") return {list_line(app), true};
    const bool open = question_panel_open(app) != nullptr;
    if (verb == "close") {
        if (open) refuse(app, *q.owner);
        return {"ok", true};
    }
    if (!open) return {"that panel is not open", false};
    if (verb == "shot") {
        if (!app.wins.gfx.shot) return {"shots are taken of the CPU renderer's frames", false};
        q.win->dirty = true;
        return app.wins.gfx.shot(app, *q.win, words[3]);
    }
    // click
    float x, y;
    if (!number_word(words[3], &x) || !number_word(words[4], &y))
        return {"panel click NAME X Y [--owner]", false};
    if (words.size() == 6 && words[5] == "--owner") {
        if (question_panel_holds(app, q.owner->handle, true))
            return {"the owner's pointer waits for the question", true};
    }
    q.win->pointer_x = x, q.win->pointer_y = y;
    question_panel_button(app, 0, 1, 0);
    question_panel_button(app, 0, 0, 0);
    return {"ok", true};
}

} // namespace

void question_panel_frame(App& app) {
    Question_Panel& q = panel(app);
    Wins& ws = app.wins;
    app.hooks.question_panel_ctl = ctl_question;
    app.hooks.question_holds = question_panel_holds;
    // A renderer switch lets the window go; a question still open brings it back after.
    if (ws.gfx_state && gfx_switching(app)) {
        release(app, q);
        return;
    }
    if (!listed(app, q.owner)) q.owner = nullptr;
    if (q.win && q.win->handle && ws.sys.should_close && ws.sys.should_close(q.win->handle)) {
        if (ws.sys.clear_should_close) ws.sys.clear_should_close(q.win->handle);
        if (q.owner) refuse(app, *q.owner);
    }
    Window* need = needing(app);
    if (!need) q.failed = false;
    if (q.failed) need = nullptr; // the window shows its own cards meanwhile
    if (!need) {
        release(app, q);
        q.owner = nullptr;
        return;
    }
    if (q.win && need != q.owner) {
        // Another window's question: the panel moves to it.
        q.owner = need;
        owner_hint(app, q);
        q.placed = false;
        q.place_tries = 0;
        q.held_since = q.win->frames;
        q.asked_w = q.asked_h = 0;
        q.win->dirty = true;
    }
    if (!q.win && !make(app, q, *need)) {
        ws.question_elsewhere = nullptr;
        return;
    }
    ws.question_elsewhere = need;
    // The share sheet follows every drawing of its window; the other cards
    // what they show.
    const Watch_Ask& a = watch_ask_of(app);
    if (need->dirty && ((a.open && a.window == need) || focused_question(app))) q.win->dirty = true;
    if (cards_state(app, *need) != q.drawn_state) q.win->dirty = true;
    // Another card in the same window (the crash report's page after the consent card) is
    // sized and placed for itself.
    if (const int held = held_card(app, *need); held != q.placed_for) {
        q.placed_for = held;
        q.placed = false;
        q.place_tries = 0;
        q.held_since = q.win->frames;
        q.asked_w = q.asked_h = 0;
        q.win->dirty = true; // drawn again, to be placed by that drawing
    }
    if (!q.placed) place(app, q);
    if (q.win->first_show) q.win->dirty = true;
    // A frame presented before the window system had mapped the window never reaches the
    // screen: it is drawn again once the window is viewable.
    if (q.fresh > 0 && (!ws.sys.unseen || !ws.sys.unseen(q.win->handle))) {
        --q.fresh;
        // Whole again: a renderer that shows only what changed would show nothing new.
        if (ws.gfx.lost) ws.gfx.lost(app, *q.win);
        q.win->dirty = true;
    }
}

bool question_panel_dirty(App& app) {
    Question_Panel& q = panel(app);
    return q.win && q.win->handle && q.win->dirty && listed(app, q.owner);
}

void question_panel_draw(App& app) {
    Question_Panel& q = panel(app);
    Wins& ws = app.wins;
    if (!question_panel_dirty(app)) return;
    Window& w = *q.win;
    Window& o = *q.owner;
    if (ws.gfx.frame && !w.target) return;
    int fw = 0, fh = 0;
    if (ws.sys.framebuffer_size) ws.sys.framebuffer_size(w.handle, &fw, &fh);
    if (fw <= 0 || fh <= 0) return;
    w.dirty = false;
    q.drawn_state = cards_state(app, o);
    render::ui_batch_reset(w.batch, (float)fw, (float)fh);
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    render::ui_rect(w.batch, 0, 0, (float)fw, (float)fh,
                    {t.background.r, t.background.g, t.background.b, 1});
    cards_draw(app, o, w.batch, w.ui_scale, w.pointer_x, w.pointer_y, (float)fw, (float)fh);
    w.text_waiting = text_waits(w.batch);
    if (ws.view.glyphs_upload) ws.view.glyphs_upload(app);
    if (w.batch.fonts_pending) w.dirty = true;
    bool ok = ws.gfx.frame ? ws.gfx.frame(app, w, fw, fh) : true;
    if (!ok) {
        w.dirty = true;
        return;
    }
    w.frames++;
    if (w.first_show && (q.placed || q.place_tries >= place_tries_max)) {
        w.first_show = false;
        w.shown = true;
        if (ws.sys.show) ws.sys.show(w.handle);
        owner_hint(app, q);
        if (!screenshots_or_test(app) && ws.sys.focus) ws.sys.focus(w.handle);
        w.shown_at = monotonic_ns();
        q.fresh = fresh_frames;
        panel_event(app, Panel_Kind::Question, "open");
    }
}

Window* question_panel_record(App& app) { return panel(app).win; }

Window* question_panel_open(App& app) {
    Question_Panel& q = panel(app);
    return q.win && q.win->handle && listed(app, q.owner) ? q.win : nullptr;
}

Window* question_panel_of(App& app, void* handle) {
    Question_Panel& q = panel(app);
    return handle && q.win && q.win->handle == handle ? q.win : nullptr;
}

bool question_panel_holds(App& app, void* handle, bool press) {
    Question_Panel& q = panel(app);
    if (!handle || !q.win || !q.win->handle || !q.win->shown || !listed(app, q.owner) ||
        q.owner->handle != handle)
        return false;
    if (press && !screenshots_or_test(app) && app.wins.sys.focus) app.wins.sys.focus(q.win->handle);
    return true;
}

void question_panel_button(App& app, int button, int action, int mods) {
    Question_Panel& q = panel(app);
    if (!q.win || !listed(app, q.owner)) return;
    Window& o = *q.owner;
    // The press lands where the panel shows the cards; the owner's own pointer stays put.
    const float px = o.pointer_x, py = o.pointer_y;
    o.pointer_x = q.win->pointer_x, o.pointer_y = q.win->pointer_y;
    o.pointer_mods = (uint8_t)mods;
    mouse_button(app, o, button, action, mods);
    o.pointer_x = px, o.pointer_y = py;
    if (q.win) q.win->dirty = true;
}

void question_panel_wheel(App& app, float dy) {
    Question_Panel& q = panel(app);
    if (!q.win || !listed(app, q.owner) || !std::isfinite(dy)) return;
    Window& o = *q.owner;
    const float px = o.pointer_x, py = o.pointer_y;
    o.pointer_x = q.win->pointer_x, o.pointer_y = q.win->pointer_y;
    wheel_input(app, o, dy);
    o.pointer_x = px, o.pointer_y = py;
    q.win->dirty = true;
}

namespace {

void redrawn(App& app, Window& w) {
    if (app.wins.gfx.lost) app.wins.gfx.lost(app, w);
    w.dirty = true;
}

} // namespace

// What is typed in the panel goes to its owner window's handlers; its other events are the
// panel's own.
constexpr Window_Kind question_panel_kind = {
    .name = "question panel",
    .of = question_panel_of,
    .key =
        [](App& app, Window&, int key, int scancode, int action, int mods) {
            Question_Panel& q = panel(app);
            if (listed(app, q.owner)) key_dispatch(app, *q.owner, key, scancode, action, mods);
        },
    .character =
        [](App& app, Window&, uint32_t cp) {
            Question_Panel& q = panel(app);
            if (listed(app, q.owner)) char_dispatch(app, *q.owner, cp);
        },
    .resized = redrawn,
    .refresh = redrawn,
    .focus =
        [](App&, Window& w, bool focused) {
            w.has_focus = focused;
            w.dirty = true;
        },
    .content_scale =
        [](App& app, Window& w, float x) {
            w.content_scale = std::isnan(x) || x < 1.0f ? 1.0f : x;
            w.ui_scale = ui_scale_for(app, w.content_scale);
            w.dirty = true;
        },
    // The panel keeps its place for the saved session.
    .moved = win_attrs_sync,
    .sized = win_attrs_sync,
    .cursor =
        [](App&, Window& w, float x, float y) {
            if (std::isfinite(x) && std::isfinite(y)) w.pointer_x = x, w.pointer_y = y;
            w.dirty = true;
        },
    .button = [](App& app, Window&, int button, int action,
                 int mods) { question_panel_button(app, button, action, mods); },
    .scroll = [](App& app, Window&, float dy) { question_panel_wheel(app, dy); },
};

void question_panel_release(App& app) {
    Question_Panel& q = panel(app);
    app.wins.question_elsewhere = nullptr;
    if (q.win) app.wins.dying.push_back(q.win);
    q.win = nullptr;
    q.owner = nullptr;
}

} // namespace app
