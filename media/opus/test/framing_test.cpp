// The range decoder's start, bit counts and uniform values; packet framing by the four frame
// count codes, padding and self-delimiting; "OpusHead" with its refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/opus/framing.h"
#include "media/opus/rangedec.h"

namespace {

using audio::Error;

// Checks both ends of a frame: range-coded symbols are taken from the front, raw bits from the
// back, so each part uses bytes that show which end was read.
TEST(OpusRange, StartAndBitCounts) {
    const uint8_t zeros[4] = {};
    opus::Range_Decoder d;
    opus::range_init(d, zeros, 2); // shorter than four bytes: the rest read as 0
    EXPECT_EQ(opus::range_tell(d), 1);
    // The fraction counts eighths of a bit, so 8 here is the same single bit that range_tell
    // reports.
    EXPECT_EQ(opus::range_tell_frac(d), 8);
    opus::range_init(d, zeros, 4);
    EXPECT_FALSE(opus::range_bit_logp(d, 15)); // no silence flag
    const uint8_t end[8] = {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x45};
    opus::range_init(d, end, 8);
    // 0x45 is 0100 0101 in binary, so the first raw bit is 1.
    EXPECT_EQ(opus::range_bits(d, 1), 1u); // the last byte's low bit
    // 32 bits were loaded and one was handed out, which leaves 31.
    EXPECT_EQ(d.nend_bits, 31);            // four end bytes loaded at once
    EXPECT_EQ(d.end_offs, 4u);
    // The seven bits left of the last byte come next, 0x45 >> 1 = 0x22; the following read then
    // moves back one byte to 0x33.
    EXPECT_EQ(opus::range_bits(d, 7), 0x45u >> 1);
    EXPECT_EQ(opus::range_bits(d, 8), 0x33u);
}

// Sweeps the leading bytes so that the coded symbol varies over its range, and requires both valid
// and refused values to answer within 0 to 300.
TEST(OpusRange, UniformValuesStayInRange) {
    // range_uint over 301 values reads one symbol of 151 and one raw bit; a value past 300
    // sets the error flag and answers 300.
    int errors = 0;
    for (int b = 0; b < 256; ++b) {
        // The closing 0xFF makes the raw bit 1, so the top symbol 150 gives 150 * 2 + 1 = 301, one
        // past the limit. With a 0 there the sum would be 300 and the error case could not occur.
        const uint8_t frame[6] = {uint8_t(b), uint8_t(b * 7), 0x5A, 0, 0, 0xFF};
        opus::Range_Decoder d;
        opus::range_init(d, frame, 6);
        const uint32_t v = opus::range_uint(d, 301);
        EXPECT_LE(v, 300u);
        EXPECT_EQ(d.nend_bits, 31);
        errors += d.error;
        if (d.error) { EXPECT_EQ(v, 300u); }
    }
    // Without this the sweep could pass with no refused value at all, and the check of the clamped
    // answer would have tested nothing.
    EXPECT_GT(errors, 0);
    opus::Range_Decoder d;
    const uint8_t one[1] = {0x80};
    opus::range_init(d, one, 1);
    // With one possible value there is nothing to code, so the answer is 0 and the bit count stays
    // where the start left it.
    EXPECT_EQ(opus::range_uint(d, 1), 0u);
    EXPECT_EQ(opus::range_tell(d), 1);
}

// Builds a packet from its header bytes, each cut to eight bits, and a payload of `payload` filler
// bytes. The filler's content does not matter, as the cases check sizes and offsets alone.
std::vector<uint8_t> packet(std::initializer_list<int> head, int payload) {
    std::vector<uint8_t> p;
    for (int b : head) p.push_back(uint8_t(b));
    p.resize(p.size() + size_t(payload), 0xAB);
    return p;
}

TEST(OpusFraming, CountCodesPaddingAndLimits) {
    // The top five bits of the first byte hold the configuration, the low two the count code, so a
    // row adds its code with a plain OR: 31 << 3 | 2 is 250.
    const uint8_t celt_2_5 = 16 << 3, celt_20 = 31 << 3, silk_60 = 3 << 3;
    const struct {
        const char* what;
        std::vector<uint8_t> p;
        bool self_delimited;
        // Refused rows carry zeros in the fields below, which are compared just for accepted
        // packets.
        bool ok;
        int64_t count;
        // Sizes are in bytes; end is the offset just after the last frame, before any padding or
        // following data. A two-byte size of 252, 1 means 252 + 4 * 1 = 256, and of 303 bytes the
        // last frame gets 303 - 3 - 256 = 44. Padding of 255, 0 means 254 bytes, so 263 - 254
        // gives end 9.
        int64_t first_size, last_size, end;
    } cases[] = {
        {"code 0, toc only", packet({celt_20}, 0), false, true, 1, 0, 0, 1},
        {"code 2 without sizes", packet({celt_20 | 2}, 0), false, false, 0, 0, 0, 0},
        {"code 3 without count", packet({celt_20 | 3}, 0), false, false, 0, 0, 0, 0},
        {"code 1 odd payload", packet({celt_20 | 1}, 3), false, false, 0, 0, 0, 0},
        {"code 1 two bytes", packet({celt_20 | 1}, 2), false, true, 2, 1, 1, 3},
        {"code 2 sizes", packet({celt_20 | 2, 3}, 10), false, true, 2, 3, 7, 12},
        {"code 2 size past end", packet({celt_20 | 2, 30}, 10), false, false, 0, 0, 0, 0},
        {"code 2 two-byte size", packet({celt_20 | 2, 252, 1}, 300), false, true, 2, 256, 44, 303},
        {"48 x 2.5 ms", packet({celt_2_5 | 3, 48}, 48), false, true, 48, 1, 1, 50},
        {"49 x 2.5 ms", packet({celt_2_5 | 3, 49}, 49), false, false, 0, 0, 0, 0},
        {"3 x 60 ms", packet({silk_60 | 3, 3}, 3), false, false, 0, 0, 0, 0},
        {"code 3 constant, uneven", packet({celt_20 | 3, 2}, 3), false, false, 0, 0, 0, 0},
        {"padding 255 then 0", packet({celt_20 | 3, 0x41, 255, 0}, 254 + 5), false, true, 1, 5, 5,
         9},
        {"padding past end", packet({celt_20 | 3, 0x41, 20}, 10), false, false, 0, 0, 0, 0},
        {"code 3 variable", packet({celt_20 | 3, 0x83, 2, 3}, 9), false, true, 3, 2, 4, 13},
        {"code 0, 1276 bytes", packet({celt_20}, 1276), false, false, 0, 0, 0, 0},
        {"self-delimited code 0", packet({celt_20, 5}, 9), true, true, 1, 5, 5, 7},
        {"self-delimited too long", packet({celt_20, 50}, 9), true, false, 0, 0, 0, 0},
        {"self-delimited code 1", packet({celt_20 | 1, 3}, 9), true, true, 2, 3, 3, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        opus::Packet_Frames f;
        const bool ok = opus::parse_packet(c.p.data(), int64_t(c.p.size()), c.self_delimited, f);
        EXPECT_EQ(ok, c.ok);
        // A disagreement has been reported by now. Going on after a refusal would index sizes with
        // a frame count that the parser did not vouch for.
        if (!ok || !c.ok) continue;
        EXPECT_EQ(f.frame_count, c.count);
        EXPECT_EQ(f.sizes[0], c.first_size);
        EXPECT_EQ(f.sizes[f.frame_count - 1], c.last_size);
        EXPECT_EQ(f.end, c.end);
    }
    opus::Packet_Frames f;
    EXPECT_FALSE(opus::parse_packet(nullptr, 0, false, f));
    EXPECT_EQ(opus::toc_frame_samples(16 << 3), 120);
    // The 8 falls on the lowest configuration bit, so this is configuration 13, not 12: 20 ms, or
    // 960 samples at 48 kHz.
    EXPECT_EQ(opus::toc_frame_samples(12 << 3 | 8), 960);
    EXPECT_EQ(opus::toc_frame_samples(3 << 3), 2880);
    EXPECT_EQ(opus::toc_frame_samples(2 << 3), 1920);
}

// Builds the 19 fixed bytes of the header, with tail for the mapping table that nonzero families
// carry.
std::string head(int version, int channels, int family, std::string tail = "") {
    std::string h = "OpusHead";
    h += char(version);
    h += char(channels);
    // The explicit length keeps the zero bytes; without it the string would end after four. Values
    // are little-endian, so 38 01 is 0x0138 = 312.
    h += std::string("\x38\x01\x80\xbb\x00\x00\x00\xff", 8); // pre-skip 312, 48 kHz, gain -256
    h += char(family);
    return h + tail;
}

// Builds the mapping table: two counts, then one index per channel. Later channels wrap at streams
// + coupled, which must not be 0 if there are two or more channels. For example (1, 0, 2, 255)
// gives the indices 255 and 0.
std::string mapping(int streams, int coupled, int channels, int first = 0) {
    std::string m;
    m += char(streams);
    m += char(coupled);
    for (int i = 0; i < channels; ++i) m += char(i == 0 ? first : i % (streams + coupled));
    return m;
}

TEST(OpusHead, FieldsAndRefusals) {
    const struct {
        const char* what;
        std::string bytes;
        Error e;
    } cases[] = {
        {"family 0 stereo", head(1, 2, 0), Error::None},
        {"family 0, 3 channels", head(1, 3, 0), Error::Bad_Header},
        {"short", head(1, 2, 0).substr(0, 18), Error::Truncated},
        {"magic", "OpusHeaD" + head(1, 2, 0).substr(8), Error::Not_Recognised},
        {"version 15", head(15, 2, 0), Error::None},
        {"version 16", head(16, 2, 0), Error::Unsupported_Codec},
        {"no channels", head(1, 0, 0), Error::Bad_Header},
        {"family 1, 8 channels", head(1, 8, 1, mapping(5, 3, 8)), Error::None},
        {"family 1, 9 channels", head(1, 9, 1, mapping(5, 4, 9)), Error::Bad_Header},
        {"family 1, 65 channels", head(1, 65, 1, mapping(64, 1, 65)), Error::Unsupported_Layout},
        {"family 255, 64 mono", head(1, 64, 255, mapping(64, 0, 64)), Error::None},
        {"family 255, 65 streams", head(1, 2, 255, mapping(65, 0, 2)), Error::Unsupported_Layout},
        {"mapping 255", head(1, 2, 255, mapping(1, 0, 2, 255).substr(0, 3) + "\xff"), Error::None},
        {"mapping past the streams", head(1, 2, 255, mapping(1, 1, 2, 2)), Error::Bad_Header},
        {"coupled above streams", head(1, 2, 1, mapping(1, 2, 2)), Error::Bad_Header},
        {"family 1 cut short", head(1, 6, 1, mapping(4, 2, 6)).substr(0, 25), Error::Truncated},
        {"family 3", head(1, 2, 3, mapping(1, 1, 2)), Error::Unsupported_Codec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        opus::Head h;
        EXPECT_EQ(opus::parse_head(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                   int64_t(c.bytes.size()), h),
                  c.e);
        // A refusal must leave the channel count at 0 even when that byte was read before the
        // fault was found, as with the six-channel header cut to 25 of its 27 bytes.
        if (c.e != Error::None) { EXPECT_EQ(h.channels, 0); }
    }
    opus::Head h;
    const std::string s = head(1, 2, 0);
    // An assertion that stops the test, since the field checks below mean nothing after a failed
    // parse.
    ASSERT_EQ(opus::parse_head(reinterpret_cast<const uint8_t*>(s.data()), 19, h), Error::None);
    EXPECT_EQ(h.pre_skip, 312);
    EXPECT_EQ(h.input_rate, 48000u);
    EXPECT_EQ(h.output_gain, -256);
    // Family 0 stores no mapping table, so the parser has to supply this one coupled stream and
    // its channel indices itself.
    EXPECT_EQ(h.stream_count, 1);
    EXPECT_EQ(h.coupled_count, 1);
    EXPECT_EQ(h.mapping[1], 1);
}

} // namespace
