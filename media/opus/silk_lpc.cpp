// NLSF vectors to stable LPC filters (cosine interpolation, the two polynomials, fitting to 16
// bits and bandwidth expansion until the inverse prediction gain is acceptable), and the
// resampler from 8, 12 or 16 kHz to 48 kHz (2x all-pass up-sampler, 12-phase FIR).
// Entry points in media/opus/silk.h; covered by media/opus/test/decode_test.cpp.
#include <cstring>

#include "media/opus/silk.h"
#include "media/opus/silk_fixed.h"
#include "media/opus/tables.h"

namespace opus {

using namespace fx;

namespace {

// Fraction bits of the cosines and of both polynomials. Their unhalved sums in silk_nlsf_to_lpc
// carry one bit more, hence qa + 1 there.
constexpr int qa = 16;

// Scales ar[i] by chirp^(i + 1), which draws the filter's poles towards zero. The chirp must lie
// in 0 to 65536 (1.0 in Q16), where the 32-bit product below peaks at 2^30 in magnitude.
void silk_bw_expand(int32_t* ar, int d, int32_t chirp_q16) {
    const int32_t chirp_minus_one = chirp_q16 - 65536;
    for (int i = 0; i < d - 1; ++i) {
        ar[i] = mul_w32(chirp_q16, ar[i]);
        // Steps to the next power: from 0.5, 32768 - 16384 gives 16384, or 0.25.
        chirp_q16 += shr_round(chirp_q16 * chirp_minus_one, 16);
    }
    ar[d - 1] = mul_w32(chirp_q16, ar[d - 1]);
}

// Multiplies out dd factors of the form 1 - c[2k] x + x^2. The product is symmetric, so only its
// first dd + 1 coefficients are kept, and out needs that much room.
void silk_lsf_poly(int32_t* out, const int32_t* c, int dd) {
    out[0] = 1 << qa;
    out[1] = -c[0];
    for (int k = 1; k < dd; ++k) {
        const int32_t f = c[2 * k];
        // The old out[k + 1] would equal out[k - 1] by symmetry, so that term is doubled instead
        // of stored.
        out[k + 1] =
            int32_t(uint32_t(out[k - 1]) << 1) - int32_t(shr_round64(int64_t(f) * out[k], qa));
        // Runs downwards because out[n - 1] and out[n - 2] must still belong to the previous
        // product.
        for (int n = k; n > 1; --n)
            out[n] += out[n - 2] - int32_t(shr_round64(int64_t(f) * out[n - 1], qa));
        out[1] -= f;
    }
}

// Shrinks a_in in place until its largest coefficient fits 16 bits after rounding to qout. The
// caller goes on expanding a_in, so it has to stay in step with a_out.
void fit_to_q12(int16_t* a_out, int32_t* a_in, int qout, int qin, int d) {
    int i = 0, idx = 0;
    for (; i < 10; ++i) {
        int32_t maxabs = 0;
        for (int k = 0; k < d; ++k) {
            const int32_t v = magnitude(a_in[k]);
            if (v > maxabs) {
                maxabs = v;
                idx = k;
            }
        }
        maxabs = shr_round(maxabs, qin - qout);
        if (maxabs <= 32767) break;
        // At this cap the excess is 131071, which shifted by 14 bits still fits in 31.
        maxabs = std::min(maxabs, 163838);
        // A later coefficient gets a higher power of the chirp and so needs a milder one. A peak
        // of 40000 at idx 0 gives 65470 - 11850 = 53620, about 0.818, bringing it to about 32727.
        const int32_t chirp =
            65470 - int32_t((uint32_t(maxabs - 32767) << 14) / uint32_t((maxabs * (idx + 1)) >> 2));
        silk_bw_expand(a_in, d, chirp);
    }
    // Ten expansions were not enough: clamp, and write the clamped values back to a_in.
    if (i == 10) {
        for (int k = 0; k < d; ++k) {
            a_out[k] = int16_t(sat16(shr_round(a_in[k], qin - qout)));
            a_in[k] = int32_t(uint32_t(int32_t(a_out[k])) << (qin - qout));
        }
    } else {
        for (int k = 0; k < d; ++k) a_out[k] = int16_t(shr_round(a_in[k], qin - qout));
    }
}

// The inverse of the prediction gain in Q30, 0 when the filter is (nearly) unstable.
int32_t stability_gain(const int16_t* a_q12, int order) {
    constexpr int q = 24;
    constexpr int32_t a_limit = 16773022;    // 0.99975 in Q24
    constexpr int32_t min_inv_gain = 107374; // 1 / 10^4 in Q30
    int32_t a[16];
    int32_t dc = 0;
    for (int k = 0; k < order; ++k) {
        dc += a_q12[k];
        a[k] = int32_t(a_q12[k]) * (1 << (q - 12));
    }
    // Coefficients summing to 1.0 (4096 in Q12) or more cannot make a stable filter, so the
    // recursion is skipped.
    if (dc >= 4096) return 0;
    int32_t inv_gain = 1 << 30;
    int k = order - 1;
    // Each pass takes the last coefficient as a reflection coefficient, multiplies the gain by 1 -
    // rc^2 and derives the filter one order lower. An rc of 0.5 scales inv_gain by 0.75.
    for (; k > 0; --k) {
        // Besides rejecting the filter, this bound keeps rc within Q31 and rc_mult1 above zero for
        // the inverse.
        if (a[k] > a_limit || a[k] < -a_limit) return 0;
        const int32_t rc = -int32_t(uint32_t(a[k]) << (31 - q));
        const int32_t rc_mult1 = (1 << 30) - mul_hi32(rc, rc);
        inv_gain = int32_t(uint32_t(mul_hi32(inv_gain, rc_mult1)) << 2);
        if (inv_gain < min_inv_gain) return 0;
        // The bit length of rc_mult1 sets the precision of its inverse: 0.75 in Q30 takes 30 bits,
        // so rc_mult2 is 1.333 in Q30.
        const int mult2q = 32 - leading_zeros(magnitude(rc_mult1));
        const int32_t rc_mult2 = inverse_q(rc_mult1, mult2q + 30);
        // Updates a pair from both ends, reading both values before either is overwritten. For odd
        // k the middle one pairs with itself.
        for (int n = 0; n < (k + 1) >> 1; ++n) {
            const int32_t t1 = a[n], t2 = a[k - n - 1];
            int64_t v = shr_round64(
                int64_t(sub_sat(t1, int32_t(shr_round64(int64_t(t2) * rc, 31)))) * rc_mult2,
                mult2q);
            if (v > INT32_MAX || v < INT32_MIN) return 0;
            a[n] = int32_t(v);
            v = shr_round64(int64_t(sub_sat(t2, int32_t(shr_round64(int64_t(t1) * rc, 31)))) *
                                rc_mult2,
                            mult2q);
            if (v > INT32_MAX || v < INT32_MIN) return 0;
            a[k - n - 1] = int32_t(v);
        }
    }
    if (a[k] > a_limit || a[k] < -a_limit) return 0;
    const int32_t rc = -int32_t(uint32_t(a[0]) << (31 - q));
    const int32_t rc_mult1 = (1 << 30) - mul_hi32(rc, rc);
    inv_gain = int32_t(uint32_t(mul_hi32(inv_gain, rc_mult1)) << 2);
    if (inv_gain < min_inv_gain) return 0;
    return inv_gain;
}

// Two chains of three all-pass sections run on the same input: s[0..2] give the even outputs,
// s[3..5] the odd ones. out receives 2 * len samples.
void upsample2(int32_t* s, int16_t* out, const int16_t* in, int len) {
    const int16_t* c0 = tab::silk_resampler_up2_hq_0;
    const int16_t* c1 = tab::silk_resampler_up2_hq_1;
    for (int k = 0; k < len; ++k) {
        const int32_t x = int32_t(in[k]) * 1024;
        int32_t y = x - s[0], t = mul_w16(y, c0[0]);
        int32_t o1 = s[0] + t;
        s[0] = x + t;
        y = o1 - s[1];
        t = mul_w16(y, c0[1]);
        int32_t o2 = s[1] + t;
        s[1] = o1 + t;
        y = o2 - s[2];
        // The multiplier is 1 + c / 65536, since an int16_t cannot hold a Q16 factor of 0.5 or
        // more.
        t = mla_w16(y, y, c0[2]);
        o1 = s[2] + t;
        s[2] = o2 + t;
        out[2 * k] = int16_t(sat16(shr_round(o1, 10)));
        y = x - s[3];
        t = mul_w16(y, c1[0]);
        o1 = s[3] + t;
        s[3] = x + t;
        y = o1 - s[4];
        t = mul_w16(y, c1[1]);
        o2 = s[4] + t;
        s[4] = o1 + t;
        y = o2 - s[5];
        t = mla_w16(y, y, c1[2]);
        o1 = s[5] + t;
        s[5] = o2 + t;
        out[2 * k + 1] = int16_t(sat16(shr_round(o1, 10)));
    }
}

// index is a Q16 position in the doubled signal; its fraction picks one of 12 phases, whose last
// four taps come from the mirrored phase. Eight samples are read from each position, so buf must
// extend 7 past the last one.
int16_t* interpolate(int16_t* out, const int16_t* buf, int32_t max_index, int32_t step) {
    for (int32_t index = 0; index < max_index; index += step) {
        const int j = mul_w16(index & 0xFFFF, 12);
        const int16_t* p = buf + (index >> 16);
        const int16_t* a = tab::silk_resampler_frac_fir_12[j];
        const int16_t* b = tab::silk_resampler_frac_fir_12[11 - j];
        int32_t r = mul16(p[0], a[0]);
        r += mul16(p[1], a[1]);
        r += mul16(p[2], a[2]);
        r += mul16(p[3], a[3]);
        r += mul16(p[4], b[3]);
        r += mul16(p[5], b[2]);
        r += mul16(p[6], b[1]);
        r += mul16(p[7], b[0]);
        *out++ = int16_t(sat16(shr_round(r, 15)));
    }
    return out;
}

// Works in batches of 10 ms, with the last 8 doubled samples of one batch placed before the next
// so the FIR runs on without a seam. r.fir carries them between calls.
void silk_resample_iir_fir(Silk_Resampler& r, int16_t* out, const int16_t* in, int len) {
    int16_t buf[2 * 160 + 8];
    std::memcpy(buf, r.fir, sizeof r.fir);
    int n = 0;
    for (;;) {
        n = std::min(len, r.batch);
        upsample2(r.iir, buf + 8, in, n);
        out = interpolate(out, buf, int32_t(n) << 17, r.inv_ratio_q16);
        in += n;
        len -= n;
        // Leaves before the move below, as the tail saved after the loop is still at buf + 2 * n.
        if (len <= 0) break;
        std::memcpy(buf, buf + 2 * n, 8 * sizeof(int16_t));
    }
    std::memcpy(r.fir, buf + 2 * n, sizeof r.fir);
}

} // namespace

// Values must be in 0 to 32767: the high bits index the cosine table, which is also read one entry
// further on.
void silk_nlsf_to_lpc(int16_t* a_q12, const int16_t* nlsf, int d) {
    const uint8_t* ordering = d == 16 ? tab::silk_nlsf2a_ordering16 : tab::silk_nlsf2a_ordering10;
    int32_t cos_lsf[16];
    for (int k = 0; k < d; ++k) {
        const int32_t f_int = nlsf[k] >> 8;
        const int32_t f_frac = nlsf[k] - (f_int << 8);
        const int32_t c = tab::silk_lsf_cos_tab_q12[f_int];
        const int32_t delta = tab::silk_lsf_cos_tab_q12[f_int + 1] - c;
        // The Q12 entries times 256 are in Q20. The ordering puts the inputs of p at even places
        // and those of q at odd ones.
        cos_lsf[ordering[k]] = shr_round(c * 256 + delta * f_frac, 20 - qa);
    }
    const int dd = d >> 1;
    int32_t p[9], q[9];
    silk_lsf_poly(p, cos_lsf, dd);
    silk_lsf_poly(q, cos_lsf + 1, dd);
    int32_t a32[16];
    // Multiplies p by 1 + x and q by 1 - x; their sum and difference fill the filter from both
    // ends.
    for (int k = 0; k < dd; ++k) {
        const int32_t pt = p[k + 1] + p[k];
        const int32_t qt = q[k + 1] - q[k];
        a32[k] = -qt - pt;
        a32[d - k - 1] = qt - pt;
    }
    fit_to_q12(a_q12, a32, 12, qa + 1, d);
    for (int i = 0; stability_gain(a_q12, d) == 0 && i < 16; ++i) {
        // The expansions accumulate in a32 and grow stronger each time. In the sixteenth the chirp
        // is 65536 - 65536 = 0, which clears the filter, so the loop ends with a stable one.
        silk_bw_expand(a32, d, 65536 - (2 << i));
        for (int k = 0; k < d; ++k) a_q12[k] = int16_t(shr_round(a32[k], qa + 1 - 12));
    }
}

void silk_resampler_setup(Silk_Resampler& r, int32_t in_hz) {
    r = Silk_Resampler{};
    const int row = in_hz == 8000 ? 0 : in_hz == 12000 ? 1 : 2;
    r.input_delay = tab::silk_resampler_delay_matrix_dec[row][4]; // 48 kHz out
    r.in_khz = in_hz / 1000;
    r.out_khz = 48;
    r.batch = in_hz / 100;
    // The division truncates, so the step is then raised until it covers the input rate. For 16
    // kHz, 43688 becomes 43691; with 43690 the second output would fall in phase 7 instead of 8.
    r.inv_ratio_q16 = ((in_hz << 15) / 48000) << 2;
    while (mul_w32(r.inv_ratio_q16, 48000) < (in_hz << 1)) ++r.inv_ratio_q16;
}

// Delays the input by input_delay samples while still producing output for all n. n must be at
// least 1 ms (in_khz samples), because the first millisecond is joined from the saved tail and k
// new samples.
void silk_resample(Silk_Resampler& r, int16_t* out, const int16_t* in, int n) {
    const int k = r.in_khz - r.input_delay;
    std::memcpy(r.delay + r.input_delay, in, sizeof(int16_t) * size_t(k));
    silk_resample_iir_fir(r, out, r.delay, r.in_khz);
    silk_resample_iir_fir(r, out + r.out_khz, in + k, n - r.in_khz);
    std::memcpy(r.delay, in + n - r.input_delay, sizeof(int16_t) * size_t(r.input_delay));
}

} // namespace opus
