// The Vorbis inverse MDCT: y[i] = sum over k < n/2 of X[k] cos(2 pi / n (i + 1/2 + n/4)(k + 1/2)),
// unscaled, through a complex FFT of n/4 points: a pre-rotation that stores straight into
// bit-reversed places, an in-place radix-2 decimation-in-time FFT (its first two stages, with
// twiddles 1 and -i, without multiplications), a post-rotation and the unfolding into the block.
// Tables are built once per block size in double precision. The FFT keeps real and imaginary
// parts in separate halves of the scratch and reads each stage's twiddles in order, so every
// loop runs over contiguous floats and vectorises (a third faster than interleaved pairs).
// Entry points in media/vorbis/decode.h; covered by media/vorbis/test/decode_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/vorbis/decode.h"
#include <numbers>

namespace vorbis {

namespace {

using V4 = float __attribute__((vector_size(16)));

inline V4 load(const float* p) {
    V4 v;
    std::memcpy(&v, p, 16);
    return v;
}
inline void store(float* p, V4 v) { std::memcpy(p, &v, 16); }

} // namespace

bool mdct_init(Vorbis_Mdct& m, int64_t n, const base::Allocator& a) {
    m.n = n;
    m.quarter_n = n / 4;
    int64_t q = n / 4;
    m.twiddle = base::mem_alloc_array<float>(a, size_t(n / 2));
    m.fft_twiddle = base::mem_alloc_array<float>(a, size_t(std::max<int64_t>(q, 2)));
    m.bitrev = base::mem_alloc_array<uint16_t>(a, size_t(q));
    if (!m.twiddle || !m.fft_twiddle || !m.bitrev) return false;
    for (int64_t k = 0; k < q; ++k) {
        double t = 2 * std::numbers::pi * (double(k) + 0.125) / double(n);
        m.twiddle[2 * k] = float(std::cos(t));
        m.twiddle[2 * k + 1] = float(std::sin(t));
    }
    m.fft_twiddle[0] = 1, m.fft_twiddle[1] = 0;
    for (int64_t j = 0; j < n / 8; ++j) {
        double t = -2 * std::numbers::pi * double(j) / double(q);
        m.fft_twiddle[2 * j] = float(std::cos(t));
        m.fft_twiddle[2 * j + 1] = float(std::sin(t));
    }
    int bits = 0;
    while ((int64_t(1) << bits) < q) ++bits;
    for (int64_t j = 0; j < q; ++j) {
        uint32_t r = 0;
        for (int i = 0; i < bits; ++i)
            if (j >> i & 1) r |= 1u << (bits - 1 - i);
        m.bitrev[j] = uint16_t(r);
    }
    m.stage_twiddle_len = std::max<int64_t>(2 * (q - 4), 2);
    m.stage_twiddle = base::mem_alloc_array<float>(a, size_t(m.stage_twiddle_len));
    if (!m.stage_twiddle) return false;
    float* st = m.stage_twiddle;
    for (int64_t s = 8; s <= q; s *= 2) {
        for (int64_t e = 0; e < s / 2; ++e) {
            st[e] = m.fft_twiddle[2 * e * (q / s)];
            st[s / 2 + e] = m.fft_twiddle[2 * e * (q / s) + 1];
        }
        st += s;
    }
    return true;
}

void mdct_destroy(Vorbis_Mdct& m, const base::Allocator& a) {
    int64_t q = m.quarter_n;
    base::mem_free_array(a, m.twiddle, size_t(m.n / 2));
    base::mem_free_array(a, m.fft_twiddle, size_t(std::max<int64_t>(q, 2)));
    base::mem_free_array(a, m.bitrev, size_t(q));
    base::mem_free_array(a, m.stage_twiddle, size_t(m.stage_twiddle_len));
    m = {};
}

void mdct_inverse(const Vorbis_Mdct& m, const float* x, float* out, float* scratch) {
    const int64_t n = m.n, q = m.quarter_n, h = n / 2;
    const float* tw = m.twiddle;
    float* __restrict re = scratch; // q real parts, then q imaginary parts
    float* __restrict im = scratch + q;
    for (int64_t k = 0; k < q; ++k) {
        float xr = x[2 * k], xi = x[h - 1 - 2 * k];
        float c = tw[2 * k], s = tw[2 * k + 1];
        int64_t at = m.bitrev[k];
        re[at] = xr * c + xi * s;
        im[at] = xi * c - xr * s;
    }
    if (q > 1)
        for (int64_t i = 0; i < q; i += 2) {
            float ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
            re[i] = ar + br, im[i] = ai + bi;
            re[i + 1] = ar - br, im[i + 1] = ai - bi;
        }
    if (q > 3)
        for (int64_t i = 0; i < q; i += 4) {
            // Outputs 0 and 2 are a0 +- b0; 1 and 3 are a1 +- (-i b1).
            float a0r = re[i], a0i = im[i], a1r = re[i + 1], a1i = im[i + 1];
            float b0r = re[i + 2], b0i = im[i + 2], b1r = re[i + 3], b1i = im[i + 3];
            re[i] = a0r + b0r, im[i] = a0i + b0i;
            re[i + 2] = a0r - b0r, im[i + 2] = a0i - b0i;
            re[i + 1] = a1r + b1i, im[i + 1] = a1i - b1r;
            re[i + 3] = a1r - b1i, im[i + 3] = a1i + b1r;
        }
    const float* st = m.stage_twiddle;
    for (int64_t s = 8; s <= q; st += s, s *= 2) {
        const int64_t half = s / 2;
        const float* wr = st;
        const float* wi = st + half;
        for (int64_t g = 0; g < q; g += s) {
            float *lr = re + g, *li = im + g, *hr = re + g + half, *hi = im + g + half;
            for (int64_t e = 0; e < half; e += 4) { // half is 4 or more
                V4 w_r = load(wr + e), w_i = load(wi + e), h_r = load(hr + e), h_i = load(hi + e);
                V4 tr = w_r * h_r - w_i * h_i, ti = w_r * h_i + w_i * h_r;
                V4 a_r = load(lr + e), a_i = load(li + e);
                store(lr + e, a_r + tr), store(li + e, a_i + ti);
                store(hr + e, a_r - tr), store(hi + e, a_i - ti);
            }
        }
    }
    float* __restrict u = scratch + h;
    for (int64_t k = 0; k < q; ++k) {
        float zr = re[k], zi = im[k];
        float c = tw[2 * k], s = tw[2 * k + 1];
        u[2 * k] = zr * c + zi * s;
        u[h - 1 - 2 * k] = -(zi * c - zr * s);
    }
    for (int64_t i = 0; i < q; ++i) out[i] = u[q + i];
    for (int64_t i = q; i < 3 * q; ++i) out[i] = -u[3 * q - 1 - i];
    for (int64_t i = 3 * q; i < n; ++i) out[i] = -u[i - 3 * q];
}

} // namespace vorbis
