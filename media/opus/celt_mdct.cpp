// The synthesis half of CELT: the mixed-radix FFT (radices 4, 2, 3, 5, the last two through the
// symmetric sums of their roots; two butterflies at once in SSE2 lanes, with each stage's
// twiddles laid out in the order they are taken), the inverse MDCT through
// a quarter-size FFT with pre- and post-rotation and windowed mirroring, and the pitch
// post-filter (a recursive comb with a cross-fade between old and new parameters).
// Entry points in media/opus/celt.h; covered by media/opus/test/celt_test.cpp.
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The twiddles of stage `stage` for multiplier q: the block of m of them (see Fft_Plan).
const float* stage_twiddles(const Fft_Plan& p, int stage, int q, int m) {
    // A pair of butterflies takes 8 floats of each multiplier, a last odd one 2.
    const int block = (m / 2) * 8 + (m & 1) * 2;
    return p.stage_twiddles + p.stage_at[stage] + (q - 1) * block;
}

#if defined(__SSE2__)

// Two complex values (re, im, re', im') times the twiddles (re, re, re', re') and (-im, im,
// -im', im'): the same products and sums as mul, in the same order.
inline __m128 mul2(__m128 x, const float* w) {
    const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_add_ps(_mm_mul_ps(x, _mm_loadu_ps(w)), _mm_mul_ps(swapped, _mm_loadu_ps(w + 4)));
}
// i x and -i x for two values.
inline __m128 times_i(__m128 x) {
    const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_xor_ps(swapped, _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN)));
}
inline __m128 load2(const Complex* c) { return _mm_loadu_ps(&c->re); }
inline void store2(Complex* c, __m128 v) { _mm_storeu_ps(&c->re, v); }

#endif

inline Complex plain(const float* w) { return {w[0], w[1]}; }

// One stage's butterflies over out[u + q m], u from `from` to m - 1, one at a time.
void butterflies(const Fft_Plan& p, Complex* out, int stage, int radix, int m, int from) {
    const int pairs = m / 2;
    const float* w1 = stage_twiddles(p, stage, 1, m);
    const float* w2 = radix > 2 ? stage_twiddles(p, stage, 2, m) : nullptr;
    const float* w3 = radix > 3 ? stage_twiddles(p, stage, 3, m) : nullptr;
    const float* w4 = radix > 4 ? stage_twiddles(p, stage, 4, m) : nullptr;
    // The twiddle of u: in its pair's lanes, or the last odd one's plain pair.
    auto tw = [&](const float* w, int u) {
        return u < 2 * pairs
                   ? Complex{w[(u / 2) * 8 + (u & 1) * 2], w[(u / 2) * 8 + 4 + (u & 1) * 2 + 1]}
                   : plain(w + pairs * 8);
    };
    for (int u = from; u < m; ++u) {
        if (radix == 2) {
            const Complex t = mul(out[u + m], tw(w1, u));
            out[u + m] = {out[u].re - t.re, out[u].im - t.im};
            out[u] = {out[u].re + t.re, out[u].im + t.im};
        } else if (radix == 4) {
            const Complex a = out[u];
            const Complex t1 = mul(out[u + m], tw(w1, u));
            const Complex t2 = mul(out[u + 2 * m], tw(w2, u));
            const Complex t3 = mul(out[u + 3 * m], tw(w3, u));
            const Complex s13 = {t1.re + t3.re, t1.im + t3.im};
            const Complex a2 = {a.re + t2.re, a.im + t2.im};
            const Complex d = {a.re - t2.re, a.im - t2.im};
            const Complex e = {t1.re - t3.re, t1.im - t3.im};
            out[u] = {a2.re + s13.re, a2.im + s13.im};
            out[u + 2 * m] = {a2.re - s13.re, a2.im - s13.im};
            out[u + m] = {d.re - e.im, d.im + e.re};     // d + i e
            out[u + 3 * m] = {d.re + e.im, d.im - e.re}; // d - i e
        } else if (radix == 3) {
            // out1,2 = s0 - (s1 + s2) / 2 +- i sin(2 pi / 3) (s1 - s2).
            const float h = p.roots3[3];
            const Complex s0 = out[u];
            const Complex s1 = mul(out[u + m], tw(w1, u));
            const Complex s2 = mul(out[u + 2 * m], tw(w2, u));
            const Complex t = {s1.re + s2.re, s1.im + s2.im};
            const Complex d = {(s1.re - s2.re) * h, (s1.im - s2.im) * h};
            const Complex c = {s0.re - 0.5f * t.re, s0.im - 0.5f * t.im};
            out[u] = {s0.re + t.re, s0.im + t.im};
            out[u + m] = {c.re - d.im, c.im + d.re};
            out[u + 2 * m] = {c.re + d.im, c.im - d.re};
        } else {
            // Radix 5 with a1,2 = s1 + s4, s2 + s3 and b1,2 = s1 - s4, s2 - s3.
            const float c1 = p.roots5[2], s1r = p.roots5[3], c2 = p.roots5[4], s2r = p.roots5[5];
            const Complex x0 = out[u];
            const Complex x1 = mul(out[u + m], tw(w1, u));
            const Complex x2 = mul(out[u + 2 * m], tw(w2, u));
            const Complex x3 = mul(out[u + 3 * m], tw(w3, u));
            const Complex x4 = mul(out[u + 4 * m], tw(w4, u));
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

#if defined(__SSE2__)

// The same butterflies, two at a time (u and u + 1), for the pairs of u below m; the number
// of u done.
int butterflies2(const Fft_Plan& p, Complex* out, int stage, int radix, int m) {
    const int pairs = m / 2;
    const float* w1 = stage_twiddles(p, stage, 1, m);
    const float* w2 = radix > 2 ? stage_twiddles(p, stage, 2, m) : nullptr;
    const float* w3 = radix > 3 ? stage_twiddles(p, stage, 3, m) : nullptr;
    const float* w4 = radix > 4 ? stage_twiddles(p, stage, 4, m) : nullptr;
    for (int k = 0; k < pairs; ++k) {
        const int u = 2 * k, at = 8 * k;
        if (radix == 2) {
            const __m128 a = load2(out + u), t = mul2(load2(out + u + m), w1 + at);
            store2(out + u + m, _mm_sub_ps(a, t));
            store2(out + u, _mm_add_ps(a, t));
        } else if (radix == 4) {
            const __m128 a = load2(out + u);
            const __m128 t1 = mul2(load2(out + u + m), w1 + at);
            const __m128 t2 = mul2(load2(out + u + 2 * m), w2 + at);
            const __m128 t3 = mul2(load2(out + u + 3 * m), w3 + at);
            const __m128 s13 = _mm_add_ps(t1, t3), a2 = _mm_add_ps(a, t2);
            const __m128 d = _mm_sub_ps(a, t2), ie = times_i(_mm_sub_ps(t1, t3));
            store2(out + u, _mm_add_ps(a2, s13));
            store2(out + u + 2 * m, _mm_sub_ps(a2, s13));
            store2(out + u + m, _mm_add_ps(d, ie));
            store2(out + u + 3 * m, _mm_sub_ps(d, ie));
        } else if (radix == 3) {
            const __m128 h = _mm_set1_ps(p.roots3[3]), half = _mm_set1_ps(0.5f);
            const __m128 s0 = load2(out + u);
            const __m128 s1 = mul2(load2(out + u + m), w1 + at);
            const __m128 s2 = mul2(load2(out + u + 2 * m), w2 + at);
            const __m128 t = _mm_add_ps(s1, s2);
            const __m128 id = times_i(_mm_mul_ps(_mm_sub_ps(s1, s2), h));
            const __m128 c = _mm_sub_ps(s0, _mm_mul_ps(half, t));
            store2(out + u, _mm_add_ps(s0, t));
            store2(out + u + m, _mm_add_ps(c, id));
            store2(out + u + 2 * m, _mm_sub_ps(c, id));
        } else {
            const __m128 c1 = _mm_set1_ps(p.roots5[2]), s1r = _mm_set1_ps(p.roots5[3]),
                         c2 = _mm_set1_ps(p.roots5[4]), s2r = _mm_set1_ps(p.roots5[5]);
            const __m128 x0 = load2(out + u);
            const __m128 x1 = mul2(load2(out + u + m), w1 + at);
            const __m128 x2 = mul2(load2(out + u + 2 * m), w2 + at);
            const __m128 x3 = mul2(load2(out + u + 3 * m), w3 + at);
            const __m128 x4 = mul2(load2(out + u + 4 * m), w4 + at);
            const __m128 a1 = _mm_add_ps(x1, x4), b1 = _mm_sub_ps(x1, x4);
            const __m128 a2 = _mm_add_ps(x2, x3), b2 = _mm_sub_ps(x2, x3);
            const __m128 e1 = _mm_add_ps(_mm_add_ps(x0, _mm_mul_ps(c1, a1)), _mm_mul_ps(c2, a2));
            const __m128 f1 = times_i(_mm_add_ps(_mm_mul_ps(s1r, b1), _mm_mul_ps(s2r, b2)));
            const __m128 e2 = _mm_add_ps(_mm_add_ps(x0, _mm_mul_ps(c2, a1)), _mm_mul_ps(c1, a2));
            const __m128 f2 = times_i(_mm_sub_ps(_mm_mul_ps(s2r, b1), _mm_mul_ps(s1r, b2)));
            store2(out + u, _mm_add_ps(_mm_add_ps(x0, a1), a2));
            store2(out + u + m, _mm_add_ps(e1, f1));
            store2(out + u + 4 * m, _mm_sub_ps(e1, f1));
            store2(out + u + 2 * m, _mm_add_ps(e2, f2));
            store2(out + u + 3 * m, _mm_sub_ps(e2, f2));
        }
    }
    return 2 * pairs;
}

#endif

void fft_stage(const Fft_Plan& p, Complex* out, const Complex* in, int fstride, int stage, int n) {
    const int radix = p.factors[stage];
    const int m = n / radix;
    if (m > 1) {
        for (int q = 0; q < radix; ++q)
            fft_stage(p, out + q * m, in + q * fstride, fstride * radix, stage + 1, m);
    } else {
        for (int j = 0; j < radix; ++j) out[j] = in[j * fstride];
    }
    int done = 0;
#if defined(__SSE2__)
    done = butterflies2(p, out, stage, radix, m);
#endif
    butterflies(p, out, stage, radix, m, done);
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
    // Stage s runs with a stride of the radices before it and m = nfft / (those and its own).
    int at = 0, fstride = 1, n = nfft;
    for (int s = 0; s < p.factor_count; ++s) {
        const int radix = p.factors[s], m = n / radix;
        const int block = (m / 2) * 8 + (m & 1) * 2;
        p.stage_at[s] = at;
        for (int q = 1; q < radix; ++q)
            for (int u = 0; u < m; ++u) {
                const float* w = p.twiddles + 2 * ((q * u * fstride) % nfft);
                float* to = p.stage_twiddles + at + (q - 1) * block + (u / 2) * 8 + (u & 1) * 2;
                if (u + 1 == m && (m & 1)) {
                    to[0] = w[0], to[1] = w[1];
                } else {
                    to[0] = to[1] = w[0];
                    to[4] = -w[1], to[5] = w[1];
                }
            }
        at += (radix - 1) * block;
        fstride *= radix;
        n = m;
    }
}

void celt_fft(const Fft_Plan& p, float* out, const float* in) {
    fft_stage(p, reinterpret_cast<Complex*>(out), reinterpret_cast<const Complex*>(in), 1, 0,
              p.nfft);
}

namespace {

// The inverse MDCT's rotations before and after its FFT, each one complex factor a point: the
// turn by the trigonometric table's angle and the further pi / (4 N) in its small-angle form
// (1, pi / (4 N)), multiplied out. By shift, N / 4 pairs (re, im) each.
struct Mdct_Turns {
    float pre[4][2 * 480];
    float post[4][2 * 480];
};

const Mdct_Turns& mdct_turns() {
    static const Mdct_Turns turns = [] {
        Mdct_Turns m{};
        for (int shift = 0; shift < 4; ++shift) {
            const int n = 1920 >> shift, n4 = n / 4;
            const double q = float(std::numbers::pi / 4 / n);
            auto t = [&](int k) {
                return double(float(std::cos(2 * std::numbers::pi * (k << shift) / 1920)));
            };
            for (int i = 0; i < n4; ++i) {
                // (c - i s)(1 + i q) before, (s + i c)(1 + i q) after.
                const double c = t(n4 - i), s = t(i);
                m.pre[shift][2 * i] = float(c + s * q);
                m.pre[shift][2 * i + 1] = float(c * q - s);
                m.post[shift][2 * i] = float(s - c * q);
                m.post[shift][2 * i + 1] = float(s * q + c);
            }
        }
        return m;
    }();
    return turns;
}

} // namespace

void celt_imdct(Celt_Decoder& d, const float* in, float* out, int shift, int stride) {
    const int n = 1920 >> shift, n2 = n / 2, n4 = n / 4;
    float* a = d.mdct_a;
    float* b = d.mdct_b;
    const float* pre = mdct_turns().pre[shift];
    const float* post = mdct_turns().post[shift];
    for (int i = 0; i < n4; ++i) {
        // (x1 - i x2) times the turn.
        const float x1 = in[2 * i * stride], x2 = in[(n2 - 1 - 2 * i) * stride];
        const float vr = pre[2 * i], vi = pre[2 * i + 1];
        a[2 * i] = x1 * vr + x2 * vi;
        a[2 * i + 1] = x1 * vi - x2 * vr;
    }
    celt_fft(d.fft[shift], b, a);
    for (int i = 0; i < n4; ++i) {
        const float re = b[2 * i], im = b[2 * i + 1];
        const float wr = post[2 * i], wi = post[2 * i + 1];
        b[2 * i] = re * wr - im * wi;
        b[2 * i + 1] = re * wi + im * wr;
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
