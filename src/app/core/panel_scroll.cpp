// The panels' scrolling. Entry points in panel_scroll.h.
#include "src/app/core/panel_scroll.h"

#include <algorithm>

#include "reducemotion/reducemotion.h"
#include "src/app/core/app.h"

namespace app {

namespace {

// Moves jump to their end with smooth scrolling off, or when the desktop asks for less motion.
bool no_animation(App& app) {
    return !app.settings.vars.smooth_scroll || reducemotion::platform_reduced();
}

} // namespace

// Feeds the event and then ticks the scroller at the event's own time, so *key holds the new
// offset on return and not only after the next frame.
void panel_scroll(App& app, Window& w, float* key, const touchscroll::Scroll_Event& e, float line,
                  float extent, float band_limit) {
    touchscroll::Scroller_Set& set = app.wins.scrollers;
    set.no_animation = no_animation(app);
    touchscroll::Scroll_Event ev = e;
    if (!ev.precise) {
        // A notch of the terminal's lines becomes one of the panel's.
        int cw = 0, ch = 0;
        // Without a focused split or a cell_size procedure the height stays 0, and 16 is used
        // below.
        if (w.focused && app.wins.view.cell_size)
            app.wins.view.cell_size(app, w, *w.focused, &cw, &ch);
        const double c = ch > 0 ? ch : 16;
        const double n = (double)std::max<int64_t>(app.settings.vars.wheel_lines, 1);
        // With 3 wheel lines and 16-pixel cells, a dy of 48 and a panel line of 40 give 48 * 40 /
        // 48 = 40.
        ev.dy = ev.dy * line / std::max(n * c, 1.0);
    }
    touchscroll::Scroller_Slot* slot = touchscroll::set_slot(set, key, extent, band_limit);
    touchscroll::feed(slot->scroller, ev, &app);
    double shown = 0;
    (void)touchscroll::tick(slot->scroller, &shown, &app, ev.t);
    const touchscroll::Scroller& s = slot->scroller;
    *key = float(std::clamp(s.lo + s.g.pos, s.lo, s.hi));
    slot->last = *key;
    w.dirty = true;
}

void panel_scroll_by(App& app, Window& w, float* key, double by, float extent, double ms) {
    touchscroll::Scroller_Set& set = app.wins.scrollers;
    set.no_animation = no_animation(app);
    touchscroll::Scroller_Slot* slot = touchscroll::set_slot(set, key, extent, extent);
    touchscroll::Scroller& s = slot->scroller;
    // Starts from the target and not the shown position, so quick presses add up: a second move of
    // 300 during a first one from 0 heads for 600. A negative extent becomes 0, since std::clamp
    // needs an upper bound no lower than its lower one.
    const double from = s.lo + s.g.target, e = std::max<double>(extent, 0);
    const double now = frame_time(app);
    touchscroll::glide_reset(s, std::clamp(from + by, 0.0, e), now, ms);
    double shown = 0;
    (void)touchscroll::tick(s, &shown, &app, now);
    *key = float(std::clamp(s.lo + s.g.pos, s.lo, s.hi));
    slot->last = *key;
    w.dirty = true;
}

void panel_scrollers_tick(App& app) {
    touchscroll::Scroller_Set& set = app.wins.scrollers;
    if (set.slots.empty()) return;
    set.no_animation = no_animation(app);
    // The result does not tell which window's panel moved, so every window is marked. The pass on
    // which movement ends still marks them dirty, so that the last offset is drawn.
    if (touchscroll::set_tick(set, &app, frame_time(app)))
        for (Window* w : app.wins.windows) w->redraw_again = true;
    else
        for (Window* w : app.wins.windows) w->dirty = true;
}

float panel_band(App& app, const float* key) {
    return touchscroll::set_band(app.wins.scrollers, key);
}

} // namespace app
