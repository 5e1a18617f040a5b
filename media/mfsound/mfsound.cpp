// The system-decoded sound stream: reads copy from the decoder's pending floats and pull more
// from its sound sink; the integer read converts from a scratch float buffer. Entry points in
// media/mfsound/mfsound.h; covered by media/mfsound/test/mfsound_test.cpp.
#include "media/mfsound/mfsound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "base/arena.h"

namespace mfsound {

namespace {

using audio::Error;

// The cast holds only for streams made by wrap, which builds a Sys_Sound and gives it the ops
// table below.
Sys_Sound* of(audio::Audio_Stream* s) { return static_cast<Sys_Sound*>(s); }

// Frames into dst (len samples): what is pending first, then pulls until the call is filled,
// the sound ends or a pull fails; the end is reported by the next call.
Error read_audio(audio::Audio_Stream* s, float* dst, int64_t len, int64_t* frames) {
    Sys_Sound* m = of(s);
    *frames = 0;
    // An end or a failure is sticky: each later read returns it without touching the decoder,
    // until seek clears it.
    if (m->status != Error::None) return m->status;
    sysdecode::Sys_Decoder* d = m->decoder;
    const int64_t c = d ? d->channels : 0;
    // len counts samples and is cut to whole frames: 5 samples at 6 channels make 0 frames, which
    // the next check turns into a sticky end.
    const int64_t wanted = c > 0 ? len / c : 0;
    if (!d || !d->sound || c <= 0 || wanted == 0) return m->status = Error::End_Of_Stream;
    int64_t done = 0;
    sysdecode::Pull ended = sysdecode::Pull::Got;
    while (done < wanted) {
        // pending.len counts samples but pending_delivered counts frames: 8 floats in stereo with
        // 1 frame delivered leave 8 / 2 − 1 = 3.
        const int64_t pending = d->pending.len / c - d->pending_delivered;
        if (pending > 0) {
            const int64_t k = std::min(pending, wanted - done);
            std::memcpy(dst + done * c, d->pending.data + d->pending_delivered * c,
                        size_t(k * c) * sizeof(float));
            d->pending_delivered += k;
            done += k;
            continue;
        }
        // Reset together, because pending_delivered is measured from the start of pending; a stale
        // count would skip the first frames of the next pull.
        d->pending.len = 0;
        d->pending_delivered = 0;
        if ((ended = sysdecode::sound_pull(d)) != sysdecode::Pull::Got) break;
    }
    // If some frames were copied before the pull stopped, the call still succeeds and status stays
    // None; the next call pulls again and records the outcome.
    if (done == 0 && ended != sysdecode::Pull::Got)
        return m->status = ended == sysdecode::Pull::End ? Error::End_Of_Stream : Error::Corrupt;
    m->position += done;
    *frames = done;
    return Error::None;
}

// Runs through read_audio, so both kinds of read share the position, the pending samples and the
// sticky end.
Error read_i32(audio::Audio_Stream* s, int32_t* dst, int64_t len, int64_t* frames) {
    *frames = 0;
    base::Arena& arena = base::scratch();
    base::Arena_Scope scope(arena);
    float* f = base::arena_array<float>(arena, size_t(std::max<int64_t>(len, 0)));
    if (!f && len > 0) return Error::Out_Of_Memory;
    const Error e = read_audio(s, f, len, frames);
    // Taken from the frames delivered, not from len, so a failed read converts nothing and leaves
    // dst alone.
    const int64_t n = *frames * int64_t(s->info.channels);
    for (int64_t i = 0; i < n; ++i) {
        // NaN is handled first because clamp would let it through, and casting NaN to an integer
        // is undefined. It becomes −1.0.
        const double v = std::isnan(f[i]) ? -1.0 : std::clamp(double(f[i]), -1.0, 1.0);
        // Worked in double, since a float cannot hold 2147483647. The cast cuts toward zero: 0.5
        // gives 1073741823, and −1.0 gives −2147483647, so INT32_MIN never occurs.
        dst[i] = int32_t(v * 2147483647.0);
    }
    return e;
}

Error seek(audio::Audio_Stream* s, uint64_t frame) {
    Sys_Sound* m = of(s);
    // A rate of 0 counts as 1, which keeps the division below defined.
    const double rate = std::max<uint32_t>(s->info.rate, 1);
    // Frame to nanoseconds, fraction cut: frame 11025 at 44100 is 250000000.
    const int64_t t = int64_t(double(frame) * 1e9 / rate);
    // On failure the position and any sticky end stay as they were.
    if (sysdecode::seek(m->decoder, t) != sysdecode::Error::None) return Error::Seek_Failed;
    m->position = int64_t(frame);
    m->status = Error::None;
    return Error::None;
}

int64_t position(audio::Audio_Stream* s) { return of(s)->position; }

void destroy(audio::Audio_Stream* s) {
    Sys_Sound* m = of(s);
    // Copied out first, because the record holding the allocator is destroyed before its memory is
    // returned.
    const base::Allocator a = m->allocator;
    sysdecode::close(m->decoder);
    audio::metadata_destroy(m->metadata);
    m->~Sys_Sound();
    base::mem_free(a, m, sizeof(Sys_Sound));
}

const audio::Audio_Stream_Ops ops = {read_i32, read_audio, seek, position, destroy};

} // namespace

Error audio_error(sysdecode::Error e) {
    switch (e) {
    case sysdecode::Error::None: return Error::None;
    case sysdecode::Error::Cloud_Only: return Error::Cloud_Only;
    case sysdecode::Error::Io: return Error::Io;
    case sysdecode::Error::Not_Recognised: return Error::Not_Recognised;
    case sysdecode::Error::Corrupt: return Error::Corrupt;
    case sysdecode::Error::Out_Of_Memory: return Error::Out_Of_Memory;
    default: return Error::Unsupported_Codec; // unavailable, refused, no sound, unknown coding
    }
}

Error wrap(sysdecode::Sys_Decoder* d, const base::Allocator& a, audio::Audio_Stream** out) {
    *out = nullptr;
    void* mem = base::mem_alloc(a, sizeof(Sys_Sound), alignof(Sys_Sound));
    if (!mem) {
        sysdecode::close(d);
        return Error::Out_Of_Memory;
    }
    Sys_Sound* m = new (mem) Sys_Sound;
    // A negative rate or channel count becomes 0 instead of wrapping to a huge unsigned value.
    m->info.rate = uint32_t(std::max(d->rate, 0));
    m->info.channels = uint32_t(std::max(d->channels, 0));
    m->info.bits = m->info.source_bits = 32;
    m->info.channel_mask = audio::default_channel_mask(m->info.channels);
    if (d->duration_ns > 0) {
        // d × rate / 10^9 to the nearest frame, halves up, without overflow.
        const __int128 num = __int128(d->duration_ns) * m->info.rate;
        // 1250000000 ns at rate 2 gives (2500000000 + 500000000) / 10^9 = 3. Four hours at 768000
        // make a product near 1.1 × 10^19, beyond 64 signed bits.
        m->info.total_frames = int64_t((num + 500000000) / 1000000000);
        m->info.total_known = true;
    }
    audio::metadata_init(m->metadata, a);
    m->ops = &ops;
    m->decoder = d;
    m->allocator = a;
    *out = m;
    return Error::None;
}

Error open_reader(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out) {
    *out = nullptr;
    sysdecode::Sys_Decoder* d = nullptr;
    const sysdecode::Error e = sysdecode::open_reader(source, sysdecode::Streams::Sound, a, &d);
    if (e != sysdecode::Error::None) return audio_error(e);
    return wrap(d, a, out);
}

Error open_path(const char* path, const base::Allocator& a, audio::Audio_Stream** out) {
    *out = nullptr;
    sysdecode::Sys_Decoder* d = nullptr;
    const sysdecode::Error e = sysdecode::open(path, sysdecode::Streams::Sound, a, &d);
    if (e != sysdecode::Error::None) return audio_error(e);
    return wrap(d, a, out);
}

} // namespace mfsound
