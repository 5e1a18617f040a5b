// Carrying a tab off its strip: the window holding it follows the pointer; over another
// window's strip it hides and that strip marks where the tab would land; a drop moves the tab
// there (or leaves it a window of its own), a cancel puts it back. The moves run at the head of
// the next pass (tab_moves_run), never inside an input handler. Entry points: tab_tear_begin,
// tear_targets, tab_tear_end, tab_tear_state, tab_to_window_soon, tab_moves_run (which also
// drops a carry whose button was let go elsewhere).
// Covered by src/app/windows/test/tab_tear_test.cpp and
// src/app/program/test/windows_window_test.py.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/text.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

bool open_window(App& app, const Window* w) {
    return w &&
           std::find(app.wins.windows.begin(), app.wins.windows.end(), w) != app.wins.windows.end();
}

// A window of the carry's stack that is still there: a terminal window or an open panel's.
bool still_there(App& app, const Window* w) {
    if (open_window(app, w)) return true;
    return w && w->panel != Panel_Kind::None && app.hooks.panel_window &&
           app.hooks.panel_window(app, w->panel) == w;
}

std::string word_of(App& app, const Window* w) {
    return open_window(app, w) ? base::str_printf("w%lld", (long long)w->id) : std::string();
}

void pos_of(App& app, const Window& w, int* x, int* y) {
    *x = *y = 0;
    if (w.handle && app.wins.sys.pos) app.wins.sys.pos(w.handle, x, y);
}

// Shown again it keeps the focus where it is: a carried window takes it only when it is
// dropped as a window of its own.
void shown_set(App& app, Window& w, bool shown) {
    Win_Sys& sys = app.wins.sys;
    if (!w.handle) return;
    if (shown && sys.show) sys.show(w.handle);
    else if (!shown && sys.hide) sys.hide(w.handle);
}

// The carried window's corner under the pointer, where it was grabbed.
void carried_follow(App& app, Tear_State& t) {
    if (!t.carried || !t.carried->handle || !app.wins.sys.set_pos || on_wayland()) return;
    app.wins.sys.set_pos(t.carried->handle, (int)std::lround(t.screen_x - t.grab_x),
                         (int)std::lround(t.screen_y - t.grab_y));
}

} // namespace

double window_pixel_ratio(App& app, const Window& w) {
    int fw = 0, fh = 0, ww = 0, wh = 0;
    if (w.handle && app.wins.sys.framebuffer_size)
        app.wins.sys.framebuffer_size(w.handle, &fw, &fh);
    if (w.handle && app.wins.sys.size) app.wins.sys.size(w.handle, &ww, &wh);
    return fw > 0 && ww > 0 ? (double)fw / ww : 1.0;
}

bool tab_tear_begin(App& app, Window& w, int64_t index, double sx, double sy, float grab_x,
                    bool held) {
    Tear_State& t = app.wins.tear;
    if (t.on || index < 0 || index >= (int64_t)w.tabs.size() || w.ui.rename_index >= 0 ||
        w.ui.list.open)
        return false;
    Tab* tab = w.tabs[(size_t)index];
    if (on_wayland()) {
        if (w.tabs.size() >= 2) tab_to_window_soon(app, tab, nullptr);
        return true;
    }
    const uikit::Tab_Strip& s = w.ui.strip;
    if (index >= (int64_t)s.tabs.size()) return false;
    Tear_State n;
    n.on = true;
    n.held = held;
    n.stack = platform_front_to_back(app);
    n.origin = &w;
    n.tab = tab;
    n.index = index;
    n.screen_x = sx, n.screen_y = sy;
    int wx = 0, wy = 0;
    pos_of(app, w, &wx, &wy);
    if (w.tabs.size() == 1) {
        n.alone = true;
        n.carried = &w;
        n.start_x = wx, n.start_y = wy;
        n.grab_x = sx - wx, n.grab_y = sy - wy;
    } else {
        // The grab point in the new window: the same place on its (one) tab, mid-strip.
        const uikit::Box& b = s.tabs[(size_t)index];
        const double ratio = window_pixel_ratio(app, w);
        float first_x = s.tabs.empty() ? s.bounds.x0 : s.tabs.front().x0;
        double gx = std::clamp(grab_x - b.x0, 0.0f, b.x1 - b.x0) + first_x;
        double gy = (s.bounds.y0 + s.bounds.y1) / 2;
        n.grab_x = gx / ratio, n.grab_y = gy / ratio;
        n.window_wanted = true;
        opened_size(app, w, &n.window_w, &n.window_h);
    }
    t = n;
    if (n.alone) tear_targets(app, sx, sy);
    w.dirty = true;
    main_wake();
    return true;
}

void tear_targets(App& app, double sx, double sy) {
    Tear_State& t = app.wins.tear;
    if (!t.on) return;
    if (t.carried && !open_window(app, t.carried)) {
        t = Tear_State{};
        return;
    }
    t.screen_x = sx, t.screen_y = sy;
    Win_Sys& sys = app.wins.sys;
    Window* target = nullptr;
    float local_x = 0;
    std::vector<Window*> order;
    for (Window* c : t.stack)
        if (still_there(app, c)) order.push_back(c);
    for (int pass = 0; pass < 2 && !target; ++pass) {
        for (Window* c : order) {
            if (c == t.carried || c->close_now || !c->shown || !c->target || !c->handle) continue;
            if (sys.iconified && sys.iconified(c->handle)) continue;
            int wx = 0, wy = 0, ww = 0, wh = 0, l = 0, tp = 0, r = 0, b = 0;
            pos_of(app, *c, &wx, &wy);
            if (sys.size) sys.size(c->handle, &ww, &wh);
            if (sys.frame_extents) sys.frame_extents(c->handle, &l, &tp, &r, &b);
            const double ratio = window_pixel_ratio(app, *c);
            const double lx = ratio * (sx - wx), ly = ratio * (sy - wy);
            const uikit::Box& sb = c->ui.strip.bounds;
            const double tol = pass == 0 ? 0 : 40 * c->ui_scale * 0.5;
            if (sb.x1 > sb.x0 && sb.y1 > sb.y0 && lx >= sb.x0 && lx < sb.x1 && ly >= sb.y0 - tol &&
                ly < sb.y1 + tol) {
                target = c;
                local_x = (float)lx;
                break;
            }
            // A window in front hides the strips behind it.
            if (sx >= wx - l && sx < wx + ww + r && sy >= wy - tp && sy < wy + wh + b) break;
        }
    }
    int64_t slot = 0;
    float slot_x = 0;
    if (target) {
        const std::vector<uikit::Box>& tabs = target->ui.strip.tabs;
        const float s = target->ui.strip.scale > 0 ? target->ui.strip.scale : 1.0f;
        slot = (int64_t)tabs.size();
        for (size_t i = 0; i < tabs.size(); ++i)
            if ((tabs[i].x0 + tabs[i].x1) / 2 > local_x) {
                slot = (int64_t)i;
                break;
            }
        if (tabs.empty()) slot_x = target->ui.strip.bounds.x0 + 8 * s;
        else if (slot == 0) slot_x = tabs.front().x0 - 3 * s;
        else if (slot == (int64_t)tabs.size()) slot_x = tabs.back().x1 + 3 * s;
        else slot_x = (tabs[(size_t)slot - 1].x1 + tabs[(size_t)slot].x0) / 2;
    }
    if (target != t.target || slot != t.slot || slot_x != t.slot_x) {
        if (open_window(app, t.target)) t.target->dirty = true;
        if (target) target->dirty = true;
    }
    t.target = target, t.slot = slot, t.slot_x = slot_x;
    const bool hide = target != nullptr;
    if (hide != t.hidden && t.carried && !t.alone) shown_set(app, *t.carried, !hide);
    t.hidden = hide;
    carried_follow(app, t);
}

void tab_tear_end(App& app, bool cancel) {
    Tear_State t = std::exchange(app.wins.tear, Tear_State{});
    if (!t.on) return;
    if (open_window(app, t.target)) t.target->dirty = true;
    // Ended before its window was made: a drop moves the tab where it was let go.
    if (t.window_wanted) {
        if (!cancel && open_window(app, t.origin) && tab_index(*t.origin, t.tab) >= 0 &&
            t.target != t.origin) {
            if (t.target) app.wins.tab_moves.push_back({t.tab, t.target, t.slot});
            else app.wins.tab_moves.push_back({t.tab, nullptr, -1});
        }
        main_wake();
        return;
    }
    Window* carried = open_window(app, t.carried) ? t.carried : nullptr;
    if (!carried) return;
    if (t.hidden && !t.alone) shown_set(app, *carried, true);
    carried->dirty = true;
    if (!cancel && t.target && t.target != carried) {
        if (carried->current_tab)
            app.wins.tab_moves.push_back({carried->current_tab, t.target, t.slot});
    } else if (!cancel) {
        carried_follow(app, t);
        win_focus(app, carried);
        carried->state_dirty = true;
    } else if (t.alone) {
        if (carried->handle && app.wins.sys.set_pos)
            app.wins.sys.set_pos(carried->handle, t.start_x, t.start_y);
    } else if (open_window(app, t.origin) && t.origin != carried && carried->current_tab) {
        app.wins.tab_moves.push_back({carried->current_tab, t.origin, t.index});
    }
    main_wake();
}

std::string tab_tear_state(App& app, bool json) {
    const Tear_State& t = app.wins.tear;
    if (json) {
        int px = 0, py = 0;
        if (open_window(app, t.carried)) pos_of(app, *t.carried, &px, &py);
        auto b = [](bool v) { return v ? "true" : "false"; };
        return base::str_printf(
            "{\"on\":%s,\"held\":%s,\"window\":\"%s\",\"from\":\"%s\",\"from_index\":%lld,"
            "\"alone\":%s,\"target\":\"%s\",\"slot\":%lld,\"slot_x\":%.1f,\"hidden\":%s,"
            "\"screen\":[%.0f,%.0f],\"grab\":[%.0f,%.0f],\"pos\":[%d,%d]}",
            b(t.on), b(t.held), word_of(app, t.carried).c_str(), word_of(app, t.origin).c_str(),
            (long long)t.index + 1, b(t.alone), word_of(app, t.target).c_str(),
            (long long)t.slot + 1, (double)t.slot_x, b(t.hidden), t.screen_x, t.screen_y, t.grab_x,
            t.grab_y, px, py);
    }
    if (!t.on) return "no tab is carried";
    std::string over = t.target ? word_of(app, t.target) : std::string("no strip");
    return base::str_printf("carried in %s from %s, over %s at %lld%s",
                            word_of(app, t.carried).c_str(), word_of(app, t.origin).c_str(),
                            over.c_str(), (long long)t.slot + 1, t.hidden ? " (hidden)" : "");
}

void tab_to_window_soon(App& app, Tab* tab, Window* target) {
    app.wins.tab_moves.push_back({tab, target, -1});
    main_wake();
}

void tab_tear_window_gone(App& app, Window& w) {
    Tear_State& t = app.wins.tear;
    if (t.on && (t.carried == &w || t.target == &w || (t.window_wanted && t.origin == &w))) {
        // The carried window hid over the strip that goes: it is shown again where it is.
        if (t.carried != &w && t.hidden && !t.alone && open_window(app, t.carried))
            shown_set(app, *t.carried, true);
        t = Tear_State{};
    }
    std::vector<Tab_Move>& q = app.wins.tab_moves;
    q.erase(std::remove_if(
                q.begin(), q.end(),
                [&](const Tab_Move& m) { return m.target == &w || tab_index(w, m.tab) >= 0; }),
            q.end());
}

void tab_tear_window_make(App& app) {
    Tear_State& t = app.wins.tear;
    if (!t.window_wanted) return;
    t.window_wanted = false;
    if (!t.on || !open_window(app, t.origin) || tab_index(*t.origin, t.tab) < 0) {
        t = Tear_State{};
        return;
    }
    // Opened in the background under the pointer: the focus stays where it is while it is
    // carried.
    Win_New a;
    a.from = t.origin;
    a.move = t.tab;
    a.background = true;
    a.position_given = true;
    a.x = (int)(t.screen_x - t.grab_x), a.y = (int)(t.screen_y - t.grab_y);
    a.w = t.window_w, a.h = t.window_h;
    Window* made = nullptr;
    std::string why = win_new(app, a, &made);
    if (!made) {
        if (!why.empty()) std::fprintf(stderr, "kivoterm: %s\n", why.c_str());
        t = Tear_State{};
        return;
    }
    t.carried = made;
    t.stack = platform_front_to_back(app);
    // It follows the pointer from here, hidden while over a strip (it is not shown before).
    tear_targets(app, t.screen_x, t.screen_y);
}

void tab_moves_run(App& app) {
    tab_tear_window_make(app);
    // A carry that follows the pointer ends once the button is found let go (its release may
    // have gone to another window).
    const Tear_State& t = app.wins.tear;
    if (t.on && !t.held && app.wins.sys.primary_held && !app.wins.sys.primary_held())
        tab_tear_end(app, false);
    std::vector<Tab_Move> moves = std::exchange(app.wins.tab_moves, {});
    for (const Tab_Move& m : moves) {
        // A move whose tab or window has gone is skipped.
        Window* from = nullptr;
        for (Window* w : app.wins.windows)
            if (tab_index(*w, m.tab) >= 0) from = w;
        if (!from) continue;
        // The window the tab went to is the one worked in next.
        if (!m.target) {
            Window* made = nullptr;
            std::string why = tab_to_new_window(app, m.tab, &made);
            if (made) win_focus(app, made);
            else std::fprintf(stderr, "kivoterm: %s\n", why.c_str());
        } else if (!open_window(app, m.target)) {
            continue;
        } else if (m.target != from) {
            if (tab_move_window(app, m.tab, *m.target, m.slot)) win_focus(app, m.target);
        } else {
            // Within its own strip the place counts with the tab taken out first.
            const int64_t own = tab_index(*from, m.tab);
            tab_move_to(app, m.tab, m.slot < 0 ? own : m.slot > own ? m.slot - 1 : m.slot);
        }
    }
}

} // namespace app
