// The pinch queue: touchpad pinches (and the control port's `mouse SPLIT pinch`) push their
// samples here and the window's frame drains them into the text size, so a burst of samples
// between two frames is applied in order, and at most the last 64.
// Entry points: sample_push, sample_pop, pinch_apply. Covered by touchscroll/test/pinch_test.cpp.
#pragma once

#include <cstdint>

namespace touchscroll {

enum : uint8_t { Pinch_Changed = 2, Pinch_Ended = 3, Pinch_Cancelled = 4 };

struct Pinch_Sample {
    double amount = 0; // relative size change: 0.05 is 5 % larger
    uint8_t phase = Pinch_Changed;
    double t = 0;       // seconds of the monotonic clock
    uint64_t spare = 0; // always 0
};

inline constexpr int pinch_ring = 64;

struct Pinch_Queue {
    Pinch_Sample ring[pinch_ring];
    uint64_t written = 0, read = 0;
};

// Appends a sample; on a full ring the oldest one is lost.
void sample_push(Pinch_Queue& q, const Pinch_Sample& s);
// The oldest waiting sample; false when none waits.
bool sample_pop(Pinch_Queue& q, Pinch_Sample* out);

// One pinch in progress: the size it has reached, kept fractional so that small steps add up.
struct Pinch_Gesture {
    bool active = false;
    double size = 0;
};

// Applies every waiting sample to a text size of `size` px: a non-zero amount scales the
// gesture's size (clamped to 8..48), an end or cancel closes the gesture. Returns the size
// the text should have now (unchanged when nothing waited).
double pinch_apply(Pinch_Queue& q, Pinch_Gesture& g, double size);

} // namespace touchscroll
