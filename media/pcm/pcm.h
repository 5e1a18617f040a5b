// Uncompressed sample layouts and their conversions to 32-bit floats and to integers at the
// stored scale, with the G.711 mu-law and A-law expansions. The raw PCM stream (media/pcm/raw.h)
// and its header parsers use them. Covered by media/pcm/test/pcm_test.cpp.
#pragma once

#include <cstdint>

namespace pcm {

enum class Layout : uint8_t {
    U8 = 0, // unsigned 8-bit, 128 = silence
    S8 = 1,
    S16_LE = 2,
    S24_LE = 3,
    S32_LE = 4,
    S16_BE = 5,
    S24_BE = 6,
    S32_BE = 7,
    F32_LE = 8, // IEEE 754 single
    F32_BE = 9,
    F64_LE = 10, // IEEE 754 double
    F64_BE = 11,
    Mulaw = 12, // ITU-T G.711 bytes
    Alaw = 13,
};

// Bytes of one sample.
int layout_width(Layout l);

// The G.711 expansion of a byte to a 16-bit linear sample.
int16_t mulaw_to_linear(uint8_t b);
int16_t alaw_to_linear(uint8_t b);

// `samples` samples from src to floats: integers divided by 2^(width*8-1) (U8 less 128 first,
// G.711 through its 16-bit value), floats unchanged (doubles narrowed, nothing clamped).
void convert_f32(Layout l, const uint8_t* src, int64_t samples, float* dst);
// The same to integers at the stored scale (U8 less 128, 24-bit sign-extended, G.711 16-bit);
// floats times 2^31 rounded half away from zero and clamped, NaN giving 0.
void convert_i32(Layout l, const uint8_t* src, int64_t samples, int32_t* dst);

// A float sample at full 32-bit integer scale, as convert_i32 gives it.
int32_t float_to_i32(double x);

} // namespace pcm
