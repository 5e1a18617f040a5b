// The sound stream through the helper: an Audio_Stream whose operations are requests (reads of
// at most 65536 frames as 32-bit floats, clamped on arrival; seeks) to a helper that holds the
// opened sound, reading the file through the stream's fetch slot. A failed read fails the
// stream for good; a helper that crashes or hangs shows as a failed request within the
// request's limit. Entry point in media/confined/sound.h; covered by
// media/confined/test/sound_test.cpp.
#include "media/confined/sound.h"

#include <algorithm>
#include <new>

#include "base/arena.h"
#include "base/clock.h"
#include "media/confined/fetch.h"
#include "media/confined/requests.h"

namespace confined {

namespace {

constexpr uint8_t kNo_Data = 0; // requests of a sound carry an empty data buffer

sandbox::Status sound_call(Confined_Sound* s, uint16_t kind, std::string text, uint32_t cap,
                           sandbox::Answer* a) {
    sandbox::Job_Spec spec = media_job(kind, s->slot, s->path, std::move(text), cap);
    spec.data = {&kNo_Data, 0};
    return sandbox::job_make(s->pool, s->path, spec, base::monotonic_ns() + request_deadline_ns, a);
}

audio::Error sound_read_f32(audio::Audio_Stream* st, float* dst, int64_t len, int64_t* frames) {
    auto* s = static_cast<Confined_Sound*>(st);
    *frames = 0;
    if (s->failed != audio::Error::None) return s->failed;
    const int64_t c = std::max<int64_t>(s->info.channels, 1);
    const int64_t f = std::min<int64_t>(len / c, max_read_frames);
    if (f <= 0) return audio::Error::None;
    sandbox::Answer a;
    a.data = std::move(s->room);
    const sandbox::Status status =
        sound_call(s, Sound_Read, sound_read_text(f), sound_read_cap(f, c), &a);
    const Samples_Read r = read_sound_samples(status, a, f, c, dst);
    s->room = std::move(a.data);
    if (r.failed) {
        s->failed = audio::Error::Corrupt;
        return s->failed;
    }
    s->position += r.frames;
    *frames = r.frames;
    return r.error;
}

audio::Error sound_read_i32(audio::Audio_Stream* st, int32_t* dst, int64_t len, int64_t* frames) {
    base::Arena_Scope scope(base::scratch());
    float* f = base::arena_array<float>(base::scratch(), size_t(std::max<int64_t>(len, 0)));
    if (!f) {
        *frames = 0;
        return audio::Error::Out_Of_Memory;
    }
    const audio::Error e = sound_read_f32(st, f, len, frames);
    samples_to_i32(f, *frames * std::max<int64_t>(st->info.channels, 1), dst);
    return e;
}

audio::Error sound_seek(audio::Audio_Stream* st, uint64_t frame) {
    auto* s = static_cast<Confined_Sound*>(st);
    sandbox::Answer a;
    const sandbox::Status status =
        sound_call(s, Sound_Seek, sound_seek_text(int64_t(frame)), seek_answer_cap, &a);
    const audio::Error e = read_sound_seek(status, a.text);
    if (e == audio::Error::None) s->position = int64_t(frame);
    return e;
}

int64_t sound_position(audio::Audio_Stream* st) {
    return static_cast<Confined_Sound*>(st)->position;
}

void sound_free(Confined_Sound* s) {
    sandbox::pool_free(s->pool); // stops the helper: no fetch of the slot runs after this
    slot_close(s->slot);
    delete s;
}

void sound_destroy(audio::Audio_Stream* st) { sound_free(static_cast<Confined_Sound*>(st)); }

const audio::Audio_Stream_Ops sound_ops = {sound_read_i32, sound_read_f32, sound_seek,
                                           sound_position, sound_destroy};

} // namespace

audio::Error open_sound_decoder(const char* path, audio::Source* source,
                                audio::Audio_Stream** out) {
    *out = nullptr;
    const Slot_Opened slot = slot_open(path, source);
    if (slot.error != audio::Error::None) {
        if (source) audio::source_destroy(*source);
        return slot.error;
    }
    auto* s = new (std::nothrow) Confined_Sound;
    if (!s) {
        slot_close(slot.slot);
        return audio::Error::Out_Of_Memory;
    }
    s->slot = slot.slot;
    s->path = path;
    s->ops = &sound_ops;
    s->info.bits = s->info.source_bits = 32;
    if (!pool_make(s->pool)) {
        slot_close(s->slot);
        delete s;
        return audio::Error::Io;
    }
    sandbox::Answer a;
    const sandbox::Status status =
        sound_call(s, Sound_Open, sound_open_text(slot.size, file_ext(path)), open_answer_cap, &a);
    const Sound_Opened o = read_sound_open(status, a.text);
    if (o.error != audio::Error::None) {
        sound_free(s);
        return o.error;
    }
    s->info.rate = o.rate;
    s->info.channels = o.channels;
    s->info.total_frames = o.total;
    s->info.total_known = o.known;
    *out = s;
    return audio::Error::None;
}

} // namespace confined
