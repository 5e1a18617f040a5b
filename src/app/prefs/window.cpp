// The Preferences panel in a window of its own: one record for the whole program, whose window
// is made at the first opening and then shown and hidden; its events go straight to the panel,
// never to the terminal windows' handlers. Also the scripted steps of test runs and the consent
// card as terminal windows show it. Covered by
// src/app/program/test/kivoterm_window_settings_test.cpp.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/text.h"
#include "base/utf8.h"
#include "ctl/words.h"
#include "reducemotion/reducemotion.h"
#include "src/app/account/account.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/core/subsystems.h"
#include "src/app/core/window_kind.h"
#include "src/app/platform/platform.h"
#include "src/app/prefs/window.h"
#include "src/app/settings/change.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"

namespace app {

// The Preferences window and its state, held by the App.
struct Prefs_Panel {
    Window* win = nullptr; // made at each opening, released at each closing
    Prefs_State st;
    // Set when the panel goes from closed to open, and cleared by prefs_draw once the first frame
    // has been shown. Opening a page in a panel that is already up does not ask for focus again.
    bool focus_wanted = false;
    bool open_done = false; // the scripted opening ran
    // The scripted walk.
    bool walk_started = false;
    // Counts the passes in which the walk could step; only each third one may.
    int64_t walk_passes = 0;
    // walk_page is an index into pages_listed(); walk_step runs from 0 (top of the page) to 3 (the
    // end of its scroll range).
    int walk_page = 0, walk_step = 0;
    int64_t walk_drawn = 0; // the panel's draws at rest when the walk last stepped
    // The consent card over terminal windows: its hits and pressed button.
    Prefs_State card;
    // Not owned, and may point to a window that has since closed: look it up in wins.windows
    // before reading through it, as window_make and prefs_open_page do.
    Window* owner = nullptr;     // the terminal window Preferences was opened from
    double last_fraction_s = -1; // when the wheel last gave a fraction of a step
    uint64_t cloud_seen = 0;     // the account's version last drawn
    // The settings' redraw as it was before Preferences joined it (redraw_with_panel).
    void (*redraw_before)(Settings_Ctx&) = nullptr;
    // Has to be spelled out, since declaring the deleted copy constructor takes the implicit
    // default one away. Copying is off because the destructor deletes `win`, and two copies would
    // delete it twice.
    Prefs_Panel() = default;
    Prefs_Panel(const Prefs_Panel&) = delete;
    Prefs_Panel& operator=(const Prefs_Panel&) = delete;
    ~Prefs_Panel() {
        // The program hands its window to the windows' end (prefs_window_release); a window that
        // never had a renderer's target (a test's) goes here.
        if (!win || win->target) return;
        render::ui_batch_free(win->batch);
        delete win;
    }
};

namespace {

// Sizes before scaling; window_make passes each through panel_scaled for the owner window.
constexpr int panel_w = 860, panel_h = 660, panel_min_w = 560, panel_min_h = 420;
// The scripted steps start two seconds after the program's start time.
constexpr int64_t prefs_at_ns = 2'000'000'000;

Prefs_Panel& panel(App& app) { return held_get(app.prefs_panel); }

// `user` is the App that ctx_for put in the environment. Bold text falls back to the plain drawing
// function when there is no bold one, and x is rounded to a whole pixel before drawing. With no
// function at all nothing is drawn and the result is 0.
float label_fn(void* user, render::UI_Batch& b, float x, float baseline, float px,
               std::string_view text, render::UI_Color c, bool bold) {
    App& app = *static_cast<App*>(user);
    auto* draw = bold && app.wins.view.label_bold ? app.wins.view.label_bold : app.wins.view.label;
    return draw ? draw(app, b, std::round(x), baseline, px, text, c) : 0;
}
float width_fn(void* user, float px, std::string_view text) {
    App& app = *static_cast<App*>(user);
    return app.wins.view.label_width ? app.wins.view.label_width(app, px, text) : 0;
}

// The focused window, else the first of the list, else null: callers must check the result.
Window* current_terminal(App& app) {
    Wins& ws = app.wins;
    return ws.focused ? ws.focused : ws.windows.empty() ? nullptr : ws.windows.front();
}

// Built anew for every event and every draw, because it copies the pointer, buttons and scale as
// they are now: a handler must store new input in the window before calling this. `st` decides
// whose hits are used, the panel's own state or `pn.card` for the consent card.
Prefs_Ctx ctx_for(App& app, Window& w, Prefs_State& st) {
    Prefs_Env e;
    e.s = &app.settings;
    e.scale = w.ui_scale > 0 ? w.ui_scale : 1;
    e.pointer_x = w.pointer_x, e.pointer_y = w.pointer_y;
    // Bit 0 is the left button, as prefs_on_button sets it with 1 << button.
    e.left_down = (w.mouse.buttons & 1) != 0;
    e.confirm_up = confirm_shown(app.settings);
    e.now_ms = (double)monotonic_ns() / 1e6;
    e.reduced_motion = reducemotion::platform_reduced();
    e.label = label_fn, e.width = width_fn, e.user = &app;
    e.cloud = &cloud_state(app);
    e.rules = &rules_editor(app);
    // These callbacks are plain functions without captures, so the App comes back to them through
    // `user`.
    e.account_act = [](void* user, int action, int64_t index) {
        account_act(*static_cast<App*>(user), action, index);
    };
    // The rule is fired at what is focused in the current terminal window, not in Preferences;
    // with no terminal window, no focus in it or no hook, nothing happens.
    e.rule_fire = [](void* user, Trig& rule) {
        App& app = *static_cast<App*>(user);
        Window* t = current_terminal(app);
        if (t && t->focused && app.hooks.rule_fire) app.hooks.rule_fire(app, rule, *t->focused);
    };
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    return Prefs_Ctx{st, e, &w.batch, control_colours(t)};
}

// After input: the window redraws, and a close asked by the panel is carried out.
void after(App& app, Prefs_Ctx& p) {
    // The window is marked before the close, since prefs_close lets go of it. Handlers call this
    // last and must not touch the window or the context afterwards.
    Prefs_Panel& pn = panel(app);
    if (pn.win) pn.win->dirty = true;
    if (p.st.close_asked) prefs_close(app);
}

// The settings' redraw asks for the window in which a change was made; Preferences shows
// every setting, so a change made anywhere (the palette, the settings file, the control port)
// draws it again too.
void redraw_with_panel(Settings_Ctx& s) {
    Prefs_Panel& pn = panel(*static_cast<App*>(s.host.user));
    if (pn.redraw_before) pn.redraw_before(s);
    if (pn.win) pn.win->dirty = true;
}

// Runs at every opening and does only what is still undone: joins the settings' redraw, makes the
// record, then makes the system window. If that last step fails the record is left with a null
// handle, which prefs_open_page takes as the sign to close again.
void window_make(App& app) {
    Prefs_Panel& pn = panel(app);
    Wins& ws = app.wins;
    // Without this test a second opening would store redraw_with_panel as its own predecessor, and
    // the next redraw would call itself without end.
    if (app.settings.host.redraw != redraw_with_panel) {
        pn.redraw_before = app.settings.host.redraw;
        app.settings.host.redraw = redraw_with_panel;
    }
    if (!pn.win) {
        pn.win = new Window;
        pn.win->panel = Panel_Kind::Prefs;
        pn.win->id = -1;
        // Borrowed scales, so that the record has usable ones before its own window exists; they
        // are replaced further down once the window's real content scale can be read.
        if (Window* from = current_terminal(app)) {
            pn.win->content_scale = from->content_scale;
            pn.win->ui_scale = from->ui_scale;
        }
    }
    Window& w = *pn.win;
    // When the system layer has no `create`, the record stays without a handle, and the panel's
    // state can still be driven through it.
    if (w.handle || !ws.sys.create) return;
    // Runs that take shots or use a test home must not pull the focus to themselves.
    bool focus = !(ws.shot.wanted || test_home_set());
    const auto& open = ws.windows;
    // The stored owner counts only if its address is still among the open windows; otherwise the
    // current terminal window stands in, which may be null.
    Window* owner = std::find(open.begin(), open.end(), pn.owner) != open.end()
                        ? pn.owner
                        : current_terminal(app);
    const int want_w = panel_scaled(app, owner, panel_w),
              want_h = panel_scaled(app, owner, panel_h);
    const int min_w = panel_scaled(app, owner, panel_min_w),
              min_h = panel_scaled(app, owner, panel_min_h);
    w.handle = ws.sys.create(want_w, want_h, "KivoTerm Preferences", focus);
    if (!w.handle) return;
    if (ws.sys.size_limits) ws.sys.size_limits(w.handle, min_w, min_h);
    // Where Preferences stood the last time (kept in the saved session), else over its window.
    panel_window_place(app, w, owner, want_w, want_h, min_w, min_h);
    // target_new answers with a reason, empty on success. On failure the system window is
    // destroyed and the handle set to null, so that no later step takes the panel for open.
    // Callbacks are not attached yet at this point.
    if (ws.gfx.target_new) {
        std::string why = ws.gfx.target_new(app, w);
        if (!why.empty()) {
            std::fprintf(stderr, "kivoterm: %s\n", why.c_str());
            ws.sys.destroy(w.handle);
            w.handle = nullptr;
            return;
        }
    }
    // Read after the window has been placed, so the scale is that of the place where it now stands
    // and not of its owner.
    w.content_scale = panel_content_scale(app, w.handle);
    w.ui_scale = ui_scale_for(app, w.content_scale);
    w.created_at = monotonic_ns();
    // The window stays unseen until prefs_draw has finished a first frame; that is where this flag
    // is cleared and the window shown.
    w.first_show = true;
    window_icon_set(app, w.handle);
    if (ws.sys.callbacks_set) ws.sys.callbacks_set(w.handle, &app);
    if (ws.sys.theme_variant) {
        const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
        ws.sys.theme_variant(w.handle, t.dark);
    }
}

// Called on every pass of prefs_frame, so each part keeps its own progress in the panel. The
// opening runs once, guarded by open_done; the walk moves at most one step per call.
void scripted(App& app) {
    Prefs_Panel& pn = panel(app);
    const Test_Options& t = app.cl.test;
    int64_t e = monotonic_ns() - app.st.start_ns;
    if (!t.prefs.empty() && !pn.open_done && e > prefs_at_ns) {
        pn.open_done = true;
        // The prefix is 7 characters long, so "search:font" opens the panel with "font" in the
        // search field.
        if (t.prefs.starts_with("search:")) {
            prefs_open_search(app, std::string_view(t.prefs).substr(7));
        } else {
            // Opened whatever the name; a name of no page leaves it at the first.
            const Pref_Page pg = page_named_or_first(t.prefs);
            prefs_open_page(app, &pg);
        }
    }
    if (!t.prefs_walk || e <= prefs_at_ns) return;
    // The first pass only opens the starting page. walk_page stays 0, so the next page the walk
    // opens is pages[1].
    if (!pn.walk_started) {
        pn.walk_started = true;
        Pref_Page first = Pref_Page::Appearance;
        prefs_open_page(app, &first);
        return;
    }
    Window* w = pn.win;
    if (!w || !w->handle) return;
    w->dirty = true; // the walk keeps the panel drawing
    // Each step waits until the panel has been drawn at rest where the last one left it, so the
    // scroll check sees every page at every step however slowly frames come.
    if (++pn.walk_passes % 3 != 0 || w->first_show || !pn.st.scroll.resting ||
        pn.st.scroll.glide_ms >= 0 || pn.st.rest_draws <= pn.walk_drawn)
        return;
    Prefs_State& st = pn.st;
    // The next step needs a draw at rest beyond this count, which proves that the position set
    // below has been on screen.
    pn.walk_drawn = st.rest_draws;
    float m = scroll_max(st);
    // A page with half a pixel or less to scroll is done at its top, and the walk goes straight on
    // to the next page.
    if (pn.walk_step < 3 && m > 0.5f) {
        ++pn.walk_step;
        // With a scroll range of 900 the three steps go to 300, 600 and 900.
        scroll_set(st, m * (float)pn.walk_step / 3);
        st.scroll.moved_at = 0; // at rest at once: the walk waits no 120 ms per step
        st.scroll.last_pos = st.scroll.pos;
        return;
    }
    pn.walk_step = 0;
    std::vector<Pref_Page> pages = pages_listed();
    // Each page at its top and at a third, two thirds and all of its scroll range; after the
    // last page the run ends.
    if (++pn.walk_page >= (int)pages.size()) {
        app.st.quit_requested = true;
        // Wakes the main loop so that the quit request is noticed without waiting for another
        // event.
        main_wake();
        return;
    }
    prefs_open_page(app, &pages[(size_t)pn.walk_page]);
}

} // namespace

Prefs_State& prefs_state(App& app) { return panel(app).st; }

// Null unless the panel is shown and has a system window; prefs_window_record gives the record in
// any state.
Window* prefs_window(App& app) {
    Prefs_Panel& pn = panel(app);
    return pn.win && pn.win->handle && pn.st.shown ? pn.win : nullptr;
}

Window* prefs_window_record(App& app) { return panel(app).win; }

// Ownership moves to the `dying` list. Setting `win` to null is what keeps the destructor from
// deleting the same window again.
void prefs_window_release(App& app) {
    Prefs_Panel& pn = panel(app);
    if (!pn.win) return;
    app.wins.dying.push_back(pn.win);
    pn.win = nullptr;
}

// `gone` serves only for comparing addresses. When it was the owner, `to` takes its place, both in
// the panel's record and for the window itself.
void prefs_owner_gone(App& app, const Window& gone, Window* to) {
    Prefs_Panel& pn = panel(app);
    if (pn.owner != &gone) return;
    pn.owner = to;
    if (pn.win) (void)panel_own(app, *pn.win, to);
}

// A null handle is refused first; otherwise it would match a record whose system window was never
// made.
bool prefs_owns(App& app, void* handle) {
    Prefs_Panel& pn = panel(app);
    return handle && pn.win && pn.win->handle == handle;
}

void prefs_open_page(App& app, const Pref_Page* page) {
    Prefs_Panel& pn = panel(app);
    // Read before prefs_open_at changes the state, to tell a fresh opening from a change of page.
    bool was = pn.st.shown;
    prefs_open_at(pn.st, page);
    if (!was) pn.focus_wanted = true;
    // Only a terminal window can become the owner. If the focus is on a panel, Preferences itself
    // for one, the earlier owner stays.
    if (app.wins.focused && app.wins.focused->panel == Panel_Kind::None)
        pn.owner = app.wins.focused;
    window_make(app);
    Wins& ws = app.wins;
    // Preferences whose window could not be made close: they are not left open unseen.
    if (ws.sys.create && !(pn.win && pn.win->handle)) {
        prefs_close(app);
        return;
    }
    // The membership test has to come before `pn.owner->handle` in the condition below, since the
    // pointer may be null or that of a closed window.
    bool owner_open = std::find(ws.windows.begin(), ws.windows.end(), pn.owner) != ws.windows.end();
    if (pn.win && pn.win->handle && owner_open && pn.owner->handle && app.wins.sys.panel_hints)
        app.wins.sys.panel_hints(pn.win->handle, pn.owner->handle);
    if (pn.win) pn.win->dirty = true;
    main_wake();
}

// The page is opened first and the text put in afterwards; the list then starts at its top,
// because the earlier scroll position belonged to other content.
void prefs_open_search(App& app, std::string_view text) {
    prefs_open_page(app, nullptr);
    Prefs_State& st = panel(app).st;
    st.search.assign(text);
    scroll_set(st, 0);
}

// The order matters: the state is closed first, then "closed" is reported while the window still
// exists, then the window is released. The report is made only for a window that had been shown,
// so each "closed" follows an "open" from prefs_draw.
void prefs_close(App& app) {
    Prefs_Panel& pn = panel(app);
    prefs_closed(pn.st);
    if (pn.win && pn.win->handle && !pn.win->first_show)
        panel_event(app, Panel_Kind::Prefs, "closed");
    // A closed panel keeps no window: the next opening makes one anew.
    panel_release(app, pn.win);
    // The focus goes back to a terminal window, except in runs with a test home, which leave the
    // system's focus alone.
    if (Window* w = current_terminal(app)) {
        w->dirty = true;
        if (!test_home_set() && w->handle && app.wins.sys.focus) app.wins.sys.focus(w->handle);
    }
    main_wake();
}

// Keys are offered in a fixed order: the consent question first, then a paste into a rule's field,
// then the panel. Only releases are dropped, so a held key goes on repeating.
void prefs_on_key(App& app, int key, int action, int mods) {
    Prefs_Panel& pn = panel(app);
    if (!pn.win || !pn.st.shown || action == glfw_release) return;
    Prefs_Ctx p = ctx_for(app, *pn.win, pn.st);
    // While the question is up every key ends here, whether it meant something to the card or not,
    // so none can change a setting behind it.
    if (confirm_shown(app.settings)) {
        (void)confirm_key(p, key, mods);
        pn.win->dirty = true;
        return;
    }
    // A paste into a rule's field (Ctrl+V, Ctrl+Shift+V, Shift+Insert).
    constexpr int key_v = 86, key_insert = 260;
    // In GLFW's modifier bits Shift is 1 and Control is 2. V pastes with Control whatever else is
    // held, so Ctrl+Shift+V (3) works too. Insert needs Shift alone among the lower four bits;
    // masking with 15 lets Caps Lock (16) through, so 17 still pastes.
    bool paste = ((mods & 2) && key == key_v) || ((mods & 15) == 1 && key == key_insert);
    // With no rule field focused the key is not swallowed but goes on to prefs_key like any other.
    if (paste && focused_field(pn.st) != TF::None && app.wins.sys.clip_get) {
        (void)trig_field_insert(p, app.wins.sys.clip_get(), monotonic_ns());
        after(app, p);
        return;
    }
    prefs_key(p, key, mods);
    after(app, p);
}

void prefs_on_char(App& app, uint32_t cp) {
    Prefs_Panel& pn = panel(app);
    // Characters are dropped while the consent question is up, so that an answer given by key does
    // not also type into a field.
    if (!pn.win || !pn.st.shown || confirm_shown(app.settings)) return;
    Prefs_Ctx p = ctx_for(app, *pn.win, pn.st);
    prefs_char(p, cp);
    after(app, p);
}

void prefs_on_cursor(App& app, float x, float y) {
    Prefs_Panel& pn = panel(app);
    if (!pn.win || !std::isfinite(x) || !std::isfinite(y)) return;
    // Stored before ctx_for, which copies the position; the other way round the panel would work
    // with the pointer's last place.
    pn.win->pointer_x = x, pn.win->pointer_y = y;
    Prefs_Ctx p = ctx_for(app, *pn.win, pn.st);
    prefs_pointer_move(p);
    pn.win->dirty = true;
}

void prefs_on_button(App& app, int button, int action, int mods) {
    Prefs_Panel& pn = panel(app);
    if (!pn.win) return;
    Window& w = *pn.win;
    w.pointer_mods = (uint8_t)mods;
    // Keeps the shift within the mask: button 1 sets and clears the value 2. The mask is kept up
    // even when the panel is not shown, so a release arriving then does not leave a button stuck
    // down.
    if (button >= 0 && button < 8) {
        if (action == 1) w.mouse.buttons |= 1 << button;
        else w.mouse.buttons &= ~(1 << button);
    }
    if (!pn.st.shown) return;
    // The card's hits live in `pn.card`, apart from the panel's, so a press on the card cannot
    // land on a row beneath it.
    if (confirm_shown(app.settings)) {
        Prefs_Ctx p = ctx_for(app, w, pn.card);
        confirm_button(p, button, action);
        w.dirty = true;
        return;
    }
    Prefs_Ctx p = ctx_for(app, w, pn.st);
    prefs_button(p, button, action);
    after(app, p);
}

void prefs_on_scroll(App& app, float dy) {
    Prefs_Panel& pn = panel(app);
    if (!pn.win || !pn.st.shown || !std::isfinite(dy)) return;
    Prefs_Ctx p = ctx_for(app, *pn.win, pn.st);
    // A touchpad's fractions move the content under the fingers; a wheel glides 48 px a notch.
    double t = (double)monotonic_ns() / 1e9;
    // Both branches get the time in seconds. A fractional step of 0.25 moves the content by a
    // quarter of px(p, 48).
    if (scroll_precise(dy, t, &pn.last_fraction_s)) prefs_touch(p, (double)dy * px(p, 48), t);
    else prefs_wheel(p, dy, t);
    pn.win->dirty = true;
}

// Serves both resizing and refreshing: the renderer is told that the window's frame is lost before
// a new one is asked for.
void prefs_on_redraw(App& app) {
    Prefs_Panel& pn = panel(app);
    if (!pn.win) return;
    if (app.wins.gfx.lost) app.wins.gfx.lost(app, *pn.win);
    pn.win->dirty = true;
}

void prefs_on_focus(App& app, bool focused) {
    (void)app;
    Prefs_Panel& pn = panel(app);
    if (!pn.win) return;
    // Also decides where the consent card appears: prefs_draw puts it over the panel only while
    // this is true.
    pn.win->has_focus = focused;
    pn.win->dirty = true;
}

void prefs_on_content_scale(App& app, float x) {
    Prefs_Panel& pn = panel(app);
    if (!pn.win) return;
    // NaN needs its own test, because `x < 1` is false for it. So NaN and 0.5 both become 1, and
    // 1.5 stays.
    pn.win->content_scale = std::isnan(x) || x < 1 ? 1 : x;
    pn.win->ui_scale = ui_scale_for(app, pn.win->content_scale);
    pn.win->dirty = true;
}

// The handlers leave their Window argument unused, since there is a single Preferences record and
// each finds it through panel(). `of` is what ties a system handle to that record.
constexpr Window_Kind prefs_window_kind = {
    .name = "Preferences",
    .of = [](App& app, void* handle) { return prefs_owns(app, handle) ? panel(app).win : nullptr; },
    .key = [](App& app, Window&, int key, int, int action,
              int mods) { prefs_on_key(app, key, action, mods); },
    .character = [](App& app, Window&, uint32_t cp) { prefs_on_char(app, cp); },
    .resized = [](App& app, Window&) { prefs_on_redraw(app); },
    .refresh = [](App& app, Window&) { prefs_on_redraw(app); },
    .redraw_beats = true,
    .focus = [](App& app, Window&, bool focused) { prefs_on_focus(app, focused); },
    .content_scale = [](App& app, Window&, float x) { prefs_on_content_scale(app, x); },
    // The panel keeps its place for the saved session.
    .moved = win_attrs_sync,
    .sized = win_attrs_sync,
    .cursor = [](App& app, Window&, float x, float y) { prefs_on_cursor(app, x, y); },
    .button = [](App& app, Window&, int button, int action,
                 int mods) { prefs_on_button(app, button, action, mods); },
    .scroll = [](App& app, Window&, float dy) { prefs_on_scroll(app, dy); },
};

void prefs_frame(App& app) {
    Prefs_Panel& pn = panel(app);
    // Goes first because it may open the panel, and so make the window that the rest of the pass
    // works on.
    scripted(app);
    if (!pn.win) return;
    Window& w = *pn.win;
    Wins& ws = app.wins;
    // The request is cleared before closing. prefs_close releases the window, so `w` must not be
    // used after it; the test of `shown` that follows ends the pass.
    if (w.handle && ws.sys.should_close && ws.sys.should_close(w.handle)) {
        if (ws.sys.clear_should_close) ws.sys.clear_should_close(w.handle);
        prefs_close(app);
    }
    if (!pn.st.shown) return;
    float want = ui_scale_for(app, w.content_scale);
    // During the walk the scale is held as it is, so that a page's scroll range does not change
    // between steps.
    if (!pn.st.shown || (app.cl.test.prefs_walk && pn.walk_started)) want = w.ui_scale;
    if (want != w.ui_scale) w.ui_scale = want, w.dirty = true;
    // The Account page follows the account.
    if (uint64_t v = cloud_state(app).version; v != pn.cloud_seen) {
        // Noted even when another page is showing; only the Account page needs a redraw for it.
        pn.cloud_seen = v;
        if (pn.st.page == Pref_Page::Account) w.dirty = true;
    }
    // The rules the editor shows: read once, saved after 300 ms of quiet (the panel keeps
    // drawing meanwhile, so the saving is not left waiting for some later event).
    Trig_List& rules = rules_editor(app).list;
    std::string dir =
        app.settings.host.config_dir ? app.settings.host.config_dir(app.settings) : std::string();
    // The hook has to come before trig_load, which reads only once and is given no built-in rules
    // here: called first, it would settle the list before the hook had its turn.
    if (!rules.loaded && app.hooks.rules_load) app.hooks.rules_load(app);
    trig_load(rules, dir, monotonic_ns());
    // With a change at 0 ms, a pass at 200 ms saves nothing but still marks the window, because
    // `changed` is set; a pass at 300 ms or later starts the save.
    if (trig_save_tick(rules, dir, monotonic_ns()) || rules.changed) w.dirty = true;
    for (const std::string& note : rules.notes)
        std::fprintf(stderr, "kivoterm: %s\n", note.c_str());
    // Emptied once printed, so each message appears a single time.
    rules.notes.clear();
    // Requests left in the state since the last pass become one redraw, however many there were.
    if (pn.st.redraws) {
        pn.st.redraws = 0;
        w.dirty = true;
    }
    // A focused window is redrawn on every pass while the consent question is up; an unfocused one
    // does not draw the card and is left as it was.
    if (confirm_shown(app.settings)) w.dirty = w.dirty || w.has_focus;
}

bool prefs_dirty(App& app) {
    (void)app;
    Prefs_Panel& pn = panel(app);
    return pn.win && pn.win->handle && pn.st.shown && pn.win->dirty;
}

// Builds the batch, uploads glyphs, hands the frame to the renderer and, the first time, shows the
// window. The early returns come before `dirty` is cleared, so a frame that cannot be drawn yet
// stays due.
void prefs_draw(App& app) {
    Prefs_Panel& pn = panel(app);
    Wins& ws = app.wins;
    if (!prefs_dirty(app)) return;
    Window& w = *pn.win;
    if (ws.gfx.frame && !w.target) return;
    int fw = 0, fh = 0;
    if (ws.sys.framebuffer_size) ws.sys.framebuffer_size(w.handle, &fw, &fh);
    // A window without area, such as a minimised one, is not drawn; it stays dirty and is drawn
    // once it has a size again.
    if (fw <= 0 || fh <= 0) return;
    // Cleared before drawing, so that a redraw asked for while the page is being drawn is kept for
    // the next frame.
    w.dirty = false;
    render::ui_batch_reset(w.batch, (float)fw, (float)fh);
    Prefs_Ctx p = ctx_for(app, w, pn.st);
    page_draw(p, (float)fw, (float)fh);
    // Drawn after the page so that it lies on top, with a context of its own so that its hits stay
    // apart from the page's.
    if (confirm_shown(app.settings) && w.has_focus) {
        Prefs_Ctx c = ctx_for(app, w, pn.card);
        prefs_confirm_draw(c, (float)fw, (float)fh);
    }
    if (pn.st.redraws) {
        pn.st.redraws = 0;
        w.dirty = true;
    }
    w.text_waiting = text_waits(w.batch);
    // Has to stand between building the batch and the frame: drawing the page may have called for
    // glyphs that the frame needs.
    if (ws.view.glyphs_upload) ws.view.glyphs_upload(app);
    // With no renderer attached the frame counts as done, so the first showing and its event still
    // take place.
    bool ok = ws.gfx.frame ? ws.gfx.frame(app, w, fw, fh) : true;
    if (!ok) {
        // A failed frame is tried again, and first_show stays set, so a window that has no picture
        // yet is not shown.
        w.dirty = true;
        return;
    }
    w.frames++;
    // Only now is there something to see. focus_wanted is cleared even where taking the focus is
    // ruled out, so it cannot act at some later frame.
    if (w.first_show) {
        w.first_show = false;
        if (ws.sys.show) ws.sys.show(w.handle);
        if (pn.focus_wanted && !test_home_set() && !ws.shot.wanted && ws.sys.focus)
            ws.sys.focus(w.handle);
        pn.focus_wanted = false;
        w.shown_at = monotonic_ns();
        panel_event(app, Panel_Kind::Prefs, "open");
    }
}

void consent_card_draw(App& app, Window& w, float width, float height) {
    Prefs_Panel& pn = panel(app);
    // The card's state is shared by all windows: the hits that consent_card_button tests are those
    // of the last draw, wherever that was.
    Prefs_Ctx p = ctx_for(app, w, pn.card);
    prefs_confirm_draw(p, width, height);
}

bool consent_card_button(App& app, Window& w, int button, int action) {
    // False leaves the click to the window. Once past this test the click is taken whatever it
    // hit, so nothing under the card reacts.
    if (!confirm_shown(app.settings) || &w != app.wins.focused) return false;
    Prefs_Panel& pn = panel(app);
    Prefs_Ctx p = ctx_for(app, w, pn.card);
    confirm_button(p, button, action);
    w.dirty = true;
    return true;
}

// ---- The panel command ----

namespace {

constexpr const char* panel_names[] = {"prefs", "question", "chat", "people"};
constexpr char panel_usage[] =
    "panel list | panel open NAME [PAGE] | panel close NAME | panel move NAME X,Y,W,H | panel "
    "click NAME X Y [--owner] | panel shot NAME FILE | panel focus NAME | panel rows NAME | "
    "panel dropdown prefs | panel pages NAME | panel type prefs|chat|people TEXT";

} // namespace

std::string prefs_panel_line(App& app) {
    Prefs_Panel& pn = panel(app);
    Window* w = pn.win;
    if (!w || !w->handle) return "prefs\tclosed\n";
    // A window still waiting for its first frame is reported as not shown, although the panel's
    // state is already open.
    return panel_list_line(app, "prefs", *w, panel_owner(app, pn.owner),
                           pn.st.shown && !w->first_show, page_enum_name(pn.st.page));
}

namespace {

// The report of `panel focus prefs`: the focus, and whether its control lies in view.
std::string focus_report(App& app) {
    Prefs_Panel& pn = panel(app);
    const Prefs_State& st = pn.st;
    // Stays "none" when no hit of the last frame matches the focus.
    const char* word = "none";
    for (const Pref_Hit& h : st.hits) {
        // Kind and key must both match. The index must match too, except for a Segment, where any
        // part of the control will do.
        if (!h.focusable || h.kind != st.focus.kind || h.key != st.focus.key) continue;
        if (h.kind != Pref_Hit_Kind::Segment && h.index != st.focus.index) continue;
        // Pages and the search field are not measured against the scroll view. Other controls must
        // lie in it completely: with a view from 100 to 600, one from 580 to 610 is "out".
        if (h.kind == Pref_Hit_Kind::Page || h.kind == Pref_Hit_Kind::Search) word = "whole";
        else
            word = !h.hidden && h.y0 >= st.scroll.view[1] && h.y1 <= st.scroll.view[3] ? "whole"
                                                                                       : "out";
        break;
    }
    return base::str_printf("%s\t%s\t%lld\t%s", hit_kind_name(st.focus.kind), st.focus.key.c_str(),
                            (long long)st.focus.index, word);
}

// `out` is written only on success; infinities and NaN are refused here, so a click always gets
// real coordinates.
bool number_word(const std::string& w, float* out) {
    double v;
    if (!parse_fraction(w, &v) || !std::isfinite(v)) return false;
    *out = (float)v;
    return true;
}

} // namespace

// Checks run from general to particular: the list, the panel's name, verbs that work on a closed
// panel, then those that need an open one. The answers given here depend on that order, so put a
// new verb on the proper side of the is_open test.
ctl::Answer ctl_panel(App& app, const ctl::Words& words) {
    using ctl::done;
    using ctl::failed;
    Prefs_Panel& pn = panel(app);
    if (words.size() < 2 || words[1] == "list") return done(prefs_panel_line(app));
    const std::string& verb = words[1];
    if (words.size() < 3) return failed(panel_usage);
    const std::string& name = words[2];
    if (std::find(std::begin(panel_names), std::end(panel_names), name) == std::end(panel_names))
        return failed("no panel " + ctl::quoted(name));
    bool prefs = name == "prefs";
    // False for every panel but Preferences, so whatever comes after the later `!is_open` test may
    // rely on `pn.win` being there.
    bool is_open = prefs && pn.win && pn.win->handle && pn.st.shown;
    const char* not_open = "that panel is not open";
    if (verb == "open") {
        if (name == "question") return failed("a question opens when something asks it");
        if (name == "chat") return failed("chat isn't available to this account");
        if (name == "people") return failed("not signed in");
        // The remaining words are joined with single spaces, so `--search font size` looks for
        // "font size". With nothing after it, `--search` falls through and is looked up as a page
        // name.
        if (words.size() >= 5 && words[3] == "--search") {
            std::string text;
            for (size_t i = 4; i < words.size(); ++i) text += (i > 4 ? " " : "") + words[i];
            prefs_open_search(app, text);
            return done("ok");
        }
        if (words.size() >= 4) {
            Pref_Page pg;
            // An unknown page is refused and nothing opens, unlike the scripted opening, which
            // falls back to the first page.
            if (!page_by_name(words[3], &pg)) return failed("no page " + ctl::quoted(words[3]));
            prefs_open_page(app, &pg);
            return done("ok");
        }
        prefs_open_page(app, nullptr);
        return done("ok");
    }
    // The question panel's window is the frame's: its close, shot and click are answered there.
    const bool question_verb = verb == "close" || (verb == "shot" && words.size() == 4) ||
                               (verb == "click" && (words.size() == 5 || words.size() == 6));
    if (name == "question" && question_verb && app.hooks.question_panel_ctl) {
        auto [answer, ok] = app.hooks.question_panel_ctl(app, words);
        return ok ? done(answer) : failed(answer);
    }
    if (verb == "close") {
        // Closing a panel that is not open is no error.
        if (prefs && pn.st.shown) prefs_close(app);
        return done("ok");
    }
    if (verb == "pages") {
        if (!prefs) return failed("only Preferences has pages");
        std::string out;
        for (Pref_Page pg : pages_listed()) out += std::string(page_enum_name(pg)) + "\n";
        return done(out);
    }
    if (verb == "dropdown") {
        if (!is_open) return failed("Preferences is not open");
        if (pn.st.dropdown_key.empty()) return done("closed");
        int fw = 0, fh = 0;
        if (app.wins.sys.framebuffer_size) app.wins.sys.framebuffer_size(pn.win->handle, &fw, &fh);
        const float* r = pn.st.dropdown_rect;
        return done(base::str_printf("%s\t%.0f,%.0f,%.0f,%.0f\tcols=%lld\twindow=%dx%d",
                                     pn.st.dropdown_key.c_str(), (double)r[0], (double)r[1],
                                     (double)r[2], (double)r[3], (long long)pn.st.dropdown_columns,
                                     fw, fh));
    }
    if (verb == "type") {
        // The text has to be a single word of the command, so one with spaces must be quoted.
        if (words.size() != 4 || name == "question") return failed("panel type NAME TEXT");
        if (!is_open) return failed(not_open);
        const std::string& t = words[3];
        // Goes through prefs_on_char, so the text is dropped while a consent question is up, and
        // the rest of it is dropped should a character close the panel. Invalid bytes become
        // U+FFFD, and each turn moves on by at least one byte, which keeps the loop finite.
        for (size_t i = 0; i < t.size();) {
            base::Utf8_Decoded d = base::utf8_decode(t, i);
            prefs_on_char(app, d.valid ? d.cp : 0xFFFD);
            i += d.len ? d.len : 1;
        }
        return done("ok");
    }
    bool known = verb == "move" || verb == "click" || verb == "shot" || verb == "focus" ||
                 verb == "rows" || verb == "hits";
    if (!known) return failed(panel_usage);
    if ((verb == "focus" || verb == "rows") && name == "question")
        return failed("only Preferences has rows");
    if ((verb == "rows" || verb == "hits") && !prefs) return failed("only Preferences has rows");
    if (!is_open) return failed(not_open);
    Window& w = *pn.win;
    if (verb == "focus") return done(focus_report(app));
    if (verb == "hits") {
        // What a click may press, as the last frame drew it: kind, key, index and rectangle.
        std::string out;
        for (const Pref_Hit& h : pn.st.hits)
            if (h.focusable && !h.hidden)
                out += base::str_printf("%s\t%.*s\t%lld\t%.0f\t%.0f\t%.0f\t%.0f\n",
                                        hit_kind_name(h.kind), int(h.key.size()), h.key.data(),
                                        (long long)h.index, h.x0, h.y0, h.x1, h.y1);
        return done(out);
    }
    if (verb == "rows") {
        std::string out;
        // A setting without a `shown` test is always listed; the others only while their test
        // holds.
        for (const Setting_Desc& d : page_table(pn.st.page))
            if (!d.shown || d.shown(app.settings.registry)) out += std::string(d.key) + "\n";
        return done(out);
    }
    if (verb == "move") {
        if (words.size() != 4) return failed(panel_usage);
        auto [answer, ok] = panel_move(app, w, words[3]);
        return ok ? done(answer) : failed(answer);
    }
    if (verb == "shot") {
        if (words.size() != 4) return failed(panel_usage);
        auto [answer, ok] = app.wins.gfx.shot
                                ? app.wins.gfx.shot(app, w, words[3])
                                : std::pair<std::string, bool>{
                                      "shots are taken of the CPU renderer's frames", false};
        return ok ? done(answer) : failed(answer);
    }
    // click
    float x, y;
    if ((words.size() != 5 && words.size() != 6) || !number_word(words[3], &x) ||
        !number_word(words[4], &y))
        return failed(panel_usage);
    // The coordinates are then meant for the owner's window, and the panel gets no event.
    if (words.size() == 6 && words[5] == "--owner") {
        auto [answer, ok] = panel_owner_click(app, panel_owner(app, pn.owner), x, y);
        return ok ? done(answer) : failed(answer);
    }
    // The same path as real input: the pointer is moved first because the press reads its stored
    // position. The press may close the panel; the release then finds no window and returns, so
    // `w` must not be used from here on.
    prefs_on_cursor(app, x, y);
    prefs_on_button(app, 0, 1, 0);
    prefs_on_button(app, 0, 0, 0);
    return done("ok");
}

namespace {

// The consent card shows in the focused window.
bool consent_layer_open(App& app, Window& w) {
    // At most one terminal window answers true, since a single window is focused.
    return confirm_shown(app.settings) && &w == app.wins.focused;
}
void consent_layer_draw(App& app, Window& w, const Theme&, float width, float height) {
    // The question panel's window shows it for this window.
    if (consent_layer_open(app, w) && app.wins.question_elsewhere != &w)
        consent_card_draw(app, w, width, height);
}
// Passing a key on is a real outcome here: it then reaches the split, so a card that comes up
// while someone types does not swallow the text.
Take consent_layer_key(App& app, Window& w, int key, int mods) {
    Consent_Card& card = app.settings.consent;
    const Answer_Key k = consent_answer_key(key, mods);
    // Moving between the buttons needs confirm_settled, and answering or refusing needs
    // confirm_takes_enter. Other keys are never taken.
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
    // Answers with the button that has the focus, so focus_yes decides between yes and no.
    case Answer_Key::Answer:
        (void)confirm_answer(app.settings, card.focus_yes, Answer_Via::Key);
        break;
    case Answer_Key::Move:
        // Moving the focus shows that the person has turned to the card, which `attended` records.
        card.attended = true;
        card.focus_yes = !card.focus_yes;
        break;
    }
    w.dirty = true;
    return Take::Taken;
}
bool consent_layer_pointer(App& app, Window& w, int button, int action, int, float, float) {
    return consent_card_button(app, w, button, action);
}
Layer_Box consent_layer_covers(App& app, Window& w) {
    // While the card is up it claims the whole window, not just its own rectangle; otherwise the
    // empty box claims nothing.
    return consent_layer_open(app, w) ? window_box(app, w) : Layer_Box{};
}

} // namespace

// One test serves for both `open` and `modal`, so the card is modal whenever it is open.
constexpr Layer consent_card_layer = {.name = "consent card",
                                      .open = consent_layer_open,
                                      .draw = consent_layer_draw,
                                      .key = consent_layer_key,
                                      .pointer = consent_layer_pointer,
                                      .motion = hover_redraw,
                                      .covers = consent_layer_covers,
                                      .modal = consent_layer_open};

} // namespace app
