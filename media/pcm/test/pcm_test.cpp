// Sample conversions, one row per layout and value: both scales, the byte orders, 24-bit sign
// extension, float rounding and clamping (NaN to 0), G.711 values from the standard's tables.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

#include "media/pcm/pcm.h"

namespace {

using pcm::Layout;

// Gives the four bytes a file would hold for f. With big false they are in host order, which is
// little-endian only on a little-endian host: there 0.5f (0x3F000000) gives 00 00 00 3F, and with
// big true 3F 00 00 00.
std::string f32_bytes(float f, bool big) {
    uint32_t v;
    memcpy(&v, &f, 4);
    if (big) v = __builtin_bswap32(v);
    // The explicit length keeps zero bytes, at which a plain C string would end.
    return std::string(reinterpret_cast<const char*>(&v), 4);
}
std::string f64_bytes(double d, bool big) {
    uint64_t v;
    memcpy(&v, &d, 8);
    if (big) v = __builtin_bswap64(v);
    return std::string(reinterpret_cast<const char*>(&v), 8);
}

// Integer results of the integer layouts stay at the layout's own scale (an S16 sample of 1 gives
// 1), while float layouts are spread over 32 bits (0.5 gives 1073741824). The F64 row of 0.1 shows
// that the integer comes from the double itself: 0.1 x 2^31 rounds to 214748365, but narrowing to
// 0.1f first would give 214748368.
TEST(Pcm, OneSampleOfEachLayout) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    static const struct {
        const char* what;
        Layout layout;
        // Rows with a zero byte pass a length, since a string built from a bare literal stops at
        // the first zero.
        std::string bytes;
        // Compared exactly. A float keeps 24 significant bits, so S32 0x40000001 is expected as
        // 0.5 and INT32_MAX as 1.0.
        float f;
        int32_t i;
    } rows[] = {
        {"u8 0", Layout::U8, std::string("\x00", 1), -1.0f, -128},
        {"u8 128", Layout::U8, "\x80", 0.0f, 0},
        {"u8 255", Layout::U8, "\xFF", 127.0f / 128, 127},
        {"s8 -128", Layout::S8, "\x80", -1.0f, -128},
        {"s8 127", Layout::S8, "\x7F", 127.0f / 128, 127},
        {"s16le -32768", Layout::S16_LE, std::string("\x00\x80", 2), -1.0f, -32768},
        {"s16le 1", Layout::S16_LE, std::string("\x01\x00", 2), 1.0f / 32768, 1},
        {"s16be 1", Layout::S16_BE, std::string("\x00\x01", 2), 1.0f / 32768, 1},
        {"s24le -1", Layout::S24_LE, "\xFF\xFF\xFF", -1.0f / 8388608, -1},
        {"s24le max", Layout::S24_LE, "\xFF\xFF\x7F", 8388607.0f / 8388608, 8388607},
        {"s24le min", Layout::S24_LE, std::string("\x00\x00\x80", 3), -1.0f, -8388608},
        {"s24be 0x123456", Layout::S24_BE, "\x12\x34\x56", 0x123456 / 8388608.0f, 0x123456},
        {"s24be negative", Layout::S24_BE, std::string("\x80\x00\x01", 3), -8388607 / 8388608.0f,
         -8388607},
        {"s32le min", Layout::S32_LE, std::string("\x00\x00\x00\x80", 4), -1.0f, INT32_MIN},
        {"s32le odd", Layout::S32_LE, std::string("\x01\x00\x00\x40", 4),
         float(0x40000001) / 2147483648.0f, 0x40000001},
        {"s32be max", Layout::S32_BE, "\x7F\xFF\xFF\xFF", 1.0f, INT32_MAX},
        {"f32le 0.5", Layout::F32_LE, f32_bytes(0.5f, false), 0.5f, 1073741824},
        {"f32le 1.0", Layout::F32_LE, f32_bytes(1.0f, false), 1.0f, INT32_MAX},
        {"f32le -1.0", Layout::F32_LE, f32_bytes(-1.0f, false), -1.0f, INT32_MIN},
        {"f32le 2.5 unclamped", Layout::F32_LE, f32_bytes(2.5f, false), 2.5f, INT32_MAX},
        {"f32le half step up", Layout::F32_LE, f32_bytes(1.5f / 2147483648.0f, false),
         1.5f / 2147483648.0f, 2},
        {"f32le half step down", Layout::F32_LE, f32_bytes(-1.5f / 2147483648.0f, false),
         -1.5f / 2147483648.0f, -2},
        {"f32be -0.25", Layout::F32_BE, f32_bytes(-0.25f, true), -0.25f, -536870912},
        {"f64le narrowed", Layout::F64_LE, f64_bytes(0.1, false), 0.1f, 214748365},
        {"f64be -3", Layout::F64_BE, f64_bytes(-3.0, true), -3.0f, INT32_MIN},
        {"mulaw 0x00", Layout::Mulaw, std::string("\x00", 1), -32124 / 32768.0f, -32124},
        {"mulaw 0x80", Layout::Mulaw, "\x80", 32124 / 32768.0f, 32124},
        {"mulaw 0xFF", Layout::Mulaw, "\xFF", 0.0f, 0},
        {"mulaw 0x7F", Layout::Mulaw, "\x7F", 0.0f, 0},
        {"mulaw 0xF0", Layout::Mulaw, "\xF0", 120 / 32768.0f, 120},
        {"alaw 0xD5", Layout::Alaw, "\xD5", 8 / 32768.0f, 8},
        {"alaw 0x55", Layout::Alaw, "\x55", -8 / 32768.0f, -8},
        {"alaw 0xAA", Layout::Alaw, "\xAA", 32256 / 32768.0f, 32256},
        {"alaw 0x2A", Layout::Alaw, "\x2A", -32256 / 32768.0f, -32256},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Fatal, because converting one sample from a row shorter than its layout would read past
        // the string.
        ASSERT_EQ(int(r.bytes.size()), pcm::layout_width(r.layout));
        // No row expects 99, so a conversion that writes nothing fails its row.
        float f = 99;
        int32_t i = 99;
        pcm::convert_f32(r.layout, reinterpret_cast<const uint8_t*>(r.bytes.data()), 1, &f);
        pcm::convert_i32(r.layout, reinterpret_cast<const uint8_t*>(r.bytes.data()), 1, &i);
        EXPECT_EQ(f, r.f);
        EXPECT_EQ(i, r.i);
    }
    // NaN stands outside the table because it compares unequal to itself, so EXPECT_EQ on the
    // float could not pass.
    std::string b = f32_bytes(nan, false);
    float f = 0;
    int32_t i = 99;
    pcm::convert_f32(Layout::F32_LE, reinterpret_cast<const uint8_t*>(b.data()), 1, &f);
    pcm::convert_i32(Layout::F32_LE, reinterpret_cast<const uint8_t*>(b.data()), 1, &i);
    EXPECT_TRUE(std::isnan(f)) << "floats pass unchanged";
    EXPECT_EQ(i, 0);
}

// G.711 is symmetric: a byte with the sign bit flipped is the negated value.
TEST(Pcm, LawTablesAreSymmetric) {
    // The 128 pairs cover all 256 codes. Mu-law 0x7F and 0xFF are both 0, which still satisfies
    // the negation; A-law has no zero, its smallest pair being 0x55 (-8) and 0xD5 (8).
    for (int b = 0; b < 128; ++b) {
        EXPECT_EQ(pcm::mulaw_to_linear(uint8_t(b)), -pcm::mulaw_to_linear(uint8_t(b | 0x80))) << b;
        EXPECT_EQ(pcm::alaw_to_linear(uint8_t(b)), -pcm::alaw_to_linear(uint8_t(b | 0x80))) << b;
    }
}

} // namespace
