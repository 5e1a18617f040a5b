// The player's worker and the device callback. The worker opens the sound (through the open
// hook, or here with the system decoder as the fallback for files), keeps up to a second of
// float samples in the ring whether the device runs or not, and carries out seeks, play and
// pause; the callback only copies out of the ring, so it never allocates, locks or waits. The
// ring has one writer (the worker moves write_count) and one reader (the callback moves
// read_count, and on a flush sets it to write_count).
// Entry points in media/player/player.h; covered by media/player/test/player_test.cpp.
#include "media/player/player.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <pthread.h>

#include "media/audiofile/audiofile.h"

namespace player {

namespace {

using audio::Error;

std::atomic<Open_Hook> open_hook{nullptr};

constexpr auto wait_playing = std::chrono::milliseconds(10);
constexpr auto wait_failed = std::chrono::milliseconds(100);

const char* message_for(Error e) {
    switch (e) {
    case Error::Cloud_Only: return message_cloud_only;
    case Error::Not_Recognised:
    case Error::Unsupported_Codec: return message_not_played;
    default: return message_unreadable;
    }
}

Error open_stream(Player* p, audio::Audio_Stream** out) {
    const base::Allocator heap = base::heap_allocator();
    Error e;
    if (Open_Hook hook = open_hook.load()) {
        e = hook(p->path.c_str(), p->has_source ? &p->source : nullptr, out);
    } else if (p->has_source) {
        e = audiofile::open_with_system(p->source, heap, out);
    } else {
        audio::Source src;
        e = audio::source_from_stream(p->path.c_str(), heap, &src);
        if (e == Error::None) e = audiofile::open_source(src, heap, out);
        if (e == Error::Not_Recognised || e == Error::Unsupported_Codec) {
            // Only a file opened by path falls back here; sources already did in open_with_system.
            audio::Audio_Stream* sys = nullptr;
            const auto& openers = audiofile::builtin_openers();
            if (openers.system_path &&
                openers.system_path(p->path.c_str(), heap, &sys) == Error::None) {
                *out = sys;
                e = Error::None;
            }
        }
    }
    // The opener owns the Source now.
    p->source = {};
    p->has_source = false;
    return e;
}

// Stores the message, then the state, and waits to be closed.
void fail(Player* p, const char* message) {
    p->message = message;
    p->state.store(Player_State::Failed);
    while (!p->closing.load()) (void)p->wake.try_acquire_for(wait_failed);
}

void free_player(Player* p) {
    if (p->device) {
        p->device_ops->stop(p->device);
        p->device_ops->close(p->device);
    }
    if (p->buffer) base::mem_free_array(base::heap_allocator(), p->buffer, size_t(p->buffer_len));
    audio::stream_destroy(p->stream);
    if (p->ring) base::mem_free_array(base::heap_allocator(), p->ring, size_t(p->ring_len));
    if (p->has_source) audio::source_destroy(p->source);
    delete p;
}

// A playback device at exactly the stream's rate and channel count, not started.
bool device_open(Player* p, uint32_t rate, uint32_t channels) {
    p->device = p->device_ops->open(rate, channels, device_callback, p);
    return p->device != nullptr;
}

// Restarts counting from `frame` after the stream was positioned there.
void restart_at(Player* p, int64_t frame) {
    p->flush.store(true);
    p->base_frame.store(frame);
    p->played_frames.store(0);
    p->source_done.store(false);
}

void run(Player* p) {
    Error e = open_stream(p, &p->stream);
    if (e != Error::None) return fail(p, message_for(e));
    const audio::Audio_Info& in = p->stream->info;
    if (in.rate < 1 || in.rate > max_rate || in.channels == 0) return fail(p, message_unreadable);
    const int64_t channels = in.channels;
    p->channels.store(in.channels);
    p->total_frames.store(in.total_known ? in.total_frames : 0);
    p->rate.store(in.rate);

    int64_t ring_len = 0, buffer_len = 0;
    if (__builtin_mul_overflow(channels, std::max<int64_t>(in.rate, min_ring_frames), &ring_len) ||
        __builtin_mul_overflow(channels, read_frames, &buffer_len))
        return fail(p, message_unreadable);
    p->ring = base::mem_alloc_array<float>(base::heap_allocator(), size_t(ring_len));
    if (!p->ring) return fail(p, message_unreadable);
    p->ring_len = ring_len;
    if (!device_open(p, in.rate, in.channels)) return fail(p, message_no_device);
    p->buffer = base::mem_alloc_array<float>(base::heap_allocator(), size_t(buffer_len));
    if (!p->buffer) return fail(p, message_unreadable);
    p->buffer_len = buffer_len;
    float* const buffer = p->buffer;
    p->state.store(Player_State::Paused);

    bool running = false;
    bool broken = false;   // a read failed: what came before plays out, then the player fails
    bool draining = false; // the ring ran dry at the end: waiting for the device to play it out
    uint64_t drain_from = 0;
    while (!p->closing.load()) {
        // The request stays up until the place counts from its target: a reader that sees none
        // sees the new place. One asked meanwhile stays up for the next pass.
        int64_t target = p->seek_to.load();
        if (target >= 0) {
            if (audio::stream_seek(p->stream, uint64_t(target)) == Error::None) {
                restart_at(p, target);
                draining = false;
                Player_State ended = Player_State::Ended;
                p->state.compare_exchange_strong(ended, Player_State::Paused);
            }
            p->seek_to.compare_exchange_strong(target, -1);
        }
        if (p->want_play.load() && p->state.load() == Player_State::Ended) {
            (void)audio::stream_seek(p->stream, 0);
            restart_at(p, 0);
            draining = false;
        }
        bool want = p->want_play.load();
        if (want != running) {
            if (want) {
                if (!p->device_ops->start(p->device)) return fail(p, message_no_device);
                p->state.store(Player_State::Playing);
            } else {
                p->device_ops->stop(p->device);
                p->state.store(Player_State::Paused);
            }
            running = want;
        }

        uint64_t written = p->write_count.load();
        int64_t free = ring_len - int64_t(written - p->read_count.load());
        if (p->flush.load() || p->source_done.load() || free < buffer_len) {
            if (running && p->source_done.load() && written == p->read_count.load()) {
                // Everything has been handed to the device; let it pull tail_periods more
                // before stopping it, so the last samples it holds are heard.
                uint64_t now = p->periods.load();
                if (!draining) {
                    draining = true;
                    drain_from = now;
                }
                if (now - drain_from >= tail_periods) {
                    p->device_ops->stop(p->device);
                    if (broken) return fail(p, message_unreadable);
                    running = false;
                    draining = false;
                    p->want_play.store(false);
                    p->state.store(Player_State::Ended);
                }
            }
            (void)p->wake.try_acquire_for(wait_playing);
            continue;
        }
        int64_t frames = 0;
        e = audio::stream_read_f32(p->stream, buffer, buffer_len, &frames);
        // A failed read ends the sound as its end does, but it is told as unreadable rather
        // than finished once what came before has played.
        if (frames <= 0 && e != Error::None && e != Error::End_Of_Stream) broken = true;
        int64_t n = std::clamp<int64_t>(frames, 0, read_frames) * channels;
        int64_t at = int64_t(written % uint64_t(ring_len));
        int64_t first = std::min(n, ring_len - at);
        std::memcpy(p->ring + at, buffer, size_t(first) * sizeof(float));
        std::memcpy(p->ring, buffer + first, size_t(n - first) * sizeof(float));
        p->write_count.store(written + uint64_t(n));
        if (frames <= 0 || e != Error::None) p->source_done.store(true);
    }
}

void* worker(void* arg) {
    auto* p = static_cast<Player*>(arg);
    run(p);
    free_player(p);
    return nullptr;
}

Player* start(Player* p) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, worker, p);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        free_player(p);
        return nullptr;
    }
    return p;
}

} // namespace

void set_open_hook(Open_Hook hook) { open_hook.store(hook); }

Player* open(std::string_view path, const Device_Ops& device) {
    auto* p = new (std::nothrow) Player;
    if (!p) return nullptr;
    p->path = path;
    p->device_ops = &device;
    return start(p);
}

Player* open_source(audio::Source source, const Device_Ops& device) {
    auto* p = new (std::nothrow) Player;
    if (!p) {
        audio::source_destroy(source);
        return nullptr;
    }
    p->source = source;
    p->has_source = true;
    p->device_ops = &device;
    return start(p);
}

void play(Player* p) {
    p->want_play.store(true);
    p->wake.release();
}

void pause(Player* p) {
    p->want_play.store(false);
    p->wake.release();
}

void seek(Player* p, int64_t frame) {
    p->seek_to.store(std::max<int64_t>(frame, 0));
    p->wake.release();
}

void set_volume(Player* p, float gain) { p->volume.store(gain); }

void close(Player* p) {
    // Wake first: once closing is set the worker may free the record at any moment, so the
    // store is the caller's last touch of it. (A worker woken before the store sees it at the
    // end of its next wait.)
    p->wake.release();
    p->closing.store(true);
}

double position(const Player* p) {
    uint32_t rate = p->rate.load();
    if (rate == 0) return 0;
    return double(p->base_frame.load() + p->played_frames.load()) / rate;
}

void device_callback(void* user, float* out, int64_t frames) {
    auto* p = static_cast<Player*>(user);
    const int64_t channels = p->channels.load(std::memory_order_relaxed);
    const int64_t n = frames * channels;
    p->periods.fetch_add(1);
    if (p->flush.load()) {
        p->read_count.store(p->write_count.load());
        p->flush.store(false);
        std::memset(out, 0, size_t(n) * sizeof(float));
        return;
    }
    uint64_t read = p->read_count.load(std::memory_order_relaxed);
    int64_t m = std::min<int64_t>(n, int64_t(p->write_count.load() - read));
    const float volume = p->volume.load(std::memory_order_relaxed);
    const int64_t len = p->ring_len;
    int64_t at = int64_t(read % uint64_t(len));
    int64_t first = std::min(m, len - at);
    for (int64_t i = 0; i < first; ++i) out[i] = p->ring[at + i] * volume;
    for (int64_t i = first; i < m; ++i) out[i] = p->ring[i - first] * volume;
    std::memset(out + m, 0, size_t(n - m) * sizeof(float));
    p->read_count.store(read + uint64_t(m));
    p->played_frames.fetch_add(m / channels);
    p->wake.release();
}

} // namespace player
