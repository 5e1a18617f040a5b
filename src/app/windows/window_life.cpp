// Windows: opening one, focusing and cycling, the front-to-back order, the normal geometry for
// the saved session, and closing and freeing. Covered by
// src/app/windows/test/windows_test.cpp and src/app/program/test/kivoterm_window_splits_test.cpp.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

#include "base/text.h"
#include "ctl/events.h"
#include "panelwin/panelwin.h"
#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/desc.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/quick.h"
#include "src/app/windows/session_file.h"
#include "term/session/session.h"

namespace app {

namespace {

constexpr int default_w = 960, default_h = 600;
// How far right and down of its opener a new window is placed, so that it does not cover it
// exactly.
constexpr int cascade_step = 32;
// A saved or asked size below this in either direction is passed over as a whole, not raised to
// it.
constexpr int restore_min_w = 200, restore_min_h = 120;
constexpr size_t monitor_name_max = 96;
constexpr int64_t windows_free_wait_ns = 5'000'000'000;

// For window system calls that take only the handle: does nothing when the call is not provided or
// the window has no handle.
void sys_call(void (*f)(void*), void* handle) {
    if (f && handle) f(handle);
}

} // namespace

bool test_home_set() { return test_run(); }

// ui_size is a percentage: a content scale of 2 with ui_size 150 gives 3.
float ui_scale_for(App& app, float content_scale) {
    return content_scale * (float)app.settings.vars.ui_size / 100.0f;
}

void mark_all_dirty(App& app) {
    for (Window* w : app.wins.windows) w->dirty = true;
}

// Unlike mark_all_dirty this goes through win_order, so panel windows that are shown are drawn
// again too.
void windows_and_panels_dirty(App& app) {
    for (Window* w : win_order(app)) w->dirty = true;
}

// A negative argument leaves its flag as it was, so each source can report on its own. Only the
// change between resting and not resting counts: displays off and then locked is one rest, and
// unlocking while the displays are still off does not end it.
void display_rest_set(App& app, int displays_off, int locked) {
    Display_Rest& r = app.wins.rest;
    const bool was = r.displays_off || r.locked;
    if (displays_off >= 0) r.displays_off = displays_off != 0;
    if (locked >= 0) r.locked = locked != 0;
    const bool now = r.displays_off || r.locked;
    if (now && !was) {
        r.since_ns = monotonic_ns();
        ++r.rests;
    } else if (!now && was) {
        r.since_ns = 0;
        mark_all_dirty(app);
    }
}

bool display_resting(const App& app) {
    const Display_Rest& r = app.wins.rest;
    // A benchmark and a run that ends in a timed shot (--shot) draw on: what they measure and
    // picture are frames.
    return (r.displays_off || r.locked) && app.cl.bench.kind == Bench_Kind::None && !shot_run(app);
}

bool shot_run(const App& app) { return !app.cl.test.shot.empty(); }

// Applies to the app's own windows and to the panels passed in; null entries and windows without a
// handle are skipped, so a caller need not filter them.
void windows_frame_apply(App& app, std::span<Window* const> panels) {
    Wins& ws = app.wins;
    std::span<const Theme_Choice> list = theme_entries();
    // The stored theme number may lie outside the list, so it is clamped before it indexes. The
    // list must have at least one entry, or the upper bound falls below the lower.
    int64_t at = std::clamp<int64_t>(app.settings.vars.theme, 0, (int64_t)list.size() - 1);
    bool dark = list[(size_t)at].dark && app.settings.vars.window_frame == Window_Frame::Themed;
    const Colour bg = theme_ui_colours_kept(app.settings.vars.theme).background;
    // Adding 0.5 rounds to the nearest step: 0.5 gives 128, and 1.0 gives 255.5, which the clamp
    // holds at 255. The three bytes are packed as 0xRRGGBB, so red 1, green 0.5, blue 0 is
    // 0xff8000.
    auto byte = [](float v) { return (uint32_t)std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f); };
    const uint32_t rgb = byte(bg.r) << 16 | byte(bg.g) << 8 | byte(bg.b);
    // Without a frame the terminal windows have no title bar or border of the window
    // manager's; panel windows keep theirs.
    const bool framed = app.settings.vars.window_frame != Window_Frame::None;
    auto apply = [&](Window* w) {
        if (!w || !w->handle) return;
        if (ws.sys.decorated) ws.sys.decorated(w->handle, framed || w->panel != Panel_Kind::None);
        if (ws.sys.theme_variant) ws.sys.theme_variant(w->handle, dark);
        if (ws.sys.background) ws.sys.background(w->handle, rgb);
    };
    for (Window* w : ws.windows) apply(w);
    for (Window* w : panels) apply(w);
}

void title_update(App& app, Window& w) {
    if (w.panel != Panel_Kind::None) return;
    // Stamped even when the title turns out unchanged: it tells when the title was last worked
    // out, not when it last changed.
    w.title_applied_ns = monotonic_ns();
    std::string title = title_for(app, w);
    // The window system hears of a title only when it changed.
    if (title == w.title || !w.handle || !app.wins.sys.set_title) return;
    w.title = title;
    app.wins.sys.set_title(w.handle, title.c_str());
}

// Returns an empty string and sets *out on success; otherwise the text says why and *out stays
// null. The size is settled in steps, each replacing the one before: the default, the opener's,
// the saved one, the one asked for.
std::string win_new(App& app, const Win_New& a, Window** out) {
    Wins& ws = app.wins;
    *out = nullptr;
    if ((int)ws.windows.size() >= windows_open_max)
        return "The window limit is " + std::to_string(windows_limit_named) +
               ". Close a window to open another.";
    // A new window takes the size, place and folder of the one it opens from.
    Window* prev = a.from ? a.from : ws.focused;
    std::string folder = a.folder;
    if (folder.empty() && prev && prev->focused) folder = pane_folder(app, prev->focused);

    int w = default_w, h = default_h, x = 0, y = 0;
    bool placed = false;
    Monitor mon;
    bool mon_known = false;
    if (prev && opened_size(app, *prev, &w, &h)) {
        mon_known = ws.sys.monitor_of && ws.sys.monitor_of(prev->handle, &mon);
        if (mon_known) w = std::min(w, mon.w), h = std::min(h, mon.h);
        int px = 0, py = 0;
        if (ws.sys.pos) ws.sys.pos(prev->handle, &px, &py);
        x = px + cascade_step, y = py + cascade_step;
        if (mon_known) {
            // Keeps the whole window on the monitor. On one 1920 wide at x 0, an opener at 1000
            // and a width of 960 give 1032, which is pulled back to 960.
            x = std::min(std::max(x, mon.x), mon.x + std::max(0, mon.w - w));
            y = std::min(std::max(y, mon.y), mon.y + std::max(0, mon.h - h));
        }
        placed = true;
    }
    if (a.restore && a.restore->w >= restore_min_w && a.restore->h >= restore_min_h)
        w = (int)a.restore->w, h = (int)a.restore->h;
    if (a.w >= restore_min_w && a.h >= restore_min_h) w = a.w, h = a.h;
    if (a.position_given) x = a.x, y = a.y, placed = true;

    bool focus_on_show = !(ws.shot.wanted || test_home_set() || a.background);
    void* handle = ws.sys.create ? ws.sys.create(w, h, "KivoTerm", focus_on_show) : nullptr;
    // Only a create call that fails is an error. Where there is none, the window goes on with a
    // null handle, which is why later uses of the handle are guarded.
    if (!handle && ws.sys.create) return "Could not open a new window.";
    if (placed && ws.sys.set_pos) {
        ws.sys.set_pos(handle, x, y);
        placement_note(app, handle, x, y);
    }
    if (a.restore) win_place(app, handle, *a.restore);

    auto* win = new Window;
    win->handle = handle;
    if (ws.gfx.target_new) {
        // Done before the window is listed or given an id, so a failure can destroy the handle and
        // delete the window with no reference to it left in the app.
        std::string why = ws.gfx.target_new(app, *win);
        if (!why.empty()) {
            sys_call(ws.sys.destroy, handle);
            delete win;
            return why;
        }
    }
    win->id = ++ws.window_counter;
    win->shown = true;
    win->background = a.background;
    win->created_at = win->focused_at = win->tab_switched_at = monotonic_ns();
    float cs = handle && ws.sys.content_scale ? ws.sys.content_scale(handle) : 1.0f;
    win->content_scale = cs > 1.0f ? cs : 1.0f;
    double forced;
    // The variable wins over the system's scale, but only from 1 to 4; other values leave the
    // scale found above, which is at least 1.
    if (parse_fraction(env_text("KIVOTERM_SCALE"), &forced) && forced >= 1 && forced <= 4)
        win->content_scale = (float)forced;
    win->ui_scale = ui_scale_for(app, win->content_scale);

    // Has to be listed before windows_frame_apply, which walks this list and would otherwise miss
    // the new window.
    ws.windows.push_back(win);
    window_icon_set(app, handle);
    if (handle && ws.sys.callbacks_set) ws.sys.callbacks_set(handle, &app);
    windows_frame_apply(app);

    if (a.move) {
        // Only a tab still in another window moves; without it the window has nothing to show.
        if (!tab_move_window(app, a.move, *win, 0)) {
            // By now the window is listed and has its callbacks, so it is not deleted here but
            // marked for win_close_now to take down.
            win->close_now = true;
            return "not moved";
        }
        if (a.restore && a.restore->maximized && ws.sys.maximize && handle) ws.sys.maximize(handle);
    } else if (a.restore && !a.restore->tabs.empty()) {
        // All saved tabs are made first, then the layout is put on them, and only then are their
        // splits started.
        for (const Saved_Tab& t : a.restore->tabs) tab_restore(app, *win, t);
        layout_restore(app, *win, a.restore->tab_active);
        layout_refresh(app, *win);
        title_update(app, *win);
        splits_start_all(app, *win);
        if (a.restore->maximized && ws.sys.maximize && handle) ws.sys.maximize(handle);
    } else if (!a.bare) {
        tab_make(app, *win, folder, a.title, a.command, true);
    }
    win->state_dirty = true;
    win->dirty = true;
    windows_and_panels_dirty(app);
    *out = win;
    return {};
}

// Gives the size a window opened from this one should take. False means no size could be read, and
// w and h are left alone.
bool opened_size(App& app, const Window& from, int* w, int* h) {
    Win_Sys& sys = app.wins.sys;
    if (!from.handle || !sys.size) return false;
    const bool filled = (sys.maximized && sys.maximized(from.handle)) ||
                        (sys.is_full_screen && sys.is_full_screen(from.handle));
    // The size of a filled window would make the new one fill the screen too, so its normal size
    // is used, raised to the default: 500x700 gives 960x700. If no normal size was ever noted, the
    // current one has to do.
    if (filled && from.geometry_known) {
        *w = std::max(from.normal_w, default_w);
        *h = std::max(from.normal_h, default_h);
    } else {
        sys.size(from.handle, w, h);
    }
    return true;
}

// The app's own focus changes at once, but a test run does not ask the window system for it. The
// time set here decides which window win_close_now turns to when the focused one closes.
void win_focus(App& app, Window* w) {
    if (!w) return;
    Wins& ws = app.wins;
    ws.focused = w;
    w->focused_at = monotonic_ns();
    w->state_dirty = true;
    if (!test_home_set()) sys_call(ws.sys.focus, w->handle);
    w->dirty = true;
}

void window_cycle(App& app, int step) {
    Wins& ws = app.wins;
    int n = (int)ws.windows.size();
    if (n < 2) return;
    // Stays 0 when the focused window is not in the list, so cycling then counts from the first
    // window.
    int index = 0;
    for (int i = 0; i < n; ++i)
        if (ws.windows[(size_t)i] == ws.focused) index = i;
    // Adding n keeps a step back from going negative: with 3 windows, index 0 and step -1 this
    // gives 2. A step must not be below -n, since the remainder could then be negative.
    win_focus(app, ws.windows[(size_t)((step + n + index) % n)]);
}

// The app's own idea of the order, not the screen's: the focused window, the others in the order
// they are listed, then the shown panels. A focused panel is already first and is not added again.
std::vector<Window*> win_order(App& app) {
    Wins& ws = app.wins;
    std::vector<Window*> out;
    if (ws.focused) out.push_back(ws.focused);
    for (Window* w : ws.windows)
        if (w != ws.focused) out.push_back(w);
    if (app.hooks.panel_window)
        for (Panel_Kind k :
             {Panel_Kind::Prefs, Panel_Kind::Question, Panel_Kind::Chat, Panel_Kind::People})
            if (Window* p = app.hooks.panel_window(app, k);
                p && p != ws.focused && p->shown && p->handle)
                out.push_back(p);
    return out;
}

std::vector<Window*> platform_front_to_back(App& app) {
    std::vector<Window*> order = win_order(app);
    Win_Sys& sys = app.wins.sys;
    // Wayland does not tell a program how its windows are stacked, so the app's own order stands
    // in for it there.
    if (on_wayland() || !sys.stacked) return order;
    std::vector<void*> handles;
    for (Window* w : order) handles.push_back(w->handle);
    std::vector<Window*> out;
    auto taken = [&](const Window* w) { return std::find(out.begin(), out.end(), w) != out.end(); };
    for (void* h : sys.stacked(handles))
        for (Window* w : order)
            if (h && w->handle == h && !taken(w)) {
                out.push_back(w);
                break;
            }
    // Windows the system did not report still belong in the result. With the order A, B, C and a
    // stack of C, A the outcome is C, A, B.
    for (Window* w : order)
        if (!taken(w)) out.push_back(w);
    return out;
}

void win_geometry_note(App& app, Window& window) {
    Wins& ws = app.wins;
    Window* w = &window;
    if (!w->handle || ws.display_gone) return;
    w->maximized = ws.sys.maximized && ws.sys.maximized(w->handle);
    // A minimized window keeps the rectangle noted before, as its present one is not where it
    // should come back.
    if (ws.sys.iconified && ws.sys.iconified(w->handle)) return;
    int x = 0, y = 0;
    if (ws.sys.pos) ws.sys.pos(w->handle, &x, &y);
    Monitor m;
    bool mon = ws.sys.monitor_of && ws.sys.monitor_of(w->handle, &m);
    if (mon) w->monitor_name = m.name.substr(0, monitor_name_max);
    // A maximized window updates its flag and monitor name but not its normal rectangle, so the
    // size to return to survives for the session and for opened_size.
    if (w->maximized) return;
    // Relative to the monitor: x 2000 on a monitor that starts at 1920 is kept as 80.
    if (mon) w->work_x = x - m.x, w->work_y = y - m.y;
    int cw = 0, ch = 0;
    if (ws.sys.size) ws.sys.size(w->handle, &cw, &ch);
    w->normal_x = x, w->normal_y = y, w->normal_w = cw, w->normal_h = ch;
    w->geometry_known = true;
}

// Remembers where a panel stands in its kind's slot, which panel_window_place reads when the panel
// opens again. A minimized or maximized panel keeps its earlier rectangle, as does one whose size
// reads as zero.
void win_attrs_sync(App& app, Window& panel) {
    Wins& ws = app.wins;
    const size_t kind = (size_t)panel.panel;
    if (kind == 0 || kind >= std::size(ws.panels) || !panel.handle || ws.display_gone) return;
    if ((ws.sys.iconified && ws.sys.iconified(panel.handle)) ||
        (ws.sys.maximized && ws.sys.maximized(panel.handle)) || !ws.sys.pos || !ws.sys.size)
        return;
    Saved_Rect r;
    ws.sys.pos(panel.handle, &r.x, &r.y);
    ws.sys.size(panel.handle, &r.w, &r.h);
    r.valid = r.w > 0 && r.h > 0;
    Saved_Rect& kept = ws.panels[kind];
    if (!r.valid ||
        (kept.valid && kept.x == r.x && kept.y == r.y && kept.w == r.w && kept.h == r.h))
        return;
    kept = r;
    // The state is marked through the focused window. An unchanged rectangle has returned above,
    // so calling this repeatedly does not mark anything.
    if (ws.focused) ws.focused->state_dirty = true;
}

void panel_event(App& app, Panel_Kind kind, const char* state) {
    // Indexed by Panel_Kind, so the order here must follow the enum's; a new kind needs its name
    // added or its events are dropped.
    static constexpr const char* names[] = {"", "Prefs", "Question", "Chat", "People"};
    const size_t k = (size_t)kind;
    ctl::Event_Hub& hub = app.ctl.hub;
    if (k == 0 || k >= std::size(names) || !ctl::events_listened(hub)) return;
    // Nothing is escaped, so state must be plain text without quotes or backslashes.
    ctl::event(hub, ctl::Event_Kind::Panel, 0,
               std::string("\"panel\":\"") + names[k] + "\",\"state\":\"" + state + "\"");
}

bool text_waits(const render::UI_Batch& b) {
    return b.glyph_reqs.len > 0 || b.emoji_reqs.len > 0 || b.fonts_pending;
}

Window* panel_owner(App& app, Window* remembered) {
    Wins& ws = app.wins;
    // The remembered pointer is only compared with the open windows, not followed, so it may
    // belong to a window that has since been freed.
    if (remembered &&
        std::find(ws.windows.begin(), ws.windows.end(), remembered) != ws.windows.end())
        return remembered;
    return ws.focused && ws.focused->panel == Panel_Kind::None ? ws.focused : nullptr;
}

void panel_release(App& app, Window*& panel) {
    // Clears the caller's pointer first, so a second release does nothing. The place is noted
    // before hiding, while the window is still there to be asked.
    Window* w = std::exchange(panel, nullptr);
    if (!w) return;
    Wins& ws = app.wins;
    win_attrs_sync(app, *w);
    sys_call(ws.sys.hide, w->handle);
    // The renderer may still draw its last frames: the dying windows' upkeep frees it after.
    ws.dying.push_back(w);
}

// Follows the same scale rule as win_new, so a panel and a terminal window agree; change the two
// together.
float panel_content_scale(App& app, void* handle) {
    Win_Sys& sys = app.wins.sys;
    const float cs = handle && sys.content_scale ? sys.content_scale(handle) : 1.0f;
    double forced;
    if (parse_fraction(env_text("KIVOTERM_SCALE"), &forced) && forced >= 1 && forced <= 4)
        return (float)forced;
    return cs > 1 ? cs : 1;
}

bool panel_own(App& app, Window& panel, const Window* owner) {
    Win_Sys& sys = app.wins.sys;
    if (!panel.handle || !owner || !owner->handle || !sys.panel_hints) return false;
    sys.panel_hints(panel.handle, owner->handle);
    return true;
}

std::string panel_list_line(App& app, std::string_view name, const Window& w, const Window* owner,
                            bool open, std::string_view page) {
    Win_Sys& sys = app.wins.sys;
    int x = 0, y = 0, ww = 0, wh = 0, fw = 0, fh = 0;
    if (sys.pos) sys.pos(w.handle, &x, &y);
    if (sys.size) sys.size(w.handle, &ww, &wh);
    if (sys.framebuffer_size) sys.framebuffer_size(w.handle, &fw, &fh);
    // An owner shows as w and its id, such as w3, and a missing one as "-". Numbers whose window
    // system call is not provided stay 0 in the line.
    const std::string who = owner ? base::str_printf("w%lld", (long long)owner->id) : "-";
    const bool owned =
        owner && owner->handle && sys.transient_of && sys.transient_of(w.handle, owner->handle);
    return base::str_printf(
        "%.*s\t%s\towner=%s\towned=%s\t%d,%d,%d,%d\tdrawn=%lld\ttext=%s\tpage=%.*s\t"
        "scale=%.2f\tinset=0\tfb=%dx%d\n",
        (int)name.size(), name.data(), open ? "open" : "closed", who.c_str(), owned ? "yes" : "no",
        x, y, ww, wh, (long long)w.frames, w.text_waiting ? "waiting" : "whole", (int)page.size(),
        page.data(), (double)w.ui_scale, fw, fh);
}

std::pair<std::string, bool> panel_owner_click(App& app, Window* owner, float x, float y) {
    if (!owner) return {"it has no owner", false};
    // A waiting question keeps the click from the owner. That counts as a proper answer, hence
    // true, while only a missing owner is false.
    if (app.hooks.question_holds && app.hooks.question_holds(app, owner->handle, true))
        return {"the owner's pointer waits for the question", true};
    // The button call carries no position, so the pointer has to be moved first for the click to
    // land at x, y.
    if (app.hooks.mouse_motion) app.hooks.mouse_motion(app, *owner, x, y);
    if (app.hooks.mouse_button) {
        app.hooks.mouse_button(app, *owner, button_left, action_press, 0);
        app.hooks.mouse_button(app, *owner, button_left, action_release, 0);
    }
    return {"ok", true};
}

std::pair<std::string, bool> panel_move(App& app, Window& w, const std::string& rect) {
    int x, y, ww, wh;
    char end;
    // The extra %c catches text after the height: "10,20,300,200" reads 4 items and passes,
    // "10,20,300,200x" reads 5 and is refused. x and y may be negative, the size may not.
    if (std::sscanf(rect.c_str(), "%d,%d,%d,%d%c", &x, &y, &ww, &wh, &end) != 4 || ww <= 0 ||
        wh <= 0)
        return {"panel move takes X,Y,W,H", false};
    Win_Sys& sys = app.wins.sys;
    if (sys.set_size) sys.set_size(w.handle, ww, wh);
    if (sys.set_pos) sys.set_pos(w.handle, x, y);
    return {"ok", true};
}

// Turns a logical length into pixels at the owner's scale, dropping any fraction: 100 with an
// owner at 2 and ui_size 150 is 300. Without an owner the content scale is 1.
int panel_scaled(App& app, const Window* owner, int logical) {
    const float cs = owner && owner->content_scale > 1 ? owner->content_scale : 1.0f;
    return (int)((float)logical * ui_scale_for(app, cs));
}

// Hands the owner's rectangle, the monitors and the remembered place to panelwin::screens and
// applies its answer. The panel is expected to have the wanted size already, as the size is set
// only when the answer differs.
void panel_window_place(App& app, Window& panel, const Window* owner, int want_w, int want_h,
                        int min_w, int min_h) {
    Wins& ws = app.wins;
    const size_t kind = (size_t)panel.panel;
    if (!panel.handle || kind >= std::size(ws.panels)) return;
    panelwin::Rect main;
    if (owner && owner->handle && ws.sys.pos && ws.sys.size) {
        ws.sys.pos(owner->handle, &main.x, &main.y);
        ws.sys.size(owner->handle, &main.width, &main.height);
    }
    std::vector<panelwin::Rect> areas;
    if (ws.sys.monitors)
        for (const Monitor& m : ws.sys.monitors()) areas.push_back({m.x, m.y, m.w, m.h});
    panelwin::Remembered kept;
    if (const Saved_Rect& r = ws.panels[kind]; r.valid) kept = {{r.x, r.y, r.w, r.h}, true};
    const panelwin::Rect at = panelwin::screens(main, want_w, want_h, min_w, min_h, kept, areas);
    if (ws.sys.set_size && (at.width != want_w || at.height != want_h))
        ws.sys.set_size(panel.handle, at.width, at.height);
    if (!ws.sys.set_pos) return;
    ws.sys.set_pos(panel.handle, at.x, at.y);
    // Where a window manager's frame shifts it, the window is moved back (a kept place would
    // otherwise creep by the frame's borders at every start).
    placement_note(app, panel.handle, at.x, at.y);
}

void win_close_now(App& app) {
    Wins& ws = app.wins;
    // Walks backwards so that erasing does not shift windows still to come; the check below guards
    // against calls in the loop that shorten the list further.
    for (size_t i = ws.windows.size(); i-- > 0;) {
        if (i >= ws.windows.size()) continue;
        Window* w = ws.windows[i];
        if (!w->close_now) continue;
        // The last window is not taken down here: closing it becomes a request to quit, and the
        // main loop is woken to see it. With two windows marked, the later one closes and the
        // earlier one leads to quitting.
        if (ws.windows.size() == 1) {
            w->close_now = false;
            app.st.quit_requested = true;
            main_wake();
            return;
        }
        w->ui.menu_open = false;
        w->ui.confirm_open = false;
        if (ws.shot.window == w) ws.shot.wanted = false, ws.shot.window = nullptr;
        tab_tear_window_gone(app, *w);
        // A split kept running outlives its window: the session host keeps its program.
        for (Pane* p : ws.panes) {
            if (window_of(p) != w || !p->keep_running) continue;
            // The starter thread is waited for before the session is read, so a session it was
            // still making is not missed.
            if (p->starter.joinable()) p->starter.join();
            term::Session* s = p->session.load();
            // The exchange takes the session out of the pane in one step, and only whoever takes
            // it lets it go. The pane is then empty when its tab is closed below.
            if (s && s->remote && p->session.compare_exchange_strong(s, nullptr))
                term::session_let_go(s, false);
        }
        // The guard bounds the loop should a tab not go away: three tabs allow at most four turns.
        for (size_t guard = w->tabs.size() + 1; !w->tabs.empty() && guard-- > 0;)
            tab_close_now(app, w->tabs.front());
        ws.windows.erase(std::find(ws.windows.begin(), ws.windows.end(), w));
        if (ws.focused == w || !ws.focused) {
            ws.focused = nullptr;
            // The focus passes to the window focused most recently: of times 10, 30 and 20 the one
            // with 30. It must be settled before the hook below, which is given the new window.
            for (Window* o : ws.windows)
                if (!ws.focused || o->focused_at > ws.focused->focused_at) ws.focused = o;
        }
        // The panels it owned belong to the window that has the focus now.
        if (app.hooks.panels_owner_gone) app.hooks.panels_owner_gone(app, *w, ws.focused);
        if (ws.focused) ws.focused->state_dirty = true;
        sys_call(ws.sys.hide, w->handle);
        w->close_now = false;
        ws.dying.push_back(w);
        windows_and_panels_dirty(app);
        ws.monitor_check_done = false;
        if (ws.focused && !test_home_set() && !ws.shot.wanted)
            sys_call(ws.sys.focus, ws.focused->handle);
    }
}

// Frees hidden windows whose render target is done with; one still in use is left for the next
// poll. The target goes before the system's window.
void win_dying_poll(App& app) {
    Wins& ws = app.wins;
    for (size_t i = ws.dying.size(); i-- > 0;) {
        Window* w = ws.dying[i];
        if (ws.gfx.target_free_poll && !ws.gfx.target_free_poll(app, *w)) continue;
        sys_call(ws.sys.destroy, w->handle);
        render::ui_batch_free(w->batch);
        for (Tab* t : w->tabs) delete t;
        ws.dying.erase(ws.dying.begin() + (ptrdiff_t)i);
        delete w;
    }
}

// Panes are freed first, and that loop relies on pane_free taking each one out of the list. The
// trees go next, then the windows by way of the dying list.
void windows_free_all(App& app) {
    quick_end(app);
    Wins& ws = app.wins;
    arrange_undo_drop(app);
    while (!ws.panes.empty()) pane_free(app, ws.panes.back());
    for (Window* w : ws.windows) {
        ws.dying.push_back(w);
        for (Tab* t : w->tabs) {
            // The current tab's tree is the one held in w->root and is freed there; freeing it
            // here as well would free it twice.
            if (t == w->current_tab) continue;
            arrange::tree_free(t->root);
        }
        arrange::tree_free(w->root);
        w->root = nullptr;
        // The trees are gone but the tabs live until win_dying_poll deletes them, so their
        // pointers are cleared.
        for (Tab* t : w->tabs) t->root = nullptr;
    }
    ws.windows.clear();
    ws.focused = nullptr;
    // A window's target is freed once its last frames are drawn (the Vulkan presenter's run on
    // its own thread, and a switch that did not happen can leave one on its way); a renderer
    // that no longer draws at all leaves them after a few seconds.
    const int64_t give_up_ns = monotonic_ns() + windows_free_wait_ns;
    while (!ws.dying.empty()) {
        size_t before = ws.dying.size();
        win_dying_poll(app);
        // While windows keep going, poll again at once; only a round that freed none checks the
        // time and sleeps. Windows still held at the deadline are left in the list, not destroyed
        // by force.
        if (ws.dying.size() < before) continue;
        if (monotonic_ns() >= give_up_ns) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace app
