// The shared scroller set: scrollers of panels kept by the address of the panel's own 32-bit
// scroll offset. A slot lives while its scroller moves: the frame ticks every slot and writes
// the position back to its key, and drops a slot that stopped or whose owner set the offset
// itself (the owner's next scroll starts afresh from the offset). Main thread only.
// Entry points: set_slot, set_drop, set_band, set_tick. Covered by touchscroll/test/slots_test.cpp.
#pragma once

#include <vector>

#include "touchscroll/touchscroll.h"

namespace touchscroll {

struct Scroller_Slot {
    float* key = nullptr;
    Scroller scroller;
    float last = 0; // the value last written to the key
};

struct Scroller_Set {
    std::vector<Scroller_Slot> slots;
    bool no_animation = false; // smooth scrolling off or reduced motion: moves jump to their end
};

// The key's slot, found or added, with the owner's extent (largest offset) and band limit
// (the panel's visible height); a key its owner changed starts again from its value.
Scroller_Slot* set_slot(Scroller_Set& set, float* key, float extent, float band_limit);
// The owner sets its offset outright: the key's slot goes and the key takes `value`.
void set_drop(Scroller_Set& set, float* key, float value);
// How far the owner's drawing shifts for its rubber band: the band of the key's slot while
// the owner has not moved the offset itself, else 0.
float set_band(const Scroller_Set& set, const float* key);
// The frame's tick of every slot: positions written to their keys (without the band), slots
// that stopped or whose owner moved them dropped. True while any still moves.
bool set_tick(Scroller_Set& set, void* context, double now);

} // namespace touchscroll
