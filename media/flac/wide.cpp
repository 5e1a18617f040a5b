// The one case a 32-bit plane cannot hold: the side channel of 32-bit stereo needs 33 bits.
// Its subframe (media/flac/subframe.cpp) goes into a 64-bit plane; here are its predictors in
// 64-bit wrapping arithmetic, and the stereo decorrelation of such frames (and of 31- and 32-bit
// frames generally), in 64 bits.
// Entry points in media/flac/frame.h; covered by media/flac/test/frame_test.cpp.
#include <algorithm>

#include "media/flac/flac.h"
#include "media/flac/frame.h"

namespace flac {

void restore_fixed_wide(int64_t* x, int64_t n, int order) {
    // Unsigned arithmetic: 64-bit sums wrap rather than overflow.
    auto* u = reinterpret_cast<uint64_t*>(x);
    for (int64_t i = order; i < n; ++i) {
        switch (order) {
        case 1: u[i] += u[i - 1]; break;
        case 2: u[i] += 2 * u[i - 1] - u[i - 2]; break;
        case 3: u[i] += 3 * u[i - 1] - 3 * u[i - 2] + u[i - 3]; break;
        case 4: u[i] += 4 * u[i - 1] - 6 * u[i - 2] + 4 * u[i - 3] - u[i - 4]; break;
        default: return;
        }
    }
}

void lpc_restore_wide(int64_t* x, int64_t n, const int64_t coef[32], int order, int shift) {
    auto* u = reinterpret_cast<uint64_t*>(x);
    for (int64_t i = order; i < n; ++i) {
        uint64_t s = 0;
        for (int j = 0; j < order; ++j) s += uint64_t(coef[j]) * u[i - order + j];
        u[i] += uint64_t(int64_t(s) >> std::min(shift, 63));
    }
}

void decorrelate(Flac_Decoder& d, int assignment, int64_t block, int wide) {
    int32_t* p0 = d.planes[0];
    int32_t* p1 = d.planes[1];
    const int64_t* w = wide == 0 || wide == 1 ? d.wide_planes[wide] : nullptr;
    for (int64_t i = 0; i < block; ++i) {
        int64_t a = wide == 0 ? w[i] : p0[i];
        int64_t b = wide == 1 ? w[i] : p1[i];
        uint64_t ua = uint64_t(a), ub = uint64_t(b);
        switch (assignment) {
        case 8: p1[i] = int32_t(uint32_t(ua - ub)); break;
        case 9: p0[i] = int32_t(uint32_t(ua + ub)); break;
        case 10: {
            uint64_t m = ua << 1 | (ub & 1);
            p0[i] = int32_t(uint32_t(uint64_t(int64_t(m + ub) >> 1)));
            p1[i] = int32_t(uint32_t(uint64_t(int64_t(m - ub) >> 1)));
            break;
        }
        default: return;
        }
    }
}

} // namespace flac
