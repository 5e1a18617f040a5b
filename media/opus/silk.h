// The SILK layer of Opus (RFC 6716 section 4.2) in the integer arithmetic of the standard: the
// packet-level flags with the low-bit-rate redundancy skipped, stereo prediction, the side
// information and excitation of each frame, gains, NLSF to LPC, pitch and LTP, the synthesis
// filters, mid/side unmixing and the resampler to 48 kHz.
// Sources: silk.cpp (layer, frame), silk_lpc.cpp (NLSF to LPC, resampler). Covered by
// media/opus/test/decode_test.cpp (against opusdec).
#pragma once

#include <cstdint>

#include "media/opus/rangedec.h"

namespace opus {

struct Silk_Resampler {
    int32_t iir[6] = {};
    int16_t fir[8] = {};
    int16_t delay[48] = {};
    int in_khz = 0, out_khz = 0;
    int batch = 0;
    int32_t inv_ratio_q16 = 0;
    int input_delay = 0;
};

struct Silk_Indices {
    int8_t gains[4] = {};
    int8_t nlsf[17] = {};
    int16_t lag = 0;
    int8_t contour = 0;
    int8_t signal_type = 0;
    int8_t offset_type = 0;
    int8_t nlsf_interp_q2 = 0;
    int8_t per_index = 0;
    int8_t ltp_index[4] = {};
    int8_t ltp_scale_index = 0;
    int8_t seed = 0;
};

struct Silk_Channel {
    int32_t prev_gain_q16 = 65536;
    int32_t exc_q14[320] = {};
    int32_t lpc_q14[16] = {};
    int16_t out[480] = {};
    int prev_lag = 0;
    int8_t last_gain_index = 0;
    int fs_khz = 0;
    int32_t api_hz = 0;
    int subframes = 0, frame_length = 0, subframe_length = 0, ltp_mem_length = 0, lpc_order = 0;
    int16_t prev_nlsf_q15[16] = {};
    bool first_frame_after_reset = true;
    const uint8_t* lag_low_icdf = nullptr;
    const uint8_t* contour_icdf = nullptr;
    int frames_decoded = 0, frames_per_packet = 0;
    int coded_prev_signal_type = 0, coded_prev_lag = 0;
    int vad[3] = {};
    int lbrr = 0;
    int lbrr_flags[3] = {};
    Silk_Resampler resampler;
    bool wideband = false; // the order-16 NLSF codebook
    Silk_Indices indices;
    int prev_signal_type = 0;
};

struct Silk_Decoder {
    Silk_Channel channel[2];
    int16_t pred_prev_q13[2] = {};
    int16_t mid[2] = {};
    int16_t side[2] = {};
    int prev_api_channels = 0, prev_internal_channels = 0;
    bool prev_mid_only = false;
    // Control, set by the packet decoder.
    int api_channels = 1;
    int internal_channels = 1;
    int32_t internal_rate = 16000;
    int payload_ms = 20;
};

void silk_init(Silk_Decoder& d, int api_channels);
// Both channels and the stereo state back to their start (a switch from CELT).
void silk_reset(Silk_Decoder& d);
// The next SILK frame of every internal channel, at 48 kHz, interleaved by API channel into out
// (samples x api_channels): false for an invalid payload duration or internal rate.
bool silk_decode(Silk_Decoder& d, bool first_frame, Range_Decoder& rd, int* samples, int16_t* out);

// Pieces (silk_lpc.cpp).
void silk_nlsf_to_lpc(int16_t* a_q12, const int16_t* nlsf_q15, int order);
void silk_resampler_setup(Silk_Resampler& r, int32_t in_hz);
void silk_resample(Silk_Resampler& r, int16_t* out, const int16_t* in, int n);

} // namespace opus
