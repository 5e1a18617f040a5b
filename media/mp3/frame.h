// The frame decoder's state and stages: the bit reader over zero-padded buffers, the Layer III
// state that carries from frame to frame (the bit reservoir, the IMDCT overlap) and the
// synthesis filter bank shared by the three layers. Sources: frame.cpp (decode_frame, the CRC,
// Layers I and II, the synthesis), layer3.cpp. Covered by media/mp3/test/decode_test.cpp.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace mp3 {

// Four floats in one register (GCC and Clang vector extensions), for the filter banks.
using f32x4 = float __attribute__((vector_size(16)));
inline f32x4 load4(const float* p) {
    f32x4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, f32x4 v) { __builtin_memcpy(p, &v, sizeof v); }

// Big-endian bit reading by unaligned 64-bit loads: the buffer read must hold 8 readable bytes
// past the last byte of any position reached.
struct Bit_Reader {
    const uint8_t* p = nullptr;
    uint64_t pos = 0; // in bits

    uint32_t peek32() const {
        return uint32_t((base::load_be64(p + (pos >> 3)) << (pos & 7)) >> 32);
    }
    uint32_t read(int n) {
        if (n == 0) return 0;
        const uint32_t v = peek32() >> (32 - n);
        pos += uint64_t(n);
        return v;
    }
};

// A Layer III granule of one channel as its side information gives it.
struct Granule {
    int part2_3_length = 0, big_values = 0, global_gain = 0, scalefac_compress = 0;
    bool window_switching = false, mixed = false;
    int block_type = 0;
    int table_select[3] = {};
    int subblock_gain[3] = {};
    int region0_count = 0, region1_count = 0;
    int preflag = 0, scalefac_scale = 0, count1_table = 0;
    int region1_start = 0, region2_start = 0; // lines where regions 1 and 2 start
};

// Limits of the Layer III buffers.
inline constexpr int reservoir_max = 511;   // main_data_begin has 9 bits
inline constexpr int main_data_size = 4671; // the reservoir and the longest frame's main data
inline constexpr int main_data_pad = 64;    // zero bytes after it: reads overrunning a granule
inline constexpr int frame_zero_pad = 1024; // zero bytes after a frame for the same reason
inline constexpr int synth_ring = 1024;     // synthesis values kept per channel

struct Decoder_State {
    float out[2][1152] = {}; // the last decoded frame: left (or mono), right

    uint8_t main_data[main_data_size + main_data_pad] = {};
    int main_len = 0; // reservoir bytes kept at its start

    float overlap[2][576] = {}; // the IMDCT's second halves of the previous granule
    float synth[2][2 * synth_ring] = {};
    int synth_pos[2] = {};

    // Work arrays of one frame.
    Granule gr[2][2];
    int main_data_begin = 0;
    int scfsi[2][4] = {};
    uint8_t scalefac_l[2][22] = {};    // long bands
    uint8_t scalefac_s[2][13][3] = {}; // short bands by window
    bool is_illegal_l[22] = {};        // MPEG-2 intensity: the position is the maximum
    bool is_illegal_s[13][3] = {};
    int lsf_intensity_scale = 0;
    int32_t ix[2][576] = {}; // Huffman-decoded values
    float xr[2][576] = {};   // scaled lines, then the hybrid filter bank's output
    int nonzero[2] = {};     // lines up to the last non-zero one

    // Granules decoded by block type (0 normal, 1 start, 2 short, 3 stop) and mixed ones, for
    // the tests to see which paths a stream took.
    int64_t granules[4] = {}, mixed_granules = 0;
};

// Clears what carries from frame to frame: the reservoir, the overlap, the synthesis state.
void decoder_reset(Decoder_State& d);

// The synthesis filter bank: 32 subband values in, 32 samples out (full scale 1.0), for one
// channel's ring of synth_ring values written twice and its position. synth is its two steps,
// the matrixing into the ring and the windowing out of it, one after the other; a caller with
// two channels does better to matrix both before it windows either (the windowing then reads
// stores that have long been made).
void synth(float* ring, int* pos, const float* in, float* out);
void synth_matrix(float* ring, int* pos, const float* in);
void synth_window(const float* ring, int pos, float* out);
// X[n] = sum in[k] cos(n (2k + 1) pi / 32), n = 0..15.
void dct16(const float* in, float* out);

// CRC-16 (polynomial 0x8005, initial 0xFFFF) over header bytes 2 and 3 and the frame's bits
// [48, end_bit); true when it matches the word at bytes 4 and 5.
bool crc_matches(const uint8_t* frame, int64_t length, int64_t end_bit);

} // namespace mp3
