// The SDL2 playback device: one SDL audio device per player, float samples at the stream's own
// rate and channel count (SDL converts), the pull callback on SDL's audio thread. SDL's audio
// driver is started with the first open device and stopped with the last, under one lock, as
// SDL's initialisation is not safe from two threads at once. It is started by itself rather
// than as SDL's audio subsystem: that also looks for the session bus, and with an X display and
// no bus address the bus library forks a process to start one and waits for it without a limit;
// in a process of many threads that child can hang on a lock another thread held at the fork,
// and the player's thread with it, holding the lock every later device waits for.
// Entry point in media/player/device.h; covered by media/player/test/device_test.cpp.
#include <SDL2/SDL.h>
#include <mutex>
#include <new>

#include "media/player/device.h"

namespace player {

namespace {

// The back ends in the order we try them (SDL's names; "dsp" is OSS). SDL_AUDIODRIVER in the
// environment takes precedence over this default.
constexpr const char* driver_order = "pulseaudio,alsa,jack,dsp";

std::mutex sdl_lock;
int devices_open = 0; // under sdl_lock

// SDL keeps its error text in thread-local storage that it frees by itself only for threads it
// started; the players' workers are ours, so each drops what SDL left it when done with SDL.
void drop_sdl_thread_state() { SDL_TLSCleanup(); }

struct Sdl_Device {
    SDL_AudioDeviceID id = 0;
    Pull_Proc pull = nullptr;
    void* user = nullptr;
    int bytes_per_frame = 0;
};

void sdl_callback(void* userdata, Uint8* stream, int len) {
    auto* d = static_cast<Sdl_Device*>(userdata);
    d->pull(d->user, reinterpret_cast<float*>(stream), len / d->bytes_per_frame);
}

void* sdl_open(uint32_t rate, uint32_t channels, Pull_Proc pull, void* user) {
    if (rate == 0 || rate > INT32_MAX || channels == 0 || channels > 255) return nullptr;
    auto* d = new (std::nothrow) Sdl_Device;
    if (!d) return nullptr;
    d->pull = pull;
    d->user = user;
    d->bytes_per_frame = int(sizeof(float) * channels);
    std::lock_guard<std::mutex> g(sdl_lock);
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver_order, SDL_HINT_DEFAULT);
    // (SDL_AudioInit restarts a running driver, closing every device: only the first starts it.)
    if (devices_open == 0 && SDL_AudioInit(nullptr) != 0) {
        drop_sdl_thread_state();
        delete d;
        return nullptr;
    }
    SDL_AudioSpec want{}, have{};
    want.freq = int(rate);
    want.format = AUDIO_F32SYS;
    want.channels = Uint8(channels);
    want.callback = sdl_callback;
    want.userdata = d;
    d->id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (d->id == 0) {
        if (devices_open == 0) SDL_AudioQuit();
        drop_sdl_thread_state();
        delete d;
        return nullptr;
    }
    ++devices_open;
    return d;
}

bool sdl_start(void* device) {
    SDL_PauseAudioDevice(static_cast<Sdl_Device*>(device)->id, 0);
    return true;
}

// SDL takes the device's lock to pause it, so no callback is running when this returns.
void sdl_stop(void* device) { SDL_PauseAudioDevice(static_cast<Sdl_Device*>(device)->id, 1); }

void sdl_close(void* device) {
    auto* d = static_cast<Sdl_Device*>(device);
    std::lock_guard<std::mutex> g(sdl_lock);
    SDL_CloseAudioDevice(d->id);
    if (--devices_open == 0) SDL_AudioQuit();
    drop_sdl_thread_state();
    delete d;
}

} // namespace

const Device_Ops sdl_device = {sdl_open, sdl_start, sdl_stop, sdl_close};

int sdl_devices_open() {
    std::lock_guard<std::mutex> g(sdl_lock);
    return devices_open;
}

} // namespace player
