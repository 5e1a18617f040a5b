// The sound clock's estimate and the picture clock's correction; entry points in
// media/video/sync.h, covered by media/video/test/loop_test.cpp.
#include "media/video/sync.h"

#include <algorithm>

#include "media/video/video_worker.h"

namespace video {

void sound_clock_reset(Sound_Clock& c) { c = Sound_Clock{}; }

void sound_clock_observe(Sound_Clock& c, int64_t position_ns, int64_t now_ns) {
    if (position_ns == c.last_position) return;
    if (position_ns < c.last_position) sound_clock_reset(c);
    const bool first = c.last_position < 0;
    c.last_position = position_ns;
    // The very first reading only marks where the position stood: it may be long stale.
    if (first) return;
    c.offsets[c.next] = position_ns - now_ns;
    c.next = (c.next + 1) % Sound_Clock::window;
    c.count = std::min(c.count + 1, Sound_Clock::window);
}

int64_t sound_clock_offset(const Sound_Clock& c) {
    if (c.count == 0) return no_sound_clock;
    return *std::max_element(c.offsets, c.offsets + c.count);
}

void follow_sound(int64_t offset, int64_t now, int64_t* base, int64_t* t0) {
    if (offset == no_sound_clock) return;
    const int64_t sound = now + offset, picture = *base + (now - *t0);
    if (sound - picture > resync_ns || picture - sound > resync_ns) {
        *base = sound;
        *t0 = now;
    }
}

} // namespace video
