// One channel's subframe into its 32-bit plane: the header with its wasted bits, the constant,
// verbatim, fixed and linear-predictor types, and the Rice-coded residual. Residuals go straight
// into the plane at their samples' places and the prediction is added there in place. Most Rice
// values come out of the reader's cache with one count of leading zeros.
// Entry points in media/flac/frame.h; covered by media/flac/test/frame_test.cpp.
#include "media/flac/frame.h"

namespace flac {

namespace {

// The slow path of one Rice value: the unary part may cross refills or run out.
inline bool rice_slow(Flac_Bits& b, int k, uint32_t* u) {
    uint32_t q = uint32_t(read_unary(b));
    uint32_t low = k ? read_bits(b, k) : 0;
    if (b.overrun) return false;
    *u = q << k | low;
    return true;
}

} // namespace

audio::Error decode_residual(Flac_Bits& b, int32_t* values, int64_t n, int order) {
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
        int32_t* out = values + at;
        at += count;
        if (k == escape) {
            int width = int(read_bits(b, 5));
            if (width == 0) {
                for (int64_t i = 0; i < count; ++i) out[i] = 0;
            } else {
                for (int64_t i = 0; i < count; ++i) out[i] = read_signed32(b, width);
            }
        } else {
            for (int64_t i = 0; i < count; ++i) {
                if (b.count < 40) bits_refill(b);
                int q = b.cache ? __builtin_clzll(b.cache) : 64;
                uint32_t u;
                if (q + 1 + k <= b.count) {
                    // q + 1 + k <= 63: the zeros, the stop bit and k low bits are all cached.
                    uint64_t rest = b.cache << q << 1;
                    uint32_t low = k ? uint32_t(rest >> (64 - k)) : 0;
                    b.cache = rest << k;
                    b.count -= q + 1 + k;
                    u = uint32_t(q) << k | low;
                } else if (!rice_slow(b, k, &u)) {
                    return audio::Error::Truncated;
                }
                out[i] = int32_t((u >> 1) ^ (0u - (u & 1)));
            }
        }
        if (b.overrun) return audio::Error::Truncated;
    }
    return audio::Error::None;
}

audio::Error decode_subframe(Flac_Bits& b, int32_t* x, int64_t n, int bits) {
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
    if (type == 0) {
        int32_t v = read_signed32(b, w);
        for (int64_t i = 0; i < n; ++i) x[i] = v;
    } else if (type == 1) {
        for (int64_t i = 0; i < n; ++i) x[i] = read_signed32(b, w);
    } else if (type >= 8 && type <= 12) {
        int order = type - 8;
        if (order > n) return audio::Error::Corrupt;
        for (int i = 0; i < order; ++i) x[i] = read_signed32(b, w);
        e = decode_residual(b, x, n, order);
        if (e == audio::Error::None && !b.overrun) restore_fixed(x, n, order);
    } else if (type >= 32) {
        int order = type - 31;
        if (order > n) return audio::Error::Corrupt;
        for (int i = 0; i < order; ++i) x[i] = read_signed32(b, w);
        int code = int(read_bits(b, 4));
        if (code == 15) return audio::Error::Corrupt;
        int precision = code + 1;
        int shift = read_signed32(b, 5);
        if (shift < 0) return audio::Error::Corrupt;
        int32_t coef[32] = {};
        for (int j = order - 1; j >= 0; --j) coef[j] = read_signed32(b, precision);
        if (b.overrun) return audio::Error::None;
        e = decode_residual(b, x, n, order);
        if (e == audio::Error::None && !b.overrun) lpc_restore(x, n, coef, order, shift);
    } else {
        return audio::Error::Corrupt;
    }
    if (e == audio::Error::None && !b.overrun && wasted > 0)
        for (int64_t i = 0; i < n; ++i) x[i] = int32_t(uint32_t(x[i]) << wasted);
    return e;
}

} // namespace flac
