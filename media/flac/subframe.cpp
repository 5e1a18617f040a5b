// One channel's subframe into its plane: the header with its wasted bits, the constant,
// verbatim, fixed and linear-predictor types, and the Rice-coded residual. One template serves
// the 32-bit planes and the 64-bit ones of 33-bit side channels; residuals go straight into the
// plane at their samples' places and the prediction is added there in place. Most 32-bit Rice
// values come out of the reader's cache with one count of leading zeros.
// Entry points in media/flac/frame.h; covered by media/flac/test/frame_test.cpp.
#include <type_traits>

#include "media/flac/frame.h"

namespace flac {

namespace {

template <class T>
using Unsigned = std::make_unsigned_t<T>;

// A w-bit signed sample, 1 <= w <= 33.
template <class T>
T read_sample(Flac_Bits& b, int w) {
    if constexpr (sizeof(T) == 4) return read_signed32(b, w);
    else return read_signed(b, w);
}

// One Rice value through read_unary: the unary part may cross refills or run out.
template <class U>
bool rice_slow(Flac_Bits& b, int k, U* u) {
    U q = U(read_unary(b));
    U low = k ? read_bits(b, k) : 0;
    if (b.overrun) return false;
    *u = q << k | low;
    return true;
}

// count Rice values of parameter k; false when the reader runs out.
template <class T>
bool rice_values(Flac_Bits& b, T* out, int64_t count, int k) {
    using U = Unsigned<T>;
    for (int64_t i = 0; i < count; ++i) {
        U u;
        if constexpr (sizeof(T) == 4) {
            if (b.count < 40) bits_refill(b);
            int q = b.cache ? __builtin_clzll(b.cache) : 64;
            if (q + 1 + k <= b.count) {
                // q + 1 + k <= 63: the zeros, the stop bit and k low bits are all cached.
                uint64_t rest = b.cache << q << 1;
                u = uint32_t(q) << k | uint32_t(rest >> (63 - k) >> 1);
                b.cache = rest << k;
                b.count -= q + 1 + k;
            } else if (!rice_slow(b, k, &u)) {
                return false;
            }
        } else if (!rice_slow(b, k, &u)) {
            return false;
        }
        out[i] = T((u >> 1) ^ (U(0) - (u & 1)));
    }
    return true;
}

template <class T>
audio::Error residual(Flac_Bits& b, T* values, int64_t n, int order) {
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
        T* out = values + at;
        at += count;
        if (k == escape) {
            int width = int(read_bits(b, 5));
            for (int64_t i = 0; i < count; ++i) out[i] = width ? read_sample<T>(b, width) : 0;
        } else if (!rice_values(b, out, count, k)) {
            return audio::Error::Truncated;
        }
        if (b.overrun) return audio::Error::Truncated;
    }
    return audio::Error::None;
}

template <class T>
audio::Error subframe(Flac_Bits& b, T* x, int64_t n, int bits) {
    if (read_bit(b)) return audio::Error::Corrupt;
    int type = int(read_bits(b, 6));
    int wasted = 0;
    if (read_bit(b)) {
        uint64_t w = read_unary(b) + 1;
        if (w >= uint64_t(bits)) return audio::Error::Corrupt;
        wasted = int(w);
    }
    const int w = bits - wasted;
    audio::Error e = audio::Error::None;
    if (type == 0) {
        T v = read_sample<T>(b, w);
        for (int64_t i = 0; i < n; ++i) x[i] = v;
    } else if (type == 1) {
        for (int64_t i = 0; i < n; ++i) x[i] = read_sample<T>(b, w);
    } else if (type >= 8 && type <= 12) {
        int order = type - 8;
        if (order > n) return audio::Error::Corrupt;
        for (int i = 0; i < order; ++i) x[i] = read_sample<T>(b, w);
        e = residual(b, x, n, order);
        if (e == audio::Error::None && !b.overrun) {
            if constexpr (sizeof(T) == 4) restore_fixed(x, n, order);
            else restore_fixed_wide(x, n, order);
        }
    } else if (type >= 32) {
        int order = type - 31;
        if (order > n) return audio::Error::Corrupt;
        for (int i = 0; i < order; ++i) x[i] = read_sample<T>(b, w);
        int code = int(read_bits(b, 4));
        if (code == 15) return audio::Error::Corrupt;
        int precision = code + 1;
        int shift = read_signed32(b, 5);
        if (shift < 0) return audio::Error::Corrupt;
        // The first coefficient read weighs the newest sample: slot order - 1.
        T coef[32] = {};
        for (int j = order - 1; j >= 0; --j) coef[j] = read_signed32(b, precision);
        if (b.overrun) return audio::Error::None;
        e = residual(b, x, n, order);
        if (e == audio::Error::None && !b.overrun) {
            if constexpr (sizeof(T) == 4) lpc_restore(x, n, coef, order, shift);
            else lpc_restore_wide(x, n, coef, order, shift);
        }
    } else {
        return audio::Error::Corrupt;
    }
    if (e == audio::Error::None && !b.overrun && wasted > 0)
        for (int64_t i = 0; i < n; ++i) x[i] = T(Unsigned<T>(x[i]) << wasted);
    return e;
}

} // namespace

audio::Error decode_residual(Flac_Bits& b, int32_t* values, int64_t n, int order) {
    return residual(b, values, n, order);
}
audio::Error decode_residual_wide(Flac_Bits& b, int64_t* values, int64_t n, int order) {
    return residual(b, values, n, order);
}
audio::Error decode_subframe(Flac_Bits& b, int32_t* out, int64_t n, int bits) {
    return subframe(b, out, n, bits);
}
audio::Error decode_subframe_wide(Flac_Bits& b, int64_t* out, int64_t n, int bits) {
    return subframe(b, out, n, bits);
}

} // namespace flac
