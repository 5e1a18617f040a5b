// Finding frames: whether a frame stands at an offset (with the next-frame check that tells a
// real sync from a false one), the sync search in 4 KiB pieces, the slot size of free-format
// streams, the Xing/Info/VBRI and encoder tags of an info frame, and the frame scan that counts
// frames and fills the seek index. Entry points in media/mp3/mp3.h; covered by
// media/mp3/test/stream_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/bytes.h"
#include "media/mp3/mp3.h"

namespace mp3 {

namespace {

constexpr int64_t piece = 4096;            // bytes read per step of a sync search
constexpr int64_t free_format_read = 4104; // the longest free-format frame plus a header
constexpr int64_t follow_window = 8192;    // bytes searched for a header after a frame
constexpr int64_t info_read = 4096;        // bytes of an info frame examined

// The header word at offset; false when 4 bytes cannot be read or they are no sync.
bool word_at(audio::Source& s, int64_t offset, uint32_t* w) {
    uint8_t b[4];
    if (audio::reader_read_at(s, offset, b, 4) != 4 || b[0] != 0xFF || b[1] < 0xE0) return false;
    *w = base::load_be32(b);
    return true;
}

int64_t padding_bytes(const Mp3_Header& h) { return h.layer == 1 ? 4 * h.padding : h.padding; }

} // namespace

int64_t free_format_size(Mp3_Scanner& sc, int64_t offset, const Mp3_Header& h) {
    uint8_t buf[free_format_read];
    int64_t want = std::min(free_format_read, sc.end - offset);
    int64_t n = want > 0 ? audio::reader_read_at(*sc.source, offset, buf, want) : 0;
    if (n < 36) return 0;
    constexpr uint32_t same_rate = 0xFFFEFC00; // the stream's bits and the bitrate index
    for (int64_t i = 32; i + 4 <= n; ++i) {
        if (buf[i] != 0xFF) continue;
        uint32_t w = base::load_be32(buf + i);
        if ((w & same_rate) != (h.word & same_rate)) continue;
        int64_t size = i - padding_bytes(h);
        if (size < 32 || (h.layer == 1 && size % 4 != 0)) continue;
        Mp3_Header c;
        if (!header_parse(w, &c)) continue;
        int64_t after = i + size + padding_bytes(c);
        if (after + 3 <= n) {
            uint32_t x = uint32_t(buf[after]) << 24 | uint32_t(buf[after + 1]) << 16 |
                         uint32_t(buf[after + 2]) << 8;
            if ((x & same_rate) != (h.word & same_rate)) continue;
        }
        return size;
    }
    return 0;
}

bool header_follows(Mp3_Scanner& sc, int64_t offset, uint32_t word) {
    uint8_t buf[follow_window];
    int64_t want = std::min(follow_window, sc.end - offset);
    int64_t n = want > 0 ? audio::reader_read_at(*sc.source, offset, buf, want) : 0;
    for (int64_t i = 0; i + 4 <= n; ++i) {
        if (buf[i] != 0xFF || buf[i + 1] < 0xE0) continue;
        uint32_t w = base::load_be32(buf + i);
        Mp3_Header h;
        if ((w & stream_mask) == (word & stream_mask) && header_parse(w, &h)) return true;
    }
    return false;
}

bool frame_header_at(Mp3_Scanner& sc, int64_t offset, bool check_next, Mp3_Header* out) {
    Mp3_Header& h = *out;
    uint32_t w;
    if (offset < 0 || offset > sc.end - 4 || !word_at(*sc.source, offset, &w) ||
        !header_parse(w, &h)) {
        h = {};
        return false;
    }
    if (sc.locked && ((w ^ sc.locked) & stream_mask)) return false;
    if (h.bitrate_index == 0) {
        if (!sc.free_slot) sc.free_slot = free_format_size(sc, offset, h);
        if (!sc.free_slot) return false;
        h.frame_bytes = sc.free_slot + padding_bytes(h);
        h.bitrate =
            std::llround(double(h.frame_bytes) * 8 * double(h.rate) / (double(h.samples) * 1000));
    }
    if (h.frame_bytes <= 3) return false;
    const int64_t next = offset + h.frame_bytes;
    if (next > sc.end) return sc.locked != 0; // a cut-off last frame of a known stream
    if (sc.end - next < 4 || !check_next) return true;
    uint32_t nw;
    Mp3_Header n;
    if (word_at(*sc.source, next, &nw) && header_parse(nw, &n) && !((nw ^ w) & 0x001E0C00) &&
        (n.bitrate != 0 || sc.free_slot != 0))
        return true;
    // Near the end a last frame may be followed by anything but another header of this stream.
    if (sc.end - next <= follow_window) return !header_follows(sc, next, w);
    return false;
}

bool sync_find(Mp3_Scanner& sc, int64_t start, int64_t window, bool no_check_first, int64_t* offset,
               Mp3_Header* out) {
    if (frame_header_at(sc, start, !no_check_first, out)) {
        *offset = start;
        return true;
    }
    const int64_t last = window >= unbounded
                             ? sc.end - 4
                             : std::min(start + std::max<int64_t>(window, 0), sc.end - 4);
    uint8_t buf[piece];
    for (int64_t pos = start + 1; pos <= last;) {
        int64_t got = audio::reader_read_at(*sc.source, pos, buf, std::min(piece, last + 2 - pos));
        if (got < 2) break;
        for (int64_t i = 0; i + 1 < got && pos + i <= last; ++i)
            if (buf[i] == 0xFF && buf[i + 1] >= 0xE0 && frame_header_at(sc, pos + i, true, out)) {
                *offset = pos + i;
                return true;
            }
        pos += got - 1; // the last byte starts the next piece: a sync may straddle them
    }
    *out = {};
    return false;
}

bool parse_vbri(Mp3_Stream& s, int64_t offset, const Mp3_Header& h) {
    s.vbr_kind = Vbr_None;
    s.vbr_frames = s.vbr_bytes = 0;
    std::memset(s.toc, 0, sizeof s.toc);
    s.has_toc = false;
    s.vbri_toc.len = 0;
    s.vbri_frames_per_entry = 0;
    s.has_encoder_tag = false;
    s.encoder_delay = s.encoder_padding = 0;
    if (h.layer != 3) return false;

    uint8_t* b = s.frame;
    const int64_t n =
        audio::reader_read_at(s.source, offset, b, std::min(h.frame_bytes, info_read));
    if (n < std::min(h.frame_bytes, info_read)) return false;
    const int64_t side = side_info_bytes(h);
    auto named = [&](int64_t at, const char* name) {
        return at + 8 <= n && std::memcmp(b + at, name, 4) == 0;
    };
    int64_t at = -1;
    for (int64_t cand : {4 + side, 6 + side}) // the second after a CRC word
        if (at < 0 && (named(cand, "Xing") || named(cand, "Info"))) at = cand;
    if (at >= 0) {
        s.vbr_kind = b[at] == 'X' ? Vbr_Xing : Vbr_Info;
        const uint32_t flags = base::load_be32(b + at + 4);
        int64_t p = at + 8;
        if (flags & 1) {
            if (p + 4 <= n) s.vbr_frames = base::load_be32(b + p);
            p += 4;
        }
        if (flags & 2) {
            if (p + 4 <= n) s.vbr_bytes = base::load_be32(b + p);
            p += 4;
        }
        if (flags & 4) {
            if (p + 100 <= n) {
                std::memcpy(s.toc, b + p, 100);
                s.has_toc = true;
            }
            p += 100;
        }
        if (flags & 8) p += 4;
        if (p + 24 <= n && (!std::memcmp(b + p, "LAME", 4) || !std::memcmp(b + p, "Lavf", 4) ||
                            !std::memcmp(b + p, "Lavc", 4))) {
            s.has_encoder_tag = true;
            s.encoder_delay = uint32_t(b[p + 21]) << 4 | b[p + 22] >> 4;
            s.encoder_padding = uint32_t(b[p + 22] & 15) << 8 | b[p + 23];
        }
        return true;
    }
    if (n < 62 || std::memcmp(b + 36, "VBRI", 4) != 0) return false;
    s.vbr_kind = Vbr_Vbri;
    s.vbr_bytes = base::load_be32(b + 46);
    s.vbr_frames = base::load_be32(b + 50);
    const int64_t entries = base::load_be16(b + 54), scale = base::load_be16(b + 56);
    const int64_t size = base::load_be16(b + 58), per_entry = base::load_be16(b + 60);
    s.vbri_frames_per_entry = uint32_t(per_entry);
    if (size < 1 || size > 4 || entries < 1 || entries > max_vbri_entries || per_entry == 0)
        return true;
    for (int64_t i = 0, p = 62; i < entries && p + size <= n; ++i, p += size) {
        uint32_t v = 0;
        for (int64_t k = 0; k < size; ++k) v = v << 8 | b[p + k];
        if (!base::array_push(s.vbri_toc, uint32_t(v * uint32_t(scale)))) break;
    }
    return true;
}

void scan_to(Mp3_Stream& s, int64_t target, int64_t max_bytes) {
    if (s.scan_complete) return;
    const int64_t from = s.scan_offset;
    while (uint64_t(s.scanned) < uint64_t(target) && s.scan_offset - from <= max_bytes) {
        int64_t at;
        Mp3_Header h;
        if (!sync_find(s.scan, s.scan_offset, unbounded, true, &at, &h)) {
            s.scan_complete = true;
            return;
        }
        if (s.scanned % index_step == 0 && s.scanned == index_step * s.index.len &&
            !base::array_push(s.index, at))
            return; // no room for the index: the seeks estimate beyond what it holds
        s.scan_offset = at + h.frame_bytes;
        ++s.scanned;
    }
}

namespace {

// Whether [from, to) holds only tags of songs joined with theirs: an ID3v1 tag ("TAG" and 125
// bytes), then a well-formed ID3v2 tag with zero padding after it. No damage.
bool tag_between(Mp3_Stream& s, int64_t from, int64_t to) {
    uint8_t h[10];
    if (to - from < 10 || audio::reader_read_at(s.source, from, h, 10) != 10) return false;
    if (std::memcmp(h, "TAG", 3) == 0) {
        if (to - from == 128) return true;
        return to - from > 128 + 10 && tag_between(s, from + 128, to) &&
               audio::reader_read_at(s.source, from + 128, h, 3) == 3 &&
               std::memcmp(h, "ID3", 3) == 0;
    }
    if (std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4 || h[3 + 1] == 0xFF) return false;
    int64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (h[i] & 0x80) return false;
        size = size << 7 | h[i];
    }
    int64_t end = from + 10 + size + ((h[5] & 0x10) ? 10 : 0);
    if (end > to) return false;
    uint8_t zeros[256];
    while (end < to) {
        const int64_t n = std::min<int64_t>(to - end, sizeof zeros);
        if (audio::reader_read_at(s.source, end, zeros, n) != n) return false;
        for (int64_t i = 0; i < n; ++i)
            if (zeros[i]) return false;
        end += n;
    }
    return true;
}

} // namespace

audio::Error next_frame(Mp3_Stream& s) {
    int64_t at;
    Mp3_Header h;
    if (!sync_find(s.scan, s.byte_pos, unbounded, true, &at, &h)) {
        s.byte_pos = s.scan.end;
        return audio::Error::End_Of_Stream;
    }
    const int64_t len = std::min(h.frame_bytes, s.scan.end - at);
    if (len > max_frame || audio::reader_read_at(s.source, at, s.frame, len) != len) {
        s.byte_pos = s.scan.end;
        return audio::Error::Truncated;
    }
    s.frame_after_gap = at != s.byte_pos && !s.gap_expected && !tag_between(s, s.byte_pos, at);
    s.gap_expected = false;
    s.frame_offset = at;
    s.frame_header = h;
    s.byte_pos = at + h.frame_bytes;
    s.buffered_first = s.next_frame * s.first_header.samples;
    ++s.next_frame;
    s.buffered_samples = h.samples;
    s.delivered = 0;
    s.buffered_channels = h.channels;
    return audio::Error::None;
}

} // namespace mp3
