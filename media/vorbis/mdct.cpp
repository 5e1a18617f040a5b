// The Vorbis inverse MDCT: y[i] = sum over k < n/2 of X[k] cos(2 pi / n (i + 1/2 + n/4)(k + 1/2)),
// unscaled, through a complex FFT of n/4 points: a pre-rotation that stores straight into
// bit-reversed places, an in-place radix-2 decimation-in-time FFT (its first two stages, with
// twiddles 1 and -i, without multiplications), a post-rotation and the unfolding into the block.
// Tables are built once per block size in double precision.
// Entry points in media/vorbis/decode.h; covered by media/vorbis/test/decode_test.cpp.
#include <cmath>

#include "media/vorbis/decode.h"
#include <numbers>

namespace vorbis {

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
    return true;
}

void mdct_destroy(Vorbis_Mdct& m, const base::Allocator& a) {
    int64_t q = m.quarter_n;
    base::mem_free_array(a, m.twiddle, size_t(m.n / 2));
    base::mem_free_array(a, m.fft_twiddle, size_t(std::max<int64_t>(q, 2)));
    base::mem_free_array(a, m.bitrev, size_t(q));
    m = {};
}

void mdct_inverse(const Vorbis_Mdct& m, const float* x, float* out, float* scratch) {
    const int64_t n = m.n, q = m.quarter_n, h = n / 2;
    const float* tw = m.twiddle;
    float* z = scratch; // q complex values
    for (int64_t k = 0; k < q; ++k) {
        float re = x[2 * k], im = x[h - 1 - 2 * k];
        float c = tw[2 * k], s = tw[2 * k + 1];
        int64_t at = 2 * int64_t(m.bitrev[k]);
        z[at] = re * c + im * s;
        z[at + 1] = im * c - re * s;
    }
    if (q > 1)
        for (int64_t i = 0; i < 2 * q; i += 4) {
            float ar = z[i], ai = z[i + 1], br = z[i + 2], bi = z[i + 3];
            z[i] = ar + br, z[i + 1] = ai + bi;
            z[i + 2] = ar - br, z[i + 3] = ai - bi;
        }
    if (q > 3)
        for (int64_t i = 0; i < 2 * q; i += 8) {
            // Outputs 0 and 2 are a0 +- b0; 1 and 3 are a1 +- (-i b1).
            float a0r = z[i], a0i = z[i + 1], a1r = z[i + 2], a1i = z[i + 3];
            float b0r = z[i + 4], b0i = z[i + 5], b1r = z[i + 6], b1i = z[i + 7];
            z[i] = a0r + b0r, z[i + 1] = a0i + b0i;
            z[i + 4] = a0r - b0r, z[i + 5] = a0i - b0i;
            z[i + 2] = a1r + b1i, z[i + 3] = a1i - b1r;
            z[i + 6] = a1r - b1i, z[i + 7] = a1i + b1r;
        }
    for (int64_t s = 8; s <= q; s *= 2) {
        const int64_t half = s / 2, stride = q / s;
        const float* ft = m.fft_twiddle;
        for (int64_t g = 0; g < q; g += s) {
            float* lo = z + 2 * g;
            float* hi = lo + 2 * half;
            for (int64_t e = 0; e < half; ++e) {
                float wr = ft[2 * e * stride], wi = ft[2 * e * stride + 1];
                float hr = hi[2 * e], hii = hi[2 * e + 1];
                float tr = wr * hr - wi * hii, ti = wr * hii + wi * hr;
                float lr = lo[2 * e], li = lo[2 * e + 1];
                lo[2 * e] = lr + tr, lo[2 * e + 1] = li + ti;
                hi[2 * e] = lr - tr, hi[2 * e + 1] = li - ti;
            }
        }
    }
    float* u = scratch + h;
    for (int64_t k = 0; k < q; ++k) {
        float zr = z[2 * k], zi = z[2 * k + 1];
        float c = tw[2 * k], s = tw[2 * k + 1];
        u[2 * k] = zr * c + zi * s;
        u[h - 1 - 2 * k] = -(zi * c - zr * s);
    }
    for (int64_t i = 0; i < q; ++i) out[i] = u[q + i];
    for (int64_t i = q; i < 3 * q; ++i) out[i] = -u[3 * q - 1 - i];
    for (int64_t i = 3 * q; i < n; ++i) out[i] = -u[i - 3 * q];
}

} // namespace vorbis
