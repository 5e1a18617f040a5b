// The synthesis half of CELT: the mixed-radix FFT (radices 4, 2, 3, 5, the last two through the
// symmetric sums of their roots), the inverse MDCT through
// a quarter-size FFT with pre- and post-rotation and windowed mirroring, and the pitch
// post-filter (a recursive comb with a cross-fade between old and new parameters).
// Entry points in media/opus/celt.h; covered by media/opus/test/celt_test.cpp.
#include <cmath>
#include <numbers>

#include "media/opus/celt.h"
#include "media/opus/tables.h"

namespace opus {

namespace {

struct Complex {
    float re, im;
};

inline Complex mul(Complex a, Complex b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

void fft_stage(const Fft_Plan& p, Complex* out, const Complex* in, int fstride, int stage, int n) {
    const int radix = p.factors[stage];
    const int m = n / radix;
    if (m > 1) {
        for (int q = 0; q < radix; ++q)
            fft_stage(p, out + q * m, in + q * fstride, fstride * radix, stage + 1, m);
    } else {
        for (int j = 0; j < radix; ++j) out[j] = in[j * fstride];
    }
    const Complex* w = reinterpret_cast<const Complex*>(p.twiddles);
    if (radix == 2) {
        for (int u = 0; u < m; ++u) {
            const Complex t = mul(out[u + m], w[u * fstride]);
            out[u + m] = {out[u].re - t.re, out[u].im - t.im};
            out[u] = {out[u].re + t.re, out[u].im + t.im};
        }
    } else if (radix == 4) {
        for (int u = 0; u < m; ++u) {
            const Complex a = out[u];
            const Complex t1 = mul(out[u + m], w[u * fstride]);
            const Complex t2 = mul(out[u + 2 * m], w[2 * u * fstride]);
            const Complex t3 = mul(out[u + 3 * m], w[3 * u * fstride]);
            const Complex s13 = {t1.re + t3.re, t1.im + t3.im};
            const Complex a2 = {a.re + t2.re, a.im + t2.im};
            const Complex d = {a.re - t2.re, a.im - t2.im};
            const Complex e = {t1.re - t3.re, t1.im - t3.im};
            out[u] = {a2.re + s13.re, a2.im + s13.im};
            out[u + 2 * m] = {a2.re - s13.re, a2.im - s13.im};
            out[u + m] = {d.re - e.im, d.im + e.re};     // d + i e
            out[u + 3 * m] = {d.re + e.im, d.im - e.re}; // d - i e
        }
    } else if (radix == 3) {
        // out1,2 = s0 - (s1 + s2) / 2 +- i sin(2 pi / 3) (s1 - s2).
        const float h = p.roots3[3];
        for (int u = 0; u < m; ++u) {
            const Complex s0 = out[u];
            const Complex s1 = mul(out[u + m], w[u * fstride]);
            const Complex s2 = mul(out[u + 2 * m], w[2 * u * fstride]);
            const Complex t = {s1.re + s2.re, s1.im + s2.im};
            const Complex d = {(s1.re - s2.re) * h, (s1.im - s2.im) * h};
            const Complex c = {s0.re - 0.5f * t.re, s0.im - 0.5f * t.im};
            out[u] = {s0.re + t.re, s0.im + t.im};
            out[u + m] = {c.re - d.im, c.im + d.re};
            out[u + 2 * m] = {c.re + d.im, c.im - d.re};
        }
    } else {
        // Radix 5 with a1,2 = s1 + s4, s2 + s3 and b1,2 = s1 - s4, s2 - s3.
        const float c1 = p.roots5[2], s1r = p.roots5[3], c2 = p.roots5[4], s2r = p.roots5[5];
        for (int u = 0; u < m; ++u) {
            const Complex x0 = out[u];
            const Complex x1 = mul(out[u + m], w[u * fstride]);
            const Complex x2 = mul(out[u + 2 * m], w[2 * u * fstride]);
            const Complex x3 = mul(out[u + 3 * m], w[3 * u * fstride]);
            const Complex x4 = mul(out[u + 4 * m], w[4 * u * fstride]);
            const Complex a1 = {x1.re + x4.re, x1.im + x4.im}, b1 = {x1.re - x4.re, x1.im - x4.im};
            const Complex a2 = {x2.re + x3.re, x2.im + x3.im}, b2 = {x2.re - x3.re, x2.im - x3.im};
            const Complex e1 = {x0.re + c1 * a1.re + c2 * a2.re, x0.im + c1 * a1.im + c2 * a2.im};
            const Complex f1 = {s1r * b1.re + s2r * b2.re, s1r * b1.im + s2r * b2.im};
            const Complex e2 = {x0.re + c2 * a1.re + c1 * a2.re, x0.im + c2 * a1.im + c1 * a2.im};
            const Complex f2 = {s2r * b1.re - s1r * b2.re, s2r * b1.im - s1r * b2.im};
            out[u] = {x0.re + a1.re + a2.re, x0.im + a1.im + a2.im};
            out[u + m] = {e1.re - f1.im, e1.im + f1.re};
            out[u + 4 * m] = {e1.re + f1.im, e1.im - f1.re};
            out[u + 2 * m] = {e2.re - f2.im, e2.im + f2.re};
            out[u + 3 * m] = {e2.re + f2.im, e2.im - f2.re};
        }
    }
}

} // namespace

void fft_plan_init(Fft_Plan& p, int nfft) {
    p.nfft = nfft;
    p.factor_count = 0;
    int rest = nfft;
    while (rest > 1 && p.factor_count < 8) {
        int f = rest % 4 == 0   ? 4
                : rest % 2 == 0 ? 2
                : rest % 3 == 0 ? 3
                : rest % 5 == 0 ? 5
                                : rest;
        p.factors[p.factor_count++] = f;
        rest /= f;
    }
    for (int k = 0; k < 3; ++k) {
        p.roots3[2 * k] = float(std::cos(2 * std::numbers::pi * k / 3));
        p.roots3[2 * k + 1] = float(std::sin(2 * std::numbers::pi * k / 3));
    }
    for (int k = 0; k < 5; ++k) {
        p.roots5[2 * k] = float(std::cos(2 * std::numbers::pi * k / 5));
        p.roots5[2 * k + 1] = float(std::sin(2 * std::numbers::pi * k / 5));
    }
    for (int k = 0; k < nfft; ++k) {
        p.twiddles[2 * k] = float(std::cos(2 * std::numbers::pi * k / nfft));
        p.twiddles[2 * k + 1] = float(std::sin(2 * std::numbers::pi * k / nfft));
    }
}

void celt_fft(const Fft_Plan& p, float* out, const float* in) {
    fft_stage(p, reinterpret_cast<Complex*>(out), reinterpret_cast<const Complex*>(in), 1, 0,
              p.nfft);
}

void celt_imdct(Celt_Decoder& d, const float* in, float* out, int shift, int stride) {
    const int n = 1920 >> shift, n2 = n / 2, n4 = n / 4;
    // Both rotations turn by a further pi / (4 N): exactly, not by its small-angle form
    // (1, pi / (4 N)), whose error of about (pi / (4 N))^2 / 2 is -99 dB at 2.5 ms.
    const double angle = std::numbers::pi / 4 / n;
    const float cos_q = float(std::cos(angle)), sin_q = float(std::sin(angle));
    float* a = d.mdct_a;
    float* b = d.mdct_b;
    auto t = [&](int k) { return d.trig[k << shift]; };
    for (int i = 0; i < n4; ++i) {
        const float x1 = in[2 * i * stride], x2 = in[(n2 - 1 - 2 * i) * stride];
        const float yr = x1 * t(n4 - i) - x2 * t(i);
        const float yi = -x2 * t(n4 - i) - x1 * t(i);
        a[2 * i] = yr * cos_q - yi * sin_q;
        a[2 * i + 1] = yi * cos_q + yr * sin_q;
    }
    celt_fft(d.fft[shift], b, a);
    for (int i = 0; i < n4; ++i) {
        const float re = b[2 * i], im = b[2 * i + 1];
        const float yr = re * t(i) - im * t(n4 - i);
        const float yi = im * t(i) + re * t(n4 - i);
        b[2 * i] = yr * cos_q - yi * sin_q;
        b[2 * i + 1] = yi * cos_q + yr * sin_q;
    }
    for (int i = 0; i < n4; ++i) {
        a[2 * i] = -b[2 * i];
        a[2 * i + 1] = b[n2 - 1 - 2 * i];
    }
    const float* w = d.window;
    for (int j = 0; j < 60; ++j) {
        const float x = a[59 - j];
        out[j] += -(w[j] * x);
        out[119 - j] += w[119 - j] * x;
    }
    for (int k = 0; k < n4 - 60; ++k) out[120 + k] = a[60 + k];
    for (int k = 0; k < n4 - 60; ++k) out[n4 + 60 + k] = a[n4 + k];
    for (int j = 0; j < 60; ++j) {
        const float x = a[n2 - 60 + j];
        out[n2 + j] = w[119 - j] * x;
        out[n2 + 119 - j] = w[j] * x;
    }
}

void celt_comb_filter(float* x, int t0, int t1, int n, float g0, float g1, int tapset0, int tapset1,
                      const float* window) {
    if (g0 == 0 && g1 == 0) return;
    const double(*gains)[3] = tab::comb_gains;
    const float g00 = g0 * float(gains[tapset0][0]), g01 = g0 * float(gains[tapset0][1]),
                g02 = g0 * float(gains[tapset0][2]);
    const float g10 = g1 * float(gains[tapset1][0]), g11 = g1 * float(gains[tapset1][1]),
                g12 = g1 * float(gains[tapset1][2]);
    // An unchanged filter needs no cross-fade.
    const int fade = (g0 == g1 && t0 == t1 && tapset0 == tapset1) ? 0 : overlap;
    int i = 0;
    for (; i < fade; ++i) {
        const float f = window[i] * window[i];
        x[i] = x[i] + ((1.0f - f) * g00) * x[i - t0] +
               ((1.0f - f) * g01) * (x[i - t0 + 1] + x[i - t0 - 1]) +
               ((1.0f - f) * g02) * (x[i - t0 + 2] + x[i - t0 - 2]) + (f * g10) * x[i - t1] +
               (f * g11) * (x[i - t1 + 1] + x[i - t1 - 1]) +
               (f * g12) * (x[i - t1 + 2] + x[i - t1 - 2]);
    }
    if (g1 == 0) return;
    for (; i < n; ++i)
        x[i] = x[i] + g10 * x[i - t1] + g11 * (x[i - t1 + 1] + x[i - t1 - 1]) +
               g12 * (x[i - t1 + 2] + x[i - t1 - 2]);
}

} // namespace opus
