// Keeping the pictures with the sound. The main process reads its player's position (frames
// the audio device has pulled) and turns the readings into an estimate of the sound's clock
// against the monotonic raw clock; the worker, while playing, moves its own picture clock onto
// the sound's whenever the two differ by more than resync_ns, and otherwise leaves it alone
// (the least correction that keeps them together). Entry points: sound_clock_reset,
// sound_clock_observe, sound_clock_offset, follow_sound. Covered by
// media/video/test/loop_test.cpp.
#pragma once

#include <cstdint>

namespace video {

// The picture clock is moved onto the sound's only past this difference.
inline constexpr int64_t resync_ns = 20000000;

// The readings that count: the first after each change of the position, which lies nearest
// to the device's pull; the estimate is the best (largest) of the last few.
struct Sound_Clock {
    static constexpr int window = 8;
    int64_t last_position = -1;
    int64_t offsets[window] = {};
    int count = 0, next = 0;
};

void sound_clock_reset(Sound_Clock& c);
// One reading: the position (ns of sound) at monotonic raw time now. A position that goes back
// (a seek) starts the estimate afresh.
void sound_clock_observe(Sound_Clock& c, int64_t position_ns, int64_t now_ns);
// The sound's time less the monotonic raw clock, or no_sound_clock before the position moved.
int64_t sound_clock_offset(const Sound_Clock& c);

// The picture clock reads base + (now - t0); with the sound at now + offset, it is moved there
// when they differ by more than resync_ns. Nothing for no_sound_clock.
void follow_sound(int64_t offset, int64_t now, int64_t* base, int64_t* t0);

} // namespace video
