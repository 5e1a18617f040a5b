// Opening a native FLAC file (the magic, STREAMINFO, the seek table, tags and pictures), the
// sample-exact seek (seek table first, else a bisection over the bytes, then a walk to the
// target frame), the end check with its optional MD5, and destroy. Every buffer reading needs
// is allocated here, so decoding a whole file allocates nothing.
// Entry points in media/flac/flac.h; covered by media/flac/test/flac_test.cpp.
#include "media/flac/flac.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/bytes.h"
#include "media/flac/md5.h"
#include "media/flac/stream.h"
#include "media/ogg/ogg.h"

namespace flac {

namespace {

// Opens, seeks and tears down one Flac_Decoder, which callers drive through the function table
// below. open_source finds the magic after any ID3 tags, lets read_metadata fill in the stream's
// properties and first_frame_offset, then allocates and points the window at the first frame.
// Seeking moves the window with place_at and lets next_frame decode until the frame holding the
// target is in the planes, so later reads carry on from frame_index. The source belongs to
// open_source until the decoder exists and to the decoder afterwards, which decides how each
// failure cleans up.
const audio::Audio_Stream_Ops flac_ops = {read_i32, read_f32, seek, position, destroy};

enum : int { Block_Streaminfo = 0, Block_Seektable = 3, Block_Comment = 4, Block_Picture = 6 };

// Needs all 34 bytes of the block. The 64 bits at byte 10 pack the rate (20 bits), channels less
// one (3), bits per sample less one (5) and total samples (36). Bytes 0A C4 42 F0 at their head
// give 44100 Hz, 1 + 1 = 2 channels and 15 + 1 = 16 bits. The three-bit field keeps channels
// within 1..8, the size of the plane array.
audio::Error parse_streaminfo(Flac_Decoder& d, const uint8_t* p) {
    d.min_block_size = base::load_be16(p);
    d.max_block_size = base::load_be16(p + 2);
    d.max_frame_size = base::load_be24(p + 7);
    uint64_t w = base::load_be64(p + 10);
    uint32_t rate = uint32_t(w >> 44);
    d.channels = int64_t(w >> 41 & 7) + 1;
    d.bits_per_sample = uint32_t(w >> 36 & 31) + 1;
    d.total_samples = int64_t(w & 0xFFFFFFFFFULL);
    std::memcpy(d.md5, p + 18, 16);
    if (rate == 0) return audio::Error::Bad_Header;
    if (d.bits_per_sample < 4) return audio::Error::Unsupported_Layout;
    audio::Audio_Info& in = d.info;
    in.container = audio::Container_Flac;
    in.codec = audio::Codec_Flac;
    in.rate = rate;
    in.channels = uint32_t(d.channels);
    in.bits = in.source_bits = d.bits_per_sample;
    in.total_frames = d.total_samples;
    // A total of 0 means the length is unknown, so every use of total_samples as a limit first has
    // to allow for 0.
    in.total_known = d.total_samples > 0;
    in.channel_mask = audio::default_channel_mask(in.channels);
    return audio::Error::None;
}

// Four little-endian bytes at *at within len; false when they are not there.
bool take_le32(const uint8_t* p, int64_t len, int64_t* at, uint32_t* v) {
    // Written as a subtraction from len, so *at is left where it was when fewer than four bytes
    // remain.
    if (len - *at < 4) return false;
    *v = base::load_le32(p + *at);
    *at += 4;
    return true;
}

// A VORBIS_COMMENT body: the vendor (when none is held yet) and NAME=value tags.
void read_comment_block(audio::Metadata& m, const uint8_t* p, int64_t len) {
    int64_t at = 0;
    uint32_t n;
    // n is a file-supplied length, so it is compared with the bytes left before anything is read
    // through it.
    if (!take_le32(p, len, &at, &n) || n > len - at) return;
    if (!m.vendor.data) {
        std::string_view vendor(reinterpret_cast<const char*>(p + at),
                                std::min<size_t>(n, size_t(audio::max_vendor)));
        if (audio::clone_string(vendor, m.allocator, &m.vendor) != audio::Error::None)
            m.vendor = {};
    }
    // Steps over the full vendor length even when only its first max_vendor bytes were kept;
    // otherwise the tag count would be read from the middle of the text.
    at += n;
    uint32_t count;
    if (!take_le32(p, len, &at, &count)) return;
    // The stored count is only an upper limit: the loop also ends at max_tags or at the first
    // length that does not fit, and tags already added stay.
    for (uint32_t i = 0; i < count && i < audio::max_tags && take_le32(p, len, &at, &n); ++i) {
        if (n > len - at) return;
        std::string_view c(reinterpret_cast<const char*>(p + at), n);
        at += n;
        size_t eq = c.find('=');
        // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c". An entry with
        // no '=' or with an empty name is skipped.
        if (eq != c.npos && eq > 0) audio::metadata_add_tag(m, c.substr(0, eq), c.substr(eq + 1));
    }
}

// A block that runs past the end of the source is passed over unread: the next header read
// (or, when it was the last, the frames) tells whether the file is cut.
audio::Error read_metadata(Flac_Decoder& d, int64_t offset) {
    bool have_info = false;
    // The bound stops a long chain of blocks that never sets the last-block flag; running out of
    // rounds ends in Too_Large.
    for (int i = 0; i < max_metadata_blocks; ++i) {
        uint8_t h[4];
        if (audio::reader_read_at(d.source, offset, h, 4) != 4) return audio::Error::Truncated;
        bool last = h[0] & 0x80;
        int type = h[0] & 0x7F;
        int64_t len = base::load_be24(h + 1);
        offset += 4;
        const bool whole = len <= d.source.size - offset;
        // STREAMINFO has to come first because the other fields depend on it. Type 127 is invalid
        // in the format, as its header byte could be mistaken for the start of a frame sync code.
        if ((i == 0 && type != Block_Streaminfo) || type == 127) return audio::Error::Bad_Header;
        if (type == Block_Streaminfo) {
            if (have_info || len != 34) return audio::Error::Bad_Header;
            uint8_t info[34];
            if (whole) {
                if (audio::reader_read_at(d.source, offset, info, 34) != 34)
                    return audio::Error::Truncated;
                audio::Error e = parse_streaminfo(d, info);
                if (e != audio::Error::None) return e;
                have_info = true;
            }
        } else if (whole && type == Block_Seektable && len % 18 == 0) {
            // Seek points are 18 bytes each, so a table of any other length is passed over. A
            // failed read of the body is not an error either, since seeking can do without a
            // table.
            audio::Bytes body;
            if (audio::read_whole(d.source, offset, len, d.allocator, &body)) {
                read_seek_table(d, body.data, body.len);
                audio::free_bytes(body, d.allocator);
            }
        } else if (whole && ((type == Block_Comment && !d.skip_tags) ||
                             (type == Block_Picture && !d.skip_pictures))) {
            read_block(d, offset, len, type == Block_Picture);
        }
        offset += len;
        if (last) {
            if (!have_info) return audio::Error::Bad_Header;
            // The last block may claim more bytes than the file has; clamping keeps the later size
            // minus first_frame_offset from going negative.
            d.first_frame_offset = std::min(offset, d.source.size);
            return audio::Error::None;
        }
    }
    return audio::Error::Too_Large;
}

// The window and the sample planes (and, for 32-bit stereo, the wide planes) for the largest
// block STREAMINFO announces, so that reading needs no allocation.
bool alloc_buffers(Flac_Decoder& d) {
    d.input = static_cast<uint8_t*>(base::mem_alloc(d.allocator, size_t(input_initial), 1));
    if (!d.input) return false;
    d.input_cap = input_initial;
    // A maximum block size of 0 allocates no planes here; decode_frame calls ensure_planes with
    // each frame's own size in any case.
    int64_t block = std::min<int64_t>(d.max_block_size, max_block_size);
    if (block > 0 && !ensure_planes(d, block)) return false;
    // The side channel of a 32-bit stereo pair needs 33 bits, which the 32-bit planes cannot hold.
    if (block > 0 && d.bits_per_sample == 32 && d.channels == 2 && !ensure_wide(d, block))
        return false;
    return true;
}

// Decodes forward from the frame in the planes to the one holding target. A frame that starts
// past the target, or an error, ends the walk.
audio::Error walk_to(Flac_Decoder& d, int64_t target) {
    while (target >= d.frame_first + d.frame_samples) {
        audio::Error e = next_frame(d, 0);
        if (e != audio::Error::None) return e;
    }
    if (d.frame_first > target) return audio::Error::Seek_Failed;
    // With the target at 10000 and a frame of 4096 samples starting at 8192, the next sample
    // handed out is number 1808 of that frame.
    d.frame_index = target - d.frame_first;
    return audio::Error::None;
}

// Drops the current frame and declares that the bytes at offset start at the given sample. With
// frame_samples at 0 nothing can be handed out until next_frame has decoded something.
void place_at(Flac_Decoder& d, int64_t offset, int64_t sample) {
    place_window(d, offset);
    d.frame_samples = d.frame_index = 0;
    d.frame_first = d.decoded_end = sample;
}

// Picks the last point at or before target, which relies on the table ascending: with points at 0,
// 441000 and 882000, a target of 500000 takes 441000. On false the decoder may already have moved,
// so the caller must place it again.
bool seek_by_table(Flac_Decoder& d, uint64_t target) {
    const Seek_Point* point = nullptr;
    for (const Seek_Point& p : d.seek_table) {
        if (p.sample > target) break;
        point = &p;
    }
    if (!point || point->offset >= uint64_t(d.source.size - d.first_frame_offset)) return false;
    place_at(d, d.first_frame_offset + int64_t(point->offset), int64_t(point->sample));
    // The table is believed only if a frame decodes exactly there and its header states the same
    // sample number; otherwise the seek falls back to bisection.
    if (next_frame(d, 0) != audio::Error::None || d.header_sample != int64_t(point->sample))
        return false;
    return walk_to(d, int64_t(target)) == audio::Error::None;
}

} // namespace

// Tags and pictures are optional, so a failed read leaves the metadata as it is and reports
// nothing.
void read_block(Flac_Decoder& d, int64_t offset, int64_t len, bool picture) {
    audio::Bytes body;
    if (!audio::read_whole(d.source, offset, len, d.allocator, &body)) return;
    if (picture) ogg::read_picture(body.view(), d.metadata);
    else read_comment_block(d.metadata, body.data, body.len);
    audio::free_bytes(body, d.allocator);
}

// A table whose points do not ascend is dropped whole and the one read before it stays.
void read_seek_table(Flac_Decoder& d, const uint8_t* body, int64_t len) {
    base::Array<Seek_Point> table;
    table.alloc = d.allocator;
    for (int64_t at = 0; at + 18 <= len; at += 18) {
        // The two bytes after the sample number and offset, the frame's sample count, are not
        // used.
        Seek_Point p{base::load_be64(body + at), base::load_be64(body + at + 8)};
        if (p.sample == ~uint64_t(0)) continue;
        if ((!table.empty() && p.sample <= table.back().sample) || !base::array_push(table, p)) {
            base::array_free(table);
            return;
        }
    }
    // The old table is released only after the whole new one has been accepted.
    base::array_free(d.seek_table);
    d.seek_table = table;
}

audio::Error skip_id3_tags(audio::Source& source, Id3_Skip* out) {
    *out = {};
    if (!audio::source_learn_size(source)) return audio::Error::Io;
    for (int i = 0; i < max_id3_tags; ++i) {
        uint8_t h[10];
        if (audio::reader_read_at(source, out->end, h, 10) != 10 || std::memcmp(h, "ID3", 3) != 0)
            break;
        // The size is four bytes of seven bits each: 00 00 02 01 is 2 * 128 + 1 = 257, and the
        // 10-byte header makes the tag 267 bytes long.
        const int64_t len = (int64_t(h[6] & 0x7F) << 21 | int64_t(h[7] & 0x7F) << 14 |
                             int64_t(h[8] & 0x7F) << 7 | (h[9] & 0x7F)) +
                            ((h[5] & 0x10) ? 20 : 10);
        if (len > source.size - out->end) return audio::Error::Truncated;
        if (i == 0) out->first_len = len;
        out->end += len;
    }
    return audio::Error::None;
}

audio::Error open_source(audio::Source source, const base::Allocator& a,
                         audio::Audio_Stream** out) {
    *out = nullptr;
    if (!audio::source_learn_size(source)) {
        audio::source_destroy(source);
        return audio::Error::Io;
    }
    Id3_Skip id3;
    audio::Error e = skip_id3_tags(source, &id3);
    uint8_t magic[4];
    // The magic is read only if the tags were passed over without an error, so Truncated is not
    // replaced by Not_Recognised.
    if (e == audio::Error::None &&
        (audio::reader_read_at(source, id3.end, magic, 4) != 4 || std::memcmp(magic, "fLaC", 4)))
        e = audio::Error::Not_Recognised;
    if (e != audio::Error::None) {
        audio::source_destroy(source);
        return e;
    }
    void* mem = base::mem_alloc(a, sizeof(Flac_Decoder), alignof(Flac_Decoder));
    if (!mem) {
        audio::source_destroy(source);
        return audio::Error::Out_Of_Memory;
    }
    auto* d = new (mem) Flac_Decoder;
    d->source = source;
    d->allocator = a;
    d->ops = &flac_ops;
    // The allocator must be set before read_metadata, since destroy frees the table on the failure
    // path too.
    d->seek_table.alloc = a;
    audio::metadata_init(d->metadata, a);
    if (id3.first_len > 0) audio::metadata_read_id3(d->metadata, d->source, 0, id3.first_len);
    e = read_metadata(*d, id3.end + 4);
    if (e == audio::Error::None && !alloc_buffers(*d)) e = audio::Error::Out_Of_Memory;
    if (e != audio::Error::None) {
        // From here on the decoder owns the source, so destroy releases both; calling
        // source_destroy as well would release it twice.
        destroy(d);
        return e;
    }
    place_window(*d, d->first_frame_offset);
    *out = d;
    return audio::Error::None;
}

audio::Error seek(audio::Audio_Stream* s, uint64_t target) {
    Flac_Decoder& d = *static_cast<Flac_Decoder*>(s);
    if (d.total_samples > 0 && target > uint64_t(d.total_samples))
        return audio::Error::Seek_Out_Of_Range;
    d.sticky_error = audio::Error::None;
    // The MD5 covers samples decoded without a gap from sample 0, so any jump ends it and only a
    // seek to 0 starts it again.
    d.md5_running = false;
    if (target == 0) {
        place_at(d, d.first_frame_offset, 0);
        if (d.verify_md5) d.md5_running = md5_restart(d);
        return audio::Error::None;
    }
    // The end is a valid target but no frame holds it, so the position is set to the total and the
    // pending End_Of_Stream stands in for decoding.
    if (d.total_samples > 0 && target == uint64_t(d.total_samples)) {
        place_at(d, d.first_frame_offset, int64_t(target));
        d.sticky_error = audio::Error::End_Of_Stream;
        return audio::Error::None;
    }
    if (seek_by_table(d, target)) return audio::Error::None;

    // lo is the start of a frame whose first sample, best, is not past the target, or the first
    // frame to begin with; hi is the upper limit. Each round at least halves the gap, so 40 MiB of
    // frames takes at most 10 rounds to get down to bisect_span.
    int64_t lo = d.first_frame_offset, hi = d.source.size, best = 0;
    for (int round = 0; round < 64 && hi - lo > bisect_span; ++round) {
        int64_t mid = lo + (hi - lo) / 2;
        place_at(d, mid, 0);
        // A probe starts at an arbitrary byte, so next_frame may search forward for a frame. One
        // found at or beyond hi tells nothing new about this half. With an unknown total, 0 - 1
        // wraps to the largest value and the last test lets every number through.
        if (next_frame(d, seek_scan_limit) == audio::Error::None && d.frame_offset < hi &&
            uint64_t(d.header_sample) <= target &&
            uint64_t(d.header_sample) <= uint64_t(d.total_samples) - 1) {
            lo = d.frame_offset;
            best = d.header_sample;
        } else {
            hi = mid;
        }
    }
    // The last probe may have left the window anywhere, so decoding restarts from the best frame
    // known.
    place_at(d, lo, best);
    audio::Error e = next_frame(d, 0);
    if (e == audio::Error::None) e = walk_to(d, int64_t(target));
    // Running out of frames on the walk means the target lies beyond the real end, which matters
    // when the total was unknown.
    if (e == audio::Error::End_Of_Stream) e = audio::Error::Seek_Out_Of_Range;
    d.sticky_error = e;
    return e;
}

audio::Error end_check(Flac_Decoder& d) {
    if (!d.md5_running) return audio::Error::End_Of_Stream;
    // Cleared before finishing, so a second call reports a plain End_Of_Stream and does not finish
    // the digest again.
    d.md5_running = false;
    uint8_t sum[16];
    md5_finish(d, sum);
    static const uint8_t none[16] = {};
    if (!std::memcmp(d.md5, none, 16) || !std::memcmp(d.md5, sum, 16))
        return audio::Error::End_Of_Stream;
    return audio::Error::Md5_Mismatch;
}

void destroy(audio::Audio_Stream* s) {
    auto* d = static_cast<Flac_Decoder*>(s);
    // Copied out because the allocator is still needed to free the memory that holds d, after its
    // destructor has run.
    base::Allocator a = d->allocator;
    for (int c = 0; c < max_channels; ++c)
        base::mem_free_array(a, d->planes[c], size_t(d->plane_capacity));
    for (int w = 0; w < 2; ++w) base::mem_free_array(a, d->wide_planes[w], size_t(d->wide_len[w]));
    base::mem_free(a, d->input, size_t(d->input_cap));
    base::array_free(d->seek_table);
    md5_free(*d);
    audio::source_destroy(d->source);
    audio::metadata_destroy(d->metadata);
    d->~Flac_Decoder();
    base::mem_free(a, d, sizeof(Flac_Decoder));
}

} // namespace flac
