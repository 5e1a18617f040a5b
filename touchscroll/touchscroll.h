// The one scroll physics of every scrollable surface: wheel notches glide to their target on a
// spring, touchpad fingers move the content directly, rubber-band past the ends and fling on
// release, a platform's momentum events carry it on, and a scroll may settle on a whole unit
// through a short ease. Positions in the owner's pixels (0 is its start), times in seconds.
// Entry points: step, notch, touch_begin, feed, settle, velocity, tick, glide_reset, rubber.
// Covered by touchscroll/test/physics_test.cpp.
#pragma once

#include <cstdint>

namespace touchscroll {

enum class State : uint8_t {
    Rest = 0,
    Fingers = 1,
    Lifted = 2,
    Momentum = 3,
    Coast = 4,
    Spring = 5,
    Settle = 6,
    Wheel = 7,
    Ease = 8,
};
// "rest", "fingers", ... as scroll traces write them.
const char* state_name(State s);

struct Scroll_Event {
    double dx = 0, dy = 0; // pixels; dy positive scrolls up, toward the start
    bool precise = false;  // a touchpad or other smooth source
    uint8_t phase = 0;     // 0 none, 1 began, 2 changed, 3 ended, 4 cancelled, 5 stop
    uint8_t momentum = 0;  // 0 none, 1 began, 2 changed, 3 ended, 4 cancelled
    double t = 0;          // seconds of the monotonic clock
};

// The motion core: position, target, ease, momentum and the wheel spring.
struct Glide {
    double pos = 0, target = 0, extent = 0;
    double ease_from = 0, ease_speed = 0, ease_start = 0, ease_time = 0;
    double velocity = 0, touch_time = 0;
    bool momentum = false;
    double momentum_time = 0;
    bool fling = false;   // a coast may start by itself after the last finger move
    bool instant = false; // no animation: moves jump to their end
    double edge_speed = 0;
    bool spring = false;
    double pending = 0, feed_speed = 0;
    double spring_target = 0, spring_pos = 0, spring_vel = 0, spring_prev = 0;
    double spring_time = 0, spring_acc = 0;
    double notch_time = 0, notch_gap = 0;
};

// The absolute position a scroll moving in `direction` should come to rest on.
using Snap_Proc = double (*)(void* user, void* context, double position, double direction);

struct Sample {
    double t = 0, d = 0;
};
inline constexpr int sample_ring = 16;

struct Scroller {
    Glide g;
    double lo = 0, hi = 0; // absolute values of position 0 and the largest one
    double band_limit = 0; // the rubber band approaches it and never reaches it
    bool invert = true;    // negate deltas
    bool horizontal = false;
    bool reduced = false; // copy of instant, for settling and releasing
    Snap_Proc snap = nullptr;
    void* snap_data = nullptr;
    State state = State::Rest;
    bool phased = false, swallow = false;
    double over = 0, band = 0, reach = 0;
    double bounce_from = 0, bounce_vel = 0, bounce_time = 0;
    double dir = 0;
    bool snapped = false;
    double release_vel = 0, release_time = 0, input_time = 0;
    Sample samples[sample_ring];
    int64_t sample_count = 0;
};

// The rubber band: shown overscroll for a raw one, its inverse, and its slope.
double rubber(double x, double limit);
double rubber_inverse(double y, double limit);
double rubber_slope(double x, double limit);

// Advances the glide to `now`; true while it still moves.
bool step(Glide& g, double now);
// One wheel notch of `delta` pixels.
void notch(Glide& g, double delta, double now);
void touch_begin(Scroller& s, double now);
// One input event.
void feed(Scroller& s, const Scroll_Event& e, void* context);
// The end of a scroll: snap or rest.
void settle(Scroller& s, void* context, double now);
// Velocity estimate from the recent samples (px/s).
double velocity(const Scroller& s);
// The per-frame update: writes lo + pos + band to *out; true while the scroller still moves.
bool tick(Scroller& s, double* out, void* context, double now);
// An animated jump to an absolute target over `ms` milliseconds.
void glide_reset(Scroller& s, double target, double now, double ms);

} // namespace touchscroll
