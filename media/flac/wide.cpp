// The one case a 32-bit plane cannot hold: the side channel of 32-bit stereo needs 33 bits.
// Its subframe is decoded into a 64-bit plane with 64-bit residuals and predictors, and the
// stereo decorrelation of such frames (and of 31- and 32-bit frames generally) runs in 64 bits.
// Entry points in media/flac/frame.h; covered by media/flac/test/frame_test.cpp.
#include <algorithm>

#include "media/flac/flac.h"
#include "media/flac/frame.h"

namespace flac {

audio::Error decode_residual_wide(Flac_Bits& b, int64_t* values, int64_t n, int order) {
    int method = int(read_bits(b, 2));
    if (method & 2) return audio::Error::Corrupt;
    int param_bits = method ? 5 : 4, escape = method ? 31 : 15;
    int p = int(read_bits(b, 4));
    int64_t part = n >> p;
    if ((part << p) != n || part < order) return audio::Error::Corrupt;
    int64_t at = order;
    for (int64_t k_part = 0; k_part < (int64_t(1) << p); ++k_part) {
        int64_t count = part - (k_part == 0 ? order : 0);
        int k = int(read_bits(b, param_bits));
        int64_t* out = values + at;
        at += count;
        if (k == escape) {
            int width = int(read_bits(b, 5));
            for (int64_t i = 0; i < count; ++i) out[i] = read_signed(b, width);
        } else {
            for (int64_t i = 0; i < count; ++i) {
                uint64_t q = read_unary(b);
                uint64_t u = q << k | (k ? read_bits(b, k) : 0);
                out[i] = int64_t((u >> 1) ^ (0 - (u & 1)));
                if (b.overrun) return audio::Error::Truncated;
            }
        }
        if (b.overrun) return audio::Error::Truncated;
    }
    return audio::Error::None;
}

audio::Error decode_subframe_wide(Flac_Bits& b, int64_t* x, int64_t n, int bits) {
    if (read_bit(b)) return audio::Error::Corrupt;
    int type = int(read_bits(b, 6));
    int wasted = 0;
    if (read_bit(b)) {
        uint64_t w = read_unary(b) + 1;
        if (w >= uint64_t(bits)) return audio::Error::Corrupt;
        wasted = int(w);
    }
    int w = bits - wasted;
    audio::Error e = audio::Error::None;
    // Unsigned arithmetic: 64-bit products and sums wrap rather than overflow.
    auto* u = reinterpret_cast<uint64_t*>(x);
    if (type == 0) {
        int64_t v = read_signed(b, w);
        for (int64_t i = 0; i < n; ++i) x[i] = v;
    } else if (type == 1) {
        for (int64_t i = 0; i < n; ++i) x[i] = read_signed(b, w);
    } else if (type >= 8 && type <= 12) {
        int order = type - 8;
        if (order > n) return audio::Error::Corrupt;
        for (int i = 0; i < order; ++i) x[i] = read_signed(b, w);
        e = decode_residual_wide(b, x, n, order);
        if (e == audio::Error::None && !b.overrun) {
            for (int64_t i = order; i < n; ++i) {
                switch (order) {
                case 1: u[i] += u[i - 1]; break;
                case 2: u[i] += 2 * u[i - 1] - u[i - 2]; break;
                case 3: u[i] += 3 * u[i - 1] - 3 * u[i - 2] + u[i - 3]; break;
                case 4: u[i] += 4 * u[i - 1] - 6 * u[i - 2] + 4 * u[i - 3] - u[i - 4]; break;
                default: break;
                }
            }
        }
    } else if (type >= 32) {
        int order = type - 31;
        if (order > n) return audio::Error::Corrupt;
        for (int i = 0; i < order; ++i) x[i] = read_signed(b, w);
        int code = int(read_bits(b, 4));
        if (code == 15) return audio::Error::Corrupt;
        int precision = code + 1;
        int shift = read_signed32(b, 5);
        if (shift < 0) return audio::Error::Corrupt;
        int64_t coef[32] = {};
        for (int j = order - 1; j >= 0; --j) coef[j] = read_signed32(b, precision);
        if (b.overrun) return audio::Error::None;
        e = decode_residual_wide(b, x, n, order);
        if (e == audio::Error::None && !b.overrun) {
            for (int64_t i = order; i < n; ++i) {
                uint64_t s = 0;
                for (int j = 0; j < order; ++j) s += uint64_t(coef[j]) * u[i - order + j];
                u[i] += uint64_t(int64_t(s) >> std::min(shift, 63));
            }
        }
    } else {
        return audio::Error::Corrupt;
    }
    if (e == audio::Error::None && !b.overrun && wasted > 0)
        for (int64_t i = 0; i < n; ++i) u[i] <<= wasted;
    return e;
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
