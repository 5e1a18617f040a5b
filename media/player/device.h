// The playback device behind a player: a record of procedures (open, start, stop, close) and
// the pull callback the device's own thread calls for each period. The SDL2 back end is
// sdl_device; tests drive a fake whose pulls they make themselves.
// Covered by media/player/test/player_test.cpp (fake) and media/player/test/device_test.cpp (SDL).
#pragma once

#include <cstdint>

namespace player {

// Fills `frames` frames of interleaved 32-bit float samples. Called on the device's thread; it
// must not block.
using Pull_Proc = void (*)(void* user, float* out, int64_t frames);

struct Device_Ops {
    // A device for float samples at exactly this rate and channel count (the back end converts
    // to what the hardware takes), not started; null when there is none.
    void* (*open)(uint32_t rate, uint32_t channels, Pull_Proc pull, void* user);
    // Starts pulling; false when the device refuses.
    bool (*start)(void* device);
    // Stops pulling: when it returns, no pull is running and none comes until the next start.
    void (*stop)(void* device);
    void (*close)(void* device);
};

// SDL2's audio output, trying PulseAudio, ALSA, JACK and OSS in that order unless the
// SDL_AUDIODRIVER environment variable names others.
extern const Device_Ops sdl_device;
// The devices sdl_device has open: a closed player's goes once its worker has ended (tests).
int sdl_devices_open();

} // namespace player
