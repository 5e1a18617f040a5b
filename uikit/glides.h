// The glide set: animated 32-bit values (list offsets) keyed by the value's address, each
// moved by the scroll physics' glide; a slot lives while its glide moves and goes when the
// owner sets the value itself. Main thread only. Entry points: set_slot, glides_tick,
// glide_ease, glide_notch. Covered by uikit/test/glides_test.cpp.
#pragma once

#include <vector>

#include "touchscroll/touchscroll.h"

namespace uikit {

struct Glide_Slot {
    float* key = nullptr;
    touchscroll::Glide glide;
    float last = 0; // the value last written to the key
};

struct Glide_Set {
    std::vector<Glide_Slot> slots;
    bool fling = false, instant = false; // for new glides
};

// The key's slot, found or added; a key its owner changed jumps to the new value.
Glide_Slot* set_slot(Glide_Set& set, float* key, float extent);
// Advances every glide to now and writes the values back; slots that stopped, or whose owner
// set the value, go. True while any glide moves.
bool glides_tick(Glide_Set& set, double now);
// Eases the glide to the offset over 160 ms.
void glide_ease(Glide_Slot& slot, double target, double now);
// One wheel notch; the key receives the new position at once.
void glide_notch(Glide_Slot& slot, double delta, double now);

} // namespace uikit
