// Pinches on the window: the queue and its frame step.
// Covered by src/app/input/test/input_test.cpp and src/app/program/test/ctl_window_test.py.
#include "src/app/input/pinch.h"
#include "src/app/windows/font_glide.h"

#include <algorithm>
#include <cmath>

#include "src/app/core/app.h"
#include "src/app/input/mouse.h"
#include "src/app/windows/pointer_text.h"

namespace app {

touchscroll::Pinch_Queue& pinch_queue(App& app) { return held_get(app.pinch).queue; }

void pinch_tick(App& app) {
    Pinch_State& ps = held_get(app.pinch);
    touchscroll::Pinch_Sample s;
    while (touchscroll::sample_pop(ps.queue, &s)) {
        if (s.amount != 0 && std::isfinite(s.amount)) {
            // A step scales the size the glide heads for; with no glide (smooth_scroll off) the
            // size the gesture reached, kept fractional so that small steps add up.
            const double base = app.wins.glide.on   ? (double)text_size_now(app)
                                : ps.gesture.active ? ps.gesture.size
                                                    : (double)app.settings.vars.font_px;
            ps.gesture.active = true;
            ps.gesture.size = std::clamp(base + base * s.amount, 8.0, 48.0);
            text_size_set_at(app, (float)ps.gesture.size, true, frame_time_ns(app));
        }
        if (s.phase == touchscroll::Pinch_Ended || s.phase == touchscroll::Pinch_Cancelled) {
            ps.gesture.active = false;
            glide_gesture_end(app);
        }
    }
}

} // namespace app
