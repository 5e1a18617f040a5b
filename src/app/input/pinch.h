// Pinches on the window: the queue the control port's `mouse SPLIT pinch` (and a touchpad, where
// the window system reports pinches) fills, drained each frame into the text size.
// Entry points: pinch_queue, pinch_tick. Covered by src/app/program/test/ctl_window_test.py.
#pragma once

#include "touchscroll/pinch.h"

namespace app {

struct App;

// One program, one pointer: one queue and one gesture, on the main thread.
struct Pinch_State {
    touchscroll::Pinch_Queue queue;
    touchscroll::Pinch_Gesture gesture;
};

touchscroll::Pinch_Queue& pinch_queue(App& app);
// Applies the waiting samples; called once per frame pass.
void pinch_tick(App& app);

} // namespace app
