// The shared scroller set. Entry points in slots.h; covered by touchscroll/test/slots_test.cpp.
#include "touchscroll/slots.h"

#include <algorithm>

namespace touchscroll {

namespace {

// Motion stopped, the gesture forgotten: the scroller rests where it stands.
void at_rest(Scroller& s) {
    Glide& g = s.g;
    g.ease_time = 0;
    g.momentum = g.spring = false;
    g.pending = g.velocity = 0;
    s.state = State::Rest;
    s.swallow = false;
    s.over = s.band = s.reach = 0;
    s.sample_count = 0;
}

} // namespace

// The pointer returned points into the vector, so it holds only until a later set_slot, set_drop
// or set_tick adds, moves or removes slots.
Scroller_Slot* set_slot(Scroller_Set& set, float* key, float extent, float band_limit) {
    Scroller_Slot* slot = nullptr;
    for (Scroller_Slot& s : set.slots)
        if (s.key == key) slot = &s;
    const double value = *key;
    // A negative extent counts as 0, which keeps the lower bound of the clamps below from
    // exceeding the upper.
    const double e = std::max<double>(extent, 0);
    if (!slot) {
        set.slots.push_back({key, Scroller{}, *key});
        slot = &set.slots.back();
        slot->scroller.g.pos = slot->scroller.g.target = std::clamp(value, 0.0, e);
        at_rest(slot->scroller);
    } else if (slot->last != *key) {
        // The owner moved its offset: the slot starts from there.
        Scroller& s = slot->scroller;
        s.g.pos = s.g.target = std::clamp(value - s.lo, 0.0, std::max(s.g.extent, 0.0));
        at_rest(s);
        // Without this, the next set_tick would take the offset for one its owner had just moved
        // and drop the slot.
        slot->last = *key;
    }
    Scroller& s = slot->scroller;
    s.reduced = s.g.instant = set.no_animation;
    s.g.fling = false;
    s.lo = 0;
    s.hi = s.g.extent = e;
    s.band_limit = std::max<double>(band_limit, 1);
    // Only a resting scroller without a band is pulled inside a shrunken extent here: at 500 with
    // a new extent of 300 it goes to 300.
    if (s.state == State::Rest && s.band == 0) s.g.pos = std::clamp(s.g.pos, 0.0, e);
    return slot;
}

void set_drop(Scroller_Set& set, float* key, float value) {
    for (size_t i = 0; i < set.slots.size(); ++i)
        if (set.slots[i].key == key) {
            // Slot order carries no meaning, so the last slot fills the gap.
            set.slots[i] = set.slots.back();
            set.slots.pop_back();
            break;
        }
    *key = value;
}

float set_band(const Scroller_Set& set, const float* key) {
    for (const Scroller_Slot& s : set.slots)
        if (s.key == key) return s.last == *key ? float(s.scroller.band) : 0.0f;
    return 0;
}

bool set_tick(Scroller_Set& set, void* context, double now) {
    bool any = false;
    // Running backwards ticks each slot once: when slot 1 of 0, 1, 2 is dropped, slot 2, already
    // ticked, takes its place and 0 follows.
    for (size_t i = set.slots.size(); i-- > 0;) {
        Scroller_Slot& slot = set.slots[i];
        bool keep = slot.last == *slot.key;
        if (keep) {
            Scroller& s = slot.scroller;
            s.reduced = s.g.instant = set.no_animation;
            double shown = 0;
            keep = tick(s, &shown, context, now);
            *slot.key = float(std::clamp(s.lo + s.g.pos, s.lo, s.hi));
            // Read back after the rounding to float, so that the exact comparison in the next
            // frame holds.
            slot.last = *slot.key;
            any |= keep;
        }
        if (!keep) {
            slot = set.slots.back();
            set.slots.pop_back();
        }
    }
    return any;
}

} // namespace touchscroll
