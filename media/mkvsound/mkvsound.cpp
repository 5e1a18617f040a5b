// Opening (the track walk, the Vorbis headers or "OpusHead" of CodecPrivate, the length from the
// segment's duration, the tags), blocks into frames with the discard padding dropped, reading with
// the skip after a seek, and seeking by time through the Matroska reader. Entry points in
// media/mkvsound/mkvsound.h; covered by media/mkvsound/test/mkvsound_test.cpp.
#include "media/mkvsound/mkvsound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#include "media/tags/tags.h"

namespace mkvsound {

namespace {

using audio::Error;
constexpr uint8_t Track_Audio = 2;

template <class T, class Convert>
Error read(audio::Audio_Stream* st, T* dst, int64_t len, int64_t* frames, Convert convert) {
    auto& s = *static_cast<Mkv_Sound*>(st);
    const int64_t channels = s.info.channels;
    const int64_t want = len / channels;
    int64_t done = 0;
    while (done < want) {
        if (s.pcm_pos >= s.pcm_frames && !next_packet_decoded(s)) break;
        if (s.position < s.skip_to) {
            const int64_t drop = std::min(s.pcm_frames - s.pcm_pos, s.skip_to - s.position);
            s.pcm_pos += drop;
            s.position += drop;
            continue;
        }
        int64_t n = std::min(s.pcm_frames - s.pcm_pos, want - done);
        if (s.info.total_known) n = std::min(n, s.info.total_frames - s.position);
        if (n <= 0) break;
        const float* from = s.pcm + s.pcm_pos * channels;
        T* to = dst + done * channels;
        for (int64_t i = 0; i < n * channels; ++i) to[i] = convert(from[i]);
        s.pcm_pos += n;
        s.position += n;
        done += n;
    }
    *frames = done;
    return done > 0 ? Error::None : Error::End_Of_Stream;
}

Error read_f32(audio::Audio_Stream* st, float* dst, int64_t len, int64_t* frames) {
    return read(st, dst, len, frames, [](float x) { return x; });
}

Error read_i32(audio::Audio_Stream* st, int32_t* dst, int64_t len, int64_t* frames) {
    return read(st, dst, len, frames,
                [](float x) { return int32_t(double(std::clamp(x, -1.0f, 1.0f)) * 8388607.0); });
}

Error seek(audio::Audio_Stream* st, uint64_t frame) {
    auto& s = *static_cast<Mkv_Sound*>(st);
    const uint64_t rate = s.info.rate ? s.info.rate : 1;
    // A Vorbis decoder gives a block's frames only after the block before it: the seek lands
    // one long block early, so that a target in a cluster's first block is not skipped over.
    uint64_t from = frame + uint64_t(s.pre_skip);
    const uint64_t preroll =
        s.opus ? uint64_t(s.opus_preroll) : uint64_t(s.vorbis->dec.ident.blocksize_1);
    from = from > preroll ? from - preroll : 0;
    const unsigned __int128 at = (unsigned __int128)from * 1000000000u;
    mkv::seek(s.mkv, uint64_t(std::min<unsigned __int128>(at / rate, uint64_t(INT64_MAX))),
              s.track);
    if (s.opus) opus::packets_reset(*s.opus);
    else s.vorbis->dec.previous_size = 0;
    s.pcm_frames = s.pcm_pos = 0;
    s.skip_to = int64_t(std::min<uint64_t>(frame, uint64_t(INT64_MAX)));
    s.ended = s.position_known = false;
    return Error::None;
}

int64_t position(audio::Audio_Stream* st) {
    return std::max<int64_t>(static_cast<Mkv_Sound*>(st)->position, 0);
}

void destroy(audio::Audio_Stream* st) {
    auto* s = static_cast<Mkv_Sound*>(st);
    const base::Allocator a = s->allocator;
    vorbis::packets_close(s->vorbis);
    opus::packets_close(s->opus);
    if (s->mkv_open) mkv::destroy(s->mkv);
    if (s->pcm) base::mem_free_array(a, s->pcm, size_t(s->pcm_cap * s->info.channels));
    audio::source_destroy(s->source);
    audio::metadata_destroy(s->metadata);
    s->~Mkv_Sound();
    base::mem_free(a, s, sizeof(Mkv_Sound));
}

const audio::Audio_Stream_Ops ops = {read_i32, read_f32, seek, position, destroy};

Error fail(Mkv_Sound* s, Error e) {
    destroy(s);
    return e;
}

// A Xiph lace size: bytes up to and including the first that is not 255.
bool xiph_size(const uint8_t*& p, const uint8_t* end, int64_t* size) {
    int64_t n = 0;
    for (;;) {
        if (p == end) return false;
        const uint8_t b = *p++;
        n += b;
        if (b != 255) break;
    }
    *size = n;
    return true;
}

// The track's Vorbis decoder, or null when its headers do not make one.
vorbis::Stream* open_vorbis(const mkv::Mkv_Track& t, const base::Allocator& a) {
    Vorbis_Headers h;
    if (!split_vorbis_private(t.codec_private.data, t.codec_private.len, &h)) return nullptr;
    vorbis::Stream* v = nullptr;
    if (vorbis::open_headers(h.ident, h.ident_len, h.comment, h.comment_len, h.setup, h.setup_len,
                             a, &v) != Error::None)
        return nullptr;
    return v;
}

} // namespace

bool split_vorbis_private(const uint8_t* p, int64_t n, Vorbis_Headers* out) {
    *out = {};
    if (!p || n < 3 || p[0] != 2) return false;
    const uint8_t* at = p + 1;
    const uint8_t* end = p + n;
    int64_t ident = 0, comment = 0;
    if (!xiph_size(at, end, &ident) || !xiph_size(at, end, &comment)) return false;
    const int64_t left = end - at;
    if (ident > left || comment > left - ident) return false;
    out->ident = at;
    out->ident_len = ident;
    out->comment = at + ident;
    out->comment_len = comment;
    out->setup = at + ident + comment;
    out->setup_len = left - ident - comment;
    return true;
}

// One block of the track into s.pcm (WAVE order): its frames, 0 when it yields none.
int64_t decode_block(Mkv_Sound& s, const mkv::Block_Frame& f) {
    const int64_t channels = s.info.channels;
    int64_t n = 0;
    if (s.opus) {
        opus::Packet_Context ctx = opus::context(*s.opus);
        n = opus::decode_packet(ctx, f.data, f.size);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < channels; ++j)
                s.pcm[i * channels + j] = s.opus->pcm[i * channels + s.opus->permutation[j]];
        return n;
    }
    vorbis::Vorbis_Decoder& d = s.vorbis->dec;
    if (f.data[0] & 1) return 0; // a header packet
    if (vorbis::decode_packet(d, f.data, f.size, &n) != Error::None || n > s.pcm_cap) return 0;
    for (int64_t j = 0; j < channels; ++j) {
        const float* from = d.output + int64_t(s.vorbis->permutation[j]) * d.half_long;
        float* to = s.pcm + j;
        for (int64_t i = 0; i < n; ++i) to[i * channels] = from[i];
    }
    return n;
}

bool next_packet_decoded(Mkv_Sound& s) {
    while (!s.ended) {
        mkv::Block_Frame f;
        if (mkv::next_frame(s.mkv, &f) != Error::None) {
            s.ended = true;
            break;
        }
        if (f.track != s.track || f.size == 0) continue;
        int64_t n = decode_block(s, f);
        if (n <= 0) continue;
        if (f.discard_padding > 0) {
            const int64_t drop =
                int64_t(double(s.info.rate) * double(f.discard_padding) / 1e9 + 0.5);
            if (drop >= n) continue;
            n -= drop;
        }
        if (!s.position_known) {
            const int64_t t = std::max<int64_t>(f.timestamp, 0);
            s.position = int64_t((unsigned __int128)t * s.info.rate / 1000000000u) - s.pre_skip;
            s.position_known = true;
        }
        s.pcm_frames = n;
        s.pcm_pos = 0;
        return true;
    }
    return false;
}

Error open_source(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out) {
    *out = nullptr;
    void* mem = base::mem_alloc(a, sizeof(Mkv_Sound), alignof(Mkv_Sound));
    if (!mem) {
        audio::source_destroy(source);
        return Error::Out_Of_Memory;
    }
    std::memset(mem, 0, sizeof(Mkv_Sound));
    auto* s = new (mem) Mkv_Sound;
    s->source = source;
    s->allocator = a;
    s->ops = &ops;
    audio::metadata_init(s->metadata, a);
    if (Error e = mkv::open_inner(s->mkv, s->source, a); e != Error::None) return fail(s, e);
    s->mkv_open = true;
    tags::from_mkv(s->mkv, s->metadata);

    // The first sound track whose decoder opens.
    for (const mkv::Mkv_Track& t : s->mkv.tracks) {
        if (t.type != Track_Audio || t.unsupported_compression) continue;
        if (t.codec_id.view() == "A_OPUS") {
            if (opus::packets_open(t.codec_private.data, t.codec_private.len, a, &s->opus) !=
                Error::None)
                continue;
            // CodecDelay (ns) is the pre-skip; without it the head's pre-skip serves.
            s->pre_skip = t.codec_delay > 0 ? int64_t(double(t.codec_delay) * 48000.0 / 1e9 + 0.5)
                                            : s->opus->head.pre_skip;
            s->opus_preroll = t.seek_pre_roll > 0
                                  ? int64_t(double(t.seek_pre_roll) * 48000.0 / 1e9 + 0.5)
                                  : opus::seek_preroll;
            s->track = t.number;
            break;
        }
        if (t.codec_id.view() != "A_VORBIS") continue;
        s->vorbis = open_vorbis(t, a);
        if (s->vorbis) {
            s->track = t.number;
            break;
        }
    }
    if (!s->vorbis && !s->opus) return fail(s, Error::Unsupported_Codec);
    s->mkv.only_track = s->track;
    audio::Audio_Info& in = s->info;
    if (s->opus) {
        in.codec = audio::Codec_Opus;
        in.rate = 48000;
        in.channels = uint32_t(s->opus->head.channels);
        in.channel_mask = opus::channel_mask(s->opus->head);
        s->pcm_cap = opus::max_packet_samples;
    } else {
        const vorbis::Vorbis_Decoder& d = s->vorbis->dec;
        in.codec = audio::Codec_Vorbis;
        in.rate = d.ident.rate;
        in.channels = uint32_t(d.ident.channels);
        in.channel_mask = audio::default_channel_mask(in.channels);
        s->pcm_cap = d.half_long;
    }
    in.bits = in.source_bits = 24;
    if (s->mkv.duration_ns > 0 && in.rate != 0) {
        const double total = std::floor(s->mkv.duration_ns / 1e9 * double(in.rate));
        if (total < 9.2e18) {
            in.total_frames = int64_t(total);
            in.total_known = true;
        }
    }
    s->pcm = base::mem_alloc_array<float>(a, size_t(s->pcm_cap * in.channels));
    if (!s->pcm) return fail(s, Error::Out_Of_Memory);
    *out = s;
    return Error::None;
}

} // namespace mkvsound
