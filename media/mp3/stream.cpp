// The MPEG audio stream: the probe, opening (leading and trailing tags, the first audio frame
// with its re-synchronisation, the info frame, the length with gapless trimming), the stream
// operations and the seek by the index, by the info frame's table or by estimate. Entry points
// in media/mp3/mp3.h; covered by media/mp3/test/stream_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "base/bytes.h"
#include "media/mp3/dsp.h"
#include "media/mp3/id3.h"
#include "media/mp3/mp3.h"

namespace mp3 {

namespace {

using audio::Error;

constexpr int max_probe_tags = 8;
constexpr int64_t probe_window = 65536;
constexpr int64_t first_frame_window = 1048576;
constexpr int max_resyncs = 8;
constexpr int max_trailing_rounds = 4;
constexpr uint32_t resync_mask = 0xFFFE0CCF; // what a following frame of the stream keeps
constexpr int64_t reservoir_lead = 512;      // main-data bytes decoded ahead of a seek target

Error read_i32(audio::Audio_Stream* st, int32_t*, int64_t, int64_t* frames);
Error read_f32(audio::Audio_Stream* st, float*, int64_t, int64_t* frames);
Error seek(audio::Audio_Stream* st, uint64_t frame);
int64_t position(audio::Audio_Stream* st);
void destroy(audio::Audio_Stream* st);

const audio::Audio_Stream_Ops ops = {read_i32, read_f32, seek, position, destroy};

bool has_bytes(audio::Source& s, int64_t at, const char* magic, int64_t n) {
    uint8_t b[16];
    return at >= 0 && audio::reader_read_at(s, at, b, n) == n &&
           std::memcmp(b, magic, size_t(n)) == 0;
}

// Cuts ID3v1 (with an extended block before it), Lyrics3 v2 and APE tags off the end, each only
// when it lies wholly after the audio start. The first ID3v1 block seen goes to *v1.
int64_t trailing_tags(audio::Source& s, int64_t start, int64_t end, uint8_t* v1, bool* have_v1) {
    for (int round = 0; round < max_trailing_rounds; ++round) {
        bool cut = false;
        if (end - id3v1_size >= start && has_bytes(s, end - id3v1_size, "TAG", 3)) {
            if (!*have_v1)
                *have_v1 = audio::reader_read_at(s, end - id3v1_size, v1, id3v1_size) == id3v1_size;
            end -= id3v1_size;
            cut = true;
            if (end - 227 >= start && has_bytes(s, end - 227, "TAG+", 4)) end -= 227;
        }
        uint8_t f[32];
        if (end - 15 >= start && audio::reader_read_at(s, end - 15, f, 15) == 15 &&
            std::memcmp(f + 6, "LYRICS200", 9) == 0 &&
            std::all_of(f, f + 6, [](uint8_t c) { return c >= '0' && c <= '9'; })) {
            int64_t size = 15;
            for (int i = 0; i < 6; ++i) size += (f[i] - '0') * int64_t(std::pow(10, 5 - i));
            if (end - size >= start) {
                end -= size;
                cut = true;
            }
        }
        if (end - 32 >= start && audio::reader_read_at(s, end - 32, f, 32) == 32 &&
            std::memcmp(f, "APETAGEX", 8) == 0) {
            int64_t size = base::load_le32(f + 12);
            if (base::load_le32(f + 20) & 0x80000000u) size += 32; // a header before the items
            if (size >= 32 && end - size >= start) {
                end -= size;
                cut = true;
            }
        }
        if (!cut) break;
    }
    return end;
}

// The sound's frames in decoder samples with the end padding cut out.
int64_t trim(const Mp3_Stream& s, int64_t n) {
    if (s.trim_end < s.trim_total && s.trim_end < n)
        n = s.trim_end + (n >= s.trim_total ? n - s.trim_total : 0);
    return n;
}

void set_length(Mp3_Stream& s) {
    const int64_t spf = s.first_header.samples;
    s.frame_count = s.vbr_frames;
    s.count_known = s.vbr_frames != 0;
    if (s.count_known && s.has_encoder_tag) {
        s.skip = s.encoder_delay + encoder_delay_extra;
        s.trim_total = s.frame_count * spf;
        s.trim_end = std::max<int64_t>(s.trim_total + encoder_delay_extra - s.encoder_padding, 0);
        if (s.trim_end >= s.trim_total) s.trim_end = s.trim_total = 0;
    }
    // Songs joined end to end (each with its own tags and info frame): the first info frame
    // counts the first song only, and audio goes on well past the bytes it counts. The frames
    // are then counted, the first song's delay and padding still taken out where they are.
    const int64_t audio_bytes = s.scan.end - s.first_frame;
    if (s.count_known && s.vbr_bytes != 0 && audio_bytes > int64_t(s.vbr_bytes) + joined_slack &&
        audio_bytes <= full_scan_limit) {
        scan_to(s, -1, unbounded);
        if (s.scan_complete && s.scanned > s.frame_count) s.frame_count = s.scanned;
    }
    if (!s.count_known && s.scan.end - s.first_frame <= full_scan_limit) {
        scan_to(s, -1, unbounded);
        s.frame_count = s.scanned;
        s.count_known = s.scan_complete;
    }
    audio::Audio_Info& in = s.info;
    if (s.count_known) {
        in.total_frames = std::max<int64_t>(trim(s, s.frame_count * spf) - s.skip, 0);
        in.total_known = true;
    } else if (s.first_frame < s.scan.end && s.first_header.bitrate >= 1) {
        double frame_bytes = double(s.first_header.bitrate) * 1000 * 0.125 * double(spf) /
                             double(s.first_header.rate);
        int64_t frames = int64_t(std::floor(double(s.scan.end - s.first_frame) / frame_bytes));
        in.total_frames = std::max<int64_t>(trim(s, frames * spf) - s.skip, 0);
    }
}

void reset_decoding(Mp3_Stream& s, int64_t offset, int64_t frame) {
    s.byte_pos = offset;
    s.gap_expected = true;
    s.next_frame = frame;
    s.frame_offset = -1;
    s.buffered_first = frame * s.first_header.samples;
    s.buffered_samples = s.delivered = 0;
    s.buffered_channels = 0;
    decoder_reset(s.dec);
}

// Where decoding starts for a seek when the index does not reach the target frame: a byte
// offset from the first audio frame by the info frame's tables, or by the bitrate.
double estimate_from_tables(const Mp3_Stream& s, int64_t target_frame) {
    const Mp3_Header& h = s.first_header;
    if (!s.count_known || s.frame_count == 0)
        return double(h.samples) * double(h.bitrate) * 125 / double(h.rate) * double(target_frame);
    const double p = std::min(double(target_frame) / double(s.frame_count), 1.0);
    if (s.vbri_toc.len > 0 && s.vbri_frames_per_entry > 0) {
        double entries = p * double(s.frame_count) / s.vbri_frames_per_entry;
        int64_t whole = std::min<int64_t>(int64_t(entries), s.vbri_toc.len);
        double off = 0;
        for (int64_t i = 0; i < whole; ++i) off += s.vbri_toc[i];
        if (whole < s.vbri_toc.len) off += (entries - double(whole)) * s.vbri_toc[whole];
        return off;
    }
    const int64_t audio_bytes = s.scan.end - s.first_frame;
    const double bytes =
        s.vbr_bytes != 0 && s.vbr_bytes <= audio_bytes + 4096 ? s.vbr_bytes : double(audio_bytes);
    if (!s.has_toc) return p * bytes;
    int i = std::min(int(100 * p), 99);
    double a = s.toc[i], b = i == 99 ? 256 : s.toc[i + 1];
    return ((100 * p - i) * (b - a) + a) / 256 * bytes;
}

// Walks the frames from index entry h to the target frame and picks where decoding restarts:
// two frames early (one for Layer II), and for Layer III early enough that the frames before
// the target hold a full bit reservoir of main data.
Error start_from_index(Mp3_Stream& s, int64_t h, int64_t target, int64_t* offset, int64_t* frame) {
    const int64_t first = h * index_step;
    int64_t offsets[max_seek_walk + 1], main_bytes[max_seek_walk + 1];
    int64_t at = s.index[h];
    for (int64_t i = first; i <= target; ++i) {
        int64_t o;
        Mp3_Header hd;
        if (i - first >= max_seek_walk || !sync_find(s.scan, at, unbounded, true, &o, &hd)) {
            if (s.scan_complete) {
                s.frame_count = s.scanned;
                s.count_known = true;
            }
            return Error::Seek_Failed;
        }
        offsets[i - first] = o;
        main_bytes[i - first] = hd.frame_bytes - 4 - (hd.has_crc ? 2 : 0) - side_info_bytes(hd);
        at = o + hd.frame_bytes;
    }
    int64_t start = std::max(target - (s.first_header.layer == 2 ? 1 : 2), first);
    if (s.first_header.layer == 3)
        for (; start > first; --start) {
            int64_t held = 0;
            for (int64_t i = start; i < target - 2; ++i) held += main_bytes[i - first];
            if (held >= reservoir_lead) break;
        }
    *offset = offsets[start - first];
    *frame = start;
    return Error::None;
}

// Where decoding starts for an estimated seek: `lead` bytes before the estimate, not before the
// first audio frame. An estimate past the audio starts past it too, so that no frame is found
// there and the seek counts the frames instead of taking the last ones to stand at the target;
// it is held within one lead past the end, which keeps it in range however far the target is.
int64_t estimate_start(const Mp3_Stream& s, int64_t target_frame, double lead) {
    const double audio_bytes = double(s.scan.end - s.first_frame);
    const double at = std::min(estimate_from_tables(s, target_frame), audio_bytes + lead);
    return s.first_frame + int64_t(std::max(at - lead, 0.0));
}

Error seek_to(Mp3_Stream& s, int64_t target) {
    const int64_t spf = s.first_header.samples;
    const int64_t tf = target / spf;
    if (s.count_known && tf >= s.frame_count) {
        reset_decoding(s, s.scan.end, s.frame_count);
        return s.frame_count * spf < target ? Error::Seek_Out_Of_Range : Error::None;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int64_t h = tf < index_step ? 0 : tf / index_step - 1;
        if (h >= s.index.len && !s.scan_complete) scan_to(s, h * index_step + 1, s.scan_budget);
        const bool by_index = h < s.index.len;
        int64_t offset, frame;
        if (by_index) {
            if (Error e = start_from_index(s, h, tf, &offset, &frame); e != Error::None) return e;
        } else if (s.scan_complete) {
            s.frame_count = s.scanned;
            s.count_known = true;
            return Error::Seek_Failed;
        } else {
            const double lead = 3.0 * double(std::max<int64_t>(s.first_header.frame_bytes, 400));
            offset = estimate_start(s, tf, lead);
            frame = std::max<int64_t>(tf - 3, 0);
        }
        reset_decoding(s, offset, frame);
        Error e = Error::None;
        while (s.next_frame <= tf && (e = decode_frame(s)) == Error::None) {}
        if (e == Error::None) {
            s.delivered = target - s.buffered_first;
            return Error::None;
        }
        if (e != Error::End_Of_Stream) return Error::Seek_Failed;
        if (by_index || attempt == 1) {
            s.pending = Error::End_Of_Stream;
            return Error::None;
        }
        s.scan_budget = unbounded; // the estimate ran past the end: count the frames instead
    }
    return Error::Seek_Failed;
}

Error seek(audio::Audio_Stream* st, uint64_t frame) {
    auto& s = *static_cast<Mp3_Stream*>(st);
    if (s.info.total_known && frame > uint64_t(s.info.total_frames))
        return Error::Seek_Out_Of_Range;
    s.pending = Error::None;
    const int64_t budget = s.scan_budget;
    // Without a known length any frame may be asked for; past 2^61 none can be there.
    constexpr uint64_t farthest = uint64_t(1) << 61;
    Error e = seek_to(s, decoder_sample(s, int64_t(std::min(frame, farthest))));
    s.scan_budget = budget;
    return e;
}

// The samples of the buffered frames, frame after frame, without the trimmed ones: `put`
// writes `run` samples of the buffered frame from sample `from` at output frame `at`.
template <class Put>
Error read_frames(Mp3_Stream& s, int64_t count, int64_t* frames, Put put) {
    const int64_t want = count / int64_t(s.info.channels);
    int64_t got = 0;
    const bool trimming = s.trim_end < s.trim_total;
    while (got < want) {
        const int64_t left = s.buffered_samples - s.delivered;
        if (s.frame_offset < 0 || left <= 0) {
            if (s.pending != Error::None) break;
            if (Error e = decode_frame(s); e != Error::None) {
                s.pending = e;
                break;
            }
            if (s.frame_damaged || s.frame_after_gap || s.frame_crc_failed)
                audio::damage_note(s.damage, std::max<int64_t>(s.buffered_first - s.skip, 0));
            continue;
        }
        const int64_t at = s.buffered_first + s.delivered;
        if (at < s.skip) {
            s.delivered += std::min(s.skip - at, left);
            continue;
        }
        if (trimming && at >= s.trim_end && at < s.trim_total) {
            s.delivered += std::min(s.trim_total - at, left);
            continue;
        }
        int64_t run = std::min(left, want - got);
        if (trimming && at < s.trim_end) run = std::min(run, s.trim_end - at);
        put(s.delivered, run, got);
        s.delivered += run;
        got += run;
    }
    *frames = got;
    return got > 0 ? Error::None : s.pending;
}

// The value of channel c (of the stream's channels) at sample i of the buffered frame.
inline float sample_at(const Mp3_Stream& s, int64_t i, uint32_t c) {
    const float* l = s.dec.out[0];
    const float* r = s.dec.out[1];
    if (s.info.channels == 1) return s.buffered_channels == 2 ? (l[i] + r[i]) * 0.5f : l[i];
    return s.buffered_channels == 2 && c == 1 ? r[i] : l[i];
}

Error read_i32(audio::Audio_Stream* st, int32_t* out, int64_t count, int64_t* frames) {
    auto& s = *static_cast<Mp3_Stream*>(st);
    const uint32_t nch = s.info.channels;
    return read_frames(s, count, frames, [&](int64_t from, int64_t run, int64_t at) {
        int32_t* o = out + at * nch;
        for (int64_t i = from; i < from + run; ++i)
            for (uint32_t c = 0; c < nch; ++c) {
                const double v = std::round(double(sample_at(s, i, c)) * 8388608.0);
                *o++ = int32_t(std::clamp(v, -8388608.0, 8388607.0));
            }
    });
}

Error read_f32(audio::Audio_Stream* st, float* out, int64_t count, int64_t* frames) {
    auto& s = *static_cast<Mp3_Stream*>(st);
    const uint32_t nch = s.info.channels;
    return read_frames(s, count, frames, [&](int64_t from, int64_t run, int64_t at) {
        float* o = out + at * nch;
        if (nch == 2 &&
            s.buffered_channels == 2) { // the common case, without the per-sample choice
            const float* l = s.dec.out[0];
            const float* r = s.dec.out[1];
            for (int64_t i = from; i < from + run; ++i) {
                *o++ = l[i];
                *o++ = r[i];
            }
            return;
        }
        for (int64_t i = from; i < from + run; ++i)
            for (uint32_t c = 0; c < nch; ++c) *o++ = sample_at(s, i, c);
    });
}

int64_t position(audio::Audio_Stream* st) {
    const auto& s = *static_cast<Mp3_Stream*>(st);
    const int64_t p = s.frame_offset >= 0 && s.buffered_samples > 0
                          ? s.buffered_first + s.delivered
                          : s.first_header.samples * s.next_frame;
    if (p <= s.skip) return 0;
    if (s.trim_end < s.trim_total && p > s.trim_end)
        return p - s.skip - (std::min(p, s.trim_total) - s.trim_end);
    return p - s.skip;
}

void destroy(audio::Audio_Stream* st) {
    auto* s = static_cast<Mp3_Stream*>(st);
    const base::Allocator a = s->allocator;
    base::array_free(s->index);
    base::array_free(s->vbri_toc);
    if (s->frame) base::mem_free(a, s->frame, size_t(max_frame + frame_zero_pad));
    audio::source_destroy(s->source);
    audio::metadata_destroy(s->metadata);
    s->~Mp3_Stream();
    base::mem_free(a, s, sizeof(Mp3_Stream));
}

Error fail(Mp3_Stream* s, Error e) {
    destroy(s);
    return e;
}

} // namespace

int64_t decoder_sample(const Mp3_Stream& s, int64_t frame) {
    int64_t target = frame + s.skip;
    if (s.trim_end < s.trim_total && target >= s.trim_end) target += s.trim_total - s.trim_end;
    return target;
}

bool probe(audio::Source& source) {
    if (!audio::source_learn_size(source)) return false;
    int64_t at = 0;
    for (int i = 0; i < max_probe_tags; ++i) {
        audio::Id3v2_Header h;
        if (!audio::id3v2_header_at(source, at, &h)) break;
        at += h.total;
    }
    Mp3_Scanner sc{&source, source.size, 0, 0};
    int64_t off;
    Mp3_Header h;
    if (!sync_find(sc, at, probe_window, false, &off, &h)) return false;
    sc.locked = h.word;
    int64_t next = off + h.frame_bytes;
    for (int k = 0; k < 2 && next < source.size - 4; ++k) {
        Mp3_Header n;
        if (!frame_header_at(sc, next, true, &n)) return false;
        next += n.frame_bytes;
    }
    return true;
}

Error open(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out) {
    *out = nullptr;
    if (!probe(source)) {
        audio::source_destroy(source);
        return Error::Not_Recognised;
    }
    tables_init();
    void* mem = base::mem_alloc(a, sizeof(Mp3_Stream), alignof(Mp3_Stream));
    if (!mem) {
        audio::source_destroy(source);
        return Error::Out_Of_Memory;
    }
    auto* s = new (mem) Mp3_Stream;
    s->source = source;
    s->allocator = a;
    s->ops = &ops;
    audio::metadata_init(s->metadata, a);
    s->vbri_toc.alloc = s->index.alloc = a;
    s->frame = static_cast<uint8_t*>(base::mem_alloc(a, size_t(max_frame + frame_zero_pad), 1));
    if (!s->frame) return fail(s, Error::Out_Of_Memory);

    s->audio_start = read_id3v2(s->source, s->metadata, s->skip_tags, s->skip_pictures);
    uint8_t v1[id3v1_size];
    bool have_v1 = false;
    const int64_t end = trailing_tags(s->source, s->audio_start, s->source.size, v1, &have_v1);
    if (have_v1 && !s->skip_tags) add_id3v1(s->metadata, v1);
    s->scan = {&s->source, end, 0, 0};

    int64_t off;
    Mp3_Header h;
    if (!sync_find(s->scan, s->audio_start, first_frame_window, false, &off, &h))
        return fail(s, Error::Not_Recognised);
    bool info = false;
    for (int resyncs = 0;; ++resyncs) {
        if ((info = parse_vbri(*s, off, h))) break;
        const int64_t next = off + h.frame_bytes;
        uint8_t b[4];
        Mp3_Header n;
        if (next + 4 > end || audio::reader_read_at(s->source, next, b, 4) != 4 ||
            !header_parse(base::load_be32(b), &n) || !((n.word ^ h.word) & resync_mask) ||
            resyncs == max_resyncs)
            break;
        // The following frame is of another stream: this sync was false. Without a later frame
        // the first one stays.
        int64_t again;
        if (!sync_find(s->scan, next, first_frame_window, false, &again, &n)) break;
        off = again;
        h = n;
    }
    // An info frame carries no audio: the sound starts with the frame after it.
    if (info && !sync_find(s->scan, off + h.frame_bytes, first_frame_window, false, &off, &h))
        return fail(s, Error::Not_Recognised);
    s->first_frame = off;
    s->first_header = h;
    s->scan.locked = h.word;
    s->scan_offset = off;
    reset_decoding(*s, off, 0);
    set_length(*s);

    audio::Audio_Info& in = s->info;
    in.container = audio::Container_Mpeg;
    in.codec = h.layer == 3 ? audio::Codec_Mp3 : h.layer == 2 ? audio::Codec_Mp2 : audio::Codec_Mp1;
    in.rate = uint32_t(h.rate);
    in.channels = uint32_t(h.channels);
    in.bits = in.source_bits = 24;
    in.channel_mask = audio::default_channel_mask(in.channels);
    in.format_tag = uint32_t(h.layer);
    *out = s;
    return Error::None;
}

Error open_source(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out) {
    return open(std::move(source), a, out);
}

Error open_strict(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out) {
    const Error e = open(std::move(source), a, out);
    if (e == Error::None) static_cast<Mp3_Stream*>(*out)->reject_crc = 1;
    return e;
}

} // namespace mp3
