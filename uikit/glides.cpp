// The glide set. Entry points: set_slot, glides_tick, glide_ease, glide_notch.
// Covered by uikit/test/glides_test.cpp.
#include "uikit/glides.h"

#include <algorithm>
#include <cmath>

namespace uikit {

namespace {

constexpr double ease_seconds = 0.16;

// Leaves pos and target alone, so callers set both to the same offset first; otherwise the glide
// would rest away from its target.
void stop(touchscroll::Glide& g) {
    g.momentum = g.spring = false;
    g.pending = 0;
    g.ease_time = 0;
    g.velocity = 0;
}

double clamp_to(double v, double extent) {
    double e = std::max(extent, 0.0);
    // Written as a negated test so that NaN, like any negative offset, becomes 0.
    return !(v >= 0) ? 0 : v > e ? e : v;
}

} // namespace

// The pointer goes into the vector, so a later set_slot or glides_tick may invalidate it. The key
// must outlive its slot, since glides_tick reads through it.
Glide_Slot* set_slot(Glide_Set& set, float* key, float extent) {
    for (Glide_Slot& s : set.slots) {
        if (s.key != key) continue;
        if (*key != s.last) {
            s.glide.pos = s.glide.target = clamp_to(*key, s.glide.extent);
            stop(s.glide);
            s.last = *key;
        }
        s.glide.extent = std::max(extent, 0.0f);
        s.glide.fling = set.fling;
        s.glide.instant = set.instant;
        return &s;
    }
    Glide_Slot s;
    s.key = key;
    s.glide.pos = s.glide.target = *key;
    s.glide.extent = std::max(extent, 0.0f);
    s.glide.fling = set.fling;
    s.glide.instant = set.instant;
    s.last = *key;
    set.slots.push_back(s);
    return &set.slots.back();
}

bool glides_tick(Glide_Set& set, double now) {
    bool any = false;
    // Runs backwards because removal moves the last slot into the hole, and that slot has already
    // been stepped.
    for (size_t i = set.slots.size(); i-- > 0;) {
        Glide_Slot& s = set.slots[i];
        bool keep = false;
        // A value the owner has changed is not overwritten: the slot is dropped instead.
        if (*s.key == s.last) {
            keep = touchscroll::step(s.glide, now);
            *s.key = (float)s.glide.pos;
            s.last = *s.key;
        }
        if (keep) {
            any = true;
            continue;
        }
        set.slots[i] = set.slots.back();
        set.slots.pop_back();
    }
    return any;
}

void glide_ease(Glide_Slot& slot, double target, double now) {
    touchscroll::Glide& g = slot.glide;
    double r = clamp_to(target, g.extent);
    if (g.instant) {
        g.pos = g.target = r;
        stop(g);
    } else {
        // Brings the position up to now, so an ease that interrupts another glide starts where
        // that one stands.
        touchscroll::step(g, now);
        g.momentum = g.spring = false;
        g.pending = 0;
        if (std::fabs(r - g.pos) < 0.01) {
            g.pos = g.target = r;
            g.ease_time = 0;
        } else {
            g.ease_from = g.pos;
            // Three times the average speed: 80 px in 0.16 s starts at 1500 px/s.
            g.ease_speed = 3 * (r - g.pos) / ease_seconds;
            g.target = r;
            g.ease_start = now;
            g.ease_time = ease_seconds;
        }
    }
    *slot.key = (float)g.pos;
    // Reads back the rounded float, because glides_tick compares it with the key for exact
    // equality.
    slot.last = *slot.key;
}

void glide_notch(Glide_Slot& slot, double delta, double now) {
    touchscroll::notch(slot.glide, delta, now);
    touchscroll::step(slot.glide, now);
    *slot.key = (float)slot.glide.pos;
    slot.last = *slot.key;
}

} // namespace uikit
