// The WAVE chunk walk: "fmt " (with EXTENSIBLE resolved) decides the layout, the first "data"
// gives the samples, "ds64" replaces the 32-bit sizes of RF64 and BW64, LIST INFO and "id3 "
// give tags. Every size is clipped to the file before anything is read or allocated for it.
// Entry point in media/wav/wav.h; covered by media/wav/test/wav_test.cpp.
#include "media/wav/wav.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "media/pcm/raw.h"

namespace wav {

namespace {

using audio::Error;
using pcm::Layout;

constexpr int max_chunks = 4096; // a walk ends here, so a file of tiny chunks costs little
// fmt_max is also the size of a stack buffer in walk, so a larger chunk has to be refused before
// it is read.
constexpr int64_t fmt_min = 16, fmt_max = 4096;
// 796 is 28 + 64 * 12, each entry being a 4-byte id and an 8-byte size. It must move together with
// max_ds64_entries.
constexpr int64_t ds64_min = 28, ds64_max = 796; // the fixed part and 64 table entries
constexpr int max_ds64_entries = 64;
constexpr int64_t list_max = 1048576;
constexpr uint32_t max_channels = 64;
constexpr uint16_t tag_extensible = 0xFFFE;
constexpr uint32_t unknown_size = 0xFFFFFFFF; // "to the end": streamed files, RF64's "see ds64"

// The last 14 bytes of the standard sub-format GUIDs (xxxxxxxx-0000-0010-8000-00AA00389B71).
constexpr uint8_t base_guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The ids are kept as the little-endian number of their four characters, and walk looks them up by
// the same load. The data size has a field of its own, apart from the table.
struct Ds64 {
    bool seen = false;
    uint64_t data_size = 0;
    int entries = 0;
    uint32_t ids[max_ds64_entries] = {};
    uint64_t sizes[max_ds64_entries] = {};
};

// The other members mean something once seen is true, which parse_fmt sets as its last act.
struct Format {
    bool seen = false;
    Layout layout = Layout::U8;
    int64_t block_align = 0;
    audio::Audio_Info info;
};

bool id_is(const uint8_t* id, const char* name) { return std::memcmp(id, name, 4) == 0; }

// The "fmt " fields to a layout and the stream's head, as the tag table allows.
Error parse_fmt(const uint8_t* b, int64_t len, Format& f) {
    // The caller has made sure of at least 16 bytes, which covers the fields read here; the longer
    // form checks its own length below.
    uint32_t tag = base::load_le16(b);
    uint32_t channels = base::load_le16(b + 2);
    uint32_t rate = base::load_le32(b + 4);
    uint32_t block_align = base::load_le16(b + 12);
    uint32_t bits = base::load_le16(b + 14);
    uint32_t valid_bits = bits, mask = 0;
    if (tag == tag_extensible) {
        // 40 bytes are the 16 plain ones, the 2 of the extension's size and the 22 of the
        // extension itself.
        if (len < 40 || base::load_le16(b + 16) < 22) return Error::Bad_Header;
        valid_bits = base::load_le16(b + 18);
        mask = base::load_le32(b + 20);
        // The real format tag is the first two bytes of the GUID, at 24. It means a wave format
        // tag just when the rest of the GUID is the standard tail, so the tail is compared first.
        if (std::memcmp(b + 26, base_guid_tail, sizeof base_guid_tail) != 0)
            return Error::Unsupported_Codec;
        tag = base::load_le16(b + 24);
    }
    // This must stay ahead of the block align test, which divides by channels, and of the layout
    // table, whose index needs bytes to be at least 1.
    if (channels == 0 || rate == 0 || bits == 0) return Error::Bad_Header;
    if (channels > max_channels) return Error::Unsupported_Layout;
    uint32_t bytes = (bits + 7) / 8;
    // Samples may sit in containers wider than their bits need. Stereo of 24 bits wants an align
    // of 6; with 8 the division gives 4 bytes a sample, and the layout is chosen by that width. An
    // align of 0 fails here too, as 0 bytes is less than any sample needs.
    if (block_align != channels * bytes) {
        if (block_align % channels != 0 || block_align / channels > 8 ||
            block_align / channels < bytes)
            return Error::Bad_Header;
        bytes = block_align / channels;
    }
    audio::Audio_Info& in = f.info;
    switch (tag) {
    case 1: {
        static const Layout ints[] = {Layout::U8, Layout::S16_LE, Layout::S24_LE, Layout::S32_LE};
        if (bytes > 4) return Error::Unsupported_Layout;
        f.layout = ints[bytes - 1];
        in.codec = audio::Codec_Pcm_Int;
        in.bits = 8 * bytes;
        // A count of valid bits outside the container is replaced by the container's width: 20 in
        // 24 stays 20, 17 in 16 becomes 16.
        in.source_bits = valid_bits >= 1 && valid_bits <= 8 * bytes ? valid_bits : 8 * bytes;
        break;
    }
    case 3:
        if (bytes != 4 && bytes != 8) return Error::Unsupported_Layout;
        f.layout = bytes == 4 ? Layout::F32_LE : Layout::F64_LE;
        in.codec = audio::Codec_Pcm_Float;
        in.bits = 32;
        in.source_bits = 8 * bytes;
        break;
    case 6:
    case 7:
        if (bytes != 1) return Error::Unsupported_Layout;
        f.layout = tag == 6 ? Layout::Alaw : Layout::Mulaw;
        in.codec = tag == 6 ? audio::Codec_Alaw : audio::Codec_Mulaw;
        in.bits = 16;
        in.source_bits = 8;
        break;
    default: return Error::Unsupported_Codec;
    }
    in.rate = rate;
    in.channels = channels;
    in.channel_mask = mask ? mask : audio::default_channel_mask(channels);
    in.format_tag = tag;
    f.block_align = block_align;
    f.seen = true;
    return Error::None;
}

// LIST INFO sub-chunks become tags keyed by their ids, text without its trailing zero bytes.
void parse_info(const audio::Bytes& list, audio::Metadata& m) {
    if (list.len < 12 || !id_is(list.data, "INFO")) return;
    int64_t pos = 4;
    while (pos + 8 <= list.len) {
        const uint8_t* h = list.data + pos;
        int64_t size = base::load_le32(h + 4);
        int64_t n = std::min(size, list.len - pos - 8);
        while (n > 0 && h[8 + n - 1] == 0) --n;
        if (n > 0)
            audio::metadata_add_tag(m, {reinterpret_cast<const char*>(h), 4},
                                    {reinterpret_cast<const char*>(h + 8), size_t(n)});
        // The step uses the claimed size, not the clipped one, so an entry that runs past the list
        // also ends the loop. Sizes are held in 64 bits, so the sum cannot wrap. Odd sizes take a
        // pad byte: 3 bytes of text move pos by 12.
        pos += 8 + size + (size & 1);
    }
}

// Goes through the chunks in file order and keeps going after the data, so a format or tags behind
// it are still found. The outputs are complete when it returns None.
Error walk(audio::Source& src, audio::Metadata& meta, Format& fmt, int64_t* data_start,
           int64_t* data_size, bool* cut_short, uint8_t* container) {
    uint8_t head[12];
    if (audio::reader_read_at(src, 0, head, 12) != 12) return Error::Not_Recognised;
    bool rf64 = id_is(head, "RF64") || id_is(head, "BW64");
    *container = rf64 ? audio::Container_Rf64 : audio::Container_Riff;
    Ds64 ds64;
    bool have_data = false;
    int64_t off = 12;
    for (int i = 0; i < max_chunks; ++i) {
        uint8_t ch[8];
        // Fewer than 8 bytes left is the normal end of the walk, not an error; whether enough was
        // found is decided after the loop.
        if (audio::reader_read_at(src, off, ch, 8) != 8) break;
        const uint8_t* id = ch;
        uint32_t size32 = base::load_le32(ch + 4);
        uint64_t size = size32;
        if (rf64 && size32 == unknown_size) {
            if (id_is(id, "data") && ds64.seen) {
                size = ds64.data_size;
            } else {
                // Data in a file whose ds64 has not come yet ends up here as well, and with no
                // entries it is refused.
                int k = 0;
                while (k < ds64.entries && ds64.ids[k] != base::load_le32(id)) ++k;
                if (k == ds64.entries) return Error::Bad_Header;
                size = ds64.sizes[k];
            }
        }
        int64_t body = off + 8;
        int64_t left = std::max<int64_t>(src.size - body, 0);
        // The comparison is unsigned because a ds64 size can be beyond what int64_t holds. The
        // cast on the next line is reached just for sizes that fit in the file.
        bool past_end = size > uint64_t(left);
        int64_t clipped = past_end ? left : int64_t(size);

        if (id_is(id, "ds64")) {
            if (size < uint64_t(ds64_min)) return Error::Bad_Header;
            uint8_t b[ds64_max];
            int64_t got = audio::reader_read_at(src, body, b, std::min<int64_t>(clipped, ds64_max));
            if (got < ds64_min) return Error::Truncated;
            ds64.seen = true;
            ds64.data_size = base::load_le64(b + 8);
            // The smallest of three counts: what the chunk claims, what the arrays hold and what
            // was really read. With 40 bytes read, (40 - 28) / 12 allows one entry.
            int64_t n =
                std::min<int64_t>({base::load_le32(b + 24), max_ds64_entries, (got - 28) / 12});
            for (int64_t k = 0; k < n; ++k) {
                ds64.ids[k] = base::load_le32(b + 28 + 12 * k);
                ds64.sizes[k] = base::load_le64(b + 32 + 12 * k);
            }
            ds64.entries = int(n);
        } else if (id_is(id, "fmt ")) {
            if (size < uint64_t(fmt_min) || size > uint64_t(fmt_max)) return Error::Bad_Header;
            uint8_t b[fmt_max];
            // A later "fmt " chunk is measured and read like the first, and can fail the file,
            // though its fields are then ignored.
            if (audio::reader_read_at(src, body, b, int64_t(size)) != int64_t(size))
                return Error::Truncated;
            if (!fmt.seen) {
                Error e = parse_fmt(b, int64_t(size), fmt);
                if (e != Error::None) return e;
            }
        } else if (id_is(id, "data")) {
            if (!have_data) {
                have_data = true;
                *data_start = body;
                *data_size = clipped;
                // A plain RIFF size of 0xFFFFFFFF is what streaming writers leave: data to the end.
                *cut_short = past_end && !(size32 == unknown_size && !rf64);
            }
        } else if (id_is(id, "LIST")) {
            audio::Bytes list;
            // A list that is too large or cannot be read is skipped without failing the file, as
            // tags are optional.
            if (size >= 4 && size <= uint64_t(list_max) &&
                audio::read_whole(src, body, int64_t(size), meta.allocator, &list)) {
                parse_info(list, meta);
                audio::free_bytes(list, meta.allocator);
            }
        } else if (id_is(id, "id3 ") || id_is(id, "ID3 ")) {
            if (!past_end) audio::metadata_read_id3(meta, src, body, clipped);
        }
        if (past_end) break;
        off = body + clipped + (clipped & 1);
    }
    if (!fmt.seen) return Error::Bad_Header;
    if (!have_data) return Error::Truncated;
    return Error::None;
}

} // namespace

Error parse(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out) {
    *out = nullptr;
    audio::Metadata meta;
    audio::metadata_init(meta, a);
    Format fmt;
    int64_t data_start = 0, data_size = 0;
    bool cut_short = false;
    uint8_t container = 0;
    Error e = walk(source, meta, fmt, &data_start, &data_size, &cut_short, &container);
    if (e != Error::None) {
        // Until raw_new takes them over, the source and the metadata belong to this function, so
        // the failing path has to release both.
        audio::source_destroy(source);
        audio::metadata_destroy(meta);
        return e;
    }
    audio::Audio_Info info = fmt.info;
    info.container = container;
    // The align cannot be 0 here, since parse_fmt refuses that. A partial last frame is dropped by
    // the division: 42 bytes at 4 a frame are 10 frames.
    info.total_frames = data_size / fmt.block_align;
    info.total_known = true;
    return pcm::raw_new(source, info, meta, fmt.layout, data_start, fmt.block_align, a, out,
                        cut_short);
}

} // namespace wav
