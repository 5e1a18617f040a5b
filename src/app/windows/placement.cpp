// Windows the program placed itself, put where they were meant to stand: a window manager that
// reparents a window into its frame may put the frame where the window was asked to be, which
// shifts the window by the frame's left and top borders. Each pass looks at the placed windows
// for two seconds after they show; a shift within the borders is taken back, and the offset it
// showed is used for the placements that follow. Entry points: placement_note, placement_tick.
// Covered by src/app/windows/test/windows_test.cpp and
// src/app/program/test/startup_window_test.py (under openbox).
#include <algorithm>

#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

// A placed window is watched this long once it shows.
constexpr int64_t watch_ns = 2'000'000'000;
// One that never shows within this time is forgotten.
constexpr int64_t show_wait_ns = 10'000'000'000;
// The borders assumed when the window system reports none at all.
constexpr int unknown_left = 17, unknown_top = 65;

} // namespace

void placement_note(App& app, void* handle, int x, int y) {
    Wins& ws = app.wins;
    Placements& pl = ws.placements;
    if (!handle) return;
    // The window's own entry, else the first free one.
    Placement* e = nullptr;
    for (Placement& p : pl.entries)
        if (p.handle == handle) e = &p;
    for (Placement& p : pl.entries)
        if (!e && !p.handle) e = &p;
    if (!e) return; // all taken by other windows: this one is not watched
    *e = Placement{};
    e->handle = handle;
    e->x = x, e->y = y;
    e->deadline_ns = monotonic_ns() + show_wait_ns;
    // The offset learnt from an earlier window is used at once.
    if (pl.offset_known) {
        e->off_x = pl.off_x, e->off_y = pl.off_y;
        if (ws.sys.set_pos) ws.sys.set_pos(handle, x - e->off_x, y - e->off_y);
    }
}

void placement_tick(App& app) {
    Wins& ws = app.wins;
    Placements& pl = ws.placements;
    const int64_t now = monotonic_ns();
    for (Placement& e : pl.entries) {
        if (!e.handle) continue;
        const Window* w = nullptr;
        for (const Window* x : ws.windows)
            if (x->handle == e.handle) w = x;
        if (!w || now >= e.deadline_ns) {
            e = Placement{};
            continue;
        }
        const bool visible = w->shown && !(ws.sys.unseen && ws.sys.unseen(e.handle));
        if (!visible || (ws.sys.maximized && ws.sys.maximized(e.handle))) continue;
        if (!e.seen) {
            e.seen = true;
            e.deadline_ns = now + watch_ns;
        }
        if (!ws.sys.pos || !ws.sys.set_pos) continue;
        int px = 0, py = 0;
        ws.sys.pos(e.handle, &px, &py);
        int l = 0, t = 0, r = 0, b = 0;
        if (ws.sys.frame_extents) ws.sys.frame_extents(e.handle, &l, &t, &r, &b);
        if (l == 0 && t == 0 && r == 0 && b == 0) l = unknown_left, t = unknown_top;
        const int dx = px - e.x, dy = py - e.y;
        if ((dx == 0 && dy == 0) || dx < 0 || dy < 0 || dx > l + 1 || dy > t + 1) continue;
        e.off_x += dx, e.off_y += dy;
        pl.off_x = e.off_x, pl.off_y = e.off_y;
        pl.offset_known = true;
        ws.sys.set_pos(e.handle, e.x - e.off_x, e.y - e.off_y);
    }
}

} // namespace app
