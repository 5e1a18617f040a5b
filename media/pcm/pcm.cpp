// Sample conversions of the raw PCM layouts: one loop per layout, so the inner loops are plain
// loads and multiplies the compiler vectorises (reading a 16-bit file is a copy and a convert).
// The G.711 tables are built at compile time from the standard's segment rule.
// Entry points in media/pcm/pcm.h; covered by media/pcm/test/pcm_test.cpp.
#include "media/pcm/pcm.h"

#include <array>
#include <cmath>
#include <cstring>

#include "base/bytes.h"

namespace pcm {

namespace {

// mu-law: the complemented byte holds sign, a 3-bit segment and a 4-bit step; the magnitude is
// ((step << 3) + 132) << segment, less the bias of 132.
constexpr int16_t mulaw_value(uint8_t byte) {
    // The complement is taken as an int, which sets all the higher bits; the mask brings it back
    // to one byte.
    int u = ~byte & 0xFF;
    // For byte 0x00, u is 255: (120 + 132) << 7 = 32256, and taking off the bias gives 32124,
    // negative because the sign bit is set.
    int t = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7);
    return int16_t((u & 0x80) ? 0x84 - t : t - 0x84);
}

// A-law: the byte is XORed with 0x55; segment 0 is linear, the others double per segment.
constexpr int16_t alaw_value(uint8_t byte) {
    int a = byte ^ 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a >> 4) & 7;
    // Half a step is added so that the value lies in the middle of its interval; the 0x108 of the
    // other segments holds the same 8 plus the leading 0x100. Byte 0xAA becomes 0xFF, so (240 +
    // 264) << 6 = 32256.
    if (seg == 0) t += 8;
    else t = (t + 0x108) << (seg - 1);
    // The sign runs opposite to mu-law: here a set bit means positive.
    return int16_t((a & 0x80) ? t : -t);
}

// Evaluates f for all 256 byte values, so any uint8_t is a valid index into the result.
template <int16_t (*f)(uint8_t)>
constexpr std::array<int16_t, 256> law_table() {
    std::array<int16_t, 256> t{};
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int i = 0; i < 256; ++i) t[size_t(i)] = f(uint8_t(i));
    return t;
}

constexpr std::array<int16_t, 256> mulaw_table = law_table<mulaw_value>();
constexpr std::array<int16_t, 256> alaw_table = law_table<alaw_value>();

static_assert(mulaw_table[0xFF] == 0 && mulaw_table[0x00] == -32124 && mulaw_table[0x80] == 32124);
// A-law has no zero: its two smallest values are 8 and -8, from the half step in segment 0.
static_assert(alaw_table[0xD5] == 8 && alaw_table[0x55] == -8 && alaw_table[0xAA] == 32256);

inline int32_t s24le(const uint8_t* p) {
    // Shifting up by 8 puts bit 23 in the sign position, and shifting back copies it down. FF FF
    // FF becomes 0xFFFFFF00, then -1.
    return int32_t(p[0] | p[1] << 8 | uint32_t(p[2]) << 16) << 8 >> 8;
}
inline int32_t s24be(const uint8_t* p) {
    return int32_t(p[2] | p[1] << 8 | uint32_t(p[0]) << 16) << 8 >> 8;
}
inline float f32le(const uint8_t* p) {
    float f;
    // Takes the bytes in the machine's own order, so this relies on a little-endian host. The copy
    // also allows p to be unaligned.
    std::memcpy(&f, p, 4);
    return f;
}
inline float f32be(const uint8_t* p) {
    uint32_t v = base::load_be32(p);
    float f;
    // The bits are copied, not converted: 0x3F800000 must give 1.0, where a cast would give
    // 1065353216.
    std::memcpy(&f, &v, 4);
    return f;
}
inline double f64le(const uint8_t* p) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
}
inline double f64be(const uint8_t* p) {
    uint64_t v = base::load_be64(p);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

// Powers of two, so every scaled integer below is exact or rounded once, like a division.
constexpr float k7 = 1.0f / 128, k15 = 1.0f / 32768, k23 = 1.0f / 8388608,
                k31 = 1.0f / 2147483648.0f;

} // namespace

int layout_width(Layout l) {
    switch (l) {
    case Layout::U8:
    case Layout::S8:
    case Layout::Mulaw:
    case Layout::Alaw: return 1;
    case Layout::S16_LE:
    case Layout::S16_BE: return 2;
    case Layout::S24_LE:
    case Layout::S24_BE: return 3;
    case Layout::S32_LE:
    case Layout::S32_BE:
    case Layout::F32_LE:
    case Layout::F32_BE: return 4;
    case Layout::F64_LE:
    case Layout::F64_BE: return 8;
    }
    // Reached when l holds none of the listed values; 0 is not a usable width, so code that
    // divides by the result must rule it out.
    return 0;
}

int16_t mulaw_to_linear(uint8_t b) { return mulaw_table[b]; }
int16_t alaw_to_linear(uint8_t b) { return alaw_table[b]; }

int32_t float_to_i32(double x) {
    // NaN would fail both comparisons below and reach the integer conversion, which is undefined
    // for it.
    if (std::isnan(x)) return 0;
    double v = x * 2147483648.0;
    // 1.0 scales to 2147483648, one more than an int32_t holds, so full scale and infinity end
    // here at the maximum. Past both bounds, rounding cannot leave the range.
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(std::round(v)); // std::round takes halves away from zero
}

// n counts samples over all channels, not frames, and must not be negative. The buffers must not
// overlap, since one layout is a plain memcpy; s needs no alignment for the float layouts.
void convert_f32(Layout l, const uint8_t* s, int64_t n, float* d) {
    switch (l) {
    case Layout::U8:
        // 0 gives -1.0, 128 gives 0 and 255 gives 127/128, so positive full scale stays just below
        // 1.
        for (int64_t i = 0; i < n; ++i) d[i] = float(int(s[i]) - 128) * k7;
        break;
    case Layout::S8:
        for (int64_t i = 0; i < n; ++i) d[i] = float(int8_t(s[i])) * k7;
        break;
    case Layout::S16_LE:
        // The cast to int16_t restores the sign before the value is widened: 0x8000 becomes -32768
        // and so -1.0.
        for (int64_t i = 0; i < n; ++i) d[i] = float(int16_t(base::load_le16(s + 2 * i))) * k15;
        break;
    case Layout::S16_BE:
        for (int64_t i = 0; i < n; ++i) d[i] = float(int16_t(base::load_be16(s + 2 * i))) * k15;
        break;
    case Layout::S24_LE:
        // A 24-bit integer fits a float's significand, so this is exact.
        for (int64_t i = 0; i < n; ++i) d[i] = float(s24le(s + 3 * i)) * k23;
        break;
    case Layout::S24_BE:
        for (int64_t i = 0; i < n; ++i) d[i] = float(s24be(s + 3 * i)) * k23;
        break;
    case Layout::S32_LE:
        // A float keeps 24 significant bits, so large values round: 2147483647 becomes 2147483648
        // and gives exactly 1.0.
        for (int64_t i = 0; i < n; ++i) d[i] = float(int32_t(base::load_le32(s + 4 * i))) * k31;
        break;
    case Layout::S32_BE:
        for (int64_t i = 0; i < n; ++i) d[i] = float(int32_t(base::load_be32(s + 4 * i))) * k31;
        break;
    case Layout::F32_LE: std::memcpy(d, s, size_t(n) * 4); break;
    case Layout::F32_BE:
        for (int64_t i = 0; i < n; ++i) d[i] = f32be(s + 4 * i);
        break;
    case Layout::F64_LE:
        for (int64_t i = 0; i < n; ++i) d[i] = float(f64le(s + 8 * i));
        break;
    case Layout::F64_BE:
        for (int64_t i = 0; i < n; ++i) d[i] = float(f64be(s + 8 * i));
        break;
    case Layout::Mulaw:
        for (int64_t i = 0; i < n; ++i) d[i] = float(mulaw_table[s[i]]) * k15;
        break;
    case Layout::Alaw:
        for (int64_t i = 0; i < n; ++i) d[i] = float(alaw_table[s[i]]) * k15;
        break;
    }
}

// The output scale depends on the layout: full scale is 127 for U8 and 32767 for 16-bit, while
// float layouts fill all 32 bits. Callers need the layout to interpret the numbers.
void convert_i32(Layout l, const uint8_t* s, int64_t n, int32_t* d) {
    switch (l) {
    case Layout::U8:
        for (int64_t i = 0; i < n; ++i) d[i] = int(s[i]) - 128;
        break;
    case Layout::S8:
        for (int64_t i = 0; i < n; ++i) d[i] = int8_t(s[i]);
        break;
    case Layout::S16_LE:
        for (int64_t i = 0; i < n; ++i) d[i] = int16_t(base::load_le16(s + 2 * i));
        break;
    case Layout::S16_BE:
        for (int64_t i = 0; i < n; ++i) d[i] = int16_t(base::load_be16(s + 2 * i));
        break;
    case Layout::S24_LE:
        for (int64_t i = 0; i < n; ++i) d[i] = s24le(s + 3 * i);
        break;
    case Layout::S24_BE:
        for (int64_t i = 0; i < n; ++i) d[i] = s24be(s + 3 * i);
        break;
    // The stored bytes already are the result on a little-endian host; the big-endian case has to
    // go through a load for each sample.
    case Layout::S32_LE: std::memcpy(d, s, size_t(n) * 4); break;
    case Layout::S32_BE:
        for (int64_t i = 0; i < n; ++i) d[i] = int32_t(base::load_be32(s + 4 * i));
        break;
    case Layout::F32_LE:
        // Floats have no stored integer scale, so they go through the clamping conversion: 0.5
        // gives 1073741824.
        for (int64_t i = 0; i < n; ++i) d[i] = float_to_i32(f32le(s + 4 * i));
        break;
    case Layout::F32_BE:
        for (int64_t i = 0; i < n; ++i) d[i] = float_to_i32(f32be(s + 4 * i));
        break;
    case Layout::F64_LE:
        for (int64_t i = 0; i < n; ++i) d[i] = float_to_i32(f64le(s + 8 * i));
        break;
    case Layout::F64_BE:
        for (int64_t i = 0; i < n; ++i) d[i] = float_to_i32(f64be(s + 8 * i));
        break;
    case Layout::Mulaw:
        for (int64_t i = 0; i < n; ++i) d[i] = mulaw_table[s[i]];
        break;
    case Layout::Alaw:
        for (int64_t i = 0; i < n; ++i) d[i] = alaw_table[s[i]];
        break;
    }
}

} // namespace pcm
