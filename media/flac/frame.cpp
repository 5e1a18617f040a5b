// One FLAC frame: the header validated byte by byte (before any bit reading or allocation), the
// subframes of every channel, the CRC-16 footer and the stereo decorrelation, leaving the
// samples in the planes. The CRC tables are built at compile time from their polynomials; the
// CRC-16 runs eight bytes a step. Entry points in media/flac/frame.h and decode_frame below
// (called by media/flac/stream.cpp); covered by media/flac/test/frame_test.cpp.
#include "media/flac/frame.h"

#include <algorithm>
#include <array>

#include "media/flac/flac.h"
#include "media/flac/stream.h"

namespace flac {

namespace {

// Turns the bytes between consumed and filled into one frame of samples, with decode_frame
// leading. parse_header settles the frame's shape, the subframe decoders fill the planes, and only
// then does the frame's length become known, so that the CRC-16 can be checked and the stereo pair
// restored. decode_frame does not advance consumed itself: it reports the length, and a frame cut
// off by the window's end comes back as More to be decoded again from its first byte.
constexpr std::array<uint8_t, 256> make_crc8() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        unsigned c = unsigned(i);
        for (int k = 0; k < 8; ++k) c = (c & 0x80) ? (c << 1) ^ 0x07 : c << 1;
        t[size_t(i)] = uint8_t(c);
    }
    return t;
}

using Crc16_Tables = std::array<std::array<uint16_t, 256>, 8>;

// Table 0 is the CRC of each byte; table k the CRC of the byte followed by k zero bytes.
constexpr Crc16_Tables make_crc16() {
    Crc16_Tables t{};
    for (int i = 0; i < 256; ++i) {
        unsigned c = unsigned(i) << 8;
        for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1;
        t[0][size_t(i)] = uint16_t(c);
    }
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i) {
            // Feeds one more zero byte through the CRC: the high byte of the previous value picks
            // the table 0 entry and the low byte moves up.
            uint16_t prev = t[size_t(k - 1)][size_t(i)];
            t[size_t(k)][size_t(i)] = uint16_t(prev << 8 ^ t[0][prev >> 8]);
        }
    return t;
}

constexpr std::array<uint8_t, 256> crc8_table = make_crc8();
constexpr Crc16_Tables crc16_tables = make_crc16();

// Byte 1 reaches the top bit only on the last of its eight shifts, so its entry must be the bare
// polynomial.
static_assert(crc8_table[1] == 0x07 && crc16_tables[0][1] == 0x8005);

} // namespace

uint8_t crc8(const uint8_t* p, int64_t n) {
    uint8_t c = 0;
    for (int64_t i = 0; i < n; ++i) c = crc8_table[c ^ p[i]];
    return c;
}

uint16_t crc16(const uint8_t* p, int64_t n) {
    const Crc16_Tables& t = crc16_tables;
    unsigned c = 0;
    // Each byte uses the table for the number of bytes after it in the group, table 7 for p[0]
    // down to table 0 for p[7]. The running CRC is folded into the first two bytes, so the result
    // is the same as going byte by byte.
    for (; n >= 8; p += 8, n -= 8)
        c = t[7][p[0] ^ (c >> 8)] ^ t[6][p[1] ^ (c & 0xFF)] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    // The mask keeps c within 16 bits, so that c >> 8 stays a valid index on the next step.
    for (; n > 0; ++p, --n) c = (c << 8 & 0xFFFF) ^ t[0][(c >> 8) ^ *p];
    return uint16_t(c);
}

void decorrelate_fast(int32_t* p0, int64_t n0, int32_t* p1, int64_t n1, int assignment) {
    int64_t n = std::min(n0, n1);
    // Unsigned arithmetic: the formulas wrap in 32 bits as the format defines them.
    auto* a = reinterpret_cast<uint32_t*>(p0);
    auto* b = reinterpret_cast<uint32_t*>(p1);
    // For 8 the planes hold left and side, and right is left - side. For 9 they hold side and
    // right, and left is their sum. For 10 they hold mid and side. Other assignments are
    // independent channels and stay as they are.
    switch (assignment) {
    case 8:
        for (int64_t i = 0; i < n; ++i) b[i] = a[i] - b[i];
        break;
    case 9:
        for (int64_t i = 0; i < n; ++i) a[i] = a[i] + b[i];
        break;
    case 10:
        for (int64_t i = 0; i < n; ++i) {
            uint32_t side = b[i];
            // Mid was halved and lost its low bit, but a sum and a difference have the same
            // parity, so side supplies it. Left 5 and right 2 are stored as mid 3 and side 3: m is
            // 7, and (7 + 3) / 2 = 5 and (7 - 3) / 2 = 2 come back.
            uint32_t m = a[i] << 1 | (side & 1);
            p0[i] = int32_t(m + side) >> 1;
            p1[i] = int32_t(m - side) >> 1;
        }
        break;
    default: break;
    }
}

// More means that nothing seen so far rules a frame out but the header is incomplete; Bad means
// that no further bytes can help. The caller fills the window for the first and gives up on this
// position for the second.
Header_Result parse_header(const uint8_t* p, int64_t avail, Frame_Header* h) {
    *h = {};
    if (avail < 1) return Header_Result::More;
    if (p[0] != 0xFF) return Header_Result::Bad;
    if (avail < 2) return Header_Result::More;
    if ((p[1] & 0xFE) != 0xF8) return Header_Result::Bad;
    h->variable = p[1] & 1;
    if (avail < 4) return Header_Result::More;
    int block_code = p[2] >> 4, rate_code = p[2] & 15;
    int assignment = p[3] >> 4, size_code = p[3] >> 1 & 7;
    // These are the codes the format reserves or forbids, and refusing them early makes a chance
    // sync match in compressed data less likely to pass.
    if (block_code == 0 || rate_code == 15 || assignment > 10 || size_code == 3 || (p[3] & 1))
        return Header_Result::Bad;

    // The coded number: UTF-8-like, up to 36 bits in 7 bytes.
    int64_t at = 4;
    uint8_t first = p[at++];
    int extra;
    uint64_t number;
    if (first < 0x80) extra = 0, number = first;
    else if ((first & 0xE0) == 0xC0) extra = 1, number = first & 0x1F;
    else if ((first & 0xF0) == 0xE0) extra = 2, number = first & 0x0F;
    else if ((first & 0xF8) == 0xF0) extra = 3, number = first & 0x07;
    else if ((first & 0xFC) == 0xF8) extra = 4, number = first & 0x03;
    else if ((first & 0xFE) == 0xFC) extra = 5, number = first & 0x01;
    else if (first == 0xFE && h->variable) extra = 6, number = 0;
    else return Header_Result::Bad;
    // Each continuation byte adds six bits: C4 80 starts with 4 and becomes 4 * 64 + 0 = 256.
    for (int i = 0; i < extra; ++i) {
        if (at >= avail) return Header_Result::More;
        uint8_t c = p[at++];
        if ((c & 0xC0) != 0x80) return Header_Result::Bad;
        number = number << 6 | (c & 0x3F);
    }
    h->number = number;

    int64_t block;
    if (block_code == 1) {
        block = 192;
    } else if (block_code <= 5) {
        // Codes 2 to 5 give 576, 1152, 2304 and 4608 samples.
        block = 576LL << (block_code - 2);
    } else if (block_code == 6) {
        if (at >= avail) return Header_Result::More;
        block = int64_t(p[at++]) + 1;
    } else if (block_code == 7) {
        if (at + 2 > avail) return Header_Result::More;
        block = int64_t(base::load_be16(p + at)) + 1;
        at += 2;
        // The 16-bit field plus one can reach 65536, one more than STREAMINFO's 16-bit maximum can
        // state.
        if (block > max_block_size) return Header_Result::Bad;
    } else {
        block = 256LL << (block_code - 8);
    }
    // The frame's own sample rate is skipped, not compared with the stream's.
    at += rate_code == 12 ? 1 : (rate_code == 13 || rate_code == 14) ? 2 : 0;
    if (at >= avail) return Header_Result::More;
    if (crc8(p, at) != p[at]) return Header_Result::Bad;

    static const int size_bits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    // The length leaves out the CRC-8 byte, which is why decode_frame adds one to reach the
    // subframes.
    h->length = at;
    h->block = block;
    h->assignment = assignment;
    h->channels = assignment >= 8 ? 2 : assignment + 1;
    // 0 means that the header gives no sample size and STREAMINFO's applies.
    h->bits = size_bits[size_code];
    return Header_Result::Ok;
}

Frame_Attempt decode_frame(Flac_Decoder& d) {
    Frame_Attempt r;
    const uint8_t* p = d.input + d.consumed;
    int64_t avail = d.filled - d.consumed;
    Frame_Header h;
    Header_Result hr = parse_header(p, avail, &h);
    if (hr != Header_Result::Ok) {
        r.kind = hr == Header_Result::More ? Attempt::More : Attempt::Bad;
        return r;
    }
    int bits = h.bits ? h.bits : int(d.bits_per_sample);
    // Checked before any subframe is decoded, because the decoder is set up for one channel count
    // and sample size throughout the stream.
    if (h.channels != d.channels || uint32_t(bits) != d.bits_per_sample) return r;
    if (!ensure_planes(d, h.block)) {
        r.error = audio::Error::Out_Of_Memory;
        return r;
    }

    // The frame's length is not known yet, so the reader may run over everything buffered after
    // the header.
    Flac_Bits b = bits_over(p + h.length + 1, avail - h.length - 1);
    bool used_wide = false;
    int side = h.assignment == 9 ? 0 : h.assignment >= 8 ? 1 : -1;
    for (int c = 0; c < h.channels; ++c) {
        // A difference needs one more bit than its samples: 32767 - (-32768) = 65535 does not fit
        // in 16 bits.
        int width = bits + (c == side ? 1 : 0);
        audio::Error e;
        if (width == 33) {
            if (!ensure_wide(d, h.block)) {
                r.error = audio::Error::Out_Of_Memory;
                return r;
            }
            e = decode_subframe_wide(b, d.wide_planes[c], h.block, width);
            used_wide = true;
        } else {
            e = decode_subframe(b, d.planes[c], h.block, width);
        }
        // Overrun is tested before other errors because the zeros it yields can look like damaged
        // data when the frame is merely incomplete.
        if (b.overrun || e == audio::Error::Truncated) {
            r.kind = Attempt::More;
            return r;
        }
        if (e != audio::Error::None) return r;
    }
    bits_align(b);
    // Header, CRC-8 byte, subframes padded to a whole byte, and the two-byte CRC-16. The footer
    // itself may still lie outside the window, hence the test that follows.
    int64_t length = h.length + 1 + bits_bytes_used(b) + 2;
    if (avail < length) {
        r.kind = Attempt::More;
        return r;
    }
    if (crc16(p, length - 2) != base::load_be16(p + length - 2)) {
        r.error = audio::Error::Crc_Mismatch;
        return r;
    }
    if (h.assignment >= 8) {
        // Samples of 31 or 32 bits, or a side channel in a wide plane, go to decorrelate, which is
        // also told which channel is wide, or -1 for none.
        if (d.bits_per_sample < 31 && !used_wide)
            decorrelate_fast(d.planes[0], h.block, d.planes[1], h.block, h.assignment);
        else decorrelate(d, h.assignment, h.block, used_wide ? side : -1);
    }
    r.kind = Attempt::Ok;
    r.length = length;
    r.block = h.block;
    // With fixed blocks the header counts frames, not samples: frame 3 at 4096 samples a block
    // starts at 12288. The stream's block size is used because the last frame's own may be
    // shorter.
    r.header_sample = int64_t(h.variable ? h.number : h.number * uint64_t(d.max_block_size));
    return r;
}

} // namespace flac
