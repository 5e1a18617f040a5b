// Pinches on the window: the queue and its frame step.
// Covered by src/app/program/test/ctl_window_test.py.
#include "src/app/input/pinch.h"
#include "src/app/windows/font_glide.h"

#include <cmath>

#include "src/app/core/app.h"
#include "src/app/input/mouse.h"
#include "src/app/windows/pointer_text.h"

namespace app {

namespace {
// One program, one pointer: one queue and one gesture, on the main thread.
touchscroll::Pinch_Gesture& gesture() {
    static touchscroll::Pinch_Gesture g;
    return g;
}
} // namespace

touchscroll::Pinch_Queue& pinch_queue() {
    static touchscroll::Pinch_Queue q;
    return q;
}

void pinch_tick(App& app) {
    touchscroll::Pinch_Queue& q = pinch_queue();
    if (q.read == q.written) return;
    double now = app.settings.vars.font_px;
    double size = touchscroll::pinch_apply(q, gesture(), now);
    if (size != now) text_size_set(app, float(size));
}

} // namespace app
