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
        if (s.gap == 0 && s.pcm_pos >= s.pcm_frames && !next_packet_decoded(s)) break;
        if (s.gap > 0) { // silence for what damage took, before the block after it
            int64_t n = s.position < s.skip_to ? std::min(s.gap, s.skip_to - s.position)
                                               : std::min(s.gap, want - done);
            if (s.info.total_known) n = std::min(n, s.info.total_frames - s.position);
            if (n <= 0) {
                s.gap = 0;
                continue;
            }
            if (s.position >= s.skip_to) {
                std::fill(dst + done * channels, dst + (done + n) * channels, T(0));
                done += n;
            }
            s.gap -= n;
            s.position += n;
            continue;
        }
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
    // Damage after the last frame the length counts costs no sound: the end is clean.
    if (done > 0) return Error::None;
    return s.ended && !(s.info.total_known && s.position >= s.info.total_frames)
               ? s.end
               : Error::End_Of_Stream;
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
    uint64_t from = frame + uint64_t(s.opus ? s.pre_skip : s.vorbis_origin);
    const uint64_t preroll = uint64_t(s.opus ? s.opus_preroll : s.preroll);
    from = from > preroll ? from - preroll : 0;
    const unsigned __int128 at = (unsigned __int128)from * 1000000000u / rate +
                                 uint64_t(s.opus ? std::max<int64_t>(s.origin_time, 0) : 0);
    mkv::seek(s.mkv, uint64_t(std::min<unsigned __int128>(at, uint64_t(INT64_MAX))), s.track);
    if (s.opus) opus::packets_reset(*s.opus);
    else s.vorbis->dec.previous_size = 0;
    s.pcm_frames = s.pcm_pos = s.gap = 0;
    s.after_damage = false;
    s.skip_to = int64_t(std::min<uint64_t>(frame, uint64_t(INT64_MAX)));
    s.position = s.skip_to;
    s.ended = s.position_known = false;
    s.end = Error::End_Of_Stream;
    s.lace_time = -1;
    // From the file's start the first packet's frames are known (none); else only from the
    // next block's time on.
    s.last_size = 0;
    s.last_frames = from == 0 ? 0 : -1;
    return Error::None;
}

// After a seek the target, while the frames before it are still to be decoded and dropped.
int64_t position(audio::Audio_Stream* st) {
    const auto& s = *static_cast<Mkv_Sound*>(st);
    return std::max<int64_t>({s.position, s.skip_to, 0});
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

// A block time in frames, to the nearest.
int64_t time_frames(int64_t ns, uint32_t rate) {
    const unsigned __int128 t = (unsigned __int128)std::max<int64_t>(ns, 0) * rate;
    return int64_t((t + 500000000u) / 1000000000u);
}

// Learnt from the track's first blocks, what a Vorbis track's block times mean and how far a
// seek starts before its target.
// - Where the decoded frames stand: muxers stamp them some frames after the block times'
//   zero (ffmpeg one short block's output, mkvmerge a quarter of the first packet's block),
//   so the first block after the one that primes the decoder gives, from its time and the
//   frames decoded before it, where the first frame stands (vorbis_origin); positions are
//   counted from there, the first block's (met only from the start) from its decoded frames.
// - The preroll: a decoder reset at a block gives nothing for its first packet, and the
//   packets of the block met first after a seek have no known place (its other packets stand
//   after its first), so the seek goes back by a long block and twice the longest block
//   seen, and a millisecond more for times rounded to it.
void learn_vorbis_timing(Mkv_Sound& s) {
    const vorbis::Vorbis_Decoder& d = s.vorbis->dec;
    int64_t start = 0, previous = 0, seen = 0, last_time = -1, lace_start = 0, longest = 0;
    bool origin_found = false;
    while (seen < 256) {
        mkv::Block_Frame f;
        if (mkv::next_frame(s.mkv, &f) != Error::None) break;
        if (f.track != s.track) continue;
        const int64_t n = vorbis::packet_samples(d, f.data, f.size);
        if (n == 0) continue;
        ++seen;
        if (f.timestamp != last_time) { // a block's first packet carries its time
            longest = std::max(longest, start - lace_start);
            lace_start = start;
            last_time = f.timestamp;
            if (s.first_time < 0) {
                s.first_time = f.timestamp;
                s.vorbis_origin = time_frames(f.timestamp, s.info.rate);
            } else if (!origin_found) {
                origin_found = true;
                s.vorbis_origin = time_frames(f.timestamp, s.info.rate) - start;
            }
        }
        if (previous) start += previous / 4 + n / 4;
        previous = n;
    }
    s.preroll = d.ident.blocksize_1 + 2 * longest + (int64_t(s.info.rate) + 999) / 1000;
    s.lace_time = -1;
    mkv::seek(s.mkv, 0, s.track);
}

// Where a Vorbis track's frames end on its timeline: from the last cluster's blocks, the place
// of the last packet (its block's time, the frames of the packets before it in the block) and
// its frames, less its discard padding. False when the walk gives no packet of known frames or
// meets damage.
bool learn_vorbis_end(Mkv_Sound& s, int64_t* total) {
    const vorbis::Vorbis_Decoder& d = s.vorbis->dec;
    mkv::seek(s.mkv, uint64_t(INT64_MAX), s.track);
    int64_t end = -1, previous = 0, lace_time = -1, lace = 0;
    mkv::Block_Frame f;
    Error e;
    while ((e = mkv::next_frame(s.mkv, &f)) == Error::None) {
        if (f.track != s.track || f.size == 0 || (f.data[0] & 1)) continue;
        const int64_t n = vorbis::packet_samples(d, f.data, f.size);
        if (n == 0) continue;
        // The frames this packet gives: known from the packet before it.
        const int64_t frames = previous ? previous / 4 + n / 4 : -1;
        previous = n;
        if (f.timestamp != lace_time) {
            lace_time = f.timestamp;
            lace = 0;
        }
        if (frames < 0 || lace < 0) { // its place in the block is not known either
            lace = end = -1;
            continue;
        }
        const int64_t drop =
            f.discard_padding > 0
                ? int64_t(double(s.info.rate) * double(f.discard_padding) / 1e9 + 0.5)
                : 0;
        const int64_t start = f.timestamp == s.first_time
                                  ? 0
                                  : time_frames(f.timestamp, s.info.rate) - s.vorbis_origin;
        end = start + lace + std::max<int64_t>(frames - drop, 0);
        lace += frames;
    }
    s.lace_time = -1;
    mkv::seek(s.mkv, 0, s.track);
    // Damage before the end: the last blocks are not known.
    if (end < 0 || e != Error::End_Of_Stream) return false;
    *total = end;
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

namespace {

// Where a Vorbis packet's frames stand: after the frames of the packets before it in its block
// (lace), which starts at the block's time.
void place_in_lace(Mkv_Sound& s, const mkv::Block_Frame& f) {
    if (f.data[0] & 1) return; // a header packet
    const int64_t size = vorbis::packet_samples(s.vorbis->dec, f.data, f.size);
    if (f.timestamp != s.lace_time) {
        s.lace_time = f.timestamp;
        s.lace_before = 0;
    } else if (s.lace_before >= 0) {
        s.lace_before = s.last_frames < 0 ? -1 : s.lace_before + s.last_frames;
    }
    s.last_frames = s.last_size ? s.last_size / 4 + size / 4 : s.last_frames == 0 ? 0 : -1;
    s.last_size = size;
}

} // namespace

namespace {

// Where an Opus block's frames stand on the timeline (the pre-skip before 0). Every Opus packet
// lasts a whole number of 2.5 ms steps from the track's first block, whose first frame is the
// first of the pre-skip; block times are rounded by the muxer (to the millisecond, or to a tick
// of a non-decimal scale), so the time is put back on that 120-frame grid.
int64_t opus_block_start(const Mkv_Sound& s, int64_t timestamp) {
    constexpr int64_t step = 120;
    const int64_t off = time_frames(timestamp, 48000) - s.origin;
    const int64_t q = (off >= 0 ? off + step / 2 : off - step / 2) / step;
    return q * step - s.pre_skip;
}

// An Opus track's first block time (the grid's origin) and, from its last block, the exact
// length: where that block's frames end, less its discard padding. False when the track has
// no block or the walk to its last one meets damage.
bool learn_opus_timing(Mkv_Sound& s, int64_t* total) {
    mkv::Block_Frame f;
    bool found = false;
    while (mkv::next_frame(s.mkv, &f) == Error::None)
        if (f.track == s.track && f.size > 0) {
            found = true;
            break;
        }
    if (!found) return false;
    s.origin = time_frames(f.timestamp, 48000);
    s.origin_time = f.timestamp;
    mkv::seek(s.mkv, uint64_t(INT64_MAX), s.track);
    int64_t end = -1;
    const bool self_delimited = s.opus->head.stream_count >= 2;
    Error e;
    while ((e = mkv::next_frame(s.mkv, &f)) == Error::None) {
        if (f.track != s.track || f.size == 0) continue;
        const int64_t n = opus::packet_samples(f.data, f.size, self_delimited);
        if (n <= 0) continue;
        const int64_t lace = f.timestamp == s.lace_time ? s.lace_before : 0;
        s.lace_time = f.timestamp;
        s.lace_before = lace + n;
        const int64_t drop =
            f.discard_padding > 0 ? int64_t(48000.0 * double(f.discard_padding) / 1e9 + 0.5) : 0;
        end = opus_block_start(s, f.timestamp) + lace + std::max<int64_t>(n - drop, 0);
    }
    s.lace_time = -1;
    s.lace_before = 0;
    mkv::seek(s.mkv, 0, s.track);
    if (end < 0 || e != Error::End_Of_Stream) return false;
    *total = end;
    return true;
}

} // namespace

// One block of the track into s.pcm (WAVE order): its frames, 0 when it yields none.
int64_t decode_block(Mkv_Sound& s, const mkv::Block_Frame& f) {
    const int64_t channels = s.info.channels;
    int64_t n = 0;
    if (s.opus) {
        opus::Packet_Context ctx = opus::context(*s.opus);
        n = opus::decode_packet(ctx, f.data, f.size);
        if (n <= 0) audio::damage_note(s.damage, s.position);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < channels; ++j)
                s.pcm[i * channels + j] = s.opus->pcm[i * channels + s.opus->permutation[j]];
        return n;
    }
    vorbis::Vorbis_Decoder& d = s.vorbis->dec;
    if (f.data[0] & 1) return 0; // a header packet
    if (vorbis::decode_packet(d, f.data, f.size, &n) != Error::None || n > s.pcm_cap) {
        audio::damage_note(s.damage, s.position);
        return 0;
    }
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
        const Error e = mkv::next_frame(s.mkv, &f);
        if (s.mkv.damaged > s.mkv_damage_seen) {
            // The reader passed over damage: the decoder starts afresh at the block after it,
            // whose place comes from its time.
            s.mkv_damage_seen = s.mkv.damaged;
            audio::damage_note(s.damage, s.position);
            if (s.opus) opus::packets_reset(*s.opus);
            else s.vorbis->dec.previous_size = 0;
            s.after_damage = s.position_known;
            s.position_known = false;
            s.lace_time = -1;
            s.last_size = 0;
            s.last_frames = -1;
        }
        if (e != Error::None) {
            s.ended = true;
            s.end = e == Error::Corrupt ? e : Error::End_Of_Stream;
            s.cut_short = s.mkv.cut_short;
            break;
        }
        if (f.track != s.track || f.size == 0) continue;
        if (s.vorbis) place_in_lace(s, f);
        int64_t n = decode_block(s, f);
        if (n <= 0) continue;
        if (f.discard_padding > 0) {
            const int64_t drop =
                int64_t(double(s.info.rate) * double(f.discard_padding) / 1e9 + 0.5);
            if (drop >= n) continue;
            n -= drop;
        }
        if (!s.position_known) {
            const int64_t was = s.position;
            if (s.opus) {
                s.position = opus_block_start(s, f.timestamp);
            } else {
                // Inside a block met after a seek the place is not known: its frames lie before
                // the target (the seek starts early by the longest block), so they go.
                if (s.lace_before < 0) continue;
                s.position =
                    s.lace_before + (f.timestamp == s.first_time
                                         ? 0
                                         : time_frames(f.timestamp, s.info.rate) - s.vorbis_origin);
            }
            s.position_known = true;
            if (s.after_damage) {
                // Frames lost become silence; a block that starts before where the frames
                // got to gives only its later frames.
                s.after_damage = false;
                const int64_t at = s.position;
                s.position = was;
                s.pcm_frames = n;
                s.pcm_pos = std::min(std::max<int64_t>(was - at, 0), n);
                s.gap = std::max<int64_t>(at - was, 0);
                return true;
            }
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

    // The first sound track whose decoder opens; a track whose headers make no decoder is passed
    // over like one of another coding, so a file where none opens goes to the system decoder.
    for (const mkv::Mkv_Track& t : s->mkv.tracks) {
        if (t.type != Track_Audio || t.unsupported_compression) continue;
        if (t.codec_id.view() == "A_OPUS") {
            if (Error e =
                    opus::packets_open(t.codec_private.data, t.codec_private.len, a, &s->opus);
                e != Error::None)
                continue;
            s->pre_skip = s->opus->head.pre_skip;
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
    s->pcm = base::mem_alloc_array<float>(a, size_t(s->pcm_cap * in.channels));
    if (!s->pcm) return fail(s, Error::Out_Of_Memory);
    if (s->vorbis) learn_vorbis_timing(*s);
    // The length: where the segment's time ends, on the timeline of the decoded frames.
    if (s->mkv.duration_ns > 0 && in.rate != 0) {
        const double at_end = s->mkv.duration_ns / 1e9 * double(in.rate);
        const double total =
            s->vorbis ? std::round(at_end) - double(s->vorbis_origin) : std::floor(at_end);
        if (total >= 0 && total < 9.2e18) {
            in.total_frames = int64_t(total);
            in.total_known = true;
        }
    }
    int64_t total = 0;
    // The segment's time is the sound's where the sound alone fills it (ffmpeg's is the
    // encoder's input, to the frame); a film's may run on after its sound: then, or without
    // one, the length is where the sound's last blocks end (block times stand within a
    // millisecond of the frames).
    if (s->vorbis && learn_vorbis_end(*s, &total) &&
        (!in.total_known || in.total_frames > total + (int64_t(in.rate) + 999) / 1000)) {
        in.total_frames = total;
        in.total_known = true;
    }
    if (s->opus && learn_opus_timing(*s, &total)) {
        in.total_frames = total;
        in.total_known = true;
    }
    // Damage the open's walks met is told when the reading reaches it; a file they found cut
    // short (its length then where the cut is) is told so from the start.
    s->mkv_damage_seen = s->mkv.damaged;
    s->cut_short = s->mkv.cut_short;
    *out = s;
    return Error::None;
}

} // namespace mkvsound
