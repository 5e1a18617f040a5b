// The pieces of one FLAC frame: header and footer checksums, subframes with their residuals and
// predictors (32-bit planes, and 64-bit planes for the side channel of 32-bit stereo), and the
// undoing of stereo decorrelation. frame.cpp, subframe.cpp, lpc.cpp and wide.cpp define them;
// media/flac/stream.cpp drives them. Covered by media/flac/test/frame_test.cpp.
#pragma once

#include <cstdint>

#include "media/audio/audio.h"
#include "media/flac/bits.h"

namespace flac {

struct Flac_Decoder;

// CRC-8 (polynomial 0x07) of a frame header and CRC-16 (polynomial 0x8005) of a whole frame,
// both from 0 with no reflection and no final XOR.
uint8_t crc8(const uint8_t* p, int64_t n);
uint16_t crc16(const uint8_t* p, int64_t n);

// Undoes left/side (8), side/right (9) and mid/side (10) in place in 32-bit arithmetic; other
// assignments change nothing.
void decorrelate_fast(int32_t* p0, int64_t n0, int32_t* p1, int64_t n1, int assignment);
// The same in 64-bit arithmetic, the side channel taken from wide plane `wide` (0 or 1; any
// other value: both channels from the 32-bit planes); the low 32 bits land in planes 0 and 1.
void decorrelate(Flac_Decoder& d, int assignment, int64_t block, int wide);

// Adds the fixed prediction of order 0..4 from index `order` on, wrapping in 32 bits.
void restore_fixed(int32_t* x, int64_t n, int order);
// Adds the linear prediction (64-bit sums, arithmetic shift); coef[j] weighs x[i - order + j].
void lpc_restore(int32_t* x, int64_t n, const int32_t coef[32], int order, int shift);

// The same two on a 64-bit plane, wrapping in 64 bits.
void restore_fixed_wide(int64_t* x, int64_t n, int order);
void lpc_restore_wide(int64_t* x, int64_t n, const int64_t coef[32], int order, int shift);

// A residual section into values[order..n): None, Corrupt or Truncated.
audio::Error decode_residual(Flac_Bits& b, int32_t* values, int64_t n, int order);
audio::Error decode_residual_wide(Flac_Bits& b, int64_t* values, int64_t n, int order);

// One subframe of `bits` bits per sample (33 only for a side channel of 32-bit audio, wide).
// None, Corrupt or Truncated; an overrun elsewhere shows in b.overrun.
audio::Error decode_subframe(Flac_Bits& b, int32_t* out, int64_t n, int bits);
audio::Error decode_subframe_wide(Flac_Bits& b, int64_t* out, int64_t n, int bits);

// The fixed part of a frame header as read from its bytes.
struct Frame_Header {
    int64_t length = 0; // header bytes before the CRC-8 byte
    int64_t block = 0;
    int assignment = 0; // 0..10
    int channels = 0;
    int bits = 0; // 0: the stream's
    bool variable = false;
    uint64_t number = 0; // frame number (fixed blocking) or first sample (variable)
};
enum class Header_Result : uint8_t { Ok, More, Bad };
// Parses the header at p (avail bytes buffered), CRC-8 included.
Header_Result parse_header(const uint8_t* p, int64_t avail, Frame_Header* h);

} // namespace flac
