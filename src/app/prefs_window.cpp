// The Preferences panel in a window of its own: one record for the whole program, whose window
// is made at the first opening and then shown and hidden; its events go straight to the panel,
// never to the terminal windows' handlers. Also the scripted steps of test runs and the consent
// card as terminal windows show it. Covered by src/app/test/kivoterm_window_test.cpp.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "src/app/frame.h"
#include "src/app/input.h"
#include "src/app/platform.h"
#include "src/app/prefs_window.h"
#include "src/app/settings_change.h"
#include "src/app/start.h"
#include "src/app/subsystems.h"
#include "src/app/themes.h"
#include "src/app/windows.h"

namespace app {

namespace {

// The first pair is the size asked of ws.sys.create, the second the smallest size handed to
// size_limits, both before any scale is applied here.
constexpr int panel_w = 860, panel_h = 660, panel_min_w = 560, panel_min_h = 420;
// Two seconds in nanoseconds, measured from app.st.start_ns: the scripted opening and the walk do
// nothing until more than this has passed.
constexpr int64_t prefs_at_ns = 2'000'000'000;

// The walk's steps: at each scale, each page at its top and at a third, two thirds and all of
// its scroll range.
constexpr float walk_scales[] = {1.0f, 1.5f};

// There is one of these for the whole program, reached through panel(). `st` is the panel's own
// state. `card` is kept apart, so that drawing the consent card and clicking on it, in the panel
// or over a terminal window, does not go through the page's state.
struct Panel {
    Window* win = nullptr; // made once, never freed; its window comes and goes
    Prefs_State st;
    // Set when a hidden panel is opened and used up by prefs_draw, since focus can only be given
    // once the window has been shown.
    bool focus_wanted = false;
    bool open_done = false; // the scripted opening ran
    // The scripted walk.
    bool walk_started = false;
    // Counts the frames of the walk; scripted() moves on only at multiples of three.
    int64_t walk_passes = 0;
    int walk_scale = 0, walk_page = 0, walk_step = 0;
    // The consent card over terminal windows: its hits and pressed button.
    Prefs_State card;
};

Panel& panel() {
    static Panel p;
    return p;
}

// `user` is the App that ctx_for stored beside this function. x is rounded to a whole pixel, the
// baseline is passed as it is, and without a label hook nothing is drawn and the advance is 0.
float label_fn(void* user, render::UI_Batch& b, float x, float baseline, float px,
               std::string_view text, render::UI_Color c, bool) {
    App& app = *static_cast<App*>(user);
    return app.wins.view.label ? app.wins.view.label(app, b, std::round(x), baseline, px, text, c)
                               : 0;
}
float width_fn(void* user, float px, std::string_view text) {
    App& app = *static_cast<App*>(user);
    return app.wins.view.label_width ? app.wins.view.label_width(app, px, text) : 0;
}

// Built afresh for each event and each draw, because pointer, buttons, scale, time and confirm_up
// are copied at that moment. A handler must therefore write new input into the window before
// calling this.
Prefs_Ctx ctx_for(App& app, Window& w, Prefs_State& st) {
    Prefs_Env e;
    e.s = &app.settings;
    e.scale = w.ui_scale > 0 ? w.ui_scale : 1;
    e.pointer_x = w.pointer_x, e.pointer_y = w.pointer_y;
    // Bit 0 is button 0, as prefs_on_button records it.
    e.left_down = (w.mouse.buttons & 1) != 0;
    e.confirm_up = confirm_shown(app.settings);
    e.now_ms = (double)monotonic_ns() / 1e6;
    e.label = label_fn, e.width = width_fn, e.user = &app;
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    return Prefs_Ctx{st, e, &w.batch, control_colours(t)};
}

// After input: the window redraws, and a close asked by the panel is carried out.
void after(App& app, Prefs_Ctx& p) {
    Panel& pn = panel();
    if (pn.win) pn.win->dirty = true;
    if (p.st.close_asked) prefs_close(app);
}

// The focused terminal window, else the first one, else null when none is open; callers must
// check.
Window* current_terminal(App& app) {
    Wins& ws = app.wins;
    return ws.focused ? ws.focused : ws.windows.empty() ? nullptr : ws.windows.front();
}

// The settings' redraw asks for the window in which a change was made; Preferences shows
// every setting, so a change made anywhere (the palette, the settings file, the control port)
// draws it again too.
void (*redraw_before)(Settings_Ctx&) = nullptr;
// Runs the hook that was installed before this one first, so the terminal windows still get their
// redraw.
void redraw_with_panel(Settings_Ctx& s) {
    if (redraw_before) redraw_before(s);
    if (panel().win) panel().win->dirty = true;
}

void window_make(App& app) {
    Panel& pn = panel();
    Wins& ws = app.wins;
    // Without this test a second opening would store redraw_with_panel as its own predecessor, and
    // the next redraw would call itself without end.
    if (app.settings.host.redraw != redraw_with_panel) {
        redraw_before = app.settings.host.redraw;
        app.settings.host.redraw = redraw_with_panel;
    }
    if (!pn.win) {
        pn.win = new Window;
        pn.win->panel = Panel_Kind::Prefs;
        pn.win->id = -1;
        // The scales of a terminal window serve as starting values; they are replaced further down
        // once the panel has a window of its own.
        if (Window* from = current_terminal(app)) {
            pn.win->content_scale = from->content_scale;
            pn.win->ui_scale = from->ui_scale;
        }
    }
    Window& w = *pn.win;
    // A window made earlier is kept, so later openings stop here and prefs_draw shows it again
    // through first_show.
    if (w.handle || !ws.sys.create) return;
    bool focus = !(ws.shot.wanted || test_home_set());
    w.handle = ws.sys.create(panel_w, panel_h, "KivoTerm Preferences", focus);
    if (!w.handle) return;
    if (ws.sys.size_limits) ws.sys.size_limits(w.handle, panel_min_w, panel_min_h);
    if (ws.gfx.target_new) {
        // An empty text means success. On failure the window is destroyed and the handle cleared,
        // so the next opening tries again from the start.
        std::string why = ws.gfx.target_new(app, w);
        if (!why.empty()) {
            std::fprintf(stderr, "kivoterm: %s\n", why.c_str());
            ws.sys.destroy(w.handle);
            w.handle = nullptr;
            return;
        }
    }
    float cs = ws.sys.content_scale ? ws.sys.content_scale(w.handle) : 1.0f;
    w.content_scale = cs > 1 ? cs : 1;
    double forced;
    // KIVOTERM_SCALE replaces the reported scale only from 1 to 4: "1.5" gives 1.5, while "5" is
    // ignored and the window's own scale stays.
    if (parse_fraction(env_text("KIVOTERM_SCALE"), &forced) && forced >= 1 && forced <= 4)
        w.content_scale = (float)forced;
    w.ui_scale = ui_scale_for(app, w.content_scale);
    w.created_at = monotonic_ns();
    w.first_show = true;
    if (ws.sys.callbacks_set) ws.sys.callbacks_set(w.handle, &app);
    if (ws.sys.theme_variant) {
        const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
        ws.sys.theme_variant(w.handle, t.dark);
    }
}

// Called at the start of every prefs_frame. It does at most one thing per call: a scripted opening
// is done once, and the walk advances one scroll step or one page, then waits for later frames to
// draw it.
void scripted(App& app) {
    Panel& pn = panel();
    const Test_Options& t = app.cl.test;
    int64_t e = monotonic_ns() - app.st.start_ns;
    if (!t.prefs.empty() && !pn.open_done && e > prefs_at_ns) {
        // Set before the name is looked up, so an unknown page name is not tried again every
        // frame.
        pn.open_done = true;
        if (t.prefs.starts_with("search:")) {
            // Seven is the length of "search:", so "search:font" searches for "font".
            prefs_open_search(app, std::string_view(t.prefs).substr(7));
        } else {
            Pref_Page pg;
            if (page_by_name(t.prefs, &pg)) prefs_open_page(app, &pg);
        }
    }
    if (!t.prefs_walk || e <= prefs_at_ns) return;
    if (!pn.walk_started) {
        pn.walk_started = true;
        Pref_Page first = Pref_Page::Appearance;
        prefs_open_page(app, &first);
        return;
    }
    Window* w = pn.win;
    if (!w || !w->handle) return;
    w->dirty = true; // the walk keeps the panel drawing
    // The count goes up first, even on frames that are then turned away. A step needs a third
    // frame, a window already shown and a scroll at rest; if the scroll still moves on frame 3,
    // the next chance is frame 6.
    if (++pn.walk_passes % 3 != 0 || w->first_show || !pn.st.scroll.resting ||
        pn.st.scroll.glide_ms >= 0)
        return;
    Prefs_State& st = pn.st;
    float m = scroll_max(st);
    // With a range of 900 the steps scroll to 300, 600 and 900, and the fourth time falls through
    // to the next page. A page with a range of 0.5 or less is left at once.
    if (pn.walk_step < 3 && m > 0.5f) {
        ++pn.walk_step;
        scroll_set(st, m * (float)pn.walk_step / 3);
        st.scroll.moved_at = 0; // at rest at once: the walk waits no 120 ms per step
        st.scroll.last_pos = st.scroll.pos;
        return;
    }
    pn.walk_step = 0;
    std::vector<Pref_Page> pages = pages_listed();
    // After the last page the walk starts again at page 0 with the next scale. With two scales,
    // the end of the second round makes walk_scale 2 and asks the program to quit.
    if (++pn.walk_page >= (int)pages.size()) {
        pn.walk_page = 0;
        if (++pn.walk_scale >= (int)(sizeof walk_scales / sizeof walk_scales[0])) {
            app.st.quit_requested = true;
            main_wake();
            return;
        }
        // prefs_frame leaves ui_scale alone during the walk, so this value is not overwritten by
        // the one from the settings.
        w->ui_scale = walk_scales[pn.walk_scale];
    }
    prefs_open_page(app, &pages[(size_t)pn.walk_page]);
}

} // namespace

Prefs_State& prefs_state() { return panel().st; }

// Null while the panel is hidden, even though its record and window still exist.
Window* prefs_window(App& app) {
    (void)app;
    Panel& pn = panel();
    return pn.win && pn.win->handle && pn.st.shown ? pn.win : nullptr;
}

// The null test matters: a record whose window could not be made has a null handle, which would
// otherwise match a null argument.
bool prefs_owns(void* handle) {
    Panel& pn = panel();
    return handle && pn.win && pn.win->handle == handle;
}

// `was` is read before prefs_open_at changes the state, so focus is asked for only when the panel
// was hidden. The window itself appears later, when prefs_draw has finished a frame.
void prefs_open_page(App& app, const Pref_Page* page) {
    Panel& pn = panel();
    bool was = pn.st.shown;
    prefs_open_at(pn.st, page);
    if (!was) pn.focus_wanted = true;
    window_make(app);
    if (pn.win) pn.win->dirty = true;
    main_wake();
}

// Opens first, at the page already showing, then replaces the search text and returns to the top
// so the results are seen from their start.
void prefs_open_search(App& app, std::string_view text) {
    prefs_open_page(app, nullptr);
    Prefs_State& st = panel().st;
    st.search.assign(text);
    scroll_set(st, 0);
}

// An edit in progress is committed before prefs_closed ends the state, so closing keeps what was
// typed. The window is only hidden, not destroyed.
void prefs_close(App& app) {
    Panel& pn = panel();
    if (pn.win) {
        Prefs_Ctx p = ctx_for(app, *pn.win, pn.st);
        edit_commit(p);
    }
    prefs_closed(pn.st);
    if (pn.win && pn.win->handle && app.wins.sys.hide) app.wins.sys.hide(pn.win->handle);
    // Makes the next opening go through the show and focus steps of prefs_draw again.
    if (pn.win) pn.win->first_show = true;
    if (Window* w = current_terminal(app)) {
        w->dirty = true;
        // Keyboard focus goes back to a terminal window, except in runs with a test home.
        if (!test_home_set() && w->handle && app.wins.sys.focus) app.wins.sys.focus(w->handle);
    }
    main_wake();
}

void prefs_on_key(App& app, int key, int action, int mods) {
    Panel& pn = panel();
    if (!pn.win || !pn.st.shown || action == glfw_release) return;
    Prefs_Ctx p = ctx_for(app, *pn.win, pn.st);
    // While the consent card is up it takes the keys, and the page behind it sees none of them.
    if (confirm_shown(app.settings)) {
        (void)confirm_key(p, key, mods);
        pn.win->dirty = true;
        return;
    }
    prefs_key(p, key, mods);
    after(app, p);
}

void prefs_on_char(App& app, uint32_t cp) {
    Panel& pn = panel();
    if (!pn.win || !pn.st.shown || confirm_shown(app.settings)) return;
    Prefs_Ctx p = ctx_for(app, *pn.win, pn.st);
    prefs_char(p, cp);
    after(app, p);
}

void prefs_on_cursor(App& app, float x, float y) {
    Panel& pn = panel();
    if (!pn.win || !std::isfinite(x) || !std::isfinite(y)) return;
    // Stored before ctx_for, which copies the position; the other way round the panel would act on
    // the previous one.
    pn.win->pointer_x = x, pn.win->pointer_y = y;
    Prefs_Ctx p = ctx_for(app, *pn.win, pn.st);
    prefs_pointer_move(p);
    pn.win->dirty = true;
}

void prefs_on_button(App& app, int button, int action, int mods) {
    Panel& pn = panel();
    if (!pn.win) return;
    Window& w = *pn.win;
    w.pointer_mods = (uint8_t)mods;
    // The bits are kept up to date before the test for a hidden panel. If a press closes the
    // panel, its release can arrive afterwards, and skipping it would leave the button held at the
    // next opening. Button 1 uses the value 2.
    if (button >= 0 && button < 8) {
        if (action == 1) w.mouse.buttons |= 1 << button;
        else w.mouse.buttons &= ~(1 << button);
    }
    if (!pn.st.shown) return;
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
    Panel& pn = panel();
    if (!pn.win || !pn.st.shown || !std::isfinite(dy)) return;
    Prefs_Ctx p = ctx_for(app, *pn.win, pn.st);
    prefs_wheel(p, dy);
    pn.win->dirty = true;
}

void prefs_on_redraw(App& app) {
    Panel& pn = panel();
    if (!pn.win) return;
    if (app.wins.gfx.lost) app.wins.gfx.lost(app, *pn.win);
    pn.win->dirty = true;
}

void prefs_on_focus(App& app, bool focused) {
    (void)app;
    Panel& pn = panel();
    if (!pn.win) return;
    pn.win->has_focus = focused;
    pn.win->dirty = true;
}

void prefs_on_content_scale(App& app, float x) {
    Panel& pn = panel();
    if (!pn.win) return;
    // NaN needs its own test because NaN < 1 is false; NaN and anything below 1 become 1.
    pn.win->content_scale = std::isnan(x) || x < 1 ? 1 : x;
    pn.win->ui_scale = ui_scale_for(app, pn.win->content_scale);
    pn.win->dirty = true;
}

// The scripted steps come first because they may create the window. Everything after the test for
// a shown panel, including the loading and saving of rules, runs only while Preferences is open.
void prefs_frame(App& app) {
    Panel& pn = panel();
    scripted(app);
    if (!pn.win) return;
    Window& w = *pn.win;
    Wins& ws = app.wins;
    if (w.handle && ws.sys.should_close && ws.sys.should_close(w.handle)) {
        // Cleared before closing: the window lives on hidden, so a flag left set would close the
        // panel again on the next frame, even after a new opening.
        if (ws.sys.clear_should_close) ws.sys.clear_should_close(w.handle);
        prefs_close(app);
    }
    if (!pn.st.shown) return;
    float want = ui_scale_for(app, w.content_scale);
    if (!pn.st.shown || (app.cl.test.prefs_walk && pn.walk_started)) want = w.ui_scale;
    if (want != w.ui_scale) w.ui_scale = want, w.dirty = true;
    Prefs_Ctx p = ctx_for(app, w, pn.st);
    prefs_tick(p);
    // The rules the editor shows: read once, saved after 300 ms of quiet (the panel keeps
    // drawing meanwhile, so the saving is not left waiting for some later event).
    Trig_List& rules = rules_editor().list;
    std::string dir =
        app.settings.host.config_dir ? app.settings.host.config_dir(app.settings) : std::string();
    // Tested ahead of trig_load, so the saving at the end is arranged before the rules are read
    // here.
    if (!rules.loaded)
        // A change made in the last 300 ms before the program ends is saved at its end.
        app.sub.features.rules_save_end = [](App& a) {
            std::string d =
                a.settings.host.config_dir ? a.settings.host.config_dir(a.settings) : std::string();
            (void)trig_save_tick(rules_editor().list, d, monotonic_ns(), true);
        };
    trig_load(rules, dir, monotonic_ns());
    if (trig_save_tick(rules, dir, monotonic_ns()) || rules.changed) w.dirty = true;
    for (const std::string& note : rules.notes)
        std::fprintf(stderr, "kivoterm: %s\n", note.c_str());
    // Emptied after printing, so each note is reported once and not on every frame.
    rules.notes.clear();
    if (pn.st.redraws) {
        pn.st.redraws = 0;
        w.dirty = true;
    }
    // The panel draws the card only while it has focus, so only then does an open card keep it
    // redrawing.
    if (confirm_shown(app.settings)) w.dirty = w.dirty || w.has_focus;
}

bool prefs_dirty(App& app) {
    (void)app;
    Panel& pn = panel();
    return pn.win && pn.win->handle && pn.st.shown && pn.win->dirty;
}

void prefs_draw(App& app) {
    Panel& pn = panel();
    Wins& ws = app.wins;
    if (!prefs_dirty(app)) return;
    Window& w = *pn.win;
    // Returns with `dirty` still set, as does the size test below, so the drawing is made up once
    // there is a target and a real size.
    if (ws.gfx.frame && !w.target) return;
    int fw = 0, fh = 0;
    if (ws.sys.framebuffer_size) ws.sys.framebuffer_size(w.handle, &fw, &fh);
    if (fw <= 0 || fh <= 0) return;
    // Cleared before drawing, so a redraw asked for while the page is drawn survives into the next
    // frame.
    w.dirty = false;
    render::ui_batch_reset(w.batch, (float)fw, (float)fh);
    Prefs_Ctx p = ctx_for(app, w, pn.st);
    page_draw(p, (float)fw, (float)fh);
    // Drawn after the page into the same batch, so that the card lies on top.
    if (confirm_shown(app.settings) && w.has_focus) {
        Prefs_Ctx c = ctx_for(app, w, pn.card);
        prefs_confirm_draw(c, (float)fw, (float)fh);
    }
    if (pn.st.redraws) {
        pn.st.redraws = 0;
        w.dirty = true;
    }
    // Without a frame hook the pass counts as done. A failed frame sets `dirty` again and leaves
    // first_show alone, so the window is not shown before a frame has succeeded.
    bool ok = ws.gfx.frame ? ws.gfx.frame(app, w, fw, fh) : true;
    if (!ok) {
        w.dirty = true;
        return;
    }
    w.frames++;
    if (w.first_show) {
        w.first_show = false;
        if (ws.sys.show) ws.sys.show(w.handle);
        if (pn.focus_wanted && !test_home_set() && !ws.shot.wanted && ws.sys.focus)
            ws.sys.focus(w.handle);
        // Cleared even when focus was withheld, so the request does not carry over to a later
        // showing.
        pn.focus_wanted = false;
        w.shown_at = monotonic_ns();
    }
}

// Scale, pointer and batch come from the terminal window `w`, while the card's state is the one
// the panel's window also uses.
void consent_card_draw(App& app, Window& w, float width, float height) {
    Panel& pn = panel();
    Prefs_Ctx p = ctx_for(app, w, pn.card);
    prefs_confirm_draw(p, width, height);
}

// False lets the event go on to the terminal. While the card is up in the focused window, every
// press and release is reported as handled, wherever the pointer is, so none reaches what lies
// beneath.
bool consent_card_button(App& app, Window& w, int button, int action) {
    if (!confirm_shown(app.settings) || &w != app.wins.focused) return false;
    Panel& pn = panel();
    Prefs_Ctx p = ctx_for(app, w, pn.card);
    confirm_button(p, button, action);
    w.dirty = true;
    return true;
}

} // namespace app
