// Pinches on the window: the queue and its frame step.
// Covered by src/app/program/test/ctl_window_test.py.
#include "src/app/input/pinch.h"
#include "src/app/windows/font_glide.h"

#include <cmath>

#include "src/app/core/app.h"
#include "src/app/input/mouse.h"
#include "src/app/windows/pointer_text.h"

namespace app {

touchscroll::Pinch_Queue& pinch_queue(App& app) { return held_get(app.pinch).queue; }

void pinch_tick(App& app) {
    Pinch_State& ps = held_get(app.pinch);
    touchscroll::Pinch_Queue& q = ps.queue;
    if (q.read == q.written) return;
    double now = app.settings.vars.font_px;
    double size = touchscroll::pinch_apply(q, ps.gesture, now);
    if (size != now) text_size_set(app, float(size));
}

} // namespace app
