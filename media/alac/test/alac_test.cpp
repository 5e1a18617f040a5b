// ALAC frames written bit by bit: uncompressed (escaped) elements of one and two channels at
// each depth, partial frames, data-stream and fill elements passed over, the channel order of
// several elements, and the table of refused frames; the cookie's rules. Compressed elements
// are checked on ffmpeg's files in media/mp4sound/test/mp4sound_test.cpp. Covers
// media/alac/alac.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/alac/alac.h"

namespace {

// Bits most significant first.
struct Writer {
    std::vector<uint8_t> bytes;
    int64_t bits = 0;
    // Appends the low n bits of v, highest first. A zero byte is opened whenever the bit count
    // reaches a multiple of 8, so the unused tail of the last byte reads as zeros. put(5, 3) on an
    // empty writer leaves the single byte 0xA0. n may be at most 64, the width of v.
    Writer& put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bits % 8 == 0) bytes.push_back(0);
            if (v >> i & 1) bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
        return *this;
    }
};

// An escaped element: tag, instance, 12 unused bits, the header nibble, an optional count, then
// the samples of each channel interleaved at the full depth.
void escaped(Writer& w, int tag, int depth, const std::vector<std::vector<int32_t>>& channels,
             int64_t count = -1) {
    w.put(uint64_t(tag), 3).put(0, 4).put(0, 12);
    // The nibble is 1001 with a count and 0001 without one. When the count is left out, the
    // decoder takes the config's frame length, so each channel must then hold exactly that many
    // samples.
    w.put(count >= 0 ? 1 : 0, 1).put(0, 2).put(1, 1); // partial, shift 0, escape
    if (count >= 0) w.put(uint64_t(count), 32);
    // The first channel's length drives the loop, so the others need at least as many samples. The
    // mask drops the sign extension: -1 at depth 16 goes out as 0xFFFF, which the decoder extends
    // back to -1. It is built in 64 bits so that a shift by 32 is still defined.
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (const auto& c : channels) w.put(uint32_t(c[i]) & ((uint64_t(1) << depth) - 1), depth);
}

// The default of 8 samples matches the full-frame vectors of the tests. Escaped elements never use
// pb, mb and kb, so their values do not affect these results.
alac::Alac_Config config(int channels, int depth, uint32_t frame_length = 8) {
    alac::Alac_Config c;
    c.frame_length = frame_length;
    c.bit_depth = uint8_t(depth);
    c.pb = 40;
    c.mb = 10;
    c.kb = 14;
    c.channels = uint8_t(channels);
    c.max_run = 255;
    c.sample_rate = 44100;
    return c;
}

std::vector<int32_t> decode(const alac::Alac_Config& c, const Writer& w, int64_t* n) {
    alac::Alac_Decoder d;
    EXPECT_TRUE(alac::decoder_init(d, c, base::heap_allocator()));
    // The filler pattern makes a sample that the decoder left unwritten show up as a mismatch
    // instead of passing for a decoded zero.
    std::vector<int32_t> pcm(size_t(c.channels) * c.frame_length, 0x55555555);
    *n = alac::decode_frame(d, w.bytes.data(), int64_t(w.bytes.size()), pcm.data());
    alac::decoder_free(d);
    // A partial frame fills only the front of the buffer: 3 samples of one channel cut it from 8
    // values to 3. A refused frame (-1) keeps the full size.
    if (*n > 0) pcm.resize(size_t(*n * c.channels));
    return pcm;
}

TEST(Alac, EscapedElements) {
    const std::vector<int32_t> a = {0, 1, -1, 32767, -32768, 100, -100, 7};
    const std::vector<int32_t> b = {5, -5, 0, 1, 2, 3, 4, -32768};
    const std::vector<int32_t> a24 = {8388607, -8388608, 1, -1, 0, 65536, -65536, 12345};
    for (int depth : {16, 20, 24, 32}) {
        SCOPED_TRACE(depth);
        std::vector<int32_t> x = depth == 16 ? a : a24;
        // The shift keeps the extremes at the limits of the depth: 8388607 becomes 524287 and
        // -8388608 becomes -524288.
        if (depth == 20)
            for (int32_t& v : x) v >>= 4;
        if (depth == 32)
            for (int32_t& v : x) v = int32_t(uint32_t(v) << 8);
        Writer mono;
        // The element's header takes 3 + 4 + 12 + 4 = 23 bits, so the first sample starts at the
        // last bit of a byte. At depth 32 a sample then spans five bytes, the most that one peek
        // gathers.
        escaped(mono, 0, depth, {x});
        mono.put(7, 3);
        int64_t n;
        EXPECT_EQ(decode(config(1, depth), mono, &n), x);
        EXPECT_EQ(n, 8);
    }
    Writer pair;
    escaped(pair, 1, 16, {a, b});
    pair.put(7, 3);
    int64_t n;
    std::vector<int32_t> want;
    // An escaped pair carries no mixing parameters, so its two channels come out as written,
    // alternating a and b.
    for (size_t i = 0; i < a.size(); ++i) want.push_back(a[i]), want.push_back(b[i]);
    EXPECT_EQ(decode(config(2, 16), pair, &n), want);
}

TEST(Alac, PartialFramesAndSkippedElements) {
    Writer w;
    // Tag, instance, align flag and count make 16 bits, so the alignment finds the position
    // already on a byte boundary and moves nothing.
    w.put(4, 3).put(0, 4).put(1, 1).put(3, 8).put(0, 8 * 3); // data stream element, aligned
    w.put(6, 3).put(2, 4).put(0xABCD, 16);                   // fill element of 2 bytes
    escaped(w, 0, 16, {{9, 8, 7}}, 3);
    w.put(7, 3);
    int64_t n;
    EXPECT_EQ(decode(config(1, 16), w, &n), (std::vector<int32_t>{9, 8, 7}));
    EXPECT_EQ(n, 3);
}

// Three channels: a single element (centre) then a pair (left, right), given out as L R C.
TEST(Alac, ChannelOrder) {
    Writer w;
    escaped(w, 0, 16, {{1, 2}}, 2);
    escaped(w, 1, 16, {{10, 20}, {100, 200}}, 2);
    w.put(7, 3);
    int64_t n;
    // The single element is channel 0 and goes to slot 2; the pair is channels 1 and 2 and goes to
    // slots 0 and 1. The first frame is therefore 10, 100, 1.
    EXPECT_EQ(decode(config(3, 16), w, &n), (std::vector<int32_t>{10, 100, 1, 20, 200, 2}));
}

TEST(Alac, Refused) {
    const std::vector<int32_t> s8(8, 1);
    struct Row {
        const char* what;
        int channels;
        Writer w;
    };
    std::vector<Row> rows;
    // The returned reference points into the vector, and the next call may move the rows, so each
    // row must be written in full before another is added.
    auto row = [&](const char* what, int channels) -> Writer& {
        rows.push_back({what, channels, {}});
        return rows.back().w;
    };
    // The zeros after the tag keep bytes in reserve, so the refusal comes from the tag and not
    // from running off the end.
    row("a coupling channel element", 1).put(2, 3).put(0, 32);
    row("a program config element", 1).put(5, 3).put(0, 32);
    // This row and the next need no end element: the counts 0 and 9 are refused straight after the
    // header, against a frame length of 8.
    escaped(row("a partial frame of 0 samples", 1), 0, 16, {{}}, 0);
    escaped(row("more samples than the frame length", 1), 0, 16, {std::vector<int32_t>(9, 0)}, 9);
    {
        Writer& w = row("elements of different sample counts", 2);
        escaped(w, 0, 16, {{1, 2}}, 2);
        escaped(w, 0, 16, {{1, 2, 3}}, 3);
        w.put(7, 3);
    }
    {
        Writer& w = row("fewer channels than the stream's", 2);
        escaped(w, 0, 16, {s8});
        w.put(7, 3);
    }
    {
        Writer& w = row("more channels than the stream's", 1);
        // Two channels exceed the stream's one, so the frame is refused before the element could
        // write outside the one-channel buffer.
        escaped(w, 1, 16, {s8, s8});
        w.put(7, 3);
    }
    {
        Writer& w = row("cut before the end element", 1);
        // 23 header bits and 128 sample bits fill 151 of the 152 bits in 19 bytes. The next 3-bit
        // tag runs past them.
        escaped(w, 0, 16, {s8});
    }
    {
        Writer& w = row("cut inside the samples", 1);
        escaped(w, 0, 16, {s8});
        // Six bytes are 48 bits: the first sample ends at bit 39 and the second would end at bit
        // 55.
        w.bytes.resize(6);
    }
    {
        // Depth 16 less 3 shifted bytes leaves no bits.
        Writer& w = row("no bits left after the shifted bytes", 1);
        // The width comes to 16 - 24 + 1 - 1 = -8, below the minimum of 1.
        w.put(0, 3).put(0, 4).put(0, 12).put(0, 1).put(3, 2).put(0, 1);
        w.put(0, 64);
    }
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        int64_t n;
        decode(config(r.channels, 16), r.w, &n);
        EXPECT_EQ(n, -1);
    }
}

TEST(Alac, Cookie) {
    auto cookie = [](uint32_t frame, int depth, int kb, int channels) {
        // Fields left at zero, such as the version and the largest frame size, are ones
        // parse_config copies without checking.
        std::string c(24, '\0');
        c[0] = char(frame >> 24), c[1] = char(frame >> 16), c[2] = char(frame >> 8),
        c[3] = char(frame);
        c[5] = char(depth), c[6] = 40, c[7] = 10, c[8] = char(kb), c[9] = char(channels);
        // 0x0000AC44 is 44100, stored big-endian.
        c[20] = 0, c[21] = 0, c[22] = char(0xAC), c[23] = char(0x44);
        return c;
    };
    struct Row {
        const char* what;
        // A std::string carries its own length, so the zero bytes inside a cookie do not end it.
        std::string bytes;
        bool ok;
    } rows[] = {
        {"bare", cookie(4096, 16, 14, 2), true},
        {"after a version and flags word", std::string(4, '\0') + cookie(4096, 24, 14, 2), true},
        {"too short", cookie(4096, 16, 14, 2).substr(0, 23), false},
        {"frame length 0", cookie(0, 16, 14, 2), false},
        {"frame length above 65536", cookie(65537, 16, 14, 2), false},
        {"depth 8", cookie(4096, 8, 14, 2), false},
        {"kb 0", cookie(4096, 16, 0, 2), false},
        {"kb 31", cookie(4096, 16, 31, 2), false},
        {"nine channels", cookie(4096, 16, 14, 9), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        alac::Alac_Config c;
        EXPECT_EQ(alac::parse_config(reinterpret_cast<const uint8_t*>(r.bytes.data()),
                                     int64_t(r.bytes.size()), &c),
                  r.ok);
        // Only accepted cookies have fields to compare; a refused one leaves the config at its
        // defaults.
        if (r.ok) {
            EXPECT_EQ(c.frame_length, 4096u);
            EXPECT_EQ(c.sample_rate, 44100u);
            EXPECT_EQ(c.pb, 40);
        }
    }
}

} // namespace
