// Opening (the ALAC track and its cookie, the length in the sound's rate, the tags), reading
// with the skip after a seek, and seeking by the samples' decode times. Entry points in
// media/mp4sound/mp4sound.h; covered by media/mp4sound/test/mp4sound_test.cpp.
#include "media/mp4sound/mp4sound.h"

#include <algorithm>
#include <new>

#include "media/tags/tags.h"

namespace mp4sound {

namespace {

using audio::Error;
constexpr uint8_t Kind_Sound = 2;

// Valid only once open_source has chosen a track, because track_index starts at -1. destroy must
// not call it, as it also runs before that choice.
const mp4::Mp4_Track& track(const Mp4_Sound& s) { return s.mp4.tracks[s.track_index]; }

// Media-time ticks per frame of the sound.
double ticks_per_frame(const Mp4_Sound& s) {
    // The result is never zero, so seek may divide by it: a timescale of 0 counts one tick per
    // frame, and a rate of 0 divides by 1.
    const uint32_t timescale = track(s).timescale;
    return timescale == 0 ? 1.0 : double(timescale) / double(s.info.rate ? s.info.rate : 1);
}

// len counts values over all channels while *frames counts frames. A remainder is left unused:
// 1000 values at 6 channels make 166 frames, 996 values.
template <class T, class Convert>
Error read(audio::Audio_Stream* st, T* dst, int64_t len, int64_t* frames, Convert convert) {
    auto& s = *static_cast<Mp4_Sound*>(st);
    const int64_t channels = s.info.channels;
    const int64_t want = len / channels;
    int64_t done = 0;
    while (done < want) {
        if (s.pcm_pos >= s.pcm_frames && !decode_next_sample(s)) break;
        if (s.position < s.skip_to) {
            // After a seek to frame 5000 in a sample that starts at 4096, 904 frames are dropped
            // here. The loop then starts over, since the drop may have used up the whole sample
            // and the next one must be decoded.
            const int64_t drop = std::min(s.pcm_frames - s.pcm_pos, s.skip_to - s.position);
            s.pcm_pos += drop;
            s.position += drop;
            continue;
        }
        const int64_t n = std::min(s.pcm_frames - s.pcm_pos, want - done);
        const int32_t* from = s.pcm + s.pcm_pos * channels;
        T* to = dst + done * channels;
        for (int64_t i = 0; i < n * channels; ++i) to[i] = convert(s, from[i]);
        s.pcm_pos += n;
        s.position += n;
        done += n;
    }
    *frames = done;
    // A last read that comes up short still returns None; the call after it gets End_Of_Stream
    // with 0 frames.
    return done > 0 ? Error::None : Error::End_Of_Stream;
}

// Moves the value to the top of the 32 bits. The shift is done unsigned so that negative values
// are well defined: -1 at 16 bits becomes -65536.
Error read_i32(audio::Audio_Stream* st, int32_t* dst, int64_t len, int64_t* frames) {
    return read(st, dst, len, frames,
                [](const Mp4_Sound& s, int32_t v) { return int32_t(uint32_t(v) << s.shift); });
}

Error read_f32(audio::Audio_Stream* st, float* dst, int64_t len, int64_t* frames) {
    return read(st, dst, len, frames, [](const Mp4_Sound& s, int32_t v) {
        // Full scale is 2^(depth - 1): at 16 bits -32768 becomes -1.0. The 1 is 64 bits wide
        // because a depth of 32 shifts it by 31.
        return float(double(v) / double(int64_t(1) << (s.alac.config.bit_depth - 1)));
    });
}

Error seek(audio::Audio_Stream* st, uint64_t frame) {
    auto& s = *static_cast<Mp4_Sound*>(st);
    const double x = ticks_per_frame(s);
    const int64_t t = int64_t(double(frame) * x);
    const base::Array<mp4::Mp4_Sample>& samples = track(s).samples;
    // Finds the first sample that starts after t and steps back one, which needs decode times in
    // ascending order. With starts 0, 4096, 8192 and t = 5000 that is sample 1. A time before the
    // first sample gives sample 0.
    const auto after =
        std::upper_bound(samples.begin(), samples.end(), t,
                         [](int64_t v, const mp4::Mp4_Sample& m) { return v < m.dts; });
    s.next_sample = std::max<int64_t>(after - samples.begin() - 1, 0);
    s.position = samples.len ? int64_t(double(samples[s.next_sample].dts) / x) : 0;
    s.skip_to = int64_t(std::min<uint64_t>(frame, uint64_t(INT64_MAX)));
    // Discards what is left of the old sample, so the next read decodes from next_sample and drops
    // up to skip_to. Nothing is decoded here.
    s.pcm_frames = s.pcm_pos = 0;
    return Error::None;
}

// After a seek the target, while the frames before it are still to be decoded and dropped.
int64_t position(audio::Audio_Stream* st) {
    const auto& s = *static_cast<Mp4_Sound*>(st);
    return std::max<int64_t>({s.position, s.skip_to, 0});
}

// Must work on a half-opened stream, as fail calls it from several stages of open_source. The
// allocator is copied out first because the struct that holds it is freed last.
void destroy(audio::Audio_Stream* st) {
    auto* s = static_cast<Mp4_Sound*>(st);
    const base::Allocator a = s->allocator;
    alac::decoder_free(s->alac);
    mp4::destroy(s->mp4);
    if (s->pcm) base::mem_free_array(a, s->pcm, size_t(s->pcm_cap));
    base::array_free(s->sample);
    audio::source_destroy(s->source);
    audio::metadata_destroy(s->metadata);
    s->~Mp4_Sound();
    base::mem_free(a, s, sizeof(Mp4_Sound));
}

const audio::Audio_Stream_Ops ops = {read_i32, read_f32, seek, position, destroy};

// s is gone after this call, together with the source it owns.
Error fail(Mp4_Sound* s, Error e) {
    destroy(s);
    return e;
}

bool past_end(const Mp4_Sound& s, const mp4::Mp4_Sample& m) {
    return m.offset >= 0 && m.offset + m.size > s.mp4.file_size;
}

} // namespace

// next_sample moves on before the read, so a bad sample is never tried twice. Once the samples
// have run out, further calls return false again.
bool decode_next_sample(Mp4_Sound& s) {
    const base::Array<mp4::Mp4_Sample>& samples = track(s).samples;
    while (s.next_sample < samples.len) {
        const mp4::Mp4_Sample& m = samples[s.next_sample++];
        // One that cannot be read (also one the file does not hold: its index entry may be
        // damaged) is passed over, and the samples after it still play.
        if (!mp4::read_sample(s.mp4, m, s.sample)) continue;
        const int64_t n = alac::decode_frame(s.alac, s.sample.data, s.sample.len, s.pcm);
        if (n <= 0) continue;
        s.pcm_frames = n;
        s.pcm_pos = 0;
        return true;
    }
    // The file ends before the last sample its index gives: it was cut short.
    s.cut_short = samples.len > 0 && past_end(s, samples[samples.len - 1]);
    return false;
}

Error open_source(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out) {
    *out = nullptr;
    void* mem = base::mem_alloc(a, sizeof(Mp4_Sound), alignof(Mp4_Sound));
    // No stream owns the source yet, so it is released directly; the later failures go through
    // fail.
    if (!mem) {
        audio::source_destroy(source);
        return Error::Out_Of_Memory;
    }
    auto* s = new (mem) Mp4_Sound;
    // The source and the allocator are set before the first call that can fail, because destroy
    // uses both.
    s->source = source;
    s->allocator = a;
    s->ops = &ops;
    s->sample.alloc = a;
    audio::metadata_init(s->metadata, a);
    if (Error e = mp4::open(s->mp4, s->source, a); e != Error::None) return fail(s, e);
    tags::from_mp4(s->mp4, s->metadata);

    bool other_coding = false;
    alac::Alac_Config cookie;
    // Stops at the first track whose cookie parses, so cookie belongs to track_index afterwards.
    // An alac track with a refused cookie does not set other_coding: alone it ends as
    // Not_Recognised.
    for (int64_t i = 0; i < s->mp4.tracks.len && s->track_index < 0; ++i) {
        const mp4::Mp4_Track& t = s->mp4.tracks[i];
        if (t.kind != Kind_Sound) continue;
        if (t.entry_type != mp4::fourcc("alac")) {
            other_coding = true;
            continue;
        }
        if (alac::parse_config(t.config.data, t.config.len, &cookie)) s->track_index = i;
    }
    if (s->track_index < 0)
        return fail(s, other_coding ? Error::Unsupported_Codec : Error::Not_Recognised);
    if (!alac::decoder_init(s->alac, cookie, a)) return fail(s, Error::Out_Of_Memory);

    const mp4::Mp4_Track& t = track(*s);
    audio::Audio_Info& in = s->info;
    in.rate = cookie.sample_rate ? cookie.sample_rate : t.sample_rate;
    in.channels = cookie.channels;
    // read_i32 always fills 32 bits; the depth of the recording is kept in source_bits.
    in.bits = 32;
    in.source_bits = cookie.bit_depth;
    in.channel_mask = audio::default_channel_mask(in.channels);
    s->shift = 32 - cookie.bit_depth;
    // 128 bits keep the product with the rate from overflowing. 2000 ticks at timescale 1000 and
    // rate 44100 make 88200 frames.
    unsigned __int128 total = 0;
    for (const mp4::Mp4_Sample& m : t.samples) total += m.duration;
    if (t.timescale != 0 && t.timescale != in.rate) total = total * in.rate / t.timescale;
    in.total_frames = int64_t(std::min<unsigned __int128>(total, INT64_MAX));
    in.total_known = in.total_frames != 0;

    // Room for one full frame over all channels, the most decode_frame is given space for: 2
    // channels of 4096 make 8192 values. destroy frees by this same count.
    s->pcm_cap = int64_t(in.channels) * cookie.frame_length;
    s->pcm = base::mem_alloc_array<int32_t>(a, size_t(s->pcm_cap));
    if (!s->pcm) return fail(s, Error::Out_Of_Memory);
    *out = s;
    return Error::None;
}

} // namespace mp4sound
