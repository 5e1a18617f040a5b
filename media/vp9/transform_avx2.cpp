// The AVX2 build of the inverse transforms: the one-dimensional transforms of transform_body.h
// on vectors of eight 32-bit lanes, the row pass with eight rows side by side (the transposed
// coefficient buffer gives one row group's coefficients of a column as one load), an 8 × 8
// transpose between the passes, the column pass with eight columns side by side, and the
// addition with clipping. Lossless and DC-only blocks take the baseline procedure. The headers
// come first, without the target, so none of their inline procedures is emitted here with AVX2
// instructions. Entry point: inverse_transform_add_avx2. Covered by test/transform_test.cpp and
// test/stream_test.cpp (pictures with and without it).
#include <immintrin.h>

#include "media/vp9/internal.h"
#include "media/vp9/tables.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,fma"))), apply_to = function)
#else
#pragma GCC target("avx2,bmi,bmi2,fma")
#endif

#include "media/vp9/transform_body.h"

namespace vp9 {

namespace {

// Eight 32-bit lanes; every operation wraps modulo 2^32.
struct V {
    __m256i v;
    V() = default;
    V(int32_t x) : v(_mm256_set1_epi32(x)) {} // NOLINT: the constants of the shared body
    explicit V(__m256i x) : v(x) {}
};

inline V operator+(V a, V b) { return V(_mm256_add_epi32(a.v, b.v)); }
inline V operator-(V a, V b) { return V(_mm256_sub_epi32(a.v, b.v)); }
inline V operator-(V a) { return V(_mm256_sub_epi32(_mm256_setzero_si256(), a.v)); }
inline V operator*(V a, V b) { return V(_mm256_mullo_epi32(a.v, b.v)); }
inline V operator*(int32_t k, V a) { return V(k) * a; }
inline V operator|(V a, V b) { return V(_mm256_or_si256(a.v, b.v)); }
inline V& operator|=(V& a, V b) { return a = a | b; }
inline V wrap(V a) { return a; }
inline V round14(V a) {
    return V(_mm256_srai_epi32(_mm256_add_epi32(a.v, _mm256_set1_epi32(8192)), 14));
}
inline V mul(V a, int k) { return V(_mm256_mullo_epi32(a.v, _mm256_set1_epi32(cospi[k]))); }
inline V add(V a, V b) { return a + b; }
inline V sub(V a, V b) { return a - b; }
inline bool is_zero(V a) { return _mm256_testz_si256(a.v, a.v); }

template <>
struct Lanes<V> {
    using P = V;
};

using Transform_v = void (*)(const V*, V*);
constexpr Transform_v dct_v[4] = {idct4<V>, idct8<V>, idct16<V>, idct32<V>};
constexpr Transform_v adst_v[3] = {iadst4<V>, iadst8<V>, iadst16<V>};

// Rows become columns: r[i] lane j takes r[j] lane i.
void transpose8(V* r) {
    __m256i t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_epi32(r[2 * i].v, r[2 * i + 1].v);
        t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i].v, r[2 * i + 1].v);
    }
    for (int i = 0; i < 2; ++i) {
        u[4 * i] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
        u[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
        u[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
        u[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = V(_mm256_permute2x128_si256(u[i], u[4 + i], 0x20));
        r[4 + i] = V(_mm256_permute2x128_si256(u[i], u[4 + i], 0x31));
    }
}

inline V load(const int32_t* p) {
    return V(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
inline V load4(const int32_t* p) {
    return V(_mm256_inserti128_si256(_mm256_setzero_si256(),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 0));
}
inline void store(int32_t* p, V a) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a.v); }

} // namespace

void inverse_transform_add_avx2(int32_t* coef, uint8_t* dst, int64_t stride, int tx_size,
                                int tx_type, int64_t eob, int64_t nonzero_rows, bool lossless,
                                const int16_t* transposed_scan) {
    if (lossless || (eob == 1 && tx_type == 0)) {
        inverse_transform_add(coef, dst, stride, tx_size, tx_type, eob, nonzero_rows, lossless,
                              transposed_scan);
        return;
    }
    const int n = 4 << tx_size;
    const int ms = n < 8 ? 8 : n; // row stride of the intermediate block
    const bool row_adst = tx_size < 3 && (tx_type == 2 || tx_type == 3);
    const bool col_adst = tx_size < 3 && (tx_type == 1 || tx_type == 3);
    const Transform_v row_1d = row_adst ? adst_v[tx_size] : dct_v[tx_size];
    const Transform_v col_1d = col_adst ? adst_v[tx_size] : dct_v[tx_size];
    const int shift = tx_size == 0 ? 4 : tx_size == 1 ? 5 : 6;
    alignas(32) int32_t mid[32 * 32];
    V in[32], out[32];

    // Rows, eight (four for 4 × 4) at a time: lane i is row 8g + i.
    for (int g = 0; g < (n + 7) / 8; ++g) {
        if (n >= 16 && 8 * g >= nonzero_rows) {
            for (int i = 0; i < 8; ++i)
                for (int x = 0; x < n; x += 8) store(mid + (8 * g + i) * ms + x, V(0));
            continue;
        }
        for (int c = 0; c < n; ++c)
            in[c] = n == 4 ? load4(coef + c * n) : load(coef + c * n + 8 * g);
        row_1d(in, out);
        for (int c = n; c < 8; ++c) out[c] = V(0);
        for (int x = 0; x < ms; x += 8) {
            transpose8(out + x);
            for (int i = 0; i < 8 && 8 * g + i < n; ++i)
                store(mid + (8 * g + i) * ms + x, out[x + i]);
        }
    }

    // Columns, eight at a time: lane j is column x + j.
    const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
    const __m256i lo = _mm256_set1_epi32(-256), hi = _mm256_set1_epi32(256);
    for (int x = 0; x < n; x += 8) {
        for (int r = 0; r < n; ++r) in[r] = load(mid + r * ms + x);
        col_1d(in, out);
        for (int r = 0; r < n; ++r) {
            __m256i v = _mm256_srai_epi32(_mm256_add_epi32(out[r].v, round), shift);
            v = _mm256_min_epi32(_mm256_max_epi32(v, lo), hi);
            uint8_t* p = dst + r * stride + x;
            int64_t pixels8 = 0;
            __builtin_memcpy(&pixels8, p, n == 4 ? 4 : 8);
            const __m256i px = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(pixels8));
            const __m256i sum = _mm256_add_epi32(px, v);
            const __m128i w16 =
                _mm_packus_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
            const int64_t bytes = _mm_cvtsi128_si64(_mm_packus_epi16(w16, w16));
            __builtin_memcpy(p, &bytes, n == 4 ? 4 : 8);
        }
    }
    for (int64_t i = 0; i < eob; ++i) coef[transposed_scan[i]] = 0;
}

} // namespace vp9

#if defined(__clang__)
#pragma clang attribute pop
#endif
