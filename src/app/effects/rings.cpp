// The lines drawn round the splits of a window after the splits themselves: the pulse inside a
// split whose alarm went off, each split's outline and the focused split's ring. Covered by
// src/app/effects/test/effects_test.cpp and src/app/program/test/view_window_test.py.
#include <algorithm>
#include <cmath>

#include "render/ui/ui_draw.h"
#include "src/app/effects/effects.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

render::UI_Color ui(Colour c, float alpha = 1) { return {c.r, c.g, c.b, c.a * alpha}; }

// Four lines of thickness t just outside the rectangle (inside it when `inside`).
void frame_lines(render::UI_Batch& b, const arrange::Rect& r, float t, bool inside,
                 render::UI_Color c) {
    const float o = inside ? 0 : t;
    const float x0 = r.x0 - o, y0 = r.y0 - o, x1 = r.x1 + o, y1 = r.y1 + o;
    render::ui_rect(b, x0, y0, x1, y0 + t, c);
    render::ui_rect(b, x0, y1 - t, x1, y1, c);
    render::ui_rect(b, x0, y0 + t, x0 + t, y1 - t, c);
    render::ui_rect(b, x1 - t, y0 + t, x1, y1 - t, c);
}

} // namespace

float alarm_pulse_alpha(double seconds, bool still) {
    if (still) return 1;
    return 0.25f + 0.75f * float(0.5 + 0.5 * std::cos(2 * M_PI * seconds / 1.2));
}

void split_rings_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t) {
    const Setting_Vars& v = app.settings.vars;
    const float s = w.ui_scale;
    const std::vector<Pane*> panes = panes_of(app, w.current_tab);
    // The pulse stands still where motion is to be avoided and on the CPU renderer, where a
    // frame a few times a second would cost a core.
    const bool cpu = !app.sub.render.state || app.sub.render.state(app).cpu;
    const bool still = cpu || fx::registry().frame.reduced_motion;
    const int64_t now = monotonic_ns();
    const float pulse_t = std::max(1.0f, std::round(2 * s));
    for (const Pane* p : panes) {
        if (p->rect.empty() || !p->alarm_run.ringing) continue;
        const double since = double(now - p->alarm_run.ring_ns) / 1e9;
        frame_lines(b, p->rect, pulse_t, true, ui(t.accent, alarm_pulse_alpha(since, still)));
        if (!still) w.redraw_again = true;
    }
    // A zoomed split fills the window: nothing lies round it.
    if (w.zoomed) return;
    if (v.split_outline != 0) {
        const float line =
            v.border_width >= 2 ? std::max(1.0f, std::round((float)v.border_width * s)) : 1.0f;
        const render::UI_Color c = ui(outline_colour(t, v.split_outline == 2));
        for (const Pane* p : panes)
            if (!p->rect.empty()) frame_lines(b, p->rect, line, false, c);
    }
    if (v.split_focus_ring && w.focused && !w.focused->rect.empty() && panes.size() >= 2)
        frame_lines(b, w.focused->rect, std::max(1.0f, std::round(3 * s)), false, ui(t.accent));
}

} // namespace app
