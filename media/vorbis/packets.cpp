// The Vorbis stream: the decoder's buffers and windows (made once when it opens), the Ogg
// opener with the start trim and the end found from the granule positions, packets turned into
// blocks of samples, the read and position operations, and seeking by bisection over the
// granules with a primed decoder (or, failing that, decoding from the start).
// Entry points in media/vorbis/vorbis.h and decode.h; covered by
// media/vorbis/test/stream_test.cpp and media/vorbis/test/decode_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

#include "media/vorbis/decode.h"
#include "media/vorbis/vorbis.h"
#include <numbers>

namespace vorbis {

namespace {

// Returns null when the allocation fails, without touching memory; alloc_buffers tests its results
// together rather than after each call. Clearing the bytes gives 0.0f for float as well as 0 for
// the integer types.
template <class T>
T* zeroed(const base::Allocator& a, int64_t n) {
    T* p = base::mem_alloc_array<T>(a, size_t(n));
    if (p) std::memset(p, 0, size_t(n) * sizeof(T));
    return p;
}

} // namespace

// The sine is squared and put through a second sine, so the squares of a value and of its mirror
// image add up to 1, which overlap-add needs when the window is applied both before and after the
// transform. For m = 2 the values are about 0.228 and 0.974, and 0.052 + 0.948 = 1.
void slope(float* out, int64_t m) {
    for (int64_t i = 0; i < m; ++i) {
        double s = std::sin((double(i) + 0.5) / double(m) * std::numbers::pi / 2);
        out[i] = float(std::sin(std::numbers::pi / 2 * s * s));
    }
}

// Needs ident and setup already parsed, since the sizes come from the channel count and the two
// block sizes. On false, whatever was made stays in the record for decoder_release.
bool alloc_buffers(Vorbis_Decoder& d) {
    const base::Allocator& a = d.allocator;
    const int64_t ch = d.ident.channels, b0 = d.ident.blocksize_0, b1 = d.ident.blocksize_1;
    d.half_long = b1 / 2;
    if (!mdct_init(d.mdct[0], b0, a) || !mdct_init(d.mdct[1], b1, a)) return false;
    d.spectrum = zeroed<float>(a, ch * d.half_long);
    d.blocks[0] = zeroed<float>(a, ch * b1);
    d.blocks[1] = zeroed<float>(a, ch * b1);
    d.imdct_scratch = zeroed<float>(a, b1);
    d.residue_scratch = zeroed<float>(a, ch * d.half_long);
    d.class_scratch = zeroed<uint8_t>(a, ch * d.half_long);
    d.output = zeroed<float>(a, ch * d.half_long);
    const int64_t lens[3] = {b0 / 2, b1 / 2, b1 / 2};
    for (int k = 0; k < 3; ++k) {
        d.rise[k] = zeroed<float>(a, lens[k]);
        d.fall[k] = zeroed<float>(a, lens[k]);
    }
    if (!d.spectrum || !d.blocks[0] || !d.blocks[1] || !d.imdct_scratch || !d.residue_scratch ||
        !d.class_scratch || !d.output || !d.rise[0] || !d.fall[0] || !d.rise[1] || !d.fall[1] ||
        !d.rise[2] || !d.fall[2])
        return false;
    // Only rise 0 and rise 2 are computed from the slope function; rise 1 is pieced together from
    // rise 0, so rise 0 has to be filled first.
    slope(d.rise[0], b0 / 2);
    slope(d.rise[2], b1 / 2);
    // A long block next to a short one: flat, then the short slope, then flat.
    const int64_t flat = b1 / 4 - b0 / 4;
    // With blocks of 256 and 2048, flat is 512 - 64 = 448: entries 0 to 447 are 0, entries 448 to
    // 575 carry the 128 values of the short slope, and entries 576 to 1023 are 1. With equal block
    // sizes flat is 0 and the whole half is the slope.
    for (int64_t i = 0; i < b1 / 2; ++i) {
        int64_t j = i - flat;
        d.rise[1][i] = j < 0 ? 0.0f : j < b0 / 2 ? d.rise[0][j] : 1.0f;
    }
    // Each fall is its rise read backwards, so this runs after all three rises are complete.
    for (int k = 0; k < 3; ++k)
        for (int64_t i = 0; i < lens[k]; ++i) d.fall[k][i] = d.rise[k][lens[k] - 1 - i];
    d.current_block = 0;
    d.previous_size = 0;
    return true;
}

// The sizes given back are worked out again from ident and must equal those alloc_buffers asked
// for, so ident must not change while the buffers live. The pointers are cleared afterwards, and
// mdct_destroy resets its own records.
void decoder_release(Vorbis_Decoder& d) {
    const base::Allocator& a = d.allocator;
    const int64_t ch = d.ident.channels, b0 = d.ident.blocksize_0, b1 = d.ident.blocksize_1;
    setup_destroy(d.setup, a);
    mdct_destroy(d.mdct[0], a);
    mdct_destroy(d.mdct[1], a);
    const int64_t lens[3] = {b0 / 2, b1 / 2, b1 / 2};
    for (int k = 0; k < 3; ++k) {
        base::mem_free_array(a, d.rise[k], size_t(lens[k]));
        base::mem_free_array(a, d.fall[k], size_t(lens[k]));
        d.rise[k] = d.fall[k] = nullptr;
    }
    base::mem_free_array(a, d.spectrum, size_t(ch * (b1 / 2)));
    base::mem_free_array(a, d.blocks[0], size_t(ch * b1));
    base::mem_free_array(a, d.blocks[1], size_t(ch * b1));
    base::mem_free_array(a, d.imdct_scratch, size_t(b1));
    base::mem_free_array(a, d.residue_scratch, size_t(ch * (b1 / 2)));
    base::mem_free_array(a, d.class_scratch, size_t(ch * (b1 / 2)));
    base::mem_free_array(a, d.output, size_t(ch * (b1 / 2)));
    d.spectrum = d.imdct_scratch = d.residue_scratch = d.output = nullptr;
    d.blocks[0] = d.blocks[1] = nullptr;
    d.class_scratch = nullptr;
}

namespace {

using audio::Error;

// The initialisers are positional, so their order must follow the members of Audio_Stream_Ops.
const audio::Audio_Stream_Ops vorbis_ops = {read_i32, read_f32, seek, position, destroy};

const uint8_t* bytes_of(std::string_view v) { return reinterpret_cast<const uint8_t*>(v.data()); }

// Takes over the source only when it succeeds: on null the caller still has to dispose of it, as
// open_source does. The decoder gets its allocator here because packets_close runs decoder_release
// even on a stream whose headers were refused.
Stream* stream_new(audio::Source source, const base::Allocator& a) {
    void* mem = base::mem_alloc(a, sizeof(Stream), alignof(Stream));
    if (!mem) return nullptr;
    std::memset(mem, 0, sizeof(Stream));
    auto* s = new (mem) Stream;
    s->source = source;
    s->allocator = a;
    s->dec.allocator = a;
    s->ops = &vorbis_ops;
    audio::metadata_init(s->metadata, a);
    return s;
}

// Vorbis channel order to WAVE order for 3, 5, 6, 7 and 8 channels.
void build_permutation(Stream& s) {
    // Row ch gives, for each output channel, the decoded channel it is taken from. With 6
    // channels, output 3 (the LFE in WAVE order) comes from decoded channel 5, where Vorbis puts
    // it. Above 8 channels the order is left as decoded.
    static const uint8_t orders[9][8] = {{},
                                         {0},
                                         {0, 1},
                                         {0, 2, 1},
                                         {0, 1, 2, 3},
                                         {0, 2, 1, 3, 4},
                                         {0, 2, 1, 5, 3, 4},
                                         {0, 2, 1, 6, 5, 3, 4},
                                         {0, 2, 1, 7, 5, 6, 3, 4}};
    int64_t ch = s.dec.ident.channels;
    for (int64_t j = 0; j < ch; ++j) s.permutation[j] = ch <= 8 ? orders[ch][j] : uint8_t(j);
}

bool comment_header(std::string_view p) {
    return p.size() >= 7 && p.substr(0, 7) == std::string_view("\x03vorbis", 7);
}

// The three headers into the decoder: identification, comment (tags into the metadata) and
// setup, then the buffers.
Error read_headers(Stream& s, std::string_view ident, std::string_view comment,
                   std::string_view setup) {
    // The order matters: parse_setup reads the identification fields, and alloc_buffers needs both
    // results. An early return leaves the parts already made in the stream, and the callers
    // release them through packets_close.
    Error e = parse_ident(bytes_of(ident), int64_t(ident.size()), &s.dec.ident);
    if (e != Error::None) return e;
    if (!comment_header(comment)) return Error::Bad_Header;
    // The tags begin after the type byte and the six letters, 7 bytes in all, which comment_header
    // has just checked are there.
    if (!s.skip_tags) ogg::read_comments(comment.substr(7), s.metadata, s.skip_pictures);
    e = parse_setup(bytes_of(setup), int64_t(setup.size()), s.dec.ident, s.dec.setup, s.allocator);
    if (e != Error::None) return e;
    if (!alloc_buffers(s.dec)) return Error::Out_Of_Memory;
    build_permutation(s);
    return Error::None;
}

// With previous_size at 0 the next decoded packet only primes the overlap and yields no samples.
// Equal block_consumed and block_frames make read_frames fetch a block first, and taking over the
// reader's gap count keeps gaps counted so far from being noted as damage. skip_until is left to
// the caller.
void reset_blocks(Stream& s) {
    s.dec.previous_size = 0;
    s.block_frames = s.block_consumed = s.block_start = s.block_end = 0;
    s.gaps_seen = s.reader.gaps;
}

// Decodes packets until one makes a block of samples.
Error next_block(Stream& s) {
    for (;;) {
        std::string_view packet;
        int64_t granule = -1;
        bool last = false;
        // Any error, the plain end included, stops the search; read_frames keeps it in pending and
        // reports it once the samples already copied have been handed out.
        Error e = ogg::next_packet(s.reader, &packet, &granule, &last);
        if (e != Error::None) {
            s.end_of_stream = true;
            return e;
        }
        // Must come before the look at packet[0] below.
        if (packet.empty()) continue;
        // Damage is noted at the end of the last block, counted from the first frame the listener
        // gets.
        const int64_t at = s.block_end - s.start_trim;
        if (s.reader.gaps != s.gaps_seen) { // lost pages: their packets are missing
            s.gaps_seen = s.reader.gaps;
            audio::damage_note(s.damage, at);
        }
        if (uint8_t(packet[0]) & 1) {
            // The setup header comes again when audio begins on its page; any other packet
            // that is not audio is a damaged one.
            if (packet.substr(1, 6) != "vorbis") audio::damage_note(s.damage, at);
            continue;
        }
        int64_t n = 0;
        // A packet that fails to decode is noted and passed over; block_end does not advance for
        // it.
        if (decode_packet(s.dec, bytes_of(packet), int64_t(packet.size()), &n) != Error::None) {
            audio::damage_note(s.damage, at);
            continue;
        }
        // The first packet after a reset gives no samples, so there is no block to hand out yet.
        if (n == 0) continue;
        s.block_start = s.block_end;
        s.block_end = s.block_start + n;
        s.block_consumed = 0;
        // The final granule can cut the last block short. A block starting at 1000 with 1024
        // samples and a final granule of 1500 (offset 0) ends at 1500 and keeps 500 frames. A
        // granule before the block's start leaves it empty, and the loop goes on to the next
        // packet.
        if (last && granule >= 0) {
            int64_t g = granule - s.granule_offset;
            if (g < s.block_end) s.block_end = std::max(g, s.block_start);
        }
        s.block_frames = s.block_end - s.block_start;
        if (s.block_frames > 0) return Error::None;
    }
}

// The start trim (or the granule offset of a stream that starts in the middle) from the first
// packet that carries a granule; the end and the total from the last granule.
void find_trims(Stream& s) {
    // Nothing is decoded here: the sample count is worked out from the block sizes alone. The scan
    // uses up packets from the reader, so open_link has to restart it afterwards.
    int64_t counted = 0, previous = 0;
    for (int64_t i = 0; i < start_scan_packets; ++i) {
        std::string_view packet;
        int64_t granule = -1;
        bool last = false;
        if (ogg::next_packet(s.reader, &packet, &granule, &last) != Error::None) break;
        int64_t size = packet_samples(s.dec, bytes_of(packet), int64_t(packet.size()));
        if (size == 0) continue;
        // Two neighbouring blocks finish a quarter of each: a 256 block followed by a 2048 block
        // gives 64 + 512 = 576 samples. The first block has no predecessor and adds nothing.
        if (previous) counted += previous / 4 + size / 4;
        previous = size;
        if (granule < 0) continue;
        // A first granule of 900 after 1024 counted samples gives a start trim of 124. When that
        // packet is also the stream's last, a small granule means the end is cut, as next_block
        // handles it, so no start trim is taken. A granule above the count, say 5000 after 1024,
        // becomes an offset of 3976.
        if (!last && granule < counted) s.start_trim = counted - granule;
        if (granule > counted) s.granule_offset = granule - counted;
        break;
    }
    // Header pages carry granule 0: when no audio page has a granule, the search ends on them,
    // and the length stays unknown rather than 0.
    int64_t last_granule = -1;
    if (ogg::last_granule(s.reader, s.serial, &last_granule) && last_granule > 0) {
        // Taking at least start_trim keeps total_frames from going below 0.
        s.end = std::max(last_granule - s.granule_offset, s.start_trim);
        s.info.total_frames = s.end - s.start_trim;
        s.info.total_known = true;
    }
}

// Goes back to the first audio page. Samples before skip_until are decoded but dropped by
// read_frames, which is how the start trim is applied and how a seek falls back to decoding from
// the beginning. pending is not cleared here; seek does that itself.
void restart(Stream& s, int64_t skip_until) {
    ogg::reader_restart(s.reader, s.serial, s.data_start);
    reset_blocks(s);
    s.skip_until = skip_until;
}

// Each turn of the loop does one thing: fetch a block, drop samples before skip_until, or copy a
// run. An error met after some frames were copied waits in pending, so this call returns None with
// those frames and the next call returns the error with 0 frames.
template <class Copy>
Error read_frames(Stream& s, int64_t len, int64_t* frames, Copy copy) {
    *frames = 0;
    // len counts samples over all channels and is rounded down to whole frames: 7 samples of
    // stereo ask for 3 frames. A request below one frame succeeds with 0 frames.
    const int64_t wanted = len / s.dec.ident.channels;
    if (wanted < 1) return Error::None;
    int64_t done = 0;
    while (done < wanted) {
        if (s.block_consumed == s.block_frames) {
            if (s.pending != Error::None) break;
            Error e = next_block(s);
            if (e != Error::None) {
                s.pending = e;
                break;
            }
            continue;
        }
        int64_t at = s.block_start + s.block_consumed;
        // With a block starting at 1000, 512 frames long, and skip_until at 1100, the first 100
        // frames are dropped and copying starts at 1100. A block wholly before the mark is used up
        // whole, and the next turn fetches another.
        if (at < s.skip_until) {
            s.block_consumed += std::min(s.block_frames - s.block_consumed, s.skip_until - at);
            continue;
        }
        int64_t n = std::min(s.block_frames - s.block_consumed, wanted - done);
        // A negative end means the length is unknown and only the reader's own end stops the loop.
        // Otherwise no frame at or past end is copied, even when the decoded block goes on.
        if (s.end >= 0) {
            if (at >= s.end) {
                s.pending = Error::End_Of_Stream;
                break;
            }
            n = std::min(n, s.end - at);
        }
        copy(done, s.block_consumed, n);
        s.block_consumed += n;
        done += n;
    }
    if (s.pending == Error::End_Of_Stream) ogg::junk_note(s.reader, s.damage, position(&s));
    *frames = done;
    return done > 0 ? Error::None : s.pending;
}

// The read loop with the copy out of the planar output: output channel j from decoded channel
// permutation[j], each sample through convert; stereo needs no permutation and goes two at once.
template <class T, class Convert>
Error read_samples(Stream& s, T* dst, int64_t len, int64_t* frames, Convert convert) {
    // The decoded output is planar with half_long samples between channels, whatever the size of
    // the current block, so the stride is hl and not the block's frame count.
    const int64_t ch = s.dec.ident.channels, hl = s.dec.half_long;
    const float* o = s.dec.output;
    return read_frames(s, len, frames, [&](int64_t at, int64_t from, int64_t n) {
        T* out = dst + at * ch;
        if (ch == 2) {
            for (int64_t i = 0; i < n; ++i) {
                out[2 * i] = convert(o[from + i]);
                out[2 * i + 1] = convert(o[hl + from + i]);
            }
            return;
        }
        for (int64_t j = 0; j < ch; ++j) {
            const float* p = o + s.permutation[j] * hl + from;
            for (int64_t i = 0; i < n; ++i) out[i * ch + j] = convert(p[i]);
        }
    });
}

} // namespace

// Scales by 2^23 and limits to the signed 24-bit range: 0.5 gives 4194304, while 1.0 would give
// 8388608 and is held at 8388607. The first test is written as a negated comparison so that NaN
// falls into it too, and both limits come before the rounding so that the conversion to int32_t
// stays in range.
int32_t to_i24(float x) {
    float v = x * 8388608.0f;
    if (!(v > -8388608.0f)) return v != v ? 0 : -8388608; // NaN gives 0
    if (v >= 8388607.0f) return 8388607;
    return int32_t(std::lround(v));
}

audio::Error open_headers(const uint8_t* ident, int64_t ident_len, const uint8_t* comment,
                          int64_t comment_len, const uint8_t* setup, int64_t setup_len,
                          const base::Allocator& a, Stream** out) {
    *out = nullptr;
    // This stream has an empty source and no reader: has_reader is not set, so packets_close
    // leaves the reader alone. No trims are searched for either.
    Stream* s = stream_new(audio::Source{}, a);
    if (!s) return Error::Out_Of_Memory;
    auto view = [](const uint8_t* p, int64_t n) {
        return std::string_view(reinterpret_cast<const char*>(p), size_t(n));
    };
    Error e = read_headers(*s, view(ident, ident_len), view(comment, comment_len),
                           view(setup, setup_len));
    if (e != Error::None) {
        packets_close(s);
        return e;
    }
    *out = s;
    return Error::None;
}

// Takes a stream in any stage of opening, and null. The reader goes before the source it was bound
// to, and the allocator is copied out first because the stream that holds it is destroyed before
// its memory is freed.
void packets_close(Stream* s) {
    if (!s) return;
    base::Allocator a = s->allocator;
    decoder_release(s->dec);
    if (s->has_reader) ogg::reader_destroy(s->reader);
    audio::source_destroy(s->source);
    audio::metadata_destroy(s->metadata);
    s->~Stream();
    base::mem_free(a, s, sizeof(Stream));
}

namespace {

// The first Vorbis stream of the link that begins at `start` into a stream whose reader is
// already bound to the file; on failure the caller closes the stream.
Error open_link(Stream& st, int64_t start) {
    Stream* s = &st;
    const base::Allocator a = s->allocator;
    ogg::Stream_Info infos[ogg::max_streams];
    int count = 0;
    // An error from the probe wins over Not_Recognised, which is only given when the probe
    // succeeded and found no Vorbis stream.
    Error e = ogg::streams_probe(s->reader, infos, &count, start);
    const ogg::Stream_Info* vorbis = nullptr;
    for (int i = 0; i < count && !vorbis; ++i)
        if (infos[i].codec == ogg::Codec::Vorbis) vorbis = &infos[i];
    if (e == Error::None && !vorbis) e = Error::Not_Recognised;
    std::string_view packets[3];
    // Each header is copied out: the reader's view lasts only until its next packet.
    audio::Bytes copies[3] = {};
    for (int i = 0; i < 3 && e == Error::None; ++i) {
        // The reader is pointed at the chosen stream once, before the identification header; the
        // comment and setup headers are then simply its next two packets.
        if (i == 0) {
            s->serial = vorbis->serial;
            ogg::reader_restart(s->reader, s->serial, vorbis->offset);
        }
        int64_t granule;
        bool last;
        // A header that cannot be had, whatever the reason, leaves the file without its sound.
        if (ogg::next_packet(s->reader, &packets[i], &granule, &last) != Error::None)
            e = Error::Truncated;
        if (e == Error::None) e = audio::clone_bytes(packets[i], a, &copies[i]);
        packets[i] = copies[i].view();
        // Each header is judged once it is read, so a file cut after a bad one tells what is
        // wrong with it rather than that it is cut.
        if (e == Error::None && i == 0)
            e = parse_ident(bytes_of(packets[0]), int64_t(packets[0].size()), &s->dec.ident);
        if (e == Error::None && i == 1 && !comment_header(packets[1])) e = Error::Bad_Header;
    }
    if (e == Error::None) e = read_headers(*s, packets[0], packets[1], packets[2]);
    // The copies are freed before the error is looked at, so both the failing and the successful
    // path release them.
    for (audio::Bytes& c : copies) audio::free_bytes(c, a);
    if (e != Error::None) return e;
    // If segments remain on the page where the setup header ended, audio starts on that same page,
    // and a restart there delivers the setup header again; next_block recognises it by its
    // "vorbis" letters and passes over it without noting damage. Otherwise audio starts with the
    // next page.
    bool more_on_page =
        s->reader.have_page && s->reader.lacing_index < s->reader.page.segment_count;
    s->data_start = more_on_page ? s->reader.page.offset : s->reader.next_page;
    audio::Audio_Info& in = s->info;
    in.container = audio::Container_Ogg;
    in.codec = audio::Codec_Vorbis;
    in.rate = s->dec.ident.rate;
    in.channels = uint32_t(s->dec.ident.channels);
    in.bits = in.source_bits = 24;
    in.channel_mask = audio::default_channel_mask(in.channels);
    find_trims(*s);
    // Brings the reader back after the scan in find_trims, so that the first read starts with the
    // first audio packet and drops the trimmed samples.
    restart(*s, s->start_trim);
    return Error::None;
}

} // namespace

audio::Error open_source(audio::Source source, const base::Allocator& a,
                         audio::Audio_Stream** out) {
    *out = nullptr;
    // The source belongs to this call from the start: it is destroyed here when no stream can be
    // made, and by packets_close on a later failure.
    Stream* s = stream_new(source, a);
    if (!s) {
        audio::source_destroy(source);
        return Error::Out_Of_Memory;
    }
    ogg::reader_init(s->reader, s->source, a);
    s->has_reader = true;
    if (Error e = open_link(*s, 0); e != Error::None) {
        packets_close(s);
        return e;
    }
    *out = s;
    ogg::Chain_Link chain{&s->source,
                          a,
                          s->serial,
                          s->data_start,
                          s,
                          [](void* first, int64_t start, audio::Audio_Stream** link) {
                              Stream* v = nullptr;
                              const Error e = open_link_of(static_cast<Stream*>(first), start, &v);
                              *link = v;
                              return e;
                          }};
    chain.pages_end = s->reader.pages_end;
    return ogg::chain_links(chain, out);
}

audio::Error open_link_of(Stream* first, int64_t start, Stream** out) {
    *out = nullptr;
    // A later link has an empty source of its own and reads through the first stream's source, so
    // the first stream must outlive it. Closing the link destroys only the empty source.
    Stream* s = stream_new(audio::Source{}, first->allocator);
    if (!s) return Error::Out_Of_Memory;
    // Has to be set before open_link, whose read_headers looks at it: the link's comment header is
    // still checked but its tags are not read.
    s->skip_tags = true;
    ogg::reader_init(s->reader, first->source, first->allocator);
    ogg::reader_share_end(s->reader, first->reader);
    s->has_reader = true;
    if (Error e = open_link(*s, start); e != Error::None) {
        packets_close(s);
        return e;
    }
    *out = s;
    return Error::None;
}

// Samples pass through unchanged, so values beyond -1 to 1 are not limited here as they are in
// read_i32.
audio::Error read_f32(audio::Audio_Stream* st, float* dst, int64_t len, int64_t* frames) {
    return read_samples(*static_cast<Stream*>(st), dst, len, frames, [](float x) { return x; });
}

audio::Error read_i32(audio::Audio_Stream* st, int32_t* dst, int64_t len, int64_t* frames) {
    return read_samples(*static_cast<Stream*>(st), dst, len, frames, to_i24);
}

audio::Error seek(audio::Audio_Stream* st, uint64_t frame) {
    Stream& s = *static_cast<Stream*>(st);
    // A frame equal to the total is accepted.
    if (s.info.total_known && frame > uint64_t(s.info.total_frames))
        return Error::Seek_Out_Of_Range;
    int64_t t = int64_t(frame) + s.start_trim;
    const int64_t target = t;
    // A kept error, such as the end of the stream, would otherwise stop read_frames before it
    // fetched a block from the new place.
    s.pending = Error::None;
    s.end_of_stream = false;
    reset_blocks(s);
    // Each try finds a page by its granule and decodes the packet that carries it, only to prime
    // the overlap; the samples wanted come from the packets after it. If that packet does not
    // serve, the next try aims at an earlier page.
    for (int tries = 0; tries < seek_tries && t >= 0; ++tries) {
        int64_t page = 0, g = -1;
        ogg::bisect_granule(s.reader, s.serial, s.data_start, s.granule_offset + t, &page, &g);
        if (g < 0) break;
        ogg::reader_restart(s.reader, s.serial, page);
        for (int64_t i = 0; i < seek_scan_packets; ++i) {
            std::string_view packet;
            int64_t granule = -1;
            bool last = false;
            if (ogg::next_packet(s.reader, &packet, &granule, &last) != Error::None) break;
            if (granule < 0) continue;
            int64_t n = 0;
            const uint8_t* p = bytes_of(packet);
            // The packet must still be on the page that was found, belong to an existing audio
            // mode and decode without error, since the granule g is about to be taken as the
            // position where it ends.
            if (s.reader.page.offset == page && packet_samples(s.dec, p, int64_t(packet.size())) &&
                decode_packet(s.dec, p, int64_t(packet.size()), &n) == Error::None) {
                // Priming gave no samples, so the block is empty and the next one starts at g less
                // the offset. With that at 5000 and the target at 5200, read_frames drops the
                // first 200 frames.
                s.block_start = s.block_end = g - s.granule_offset;
                s.skip_until = target;
                return Error::None;
            }
            break;
        }
        reset_blocks(s);
        // One below the granule just tried, so that the search cannot settle on the same granule
        // again.
        t = g - s.granule_offset - 1;
    }
    // Reached when the tries run out or no earlier page with a granule is found: decoding from the
    // first audio page, slower but with no need for a priming page.
    restart(s, target);
    return Error::None;
}

// Right after a seek the decoder stands before the target, so skip_until is what gets reported: a
// block position of 5000 with skip_until at 5200 counts as 5200. The result is held at end when
// that is known, counted from the start trim and never negative.
int64_t position(audio::Audio_Stream* st) {
    const Stream& s = *static_cast<Stream*>(st);
    int64_t p = s.block_consumed < s.block_frames ? s.block_start + s.block_consumed : s.block_end;
    p = std::max(p, s.skip_until);
    if (s.end >= 0 && s.end < p) p = s.end;
    return std::max<int64_t>(p - s.start_trim, 0);
}

void destroy(audio::Audio_Stream* st) { packets_close(static_cast<Stream*>(st)); }

} // namespace vorbis
