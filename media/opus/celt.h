// The CELT layer of Opus (RFC 6716 section 4.3) in 32-bit float: the per-stream CELT state, the
// frame decoder (energies, allocation, band shapes, synthesis), and the pieces it is made of:
// the bit allocation, the band shapes with PVQ and collapse prevention, the FFT, the inverse
// MDCT and the pitch post-filter. Output is 48 kHz, nominally -1..1, interleaved.
// Sources: celt.cpp (frame, energies, allocation), celt_bands.cpp (shapes), celt_mdct.cpp
// (FFT, inverse MDCT, comb filter). Covered by media/opus/test/celt_test.cpp and
// media/opus/test/decode_test.cpp (against opusdec).
#pragma once

#include <cstdint>

#include "media/opus/rangedec.h"

namespace opus {

inline constexpr int band_count = 21;
inline constexpr int short_mdct = 120; // samples of the shortest block; also the overlap
inline constexpr int overlap = 120;
inline constexpr int max_lm = 3;
inline constexpr int history_len = 2048;
inline constexpr int max_celt_frame = 960;

struct Fft_Plan {
    int nfft = 0;
    int factors[8] = {};
    int factor_count = 0;
    float twiddles[2 * 480] = {}; // (cos, sin) of 2 pi k / nfft
    // Each stage's twiddles in the order its butterflies take them: for the stage's multiplier
    // q (1 .. radix - 1), the m twiddles of q u (u = 0 .. m - 1) one after another, two of
    // them (an even u and the next) as (re, re, re', re') and (-im, im, -im', im'), so that a
    // pair of butterflies multiplies in four lanes; a last odd u as its plain (re, im).
    // stage_at[s] is where stage s's begin, in floats.
    float stage_twiddles[4 * 2 * 480] = {};
    int stage_at[8] = {};
    // The roots of unity of the radix-3 and radix-5 butterflies, (cos, sin) of 2 pi k / p.
    float roots3[2 * 3] = {};
    float roots5[2 * 5] = {};
};

struct Celt_Decoder {
    Fft_Plan fft[4]; // 480, 240, 120, 60 points: by inverse MDCT shift
    float trig[481] = {};
    float window[overlap] = {};
    int channels = 1;        // output channels
    int stream_channels = 1; // coded channels of the current packet
    int start_band = 0;
    int end_band = band_count;
    uint32_t final_range = 0;
    int pf_period = 0, pf_period_old = 0;
    float pf_gain = 0, pf_gain_old = 0;
    int pf_tapset = 0, pf_tapset_old = 0;
    float deemph_mem[2] = {};
    // Per output channel: 2048 past samples, the newest N the frame's output, then 120 of
    // overlap tail.
    float history[2][history_len + overlap] = {};
    float band_energy[2 * band_count] = {};
    float prev_energy[2 * band_count] = {};
    float prev2_energy[2 * band_count] = {};
    // Scratch.
    float freq[2 * max_celt_frame] = {};
    float norm[2 * max_celt_frame] = {};
    float mdct_a[max_celt_frame] = {};
    float mdct_b[max_celt_frame] = {};
};

// A fresh state for 1 or 2 output channels (plans and tables included).
void celt_init(Celt_Decoder& d, int channels);
// Back to the start values without rebuilding the plans.
void celt_reset(Celt_Decoder& d);
// One frame of frame_size (120, 240, 480 or 960) samples per channel into pcm (interleaved by
// d.channels) from rd, whose frame has frame_bytes bytes. Other sizes return at once.
void celt_decode_frame(Celt_Decoder& d, Range_Decoder& rd, int frame_bytes, float* pcm,
                       int frame_size);

// Pieces, for the tests.
void fft_plan_init(Fft_Plan& p, int nfft);
// out[k] = sum in[j] e^(+2 pi i jk / nfft), complex values as (re, im) pairs.
void celt_fft(const Fft_Plan& p, float* out, const float* in);
// One inverse MDCT of 1920 >> shift samples from (1920 >> shift) / 2 coefficients taken every
// stride bins: writes out[0, N/2 + 120), adding onto out[0, 120).
void celt_imdct(Celt_Decoder& d, const float* in, float* out, int shift, int stride);
void celt_comb_filter(float* buf, int t0, int t1, int n, float g0, float g1, int tapset0,
                      int tapset1, const float* window);
uint32_t isqrt32(uint32_t x);
void celt_energy_finalise(int start, int end, float* energies, const int* fine_quant,
                          const int* fine_priority, int bits_left, Range_Decoder& rd, int channels);

// The band loop and collapse prevention (celt_bands.cpp).
struct Band_Allocation {
    int pulses[band_count] = {};
    int fine_quant[band_count] = {};
    int fine_priority[band_count] = {};
    int tf_changes[band_count] = {};
    int intensity = 0;
    bool dual_stereo = false;
    int balance = 0;
    int coded_bands = 0;
};
void decode_bands(int start, int end, float* x, float* y, uint8_t* collapse_masks,
                  const Band_Allocation& alloc, int short_blocks, int spread, int total_bits,
                  Range_Decoder& rd, int lm, uint32_t* seed);
void prevent_collapse(float* x, const uint8_t* collapse_masks, int lm, int channels, int size,
                      int start, int end, const float* energy, const float* prev1,
                      const float* prev2, const int* pulses, uint32_t seed);

// Samples of the two tables read by the band code.
int band_start(int band, int lm);
uint32_t lcg_next(uint32_t seed);

} // namespace opus
