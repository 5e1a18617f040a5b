// The Ogg Opus stream: opening (the first Opus logical stream, "OpusHead" and "OpusTags"), the
// start offset from the first page's granule, the length from the last granule, packets decoded
// one at a time with the pre-skip dropped and the end trimmed, reads as floats or 24-bit
// integers in WAVE channel order, and seeks by granule bisection with 80 ms of pre-roll.
// Entry points in media/opus/opus.h; covered by media/opus/test/decode_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "media/opus/opus.h"

namespace opus {

namespace {

using audio::Error;

const audio::Audio_Stream_Ops opus_ops = {read_i32, read_f32, seek, position, destroy};

const uint8_t* bytes_of(std::string_view v) { return reinterpret_cast<const uint8_t*>(v.data()); }

int32_t to_i24(float x) {
    const float v = x * 8388608.0f;
    if (!(v > -8388608.0f)) return v != v ? 0 : -8388608;
    if (v >= 8388607.0f) return 8388607;
    return int32_t(std::lround(v));
}

void reset_decoders(Stream& s) {
    for (int64_t i = 0; i < s.dec.decoder_count; ++i)
        decoder_init(s.dec.decoders[i], s.dec.decoders[i].channels);
}

void empty_buffer(Stream& s) {
    s.buffered = s.read_pos = s.buf_start = s.buf_end = 0;
    s.silent = false;
    s.held = 0;
    s.last_samples = 0; // an empty packet before any decoded one stands for nothing
    s.gaps_seen = s.reader.gaps;
}

void rewind(Stream& s) {
    ogg::reader_restart(s.reader, s.serial, s.data_start);
    reset_decoders(s);
    empty_buffer(s);
    s.skip_until = s.dec.head.pre_skip;
    s.pending = Error::None;
}

int64_t first_packet_samples(const Stream& s, std::string_view packet) {
    if (packet.empty()) return 0;
    return packet_samples(bytes_of(packet), int64_t(packet.size()), s.dec.head.stream_count >= 2);
}

// The frames a packet takes on the timeline, as its decode plays them: its table of contents'
// count, and for an empty packet as many as the packet before it (previous, 0 at the first).
int64_t packet_span(const Stream& s, std::string_view packet, int64_t& previous) {
    const int64_t n = packet.empty() ? previous : first_packet_samples(s, packet);
    if (n > 0) previous = n;
    return std::max<int64_t>(n, 0);
}

void scan_start_granule(Stream& s) {
    ogg::reader_restart(s.reader, s.serial, s.data_start);
    int64_t sum = 0, previous = 0;
    for (int64_t i = 0; i < start_scan_packets; ++i) {
        std::string_view packet;
        int64_t granule = -1;
        bool last = false;
        if (ogg::next_packet(s.reader, &packet, &granule, &last) != Error::None) return;
        sum += packet_span(s, packet, previous);
        if (granule == -1) continue;
        if (sum < granule) s.start_offset = granule - sum;
        return;
    }
}

// After pages were lost, where the packet just read begins on the timeline: its page's granule
// less the frames of that packet and of the packets after it that end on the page (those the
// reader holds); -1 when the page gives no granule.
int64_t start_after_gap(const Stream& s, std::string_view packet) {
    const ogg::Reader& r = s.reader;
    if (r.page.granule < 0) return -1;
    int64_t sum = first_packet_samples(s, packet);
    int64_t begin = r.body_used, at = r.body_used;
    for (int64_t i = r.lacing_index; i < r.page.segment_count; ++i) {
        at += r.page.lacing[i];
        if (r.page.lacing[i] == 255) continue;
        sum += first_packet_samples(
            s, std::string_view(reinterpret_cast<const char*>(r.body + begin), size_t(at - begin)));
        begin = at;
    }
    if (begin != at) return -1; // the page's granule counts only packets that end on it
    return r.page.granule - s.start_offset - sum;
}

// The most silence one gap becomes (a minute): a granule beyond it is taken as damaged itself.
constexpr int64_t max_gap = 60 * 48000;

// Makes the buffer a run of n silent frames after the current end.
void buffer_silence(Stream& s, int64_t n) {
    s.buf_start = s.buf_end;
    s.buf_end = s.buf_start + n;
    s.buffered = n;
    s.read_pos = 0;
    s.silent = true;
}

Error decode_next_packet(Stream& s) {
    for (;;) {
        std::string_view packet;
        int64_t granule = -1;
        bool last = false;
        int64_t n = 0;
        if (s.held > 0) { // a packet decoded behind the silence of a gap
            n = s.held;
            granule = s.held_granule;
            last = s.held_last;
            s.held = 0;
        } else {
            Error e = ogg::next_packet(s.reader, &packet, &granule, &last);
            if (e != Error::None) return e;
            if (packet.empty()) {
                audio::damage_note(s.damage, s.buf_end - s.dec.head.pre_skip);
                if (s.last_samples <= 0) continue;
                buffer_silence(s, s.last_samples);
                return Error::None;
            }
            // Lost pages (a sequence gap, or a page whose checksum failed) keep their time as
            // silence, measured by the granule of the page the reading picked up on.
            int64_t lost = 0;
            if (s.reader.gaps != s.gaps_seen) {
                s.gaps_seen = s.reader.gaps;
                audio::damage_note(s.damage, s.buf_end - s.dec.head.pre_skip);
                const int64_t start = start_after_gap(s, packet);
                if (start > s.buf_end) lost = std::min(start - s.buf_end, max_gap);
                reset_decoders(s);
            }
            Packet_Context ctx = context(s.dec);
            n = decode_packet(ctx, bytes_of(packet), int64_t(packet.size()));
            if (n <= 0) {
                // A packet the decoder refuses plays as silence of the length its table of
                // contents gives.
                audio::damage_note(s.damage, s.buf_end - s.dec.head.pre_skip);
                const int64_t refused = first_packet_samples(s, packet);
                if (refused > 0) {
                    lost += refused;
                    s.last_samples = refused;
                }
                n = 0;
            }
            if (lost > 0) {
                s.held = n;
                s.held_granule = granule;
                s.held_last = last;
                buffer_silence(s, lost);
                return Error::None;
            }
            if (n == 0) continue;
        }
        s.silent = false;
        s.last_samples = n;
        s.buf_start = s.buf_end;
        s.buf_end = s.buf_start + n;
        s.buffered = n;
        s.read_pos = 0;
        if (last && granule >= 0) {
            const int64_t g = granule - s.start_offset;
            if (g < s.buf_end) {
                s.buf_end = std::max(s.buf_start, g);
                s.buffered = s.buf_end - s.buf_start;
            }
        }
        if (s.buffered > 0) return Error::None;
    }
}

template <class T, class Convert>
Error read_frames(Stream& s, T* dst, int64_t len, int64_t* frames, Convert convert) {
    *frames = 0;
    const int64_t ch = s.dec.head.channels;
    const int64_t wanted = len / ch;
    if (wanted < 1) return Error::None;
    int64_t done = 0;
    while (done < wanted) {
        if (s.read_pos >= s.buffered) {
            if (s.pending != Error::None) break;
            const Error e = decode_next_packet(s);
            if (e != Error::None) {
                s.pending = e;
                break;
            }
            continue;
        }
        const int64_t at = s.buf_start + s.read_pos;
        if (at < s.skip_until) {
            s.read_pos += std::min(s.buffered - s.read_pos, s.skip_until - at);
            continue;
        }
        int64_t n = std::min(s.buffered - s.read_pos, wanted - done);
        if (s.end >= 0) {
            if (at >= s.end) {
                s.pending = Error::End_Of_Stream;
                break;
            }
            n = std::min(n, s.end - at);
        }
        const float* src = s.dec.pcm + s.read_pos * ch;
        T* out = dst + done * ch;
        if (s.silent) {
            std::fill(out, out + n * ch, convert(0.0f));
        } else if (std::is_same_v<T, float> && ch <= 2) {
            // Mono and stereo keep their order: the floats as they are.
            std::memcpy(out, src, sizeof(float) * size_t(n * ch));
        } else {
            for (int64_t i = 0; i < n; ++i)
                for (int64_t j = 0; j < ch; ++j)
                    out[i * ch + j] = convert(src[i * ch + s.dec.permutation[j]]);
        }
        s.read_pos += n;
        done += n;
    }
    if (s.pending == Error::End_Of_Stream) ogg::junk_note(s.reader, s.damage, position(&s));
    *frames = done;
    return done > 0 ? Error::None : s.pending;
}

// The first Opus stream of the link that begins at `start` (0: the file's first).
Error open_stream(Stream& s, int64_t start) {
    ogg::Stream_Info infos[ogg::max_streams];
    int count = 0;
    Error e = ogg::streams_probe(s.reader, infos, &count, start);
    if (e != Error::None) return e;
    const ogg::Stream_Info* info = nullptr;
    for (int i = 0; i < count && !info; ++i)
        if (infos[i].codec == ogg::Codec::Opus) info = &infos[i];
    if (!info) return Error::Not_Recognised;
    s.serial = info->serial;
    ogg::reader_restart(s.reader, s.serial, info->offset);
    std::string_view packet;
    int64_t granule = -1;
    bool last = false;
    if (ogg::next_packet(s.reader, &packet, &granule, &last) != Error::None)
        return Error::Truncated;
    e = parse_head(bytes_of(packet), int64_t(packet.size()), s.dec.head);
    if (e != Error::None) return e;
    if (ogg::next_packet(s.reader, &packet, &granule, &last) != Error::None)
        return Error::Truncated;
    if (packet.size() < 8 || packet.substr(0, 8) != "OpusTags") return Error::Bad_Header;
    if (start == 0) ogg::read_comments(packet.substr(8), s.metadata, false);
    s.data_start = s.reader.next_page;
    e = packets_init(s.dec, s.allocator);
    if (e != Error::None) return e;
    audio::Audio_Info& in = s.info;
    in.container = audio::Container_Ogg;
    in.codec = audio::Codec_Opus;
    in.rate = 48000;
    in.channels = uint32_t(s.dec.head.channels);
    in.bits = in.source_bits = 24;
    in.channel_mask = channel_mask(s.dec.head);
    scan_start_granule(s);
    int64_t last_granule = -1;
    if (ogg::last_granule(s.reader, s.serial, &last_granule) && last_granule >= 0) {
        s.end = std::max(s.dec.head.pre_skip, last_granule - s.start_offset);
        in.total_frames = s.end - s.dec.head.pre_skip;
        in.total_known = true;
    }
    rewind(s);
    return Error::None;
}

} // namespace

audio::Error packets_init(Packets& p, const base::Allocator& a) {
    p.allocator = a;
    p.decoder_count = p.head.stream_count;
    p.decoders = base::mem_alloc_array<Decoder>(a, size_t(p.decoder_count));
    if (!p.decoders) {
        p.decoder_count = 0;
        return Error::Out_Of_Memory;
    }
    for (int64_t i = 0; i < p.decoder_count; ++i) {
        new (&p.decoders[i]) Decoder;
        decoder_init(p.decoders[i], i < p.head.coupled_count ? 2 : 1);
    }
    p.scratch = base::mem_alloc_array<float>(a, size_t(scratch_len));
    p.pcm = base::mem_alloc_array<float>(a, size_t(p.head.channels * max_packet_samples));
    if (!p.scratch || !p.pcm) return Error::Out_Of_Memory;
    channel_map_init(p.head, p.permutation);
    p.gain =
        p.head.output_gain == 0 ? 1.0f : float(std::pow(10.0, double(p.head.output_gain) / 5120.0));
    return Error::None;
}

void packets_free(Packets& p) {
    const base::Allocator& a = p.allocator;
    if (p.decoders) {
        for (int64_t i = 0; i < p.decoder_count; ++i) p.decoders[i].~Decoder();
        base::mem_free_array(a, p.decoders, size_t(p.decoder_count));
    }
    base::mem_free_array(a, p.scratch, size_t(scratch_len));
    base::mem_free_array(a, p.pcm, size_t(p.head.channels * max_packet_samples));
    p.decoders = nullptr;
    p.decoder_count = 0;
    p.scratch = p.pcm = nullptr;
}

void packets_reset(Packets& p) {
    for (int64_t i = 0; i < p.decoder_count; ++i)
        decoder_init(p.decoders[i], p.decoders[i].channels);
}

audio::Error packets_open(const uint8_t* head, int64_t len, const base::Allocator& a,
                          Packets** out) {
    *out = nullptr;
    void* mem = base::mem_alloc(a, sizeof(Packets), alignof(Packets));
    if (!mem) return Error::Out_Of_Memory;
    auto* p = new (mem) Packets;
    p->allocator = a;
    Error e = parse_head(head, len, p->head);
    if (e == Error::None) e = packets_init(*p, a);
    if (e != Error::None) {
        packets_close(p);
        return e;
    }
    *out = p;
    return Error::None;
}

void packets_close(Packets* p) {
    if (!p) return;
    const base::Allocator a = p->allocator;
    packets_free(*p);
    p->~Packets();
    base::mem_free(a, p, sizeof(Packets));
}

uint32_t channel_mask(const Head& h) {
    static constexpr uint32_t masks[9] = {0, 4, 3, 7, 51, 55, 63, 1807, 1599};
    if (h.mapping_family > 1 || h.channels > 8) return 0;
    return masks[h.channels];
}

void channel_map_init(const Head& head, uint8_t* permutation) {
    static const uint8_t orders[9][8] = {{},
                                         {0},
                                         {0, 1},
                                         {0, 2, 1},
                                         {0, 1, 2, 3},
                                         {0, 2, 1, 3, 4},
                                         {0, 2, 1, 5, 3, 4},
                                         {0, 2, 1, 6, 5, 3, 4},
                                         {0, 2, 1, 7, 5, 6, 3, 4}};
    for (int i = 0; i < max_channels; ++i) permutation[i] = uint8_t(i);
    if (head.mapping_family == 1 && head.channels <= 8)
        for (int i = 0; i < head.channels; ++i) permutation[i] = orders[head.channels][i];
}

namespace {

// A stream over `reading` (the file's source, or a chain's first link's), not yet open.
Stream* stream_new(audio::Source source, audio::Source* reading, const base::Allocator& a) {
    void* mem = base::mem_alloc(a, sizeof(Stream), alignof(Stream));
    if (!mem) return nullptr;
    auto* s = new (mem) Stream;
    s->source = source;
    s->allocator = a;
    s->ops = &opus_ops;
    audio::metadata_init(s->metadata, a);
    ogg::reader_init(s->reader, reading ? *reading : s->source, a);
    s->has_reader = true;
    return s;
}

// A later link of a chained file, reading through the first link's source.
Error open_link(void* first, int64_t start, audio::Audio_Stream** out) {
    Stream& f = *static_cast<Stream*>(first);
    *out = nullptr;
    Stream* s = stream_new(audio::Source{}, &f.source, f.allocator);
    if (!s) return Error::Out_Of_Memory;
    ogg::reader_share_end(s->reader, f.reader);
    const Error e = open_stream(*s, start);
    if (e != Error::None) {
        destroy(s);
        return e;
    }
    *out = s;
    return Error::None;
}

} // namespace

audio::Error open_source(audio::Source source, const base::Allocator& a,
                         audio::Audio_Stream** out) {
    *out = nullptr;
    Stream* s = stream_new(source, nullptr, a);
    if (!s) {
        audio::source_destroy(source);
        return Error::Out_Of_Memory;
    }
    const Error e = open_stream(*s, 0);
    if (e != Error::None) {
        destroy(s);
        return e;
    }
    *out = s;
    // Files played one after another (`cat a.opus b.opus`) play as one stream.
    ogg::Chain_Link chain{&s->source, a, s->serial, s->data_start, s, open_link};
    chain.pages_end = s->reader.pages_end;
    return ogg::chain_links(chain, out);
}

audio::Error read_f32(audio::Audio_Stream* st, float* dst, int64_t len, int64_t* frames) {
    return read_frames(*static_cast<Stream*>(st), dst, len, frames, [](float x) { return x; });
}

audio::Error read_i32(audio::Audio_Stream* st, int32_t* dst, int64_t len, int64_t* frames) {
    return read_frames(*static_cast<Stream*>(st), dst, len, frames, to_i24);
}

audio::Error seek(audio::Audio_Stream* st, uint64_t frame) {
    Stream& s = *static_cast<Stream*>(st);
    if (s.info.total_known && frame > uint64_t(s.info.total_frames))
        return Error::Seek_Out_Of_Range;
    s.pending = Error::None;
    empty_buffer(s);
    const int64_t t = int64_t(frame) + s.dec.head.pre_skip;
    if (t - seek_preroll > s.start_offset) {
        int64_t page = 0, g = -1;
        ogg::bisect_granule(s.reader, s.serial, s.data_start, s.start_offset + t - seek_preroll,
                            &page, &g);
        if (g > s.start_offset) {
            ogg::reader_restart(s.reader, s.serial, page);
            // Counted as the decode from this page plays them: an empty packet before the
            // page's first decoded one is passed over.
            int64_t sum = 0, previous = 0;
            for (int64_t i = 0; i < seek_scan_packets; ++i) {
                std::string_view packet;
                int64_t granule = -1;
                bool last = false;
                if (ogg::next_packet(s.reader, &packet, &granule, &last) != Error::None) break;
                sum += packet_span(s, packet, previous);
                if (granule == -1) continue;
                if (s.reader.page.offset == page && g - s.start_offset >= sum) {
                    ogg::reader_restart(s.reader, s.serial, page);
                    reset_decoders(s);
                    s.buf_start = s.buf_end = g - sum - s.start_offset;
                    s.skip_until = t;
                    s.gaps_seen = s.reader.gaps;
                    return Error::None;
                }
                break;
            }
        }
    }
    rewind(s);
    s.skip_until = t;
    return Error::None;
}

int64_t position(audio::Audio_Stream* st) {
    const Stream& s = *static_cast<Stream*>(st);
    int64_t p = s.read_pos < s.buffered ? s.buf_start + s.read_pos : s.buf_end;
    p = std::max(p, s.skip_until);
    if (s.end >= 0 && s.end < p) p = s.end;
    return std::max<int64_t>(0, p - s.dec.head.pre_skip);
}

void destroy(audio::Audio_Stream* st) {
    Stream* s = static_cast<Stream*>(st);
    const base::Allocator a = s->allocator;
    if (s->has_reader) ogg::reader_destroy(s->reader);
    packets_free(s->dec);
    audio::source_destroy(s->source);
    audio::metadata_destroy(s->metadata);
    s->~Stream();
    base::mem_free(a, s, sizeof(Stream));
}

} // namespace opus
