// Opus packet framing and the identification header: frame sizes by the four count codes, the
// padding list, the self-delimiting length, and "OpusHead" with its channel mapping.
// Entry points in media/opus/framing.h; covered by media/opus/test/framing_test.cpp.
#include "media/opus/framing.h"

#include <cstring>

namespace opus {

namespace {

// The one-or-two-byte frame length at p (n bytes available): bytes used, 0 when cut short.
int read_length(const uint8_t* p, int64_t n, int64_t* size) {
    if (n < 1) return 0;
    // First bytes from 252 up need a second one: 252 then 1 gives 256, and 255 then 255 gives
    // 1275, the largest size.
    if (p[0] < 252) {
        *size = p[0];
        return 1;
    }
    if (n < 2) return 0;
    *size = int64_t(p[1]) * 4 + p[0];
    return 2;
}

} // namespace

int64_t toc_frame_samples(uint8_t toc) {
    const int config = toc >> 3;
    // The low two config bits double the CELT duration from 120: config 31 gives 960.
    if (config >= 16) return int64_t(120) << (config & 3);
    // Bit 3 of the byte is the lowest config bit, so config 12 gives 480 and config 13 gives 960.
    if (config >= 12) return toc & 0x08 ? 960 : 480;
    // The fourth SILK duration breaks the doubling: 480, 960, 1920, then 2880 instead of 3840.
    if ((config & 3) == 3) return 2880;
    return int64_t(480) << (config & 3);
}

// Each count code first yields the explicit sizes and, unless self-delimited, the last size from
// the bytes left. A shared tail then reads the self-delimiting length if there is one, fills in
// equal sizes and lays out the offsets.
bool parse_packet(const uint8_t* data, int64_t len, bool self_delimited, Packet_Frames& frames) {
    if (len <= 0) return false;
    frames = Packet_Frames{};
    frames.toc = data[0];
    const uint8_t* p = data + 1;
    int64_t left = len - 1; // bytes after what has been read
    int64_t count = 1;
    int64_t last_size = -1;
    bool constant = true; // every frame has the size of the last one
    const int code = data[0] & 3;
    if (code == 1) {
        count = 2;
        if (!self_delimited) {
            // Two equal frames cannot share an odd number of bytes.
            if (left & 1) return false;
            last_size = left / 2;
        }
    } else if (code == 2) {
        count = 2;
        constant = false;
        int64_t size = 0;
        const int used = read_length(p, left, &size);
        if (!used) return false;
        p += used;
        left -= used;
        if (size > left) return false;
        frames.sizes[0] = size;
        if (!self_delimited) last_size = left - size;
    } else if (code == 3) {
        if (left < 1) return false;
        const uint8_t c = *p++;
        --left;
        count = c & 63;
        // The duration limit also protects the arrays: the shortest frame is 120 samples, so at
        // most 5760 / 120 = 48 frames pass, which is max_frames.
        if (count == 0 || count * toc_frame_samples(data[0]) > max_packet_samples) return false;
        if (c & 64) {
            int64_t padding = 0;
            for (;;) {
                if (left < 1) return false;
                const uint8_t b = *p++;
                --left;
                // A 255 stands for 254 padding bytes and announces another length byte: 255 then
                // 10 makes 264.
                padding += b == 255 ? 254 : b;
                if (b != 255) break;
            }
            // The padding lies behind the frames, so the count of usable bytes shrinks while p
            // stays where it is.
            left -= padding;
            if (left < 0) return false;
        }
        if (c & 128) {
            constant = false;
            int64_t sum = 0;
            // All sizes but the last are stored, and they stand together ahead of the frame data.
            for (int64_t k = 0; k + 1 < count; ++k) {
                int64_t size = 0;
                const int used = read_length(p, left, &size);
                if (!used) return false;
                p += used;
                left -= used;
                if (size > left) return false;
                frames.sizes[k] = size;
                sum += size;
            }
            if (!self_delimited) {
                // Each size was checked only on its own. With 100 bytes left, sizes of 60 and 60
                // both pass, but the last size becomes -20 and the packet is refused.
                last_size = left - sum;
                if (last_size < 0) return false;
            }
        } else if (!self_delimited) {
            // Equal frames must use up the bytes exactly.
            if (left % count) return false;
            last_size = left / count;
        }
    } else if (!self_delimited) {
        last_size = left;
    }
    if (self_delimited) {
        // This length follows any others and gives the last frame's size, or every frame's size
        // when they are equal.
        const int used = read_length(p, left, &last_size);
        if (!used) return false;
        p += used;
        left -= used;
        int64_t need = last_size;
        if (constant) need = last_size * count;
        else
            for (int64_t k = 0; k + 1 < count; ++k) need += frames.sizes[k];
        if (need > left) return false;
    } else if (last_size > max_frame_bytes) {
        return false;
    }
    if (constant)
        for (int64_t k = 0; k + 1 < count; ++k) frames.sizes[k] = last_size;
    frames.sizes[count - 1] = last_size;
    frames.frame_count = count;
    frames.data_offset = p - data;
    // Offsets count from the start of data. A frame of size zero is allowed and shares its offset
    // with the next.
    int64_t at = frames.data_offset;
    for (int64_t k = 0; k < count; ++k) {
        if (frames.sizes[k] > max_frame_bytes) return false;
        frames.offsets[k] = at;
        at += frames.sizes[k];
        if (at > len) return false;
    }
    frames.end = at;
    return true;
}

// The full parse is needed even for a count, so a packet with impossible frame sizes gives 0.
int64_t packet_samples(const uint8_t* data, int64_t len, bool self_delimited) {
    Packet_Frames f;
    if (!parse_packet(data, len, self_delimited, f)) return 0;
    return f.frame_count * toc_frame_samples(f.toc);
}

// Multi-byte fields are little-endian. Every failure goes through fail, which clears fields
// already read.
audio::Error parse_head(const uint8_t* data, int64_t len, Head& head) {
    head = Head{};
    auto fail = [&](audio::Error e) {
        head = Head{};
        return e;
    };
    if (len < 19) return fail(audio::Error::Truncated);
    if (std::memcmp(data, "OpusHead", 8) != 0) return fail(audio::Error::Not_Recognised);
    // The upper four bits hold the major version, so any value up to 15 is compatible.
    if (data[8] >= 16) return fail(audio::Error::Unsupported_Codec);
    head.version = data[8];
    head.channels = data[9];
    head.pre_skip = data[10] | data[11] << 8;
    head.input_rate = uint32_t(data[12]) | uint32_t(data[13]) << 8 | uint32_t(data[14]) << 16 |
                      uint32_t(data[15]) << 24;
    // The cast through 16 bits restores the sign: bytes 0x00, 0xFF make 0xFF00, which is -256, or
    // -1 dB.
    head.output_gain = int16_t(uint16_t(data[16] | data[17] << 8));
    head.mapping_family = data[18];
    if (head.channels == 0) return fail(audio::Error::Bad_Header);
    // Family 0 has no mapping table: a single stream, coupled for stereo and uncoupled for mono.
    if (head.mapping_family == 0) {
        if (head.channels > 2) return fail(audio::Error::Bad_Header);
        head.stream_count = 1;
        head.coupled_count = head.channels - 1;
        head.mapping[0] = 0;
        head.mapping[1] = 1;
        return audio::Error::None;
    }
    const int64_t f = head.mapping_family;
    if (f != 1 && f != 2 && f != 255) return fail(audio::Error::Unsupported_Codec);
    if (head.channels > max_channels) return fail(audio::Error::Unsupported_Layout);
    if (f == 1 && head.channels >= 9) return fail(audio::Error::Bad_Header);
    // The table adds two count bytes and one byte per channel, so six channels need 27 bytes.
    if (len < 21 + head.channels) return fail(audio::Error::Truncated);
    head.stream_count = data[19];
    head.coupled_count = data[20];
    // Keeping the sum within 255 limits real indices to 254 and leaves 255 free to mean silence.
    if (head.stream_count == 0 || head.stream_count < head.coupled_count ||
        head.stream_count + head.coupled_count > 255)
        return fail(audio::Error::Bad_Header);
    for (int64_t i = 0; i < head.channels; ++i) {
        const uint8_t m = data[21 + i];
        // With 4 streams of which 2 are coupled, indices 0 to 5 exist.
        if (m != 255 && m >= head.stream_count + head.coupled_count)
            return fail(audio::Error::Bad_Header);
        head.mapping[i] = m;
    }
    // Tested last, so a malformed table is reported as a bad header even when it also has too many
    // streams.
    if (head.stream_count > max_streams) return fail(audio::Error::Unsupported_Layout);
    return audio::Error::None;
}

} // namespace opus
