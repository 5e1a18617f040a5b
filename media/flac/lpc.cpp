// Restoring predicted samples in 32-bit planes: the fixed predictors of order 0 to 4 (32-bit
// wrapping arithmetic) and the linear predictor with 64-bit sums. Orders are padded to one of
// 18 lengths with zero coefficients weighing the oldest samples, so a straight-line kernel of
// each length serves every order without a loop over the coefficients per sample.
// Entry points in media/flac/frame.h; covered by media/flac/test/frame_test.cpp.
#include "media/flac/frame.h"

namespace flac {

namespace {

// x[i] += (sum of c[j] * x[i - R + j]) >> shift for i in [from, n).
template <int R>
void lpc_kernel(int32_t* x, int64_t from, int64_t n, const int32_t* c, int shift) {
    int64_t i = from;
    if constexpr (R <= 2) {
        // Two samples a turn: the second's newest term is the first's result.
        for (; i + 1 < n; i += 2) {
            int64_t s0 = 0, s1 = 0;
            for (int j = 0; j < R; ++j) s0 += int64_t(c[j]) * x[i - R + j];
            int32_t y0 = int32_t(uint32_t(x[i]) + uint32_t(s0 >> shift));
            x[i] = y0;
            for (int j = 0; j < R - 1; ++j) s1 += int64_t(c[j]) * x[i + 1 - R + j];
            s1 += int64_t(c[R - 1]) * y0;
            x[i + 1] = int32_t(uint32_t(x[i + 1]) + uint32_t(s1 >> shift));
        }
    }
    for (; i < n; ++i) {
        int64_t s = 0;
        for (int j = 0; j < R; ++j) s += int64_t(c[j]) * x[i - R + j];
        x[i] = int32_t(uint32_t(x[i]) + uint32_t(s >> shift));
    }
}

using Kernel = void (*)(int32_t*, int64_t, int64_t, const int32_t*, int);

constexpr int padded_order(int order) {
    if (order <= 12) return order;
    if (order <= 14) return 14;
    if (order <= 16) return 16;
    return (order + 3) / 4 * 4;
}

Kernel kernel_for(int r) {
    switch (r) {
    case 1: return lpc_kernel<1>;
    case 2: return lpc_kernel<2>;
    case 3: return lpc_kernel<3>;
    case 4: return lpc_kernel<4>;
    case 5: return lpc_kernel<5>;
    case 6: return lpc_kernel<6>;
    case 7: return lpc_kernel<7>;
    case 8: return lpc_kernel<8>;
    case 9: return lpc_kernel<9>;
    case 10: return lpc_kernel<10>;
    case 11: return lpc_kernel<11>;
    case 12: return lpc_kernel<12>;
    case 14: return lpc_kernel<14>;
    case 16: return lpc_kernel<16>;
    case 20: return lpc_kernel<20>;
    case 24: return lpc_kernel<24>;
    case 28: return lpc_kernel<28>;
    default: return lpc_kernel<32>;
    }
}

} // namespace

void lpc_restore(int32_t* x, int64_t n, const int32_t coef[32], int order, int shift) {
    if (order < 1 || order > 32) return;
    if (shift > 63) shift = 63;
    int r = padded_order(order);
    int32_t padded[32] = {};
    for (int j = 0; j < order; ++j) padded[r - order + j] = coef[j];
    // The first samples past the warm-up cannot use a kernel that reaches r samples back.
    int64_t head = r < n ? r : n;
    for (int64_t i = order; i < head; ++i) {
        int64_t s = 0;
        for (int j = 0; j < order; ++j) s += int64_t(coef[j]) * x[i - order + j];
        x[i] = int32_t(uint32_t(x[i]) + uint32_t(s >> shift));
    }
    if (r < n) kernel_for(r)(x, r, n, padded, shift);
}

void restore_fixed(int32_t* x, int64_t n, int order) {
    if (order <= 0 || n <= order) return;
    auto* u = reinterpret_cast<uint32_t*>(x);
    switch (order) {
    case 1:
        for (int64_t i = 1; i < n; ++i) u[i] += u[i - 1];
        break;
    case 2:
        for (int64_t i = 2; i < n; ++i) u[i] += 2 * u[i - 1] - u[i - 2];
        break;
    case 3:
        for (int64_t i = 3; i < n; ++i) u[i] += 3 * u[i - 1] - 3 * u[i - 2] + u[i - 3];
        break;
    case 4:
        for (int64_t i = 4; i < n; ++i)
            u[i] += 4 * u[i - 1] - 6 * u[i - 2] + 4 * u[i - 3] - u[i - 4];
        break;
    default: break;
    }
}

} // namespace flac
