// The AIFF chunk walk (big-endian sizes): the first COMM and SSND are kept, NAME, AUTH, "(c) "
// and ANNO become tags, the compression table decides the layout. Sizes are clipped to the file
// before anything is read or allocated for them.
// Entry points in media/aiff/aiff.h; covered by media/aiff/test/aiff_test.cpp.
#include "media/aiff/aiff.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/bytes.h"
#include "media/pcm/raw.h"

namespace aiff {

namespace {

using audio::Error;
using pcm::Layout;

// Bounds the walk over a file of many tiny chunks. Reaching it isn't an error in itself: the
// checks after the loop judge what was found.
constexpr int max_chunks = 4096;
// 18 is the sum of the fields read below: 2 for channels, 4 for frames, 2 for sample size and 10
// for the rate. AIFF-C adds a 4-byte compression type, making 22. comm_max sizes the stack buffer,
// and the rest of a longer COMM isn't read.
constexpr int64_t comm_min = 18, comm_aifc_min = 22, comm_max = 64;
// A longer text chunk is skipped whole, not cut to this length.
constexpr int64_t text_max = 65536;
constexpr uint32_t max_channels = 64;

bool id_is(const uint8_t* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

// The first COMM as stored. A frame count of 0 makes parse take the count from the SSND size;
// compression stays zero for plain AIFF.
struct Comm {
    bool seen = false;
    uint32_t channels = 0, frames = 0, sample_size = 0, rate = 0;
    uint8_t compression[4] = {};
};

enum class Coding { Big_Int, Little_Int, Raw, Float, Mulaw, Alaw, Unknown };

// Matches all four bytes, case included, which is why "ulaw" and "ULAW" have separate rows.
Coding coding_of(const uint8_t* c) {
    static const struct {
        const char* id;
        Coding coding;
    } table[] = {
        {"NONE", Coding::Big_Int},    {"twos", Coding::Big_Int},    {"in24", Coding::Big_Int},
        {"in32", Coding::Big_Int},    {"sowt", Coding::Little_Int}, {"42ni", Coding::Little_Int},
        {"23ni", Coding::Little_Int}, {"raw ", Coding::Raw},        {"fl32", Coding::Float},
        {"FL32", Coding::Float},      {"fl64", Coding::Float},      {"FL64", Coding::Float},
        {"ulaw", Coding::Mulaw},      {"ULAW", Coding::Mulaw},      {"alaw", Coding::Alaw},
        {"ALAW", Coding::Alaw},
    };
    for (const auto& row : table)
        if (id_is(c, row.id)) return row.coding;
    return Coding::Unknown;
}

// The layout and head fields for the COMM values; Error::None on success.
Error decide_layout(const Comm& c, bool aifc, Layout* layout, int64_t* width,
                    audio::Audio_Info& in) {
    if (c.channels == 0 || c.rate == 0 || c.sample_size == 0) return Error::Bad_Header;
    // 40 bits is a bad header in plain AIFF; in AIFF-C the same size under "NONE" passes here and
    // is refused as an unsupported layout further down.
    if (!aifc && c.sample_size > 32) return Error::Bad_Header;
    if (c.channels > max_channels) return Error::Unsupported_Layout;
    Coding coding = aifc ? coding_of(c.compression) : Coding::Big_Int;
    // Rounds up to whole bytes, so 12-bit samples take 2 bytes each while source_bits still says
    // 12.
    uint32_t bytes = (c.sample_size + 7) / 8;
    in.source_bits = c.sample_size;
    switch (coding) {
    case Coding::Unknown: return Error::Unsupported_Codec;
    case Coding::Mulaw:
    case Coding::Alaw:
        *layout = coding == Coding::Mulaw ? Layout::Mulaw : Layout::Alaw;
        // The COMM sample size is ignored for these two: each sample is one stored byte, reported
        // as 16 bits with 8 source bits, even when COMM says 16.
        in.codec = coding == Coding::Mulaw ? audio::Codec_Mulaw : audio::Codec_Alaw;
        in.bits = 16;
        in.source_bits = 8;
        *width = 1;
        return Error::None;
    case Coding::Float:
        if (c.sample_size != 32 && c.sample_size != 64) return Error::Unsupported_Layout;
        *layout = c.sample_size == 32 ? Layout::F32_BE : Layout::F64_BE;
        in.codec = audio::Codec_Pcm_Float;
        // 64-bit floats are also reported as 32 bits; source_bits keeps the 64 and the width stays
        // 8 bytes.
        in.bits = 32;
        *width = c.sample_size / 8;
        return Error::None;
    default: break;
    }
    if (bytes < 1 || bytes > 4) return Error::Unsupported_Layout;
    // Both tables are indexed by bytes - 1, which relies on the range check just above.
    static const Layout big[] = {Layout::S8, Layout::S16_BE, Layout::S24_BE, Layout::S32_BE};
    static const Layout little[] = {Layout::S8, Layout::S16_LE, Layout::S24_LE, Layout::S32_LE};
    *layout = coding == Coding::Little_Int ? little[bytes - 1] : big[bytes - 1];
    // Only one-byte "raw " is unsigned; wider "raw " samples use the big-endian table.
    if (coding == Coding::Raw && bytes == 1) *layout = Layout::U8;
    in.codec = audio::Codec_Pcm_Int;
    in.bits = 8 * bytes;
    *width = bytes;
    return Error::None;
}

// What the walk hands to parse. data_start is an offset from the start of the source, data_size
// counts only bytes the file holds, and cut_short says the first SSND announced more than that.
struct Walk {
    Comm comm;
    bool have_ssnd = false, cut_short = false, aifc = false;
    int64_t data_start = 0, data_size = 0;
};

// Fills w and meta as it goes, so both may be partly filled when it returns an error; releasing
// meta is left to parse.
Error walk(audio::Source& src, audio::Metadata& meta, Walk& w) {
    uint8_t head[12];
    if (audio::reader_read_at(src, 0, head, 12) != 12 || !id_is(head, "FORM") ||
        !(id_is(head + 8, "AIFF") || id_is(head + 8, "AIFC")))
        return Error::Not_Recognised;
    w.aifc = id_is(head + 8, "AIFC");
    int64_t off = 12;
    for (int i = 0; i < max_chunks; ++i) {
        uint8_t ch[8];
        // Running out of chunk headers is the normal end of the walk.
        if (audio::reader_read_at(src, off, ch, 8) != 8) break;
        const uint8_t* id = ch;
        int64_t size = base::load_be32(ch + 4);
        int64_t body = off + 8;
        int64_t left = std::max<int64_t>(src.size - body, 0);
        bool past_end = size > left;
        int64_t clipped = std::min(size, left);

        if (id_is(id, "COMM")) {
            // The announced size is judged before the bytes received. A COMM of 16 bytes is a bad
            // header, while one announcing 18 with only 10 present is truncated.
            if (size < comm_min) return Error::Bad_Header;
            uint8_t b[comm_max];
            int64_t got = audio::reader_read_at(src, body, b, std::min(clipped, comm_max));
            if (got < comm_min) return Error::Truncated;
            if (w.aifc && got < comm_aifc_min) return Error::Bad_Header;
            // A later COMM still has to pass the size checks above, but its values are ignored.
            if (!w.comm.seen) {
                w.comm.seen = true;
                w.comm.channels = base::load_be16(b);
                w.comm.frames = base::load_be32(b + 2);
                w.comm.sample_size = base::load_be16(b + 6);
                w.comm.rate = extended_rate(b + 8);
                if (w.comm.rate == 0) return Error::Bad_Header;
                if (w.aifc) std::memcpy(w.comm.compression, b + 18, 4);
            }
        } else if (id_is(id, "SSND")) {
            if (size < 8) return Error::Bad_Header;
            uint8_t b[8];
            if (audio::reader_read_at(src, body, b, 8) != 8) return Error::Truncated;
            int64_t offset = base::load_be32(b);
            // The size check above keeps size - 8 from going negative. With a 16-byte chunk an
            // offset of 8 passes and leaves no samples, and 9 is refused.
            if (offset > size - 8) return Error::Bad_Header;
            if (!w.have_ssnd) {
                w.have_ssnd = true;
                w.data_start = body + 8 + offset;
                // The file may end inside the offset's padding, which would make this negative
                // without the max.
                w.data_size = std::max<int64_t>(clipped - 8 - offset, 0);
                w.cut_short = past_end;
            }
        } else if (id_is(id, "NAME") || id_is(id, "AUTH") || id_is(id, "(c) ") ||
                   id_is(id, "ANNO")) {
            audio::Bytes text;
            if (size >= 1 && size <= text_max &&
                audio::read_whole(src, body, size, meta.allocator, &text)) {
                int64_t n = text.len;
                while (n > 0 && text.data[n - 1] == 0) --n;
                // A text made only of zero bytes gives no tag.
                if (n > 0)
                    audio::metadata_add_tag(meta, {reinterpret_cast<const char*>(id), 4},
                                            {reinterpret_cast<const char*>(text.data), size_t(n)});
                audio::free_bytes(text, meta.allocator);
            }
        } else if (id_is(id, "ID3 ") || id_is(id, "id3 ")) {
            // An ID3 chunk that runs past the end of the file is skipped.
            if (!past_end) audio::metadata_read_id3(meta, src, body, size);
        }
        if (past_end) break;
        // Chunks start on even offsets: a 3-byte body is followed by one pad byte that its size
        // doesn't count.
        off = body + clipped + (clipped & 1);
    }
    if (!w.comm.seen) return Error::Bad_Header;
    if (!w.have_ssnd) return Error::Truncated;
    return Error::None;
}

} // namespace

uint32_t extended_rate(const uint8_t b[10]) {
    if (b[0] & 0x80) return 0;
    // The exponent is biased by 16383. For 44100 it is 16398 and the significand is 44100 shifted
    // left by 48; scaling by 16398 - 16383 - 63 = -48 gives 44100 back.
    int exponent = (b[0] & 0x7F) << 8 | b[1];
    uint64_t significand = base::load_be64(b + 2);
    if (significand == 0) return 0;
    // long double holds the 64-bit significand exactly on x86-64, so this is the stored value.
    long double v = std::ldexp(static_cast<long double>(significand), exponent - 16383 - 63);
    // The upper bound also keeps the rounded value within uint32_t, and an infinite result fails
    // it.
    if (!(v >= 1.0L && v <= 2147483648.0L)) return 0;
    return uint32_t(std::floor(v + 0.5L));
}

Error parse(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out) {
    *out = nullptr;
    audio::Metadata meta;
    audio::metadata_init(meta, a);
    Walk w;
    audio::Audio_Info info;
    Layout layout = Layout::U8;
    int64_t width = 0;
    Error e = walk(source, meta, w);
    if (e == Error::None) e = decide_layout(w.comm, w.aifc, &layout, &width, info);
    // Source and metadata are released here because raw_new, which receives both on success, is
    // never reached.
    if (e != Error::None) {
        audio::source_destroy(source);
        audio::metadata_destroy(meta);
        return e;
    }
    // Never zero, since decide_layout has refused zero channels and set a width of at least 1. The
    // division below depends on that.
    int64_t frame_size = width * w.comm.channels;
    info.container = w.aifc ? audio::Container_Aifc : audio::Container_Aiff;
    info.rate = w.comm.rate;
    info.channels = w.comm.channels;
    info.total_frames = w.data_size / frame_size;
    // A file cut inside its SSND is short only if it lost frames that COMM counts.
    bool cut_short = w.cut_short;
    // With 9 whole frames present, a COMM count of 5 gives 5 frames and no truncation. A count of
    // 0 or above 9 gives 9 and leaves cut_short as the walk set it.
    if (w.comm.frames != 0 && w.comm.frames <= info.total_frames) {
        info.total_frames = w.comm.frames;
        cut_short = false;
    }
    info.total_known = true;
    info.channel_mask = audio::default_channel_mask(w.comm.channels);
    // Read little-endian, so the first character is the lowest byte: "twos" becomes 0x736F7774.
    info.format_tag = w.aifc ? base::load_le32(w.comm.compression) : 0;
    return pcm::raw_new(source, info, meta, layout, w.data_start, frame_size, a, out, cut_short);
}

} // namespace aiff
