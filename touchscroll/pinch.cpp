// The pinch queue and the text size a pinch leads to.
// Covered by touchscroll/test/pinch_test.cpp.
#include "touchscroll/pinch.h"

#include <algorithm>

namespace touchscroll {

namespace {
constexpr double size_min = 8, size_max = 48; // the text sizes the window can draw
}

void sample_push(Pinch_Queue& q, const Pinch_Sample& s) {
    if (q.written - q.read >= pinch_ring) q.read++;
    q.ring[q.written % pinch_ring] = s;
    q.ring[q.written % pinch_ring].spare = 0;
    q.written++;
}

bool sample_pop(Pinch_Queue& q, Pinch_Sample* out) {
    if (q.read == q.written) return false;
    *out = q.ring[q.read % pinch_ring];
    q.read++;
    return true;
}

double pinch_apply(Pinch_Queue& q, Pinch_Gesture& g, double size) {
    Pinch_Sample s;
    while (sample_pop(q, &s)) {
        if (s.amount != 0 && s.amount == s.amount) { // NaN is no change
            if (!g.active) {
                g.active = true;
                g.size = size;
            }
            g.size = std::clamp(g.size + g.size * s.amount, size_min, size_max);
            size = g.size;
        }
        if (s.phase == Pinch_Ended || s.phase == Pinch_Cancelled) g.active = false;
    }
    return size;
}

} // namespace touchscroll
